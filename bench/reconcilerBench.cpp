// Cost of reconciling an unchanged 9-resource report of a gateway that
// registers again (after a server restart every gateway does) through
// CTargetConfigDetector::DetectCardResUpdate, beside the raw statements of
// the card check it cannot avoid (the card's PSAP, the reported PSAP's
// territory, the card row's rewrite) on a plain connection. Needs the
// throwaway MariaDB that scripts/bench starts. Only measured; the printed
// ratio is reconciler time over raw time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "msgDevice.h"
#include "msgGatewayReport.h"
#include "testDatabase.h"

namespace {

// The SQL texts below write the same card as a plain 7, so they have to change with it.
constexpr unsigned kCard = 7;
constexpr unsigned kResources = 9;
// One iteration covers 100 registrations, so the means below are per hundred, not per
// registration.
constexpr int kRounds = 100;  // registrations per iteration
using Clock = std::chrono::steady_clock;
std::map<std::string, double> g_meanMs;

// Without the port variable the benchmark is marked as skipped, and the caller returns before it
// connects.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

// Resets the database and writes the one card with its territory and resources. Names and numbers
// must agree with report(): PSAP Gainesville, county 10, region 1, organization 5. A difference
// would turn the unchanged report into a change. Both benchmarks call this on each entry, so they
// start from equal rows.
void fillRows(mysqlpp::Connection& admin)
{
    testdb::resetDatabase(admin);
    auto exec = [&admin](const std::string& sql) { admin.query(sql).exec(); };
    exec("use wexl");
    exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
    exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
    exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
    exec("insert into organization (org_id, org_name) values (5, 'Fire')");
    exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
    exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id, card_hw_type) values (7, "
         "'10.0.0.7', 'Gateway North', 100, 5, 3)");
    // Resources 40 to 48 are named after their number, res40 to res48, and report() builds the
    // same pairs.
    for (unsigned id = 40; id < 40 + kResources; ++id) {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) + ", 'res" +
             std::to_string(id) + "', 1, 7)");
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(id) + ", 1)");
    }
}

// Builds the gateway's message for the rows of fillRows(). Part of it is written through byte
// offsets, so a change in the message's layout has to be followed here by hand. Multi-byte numbers
// are in network order.
TCP_TARGET_CONFIG_MSG report()
{
    TCP_TARGET_CONFIG_MSG m;
    // Clears the whole message first, so what isn't set below goes out as zero or as an empty
    // text.
    std::memset(&m, 0, sizeof(m));
    uint8_t* b = reinterpret_cast<uint8_t*>(&m);
    m.cardId = htons(kCard);
    std::strcpy(m.psap_name, "Gainesville");
    const uint16_t county = htons(10), region = htons(1), org = htons(5);
    std::memcpy(b + 30, &county, 2);
    std::memcpy(b + 32, &region, 2);
    std::memcpy(b + 36, &org, 2);
    b[450] = 2;
    // The mask 255.255.255.0.
    const uint32_t mask = htonl(0xffffff00u);
    std::memcpy(b + 458, &mask, 4);
    // The number of records, in the byte just before the first of them.
    b[464] = kResources;
    for (unsigned i = 0; i < kResources; ++i) {
        ResourceDetailsForOMC r;
        std::memset(&r, 0, sizeof(r));
        r.resourceUniqueId = htons(static_cast<uint16_t>(40 + i));
        std::snprintf(r.resourceName, sizeof(r.resourceName), "res%u", 40 + i);
        // Records follow each other from byte 465 in steps of 58: the third one, i = 2, starts at
        // 465 + 116 = 581. The step has to equal the record's size, or the records would overlap
        // or leave gaps.
        std::memcpy(b + 465 + 58 * i, &r, sizeof(r));
    }
    return m;
}

// Loads the card and its resources into memory as a server would hold them, lets one report settle
// the card, then times repeats of that same report. The filling, the loading and the settling call
// stay outside the clock.
void BM_ReconcileUnchanged(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    common.confServerData.siteMode = 1;
    SqlFunctiond db(&common);
    double seconds = 0;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        // With no resources in memory, the reports would be compared with nothing, so the
        // benchmark gives up here.
        if (db.FillResourceData(common, {}, false) <= 0) {
            state.SkipWithError("no resources loaded");
            return;
        }
        CTargetConfigDetector detector(common, db);
        const TCP_TARGET_CONFIG_MSG m = report();
        ClientData client(77, htonl(0x0a000007u));
        // The map is keyed by the card number in network order. A card that was not loaded makes
        // at() throw, and the handler below reports it.
        CardData& card = common.cardMap.at(htons(kCard));
        bool changed = false;
        detector.DetectCardResUpdate(client, m, card, "North", changed);  // the first one settles the card
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kRounds; ++i) detector.DetectCardResUpdate(client, m, card, "North", changed);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            // Looked at after the clock has stopped. A change or an alarm means that another path
            // was timed, so the function returns without storing a mean, and no ratio is printed.
            if (changed || !detector.detectedAlarms().empty()) {
                state.SkipWithError("the report was not unchanged");
                return;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["reconciler"] = 1e3 * seconds / state.iterations();
}

// Sends the three statements of the card check 100 times per iteration, 300 in all, with constant
// texts. After the first round the row already holds the values that the update writes, which
// matches a gateway that reports nothing new. Both selects fetch their full result.
void BM_ReconcileRaw(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    double seconds = 0;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        mysqlpp::Connection connection(true);
        testdb::connect(connection);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < kRounds; ++i) {
                connection.query("select psap_id from wexl_card where card_id = 7").store();
                connection
                    .query("select psap.psap_id,county.county_id,region.region_id from psap,county,region where "
                           "psap.psap_name = 'Gainesville' and psap.county_id = county.county_id and "
                           "county.region_id = region.region_id")
                    .store();
                connection
                    .query("update wexl_card set user_id = 1, card_hw_type = 3, card_ip = '10.0.0.7', psap_id = 100, "
                           "organization_id = 5, net_sub_area = 0 where card_id = 7")
                    .exec();
            }
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["raw"] = 1e3 * seconds / state.iterations();
}

}  // namespace

int main(int argc, char** argv)
{
    // The x100 in the names is plain text and has to follow kRounds.
    benchmark::RegisterBenchmark("BM_ReconcileUnchanged/9_resources_x100", BM_ReconcileUnchanged)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_ReconcileRaw/card_check_statements_x100", BM_ReconcileRaw)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto reconciler = g_meanMs.find("reconciler");
    const auto raw = g_meanMs.find("raw");
    // The line needs both means and a baseline above zero; a skipped or filtered benchmark leaves
    // it out. 45 ms beside 30 ms prints a ratio of 1.50. Both are per 100 registrations, so the
    // factor cancels out.
    if (reconciler != g_meanMs.end() && raw != g_meanMs.end() && raw->second > 0)
        std::printf("unchanged 9-resource report, 100 registrations: %.1f ms, raw card-check statements: %.1f ms, "
                    "ratio %.2f\n",
                    reconciler->second, raw->second, reconciler->second / raw->second);
    return 0;
}
