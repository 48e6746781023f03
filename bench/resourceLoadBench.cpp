// Cost of the live-model load against a real database: FillResourceData at
// start-up and on a mode switch with every card connected, for a small and a
// large installation, each beside a raw baseline: plain SELECTs of the rows
// that load reads, stored and nothing else. Needs the throwaway MariaDB that
// scripts/bench starts; the database wexl there is emptied and filled once per
// size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "testDatabase.h"

namespace {

// Five resources per card; cards a multiple of 4, so voter blocks stay whole.
struct Size {
    unsigned cards;
    unsigned resources;
};

constexpr Size kSizes[] = {{200, 1000}, {2000, 10000}};
constexpr unsigned kResourcesPerCard = 5;
constexpr unsigned kCardsPerPsap = 10;
constexpr unsigned kRegions = 4;
constexpr unsigned kCountiesPerRegion = 5;
constexpr unsigned kOrganizations = 4;
constexpr uint32_t kNoResourceCap = 65535;  // resource ids are 16 bits
constexpr int kFirstSocket = 1000;          // stand-in sockets of the connected cards

// Resources come in blocks of 20 (four cards): positions 4, 9 and 14 are
// workstations, 19 a voter whose members are the radios at 15 to 18, the rest
// radios.
enum class Kind { radio, workstation, voter };
Kind kindOf(unsigned resId)
{
    const unsigned position = (resId - 1) % 20;
    if (position == 19) return Kind::voter;
    if (position == 4 || position == 9 || position == 14) return Kind::workstation;
    return Kind::radio;
}

std::string str(unsigned value) { return std::to_string(value); }

// Rows "(...)" sent as multi-row INSERTs of up to 1000 rows.
class BulkInsert {
public:
    BulkInsert(mysqlpp::Connection& connection, std::string head) : connection_(connection), head_(std::move(head)) {}
    void add(const std::string& row)
    {
        sql_ += sql_.empty() ? head_ + " values " : std::string(",");
        sql_ += row;
        if (++rows_ == 1000) flush();
    }
    void flush()
    {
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

// Empties database wexl (seed rows kept) and fills it with an installation of
// `size`: a territory of 4 regions, 20 counties and a PSAP per 10 cards, 4
// organizations, 5 resources per card with 2 or 3 groups and 2 to 4 logical
// indexes each, radio details for every radio, voters with 4 member radios,
// radio-call session parameters for every other card and a status row for
// every card.
void fillDatabase(const Size& size)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    testdb::resetDatabase(admin);
    admin.query("start transaction").exec();

    const unsigned counties = kRegions * kCountiesPerRegion;
    const unsigned psaps = (size.cards + kCardsPerPsap - 1) / kCardsPerPsap;
    const unsigned groups = std::max(20u, size.resources / 20);

    BulkInsert organization(admin, "insert into organization (org_id, org_name)");
    for (unsigned o = 1; o <= kOrganizations; ++o) organization.add("(" + str(o) + ", 'org" + str(o) + "')");
    organization.flush();
    BulkInsert region(admin, "insert into region (region_id, region_name, state_id)");
    for (unsigned r = 1; r <= kRegions; ++r) region.add("(" + str(r) + ", 'region" + str(r) + "', 1)");
    region.flush();
    BulkInsert county(admin, "insert into county (county_id, county_name, region_id)");
    for (unsigned c = 1; c <= counties; ++c)
        county.add("(" + str(c) + ", 'county" + str(c) + "', " + str(1 + (c - 1) / kCountiesPerRegion) + ")");
    county.flush();
    BulkInsert psap(admin, "insert into psap (psap_id, psap_name, county_id, latitude, longitude)");
    for (unsigned p = 1; p <= psaps; ++p)
        psap.add("(" + str(p) + ", 'psap" + str(p) + "', " + str(1 + (p - 1) % counties) + ", " +
                 str(25 + p % 6) + ".5, -" + str(80 + p % 7) + ".25)");
    psap.flush();
    BulkInsert group(admin, "insert into wexl_group (group_id, group_name)");
    for (unsigned g = 1; g <= groups; ++g) group.add("(" + str(g) + ", 'group" + str(g) + "')");
    group.flush();

    BulkInsert card(admin, "insert into wexl_card (card_id, card_ip, card_name, card_hw_type, psap_id, "
                           "organization_id)");
    BulkInsert session(admin, "insert into card_session_parm (card_id, sessionType, session_format, frame_duration)");
    BulkInsert status(admin, "insert into wexl_card_status (card_id, card_status)");
    for (unsigned c = 1; c <= size.cards; ++c) {
        card.add("(" + str(c) + ", '10." + str(c / 250) + "." + str(c % 250) + ".1', 'gateway" + str(c) +
                 "', 'hw_" + str(c % 3) + "', " + str(1 + (c - 1) / kCardsPerPsap) + ", " +
                 str(1 + c % kOrganizations) + ")");
        if (c % 2 == 0) session.add("(" + str(c) + ", 2, " + str(c % 5) + ", 20)");
        status.add("(" + str(c) + ", 'Disconnected')");
    }
    card.flush();
    session.flush();
    status.flush();

    BulkInsert resource(admin, "insert into res_element (res_id, res_name, res_type, card_id, sip_phone_num)");
    BulkInsert membership(admin, "insert into res_groups (resource_id, group_id)");
    BulkInsert logical(admin, "insert into res_element_logical (res_id, logical_index, logical_alias)");
    BulkInsert radio(admin, "insert into radio_details (res_id, radio_ptt_priority, radio_type, radio_interface, "
                            "radio_rf_mode, full_duplex_flag, silence_ms, voter_mode)");
    BulkInsert voter(admin, "insert into voter_res (voter_id, res_id, type, broadcast, rx_related_transmitter)");
    for (unsigned r = 1; r <= size.resources; ++r) {
        const Kind kind = kindOf(r);
        const char* type = kind == Kind::radio ? "'R_GU'" : kind == Kind::workstation ? "'WS_GU'" : "'VOTER'";
        const std::string sip = kind == Kind::workstation ? "5" + str(r) : "";
        resource.add("(" + str(r) + ", 'res" + str(r) + "', " + type + ", " + str(1 + (r - 1) / kResourcesPerCard) +
                     ", '" + sip + "')");
    }
    resource.flush();  // before the rows that refer to the resources
    for (unsigned r = 1; r <= size.resources; ++r) {
        const Kind kind = kindOf(r);
        std::set<unsigned> own{1 + r % groups, 1 + (r * 7 + 3) % groups};
        if (r % 2 == 0) own.insert(1 + (r * 13 + 5) % groups);
        for (unsigned g : own) membership.add("(" + str(r) + ", " + str(g) + ")");
        for (unsigned i = 1; i <= 2 + r % 3; ++i)
            logical.add("(" + str(r) + ", " + str(i) + ", 'res" + str(r) + " line " + str(i) + "')");
        if (kind == Kind::radio)
            radio.add("(" + str(r) + ", " + str(r % 8) + ", 'v" + str(r % 4) + "', 'v" + str(r % 3) + "', 'v" +
                      str(r % 2) + "', " + str(r % 2) + ", " + str(r % 200) + ", 'v0')");
        if (kind == Kind::voter)
            for (unsigned m = r - 4; m < r; ++m)
                voter.add("(" + str(r) + ", " + str(m) + ", 'v" + str(m % 2) + "', " + str(m % 2) + ", " +
                          str(m % 2 ? m : 0) + ")");
    }
    membership.flush();
    logical.flush();
    radio.flush();
    voter.flush();
    admin.query("commit").exec();
}

// Fills the database for `size` unless it holds that size already.
void prepare(const Size& size)
{
    static Size loaded{0, 0};
    if (loaded.cards == size.cards && loaded.resources == size.resources) return;
    loaded = Size{0, 0};
    fillDatabase(size);
    loaded = size;
}

// What the server clears before it loads the live model again.
void clearModel(CCommonData& common)
{
    common.resourceMap.clear();
    common.cardSockets.clear();
    common.cardMap.clear();
    common.cardsBySocket.clear();
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

using Clock = std::chrono::steady_clock;

std::string sizeName(const Size& size)
{
    return std::to_string(size.cards) + " cards/" + std::to_string(size.resources) + " resources";
}

// Mean milliseconds per iteration, by "load"/"raw", switch flag and size.
std::map<std::string, double> g_meanMs;

std::string resultKey(const char* what, bool isSwitch, const Size& size)
{
    return std::string(what) + (isSwitch ? "/switch/" : "/start-up/") + sizeName(size);
}

void BM_Load(benchmark::State& state, Size size, bool isSwitch)
{
    CCommonData common;
    common.maxRes = kNoResourceCap;
    SqlFunctiond db(&common);
    CardMap previous;
    size_t modelBytes = 0;
    int placed = 0;
    if (std::getenv("FELDRUND_TEST_DB_PORT") == nullptr) {
        state.SkipWithError("no database: run through scripts/bench");
        return;
    }
    try {
        prepare(size);
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        if (isSwitch) {
            // Before the switch the active side had every gateway connected.
            db.FillResourceData(common, previous, false);
            previous = common.cardMap;
            int socket = kFirstSocket;
            for (auto& entry : previous) {
                entry.second.onlineStatus = 1;
                entry.second.socket = socket++;
            }
        }
        // The heap the loaded model holds, from one load before the timed ones.
        clearModel(common);
        const size_t before = heapInUse();
        placed = db.FillResourceData(common, previous, isSwitch);
        modelBytes = heapInUse() - before;
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (placed != static_cast<int>(size.resources)) {
        state.SkipWithError(("placed " + std::to_string(placed) + " resources").c_str());
        return;
    }

    double seconds = 0;
    for (auto _ : state) {
        clearModel(common);  // outside the measured time
        const Clock::time_point start = Clock::now();
        try {
            placed = db.FillResourceData(common, previous, isSwitch);
        } catch (const Cerror& e) {
            state.SkipWithError(("database: " + e.getText()).c_str());
            return;
        }
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
        benchmark::DoNotOptimize(placed);
    }
    if (state.iterations() > 0) g_meanMs[resultKey("load", isSwitch, size)] = 1000 * seconds / state.iterations();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * placed);
    state.counters["cards"] = static_cast<double>(common.cardMap.size());
    state.counters["resources"] = static_cast<double>(common.resourceMap.size());
    state.counters["model_bytes"] =
        benchmark::Counter(static_cast<double>(modelBytes), benchmark::Counter::kDefaults,
                           benchmark::Counter::kIs1024);
}

// The rows the load reads, one plain SELECT per table: cards with their
// territory, resources with their voter link, groups, logical indexes, radio
// details, voter members, and on a switch the radio-call session parameters.
const char* const kRawStatements[] = {
    "select card_id,card_hw_type+0, ifnull(INET_ATON(card_ip),0),ifnull(card_name,''), "
    "unix_timestamp(greatest(wexl_card.last_modify,psap.last_modify,region.last_modify,county.last_modify,"
    "organization.last_modify)), psap.latitude, psap.longitude, psap.psap_name,organization_id, psap.psap_id, "
    "county.county_id, region.region_id, net_sub_area from wexl_card,psap,region,county,organization where "
    "wexl_card.psap_id = psap.psap_id AND psap.county_id = county.county_id and county.region_id = "
    "region.region_id and wexl_card.organization_id = organization.org_id",
    "select re.res_id, re.res_name, re.res_type-1,unix_timestamp(re.last_modify), re.sip_phone_num, "
    "re.card_id,re.bsi_enabled,re.voter_radio_system_topology-1,ifnull(vr.type-1,0),ifnull(vr.broadcast,0),"
    "ifnull(vr.rx_related_transmitter,0) from res_element re left join voter_res vr on re.res_id=vr.res_id "
    "order by res_id",
    "select res_groups.resource_id, res_groups.group_id from res_groups order by res_groups.resource_id",
    "select res_id, logical_index,logical_alias from res_element_logical order by res_id",
    "select res_id, radio_type+0, radio_interface+0,radio_ptt_mode+0,audio_recognition_mode+0, radio_encrypted,"
    "radio_ptt_priority,radio_rf_mode+0,cellular_gateway_flag,sms_gateway_flag,full_duplex_flag,"
    "selected_call_flag,tsg1200_flag,receive_only_flag,silence_ms,cross_mute_table_idx,voter_sample_duration,"
    "voter_mode+0,tsg_port_id,rad_to_rad_con_limitation,connectivity_masks,private_flag,parallel_con_flag "
    "from radio_details",
    "select voter_id,res_id from voter_res order by voter_id asc",
};
const char kRawSessionStatement[] =
    "select card_id,session_format,frame_duration from card_session_parm where sessionType=2";

void BM_RawSelect(benchmark::State& state, Size size, bool isSwitch)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") == nullptr) {
        state.SkipWithError("no database: run through scripts/bench");
        return;
    }
    mysqlpp::Connection connection(true);
    size_t rows = 0;
    double seconds = 0;
    try {
        prepare(size);
        testdb::connect(connection);
        for (auto _ : state) {
            rows = 0;
            const Clock::time_point start = Clock::now();
            for (const char* statement : kRawStatements) rows += connection.query(statement).store().num_rows();
            if (isSwitch) rows += connection.query(kRawSessionStatement).store().num_rows();
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (state.iterations() > 0) g_meanMs[resultKey("raw", isSwitch, size)] = 1000 * seconds / state.iterations();
    state.counters["rows"] = static_cast<double>(rows);
}

}  // namespace

int main(int argc, char** argv)
{
    // Per size the start-up load, the switch and their baselines, so each size
    // is filled once.
    for (const Size& size : kSizes) {
        const std::string suffix = "/cards:" + std::to_string(size.cards) + "/resources:" +
                                   std::to_string(size.resources);
        for (bool isSwitch : {false, true}) {
            benchmark::RegisterBenchmark(((isSwitch ? "BM_SwitchLoad" : "BM_StartUpLoad") + suffix).c_str(),
                                         BM_Load, size, isSwitch)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
            benchmark::RegisterBenchmark(((isSwitch ? "BM_RawSelectSwitch" : "BM_RawSelectStartUp") + suffix).c_str(),
                                         BM_RawSelect, size, isSwitch)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const Size& size : kSizes)
        for (bool isSwitch : {false, true}) {
            const auto load = g_meanMs.find(resultKey("load", isSwitch, size));
            const auto raw = g_meanMs.find(resultKey("raw", isSwitch, size));
            if (load == g_meanMs.end() || raw == g_meanMs.end() || raw->second <= 0) continue;
            std::printf("%s load %s: %.1f ms, raw SELECT of the same rows: %.1f ms, ratio %.2f\n",
                        isSwitch ? "mode-switch" : "start-up", sizeName(size).c_str(), load->second, raw->second,
                        load->second / raw->second);
        }
    return 0;
}
