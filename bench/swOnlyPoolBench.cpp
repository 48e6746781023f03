// Cost of two writers of the device layer against the throwaway MariaDB that
// scripts/bench starts, each beside a raw baseline on a plain connection:
// - a software-only position's login taking a pool id from a 1000-row pool of
//   which 990 rows are held (the user has no row and no row is unused, so all
//   three lookups run), beside a plain SELECT of the oldest released row and
//   the UPDATE of it; the id is given back, untimed, after each iteration;
// - a gateway's voters (4 voters of 64 radios each) stored by SetGUVoters,
//   beside plain multi-row INSERTs of the same rows in one transaction.
// Only measured; the printed ratio is writer time over raw time.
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
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "msgVoters.h"
#include "testDatabase.h"

namespace {

constexpr unsigned kPoolRows = 1000;
constexpr unsigned kReleasedRows = 10;
// The pool ids run from 4096 to 5095. They fit the 16-bit id that getRPDFLId returns and stay
// clear of 0 and 65534, the two results BM_PoolLogin takes as no id.
constexpr unsigned kFirstPoolId = 4096;
constexpr uint16_t kVoterCard = 1;
constexpr unsigned kVoters = 4;
constexpr unsigned kRadiosPerVoter = 64;
// Radios take ids 1000 to 1255 and voters 100 to 103. Both kinds are rows of res_element, so the
// two ranges must not overlap, and both must fit the 16 bits that htons converts.
constexpr unsigned kFirstRadio = 1000;
constexpr unsigned kFirstVoter = 100;

using Clock = std::chrono::steady_clock;
// Mean time per iteration in microseconds, under the keys that main looks up. The library may call
// a benchmark function several times with growing iteration counts; each completed call overwrites
// its entry, so the last one is printed. A call that ends early writes nothing.
std::map<std::string, double> g_meanUs;

std::string str(unsigned value) { return std::to_string(value); }

// Tests only that the variable is set, not that the port answers; a failed connection shows up
// later as an exception. The caller has to return on false, before it touches the database.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

void fillPool()
{
    // With true, MySQL++ reports errors as exceptions, which the catch blocks of the benchmarks
    // turn into a skipped run.
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    testdb::resetDatabase(admin);
    std::string rows;
    for (unsigned i = 0; i < kPoolRows; ++i) {
        // A released row has a zero start_at and a real end_at, a held row the reverse. The first
        // ten rows are the released ones.
        const bool released = i < kReleasedRows;
        // For i = 0 this gives id 4096, user 0 and an end ten minutes ago; for i = 9, id 4105 and
        // one minute ago. From i = 10 on the row is held, starting with id 4106 and user 110. The
        // end times differ by a minute each, so the oldest released row is unambiguous.
        rows += std::string(rows.empty() ? "" : ",") + "(" + str(kFirstPoolId + i) + "," + str(i + 1) + "," +
                (released ? "0" : str(100 + i)) + "," +
                (released ? "'0000-00-00 00:00:00'" : "now()") + "," +
                (released ? "now() - interval " + str(kReleasedRows - i) + " minute" : "'0000-00-00 00:00:00'") +
                ")";
    }
    admin.query("insert into sw_only_res_id (res_id, user_id, socket, start_at, end_at) values " + rows).exec();
}

// Each iteration: a new user logs in (timed) and out again (untimed).
void BM_PoolLogin(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    double seconds = 0;
    // The counter is raised before use, so the first user is 100001. The held rows carry users 110
    // to 1099, so a login never meets a row of its own user, and no user comes twice within a run.
    uint32_t user = 100000;
    try {
        fillPool();
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        for (auto _ : state) {
            ++user;
            // The clock covers the login call alone. The registration in main asks for manual
            // time, so the value given to SetIterationTime is what the library reports, and the
            // release further down stays out of it.
            const Clock::time_point start = Clock::now();
            const uint16_t id = db.getRPDFLId(user, 7, 0);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            // Leaving here skips the assignment after the loop, so a run that got no id leaves no
            // mean behind.
            if (id == 0 || id == 65534) {
                state.SkipWithError("no pool id");
                return;
            }
            // Only ten rows start out released, so the id has to go back before the next login;
            // otherwise later iterations would meet a fuller pool than the first.
            db.updateSWOnlyDB(7, user);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Seconds become microseconds per iteration: 0.5 s over 1000 iterations is stored as 500. The
    // check avoids a division by zero when no iteration ran.
    if (state.iterations() > 0) g_meanUs["pool/server"] = 1e6 * seconds / state.iterations();
}

void BM_PoolRaw(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    mysqlpp::Connection connection(true);
    double seconds = 0;
    unsigned user = 100000;
    try {
        fillPool();
        testdb::connect(connection);
        for (auto _ : state) {
            ++user;
            const Clock::time_point start = Clock::now();
            // The first ten picks are 4096 to 4105 in that order, because a row given back gets
            // the current time as its end and so queues behind those not yet used.
            mysqlpp::StoreQueryResult rows =
                connection.query("select res_id from sw_only_res_id where end_at>'0000-00-00 00:00:00' order by "
                                 "end_at limit 1")
                    .store();
            // The first row is read without a check for an empty result; the untimed UPDATE at the
            // end of each iteration keeps a released row available.
            const std::string id(rows[0][0].data(), rows[0][0].length());
            connection
                .query("update sw_only_res_id set start_at=now(), end_at='0000-00-00 00:00:00', user_id=" + str(user) +
                       ", socket=7, sub_type=1 where res_id=" + id)
                .exec();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            // Restores the zero start and real end that the SELECT looks for. The clock has
            // already been read, so this statement is not counted.
            connection
                .query("update sw_only_res_id set start_at='0000-00-00 00:00:00', end_at=now(), socket=0 where res_id=" +
                       id)
                .exec();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanUs["pool/raw"] = 1e6 * seconds / state.iterations();
}

// Card 1 with 256 radios, groups 1 and 2; the voters are written by the benchmark.
void fillVoterCard()
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    testdb::resetDatabase(admin);
    // The card row names psap 0 and organization 0, for which no rows are inserted here, so the
    // checks are off for that one insert. The setting belongs to this session and is turned on
    // again before the groups and radios go in.
    admin.query("set foreign_key_checks = 0").exec();
    admin.query("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (1, '10.0.0.1', 0, 0)")
        .exec();
    admin.query("set foreign_key_checks = 1").exec();
    admin.query("insert into wexl_group (group_id, group_name) values (1, 'g1'), (2, 'g2')").exec();
    std::string rows;
    // Builds 256 rows, from radio 1000 to radio 1255. These are the very ids voterList hands out:
    // voter 3 with r = 63 gives 1000 + 3 * 64 + 63 = 1255.
    for (unsigned r = 0; r < kVoters * kRadiosPerVoter; ++r)
        rows += std::string(rows.empty() ? "" : ",") + "(" + str(kFirstRadio + r) + ",'radio" + str(r) + "',1,1)";
    admin.query("insert into res_element (res_id, res_name, res_type, card_id) values " + rows).exec();
}

// Builds the request for 4 voters. Voter 0 gets id 100 and radios 1000 to 1063, voter 1 gets id
// 101 and radios 1064 to 1127, so no radio belongs to two voters. Ids and the group count are put
// in network byte order, while votersNum and radiosNum are assigned as they are.
std::unique_ptr<sVotersShort> voterList()
{
    auto list = std::make_unique<sVotersShort>();
    std::memset(list.get(), 0, sizeof(*list));
    list->votersNum = kVoters;
    for (unsigned v = 0; v < kVoters; ++v) {
        VoterShort& voter = list->voters[v];
        voter.resource.resId = htons(static_cast<uint16_t>(kFirstVoter + v));
        std::snprintf(voter.resource.resName, sizeof(voter.resource.resName), "voter%u", v);
        voter.groups.groupsNum = htonl(2);
        // Fills every group slot first, then the next two lines overwrite slots 0 and 1. All ones
        // reads the same in either byte order, so no conversion is needed.
        for (unsigned g = 0; g < MAX_GROUPS_PER_RESOURCE; ++g) voter.groups.groupIds[g] = 0xFFFFFFFFu;
        voter.groups.groupIds[0] = htonl(1);
        voter.groups.groupIds[1] = htonl(2);
        voter.radiosNum = kRadiosPerVoter;
        for (unsigned r = 0; r < kRadiosPerVoter; ++r)
            voter.radios[r].radioId = htons(static_cast<uint16_t>(kFirstRadio + v * kRadiosPerVoter + r));
    }
    return list;
}

void BM_SetGUVoters(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    double seconds = 0;
    try {
        fillVoterCard();
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        for (auto _ : state) {
            // The list and the vector are made anew before the clock starts, so building them is
            // not timed and no call sees what an earlier one left in them.
            auto list = voterList();
            std::vector<uint16_t> removed;
            const Clock::time_point start = Clock::now();
            const int result = db.SetGUVoters(removed, htons(kVoterCard), *list);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            // Any result but 0 ends the run without a mean, so a failed store cannot enter the
            // ratio.
            if (result != 0) {
                state.SkipWithError("SetGUVoters failed");
                return;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanUs["voters/server"] = 1e6 * seconds / state.iterations();
}

// The rows SetGUVoters leaves, written anew with one statement per table.
void BM_VotersRaw(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    mysqlpp::Connection connection(true);
    double seconds = 0;
    // The value lists are put together once, before the loop, so the timed part only joins them
    // into statements and runs them. They hold 4 elements, 4 details, 8 voter groups, 256 links
    // and 512 radio groups.
    std::string elements, details, voterGroups, links, radioGroups, voterIds, radioIds;
    for (unsigned v = 0; v < kVoters; ++v) {
        const std::string id = str(kFirstVoter + v);
        const char* sep = v ? "," : "";
        elements += sep + ("(" + id + ",'voter" + str(v) + "',10,1,now())");
        details += sep + ("(" + id + ",now())");
        voterGroups += sep + ("(" + id + ",now(),1),(" + id + ",now(),2)");
        voterIds += sep + id;
        for (unsigned r = 0; r < kRadiosPerVoter; ++r) {
            const std::string radio = str(kFirstRadio + v * kRadiosPerVoter + r);
            // The radio lists run on across voters, so only the very first radio goes without a
            // comma; testing r alone would lose the comma at v = 1, r = 0.
            const char* rsep = (v || r) ? "," : "";
            links += rsep + ("(" + id + "," + radio + ",1,0,now(),0)");
            radioGroups += rsep + ("(" + radio + ",now(),1),(" + radio + ",now(),2)");
            radioIds += rsep + radio;
        }
    }
    try {
        fillVoterCard();
        testdb::connect(connection);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            // One transaction spans the deletes and inserts, and the commit is inside the timed
            // span too.
            connection.query("begin").exec();
            // The deletes clear what the previous iteration wrote, so each iteration inserts the
            // same rows. The radios keep their own res_element rows from fillVoterCard, since only
            // voter ids are deleted there.
            connection.query("delete from radio_details where res_id in (" + voterIds + ")").exec();
            connection.query("delete from res_groups where resource_id in (" + voterIds + "," + radioIds + ")").exec();
            connection.query("delete from res_element where res_id in (" + voterIds + ")").exec();
            connection.query("delete from voter_res where voter_id in (" + voterIds + ")").exec();
            connection.query("insert into res_element (res_id, res_name, res_type, card_id, last_modify) values " +
                             elements)
                .exec();
            connection.query("insert into radio_details (res_id, last_modify) values " + details).exec();
            // This insert and the two after it name no columns, so the value lists must follow the
            // column order of the tables.
            connection.query("insert into res_groups values " + voterGroups).exec();
            connection.query("insert into voter_res values " + links).exec();
            connection.query("insert into res_groups values " + radioGroups).exec();
            connection.query("commit").exec();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanUs["voters/raw"] = 1e6 * seconds / state.iterations();
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::RegisterBenchmark("BM_PoolLogin/getRPDFLId_990_of_1000_held", BM_PoolLogin)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_PoolRaw/select_update", BM_PoolRaw)->Unit(benchmark::kMicrosecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_SetGUVoters/4_voters_64_radios", BM_SetGUVoters)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_VotersRaw/multi_row_inserts", BM_VotersRaw)
        ->Unit(benchmark::kMicrosecond)
        ->UseManualTime();
    // Initialize takes the library's own options out of argv; whatever is left over is then
    // reported as unrecognized and ends the program.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The server and raw strings must match the keys the benchmarks write into g_meanUs exactly; a
    // mismatch would drop the line without a message.
    const struct {
        const char* name;
        const char* server;
        const char* raw;
        const char* baseline;
    } pairs[] = {{"pool login (990 of 1000 held)", "pool/server", "pool/raw", "raw SELECT + UPDATE of the row"},
                 {"SetGUVoters (4 voters x 64 radios)", "voters/server", "voters/raw",
                  "raw multi-row INSERTs of the same rows"}};
    for (const auto& p : pairs) {
        const auto served = g_meanUs.find(p.server);
        const auto raw = g_meanUs.find(p.raw);
        // A pair is printed only when both halves finished, so a filtered or skipped benchmark
        // leaves its line out. The test for a positive raw mean guards the division.
        if (served == g_meanUs.end() || raw == g_meanUs.end() || raw->second <= 0) continue;
        std::printf("%s: %.0f us, %s: %.0f us, ratio %.2f\n", p.name, served->second, p.baseline, raw->second,
                    served->second / raw->second);
    }
    return 0;
}
