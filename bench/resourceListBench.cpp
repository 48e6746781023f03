// The ACP resource list (3/12) of 10,000 visible resources over real loopback
// TCP through the server's whole road: ACP logins, each read to the end of
// its download (3/22), the 3/12 records counted; beside the raw baseline, a
// plain SELECT of the same resource rows with their groups, stored and
// nothing else. Prints both per second and the ratio. Needs the throwaway
// MariaDB that scripts/bench starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "liveModel.h"
#include "clientMessages.h"
#include "serverRoad.h"
#include "testDatabase.h"
#include "wireAccess.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kLoginsPerIteration = 10;
// The recursion limit set in seed has to stay above this, and the label printed by main spells the
// number out.
constexpr unsigned kResources = 10000;
constexpr size_t kListCount = 28;  // record count of a 3/12 message
const std::string kPassword = "Bench1!pw";
// Each seeded resource has one card and one group, so the joins give exactly one row per resource.
// Group 77 is the one seed creates.
const char* const kSameRows =
    "select r.res_id, r.res_name, r.res_type, r.card_id, c.card_name, g.group_id from res_element r "
    "join wexl_card c on c.card_id = r.card_id join res_groups g on g.resource_id = r.res_id where g.group_id = 77";

// Rates per second, written at the end of each benchmark. Zero means that no rate was measured.
double g_server = 0;
double g_raw = 0;

void exec(mysqlpp::Connection& c, const std::string& sql) { c.query(sql).exec(); }

// One ACP user in the one group that holds every resource of one card.
void seed(CCommonData& common, mysqlpp::Connection& admin)
{
    testdb::resetDatabase(admin);
    // The statements below name their tables without a database, so wexl has to be selected first.
    exec(admin, "use wexl");
    SqlFunctiond db(&common);
    db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    // Derived through the caller's common, so any key setup on that object has to be done before
    // seed is called.
    const std::string stored = db.storedPasswordForm(kPassword.c_str(), kPassword.size());
    // Counting to 10,000 takes 9,999 recursive steps, and MariaDB cuts the sequence short at this
    // limit. The setting belongs to the session, so the inserts that use the sequence must run on
    // this same connection.
    exec(admin, "set session max_recursive_iterations=20000");
    exec(admin, "insert into wexl_group (group_id, group_name) values (77, 'bench')");
    // The stored form may hold arbitrary bytes: quote escapes them, and _binary keeps the server
    // from treating them as text in the connection's character set.
    mysqlpp::Query user = admin.query();
    user << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
            "last_password_update_time) values (1001, 'bench1', _binary"
         << mysqlpp::quote << stored << ", 1, 1, now(), now())";
    user.exec();
    // The user_info row names psap 0 and organization 0, which are not inserted here, so the
    // checks are off for this one row.
    exec(admin, "set foreign_key_checks=0");
    exec(admin, "insert into user_info (user_id, psap_id, organization_id) values (1001, 0, 0)");
    exec(admin, "set foreign_key_checks=1");
    exec(admin, "insert into user_groups (user_id, group_id, user_priv, last_modify) values (1001, 77, 1, now())");
    exec(admin, "insert into organization (org_id, org_name) values (3, 'Org')");
    exec(admin, "insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
    exec(admin, "insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
    exec(admin, "insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
    exec(admin, "insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (7, "
                "'10.1.2.7', 'Bench', 12, 3)");
    // Yields 1 to 10,000: each step adds n+1 while n is below the limit, so the row 9,999 produces
    // the last one.
    const std::string upTo =
        "with recursive s(n) as (select 1 union all select n+1 from s where n<" + std::to_string(kResources) + ") ";
    exec(admin, "insert into res_element (res_id, res_name, card_id) " + upTo + "select n, concat('res', n), 7 from s");
    exec(admin, "insert into res_groups (resource_id, group_id, last_modify) " + upTo + "select n, 77, now() from s");
}

// Name and password have to match the user row written by seed.
protoclient::Bytes loginMessage() { return protoclient::login(MSG_PEER_ACP, "bench1", kPassword, "4.8"); }

// The 3/12 records of one login read to 3/22; -1 when it did not finish.
long listedResources(uint16_t port)
{
    protoclient::Connection c = protoclient::Connection::connectTo("127.0.0.1", port);
    if (!c.open() || !c.sendFrame(loginMessage())) return -1;
    long records = 0;
    protoclient::Bytes m;
    for (;;) {
        // Anything but a complete frame gives -1, so a download that breaks off is never taken for
        // a short list.
        if (c.readFrame(m, 30000) != protoclient::ReadResult::Frame) return -1;
        if (m[0] == 3 && m[1] == 22) return records;
        // The list may be spread over several 3/12 messages, so their counts are added up. The
        // size test makes sure the four bytes at offset 28 exist, which takes at least 32 bytes.
        if (m[0] == 3 && m[1] == 12 && m.size() >= kListCount + 4)
            records += wire::Reader(m.data(), m.size()).u32(kListCount);
    }
}

void BM_RawSelectSameRows(benchmark::State& state)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    CCommonData common;
    seed(common, admin);
    mysqlpp::Connection reader(true);
    testdb::connect(reader);
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (unsigned i = 0; i < kLoginsPerIteration; ++i) {
            mysqlpp::StoreQueryResult rows = reader.query(kSameRows).store();
            // Returning here leaves g_raw at zero, and main then prints no ratio.
            if (rows.size() != kResources) {
                state.SkipWithError("the select did not return every resource");
                return;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        done += kLoginsPerIteration;
    }
    // Selects per second: 30 selects in 0.6 s give 50.
    g_raw = seconds > 0 ? done / seconds : 0;
    state.counters["selects_per_s"] = g_raw;
}

void BM_AcpResourceList(benchmark::State& state)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    benchroad::ServerRoad road(true);
    CCommonData& common = road.common();
    // Has to come before seed, which derives the user's stored password from this same common.
    benchroad::useBuiltInKey(common);
    const std::string shortPassword = benchroad::shortAdminPassword(common);
    seed(common, admin);
    // Follows seed because seed resets the database, which could otherwise undo the change.
    benchroad::setAdminPassword(admin, shortPassword);
    // The resources reach the live model as the start-up load puts them there.
    SqlFunctiond db(&common);
    db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    // Reads the rows seed has just written, so it cannot move above it. The empty CardMap means
    // there are no earlier cards to carry over.
    db.FillResourceData(common, CardMap(), false);
    const uint16_t port = road.port();
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // The logins run one after another, each on a new connection, so the rate is that of a
        // single client.
        for (unsigned i = 0; i < kLoginsPerIteration; ++i) {
            const long listed = listedResources(port);
            if (listed != static_cast<long>(kResources)) {
                std::printf("a login listed %ld resources of %u\n", listed, kResources);
                state.SkipWithError("a login did not list every resource");
                break;
            }
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        done += kLoginsPerIteration;
    }
    g_server = seconds > 0 ? done / seconds : 0;
    state.counters["lists_per_s"] = g_server;
    // Puts the configured admin password back and resets the database, so the bench rows do not
    // stay behind.
    benchroad::setAdminPassword(admin, testdb::settings().adminPassword);
    testdb::resetDatabase(admin);
}

// A fixed iteration count makes the library call each function once, so the costly seeding is not
// repeated while it searches for a suitable count.
BENCHMARK(BM_RawSelectSameRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AcpResourceList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    if (!benchroad::runBenchmarks(argc, argv)) return 1;
    // Both figures are rates, so a ratio below 1 means the server is slower than the plain select.
    if (g_raw > 0)
        std::printf("ACP login with its 10,000-resource list (3/12) to 3/22: server %8.1f /s  plain select of the "
                    "same rows %8.1f /s  ratio %.4f\n",
                    g_server, g_raw, g_server / g_raw);
    return 0;
}
