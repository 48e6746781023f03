// System users: the stored form of a password, the details of a logged-in user
// and the installation-time password of a seeded user.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "WexlUserDetails.h"
#include "aesHelpers.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_WRONG_USER_OR_PASSWORD = -32;
constexpr int ERROR_UNKNOWN_USER = -41;
constexpr int ERROR_NO_GU_PRIVILEGE = -84;
// Also returned by setInstallationPassword for a password that is too long.
constexpr int PASSWORD_TOO_SHORT = -70;

// Upper limit on the groups copied into a WexlUserDetails; rows beyond it are ignored.
constexpr unsigned int kMaxGroupsPerUser = 20;
constexpr size_t kMinPasswordLength = 4;

}  // namespace

// An empty result means that nothing could be encrypted, be it for a null password or missing
// common data. Callers must check for it before writing, because an empty user_password column
// counts as no password set.
std::string SqlFunctiond::storedPasswordForm(const char* password, size_t size)
{
    std::string stored;
    if (m_commonData == nullptr || password == nullptr) return stored;
    encryptSecret(m_commonData->secrets, password, size, stored);
    return stored;
}

// The stored value has to be decrypted for the comparison: encrypting the clear text again would
// give other bytes, as each stored value has its own IV. A NULL or empty column matches nothing,
// not even an empty password.
bool SqlFunctiond::storedPasswordMatches(const mysqlpp::String& stored, const std::string& clear, bool* oldForm)
{
    // Set before the early returns, so the caller's flag is defined on those paths too.
    if (oldForm != nullptr) *oldForm = false;
    if (stored.is_null() || stored.length() == 0 || m_commonData == nullptr) return false;
    std::string text;
    if (!decryptSecret(m_commonData->secrets, stored.data(), stored.length(), text, oldForm)) return false;
    // The sizes are compared first because CRYPTO_memcmp reads text.size() bytes from both
    // buffers. Its running time does not depend on where the bytes differ.
    const bool same = text.size() == clear.size() && CRYPTO_memcmp(text.data(), clear.data(), text.size()) == 0;
    // Wipes the decrypted password from memory before the string is released; the comparison must
    // therefore be finished by now.
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
    return same;
}

// Runs the query and then copies its rows into details. The query joins users with their groups,
// so an existing user who belongs to no group also gives zero rows and is answered with
// ERROR_WRONG_USER_OR_PASSWORD.
int SqlFunctiond::FillUserDataOfOneUser(WexlUserDetails& details)
{
    TRACE_LOG(20, "SqlFunctiond::FillUserDataOfOneUser begin");
    mysqlpp::StoreQueryResult rows;
    if (getUserDataOfOneUser(rows, details) == 0) {
        TRACE_LOG(21, "SqlFunctiond::FillUserDataOfOneUser - error - there are no groups matching for user");
        return ERROR_WRONG_USER_OR_PASSWORD;
    }
    const int result = fillUserDataInStructOfOneUser(details, rows);
    TRACE_LOG(20, "SqlFunctiond::FillUserDataOfOneUser end");
    return result;
}

// Fetches one row per group of the user, with the user's own columns repeated in each, and returns
// the number of rows. fillUserDataInStructOfOneUser reads the columns by position, so their order
// here must change together with the indexes there.
int SqlFunctiond::getUserDataOfOneUser(mysqlpp::StoreQueryResult& result, WexlUserDetails& details)
{
    TRACE_LOG(20, "SqlFunctiond::getUserDataOfOneUser begin");
    try {
        TRACE_LOG(25, "SqlFunctiond:: FillUsereData user name {%s}", details.getUserName().c_str());
        mysqlpp::Query query = newQuery();
        // Adding 0 makes MySQL return the number behind user_type and user_priv instead of their
        // text. A NULL last_modify becomes 0, so the conversion to a number does not meet a NULL.
        query << "select user.user_id,user.user_type+0,user.ptt_priority, "
                 "ifnull(unix_timestamp(user.last_modify),0), user_groups.group_id,user_groups.user_priv+0, "
                 "`wexl_group`.group_name  from user, user_groups,`wexl_group` where user_groups.group_id = "
                 "`wexl_group`.group_id and user.user_id = user_groups.user_id and user.user_name = "
              << mysqlpp::quote << details.getUserName() << ";";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getUserDataOfOneUser end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::fillUserDataInStructOfOneUser(WexlUserDetails& details, mysqlpp::StoreQueryResult& result)
{
    TRACE_LOG(20, "SqlFunctiond::fillUserDataInStructOfOneUser begin");
    if (result.empty()) {
        TRACE_LOG(25, "SqlFunctiond::fillUserDataInStructOfOneUser - iter == res.end()");
        return ERROR_UNKNOWN_ERROR;
    }
    try {
        // The user's own columns are the same in each row, so the first row is enough for them.
        const mysqlpp::Row& first = result[0];
        const unsigned short userId = static_cast<unsigned short>(static_cast<unsigned long>(first.at(0)));
        const int typeIndex = static_cast<int>(first.at(1));
        // The database value counts from 1 and the structure from 0: a stored 1 becomes 0. The
        // group privilege below is shifted in the same way.
        details.setUserData(userId, static_cast<int8_t>(typeIndex - 1));
        details.pttPriority = static_cast<uint8_t>(static_cast<unsigned int>(first.at(2)));
        details.lastModifyTime = static_cast<uint32_t>(static_cast<unsigned long>(first.at(3)));
        // With 25 memberships only 20 rows are copied.
        const size_t rows = std::min<size_t>(result.num_rows(), kMaxGroupsPerUser);
        for (size_t i = 0; i < rows; ++i) {
            const mysqlpp::Row& row = result[i];
            GroupData group{};
            group.groupId = static_cast<uint32_t>(static_cast<unsigned long>(row.at(4)));
            group.priv = static_cast<uint8_t>(static_cast<int>(row.at(5)) - 1);
            copyColumnText(group.groupName, sizeof(group.groupName), row.at(6));
            details.insertUserGroupData(group);
        }
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::fillUserDataInStructOfOneUser end");
    return 0;
}

// Lists the users with their groups, one row per membership; sorting by name keeps the rows of one
// name together. Users without a group do not appear. The columns are not laid out as in
// getUserDataOfOneUser: the name is at 1, the type at 3 and the group columns start at 6, so
// fillUserDataInStructOfOneUser cannot read these rows.
int SqlFunctiond::getUserData(mysqlpp::StoreQueryResult& result)
{
    TRACE_LOG(20, "SqlFunctiond::getUserData begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select user.user_id, user.user_name, user.ptt_priority,user.user_type+0, "
                 "ifnull(unix_timestamp(user.last_modify),0),ifnull(unix_timestamp(user.last_login),0)  , "
                 "user_groups.group_id,user_groups.user_priv+0, `wexl_group`.group_name  from user, "
                 "user_groups,`wexl_group` where user_groups.group_id = `wexl_group`.group_id and user.user_id = "
                 "user_groups.user_id order by user.user_name;";
        result = runStored(query);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::getUserData end");
    return static_cast<int>(result.num_rows());
}

// Returns 0 when the user shares at least one group with the resource and -84 otherwise, so the
// result must not be used as a boolean.
int SqlFunctiond::isUserPrived(const char* userId, unsigned short resourceId)
{
    TRACE_LOG(20, "SqlFunctiond::isUserPrived begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT distinct rg.resource_id FROM user_groups ug join res_groups rg on ug.group_id=rg.group_id "
                 "and ug.user_id="
              << mysqlpp::quote << std::string(userId ? userId : "") << " and rg.resource_id= " << resourceId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::isUserPrived end");
        return rows.empty() ? ERROR_NO_GU_PRIVILEGE : 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Sets a password only for a user who has none yet. Returns 0 when it was set, 1 when the user
// already had one, and a negative code for a bad length or an unknown user.
int SqlFunctiond::setInstallationPassword(const char* userName, const char* password)
{
    TRACE_LOG(20, "SqlFunctiond::setInstallationPassword begin");
    // strnlen stops at USER_PASSWORD_LEN, so an unterminated buffer is not read further and comes
    // out as exactly that length, which the next line refuses. A null password counts as length 0.
    const size_t length = password ? strnlen(password, USER_PASSWORD_LEN) : 0;
    if (length < kMinPasswordLength || length >= USER_PASSWORD_LEN) return PASSWORD_TOO_SHORT;
    const std::string stored = storedPasswordForm(password, length);
    // Checked before any query runs, so a failed encryption leaves the database untouched.
    if (stored.empty()) throw Cerror(0, "the password cannot be encrypted", kErrorFile, __LINE__);
    unsigned long userId = 0;
    try {
        mysqlpp::Query query = newQuery();
        query << "select user_id, length(user_password) from user where user_name=" << mysqlpp::quote
              << std::string(userName ? userName : "") << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return ERROR_UNKNOWN_USER;
        if (static_cast<unsigned long>(rows[0].at(1)) != 0) return 1;
        userId = static_cast<unsigned long>(rows[0].at(0));
    } catch (...) {
        translateException(__LINE__);
    }
    // Declared outside the try block so that the transaction object still exists while the catch
    // handler runs; inside it, unwinding would destroy the object first.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        // The condition on the empty password repeats the earlier check inside the update itself,
        // so a password set by someone else since the select is not overwritten. The _binary
        // prefix keeps MySQL from treating the encrypted bytes as text in a character set.
        query << "update user set user_password=_binary" << mysqlpp::quote << stored
              << ", last_password_update_time=now(), login_failed_counter=0 where user_id=" << userId
              << " and user_password='';";
        runStoredSecret(query);
        // Must be read before the insert below, which would replace the count.
        const bool changed = query.affected_rows() == 1;
        query.reset();
        // The user_password table gets a row only if the update took effect, and both are
        // committed together.
        if (changed) {
            query << "insert into user_password set user_id=" << userId << ",user_password=_binary"
                  << mysqlpp::quote << stored << ",update_time=now();";
            runStoredSecret(query);
        }
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::setInstallationPassword end");
        return changed ? 0 : 1;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}
