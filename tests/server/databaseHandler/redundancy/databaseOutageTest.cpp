// The server's threads in this process over real TCP, with the database
// handler on a MariaDB of the test's own that the test stops and starts: a
// client in the outage is answered with the failure code within seconds, the
// first request after it is served, and the log says when the database was
// lost and when it was back, once each. And a request that holds the handler
// (a table another session locked) is reported by the supervisor's watch.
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
// back, on the server's next passes, not only when another connection ends.
TEST_F(DatabaseOutage, ARowAConnectionsEndCouldNotMoveGoesOnceTheDatabaseIsBack)
{
    addUser(604, "rhea", "Secret1!");
    Connection c = connectClient();
    ASSERT_EQ(login(c, "rhea", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(c, 3, 22).empty());
    const int sock = serverSocketOf(c);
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
    // Another client only asks the server's mode now and then: no connection ends.
    Connection other = connectClient();
    const bool moved = eventually(
        [&] {
            EXPECT_TRUE(other.sendFrame(protoclient::modeQuery()));
            nextOf(other, 18, 1, 1000);
            return count() == 0;
        },
        15000);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(stopped) << database_->error();
    ASSERT_TRUE(restarted) << database_->error();
    EXPECT_TRUE(handled);
    EXPECT_EQ(left, 1) << "the row stayed in the outage";
    EXPECT_TRUE(moved) << "the row is still there after the database came back";
}

}  // namespace
