// The server's signal handling: the handlers only record, the supervisor's
// side writes their lines and stops after a SIGABRT, and a storm of signals
// landing on threads that are busy logging cannot hang the stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Cdaemon.h"
#include "CunixSignal.h"
#include "log.h"
#include "server.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kStopLine[] = "in sig_usr got SIGABRT, exiting....";
const char kUnknownLine[] = "in sig_usr got unknown";

class ServerSignals : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CcaughtSignals::openWakePipe());
        savedLevel_ = _log_level;
        printingArray[66] = 1;
    }
    void TearDown() override
    {
        signal(SIGABRT, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        printingArray[66] = 0;
        set_log_level(savedLevel_);
    }
    int savedLevel_ = 8;
};

TEST_F(ServerSignals, OnlyACaughtSigabrtStopsTheSupervisorAndItsLinesAreWrittenThere)
{
    signal(SIGUSR2, &Cserver::sig_usr);
    signal(SIGABRT, &Cserver::sig_usr);

    ::testing::internal::CaptureStdout();
    raise(SIGUSR2);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "the handler writes nothing";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Cserver::noticeCaughtSignals()) << "another signal does not stop the server";
    std::string logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find(kUnknownLine), std::string::npos) << logged;

    ::testing::internal::CaptureStdout();
    raise(SIGABRT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    pollfd woken{CcaughtSignals::wakeFD(), POLLIN, 0};
    EXPECT_EQ(poll(&woken, 1, 0), 1) << "the supervisor's wait is woken";
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(Cserver::noticeCaughtSignals());
    logged = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(logged.find(kStopLine), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kUnknownLine), std::string::npos) << "each catch is acted on once";
    EXPECT_EQ(poll(&woken, 1, 0), 0) << "the wake-ups were taken";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// In a child process: four threads log as fast as they can while signals of
// the daemon's ignored set and then SIGABRT are aimed at them, so that the
// handlers run inside the logger (stdio, syslog and allocator locks held).
// The child then plays the supervisor's wait until the stop. Exit 0 when it
// stopped, 3 when no stop was seen.
[[noreturn]] void logHeavilyAndStop(const std::string& logPath)
{
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    close(out);
    set_log_level(11);
    printingArray[66] = 1;
    CcaughtSignals::openWakePipe();
    signal(SIGABRT, &Cserver::sig_usr);
    for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) signal(sig, &Cdaemon::catchIgnoredSignal);

    constexpr int kLoggers = 4;
    constexpr int kLinesEach = 40000;  // bounds the log file
    std::atomic<bool> quiet{false};
    std::atomic<int> logging{kLoggers};
    std::vector<std::thread> loggers;
    for (int i = 0; i < kLoggers; ++i)
        loggers.emplace_back([&, i] {
            for (int n = 0; n < kLinesEach && !quiet; ++n) _log_deb("busy logger %d line %d", i, n);
            --logging;
            // Alive until the end, so that every signal aimed at it lands.
            while (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    const int storm[] = {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};
    for (int round = 0; round < 2000 && logging == kLoggers; ++round) {
        pthread_kill(loggers[round % kLoggers].native_handle(), storm[round % 4]);
        if (round % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    pthread_kill(loggers[0].native_handle(), SIGABRT);

    bool stopped = false;
    for (int pass = 0; pass < 30 && !stopped; ++pass) {
        pollfd wait{CcaughtSignals::wakeFD(), POLLIN, 0};
        poll(&wait, 1, 1000);
        stopped = Cserver::noticeCaughtSignals();
    }
    quiet = true;
    for (auto& t : loggers) t.join();
    fflush(stdout);
    _exit(stopped ? 0 : 3);
}

TEST_F(ServerSignals, SigabrtWhileThreadsLogHeavilyStillStops)
{
    char dir[] = "/tmp/feldrund-signals.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string logPath = std::string(dir) + "/log";

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) logHeavilyAndStop(logPath);

    // Generous: a handler that deadlocked in the logger never ends.
    int status = 0;
    bool ended = false;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!(ended = waitpid(child, &status, WNOHANG) == child) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    const std::string logged = readFile(logPath);
    unlink(logPath.c_str());
    rmdir(dir);

    ASSERT_TRUE(ended) << "the stop hung: a signal handler blocked inside the logger";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the SIGABRT was not acted on";
    EXPECT_NE(logged.find(kStopLine), std::string::npos);
    EXPECT_NE(logged.find("Cdaemon::catchIgnoredSignal: signal #10!!! (and ignored)"), std::string::npos)
        << "the ignored signals are logged by the supervisor";
}

}  // namespace
