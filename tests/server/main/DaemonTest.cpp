// The real daemon in foreground mode against the throwaway database, with a
// file root of its own holding the vault file, reached over TCP port 5062.
// Each daemon runs in a network namespace of its own, so that the fixed port
// is free even beside a running installation; the database is forwarded into
// it on 127.0.0.1 at the throwaway server's port.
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

#include "netNamespace.h"
#include "protoClient.h"
#include "sqlTestFixture.h"
#include "unixForwarder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to `ms` for `done`; bounded, never a measured time.
bool eventually(const std::function<bool()>& done, int ms = 10000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// A message the daemon takes and ignores (group 27): its handling is logged
// with the server-side socket under switch 54.
const protoclient::Bytes kHarmless = protoclient::message(27, 1, 6, 1);

// The environment of this process with the given variables set.
std::vector<std::string> environmentWith(std::initializer_list<std::pair<std::string, std::string>> settings)
{
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& setting : settings) replaced = replaced || entry.rfind(setting.first + "=", 0) == 0;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& setting : settings) out.push_back(setting.first + "=" + setting.second);
    return out;
}

// A running feldrund in the network namespace `netns`; its standard error
// (the log lines) goes to a file.
class Daemon {
public:
    Daemon(const std::string& root, const NetNamespace& netns)
        : m_root(root), m_log(root + "/feldrund.log"), m_netns(netns)
    {
    }
    ~Daemon() { stop(SIGKILL); }

    void start()
    {
        // Everything the child needs is made before fork: the test has threads
        // (the database forwarder), so the child makes system calls only.
        const std::vector<std::string> environment =
            environmentWith({{"FELDRUND_FOREGROUND", "1"}, {"FELDRUND_ROOT", m_root}});
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(FELDRUND_BINARY), nullptr};
        const int netns = m_netns.fd();
        m_pid = fork();
        if (m_pid == 0) {
            if (setns(netns, CLONE_NEWNET) != 0) _exit(126);
            const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execve(FELDRUND_BINARY, argv, envp.data());
            _exit(127);
        }
    }
    // A client connection to the daemon's port, made inside its namespace.
    protoclient::Connection connect(int timeoutMs = 5000) const
    {
        protoclient::Connection connection;
        m_netns.run([&] { connection = protoclient::Connection::connectTo("127.0.0.1", 5062, timeoutMs); });
        return connection;
    }
    // Waits for the port (true) or for the process to end (false).
    bool waitListening(int seconds = 20)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            if (exited()) return false;
            protoclient::Connection probe = connect(200);
            if (probe.open()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // The exit status once it has ended within `seconds`, else -1.
    int waitExit(int seconds)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            if (exited()) return m_status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void stop(int sig)
    {
        if (m_pid > 0 && !exited()) {
            kill(m_pid, sig);
            waitExit(40);
        }
    }
    pid_t pid() const { return m_pid; }
    std::string log() const
    {
        std::ifstream in(m_log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    bool exited()
    {
        if (m_pid <= 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
        }
        return m_pid <= 0;
    }

    std::string m_root, m_log;
    const NetNamespace& m_netns;
    pid_t m_pid = -1;
    int m_status = -1;
};

// This host's name's IPv4 address, as the run command takes it; "127.0.0.1"
// when the name does not resolve.
std::string hostAddress()
{
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    std::string text = "127.0.0.1";
    if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof(dotted));
        text = dotted;
        freeaddrinfo(found);
    }
    return text;
}

class DaemonRun : public SqlTest {
protected:
    void SetUp() override
    {
        std::string why;
        netns_ = NetNamespace::create(why);
        if (!netns_.valid())
            GTEST_SKIP() << "network namespaces cannot be made here (" << why
                         << "); the daemon binds the fixed port 5062 and runs only in a namespace of its own";
        SqlTest::SetUp();
        // The daemon reaches the database at 127.0.0.1 and MYSQL_TCP_PORT, as
        // outside; inside its namespace that address leads to the unix socket.
        netns_.run([&] {
            database_ = std::make_unique<UnixForwarder>("127.0.0.1", testdb::settings().port,
                                                        testdb::settings().socket);
        });
        ASSERT_TRUE(database_ && database_->listening()) << (database_ ? database_->error() : "namespace not entered");
        char dir[] = "/tmp/feldrund-daemon.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        // This host is the main server site, as the run command records it.
        exec("update omc_server_sites set omc_server_ip='" + hostAddress() +
             "' where site_id=2000 and sys_params_version=1");
        // Switch 66 shows the end of the start-up load in the log.
        clear({"process_debug_priority"});
        exec("insert into process_debug_priority (process_id, priority) values (7, 1), (7, 7)");
    }
    void TearDown() override
    {
        if (!netns_.valid()) return;  // skipped: nothing was set up
        database_.reset();
        clear({"process_debug_priority"});
        if (!root_.empty())
            nftw(
                root_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
        SqlTest::TearDown();
    }
    // Writes the vault file and rows the way an installation does.
    void install(const std::string& databasePassword)
    {
        const std::string command = std::string("FELDRUND_ROOT=") + root_ + " " + INSTALL_VAULT_BINARY;
        FILE* pipe = popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        fprintf(pipe, "%s\n%s\n%s\n%s\n", databasePassword.c_str(), testdb::settings().adminPassword.c_str(),
                testdb::settings().replicationPassword.c_str(), "system-pw");
        ASSERT_EQ(pclose(pipe), 0);
    }
    // Turns trace switch `index` on for the next start (ten switches per process).
    void traceSwitches(std::initializer_list<int> indexes)
    {
        for (int index : indexes)
            exec("insert ignore into process_debug_priority (process_id, priority) values (" +
                 std::to_string(index / 10 + 1) + ", " + std::to_string(index % 10 + 1) + ")");
    }
    // The server-side sockets of the harmless messages handled so far, in order.
    static std::vector<int> servedSockets(const std::string& log)
    {
        static const std::regex handled(R"(handleClientMessage(?:ForSecondary)? client socket=(\d+) [^\n]*gID: 27 )");
        std::vector<int> sockets;
        for (std::sregex_iterator it(log.begin(), log.end(), handled), end; it != end; ++it)
            sockets.push_back(std::stoi((*it)[1]));
        return sockets;
    }
    // Sends a harmless message and waits until the daemon has handled it; the
    // daemon's socket of the connection, or -1 when it was not handled. One
    // connection at a time sends, so the next handled message is this one.
    static int serve(Daemon& daemon, protoclient::Connection& connection)
    {
        const size_t before = servedSockets(daemon.log()).size();
        if (!connection.sendFrame(kHarmless)) return -1;
        int sock = -1;
        eventually([&] {
            const std::vector<int> sockets = servedSockets(daemon.log());
            if (sockets.size() > before) sock = sockets[before];
            return sock >= 0;
        });
        return sock;
    }
    // Starts the daemon with the switches that show handled messages (54)
    // and closed sockets (41).
    void startServing(Daemon& daemon)
    {
        install(testdb::settings().wexlPassword);
        traceSwitches({41, 54});
        daemon.start();
        ASSERT_TRUE(daemon.waitListening()) << daemon.log();
    }

    NetNamespace netns_;
    std::unique_ptr<UnixForwarder> database_;
    std::string root_;
};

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
    // The start says where its data are and where it listens; the stop why
    // and how long it took.
    for (const char* text : {"feldrund 4.8 starting: database wexl on 127.0.0.1 port ", "feldrund 4.8 listening on TCP port ",
                             "feldrund 4.8 stopping: SIGABRT received", "feldrund 4.8 stopped (SIGABRT received) in "})
        EXPECT_NE(daemon.log().find(text), std::string::npos) << text << "\n" << daemon.log();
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

TEST_F(DaemonRun, AMissingVaultFileEndsItWithAFailureStatus)
{
    Daemon daemon(root_, netns_);
    daemon.start();
    EXPECT_EQ(daemon.waitExit(20), 1) << daemon.log();
}

}  // namespace
