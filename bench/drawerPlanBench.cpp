// Cost of storing a drawer plan of 750 connections again (one transaction:
// the old rows go, the properties row is updated, 750 entries and the
// territory are written) through SetDrawerPlanListMsg, beside the same 750
// single-row inserts between "begin" and "commit" on a plain connection; and
// of the privilege check of that plan for a user with 20 groups, beside a raw
// count of the plan's rows joined to their groups. Needs the throwaway
// MariaDB that scripts/bench starts. Only measured; each printed ratio is
// the server's time over the raw time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <string>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "msgDrawerPlan.h"
#include "testDatabase.h"

namespace {

// The seeding SQL in fillRows spells the same figures out as literals (750 plan rows, 1500
// resources), so a change here has to be made there too, or the message and the seeded plan no
// longer describe the same connections.
constexpr unsigned kConnections = 750;
constexpr unsigned kGroups = 20;
// Has to match the user_id that fillRows inserts and enters in the groups.
constexpr unsigned kUser = 2;
using Clock = std::chrono::steady_clock;
// Mean milliseconds of one run, under the key given to measure(). The ratios are printed after the
// benchmarks have finished, so the figures are kept here; a benchmark that never completes a
// measurement leaves no entry.
std::map<std::string, double> g_meanMs;
unsigned long g_planId = 0;

// Looks only at whether the variable is set and does not try to connect. On false the state is
// already marked as skipped, and the caller has to return before it opens a session.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

// 1500 resources on 10 cards of one PSAP, spread over 20 groups in which the
// user has full rights, and a stored plan of 750 connections between them.
void fillRows(mysqlpp::Connection& admin)
{
    testdb::resetDatabase(admin);
    // The resource sequence below takes 1500 recursion steps, so a lower session limit could not
    // yield all its rows. The setting holds for this session only, which is why the inserts have
    // to follow on the same connection.
    admin.query("set session max_recursive_iterations = 100000").exec();
    admin.query("insert into region (region_id, region_name, state_id) values (5, 'North', 1)").exec();
    admin.query("insert into county (county_id, county_name, region_id) values (10, 'Oak', 5)").exec();
    admin.query("insert into psap (psap_id, psap_name, county_id) values (100, 'P100', 10)").exec();
    admin.query("insert into organization (org_id, org_name) values (1, 'Org')").exec();
    admin.query("insert into wexl_card (card_id, card_name, psap_id, organization_id) with recursive n(i) as "
                "(select 1 union all select i + 1 from n where i < 10) select i, concat('c', i), 100, 1 from n")
        .exec();
    // Card 1 + i % 10 gives 150 resources to a card: resource 1 goes to card 2, resource 9 to card
    // 10 and resource 10 to card 1.
    admin.query("insert into res_element (res_id, res_name, card_id) with recursive n(i) as (select 1 union all "
                "select i + 1 from n where i < 1500) select i, concat('r', i), 1 + i % 10 from n")
        .exec();
    admin.query("insert into user (user_id, user_name, user_type) values (2, 'planner', 2)").exec();
    admin.query("insert into wexl_group (group_id, group_name) with recursive n(i) as (select 1 union all select "
                "i + 1 from n where i < 20) select i, concat('g', i) from n")
        .exec();
    // One group per resource, 75 resources to a group: resource 19 falls in group 20 and resource
    // 20 in group 1. A join of plan rows to groups on the source therefore keeps one row per
    // connection.
    admin.query("insert into res_groups (resource_id, group_id) select res_id, 1 + res_id % 20 from res_element").exec();
    admin.query("insert into user_groups (user_id, group_id, user_priv) select 2, group_id, 2 from wexl_group").exec();
    admin.query("insert into drawer_plan_properties (plan_id, plan_name, last_modify_time) values (1, 'bench', "
                "from_unixtime(1600000000))")
        .exec();
    // Sources are 1 to 750 and destinations 751 to 1500, so no resource occurs twice in the plan.
    admin.query("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) with recursive n(i) as "
                "(select 1 union all select i + 1 from n where i < 750) select 1, i, 750 + i, 2 from n")
        .exec();
    // The server benchmarks take the plan id from here, so fillRows has to run before their
    // measured bodies.
    g_planId = 1;
}

// Builds the plan as it arrives on the wire: 32-bit fields pass through htonl and 16-bit ids
// through htons. The caller owns the message and may change its time between stores.
std::unique_ptr<WEXLDrawerPlanPropExtMsg> planMessage(uint32_t modifyTime)
{
    auto msg = std::make_unique<WEXLDrawerPlanPropExtMsg>();
    // Clears the fields and connection entries that are not set below, so that no leftover memory
    // is passed on as plan data.
    std::memset(static_cast<void*>(msg.get()), 0, sizeof(*msg));
    std::strcpy(msg->plan.general.planName, "bench");
    std::strcpy(msg->plan.general.comment, "750 connections");
    msg->plan.general.modifyTime = htonl(modifyTime);
    msg->plan.connectionsNum = htonl(kConnections);
    for (unsigned i = 0; i < kConnections; ++i) {
        msg->plan.connections[i].connectionType = 0;
        // The same pairs as the seeded rows: i = 0 gives 1 to 751 and i = 749 gives 750 to 1500.
        // Storing therefore replaces the plan with an equally large one, and its size stays the
        // same from run to run.
        msg->plan.connections[i].srcId = htons(static_cast<uint16_t>(i + 1));
        msg->plan.connections[i].destId = htons(static_cast<uint16_t>(kConnections + i + 1));
    }
    return msg;
}

// Times only body(), so the seeding done by the callers stays out of the figure. An exception from
// body leaves through here to the caller's handler, and the mean of that run is not recorded.
template <typename Body>
void measure(benchmark::State& state, const char* key, Body body)
{
    double seconds = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        body();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    // The library may call a benchmark several times while it settles on an iteration count; the
    // last complete call overwrites the earlier mean. As an example, 0.5 s over 100 iterations is
    // stored as 5 ms.
    if (state.iterations() > 0) g_meanMs[key] = 1e3 * seconds / state.iterations();
}

void BM_StorePlan(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        uint32_t when = 1600000000;
        auto msg = planMessage(when);
        measure(state, "store", [&] {
            // The time moves on by one second per store, starting at 1600000001, so a store never
            // carries the time of the one before.
            msg->plan.general.modifyTime = htonl(++when);
            // SetDrawerPlanListMsg is given the id in network order, whereas
            // checkUserDrawerPlanPrivilege below gets it in host order.
            uint32_t planId = htonl(static_cast<uint32_t>(g_planId));
            // Any result but 0 ends the run through the handler below, so a refused store is not
            // averaged in as a fast one.
            if (db.SetDrawerPlanListMsg(kUser, planId, msg->plan) != 0) throw std::runtime_error("store refused");
        });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_StoreRaw(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        mysqlpp::Connection connection(true);
        testdb::connect(connection);
        uint32_t when = 1600000000;
        // The statements share one session and one transaction. Should one of them throw, the
        // connection is closed on the way out and the server rolls the unfinished transaction
        // back.
        measure(state, "storeRaw", [&] {
            connection.query("begin").exec();
            connection.query("delete from drawer_plan where plan_id = 1").exec();
            connection.query("update drawer_plan_properties set last_modify_time = from_unixtime(" +
                             std::to_string(++when) + ") where plan_id = 1")
                .exec();
            // Counts down without an unsigned underflow inside the body: the first pass has i =
            // 749 (750 to 1500), the last i = 0 (1 to 751). Each insert is a round trip of its
            // own, 750 in all.
            for (unsigned i = kConnections; i-- > 0;)
                connection.query("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values (1, " +
                                 std::to_string(i + 1) + ", " + std::to_string(kConnections + i + 1) + ", 2)")
                    .exec();
            connection.query("commit").exec();
        });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Seeds its own plan and does not depend on the store benchmark, so it can be run alone through a
// filter.
void BM_Privilege(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        measure(state, "privilege", [&] {
            // 0 means allowed; another result stops the benchmark, since a refusal could come back
            // after less work.
            if (db.checkUserDrawerPlanPrivilege(g_planId, kUser) != 0) throw std::runtime_error("not allowed");
        });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

void BM_PrivilegeRaw(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        mysqlpp::Connection connection(true);
        testdb::connect(connection);
        measure(state, "privilegeRaw", [&] {
            connection
                .query("select count(*) from drawer_plan dp join res_groups rg on rg.resource_id = dp.src_res "
                       "where dp.plan_id = 1")
                .store();
        });
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// Prints nothing unless both sides have a mean, as when one was filtered out or skipped; the check
// on the raw mean also keeps the division defined. With 12 ms against 8 ms the ratio reads 1.50.
void printRatio(const char* what, const char* key, const char* rawKey, const char* rawWhat)
{
    const auto server = g_meanMs.find(key);
    const auto raw = g_meanMs.find(rawKey);
    if (server != g_meanMs.end() && raw != g_meanMs.end() && raw->second > 0)
        std::printf("%s: %.2f ms, %s: %.2f ms, ratio %.2f\n", what, server->second, rawWhat, raw->second,
                    server->second / raw->second);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("BM_DrawerPlanStore/750_connections", BM_StorePlan)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_DrawerPlanStoreRaw/750_single_inserts", BM_StoreRaw)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_DrawerPlanPrivilege/750_connections_20_groups", BM_Privilege)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_DrawerPlanPrivilegeRaw/rows_joined_to_groups", BM_PrivilegeRaw)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    // Takes the library's own flags out of argv, so what remains is unknown and ends the program
    // before a benchmark starts.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The keys have to be spelled as in the measure() calls, because a mismatch prints no line and
    // raises no error.
    printRatio("drawer plan store, 750 connections", "store", "storeRaw", "raw inserts in one transaction");
    printRatio("drawer plan privilege check, 750 connections, 20 groups", "privilege", "privilegeRaw",
               "raw count of the rows joined to groups");
    return 0;
}
