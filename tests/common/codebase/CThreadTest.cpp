/*
 * Runs small CThread subclasses to pin down the life of a thread: creation, one run of Execute,
 * the end signal and the join. Completion is observed through the descriptor of a CMutexedSignal
 * or through WaitFor, and results are read only after one of them. A thread object that was never
 * started is covered too.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CMutexedSignal.h"
#include "CThread.h"

namespace {

class CountingThread : public CThread {
public:
    // The members are initialised before this body runs, so the new thread cannot have its
    // increment of runs overwritten.
    CountingThread(CMutexedSignal* end, int priority) : CThread(end) { result = CreateThread(priority); }
    void Execute() override { ++runs; }
    std::atomic<int> runs{0};
    int result = -1;
};

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

struct PriorityCase {
    int priority;
    friend void PrintTo(const PriorityCase& c, std::ostream* os) { *os << "priority " << c.priority; }
};
class ThreadStart : public ::testing::TestWithParam<PriorityCase> {};

// Priority 0 is outside SCHED_RR's range and 98 may be refused without
// privilege: either way the thread runs and CreateThread reports success.
TEST_P(ThreadStart, RunsExecuteOnceThenSendsItsEndSignal)
{
    CMutexedSignal end;
    CountingThread thread(&end, GetParam().priority);
    EXPECT_EQ(thread.result, 0);
    // The bounded poll comes before wait(), so a missing end signal fails after five seconds
    // instead of hanging the test.
    ASSERT_TRUE(readable(end.GetWaitFD(), 5000));
    end.wait();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_TRUE(thread.isEnded());
    EXPECT_EQ(thread.WaitFor(), 0);
    EXPECT_EQ(thread.WaitFor(), 0) << "a second wait must not join the thread again";
    EXPECT_FALSE(readable(end.GetWaitFD(), 0)) << "exactly one end byte";
}
INSTANTIATE_TEST_SUITE_P(Priorities, ThreadStart, ::testing::Values(PriorityCase{0}, PriorityCase{98}));

TEST(CThread, WithoutEndSignalItEndsQuietly)
{
    CountingThread thread(nullptr, 0);
    EXPECT_EQ(thread.WaitFor(), 0);
    // WaitFor has joined the thread, so the count is final here.
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_TRUE(thread.isEnded());
}

class IdleThread : public CThread {
public:
    IdleThread() : CThread(nullptr) {}
    void Execute() override {}
};

TEST(CThread, WaitForAndTerminateDoNothingBeforeStart)
{
    IdleThread thread;
    // A value-initialised handle stands for a thread not yet created.
    EXPECT_EQ(thread.handle(), pthread_t{});
    EXPECT_EQ(thread.WaitFor(), 0);
    thread.Terminate();  // would end the process if it sent anything
    EXPECT_FALSE(thread.isEnded());
}

}  // namespace
