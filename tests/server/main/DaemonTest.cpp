// The real daemon in foreground mode against the throwaway database, with a
// file root of its own holding the vault file, reached over TCP port 5062.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "protoClient.h"
#include "sqlTestFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// A running feldrund; its standard error (the log lines) goes to a file.
class Daemon {
public:
    explicit Daemon(const std::string& root) : m_root(root), m_log(root + "/feldrund.log") {}
    ~Daemon() { stop(SIGKILL); }

    void start()
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            setenv("FELDRUND_FOREGROUND", "1", 1);
            setenv("FELDRUND_ROOT", m_root.c_str(), 1);
            execl(FELDRUND_BINARY, FELDRUND_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Waits for the port (true) or for the process to end (false).
    bool waitListening(int seconds = 20)
    {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (Clock::now() < deadline) {
            if (exited()) return false;
            protoclient::Connection probe = protoclient::Connection::connectTo("127.0.0.1", 5062, 200);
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
    pid_t m_pid = -1;
    int m_status = -1;
};

class DaemonRun : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        char dir[] = "/tmp/feldrund-daemon.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        // Switch 66 shows the end of the start-up load in the log.
        clear({"process_debug_priority"});
        exec("insert into process_debug_priority (process_id, priority) values (7, 1), (7, 7)");
    }
    void TearDown() override
    {
        clear({"process_debug_priority"});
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
    std::string root_;
};

TEST_F(DaemonRun, StartsFromTheVaultServesClientsAndStopsOnSigabrt)
{
    install(testdb::settings().wexlPassword);
    Daemon daemon(root_);
    daemon.start();
    ASSERT_TRUE(daemon.waitListening()) << daemon.log();
    EXPECT_NE(daemon.log().find("the active SW version is"), std::string::npos) << daemon.log();

    // Bad frames drop only their own connection; the daemon goes on serving.
    protoclient::Connection good = protoclient::Connection::connectTo("127.0.0.1", 5062);
    protoclient::Connection zero = protoclient::Connection::connectTo("127.0.0.1", 5062);
    protoclient::Connection unknown = protoclient::Connection::connectTo("127.0.0.1", 5062);
    ASSERT_TRUE(good.open() && zero.open() && unknown.open());
    const uint8_t zeroLength[2] = {0, 0};
    zero.sendRaw(zeroLength, sizeof(zeroLength));
    EXPECT_TRUE(zero.waitClosed(5000)) << "a zero-length frame drops the connection";
    ASSERT_TRUE(unknown.sendFrame(protoclient::message(200, 1, 6, 1)));
    const uint8_t shortHeader[] = {0, 3, 12, 0, 6};
    ASSERT_TRUE(unknown.sendRaw(shortHeader, sizeof(shortHeader)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(good.closed());
    protoclient::Connection later = protoclient::Connection::connectTo("127.0.0.1", 5062);
    EXPECT_TRUE(later.open()) << "still accepting";

    const auto asked = Clock::now();
    kill(daemon.pid(), SIGABRT);
    EXPECT_EQ(daemon.waitExit(40), 0) << daemon.log();
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(36));
}

TEST_F(DaemonRun, AWrongVaultEndsItWithAFailureStatus)
{
    install("not-the-password");
    Daemon daemon(root_);
    daemon.start();
    EXPECT_EQ(daemon.waitExit(20), 1);
    EXPECT_NE(daemon.log().find("CRITICAL_ERROR"), std::string::npos) << daemon.log();
    EXPECT_NE(daemon.log().find("Unknown DB ERROR"), std::string::npos) << daemon.log();
}

TEST_F(DaemonRun, AMissingVaultFileEndsItWithAFailureStatus)
{
    Daemon daemon(root_);
    daemon.start();
    EXPECT_EQ(daemon.waitExit(20), 1) << daemon.log();
}

}  // namespace
