// The login check: user name and password, lock-out after failed attempts,
// password age, the login mark and the gateway access check.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "WexlUserDetails.h"
#include "dbErrors.h"
#include "dbSession.h"
#include "log.h"
#include "msgLogin.h"
#include "serverRole.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_USER_LOCKED = -17;
constexpr int ERROR_WRONG_USER_OR_PASSWORD = -32;
constexpr int ERROR_NO_GU_PRIVILEGE = -84;

constexpr int kDefaultLoginAttempts = 3;
constexpr int kDefaultLockSeconds = 300;
// A series of failed logins ends this long after its recorded time.
constexpr uint32_t kFailureSeriesSeconds = 3599;
constexpr long kPasswordLifeDays = 60;

// A short-lived session of the administration account, with the password that
// start-up read from the vault. The administration account may write on a
// read-only (standby) database, so failed logins are counted there as well.
void openAdministrationSession(mysqlpp::Connection& connection, const CCommonData* common)
{
    if (common == nullptr) throw Cerror(0, "no shared state for the administration session", SqlFunctiond::kErrorFile, __LINE__);
    const std::string password(common->adminPassword, strnlen(common->adminPassword, sizeof(common->adminPassword)));
    wexldb::connectPinned(connection, common->confServerData.databaseName, common->confServerData.databaseAddress,
                          wexldb::kAdministrationUser, password);
}

// Runs a statement of an administration session; a statement that carries a
// password form is traced with its literals masked.
mysqlpp::StoreQueryResult storeTraced(mysqlpp::Query& query, bool secret)
{
    if (printingArray[29]) {
        const std::string text = secret ? redactStatementLiterals(query.str()) : query.str();
        TRACE_LOG(29, "%s\n", text.c_str());
    }
    return query.store();
}

}  // namespace

namespace {

// The lock check of SqlFunctiond::checkIfUserLock on an open administration
// session; throws what the session throws.
int userLockOn(SqlFunctiond& db, mysqlpp::Connection& admin, const char* userName, int& attempts, int& lockSeconds,
               unsigned short consoleCardId)
{
    TRACE_LOG(20, "SqlFunctiond::checkIfUserLock begin");
    {
        const std::string name(userName ? userName : "");

        const int vozoConf = db.getVOZOConfNumberFromConsoleID(consoleCardId);
        if (vozoConf != 0) {
            mysqlpp::Query query = admin.query();
            query << "select login_attempts_number,error_lock_timeout from vozo_conf_login_data where vozo_conf_id="
                  << vozoConf << ";";
            mysqlpp::StoreQueryResult rows = storeTraced(query, false);
            // The console's rule only tightens the user's own: fewer attempts,
            // a longer lock. A value of 0 or less sets no rule for its field.
            if (!rows.empty()) {
                const int consoleAttempts = static_cast<int>(rows[0].at(0));
                const int consoleLockSeconds = static_cast<int>(rows[0].at(1)) * 60;
                if (consoleAttempts > 0) attempts = std::min(attempts, consoleAttempts);
                if (consoleLockSeconds > 0) lockSeconds = std::max(lockSeconds, consoleLockSeconds);
            }
        }

        mysqlpp::Query query = admin.query();
        // The lock is measured on the database clock, the one that stamped the
        // failure: the host's coarse clock can read a second behind it.
        query << "select login_failed_counter,ifnull(unix_timestamp(last_login_failed_time),0),"
                 "unix_timestamp(now()) from user where user_name =REPLACE("
              << mysqlpp::quote << name << ",' ','-') ;";
        mysqlpp::StoreQueryResult rows = storeTraced(query, false);
        if (rows.empty()) return ERROR_WRONG_USER_OR_PASSWORD;
        const uint16_t counter = static_cast<uint16_t>(static_cast<unsigned long>(rows[0].at(0)));
        if (counter < attempts) return 0;
        const uint32_t failedAt = static_cast<uint32_t>(static_cast<unsigned long>(rows[0].at(1)));
        const uint32_t now = static_cast<uint32_t>(static_cast<unsigned long>(rows[0].at(2)));
        const uint32_t elapsed = now > failedAt ? now - failedAt : 0;
        if (lockSeconds > 0 && elapsed < static_cast<uint32_t>(lockSeconds)) {
            TRACE_LOG(21, "SqlFunctiond::checkIfUserLock - User-locked");
            return ERROR_USER_LOCKED;
        }
        mysqlpp::Query reset = admin.query();
        reset << "update user set login_failed_counter=" << 0 << " where user_name =REPLACE(" << mysqlpp::quote << name
              << ",' ','-');";
        storeTraced(reset, false);
        TRACE_LOG(29, "SqlFunctiond::checkIfUserLock - Current time saved");
        return 0;
    }
}

}  // namespace

int SqlFunctiond::checkIfUserLock(const char* userName, int& attempts, int& lockSeconds, unsigned short consoleCardId)
{
    try {
        mysqlpp::Connection admin(true);
        openAdministrationSession(admin, m_commonData);
        return userLockOn(*this, admin, userName, attempts, lockSeconds, consoleCardId);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::verifyUserInfo(sUserLoginMsg_Ver2Sub0& msg, WexlUserDetails& details, bool checkOnly,
                                 unsigned short lockConsoleId)
{
    TRACE_LOG(20, "SqlFunctiond::verifyUserInfo begin");
    int attempts = kDefaultLoginAttempts;
    int lockSeconds = kDefaultLockSeconds;
    const std::string name = fieldText(msg.login.userName, sizeof(msg.login.userName));
    // One administration session for the lock check and the password check:
    // opening one costs a connection and its handshake.
    mysqlpp::Connection admin(true);
    try {
        openAdministrationSession(admin, m_commonData);
        const int lock = userLockOn(*this, admin, name.c_str(), attempts, lockSeconds, lockConsoleId);
        if (lock != 0) return lock;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }

    unsigned short userId = 0;
    try {
        std::string password = rawFieldText(msg.login.password, sizeof(msg.login.password));

        // Every stored form has an IV of its own: the user's row is found by
        // name and its password compared in clear.
        mysqlpp::Query query = admin.query();
        query << "select user.user_id, user_type+0,psap_id,organization_id,"
                 "ifnull(DATEDIFF(DATE_ADD(last_password_update_time,INTERVAL "
              << kPasswordLifeDays
              << " DAY),now()),0),login_failed_counter,user_password from user join user_info on "
                 "user.user_id=user_info.user_id where user_name =REPLACE("
              << mysqlpp::quote << name << ",\" \",\"-\");";
        mysqlpp::StoreQueryResult found = storeTraced(query, false);
        const mysqlpp::Row* match = nullptr;
        bool oldForm = false;
        for (const mysqlpp::Row& candidate : found)
            if (match == nullptr && storedPasswordMatches(candidate.at(6), password, &oldForm)) match = &candidate;
        // A password stored in the old form is stored again in the current one.
        if (match != nullptr && oldForm) {
            const std::string stored = storedPasswordForm(password.c_str(), password.size());
            const mysqlpp::String& previous = match->at(6);
            if (!stored.empty()) {
                mysqlpp::Query rewrite = admin.query();
                rewrite << "update user set user_password=_binary" << mysqlpp::quote << stored
                        << " where user_id=" << static_cast<unsigned long>(match->at(0))
                        << " and user_password=_binary" << mysqlpp::quote
                        << std::string(previous.data(), previous.length()) << ";";
                storeTraced(rewrite, true);
            }
        }
        std::fill(password.begin(), password.end(), '\0');

        if (match == nullptr) {
            mysqlpp::Query failed = admin.query();
            failed << "select login_failed_counter,ifnull(UNIX_TIMESTAMP(last_login_failed_time),0),"
                      "UNIX_TIMESTAMP(now()) from user where user_name =REPLACE("
                   << mysqlpp::quote << name << ",' ','-') ;";
            mysqlpp::StoreQueryResult series = storeTraced(failed, false);
            if (series.empty()) return ERROR_WRONG_USER_OR_PASSWORD;
            const uint32_t failedAt = static_cast<uint32_t>(static_cast<unsigned long>(series[0].at(1)));
            const uint32_t now = static_cast<uint32_t>(static_cast<unsigned long>(series[0].at(2)));
            const uint32_t elapsed = now > failedAt ? now - failedAt : 0;
            const uint16_t counter =
                elapsed > kFailureSeriesSeconds
                    ? 1
                    : static_cast<uint16_t>(static_cast<unsigned long>(series[0].at(0)) + 1);
            mysqlpp::Query update = admin.query();
            if (counter == 1 || counter == attempts)
                update << "update user set last_login_failed_time=NOW(),login_failed_counter=" << counter
                       << " where user_name =REPLACE(" << mysqlpp::quote << name << ",' ','-');";
            else
                update << "update user set login_failed_counter=" << counter << " where user_name =REPLACE("
                       << mysqlpp::quote << name << ",' ','-');";
            storeTraced(update, false);
            return ERROR_WRONG_USER_OR_PASSWORD;
        }

        const mysqlpp::Row& row = *match;
        userId = static_cast<unsigned short>(static_cast<unsigned long>(row.at(0)));
        details.setUserName(name);
        // A user without groups is still this user: its sessions are recorded
        // under its id (the group read below fills the same fields when it
        // finds groups).
        details.setUserData(userId, static_cast<int8_t>(static_cast<int>(row.at(1)) - 1));
        details.psapId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(2))));
        details.organizationId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(3))));
        const long days = static_cast<long>(row.at(4));
        msg.daysToPasswordExpiry = static_cast<uint8_t>(days < 0 ? 0 : (days > 255 ? 255 : days));

        // A counter already at 0 needs no write (and no commit) on every login.
        if (static_cast<unsigned long>(row.at(5)) != 0) {
            mysqlpp::Query reset = admin.query();
            reset << "update user set login_failed_counter=0 where user_name=REPLACE(" << mysqlpp::quote << name
                  << ",' ','-');";
            storeTraced(reset, false);
        }
    } catch (...) {
        translateException(__LINE__, admin);
    }

    if (checkOnly) return FillUserDataOfOneUser(details);
    FillUserDataOfOneUser(details);
    TRACE_LOG(20, "SqlFunctiond::verifyUserInfo end");
    return userLogIn(userId);
}

int SqlFunctiond::userLogIn(unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::userLogIn - by user id begin");
    const int result = markLoggedIn([userId](mysqlpp::Query& query) { query << "user_id = " << userId; });
    TRACE_LOG(20, "SqlFunctiond::userLogIn - by user id end");
    return result;
}

int SqlFunctiond::userLogIn(const char* userName)
{
    TRACE_LOG(20, "SqlFunctiond::userLogIn - by user name begin");
    const std::string name(userName ? userName : "");
    const int result = markLoggedIn([&name](mysqlpp::Query& query) { query << "user_name =" << mysqlpp::quote << name; });
    TRACE_LOG(20, "SqlFunctiond::userLogIn - by user name end");
    return result;
}

int SqlFunctiond::markLoggedIn(const std::function<void(mysqlpp::Query&)>& where)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update user set last_login = NOW() , status = " << 1 << " where ";
        where(query);
        query << ";\n";
        runStored(query);
    } catch (const mysqlpp::BadQuery&) {
        if (!dberr::isReadOnly(m_connection.errnum())) translateException(__LINE__);
        TRACE_LOG(25, "SqlFunctiond:: loging in to read only");
    } catch (...) {
        translateException(__LINE__);
    }
    return 0;
}

int SqlFunctiond::checkUserGUPriv(unsigned short cardId, const char* userName)
{
    // Database failures reach the caller as the database library raised them.
    mysqlpp::Query query = newQuery();
    query << "select sc.card_id FROM wexl_card sc join res_element re on sc.card_id=re.card_id and re.card_id="
          << ntohs(cardId)
          << " \t\t\tand re.res_type='WS_GU' join res_groups rg on re.res_id=rg.resource_id join user_groups ug on "
             "rg.group_id=ug.group_id join user u on u.user_id=ug.user_id and u.user_name="
          << mysqlpp::quote << std::string(userName ? userName : "");
    mysqlpp::StoreQueryResult rows = runStored(query);
    return rows.empty() ? ERROR_NO_GU_PRIVILEGE : 0;
}

int SqlFunctiond::getVOZOConfNumberFromConsoleID(unsigned short cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select vozo_conf_id from vozo_conf_version_per_client where card_id=" << cardId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        return rows.empty() ? 0 : static_cast<int>(rows[0].at(0));
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}
