// Radio alias databases: the catalogue of installed versions
// (radio_alias_db_versions, ids from the ring row 'radio_alias_db_versions' of
// table_rotate_index) and the alias database active on each resource
// (radio_active_alias_db).
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgNetworkTables.h"

namespace {

// Both codes travel to the client in the message's result byte, so any new one has to stay within
// -128 to 127.
constexpr int8_t ERROR_UNKNOWN_ERROR = -2;
constexpr int8_t ERROR_DUPLICATE_VERSION_NAME = -86;
constexpr const char* kAliasDbDirectory = "/home/wexl/RadioAliasDb/";

}  // namespace

// Takes the next id from the ring row, stores it back as the last one used, and only then inserts
// the catalogue row. msg.result is written on failure alone, so the caller has to preset the value
// that means success. Multi-byte numbers in the message are in network byte order.
void SqlFunctiond::AddRadioAliasDBVersion(WEXLOmcRadioAliasDBVersionMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::AddRadioAliasDBVersion begin");
    try {
        mysqlpp::Query ring = newQuery();
        ring << "select table_index from table_rotate_index where table_name='radio_alias_db_versions';";
        mysqlpp::StoreQueryResult ringRows = runStored(ring);
        unsigned int id = 1;
        mysqlpp::Query advance = newQuery();
        if (!ringRows.empty()) {
            const unsigned int last = static_cast<unsigned int>(ringRows[0].at(0));
            // The row holds the last id handed out: 41 gives 42, 65534 gives 65535, and 65535
            // wraps to 1. Id 0 is not produced.
            id = last >= 65535 ? 1 : last + 1;
            advance << "update table_rotate_index set table_index=" << id
                    << " where table_name='radio_alias_db_versions';";
        } else {
            // First use of the ring: id keeps its initial 1 and the same 1 is stored, so the next
            // call reads 1 and hands out 2.
            advance << "insert into table_rotate_index (table_name, table_index) values ('radio_alias_db_versions', 1);";
        }
        // The ring moves before the insert, and this method does not move it back, so a refused
        // insert uses up its id and the next attempt gets a new one.
        runStored(advance);

        const int userId = GetUserId(fieldText(msg.userName, sizeof(msg.userName)).c_str());
        mysqlpp::Query insert = newQuery();
        // mysqlpp::quote acts only on the item that follows it, so it has to stand directly before
        // each text value. The casts to int make the one-byte flags print as digits; a char-sized
        // value would be streamed as a character.
        insert << "insert into radio_alias_db_versions set ver_id=" << id << ", ver_name=" << mysqlpp::quote
               << fieldText(msg.verName, sizeof(msg.verName)) << ", ver_description=" << mysqlpp::quote
               << fieldText(msg.description, sizeof(msg.description)) << ", created_by=" << userId
               << ", last_modified_at=FROM_UNIXTIME(" << ntohl(msg.lastModified)
               << "), hex_type_flag=" << static_cast<int>(msg.hexTypeFlag)
               << ", radio_type=" << static_cast<int>(msg.radioType) << ";";
        runStored(insert);
    } catch (const mysqlpp::BadQuery&) {
        // Read the number before anything else runs on this connection, because errnum() describes
        // the latest statement only.
        const unsigned int number = m_connection.errnum();
        // The client reads the result byte: a refused install is never
        // reported as success.
        msg.result = dberr::isDuplicateKey(number) ? ERROR_DUPLICATE_VERSION_NAME : ERROR_UNKNOWN_ERROR;
        // A duplicate name already has its own answer for the client, so only the other errors
        // leave their number in the log.
        if (!dberr::isDuplicateKey(number))
            _log_deb("SqlFunctiond::AddRadioAliasDBVersion refused, MySQL error %u", number);
    } catch (...) {
        logException(__FILE__, __LINE__);
        msg.result = ERROR_UNKNOWN_ERROR;
    }
}

// The row is found by ver_name, so the name itself cannot be changed here. ver_id and created_by
// stay as they are, which keeps the cards that refer to the ver_id linked. A name that matches no
// row is not an SQL error and leaves msg.result untouched.
void SqlFunctiond::UpdateRadioAliasDBVersion(WEXLOmcRadioAliasDBVersionMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateRadioAliasDBVersion begin");
    try {
        mysqlpp::Query update = newQuery();
        update << "update radio_alias_db_versions set ver_description=" << mysqlpp::quote
               << fieldText(msg.description, sizeof(msg.description)) << ", last_modified_at=FROM_UNIXTIME("
               << ntohl(msg.lastModified) << "), hex_type_flag=" << static_cast<int>(msg.hexTypeFlag)
               << ", radio_type=" << static_cast<int>(msg.radioType) << " where ver_name=" << mysqlpp::quote
               << fieldText(msg.verName, sizeof(msg.verName)) << ";";
        runStored(update);
    } catch (...) {
        logException(__FILE__, __LINE__);
        // Reported to the client, which must not take it for done.
        msg.result = ERROR_UNKNOWN_ERROR;
    }
}

// Deletes by name and leaves the ring alone, so the freed id is not handed out again until the
// counter comes round to it.
void SqlFunctiond::RemoveRadioAliasDBVersion(WEXLOmcRadioAliasDBVersionMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::RemoveRadioAliasDBVersion begin");
    try {
        mysqlpp::Query remove = newQuery();
        remove << "delete from radio_alias_db_versions where ver_name=" << mysqlpp::quote
               << fieldText(msg.verName, sizeof(msg.verName)) << ";";
        runStored(remove);
    } catch (...) {
        logException(__FILE__, __LINE__);
        // Reported to the client, which must not take it for done.
        msg.result = ERROR_UNKNOWN_ERROR;
    }
}

// Writes both lists of a report with one REPLACE statement, which overwrites a row that has the
// same key. A failure is only logged; the caller gets no sign of it.
void SqlFunctiond::SetGUResActiveAliasDB(const sGuRadioAliasDbRprtMsg& report)
{
    TRACE_LOG(20, "SqlFunctiond::SetGUResActiveAliasDB begin");
    try {
        // Counts are bounded by the lists' room; a report naming no entry stores nothing.
        const unsigned int first = std::min<unsigned int>(report.firstNum, ALIAS_REPORT_FIRST_LIST);
        const unsigned int second = std::min<unsigned int>(report.secondNum, ALIAS_REPORT_SECOND_LIST);
        // Without this return the statement would end right after "values", which is a syntax
        // error.
        if (first + second == 0) return;
        mysqlpp::Query replace = newQuery();
        replace << "replace into radio_active_alias_db (res_id, adbname, file_time_stamp) values ";
        unsigned int rows = 0;
        // Both loops share this lambda and its row counter, so the comma is left out only before
        // the very first tuple. With two entries in the first list and one in the second, the
        // third tuple still gets its comma.
        auto add = [&](const sRadioPhBookInfoPerResource& e) {
            replace << (rows++ == 0 ? "" : ",") << "(" << ntohs(e.resId) << "," << mysqlpp::quote
                    << fieldText(e.name, sizeof(e.name)) << ",FROM_UNIXTIME(" << ntohl(e.fileTimeStamp) << "))";
        };
        for (unsigned int i = 0; i < first; ++i) add(report.first[i]);
        for (unsigned int i = 0; i < second; ++i) add(report.second[i]);
        replace << ";";
        runStored(replace);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Stores the alias database named in a single resource's answer, in the same table that the
// reports fill. Errors are logged and not passed on.
void SqlFunctiond::SetRadioActiveAliasDB(const sGlobalAliasDBDownloadMsg& answer)
{
    TRACE_LOG(20, "SqlFunctiond::SetRadioActiveAliasDB begin");
    try {
        mysqlpp::Query replace = newQuery();
        replace << "replace radio_active_alias_db set res_id=" << ntohs(answer.resId) << ", adbname="
                << mysqlpp::quote << fieldText(answer.name, sizeof(answer.name)) << ", file_time_stamp=FROM_UNIXTIME("
                << ntohl(answer.fileTimeStamp) << ");";
        runStored(replace);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Appends to records without clearing it, and leaves resId and fileTimeStamp in network byte
// order. If a row fails to convert, the records appended before it remain.
void SqlFunctiond::GetRadioActiveAliasDBInfo(std::vector<sRadioPhBookInfoPerResource>& records)
{
    TRACE_LOG(20, "SqlFunctiond::GetRadioActiveAliasDBInfo begin");
    try {
        mysqlpp::Query select = newQuery();
        // A NULL time stamp is returned as 0, so the numeric conversion below always has a number
        // to read.
        select << "SELECT res_id,adbname,ifnull(UNIX_TIMESTAMP(file_time_stamp),0) from radio_active_alias_db;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            sRadioPhBookInfoPerResource record;
            // Clears the whole record, padding included, so no stale stack bytes are carried along
            // with it.
            std::memset(&record, 0, sizeof(record));
            record.resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
            copyColumnText(record.name, sizeof(record.name), row.at(1));
            record.fileTimeStamp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
            records.push_back(record);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Looks up the version assigned to a card and fills path, name and time in the request. When the
// card has no matching version the request is left exactly as it came in, so the caller must be
// able to recognise that state.
void SqlFunctiond::GetAliasDBData(uint16_t cardId, sPhoneBookRequest& request)
{
    TRACE_LOG(20, "SqlFunctiond::GetAliasDBData begin");
    try {
        mysqlpp::Query select = newQuery();
        // This is an inner join: a card whose radio_alias_db_ver_id points to no catalogue row
        // yields nothing, the same as an unknown card.
        select << "select v.ver_name, ifnull(UNIX_TIMESTAMP(v.last_modified_at),0) from radio_alias_db_versions v "
                  "join wexl_card_versions cv on v.ver_id=cv.radio_alias_db_ver_id where cv.card_id="
               << cardId << ";";
        mysqlpp::StoreQueryResult rows = runStored(select);
        if (rows.empty()) return;
        std::memset(request.path, 0, sizeof(request.path));
        // path receives the directory only; the version name goes separately into verName. Copying
        // at most size - 1 characters into the zeroed array guarantees the terminator.
        std::strncpy(request.path, kAliasDbDirectory, sizeof(request.path) - 1);
        std::memset(request.verName, 0, sizeof(request.verName));
        copyColumnText(request.verName, sizeof(request.verName), rows[0].at(0));
        request.modifiedTime = htonl(static_cast<uint32_t>(static_cast<unsigned long>(rows[0].at(1))));
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Appends one record per catalogue row, numbers in network byte order, without clearing the vector
// first.
void SqlFunctiond::GetRadioAliasDBList(std::vector<RadioAliasDBVersionInfo>& records)
{
    TRACE_LOG(20, "SqlFunctiond::GetRadioAliasDBList begin");
    try {
        mysqlpp::Query select = newQuery();
        // The left join keeps versions whose creator no longer has a user row; those show 'N/A'.
        // An inner join would drop them from the list.
        select << "SELECT alias_db_ver.ver_name,ifnull(user.user_name,'N/A') as  created_by,"
                  "ifnull(UNIX_TIMESTAMP(alias_db_ver.last_modified_at),0),ifnull(alias_db_ver.ver_description,''),"
                  "hex_type_flag,radio_type   FROM radio_alias_db_versions as alias_db_ver left join user on "
                  "alias_db_ver.created_by=user.user_id";
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            RadioAliasDBVersionInfo record;
            std::memset(&record, 0, sizeof(record));
            // The positions 0 to 5 follow the order of the select list, so a column added or moved
            // there has to be matched here.
            copyColumnText(record.verName, sizeof(record.verName), row.at(0));
            copyColumnText(record.createdBy, sizeof(record.createdBy), row.at(1));
            record.lastModified = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
            copyColumnText(record.description, sizeof(record.description), row.at(3));
            record.hexTypeFlag = static_cast<uint8_t>(static_cast<int>(row.at(4)));
            record.radioType = static_cast<uint8_t>(static_cast<int>(row.at(5)));
            records.push_back(record);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
