// The counted history inserts of the activity tables with their trim (one
// rule, one lock per table for every database object) and the start-up move
// of PSTN calls, on the throwaway database.
#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "msgConference.h"
#include "sqlTestFixture.h"

namespace {

// The numbers 1 to 10000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 "
                            "union all select 5 union all select 6 union all select 7 union all select 8 union all "
                            "select 9)";
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

constexpr uint32_t kStart = 1700000000;  // newer than every old row
constexpr long kNewMarker = 7;

// A trimmed activity table: how old rows are told apart (marker 1000 + n, time
// 1000000 + n) and how one row goes in through the table's history insert.
struct HistoryTableCase {
    const char* name;
    const char* table;
    const char* timeColumn;
    const char* marker;
    uint32_t CCommonData::*counter;
    void (*insertOne)(SqlFunctiond& db);
    friend void PrintTo(const HistoryTableCase& c, std::ostream* os) { *os << c.name; }
};

CONNECT_SIP_DATA sipCall(uint8_t line, const char* number, const char* callId)
{
    CONNECT_SIP_DATA call;
    std::memset(&call, 0, sizeof(call));
    call.lineIx = line;
    std::strncpy(call.sipPhoneNumber, number, sizeof(call.sipPhoneNumber) - 1);
    std::strncpy(call.callId, callId, sizeof(call.callId) - 1);
    return call;
}

const HistoryTableCase kTables[] = {
    {"pstn", "pstn_connection_hist", "end_time", "con_res_id", &CCommonData::pstnConnectionHistRows,
     [](SqlFunctiond& db) {
         db.insertPstnHistoryToDataBase(kNewMarker, 1, 1, "5551234", "call-1", 0, 0, kStart, 4, 5, htonl(kStart + 60));
     }},
    {"conference", "wexl_conference_history", "start_time", "bridge_id", &CCommonData::wexlConferenceHistoryRows,
     [](SqlFunctiond& db) { db.insertWexlConferenceHistoryIntoDB(kNewMarker, "ops", kStart, 4, 5); }},
    {"softPhone", "soft_phone_connection_hist", "start_time", "src_res_id",
     &CCommonData::softPhoneConnectionHistRows,
     [](SqlFunctiond& db) { db.insertSoftPhonesConnectionHistoryToDB(kNewMarker, sipCall(1, "5551234", "c"), 1, 4, 5,
                                                                     kStart); }},
};

class ActivityHistory : public SqlTest {
protected:
    static std::string scalar_on(mysqlpp::Connection& connection, const std::string& sql)
    {
        mysqlpp::StoreQueryResult rows = connection.query(sql).store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    void fillOld(const HistoryTableCase& t, int rows)
    {
        exec(std::string("insert into ") + t.table + " (" + t.timeColumn + ", " + t.marker +
             ") select from_unixtime(1000000 + n), 1000 + n from (" + kNumbers + ") s where n <= " +
             std::to_string(rows));
    }
    long rows(const HistoryTableCase& t) { return number(std::string("select count(*) from ") + t.table); }
};

// --- the trim rule, over every trimmed table of the activity history ---

struct TrimCase {
    const char* name;
    uint32_t countBefore;   // with the default limit of 100000
    bool deleteRefused;     // a trigger refuses the trim's delete
    long rowsAfter;         // of 2002 old rows and the new one
    uint32_t countAfter;
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

const TrimCase kTrims[] = {
    {"atLimitPlusMargin", 102000, false, 2003, 102001},
    {"pastLimitPlusMargin", 102001, false, 3, 100002},
    {"trimRefused", 102001, true, 2003, 102002},
};

class HistoryTrim : public ActivityHistory,
                    public ::testing::WithParamInterface<std::tuple<HistoryTableCase, TrimCase>> {};

TEST_P(HistoryTrim, OldestTwoThousandGoOncePastTheLimitAndTheRowIsAlwaysStored)
{
    const HistoryTableCase t = std::get<0>(GetParam());
    const TrimCase c = std::get<1>(GetParam());
    ASSERT_EQ(common_.maxAlarms, 100000u);
    fillOld(t, 2002);
    if (c.deleteRefused)
        exec(std::string("create trigger refuse_delete before delete on ") + t.table +
             " for each row signal sqlstate '45000' set message_text = 'refused'");
    common_.*t.counter = c.countBefore;

    t.insertOne(db_);

    EXPECT_EQ(rows(t), c.rowsAfter);
    EXPECT_EQ(common_.*t.counter, c.countAfter);
    EXPECT_EQ(number(std::string("select count(*) from ") + t.table + " where " + t.marker + " = 7"), 1);
    if (c.rowsAfter == 3) {  // the 2000 oldest by the time column went
        EXPECT_EQ(number(std::string("select min(") + t.marker + ") from " + t.table + " where " + t.marker +
                         " > 1000"),
                  3001);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryTrim, ::testing::Combine(::testing::ValuesIn(kTables), ::testing::ValuesIn(kTrims)),
                         [](const ::testing::TestParamInfo<HistoryTrim::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// Two database objects, each on its own session, past the limit at once: the
// table is trimmed once. A trigger holds the first trim delete on a named lock
// of a third session until both objects have reached their trim.
class SharedTrim : public ActivityHistory, public ::testing::WithParamInterface<HistoryTableCase> {};

TEST_P(SharedTrim, TwoObjectsPastTheLimitAtOnceTrimOnce)
{
    const HistoryTableCase t = GetParam();
    fillOld(t, 4002);
    common_.*t.counter = 102001;
    SqlFunctiond second(&common_);
    second.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());

    mysqlpp::Connection blocker(true);
    testdb::connect(blocker, "wexladmin");
    ASSERT_EQ(scalar_on(blocker, "select get_lock('trim_hold', 30)"), "1");
    exec(std::string("create trigger hold_trim before delete on ") + t.table +
         " for each row set @held = get_lock('trim_hold', 30) + release_lock('trim_hold')");

    std::thread first([&] { t.insertOne(db_); });
    std::thread other([&] { t.insertOne(second); });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    scalar_on(blocker, "select release_lock('trim_hold')");
    first.join();
    other.join();

    EXPECT_EQ(rows(t), 4002 - 2000 + 2);
    EXPECT_EQ(common_.*t.counter, 100003u);
    EXPECT_EQ(number(std::string("select count(*) from ") + t.table + " where " + t.marker + " = 7"), 2);
}

INSTANTIATE_TEST_SUITE_P(Tables, SharedTrim, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<HistoryTableCase>& info) { return info.param.name; });

// --- the start-up move of PSTN calls ---

struct StartupPstnCase {
    const char* name;
    int patchId;               // 0: the call has no patch
    const char* historyRows;   // connection_type, patch id, start, creator of each row, by type
    friend void PrintTo(const StartupPstnCase& c, std::ostream* os) { *os << c.name; }
};

class StartupPstn : public ActivityHistory, public ::testing::WithParamInterface<StartupPstnCase> {};

TEST_P(StartupPstn, EveryCallEndsAndAPatchEndsToo)
{
    const StartupPstnCase c = GetParam();
    exec("insert into active_pstn_connection (con_res_id, line_id, sip_phone_num, call_id, radio_patch_id, "
         "radio_logical_index, call_start_time, call_create_user_id, patch_start_time, patch_create_user_id) values "
         "(21, 1, '5552222', 'call-b', " +
         std::to_string(c.patchId) + ", " + (c.patchId != 0 ? "3" : "0") + ", '2026-01-02 03:00:00', 4, " +
         (c.patchId != 0 ? "'2026-01-02 03:30:00', 8" : "0, 0") + ")");

    EXPECT_EQ(db_.moveAllPstntoHist(), 0);

    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 0);
    EXPECT_EQ(scalar("select group_concat(concat_ws(',', connection_type, con_res_id, line_id, sip_phone_num, "
                     "call_id, radio_patch_id, radio_logical_index, start_time, create_user_id, destroy_user_id) "
                     "order by connection_type separator ' | ') from pstn_connection_hist"),
              c.historyRows);
    EXPECT_EQ(number("select count(*) from pstn_connection_hist where end_time > now() - interval 1 minute"),
              c.patchId != 0 ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupPstn,
    ::testing::Values(
        StartupPstnCase{"callOnly", 0, "1,21,1,5552222,call-b,0,0,2026-01-02 03:00:00,4,0"},
        StartupPstnCase{"patchedCall", 5,
                        "1,21,1,5552222,call-b,5,3,2026-01-02 03:00:00,4,0 | "
                        "2,21,1,5552222,call-b,5,3,2026-01-02 03:30:00,8,0"}),
    [](const ::testing::TestParamInfo<StartupPstnCase>& info) { return info.param.name; });

}  // namespace
