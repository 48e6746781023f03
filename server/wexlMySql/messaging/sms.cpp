// SMS commands: which mobile numbers may send them, how many a number may send
// within the window, and the SMS login that ties a number to a user while the
// number stays active.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "log.h"
#include "msgLogin.h"
#include "serverRole.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_NO_SMS_LOGIN = -4;
constexpr int ERROR_USER_LOCKED = -17;
constexpr int ERROR_UNKNOWN_USER = -41;

// Mobile numbers are short texts; anything longer is cut.
constexpr size_t kMobileNumberSize = 32;

// Each function below passes its number through this, so a number that is too long is cut the same
// way when stored and when looked up.
std::string mobileText(const char* mobile)
{
    return storedText(mobile, kMobileNumberSize);
}

uint32_t toU32(const mysqlpp::String& value) { return static_cast<uint32_t>(static_cast<unsigned long>(value)); }

}  // namespace

// Returns 0 when the number is listed and -1 when it is not. `stored`, if given, receives the
// number as the table holds it, and is left alone when there is no row.
int SqlFunctiond::isAuthrizedSMSSender(const char* mobile, std::string* stored)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select mobile_phone_number from sms_authorized_mobiles where mobile_phone_number = "
              << mysqlpp::quote << mobileText(mobile) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return -1;
        if (stored != nullptr) stored->assign(rows[0].at(0).data(), rows[0].at(0).length());
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns 0 when the number may send another command, otherwise -2 with the seconds to wait. It
// does not count the command itself: updateUserSMSCredits adds the row for that. A wait of 0
// together with -2 can also mean that the check failed.
int SqlFunctiond::validateSMSCredits(const char* mobile, unsigned short& waitSeconds)
{
    waitSeconds = 0;
    const std::string number = mobileText(mobile);
    TRACE_LOG(20, "SqlFunctiond::validateSMSCredits, validating cellnum[%s]", number.c_str());
    try {
        const uint32_t quota = m_commonData->sms_actions_quota;
        const uint32_t windowMinutes = m_commonData->sms_minutes_quota;

        mysqlpp::Query purge = newQuery();
        // Removes the expired rows of all numbers first, which is why the count below needs no
        // condition on the time.
        purge << "delete from sms_credits where time<DATE_SUB(now(),INTERVAL " << windowMinutes << " minute );";
        runStored(purge);

        mysqlpp::Query count = newQuery();
        count << "select count(mobile_phone_number) from sms_credits where mobile_phone_number = " << mysqlpp::quote
              << number << ";";
        mysqlpp::StoreQueryResult counted = runStored(count);
        if (counted.empty()) TRACE_LOG(25, "SqlFunctiond::validateSMSCredits no count");
        const uint32_t used = counted.empty() ? 0 : toU32(counted[0].at(0));
        // With a quota of 3, a number with 2 rows may still send and one with 3 may not.
        if (used < quota) return 0;

        mysqlpp::Query newest = newQuery();
        newest << "select ifnull(unix_timestamp(time),0) from sms_credits where mobile_phone_number="
               << mysqlpp::quote << number << " order by time desc limit 1;";
        mysqlpp::StoreQueryResult rows = runStored(newest);
        if (rows.empty()) return 0;

        // The newest command leaves the window at its time plus the window;
        // worked out in 64 bits and kept within 0 .. 65535 so that it cannot wrap.
        const int64_t leaves = static_cast<int64_t>(toU32(rows[0].at(0))) + static_cast<int64_t>(windowMinutes) * 60;
        // A newest command at 1000 with a window of 10 minutes leaves at 1600, so at 1540 the wait
        // is 60. A wait of -5 is reported as 0, and one of 70000 as 65535.
        const int64_t wait = leaves - static_cast<int64_t>(GetTheTime());
        waitSeconds = static_cast<unsigned short>(std::clamp<int64_t>(wait, 0, UINT16_MAX));
        return ERROR_UNKNOWN_ERROR;
    } catch (...) {
        // A quota that cannot be checked is not granted.
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Adds one row for each command, stamped with the database's clock, the same one the purge in
// validateSMSCredits compares with. If the insert fails, this is only logged and the command goes
// uncounted.
void SqlFunctiond::updateUserSMSCredits(const char* mobile)
{
    const std::string number = mobileText(mobile);
    TRACE_LOG(20, "SqlFunctiond::updateUserSMSCredits, updating cellnum[%s] credits", number.c_str());
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into sms_credits set mobile_phone_number=" << mysqlpp::quote << number << " , time=now();";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Returns 0 after tying the number to the user, -41 for an unknown name or a wrong password, and
// -17 for a locked user. Database failures go to translateException.
int SqlFunctiond::smsUserLogin(const char* userName, const char* password, const char* mobile,
                               const LoginLockCheck& locked, unsigned short* knownUser)
{
    if (knownUser != nullptr) *knownUser = 0;
    try {
        const std::string name = fieldText(userName ? userName : "", USER_NAME_LEN);
        const std::string number = mobileText(mobile);

        mysqlpp::Query lookup = newQuery();
        lookup << "select user_id, user_password from user where user_name=" << mysqlpp::quote << name << ";";
        mysqlpp::StoreQueryResult rows = runStored(lookup);
        if (rows.empty()) return ERROR_UNKNOWN_USER;
        const unsigned short userId = static_cast<unsigned short>(toU32(rows[0].at(0)));
        // Set before the lock and the password are checked, so the caller knows which user a
        // refused login was aimed at. It stays 0 for an unknown name, which tells the two cases of
        // -41 apart.
        if (knownUser != nullptr) *knownUser = userId;
        // Comes before the password check, so a locked user is refused even with the right
        // password. An empty callback skips the test.
        if (locked && locked(userId)) return ERROR_USER_LOCKED;
        // The password is compared in clear with the stored one (each stored
        // form has its own IV).
        std::string clear = rawFieldText(password ? password : "", USER_PASSWORD_LEN);
        const bool matches = storedPasswordMatches(rows[0].at(1), clear);
        std::fill(clear.begin(), clear.end(), '\0');
        if (!matches) return ERROR_UNKNOWN_USER;

        // Reached only after the password matched, so a failed login leaves an earlier
        // registration in place. Deleting first means that a new login replaces whichever user the
        // number was tied to.
        mysqlpp::Query remove = newQuery();
        remove << "delete from sms_registration where mobile_phone_number=" << mysqlpp::quote << number << ";";
        runStored(remove);
        mysqlpp::Query insert = newQuery();
        insert << "insert into sms_registration set mobile_phone_number=" << mysqlpp::quote << number
               << ",user_id=" << userId << ",last_action_at=now();";
        runStored(insert);
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns 0 with the user's id and name while the login is active, and -4 otherwise, leaving both
// outputs untouched.
int SqlFunctiond::checkSMSRegistration(const char* mobile, unsigned short& userId, char* userName, size_t size)
{
    try {
        const std::string number = mobileText(mobile);
        // The setting is in minutes and is also the window of validateSMSCredits; 10 minutes
        // become 600 seconds here.
        const uint32_t timeout = m_commonData->sms_minutes_quota * 60;
        // Idle for at most the time-out: written as a bound on the stored time,
        // so that a stored time ahead of the clock cannot make an unsigned
        // difference go below zero.
        mysqlpp::Query query = newQuery();
        query << "SELECT u.user_id,u.user_name from sms_registration sr join user u on sr.user_id=u.user_id and "
                 "sr.mobile_phone_number="
              << mysqlpp::quote << number << " and sr.last_action_at >= DATE_SUB(now(), INTERVAL " << timeout
              << " SECOND);";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            // No row means that the number never logged in, was idle too long, or belongs to a
            // user who is gone. The delete clears the last two and does nothing for the first.
            mysqlpp::Query remove = newQuery();
            remove << "delete from sms_registration where mobile_phone_number=" << mysqlpp::quote << number << ";";
            runStored(remove);
            return ERROR_NO_SMS_LOGIN;
        }
        userId = static_cast<unsigned short>(toU32(rows[0].at(0)));
        if (userName != nullptr && size != 0) copyColumnText(userName, size, rows[0].at(1));

        // Each successful check starts the idle time again, so a login lapses only after a full
        // time-out without one.
        mysqlpp::Query touch = newQuery();
        touch << "update sms_registration set last_action_at=now() where mobile_phone_number=" << mysqlpp::quote
              << number << ";";
        runStored(touch);
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
