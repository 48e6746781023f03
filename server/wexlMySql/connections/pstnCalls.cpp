// PSTN calls and their radio patches as they start, the end of a line's call,
// the active calls read back as 8/13 messages, and direct phone-to-radio
// links as they are made and ended.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgConnection.h"
#include "msgPhToRadio.h"
#include "sharedHelpers.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int kPstnCall = 1;
// Marks "no patch" in a message, where the table uses 0. Both bytes are equal, so the value is the
// same in either byte order and needs no htons.
constexpr uint16_t kNoPatch = 0xFFFF;
// User names are read within their 16-byte fields; link texts within their
// 1025-byte fields, of which the last holds the NUL.
constexpr size_t kUserNameField = 16;
// One less than the field size, which leaves out the byte kept for the NUL: 1025 gives 1024.
constexpr size_t kLinkTextChars = sizeof(sPhToRadioConData::callId) - 1;

// Copies by length into an owned string, so that c_str() can be handed to functions that expect a
// NUL-terminated text.
std::string columnText(const mysqlpp::String& column) { return std::string(column.data(), column.length()); }

}  // namespace

// Packs the active calls into messages of up to PSTN_CON_STAT_MAX_RECORDS records and appends
// them, without clearing what the vector already holds. If the limit is N, then N+1 calls give one
// message with count N and one with count 1. Having no calls returns -2, not 0.
int SqlFunctiond::FillPstnConnectionsVector(std::vector<PstnConStatMsg>& messages)
{
    TRACE_LOG(20, "SqlFunctiond::FillPstnConnectionsVector begin");
    try {
        mysqlpp::Query query = newQuery();
        // A call without a patch holds the zero date as patch start: read as 0, never NULL.
        query << "select con_res_id,line_id,sip_phone_num,call_id,radio_patch_id,radio_logical_index,"
                 "ifnull(UNIX_TIMESTAMP(call_start_time),0),call_create_user_id,"
                 "ifnull(UNIX_TIMESTAMP(patch_start_time),0),patch_create_user_id from active_pstn_connection;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::FillPstnConnectionsVector ERROR_UNKNOWN_ERROR there are no pstn connections");
            return ERROR_UNKNOWN_ERROR;
        }
        PstnConStatMsg message;
        // Clears the whole struct, so record slots that stay unused in the last message go out as
        // zeros.
        std::memset(&message, 0, sizeof(message));
        unsigned int count = 0;
        for (const mysqlpp::Row& row : rows) {
            // Refers to a slot inside the message being filled, so nothing has to be copied back
            // before the push.
            PstnConStat& record = message.records[count];
            std::memset(&record, 0, sizeof(record));
            record.state = 1;
            // Ids and times are swapped to network order for the message; line and radio index are
            // single bytes and need no swap.
            record.conResUniqueId = htons(static_cast<uint16_t>(row[0]));
            record.lineIx = static_cast<uint8_t>(static_cast<int>(row[1]));
            vex_strlcpy(record.sipMemberName, columnText(row[2]).c_str(), sizeof(record.sipMemberName));
            vex_strlcpy(record.callId, columnText(row[3]).c_str(), sizeof(record.callId));
            const uint16_t patchId = static_cast<uint16_t>(row[4]);
            // Translates the table's 0 into the message's 0xFFFF; a real id is swapped instead.
            record.patchResUniqueId = patchId == 0 ? kNoPatch : htons(patchId);
            record.radioLogicalIndex = static_cast<uint8_t>(static_cast<int>(row[5]));
            record.phoneCallTimeStamp = htonl(static_cast<uint32_t>(row[6]));
            GetUserNameById(record.phoneCallInitiatorUserName, static_cast<unsigned short>(row[7]));
            // Without a patch, the patch time and user name keep the zeros set by memset.
            if (patchId != 0) {
                record.pstn2RadioCallTimeStamp = htonl(static_cast<uint32_t>(row[8]));
                GetUserNameById(record.pstn2RadioInitiatorUserName, static_cast<unsigned short>(row[9]));
            }
            // count is raised first, so it is the number of records filled when compared.
            // push_back stores a copy, so the same local message can then be cleared and filled
            // again from slot 0.
            if (++count == PSTN_CON_STAT_MAX_RECORDS) {
                message.count = static_cast<uint8_t>(count);
                messages.push_back(message);
                std::memset(&message, 0, sizeof(message));
                count = 0;
            }
        }
        // Sends the partly filled last message. When the number of calls is an exact multiple of
        // the limit, count is 0 here and no empty message is added.
        if (count > 0) {
            message.count = static_cast<uint8_t>(count);
            messages.push_back(message);
        }
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillPstnConnectionsVector end");
    return 0;
}

// Stores a started call as the active call of its resource and line. It tries an insert first and
// turns to an update only when the key already exists. The record's id and time are in network
// order and converted once at the top; the texts are read within their field sizes.
int SqlFunctiond::insertPstnConnectionToDB(const PstnConStat& record)
{
    TRACE_LOG(20, "SqlFunctiond::insertPstnConnectionToDB begin");
    const unsigned short resource = ntohs(record.conResUniqueId);
    const int line = record.lineIx;
    const uint32_t start = ntohl(record.phoneCallTimeStamp);
    const std::string number = fieldText(record.sipMemberName, sizeof(record.sipMemberName));
    const std::string callId = fieldText(record.callId, sizeof(record.callId));
    try {
        // Looked up outside the inner try, so a failure here reaches the outer catch and is not
        // checked as a duplicate key.
        const unsigned short userId = static_cast<unsigned short>(
            GetUserIdbyName(fieldText(record.phoneCallInitiatorUserName, kUserNameField).c_str()));
        try {
            mysqlpp::Query drop = newQuery();
            // Removes a history row with the same resource, line and start, so a call reported as
            // active again is no longer listed as ended too. If FROM_UNIXTIME gives NULL, the
            // comparison matches nothing and no history is lost.
            drop << "delete from pstn_connection_hist where con_res_id = " << resource << " and  line_id = " << line
                 << " and start_time = FROM_UNIXTIME(" << start << ");";
            runStored(drop);
            mysqlpp::Query insert = newQuery();
            // ifnull puts the current time in place of a start that FROM_UNIXTIME cannot convert.
            // The patch columns start at 0, which marks a call without a patch.
            insert << "insert into active_pstn_connection set con_res_id = " << resource << ", line_id = " << line
                   << ", sip_phone_num = \"" << mysqlpp::escape << number << "\", call_id = \"" << mysqlpp::escape
                   << callId << "\", radio_patch_id = 0, call_start_time = ifnull(FROM_UNIXTIME(" << start
                   << "),now()), call_create_user_id = " << userId << ",patch_start_time = 0,patch_create_user_id = 0;";
            runStored(insert);
            TRACE_LOG(20, "SqlFunctiond::insertPstnConnectionToDB end");
            return 0;
        } catch (const mysqlpp::BadQuery& e) {
            TRACE_LOG(22, "SqlFunctiond::insertPstnConnectionToDB BadQuery catch");
            // Only a duplicate key may go on to the update below. Other query errors return at
            // once, since the update would not cure them.
            if (!dberr::isDuplicateKey(e.errnum())) {
                TRACE_LOG(22, "SqlFunctiond::insertPstnConnectionToDB catch");
                return ERROR_UNKNOWN_ERROR;
            }
        }
        TRACE_LOG(25,
                  "SqlFunctiond::insertPstnConnectionToDB - error - there is already pstn connection for resource "
                  "{%d} line {%d} updating",
                  resource, line);
        // The new call replaces the line's call and ends its patch.
        mysqlpp::Query update = newQuery();
        // Nothing here writes history for the call being overwritten; if that call should be kept,
        // movePstnConnectionForResourceAndLine has to run first.
        update << "update active_pstn_connection set sip_phone_num = \"" << mysqlpp::escape << number
               << "\", call_id = \"" << mysqlpp::escape << callId
               << "\", radio_patch_id = 0, call_start_time = ifnull(FROM_UNIXTIME(" << start
               << "),now()), call_create_user_id = " << userId
               << ",patch_start_time = 0,patch_create_user_id = 0 where con_res_id = " << resource
               << " and line_id = " << line << ";";
        runStored(update);
        return 0;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::insertPstnConnectionToDB catch");
        return ERROR_UNKNOWN_ERROR;
    }
}

// Records the start of a radio patch on a line's call. It first updates the active row; if no row
// is affected, it inserts one that holds both call and patch, so a patch can be stored even when
// its call was not reported before.
int SqlFunctiond::insertPstnPatchesToDB(const PstnConStat& record)
{
    TRACE_LOG(20, "SqlFunctiond::insertPstnPatchesToDB begin");
    const unsigned short resource = ntohs(record.conResUniqueId);
    const unsigned short patchId = ntohs(record.patchResUniqueId);
    const int line = record.lineIx;
    const int radioIndex = record.radioLogicalIndex;
    const uint32_t callStart = ntohl(record.phoneCallTimeStamp);
    const uint32_t patchStart = ntohl(record.pstn2RadioCallTimeStamp);
    try {
        // Looks up the user who started the patch, who may differ from the one who started the
        // call; the latter is needed only for the insert and is looked up there.
        const unsigned short patchUserId = static_cast<unsigned short>(
            GetUserIdbyName(fieldText(record.pstn2RadioInitiatorUserName, kUserNameField).c_str()));
        mysqlpp::Query update = newQuery();
        // Touches only the patch columns, so number, call id and call start of the running call
        // are kept.
        update << "update active_pstn_connection set radio_patch_id = " << patchId
               << " ,radio_logical_index=" << radioIndex << ", patch_start_time = ifnull(FROM_UNIXTIME(" << patchStart
               << "),now()) , patch_create_user_id = " << patchUserId << " where con_res_id = " << resource
               << " and line_id = " << line << ";";
        runStored(update);
        if (update.affected_rows() > 0) {
            TRACE_LOG(20, "SqlFunctiond::insertPstnPatchesToDB end");
            return 0;
        }
        TRACE_LOG(25, "SqlFunctiond:: there is no pstn connection for this patch, inserting as patch");
        mysqlpp::Query drop = newQuery();
        // Matches on the start of the call, not of the patch, because the row inserted next makes
        // that call active again.
        drop << "delete from pstn_connection_hist where con_res_id = " << resource << " and  line_id = " << line
             << " and start_time = FROM_UNIXTIME(" << callStart << ");";
        runStored(drop);
        const unsigned short callUserId = static_cast<unsigned short>(
            GetUserIdbyName(fieldText(record.phoneCallInitiatorUserName, kUserNameField).c_str()));
        mysqlpp::Query insert = newQuery();
        // Sets no phone number or call id. Call and patch each get their own start, with the
        // current time in place of one that cannot be converted.
        insert << "insert into active_pstn_connection set con_res_id = " << resource << ", line_id = " << line
               << ", radio_patch_id = " << patchId << ",radio_logical_index=" << radioIndex
               << ",call_create_user_id = " << callUserId << ",call_start_time = ifnull(FROM_UNIXTIME(" << callStart
               << "),now()), patch_start_time = ifnull(FROM_UNIXTIME(" << patchStart
               << "),now()),patch_create_user_id = " << patchUserId << ";";
        runStored(insert);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::insertPstnPatchesToDB catch");
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::insertPstnPatchesToDB end");
    return 0;
}

// Ends the call of one line: history first, then the delete. Returns the number of rows moved, so
// 1 for a line with one call, 0 if the line has none, and -2 on failure. resId and endTime are in
// network order, lineId is not.
int SqlFunctiond::movePstnConnectionForResourceAndLine(unsigned short resId, unsigned short destroyUserId, int lineId,
                                                       unsigned long endTime)
{
    TRACE_LOG(20, "SqlFunctiond::movePstnConnectionForResource begin");
    const unsigned short resource = ntohs(resId);
    int moved = 0;
    try {
        mysqlpp::Query query = newQuery();
        query << "select sip_phone_num, call_id, radio_patch_id,radio_Logical_index,"
                 "ifnull(UNIX_TIMESTAMP(call_start_time),0),call_create_user_id from active_pstn_connection where "
                 "con_res_id = "
              << resource << " AND line_id = " << lineId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25,
                      "SqlFunctiond::movePstnConnectionForResourceAndLine - error - no pstn connection for source {%d} "
                      "and line {%d}",
                      resource, lineId);
            return 0;
        }
        for (const mysqlpp::Row& row : rows) {
            // Writes a type 1 row that carries the patch id and index still on the call. It adds
            // no type 2 row for the patch; that is the work of movePstnPatchForResourceAndLine,
            // which must run before this because the active row is gone afterwards.
            insertPstnHistoryToDataBase(resource, kPstnCall, lineId, columnText(row[0]).c_str(),
                                        columnText(row[1]).c_str(), static_cast<unsigned short>(row[2]),
                                        static_cast<int>(row[3]), static_cast<uint32_t>(row[4]),
                                        static_cast<unsigned short>(row[5]), destroyUserId,
                                        static_cast<uint32_t>(endTime));
        }
        moved = static_cast<int>(rows.num_rows());
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::movePstnConnectionForResourceAndLine catch");
        return ERROR_UNKNOWN_ERROR;
    }
    // Stands outside the try because the delete catches its own exceptions and reports through its
    // result. A failed delete gives -2 even though the history has been attempted, as the call is
    // still active.
    if (deletePstnConnectionFromDBForResAndLine(resId, lineId, destroyUserId) != 0) {
        TRACE_LOG(22, "SqlFunctiond::movePstnConnectionForResourceAndLine catch");
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(25, "SqlFunctiond:: %d pstn connections were moved", moved);
    TRACE_LOG(20, "SqlFunctiond::movePstnConnectionForResource end");
    return moved;
}

// Stores a direct phone-to-radio link for a resource and line, by insert or, if the key exists, by
// update. The record holds id and creation time in network order; both are converted before use.
int SqlFunctiond::AddToRtpConnections(sPhToRadioConData& record)
{
    TRACE_LOG(20, "SqlFunctiond::AddToRtpConnections begin");
    const unsigned short resource = ntohs(record.resId);
    const int line = record.lineIndex;
    const uint32_t created = ntohl(record.creationTime);
    const std::string callId = fieldText(record.callId, kLinkTextChars);
    const std::string number = fieldText(record.phoneNumber, kLinkTextChars);
    try {
        const unsigned short userId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(record.userName, kUserNameField).c_str()));
        try {
            mysqlpp::Query drop = newQuery();
            // Drops the history of the same link, so that a link reported again is not listed as
            // ended. Creator and creation time are part of the match, so earlier links of the line
            // made at other times keep their history.
            drop << "delete from pstn_to_radio_connection_history where res_id=" << resource << " and line_ix=" << line
                 << " and created_at=FROM_UNIXTIME(" << created << ") and created_by=" << userId << ";";
            runStored(drop);
            mysqlpp::Query insert = newQuery();
            // The logical index is written as a fixed 0, and the update below has to look for that
            // same 0 to find the row.
            insert << "insert into pstn_to_radio_connection set res_id=" << resource << ", res_lgcl_index=0, line_ix="
                   << line << ", call_id=" << mysqlpp::quote << callId << ", phone_num=" << mysqlpp::quote << number
                   << ", created_by=" << userId << ", created_at=FROM_UNIXTIME(" << created << ");";
            runStored(insert);
            return 0;
        } catch (const mysqlpp::BadQuery& e) {
            if (!dberr::isDuplicateKey(e.errnum())) return ERROR_UNKNOWN_ERROR;
        }
        // The line has its link: it takes the reported one.
        mysqlpp::Query update = newQuery();
        // Overwrites texts, creator and creation time but leaves the key columns alone, so the
        // line keeps one row.
        update << "update pstn_to_radio_connection set call_id=" << mysqlpp::quote << callId
               << ", phone_num=" << mysqlpp::quote << number << ", created_by=" << userId
               << ", created_at=FROM_UNIXTIME(" << created << ") where res_id=" << resource
               << " and res_lgcl_index=0 and line_ix=" << line << ";";
        runStored(update);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    return ERROR_UNKNOWN_ERROR;
}

// Ends the link of a resource and line. In this record, userName is the user who ends the link and
// creationTime is when it ended; the original creator and creation time are read from the live
// row. Returns -2 if there is no link, as well as on failure.
int SqlFunctiond::DeleteResConnections(sPhToRadioConData& record)
{
    TRACE_LOG(20, "SqlFunctiond::DeleteResConnections begin");
    const unsigned short resource = ntohs(record.resId);
    const int line = record.lineIndex;
    try {
        mysqlpp::Query query = newQuery();
        query << "select created_by, created_at from pstn_to_radio_connection where res_id=" << resource
              << " and line_ix=" << line << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return ERROR_UNKNOWN_ERROR;
        const unsigned short createdBy = static_cast<unsigned short>(rows[0][0]);
        // Kept as the text the database returned and quoted back unchanged, so the delete below
        // compares equal without a conversion through Unix time.
        const std::string createdAt = columnText(rows[0][1]);
        const unsigned short enderId =
            static_cast<unsigned short>(GetUserIdbyName(fieldText(record.userName, kUserNameField).c_str()));
        // History first: a link whose history row cannot be written stays live.
        mysqlpp::Query ended = newQuery();
        // Call id and number are taken from the ending record, not from the live row; only creator
        // and creation time come from the row read above.
        ended << "insert into pstn_to_radio_connection_history set res_id=" << resource
              << ", res_lgcl_index=0, line_ix=" << line << ", call_id=" << mysqlpp::quote
              << fieldText(record.callId, kLinkTextChars) << ", phone_num=" << mysqlpp::quote
              << fieldText(record.phoneNumber, kLinkTextChars) << ", created_by=" << createdBy
              << ", created_at=" << mysqlpp::quote << createdAt << ", disconnected_by=" << enderId
              << ", disconnected_at=" << historyTime(ntohl(record.creationTime)) << ";";
        runStored(ended);
        mysqlpp::Query remove = newQuery();
        // Creator and creation time are matched too, so a link that replaced the one read above in
        // the meantime is not deleted in its place.
        remove << "delete from pstn_to_radio_connection where res_id=" << resource << " and line_ix=" << line
               << " and created_at=" << mysqlpp::quote << createdAt << " and created_by=" << createdBy << ";";
        runStored(remove);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}
