// Cost of two network-table paths against the throwaway MariaDB of
// scripts/bench, each beside a raw baseline measured in the same run:
// - the list form of the multicast proxy records over a full table (100
//   proxies with 60 radios each), beside a plain SELECT of the same staged
//   rows and the plain DELETE and INSERT ... SELECT of the live table;
// - the card row reconciliation of one gateway registration, beside a plain
//   UPDATE of the same row.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "msgNetworkTables.h"
#include "testDatabase.h"

namespace {

// 100 proxies with 60 rows each make the 6000 rows that the benchmark names in main() spell out as
// plain text; change them together.
constexpr unsigned kProxies = 100;
constexpr unsigned kRowsPerProxy = 60;
// The 6000 proxy rows run round these 600 radios, so each radio is listed by ten proxies. With 60
// rows per proxy, no proxy lists a radio twice.
constexpr unsigned kRadios = 600;
// Kept in host order: the SQL text uses it as it is, and the call that takes network order wraps
// it in htons.
constexpr uint16_t kCard = 10;

std::string str(unsigned value) { return std::to_string(value); }

using Clock = std::chrono::steady_clock;
// Mean time per iteration under a short key. The library may enter a benchmark function several
// times while it settles the iteration count; each entry overwrites the value, so the last one
// stays.
std::map<std::string, double> g_meanMs;

// Marks the benchmark as skipped when the port variable is unset. The caller still has to return
// at once, before it opens a connection.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

// Joins the rows into multi-row inserts of at most 1000 each: 2500 rows go out as 1000, 1000 and
// 500. An empty list sends nothing. `head` carries everything before the word values, with or
// without a column list.
void insertRows(mysqlpp::Connection& admin, const std::string& head, const std::vector<std::string>& rows)
{
    std::string sql;
    for (size_t i = 0; i < rows.size(); ++i) {
        // An empty string marks the start of a statement, which is why it is cleared after each
        // send; later rows get only a comma.
        sql += sql.empty() ? head + " values " : std::string(",");
        sql += rows[i];
        if ((i + 1) % 1000 == 0 || i + 1 == rows.size()) {
            admin.query(sql).exec();
            sql.clear();
        }
    }
}

// A territory with a site per region, the radios' cards and the proxies' card,
// and a full staged and live multicast proxy table.
void fillDatabase()
{
    // The argument makes the connection throw on a failed statement, so an error in the filling
    // reaches the catch of the benchmark that asked for it.
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    testdb::resetDatabase(admin);
    admin.query("insert into organization (org_id, org_name) values (1, 'org1')").exec();
    admin.query("insert into region (region_id, region_name, state_id) values (1, 'North', 1)").exec();
    admin.query("insert into county (county_id, county_name, region_id) values (1, 'c1', 1)").exec();
    admin.query("insert into psap (psap_id, psap_name, county_id) values (1, 'Alpha', 1), (2, 'Beta', 1), "
                "(3, 'Gamma', 1)").exec();
    admin.query("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip) values "
                "(1, 1, 'north', '10.9.9.9')")
        .exec();
    // The reporting card moves between PSAPs 1 and 2; the others stay in 3.
    std::vector<std::string> cards{"(" + str(kCard) + ", '10.1.0.1', 1, 1)", "(20, '10.2.0.1', 3, 1)"};
    // Eight radios to a card make 75 cards, 100 to 174, each with its own third octet in the
    // address.
    for (unsigned c = 0; c < kRadios / 8; ++c) cards.push_back("(" + str(100 + c) + ", '10.3." + str(c) + ".1', 3, 1)");
    insertRows(admin, "insert into wexl_card (card_id, card_ip, psap_id, organization_id)", cards);
    std::vector<std::string> resources;
    // The card number here must agree with the cards made above: radio 17 becomes resource 1017 on
    // card 102, and the last one, 599, lands on card 174.
    for (unsigned r = 0; r < kRadios; ++r)
        resources.push_back("(" + str(1000 + r) + ", 'radio" + str(r) + "', " + str(100 + r / 8) + ")");
    for (unsigned p = 0; p < kProxies; ++p)
        resources.push_back("(" + str(5000 + p) + ", 'proxy" + str(p) + "', 20)");
    insertRows(admin, "insert into res_element (res_id, res_name, card_id)", resources);
    std::vector<std::string> proxyRows;
    for (unsigned p = 0; p < kProxies; ++p)
        for (unsigned i = 0; i < kRowsPerProxy; ++i)
            proxyRows.push_back("(" + str(1000 + (p * kRowsPerProxy + i) % kRadios) + ", " + str(i % 8) + ", '239.1." +
                                str(p) + "." + str(i + 1) + "', " + str(5000 + p) + ", " + str(i % 2) + ")");
    insertRows(admin, "insert into multicast_proxy_temp", proxyRows);
    // The live table starts as full as the staged one, so even the first timed delete has 6000
    // rows to remove.
    admin.query("insert into multicast_proxy select * from multicast_proxy_temp").exec();
}

// Fills the database once for the whole process, however often the benchmarks are entered. The
// flag is set only after the filling returned, so a run that threw is tried again from the reset
// by the next caller.
void prepare()
{
    static bool filled = false;
    if (filled) return;
    fillDatabase();
    filled = true;
}

// Times the one call that yields the records. The connection, the filling and the vector's
// construction and release stay outside the clock, and the record count of the last iteration is
// shown as a counter, so an empty result would be noticed beside its time.
void BM_McastProxyRecords(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    double seconds = 0;
    size_t records = 0;
    try {
        prepare();
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        for (auto _ : state) {
            std::vector<sMcastStaticProxyConfig> out;
            const Clock::time_point start = Clock::now();
            db.GetMcastStaticProxyConfig(out);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            records = out.size();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Seconds summed over the iterations become a mean in milliseconds: 0.5 s over 100 iterations
    // gives 5 ms.
    if (state.iterations() > 0) g_meanMs["mcast"] = 1000 * seconds / state.iterations();
    state.counters["records"] = static_cast<double>(records);
}

// The baseline does the same table work with bare statements: it fetches all staged rows to the
// client, then replaces the live rows in one transaction. The staged table is only read here, so
// the live one is full again after each pass and the next delete costs the same.
void BM_McastRawSelectAndCopy(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    mysqlpp::Connection connection(true);
    double seconds = 0;
    try {
        prepare();
        testdb::connect(connection);
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            mysqlpp::StoreQueryResult rows = connection.query("select * from multicast_proxy_temp").store();
            benchmark::DoNotOptimize(rows.num_rows());
            connection.query("begin").exec();
            connection.query("delete from multicast_proxy").exec();
            connection.query("insert into multicast_proxy select * from multicast_proxy_temp").exec();
            connection.query("commit").exec();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["mcastRaw"] = 1000 * seconds / state.iterations();
}

// Times the reconciliation of one card whose reported place flips between two states. The card
// number, organization and address go in network order, as a gateway's message would carry them.
void BM_CardReconcile(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    double seconds = 0;
    try {
        prepare();
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        unsigned n = 0;
        for (auto _ : state) {
            // Alternating PSAP and address, so every registration changes the row.
            CardTerrLocationData location{};
            std::snprintf(location.psap_name, sizeof(location.psap_name), "%s", n % 2 ? "Beta" : "Alpha");
            location.organizationID = htons(1);
            uint16_t psapId = 0;
            const uint32_t address = htonl(0x0a010001u + (n++ % 2));
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(
                db.checkModifyExistingWexlCardinDB(htons(kCard), 1, address, location, psapId, 1, 131338));
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const Cerror& e) {
        // The database layer's own error type has its own handler, so its text is reported with a
        // prefix that tells it from other failures.
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["card"] = 1000 * seconds / state.iterations();
}

// Writes the row that the reconciliation deals with, by its key and with no lookup before it. The
// statement text is built before the clock starts.
void BM_CardRawUpdate(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    mysqlpp::Connection connection(true);
    double seconds = 0;
    try {
        prepare();
        testdb::connect(connection);
        unsigned n = 0;
        for (auto _ : state) {
            const std::string sql = "update wexl_card set user_id=1, card_hw_type=2, card_ip='10.1.0." +
                                    str(1 + n % 2) + "', psap_id=" + str(1 + n % 2) +
                                    ", organization_id=1, net_sub_area=131338 where card_id=" + str(kCard);
            ++n;
            const Clock::time_point start = Clock::now();
            connection.query(sql).exec();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs["cardRaw"] = 1000 * seconds / state.iterations();
}

// Prints nothing when either mean is absent, as after a skip or when a filter left one benchmark
// out, or when the baseline is not above zero. 6 ms beside 2 ms prints a ratio of 3.00.
void printRatio(const char* what, const char* measured, const char* raw)
{
    const auto m = g_meanMs.find(measured);
    const auto r = g_meanMs.find(raw);
    if (m == g_meanMs.end() || r == g_meanMs.end() || r->second <= 0) return;
    std::printf("%s: %.3f ms, raw baseline: %.3f ms, ratio %.2f\n", what, m->second, r->second, m->second / r->second);
}

}  // namespace

int main(int argc, char** argv)
{
    // Manual time makes the library use the values given to SetIterationTime, so the setup inside
    // an iteration doesn't count.
    benchmark::RegisterBenchmark("BM_McastProxyRecords/proxies:100/rows:6000", BM_McastProxyRecords)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_McastRawSelectAndCopy/rows:6000", BM_McastRawSelectAndCopy)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_CardReconcile", BM_CardReconcile)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("BM_CardRawUpdate", BM_CardRawUpdate)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    // Leaves on an unknown argument before a benchmark has run, so the database is not touched.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The ratios come after the run, because the benchmarks fill the means as they finish.
    printRatio("multicast proxy records of a full table (100 proxies x 60 rows) with the live-table copy",
               "mcast", "mcastRaw");
    printRatio("card reconciliation per registration", "card", "cardRaw");
    return 0;
}
