// The software-only gateway id pool at login, logout and disconnect, its
// lookups, and the system's resource capacity check.
#include <string>

#include "sqlTestFixture.h"

// Drives the id pool in sw_only_res_id through login, lookup, release and card removal, and then
// checks the system's resource limit. A row is never used, held (a socket and a start time) or
// released (socket 0 and an end time, still naming its last user); hold() and released() write the
// last two states directly. row() and pool() read the outcome back. The tests expect a login to
// get its user's own row first, and the row released longest ago when neither an own nor a never
// used row is there.
class SwOnlyPoolTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // A pool of four of the test's own in place of the installed one.
        exec("delete from sw_only_res_id");
        exec("insert into sw_only_res_id (res_id) values (4096), (4097), (4098), (4099)");
        // CheckSWOnlyConnection is asked by user name, so ids 7 and 8 need user rows that carry
        // the names.
        exec("insert into user (user_id, user_name, user_password, user_type, last_modify, host) values "
             "(7, 'seven', '', 3, now(), 'host'), (8, 'eight', '', 3, now(), 'host')");
    }
    void hold(unsigned id, unsigned user, int socket)
    {
        exec("update sw_only_res_id set user_id = " + std::to_string(user) + ", socket = " + std::to_string(socket) +
             ", start_at = now(), end_at = '0000-00-00 00:00:00' where res_id = " + std::to_string(id));
    }
    // Keeps user_id on the row, which is what lets a returning user find it; the time in at
    // decides which released row is the oldest.
    void released(unsigned id, unsigned user, const std::string& at)
    {
        exec("update sw_only_res_id set user_id = " + std::to_string(user) +
             ", socket = 0, start_at = '0000-00-00 00:00:00', end_at = '" + at + "' where res_id = " +
             std::to_string(id));
    }
    // Gives user:socket:sub_type:started:ended, the last two as 0 or 1. "7:31:3:1:0" is user 7 on
    // socket 31 with sub_type 3, started and not ended.
    std::string row(unsigned id)
    {
        return scalar("select concat_ws(':', user_id, socket, sub_type, start_at > '0000-00-00', end_at > "
                      "'0000-00-00') from sw_only_res_id where res_id = " +
                      std::to_string(id));
    }
    // Unlike row(), this keeps the full times, so comparing two snapshots also shows a changed
    // timestamp.
    std::string pool()
    {
        return scalar("select group_concat(concat_ws(':', res_id, user_id, socket, start_at, end_at) order by res_id) "
                      "from sw_only_res_id");
    }
};

TEST_F(SwOnlyPoolTest, AReleasedRowReturnsToItsUserBeforeNeverUsedRows)
{
    released(4098, 7, "2026-01-01 10:00:00");
    // 4096 and 4097 are free and lower, yet 4098 is expected because its last user was 7.
    EXPECT_EQ(db_.getRPDFLId(7, 31, 2), 4098);
    // The stored sub_type is the third argument plus one: 2 gives 3 here, and 0 gives 1 in the
    // tests below.
    EXPECT_EQ(row(4098), "7:31:3:1:0");
}

TEST_F(SwOnlyPoolTest, ASecondLoginTakesTheRowOverAndTheOldSocketReleasesNothing)
{
    hold(4097, 7, 10);
    EXPECT_EQ(db_.getRPDFLId(7, 20, 0), 4097);
    // The lookup needs user and socket to match, so the replaced socket 10 finds nothing although
    // user 7 still holds the row.
    EXPECT_EQ(db_.getResId(7, 10), 0);
    EXPECT_EQ(db_.getResId(7, 20), 4097);
    // The socket comes first here, while getResId takes the user first. The result is the number
    // of rows released: 0 for the stale socket, 1 for the current one, 0 once the row is free.
    EXPECT_EQ(db_.updateSWOnlyDB(10, 7), 0);
    EXPECT_EQ(row(4097), "7:20:1:1:0");
    EXPECT_EQ(db_.updateSWOnlyDB(20, 7), 1);
    EXPECT_EQ(row(4097), "7:0:1:0:1");
    EXPECT_EQ(db_.updateSWOnlyDB(20, 7), 0);
    EXPECT_EQ(db_.getResId(7, 20), 0);
}

TEST_F(SwOnlyPoolTest, WithNoNeverUsedRowTheOldestReleasedRowGoesToANewUser)
{
    released(4096, 1, "2026-01-01 10:00:05");
    // Released five seconds before 4096, so choosing the lowest id instead of the oldest release
    // would give the wrong row.
    released(4097, 8, "2026-01-01 10:00:00");
    hold(4098, 1, 5);
    hold(4099, 1, 6);
    EXPECT_EQ(db_.getRPDFLId(7, 40, 0), 4097);
    EXPECT_EQ(row(4097), "7:40:1:1:0");
    // Its previous user no longer finds it: user 8 gets the next released row.
    EXPECT_EQ(db_.getRPDFLId(8, 41, 0), 4096);
}

TEST_F(SwOnlyPoolTest, WithEveryRowHeldNoIdIsGivenAndNothingChanges)
{
    for (unsigned id = 4096; id <= 4099; ++id) hold(id, 1, static_cast<int>(id));
    const std::string before = pool();
    // An id of 0 means that none was given; it cannot be mistaken for one of this pool's ids,
    // which start at 4096.
    EXPECT_EQ(db_.getRPDFLId(7, 50, 0), 0);
    EXPECT_EQ(pool(), before);
}

TEST_F(SwOnlyPoolTest, AHeldRowIsTheNamedUsersConnection)
{
    hold(4096, 7, 3);
    released(4097, 8, "2026-01-01 10:00:00");
    EXPECT_TRUE(db_.CheckSWOnlyConnection(4096, "seven"));
    EXPECT_FALSE(db_.CheckSWOnlyConnection(4096, "eight"));
    // A released row still names user 8, but without a socket it no longer counts as a connection.
    EXPECT_FALSE(db_.CheckSWOnlyConnection(4097, "eight"));
    EXPECT_FALSE(db_.CheckSWOnlyConnection(4098, "seven"));
}

TEST_F(SwOnlyPoolTest, ADisconnectRemovesThePositionsCardResourceAndGroups)
{
    // The row is already released, so the removal must find the position through the user id that
    // stays on it.
    released(4097, 7, "2026-01-01 10:00:00");
    exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
    exec("set foreign_key_checks = 0");  // positions' cards name no PSAP here
    exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (4097, '10.0.0.1', 0, 0), "
         "(4098, '10.0.0.2', 0, 0)");
    exec("set foreign_key_checks = 1");
    exec("insert into res_element (res_id, res_name, res_type, card_id) values (4097, 'sw', 2, 4097), "
         "(4098, 'sw2', 2, 4098)");
    exec("insert into res_groups (resource_id, group_id) values (4097, 1), (4098, 1)");
    db_.removeSWOnlyFromWEXLCard(8);  // no pool row: nothing goes
    db_.removeSWOnlyFromWEXLCard(7);
    // Position 4098 has a card, a resource and a group as well; its survival shows that the
    // removal is limited to user 7's position.
    EXPECT_EQ(scalar("select group_concat(card_id) from wexl_card"), "4098");
    EXPECT_EQ(scalar("select group_concat(res_id) from res_element where res_id >= 4096"), "4098");
    EXPECT_EQ(scalar("select group_concat(resource_id) from res_groups"), "4098");
    // The pool row itself stays as released() left it, with sub_type 0 because that helper does
    // not set it.
    EXPECT_EQ(row(4097), "7:0:0:0:1");
}

// The end of a position's connection keeps what it could not write for a
// later try: the release and the card rows' removal say when they failed.
TEST_F(SwOnlyPoolTest, TheReleaseAndTheCardRowsRemovalReportAFailure)
{
    EXPECT_EQ(db_.removeSwOnlyCardRows(4097), 0);  // nothing to remove is no failure
    EXPECT_EQ(db_.removeSwOnlyCardRows(0), 0);
    set_log_level(0);
    // Closing the connection forces the failure. The -2 stays distinct from the row counts 0 and 1
    // that updateSWOnlyDB gives when it works.
    db_.closeConnection();
    EXPECT_EQ(db_.updateSWOnlyDB(10, 7), -2);
    EXPECT_EQ(db_.removeSwOnlyCardRows(4097), -2);
    EXPECT_EQ(db_.removeSwOnlyCardRows(0), 0) << "no position, no statement";
}

// newCount is the total the card is to hold, not an addition. With 9992 others, 3 on the card and
// 8 wanted, the sum is 9992 + 8 = 10000 and passes; adding the 3 as well would give 10003.
struct CapacityCase {
    const char* name;
    unsigned others;   // non-voter resources on other cards
    unsigned onCard;   // non-voter resources on card 3 already
    unsigned newCount;
    int expected;
};

class ResourceCapacity : public SwOnlyPoolTest, public ::testing::WithParamInterface<CapacityCase> {};

TEST_P(ResourceCapacity, TheSystemHoldsAtMostTenThousandResources)
{
    const CapacityCase c = GetParam();
    // seq_1_to_N is a MariaDB sequence table that yields N rows. Up to 9999 others take ids 10001
    // to 19999, clear of the card's ids from 20001.
    exec("insert into res_element (res_id, res_name, res_type, card_id) select 10000 + seq, concat('r', seq), 1, 1 from "
         "seq_1_to_" + std::to_string(c.others));
    // Zero has to be skipped: a sequence whose end lies below its start counts down, so seq_1_to_0
    // would yield two rows instead of none.
    if (c.onCard)
        exec("insert into res_element (res_id, res_name, res_type, card_id) select 20000 + seq, concat('c', seq), 1, 3 "
             "from seq_1_to_" + std::to_string(c.onCard));
    // Voters and pool resources never count.
    exec("insert into res_element (res_id, res_name, res_type, card_id) values (30000, 'voter', 10, 1), "
         "(4096, 'sw', 2, 4096)");
    EXPECT_EQ(db_.getNumberOfResourcesInSystem(3, static_cast<uint8_t>(c.newCount)), c.expected);
}

// 9995 + 5 just fits and 9995 + 6 is refused. In the last case 9999 + 8 is over the limit but
// passes, because the card already holds its 8 and nothing is added.
INSTANTIATE_TEST_SUITE_P(Bounds, ResourceCapacity,
                         ::testing::Values(CapacityCase{"exactly_ten_thousand", 9995, 0, 5, 0},
                                           CapacityCase{"one_more", 9995, 0, 6, -122},
                                           CapacityCase{"card_resources_counted_once", 9992, 3, 8, 0},
                                           CapacityCase{"card_resources_one_more", 9993, 3, 8, -122},
                                           CapacityCase{"card_already_holds_them", 9999, 8, 8, 0}),
                         [](const ::testing::TestParamInfo<CapacityCase>& info) { return info.param.name; });
