// The daemon on a bad day for its connections: strangers that never log in,
// a flood of idle connections from one address, bad frames from many
// connections, a trap receiver it cannot reach, refused logins and a stop.
// Each is answered or ended, and the log says so in a bounded number of lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "aesHelpers.h"
#include "clientMessages.h"
#include "daemonRun.h"
#include "wireAccess.h"

namespace {

using namespace daemonrun;

// The login check connects as the administration account with the vault's
// password, which holds at most 15 characters.
std::string shortAdminPassword() { return testdb::settings().adminPassword.substr(0, 15); }

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

class DaemonFlood : public DaemonRun {
protected:
    void SetUp() override
    {
        DaemonRun::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        testdb::setAccountPassword(testdb::settings().socket, "wexladmin", shortAdminPassword());
        adminPasswordChanged_ = true;
        // The daemon has no key material file: stored passwords are under the built-in one.
        ASSERT_TRUE(common_.secrets.useMaterial(kBuiltInKeyMaterial));
        exec("delete from user_info where user_id between 650 and 659");
        exec("delete from user where user_id between 650 and 659");
        addAdministrator(650, "boss", "Right1!");
        addAdministrator(651, "chief", "Right2!");
        clear({"snmp_trap_manager"});
    }
    void TearDown() override
    {
        if (adminPasswordChanged_)
            testdb::setAccountPassword(testdb::settings().socket, "wexladmin", testdb::settings().adminPassword);
        if (!IsSkipped()) {
            exec("delete from user_info where user_id between 650 and 659");
            exec("delete from user where user_id between 650 and 659");
            clear({"snmp_trap_manager"});
            exec("update wexl_config set max_acp_clients=20");
        }
        DaemonRun::TearDown();
    }
    // A state administrator with a stored password.
    void addAdministrator(unsigned id, const std::string& name, const std::string& password)
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) values ("
          << id << "," << mysqlpp::quote << name << ",_binary" << mysqlpp::quote
          << db_.storedPasswordForm(password.c_str(), password.size()) << ", 1, 7, now(), now())";
        q.exec();
        exec("set foreign_key_checks=0");
        exec("insert into user_info (user_id, psap_id, organization_id) values (" + std::to_string(id) + ",0,0)");
        exec("set foreign_key_checks=1");
    }
    void start(Daemon& daemon)
    {
        install(testdb::settings().wexlPassword, shortAdminPassword());
        daemon.start();
        ASSERT_TRUE(daemon.waitListening()) << daemon.log();
    }
    // The result byte of the 12/0 reply to an ACP login; 1 when none came.
    static int acpLogin(protoclient::Connection& c, const std::string& name, const std::string& password)
    {
        if (!c.sendFrame(protoclient::login(6, name, password))) return 1;
        protoclient::Bytes reply;
        while (c.readFrame(reply, 10000) == protoclient::ReadResult::Frame) {
            if (reply.size() > protoclient::kLoginResultAt && reply[0] == 12 && reply[1] == 0)
                return static_cast<int8_t>(reply[protoclient::kLoginResultAt]);
        }
        return 1;
    }

    bool adminPasswordChanged_ = false;
};

TEST_F(DaemonFlood, ConnectionsThatNeitherLogInNorRegisterAreClosedLoggedInOnesStay)
{
    Daemon daemon(root_, netns_);
    daemon.set("FELDRUND_LOGIN_TIMEOUT", "2");
    ASSERT_NO_FATAL_FAILURE(start(daemon));
    EXPECT_NE(daemon.log().find("s to log in or register"), std::string::npos) << daemon.log();

    protoclient::Connection silent = daemon.connect();
    protoclient::Connection talker = daemon.connect();  // sends, but never logs in
    protoclient::Connection user = daemon.connect(5000, "127.0.0.2");
    ASSERT_TRUE(silent.open() && talker.open() && user.open());
    ASSERT_EQ(acpLogin(user, "boss", "Right1!"), 0) << daemon.log();
    ASSERT_TRUE(talker.sendFrame(kHarmless));

    EXPECT_TRUE(silent.waitClosed(10000)) << daemon.log();
    EXPECT_TRUE(talker.waitClosed(10000)) << daemon.log();
    EXPECT_TRUE(eventually([&] {
        return occurrences(daemon.log(), "closed: no login or registration within 2 s") == 2;
    })) << daemon.log();
    EXPECT_NE(daemon.log().find("connection from 127.0.0.1 socket "), std::string::npos) << daemon.log();
    // The logged-in one stays, past its own deadline.
    EXPECT_FALSE(user.waitClosed(3000)) << daemon.log();
    EXPECT_EQ(daemon.log().find("127.0.0.2 socket"), std::string::npos) << daemon.log();
}

TEST_F(DaemonFlood, AStrangersIdleConnectionsLeaveTheAdministratorsLoginAnswered)
{
    constexpr int kStrangers = 1100;
    // This process holds the strangers' ends; the daemon runs with Debian's
    // default of 1,024 descriptors, which the strangers alone would exhaust.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (saved.rlim_max < kStrangers + 300)
        GTEST_SKIP() << "this process may hold only " << saved.rlim_max << " descriptors";
    rlimit wide = saved;
    wide.rlim_cur = saved.rlim_max;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wide), 0);

    Daemon daemon(root_, netns_);
    daemon.limitDescriptors(1024);
    ASSERT_NO_FATAL_FAILURE(start(daemon));
    EXPECT_NE(daemon.log().find("descriptor limit 1024: at most 896 connections, 392 from one address"),
              std::string::npos)
        << daemon.log();

    std::vector<protoclient::Connection> strangers;
    netns_.run([&] {
        for (int i = 0; i < kStrangers; ++i)
            strangers.push_back(protoclient::Connection::connectTo("127.0.0.1", 5062, 5000));
    });
    // The refused ones are ended at once; the others stay.
    size_t ended = 0;
    auto countEnded = [&] {
        ended = 0;
        for (protoclient::Connection& c : strangers) ended += !c.open() || c.closed() || c.waitClosed(0);
        return ended >= static_cast<size_t>(kStrangers - 392);
    };
    EXPECT_TRUE(eventually(countEnded, 30000)) << ended << " ended\n" << daemon.log();
    EXPECT_EQ(ended, static_cast<size_t>(kStrangers - 392)) << daemon.log();

    protoclient::Connection administrator = daemon.connect(5000, "127.0.0.2");
    ASSERT_TRUE(administrator.open()) << daemon.log();
    EXPECT_EQ(acpLogin(administrator, "boss", "Right1!"), 0) << daemon.log();

    const std::string log = daemon.log();
    EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
    // One line per refusal, within the address's share of the log.
    const size_t refusals = occurrences(log, "connection from 127.0.0.1 refused: it holds 392 connections");
    EXPECT_GE(refusals, 1u) << log;
    EXPECT_LE(refusals, 10u) << log;
    EXPECT_NE(log.find("further refused connections from 127.0.0.1 are not logged"), std::string::npos) << log;
    strangers.clear();
    setrlimit(RLIMIT_NOFILE, &saved);
}

struct BadFrameCase {
    const char* name;
    protoclient::Bytes bytes;
    friend void PrintTo(const BadFrameCase& c, std::ostream* os) { *os << c.name; }
};
class BadFrames : public DaemonFlood, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(BadFrames, FromThreeHundredConnectionsGiveABoundedNumberOfLines)
{
    constexpr int kConnections = 300;
    Daemon daemon(root_, netns_);
    ASSERT_NO_FATAL_FAILURE(start(daemon));
    const size_t linesBefore = occurrences(daemon.log(), "\n");

    std::vector<protoclient::Connection> peers;
    netns_.run([&] {
        for (int i = 0; i < kConnections; ++i) {
            peers.push_back(protoclient::Connection::connectTo("127.0.0.1", 5062, 5000));
            peers.back().sendRaw(GetParam().bytes);
        }
    });
    int ended = 0;
    for (protoclient::Connection& c : peers) ended += c.waitClosed(10000);
    EXPECT_EQ(ended, kConnections);

    const std::string log = daemon.log();
    const size_t attacks = occurrences(log, "CreceiveHandler::buffer overflow attack: frame length");
    EXPECT_GE(attacks, 1u) << log;
    EXPECT_LE(attacks, 10u) << log;
    EXPECT_NE(log.find("further bad frames and failed reads from 127.0.0.1 are not logged"), std::string::npos)
        << log;
    EXPECT_LE(occurrences(log, "\n") - linesBefore, 20u) << log;
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrames,
                         ::testing::Values(BadFrameCase{"ZeroLength", {0, 0}},
                                           BadFrameCase{"LengthAboveTheLimit", {0x13, 0x89, 27, 1, 6, 1}}),
                         [](const ::testing::TestParamInfo<BadFrameCase>& info) {
                             return std::string(info.param.name);
                         });

// The daemon's namespace has only loopback: a receiver elsewhere cannot be
// reached, and every trap to it fails in sendto.
TEST_F(DaemonFlood, AnUnreachableTrapReceiverIsNamedOnceAMinuteWithItsCount)
{
    exec("insert into snmp_trap_manager (snmp_trap_manager_ip, snmp_trap_manager_community_string, "
         "snmp_trap_manager_port, snmp_trap_manager_enable) values ('192.0.2.77', 'public', 162, 1)");
    Daemon daemon(root_, netns_);
    ASSERT_NO_FATAL_FAILURE(start(daemon));

    // Each wrong login raises an alarm, and each alarm is a trap; one address
    // per login, so that no limit on wrong logins holds the alarms back, and
    // fewer than lock the user.
    for (int i = 0; i < 3; ++i) {
        protoclient::Connection c = daemon.connect(5000, "127.0.0." + std::to_string(10 + i));
        ASSERT_TRUE(c.open());
        ASSERT_EQ(acpLogin(c, "chief", "Wrong!"), -32) << daemon.log();
    }
    const std::string line = "snmp: trap to 192.0.2.77:162 not sent: ";
    ASSERT_TRUE(eventually([&] { return daemon.log().find(line) != std::string::npos; })) << daemon.log();
    const std::string log = daemon.log();
    EXPECT_EQ(occurrences(log, line), 1u) << log;
    EXPECT_NE(log.find(line + "Failure in sendto (Network is unreachable) (1 failed since the last such line"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("send_trap"), std::string::npos) << log;
}

struct RefusedLoginCase {
    const char* name;
    const char* password;
    int maxAcps;  // wexl_config.max_acp_clients; the test holds that many ACP logins first
    int result;
    const char* reason;
    friend void PrintTo(const RefusedLoginCase& c, std::ostream* os) { *os << c.name; }
};
class RefusedLogin : public DaemonFlood, public ::testing::WithParamInterface<RefusedLoginCase> {};

TEST_P(RefusedLogin, IsOneLineNamingUserPeerAndResult)
{
    const RefusedLoginCase c = GetParam();
    exec("update wexl_config set max_acp_clients=" + std::to_string(c.maxAcps));
    Daemon daemon(root_, netns_);
    ASSERT_NO_FATAL_FAILURE(start(daemon));
    std::vector<protoclient::Connection> held;
    for (int i = 0; c.result == -50 && i < c.maxAcps; ++i) {
        held.push_back(daemon.connect(5000, "127.0.0.3"));
        ASSERT_EQ(acpLogin(held.back(), "boss", "Right1!"), 0) << daemon.log();
    }

    protoclient::Connection refused = daemon.connect(5000, "127.0.0.4");
    ASSERT_TRUE(refused.open());
    EXPECT_EQ(acpLogin(refused, "chief", c.password), c.result) << daemon.log();
    const std::string expected = "login of user <chief> as ACP from 127.0.0.4 socket ";
    EXPECT_TRUE(eventually([&] { return daemon.log().find(expected) != std::string::npos; })) << daemon.log();
    const std::string log = daemon.log();
    EXPECT_EQ(occurrences(log, expected), 1u) << log;
    const std::string tail = " refused: " + std::to_string(c.result) + " (" + c.reason + ")";
    EXPECT_NE(log.find(tail), std::string::npos) << tail << "\n" << log;
    EXPECT_EQ(log.find("Wrong!"), std::string::npos) << "no password in the log\n" << log;
}

INSTANTIATE_TEST_SUITE_P(
    Results, RefusedLogin,
    ::testing::Values(RefusedLoginCase{"WrongPassword", "Wrong!", 20, -32, "wrong user name or password"},
                      RefusedLoginCase{"AcpLimit", "Right2!", 1, -50, "1 ACPs logged in, the most allowed"}),
    [](const ::testing::TestParamInfo<RefusedLoginCase>& info) { return std::string(info.param.name); });

// The stopping line (a trace of the supervisor, switch 66) is written when
// the signal is seen, before the server waits and stops: the process still
// runs when the line is there.
TEST_F(DaemonFlood, TheStoppingLineIsWrittenWhenTheSignalArrives)
{
    traceSwitches({66});
    Daemon daemon(root_, netns_);
    ASSERT_NO_FATAL_FAILURE(start(daemon));
    kill(daemon.pid(), SIGABRT);
    ASSERT_TRUE(eventually([&] { return daemon.log().find("feldrund 4.8 stopping: SIGABRT received") !=
                                        std::string::npos; }, 2500))
        << daemon.log();
    EXPECT_EQ(daemon.log().find("feldrund 4.8 stopped ("), std::string::npos) << daemon.log();
    EXPECT_EQ(daemon.waitExit(40), 0) << daemon.log();
    EXPECT_NE(daemon.log().find("feldrund 4.8 stopped (SIGABRT received) in "), std::string::npos) << daemon.log();
}

}  // namespace
