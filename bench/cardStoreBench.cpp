// Cost of the gateway-card writers and of the work-station gateway list:
// the update of a card with nine resources (eight radios and a workstation)
// through updateWEXLCardInTheDB, beside plain DELETEs and INSERTs of the same
// rows in one transaction; and the gateway list of a user who reaches 1000
// work-station gateways through getWsGUList, beside a plain SELECT of the same
// rows. Needs the throwaway MariaDB that scripts/bench starts; the database
// wexl there is emptied and filled once per benchmark.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "msgCards.h"
#include "msgDevice.h"
#include "testDatabase.h"

namespace {

constexpr uint16_t kCard = 7;
constexpr uint16_t kFirstResource = 701;
constexpr unsigned kGateways = 1000;
constexpr size_t kRequestLength = sizeof(AddModifyDeviceConfMsg) + 8;

std::string str(unsigned value) { return std::to_string(value); }

using Clock = std::chrono::steady_clock;
// Mean times under "update", "rawUpdate", "list" and "rawList". The benchmarks write them and
// printRatio reads them after the run.
std::map<std::string, double> g_meanMs;

// SkipWithError marks the benchmark but does not leave the calling function, so the caller has to
// return when this gives false.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

// Territory, groups 1 to 3 and the user "op" in group 1.
void baseRows(mysqlpp::Connection& admin)
{
    // Starts from an emptied database, then inserts from the top down: the county names region 1
    // and the psap names county 1, so the row referred to is there first.
    testdb::resetDatabase(admin);
    admin.query("insert into organization (org_id, org_name) values (1, 'org1')").exec();
    admin.query("insert into region (region_id, region_name, state_id) values (1, 'region1', 1)").exec();
    admin.query("insert into county (county_id, county_name, region_id) values (1, 'county1', 1)").exec();
    admin.query("insert into psap (psap_id, psap_name, county_id) values (1, 'psap1', 1)").exec();
    admin.query("insert into wexl_group (group_id, group_name) values (1, 'g1'), (2, 'g2'), (3, 'g3')").exec();
    admin.query("insert into user (user_id, user_name) values (4, 'op')").exec();
    // The gateways of fillGateways are in groups 1 and 2, so "op" reaches them through group 1
    // alone.
    admin.query("insert into user_groups (user_id, group_id) values (4, 1)").exec();
}

// The request of a card with eight radios and a workstation, each in two groups.
std::vector<uint8_t> cardRequest()
{
    // Zero-filled, so whatever is not set below goes out as 0 or as empty text, such as the
    // radios' phone numbers.
    std::vector<uint8_t> bytes(kRequestLength, 0);
    auto* msg = reinterpret_cast<AddModifyDeviceConfMsg*>(bytes.data());
    const uint16_t card = htons(kCard);
    // The fields written by offset are copied as bytes, already in network order; memcpy needs no
    // alignment at an odd offset such as 13.
    std::memcpy(bytes.data() + 13, &card, 2);
    const uint32_t ip = htonl(0x0A000007u);
    std::memcpy(bytes.data() + 131, &ip, 4);
    const uint16_t one = htons(1);
    std::memcpy(bytes.data() + 135, &one, 2);
    std::memcpy(bytes.data() + 141, &one, 2);
    msg->resourcesAmount = MAX_RESOURCE_ON_BOARD;
    for (unsigned i = 0; i < MAX_RESOURCE_ON_BOARD; ++i) {
        AddModifyResourcesConfig& r = msg->resources[i];
        // Index 8 is the workstation and the eight before it are radios, so the ids 701 to 708 are
        // radios and 709 is the workstation. The message says 0 and 1 for the two kinds where the
        // raw rows have res_type 1 and 2.
        r.type = i == 8 ? 1 : 0;
        r.id = htons(static_cast<uint16_t>(kFirstResource + i));
        std::snprintf(r.name, sizeof(r.name), "card7-port%u", i + 1);
        r.groups.groupsNum = htonl(2);
        // Fills all the group slots first, then the first two get real groups, matching groupsNum.
        // The filler reads the same in either byte order, so it needs no htonl.
        for (unsigned g = 0; g < MAX_GROUPS_PER_RESOURCE; ++g) r.groups.groupIds[g] = 0xFFFFFFFFu;
        r.groups.groupIds[0] = htonl(1);
        r.groups.groupIds[1] = htonl(2);
        if (i == 8) std::snprintf(r.sipPhoneNum, sizeof(r.sipPhoneNum), "7007");
    }
    std::snprintf(msg->trailerText, sizeof(msg->trailerText), "card7");
    return bytes;
}

// Stores the card once and then updates it with the same content in every iteration, so that each
// round rewrites the same nine resources and the work does not grow.
void BM_CardUpdate(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    const std::vector<uint8_t> request = cardRequest();
    double seconds = 0;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        baseRows(admin);
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        // The writers take a pointer they may write through, so they get a copy and request stays
        // as built.
        std::vector<uint8_t> copy = request;
        char psap[20] = {};
        // The update needs a card that exists. This insert is outside the measured time, and any
        // result but 0 ends the benchmark.
        if (db.insertCardAndResourcesToDB(reinterpret_cast<AddModifyDeviceConfMsg*>(copy.data()), kRequestLength,
                                          psap, 1) != 0) {
            state.SkipWithError("the card was not stored");
            return;
        }
        for (auto _ : state) {
            // A fresh copy and an empty set for each round, both made before the clock starts, so
            // one update cannot affect the next.
            copy = request;
            std::set<uint16_t> removed;
            const Clock::time_point start = Clock::now();
            const int8_t r = db.updateWEXLCardInTheDB(removed, htons(kCard),
                                                      reinterpret_cast<AddModifyDeviceConfMsg*>(copy.data()),
                                                      kRequestLength, psap, 1);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            // A failed update may stop early and look fast, so its time is not counted and the
            // benchmark ends with the result code.
            if (r != 0) {
                state.SkipWithError(("update result " + std::to_string(r)).c_str());
                return;
            }
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["update"] = 1000 * seconds / state.iterations();
}

// The rows the update deletes and writes again, as plain statements.
std::vector<std::string> rawCardStatements()
{
    // Gives " between 701 and 709", the same nine ids cardRequest() uses.
    const std::string range = " between " + str(kFirstResource) + " and " + str(kFirstResource + 8);
    // The deletes come before the inserts because the same ids are written again. In the first
    // round they find nothing, as baseRows() makes no card. begin and the commit at the end make
    // one transaction of it all.
    std::vector<std::string> s = {"begin",
                                  "delete from wexl_card where card_id = " + str(kCard),
                                  "delete from res_element where res_id" + range,
                                  "delete from radio_details where res_id" + range,
                                  "delete from res_groups where resource_id" + range,
                                  "insert into wexl_card (card_id, card_ip, psap_id, organization_id, user_id, "
                                  "card_name) values (" + str(kCard) + ", '10.0.0.7', 1, 1, 1, 'card7')",
                                  "replace into card_versions (card_id) values (" + str(kCard) + ")"};
    for (unsigned i = 0; i < MAX_RESOURCE_ON_BOARD; ++i) {
        const std::string id = str(kFirstResource + i);
        s.push_back("insert into res_element (res_id, res_name, res_type, card_id, user_id, sip_phone_num) values (" +
                    id + ", 'card7-port" + str(i + 1) + "', " + (i == 8 ? "2" : "1") + ", " + str(kCard) + ", 1, '" +
                    (i == 8 ? "7007" : "") + "')");
        s.push_back("insert into res_groups (resource_id, last_modify, group_id) values (" + id + ", now(), 1)");
        s.push_back("insert into res_groups (resource_id, last_modify, group_id) values (" + id + ", now(), 2)");
        // Radios alone have a details row, so the workstation at index 8 gets three statements and
        // a radio four.
        if (i != 8) s.push_back("insert into radio_details (res_id) values (" + id + ")");
    }
    s.push_back("commit");
    return s;
}

void BM_RawCardRewrite(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    // Built once, before the loop, so putting the SQL together is not part of the raw time.
    const std::vector<std::string> statements = rawCardStatements();
    double seconds = 0;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        baseRows(admin);
        mysqlpp::Connection connection(true);
        testdb::connect(connection);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            // All on one connection, since a transaction belongs to the connection that began it.
            // Every statement is a round trip of its own.
            for (const std::string& statement : statements) connection.query(statement).exec();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
        // Counts the statements, begin and commit among them: 7 before the resources, 9 * 3 + 8 =
        // 35 for them and the commit make 43.
        state.counters["rows"] = static_cast<double>(statements.size());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["rawUpdate"] = 1000 * seconds / state.iterations();
}

// 1000 cards, each with one work-station gateway in groups 1 and 2.
void fillGateways()
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    baseRows(admin);
    // A common table expression that counts from 1 to 1000. It is put between the column list and
    // the select of the three inserts below, so one statement each fills a table.
    const std::string seq = "with recursive n (i) as (select 1 union all select i + 1 from n where i < " +
                            str(kGateways) + ") ";
    admin.query("insert into wexl_card (card_id, card_ip, psap_id, organization_id) " + seq +
                "select i, concat('10.1.', i div 250, '.', i mod 250), 1, 1 from n")
        .exec();
    // Resource ids are the card's number plus 1000, so 1001 to 2000, and the group rows below rely
    // on the same sum.
    admin.query("insert into res_element (res_id, res_name, res_type, card_id) " + seq +
                "select 1000 + i, concat('ws', i), 2, i from n")
        .exec();
    // The cross join with the two group numbers yields 2000 rows. A gateway thus belongs to two
    // groups, one of which "op" is not in.
    admin.query("insert into res_groups (resource_id, group_id) " + seq +
                "select 1000 + i, g from n, (select 1 as g union all select 2) groups")
        .exec();
}

void BM_WsGUList(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    double seconds = 0;
    try {
        fillGateways();
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        for (auto _ : state) {
            // Declared inside the loop, so every call starts with an empty list; making and
            // freeing it falls outside the clock.
            std::vector<sWsGUListMsg> messages;
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(db.getWsGUList(messages, "op"));
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            // Assigned, not added up, so the counter shows the message count of the last
            // iteration.
            state.counters["messages"] = static_cast<double>(messages.size());
        }
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["list"] = 1000 * seconds / state.iterations();
}

// Reads address and name of the 1000 gateways with one join and no look at users or groups. That
// still gives the rows "op" may see, because fillGateways() puts all of them in group 1.
void BM_RawGatewaySelect(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    double seconds = 0;
    try {
        fillGateways();
        mysqlpp::Connection connection(true);
        testdb::connect(connection);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            mysqlpp::StoreQueryResult rows =
                connection.query("select inet_aton(c.card_ip), r.res_name from res_element r join wexl_card c on "
                                 "c.card_id = r.card_id where r.res_type = 2")
                    .store();
            // store() has fetched the whole result by now, so the time covers the transfer of the
            // rows and not just the query.
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            benchmark::DoNotOptimize(rows.num_rows());
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["rawList"] = 1000 * seconds / state.iterations();
}

// Prints nothing when either mean is missing, as after a filtered or skipped benchmark. The ratio
// is the system's time over the raw time, so 6 ms against 2 ms prints 3.00.
void printRatio(const char* what, const char* measured, const char* raw)
{
    const auto m = g_meanMs.find(measured);
    const auto r = g_meanMs.find(raw);
    if (m == g_meanMs.end() || r == g_meanMs.end() || r->second <= 0) return;
    std::printf("%s: %.3f ms, raw baseline: %.3f ms, ratio %.2f\n", what, m->second, r->second,
                m->second / r->second);
}

}  // namespace

int main(int argc, char** argv)
{
    // The order does not matter: every benchmark empties and fills the database itself, so one can
    // also be run alone with a filter.
    benchmark::RegisterBenchmark("BM_CardUpdate/resources:9", BM_CardUpdate)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_RawCardRewrite/resources:9", BM_RawCardRewrite)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_WsGUList/gateways:1000", BM_WsGUList)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_RawGatewaySelect/gateways:1000", BM_RawGatewaySelect)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    // Initialize takes the options it knows out of argv; whatever is left is reported and ends the
    // program before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The last two arguments must match the keys the benchmarks store under; with a mistyped one
    // the line would be silently absent.
    printRatio("card update with 9 resources (updateWEXLCardInTheDB)", "update", "rawUpdate");
    printRatio("work-station gateway list of 1000 gateways (getWsGUList)", "list", "rawList");
    return 0;
}
