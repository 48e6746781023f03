// BSI connections of a resource line to an external resource: the live row
// from its start report, its end into the trimmed history, and the end of all
// of a resource's connections when the resource is deleted.
#include <arpa/inet.h>

#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "historyCounter.h"
#include "log.h"
#include "msgBSI.h"

namespace {

// Keeps one live row per resource line and moves it to history when the connection ends. A start
// report first removes a history row of the very same start, then inserts the live row, or takes
// over the line's existing one. The two ending paths trim the history, copy the live data into it,
// delete the live rows and raise the shared history row count. Resource ids and times arrive in
// network byte order and are converted once, on entry.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr size_t kUserNameField = 16;
// The URI field holds at most 1024 characters and a NUL.
constexpr size_t kUriChars = BSI_URI_LEN - 1;

std::string columnText(const mysqlpp::String& column) { return std::string(column.data(), column.length()); }

}  // namespace

// Each path returns 0, so the result does not tell whether a row was written. The inner try deals
// with failed statements of the insert path; other exceptions reach the outer handler.
int SqlFunctiond::AddToBSIConnections(sBSIConData& record)
{
    TRACE_LOG(20, "SqlFunctiond::AddToBSIConnections begin");
    const unsigned short resource = ntohs(record.resId);
    const int logicalIndex = record.logicalIndex;
    const int line = record.lineIx;
    const uint32_t created = ntohl(record.creationTime);
    const std::string uri = fieldText(record.resourceUri, kUriChars);
    try {
        const unsigned short userId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(record.userName, kUserNameField).c_str()));
        try {
            // A start may be reported again after the connection was already moved to history.
            // That row is removed when resource, index, URI, creation time, creator and line all
            // agree, so the same connection is not both ended and live.
            mysqlpp::Query drop = newQuery();
            drop << "delete from bsi_connection_history where res_id=" << resource
                 << " and res_logical_index=" << logicalIndex << " and resource_uri=" << mysqlpp::quote << uri
                 << " and created_at=FROM_UNIXTIME(" << created << ") and creator_user_id=" << userId
                 << " and line_ix=" << line << ";";
            runStored(drop);
            mysqlpp::Query insert = newQuery();
            insert << "insert into bsi_connections set res_id=" << resource << ", res_logical_index=" << logicalIndex
                   << ", resource_uri=" << mysqlpp::quote << uri << ", created_at=FROM_UNIXTIME(" << created
                   << "), creator_user_id=" << userId << ",line_ix=" << line << ";";
            runStored(insert);
            return 0;
        } catch (const mysqlpp::BadQuery& e) {
            // Only a duplicate key leads on to the takeover below; any other failed statement ends
            // the method here.
            if (!dberr::isDuplicateKey(e.errnum())) return 0;
        }
        // The line has a live connection. An older one ends now; the resource's
        // other lines keep theirs.
        mysqlpp::Query replaced = newQuery();
        // Must run before the update, which overwrites the old creator and time. With a live row
        // created at 1000, a report for 1200 copies it to history with user 0 as its ender. A
        // repeated report for 1000 copies nothing, since 1000 is not below 1000.
        replaced << "insert into bsi_connection_history select res_id, res_logical_index, resource_uri, created_at, "
                    "creator_user_id, now(), 0,line_ix from bsi_connections where res_id="
                 << resource << " and line_ix=" << line << " and created_at<FROM_UNIXTIME(" << created << ");";
        runStored(replaced);
        mysqlpp::Query update = newQuery();
        // Finds the row by resource and line alone, because index, URI, time and creator are the
        // values being replaced.
        update << "update bsi_connections set res_logical_index=" << logicalIndex << ", resource_uri="
               << mysqlpp::quote << uri << ", created_at=FROM_UNIXTIME(" << created
               << "), creator_user_id=" << userId << " where res_id=" << resource << " and line_ix=" << line << ";";
        runStored(update);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    return 0;
}

// Turns an end report into a history row and removes the live one. It returns -2 when that fails,
// but not when only the trimming before it failed.
int SqlFunctiond::RemoveBSIConnectionFromDB(sBSIConData& record)
{
    TRACE_LOG(20, "SqlFunctiond::RemoveBSIConnectionFromDB begin");
    const unsigned short resource = ntohs(record.resId);
    const int logicalIndex = record.logicalIndex;
    const int line = record.lineIx;
    // In an end report the creationTime field is used as the time of the end. The live row is
    // therefore looked up without a time, and its real creation time is read from the table.
    const uint32_t ended = ntohl(record.creationTime);
    const std::string uri = fieldText(record.resourceUri, kUriChars);
    try {
        // Trimming has a try of its own, so a failure there is logged and the end of the
        // connection is still recorded.
        trimHistory(historytables::bsiConnections);
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::RemoveBSIConnectionFromDB catch");
        logDatabaseFailure(__FILE__, __LINE__);
    }
    try {
        const unsigned short enderId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(record.userName, kUserNameField).c_str()));
        mysqlpp::Query query = newQuery();
        query << "select creator_user_id, created_at from bsi_connections where res_id=" << resource
              << " and res_logical_index=" << logicalIndex << " and resource_uri=" << mysqlpp::quote << uri
              << " and line_ix=" << line << ";";
        TRACE_LOG(29,
                  "RemoveBSIConnectionFromDB: BSI_OMC_DISCONNECTION_REPORT:  (int)bsiConData.resLgclIx=%d, "
                  "pBSIConDisconMsg->conData.lineIx=%d resId=%d uri=%s time=%d",
                  logicalIndex, line, resource, uri.c_str(), static_cast<int>(ended));
        noteStatement(query);
        mysqlpp::StoreQueryResult rows = query.store();
        // Statements run directly through store or exec are noted and counted by hand around the
        // call.
        ++m_statementsRun;
        mysqlpp::Query history = newQuery();
        if (!rows.empty()) {
            const unsigned short creatorId = static_cast<unsigned short>(rows[0][0]);
            // The creation time as read, quoted: the delete must match that row.
            const std::string createdAt = columnText(rows[0][1]);
            // The creator comes from the live row and the ender from the report, so a connection
            // opened by one user and closed by another keeps both. This insert precedes the
            // delete, so if it throws, the live row remains.
            history << "insert into bsi_connection_history set res_id=" << resource
                    << ", res_logical_index=" << logicalIndex << ", resource_uri=" << mysqlpp::quote << uri
                    << ", created_at=" << mysqlpp::quote << createdAt << ", creator_user_id=" << creatorId
                    << ", disconnected_at=" << historyTime(ended) << ", disconnect_user_id=" << enderId
                    << ",line_ix=" << line << ";";
            noteStatement(history);
            history.exec();
            ++m_statementsRun;
            TRACE_LOG(29, "Deleting from bsi_connections...");
            mysqlpp::Query remove = newQuery();
            remove << "delete from bsi_connections where res_id=" << resource
                   << " and res_logical_index=" << logicalIndex << " and resource_uri=" << mysqlpp::quote << uri
                   << " and created_at=" << mysqlpp::quote << createdAt << " and creator_user_id=" << creatorId
                   << " and line_ix=" << line << ";";
            runStored(remove);
        } else {
            // An end that was never started is still recorded, with an empty creation.
            history << "insert into bsi_connection_history set res_id=" << resource
                    << ", res_logical_index=" << logicalIndex << ", resource_uri=" << mysqlpp::quote << uri
                    << ", created_at=FROM_UNIXTIME(0), creator_user_id=0, disconnected_at=" << historyTime(ended)
                    << ", disconnect_user_id=" << enderId << ",line_ix=" << line << ";";
            runStored(history);
        }
        // Both branches above add one history row, so the count rises by one either way.
        historycounter::add(commonData()->bsiConnectionHistoryRows, 1);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::RemoveBSIConnectionFromDB end");
    return 0;
}

// Ends all of a resource's connections with the present time and user 0. It returns nothing;
// failures are only logged.
void SqlFunctiond::removeResBSIConnections(unsigned short resId)
{
    const unsigned short resource = ntohs(resId);
    try {
        trimHistory(historytables::bsiConnections);
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::RemoveBSIConnectionFromDB catch");
        logDatabaseFailure(__FILE__, __LINE__);
    }
    try {
        mysqlpp::Query copy = newQuery();
        // The values go in by position, with now() and 0 standing between the creator and the
        // line. Their order must match the history table.
        copy << "insert into bsi_connection_history select res_id, res_logical_index, resource_uri, created_at, "
                "creator_user_id, now(), 0,line_ix from bsi_connections where res_id="
             << resource << ";";
        noteStatement(copy);
        copy.exec();
        ++m_statementsRun;
        // Every row copied counts toward the table's limit.
        historycounter::add(commonData()->bsiConnectionHistoryRows, static_cast<uint32_t>(copy.affected_rows()));
        mysqlpp::Query remove = newQuery();
        remove << "delete from bsi_connections where res_id=" << resource << ";";
        noteStatement(remove);
        remove.exec();
        ++m_statementsRun;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
}
