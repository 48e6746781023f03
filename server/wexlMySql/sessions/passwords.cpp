// Users: the password rules (once a day, four new characters, none of the
// last ten) and the password change with its history rows.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgUser.h"
#include "serverRole.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_PASSWORD_IN_HISTORY = -28;
constexpr int ERROR_WRONG_USER_OR_PASSWORD = -32;
constexpr int ERROR_UNKNOWN_USER = -41;
constexpr int USER_NAME_TOO_SHORT = -69;
constexpr int PASSWORD_TOO_SHORT = -70;
constexpr int ERROR_PASSWORD_TOO_SIMILAR = -94;
constexpr int ERROR_PASSWORD_CHANGED_TODAY = -120;

// The client kind (registration app_type) of an ACP client.
constexpr int kClientKindAcp = 6;
// A password may change again once a day has passed since its last change.
constexpr uint32_t kLastChangeTooRecent = 86399;
constexpr size_t kNewCharactersNeeded = 4;
constexpr size_t kHistoryLength = 10;

// User types (0-based) exempt from the four-character rule.
bool exemptFromSimilarity(uint8_t userType) { return userType == 3 || userType == 4 || userType == 5; }

}  // namespace

int SqlFunctiond::isNewPasswodChangeFromLastOne(const char* newPassword, const char* oldPassword)
{
    TRACE_LOG(20, "SqlFunctiond::isNewPasswodChangeFromLastOne begin");
    const char* old = oldPassword ? oldPassword : "";
    const uint16_t length = static_cast<uint16_t>(newPassword ? std::strlen(newPassword) : 0);
    if (length == 0) return 0;
    size_t kept = 0;
    for (uint16_t i = 0; i < length; ++i)
        if (std::strchr(old, newPassword[i]) != nullptr) ++kept;
    return length - kept < kNewCharactersNeeded ? ERROR_PASSWORD_TOO_SIMILAR : 0;
}

int SqlFunctiond::checkUserNameAndPasswdValidity(const char* userName, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::checkUserNameAndPasswdValidity begin");
    if (userName == nullptr || userName[0] == '\0') {
        TRACE_LOG(21, "SqlFunctiond::checkUserNameAndPasswdValidity error - USER_NAME_TOO_SHORT");
        return USER_NAME_TOO_SHORT;
    }
    if (password == nullptr || password[0] == '\0') {
        TRACE_LOG(21, "SqlFunctiond::checkUserNameAndPasswdValidity error - PASSWORD_TOO_SHORT");
        return PASSWORD_TOO_SHORT;
    }
    TRACE_LOG(20, "SqlFunctiond::checkUserNameAndPasswdValidity end");
    return 0;
}

int SqlFunctiond::UpdateUserPassword(ClientData& /*client*/, AddModifyUserConfigMsg& msg, int clientKind)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateUserPassword begin");
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        const int result = changePasswordInTransaction(msg, clientKind);
        if (result == 0) transaction->commit();
        else transaction->rollback();
        TRACE_LOG(20, "SqlFunctiond::UpdateUserPassword end");
        return result;
    } catch (...) {
        transaction.reset();
        logException(__FILE__, __LINE__);
        // The caller reads the result byte: a failure must not read as success.
        msg.result = static_cast<int8_t>(ERROR_UNKNOWN_ERROR);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::changePasswordInTransaction(AddModifyUserConfigMsg& msg, int clientKind)
{
    auto refuse = [&msg](int code) {
        msg.result = static_cast<int8_t>(code);
        return code;
    };
    const std::string name = fieldText(msg.user.userName, sizeof(msg.user.userName));

    // The user's row stays locked until the transaction ends, so two changes
    // of one user cannot both pass the history check.
    mysqlpp::Query query = newQuery();
    query << "select user_id from user where user_name=" << mysqlpp::quote << name << " for update;";
    mysqlpp::StoreQueryResult found = runStored(query);
    if (found.empty()) return refuse(ERROR_UNKNOWN_USER);
    const unsigned long userId = static_cast<unsigned long>(found[0].at(0));

    msg.time = static_cast<uint32_t>(getUnixTimeStampOfDB());

    query.reset();
    query << "select ifnull(unix_timestamp(last_password_update_time),0),user_password from user where user_id="
          << userId << ";";
    mysqlpp::StoreQueryResult current = runStored(query);
    if (current.empty()) return refuse(ERROR_WRONG_USER_OR_PASSWORD);

    if (clientKind != kClientKindAcp) {
        const uint32_t changedAt = static_cast<uint32_t>(static_cast<unsigned long>(current[0].at(0)));
        // Both times from the database clock (the host's coarse clock can
        // read a second behind the one that stamped the change).
        const uint32_t now = ntohl(msg.time);
        const uint32_t elapsed = now > changedAt ? now - changedAt : 0;
        if (elapsed <= kLastChangeTooRecent) {
            TRACE_LOG(21, "UpdateUserPassword::user_must_not_be_able_to_change_passwords_more_than_once_a_day");
            return refuse(ERROR_PASSWORD_CHANGED_TODAY);
        }
    }

    std::string password = rawFieldText(msg.user.passwd, sizeof(msg.user.passwd));
    if (!exemptFromSimilarity(msg.user.userType)) {
        // The old password in clear, only for the comparison; an unset or
        // undecryptable one counts as empty.
        std::string old = storedSecretText(current[0].at(1));
        const int similar = isNewPasswodChangeFromLastOne(password.c_str(), old.c_str());
        if (!old.empty()) OPENSSL_cleanse(&old[0], old.size());
        if (similar != 0) {
            OPENSSL_cleanse(&password[0], password.size());
            TRACE_LOG(21, "password must diffr from previous password by at least four characters");
            return refuse(ERROR_PASSWORD_TOO_SIMILAR);
        }
    }

    // Every stored form has an IV of its own: the history is compared in
    // clear, one entry at a time, oldest first.
    query.reset();
    query << "select user_password from user_password where user_id=" << userId << " order by update_time asc;";
    mysqlpp::StoreQueryResult history = runStored(query);
    bool reused = false;
    for (const mysqlpp::Row& entry : history) reused = storedPasswordMatches(entry.at(0), password) || reused;
    if (reused) {
        OPENSSL_cleanse(&password[0], password.size());
        TRACE_LOG(21, "SqlFunctiond::the password already exist in the 10 passwords history for user {%s}",
                  name.c_str());
        return refuse(ERROR_PASSWORD_IN_HISTORY);
    }

    const std::string stored = storedPasswordForm(password.c_str(), password.size());
    if (!password.empty()) OPENSSL_cleanse(&password[0], password.size());
    if (stored.empty()) throw Cerror(0, "the password cannot be encrypted", kErrorFile, __LINE__);

    query.reset();
    query << "insert into user_password set user_id=" << userId << ",user_password=_binary" << mysqlpp::quote
          << stored << ",update_time=now();";
    runStoredSecret(query);

    if (history.num_rows() + 1 > kHistoryLength) {
        // Exactly the oldest entry goes, never the new one: rows of one second
        // must not take the rest of the history with them.
        const mysqlpp::String& oldest = history[0].at(0);
        query.reset();
        query << "delete from  user_password where user_id=" << userId << " and user_password=_binary"
              << mysqlpp::quote << std::string(oldest.data(), oldest.length())
              << " order by update_time asc limit 1;";
        runStoredSecret(query);
    }

    query.reset();
    query << "update user set user_password=_binary" << mysqlpp::quote << stored << ",login_failed_counter=" << 0
          << ", last_password_update_time=now() where user_name=\"" << mysqlpp::escape << name << "\";";
    runStoredSecret(query);
    return 0;
}
