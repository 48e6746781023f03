// Cost of storing the resources a registering gateway card reports: its nine
// resources (eight radios and a workstation) through the reported-resource
// insertion with a default group set, and the radio details of each radio,
// into an empty installation and into one holding 10000 resources. Beside it
// a raw baseline: plain INSERTs of the same rows, one statement per row, on a
// plain connection. Needs the throwaway MariaDB that scripts/bench starts; the
// database wexl there is emptied and filled once per size.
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
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "msgDevice.h"
#include "testDatabase.h"

namespace {

constexpr unsigned kExistingSizes[] = {0, 10000};
constexpr unsigned kResourcesPerExistingCard = 5;
// Has to stay above the highest card number fillDatabase hands out, which is 2000 for 10000
// resources at five a card, or two cards would share the number.
constexpr uint16_t kCard = 4000;        // the registering card
// The nine ids run from 60001 to 60009: above every filled resource, so removeCardResources
// touches none of those, and still within 16 bits.
constexpr uint16_t kFirstResource = 60001;
constexpr unsigned kWorkstation = 8;    // the card's ninth resource; the others are radios
const std::set<uint32_t> kDefaultGroups{1, 2, 3};

std::string str(unsigned value) { return std::to_string(value); }

// Rows "(...)" sent as multi-row INSERTs of up to 1000 rows.
class BulkInsert {
public:
    // Keeps a reference, so the connection must outlive this object. No destructor sends a
    // remainder: the caller ends with flush, or up to 999 rows stay unsent.
    BulkInsert(mysqlpp::Connection& connection, std::string head) : connection_(connection), head_(std::move(head)) {}
    void add(const std::string& row)
    {
        // An empty sql_ marks the start of a statement and takes the head; later rows are joined
        // by a comma. flush clears the text, so row 1001 starts with the head again.
        sql_ += sql_.empty() ? head_ + " values " : std::string(",");
        sql_ += row;
        if (++rows_ == 1000) flush();
    }
    void flush()
    {
        // With existing at 0 the resource, membership and radio batches get no row, and an empty
        // statement must not be sent.
        if (rows_ == 0) return;
        connection_.query(sql_).exec();
        sql_.clear();
        rows_ = 0;
    }

private:
    mysqlpp::Connection& connection_;
    std::string head_;
    std::string sql_;
    unsigned rows_ = 0;
};

// Empties database wexl (seed rows kept) and fills it with a territory, the
// registering card, groups 1 to 20 and `existing` resources on other cards,
// each with two groups, radio details for the radios and a SIP number for
// every fifth.
void fillDatabase(unsigned existing)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    testdb::resetDatabase(admin);
    // One transaction around the whole fill spares a commit per statement; an exception on the way
    // leaves before the commit.
    admin.query("start transaction").exec();
    admin.query("insert into organization (org_id, org_name) values (1, 'org1')").exec();
    admin.query("insert into region (region_id, region_name, state_id) values (1, 'region1', 1)").exec();
    admin.query("insert into county (county_id, county_name, region_id) values (1, 'county1', 1)").exec();
    admin.query("insert into psap (psap_id, psap_name, county_id, latitude, longitude) values "
                "(1, 'psap1', 1, 25.5, -80.25)")
        .exec();
    BulkInsert group(admin, "insert into wexl_group (group_id, group_name)");
    for (unsigned g = 1; g <= 20; ++g) group.add("(" + str(g) + ", 'group" + str(g) + "')");
    group.flush();

    // Rounds up, so a partly filled last card still gets its row: 10000 resources need 2000 cards,
    // 11 would need 3, and 0 gives 4 / 5 = 0.
    const unsigned cards = (existing + kResourcesPerExistingCard - 1) / kResourcesPerExistingCard;
    BulkInsert card(admin, "insert into wexl_card (card_id, card_ip, psap_id, organization_id)");
    // Splitting by 250 keeps both middle parts of the address in range and the pair distinct per
    // card: card 251 gives 1 and 1, card 2000 gives 8 and 0, so the 99 of the registering card is
    // not reached.
    for (unsigned c = 1; c <= cards; ++c)
        card.add("(" + str(c) + ", '10." + str(c / 250) + "." + str(c % 250) + ".1', 1, 1)");
    card.add("(" + str(kCard) + ", '10.99.0.1', 1, 1)");
    card.flush();

    BulkInsert resource(admin, "insert into res_element (res_id, res_name, res_type, card_id, sip_phone_num)");
    BulkInsert membership(admin, "insert into res_groups (resource_id, last_modify, group_id)");
    BulkInsert radio(admin, "insert into radio_details (res_id, radio_ptt_priority, radio_type, radio_interface)");
    for (unsigned r = 1; r <= existing; ++r) {
        // Every fifth resource closes its card as the workstation: 1 to 4 are the radios of card 1
        // and 5 its workstation, and 6 starts card 2 through 1 + (6 - 1) / 5.
        const bool workstation = r % kResourcesPerExistingCard == 0;
        resource.add("(" + str(r) + ", 'res" + str(r) + "', " + (workstation ? "2" : "1") + ", " +
                     str(1 + (r - 1) / kResourcesPerExistingCard) + ", '" + (workstation ? "5" + str(r) : "") + "')");
        membership.add("(" + str(r) + ", now(), " + str(1 + r % 20) + ")");
        // The two groups differ for every r: the terms r and 7r + 3 are 6r + 3 apart, an odd
        // number and so never a multiple of 20. Resource 1 gets groups 2 and 11.
        membership.add("(" + str(r) + ", now(), " + str(1 + (r * 7 + 3) % 20) + ")");
        if (!workstation) radio.add("(" + str(r) + ", " + str(r % 8) + ", " + str(1 + r % 4) + ", 1)");
    }
    resource.flush();
    membership.flush();
    radio.flush();
    admin.query("commit").exec();
}

void prepare(unsigned existing)
{
    // Remembers the loaded size across calls, since the library may run a benchmark function
    // several times to find an iteration count, and the raw baseline then uses the same data.
    static int loaded = -1;
    if (loaded == static_cast<int>(existing)) return;
    // Cleared first: if the fill throws, no size is taken as loaded and the next call fills again.
    loaded = -1;
    fillDatabase(existing);
    loaded = static_cast<int>(existing);
}

// The card's resources as its target-configuration report carries them.
std::vector<ResourceDetailsForOMC> cardReport()
{
    std::vector<ResourceDetailsForOMC> resources(MAX_RESOURCE_ON_BOARD);
    for (unsigned i = 0; i < resources.size(); ++i) {
        ResourceDetailsForOMC& r = resources[i];
        std::memset(&r, 0, sizeof(r));
        r.resourceUniqueId = htons(static_cast<uint16_t>(kFirstResource + i));
        std::snprintf(r.resourceName, sizeof(r.resourceName), "gw%u-port%u", kCard, i + 1);
        // Type 0 is a radio and 1 a workstation; the database column holds one more, 1 and 2, as
        // rawStatements and fillDatabase write it.
        r.resourceType = i == kWorkstation ? 1 : 0;
        if (i == kWorkstation) std::snprintf(r.sipPhoneNum, sizeof(r.sipPhoneNum), "7%u", kCard);
        r.WS_GU_priority = static_cast<uint8_t>(i);
        r.radioDetails.radioType = static_cast<uint8_t>(i % 4);
        // rawStatements writes 0 for this -1, the same shift by one as for the radio type, where 0
        // to 3 become 1 to 4.
        r.radioDetails.radioInterface = -1;
        r.radioDetails.flags = 0x04;
        r.radioDetails.silenceMs = 50;
    }
    return resources;
}

// Removes what one registration stored, outside the measured time.
void removeCardResources(mysqlpp::Connection& admin)
{
    // Both ends are included, so + 8 covers nine ids; it has to follow any change in the number of
    // resources a card reports.
    const std::string range = " between " + str(kFirstResource) + " and " + str(kFirstResource + 8);
    admin.query("delete from res_groups where resource_id" + range).exec();
    admin.query("delete from radio_details where res_id" + range).exec();
    admin.query("delete from res_element where res_id" + range).exec();
}

using Clock = std::chrono::steady_clock;

// Mean milliseconds per registration, by "store"/"raw" and size.
std::map<std::string, double> g_meanMs;
std::string resultKey(const char* what, unsigned existing) { return std::string(what) + "/" + str(existing); }

// The caller has to return on false: SkipWithError only marks the run and does not leave the
// function.
bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

void BM_ReportedCardStore(benchmark::State& state, unsigned existing)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    mysqlpp::Connection admin(true);
    const std::vector<ResourceDetailsForOMC> resources = cardReport();
    double seconds = 0;
    try {
        prepare(existing);
        testdb::connect(admin, "wexladmin");
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        for (auto _ : state) {
            // Each iteration has to find the card's resources absent, or the insertion would meet
            // the rows of the one before. The clock starts after the removal.
            removeCardResources(admin);
            const Clock::time_point start = Clock::now();
            for (const ResourceDetailsForOMC& r : resources) {
                // The card number is passed in network byte order, like the id inside r, whereas
                // insertRadioDetailsToDB below gets the id in host order.
                benchmark::DoNotOptimize(db.insertResourceToDB(htons(kCard), r, kDefaultGroups, 0));
                if (r.resourceType == 0)
                    db.insertRadioDetailsToDB(r.radioDetails, ntohs(r.resourceUniqueId), r.WS_GU_priority, 0);
            }
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            // Takes effect because main registers with UseManualTime; otherwise the library would
            // time the whole loop body, removal included.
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
    // A later run of the same size overwrites the mean, so the last one counts. A run ended by an
    // exception returns before this and leaves the entry as it was.
    if (state.iterations() > 0) g_meanMs[resultKey("store", existing)] = 1000 * seconds / state.iterations();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MAX_RESOURCE_ON_BOARD);
}

// The rows the store writes, one plain INSERT per row.
std::vector<std::string> rawStatements()
{
    // Nine resource rows, three group rows for each and eight radio rows make 9 + 27 + 8 = 44
    // statements.
    std::vector<std::string> statements;
    for (const ResourceDetailsForOMC& r : cardReport()) {
        const unsigned id = ntohs(r.resourceUniqueId);
        statements.push_back("insert into res_element (res_id, res_name, res_type, card_id, user_id, sip_phone_num) "
                             "values (" + str(id) + ", '" + r.resourceName + "', " + str(r.resourceType + 1u) + ", " +
                             str(kCard) + ", 0, '" + r.sipPhoneNum + "')");
        for (uint32_t g : kDefaultGroups)
            statements.push_back("insert into res_groups (resource_id, last_modify, group_id) values (" + str(id) +
                                 ", now(), " + str(g) + ")");
        if (r.resourceType == 0)
            statements.push_back("insert into radio_details (res_id, radio_ptt_priority, radio_type, radio_interface, "
                                 "full_duplex_flag, silence_ms, radio_connected_flag, last_modify) values (" + str(id) +
                                 ", " + str(r.WS_GU_priority) + ", " + str(r.radioDetails.radioType + 1u) +
                                 ", 0, 1, 50, 1, NULL)");
    }
    return statements;
}

void BM_RawInsert(benchmark::State& state, unsigned existing)
{
    if (!haveDatabase(state)) return;
    mysqlpp::Connection connection(true);
    mysqlpp::Connection admin(true);
    const std::vector<std::string> statements = rawStatements();
    double seconds = 0;
    try {
        prepare(existing);
        testdb::connect(connection);
        testdb::connect(admin, "wexladmin");
        for (auto _ : state) {
            removeCardResources(admin);
            const Clock::time_point start = Clock::now();
            // No transaction is opened around the statements, and each is a round trip of its own.
            for (const std::string& statement : statements) connection.query(statement).exec();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs[resultKey("raw", existing)] = 1000 * seconds / state.iterations();
    state.counters["rows"] = static_cast<double>(statements.size());
}

}  // namespace

int main(int argc, char** argv)
{
    // Per size the store and its baseline, so each size is filled once.
    for (unsigned existing : kExistingSizes) {
        const std::string suffix = "/existing_resources:" + str(existing);
        benchmark::RegisterBenchmark(("BM_ReportedCardStore" + suffix).c_str(), BM_ReportedCardStore, existing)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark(("BM_RawInsert" + suffix).c_str(), BM_RawInsert, existing)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (unsigned existing : kExistingSizes) {
        const auto store = g_meanMs.find(resultKey("store", existing));
        const auto raw = g_meanMs.find(resultKey("raw", existing));
        // A size is left out when a filter or an error kept one of its two results from being
        // stored; the last test guards the division.
        if (store == g_meanMs.end() || raw == g_meanMs.end() || raw->second <= 0) continue;
        std::printf("reported store of a card's 9 resources beside %u resources: %.2f ms, raw INSERT of the same "
                    "rows: %.2f ms, ratio %.2f\n",
                    existing, store->second, raw->second, store->second / raw->second);
    }
    return 0;
}
