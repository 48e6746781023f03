// Conference and soft-phone rows: a conference on its bridge resource with a
// unique name, the SIP calls of a bridge, and their ends into history.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgConference.h"
#include "sharedHelpers.h"

namespace {

// Records which conference runs on which bridge and which SIP calls belong to a resource, and
// closes both into history. Ending a conference copies its row to history, moves the bridge's SIP
// calls there too and then deletes the live row. Bridge ids are in host byte order, while the
// soft-phone methods take the resource id in network order, apart from the history insert. Live
// soft-phone rows count lines and connection types from 1, and history keeps those numbers.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// Given back when the name is already in the live table, so that the caller can tell this apart
// from a bridge that merely changes its conference name.
constexpr int ERROR_CONFERENCE_NAME_DUPLICATED = -13;
// Characters read from a name, number or call id: their fields hold a NUL after them.
constexpr size_t kConfNameChars = CONF_NAME_LEN - 1;
constexpr size_t kSipNumberChars = sizeof(CONNECT_SIP_DATA::sipPhoneNumber) - 1;
constexpr size_t kCallIdChars = sizeof(CONNECT_SIP_DATA::callId) - 1;
// A conference reported again within this many seconds of a history row's
// start is the same conference.
constexpr long long kSameConferenceSeconds = 5;

// The characters conf_name holds (VARCHAR(32)), and the most bytes they take.
constexpr size_t kConfNameColumnChars = 32;
// This comes to 4 * 32 = 128 bytes, and it bounds the names written to history. Those names are
// read back from the live table and are already converted.
constexpr size_t kConfNameStoredBytes = 4 * kConfNameColumnChars;

// A conference name as the database keeps it. A name may hold the ISO 8859-8
// Hebrew letters (0xE0-0xFA, which the clients and the bridge card use); they
// are stored as the letters they are (U+05D0-U+05EA in UTF-8), everything else
// by the stored-text rule, cut at a whole character to the column. Written
// this way, two names stay two names and every letter of a name fits.
std::string conferenceNameText(const char* field)
{
    std::string letters;
    for (size_t i = 0; i < kConfNameChars && field[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c >= 0xE0 && c <= 0xFA) {
            // Maps the byte to its letter and writes it as two UTF-8 bytes. 0xE0 gives 0x5D0 and
            // so 0xD7 0x90; 0xFA gives 0x5EA and so 0xD7 0xAA.
            const unsigned code = 0x5D0u + (c - 0xE0u);
            letters += static_cast<char>(0xC0u | (code >> 6));
            letters += static_cast<char>(0x80u | (code & 0x3Fu));
        } else {
            letters += static_cast<char>(c);
        }
    }
    // The name may have grown, since each Hebrew letter now takes two bytes. The column's limit is
    // not applied here but in the loop below, which counts characters.
    const std::string stored = storedText(letters.c_str(), letters.size(), 4 * letters.size());
    size_t characters = 0, end = 0;
    for (; end < stored.size(); ++end) {
        // In UTF-8 each byte that does not have the form 10xxxxxx starts a character. The loop
        // stops at the start of the 33rd, so the cut never splits one: 40 Hebrew letters are 80
        // bytes, and the first 64 are kept.
        const bool lead = (static_cast<unsigned char>(stored[end]) & 0xC0u) != 0x80u;
        if (lead && ++characters > kConfNameColumnChars) break;
    }
    return stored.substr(0, end);
}

// Copies a column's text into a fixed field, cut so that a NUL always follows.
template <size_t N>
void copyField(char (&to)[N], const mysqlpp::String& from)
{
    // A field of 32 bytes takes at most 31 from the column, and the last byte is left for the NUL.
    const size_t length = from.length() < N - 1 ? from.length() : N - 1;
    std::memcpy(to, from.data(), length);
    to[length] = '\0';
}

}  // namespace

int SqlFunctiond::insertWexlConferenceIntoDB(int bridgeId, const char* confName, unsigned short userId,
                                             uint32_t startTime)
{
    TRACE_LOG(20, "SqlFunctiond::insertWexlConferenceIntoDB begin");
    const std::string name = conferenceNameText(confName);
    // Held in a signed 64-bit type so that the subtraction further down cannot wrap: a start of 3
    // gives -2 and not a huge unsigned number.
    const long long start = ntohl(startTime);
    try {
        mysqlpp::Query query = newQuery();
        // The name stands between quotes written in the text, because escape adds none, unlike
        // quote. A start that the server cannot turn into a time becomes the present time.
        query << "insert into wexl_conference set conf_name = \"" << mysqlpp::escape << name
              << "\", start_time = ifnull(FROM_UNIXTIME(" << start << "),now()), bridge_id = " << bridgeId
              << ", user_id = " << userId << ";";
        runStored(query);
    } catch (const mysqlpp::BadQuery&) {
        // The error number belongs to the last statement on the connection, so it is read before
        // any further query runs.
        if (!dberr::isDuplicateKey(connection().errnum())) {
            logDatabaseFailure(__FILE__, __LINE__);
            return 0;
        }
        try {
            mysqlpp::Query names = newQuery();
            // The failed insert does not say which key it hit, so the name is looked up. A row
            // found means that the name is taken; no row means that the bridge id was the one
            // already there.
            names << "select bridge_id from wexl_conference where conf_name = " << mysqlpp::quote << name << ";";
            if (!runStored(names).empty()) {
                TRACE_LOG(21, "SqlFunctiond::insertWexlConferenceIntoDB ERROR_CONFERENCE_NAME_DUPLICATED");
                return ERROR_CONFERENCE_NAME_DUPLICATED;
            }
            // The bridge runs a conference under another name: it takes this one.
            mysqlpp::Query rename = newQuery();
            // Start time and user are replaced together with the name, and no history row is
            // written for the former name.
            rename << "update wexl_conference set conf_name = \"" << mysqlpp::escape << name
                   << "\", start_time = ifnull(FROM_UNIXTIME(" << start << "),now()), user_id = " << userId
                   << " where bridge_id = " << bridgeId << ";";
            runStored(rename);
        } catch (...) {
            logDatabaseFailure(__FILE__, __LINE__);
        }
        return 0;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return 0;
    }
    try {
        // The conference was moved to history and is reported running again.
        mysqlpp::Query query = newQuery();
        // Allows five seconds either way, so a reported start of 1000 removes rows that start from
        // 995 to 1005. Bridge and name must match as well, which keeps other conferences of the
        // bridge in history.
        query << "delete from wexl_conference_history where bridge_id = " << bridgeId << " and conf_name = \""
              << mysqlpp::escape << name << "\" and start_time between FROM_UNIXTIME("
              << start - kSameConferenceSeconds << ") and FROM_UNIXTIME(" << start + kSameConferenceSeconds << ");";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::insertWexlConferenceIntoDB end");
    return 0;
}

// Writes one ended conference with the present time as its end. A failure is logged and the result
// is still 0.
int SqlFunctiond::insertWexlConferenceHistoryIntoDB(int bridgeId, const char* confName, uint32_t startTime,
                                                    unsigned short createUserId, unsigned short destroyUserId)
{
    try {
        mysqlpp::Query query = newQuery();
        // The name goes through storedText alone, without conferenceNameText. It comes from the
        // live table, where the Hebrew letters are already UTF-8, and a second conversion would
        // damage bytes in the range 0xE0 to 0xFA.
        query << "insert into wexl_conference_history set bridge_id = " << bridgeId << ", conf_name = \""
              << mysqlpp::escape << storedText(confName, kConfNameStoredBytes) << "\", start_time = "
              << historyTime(startTime) << ", end_time = NOW(), create_user_id = " << createUserId
              << ", destroy_user_id = " << destroyUserId << ";";
        insertHistoryRow(historytables::conferences, query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    return 0;
}

// Copies the bridge's conference rows to history and returns how many it read. Despite its name it
// leaves the live rows in place; deleteWexlConferenceFromDB removes them afterwards. Its handler
// passes the exception to translateException and returns no error code itself.
int SqlFunctiond::moveConferenceForSource(unsigned short bridgeId, unsigned short destroyUserId)
{
    TRACE_LOG(20, "SqlFunctiond::moveConferenceForSource begin");
    try {
        mysqlpp::Query query = newQuery();
        // A missing start time is read as 0, so the conversion to a number below always has a
        // value.
        query << "select conf_name , ifnull(UNIX_TIMESTAMP(start_time),0),user_id from wexl_conference where "
                 "bridge_id = "
              << bridgeId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "no conference for bridge {%d}", bridgeId);
            return 0;
        }
        for (const mysqlpp::Row& row : rows) {
            const std::string name(row[0].data(), row[0].length());
            insertWexlConferenceHistoryIntoDB(bridgeId, name.c_str(), static_cast<uint32_t>(row[1]),
                                              static_cast<unsigned short>(row[2]), destroyUserId);
        }
        const int moved = static_cast<int>(rows.num_rows());
        TRACE_LOG(25, "SqlFunctiond:: %d conferences were moved", moved);
        return moved;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::deleteWexlConferenceFromDB(int bridgeId, unsigned short destroyUserId)
{
    TRACE_LOG(20, "SqlFunctiond::deleteWexlConferenceFromDB begin");
    try {
        moveConferenceForSource(static_cast<unsigned short>(bridgeId), destroyUserId);
        // The callee converts the id back with ntohs, so the host-order bridge id has to be turned
        // around first. Without this, bridge 5 would be searched as 1280 on a little-endian
        // machine.
        moveSoftPhoneConnectionForSource(htons(static_cast<uint16_t>(bridgeId)), destroyUserId);
        mysqlpp::Query query = newQuery();
        // Must follow the copy above, which reads this row. The SIP calls need no delete here,
        // since their move removes them itself.
        query << "delete from wexl_conference where bridge_id = " << bridgeId << ";";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    TRACE_LOG(20, "SqlFunctiond::deleteWexlConferenceFromDB end");
    return 0;
}

int SqlFunctiond::insertSoftPhonesConnectiontoDB(unsigned short srcResId, const CONNECT_SIP_DATA& call,
                                                 uint8_t connectionType, unsigned short userId)
{
    try {
        mysqlpp::Query query = newQuery();
        // Line and connection type arrive counted from 0 and are stored counted from 1, so lineIx
        // 2 becomes line_id 3.
        query << "insert into soft_phone_connections set src_res_id = " << ntohs(srcResId) << ", dest_sip_phone = \""
              << mysqlpp::escape << fieldText(call.sipPhoneNumber, kSipNumberChars) << "\", call_id = \""
              << mysqlpp::escape << fieldText(call.callId, kCallIdChars)
              << "\", line_id = " << static_cast<int>(call.lineIx) + 1
              << ", connection_type = " << static_cast<int>(connectionType) + 1 << ", user_id = " << userId
              << ", start_time = NOW();";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Expects values as the live table holds them: the resource id in host order, and line and type
// already counted from 1. Passing the arguments of insertSoftPhonesConnectiontoDB unchanged would
// store the wrong numbers.
int SqlFunctiond::insertSoftPhonesConnectionHistoryToDB(unsigned short srcResId, const CONNECT_SIP_DATA& call,
                                                        uint8_t connectionType, unsigned short createUserId,
                                                        unsigned short destroyUserId, uint32_t startTime)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into soft_phone_connection_hist set src_res_id = " << srcResId << ", dest_sip_phone = \""
              << mysqlpp::escape << fieldText(call.sipPhoneNumber, kSipNumberChars) << "\", call_id = \""
              << mysqlpp::escape << fieldText(call.callId, kCallIdChars)
              << "\", line_id = " << static_cast<int>(call.lineIx)
              << ", connection_type = " << static_cast<int>(connectionType) << ", create_user_id = " << createUserId
              << ", destroy_user_id = " << destroyUserId << ", start_time = " << historyTime(startTime)
              << ", end_time = NOW();";
        insertHistoryRow(historytables::softPhoneConnections, query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
    }
    return 0;
}

// Removes the live rows without writing history; moveSoftPhoneConnectionForSource is the way that
// keeps them.
int SqlFunctiond::deleteSoftPhoneConnectionForSource(unsigned short srcResId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from soft_phone_connections where src_res_id = " << ntohs(srcResId) << ";";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int SqlFunctiond::deleteSoftPhoneConnectionForSourceAndDestination(unsigned short srcResId,
                                                                   const char* destSipPhone)
{
    try {
        mysqlpp::Query query = newQuery();
        // The number is cut to the same length as on insert, so an overlong one still matches the
        // row it was stored under.
        query << "delete from soft_phone_connections where src_res_id = " << ntohs(srcResId)
              << " AND dest_sip_phone = " << mysqlpp::quote << fieldText(destSipPhone, kSipNumberChars) << ";";
        runStored(query);
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// A null destination makes the shared method take every call of the source.
int SqlFunctiond::moveSoftPhoneConnectionForSource(unsigned short srcResId, unsigned short destroyUserId)
{
    return moveSoftPhoneConnections(srcResId, destroyUserId, nullptr);
}

int SqlFunctiond::moveSoftPhoneConnectionForSourceAndDestination(unsigned short srcResId,
                                                                 unsigned short destroyUserId,
                                                                 const char* destSipPhone)
{
    return moveSoftPhoneConnections(srcResId, destroyUserId, destSipPhone);
}

int SqlFunctiond::moveSoftPhoneConnections(unsigned short srcResId, unsigned short destroyUserId,
                                           const char* destSipPhone)
{
    const unsigned short source = ntohs(srcResId);
    // Whether to filter by number is decided by the pointer and not by this text. An empty but
    // non-null number still limits the search to calls whose number is empty.
    const std::string destination = destSipPhone != nullptr ? fieldText(destSipPhone, kSipNumberChars) : "";
    try {
        mysqlpp::Query query = newQuery();
        // Adding 0 makes MySQL give the connection type as a number; for an ENUM column it would
        // otherwise return the label.
        query << "select src_res_id, dest_sip_phone, call_id , line_id, connection_type+0, user_id , "
                 "ifnull(UNIX_TIMESTAMP(start_time),0) from soft_phone_connections where src_res_id = "
              << source;
        if (destSipPhone != nullptr) query << " AND dest_sip_phone = " << mysqlpp::quote << destination;
        query << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            if (destSipPhone == nullptr)
                TRACE_LOG(25, "no soft connection for source {%d}", source);
            else
                TRACE_LOG(25,
                          "SqlFunctiond::moveSoftPhoneConnectionForSourceAndDestination - error - no soft "
                          "connection for source {%d} and destination {%s}",
                          source, destination.c_str());
            return 0;
        }
        for (const mysqlpp::Row& row : rows) {
            // The history insert takes a call structure, so the row is packed back into one. It is
            // cleared first so that the members not set here hold zeros.
            CONNECT_SIP_DATA call;
            std::memset(&call, 0, sizeof(call));
            call.lineIx = static_cast<uint8_t>(static_cast<unsigned int>(row[3]));
            copyField(call.sipPhoneNumber, row[1]);
            copyField(call.callId, row[2]);
            insertSoftPhonesConnectionHistoryToDB(static_cast<unsigned short>(row[0]), call,
                                                  static_cast<uint8_t>(static_cast<unsigned int>(row[4])),
                                                  static_cast<unsigned short>(row[5]), destroyUserId,
                                                  static_cast<uint32_t>(row[6]));
        }
        // Uses the same conditions as the select, so the calls to other numbers stay live when a
        // destination was given. It has to follow the loop that writes the history.
        mysqlpp::Query remove = newQuery();
        remove << "delete from soft_phone_connections where src_res_id = " << source;
        if (destSipPhone != nullptr) remove << " AND dest_sip_phone = " << mysqlpp::quote << destination;
        remove << ";";
        runStored(remove);
        // Counts the rows read from the live table. Callers get 0 when there was nothing to move
        // and -2 after a failure.
        const int moved = static_cast<int>(rows.num_rows());
        TRACE_LOG(25, "SqlFunctiond:: %d soft connections were moved", moved);
        return moved;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
