// Cost of the activity history writers against a real database: the counted
// history insert (pstn_connection_hist) below the trim threshold and at it
// (each insert then trims 2000 rows), and the move of a phone resource's eight
// PSTN calls. Each beside a raw baseline of the same rows on a plain
// connection: the INSERT alone; the trim's DELETE and the INSERT; the SELECT of
// the eight calls, their eight INSERTs and the DELETE. Needs the throwaway
// MariaDB that scripts/bench starts; the activity tables there are emptied.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "testDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short kResource = 258;
constexpr int kLines = 8;
constexpr uint32_t kStart = 1700000000;
// Row counter set before a trimming insert. One insert that trims leaves 102001 - 2000 + 1 =
// 100002, and BM_Activity compares with that after its loop, so this value and kTrimBatch belong
// together.
constexpr uint32_t kPastThreshold = 102001;  // with the default limit of 100000
constexpr int kTrimBatch = 2000;

// A derived table of ten rows, 0 to 9. It has to stand above kNumbers, whose initialiser reads it:
// these strings are built from top to bottom.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 "
                            "union all select 5 union all select 6 union all select 7 union all select 8 union all "
                            "select 9)";
// Crosses four digit tables into the numbers 1 to 10000, a being the units and d the thousands.
// For example a = 9, b = 9, c = 9, d = 1 gives 9 + 90 + 900 + 1000 + 1 = 2000, the last number
// fillOldRows keeps.
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

// The values BM_Activity hands to the counted insert, written out: 258 is kResource, 1700000000 is
// kStart and 1700000060 is kStart + 60. If those constants change, this text must be changed by
// hand, or the two sides no longer store the same row.
const char kRawInsert[] =
    "insert into pstn_connection_hist set con_res_id = 258, connection_type = 1, line_id = 1, sip_phone_num = "
    "\"5551234\", call_id = \"call-1\", radio_patch_id = 0, radio_Logical_index = 0, start_time = "
    "ifnull(FROM_UNIXTIME(1700000000),'0000-00-00 00:00:00'), create_user_id = 4, end_time = "
    "ifnull(FROM_UNIXTIME(1700000060),'0000-00-00 00:00:00'), destroy_user_id = 5;";

enum class Scenario { belowThreshold, atThreshold, pstnMove };

const char* scenarioName(Scenario s)
{
    switch (s) {
    case Scenario::belowThreshold: return "counted insert below the trim threshold";
    case Scenario::atThreshold: return "counted insert at the trim threshold (trims 2000 rows)";
    case Scenario::pstnMove: return "PSTN move of a resource, eight lines";
    }
    return "";
}

// Mean microseconds per iteration, by scenario and "system"/"raw".
std::map<std::string, double> g_meanUs;
// The enumerator's number is part of the key, so atThreshold with raw set gives "1/raw".
// BM_Activity stores under this key and main looks it up.
std::string key(Scenario s, bool raw) { return std::to_string(static_cast<int>(s)) + (raw ? "/raw" : "/system"); }

// Runs once in a call of BM_Activity, before the loop, so rows left by an earlier call do not
// weigh on the next one.
void clearTables(mysqlpp::Connection& connection)
{
    connection.query("delete from pstn_connection_hist").exec();
    connection.query("delete from active_pstn_connection").exec();
}

// 2000 history rows older than any the scenarios write, for one trim to take.
void fillOldRows(mysqlpp::Connection& connection)
{
    // The end times run from 1000001 to 1002000 seconds after the epoch, in January 1970, long
    // before kStart + 60. A delete in end_time order with a limit of 2000 therefore takes these
    // rows and leaves the measured ones.
    connection.query("insert into pstn_connection_hist (con_res_id, end_time) select 1000, from_unixtime(1000000 + n) "
                     "from (" + kNumbers + ") s where n <= " + std::to_string(kTrimBatch))
        .exec();
}

// The raw move deletes these rows at its end, so BM_Activity writes them again before every
// iteration.
void fillActiveLines(mysqlpp::Connection& connection)
{
    std::string sql = "insert into active_pstn_connection (con_res_id, line_id, sip_phone_num, call_id, "
                      "radio_patch_id, radio_logical_index, call_start_time, call_create_user_id) values ";
    for (int line = 1; line <= kLines; ++line) {
        sql += line == 1 ? "" : ",";
        sql += "(258, " + std::to_string(line) + ", '555000" + std::to_string(line) + "', 'call-" +
               std::to_string(line) + "', " + (line % 2 == 0 ? "4, 1" : "0, 0") + ", from_unixtime(" +
               std::to_string(kStart) + "), 4)";
    }
    connection.query(sql).exec();
}

// The raw form of the eight-line move: the same rows, plain statements.
void rawPstnMove(mysqlpp::Connection& connection)
{
    // store() brings the whole result to the client first. With rows still pending on the
    // connection, the inserts in the loop below could not be sent over it.
    mysqlpp::StoreQueryResult rows =
        connection
            .query("select line_id, sip_phone_num, call_id, radio_patch_id,radio_logical_index, "
                   "ifnull(UNIX_TIMESTAMP(call_start_time),0),call_create_user_id from active_pstn_connection where "
                   "con_res_id = 258;")
            .store();
    for (const mysqlpp::Row& row : rows) {
        mysqlpp::Query insert = connection.query();
        // mysqlpp::quote works on the next item alone, so it is repeated for both text columns;
        // the numeric columns go in bare.
        insert << "insert into pstn_connection_hist set con_res_id = 258, connection_type = 1, line_id = " << row[0]
               << ", sip_phone_num = " << mysqlpp::quote << row[1] << ", call_id = " << mysqlpp::quote << row[2]
               << ", radio_patch_id = " << row[3] << ", radio_Logical_index = " << row[4]
               << ", start_time = FROM_UNIXTIME(" << row[5] << "), create_user_id = " << row[6]
               << ", end_time = now(), destroy_user_id = 0;";
        insert.exec();
    }
    // Comes last, so an insert that throws leaves the active calls in place.
    connection.query("delete from active_pstn_connection where con_res_id = 258;").exec();
}

void BM_Activity(benchmark::State& state, Scenario scenario, bool raw)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") == nullptr) {
        state.SkipWithError("no database: run through scripts/bench");
        return;
    }
    CCommonData common;
    SqlFunctiond db(&common);
    // Raw statements run on plain, set-up runs on admin, and db is the system's own connection.
    // Passing true makes mysqlpp throw on a failed statement, which the catch blocks turn into a
    // skipped benchmark.
    mysqlpp::Connection plain(true);
    mysqlpp::Connection admin(true);
    try {
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        testdb::connect(plain, "wexl");
        testdb::connect(admin, "wexladmin");
        clearTables(admin);
    } catch (const Cerror& e) {
        state.SkipWithError(("database: " + e.getText()).c_str());
        return;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }

    double seconds = 0;
    try {
        for (auto _ : state) {
            // Set-up outside the measured time.
            if (scenario == Scenario::atThreshold) {
                // The rows and the counter go together: the counter makes the writer trim, the
                // rows give it something to take. The raw run ignores the counter and deletes in
                // any case.
                fillOldRows(admin);
                common.pstnConnectionHistRows = kPastThreshold;
            } else if (scenario == Scenario::belowThreshold) {
                // Set back every time, so that a long run of inserts cannot climb to the
                // threshold.
                common.pstnConnectionHistRows = 0;
            } else {
                fillActiveLines(admin);
            }
            const Clock::time_point start = Clock::now();
            int moved = 0;
            if (scenario == Scenario::pstnMove) {
                // Byte order differs between the two calls: here the resource id goes in network
                // order, in the insert below in host order. The end time is in network order in
                // both.
                if (raw)
                    rawPstnMove(plain);
                else
                    moved = db.movePstnConnectionForResource(htons(kResource), 0, htonl(kStart + 60));
            } else if (raw) {
                if (scenario == Scenario::atThreshold)
                    plain.query("delete from pstn_connection_hist order by end_time limit " +
                                std::to_string(kTrimBatch) + ";")
                        .exec();
                plain.query(kRawInsert).exec();
            } else {
                db.insertPstnHistoryToDataBase(kResource, 1, 1, "5551234", "call-1", 0, 0, kStart, 4, 5,
                                               htonl(kStart + 60));
            }
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            // The benchmark is registered with UseManualTime, so this value is what the library
            // reports; the set-up above the clock start stays out of it.
            state.SetIterationTime(s);
            seconds += s;
            benchmark::DoNotOptimize(moved);
            // The raw move does not count its rows and leaves moved at 0, hence the !raw.
            if (scenario == Scenario::pstnMove && !raw && moved != kLines) {
                state.SkipWithError(("moved " + std::to_string(moved) + " calls").c_str());
                return;
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // The counter is put back to 102001 in every iteration, so this looks at the last insert only:
    // 100002 means it trimmed one batch and counted its own row.
    if (scenario == Scenario::atThreshold && !raw && common.pstnConnectionHistRows != kPastThreshold - kTrimBatch + 1)
        state.SkipWithError("the insert did not trim");
    // The library may call this function several times while it looks for a fitting iteration
    // count; the last call's mean stays in the map.
    if (state.iterations() > 0) g_meanUs[key(scenario, raw)] = 1e6 * seconds / state.iterations();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::pair<Scenario, const char*> scenarios[] = {{Scenario::belowThreshold, "BelowThreshold"},
                                                          {Scenario::atThreshold, "AtThreshold"},
                                                          {Scenario::pstnMove, "PstnMoveEightLines"}};
    for (const auto& s : scenarios) {
        // The suffix completes the name, as in BM_RawStatementsAtThreshold, which is what a filter
        // on the command line is matched against.
        benchmark::RegisterBenchmark((std::string("BM_HistoryInsert") + s.second).c_str(), BM_Activity, s.first,
                                     false)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
        benchmark::RegisterBenchmark((std::string("BM_RawStatements") + s.second).c_str(), BM_Activity, s.first, true)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& s : scenarios) {
        const auto system = g_meanUs.find(key(s.first, false));
        const auto raw = g_meanUs.find(key(s.first, true));
        // A benchmark that was filtered out or stopped early has left no mean, so its pair is
        // passed over; the last test keeps the division below from a zero.
        if (system == g_meanUs.end() || raw == g_meanUs.end() || raw->second <= 0) continue;
        std::printf("%s: %.1f us, raw statements of the same rows: %.1f us, ratio %.2f\n", scenarioName(s.first),
                    system->second, raw->second, system->second / raw->second);
    }
    return 0;
}
