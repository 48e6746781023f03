// Groups (wexl_group) and the pool of freed group ids (removed_group): a new
// group takes the smallest freed id, a deleted group's id joins the pool.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "dbErrors.h"
#include "log.h"
#include "msgGroup.h"

namespace {

// Creates, deletes and lists groups in the database, and picks a starting set of group ids.
// Creation takes an id, inserts the row and reads the database clock inside one transaction, so a
// failure on the way undoes the insert and gives the id back. Deletion removes the row first and
// then hands its id to the pool, where a later creation finds it. Refusals come back as the
// negative codes below, and exceptions that leave the inner handlers go to the shared translators,
// except in createDefaultGroupSet, which turns them into a code.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_NOT_FOUND_GROUP = -31;
constexpr int ERROR_DUPLICATE_GROUP_NAME = -42;
constexpr int ERROR_GROUP_IS_USED = -88;

constexpr const char* kGroupPool = "removed_group";
// Deletion gets no user id with its message, so this fixed one is recorded with the freed id.
constexpr unsigned short kRemovingUser = 1;
constexpr unsigned int kDefaultGroupSetSize = 5;
constexpr uint32_t kFallbackGroup = 1;

}  // namespace

// Returns 0 when the pool is empty, which insertGroupIntoDB takes to mean that the database must
// number the group. Call it inside a transaction, or a failed insert cannot put the id back.
unsigned int SqlFunctiond::selectAndDeleteIdGroup(const char* table)
{
    TRACE_LOG(20, "SqlFunctiond::selectAndDeleteIdGroup begin");
    try {
        const unsigned int id = static_cast<unsigned int>(takeLowestFreedId(table));
        if (id == 0) {
            TRACE_LOG(25, "SqlFunctiond::there are no entries in the {%s} table", table);
            return 0;
        }
        TRACE_LOG(20, "SqlFunctiond::selectAndDeleteIdGroup end");
        return id;
    } catch (...) {
        // No return follows, so this relies on translateException throwing.
        translateException(__LINE__);
    }
}

int SqlFunctiond::insertIdToDeletedGroup(unsigned int groupId, unsigned short userId)
{
    return insertIdToDeletedTable(groupId, kGroupPool, userId);
}

int SqlFunctiond::insertGroupIntoDB(AddRemoveGroupConfigMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::insertGroupIntoDB begin");
    // Declared outside the try block so that it still exists in the outer handler, but started
    // inside it so that a failure to begin is translated there too.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        // The freed id stays taken until this transaction ends, so that a
        // second creation at the same time takes the next one.
        unsigned int id = selectAndDeleteIdGroup(kGroupPool);
        try {
            // With an empty pool this writes group_id = 0, for which MySQL by default generates
            // the next auto-increment value.
            mysqlpp::Query insert = newQuery();
            insert << "insert into wexl_group set group_id = " << id << ",group_name = \"" << mysqlpp::escape
                   << fieldText(msg.groupName, GROUP_NAME_LEN - 1) << "\";";
            runStored(insert);
        } catch (const mysqlpp::BadQuery&) {
            // Read before the rollback, which uses the same connection and could replace the error
            // number.
            const unsigned int number = m_connection.errnum();
            transaction.reset();  // puts a taken freed id back
            if (dberr::isDuplicateKey(number)) {
                TRACE_LOG(21, "SqlFunctiond::insertGroupIntoDB error - ERROR_DUPLICATE_GROUP_NAME");
                return ERROR_DUPLICATE_GROUP_NAME;
            }
            TRACE_LOG(21, "SqlFunctiond::insertGroupIntoDB error - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        // Only a generated id has to be asked for; one from the pool is already known.
        if (id == 0) id = static_cast<unsigned int>(getLastInsertID());
        msg.groupId = htonl(id);
        const unsigned long now = getUnixTimeStampOfDB();
        // Stored without htonl because the value is already in network order:
        // changePasswordInTransaction applies ntohl to the same result. Zero reads the same in
        // either order, so the check below holds.
        msg.time = static_cast<uint32_t>(now);
        if (now == 0) return ERROR_UNKNOWN_ERROR;  // rolled back on the way out
        transaction->commit();
        // Set only after the commit, so a message whose transaction was undone is not marked here
        // as stored.
        msg.stored = 1;
        TRACE_LOG(20, "SqlFunctiond::insertGroupIntoDB end");
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

int SqlFunctiond::deleteGroupFromDB(AddRemoveGroupConfigMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::deleteGroupFromDB begin");
    const unsigned int id = ntohl(msg.groupId);
    // Cut to the same length as in insertGroupIntoDB, so that it compares equal to the stored
    // name.
    const std::string name = fieldText(msg.groupName, GROUP_NAME_LEN - 1);
    try {
        mysqlpp::Query remove = newQuery();
        // Id and name must both match: as ids are reused, an outdated request could otherwise
        // delete a newer group that took over the id.
        remove << "delete from wexl_group where group_id = " << id << " AND group_name = \"" << mysqlpp::escape << name
               << "\";";
        try {
            runStored(remove);
        } catch (const mysqlpp::BadQuery&) {
            // Only a row that others still refer to is an expected refusal; anything else is
            // rethrown to the outer handler.
            if (!dberr::isStillReferenced(m_connection.errnum())) throw;
            TRACE_LOG(21, "SqlFunctiond::deleteGroupFromDB error - ERROR_GROUP_IS_USED");
            return ERROR_GROUP_IS_USED;
        }
        if (remove.affected_rows() == 0) {
            TRACE_LOG(21, "SqlFunctiond::deleteGroupFromDB error - ERROR_NOT_FOUND_GROUP - id %d and name %s",
                      static_cast<int>(id), name.c_str());
            return ERROR_NOT_FOUND_GROUP;
        }
        // Must come after the check for deleted rows, or the id of a group that still exists could
        // enter the pool and be given out again.
        insertIdToDeletedGroup(id, kRemovingUser);
        const unsigned long now = getUnixTimeStampOfDB();
        msg.time = static_cast<uint32_t>(now);
        if (now == 0) {
            TRACE_LOG(21, "SqlFunctiond::deleteGroupFromDB error - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        TRACE_LOG(20, "SqlFunctiond::deleteGroupFromDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Splits the groups over as many messages as needed, using msg as the working buffer, and returns
// the number of groups. With room for 50 records, 120 groups would give messages of 50, 50 and 20
// and a result of 120. No groups give no message and 0.
int SqlFunctiond::getAllWexlGroups(GroupsTableMsg& msg, std::vector<GroupsTableMsg>& messages, unsigned long)
{
    TRACE_LOG(20, "SqlFunctiond::getAllWexlGroups begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select wexl_group.group_id,wexl_group.group_name from wexl_group";
        mysqlpp::StoreQueryResult rows = runStored(query);
        int total = 0;
        unsigned int filled = 0;
        for (const mysqlpp::Row& row : rows) {
            GroupRecord& record = msg.records[filled];
            record.groupId = htonl(static_cast<uint32_t>(columnNumber<unsigned long>(row.at(0))));
            copyColumnText(record.groupName, sizeof(record.groupName), row.at(1));
            record.privilege = 1;
            if (++filled == GROUPS_PER_TABLE_MSG) {
                msg.count = htonl(filled);
                messages.push_back(msg);
                total += static_cast<int>(filled);
                // The message just added is a copy, so the first keeps the caller's MsgID and only
                // later ones carry this one.
                msg.header.MsgID = GROUPS_TABLE_NEXT_MSG_ID;
                // No record of a full message lingers behind a shorter one.
                std::memset(msg.records, 0, sizeof(msg.records));
                filled = 0;
            }
        }
        // Skipped when the last message was filled exactly, so no empty message follows it.
        if (filled != 0) {
            msg.count = htonl(filled);
            messages.push_back(msg);
            total += static_cast<int>(filled);
        }
        TRACE_LOG(20, "SqlFunctiond::getAllWexlGroups end");
        return total;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Adds to the set without clearing it. The query has no order, so with more than five groups the
// database decides which five are taken.
int SqlFunctiond::createDefaultGroupSet(std::set<uint32_t>& groups)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select group_id from wexl_group limit " << kDefaultGroupSetSize << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::createDefaultGroupSet - error - no groups in data base inserting number 1");
            groups.insert(kFallbackGroup);
        }
        // These ids stay in host order, unlike those written into messages.
        for (const mysqlpp::Row& row : rows) groups.insert(static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::createDefaultGroupSet catch");
        return ERROR_UNKNOWN_ERROR;
    }
}
