// Connections between two resources: the live row from start to end, the
// move to the trimmed history, and a gateway's report of the true start and
// creator of its connections and conferences.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgConAdditionalData.h"
#include "serverRole.h"

namespace {

// User names are read within their 16-byte fields.
constexpr size_t kUserNameField = 16;
// A conference's history rows this close to a reported start are the same conference.
constexpr uint32_t kSameConferenceSeconds = 5;
// Returned by insertWexlConnectionHistoryIntoDB and endConnectionsNaming; both give 0 on success,
// so callers test for non-zero.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// The active links' columns as moveConnectionRows reads them, up to the
// condition of the statement's "where".
constexpr const char* kActiveLinkColumns =
    "select src_res_id,src_res_logical_index,dest_res_id,dest_res_logical_index,connection_type+0,"
    "ifnull(UNIX_TIMESTAMP(start_time),0),user_id from wexl_active_connections where ";

}  // namespace

// Resource ids and start time arrive in network byte order, the logical indexes and types in host
// order. A matching history row is removed, then an active row is inserted, and if that link
// already has a row the insert's duplicate-key error leads to an update instead. Failures are
// logged here and no status is returned, so the caller cannot tell whether the row was written.
void SqlFunctiond::connectionStart(unsigned short srcResId, unsigned short destResId, int connectionType,
                                   const char* userName, unsigned long startTime, int srcLogicalIndex,
                                   int destLogicalIndex, int multicastConType)
{
    TRACE_LOG(20, "SqlFunctiond::connectionStart begin");
    const unsigned short src = ntohs(srcResId);
    const unsigned short dest = ntohs(destResId);
    const uint32_t start = ntohl(static_cast<uint32_t>(startTime));
    TRACE_LOG(25, "SqlFunctiond:: connectionStart between {%d} to {%d} type {%d}", src, dest, connectionType);
    try {
        // A null name is looked up as an empty one, so fieldText is never handed a null pointer.
        const unsigned short userId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(userName ? userName : "", kUserNameField).c_str()));
        try {
            // A connection moved to history at start-up and reported running again keeps one row.
            mysqlpp::Query drop = newQuery();
            // All six values must match, the start time included, so earlier runs of the same link
            // keep their history. Should FROM_UNIXTIME give NULL, the comparison is not true for
            // any row and nothing is deleted.
            drop << "delete from wexl_connection_history where start_time = FROM_UNIXTIME(" << start
                 << ") and src_res_id = " << src << " and src_res_logical_index=" << srcLogicalIndex
                 << " and dest_res_id = " << dest << " and dest_res_logical_index=" << destLogicalIndex
                 << " and connection_type = " << connectionType + 1 << ";";
            runStored(drop);
            mysqlpp::Query insert = newQuery();
            // Types are stored one higher than the caller's number: 0 is written as 1 and 2 as 3.
            // The readers select connection_type+0 and take the 1 off again, so both sides must
            // change together. The ifnull falls back on the database clock when the start time
            // cannot be converted.
            insert << "insert into wexl_active_connections set user_id = " << userId
                   << ", start_time = ifnull(FROM_UNIXTIME(" << start << "),now()), src_res_id = " << src
                   << ",src_res_logical_index=" << srcLogicalIndex << ", dest_res_id = " << dest
                   << ",dest_res_logical_index=" << destLogicalIndex << ",connection_type = " << connectionType + 1
                   << ", multicast_con_type= " << multicastConType + 1 << ";";
            runStored(insert);
            TRACE_LOG(20, "SqlFunctiond::connectionStart end");
            return;
        } catch (const mysqlpp::BadQuery& e) {
            // Only a duplicate key goes on to the update below. Other query errors end the call
            // here, because an update cannot help when the insert failed for another reason.
            if (!dberr::isDuplicateKey(e.errnum())) {
                TRACE_LOG(22, "SqlFunctiond::connectionStart BadQuery catch");
                return;
            }
        }
        // The link runs already: its own row only, not a link between other
        // logical indexes of the same two resources.
        mysqlpp::Query update = newQuery();
        // The where clause names both ids and both logical indexes; user, start time and the two
        // types are overwritten with the newly reported values.
        update << "update wexl_active_connections set user_id = " << userId
               << ", start_time = ifnull(FROM_UNIXTIME(" << start << "),now()), connection_type = "
               << connectionType + 1 << ", multicast_con_type=" << multicastConType + 1
               << " where src_res_id = " << src << " and src_res_logical_index=" << srcLogicalIndex
               << " and dest_res_id = " << dest << " and dest_res_logical_index=" << destLogicalIndex << ";";
        runStored(update);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
}

// Applies the start time and user from a report to a link that is already in the active table, and
// does not insert one when the update matches nothing. Only the link between logical index 0 on
// both sides is addressed.
void SqlFunctiond::updateConnectionTimeAndUser(const sConAdditionalData& record)
{
    TRACE_LOG(20, "SqlFunctiond::updateConnectionTimeAndUser begin");
    // The record holds its ids and time in network byte order, while the SQL text needs host order
    // numbers.
    const unsigned short src = ntohs(record.resId);
    const unsigned short dest = ntohs(record.peerResId);
    const uint32_t start = ntohl(record.startTime);
    try {
        const unsigned short userId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(record.userName, sizeof(record.userName)).c_str()));
        mysqlpp::Query update = newQuery();
        update << "update wexl_active_connections set user_id = " << userId << ", start_time = ifnull(FROM_UNIXTIME("
               << start << "),now()) where src_res_id = " << src << " and src_res_logical_index=" << 0
               << " AND dest_res_id = " << dest << " and dest_res_logical_index =" << 0 << " ;";
        runStored(update);
        mysqlpp::Query drop = newQuery();
        // A history row with the same ends and the same start describes the link just updated as
        // running, so it would list it a second time as ended. Unlike the delete in
        // connectionStart, this one does not compare the connection type.
        drop << "delete from wexl_connection_history where start_time = FROM_UNIXTIME(" << start
             << ") and src_res_id = " << src << " and src_res_logical_index=" << 0 << " and dest_res_id = " << dest
             << " and dest_res_logical_index =" << 0 << ";";
        runStored(drop);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return;
    }
    TRACE_LOG(20, "SqlFunctiond::updateConnectionTimeAndUser end");
}

// Conference counterpart of updateConnectionTimeAndUser, with the bridge id taken from the
// record's resId. The active row is found by the bridge alone, whereas history needs the start
// time as well, since one bridge can have rows from earlier conferences.
void SqlFunctiond::updateConferenceTimeAndUser(const sConAdditionalData& record)
{
    TRACE_LOG(20, "SqlFunctiond::updateConferenceTimeAndUser begin");
    const unsigned short bridge = ntohs(record.resId);
    const uint32_t start = ntohl(record.startTime);
    try {
        const unsigned short userId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(record.userName, sizeof(record.userName)).c_str()));
        mysqlpp::Query update = newQuery();
        update << "update wexl_conference set start_time = ifnull(FROM_UNIXTIME(" << start
               << "),now()), user_id = " << userId << " where bridge_id = " << bridge << ";";
        runStored(update);
        // Both limits are included in the delete: a reported start of 1000 removes this bridge's
        // history rows that started from 995 to 1005, and one that started at 994 stays.
        const uint32_t from = start - kSameConferenceSeconds;
        const uint32_t to = start + kSameConferenceSeconds;
        mysqlpp::Query drop = newQuery();
        drop << "delete from wexl_conference_history where bridge_id = " << bridge
             << " AND start_time >= FROM_UNIXTIME(" << from << ") AND start_time <= FROM_UNIXTIME(" << to << ");";
        runStored(drop);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return;
    }
    TRACE_LOG(20, "SqlFunctiond::updateConferenceTimeAndUser end");
}

// Writes one finished connection to history. The ids, indexes and start time must already be in
// host order, as the callers read them from the active table, but the end time is still in network
// order as it came from the request. Exceptions from the query are caught and turned into a
// non-zero result, so a caller looping over rows can go on with the next one.
int SqlFunctiond::insertWexlConnectionHistoryIntoDB(unsigned short srcResId, int srcLogicalIndex,
                                                    unsigned short destResId, int destLogicalIndex,
                                                    int connectionType, unsigned long startTime,
                                                    unsigned short createUserId, unsigned short destroyUserId,
                                                    unsigned long endTime)
{
    TRACE_LOG(20, "SqlFunctiond::insertWexlConnectionHistoryIntoDB begin");
    try {
        mysqlpp::Query query = newQuery();
        // Only endTime goes through ntohl; converting startTime too would swap its bytes on a
        // little-endian host. The type gets its 1 back here: a stored 3 is passed in as 2 and
        // written as 3.
        query << "insert into wexl_connection_history set src_res_id = " << srcResId
              << ",src_res_logical_index=" << srcLogicalIndex << ",dest_res_id = " << destResId
              << ",dest_res_logical_index=" << destLogicalIndex << ", connection_type = " << connectionType + 1
              << ", create_user_id = " << createUserId
              << ", start_time = " << historyTime(static_cast<uint32_t>(startTime))
              << ", end_time = " << historyTime(ntohl(static_cast<uint32_t>(endTime)))
              << ", destroy_user_id = " << destroyUserId << ";";
        // A result of 0 from insertHistoryRow is treated as a row not stored.
        if (insertHistoryRow(historytables::connections, query) == 0) {
            TRACE_LOG(22, "SqlFunctiond::insertWexlConnectionHistoryIntoDB catch 2");
            return ERROR_UNKNOWN_ERROR;
        }
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::insertWexlConnectionHistoryIntoDB end");
    return 0;
}

// Copies one link to history and leaves its active row in place; deleting that row is the caller's
// step. The result is the number of rows copied, 0 if the link is not active. A failure leaves
// through translateException instead of a return value, which is what keeps
// deleteConnectionBySourceAndDestination from reaching its delete.
int SqlFunctiond::moveConnectionForSourceAndDestination(unsigned short srcResId, int srcLogicalIndex,
                                                        unsigned short destResId, int destLogicalIndex,
                                                        unsigned short destroyUserId, unsigned long endTime)
{
    TRACE_LOG(20, "SqlFunctiond::moveConnectionForSourceAndDestination begin");
    const unsigned short src = ntohs(srcResId);
    const unsigned short dest = ntohs(destResId);
    TRACE_LOG(25, "SqlFunctiond:: moveConnectionForSourceAndDestination from {%d} to {%d}", src, dest);
    try {
        mysqlpp::Query query = newQuery();
        query << "select connection_type+0, ifnull(UNIX_TIMESTAMP(start_time),0), user_id from "
                 "wexl_active_connections where src_res_id = "
              << src << " and src_res_logical_index=" << srcLogicalIndex << " AND dest_res_id = " << dest
              << " and dest_res_logical_index=" << destLogicalIndex << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // A link that is not active is no error: the caller's delete then simply matches nothing.
        if (rows.empty()) {
            TRACE_LOG(25,
                      "SqlFunctiond::moveConnectionForSourceAndDestination no connection for source {%d} and "
                      "destionation {%d}",
                      src, dest);
            return 0;
        }
        bool allWritten = true;
        // A failed row is remembered and does not stop the loop, so the other rows still get their
        // history before the throw below.
        for (const mysqlpp::Row& row : rows) {
            if (insertWexlConnectionHistoryIntoDB(src, srcLogicalIndex, dest, destLogicalIndex,
                                                  static_cast<int>(row[0]) - 1, static_cast<unsigned long>(row[1]),
                                                  static_cast<unsigned short>(row[2]), destroyUserId, endTime) != 0)
                allWritten = false;
        }
        // The caller deletes the active row only after its history is stored.
        if (!allWritten) throw Cerror(0, "a connection's history row was not written", __FILE__, __LINE__);
        TRACE_LOG(20, "SqlFunctiond::moveConnectionForSourceAndDestination end");
        return static_cast<int>(rows.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Ends one link: history first, then removal of the active row. Ids and end time are expected in
// network byte order. Errors are logged and not reported to the caller.
void SqlFunctiond::deleteConnectionBySourceAndDestination(unsigned short srcResId, unsigned short destResId,
                                                          unsigned short destroyUserId, unsigned long endTime,
                                                          int srcLogicalIndex, int destLogicalIndex)
{
    TRACE_LOG(20, "SqlFunctiond::deleteConnectionBySourceAndDestination begin");
    const unsigned short src = ntohs(srcResId);
    const unsigned short dest = ntohs(destResId);
    TRACE_LOG(25, "SqlFunctiond:: deleting connection between res:%d Ix:%d to res:%d Ix:%d", src, srcLogicalIndex,
              dest, destLogicalIndex);
    try {
        // The ids go on unconverted because the called method applies ntohs itself; passing src
        // and dest would convert them twice. This call must stay ahead of the delete, since it
        // reads the active row to learn the type, start time and creator.
        moveConnectionForSourceAndDestination(srcResId, srcLogicalIndex, destResId, destLogicalIndex, destroyUserId,
                                              endTime);
        mysqlpp::Query query = newQuery();
        query << "delete from wexl_active_connections where src_res_id = " << src
              << " AND src_res_logical_index=" << srcLogicalIndex << " AND dest_res_id=" << dest
              << " AND dest_res_logical_index=" << destLogicalIndex << ";";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return;
    }
    TRACE_LOG(20, "SqlFunctiond::deleteConnectionBySourceAndDestination end");
}

// Copies every active link that starts at this resource to history but, unlike
// deleteAllConnectionsForSource, leaves the active rows standing. Returns the number copied, 0
// when there are none, and throws if fewer rows were stored than were read.
int SqlFunctiond::moveConnectionForSource(unsigned short srcResId, unsigned short destroyUserId,
                                          unsigned long endTime)
{
    TRACE_LOG(20, "SqlFunctiond::moveConnectionForSource begin");
    const unsigned short src = ntohs(srcResId);
    TRACE_LOG(25, "SqlFunctiond:: moveConnectionForSource {%d}", src);
    try {
        mysqlpp::StoreQueryResult rows = activeLinksOfSource(src);
        if (rows.empty()) return 0;
        // The false keeps moveConnectionRows from deleting active rows.
        const int written = moveConnectionRows(rows, destroyUserId, endTime, false);
        if (written != static_cast<int>(rows.num_rows()))
            throw Cerror(0, "a connection's history row was not written", __FILE__, __LINE__);
        TRACE_LOG(20, "SqlFunctiond::moveConnectionForSource end");
        return written;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Rows of kActiveLinkColumns, each to history; with deleteMoved, each active
// row whose history row was stored is deleted too, so a row whose history
// cannot be written stays active. The rows stored.
mysqlpp::StoreQueryResult SqlFunctiond::activeLinksOfSource(unsigned short src)
{
    // The id is already in host order here; both callers have converted it.
    mysqlpp::Query query = newQuery();
    query << kActiveLinkColumns << "src_res_id = " << src << ";";
    mysqlpp::StoreQueryResult rows = runStored(query);
    if (rows.empty()) TRACE_LOG(25, "SqlFunctiond::moveConnectionForSource no connection for source {%d}", src);
    return rows;
}

// Rows must come from a query built on kActiveLinkColumns, because the columns are read by
// position. The result counts stored history rows, so callers compare it with the number of rows
// passed in to find out whether any failed.
int SqlFunctiond::moveConnectionRows(const mysqlpp::StoreQueryResult& rows, unsigned short destroyUserId,
                                     unsigned long endTime, bool deleteMoved)
{
    int written = 0;
    for (const mysqlpp::Row& row : rows) {
        const unsigned short src = static_cast<unsigned short>(row[0]);
        const int srcIndex = static_cast<int>(row[1]);
        const unsigned short dest = static_cast<unsigned short>(row[2]);
        const int destIndex = static_cast<int>(row[3]);
        // Column 4 holds the stored type, one above the number the history insert expects, so a
        // stored 1 is passed as 0. Column 5 is the start in Unix seconds, already in host order,
        // and 0 if the row has none.
        if (insertWexlConnectionHistoryIntoDB(src, srcIndex, dest, destIndex, static_cast<int>(row[4]) - 1,
                                              static_cast<unsigned long>(row[5]), static_cast<unsigned short>(row[6]),
                                              destroyUserId, endTime) != 0)
            continue;
        // Counted before the deleteMoved test, so the total means the same in both modes.
        ++written;
        if (!deleteMoved) continue;
        mysqlpp::Query remove = newQuery();
        // Both ids and both indexes are needed: other links between the same two resources may not
        // have reached history yet.
        remove << "delete from wexl_active_connections where src_res_id = " << src
               << " AND src_res_logical_index=" << srcIndex << " AND dest_res_id=" << dest
               << " AND dest_res_logical_index=" << destIndex << ";";
        runStored(remove);
    }
    return written;
}

// Ends the links for which the resource is the source; links that only have it as destination are
// left alone, and endConnectionsNaming covers both directions.
void SqlFunctiond::deleteAllConnectionsForSource(unsigned short srcResId, unsigned short destroyUserId,
                                                 unsigned long endTime)
{
    TRACE_LOG(20, "SqlFunctiond::deleteAllConnectionsForSource begin");
    const unsigned short src = ntohs(srcResId);
    TRACE_LOG(25, "SqlFunctiond:: deleting  ALL connections for  {%d}", src);
    try {
        // Each link leaves the active table only once its history row is
        // stored: one that cannot be written stays, and is ended again later.
        mysqlpp::StoreQueryResult rows = activeLinksOfSource(src);
        // With no links both sides are 0 and nothing is thrown. On a mismatch the throw only leads
        // to the catch below for logging; links already moved stay moved.
        if (moveConnectionRows(rows, destroyUserId, endTime, true) != static_cast<int>(rows.num_rows()))
            throw Cerror(0, "a connection's history row was not written", __FILE__, __LINE__);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return;
    }
    TRACE_LOG(20, "SqlFunctiond::deleteAllConnectionsForSource end");
}

// Ends the links that have the resource at either end. Returns 0 on success, also when there was
// nothing to end, and ERROR_UNKNOWN_ERROR if a query failed or a row stayed active.
int SqlFunctiond::endConnectionsNaming(unsigned short resId, unsigned short destroyUserId, unsigned long endTime)
{
    TRACE_LOG(20, "SqlFunctiond::endConnectionsNaming begin");
    const unsigned short id = ntohs(resId);
    try {
        mysqlpp::Query query = newQuery();
        // One statement with "or" gives a link from the resource to itself just once, where two
        // separate queries would return it twice.
        query << kActiveLinkColumns << "src_res_id = " << id << " or dest_res_id = " << id << ";";
        const mysqlpp::StoreQueryResult rows = runStored(query);
        // A row whose history cannot be written stays active.
        if (moveConnectionRows(rows, destroyUserId, endTime, true) != static_cast<int>(rows.num_rows()))
            throw Cerror(0, "a connection's history row was not written", __FILE__, __LINE__);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::endConnectionsNaming end");
    return 0;
}

// Ends the links of a source and appends their destinations to out, which is not cleared first.
// Here srcResId is in host order, unlike in the other methods that take a source id.
void SqlFunctiond::getDestIdsAndUpdateDB(std::vector<IdLgclIx>& out, unsigned short srcResId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select src_res_logical_index, dest_res_id, dest_res_logical_index from wexl_active_connections "
                 "where src_res_id="
              << srcResId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // The rows were fetched as a stored result, so deleting active rows inside the loop does
        // not disturb the iteration.
        for (const mysqlpp::Row& row : rows) {
            IdLgclIx dest{};
            dest.resId = static_cast<uint16_t>(row[1]);
            dest.logicalIndex = static_cast<int32_t>(row[2]);
            out.push_back(dest);
            // Ids and time are turned into network order because the called method converts them
            // back. It logs its own failures, so a destination is in out even if its link could
            // not be ended. The destroying user is given as 0.
            deleteConnectionBySourceAndDestination(htons(srcResId), htons(dest.resId), 0, htonl(GetTheTime()),
                                                   static_cast<int>(row[0]), dest.logicalIndex);
        }
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
}
