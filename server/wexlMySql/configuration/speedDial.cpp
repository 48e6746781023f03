// The system's radio speed-dial table (res_speed_dial) and its version: the
// version id turns in table_rotate_index ('speed_dial_versions', 1 to 65535),
// its date lives in res_speed_dial_versions.
#include <arpa/inet.h>

#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgNetworkTables.h"
#include "wireAccess.h"

namespace {

// Keeps the radio speed-dial entries together with a version id that tells one state of the table
// from another. Replacing the table clears it, advances the version and inserts the new rows in
// one transaction; adding rows and setting the version are also available as separate steps. Ids,
// dates and dial numbers are in network order at the interface and in host order in the
// statements. The public operations log database errors instead of passing them on, so callers
// have to judge by the values they get back.
constexpr uint8_t kPstnEntry = 5;

}  // namespace

// Writes all records with one statement and lets errors pass to the caller, which decides whether
// to roll back or log.
void SqlFunctiond::insertSpeedDialRows(uint16_t count, const sSpeedDialingRecord* records)
{
    // With no records the statement would end after the word values, which is not valid SQL.
    if (count == 0) return;
    mysqlpp::Query insert = newQuery();
    // There is no column list, so the three values must follow the table's own column order.
    insert << "insert into res_speed_dial values";
    for (unsigned int i = 0; i < count; ++i) {
        const sSpeedDialingRecord& r = records[i];
        insert << (i == 0 ? "" : ",") << "(" << ntohl(r.speedDialNum) << ",";
        if (r.kind == kPstnEntry) {
            // A resource id of 0 marks a phone-number entry; GetRadioSpeedDialingTable tells the
            // two kinds apart by it when reading.
            insert << "0," << mysqlpp::quote << fieldText(r.target, sizeof(r.target)) << ")";
        } else {
            // A resource entry holds the big-endian resource id at the start of its target.
            insert << wire::Reader(r.target, sizeof(r.target)).u16(0) << ",'')";
        }
    }
    insert << ";";
    runStored(insert);
}

// Moves the version on by one and returns the new id in network order. It changes two tables that
// must agree and opens no transaction, so both callers wrap it in one.
uint16_t SqlFunctiond::advanceSpeedDialVersion(uint32_t versionDate)
{
    mysqlpp::Query ring = newQuery();
    ring << "select table_index from table_rotate_index where table_name='speed_dial_versions';";
    mysqlpp::StoreQueryResult ringRows = runStored(ring);
    unsigned int oldId = 1;
    unsigned int newId = 1;
    if (!ringRows.empty()) {
        oldId = static_cast<unsigned int>(ringRows[0].at(0));
        // 65534 goes to 65535 and 65535 back to 1. Since 0 is skipped, SetSpeedDialVersion can
        // return 0 for a failure.
        newId = oldId >= 65535 ? 1 : oldId + 1;
        mysqlpp::Query update = newQuery();
        update << "update table_rotate_index set table_index=" << newId
               << " where table_name='speed_dial_versions';";
        runStored(update);
    } else {
        mysqlpp::Query insert = newQuery();
        insert << "insert into table_rotate_index (table_name, table_index) values ('speed_dial_versions', 1);";
        runStored(insert);
    }
    mysqlpp::Query versions = newQuery();
    versions << "select version_id from res_speed_dial_versions;";
    mysqlpp::StoreQueryResult versionRows = runStored(versions);
    mysqlpp::Query write = newQuery();
    if (!versionRows.empty())
        write << "update res_speed_dial_versions set version_id=" << newId << ", version_date=FROM_UNIXTIME("
              << ntohl(versionDate) << ") where version_id=" << oldId << ";";
    else
        write << "insert into res_speed_dial_versions (version_id, version_date) values (" << newId
              << ", FROM_UNIXTIME(" << ntohl(versionDate) << "));";
    runStored(write);
    return htons(static_cast<uint16_t>(newId));
}

void SqlFunctiond::ReplaceAndSetSpeedDialingTable(uint16_t count, const sSpeedDialingRecord* records,
                                                  uint16_t& versionId, uint32_t versionDate)
{
    TRACE_LOG(20, "SqlFunctiond::ReplaceAndSetSpeedDialingTable begin");
    // Declared outside the try so that it still exists while the handler logs, and filled inside
    // it so that a failure to begin is logged too.
    std::optional<SqlTransaction> transaction;
    try {
        // All or nothing: a refused row must not leave an empty table under a
        // new version.
        transaction.emplace(*this);
        mysqlpp::Query clear = newQuery();
        clear << "delete from res_speed_dial;";
        runStored(clear);
        uint16_t newId = versionId;
        // An empty list clears the table but keeps the current version id.
        if (count != 0) {
            newId = advanceSpeedDialVersion(versionDate);
            insertSpeedDialRows(count, records);
        }
        transaction->commit();
        // Set only after the commit, so after a failure the caller still holds the id it passed
        // in.
        versionId = newId;
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Adds to the existing rows and leaves the version alone; SetSpeedDialVersion is the separate step
// that advances it.
void SqlFunctiond::AddToSpeedDialingTable(uint16_t count, const sSpeedDialingRecord* records)
{
    TRACE_LOG(20, "SqlFunctiond::AddToSpeedDialingTable begin");
    try {
        insertSpeedDialRows(count, records);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

uint16_t SqlFunctiond::SetSpeedDialVersion(uint32_t versionDate)
{
    TRACE_LOG(20, "SqlFunctiond::SetSpeedDialVersion begin");
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        const uint16_t id = advanceSpeedDialVersion(versionDate);
        transaction->commit();
        return id;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}

// Both arguments keep their incoming values when nothing is found, so the caller must initialise
// them. Without a stored index, the date is looked up under the id that was passed in.
void SqlFunctiond::GetSpeedDialVersion(uint16_t& versionId, uint32_t& versionDate)
{
    TRACE_LOG(20, "SqlFunctiond::GetSpeedDialVersion begin");
    try {
        mysqlpp::Query ring = newQuery();
        ring << "select table_index from table_rotate_index where table_name='speed_dial_versions';";
        mysqlpp::StoreQueryResult ringRows = runStored(ring);
        if (!ringRows.empty()) versionId = htons(static_cast<uint16_t>(static_cast<unsigned int>(ringRows[0].at(0))));
        mysqlpp::Query date = newQuery();
        date << "select ifnull(UNIX_TIMESTAMP(version_date),0) from res_speed_dial_versions where version_id="
             << ntohs(versionId) << ";";
        mysqlpp::StoreQueryResult dateRows = runStored(date);
        if (!dateRows.empty())
            versionDate = htonl(static_cast<uint32_t>(static_cast<unsigned long>(dateRows[0].at(0))));
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Appends to the vector without clearing it. If a row fails, the records added before it remain.
void SqlFunctiond::GetRadioSpeedDialingTable(std::vector<sSpeedDialingRecord>& records)
{
    TRACE_LOG(20, "SqlFunctiond::GetRadioSpeedDialingTable begin");
    try {
        mysqlpp::Query select = newQuery();
        select << "select speed_dial_num, ifnull(res_id,0), pstn_phone_num from res_speed_dial;";
        mysqlpp::StoreQueryResult rows = runStored(select);
        for (size_t i = 0; i < rows.num_rows(); ++i) {
            const mysqlpp::Row& row = rows[i];
            sSpeedDialingRecord record;
            std::memset(&record, 0, sizeof(record));
            record.speedDialNum = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
            const unsigned int resId = static_cast<unsigned int>(row.at(1));
            if (resId == 0) {
                record.kind = kPstnEntry;
                copyColumnText(record.target, sizeof(record.target), row.at(2));
            } else {
                // The record was zeroed, so kind stays 0 for a resource entry; its original kind
                // is not stored in the table.
                wire::Writer(record.target, sizeof(record.target)).u16(0, static_cast<uint16_t>(resId));
            }
            records.push_back(record);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
