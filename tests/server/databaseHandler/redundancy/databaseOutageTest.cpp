// The server's threads in this process over real TCP, with the database
// handler on a MariaDB of the test's own that the test stops and starts: a
// client in the outage is answered with the failure code within seconds, the
// first request after it is served, and the log says when the database was
// lost and when it was back, once each. And a request that holds the handler
// (a table another session locked) is reported by the supervisor's watch; a
// registration row a connection's end left in the outage goes once the
// database is back, with one lane or several.
#include <ostream>
#include <string>
#include <vector>

#include "databaseOutageFixture.h"
#include "supervisorWatch.h"

namespace {

using namespace threadsfixture;
using namespace outagefixture;

TEST_F(DatabaseOutage, LoginsInTheOutageAreAnsweredAndTheFirstAfterItIsServed)
{
    addUser(601, "olga", "Secret1!");
    Connection c = connectClient();
    ASSERT_EQ(login(c, "olga", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const bool stopped = database_->stop();
    // Several logins in the outage: each gets the database failure, at once.
    int results[3];
    long long took[3];
    for (int i = 0; i < 3; ++i) results[i] = login(c, "olga", "Secret1!", &took[i]);
    // The server itself still answers what needs no database.
    ASSERT_TRUE(c.sendFrame(protoclient::modeQuery()));
    const bool modeAnswered = !nextOf(c, 18, 1).empty();
    const bool restarted = database_->restart();
    long long firstTook = 0;
    const int first = restarted ? login(c, "olga", "Secret1!", &firstTook) : -100;
    const bool streamed = !nextOf(c, 3, 22).empty();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(stopped) << database_->error();
    ASSERT_TRUE(restarted) << database_->error();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i], -2) << "login " << i << " in the outage";
        EXPECT_LT(took[i], 5000) << "login " << i << " in the outage";
    }
    EXPECT_TRUE(modeAnswered);
    EXPECT_EQ(first, 0) << "the first login after the outage";
    EXPECT_TRUE(streamed);
    EXPECT_EQ(occurrences(err, "the database session is lost"), 1u) << err;
    EXPECT_EQ(occurrences(out + err, "the database is back"), 1u) << out;
    EXPECT_NE((out + err).find("s away"), std::string::npos) << out;
    // Every error line carries the error's own text (a stopped server's
    // socket is gone, so the client library refuses the path itself).
    EXPECT_EQ(err.find("Unknown DB ERROR"), std::string::npos) << err;
    const bool numbered = err.find("the database session is lost (Server has gone away, 2006)") != std::string::npos ||
                          err.find("the database session is lost (Lost connection to server during query, 2013)") !=
                              std::string::npos;
    EXPECT_TRUE(numbered) << err;
}

TEST_F(DatabaseOutage, AStoppedDatabaseMeetsAQuietSessionAndTheRequestRunsAgainWhenItIsBack)
{
    // The database restarts between two requests: the handler's session is
    // dead without the handler knowing. The next login finds it so before
    // its first statement (the session was quiet), or fails on that
    // statement having written nothing and runs again: either way it is
    // served on a new session, and the log says the session was lost and
    // is back.
    addUser(602, "pia", "Secret1!");
    Connection c = connectClient();
    ASSERT_EQ(login(c, "pia", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());
    ASSERT_TRUE(database_->stop()) << database_->error();
    ASSERT_TRUE(database_->restart()) << database_->error();
    ::testing::internal::CaptureStdout();
    const int result = login(c, "pia", "Secret1!");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(nextOf(c, 3, 22).empty());
    EXPECT_EQ(occurrences(out, "the database is back"), 1u) << out;
}

TEST_F(DatabaseOutage, ARequestThatHoldsTheHandlerIsReportedWithItsIdsAndItsEnd)
{
    addUser(603, "quin", "Secret1!");
    Connection c = connectClient();
    ChandlerWatch watch(common_.handlerActivity[0], 1000);
    // Another session holds the user table: the login waits for it.
    mysqlpp::Connection locker(true);
    wexldb::connectPinned(locker, "wexl", database_->socket(), "root", "");
    locker.query("lock tables user write").exec();
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(c.sendFrame(protoclient::login(kAcp, "quin", "Secret1!")));
    const bool reported = eventually(
        [&] {
            watch.check(monotonicMs());
            return watch.reporting();
        },
        10000);
    watch.check(monotonicMs());  // still held: nothing more is said
    locker.query("unlock tables").exec();
    const Bytes reply = nextOf(c, 12, 0);
    const bool ended = eventually(
        [&] {
            watch.check(monotonicMs());
            return !watch.reporting();
        },
        10000);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(reported);
    EXPECT_TRUE(ended);
    ASSERT_GT(reply.size(), kLoginResult);
    EXPECT_EQ(static_cast<int8_t>(reply[kLoginResult]), 0);
    EXPECT_EQ(occurrences(err, "database handler: held for"), 1u) << err;
    EXPECT_NE(err.find("group 12 msg 0 from 127.0.0.1 socket"), std::string::npos) << err;
    EXPECT_EQ(occurrences(out, "database handler: the request group 12 msg 0 from 127.0.0.1"), 1u) << out;
    EXPECT_NE(out.find("ended after"), std::string::npos) << out;
}

// A connection that ends while the database is away leaves its session's
// row (its move to the history failed): the row goes once the database is
// back, on the server's next passes, not only when another connection ends,
// whatever lane those passes are on. Each case: how many home lanes serve
// (and whether the quick lane serves beside them, as in the server), the
// home lane of the connection that ends in the outage, and that of the
// client whose requests are the only traffic after it, or none at all.
struct LeftRowCase {
    const char* name;
    size_t homeLanes;
    bool quickLane;
    size_t lostLane;
    size_t laterLane;
    bool laterTraffic = true;  // false: the client connects and asks nothing
    friend void PrintTo(const LeftRowCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseOutageLeftRow : public DatabaseOutage, public ::testing::WithParamInterface<LeftRowCase> {
protected:
    void SetUp() override
    {
        quickLane_ = GetParam().quickLane;
        lanes_ = GetParam().homeLanes + (quickLane_ ? 1 : 0);
        DatabaseOutage::SetUp();
    }
    // A client whose connection falls to home lane `lane`: the home lanes
    // take the connections in turn, so those connected on the way (kept in
    // `besides`, open: none of them ends) fall to the others.
    Connection connectOnLane(size_t lane, std::vector<Connection>& besides)
    {
        for (size_t tries = 0; tries <= common_.homeLanes(); ++tries) {
            Connection c = connectClient();
            if (common_.laneOf(serverSocketOf(c)) == lane) return c;
            besides.push_back(std::move(c));
        }
        ADD_FAILURE() << "no connection fell to lane " << lane;
        return Connection();
    }
};

TEST_P(DatabaseOutageLeftRow, ARowAConnectionsEndCouldNotMoveGoesOnceTheDatabaseIsBack)
{
    const LeftRowCase& test = GetParam();
    // The mode queries are quick requests: with the quick lane they go there.
    const size_t servingLane = test.quickLane ? lanes_ - 1 : test.laterLane;
    addUser(604, "rhea", "Secret1!");
    std::vector<Connection> besides;
    Connection c = connectOnLane(test.lostLane, besides);
    ASSERT_TRUE(c.open());
    ASSERT_EQ(login(c, "rhea", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());
    const int sock = serverSocketOf(c);
    ASSERT_EQ(common_.laneOf(sock), test.lostLane);
    const std::string rows = "select count(*) from omc_registration where id=" + std::to_string(sock);
    auto count = [&] {
        mysqlpp::Connection reader(true);
        wexldb::connectPinned(reader, "wexl", database_->socket(), "root", "");
        return static_cast<long long>(reader.query(rows).store()[0][0]);
    };
    ASSERT_EQ(count(), 1);

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const bool stopped = database_->stop();
    c.close();
    // The loss is handled in the outage: the number is closed, the row stays.
    const bool handled = eventually(
        [&] {
            CTimedLockGuard guard(common_.clientMapLock);
            return common_.clientMap.count(sock) == 0;
        },
        10000);
    const bool restarted = database_->restart();
    const long long left = restarted ? count() : -1;
    // Another client only asks the server's mode now and then: no connection
    // ends, and no lane but servingLane takes a frame.
    Connection other = connectOnLane(test.laterLane, besides);
    const size_t otherLane = common_.laneOf(serverSocketOf(other));
    const std::vector<uint64_t> takenBefore = framesTakenByLane();
    const bool moved = eventually(
        [&] {
            if (test.laterTraffic) {
                EXPECT_TRUE(other.sendFrame(protoclient::modeQuery()));
                nextOf(other, 18, 1, 1000);
            }
            return count() == 0;
        },
        15000);
    const std::vector<uint64_t> takenAfter = framesTakenByLane();
    size_t held = 0;
    {
        CTimedLockGuard guard(common_.clientMapLock);
        held = common_.clientMap.size();
    }
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(stopped) << database_->error();
    ASSERT_TRUE(restarted) << database_->error();
    EXPECT_TRUE(handled);
    EXPECT_EQ(left, 1) << "the row stayed in the outage";
    EXPECT_EQ(otherLane, test.laterLane);
    for (size_t lane = 0; lane < lanes_; ++lane) {
        if (lane == servingLane && test.laterTraffic)
            EXPECT_GT(takenAfter[lane], takenBefore[lane]) << "the later client's requests went to lane " << lane;
        else
            EXPECT_EQ(takenAfter[lane], takenBefore[lane]) << "lane " << lane << " took frames after the outage";
    }
    EXPECT_EQ(held, besides.size() + 1) << "a connection other than the lost one ended";
    EXPECT_TRUE(moved) << "the row is still there after the database came back";
}

INSTANTIATE_TEST_SUITE_P(
    Lanes, DatabaseOutageLeftRow,
    ::testing::Values(LeftRowCase{"OneLane", 1, false, 0, 0},
                      LeftRowCase{"FourLanesLaterTrafficOnLane0", 4, false, 1, 0},
                      LeftRowCase{"FourLanesLostOnLane0LaterTrafficOnLane2", 4, false, 0, 2},
                      LeftRowCase{"FourLanesNeitherOnLane0", 4, false, 1, 3},
                      LeftRowCase{"FourLanesAndTheQuickLaneLaterTrafficOnTheQuickLane", 4, true, 2, 1},
                      LeftRowCase{"OneLaneNoTrafficAfter", 1, false, 0, 0, false},
                      LeftRowCase{"FourLanesAndTheQuickLaneNoTrafficAfter", 4, true, 1, 2, false}),
    [](const ::testing::TestParamInfo<LeftRowCase>& info) { return std::string(info.param.name); });

}  // namespace
