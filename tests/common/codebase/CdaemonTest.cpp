/*
 * Starts a separate probe program and judges its daemon behaviour from outside. The probe gets the
 * path of a status file and a descriptor number; the tests wait for that file, parse its key=value
 * lines and compare process, parent and session ids with their own. Both the detached and the
 * foreground mode are covered, and each is then sent a series of signals it has to survive. The
 * fixture supplies a temporary directory per test and cleans it up.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

// Splits at the first equals sign, so "stdout=/dev/null" gives the key stdout; lines without one
// are skipped. A key that is missing reads as an empty string later, on which std::stoi throws.
std::map<std::string, std::string> readStatus(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

bool waitForFile(const std::string& path, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool aliveAndNotZombie(pid_t pid)
{
    // The first three fields are the pid, the command name in parentheses and the state letter.
    // Reading by whitespace relies on a command name without blanks.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, comm, state;
    // A stat file that cannot be read means that the process is gone.
    if (!(stat >> pidText >> comm >> state)) return false;
    return state != "Z" && state != "X";
}

// Starts the probe from a child that holds descriptor 50 open; returns the
// child's pid.
pid_t startProbe(const std::string& status, bool foreground)
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open("/dev/null", O_RDONLY);
        // The duplicate made by dup2 has no close-on-exec flag, so descriptor 50 is still open
        // when the probe starts.
        dup2(fd, 50);
        if (foreground)
            setenv("FELDRUND_FOREGROUND", "1", 1);
        else
            unsetenv("FELDRUND_FOREGROUND");
        execl(DAEMON_PROBE, DAEMON_PROBE, status.c_str(), "50", static_cast<char*>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    return child;
}

class DaemonStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/daemon_probe.XXXXXX";
        // mkdtemp writes the final name into its argument, which is why dir is a writable array.
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        status_ = dir_ + "/status";
    }
    void TearDown() override
    {
        std::ofstream(status_ + ".stop").put('\n');
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // rmdir needs an empty directory, so the files go first; unlinking one that does not exist
        // just fails.
        for (const char* suffix : {"", ".stop", ".tmp"}) unlink((status_ + suffix).c_str());
        rmdir(dir_.c_str());
    }
    void expectIgnoresStoppingSignals(pid_t pid)
    {
        // Apart from SIGURG, each of these would end a process by default, so survival shows that
        // they are ignored or handled.
        for (int sig : {SIGINT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGURG, SIGIO}) {
            ASSERT_EQ(kill(pid, sig), 0) << sig;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(aliveAndNotZombie(pid)) << "the ignored signals did not stop it";
    }
    std::string dir_, status_;
};

TEST_F(DaemonStart, DetachesIntoANewSessionAndIgnoresTheStoppingSignals)
{
    const pid_t child = startProbe(status_, false);
    int waitStatus = 0;
    // Only the starting process is a child of the test and can be reaped here; the daemon's pid
    // has to come from the status file.
    ASSERT_EQ(waitpid(child, &waitStatus, 0), child);
    ASSERT_TRUE(WIFEXITED(waitStatus));
    EXPECT_EQ(WEXITSTATUS(waitStatus), 0) << "the starting process leaves with 0";

    ASSERT_TRUE(waitForFile(status_, 10));
    auto s = readStatus(status_);
    const pid_t daemonPid = std::stoi(s["pid"]);
    EXPECT_NE(daemonPid, child);
    EXPECT_NE(std::stoi(s["ppid"]), getpid());
    EXPECT_NE(std::stoi(s["sid"]), getsid(0)) << "a session of its own";
    EXPECT_NE(std::stoi(s["sid"]), daemonPid) << "not a session leader after the second fork";
    EXPECT_EQ(s["inherited_open"], "0") << "descriptors above 2 are closed";
    EXPECT_EQ(s["epipe"], "1") << "a broken connection fails with EPIPE instead of ending the process";
    EXPECT_EQ(s["stdout"], "/dev/null");

    expectIgnoresStoppingSignals(daemonPid);
    kill(daemonPid, SIGTERM);
}

TEST_F(DaemonStart, ForegroundModeStaysInTheProcessButStillIgnoresSignals)
{
    const pid_t child = startProbe(status_, true);
    ASSERT_TRUE(waitForFile(status_, 10));
    auto s = readStatus(status_);
    // exec keeps the process id, so equality shows that no fork took place in the probe.
    EXPECT_EQ(std::stoi(s["pid"]), child);
    EXPECT_EQ(s["inherited_open"], "0");
    EXPECT_EQ(s["epipe"], "1");

    expectIgnoresStoppingSignals(child);
    kill(child, SIGTERM);
    int waitStatus = 0;
    // In this mode the probe is a direct child, so its end by SIGTERM can be read from the wait
    // status.
    ASSERT_EQ(waitpid(child, &waitStatus, 0), child);
    EXPECT_TRUE(WIFSIGNALED(waitStatus));
    EXPECT_EQ(WTERMSIG(waitStatus), SIGTERM) << "SIGTERM keeps its default action";
}

}  // namespace
