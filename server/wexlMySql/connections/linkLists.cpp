// The live BSI connections and phone-to-radio links as client lists, and the
// creator of a live connection.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgBSI.h"
#include "msgPhToRadio.h"
#include "sharedHelpers.h"

namespace {

// Negative, so it cannot be mistaken for a count of connections or for the 0 that
// isUserCreatedConnection gives on a match.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_NOT_CREATOR = -6;
constexpr int ERROR_NO_CONNECTION = -7;
// This client type gets the BSI connections of all resources; other types get only those whose
// resource has res_type 1.
constexpr unsigned char kOmcGuiClient = 6;

std::string columnText(const mysqlpp::String& column)
{
    // SQL NULL becomes an empty string, so copyText leaves an empty field for it.
    if (column.is_null()) return std::string();
    return std::string(column.data(), column.length());
}

// A column's text into a fixed field of `size` bytes: cut, always terminated.
void copyText(char* to, size_t size, const mysqlpp::String& column)
{
    const std::string text = columnText(column);
    // The size includes the terminator: a 20-character name going into a 16-byte field keeps its
    // first 15 characters.
    vex_strlcpy(to, text.c_str(), static_cast<unsigned int>(size));
}

}  // namespace

// Counts the rows GetBSIActiveConnections would list for the same client type, so that a caller
// can size its array. The conditions of both methods must stay the same. A failure gives a
// negative number, which has to be checked before it is used as a size.
int SqlFunctiond::GetBSIActiveConnectionsNum(unsigned char appType)
{
    try {
        mysqlpp::Query query = newQuery();
        // In the filtered query a connection without a res_element row has a NULL res_type, which
        // fails the where clause, so it is not counted despite the left join.
        if (appType == kOmcGuiClient)
            query << "select count(*) from bsi_connections;";
        else
            query << "SELECT count(*) FROM bsi_connections left join res_element on "
                     "bsi_connections.res_id=res_element.res_id where res_type=1";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return 0;
        return static_cast<int>(static_cast<long>(rows[0].at(0)));
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Fills out with at most capacity records and returns how many were written. A failed query is
// logged and gives 0, just like an empty table; a failure while reading rows returns the records
// completed before it.
int SqlFunctiond::GetBSIActiveConnections(sBSIConData* out, size_t capacity, unsigned char appType)
{
    size_t written = 0;
    try {
        // A zero creation date has no Unix time: 0 instead of NULL.
        mysqlpp::Query query = newQuery();
        // Both statements must select the same six columns in the same order, since the loop reads
        // them by position. A creator with no row in user shows as N/A.
        if (appType == kOmcGuiClient)
            query << "select res_id, res_logical_index, resource_uri, ifnull(unix_timestamp(created_at),0), "
                     "ifnull(user_name,'N/A'), line_ix FROM bsi_connections left join user on "
                     "bsi_connections.creator_user_id=user.user_id;";
        else
            query << "select bsi_connections.res_id, res_logical_index, resource_uri, "
                     "ifnull(unix_timestamp(created_at),0), ifnull(user_name,'N/A'), line_ix FROM bsi_connections "
                     "left join user on bsi_connections.creator_user_id=user.user_id left join res_element on "
                     "bsi_connections.res_id=res_element.res_id where res_type=1";
        mysqlpp::StoreQueryResult rows = runStored(query);
        // Rows that arrived after the caller's count do not fit its array.
        for (const mysqlpp::Row& row : rows) {
            // Tested before out is indexed, so a capacity of 0 writes nothing.
            if (written == capacity) break;
            sBSIConData& record = out[written];
            std::memset(&record, 0, sizeof(record));
            const unsigned long resId = row.at(0);
            const unsigned long index = row.at(1);
            const unsigned long created = row.at(3);
            const unsigned long line = row.at(5);
            // Fields wider than a byte are sent in network order; the index and line are single
            // bytes and need no conversion.
            record.resId = htons(static_cast<uint16_t>(resId));
            record.logicalIndex = static_cast<uint8_t>(index);
            copyText(record.resourceUri, sizeof(record.resourceUri), row.at(2));
            record.creationTime = htonl(static_cast<uint32_t>(created));
            copyText(record.userName, sizeof(record.userName), row.at(4));
            record.lineIx = static_cast<uint8_t>(line);
            ++written;
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
    return static_cast<int>(written);
}

// Returns 0 if the user may treat the connection as their own, ERROR_NOT_CREATOR if another
// existing user made it, and ERROR_NO_CONNECTION if no such link is active. The two resource ids
// come in network order, the indexes and userId in host order. creatorName is written only
// together with ERROR_NOT_CREATOR.
int SqlFunctiond::isUserCreatedConnection(unsigned short srcResId, unsigned short srcIndex, unsigned short destResId,
                                          unsigned short destIndex, unsigned short userId, char* creatorName,
                                          size_t nameSize)
{
    try {
        mysqlpp::Query query = newQuery();
        // The third column tells whether the join found a user. If creator 42 has been removed
        // from user, the row still comes back, with a NULL name and a 1 in that column.
        query << "select sac.user_id,u.user_name,u.user_id is null from wexl_active_connections sac left join user u "
                 "on sac.user_id=u.user_id where sac.src_res_id="
              << ntohs(srcResId) << " and  sac.src_res_logical_index=" << srcIndex
              << " and sac.dest_res_id=" << ntohs(destResId) << " and sac.dest_res_logical_index=" << destIndex
              << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return ERROR_NO_CONNECTION;
        const mysqlpp::Row& row = rows[0];
        const unsigned long creator = row.at(0);
        if (creator == userId) return 0;
        // A creator who is no user any more leaves the connection to anyone;
        // a real user's name (whatever it is) never counts as that.
        const long missing = row.at(2);
        if (missing != 0) return 0;
        // The name is optional: a null buffer or a size of 0 skips the copy and leaves the result
        // unchanged.
        if (creatorName != nullptr && nameSize > 0) copyText(creatorName, nameSize, row.at(1));
        return ERROR_NOT_CREATOR;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Errors go to translateException here, whereas GetBSIActiveConnectionsNum returns a negative
// number.
int SqlFunctiond::getPstnToRadioConnectionsNum()
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(*) from pstn_to_radio_connection";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return 0;
        return static_cast<int>(static_cast<long>(rows[0].at(0)));
    } catch (...) {
        translateException(__LINE__);
    }
}

// Works like GetBSIActiveConnections: at most capacity records, and after a failure the number
// completed so far. Array entries beyond the returned count are not touched, not even cleared.
int SqlFunctiond::getPstnToRadioConnections(sPhToRadioConData* out, size_t capacity)
{
    size_t written = 0;
    try {
        mysqlpp::Query query = newQuery();
        // The left join keeps links whose creator no longer exists and names them N/A; a missing
        // creation date is sent as 0.
        query << "select res_id, line_ix,call_id,phone_num,ifnull(user.user_name,'N/A'),"
                 "ifnull(UNIX_TIMESTAMP(created_at),0) from pstn_to_radio_connection ptrc left join user on "
                 "ptrc.created_by=user.user_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        for (const mysqlpp::Row& row : rows) {
            if (written == capacity) break;
            sPhToRadioConData& record = out[written];
            std::memset(&record, 0, sizeof(record));
            const unsigned long resId = row.at(0);
            // Read as signed, so a negative line converts too; cut to one byte, -1 becomes 255.
            const long line = row.at(1);
            const unsigned long created = row.at(5);
            record.entryFlag = 1;
            record.resId = htons(static_cast<uint16_t>(resId));
            record.lineIndex = static_cast<uint8_t>(line);
            copyText(record.callId, sizeof(record.callId), row.at(2));
            copyText(record.phoneNumber, sizeof(record.phoneNumber), row.at(3));
            copyText(record.userName, sizeof(record.userName), row.at(4));
            record.creationTime = htonl(static_cast<uint32_t>(created));
            ++written;
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
    return static_cast<int>(written);
}
