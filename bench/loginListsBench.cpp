// Cost of a login's change queries against a real database: the whole group
// table (1000 groups) in group-table messages, and the removed-item lists near
// their capacity (groups 1000, resources 2400, BSI-disabled resources 2300,
// radios of 9 voters with 64 each), each beside a raw baseline: a plain SELECT
// of the same rows, stored and nothing else. Needs the throwaway MariaDB that
// scripts/bench starts; the database wexl there is emptied and filled once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "msgGroup.h"
#include "msgRemovedItems.h"
#include "testDatabase.h"

namespace {

constexpr unsigned kGroups = 1000;
// The removed-list sizes come from the server's own limits, so the rows written here follow when a
// limit changes.
constexpr unsigned kRemovedGroups = SqlFunctiond::kMaxRemovedGroupIds;
constexpr unsigned kRemovedResources = SqlFunctiond::kMaxRemovedResourceIds;
constexpr unsigned kBsiDisabled = SqlFunctiond::kMaxBsiRemovedResourceIds;
constexpr unsigned kVoters = VOTERS_PER_REMOVED_MSG;
// The raw SELECTs in cases() repeat this number as a literal. Change them together, or the two
// sides no longer select the same rows.
constexpr unsigned long kSince = 1600000000;  // the client's last download; every row is later

// The numbers 1 to 10000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 "
                            "union all select 5 union all select 6 union all select 7 union all select 8 union all "
                            "select 9)";
// Each digit table gives 0 to 9, so the sum covers each number once: all zeros give 1, all nines
// give 9999 + 1 = 10000.
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

// Returns the tail of a SELECT, so the caller writes the column list in terms of n. A count above
// 10,000 still yields only 10,000 rows.
std::string upTo(unsigned count) { return "from (" + kNumbers + ") s where n <= " + std::to_string(count); }

void fillDatabase()
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    testdb::resetDatabase(admin);
    // One minute after kSince, so the rows pass both the > and the >= comparisons in the raw
    // SELECTs.
    const std::string later = "from_unixtime(" + std::to_string(kSince + 60) + ")";
    auto run = [&admin](const std::string& sql) { admin.query(sql).exec(); };
    run("insert into wexl_group (group_id, group_name) select n, concat('group ', n) " + upTo(kGroups));
    // Removed ids start at 2001, above the present groups 1 to 1000, so no group is both present
    // and removed.
    run("insert into removed_group (rem_id, remove_time, user_id) select 2000 + n, " + later + ", 1 " +
        upTo(kRemovedGroups));
    // Ids from 10001 stay clear of the resources inserted next, and with 2400 rows they end at
    // 12400, which fits the 16-bit ids the server call fills in.
    run("insert into removed_res_element (rem_id, user_id, remove_time) select 10000 + n, 1, " + later + " " +
        upTo(kRemovedResources));
    run("insert into res_element (res_id, res_name, bsi_enabled, last_modify) select n, concat('res ', n), 0, " +
        later + " " + upTo(kBsiDisabled));
    // Integer division deals the rows out to voters. With 64 radios each, n = 1 to 64 go to voter
    // 30000 and n = 65 starts voter 30001; 9 voters take 576 rows, the last under 30008.
    run("insert into removed_voter_res (voter_id, res_id, removed_at) select 30000 + (n - 1) div " +
        std::to_string(RADIOS_PER_REMOVED_VOTER) + ", 20000 + n, " + later + " " +
        upTo(kVoters * RADIOS_PER_REMOVED_VOTER));
}

void prepare()
{
    // The library may call a benchmark function several times while it settles the iteration
    // count, so the fill must happen once per process. The flag is set only after fillDatabase
    // returns: a fill that throws is tried again by the next benchmark.
    static bool filled = false;
    if (!filled) fillDatabase();
    filled = true;
}

// One list: what the server runs, and the plain SELECT of the same rows.
struct ListCase {
    const char* name;
    // The returned number becomes the "listed" counter, to be held against the "rows" counter of
    // the raw side.
    std::function<int(SqlFunctiond&)> serve;
    const char* raw;
};

const std::vector<ListCase>& cases()
{
    // Static because the registered benchmarks keep pointers to these elements until they run. The
    // vector must not grow or change after its first use.
    static const std::vector<ListCase> all = {
        {"AllGroups",
         [](SqlFunctiond& db) {
             // The message lives on the heap and is zeroed before its id is set. This happens
             // inside the timed span, as does building the empty result vector, so no messages
             // carry over from one iteration to the next.
             auto msg = std::make_unique<GroupsTableMsg>();
             std::memset(msg.get(), 0, sizeof(*msg));
             msg->header.MsgID = GROUPS_TABLE_FIRST_MSG_ID;
             std::vector<GroupsTableMsg> messages;
             return db.getAllWexlGroups(*msg, messages, kSince);
         },
         "select group_id, group_name from wexl_group"},
        {"RemovedGroups",
         [](SqlFunctiond& db) {
             // The call receives a bare pointer and no length, so the buffer must have the full
             // capacity of the list. The resource lists below follow the same rule with 16-bit
             // ids.
             std::vector<uint32_t> ids(SqlFunctiond::kMaxRemovedGroupIds);
             return db.getGroupRemovedList(ids.data(), 1, kSince);
         },
         "select rem_id from removed_group where remove_time > from_unixtime(1600000000)"},
        {"RemovedResources",
         [](SqlFunctiond& db) {
             std::vector<uint16_t> ids(SqlFunctiond::kMaxRemovedResourceIds);
             return db.getResourceRemovedList(ids.data(), 1, kSince);
         },
         "select rem_id from removed_res_element where remove_time > from_unixtime(1600000000)"},
        {"BsiDisabledResources",
         [](SqlFunctiond& db) {
             std::vector<uint16_t> ids(SqlFunctiond::kMaxBsiRemovedResourceIds);
             return db.getBSIResourceRemovedList(ids.data(), kSince);
         },
         "select res_id from res_element where last_modify > from_unixtime(1600000000) and bsi_enabled=0"},
        {"RemovedVoterRadios",
         [](SqlFunctiond& db) {
             auto msg = std::make_unique<sVoterResourcesList>();
             std::memset(msg.get(), 0, sizeof(*msg));
             std::vector<sVoterResourcesList> messages;
             return db.getVoterResourceRemovedList(*msg, messages, kSince);
         },
         "select voter_id, res_id from removed_voter_res where removed_at >= from_unixtime(1600000000)"},
    };
    return all;
}

using Clock = std::chrono::steady_clock;

// Mean microseconds per iteration, by "server/<name>" and "raw/<name>".
std::map<std::string, double> g_meanUs;

// Runs before any connection is opened. Without the variable the benchmark is marked as skipped
// and its caller must return at once.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

void BM_Server(benchmark::State& state, const ListCase* c)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    int listed = 0;
    double seconds = 0;
    try {
        // Filling and connecting come before the loop, outside the manually measured time.
        prepare();
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            listed = c->serve(db);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            // Keeps the compiler from treating the result as unused.
            benchmark::DoNotOptimize(listed);
        }
    } catch (const Cerror& e) {
        // Cerror gives its text through getText(), so it has its own handler ahead of the one for
        // standard exceptions.
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Total seconds over iterations, in microseconds: 0.5 s over 1000 iterations gives 500. When
    // the library calls the function again with more iterations, the later mean replaces the
    // earlier one.
    if (state.iterations() > 0) g_meanUs[std::string("server/") + c->name] = 1e6 * seconds / state.iterations();
    state.counters["listed"] = listed;
}

void BM_Raw(benchmark::State& state, const ListCase* c)
{
    if (!haveDatabase(state)) return;
    // Constructed with exceptions on, so a failed connection or query ends in the handler below
    // instead of returning an empty result.
    mysqlpp::Connection connection(true);
    size_t rows = 0;
    double seconds = 0;
    try {
        prepare();
        testdb::connect(connection);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            // store() brings the whole result into client memory before the clock stops, so the
            // baseline includes the transfer of the rows.
            rows = connection.query(c->raw).store().num_rows();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanUs[std::string("raw/") + c->name] = 1e6 * seconds / state.iterations();
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv)
{
    for (const ListCase& c : cases()) {
        // The pointer passed on refers to an element of the static list, not to a copy local to
        // this loop, so it is still valid when the benchmark runs.
        benchmark::RegisterBenchmark((std::string("BM_LoginList/") + c.name).c_str(), BM_Server, &c)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("BM_RawSelect/") + c.name).c_str(), BM_Raw, &c)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has taken out the flags it knows; whatever is left is reported and ends the
    // program before any benchmark touches the database.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const ListCase& c : cases()) {
        const auto served = g_meanUs.find(std::string("server/") + c.name);
        const auto raw = g_meanUs.find(std::string("raw/") + c.name);
        // A side that was filtered out, skipped or failed has no mean. Such a list gets no line,
        // and a zero baseline is never divided by.
        if (served == g_meanUs.end() || raw == g_meanUs.end() || raw->second <= 0) continue;
        std::printf("%s: %.0f us, raw SELECT of the same rows: %.0f us, ratio %.2f\n", c.name, served->second,
                    raw->second, served->second / raw->second);
    }
    return 0;
}
