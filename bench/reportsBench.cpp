// Cost of two reports against a real database, each beside a raw baseline of
// the same rows on a plain connection:
//  - the newest gateway report format over 4,000 cards, each with a dispatch
//    resource (one language-pack read per record); raw: the report statement
//    stored and one language-pack SELECT per row;
//  - the alarm history over 100,000 alarms (the oldest 1000 in 50 replies);
//    raw: the SELECT of those 1000 rows. The same SELECT without a row limit
//    (every alarm fetched) is printed beside it for comparison.
// Needs the throwaway MariaDB that scripts/bench starts; the report and alarm
// tables there are emptied.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "msgAlarm.h"
#include "msgGatewayReport.h"
#include "testDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also the count BM_Report expects: one message per card for the report, two rows per card for the
// raw read. The benchmark names, the printed labels and the card numbers of the alarm fill spell
// 4000 out, so they have to be changed along with it.
constexpr int kCards = 4000;
// Has to stay at 1000 or more, since the limited alarm select is expected to return exactly 1000
// rows.
constexpr int kAlarms = 100000;

// Picks the branch BM_Report times and the count it expects, and serves as the key of its mean in
// g_meanUs.
enum class Scenario { report, rawReport, alarms, rawAlarms, rawAlarmsUnlimited };

// Mean microseconds per iteration. BM_Report writes an entry only once its row count was right,
// and a later run of the same scenario overwrites it. A missing entry means the scenario failed or
// was not run.
std::map<Scenario, double> g_meanUs;

// Left joins keep a row for a card that lacks any of the joined data. The join on cf takes file_id
// 4 alone, so the language-pack row with file_id 6 does not double the cards. rawReport relies on
// column 0 being the card and column 2 being the dispatch flag.
const char kReportStatement[] =
    "select distinct wexl_card.card_id, ifnull(wexl_card_status.card_status+0,0), "
    "if(res_element.res_type+0 = 2,1,0), ifnull(INET_ATON(wexl_card.card_ip),0), psap.psap_name, "
    "ifnull(wexl_card_versions.audio_enc_key_id,-1), ifnull(wexl_card_versions.system_parms_key_id,-1), "
    "ifnull(unix_timestamp(ifnull(system_parameters_versions.version_creation_time,"
    "wexl_card_versions.system_parms_install_date)),0), ifnull(wexl_card_versions.sw_ver_name,'N/A'), "
    "ifnull(unix_timestamp(wexl_versions.load_date),0), ifnull(wexl_card_versions.sw_da_ver_name,'N/A'), "
    "ifnull(unix_timestamp(wexl_da_versions.load_date),0), ifnull(system_parameters_versions.version_name,'N/A'), "
    "ifnull(wexl_card.card_name,'N/A'), ifnull(wexl_card_versions.speed_dial_version_id,0), "
    "ifnull(unix_timestamp(wexl_card_versions.speed_dial_install_date),0), ifnull(cf.file_id,0), "
    "ifnull(cf.version_ix,0), ifnull(unix_timestamp(cf.install_date),0) from wexl_card left join  "
    "wexl_card_versions on wexl_card.card_id=wexl_card_versions.card_id left join psap on "
    "wexl_card.psap_id=psap.psap_id left join wexl_versions on wexl_card_versions.sw_ver_name = "
    "wexl_versions.version_name left join wexl_da_versions on wexl_card_versions.sw_da_ver_name = "
    "wexl_da_versions.version_name left join wexl_card_status on wexl_card.card_id = wexl_card_status.card_id left "
    "join res_element on wexl_card.card_id = res_element.card_id left join system_parameters_versions on "
    "wexl_card_versions.system_parms_key_id=system_parameters_versions.sys_params_version left join "
    "wexl_card_config_file_versions as cf on wexl_card.card_id=cf.card_id and cf.file_id=4 ;";

// Ends without a semicolon because BM_Report appends either a row limit or just the end of the
// statement. Sorting by alarm_id as well settles the order of alarms with equal times.
const char kAlarmSelect[] =
    "select wexl_alarms.alarm_type,wexl_alarms.alarm_description,wexl_alarms.card_id,wexl_alarms.res_id,"
    "ifnull(unix_timestamp(wexl_alarms.alarm_time),0) ,wexl_alarms.alarm_level+0,wexl_alarms.alarm_source+0 from "
    "wexl_alarms where wexl_alarms.alarm_type > -1  order by alarm_time, alarm_id";

void fillTables(mysqlpp::Connection& admin)
{
    // The tables whose rows are joined to a card come before wexl_card, so no row is left pointing
    // at a deleted card on the way.
    const char* tables[] = {"wexl_card_config_file_versions", "wexl_card_versions", "wexl_card_status", "res_element",
                            "wexl_card", "wexl_alarms"};
    for (const char* t : tables) admin.query(std::string("delete from ") + t).exec();
    // MariaDB's sequence engine offers seq_1_to_4000 as a virtual table whose column seq runs from
    // 1 to 4000, so one statement fills a whole table.
    const std::string n = std::to_string(kCards);
    // These parent tables are not emptied above, so a second run on the same database finds the
    // 901 rows already there, and "ignore" lets it pass. Region, county and psap go in that order
    // because each names the one before.
    admin.query("insert ignore into region (region_id, region_name, state_id) values (901, 'bench-r', 1)").exec();
    admin.query("insert ignore into county (county_id, county_name, region_id) values (901, 'bench-c', 901)").exec();
    admin.query("insert ignore into psap (psap_id, psap_name, county_id) values (901, 'bench-p', 901)").exec();
    admin.query("insert ignore into organization (org_id, org_name) values (901, 'bench-o')").exec();
    admin.query("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) select seq, "
                "concat('10.0.', seq div 256, '.', seq mod 256), concat('card-', seq), 901, 901 from seq_1_to_" + n)
        .exec();
    // One resource per card keeps the report at one row per card. Type 2 is the value the report
    // statement turns into a 1 in its third column, which sends every card through the
    // language-pack read.
    admin.query("insert into res_element (res_id, res_name, res_type, card_id) select seq, concat('ws-', seq), 2, seq "
                "from seq_1_to_" + n)
        .exec();
    admin.query("insert into wexl_card_status (card_id, card_status) select seq, 1 from seq_1_to_" + n).exec();
    admin.query("insert into wexl_card_versions (card_id, audio_enc_key_id, system_parms_key_id, sw_ver_name, "
                "sw_da_ver_name, speed_dial_version_id, speed_dial_install_date) select seq, 3, 1, 'gw', 'da', 2, "
                "now() from seq_1_to_" + n)
        .exec();
    // Two rows per card: file 4 is the one the report statement joins, file 6 is the one found by
    // the separate read for file_id >= 6.
    admin.query("insert into wexl_card_config_file_versions (card_id, file_id, version_ix, install_date, "
                "language_file_id) select seq, 4, 1, now(), 0 from seq_1_to_" + n +
                " union all select seq, 6, 2, now(), 9 from seq_1_to_" + n)
        .exec();
    // Times are one second apart and rise with seq, so the oldest 1000 alarms are those with seq 1
    // to 1000. Alarm 7, for example, gets level 2 and source 3.
    admin.query("insert into wexl_alarms (alarm_type, alarm_description, card_id, res_id, alarm_level, alarm_source, "
                "alarm_time) select 1, concat('alarm ', seq), seq mod 4000, seq mod 8000, 1 + seq mod 3, 1 + seq mod "
                "5, from_unixtime(1600000000 + seq) from seq_1_to_" + std::to_string(kAlarms))
        .exec();
}

// The raw report: the statement, then each dispatch row's language-pack rows.
size_t rawReport(mysqlpp::Connection& plain)
{
    // store() brings the whole result to the client, which leaves the connection free for the
    // further queries inside the loop.
    mysqlpp::StoreQueryResult rows = plain.query(kReportStatement).store();
    size_t read = rows.size();
    for (const mysqlpp::Row& row : rows) {
        if (static_cast<int>(row[2]) != 1) continue;
        mysqlpp::Query q = plain.query();
        q << "select file_id, version_ix, ifnull(unix_timestamp(install_date),0), language_file_id from "
             "wexl_card_config_file_versions where card_id = "
          << row[0] << " and file_id >= 6 order by file_id asc;";
        read += q.store().size();
    }
    // With the filled tables this is 4000 report rows plus 4000 language-pack rows, the 8000 that
    // BM_Report checks for.
    return read;
}

// The library may call this several times with growing iteration counts. Each call opens its own
// connections before the loop, and only the span between the two clock reads counts as measured
// time.
void BM_Report(benchmark::State& state, Scenario scenario)
{
    // main skips the fill on the same condition, so without a database the program still runs and
    // reports each scenario as skipped.
    if (std::getenv("FELDRUND_TEST_DB_PORT") == nullptr) {
        state.SkipWithError("no database: run through scripts/bench");
        return;
    }
    CCommonData common;
    SqlFunctiond db(&common);
    // Constructed with exceptions on, so a failed connect or query ends in the handlers below
    // instead of returning an empty result.
    mysqlpp::Connection plain(true);
    try {
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        testdb::connect(plain, "wexl");
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    ResourceAlarmsMsg request{};
    double seconds = 0;
    size_t checked = 0;
    try {
        for (auto _ : state) {
            const Clock::time_point start = Clock::now();
            switch (scenario) {
            case Scenario::report: {
                // Declared inside the case, so every iteration starts with an empty vector, and
                // freeing the messages falls within the measured time.
                std::vector<GUReportMsg_Ver4Sub2> messages;
                TerritorialResData filter{};
                unsigned short total = 0;
                // The count comes back through total. As an unsigned short it cannot exceed 65535,
                // so a larger kCards would never pass the check after the loop.
                db.FillGUReportVer4Sub2MsgVector(messages, filter, total);
                checked = total;
                break;
            }
            case Scenario::rawReport: checked = rawReport(plain); break;
            case Scenario::alarms: {
                std::vector<ResourceAlarmsReplyMsg> replies;
                // Counts reply messages, not alarms: the 1000 alarms are expected as 50 replies. A
                // negative result would become a huge size_t and fail the check.
                checked = static_cast<size_t>(db.getAlarmsFromDB(request, replies));
                break;
            }
            case Scenario::rawAlarms:
                checked = plain.query(std::string(kAlarmSelect) + " limit 1000;").store().size();
                break;
            case Scenario::rawAlarmsUnlimited:
                checked = plain.query(std::string(kAlarmSelect) + ";").store().size();
                break;
            }
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
            benchmark::DoNotOptimize(checked);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // checked holds the count of the last iteration only, so that is the one compared here.
    const size_t expected = scenario == Scenario::report      ? kCards
                            : scenario == Scenario::rawReport ? 2 * kCards
                            : scenario == Scenario::alarms    ? 50
                            : scenario == Scenario::rawAlarms ? 1000
                                                              : kAlarms;
    // A wrong count returns before the mean is stored, which keeps a run that did different work
    // out of the printed ratios.
    if (checked != expected) {
        state.SkipWithError(("read " + std::to_string(checked) + ", expected " + std::to_string(expected)).c_str());
        return;
    }
    // Seconds to microseconds per iteration: 0.5 s over 10 iterations gives 50,000.
    if (state.iterations() > 0) g_meanUs[scenario] = 1e6 * seconds / state.iterations();
}

void printRatio(const char* what, Scenario system, Scenario raw, const char* rawWhat)
{
    const auto s = g_meanUs.find(system);
    const auto r = g_meanUs.find(raw);
    // Prints nothing when either side has no mean, for example after a benchmark filter left it
    // out, and avoids dividing by zero.
    if (s == g_meanUs.end() || r == g_meanUs.end() || r->second <= 0) return;
    std::printf("%s: %.1f us, %s: %.1f us, ratio %.2f\n", what, s->second, rawWhat, r->second, s->second / r->second);
}

}  // namespace

int main(int argc, char** argv)
{
    // Filled once, before any scenario runs, because BM_Report inserts nothing itself. A failed
    // fill ends the program, as the counts could not be right.
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) {
        try {
            mysqlpp::Connection admin(true);
            testdb::connect(admin, "wexladmin");
            fillTables(admin);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot fill the tables: %s\n", e.what());
            return 1;
        }
    }
    const std::pair<Scenario, const char*> scenarios[] = {
        {Scenario::report, "BM_GuReportVer4Sub2_4000Cards"},
        {Scenario::rawReport, "BM_RawReportStatementAndLanguagePacks_4000Cards"},
        {Scenario::alarms, "BM_AlarmHistory_100000Alarms"},
        {Scenario::rawAlarms, "BM_RawAlarmSelectOldest1000"},
        {Scenario::rawAlarmsUnlimited, "BM_RawAlarmSelectAll100000"}};
    // The scenario is handed to BM_Report as its extra argument. Manual time makes the library use
    // the values given to SetIterationTime.
    for (const auto& s : scenarios)
        benchmark::RegisterBenchmark(s.second, BM_Report, s.first)->Unit(benchmark::kMillisecond)->UseManualTime();
    // Initialize removes the flags it knows from argv, so whatever remains for the next check is a
    // mistyped or foreign argument.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio("gateway report Ver4Sub2, 4000 cards", Scenario::report, Scenario::rawReport,
               "raw statement and language-pack reads");
    printRatio("alarm history, 100000 alarms", Scenario::alarms, Scenario::rawAlarms, "raw select of the oldest 1000");
    // Sets the same alarm-history mean against the second baseline, so its system time appears
    // twice in the output.
    printRatio("alarm history, 100000 alarms", Scenario::alarms, Scenario::rawAlarmsUnlimited,
               "raw select of all 100000 (no row limit)");
    return 0;
}
