/*
 * Checks the small utility functions, the SIGHUP flag, signal installation and the mutex and
 * condition wrappers. Output that goes to the log is judged by raising the log level and capturing
 * standard output around the call. Signal handlers and the log level belong to the whole process,
 * so the tests put them back or do their work in a child process. Results written by another
 * thread are read after that thread is joined.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CScopeMutex.h"
#include "Ccond.h"
#include "CunixSignal.h"
#include "log.h"
#include "utilities.h"

namespace {

// Captures the debug lines (standard output) of `action` with log level 16.
template <typename Action>
std::string debugLines(Action action)
{
    // The level is shared by the whole process, so the old value is put back once the output is
    // taken.
    const int saved = _log_level;
    set_log_level(16);
    ::testing::internal::CaptureStdout();
    action();
    const std::string out = ::testing::internal::GetCapturedStdout();
    set_log_level(saved);
    return out;
}

// The directory is everything up to and including the last slash, so "a/b/" stays whole; a path
// without a slash, even an empty one, gives "./".
struct HomeDirCase {
    const char* path;
    const char* directory;
};
void PrintTo(const HomeDirCase& c, std::ostream* os) { *os << c.path; }
class GetHomeDirOf : public ::testing::TestWithParam<HomeDirCase> {};
TEST_P(GetHomeDirOf, DirectoryWithTrailingSlash)
{
    std::string path = GetParam().path;
    EXPECT_EQ(GetHomeDir(path.c_str()), GetParam().directory);
    EXPECT_EQ(path, GetParam().path);  // the path is left as it was
}
INSTANTIATE_TEST_SUITE_P(Paths, GetHomeDirOf,
                         ::testing::Values(HomeDirCase{"/usr/bin/tool", "/usr/bin/"}, HomeDirCase{"tool", "./"},
                                           HomeDirCase{"/tool", "/"}, HomeDirCase{"a/b/", "a/b/"},
                                           HomeDirCase{"", "./"}));

TEST(Utilities, ChecksumIsTheXorOfAllBytes)
{
    // 1 ^ 2 is 3, and 3 ^ 3 is 0; with 4 as the last byte it is 3 ^ 4 = 7. No bytes give 0.
    EXPECT_EQ(checksum("\x01\x02\x03", 3), 0);
    EXPECT_EQ(checksum("\x01\x02\x04", 3), 7);
    EXPECT_EQ(checksum("", 0), 0);
}

TEST(Utilities, ByteOrderHelpersReverseInPlace)
{
    int value = 0;
    const unsigned char forward[4] = {1, 2, 3, 4};
    // Copying the bytes in and out compares their order in memory, so the expected result is the
    // same on any host with four-byte ints.
    std::memcpy(&value, forward, 4);
    const int inverted = InvertInt(value);
    unsigned char out[4];
    std::memcpy(out, &inverted, 4);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 4), (std::vector<unsigned char>{4, 3, 2, 1}));

    // With an odd size the middle byte stays where it is.
    unsigned char three[3] = {1, 2, 3};
    hton_or_ntoh_size(three, 3);
    EXPECT_EQ(std::vector<unsigned char>(three, three + 3), (std::vector<unsigned char>{3, 2, 1}));
    unsigned char one[1] = {9};
    hton_or_ntoh_size(one, 1);
    EXPECT_EQ(one[0], 9);
    EXPECT_EQ(_GetByteOrder(), 0);
}

TEST(Utilities, DumphexWritesEachByteWithABlank)
{
    const std::string out = debugLines([] { dumphex("\x0a\xff", 2); });
    EXPECT_NE(out.find("dumphex(0a ff )"), std::string::npos) << out;
}

TEST(Utilities, DumphexOfALongInputStaysInsideItsLine)
{
    // 341 bytes fill the line; more are not shown, and nothing overruns.
    const std::vector<char> data(4000, '\x11');
    // At three characters a byte, 4000 bytes would need 12000; 341 of them make 1023.
    const std::string out = debugLines([&] { dumphex(data.data(), data.size()); });
    EXPECT_NE(out.find("dumphex(11 11 "), std::string::npos);
    EXPECT_LE(out.size(), static_cast<size_t>(SYSLOG_TEXT_SIZE + 64));
}

TEST(Utilities, HexWordsAreFormatted)
{
    const unsigned long words[8] = {0x1, 0xab, 0xffffffff, 0, 0x10, 0x20, 0x30, 0x40};
    // A 64-bit word has at most 16 hex digits, and the seventeenth place is for the blank or the
    // terminator.
    char out[8 * 17];
    // The result is the length without the terminator, 15 here.
    EXPECT_EQ(sprintf16hexbytes(out, words), static_cast<int>(std::strlen("1 ab ffffffff 0")));
    EXPECT_STREQ(out, "1 ab ffffffff 0");
    sprintf32hexbytes(out, words);
    EXPECT_STREQ(out, "1 ab ffffffff 0 10 20 30 40");
}

TEST(Utilities, TimeAndRandomStayInTheirRanges)
{
    const double now = GetTime();
    // Seconds since the epoch are well above this, while seconds since boot would not be.
    EXPECT_GT(now, 1.0e9);
    for (int i = 0; i < 1000; ++i) {
        // Both ends are included: randn(10) may return 10 itself.
        const int value = randn(10);
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 10);
    }
}

TEST(HupFlag, CaughtOncePerSignal)
{
    install_hup_handler();
    EXPECT_FALSE(is_hup_caught());
    raise(SIGHUP);
    // Reading the flag also clears it, so the next call gives false. No wait is needed, as raise
    // returns after the handler has run.
    EXPECT_TRUE(is_hup_caught());
    EXPECT_FALSE(is_hup_caught());
    raise(SIGHUP);  // the handler installed itself again
    EXPECT_TRUE(is_hup_caught());
    // The default action is put back so that this handler does not stay for later tests.
    signal(SIGHUP, SIG_DFL);
}

TEST(CunixSignal, SetAllSignalsLeavesOutTheFiveUncatchableOnes)
{
    sigset_t set;
    // Starting from a full set shows that the function really removes the excluded signals; from
    // an empty one they would be missing anyway.
    sigfillset(&set);
    CunixSignal::SetAllSignals(&set);
    for (int sig = 1; sig <= 31; ++sig) {
        const bool excluded = sig == SIGILL || sig == SIGFPE || sig == SIGKILL || sig == SIGSEGV || sig == SIGSTOP;
        EXPECT_EQ(sigismember(&set, sig), excluded ? 0 : 1) << sig;
    }
    EXPECT_EQ(sigismember(&set, 34), 0);
}

// The type a handler may write while the interrupted code reads it.
volatile sig_atomic_t lastSignal = 0;
void recordSignal(int sig) { lastSignal = sig; }

TEST(CunixSignal, InstalledHandlerReceivesSignalsInAChild)
{
    // The child keeps the new handlers out of the test process. Its exit code names the check that
    // failed, 2 to 5, and 0 means that all held.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        try {
            CunixSignal::InstallSignals(recordSignal);
        } catch (...) {
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test program.
            _exit(2);
        }
        raise(SIGUSR1);
        if (lastSignal != SIGUSR1) _exit(3);
        struct sigaction action {};
        // A null new action only reads the present one. SIGSEGV is among the signals left out, so
        // it must still have its default.
        sigaction(SIGSEGV, nullptr, &action);
        if (action.sa_handler != SIG_DFL) _exit(4);
        sigaction(SIGTERM, nullptr, &action);
        // SA_RESTART resumes many interrupted system calls, and SIGINT in the mask is held back
        // while the SIGTERM handler runs.
        if (!(action.sa_flags & SA_RESTART) || !sigismember(&action.sa_mask, SIGINT)) _exit(5);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(CunixSignal, DefaultHandlerEndsTheProcessOnSigint)
{
    // Runs in a child process. Code 1 has to come from the handler, since reaching _exit(0) would
    // mean that it had returned.
    EXPECT_EXIT(
        {
            CunixSignal::InstallSignals();
            raise(SIGINT);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(CScopeMutex, UnlocksOnlyWhatItLocked)
{
    Cmutex mutex;
    { CScopeMutex never(mutex); }  // never locked: no unlock (which would throw)
    {
        CScopeMutex scope(mutex);
        EXPECT_EQ(scope.wait(), 0);
        EXPECT_TRUE(scope.locked());
    }
    // Released at the end of the scope: another thread can take it.
    bool taken = false;
    std::thread other([&] {
        CmutexLock lock(mutex);
        taken = true;
    });
    other.join();
    EXPECT_TRUE(taken);

    // After the early release the destructor must leave the mutex alone, as a second unlock would
    // throw.
    CScopeMutex early(mutex);
    early.wait();
    early.signal();
    EXPECT_FALSE(early.locked());
}

TEST(Ccond, WaiterIsWokenBySignal)
{
    Ccond condition;
    Cmutex mutex;
    bool ready = false;
    bool seen = false;
    std::thread waiter([&] {
        // Waiting
        mutex.wait();
        while (!ready) condition.wait(mutex);
        // Reached with the mutex held.
        seen = true;
        mutex.signal();
    });
    // On the mutex, wait locks and signal unlocks. Since ready changes under the lock and the
    // waiter tests it under the same lock, no wake-up is lost, whichever thread comes first.
    mutex.wait();
    ready = true;
    EXPECT_EQ(condition.signal(), 0);
    mutex.signal();
    waiter.join();
    EXPECT_TRUE(seen);
    // Waking nobody is a success too.
    EXPECT_EQ(condition.broadcast(), 0);
}

}  // namespace
