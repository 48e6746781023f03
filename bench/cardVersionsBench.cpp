// Cost of the card-versions write when 1000 gateway cards register again
// (each has its row, so every insert meets the duplicate key and the row is
// updated) through insertWexlCardVersionsIntoDB, beside a raw
// "insert ... on duplicate key update" of the same rows on a plain
// connection. Needs the throwaway MariaDB that scripts/bench starts. Only
// measured; the printed ratio is writer time over raw time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "testDatabase.h"

namespace {

// Cards are numbered 1 to 1000 in the set-up and in both loops. An id outside the set-up's range
// would measure a plain insert instead of an update.
constexpr int kCards = 1000;
using Clock = std::chrono::steady_clock;
std::map<std::string, double> g_meanMs;

bool haveDatabase(benchmark::State& state)
{
    if (std::getenv("FELDRUND_TEST_DB_PORT") != nullptr) return true;
    state.SkipWithError("no database: run through scripts/bench");
    return false;
}

// Every card already has its row: the registrations below are repeats.
void fillRows(mysqlpp::Connection& admin)
{
    // Both benchmarks start here, so they meet the same rows. The values differ from the ones
    // written later (-1 and 3, 1 and 2, GU_1 and GU_2), so the first round changes them all.
    testdb::resetDatabase(admin);
    std::string values;
    // Builds one multi-row insert, with a comma before every row but the first:
    // (1,-1,1,'GU_1',now(),now()),(2,-1, and so on.
    for (int card = 1; card <= kCards; ++card)
        values += (card > 1 ? "," : "") + ("(" + std::to_string(card) + ",-1,1,'GU_1',now(),now())");
    admin.query("insert into wexl_card_versions (card_id, audio_enc_key_id, system_parms_key_id, sw_ver_name, "
                "sw_ver_install_date, system_parms_install_date) values " + values)
        .exec();
}

void BM_CardVersionsWriter(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    CCommonData common;
    SqlFunctiond db(&common);
    double seconds = 0;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        db.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        // Goes up by one second in each round. The server can pass over an update that changes
        // nothing, so with a fixed time the later rounds would not measure a write.
        uint32_t when = 1600000000;
        for (auto _ : state) {
            ++when;
            // One iteration is the whole set of 1000 calls, so a result of 500 ms means 0.5 ms for
            // a card.
            const Clock::time_point start = Clock::now();
            for (int card = 1; card <= kCards; ++card)
                db.insertWexlCardVersionsIntoDB(card, 3, 2, "GU_2", when, when);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            state.SetIterationTime(s);
            seconds += s;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Seconds to milliseconds per iteration; main reads it under the same key. A run that threw
    // has returned before this and leaves no mean.
    if (state.iterations() > 0) g_meanMs["writer"] = 1e3 * seconds / state.iterations();
}

// Writes the same values as the other benchmark, with the same moving time, so that the two differ
// only in how the statement gets to the server.
void BM_CardVersionsRaw(benchmark::State& state)
{
    if (!haveDatabase(state)) return;
    double seconds = 0;
    try {
        mysqlpp::Connection admin(true);
        testdb::connect(admin, "wexladmin");
        fillRows(admin);
        // The measured statements get their own connection; admin is there for the set-up.
        mysqlpp::Connection connection(true);
        testdb::connect(connection);
        uint32_t when = 1600000000;
        for (auto _ : state) {
            ++when;
            // Converted once before the clock starts. The rest of the SQL text is put together
            // inside the measured time, once per card.
            const std::string t = std::to_string(when);
            const Clock::time_point start = Clock::now();
            // One statement per card, not one insert of 1000 rows, because the writer too is
            // called card by card. The values stand twice: first for a new row, then for the
            // duplicate key that every card meets here.
            for (int card = 1; card <= kCards; ++card)
                connection
                    .query("insert into wexl_card_versions set card_id = " + std::to_string(card) +
                           ", audio_enc_key_id = 3, system_parms_key_id = 2, sw_ver_name = 'GU_2', "
                           "sw_ver_install_date = from_unixtime(" + t + "), system_parms_install_date = "
                           "from_unixtime(" + t + ") on duplicate key update audio_enc_key_id = 3, "
                           "system_parms_key_id = 2, sw_ver_name = 'GU_2', sw_ver_install_date = from_unixtime(" + t +
                           "), system_parms_install_date = from_unixtime(" + t + ")")
                    .exec();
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
    benchmark::RegisterBenchmark("BM_CardVersionsWriter/1000_cards_reregistering", BM_CardVersionsWriter)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_CardVersionsRaw/insert_on_duplicate_update", BM_CardVersionsRaw)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Looked up after the run, when both means are in place. If one benchmark was filtered out or
    // skipped, no ratio is printed and the program still returns 0.
    const auto writer = g_meanMs.find("writer");
    const auto raw = g_meanMs.find("raw");
    if (writer != g_meanMs.end() && raw != g_meanMs.end() && raw->second > 0)
        std::printf("card versions, 1000 cards re-registering: %.1f ms, raw insert on duplicate update: %.1f ms, "
                    "ratio %.2f\n",
                    writer->second, raw->second, writer->second / raw->second);
    return 0;
}
