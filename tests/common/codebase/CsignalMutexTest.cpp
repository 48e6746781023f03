/*
 * Tests the wake-up channel and the locks that threads use with each other. Csignal and
 * CMutexedSignal expose a descriptor that polls readable while a wake-up is pending, and wait()
 * empties it, so many sends may collapse into one wake-up. Interruption by a signal is provoked
 * with a SIGUSR1 handler, and Cmutex is checked for recursion and ownership. The last test runs
 * many senders against one consumer to show that merging wake-ups loses no items.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "CMutexedSignal.h"
#include "Cerror.h"
#include "Cmutex.h"
#include "Csignal.h"

namespace {

bool readable(int fd, int timeoutMs = 0)
{
    pollfd p{fd, POLLIN, 0};
    // poll also returns 1 for an error or a hang-up, so the POLLIN bit is checked separately.
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

TEST(Csignal, WakeUpsMergeAndASendNeverBlocks)
{
    Csignal signal;
    EXPECT_FALSE(readable(signal.GetWaitFD()));
    // Far more wake-ups than the channel's buffer holds, with nobody taking
    // them: a blocking send would hang here.
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(signal.send());
    EXPECT_TRUE(readable(signal.GetWaitFD()));
    EXPECT_TRUE(signal.wait());
    EXPECT_FALSE(readable(signal.GetWaitFD())) << "one wait takes every pending wake-up";

    // The next wait blocks until the next send.
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        signal.wait();
        woke = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Still blocked after 100 ms, so the earlier wait really left nothing in the channel.
    EXPECT_FALSE(woke.load());
    signal.send();
    waiter.join();
    EXPECT_TRUE(woke.load());
}

// Atomic because the handler runs in the waiting thread while the test thread reads the count.
std::atomic<int> interruptions{0};
void countInterruption(int)
{
    ++interruptions;
}

// Installs a SIGUSR1 handler without SA_RESTART, so a blocked recv sees EINTR.
class InterruptedWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action{};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        // Keeps the previous action so that TearDown can put it back.
        sigaction(SIGUSR1, &action, &saved_);
        interruptions = 0;
    }
    void TearDown() override { sigaction(SIGUSR1, &saved_, nullptr); }
    struct sigaction saved_{};
};

TEST_F(InterruptedWait, ThirdInterruptionThrowsEintr)
{
    Csignal signal;
    std::atomic<bool> done{false};
    int code = -1;
    std::thread waiter([&] {
        // An exception leaving a thread function would end the process, so it is caught here and
        // only its code is handed over. The test reads code after join, which makes the plain int
        // sufficient.
        try {
            signal.wait();
        } catch (const Cerror& e) {
            code = e.getCode();
        }
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Keeps interrupting every 30 ms until the waiter gives up, for at most five seconds.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (!done) pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    waiter.join();
    EXPECT_EQ(code, EINTR);
    // A lower bound, since a signal may arrive while the thread is outside the receive and then
    // counts without interrupting it.
    EXPECT_GE(interruptions.load(), 3) << "two interrupted receives are retried";
}

TEST_F(InterruptedWait, AnInterruptionIsRetriedAndTheByteTaken)
{
    Csignal signal;
    std::atomic<bool> returned{false};
    std::thread waiter([&] { returned = signal.wait(); });
    // Gives the waiter time to block in the receive, so that the signal interrupts it there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pthread_kill(waiter.native_handle(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    signal.send();
    waiter.join();
    EXPECT_TRUE(returned.load());
    // Only one signal was sent, and the wait still returned true from the later send.
    EXPECT_EQ(interruptions.load(), 1);
}

TEST(Cmutex, IsRecursiveAndFreeAfterAsManyUnlocks)
{
    Cmutex mutex;
    mutex.wait();
    mutex.wait();  // same thread: does not block
    mutex.signal();

    std::atomic<bool> otherHasIt{false};
    std::thread other([&] {
        mutex.wait();
        otherHasIt = true;
        mutex.signal();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Two waits and one signal leave a count of one, so the other thread must still be blocked.
    EXPECT_FALSE(otherHasIt.load()) << "still held once";
    mutex.signal();
    other.join();
    EXPECT_TRUE(otherHasIt.load());
}

TEST(Cmutex, UnlockingAMutexThisThreadDoesNotHoldThrows)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer reports the refused unlock this test provokes";
#endif
    Cmutex mutex;
    // The mutex was never locked, and the refused unlock has to surface as an exception.
    EXPECT_THROW(mutex.signal(), Cerror);
}

TEST(CMutexedSignal, ACopyHasAChannelOfItsOwn)
{
    CMutexedSignal original;
    CMutexedSignal copy(original);
    // Each object has its own descriptor, so a send on the copy must not wake somebody waiting on
    // the original.
    EXPECT_NE(copy.GetWaitFD(), original.GetWaitFD());
    copy.send();
    EXPECT_TRUE(readable(copy.GetWaitFD()));
    EXPECT_FALSE(readable(original.GetWaitFD()));
    copy.wait();
}

// Producers count items up and wake; the consumer waits, then takes every
// item there is. No item may be left without a wake-up that reaches the
// consumer, however the sends and waits interleave.
TEST(CMutexedSignal, NoItemIsLeftBehindWithoutAWakeUp)
{
    CMutexedSignal signal;
    constexpr int kThreads = 8, kEach = 20000;
    std::atomic<int> items{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                // The item is counted before the send. In the other order the consumer could take
                // the wake-up, find no item and then sleep although one was added.
                ++items;
                signal.send();
            }
        });
    int taken = 0;
    while (taken < kThreads * kEach) {
        ASSERT_TRUE(readable(signal.GetWaitFD(), 5000)) << taken << " taken: an item without a wake-up";
        // Emptying the channel comes before taking the items. An item added after the exchange
        // then has its send still to come or pending; with the two swapped, wait() could swallow
        // the wake-up of an item not yet taken.
        signal.wait();
        // Reads and clears in one step, so no increment falls in between. It may yield 0 when an
        // earlier round already took the item belonging to this wake-up.
        taken += items.exchange(0);
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(taken, kThreads * kEach);
    EXPECT_EQ(items.load(), 0);
}

}  // namespace
