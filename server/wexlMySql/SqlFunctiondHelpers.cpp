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

}  // namespace

// Counts the rows whose column equals id. A database failure is logged and also gives 0, so the
// result does not tell an error from no match. The column and table names enter the statement as
// they are and must be valid identifiers.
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

// COUNT of a column skips rows where it is NULL, so the result equals the table's row count only
// for a column without NULLs. Unlike getNumberOf, a failure gives -2, which keeps it apart from an
// empty table's 0.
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

unsigned long SqlFunctiond::getUnixTimeStampOfDB()
{
    TRACE_LOG(20, "SqlFunctiond::getUnixTimeStampOfDB begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select UNIX_TIMESTAMP();";
        mysqlpp::StoreQueryResult rows = query.store();  // never traced
        if (rows.empty()) return 0;
        TRACE_LOG(20, "SqlFunctiond::getUnixTimeStampOfDB end");
        const unsigned long seconds = static_cast<unsigned long>(rows[0].at(0));
        // The time is returned in network order, ready for a message field. A caller that compares
        // it or calculates with it must apply ntohl first.
        return htonl(static_cast<uint32_t>(seconds));
    } catch (...) {
        translateException(__LINE__);
    }
}

// MySQL keeps this value per connection, so the call must follow the insert on the same
// connection, before another insert generates an id there.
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
    } catch (const mysqlpp::BadQuery&) {
        // This method has no query-error clause: a failed statement is unknown.
        TRACE_LOG(22, "SqlFunctiond::(...) catch");
        throw Cerror(0, "Unknown DB ERROR ", kErrorFile, __LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Writes a format number line followed by a time line: format 2 carries Unix seconds, format 1 the
// local time as text.
void SqlFunctiond::getVersionTimeHeader(std::string& out, float version)
{
    const time_t now = time(nullptr);
    // The float is widened before the comparison. 4.3 as a float is about 4.3000002, so version
    // 4.3 itself gets the newer format.
    if (static_cast<double>(version) >= 4.3) {
        char seconds[16];
        snprintf(seconds, sizeof(seconds), "%u", static_cast<unsigned int>(now));
        out = std::string("2\r\n") + seconds;
    } else {
        char text[32];
        // The text from ctime_r already ends in a newline, so in this format the closing line end
        // comes after that one. It needs 26 bytes, which the buffer covers.
        out = std::string("1\r\n") + ctime_r(&now, text);
    }
    out += "\r\n";
}

// Removes one batch of the rows lowest in orderColumn once the counter is past the limit. The
// limit is tested without the lock first, so the usual insert does not wait, and again under it,
// because another thread may have trimmed in the meantime. A database failure is not caught here
// and reaches the caller.
void SqlFunctiond::trimHistory(const char* table, const char* orderColumn, uint32_t& counter, int lockIndex)
{
    CCommonData& common = *commonData();
    if (!historycounter::pastLimit(counter, common.maxAlarms, kHistoryTrimBatch)) return;
    CTimedLockGuard guard(historyLock(lockIndex));
    // A lock not taken in time is logged by the lock; the insert goes on untrimmed.
    if (!guard.owns() || !historycounter::pastLimit(counter, common.maxAlarms, kHistoryTrimBatch)) return;
    mysqlpp::Query query = newQuery();
    query << "delete from " << table << " order by " << orderColumn << " limit " << kHistoryTrimBatch << ";";
    runStored(query);
    // The counter is lowered only after the delete has succeeded. If the delete throws, the
    // counter stays high and a later call tries again.
    historycounter::subtract(counter, kHistoryTrimBatch);
}
