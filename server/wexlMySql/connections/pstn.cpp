// PSTN calls and their radio patches, phone-to-radio links and BSI
// connections ended into history: per resource and line, per resource, per
// card, and for a resource removed with its card.
#include <arpa/inet.h>

#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

// Shared failure code of the int methods below. It is negative, so it cannot be mistaken for the
// number of moved rows that some of them return.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int kPstnCall = 1;
// History type of a radio patch that ended while its call went on; the end of the call itself is
// written as type 1.
constexpr int kPstnPatch = 2;
// Widths of the phone number and call id columns: a text is never read past them.
constexpr size_t kPhoneNumberChars = 32;
constexpr size_t kCallIdChars = 64;

// The resources of a card, for the card-wide moves.
std::string cardResources(unsigned short cardId)
{
    // Gives a parenthesised subquery for use after "in": card 7 yields "(select res_id from
    // res_element where card_id=7)". The database evaluates it again in each statement that holds
    // it, so the card's res_element rows must still be there when the last one runs. cardId is in
    // host order.
    return "(select res_id from res_element where card_id=" + std::to_string(cardId) + ")";
}

// Copies by length into an owned string, which gives callers a NUL-terminated c_str() that lasts
// to the end of the full expression it is used in.
std::string columnText(const mysqlpp::String& column) { return std::string(column.data(), column.length()); }

}  // namespace

// Writes one history row for an ended call or patch. The byte orders are mixed: resId, the user
// ids and startTime are in host order, while endTime is in network order and converted here. The
// result is 0 even after a logged failure, so it says nothing about whether the row was written.
int SqlFunctiond::insertPstnHistoryToDataBase(unsigned short resId, int connectionType, int lineId,
                                              const char* sipPhoneNum, const char* callId,
                                              unsigned short radioPatchId, int radioLogicalIndex,
                                              uint32_t startTime, unsigned short createUserId,
                                              unsigned short destroyUserId, uint32_t endTime)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into pstn_connection_hist set con_res_id = " << resId
              << ", connection_type = " << connectionType << ", line_id = " << lineId << ", sip_phone_num = \""
              << mysqlpp::escape << fieldText(sipPhoneNum, kPhoneNumberChars) << "\", call_id = \""
              << mysqlpp::escape << fieldText(callId, kCallIdChars) << "\", radio_patch_id = " << radioPatchId
              << ", radio_Logical_index = " << radioLogicalIndex << ", start_time = " << historyTime(startTime)
              << ", create_user_id = " << createUserId << ", end_time = " << historyTime(ntohl(endTime))
              << ", destroy_user_id = " << destroyUserId << ";";
        insertHistoryRow(historytables::pstnConnections, query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    return 0;
}

// Finds which of the given resources have an active connection, as source, or an active phone
// call. Ids are in network order both in the argument and in the result, so the caller can compare
// them directly.
std::set<uint16_t> SqlFunctiond::resourcesWithActiveRows(const std::vector<uint16_t>& resIds)
{
    std::set<uint16_t> found;
    // An empty list would produce "in ()", which MySQL rejects as a syntax error.
    if (resIds.empty()) return found;
    std::string list;
    // Builds the list in host order, as the tables hold it: the network forms of 5 and 9 give
    // "5,9".
    for (uint16_t id : resIds) {
        if (!list.empty()) list += ',';
        list += std::to_string(ntohs(id));
    }
    try {
        mysqlpp::Query query = newQuery();
        // A plain union drops duplicates, so a resource found in both tables comes back once.
        query << "select src_res_id from wexl_active_connections where src_res_id in (" << list
              << ") union select con_res_id from active_pstn_connection where con_res_id in (" << list << ");";
        const mysqlpp::StoreQueryResult rows = runStored(query);
        // Converted back to network order to match the ids passed in.
        for (const mysqlpp::Row& row : rows) found.insert(htons(static_cast<uint16_t>(static_cast<unsigned>(row[0]))));
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        // When the database cannot answer, the whole input is reported as active: a failure must
        // not look like "no active rows".
        return std::set<uint16_t>(resIds.begin(), resIds.end());
    }
    return found;
}

// Ends the calls on all lines of a resource: reads them, writes a history row for each, then
// deletes them. resId and endTime are in network order. Returns the number of calls read, 0 if
// there were none, or -2 on failure.
int SqlFunctiond::movePstnConnectionForResource(unsigned short resId, unsigned short destroyUserId, uint32_t endTime)
{
    TRACE_LOG(20, "SqlFunctiond::movePstnConnectionForResource begin");
    const unsigned short resource = ntohs(resId);
    int moved = 0;
    try {
        mysqlpp::Query query = newQuery();
        // The start is read as Unix seconds in host order, the form insertPstnHistoryToDataBase
        // takes; ifnull turns a missing start into 0 so that the cast below gets a number.
        query << "select line_id, sip_phone_num, call_id, radio_patch_id,radio_logical_index, "
                 "ifnull(UNIX_TIMESTAMP(call_start_time),0),call_create_user_id from active_pstn_connection where "
                 "con_res_id = "
              << resource << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "no pstn connection for source {%d}", resource);
            return 0;
        }
        // One type-1 row per line; a patched call keeps its patch id and index.
        for (const mysqlpp::Row& row : rows) {
            // Passes the converted id but the unconverted endTime, because the history method
            // swaps only the latter. Converting endTime here as well would store a wrong time.
            insertPstnHistoryToDataBase(resource, kPstnCall, static_cast<int>(row[0]), columnText(row[1]).c_str(),
                                        columnText(row[2]).c_str(), static_cast<unsigned short>(row[3]),
                                        static_cast<int>(row[4]), static_cast<uint32_t>(row[5]),
                                        static_cast<unsigned short>(row[6]), destroyUserId, endTime);
        }
        moved = static_cast<int>(rows.num_rows());
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    // Calls left active after a failed delete are not reported as moved.
    if (deletePstnConnectionFromDBForResOnly(resId, destroyUserId) != 0) return ERROR_UNKNOWN_ERROR;
    TRACE_LOG(25, "SqlFunctiond:: %d pstn connections were moved", moved);
    return moved;
}

// Ends only the radio patch of a line: the patch goes to history as type 2 with its own start time
// and user, and the active row stays. The select matches on resource and line alone, so call this
// for a line known to have a patch. resId and endTime are in network order.
int SqlFunctiond::movePstnPatchForResourceAndLine(unsigned short resId, unsigned short destroyUserId, int lineId,
                                                  uint32_t endTime)
{
    TRACE_LOG(20, "SqlFunctiond::movePstnPatchForResourceAndLine begin");
    const unsigned short resource = ntohs(resId);
    try {
        mysqlpp::Query query = newQuery();
        // Reads the patch_ columns, not the call_ ones, as start and creator. It has to run before
        // the update below, which wipes them.
        query << "select sip_phone_num, call_id, radio_patch_id,radio_logical_index, "
                 "ifnull(UNIX_TIMESTAMP(patch_start_time),0),patch_create_user_id from active_pstn_connection where "
                 "con_res_id = "
              << resource << " AND line_id = " << lineId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25,
                      "SqlFunctiond::movePstnPatchForResourceAndLine - error - no pstn connection for source {%d} "
                      "and line {%d}",
                      resource, lineId);
            return 0;
        }
        for (const mysqlpp::Row& row : rows) {
            insertPstnHistoryToDataBase(resource, kPstnPatch, lineId, columnText(row[0]).c_str(),
                                        columnText(row[1]).c_str(), static_cast<unsigned short>(row[2]),
                                        static_cast<int>(row[3]), static_cast<uint32_t>(row[4]),
                                        static_cast<unsigned short>(row[5]), destroyUserId, endTime);
        }
        // The call goes on without its patch.
        mysqlpp::Query clear = newQuery();
        // Zeroes the four patch columns and leaves number, call id and call start alone. A
        // radio_patch_id of 0 is how the table marks a call without a patch.
        clear << "update active_pstn_connection set radio_patch_id = 0,radio_logical_index=0, patch_start_time = "
                 "0,patch_create_user_id = 0 where con_res_id = "
              << resource << " AND line_id = " << lineId << ";";
        runStored(clear);
        const int moved = static_cast<int>(rows.num_rows());
        TRACE_LOG(25, "SqlFunctiond:: %d pstn connections were moved", moved);
        return moved;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Deletes without writing history, so movePstnConnectionForResource calls it last. resId is in
// network order, the user id is ignored, and deleting no rows also returns 0.
int SqlFunctiond::deletePstnConnectionFromDBForResOnly(unsigned short resId, unsigned short /*userId*/)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from active_pstn_connection where con_res_id = " << ntohs(resId) << ";";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Single-line form of the delete above, used once movePstnConnectionForResourceAndLine has written
// its history. Only resId is in network order; lineId is used as given.
int SqlFunctiond::deletePstnConnectionFromDBForResAndLine(unsigned short resId, int lineId,
                                                          unsigned short /*userId*/)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from active_pstn_connection where con_res_id = " << ntohs(resId) << " and line_id = "
              << lineId << ";";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Ends the phone-to-radio links of one resource, given in network order. Copy and delete are
// separate statements in that order: if the copy throws, the delete is skipped and the links stay
// live. The caller is not told of a failure.
void SqlFunctiond::removeResPSTN2RadioConnections(unsigned short resId)
{
    const unsigned short resource = ntohs(resId);
    try {
        mysqlpp::Query move = newQuery();
        // The insert names no columns, so values are matched by position: the select list must
        // keep the column order of the history table, with 0 and now() filling the last two
        // places.
        move << "insert into pstn_to_radio_connection_history select res_id, res_lgcl_index, line_ix, call_id, "
                "phone_num, created_by, created_at, 0, now() from pstn_to_radio_connection where res_id="
             << resource << ";";
        runStored(move);
        mysqlpp::Query remove = newQuery();
        remove << "delete from pstn_to_radio_connection where res_id=" << resource << ";";
        runStored(remove);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
}

// Does for the resources of a card what removeResPSTN2RadioConnections does for one, with the same
// order of copy before delete, but reports failure as -2. A card without links returns 0.
int SqlFunctiond::DeleteAllPreviousRtpConnections(unsigned short cardId)
{
    TRACE_LOG(20, "SqlFunctiond::DeleteAllPreviousRtpConnections begin");
    const std::string resources = cardResources(ntohs(cardId));
    try {
        mysqlpp::Query move = newQuery();
        move << "insert into pstn_to_radio_connection_history (select res_id, res_lgcl_index, line_ix, call_id, "
                "phone_num, created_by, created_at, 0, now() from pstn_to_radio_connection where res_id in "
             << resources << ");";
        runStored(move);
        mysqlpp::Query remove = newQuery();
        remove << "delete from pstn_to_radio_connection where res_id in " << resources << ";";
        runStored(remove);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Ends the BSI connections of a card given in network order. The live rows are deleted only after
// the loop has written history for each row read, so a failure midway leaves them in place.
int SqlFunctiond::DeleteAllPreviousBSIConnections(unsigned short cardId)
{
    TRACE_LOG(20, "SqlFunctiond::DeleteAllPreviousBSIConnections begin");
    const std::string resources = cardResources(ntohs(cardId));
    try {
        mysqlpp::Query query = newQuery();
        query << "select res_id, res_logical_index, resource_uri, created_at, creator_user_id,line_ix from "
                 "bsi_connections where res_id in "
              << resources << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        for (const mysqlpp::Row& row : rows) {
            // created_at comes back as date-time text: it is a quoted literal.
            const std::string createdAt = columnText(row[3]);
            mysqlpp::Query replaced = newQuery();
            // Removes a history row of the same resource, line and creation time before writing
            // the new one. If an earlier run failed after some inserts, running again replaces
            // those rows instead of adding second copies.
            replaced << "delete from bsi_connection_history where res_id=" << columnText(row[0])
                     << " and line_ix=" << columnText(row[5]) << " and created_at=" << mysqlpp::quote << createdAt
                     << ";";
            runStored(replaced);
            mysqlpp::Query ended = newQuery();
            // Numeric columns go back as plain text, while the URI and the date are quoted. The
            // ending user is written as 0, since this method is given none.
            ended << "insert into bsi_connection_history set res_id=" << columnText(row[0])
                  << ", res_logical_index=" << columnText(row[1]) << ", resource_uri=" << mysqlpp::quote
                  << columnText(row[2]) << ", created_at=" << mysqlpp::quote << createdAt
                  << ", creator_user_id=" << columnText(row[4]) << ", line_ix=" << columnText(row[5])
                  << ", disconnected_at=now(), disconnect_user_id=0;";
            runStored(ended);
        }
        mysqlpp::Query remove = newQuery();
        remove << "delete from bsi_connections where res_id in " << resources << ";";
        runStored(remove);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Takes resId in host order, unlike the methods it calls with htons. For example, on a
// little-endian machine 258 (0x0102) is passed on as 0x0201, and movePstnConnectionForResource
// turns it back into 258 for its query. A return of 0 means that nothing threw here.
int SqlFunctiond::deleteResourceAdditionalDetails(unsigned short resId, unsigned short destroyUserId)
{
    TRACE_LOG(20, "SqlFunctiond::deleteResourceAdditionalDetails begin");
    try {
        moveConferenceForSource(resId, destroyUserId);
        moveSoftPhoneConnectionForSource(htons(resId), destroyUserId);
        // The conference ends with its bridge: a row left behind would hold its
        // name until the next start.
        mysqlpp::Query query = newQuery();
        query << "delete from wexl_conference where bridge_id = " << resId << ";";
        runStored(query);
        // Passed on without a swap, because insertPstnHistoryToDataBase applies ntohl to the end
        // time.
        const uint32_t now = static_cast<uint32_t>(getUnixTimeStampOfDB());  // big-endian already
        movePstnConnectionForResource(htons(resId), destroyUserId, now);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}
