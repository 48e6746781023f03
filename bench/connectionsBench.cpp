// Cost of the connect-request path against a real database: a connection's
// start and end (connectionStart, then deleteConnectionBySourceAndDestination)
// with wexl_connection_history past its limit, once within the trim margin
// (no trim) and once past it (the end trims the 2000 oldest rows). Each beside
// a raw baseline of the same rows on a plain connection: the history DELETE of
// the start, the INSERT of the active row, its SELECT, the history INSERT and
// the active DELETE (and the trim's DELETE). Needs the throwaway MariaDB that
// scripts/bench starts; the connection tables there are emptied.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "testDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLimit = 100000;       // the default max_alarms_num
// Must match the 2000 in the raw trim statement and the batch the system trims, as the check after
// the loop relies on it.
constexpr uint32_t kTrimBatch = 2000;
// 101,000 rows: above the limit, but under the 102,000 at which the margin ends.
constexpr uint32_t kWithinMargin = kLimit + 1000;
// 102,001 rows, one more than limit plus margin, so the next end has to trim.
constexpr uint32_t kPastMargin = kLimit + kTrimBatch + 1;
// Far later than the filler rows, whose start times lie near 1,000,000. A trim that goes by start
// time therefore takes filler and leaves the rows being measured.
constexpr uint32_t kStart = 1700000000;

enum class Scenario { withinMargin, pastMargin };

const char* scenarioName(Scenario s)
{
    return s == Scenario::withinMargin ? "connection start and end, history past its limit (no trim)"
                                       : "connection start and end, history past limit + 2000 (end trims 2000 rows)";
}

// Mean microseconds for each scenario and side, written by BM_Connections and read by main. The
// keys look like 0/raw for the raw side within the margin and 1/system for the system past it.
std::map<std::string, double> g_meanUs;
std::string key(Scenario s, bool raw) { return std::to_string(static_cast<int>(s)) + (raw ? "/raw" : "/system"); }

// `rows` history rows older than any the benchmark writes, from `first` on.
void fillOldRows(mysqlpp::Connection& connection, uint32_t first, uint32_t rows)
{
    // The recursion below takes one step per row, so the session's limit has to lie above the
    // largest fill of 101,000 rows.
    connection.query("set session max_recursive_iterations = 1000000").exec();
    // With first = 1 and rows = 3 the recursion yields 1, 2 and 3, giving the start times 1000001
    // to 1000003. Consecutive fills must not overlap, which the caller's nextOld takes care of.
    connection
        .query("insert into wexl_connection_history (src_res_id, dest_res_id, start_time, end_time) with recursive n "
               "(i) as (select " +
               std::to_string(first) + " union all select i + 1 from n where i < " + std::to_string(first + rows - 1) +
               ") select 1000, 1001, from_unixtime(1000000 + i), from_unixtime(1000000 + i) from n")
        .exec();
}

// Runs the statements one by one with the ids 258 and 259 that the system side also gets. The
// start value must be new for each call, so that the first DELETE finds nothing to remove, as with
// a new connection.
void rawStartAndEnd(mysqlpp::Connection& c, uint32_t start, bool trim)
{
    const std::string t = std::to_string(start);
    c.query("delete from wexl_connection_history where start_time = FROM_UNIXTIME(" + t +
            ") and src_res_id = 258 and src_res_logical_index=0 and dest_res_id = 259 and dest_res_logical_index=0 "
            "and connection_type = 1;")
        .exec();
    c.query("insert into wexl_active_connections set user_id = 0, start_time = ifnull(FROM_UNIXTIME(" + t +
            "),now()), src_res_id = 258,src_res_logical_index=0, dest_res_id = 259,dest_res_logical_index=0,"
            "connection_type = 1, multicast_con_type= 1;")
        .exec();
    // The end reads the active row back, because the history row takes its type, start time and
    // user from it. Adding 0 gives the type as a number, which can go unquoted into the INSERT.
    mysqlpp::StoreQueryResult rows =
        c.query("select connection_type+0, ifnull(UNIX_TIMESTAMP(start_time),0), user_id from wexl_active_connections "
                "where src_res_id = 258 and src_res_logical_index=0 AND dest_res_id = 259 and "
                "dest_res_logical_index=0;")
            .store();
    // Trims before the new history row is stored, so the row count ends at 2000 less plus one.
    if (trim) c.query("delete from wexl_connection_history order by start_time limit 2000;").exec();
    for (const mysqlpp::Row& row : rows) {
        mysqlpp::Query insert = c.query();
        insert << "insert into wexl_connection_history set src_res_id = 258,src_res_logical_index=0,dest_res_id = "
                  "259,dest_res_logical_index=0, connection_type = "
               << row[0] << ", create_user_id = " << row[2] << ", start_time = FROM_UNIXTIME(" << row[1]
               << "), end_time = now(), destroy_user_id = 0;";
        insert.exec();
    }
    c.query("delete from wexl_active_connections where src_res_id = 258 AND src_res_logical_index=0 AND "
            "dest_res_id=259 AND dest_res_logical_index=0;")
        .exec();
}

// Serves all four benchmarks. No iteration count is fixed, so the library may call it several
// times with growing counts; each call empties and refills the tables, and the mean of the last
// one is what main prints.
void BM_Connections(benchmark::State& state, Scenario scenario, bool raw)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") == nullptr) {
        state.SkipWithError("no database: run through scripts/bench");
        return;
    }
    CCommonData common;
    SqlFunctiond db(&common);
    // The argument makes mysqlpp throw on errors, so a failed statement ends in the catch blocks
    // instead of being timed as if it had worked.
    mysqlpp::Connection plain(true);
    // A second session for emptying and filling, apart from the one whose statements are timed.
    mysqlpp::Connection admin(true);
    try {
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        testdb::connect(plain, "wexl");
        testdb::connect(admin, "wexladmin");
        admin.query("delete from wexl_active_connections").exec();
        admin.query("delete from wexl_connection_history").exec();
        fillOldRows(admin, 1, kWithinMargin);
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    const bool trim = scenario == Scenario::pastMargin;
    uint32_t start = kStart;
    uint32_t nextOld = kWithinMargin + 1;
    double seconds = 0;
    try {
        for (auto _ : state) {
            // Set-up outside the measured time: the rows the trim takes, the counter.
            if (trim) {
                // Adds as many old rows as the trim will take, so the table keeps its size from
                // one iteration to the next. The first refill covers 101001 to 103000.
                fillOldRows(admin, nextOld, kTrimBatch);
                nextOld += kTrimBatch;
                // The previous end changed the counter, so it is set back each time; otherwise
                // only the first iteration would meet the condition for a trim.
                common.wexlConnectionHistoryRows = kPastMargin;
            } else {
                common.wexlConnectionHistoryRows = kWithinMargin;
            }
            // A new start second per iteration keeps the history rows apart from each other.
            ++start;
            const Clock::time_point begin = Clock::now();
            if (raw) {
                rawStartAndEnd(plain, start, trim);
            } else {
                db.connectionStart(htons(258), htons(259), 0, "", htonl(start), 0, 0, 0);
                // The end time lies 60 s after the start, and ids and times go in as network byte
                // order.
                db.deleteConnectionBySourceAndDestination(htons(258), htons(259), 0, htonl(start + 60), 0, 0);
            }
            const double s = std::chrono::duration<double>(Clock::now() - begin).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Proves that the measured path was the intended one. A trim and the new history row leave
    // 102001 - 2000 + 1 = 100002, and without a trim the counter goes from 101000 to 101001. As it
    // is reset in each iteration, this looks at the last one.
    if (!raw && trim && common.wexlConnectionHistoryRows != kPastMargin - kTrimBatch + 1)
        state.SkipWithError("the end did not trim");
    if (!raw && !trim && common.wexlConnectionHistoryRows != kWithinMargin + 1)
        state.SkipWithError("the end did not store its history row");
    if (state.iterations() > 0) g_meanUs[key(scenario, raw)] = 1e6 * seconds / state.iterations();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::pair<Scenario, const char*> scenarios[] = {{Scenario::withinMargin, "PastLimit"},
                                                          {Scenario::pastMargin, "PastLimitPlusMargin"}};
    // Registers system and raw side of a scenario next to each other, with names such as
    // BM_ConnectionStartEndPastLimit and BM_RawStatementsPastLimit for the filter.
    for (const auto& s : scenarios) {
        benchmark::RegisterBenchmark((std::string("BM_ConnectionStartEnd") + s.second).c_str(), BM_Connections,
                                     s.first, false)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("BM_RawStatements") + s.second).c_str(), BM_Connections, s.first,
                                     true)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& s : scenarios) {
        const auto system = g_meanUs.find(key(s.first, false));
        const auto raw = g_meanUs.find(key(s.first, true));
        // A ratio needs both sides, so a scenario is left out if either was filtered away or
        // failed before storing its mean.
        if (system == g_meanUs.end() || raw == g_meanUs.end() || raw->second <= 0) continue;
        std::printf("%s: %.1f us, raw statements of the same rows: %.1f us, ratio %.2f\n", scenarioName(s.first),
                    system->second, raw->second, system->second / raw->second);
    }
    return 0;
}
