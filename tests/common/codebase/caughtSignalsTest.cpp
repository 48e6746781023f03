// Signal handlers that only record: nothing is written inside a handler, the
// loop is woken through the pipe and writes the lines itself, once per catch.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "Cdaemon.h"
#include "CunixSignal.h"
#include "log.h"

namespace {

// Counts matches that do not overlap, resuming behind each one. The part must not be empty, as the
// search would then never advance.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Pairs a handler with the function that later logs its catches, so both handlers go through the
// same test.
struct HandlerCase {
    const char* name;
    void (*handler)(int);
    int sig;
    void (*logCaught)();  // the loop's side
    const char* line;
    friend void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }
};

class RecordingHandler : public ::testing::TestWithParam<HandlerCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CcaughtSignals::openWakePipe());
        // The pipe is shared by the whole process, so wake-ups left by an earlier test are removed
        // before this one starts.
        CcaughtSignals::drainWakeups();
        savedLevel_ = _log_level;
        set_log_level(11);
    }
    void TearDown() override
    {
        // The handler stays installed after a catch, so the default action is put back here.
        signal(GetParam().sig, SIG_DFL);
        set_log_level(savedLevel_);
    }
    static bool woken()
    {
        pollfd p{CcaughtSignals::wakeFD(), POLLIN, 0};
        // A timeout of 0 only looks: it neither blocks nor takes bytes out of the pipe.
        return poll(&p, 1, 0) == 1;
    }
    int savedLevel_ = 8;
};

TEST_P(RecordingHandler, WritesNothingItselfAndTheLoopLogsEachCatchOnce)
{
    const HandlerCase& c = GetParam();
    ASSERT_FALSE(woken());
    signal(c.sig, c.handler);

    ::testing::internal::CaptureStdout();
    // A marker value that system calls inside the handler could overwrite if errno were not saved
    // and restored.
    errno = EDOM;
    // raise returns only after the handler has run in this thread, so no waiting is needed before
    // the checks.
    raise(c.sig);
    EXPECT_EQ(errno, EDOM) << "the interrupted code keeps its errno";
    raise(c.sig);  // the handler is still installed
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no logging inside the handler";
    EXPECT_TRUE(woken()) << "the loop is woken";

    ::testing::internal::CaptureStdout();
    c.logCaught();
    const std::string logged = ::testing::internal::GetCapturedStdout();
    // Two raises must give two lines, even though the loop side is called just once.
    EXPECT_EQ(occurrences(logged, c.line), 2u) << logged;

    CcaughtSignals::drainWakeups();
    EXPECT_FALSE(woken());
    ::testing::internal::CaptureStdout();
    // The first call used up the recorded catches, so a repeated call has nothing to write.
    c.logCaught();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "a catch is logged once";
}

// The numbers 10 and 12 in the expected lines are those of SIGUSR1 and SIGUSR2 on Linux for x86
// and ARM.
INSTANTIATE_TEST_SUITE_P(
    Handlers, RecordingHandler,
    ::testing::Values(HandlerCase{"IgnoredByTheDaemon", &Cdaemon::catchIgnoredSignal, SIGUSR1,
                                  &Cdaemon::logIgnoredSignals,
                                  "Cdaemon::catchIgnoredSignal: signal #10!!! (and ignored)"},
                      HandlerCase{"DefaultHandler", &defaultSignalHandler, SIGUSR2, &logDefaultHandledSignals,
                                  ">>>> got signal 12"}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

TEST(DefaultSignalHandler, SigintWritesItsLinesWithoutTheLoggerAndEnds)
{
    // The statement runs in a child process, so the handler's exit does not end the test program.
    // Exit code 1 tells the handler's own exit from the _exit(0) that would follow if it returned.
    // The pattern is a regular expression matched against standard error, hence the escaped
    // parentheses.
    EXPECT_EXIT(
        {
            set_log_level(8);
            signal(SIGINT, &defaultSignalHandler);
            raise(SIGINT);
            _exit(0);
        },
        ::testing::ExitedWithCode(1), ">>>> got signal 2\n>>>> _exit\\(1\\)");
}

}  // namespace
