#pragma once
// The real daemon in foreground mode against the throwaway database, with a
// file root of its own holding the vault file, reached over TCP port 5062.
// Each daemon runs in a network namespace of its own, so that the fixed port
// is free even beside a running installation; the database is forwarded into
// it on 127.0.0.1 at the throwaway server's port. The namespace has only
// loopback: any other address is unreachable from the daemon.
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
#include <sys/resource.h>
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

namespace daemonrun {

using Clock = std::chrono::steady_clock;

// Waits up to `ms` for `done`; bounded, never a measured time.
inline bool eventually(const std::function<bool()>& done, int ms = 10000)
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
inline const protoclient::Bytes kHarmless = protoclient::message(27, 1, 6, 1);

// The environment of this process with the given variables set.
inline std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& settings)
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

    // An environment variable for the next start.
    void set(const std::string& name, const std::string& value) { m_settings.emplace_back(name, value); }
    // The descriptor limit (soft and hard) the next start runs with.
    void limitDescriptors(rlim_t limit) { m_descriptors = limit; }

    void start()
    {
        // Everything the child needs is made before fork: the test has threads
        // (the database forwarder), so the child makes system calls only.
        std::vector<std::pair<std::string, std::string>> settings = {{"FELDRUND_FOREGROUND", "1"},
                                                                     {"FELDRUND_ROOT", m_root}};
        settings.insert(settings.end(), m_settings.begin(), m_settings.end());
        const std::vector<std::string> environment = environmentWith(settings);
        const rlimit descriptors{m_descriptors, m_descriptors};
        std::vector<char*> envp;
        for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        char* const argv[] = {const_cast<char*>(FELDRUND_BINARY), nullptr};
        const int netns = m_netns.fd();
        m_pid = fork();
        if (m_pid == 0) {
            if (setns(netns, CLONE_NEWNET) != 0) _exit(126);
            if (descriptors.rlim_max != 0 && setrlimit(RLIMIT_NOFILE, &descriptors) != 0) _exit(125);
            const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execve(FELDRUND_BINARY, argv, envp.data());
            _exit(127);
        }
    }
    // A client connection to the daemon's port, made inside its namespace.
    protoclient::Connection connect(int timeoutMs = 5000, const std::string& sourceIp = "") const
    {
        protoclient::Connection connection;
        m_netns.run(
            [&] { connection = protoclient::Connection::connectTo("127.0.0.1", 5062, timeoutMs, sourceIp); });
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
    std::vector<std::pair<std::string, std::string>> m_settings;
    rlim_t m_descriptors = 0;  // 0: as this process has it
    pid_t m_pid = -1;
    int m_status = -1;
};

// This host's name's IPv4 address, as the run command takes it; "127.0.0.1"
// when the name does not resolve.
inline std::string hostAddress()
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
    void install(const std::string& databasePassword,
                 const std::string& adminPassword = testdb::settings().adminPassword)
    {
        const std::string command = std::string("FELDRUND_ROOT=") + root_ + " " + INSTALL_VAULT_BINARY;
        FILE* pipe = popen(command.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        fprintf(pipe, "%s\n%s\n%s\n%s\n", databasePassword.c_str(), adminPassword.c_str(),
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

}  // namespace daemonrun
