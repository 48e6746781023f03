// The login check: user name and password, password age, the login mark and
// the gateway access check. The lock-out after wrong passwords is kept by the
// message handler, per user and origin; here only the console's rule for it.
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

constexpr int ERROR_USER_LOCKED = -17;
constexpr int ERROR_WRONG_USER_OR_PASSWORD = -32;
constexpr int ERROR_NO_GU_PRIVILEGE = -84;

constexpr long kPasswordLifeDays = 60;

}  // namespace

void SqlFunctiond::loginLockRule(unsigned short consoleCardId, int& attempts, int& lockSeconds)
{
    if (consoleCardId == 0) return;
    const int vozoConf = getVOZOConfNumberFromConsoleID(consoleCardId);
    if (vozoConf == 0) return;
    try {
        mysqlpp::Query query = newQuery();
        query << "select login_attempts_number,error_lock_timeout from vozo_conf_login_data where vozo_conf_id="
              << vozoConf << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // The console's rule only tightens the user's own: fewer attempts, a
        // longer lock. A value of 0 or less sets no rule for its field.
        if (rows.empty()) return;
        const int consoleAttempts = static_cast<int>(rows[0].at(0));
        const int consoleLockSeconds = static_cast<int>(rows[0].at(1)) * 60;
        if (consoleAttempts > 0) attempts = std::min(attempts, consoleAttempts);
        if (consoleLockSeconds > 0) lockSeconds = std::max(lockSeconds, consoleLockSeconds);
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::verifyUserInfo(sUserLoginMsg_Ver2Sub0& msg, WexlUserDetails& details, bool checkOnly,
                                 const LoginLockCheck& locked, unsigned short* knownUser, bool markNow,
                                 bool* passwordRight)
{
    TRACE_LOG(20, "SqlFunctiond::verifyUserInfo begin");
    if (knownUser != nullptr) *knownUser = 0;
    if (passwordRight != nullptr) *passwordRight = false;
    const std::string name = fieldText(msg.login.userName, sizeof(msg.login.userName));
    unsigned short userId = 0;
    try {
        // The user's row is found by name (every stored form has an IV of its
        // own) and its password compared in clear. A user without its info
        // row is known but never logs in.
        mysqlpp::Query query = newQuery();
        query << "select user.user_id, user_type+0,psap_id,organization_id,"
                 "ifnull(DATEDIFF(DATE_ADD(last_password_update_time,INTERVAL "
              << kPasswordLifeDays
              << " DAY),now()),0),user_password,user_info.user_id is not null from user left join user_info on "
                 "user.user_id=user_info.user_id where user_name =REPLACE("
              << mysqlpp::quote << name << ",\" \",\"-\");";
        mysqlpp::StoreQueryResult found = runStored(query);
        if (found.empty()) return ERROR_WRONG_USER_OR_PASSWORD;
        const mysqlpp::Row& row = found[0];
        userId = static_cast<unsigned short>(static_cast<unsigned long>(row.at(0)));
        if (knownUser != nullptr) *knownUser = userId;
        if (locked && locked(userId)) return ERROR_USER_LOCKED;

        std::string password = rawFieldText(msg.login.password, sizeof(msg.login.password));
        bool oldForm = false;
        const bool matches = static_cast<bool>(row.at(6)) && storedPasswordMatches(row.at(5), password, &oldForm);
        // A password stored in the old form is stored again in the current
        // one (on the active database; a read-only one keeps it as it is).
        if (matches && oldForm) {
            const std::string stored = storedPasswordForm(password.c_str(), password.size());
            const mysqlpp::String& previous = row.at(5);
            if (!stored.empty()) {
                mysqlpp::Query rewrite = newQuery();
                rewrite << "update user set user_password=_binary" << mysqlpp::quote << stored
                        << " where user_id=" << userId << " and user_password=_binary" << mysqlpp::quote
                        << std::string(previous.data(), previous.length()) << ";";
                try {
                    runStoredSecret(rewrite);
                } catch (const mysqlpp::BadQuery&) {
                    if (!dberr::isReadOnly(m_connection.errnum())) throw;
                }
            }
        }
        std::fill(password.begin(), password.end(), '\0');
        if (!matches) return ERROR_WRONG_USER_OR_PASSWORD;
        if (passwordRight != nullptr) *passwordRight = true;

        details.setUserName(name);
        // A user without groups is still this user: its sessions are recorded
        // under its id (the group read below fills the same fields when it
        // finds groups).
        details.setUserData(userId, static_cast<int8_t>(static_cast<int>(row.at(1)) - 1));
        details.psapId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(2))));
        details.organizationId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(3))));
        const long days = static_cast<long>(row.at(4));
        msg.daysToPasswordExpiry = static_cast<uint8_t>(days < 0 ? 0 : (days > 255 ? 255 : days));
    } catch (...) {
        translateException(__LINE__);
    }

    if (checkOnly) return FillUserDataOfOneUser(details);
    FillUserDataOfOneUser(details);
    TRACE_LOG(20, "SqlFunctiond::verifyUserInfo end");
    return markNow ? userLogIn(userId) : 0;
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
        runUncounted(query);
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
