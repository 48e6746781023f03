// The real daemon: start, service and stop, clients that go, bad input, and
// start-ups that must fail (the harness is daemonRun.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemonRun.h"

namespace {

using namespace daemonrun;

TEST_F(DaemonRun, StartsFromTheVaultServesClientsAndStopsOnSigabrt)
{
    Daemon daemon(root_, netns_);
    traceSwitches({22});  // the database layer's catch lines
    ASSERT_NO_FATAL_FAILURE(startServing(daemon));
    EXPECT_NE(daemon.log().find("the active SW version is"), std::string::npos) << daemon.log();
    // The start-up load counts the rows of every history table it keeps a
    // counter for; each of them exists.
    EXPECT_EQ(daemon.log().find("SqlFunctiond::selectCountFromTable catch"), std::string::npos) << daemon.log();

    protoclient::Connection client = daemon.connect();
    ASSERT_TRUE(client.open());
    EXPECT_GE(serve(daemon, client), 0) << daemon.log();

    const auto asked = Clock::now();
    kill(daemon.pid(), SIGABRT);
    EXPECT_EQ(daemon.waitExit(40), 0) << daemon.log();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(36));
    // A start, a served client and a stop: nothing there is a failure.
    EXPECT_EQ(daemon.log().find("CRITICAL_ERROR"), std::string::npos) << daemon.log();
    // The start says in one line its role, where it listens and where its
    // data are; the stop in one line why and how long it took.
    const std::string log = daemon.log();
    const size_t started = log.find("feldrund 4.8 started: address ");
    ASSERT_NE(started, std::string::npos) << log;
    const std::string line = log.substr(started, log.find('\n', started) - started);
    for (const char* text : {", role active; TCP port ", "; database wexl on 127.0.0.1 port "})
        EXPECT_NE(line.find(text), std::string::npos) << text << "\n" << line;
    EXPECT_NE(log.find("feldrund 4.8 stopped (SIGABRT received) in "), std::string::npos) << log;
    for (const char* once : {" started: ", " stopped ("}) {
        const size_t first = log.find(once);
        EXPECT_EQ(log.find(once, first + 1), std::string::npos) << once << "\n" << log;
    }
    // Lines for a trace only.
    for (const char* text : {"stopping: SIGABRT received", "log level is", "Task log value", "Execute ended",
                             ": address "})
        EXPECT_EQ(log.find(std::string("\n") + text), std::string::npos) << text;
}

// A client that goes away, in either manner, leaves nothing behind: its
// registration ends (moved to the history), its socket is closed, and the
// daemon goes on serving the next client.
struct DropCase {
    const char* name;
    bool reset;  // abortive close (RST) instead of an orderly one (FIN)
    friend void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }
};
class ClientDrop : public DaemonRun, public ::testing::WithParamInterface<DropCase> {};

TEST_P(ClientDrop, RegistrationEndsSocketIsClosedAndTheNextClientIsServed)
{
    const DropCase c = GetParam();
    Daemon daemon(root_, netns_);
    ASSERT_NO_FATAL_FAILURE(startServing(daemon));
    protoclient::Connection client = daemon.connect();
    ASSERT_TRUE(client.open());
    const int sock = serve(daemon, client);
    ASSERT_GE(sock, 0) << daemon.log();
    // The row a login of this connection leaves (this build has no login handler yet).
    const std::string id = std::to_string(sock);
    exec("insert into omc_registration (id, host, app_type, user_id) values (" + id + ", '127.0.0.1', 6, 1)");

    if (c.reset) {
        linger abortive{1, 0};
        ASSERT_EQ(setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive)), 0);
    }
    client.close();

    EXPECT_TRUE(eventually([&] { return number("select count(*) from omc_registration where id=" + id) == 0; }))
        << daemon.log();
    EXPECT_EQ(number("select count(*) from omc_registration_history where id=" + id + " and end_time > 0"), 1);
    const std::string closed = "Client disconnect socket " + id + " has been closed res:0";
    EXPECT_TRUE(eventually([&] { return daemon.log().find(closed) != std::string::npos; })) << daemon.log();

    protoclient::Connection next = daemon.connect();
    ASSERT_TRUE(next.open());
    EXPECT_GE(serve(daemon, next), 0) << daemon.log();
    // A client going away is ordinary business.
    EXPECT_EQ(daemon.log().find("CRITICAL_ERROR"), std::string::npos) << daemon.log();
    // An orderly close has no error to name; a reset names its own, never a
    // stale errno.
    EXPECT_EQ(daemon.log().find("receive error Success"), std::string::npos) << daemon.log();
    if (c.reset)
        EXPECT_NE(daemon.log().find("CreceiveHandler::receive error Connection reset by peer socket " + id),
                  std::string::npos)
            << daemon.log();
    else
        EXPECT_EQ(daemon.log().find("CreceiveHandler::receive"), std::string::npos) << daemon.log();
}

INSTANTIATE_TEST_SUITE_P(Manners, ClientDrop,
                         ::testing::Values(DropCase{"OrderlyClose", false}, DropCase{"Reset", true}),
                         [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// Bad input costs the sender at most its own connection: a frame length the
// daemon cannot take ends that connection, a message it cannot handle is
// logged and dropped; either way the other clients go on being served.
struct BadInputCase {
    const char* name;
    protoclient::Bytes bytes;  // sent as they are
    const char* logged;
    bool dropsConnection;
    friend void PrintTo(const BadInputCase& c, std::ostream* os) { *os << c.name; }
};
class BadInput : public DaemonRun, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInput, OnlyTheSenderIsAffected)
{
    const BadInputCase c = GetParam();
    Daemon daemon(root_, netns_);
    ASSERT_NO_FATAL_FAILURE(startServing(daemon));
    protoclient::Connection good = daemon.connect();
    protoclient::Connection bad = daemon.connect();
    ASSERT_TRUE(good.open() && bad.open());
    const int goodSock = serve(daemon, good);
    ASSERT_GE(goodSock, 0) << daemon.log();

    ASSERT_TRUE(bad.sendRaw(c.bytes));
    EXPECT_TRUE(eventually([&] { return daemon.log().find(c.logged) != std::string::npos; })) << daemon.log();
    if (c.dropsConnection) {
        EXPECT_TRUE(bad.waitClosed(10000)) << "the connection is ended";
    } else {
        const int badSock = serve(daemon, bad);
        EXPECT_GE(badSock, 0) << "the connection stays usable\n" << daemon.log();
        EXPECT_NE(badSock, goodSock);
    }

    EXPECT_EQ(serve(daemon, good), goodSock) << daemon.log();
    EXPECT_FALSE(good.closed());
    protoclient::Connection later = daemon.connect();
    ASSERT_TRUE(later.open());
    EXPECT_GE(serve(daemon, later), 0) << "still accepting\n" << daemon.log();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BadInput,
    ::testing::Values(
        BadInputCase{"ZeroLength", {0, 0}, "CreceiveHandler::buffer overflow attack", true},
        BadInputCase{"LengthAboveTheLimit", {0x13, 0x89, 27, 1, 6, 1}, "CreceiveHandler::buffer overflow attack",
                     true},
        BadInputCase{"ShortHeader", {0, 3, 27, 1, 6}, "Error in messages header length", false},
        // From a connection that has not logged in, both are refused before
        // any handler.
        BadInputCase{"UnknownGroup", protoclient::frame(protoclient::message(200, 1, 6, 1)),
                     "message 200/1 refused from a connection of kind this host", false},
        BadInputCase{"UnknownMessageOfAGroup", protoclient::frame(protoclient::message(26, 5, 6, 1)),
                     "message 26/5 refused from a connection of kind this host", false}),
    [](const ::testing::TestParamInfo<BadInputCase>& info) { return std::string(info.param.name); });

TEST_F(DaemonRun, AWrongVaultEndsItWithAFailureStatus)
{
    install("not-the-password");
    Daemon daemon(root_, netns_);
    daemon.start();
    EXPECT_EQ(daemon.waitExit(20), 1);
    EXPECT_NE(daemon.log().find("CRITICAL_ERROR"), std::string::npos) << daemon.log();
    EXPECT_NE(daemon.log().find("cannot connect to database wexl on 127.0.0.1 as wexl: Access denied"),
              std::string::npos)
        << daemon.log();
}

TEST_F(DaemonRun, AnUnreachableDatabaseEndsItWithAFailureStatus)
{
    install(testdb::settings().wexlPassword);
    // A loopback port that nothing listens on: bound, read back, released.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);

    const char* saved = getenv("MYSQL_TCP_PORT");
    const std::string databasePort = saved ? saved : "";
    setenv("MYSQL_TCP_PORT", std::to_string(ntohs(address.sin_port)).c_str(), 1);
    Daemon daemon(root_, netns_);
    daemon.start();
    setenv("MYSQL_TCP_PORT", databasePort.c_str(), 1);

    EXPECT_EQ(daemon.waitExit(20), 1) << daemon.log();
    EXPECT_NE(daemon.log().find("CRITICAL_ERROR"), std::string::npos) << daemon.log();
    EXPECT_NE(daemon.log().find("cannot connect to database wexl on 127.0.0.1 as wexl: Can't connect"),
              std::string::npos)
        << daemon.log();
}

// A database that another release's schema holds is refused before the
// server writes anything: one that a later release updated, and one that an
// earlier release left (a dump loaded by hand, not migrated).
TEST_F(DaemonRun, ADatabaseOfAnotherSchemaVersionIsRefusedBeforeAnythingIsWritten)
{
    struct Case {
        const char* stored;
        const char* line;
    };
    for (const Case& c : {Case{"9.0.0", "database wexl holds schema 9.0.0, newer than this server's 2.3.0: refused"},
                          Case{"2.2.0", "database wexl holds schema 2.2.0, older than this server's 2.3.0: refused"}}) {
        SCOPED_TRACE(c.stored);
        exec(std::string("update wexl_config set db_version='") + c.stored + "'");
        exec("delete from wexl_alarms");
        install(testdb::settings().wexlPassword);
        Daemon daemon(root_, netns_);
        daemon.start();
        EXPECT_EQ(daemon.waitExit(20), 1) << daemon.log();
        EXPECT_NE(daemon.log().find(c.line), std::string::npos) << daemon.log();
        EXPECT_EQ(number("select count(*) from wexl_alarms"), 0) << "the refusal writes no row";
        EXPECT_EQ(scalar("select db_version from wexl_config"), c.stored);
    }
    exec("update wexl_config set db_version='2.3.0'");
}

TEST_F(DaemonRun, AMissingVaultFileEndsItWithAFailureStatus)
{
    Daemon daemon(root_, netns_);
    daemon.start();
    EXPECT_EQ(daemon.waitExit(20), 1) << daemon.log();
}

}  // namespace
