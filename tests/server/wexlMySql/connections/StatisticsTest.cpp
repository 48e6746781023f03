// Talk-path statistics: the connection block of the performance reply, the
// rows of active_talkpath_statistics, and the bandwidth usage rows; the
// history trimming of both tables.
#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "msgGatewayReport.h"
#include "sqlTestFixture.h"

namespace {

// The numbers 1 to 10000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 "
                            "union all select 5 union all select 6 union all select 7 union all select 8 union all "
                            "select 9)";
// Cross join of four digit tables, giving 1 + a + 10b + 100c + 1000d. The digits 1, 0, 0, 2 give
// 2002, and all nines give 10000. The rows come in no fixed order, so users filter on n. It is
// built from kDigits and must stay below it.
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

// A fixed database clock for the object's session (Unix seconds).
constexpr uint32_t kClock = 1700000000;

// Resource ids by res_type index: radios (1), dispatch positions (2), voters (10).
constexpr int kRadioBase = 100;
// The bases lie 100 apart and at most 20 is added, so the id ranges of the three kinds can't
// overlap.
constexpr int kDispatchBase = 200;
constexpr int kVoterBase = 300;

// Receives what getConnNumArr writes. The values arrive in message byte order and need ntohs
// before they are compared. The four slots are dispatch-to-radio, radio-to-radio,
// dispatch-to-dispatch and conferences, in that order.
struct Block {
    unsigned short totalCurr = 0;
    unsigned short totalLastDay = 0;
    uint16_t curr[4] = {};
    uint16_t lastDayConn[4] = {};
    uint16_t lastDayDiscon[4] = {};
};

// Taking the array by reference keeps its length of four in the type. The std::array result
// compares with == and prints readably when a check fails.
std::array<int, 4> hostOrder(const uint16_t (&values)[4])
{
    return {ntohs(values[0]), ntohs(values[1]), ntohs(values[2]), ntohs(values[3])};
}

// Fixture for the statistics tests. Helpers fill the connection, conference and BSI tables with
// SQL, and the test then calls db_. block() reads the performance counts, while statisticsRows()
// and since() show what a statistics call stored and how far its window of ended connections has
// moved.
class Statistics : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // Twenty resources of each kind cover every offset plus count used below, for example 18 +
        // 2. A test that goes beyond 20 would name ids without a res_element row and therefore
        // without a type.
        for (int i = 1; i <= 20; ++i) {
            resource(kRadioBase + i, 1);
            resource(kDispatchBase + i, 2);
            resource(kVoterBase + i, 10);
        }
        // Both counters decide when old rows are trimmed, so each test starts them at zero to
        // match its empty tables.
        common_.activeTalkpathStatisticsRows = 0;
        common_.wexlGuBandwidthUsageRows = 0;
    }
    void resource(int id, int type)
    {
        exec("insert into res_element (res_id, res_name, res_type) values (" + std::to_string(id) + ", 'r" +
             std::to_string(id) + "', " + std::to_string(type) + ")");
    }
    // Sets the clock of the object's own session.
    void setClock(uint32_t seconds)
    {
        // MySQL's session timestamp freezes now() for this connection only, until it is set again.
        // Other sessions keep the real time.
        mysqlpp::Query q = db_.connection().query();
        q << "set timestamp = " << seconds;
        q.exec();
    }
    // `count` live connections from resources of one kind to another (ids by base).
    void active(int srcBase, int destBase, int count)
    {
        // Ids start at base + 1, matching SetUp(), and each row pairs a different source with a
        // different destination.
        for (int i = 1; i <= count; ++i)
            exec("insert into wexl_active_connections (src_res_id, dest_res_id, start_time) values (" +
                 std::to_string(srcBase + i) + ", " + std::to_string(destBase + i) + ", now())");
    }
    void ended(int srcBase, int destBase, int count, uint32_t endTime)
    {
        // Each connection starts a minute before its end; the tests vary only the end time.
        for (int i = 1; i <= count; ++i)
            exec("insert into wexl_connection_history (src_res_id, dest_res_id, start_time, end_time) values (" +
                 std::to_string(srcBase + i) + ", " + std::to_string(destBase + i) + ", from_unixtime(" +
                 std::to_string(endTime - 60) + "), from_unixtime(" + std::to_string(endTime) + "))");
    }
    void conferences(int count)
    {
        for (int i = 1; i <= count; ++i)
            exec("insert into wexl_conference (bridge_id, conf_name) values (" + std::to_string(i) + ", 'c" +
                 std::to_string(i) + "')");
    }
    void endedConference(uint32_t endTime)
    {
        exec("insert into wexl_conference_history (bridge_id, conf_name, end_time) values (1, 'old', "
             "from_unixtime(" + std::to_string(endTime) + "))");
    }
    void bsi(int line)
    {
        exec("insert into bsi_connections (res_id, line_ix) values (" + std::to_string(kRadioBase + 1) + ", " +
             std::to_string(line) + ")");
    }
    void endedBsi(uint32_t endTime)
    {
        exec("insert into bsi_connection_history (res_id, disconnected_at) values (" +
             std::to_string(kRadioBase + 1) + ", from_unixtime(" + std::to_string(endTime) + "))");
    }
    // A statistics row at `secondsAgo` before now (the database's own clock).
    void statisticsRow(long secondsAgo, int da2radio, int radio2radio, int da2da, int conference)
    {
        // The time is relative to the real now(), which fits the tests that use it because they
        // leave the object's clock unset.
        exec("insert into active_talkpath_statistics (time, da2radioDisconnections, radio2radioDisconnections, "
             "da2daDisconnections, conferenceDisconnections) values (now() - interval " +
             std::to_string(secondsAgo) + " second, " + std::to_string(da2radio) + ", " +
             std::to_string(radio2radio) + ", " + std::to_string(da2da) + ", " + std::to_string(conference) + ")");
    }
    Block block()
    {
        Block b;
        db_.getConnNumArr(b.totalCurr, b.totalLastDay, b.curr, b.lastDayConn, b.lastDayDiscon);
        return b;
    }
    // The statistics rows as "da2radio,radio2radio,da2da,conference,d..,d..,d..,d..,bsi,bsiD" lines.
    std::string statisticsRows()
    {
        // Sorting by time alone would leave rows of the same second in no fixed order, so two of
        // the counts break ties.
        mysqlpp::Query q = raw_.query(
            "select concat_ws(',', da2radio, radio2radio, da2da, conference, da2radioDisconnections, "
            "radio2radioDisconnections, da2daDisconnections, conferenceDisconnections, bsi, bsiDisconnections) "
            "from active_talkpath_statistics order by time, da2radio, bsi");
        mysqlpp::StoreQueryResult rows = q.store();
        std::string out;
        for (size_t i = 0; i < rows.num_rows(); ++i) out += std::string(rows[i][0].c_str()) + "\n";
        return out;
    }
    // The bound comes back in message byte order. Zero means that no ended connection has moved
    // the window yet.
    uint32_t since() { return ntohl(static_cast<uint32_t>(db_.getStatisticsSince())); }
};

// --- the connection block of the performance reply ---

struct CurrentCase {
    const char* name;
    // Numbers of rows to insert, not of talk paths: the two same-kind pairs are expected at half
    // their row count.
    int da2radio, radio2radio, da2da, conferences;
    std::array<int, 4> curr;
    // Sum of the first three counts; conferences are reported but stay out of the total.
    int total;
    friend void PrintTo(const CurrentCase& c, std::ostream* os) { *os << c.name; }
};

class CurrentCounts : public Statistics, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(CurrentCounts, OpenTalkPathsByKindWithoutStatisticsRows)
{
    const CurrentCase c = GetParam();
    // The offsets of 10 keep source and destination ids apart when both come from the same range.
    active(kDispatchBase, kRadioBase, c.da2radio);
    active(kRadioBase, kRadioBase + 10, c.radio2radio);
    active(kDispatchBase, kDispatchBase + 10, c.da2da);
    conferences(c.conferences);
    // Pairs of other kinds and ended connections are not open talk paths.
    active(kRadioBase + 15, kDispatchBase + 15, 2);
    active(kVoterBase, kRadioBase + 17, 2);
    ended(kDispatchBase + 18, kRadioBase + 18, 2, kClock);

    const Block b = block();
    EXPECT_EQ(hostOrder(b.curr), c.curr);
    EXPECT_EQ(ntohs(b.totalCurr), c.total);
    // Nothing ended within the day: the day's talk paths are those open now.
    EXPECT_EQ(hostOrder(b.lastDayDiscon), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(hostOrder(b.lastDayConn), c.curr);
    EXPECT_EQ(ntohs(b.totalLastDay), c.total);
}

// In eachKind, 4 radio rows make 2 paths and 2 dispatch rows make 1, so the total is 3 + 2 + 1 = 6
// and the conference is left out. In oddPairsTruncate, 3 and 5 rows round down to 1 and 2, so the
// total is 3 although two conferences are open.
INSTANTIATE_TEST_SUITE_P(Cases, CurrentCounts,
                         ::testing::Values(CurrentCase{"none", 0, 0, 0, 0, {0, 0, 0, 0}, 0},
                                           CurrentCase{"eachKind", 3, 4, 2, 1, {3, 2, 1, 1}, 6},
                                           CurrentCase{"oddPairsTruncate", 0, 3, 5, 2, {0, 1, 2, 2}, 3}));

struct LastDayCase {
    const char* name;
    std::vector<std::array<int, 5>> rows;  // seconds ago, then the four end counts
    std::array<int, 4> discon;
    std::array<int, 4> conn;
    int total;
    friend void PrintTo(const LastDayCase& c, std::ostream* os) { *os << c.name; }
};

class LastDayCounts : public Statistics, public ::testing::WithParamInterface<LastDayCase> {};

TEST_P(LastDayCounts, EndsOfTheDayPlusThoseOpenNow)
{
    const LastDayCase c = GetParam();
    // These rows give the open counts 3, 2, 1 and 1, which are added to the ends of the day in
    // each case.
    active(kDispatchBase, kRadioBase, 3);
    active(kRadioBase, kRadioBase + 10, 4);
    active(kDispatchBase, kDispatchBase + 10, 2);
    conferences(1);
    // The end counts in these rows are summed as stored; the halving of same-kind pairs applies to
    // connection rows only.
    for (const auto& r : c.rows) statisticsRow(r[0], r[1], r[2], r[3], r[4]);

    const Block b = block();
    EXPECT_EQ(hostOrder(b.curr), (std::array<int, 4>{3, 2, 1, 1}));
    EXPECT_EQ(ntohs(b.totalCurr), 6);
    EXPECT_EQ(hostOrder(b.lastDayDiscon), c.discon);
    EXPECT_EQ(hostOrder(b.lastDayConn), c.conn);
    EXPECT_EQ(ntohs(b.totalLastDay), c.total);
}

// In summedWithinTheDay the first kind ends 1 + 10 = 11 times, and 3 open paths make 14. The day's
// total is 14 + 24 + 34 = 72, again without the 45 conferences. In olderThanADayLeftOut the row
// from two days ago adds nothing, so the total is 4 + 3 + 2 = 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastDayCounts,
    ::testing::Values(LastDayCase{"summedWithinTheDay",
                                  {{3600, 1, 2, 3, 4}, {60, 10, 20, 30, 40}},
                                  {11, 22, 33, 44},
                                  {14, 24, 34, 45},
                                  72},
                      LastDayCase{"olderThanADayLeftOut",
                                  {{3600, 1, 1, 1, 1}, {2 * 86400, 100, 100, 100, 100}},
                                  {1, 1, 1, 1},
                                  {4, 3, 2, 2},
                                  9}));

TEST_F(Statistics, AFailedCountCountsAsNoneNotAsItsErrorCode)
{
    active(kDispatchBase, kRadioBase, 3);
    active(kRadioBase, kRadioBase + 10, 4);
    conferences(2);
    // Renaming the table makes only the conference count fail. The name is restored before the
    // checks, so the schema is whole again whatever they find.
    exec("rename table wexl_conference to wexl_conference_away");
    const Block b = block();
    exec("rename table wexl_conference_away to wexl_conference");
    // The failed kind reads 0, although two conferences exist, and the other kinds keep their
    // counts. An error code of -1 written to the 16-bit field would have read as 65535.
    EXPECT_EQ(hostOrder(b.curr), (std::array<int, 4>{3, 2, 0, 0}));
    EXPECT_EQ(ntohs(b.totalCurr), 5);
    EXPECT_EQ(hostOrder(b.lastDayConn), (std::array<int, 4>{3, 2, 0, 0}));
}

TEST_F(Statistics, WithoutASessionTheCountsAreNoneAndTheDayIsLeftAsItWas)
{
    active(kDispatchBase, kRadioBase, 3);
    db_.closeConnection();
    Block b;
    // A fill pattern tells fields left alone from fields set to zero. 0xABAB has two equal bytes,
    // so it can be compared without ntohs.
    std::memset(b.lastDayConn, 0xAB, sizeof(b.lastDayConn));
    std::memset(b.lastDayDiscon, 0xAB, sizeof(b.lastDayDiscon));
    b.totalLastDay = 0xABAB;
    db_.getConnNumArr(b.totalCurr, b.totalLastDay, b.curr, b.lastDayConn, b.lastDayDiscon);
    EXPECT_EQ(hostOrder(b.curr), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(b.totalCurr, 0);
    // The day's fields are not written when there is no session, so a caller must set them
    // beforehand if it is going to send them.
    EXPECT_EQ(b.totalLastDay, 0xABAB);
    EXPECT_EQ(b.lastDayDiscon[3], 0xABAB);
}

// --- statistics rows ---

TEST_F(Statistics, TheFirstCallWritesARowAndAnUnchangedSecondNone)
{
    setClock(kClock);
    db_.insertstatisticsintoDataBase();
    // The first call stores a row even though every count is zero; the second finds the same
    // counts and stores none.
    EXPECT_EQ(statisticsRows(), "0,0,0,0,0,0,0,0,0,0\n");
    EXPECT_EQ(common_.activeTalkpathStatisticsRows, 1u);
    db_.insertstatisticsintoDataBase();
    EXPECT_EQ(number("select count(*) from active_talkpath_statistics"), 1);
    EXPECT_EQ(common_.activeTalkpathStatisticsRows, 1u);
    // After the row is stored, the remembered counts hold its values, and the next call is
    // measured against them.
    for (int i = 0; i < SqlFunctiond::kTalkPathCountCount; ++i) EXPECT_EQ(db_.talkPathCount(i), 0) << i;
}

TEST_F(Statistics, ARowCarriesTheOpenAndEndedCountsOfEachKind)
{
    setClock(kClock);
    active(kDispatchBase, kRadioBase, 3);
    active(kRadioBase, kRadioBase + 10, 4);
    active(kDispatchBase, kDispatchBase + 10, 2);
    conferences(1);
    bsi(0);
    bsi(1);
    // Ends follow the same halving as open connections: 6 radio rows become 3 and 3 dispatch rows
    // become 1.
    ended(kDispatchBase, kRadioBase, 2, kClock - 100);
    ended(kRadioBase, kRadioBase + 10, 6, kClock - 100);
    ended(kDispatchBase, kDispatchBase + 10, 3, kClock - 100);
    ended(kRadioBase + 15, kDispatchBase + 15, 5, kClock - 100);  // no kind of talk path
    endedConference(kClock - 100);
    endedBsi(kClock - 100);
    endedBsi(kClock - 50);

    db_.insertstatisticsintoDataBase();
    // Open counts 3, 4/2, 2/2 and 1, then ended counts 2, 6/2, 3/2 rounded down and 1, then two
    // open and two ended BSI connections. Conferences and BSI connections are not halved.
    EXPECT_EQ(statisticsRows(), "3,2,1,1,2,3,1,1,2,2\n");
    EXPECT_EQ(scalar("select unix_timestamp(time) from active_talkpath_statistics"), std::to_string(kClock));
    // Once ends have been counted, the window's start moves to the time of the call, so they are
    // not counted again.
    EXPECT_EQ(since(), kClock);
}

TEST_F(Statistics, OnlyAChangedBsiCountWritesARowAndKeepsTheEndWindow)
{
    setClock(kClock);
    db_.insertstatisticsintoDataBase();  // nothing ended: the window stays at its start
    // With nothing ended, the bound stays at 0 even though a row was written.
    EXPECT_EQ(since(), 0u);
    bsi(0);
    setClock(kClock + 5);
    db_.insertstatisticsintoDataBase();
    // The talk-path counts are equal in both rows; the step from 0 to 1 open BSI connections is
    // enough for a new one.
    EXPECT_EQ(statisticsRows(), "0,0,0,0,0,0,0,0,0,0\n0,0,0,0,0,0,0,0,1,0\n");
    EXPECT_EQ(since(), 0u);
}

// The window includes its start and excludes its end. The first call counts the end at kClock - 10
// and leaves out the one at kClock. The second sees an empty window and writes nothing. The third,
// a second later, covers kClock itself and picks up the remaining end.
TEST_F(Statistics, AnEndInTheSecondOfTheWindowsBoundIsCountedOnce)
{
    setClock(kClock);
    ended(kDispatchBase, kRadioBase, 1, kClock - 10);
    ended(kDispatchBase + 5, kRadioBase + 5, 1, kClock);  // the same second as the bound
    db_.insertstatisticsintoDataBase();
    db_.insertstatisticsintoDataBase();
    setClock(kClock + 1);
    db_.insertstatisticsintoDataBase();
    // Both rows hold the same counts, yet the second is written: a newly ended connection is worth
    // a row even when the numbers repeat.
    EXPECT_EQ(statisticsRows(), "0,0,0,0,1,0,0,0,0,0\n0,0,0,0,1,0,0,0,0,0\n");
    EXPECT_EQ(since(), kClock + 1);
}

struct FailureCase {
    const char* name;
    const char* table;  // renamed away for the first call
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class StatisticsFailure : public Statistics, public ::testing::WithParamInterface<FailureCase> {};

// A call must take effect completely or not at all. If the window or the remembered counts moved
// on before the row was stored, the next call would miss the end or see no change.
TEST_P(StatisticsFailure, NothingIsLostWhenACountOrTheWriteFails)
{
    setClock(kClock);
    active(kDispatchBase, kRadioBase, 2);
    ended(kDispatchBase, kRadioBase, 1, kClock - 10);
    exec(std::string("rename table ") + GetParam().table + " to " + GetParam().table + "_away");
    db_.insertstatisticsintoDataBase();
    exec(std::string("rename table ") + GetParam().table + "_away to " + GetParam().table);
    EXPECT_EQ(number("select count(*) from active_talkpath_statistics"), 0);
    EXPECT_EQ(common_.activeTalkpathStatisticsRows, 0u);
    // -1 means that no count has been remembered yet, although two connections are open. Together
    // with the bound still at 0, this makes the next call start afresh.
    EXPECT_EQ(db_.talkPathCount(0), -1);
    EXPECT_EQ(since(), 0u);

    db_.insertstatisticsintoDataBase();
    // The repeated call stores what the first should have stored: two open connections and the one
    // end.
    EXPECT_EQ(statisticsRows(), "2,0,0,0,1,0,0,0,0,0\n");
}

// The cases break the call at three points: counting ended connections, counting open ones, and
// storing the row.
INSTANTIATE_TEST_SUITE_P(Cases, StatisticsFailure,
                         ::testing::Values(FailureCase{"countOfEnds", "wexl_conference_history"},
                                           FailureCase{"countOfOpen", "bsi_connections"},
                                           FailureCase{"write", "active_talkpath_statistics"}));

// --- bandwidth usage rows ---

BandwidthUsageReport report(uint16_t board, uint32_t netmask, uint32_t maximum, uint32_t average)
{
    BandwidthUsageReport r;
    // Clears the fields that are not set below, so the report holds no leftover stack bytes.
    std::memset(&r, 0, sizeof(r));
    r.boardId = htons(board);
    r.sector_netmask = htonl(netmask);
    r.out_max_per_sec = htonl(maximum);
    r.out_avg_per_sec = htonl(average);
    return r;
}

struct BandwidthCase {
    const char* name;
    uint16_t board;
    uint32_t netmask, maximum, average;
    // Expected columns without the time; the test appends the fixed clock.
    const char* row;
    friend void PrintTo(const BandwidthCase& c, std::ostream* os) { *os << c.name; }
};

class BandwidthRows : public Statistics, public ::testing::WithParamInterface<BandwidthCase> {};

TEST_P(BandwidthRows, StoresTheReportInHostOrderWithTheNetmaskAsText)
{
    const BandwidthCase c = GetParam();
    // With a frozen clock, report_time can be compared exactly.
    setClock(kClock);
    EXPECT_EQ(db_.insertBandwidthUsageToDataBase(report(c.board, c.netmask, c.maximum, c.average)), 0);
    EXPECT_EQ(scalar("select concat_ws('|', card_id, sector_netmask, sector_max_bps_sent, sector_avg_bps_sent, "
                     "unix_timestamp(report_time)) from wexl_gu_bandwidth_usage"),
              std::string(c.row) + "|" + std::to_string(kClock));
    EXPECT_EQ(common_.wexlGuBandwidthUsageRows, 1u);
}

// The highBitsUnsigned values have their top bit set and would turn negative if read as signed:
// 0xFFFE must be stored as 65534, not -2. The mask is written from its highest byte down, so
// 0x0A000001 becomes 10.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandwidthRows,
    ::testing::Values(BandwidthCase{"sectorMask", 7, 0xFFFFFF00u, 1500000, 250000, "7|255.255.255.0|1500000|250000"},
                      BandwidthCase{"highBitsUnsigned", 0xFFFE, 0x0A000001u, 0xFFFFFFF0u, 0x80000000u,
                                    "65534|10.0.0.1|4294967280|2147483648"},
                      BandwidthCase{"zero", 0, 0, 0, 0, "0|0.0.0.0|0|0"}));

TEST_F(Statistics, AFailedBandwidthRowIsNotCounted)
{
    exec("rename table wexl_gu_bandwidth_usage to wexl_gu_bandwidth_usage_away");
    // The result is 0 even though the insert fails, so a caller can't detect the loss from it.
    // Only the missing row and the unchanged counter show it.
    EXPECT_EQ(db_.insertBandwidthUsageToDataBase(report(7, 0xFFFFFF00u, 1, 1)), 0);
    exec("rename table wexl_gu_bandwidth_usage_away to wexl_gu_bandwidth_usage");
    EXPECT_EQ(number("select count(*) from wexl_gu_bandwidth_usage"), 0);
    EXPECT_EQ(common_.wexlGuBandwidthUsageRows, 0u);
}

// --- history trimming of both tables ---

struct TrimCase {
    const char* name;
    const char* table;
    const char* orderColumn;
    // A pointer to member lets one test body set and check either table's counter.
    uint32_t CCommonData::*counter;
    bool bandwidth;  // else a statistics row
    // Set by hand, apart from the 2002 rows really present, because the decision to trim follows
    // the counter and not the table.
    uint32_t countBefore;
    bool deleteRefused;
    long rowsAfter;
    uint32_t countAfter;
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

class HistoryTrim : public Statistics, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(HistoryTrim, OldestTwoThousandGoOncePastLimitPlusTwoThousand)
{
    const TrimCase c = GetParam();
    // With a limit of 1 and the margin of 2000, a trim needs a counter above 2001. The cases use
    // 2001 and 2002 to sit on either side.
    common_.maxAlarms = 1;
    // 2002 old rows, one second apart, marked by a value the new row never has.
    const std::string marker = c.bandwidth ? "sector_max_bps_sent" : "da2radio";
    // The marker runs from 1001 for the oldest row to 3002 for the newest. The new row holds 5 or
    // 0 there, so a filter above 1000 leaves it out.
    exec(std::string("insert into ") + c.table + " (" + c.orderColumn + ", " + marker +
         ") select from_unixtime(1000000 + n), 1000 + n from (" + kNumbers + ") s where n <= 2002");
    if (c.deleteRefused)
        exec(std::string("create trigger refuse_delete before delete on ") + c.table +
             " for each row signal sqlstate '45000' set message_text = 'refused'");
    common_.*c.counter = c.countBefore;

    if (c.bandwidth)
        db_.insertBandwidthUsageToDataBase(report(7, 0xFFFFFF00u, 5, 5));
    else
        db_.insertstatisticsintoDataBase();

    EXPECT_EQ(number(std::string("select count(*) from ") + c.table), c.rowsAfter);
    EXPECT_EQ(common_.*c.counter, c.countAfter);
    if (c.rowsAfter == 3) {
        // Removing the 2000 oldest rows takes markers 1001 to 3000, so 3001 must be the smallest
        // left. Deleting from the wrong end would leave 1001.
        EXPECT_EQ(number(std::string("select min(") + marker + ") from " + c.table + " where " + marker +
                         " > 1000"),
                  3001);
    }
}

// The counter is checked before the insert. At 2001 nothing is trimmed: 2002 rows plus the new one
// make 2003, and the counter goes to 2002. At 2002 the trim leaves 2 rows and the new one makes 3,
// in both table and counter. When the trim is refused, bandwidth goes on to 2003, while statistics
// stays at 2002.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryTrim,
    ::testing::Values(
        TrimCase{"bandwidthAtLimitPlusMargin", "wexl_gu_bandwidth_usage", "report_time",
                 &CCommonData::wexlGuBandwidthUsageRows, true, 2001, false, 2003, 2002},
        TrimCase{"bandwidthPastLimitPlusMargin", "wexl_gu_bandwidth_usage", "report_time",
                 &CCommonData::wexlGuBandwidthUsageRows, true, 2002, false, 3, 3},
        // A refused trim still lets the report be stored.
        TrimCase{"bandwidthTrimRefused", "wexl_gu_bandwidth_usage", "report_time",
                 &CCommonData::wexlGuBandwidthUsageRows, true, 2002, true, 2003, 2003},
        TrimCase{"statisticsAtLimitPlusMargin", "active_talkpath_statistics", "time",
                 &CCommonData::activeTalkpathStatisticsRows, false, 2001, false, 2003, 2002},
        TrimCase{"statisticsPastLimitPlusMargin", "active_talkpath_statistics", "time",
                 &CCommonData::activeTalkpathStatisticsRows, false, 2002, false, 3, 3},
        // A refused trim ends the call without a row.
        TrimCase{"statisticsTrimRefused", "active_talkpath_statistics", "time",
                 &CCommonData::activeTalkpathStatisticsRows, false, 2002, true, 2002, 2002}));

}  // namespace
