/*
 * Checks a queue shared between threads and the timed lock that guards it, first under real
 * concurrency and then one rule at a time. In the threaded test a record travels from a producer
 * through the queue to the one consumer, with a separate wake-up signal telling the consumer when
 * to look. The lock tests replace the clock with one stuck at zero, so a failed attempt on a held
 * lock shows at once.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <deque>
#include <thread>
#include <utility>
#include <vector>

#include "CMutexedSignal.h"
#include "CTimedLock.h"
#include "SafeQueue.h"
#include "msg.h"

namespace {

// A clock far in the past: the deadline of an attempt on a held lock has
// already run out, so the slow path is seen without waiting.
time_t longAgo()
{
    return 0;
}

// Producers hand (producer, sequence) records over as the server's threads do:
// push, then a wake-up. The consumer empties the queue after each wake-up,
// half of the time one by one, half of the time in one batch.
TEST(SafeQueue, ItemsOfEachProducerArriveInOrderAndNoneWithoutAWakeUp)
{
    constexpr int kProducers = 4;
    constexpr int kItemsEach = 300;
    SafeQueue<std::pair<int, msg>> queue;
    CMutexedSignal wakeUp;

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kItemsEach; ++i) {
                std::pair<int, msg> item{};
                item.first = p;
                item.second.length = static_cast<uint16_t>(i);
                // The payload needs its full size before the last byte is written. That byte
                // carries the producer number, so a record copied only in part shows up in the
                // check.
                item.second.payload.resize(MAX_MSG_LEN);
                item.second.payload[MAX_MSG_LEN - 1] = static_cast<char>(p);
                ASSERT_TRUE(queue.push(item));
                // The wake-up has to follow the push. Sent first, it could be used up on an empty
                // queue, and the last item would then lie there with no wake-up left.
                wakeUp.send();
            }
        });
    }

    std::vector<int> nextExpected(kProducers, 0);
    int taken = 0;
    bool batch = false;
    auto check = [&](const std::pair<int, msg>& item) {
        ASSERT_GE(item.first, 0);
        ASSERT_LT(item.first, kProducers);
        EXPECT_EQ(item.second.length, nextExpected[item.first]) << "producer " << item.first;
        EXPECT_EQ(item.second.payload[MAX_MSG_LEN - 1], static_cast<char>(item.first)) << "whole record copied";
        nextExpected[item.first] = item.second.length + 1;
        ++taken;
    };
    while (taken < kProducers * kItemsEach) {
        pollfd p{wakeUp.GetWaitFD(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << taken << " taken: an item without a wake-up";
        wakeUp.wait();
        if (batch) {
            std::deque<std::pair<int, msg>> items;
            // An empty queue must count as success here: the consumer may take an item between its
            // push and its send, and that send then wakes it for nothing.
            ASSERT_TRUE(queue.popAll(items));
            for (const auto& item : items) check(item);
        } else {
            std::pair<int, msg> item{};
            while (queue.pop(item)) check(item);
        }
        batch = !batch;
    }
    for (auto& t : producers) t.join();

    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(nextExpected[p], kItemsEach);
    EXPECT_EQ(queue.size(), 0u);
}

TEST(SafeQueue, PushAllAppendsInOrderBehindWhatIsQueued)
{
    SafeQueue<std::pair<int, unsigned long>> queue;
    ASSERT_TRUE(queue.push({1, 1}));
    std::deque<std::pair<int, unsigned long>> batch{{2, 2}, {3, 3}};
    ASSERT_TRUE(queue.pushAll(batch));
    EXPECT_TRUE(batch.empty());
    // The target starts with an entry of its own, so the result must read 0, 1, 2, 3: popAll
    // appends and does not replace.
    std::deque<std::pair<int, unsigned long>> out{{0, 0}};
    ASSERT_TRUE(queue.popAll(out));
    ASSERT_EQ(out.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i].first, i) << "kept behind what the caller had";
    EXPECT_EQ(queue.size(), 0u);
}

TEST(SafeQueue, PopFromEmptyQueueLeavesItemUnchanged)
{
    SafeQueue<std::pair<int, unsigned long>> queue;
    std::pair<int, unsigned long> item{7, 9};
    EXPECT_FALSE(queue.pop(item));
    EXPECT_EQ(item, (std::pair<int, unsigned long>{7, 9}));
}

TEST(SafeQueue, PushWhoseLockRunsOutDropsTheItemAndLeavesTheQueueAlone)
{
    SafeQueue<std::pair<int, unsigned long>> queue(longAgo);
    ASSERT_TRUE(queue.push({1, 1}));
    // The test holds the queue's own lock, so the push and pop below fail on the lock and not on
    // the queue's content.
    ASSERT_TRUE(queue.timedLock().lock());
    EXPECT_FALSE(queue.push({2, 2}));
    std::pair<int, unsigned long> item{};
    EXPECT_FALSE(queue.pop(item)) << "a pop that cannot lock takes nothing";
    queue.timedLock().unlock();

    ASSERT_TRUE(queue.pop(item));
    EXPECT_EQ(item.first, 1);
    EXPECT_FALSE(queue.pop(item)) << "the dropped item never entered the queue";
}

// The mode-switch gate is taken on one thread and released on another.
TEST(CTimedLock, ReleaseByAnotherThreadLetsTheWaiterIn)
{
    CTimedLock gate(120);
    ASSERT_TRUE(gate.lock());
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        // The waiter may arrive before or after the release; either way it must get the lock.
        entered = gate.lock();
        if (entered) gate.unlock();
    });
    std::thread releaser([&] { gate.unlock(); });
    releaser.join();
    waiter.join();
    EXPECT_TRUE(entered.load());
}

TEST(CTimedLock, AttemptOnAHeldLockFailsOnceTheDeadlinePassed)
{
    CTimedLock lock(5, longAgo);
    ASSERT_TRUE(lock.lock()) << "a free lock is taken whatever the deadline";
    EXPECT_FALSE(lock.lock());
    lock.unlock();
    // The failed attempt leaves no hold behind, so the single unlock above is enough to free the
    // lock.
    EXPECT_TRUE(lock.lock());
    lock.unlock();
}

}  // namespace
