// Client registrations, their history with its trim, and the logout record,
// on the throwaway database.
#include <arpa/inet.h>

#include <set>
#include <string>

#include "CTimedLock.h"
#include "sqlTestFixture.h"

namespace {

// The numbers 1 to 10000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 union all select 5 union all select 6 union all select 7 union all select 8 union all select 9)";
// Crosses four digit lists into 10000 rows, each digit weighted by its place: a=3, b=2, c=0, d=1
// gives 3 + 20 + 0 + 1000 + 1 = 1024. kDigits must stay defined above, since it is read while this
// string is initialised.
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

// inet_addr returns network byte order, which is the order the registration calls are given here.
uint32_t ip(const char* dotted) { return inet_addr(dotted); }

// Works on three users with status 1 and empty registration tables. The history row count is kept
// in memory, apart from the table, so tests set it on its own and check how each move changes it.
class Registrations : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"omc_registration", "omc_registration_history"});
        // Removes users left by a run that stopped before TearDown; inserting their ids again
        // would fail.
        exec("delete from user where user_id in (501, 502, 503)");
        exec("insert into user (user_id, user_name, status) values (501, 'alice', 1), (502, 'bob', 1), "
             "(503, 'carol x', 1)");
        common_.omcRegistrationHistoryRows = 0;
    }
    void TearDown() override
    {
        // The setting is global and outlives the session, so it is switched off first even if a
        // test stopped while it was on.
        exec("set global read_only=0");
        clear({"omc_registration", "omc_registration_history"});
        exec("delete from user where user_id in (501, 502, 503)");
        {
            CTimedLockGuard guard(common_.clientMapLock);
            common_.clientMap.clear();
        }
        // Sockets are plain numbers that tests may reuse; forgetting the writers keeps one test's
        // rows from counting as a later connection's own.
        common_.registrationWriters.forgetAll();
        SqlTest::TearDown();
    }
    // A connection holds `socket` (rows written for it are its own).
    void connected(std::initializer_list<int> sockets)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        // The connection id is what tells two holders of the same socket number apart. Socket 60
        // gets 1060, so no id is zero, not even that of socket 0.
        for (int socket : sockets) common_.clientMap[socket].connectionId = 1000 + static_cast<uint64_t>(socket);
    }
    long live(int socket) { return number("select count(*) from omc_registration where id=" + std::to_string(socket)); }
    long history(int socket)
    {
        return number("select count(*) from omc_registration_history where id=" + std::to_string(socket));
    }
    // `rows` history rows with start times one second apart, oldest first.
    void fillHistory(int rows)
    {
        // Ids start at 9001, away from the small socket numbers the tests use, and rise with
        // start_time, so the lowest id is also the oldest row. kNumbers ends at 10000, which is
        // the most rows this can add.
        exec("insert into omc_registration_history (id, start_time, end_time) select 9000 + n, "
             "from_unixtime(1000000 + n), now() from (" + kNumbers + ") s where n <= " + std::to_string(rows));
    }
};

TEST_F(Registrations, ClientRowsCarryTheirKindAndAddresses)
{
    EXPECT_EQ(db_.insertOmcRegistrationToDB(21, ip("10.1.2.3"), 2, 501, 4, 0), 0);
    EXPECT_EQ(db_.insertOmcRegistrationToDB(22, ip("10.1.2.4"), 8, 502, 1, ip("192.168.7.9")), 0);
    db_.insertToOMCRegistration(23, "10.1.2.5", 503, 77);

    // concat_ws drops nulls without a trace, so ifnull turns the missing remote address into a
    // visible dash. A remote address of 0 is stored as null.
    EXPECT_EQ(scalar("select concat_ws('|', host, app_type, user_id, da_sub_type, ifnull(remote_da_ip, '-'), card_id) "
                     "from omc_registration where id=21"),
              "10.1.2.3|2|501|4|-|0");
    EXPECT_EQ(scalar("select concat_ws('|', host, app_type, remote_da_ip) from omc_registration where id=22"),
              "10.1.2.4|8|192.168.7.9");
    EXPECT_EQ(scalar("select concat_ws('|', host, app_type, da_sub_type, card_id) from omc_registration where id=23"),
              "10.1.2.5|9|3|77");
    EXPECT_EQ(number("select count(*) from omc_registration where start_time > now() - interval 1 day"), 3);
}

TEST_F(Registrations, AGatewaysDispatchersShareItsSocketAndARepeatIsSuccess)
{
    EXPECT_EQ(db_.insertOmcRegistrationToDB(30, ip("10.0.0.30"), 8, 501, 1, ip("10.9.0.1")), 0);
    EXPECT_EQ(db_.insertOmcRegistrationToDB(30, ip("10.0.0.30"), 8, 502, 1, ip("10.9.0.2")), 0);
    EXPECT_EQ(db_.insertOmcRegistrationToDB(30, ip("10.0.0.31"), 2, 501, 5, 0), 0);  // duplicate key
    EXPECT_EQ(live(30), 2);
    // A row is unique by socket and user. The repeat for 501 reports success but keeps the first
    // row, so the host is still the one ending in 30.
    EXPECT_EQ(scalar("select host from omc_registration where id=30 and user_id=501"), "10.0.0.30");
}

TEST_F(Registrations, AHostTextCannotChangeTheStatement)
{
    db_.insertToOMCRegistration(24, "1'),(25,'x", 501, 1);
    // The quote and the bracket come back as part of the host, so the text was stored as a value
    // and did not end the row early.
    EXPECT_EQ(scalar("select host from omc_registration where id=24"), "1'),(25,'x");
    EXPECT_EQ(live(25), 0);
}

struct MoveCase {
    const char* name;
    int registrations;  // on socket 40
    uint32_t countBefore;
    uint32_t countAfter;
    long historyAfter;
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class RegistrationMove : public Registrations, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(RegistrationMove, MovesEverySocketRowAndCountsThem)
{
    const MoveCase c = GetParam();
    // Each row needs its own user, because socket and user form the key; the three users of SetUp
    // allow at most three rows.
    for (int i = 0; i < c.registrations; ++i)
        ASSERT_EQ(db_.insertOmcRegistrationToDB(40, ip("10.0.0.40"), 8, static_cast<uint16_t>(501 + i), 1, 0), 0);
    // The same user on another socket, to show that the move selects by socket. No connection
    // holds socket 40 either, so its rows move whoever wrote them.
    ASSERT_EQ(db_.insertOmcRegistrationToDB(41, ip("10.0.0.41"), 6, 501, -1, 0), 0);
    common_.omcRegistrationHistoryRows = c.countBefore;

    EXPECT_EQ(db_.deleteFromOMCRegistrationTable(40), 0);
    EXPECT_EQ(live(40), 0);
    EXPECT_EQ(history(40), c.historyAfter);
    EXPECT_EQ(live(41), 1);
    // The count grows by the rows moved, not by the calls: from 5 to 8 for three rows, and it
    // stays at 5 for none.
    EXPECT_EQ(common_.omcRegistrationHistoryRows, c.countAfter);
    EXPECT_EQ(number("select count(*) from omc_registration_history where id=40 and end_time >= start_time"),
              c.historyAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistrationMove,
                         ::testing::Values(MoveCase{"none", 0, 5, 5, 0}, MoveCase{"one", 1, 5, 6, 1},
                                           MoveCase{"three", 3, 5, 8, 3}));

// The trim runs once the count before the move exceeds limit + 1000. With a limit of 10, 1010 only
// grows to 1011, while 1011 gives 1011 + 1 - 1000 = 12.
struct TrimCase {
    const char* name;
    uint32_t limit;
    // The in-memory count, which need not match the table: the last case counts 11000 with only 20
    // rows stored.
    uint32_t countBefore;
    int historyRows;
    long historyAfter;   // rows left after the move
    uint32_t countAfter;
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

class RegistrationTrim : public Registrations, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(RegistrationTrim, OldestThousandGoOncePastTheLimit)
{
    const TrimCase c = GetParam();
    common_.maxRegistrationHistory = c.limit;
    fillHistory(c.historyRows);
    common_.omcRegistrationHistoryRows = c.countBefore;
    ASSERT_EQ(db_.insertOmcRegistrationToDB(50, ip("10.0.0.50"), 6, 501, -1, 0), 0);

    db_.deleteFromOMCRegistrationTable(50);
    EXPECT_EQ(number("select count(*) from omc_registration_history"), c.historyAfter);
    EXPECT_EQ(common_.omcRegistrationHistoryRows, c.countAfter);
    // The row just moved started now, while the filled ones date from 1970, so the trim cannot
    // take it.
    EXPECT_EQ(history(50), 1);
    if (c.historyAfter < c.historyRows) {  // the oldest went, the newest stayed
        // Ids 9001 to 10000 are gone and 10001 to 10011 remain; with the row of socket 50 that
        // makes twelve. The condition on id leaves that row out of the minimum.
        EXPECT_EQ(number("select min(id) from omc_registration_history where id > 9000"), 9001 + 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RegistrationTrim,
                         ::testing::Values(TrimCase{"atMargin", 10, 1010, 1010, 1011, 1011},
                                           TrimCase{"pastMargin", 10, 1011, 1011, 12, 12},
                                           TrimCase{"defaultLimitAt11000", 10000, 11000, 20, 21, 11001}));

TEST_F(Registrations, LogoutMarksTheUserAndMovesOnlyItsRowOnTheSocket)
{
    // Registered before the rows are inserted, so that the rows are recorded as this connection's
    // own.
    connected({60});
    ASSERT_EQ(db_.insertOmcRegistrationToDB(60, ip("10.0.0.60"), 8, 501, 1, 0), 0);
    ASSERT_EQ(db_.insertOmcRegistrationToDB(60, ip("10.0.0.60"), 8, 502, 1, 0), 0);
    common_.omcRegistrationHistoryRows = 7;

    EXPECT_EQ(db_.userLogOut("alice", 60), 0);
    EXPECT_EQ(scalar("select concat(status, '|', last_logout > '2000-01-01') from user where user_id=501"), "2|1");
    EXPECT_EQ(scalar("select status from user where user_id=502"), "1");
    EXPECT_EQ(scalar("select group_concat(user_id) from omc_registration where id=60"), "502");
    EXPECT_EQ(scalar("select group_concat(user_id) from omc_registration_history where id=60"), "501");
    EXPECT_EQ(common_.omcRegistrationHistoryRows, 8u);
}

struct LogoutNameCase {
    const char* name;
    std::string userName;
    friend void PrintTo(const LogoutNameCase& c, std::ostream* os) { *os << c.name; }
};

class LogoutNames : public Registrations, public ::testing::WithParamInterface<LogoutNameCase> {};

// A successful move adds one to the count here even when it moves no row, unlike
// deleteFromOMCRegistrationTable, which adds the rows moved. The count can therefore run ahead of
// the table.
TEST_P(LogoutNames, UnmatchedNamesChangeNoUserButStillCountTheMove)
{
    connected({61});
    ASSERT_EQ(db_.insertOmcRegistrationToDB(61, ip("10.0.0.61"), 2, 503, 1, 0), 0);
    common_.omcRegistrationHistoryRows = 0;
    EXPECT_EQ(db_.userLogOut(GetParam().userName, 61), 0);
    EXPECT_EQ(number("select count(*) from user where user_id in (501, 502, 503) and status=1"), 3);
    EXPECT_EQ(live(61), 1);
    EXPECT_EQ(common_.omcRegistrationHistoryRows, 1u);
}

// "carol-x" does not stand for "carol x", so a dash is not matched to a blank at logout. The last
// name would select every user if its quotes were read as SQL.
INSTANTIATE_TEST_SUITE_P(Cases, LogoutNames,
                         ::testing::Values(LogoutNameCase{"unknown", "nobody"},
                                           LogoutNameCase{"dashForBlank", "carol-x"},
                                           LogoutNameCase{"quoteInjection", "x\" or \"1\"=\"1"}));

// On a read-only database (a standby) a logout writes nothing and throws
// nothing, whether the connection holds rows (the user's mark is refused) or
// none (the move is refused); a refused move is not counted.
TEST_F(Registrations, ALogoutOnAReadOnlyDatabaseChangesAndCountsNothing)
{
    // Socket 64 is left out on purpose: the third logout below has neither a connection nor a row.
    connected({62, 63});
    ASSERT_EQ(db_.insertOmcRegistrationToDB(62, ip("10.0.0.62"), 2, 501, 1, 0), 0);
    exec("insert into omc_registration (id, user_id, start_time) values (63, 502, now())");  // not 63's own
    common_.omcRegistrationHistoryRows = 5;
    exec("set global read_only=1");
    for (const auto& [name, socket] : {std::pair<const char*, int>{"alice", 62}, {"bob", 63}, {"carol x", 64}}) {
        SCOPED_TRACE(name);
        // Starts at a value other than success, so a call that throws cannot pass the check on the
        // result.
        int result = -1;
        EXPECT_NO_THROW(result = db_.userLogOut(name, socket));
        EXPECT_EQ(result, 0);
    }
    exec("set global read_only=0");
    EXPECT_EQ(number("select count(*) from user where user_id in (501, 502, 503) and status=1"), 3);
    EXPECT_EQ(live(62) + live(63), 2);
    EXPECT_EQ(number("select count(*) from omc_registration_history"), 0);
    // The refused move leaves 5 as it was, whereas a move that runs and finds nothing would have
    // added one.
    EXPECT_EQ(common_.omcRegistrationHistoryRows, 5u);
}

TEST_F(Registrations, LookupsBySocketKindNameAndAddress)
{
    connected({0, 70, 71, 72, 73, 74});
    ASSERT_EQ(db_.insertOmcRegistrationToDB(70, ip("10.0.0.70"), 2, 501, 1, 0), 0);
    ASSERT_EQ(db_.insertOmcRegistrationToDB(71, ip("10.0.0.71"), 8, 501, 1, ip("10.9.9.9")), 0);
    ASSERT_EQ(db_.insertOmcRegistrationToDB(72, ip("10.0.0.70"), 6, 501, -1, 0), 0);
    db_.insertToOMCRegistration(73, "10.0.0.73", 501, 5);
    ASSERT_EQ(db_.insertOmcRegistrationToDB(0, ip("10.0.0.70"), 3, 501, -1, 0), 0);
    ASSERT_EQ(db_.insertOmcRegistrationToDB(74, ip("10.0.0.74"), 6, 502, -1, 0), 0);
    // Rows no connection of this server wrote (a peer's replicated ones):
    // the connection that holds the number later is not named by them.
    ASSERT_EQ(db_.insertOmcRegistrationToDB(75, ip("10.0.0.70"), 2, 501, 1, 0), 0);
    exec("insert into omc_registration (id, host, app_type, user_id) values (76, '10.0.0.70', 6, 501)");
    // These connections appear only after rows 75 and 76 were written, so the rows are not theirs
    // although the numbers match.
    connected({75, 76});

    std::set<int> others, dispatchers;
    EXPECT_EQ(db_.getUserSockets("alice", others, dispatchers), 0);
    // Kinds 2 and 8 count as dispatchers, 6 and 9 as others. Socket 0, of kind 3, is in neither
    // set, though the search by address below does return it.
    EXPECT_EQ(dispatchers, (std::set<int>{70, 71}));
    EXPECT_EQ(others, (std::set<int>{72, 73}));

    std::set<int> byAddress;
    EXPECT_EQ(db_.getUsersByNameOrIP("", ip("10.0.0.70"), byAddress), 0);
    // An empty name leaves the address as the only condition. Sockets 75 and 76 have the same
    // address but are missing, as their rows belong to no current connection.
    EXPECT_EQ(byAddress, (std::set<int>{0, 70, 72}));
    std::set<int> byBoth;
    EXPECT_EQ(db_.getUsersByNameOrIP("bob", ip("10.0.0.74"), byBoth), 0);
    EXPECT_EQ(byBoth, (std::set<int>{74}));
    std::set<int> none;
    // An address of 0 means none was given, so only the name is used; carol x has no registration
    // and the set stays empty.
    EXPECT_EQ(db_.getUsersByNameOrIP("carol x", 0, none), -41);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(db_.getUsersByNameOrIP("", 0, none), -41) << "neither name nor address selects nobody";
    EXPECT_TRUE(none.empty());

    // Starting from 0xffff shows whether each output is really written, also when there is nothing
    // to count.
    uint16_t da = 0xffff, remote = 0xffff, acp = 0xffff;
    db_.getLoggedInUsers(da, remote, acp);
    // 75's and 76's rows are no connection's of this server: not counted.
    EXPECT_EQ(ntohs(da), 1);
    EXPECT_EQ(ntohs(remote), 1);
    // Sockets 72 and 74, of kind 6, for two different users. Sockets 0 and 73, of kinds 3 and 9,
    // enter none of the three counts.
    EXPECT_EQ(ntohs(acp), 2);
    clear({"omc_registration"});
    db_.getLoggedInUsers(da, remote, acp);
    // With no rows all three must be written as zero, which reads the same in either byte order,
    // so no conversion is needed.
    EXPECT_EQ(da | remote | acp, 0);
}

}  // namespace
