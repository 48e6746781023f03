// The server's threads in this process over real TCP, with the database
// handler on a MariaDB of the test's own that the test stops and starts: a
// client in the outage is answered with the failure code within seconds, the
// first request after it is served, and the log says when the database was
// lost and when it was back, once each. And a request that holds the handler
// (a table another session locked) is reported by the supervisor's watch; a
// registration row a connection's end left in the outage goes once the
// database is back, with one lane or several. A login ended in the outage (a
// logout, a second login) leaves its connection no right, alarm or text; a
// remote DA's login ended so is told to the cards once, as any other end.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "databaseOutageFixture.h"
#include "liveModel.h"
#include "supervisorWatch.h"
#include "wireAccess.h"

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

// --- a login ended while the database is away ---

// How the database goes away: stopped, or its server's account locked and
// the server's sessions killed (the database still up for everyone else).
enum class Away { Stopped, Refused };
// How the connections end their logins: a logout (no reply), or a second
// login (answered with the failure code), which ends the first one.
enum class Ending { Logout, SecondLogin };

struct EndedLoginCase {
    const char* name;
    Away away;
    Ending ending;
    friend void PrintTo(const EndedLoginCase& c, std::ostream* os) { *os << c.name; }
};

constexpr uint8_t kDa = 0;
constexpr int kNoReply = -100;
constexpr int kQuietMs = 1500;

// A free-format text (10/4) from an administrator to the receivers of type 6
// named `name`.
Bytes textTo(const std::string& name)
{
    Bytes m = frame(80, 10, 4, kAcp);
    m[39] = 6;
    wire::Writer out(m.data(), m.size());
    out.text(50, 16, name);
    out.u16(70, 3);
    out.u16(72, 1);
    out.u16(74, 4);
    std::memcpy(m.data() + 76, "ping", 4);
    return m;
}

// An alarm (20/2) that a process of this host passes to every ACP; needs no database.
Bytes hostAlarm(const std::string& comment)
{
    Bytes m = frame(22 + comment.size() + 1, 20, 2, kDa);
    wire::Writer out(m.data(), m.size());
    out.u16(8, 37);
    m[10] = 1;
    m[11] = 1;
    out.u16(20, static_cast<uint16_t>(comment.size() + 1));
    std::memcpy(m.data() + 22, comment.data(), comment.size());
    return m;
}

// Makes the database go away and come back, and ends logins in the outage.
class OutageEndings : public DatabaseOutage {
protected:
    void TearDown() override
    {
        if (locked_) lockServerAccount(false);
        DatabaseOutage::TearDown();
    }
    // The server's account locked and its sessions ended, or unlocked again.
    void lockServerAccount(bool lock)
    {
        mysqlpp::StoreQueryResult hosts = root_.query("select host from mysql.user where user='wexl'").store();
        for (const mysqlpp::Row& row : hosts)
            root_.query(std::string("alter user 'wexl'@'") + std::string(row[0].data(), row[0].length()) +
                        (lock ? "' account lock" : "' account unlock"))
                .exec();
        locked_ = lock;
        if (!lock) return;
        mysqlpp::StoreQueryResult sessions =
            root_.query("select id from information_schema.processlist where user='wexl'").store();
        for (const mysqlpp::Row& row : sessions)
            root_.query("kill connection " + std::string(row[0].data(), row[0].length())).exec();
    }
    bool goAway(Away away)
    {
        if (away == Away::Stopped) return database_->stop();
        lockServerAccount(true);
        return true;
    }
    bool comeBack(Away away)
    {
        if (away == Away::Stopped) return database_->restart() && reconnectRoot();
        lockServerAccount(false);
        return true;
    }
    bool reconnectRoot()
    {
        root_.disconnect();
        wexldb::connectPinned(root_, "wexl", database_->socket(), "root", "");
        return root_.connected();
    }
    void addDispatcher(unsigned id, const std::string& name, const std::string& password)
    {
        addUser(id, name, password);
        root_.query("update user set user_type=4 where user_id=" + std::to_string(id)).exec();
    }
    // The mode query answered: what the connection sent before has been handled.
    static bool settled(Connection& c)
    {
        return c.sendFrame(protoclient::modeQuery()) && !nextOf(c, 18, 1).empty();
    }
    static bool quietOf(Connection& c, uint8_t group, uint8_t id)
    {
        return nextOf(c, group, id, kQuietMs).empty();
    }
    // The result of a user add (13/0) sent on `c`; -100 when none came (a
    // request the connection may not send is refused without a reply).
    static int userAddResult(Connection& c, const std::string& name)
    {
        if (!c.sendFrame(protoclient::userAdd(name, "Secret1!", 0, 901))) return -100;
        const Bytes reply = nextOf(c, 13, 0, 3000);
        if (reply.size() <= protoclient::kUserAddResultAt) return -100;
        return static_cast<int8_t>(reply[protoclient::kUserAddResultAt]);
    }
    long long rowsOf(int sock)
    {
        mysqlpp::Connection reader(true);
        wexldb::connectPinned(reader, "wexl", database_->socket(), "root", "");
        return static_cast<long long>(
            reader.query("select count(*) from omc_registration where id=" + std::to_string(sock)).store()[0][0]);
    }
    bool locked_ = false;
};

class DatabaseOutageEndedLogin : public OutageEndings, public ::testing::WithParamInterface<EndedLoginCase> {};

// An ACP (ann) and a dispatcher (dora) end their logins while the database
// is away. Their connections hold no login from then on: the ACP's gets no
// alarm and its user add is refused (unanswered) as from a connection
// without a login,
// and no text for dora reaches hers, in the outage and once the database is
// back; their registration rows then go within a bound, and no user is
// added.
TEST_P(DatabaseOutageEndedLogin, TheConnectionKeepsNoRightOfTheLoginItEnded)
{
    const EndedLoginCase& test = GetParam();
    addUser(611, "ann", "Secret1!");
    addUser(612, "ivy", "Secret1!");
    addDispatcher(613, "dora", "1234");
    addDispatcher(614, "dan", "1234");
    root_.query("delete from user where user_name in ('zz1', 'zz2')").exec();

    Connection acp = connectClient();
    Connection da = connectClient();
    Connection admin = connectClient();
    Connection host = connectClient();
    ASSERT_EQ(login(acp, "ann", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(acp, 3, 22).empty());
    ASSERT_TRUE(da.sendFrame(protoclient::login(kDa, "dora", "1234")));
    const Bytes daReply = nextOf(da, 12, 0);
    ASSERT_GT(daReply.size(), kLoginResult);
    ASSERT_EQ(static_cast<int8_t>(daReply[kLoginResult]), 0);
    ASSERT_FALSE(nextOf(da, 3, 22).empty());
    ASSERT_EQ(login(admin, "ivy", "Secret1!"), 0);
    ASSERT_FALSE(nextOf(admin, 3, 22).empty());
    const int acpSock = serverSocketOf(acp);
    const int daSock = serverSocketOf(da);
    ASSERT_EQ(rowsOf(acpSock), 1);
    ASSERT_EQ(rowsOf(daSock), 1);
    // What the checks below look for does reach a login's connection.
    ASSERT_TRUE(host.sendFrame(hostAlarm("before")));
    ASSERT_FALSE(nextOf(acp, 11, 14).empty()) << "the ACP gets the host's alarm";
    ASSERT_TRUE(admin.sendFrame(textTo("dora")));
    ASSERT_FALSE(nextOf(da, 10, 4).empty()) << "dora gets the text";

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    const bool away = goAway(test.away);
    int secondLogins[2] = {0, 0};
    if (test.ending == Ending::Logout) {
        EXPECT_TRUE(acp.sendFrame(protoclient::logout(kAcp, "ann")));
        EXPECT_TRUE(da.sendFrame(protoclient::logout(kDa, "dora")));
    } else {
        secondLogins[0] = login(acp, "ivy", "Secret1!");
        EXPECT_TRUE(da.sendFrame(protoclient::login(kDa, "dan", "1234")));
        const Bytes reply = nextOf(da, 12, 0);
        secondLogins[1] = reply.size() > kLoginResult ? static_cast<int8_t>(reply[kLoginResult]) : -100;
    }
    const bool handled = settled(acp) && settled(da);
    // In the outage.
    EXPECT_TRUE(host.sendFrame(hostAlarm("in the outage")));
    const bool alarmInOutage = !quietOf(acp, 11, 14);
    const int addInOutage = userAddResult(acp, "zz1");
    EXPECT_TRUE(admin.sendFrame(textTo("dora")));
    const bool textInOutage = !quietOf(da, 10, 4);

    const bool back = comeBack(test.away);
    // Traffic that needs the database brings its session back, and the
    // lanes' passes move the rows left.
    const bool rowsGone = back && eventually(
                                      [&] {
                                          EXPECT_TRUE(admin.sendFrame(protoclient::modeQuery()));
                                          nextOf(admin, 18, 1, 1000);
                                          return rowsOf(acpSock) == 0 && rowsOf(daSock) == 0;
                                      },
                                      15000);
    EXPECT_TRUE(host.sendFrame(hostAlarm("after the outage")));
    const bool alarmToAdmin = !nextOf(admin, 11, 14).empty();
    const bool alarmAfter = !quietOf(acp, 11, 14);
    const int addAfter = userAddResult(acp, "zz2");
    EXPECT_TRUE(admin.sendFrame(textTo("dora")));
    EXPECT_TRUE(settled(admin));
    const bool textAfter = !quietOf(da, 10, 4);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string refusal = "message 13/0 refused from a connection of kind";

    ASSERT_TRUE(away) << database_->error();
    ASSERT_TRUE(back) << database_->error();
    EXPECT_TRUE(handled);
    if (test.ending == Ending::SecondLogin) {
        EXPECT_EQ(secondLogins[0], -2) << "the ACP's second login in the outage";
        EXPECT_EQ(secondLogins[1], -2) << "the dispatcher's second login in the outage";
    }
    EXPECT_FALSE(alarmInOutage) << "an alarm reached the ended ACP login in the outage";
    EXPECT_EQ(addInOutage, kNoReply) << "the user add in the outage";
    EXPECT_FALSE(textInOutage) << "a text for dora in the outage";
    EXPECT_TRUE(rowsGone) << "registration rows after the outage: ACP " << rowsOf(acpSock) << ", dispatcher "
                          << rowsOf(daSock);
    EXPECT_TRUE(alarmToAdmin) << "the logged-in ACP gets the host's alarm";
    EXPECT_FALSE(alarmAfter) << "an alarm reached the ended ACP login after the outage";
    EXPECT_EQ(addAfter, kNoReply) << "the user add after the outage";
    EXPECT_EQ(occurrences(out + err, refusal), 2u) << "the user adds refused as without a login\n" << out << err;
    EXPECT_FALSE(textAfter) << "a text for dora after the outage";
    mysqlpp::Connection reader(true);
    wexldb::connectPinned(reader, "wexl", database_->socket(), "root", "");
    EXPECT_EQ(static_cast<long long>(
                  reader.query("select count(*) from user where user_name in ('zz1', 'zz2')").store()[0][0]),
              0);
    EXPECT_EQ((out + err).find("group 12 msg 1 length"), std::string::npos) << "a logout not handled\n" << err;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DatabaseOutageEndedLogin,
    ::testing::Values(EndedLoginCase{"LogoutDatabaseStopped", Away::Stopped, Ending::Logout},
                      EndedLoginCase{"LogoutServerRefused", Away::Refused, Ending::Logout},
                      EndedLoginCase{"SecondLoginDatabaseStopped", Away::Stopped, Ending::SecondLogin},
                      EndedLoginCase{"SecondLoginServerRefused", Away::Refused, Ending::SecondLogin}),
    [](const ::testing::TestParamInfo<EndedLoginCase>& info) { return std::string(info.param.name); });

// --- a remote DA's login ended while the database is away ---

// How the remote DA's connection ends its login in the outage: a logout
// without the remote flag or with it, or a second login (each ends it
// there), or a logout naming another user (which leaves it: its
// connection's end ends it).
enum class DaEnding { Logout, SecondLogin, FlaggedLogout, LogoutNamingAnother };

struct RemoteDaCase {
    const char* name;
    Away away;
    DaEnding ending;
    friend void PrintTo(const RemoteDaCase& c, std::ostream* os) { *os << c.name; }
};

constexpr uint32_t kDaPc = 0x0708090a;  // 10.9.8.7, network order

class DatabaseOutageRemoteDa : public OutageEndings, public ::testing::WithParamInterface<RemoteDaCase> {
protected:
    // Card `id` online on the connection `c` (a member of the cards' set),
    // entered on the handler thread, which owns the live model.
    void card(uint16_t id, Connection& c)
    {
        const int sock = serverSocketOf(c);
        uint64_t connection = 0;
        {
            CTimedLockGuard guard(common_.clientMapLock);
            connection = common_.clientMap[sock].connectionId;
        }
        ASSERT_TRUE(handler_->runOnThread([&] {
            CardData& card = insertCard(htons(id), common_.cardMap);
            card.onlineStatus = 1;
            card.socket = sock;
            card.connectionId = connection;
            std::strcpy(card.cardName, "WS North");
            common_.cardsBySocket[sock] = &card;
            common_.cardSockets.insert(sock);
        }));
    }
    // The 30/1 records of `user` with `present` a card reads before it falls
    // quiet; each departure has to name the DA's PC.
    static int chatRecordsOf(Connection& c, const std::string& user, uint8_t present)
    {
        int count = 0;
        for (;;) {
            Bytes m;
            if (c.readFrame(m, kQuietMs) != protoclient::ReadResult::Frame) return count;
            if (m.size() < 29 || m[0] != 30 || m[1] != 1) continue;
            const wire::Reader in(m.data(), m.size());
            for (size_t i = 0; i < m[28] && 29 + 149 * (i + 1) <= m.size(); ++i) {
                const size_t record = 29 + 149 * i;
                if (m[record + 4] != present || in.text(record + 5, 16) != user) continue;
                uint32_t pc = 0;
                std::memcpy(&pc, m.data() + record, 4);
                EXPECT_EQ(pc, kDaPc) << "the PC address of " << user;
                ++count;
            }
        }
    }
};

// Two cards are told of a remote DA's arrival; its login ends while the
// database is away. Each card is told exactly once that it left, and the
// connection's end afterwards tells it no more.
TEST_P(DatabaseOutageRemoteDa, EveryCardIsToldOnceThatItLeft)
{
    const RemoteDaCase& test = GetParam();
    addDispatcher(615, "rda", "1234");
    addDispatcher(616, "lee", "1234");
    std::vector<Connection> cards;
    for (uint16_t id : {70, 71}) {
        cards.push_back(connectClient());
        card(id, cards.back());
    }
    Connection da = connectClient("127.0.0.3");
    const int daSock = serverSocketOf(da);
    Bytes remoteLogin = protoclient::login(kDa, "rda", "1234");
    remoteLogin[135] = 1;
    std::memcpy(remoteLogin.data() + 136, &kDaPc, 4);
    ASSERT_TRUE(da.sendFrame(remoteLogin));
    const Bytes reply = nextOf(da, 12, 0);
    ASSERT_GT(reply.size(), kLoginResult);
    ASSERT_EQ(static_cast<int8_t>(reply[kLoginResult]), 0);
    ASSERT_FALSE(nextOf(da, 3, 22).empty());
    for (Connection& c : cards) ASSERT_EQ(chatRecordsOf(c, "rda", 1), 1) << "the arrival";

    ASSERT_TRUE(goAway(test.away)) << database_->error();
    int secondLogin = 0;
    if (test.ending == DaEnding::SecondLogin) {
        ASSERT_TRUE(da.sendFrame(protoclient::login(kDa, "lee", "1234")));
        const Bytes second = nextOf(da, 12, 0);
        secondLogin = second.size() > kLoginResult ? static_cast<int8_t>(second[kLoginResult]) : kNoReply;
    } else {
        Bytes logout = frame(protoclient::kLogoutLength, 12, 1, kDa);
        const char* named = test.ending == DaEnding::LogoutNamingAnother ? "lee" : "rda";
        wire::Writer(logout.data(), logout.size()).text(8, 16, named);
        logout[28] = test.ending == DaEnding::FlaggedLogout ? 1 : 0;
        std::memcpy(logout.data() + 29, &kDaPc, 4);
        ASSERT_TRUE(da.sendFrame(logout));
    }
    EXPECT_TRUE(settled(da));
    const bool ends = test.ending != DaEnding::LogoutNamingAnother;
    std::vector<int> told;
    for (Connection& c : cards) told.push_back(chatRecordsOf(c, "rda", 0));
    // The connection's end, still in the outage, once its loss is handled.
    da.close();
    const bool lost = eventually([&] { return !known(daSock); });
    std::vector<int> toldAtClose;
    for (Connection& c : cards) toldAtClose.push_back(chatRecordsOf(c, "rda", 0));
    const bool back = comeBack(test.away);

    if (test.ending == DaEnding::SecondLogin) {
        EXPECT_EQ(secondLogin, -2) << "the second login in the outage";
    }
    EXPECT_TRUE(lost) << "the loss of socket " << daSock << " not handled";
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(told[i], ends ? 1 : 0) << "departures at the login's end, card " << i;
        EXPECT_EQ(toldAtClose[i], ends ? 0 : 1) << "departures at the connection's end, card " << i;
    }
    EXPECT_TRUE(back) << database_->error();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DatabaseOutageRemoteDa,
    ::testing::Values(RemoteDaCase{"LogoutDatabaseStopped", Away::Stopped, DaEnding::Logout},
                      RemoteDaCase{"LogoutServerRefused", Away::Refused, DaEnding::Logout},
                      RemoteDaCase{"SecondLoginDatabaseStopped", Away::Stopped, DaEnding::SecondLogin},
                      RemoteDaCase{"SecondLoginServerRefused", Away::Refused, DaEnding::SecondLogin},
                      RemoteDaCase{"FlaggedLogoutDatabaseStopped", Away::Stopped, DaEnding::FlaggedLogout},
                      RemoteDaCase{"LogoutNamingAnotherDatabaseStopped", Away::Stopped,
                                   DaEnding::LogoutNamingAnother}),
    [](const ::testing::TestParamInfo<RemoteDaCase>& info) { return std::string(info.param.name); });

}  // namespace
