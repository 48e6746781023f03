// Small query helpers shared by the other database areas.
#include <arpa/inet.h>

#include <cstdio>
#include <ctime>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "historyCounter.h"
#include "log.h"

namespace {

// Rows a history table may hold past the limit, and rows one trim removes.
constexpr uint32_t kHistoryTrimBatch = 2000;
// Registrations are trimmed in smaller steps: with a limit of 5000, the delete starts at a count
// of 6001 and brings it back to 5001.
constexpr uint32_t kRegistrationTrimBatch = 1000;
constexpr const char* kZeroDate = "'0000-00-00 00:00:00'";

}  // namespace

// Lock indexes in the order of the start-up count (8, sys_log, is never trimmed).
namespace historytables {
// An entry names the table, the column that orders its rows by age, the row counter, the limit,
// the trim batch and the lock index. Counter and limit are pointers to members, so they mean
// nothing until a trim or insert applies them to a CCommonData object. Each table here has a lock
// index of its own, so trims of different tables do not wait for each other.
const HistoryTable alarms{"wexl_alarms", "alarm_time", &CCommonData::wexlAlarmsRows, &CCommonData::maxAlarms,
                          kHistoryTrimBatch, 0};
const HistoryTable pstnConnections{"pstn_connection_hist", "end_time", &CCommonData::pstnConnectionHistRows,
                                   &CCommonData::maxAlarms, kHistoryTrimBatch, 1};
const HistoryTable bandwidthUsage{"wexl_gu_bandwidth_usage", "report_time", &CCommonData::wexlGuBandwidthUsageRows,
                                  &CCommonData::maxAlarms, kHistoryTrimBatch, 2};
const HistoryTable performanceMonitor{"performance_monitor", "time", &CCommonData::performanceMonitorRows,
                                      &CCommonData::maxAlarms, kHistoryTrimBatch, 3};
const HistoryTable conferences{"wexl_conference_history", "start_time", &CCommonData::wexlConferenceHistoryRows,
                               &CCommonData::maxAlarms, kHistoryTrimBatch, 4};
const HistoryTable connections{"wexl_connection_history", "start_time", &CCommonData::wexlConnectionHistoryRows,
                               &CCommonData::maxAlarms, kHistoryTrimBatch, 5};
const HistoryTable softPhoneConnections{"soft_phone_connection_hist", "start_time",
                                        &CCommonData::softPhoneConnectionHistRows, &CCommonData::maxAlarms,
                                        kHistoryTrimBatch, 6};
const HistoryTable talkPathStatistics{"active_talkpath_statistics", "time",
                                      &CCommonData::activeTalkpathStatisticsRows, &CCommonData::maxAlarms,
                                      kHistoryTrimBatch, 7};
const HistoryTable registrations{"omc_registration_history", "start_time", &CCommonData::omcRegistrationHistoryRows,
                                 &CCommonData::maxRegistrationHistory, kRegistrationTrimBatch, 9};
const HistoryTable bsiConnections{"bsi_connection_history", "created_at", &CCommonData::bsiConnectionHistoryRows,
                                  &CCommonData::maxAlarms, kHistoryTrimBatch, 10};
}  // namespace historytables

// Returns 0 for a failed query as well as for no match, so a caller cannot tell the two apart.
// Column and table go into the statement as plain text, unquoted.
int SqlFunctiond::getNumberOf(unsigned short id, const char* column, const char* table)
{
    TRACE_LOG(20, "SqlFunctiond::getNumberOf begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(" << column << ") from " << table << " where " << column << " = " << id << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return 0;
        const int count = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::getNumberOf end");
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}

// Counts the rows whose column is not NULL, as SQL count(column) does. A failure gives -2, which
// no real count can be, so here 0 does mean that nothing was found.
int SqlFunctiond::selectCountFromTable(std::string column, std::string table)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(" << column << ") from " << table << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        const int count = rows.empty() ? 0 : static_cast<int>(static_cast<unsigned long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::selectCountFromTable end");
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        TRACE_LOG(22, "SqlFunctiond::selectCountFromTable catch");
        return -2;
    }
}

// The result is in network byte order, ready to be put into a message: convert it with ntohl
// before doing arithmetic on it. An empty result gives 0; a failure goes to translateException
// instead of becoming a return value.
unsigned long SqlFunctiond::getUnixTimeStampOfDB()
{
    TRACE_LOG(20, "SqlFunctiond::getUnixTimeStampOfDB begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select UNIX_TIMESTAMP();";
        // This query bypasses runStored, so noting the statement and counting it in
        // m_statementsRun are done by hand here.
        noteStatement(query);
        mysqlpp::StoreQueryResult rows = query.store();  // never traced
        ++m_statementsRun;
        if (rows.empty()) return 0;
        TRACE_LOG(20, "SqlFunctiond::getUnixTimeStampOfDB end");
        const unsigned long seconds = static_cast<unsigned long>(rows[0].at(0));
        return htonl(static_cast<uint32_t>(seconds));
    } catch (...) {
        translateException(__LINE__);
    }
}

// LAST_INSERT_ID belongs to the connection, so call this on the object that ran the insert and
// before it inserts anything else. MySQL gives 0 when the session has generated no id yet.
int SqlFunctiond::getLastInsertID()
{
    TRACE_LOG(20, "SqlFunctiond::getLastInsertID begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select LAST_INSERT_ID();";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: getLastInsertID : Error");
            return 0;
        }
        const int id = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::getLastInsertID end");
        return id;
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::getVersionTimeHeader(std::string& out, float version)
{
    const time_t now = time(nullptr);
    // The comparison is made in double: 4.3 held in a float widens to about 4.3000002, so version
    // 4.3 itself takes this branch and gets "2" with the seconds. A float 4.2 gets "1" with the
    // readable date.
    if (static_cast<double>(version) >= 4.3) {
        char seconds[16];
        snprintf(seconds, sizeof(seconds), "%u", static_cast<unsigned int>(now));
        out = std::string("2\r\n") + seconds;
    } else {
        // ctime_r needs 26 bytes and ends its text with a newline, so this form closes with that
        // newline followed by the common CR LF.
        char text[32];
        out = std::string("1\r\n") + ctime_r(&now, text);
    }
    out += "\r\n";
}

// The index is used unchecked and must lie below kHistoryLockCount. The locks are built once, on
// the first call, and the returned reference stays valid until the program ends.
CTimedLock& SqlFunctiond::historyLock(int index)
{
    // The counters are shared by every database object, so the locks are too:
    // two objects past the limit at once must not both trim the same table.
    static CTimedLock locks[kHistoryLockCount] = {CTimedLock(10), CTimedLock(10), CTimedLock(10), CTimedLock(10),
                                                  CTimedLock(10), CTimedLock(10), CTimedLock(10), CTimedLock(10),
                                                  CTimedLock(10), CTimedLock(10), CTimedLock(10)};
    return locks[index];
}

// For callers that hold a counter of their own: limit and batch are fixed to maxAlarms and 2000,
// and the lock index must be the one that other trims of the same table use.
void SqlFunctiond::trimHistory(const char* table, const char* orderColumn, uint32_t& counter, int lockIndex)
{
    trimPastLimit(table, orderColumn, counter, commonData()->maxAlarms, kHistoryTrimBatch, lockIndex);
}

void SqlFunctiond::trimHistory(const HistoryTable& table)
{
    CCommonData& common = *commonData();
    trimPastLimit(table.name, table.timeColumn, common.*table.rows, common.*table.limit, table.batch, table.lockIndex);
}

// Removes the first batch of rows in ascending order of orderColumn, which for a time column are
// the oldest. With limit 100000 and batch 2000 nothing happens up to a count of 102000; at 102001
// one delete runs and the counter falls to 100001, so about 2000 inserts pass before the next.
void SqlFunctiond::trimPastLimit(const char* table, const char* orderColumn, uint32_t& counter, uint32_t limit,
                                 uint32_t batch, int lockIndex)
{
    // This first look is made without the lock, so an ordinary insert below the threshold does not
    // wait for a trim.
    if (!historycounter::pastLimit(counter, limit, batch)) return;
    CTimedLockGuard guard(historyLock(lockIndex));
    // A lock not taken in time is logged by the lock; the insert goes on untrimmed.
    // Under the lock the counter is read again: another object may have trimmed.
    if (!guard.owns() || !historycounter::pastLimit(counter, limit, batch)) return;
    mysqlpp::Query query = newQuery();
    query << "delete from " << table << " order by " << orderColumn << " limit " << batch << ";";
    runStored(query);
    // Lowered after the delete: if that throws, the counter stays past the limit and the next
    // insert tries again.
    historycounter::subtract(counter, batch);
}

// Trims, inserts, then adds the stored rows to the table's counter. The two steps have separate
// try blocks so that a failed trim cannot lose the row. A return of 0 tells the caller that
// nothing was stored; the error has been logged by then.
unsigned long SqlFunctiond::insertHistoryRow(const HistoryTable& table, mysqlpp::Query& insert)
{
    try {
        trimHistory(table);
    } catch (...) {
        // The row is stored all the same; the next insert tries the trim again.
        TRACE_LOG(22, "SqlFunctiond::insertHistoryRow trim of %s catch", table.name);
        logDatabaseFailure(__FILE__, __LINE__);
    }
    try {
        runStored(insert);
        // Read directly after the insert, because the figure belongs to the connection's latest
        // statement.
        const unsigned long rows = static_cast<unsigned long>(insert.affected_rows());
        historycounter::add(commonData()->*table.rows, static_cast<uint32_t>(rows));
        return rows;
    } catch (...) {
        TRACE_LOG(22, "SqlFunctiond::insertHistoryRow insert into %s catch", table.name);
        logDatabaseFailure(__FILE__, __LINE__);
        return 0;
    }
}

// Gives an SQL expression to splice in without further quotes: 0 becomes the zero date, 60 becomes
// ifnull(FROM_UNIXTIME(60),'0000-00-00 00:00:00'), so a NULL from the conversion also ends as the
// zero date.
std::string SqlFunctiond::historyTime(uint32_t seconds)
{
    if (seconds == 0) return kZeroDate;
    return "ifnull(FROM_UNIXTIME(" + std::to_string(seconds) + ")," + kZeroDate + ")";
}

// Call it from within a catch block, since no exception is handed over. What translateException
// throws is caught again here and logged, so the caller can carry on.
void SqlFunctiond::logDatabaseFailure(const char* file, int line)
{
    try {
        translateException(line);
    } catch (...) {
        logException(file, line);
    }
}
