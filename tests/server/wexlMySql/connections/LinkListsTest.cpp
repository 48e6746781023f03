// Connection counts by resource types, the BSI and phone-to-radio lists, the
// creator of a live connection, and the performance rows.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgBSI.h"
#include "msgPhToRadio.h"
#include "sqlTestFixture.h"

namespace {

// Users 2 (alice), 3 ("Unknown", a real user of that name); radios 1..3
// (res_type 1), dispatch positions 11..12 (res_type 2), a voter 21 (10).
class LinkLists : public SqlTest {
protected:
    // Most tests count or list whole tables, so rows left by an earlier run would change their
    // results. Clearing therefore comes before seeding. Users 9 and 44 are not created, and tests
    // use those ids as creators that have no user row.
    void SetUp() override
    {
        SqlTest::SetUp();
        clearAll();
        exec("insert into user (user_id, user_name, user_password, user_type, host) values (2, 'alice', '', 2, 'h'), "
             "(3, 'Unknown', '', 2, 'h')");
        for (int id : {1, 2, 3}) resource(id, 1);
        for (int id : {11, 12}) resource(id, 2);
        resource(21, 10);
    }
    // The tables are emptied while the base fixture is still up, and its own teardown runs last.
    void TearDown() override
    {
        clearAll();
        SqlTest::TearDown();
    }
    void clearAll()
    {
        clear({"wexl_active_connections", "wexl_connection_history", "bsi_connections", "pstn_to_radio_connection",
               "res_element", "performance_monitor", "daily_performance_monitor"});
        // The user table is trimmed here instead of being handed to clear(), so that the row with
        // id 1 survives.
        exec("delete from user where user_id <> 1");
    }
    // The name is derived from the id, so resource(11, 2) inserts (11, 'r11', 2).
    void resource(int id, int type)
    {
        exec("insert into res_element (res_id, res_name, res_type) values (" + std::to_string(id) + ", 'r" +
             std::to_string(id) + "', " + std::to_string(type) + ")");
    }
    // Only the two ends and the user are written. The remaining columns keep their defaults, so
    // callers can't rely on a start time.
    void active(int src, int srcIndex, int dest, int destIndex, int user)
    {
        exec("insert into wexl_active_connections (src_res_id, src_res_logical_index, dest_res_id, "
             "dest_res_logical_index, user_id) values (" +
             std::to_string(src) + ", " + std::to_string(srcIndex) + ", " + std::to_string(dest) + ", " +
             std::to_string(destIndex) + ", " + std::to_string(user) + ")");
    }
    // The created argument is spliced in as an SQL expression, without quotes, so callers can pass
    // now() or from_unixtime(...) and must quote a literal date themselves. The logical index is
    // fixed at 4, which the list test checks for.
    void bsi(int res, int line, const char* uri, int creator, const char* created)
    {
        exec("insert into bsi_connections (res_id, res_logical_index, resource_uri, created_at, creator_user_id, "
             "line_ix) values (" + std::to_string(res) + ", 4, '" + uri + "', " + created + ", " +
             std::to_string(creator) + ", " + std::to_string(line) + ")");
    }
};

// --- connections by type pair ---

struct PairCase {
    int src, dest, expected;
    // GoogleTest finds this by argument-dependent lookup and shows a failing case as "2to1"
    // instead of dumping its bytes.
    friend void PrintTo(const PairCase& c, std::ostream* os) { *os << c.src << "to" << c.dest; }
};

class ConnectionPairs : public LinkLists, public ::testing::WithParamInterface<PairCase> {};

TEST_P(ConnectionPairs, CountTheActiveConnectionsOfTheirTypes)
{
    // By type these five rows are 2 to 1 twice (11-1 and 12-2), 1 to 1 once (1-2), 2 to 2 once
    // (11-12) and 10 to 1 once (21-3).
    active(11, 0, 1, 0, 2);
    active(12, 0, 2, 0, 2);
    active(1, 0, 2, 0, 2);
    active(11, 0, 12, 0, 2);
    active(21, 0, 3, 0, 2);
    const PairCase c = GetParam();
    EXPECT_EQ(db_.selectConnectionsFromActiveConnection(c.src, c.dest), c.expected);
}

// Direction matters: 2 to 1 has two connections, while the reverse pair 1 to 2 must give 0. The
// pair 3 to 3 covers a type that no resource has.
INSTANTIATE_TEST_SUITE_P(Cases, ConnectionPairs,
                         ::testing::Values(PairCase{2, 1, 2}, PairCase{1, 1, 1}, PairCase{2, 2, 1}, PairCase{1, 2, 0},
                                           PairCase{10, 1, 1}, PairCase{3, 3, 0}));

TEST_F(LinkLists, TheHistoryCountTakesOnlyEndsAfterTheResetsStamp)
{
    // The time comes from the server and not from the test process, because the stamp it is
    // compared with is also taken from the database clock.
    const long now = number("select unix_timestamp()");
    // Writes a finished connection that ends at the given second and began 60 seconds earlier.
    auto ended = [&](int src, int dest, long at) {
        exec("insert into wexl_connection_history (src_res_id, dest_res_id, start_time, end_time) values (" +
             std::to_string(src) + ", " + std::to_string(dest) + ", from_unixtime(" + std::to_string(at - 60) +
             "), from_unixtime(" + std::to_string(at) + "))");
    };
    ended(11, 1, now - 3600);  // before the reset
    db_.initializations();      // stamps the object with the database clock
    // Future end times keep these rows later than the stamp, even when a second or two passes
    // between reading the clock and stamping the object.
    ended(11, 1, now + 5);
    ended(12, 2, now + 6);
    ended(1, 2, now + 7);  // another type pair
    // Three history rows join type 2 to type 1, but the one that ended an hour ago predates the
    // stamp, which leaves 2. For 1 to 1 only the row from 1 to 2 qualifies.
    EXPECT_EQ(db_.selectDisConnectionsFromConnectionHistory(2, 1), 2);
    EXPECT_EQ(db_.selectDisConnectionsFromConnectionHistory(1, 1), 1);
}

// --- BSI connections ---

struct BsiCase {
    const char* name;
    unsigned char appType;
    // Must be given in ascending order, because the test sorts the ids it read before comparing.
    // The order in which rows are returned is not checked.
    std::vector<int> resources;  // in list order
    friend void PrintTo(const BsiCase& c, std::ostream* os) { *os << c.name; }
};

class BsiLists : public LinkLists, public ::testing::WithParamInterface<BsiCase> {};

TEST_P(BsiLists, CountAndListByClientKind)
{
    const BsiCase c = GetParam();
    bsi(1, 1, "sip:a@x", 2, "from_unixtime(1500000000)");
    // This row separates the client kinds: kind 6 gets it with "N/A" as the user name, while kinds
    // 1 and 9 neither count nor list it.
    bsi(11, 2, "sip:b@x", 9, "from_unixtime(1500000001)");  // creator without a user row
    bsi(3, 3, "sip:c@x", 2, "'0000-00-00 00:00:00'");       // no creation time
    ASSERT_EQ(db_.GetBSIActiveConnectionsNum(c.appType), static_cast<int>(c.resources.size()));
    // Two spare elements leave room for rows beyond the count, so a list that disagrees with the
    // count shows up in the return value.
    std::vector<sBSIConData> out(c.resources.size() + 2);
    // The non-zero fill proves that each returned record is written in full. A reserved byte that
    // the call skipped would still be 0xAB and fail the zero check below.
    std::memset(out.data(), 0xAB, out.size() * sizeof(sBSIConData));
    ASSERT_EQ(db_.GetBSIActiveConnections(out.data(), out.size(), c.appType), static_cast<int>(c.resources.size()));
    std::vector<int> listed;
    // Resource ids and creation times arrive in network byte order, while the logical and line
    // indexes are compared as they are.
    for (size_t i = 0; i < c.resources.size(); ++i) listed.push_back(ntohs(out[i].resId));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.resources);
    for (size_t i = 0; i < c.resources.size(); ++i) {
        const sBSIConData& r = out[i];
        const int res = ntohs(r.resId);
        EXPECT_EQ(r.logicalIndex, 4);
        EXPECT_EQ(r.lineIx, res == 1 ? 1 : res == 11 ? 2 : 3);
        EXPECT_STREQ(r.resourceUri, res == 1 ? "sip:a@x" : res == 11 ? "sip:b@x" : "sip:c@x");
        EXPECT_STREQ(r.userName, res == 11 ? "N/A" : "alice");
        // The zero date of resource 3 must come out as time 0.
        EXPECT_EQ(ntohl(r.creationTime), res == 1 ? 1500000000u : res == 11 ? 1500000001u : 0u);
        const uint8_t zero[7] = {};
        EXPECT_EQ(0, std::memcmp(r.reserved, zero, sizeof(zero)));
    }
}

// The same three rows serve all cases. Kind 6 sees resources 1, 3 and 11, and the other two kinds
// lose 11, whose creator has no user row.
INSTANTIATE_TEST_SUITE_P(Cases, BsiLists,
                         ::testing::Values(BsiCase{"omcGui", 6, {1, 3, 11}}, BsiCase{"dispatch", 1, {1, 3}},
                                           BsiCase{"otherKind", 9, {1, 3}}));

TEST_F(LinkLists, ListsStopAtTheCapacityOfTheCallersArray)
{
    // Rows that came after the count: the array has room for two.
    for (int line = 1; line <= 5; ++line) bsi(1, line, "sip:a@x", 2, "now()");
    for (int line = 1; line <= 5; ++line)
        exec("insert into pstn_to_radio_connection (res_id, line_ix, call_id, phone_num, created_by, created_at) "
             "values (1, " + std::to_string(line) + ", 'c', 'p', 2, now())");
    // Each array is followed directly by a guard record of its own type. A write to index 2 of an
    // array lands in its guard and changes the 0x5A pattern, so an overrun is detected without
    // touching memory outside the struct.
    struct Guarded {
        sBSIConData bsi[2];
        sBSIConData bsiGuard;
        sPhToRadioConData links[2];
        sPhToRadioConData linksGuard;
    };
    std::vector<Guarded> storage(1);
    Guarded& g = storage[0];
    std::memset(&g, 0x5A, sizeof(g));
    // Five rows match in each table, yet both calls must return the number of records written, 2,
    // and not the number of rows found.
    EXPECT_EQ(db_.GetBSIActiveConnections(g.bsi, 2, 6), 2);
    EXPECT_EQ(db_.getPstnToRadioConnections(g.links, 2), 2);
    const std::vector<uint8_t> untouchedBsi(sizeof(sBSIConData), 0x5A);
    const std::vector<uint8_t> untouchedLink(sizeof(sPhToRadioConData), 0x5A);
    EXPECT_EQ(0, std::memcmp(&g.bsiGuard, untouchedBsi.data(), untouchedBsi.size()));
    EXPECT_EQ(0, std::memcmp(&g.linksGuard, untouchedLink.data(), untouchedLink.size()));
    // A capacity of zero is valid and gives 0 although rows exist.
    EXPECT_EQ(db_.GetBSIActiveConnections(g.bsi, 0, 6), 0);
}

// --- phone-to-radio links ---

TEST_F(LinkLists, PhoneToRadioLinksAreListedWithTheirCreator)
{
    // The second link covers two edge cases at once: creator 9 has no user row, and the zero date
    // stands for an unknown creation time.
    exec("insert into pstn_to_radio_connection (res_id, line_ix, call_id, phone_num, created_by, created_at) values "
         "(2, 3, 'call-1', '5551234', 2, from_unixtime(1500000000)), (3, 1, 'call-2', '5559999', 9, "
         "'0000-00-00 00:00:00')");
    ASSERT_EQ(db_.getPstnToRadioConnectionsNum(), 2);
    std::vector<sPhToRadioConData> out(2);
    ASSERT_EQ(db_.getPstnToRadioConnections(out.data(), out.size()), 2);
    // The query's row order is not assumed, so the records are put in place by resource id before
    // their fields are compared.
    if (ntohs(out[0].resId) != 2) std::swap(out[0], out[1]);
    EXPECT_EQ(out[0].entryFlag, 1);
    EXPECT_EQ(out[0].lineIndex, 3);
    EXPECT_STREQ(out[0].callId, "call-1");
    EXPECT_STREQ(out[0].phoneNumber, "5551234");
    EXPECT_STREQ(out[0].userName, "alice");
    EXPECT_EQ(ntohl(out[0].creationTime), 1500000000u);
    EXPECT_EQ(ntohs(out[1].resId), 3);
    EXPECT_STREQ(out[1].userName, "N/A");
    EXPECT_EQ(fieldValue(out[1].creationTime), 0u);
}

TEST_F(LinkLists, AFailedPhoneToRadioCountThrowsWithTheServersErrorNumber)
{
    // Renaming the table away makes the count query fail on the server with error 1146, the MySQL
    // number for a table that doesn't exist.
    exec("rename table pstn_to_radio_connection to pstn_to_radio_connection_away");
    // Stays 0 if nothing is thrown, so a silent failure can't pass for the expected error number.
    int code = 0;
    try {
        db_.getPstnToRadioConnectionsNum();
    } catch (const Cerror& e) {
        code = e.getCode();
    }
    // The name is restored before the check, so that a failed expectation doesn't leave the later
    // tests without the table.
    exec("rename table pstn_to_radio_connection_away to pstn_to_radio_connection");
    EXPECT_EQ(code, 1146);
}

// --- the creator of a live connection ---

struct CreatorCase {
    const char* name;
    int creator;  // user id stored with the connection
    int asker;
    // When false, no connection row is inserted and the creator value has no effect.
    bool exists;
    int expected;
    const char* creatorName;  // copied for -6
    friend void PrintTo(const CreatorCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionCreator : public LinkLists, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(ConnectionCreator, TellsWhoMayDisconnect)
{
    const CreatorCase c = GetParam();
    if (c.exists) active(11, 1, 2, 3, c.creator);
    char name[16];
    // Fifteen z characters and a terminator mark an untouched buffer. Cases that must not copy a
    // name expect exactly this text back.
    std::memset(name, 'z', sizeof(name));
    name[15] = '\0';
    // The two resource ids are passed in network byte order, but the asking user's id in host
    // order. The logical indexes 1 and 3 must match the stored row as well.
    EXPECT_EQ(db_.isUserCreatedConnection(htons(11), 1, htons(2), 3, static_cast<unsigned short>(c.asker), name,
                                          sizeof(name)),
              c.expected);
    EXPECT_STREQ(name, c.creatorName);
}

// The result is 0 when the asker is the creator or the creator's user row is gone, -6 with the
// creator's name when another existing user made the connection, and -7 when there is none. The
// user really named "Unknown" must give -6, so that name can't serve as a sign of a deleted
// creator.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionCreator,
    ::testing::Values(CreatorCase{"self", 2, 2, true, 0, "zzzzzzzzzzzzzzz"},
                      CreatorCase{"anotherUser", 2, 3, true, -6, "alice"},
                      CreatorCase{"anotherUserNamedUnknown", 3, 2, true, -6, "Unknown"},
                      CreatorCase{"deletedCreator", 44, 2, true, 0, "zzzzzzzzzzzzzzz"},
                      CreatorCase{"noConnection", 2, 2, false, -7, "zzzzzzzzzzzzzzz"}));

// --- performance rows ---

TEST_F(LinkLists, TheAverageIsTotalOverPasses)
{
    // The elements are failures, passes and total time. The average is 1000 / 4 = 250 and the 7
    // failures play no part in it. With no passes the result is 0 instead of a division by zero.
    const unsigned long fourPasses[3] = {7, 4, 1000};
    const unsigned long noPass[3] = {5, 0, 1000};
    EXPECT_DOUBLE_EQ(SqlFunctiond::getAverageTime(fourPasses), 250.0);
    EXPECT_DOUBLE_EQ(SqlFunctiond::getAverageTime(noPass), 0.0);
}

struct FigureCase {
    const char* name;
    float cpu;
    // The total_cpu column as the server prints it in the joined text.
    const char* stored;
    friend void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }
};

class PerformanceRow : public LinkLists, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(PerformanceRow, StoresCountersAveragesAndFigures)
{
    const FigureCase c = GetParam();
    // Each array holds failures, passes and total time, in that order, while the row stores passes
    // first. So connect {1, 4, 1000} becomes "4,1,250", and create {4, 0, 0} becomes "0,4,0".
    const unsigned long connect[3] = {1, 4, 1000}, disconnect[3] = {2, 3, 30}, login[3] = {3, 2, 10},
                        logout[3] = {9, 1, 5}, create[3] = {4, 0, 0}, destroy[3] = {0, 5, 50}, add[3] = {6, 7, 0};
    const uint32_t before = common_.performanceMonitorRows;
    db_.insertPerformanceMonitorIntoDB(connect, disconnect, login, logout, create, destroy, add, c.cpu, 2.5f, 50.25f,
                                       1.0f);
    // The nine logout failures are not among the selected columns, and the destroy counters give
    // only passes and an average. The three fixed figures 2.5, 50.25 and 1 are exact in binary, so
    // their text can be compared without rounding.
    EXPECT_EQ(scalar("select concat_ws(',', connect_pass, connect_fail, connect_avg_processing, discon_pass, "
                     "discon_fail, discon_avg_processing, login_pass, login_fail, login_avg_processing, logout_pass, "
                     "logout_avg_processing, create_conference_pass, create_conference_fail, "
                     "create_conf_avg_processing, destroy_conference, destroy_conf_avg_processing, add_res_2_conf, "
                     "add_res_2_conf_fail, total_cpu, omc_cpu, total_mem, omc_mem) from performance_monitor"),
              std::string("4,1,250,3,2,10,2,3,5,1,5,0,4,0,5,10,7,6,") + c.stored + ",2.5,50.25,1");
    EXPECT_EQ(common_.performanceMonitorRows, before + 1);
}

// A MySQL float column can't hold NaN or infinity, so both must be replaced by 0 for the row to be
// stored at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceRow,
    ::testing::Values(FigureCase{"finite", 12.5f, "12.5"},
                      FigureCase{"notANumber", std::numeric_limits<float>::quiet_NaN(), "0"},
                      FigureCase{"infinite", std::numeric_limits<float>::infinity(), "0"}));

TEST_F(LinkLists, AFailedPerformanceRowIsNotCounted)
{
    const unsigned long zero[3] = {0, 0, 0};
    exec("rename table performance_monitor to performance_monitor_away");
    const uint32_t before = common_.performanceMonitorRows;
    // The call must swallow the server's error: an exception here would skip the rename that
    // brings the table back. The row counter may only move after a successful insert.
    db_.insertPerformanceMonitorIntoDB(zero, zero, zero, zero, zero, zero, zero, 0, 0, 0, 0);
    exec("rename table performance_monitor_away to performance_monitor");
    EXPECT_EQ(common_.performanceMonitorRows, before);
}

TEST_F(LinkLists, TheDailyRowTakesItsCountersInOrderForToday)
{
    // Nine different values make any swap of two counters visible. The last 1 in the expected text
    // is the comparison of the day column with today, which is true.
    db_.insertDailyPerformanceMonitorIntoDB(1, 2, 3, 4, 5, 6, 7, 8, 9);
    // The column name destroty_conference is spelled this way in the table, so the query has to
    // use it as it stands.
    EXPECT_EQ(scalar("select concat_ws(',', connect_pass, connect_fail, discon_pass, discon_fail, login_pass, "
                     "login_fail, logout_pass, create_conference, destroty_conference, day = curdate()) from "
                     "daily_performance_monitor"),
              "1,2,3,4,5,6,7,8,9,1");
}

}  // namespace
