// Users: adding, modifying and deleting a system user with its details,
// groups, BSI systems and password history, each in one transaction, keeping
// at least one state administrator.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgUser.h"
#include "wireAccess.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
// Means that no group was listed or that none of the listed ones could be stored.
constexpr int ERROR_NOT_FOUND_GROUP = -31;
constexpr int ERROR_UNKNOWN_USER = -41;
constexpr int ERROR_DUPLICATE_USER_NAME = -43;
constexpr int ERROR_MIN_USERS_REACHED = -102;
constexpr int ERROR_UNKNOWN_BSI_SYSTEM = -131;

// The ENUM index of the state administrator's type.
constexpr int kStateAdministratorIndex = 1;
// Message id of a modification that also sets the password.
constexpr uint8_t kModifyWithPassword = 5;
// ACP message versions above this one carry the user's BSI systems.
constexpr uint16_t kLastVersionWithoutBsi = 3;

// Version 4 is the first to carry them. For version 3 and below the BSI fields of the message are
// not read, and a modification leaves the stored systems alone.
bool carriesBsiSystems(const ClientData& client) { return client.ACPMsgVer.version > kLastVersionWithoutBsi; }

// The MySQL number behind the exception being handled: a Cerror carries it,
// a failed statement leaves it on the session.
unsigned int failureNumber(mysqlpp::Connection& connection)
{
    // Throws the current exception again to sort it by type. This works just while a handler is
    // active: called outside a catch block, the bare throw would end the program.
    try {
        throw;
    } catch (const Cerror& e) {
        return static_cast<unsigned int>(e.getCode());
    } catch (const mysqlpp::BadQuery&) {
        // The session keeps the number of its latest error, so this has to be read before another
        // statement runs on the connection.
        return connection.errnum();
    } catch (...) {
        return 0;
    }
}

}  // namespace

// Counts the state administrators and locks what it reads. The locks last until the transaction
// ends, so the caller must have one open for the answer to stay true while it acts on it.
long SqlFunctiond::lockedStateAdministratorCount()
{
    mysqlpp::Query query = newQuery();
    query << "select count(user_id) from user where user_type=" << kStateAdministratorIndex << " for update;";
    mysqlpp::StoreQueryResult rows = runStored(query);
    return rows.empty() ? 0 : static_cast<long>(rows[0].at(0));
}

// Returns the time stamp put into the message, or 0 on failure with the reason in msg.result. The
// early returns after the transaction has begun leave it uncommitted, so a refused user leaves no
// partial rows behind.
unsigned long SqlFunctiond::insertUserToDB(ClientData& client, AddModifyUserConfigMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::insertUserToDB begin");
    const std::string name = fieldText(msg.user.userName, sizeof(msg.user.userName));
    // Lives outside the try block so that the handler can end it. It is started after the checks,
    // so a refused name or password opens no transaction.
    std::optional<SqlTransaction> transaction;
    try {
        msg.result = 0;
        // Kept in the message in network order, which is why the SQL below passes it through
        // ntohl.
        msg.time = static_cast<uint32_t>(getUnixTimeStampOfDB());
        const unsigned int groups = ntohl(msg.user.totalGroups);
        if (groups == 0) {
            msg.result = static_cast<int8_t>(ERROR_NOT_FOUND_GROUP);
            return 0;
        }
        // Held in a writable string so that its bytes can be overwritten once they are no longer
        // needed.
        std::string password = rawFieldText(msg.user.passwd, sizeof(msg.user.passwd));
        const int valid = checkUserNameAndPasswdValidity(name.c_str(), password.c_str());
        msg.result = static_cast<int8_t>(valid);
        if (valid != 0) return 0;

        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();

        // One stored form is computed and used twice, so the user row and the first history entry
        // hold the same value.
        const std::string stored = storedPasswordForm(password.c_str(), password.size());
        // Wipes this local copy as soon as the stored form exists. OPENSSL_cleanse is used because
        // a compiler may drop a plain memset on memory that is not read again.
        OPENSSL_cleanse(&password[0], password.size());
        // An empty form means failure. The throw goes to the handler below, so no user is created
        // without a password.
        if (stored.empty()) throw Cerror(0, "the password cannot be encrypted", kErrorFile, __LINE__);

        query.reset();
        // FROM_UNIXTIME gives NULL for a time it cannot represent, and ifnull then falls back to
        // the current time. The _binary prefix makes the server take the stored password as raw
        // bytes rather than as text in a character set.
        query << "insert into user set last_password_update_time=NOW(), last_modify = ifnull(FROM_UNIXTIME("
              << ntohl(msg.time) << "),now()) ,user_name =\"" << mysqlpp::escape << name
              << "\",user_password = _binary" << mysqlpp::quote << stored
              << ", user_type = " << static_cast<unsigned int>(msg.user.userType) + 1
              << ", ptt_priority = " << static_cast<unsigned int>(msg.user.pttPriority) << ",host = \"host\";";
        runStoredSecret(query);

        query.reset();
        // The value belongs to this connection, so inserts by other sessions do not disturb it. It
        // has to be read before this session inserts into another table with an automatic id.
        query << "select LAST_INSERT_ID();";
        mysqlpp::StoreQueryResult inserted = runStored(query);
        if (inserted.empty()) {
            msg.result = static_cast<int8_t>(ERROR_UNKNOWN_ERROR);
            return 0;
        }
        const unsigned short userId = static_cast<unsigned short>(static_cast<unsigned long>(inserted[0].at(0)));

        query.reset();
        // Opens the user's password history with the initial password.
        query << "insert into user_password set user_id=" << userId << ",user_password=_binary" << mysqlpp::quote
              << stored << ",update_time=now();";
        runStoredSecret(query);

        // Reports failure by exception, so there is no result to check, while the two calls below
        // return a code.
        insertUserInfoToDB(msg.user, userId);

        // Passes when at least one of the listed groups was stored.
        int result = insertUserGroupsIntoDB(msg.user.groups, groups, userId);
        msg.result = static_cast<int8_t>(result);
        if (result != 0) {
            TRACE_LOG(25, "SqlFunctiond:: error while inserting user_groups");
            return 0;
        }
        if (carriesBsiSystems(client)) {
            result = insertUserBSISystems(msg.bsiSystems, ntohs(msg.bsiSystemCount), userId);
            msg.result = static_cast<int8_t>(result);
            if (result != 0) {
                TRACE_LOG(25, "SqlFunctiond:: error while inserting user bsi systems");
                return 0;
            }
        }
        // Reached once all parts are stored. This is the one place where the new user becomes
        // permanent.
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::insertUserToDB end");
        return msg.time;
    } catch (...) {
        // Taken before the transaction is ended, because the rollback runs on the same connection
        // and would replace the error number.
        const unsigned int number = failureNumber(m_connection);
        transaction.reset();
        TRACE_LOG(25, "SqlFunctiond:: could not insert the user  %s ", name.c_str());
        // A duplicate key at this point is reported as a user name already in use.
        if (dberr::isDuplicateKey(number)) {
            TRACE_LOG(21, "SqlFunctiond::insertUserToDB error - ERROR_DUPLICATE_USER_NAME");
            msg.result = static_cast<int8_t>(ERROR_DUPLICATE_USER_NAME);
        } else if (dberr::isMissingParent(number)) {
            TRACE_LOG(21, "SqlFunctiond::insertUserToDB error - ERROR_TERRITORY_DOESNT_EXIST");
            msg.result = static_cast<int8_t>(ERROR_TERRITORY_DOESNT_EXIST);
        } else {
            logException(__FILE__, __LINE__);
            msg.result = static_cast<int8_t>(ERROR_UNKNOWN_ERROR);
        }
        // Database failures are reported through msg.result and do not leave as exceptions, unlike
        // in ModifyUserToDB and deleteUserFromDB.
        return 0;
    }
}

// Tries an insert and turns to an update when the user already has a row, so it works for both
// cases without a query beforehand.
void SqlFunctiond::insertUserInfoToDB(const WexlConfigUser& user, int userId)
{
    // The texts are extracted once because both statements use them.
    const std::string fullName = fieldText(user.userFullName, sizeof(user.userFullName));
    const std::string email = fieldText(user.userEmail, sizeof(user.userEmail));
    const std::string phone1 = fieldText(user.phone1, sizeof(user.phone1));
    const std::string phone2 = fieldText(user.phone2, sizeof(user.phone2));
    try {
        try {
            mysqlpp::Query query = newQuery();
            query << "insert into user_info set user_id = " << userId << ",user_full_name = \"" << mysqlpp::escape
                  << fullName << "\",psap_id = " << ntohs(user.psapId) << ",organization_id = " << ntohs(user.orgId)
                  << ",email = \"" << mysqlpp::escape << email << "\",phone_num1 = \"" << mysqlpp::escape << phone1
                  << "\",phone_num2 = \"" << mysqlpp::escape << phone2 << "\";";
            runStored(query);
            return;
        } catch (const mysqlpp::BadQuery&) {
            // Any error other than a duplicate key goes on to the outer handler. For instance, an
            // unknown PSAP is not retried as an update but reaches the caller as a translated
            // exception.
            if (!dberr::isDuplicateKey(m_connection.errnum())) throw;
        }
        // The user has its row already: the same values replace it.
        mysqlpp::Query query = newQuery();
        query << "update user_info set user_full_name = \"" << mysqlpp::escape << fullName
              << "\",psap_id = " << ntohs(user.psapId) << ",organization_id = " << ntohs(user.orgId)
              << ",email = \"" << mysqlpp::escape << email << "\",phone_num1 = \"" << mysqlpp::escape << phone1
              << "\", phone_num2 = \"" << mysqlpp::escape << phone2 << "\" where user_id = " << userId << ";";
        runStored(query);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Succeeds if at least one group could be stored: of groups 5 and 9 with 9 unknown, 5 is kept and
// the result is 0. If none is stored the result is ERROR_NOT_FOUND_GROUP, whatever the single
// failures were. Entries beyond MAX_USER_GROUPS are ignored. The count comes in host order, the
// group numbers in network order.
int SqlFunctiond::insertUserGroupsIntoDB(const WexlConfigUserGroup* groups, unsigned int count, unsigned short userId)
{
    if (count == 0) {
        TRACE_LOG(25, "SqlFunctiond:: no groups for this user ");
        return ERROR_NOT_FOUND_GROUP;
    }
    int result = ERROR_NOT_FOUND_GROUP;
    for (unsigned int i = 0; i < count && i < MAX_USER_GROUPS; ++i) {
        // Adds the 1 that FillUserGroups takes off, so a privilege sent as 0 is stored as ENUM
        // index 1.
        if (insertUserGroup(userId, groups[i].priv + 1, ntohl(groups[i].groupNum)) == 0) result = 0;
    }
    return result;
}

// Stores one membership and reports the outcome as a code; no exception leaves it, so one bad
// group does not stop the loop in insertUserGroupsIntoDB.
int SqlFunctiond::insertUserGroup(unsigned short userId, int priv, unsigned int groupId)
{
    try {
        try {
            mysqlpp::Query query = newQuery();
            query << "insert into user_groups set user_id = " << userId << ", last_modify = now() , group_id = "
                  << groupId << " , user_priv = " << priv << ";";
            runStored(query);
            return 0;
        } catch (const mysqlpp::BadQuery&) {
            const unsigned int number = m_connection.errnum();
            if (dberr::isMissingParent(number)) {
                TRACE_LOG(21, "SqlFunctiond::insertUserGroup error - ERROR_NOT_FOUND_GROUP (user)");
                return ERROR_NOT_FOUND_GROUP;
            }
            // A duplicate key means the membership exists, and the update below sets its
            // privilege. A group listed twice therefore ends with the privilege of its last entry.
            if (!dberr::isDuplicateKey(number)) return ERROR_UNKNOWN_ERROR;
        }
        mysqlpp::Query query = newQuery();
        query << "update user_groups set last_modify = now(), user_priv = " << priv << " where user_id = " << userId
              << " AND group_id = " << groupId << ";";
        runStored(query);
        return 0;
    } catch (...) {
        return ERROR_UNKNOWN_ERROR;
    }
}

// Unlike the groups, a failed statement stops the list at once, and the caller then gives up the
// whole transaction: one unknown system refuses the user.
int SqlFunctiond::insertUserBSISystems(const uint16_t* bsiIds, unsigned short count, unsigned short userId)
{
    // The ids lie at an odd offset of the packed message: read through a Reader, never through the pointer.
    const unsigned int listed = std::min<unsigned int>(count, MAX_USER_BSI_SYSTEMS);
    // Covers just the ids that will be read, after the count from the message has been limited to
    // the array's size.
    const wire::Reader in(bsiIds, listed * sizeof(uint16_t));
    for (unsigned int i = 0; i < listed; ++i) {
        const uint16_t bsiId = in.u16(sizeof(uint16_t) * i);
        try {
            mysqlpp::Query query = newQuery();
            query << "insert into user_bsi_system set user_id=" << userId << ",bsi_sys_id=" << bsiId
                  << ",last_modify=now();";
            runStored(query);
        } catch (const mysqlpp::BadQuery&) {
            // The user's row was already found or inserted in this transaction, so a missing
            // parent is taken to be the BSI system.
            if (dberr::isMissingParent(m_connection.errnum())) {
                TRACE_LOG(21, "SqlFunctiond::insertUserBSISystems - ERROR_UNKNOWN_BSI_SYSTEM");
                return ERROR_UNKNOWN_BSI_SYSTEM;
            }
            return ERROR_UNKNOWN_ERROR;
        } catch (...) {
            logException(__FILE__, __LINE__);
        }
    }
    return 0;
}

// Changes the user inside one transaction and returns the new time stamp on success. The optional
// password change, the details, the groups and the BSI systems are kept together or dropped
// together.
long SqlFunctiond::ModifyUserToDB(ClientData& client, AddModifyUserConfigMsg& msg, int clientKind)
{
    TRACE_LOG(20, "SqlFunctiond::ModifyUserToDB begin");
    const std::string name = fieldText(msg.user.userName, sizeof(msg.user.userName));
    // A refusal ends the transaction with nothing of the modification kept.
    std::optional<SqlTransaction> transaction;
    // Ends the transaction first, then sets the result, and yields the 0 that the function returns
    // for a refusal. It holds references to locals, so it must not outlive this call.
    auto refuse = [&transaction, &msg](int code) {
        transaction.reset();
        msg.result = static_cast<int8_t>(code);
        return 0L;
    };
    try {
        msg.time = static_cast<uint32_t>(getUnixTimeStampOfDB());

        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();

        // Done inside the same transaction, so a later refusal, such as an unknown group, takes
        // the password change back as well.
        if (msg.header.MsgID == kModifyWithPassword) {
            const int changed = changePasswordInTransaction(msg, clientKind);
            if (changed != 0) return msg.result;
        }

        query.reset();
        // Locks the user's row, so the type read here cannot be changed by another session before
        // this transaction ends.
        query << "select user_id,user_type+0 from user where user_name=\"" << mysqlpp::escape << name
              << "\" for update;";
        mysqlpp::StoreQueryResult found = runStored(query);
        if (found.empty()) {
            TRACE_LOG(21, "SqlFunctiond::ModifyUserToDB error -ERROR_UNKNOWN_USER {%s}", name.c_str());
            return refuse(ERROR_UNKNOWN_USER);
        }
        const unsigned short userId = static_cast<unsigned short>(static_cast<unsigned long>(found[0].at(0)));
        // Still an ENUM index, whereas msg.user.userType counts from 0: a state administrator is 1
        // here and 0 in the message. The test below uses both to recognise a demotion.
        const int storedType = static_cast<int>(found[0].at(1));

        const unsigned int groups = ntohl(msg.user.totalGroups);
        // Checked before the old groups are deleted, since a user has to keep at least one.
        if (groups == 0) {
            TRACE_LOG(21, "SqlFunctiond::ModifyUserToDB error -ERROR_NOT_FOUND_GROUP");
            return refuse(ERROR_NOT_FOUND_GROUP);
        }

        // The count holds the state administrators' rows until the commit, so
        // two demotions at once cannot leave none.
        if (msg.user.userType != 0 && storedType == kStateAdministratorIndex && lockedStateAdministratorCount() <= 1) {
            TRACE_LOG(21, "SqlFunctiond::ModifyUserToDB error -ERROR_MIN_USERS_REACHED - last state admin");
            return refuse(ERROR_MIN_USERS_REACHED);
        }

        query.reset();
        query << "update user set last_modify = ifnull(FROM_UNIXTIME(" << ntohl(msg.time) << "),now()) , user_type = "
              << static_cast<unsigned int>(msg.user.userType) + 1
              << ",ptt_priority = " << static_cast<unsigned int>(msg.user.pttPriority) << " where user_name =\""
              << mysqlpp::escape << name << "\";";
        runStored(query);

        query.reset();
        // The texts are escaped inside double quotes, and the ids are turned to host order. A PSAP
        // or organization that does not exist fails here and is reported by the handler below as a
        // missing territory.
        query << "update user_info set user_full_name = \"" << mysqlpp::escape
              << fieldText(msg.user.userFullName, sizeof(msg.user.userFullName))
              << "\",psap_id = " << ntohs(msg.user.psapId) << ",organization_id = " << ntohs(msg.user.orgId)
              << ",email = \"" << mysqlpp::escape << fieldText(msg.user.userEmail, sizeof(msg.user.userEmail))
              << "\",phone_num1 = \"" << mysqlpp::escape << fieldText(msg.user.phone1, sizeof(msg.user.phone1))
              << "\", phone_num2 = \"" << mysqlpp::escape << fieldText(msg.user.phone2, sizeof(msg.user.phone2))
              << "\" where user_id = " << userId << ";";
        runStored(query);

        query.reset();
        // The groups are replaced as a whole: a group that is not in the message is gone
        // afterwards. If none of the new ones can be stored, the rollback below brings the old
        // ones back.
        query << "delete from user_groups where user_id = " << userId << ";";
        runStored(query);
        int outcome = insertUserGroupsIntoDB(msg.user.groups, groups, userId);

        // Skipped when the groups failed, as the work is rolled back anyway. For a client that
        // sends BSI systems the list is replaced, so a count of 0 removes them all.
        if (outcome == 0 && carriesBsiSystems(client)) {
            query.reset();
            query << "delete from user_bsi_system where user_id = " << userId << ";";
            runStored(query);
            outcome = insertUserBSISystems(msg.bsiSystems, ntohs(msg.bsiSystemCount), userId);
        }

        // One outcome decides over everything done since the transaction began, including the
        // deletes.
        if (outcome == 0) transaction->commit();
        else transaction->rollback();
        msg.result = static_cast<int8_t>(outcome);
        TRACE_LOG(20, "SqlFunctiond::ModifyUserToDB end");
        return outcome == 0 ? static_cast<long>(msg.time) : 0L;
    } catch (...) {
        // Read before refuse() ends the transaction, which could change the number on the session.
        const unsigned int number = failureNumber(m_connection);
        if (dberr::isMissingParent(number)) {
            TRACE_LOG(21, "SqlFunctiond::ModifyUserToDB error -ERROR_TERRITORY_DOESNT_EXIST");
            return refuse(ERROR_TERRITORY_DOESNT_EXIST);
        }
        if (dberr::isDuplicateKey(number)) {
            TRACE_LOG(21, "SqlFunctiond::ModifyUserToDB error -ERROR_DUPLICATE_USER_NAME");
            return refuse(ERROR_DUPLICATE_USER_NAME);
        }
        // Errors that are neither a missing parent nor a duplicate key leave as an exception,
        // without a code in msg.result.
        translateTransactionException(__LINE__);
    }
}

// Returns 0 or an error code. Database failures leave as exceptions, so the caller has to handle
// both.
int SqlFunctiond::deleteUserFromDB(RemoveUserConfigMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::deleteUserFromDB begin");
    const std::string name = fieldText(msg.userName, sizeof(msg.userName));
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();

        query.reset();
        query << "select user.user_id, user.user_type+0 from user where user.user_name = \"" << mysqlpp::escape
              << name << "\" for update;";
        mysqlpp::StoreQueryResult found = runStored(query);
        if (found.empty()) {
            // Nothing was changed up to here; the commit just ends the transaction and lets go of
            // its locks.
            transaction->commit();
            TRACE_LOG(25, "SqlFunctiond:: no user by name: %s ", name.c_str());
            return ERROR_UNKNOWN_USER;
        }
        const unsigned short userId = static_cast<unsigned short>(static_cast<unsigned long>(found[0].at(0)));
        // The type is tested first, so the administrators are locked and counted just when one of
        // them is to be deleted. The count includes this user: 2 allows the deletion, 1 means this
        // is the last.
        if (static_cast<int>(found[0].at(1)) == kStateAdministratorIndex && lockedStateAdministratorCount() <= 1) {
            transaction->commit();
            TRACE_LOG(21, "SqlFunctiond::deleteUserFromDB error - ERROR_MIN_USERS_REACHED - last state admin");
            return ERROR_MIN_USERS_REACHED;
        }

        // Each of these tables holds rows by user_id. A new table with rows per user has to be
        // added here, or its rows stay behind after the deletion.
        for (const char* table : {"user", "user_groups", "user_info", "user_bsi_system", "user_password"}) {
            query.reset();
            query << "delete from " << table << " where user_id = " << userId << ";";
            runStored(query);
        }
        transaction->commit();
    } catch (...) {
        // Covers the whole deletion: if one table fails, the rows already removed from the others
        // are not committed.
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::deleteUserFromDB end");
    return 0;
}
