// BSI connections on the throwaway database: starts and repeated starts, ends
// into the counted history, and a deleted resource's connections.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "msgBSI.h"
#include "sqlTestFixture.h"

namespace {

// Drives BSI starts and ends through db_ against a real database and compares what is left in the
// live and history tables as text. SetUp adds the two users whose ids appear in the expected rows,
// bsi() builds the record handed to the calls, and live() and ended() flatten one table each into
// a string. Tests that check common_.bsiConnectionHistoryRows set it to 5 just before the call
// under test, so the later value shows what that call alone counted.
constexpr uint32_t kStart = 1700000000;
constexpr uint32_t kEnd = 1700000600;

// Takes the id and time in host order and stores them in network order. 258 is 0x0102, so on a
// little-endian machine a missed swap would show up as 513.
sBSIConData bsi(uint16_t resId, uint8_t index, uint8_t line, const char* uri, uint32_t time, const char* user)
{
    sBSIConData r;
    std::memset(&r, 0, sizeof(r));
    r.resId = htons(resId);
    r.logicalIndex = index;
    r.lineIx = line;
    r.creationTime = htonl(time);
    // Copying one byte less than the field keeps the last zero from memset, so a long name is cut
    // but still terminated.
    std::strncpy(r.userName, user, sizeof(r.userName) - 1);
    std::strncpy(r.resourceUri, uri, sizeof(r.resourceUri) - 1);
    return r;
}

class BsiConnections : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The expected rows show these ids for the names; a name not listed here comes out as 0.
        exec("insert into user (user_id, user_name) values (40, 'alice'), (41, 'bob')");
    }
    std::string live()
    {
        // group_concat gives NULL for an empty table, which ifnull turns into an empty string.
        // concat_ws skips NULL columns, so a missing value shortens the row instead of leaving a
        // gap.
        return scalar("select ifnull(group_concat(concat_ws(',', res_id, res_logical_index, resource_uri, "
                      "unix_timestamp(created_at), creator_user_id, line_ix) order by res_id, line_ix separator ' | '), "
                      "'') from bsi_connections");
    }
    // The end time is shown as "now" when it is the database's clock.
    std::string ended()
    {
        // History can hold several rows for one resource and line, hence created_at as the last
        // sort key.
        return scalar("select ifnull(group_concat(concat_ws(',', res_id, res_logical_index, resource_uri, "
                      "unix_timestamp(created_at), creator_user_id, if(abs(timestampdiff(second, disconnected_at, "
                      "now())) < 60, 'now', unix_timestamp(disconnected_at)), disconnect_user_id, line_ix) order by "
                      "res_id, line_ix, created_at separator ' | '), '') from bsi_connection_history");
    }
};

TEST_F(BsiConnections, AStartStoresTheRowAndDropsTheSameStartsHistory)
{
    // The two rows differ only in their start: the first has kStart, the second belongs to an
    // older connection.
    exec("insert into bsi_connection_history values (258, 1, 'sip:a@x', from_unixtime(1700000000), 40, now(), 0, 2), "
         "(258, 1, 'sip:a@x', from_unixtime(1600000000), 40, now(), 0, 2)");
    sBSIConData r = bsi(258, 1, 2, "sip:a'b@x", kStart, "alice");
    EXPECT_EQ(db_.AddToBSIConnections(r), 0);
    EXPECT_EQ(live(), "258,1,sip:a'b@x,1700000000,40,2");
    sBSIConData same = bsi(258, 1, 2, "sip:a@x", kStart, "alice");
    EXPECT_EQ(db_.AddToBSIConnections(same), 0);
    EXPECT_EQ(number("select count(*) from bsi_connection_history"), 1);
}

TEST_F(BsiConnections, TheSameStartTwiceKeepsOneRowAndNoHistory)
{
    sBSIConData r = bsi(258, 1, 2, "sip:a@x", kStart, "alice");
    EXPECT_EQ(db_.AddToBSIConnections(r), 0);
    EXPECT_EQ(db_.AddToBSIConnections(r), 0);
    EXPECT_EQ(live(), "258,1,sip:a@x,1700000000,40,2");
    EXPECT_EQ(ended(), "");
}

TEST_F(BsiConnections, ANewerStartOnALineEndsTheReplacedConnectionOnly)
{
    sBSIConData line1 = bsi(258, 0, 1, "sip:one@x", kStart, "alice");
    sBSIConData line2 = bsi(258, 0, 2, "sip:two@x", kStart, "alice");
    ASSERT_EQ(db_.AddToBSIConnections(line1), 0);
    ASSERT_EQ(db_.AddToBSIConnections(line2), 0);
    common_.bsiConnectionHistoryRows = 5;

    sBSIConData newer = bsi(258, 1, 2, "sip:new@x", kStart + 60, "bob");
    EXPECT_EQ(db_.AddToBSIConnections(newer), 0);

    // The replaced connection ends with user 0, not with bob, who is only the creator of the new
    // one.
    EXPECT_EQ(ended(), "258,0,sip:two@x,1700000000,40,now,0,2");
    EXPECT_EQ(live(), "258,0,sip:one@x,1700000000,40,1 | 258,1,sip:new@x,1700000060,41,2");
    EXPECT_EQ(common_.bsiConnectionHistoryRows, 5u) << "a replaced connection is not counted";
}

TEST_F(BsiConnections, AFailingReplacementIsLoggedNotThrown)
{
    sBSIConData first = bsi(258, 0, 2, "sip:two@x", kStart, "alice");
    ASSERT_EQ(db_.AddToBSIConnections(first), 0);
    exec("create trigger refuse_bsi_history before insert on bsi_connection_history for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    sBSIConData newer = bsi(258, 1, 2, "sip:new@x", kStart + 60, "bob");
    // Starting from -1 makes the check for 0 fail too if the call throws before it assigns.
    int result = -1;
    EXPECT_NO_THROW(result = db_.AddToBSIConnections(newer));
    EXPECT_EQ(result, 0);
    // The old connection stays and the newer one is not stored, even though the call returned 0.
    EXPECT_EQ(live(), "258,0,sip:two@x,1700000000,40,2");
}

struct EndCase {
    const char* name;
    bool live;           // the connection was recorded
    const char* ender;
    const char* history;
    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class BsiEnd : public BsiConnections, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BsiEnd, AnEndWritesOneHistoryRowAndCountsIt)
{
    const EndCase c = GetParam();
    if (c.live) {
        sBSIConData start = bsi(258, 1, 2, "sip:a@x", kStart, "alice");
        ASSERT_EQ(db_.AddToBSIConnections(start), 0);
    }
    common_.bsiConnectionHistoryRows = 5;
    // The record has a single time field, which carries the end time here; the start and creator
    // in the history come from the live row.
    sBSIConData end = bsi(258, 1, 2, "sip:a@x", kEnd, c.ender);

    EXPECT_EQ(db_.RemoveBSIConnectionFromDB(end), 0);

    EXPECT_EQ(ended(), c.history);
    EXPECT_EQ(live(), "");
    EXPECT_EQ(common_.bsiConnectionHistoryRows, 6u);
}

// With no live row the end is still written and counted, with 0 for start and creator.
INSTANTIATE_TEST_SUITE_P(
    Cases, BsiEnd,
    ::testing::Values(EndCase{"recorded", true, "bob", "258,1,sip:a@x,1700000000,40,1700000600,41,2"},
                      EndCase{"unknownEnder", true, "nobody", "258,1,sip:a@x,1700000000,40,1700000600,0,2"},
                      EndCase{"neverRecorded", false, "bob", "258,1,sip:a@x,0,0,1700000600,41,2"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST_F(BsiConnections, ALaterEndOfAnEndedConnectionAddsNoSecondRowForIt)
{
    sBSIConData start = bsi(258, 1, 2, "sip:a@x", kStart, "alice");
    ASSERT_EQ(db_.AddToBSIConnections(start), 0);
    sBSIConData end = bsi(258, 1, 2, "sip:a@x", kEnd, "bob");
    ASSERT_EQ(db_.RemoveBSIConnectionFromDB(end), 0);
    EXPECT_EQ(live(), "") << "the live row read back is the one deleted";
    // Creator 40 can only come from the live row; an end without one would store 0.
    EXPECT_EQ(number("select count(*) from bsi_connection_history where creator_user_id = 40"), 1);
}

TEST_F(BsiConnections, AnUnterminatedUriIsReadWithinItsField)
{
    sBSIConData r = bsi(258, 1, 2, "", kStart, "alice");
    // Fills the whole field, so no NUL marks the end of the text.
    std::memset(r.resourceUri, 'u', sizeof(r.resourceUri));
    ASSERT_EQ(db_.AddToBSIConnections(r), 0);
    EXPECT_EQ(number("select length(resource_uri) from bsi_connections"), 1024);
}

TEST_F(BsiConnections, ARemovedResourceMovesEveryLineAndCountsEachRow)
{
    for (uint8_t line : {1, 2, 3}) {
        // Adding the line to the start gives each row its own time, 1700000001 to 1700000003.
        sBSIConData r = bsi(258, 0, line, "sip:a@x", kStart + line, "alice");
        ASSERT_EQ(db_.AddToBSIConnections(r), 0);
    }
    sBSIConData other = bsi(300, 0, 1, "sip:b@x", kStart, "alice");
    ASSERT_EQ(db_.AddToBSIConnections(other), 0);
    common_.bsiConnectionHistoryRows = 5;

    db_.removeResBSIConnections(htons(258));

    EXPECT_EQ(ended(), "258,0,sip:a@x,1700000001,40,now,0,1 | 258,0,sip:a@x,1700000002,40,now,0,2 | "
                       "258,0,sip:a@x,1700000003,40,now,0,3");
    EXPECT_EQ(live(), "300,0,sip:b@x,1700000000,40,1");
    // Three lines moved: 5 + 3 = 8. Resource 300 adds nothing.
    EXPECT_EQ(common_.bsiConnectionHistoryRows, 8u);
}

}  // namespace
