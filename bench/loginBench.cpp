// ACP logins over real loopback TCP through the server's whole road, each up
// to the end of its access-list download (3/22), with 10,000 resources and
// 1,000 users stored; beside a raw frame echo of the same login message on
// the same loopback in the same run. Prints logins per second, the echo's
// round trips per second and their ratio. Needs the throwaway MariaDB that
// scripts/bench starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "clientMessages.h"
#include "serverRoad.h"
#include "testDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;
// The echo thread and the ACP client limit are both sized from this count. Three iterations of 200
// make 600 connections per benchmark.
constexpr unsigned kLoginsPerIteration = 200;
constexpr int kUsers = 1000;
constexpr int kResources = 10000;
// Both the seeded users and the login message use this one value. A login matches its stored row
// only while they agree.
const std::string kPassword = "Bench1!pw";

// Each benchmark sets its own rate and main reads both after the run. A rate stays 0 when its
// benchmark was filtered out or timed nothing.
double g_server = 0;
double g_raw = 0;

// Users count from 1, as the seeded names do: bench1 to bench1000.
protoclient::Bytes loginMessage(int user)
{
    return protoclient::login(MSG_PEER_ACP, "bench" + std::to_string(user), kPassword, "4.8");
}

void exec(mysqlpp::Connection& c, const std::string& sql) { c.query(sql).exec(); }

// Users, their group, and a card with its resources.
void seed(CCommonData& common, mysqlpp::Connection& admin)
{
    testdb::resetDatabase(admin);
    exec(admin, "use wexl");
    // The stored form is computed through `common`, so its key must be in place before seed runs.
    SqlFunctiond db(&common);
    db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    const std::string stored = db.storedPasswordForm(kPassword.c_str(), kPassword.size());
    // The resource series recurses to 10,000. A session limit below kResources would cut it short,
    // so raise this along with that constant.
    exec(admin, "set session max_recursive_iterations=20000");
    exec(admin, "insert into wexl_group (group_id, group_name) values (77, 'bench')");
    mysqlpp::Query users = admin.query();
    // All users share one stored password, computed once. Ids run from 1001 to 2000 beside names
    // bench1 to bench1000. The value goes in as an escaped binary literal, since it may hold bytes
    // that are not text.
    users << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) with recursive s(n) as (select 1 union all select n+1 from s where n<"
          << kUsers << ") select 1000+n, concat('bench', n), _binary" << mysqlpp::quote << stored
          << ", 1, 1, now(), now() from s";
    users.exec();
    // The user_info rows name PSAP 0 and organization 0, which this function does not insert, so
    // the key checks are off for this one statement.
    exec(admin, "set foreign_key_checks=0");
    exec(admin, "insert into user_info (user_id, psap_id, organization_id) select user_id, 0, 0 from user where "
                "user_id > 1000");
    exec(admin, "set foreign_key_checks=1");
    exec(admin, "insert into user_groups (user_id, group_id, user_priv, last_modify) select user_id, 77, 1, now() "
                "from user where user_id > 1000");
    // Parents go in before the rows that name them, as key checks are on again: region 1, county
    // 10, PSAP 12, card 7, then the resources.
    exec(admin, "insert into organization (org_id, org_name) values (3, 'Org')");
    exec(admin, "insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
    exec(admin, "insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
    exec(admin, "insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
    exec(admin, "insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (7, "
                "'10.1.2.7', 'Bench', 12, 3)");
    mysqlpp::Query resources = admin.query();
    // All 10,000 resources hang on card 7, with ids equal to their series number.
    resources << "insert into res_element (res_id, res_name, card_id) with recursive s(n) as (select 1 union all "
                 "select n+1 from s where n<"
              << kResources << ") select n, concat('res', n), 7 from s";
    resources.exec();
}

// Seconds for `count` logins, one after another, each read up to 3/22
// (`end` group/id); -1 when one did not finish.
template <class Connect>
double logins(Connect connect, unsigned count, uint8_t endGroup, uint8_t endId)
{
    // The clock covers connecting, sending, reading and the end of each connection's scope, so
    // both benchmarks carry the same client cost.
    const auto start = Clock::now();
    for (unsigned i = 0; i < count; ++i) {
        protoclient::Connection c = connect();
        // With 200 logins per call, i runs from 0 to 199 and users bench1 to bench200 log in, the
        // same ones in each iteration.
        if (!c.open() || !c.sendFrame(loginMessage(static_cast<int>(i % kUsers) + 1))) return -1;
        protoclient::Bytes reply;
        for (;;) {
            if (c.readFrame(reply, 10000) != protoclient::ReadResult::Frame) return -1;
            // The first two bytes of a frame are its group and id. Frames before the wanted one
            // are read and dropped.
            if (reply[0] == endGroup && reply[1] == endId) break;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_RawLoginEcho(benchmark::State& state)
{
    protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
    const uint16_t port = listener.port();
    std::thread echo([&listener] {
        // Serves exactly 200 * 3 = 600 connections, so the 3 must match the Iterations(3) at
        // registration. With more iterations the later connections would find nobody accepting;
        // with fewer, the join would wait for an accept to give up.
        for (unsigned i = 0; i < kLoginsPerIteration * 3; ++i) {
            protoclient::Connection c = listener.accept(10000);
            protoclient::Bytes m;
            if (!c.open() || c.readFrame(m, 10000) != protoclient::ReadResult::Frame) return;
            c.sendFrame(m);
        }
    });
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        // The echo returns the login message itself, so the end marker 12/0 is that message's own
        // group and id, and one reply ends each round.
        const double s = logins([port] { return protoclient::Connection::connectTo("127.0.0.1", port); },
                                kLoginsPerIteration, 12, 0);
        if (s < 0) {
            state.SkipWithError("an echo did not come");
            break;
        }
        state.SetIterationTime(s);
        seconds += s;
        done += kLoginsPerIteration;
    }
    // The thread holds a reference to `listener`, so it must end before this function returns.
    // After a failed iteration it ends once an accept or read brings nothing.
    echo.join();
    g_raw = seconds > 0 ? done / seconds : 0;
    state.counters["round_trips_per_s"] = g_raw;
}

void BM_AcpLoginToEnd(benchmark::State& state)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    benchroad::ServerRoad road(true);
    CCommonData& common = road.common();
    benchroad::useBuiltInKey(common);
    // The run makes 600 logins. A limit of 800 leaves room for all of them even if no earlier
    // session has been released yet.
    common.maxACPClients = kLoginsPerIteration * 4;
    const std::string shortPassword = benchroad::shortAdminPassword(common);
    seed(common, admin);
    benchroad::setAdminPassword(admin, shortPassword);
    const uint16_t port = road.port();
    double seconds = 0;
    unsigned done = 0;
    for (auto _ : state) {
        const double s = logins([port] { return protoclient::Connection::connectTo("127.0.0.1", port); },
                                kLoginsPerIteration, 3, 22);
        if (s < 0) {
            state.SkipWithError("a login did not reach 3/22");
            break;
        }
        state.SetIterationTime(s);
        seconds += s;
        done += kLoginsPerIteration;
    }
    g_server = seconds > 0 ? done / seconds : 0;
    state.counters["logins_per_s"] = g_server;
    // The configured administrator password goes back in before the reset clears the seeded rows,
    // so the database does not keep this benchmark's state.
    benchroad::setAdminPassword(admin, testdb::settings().adminPassword);
    testdb::resetDatabase(admin);
}

// Manual time makes the library report the seconds measured in logins(), leaving out thread and
// database setup.
BENCHMARK(BM_RawLoginEcho)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AcpLoginToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    if (!benchroad::runBenchmarks(argc, argv)) return 1;
    // Without an echo rate there is nothing to divide by, so no line is printed. As an example,
    // 500 logins against 10,000 echoes per second print a ratio of 0.0500.
    if (g_raw > 0)
        std::printf("ACP login to 3/22: server %8.0f /s  raw login echo %8.0f /s  ratio %.4f\n", g_server, g_raw,
                    g_server / g_raw);
    return 0;
}
