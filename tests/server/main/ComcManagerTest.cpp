// The manager thread moves every item of the three incoming queues to its
// outgoing queue in arrival order and wakes the consumers; a loss never goes
// on ahead of a frame of its socket.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>
#include <deque>
#include <string>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "ComcManager.h"

namespace {

std::pair<int, msg> record(int sock, uint8_t tag)
{
    std::pair<int, msg> item;
    item.first = sock;
    item.second.length = 1;
    item.second.payload.resize(1);
    item.second.payload[0] = static_cast<char>(tag);
    return item;
}

// True when the signal is woken within `ms`; the wake-up is taken.
bool woken(CMutexedSignal& signal, int ms = 10000)
{
    pollfd p{signal.GetWaitFD(), POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return false;
    signal.wait();
    return true;
}

TEST(ComcManager, MovesEveryQueueInOrderAndWakesEachConsumer)
{
    CCommonData common;
    CMutexedSignal transmit;
    ComcManager manager(nullptr, common, transmit);

    // Items arrive unevenly: three messages in, two losses, three replies out.
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(common.incomingMessageFromClientQueue.push(record(10, i)));
        common.managerSignal.send();
    }
    for (unsigned long i = 0; i < 2; ++i) {
        ASSERT_TRUE(common.incomingDisconnectedClientQueue.push({20, 0x0100007f + i}));
        common.managerSignal.send();
    }
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(common.incomingMessageToClientQueue.push(record(30, static_cast<uint8_t>(100 + i))));
        common.managerSignal.send();
    }

    ASSERT_TRUE(woken(transmit));
    ASSERT_TRUE(woken(common.databaseHandlerSignal));
    // Everything is moved by the time both consumers have been woken for it.
    auto moved = [&] {
        return common.lane(0).messages.size() == 3 && common.lane(0).lost.size() == 2 &&
               common.outgoingMessageToClientQueue.size() == 3;
    };
    for (int i = 0; i < 500 && !moved(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::pair<int, msg> item;
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(common.lane(0).messages.pop(item));
        EXPECT_EQ(item.second.payload[0], static_cast<char>(i));
        EXPECT_NE(item.second.handOverTime.time, 0);
    }
    std::pair<int, unsigned long> lost;
    for (unsigned long i = 0; i < 2; ++i) {
        ASSERT_TRUE(common.lane(0).lost.pop(lost));
        EXPECT_EQ(lost.second, 0x0100007f + i);
    }
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(common.outgoingMessageToClientQueue.pop(item));
        EXPECT_EQ(item.second.payload[0], static_cast<char>(100 + i));
    }
    EXPECT_EQ(common.incomingMessageFromClientQueue.size() + common.incomingMessageToClientQueue.size() +
                  common.incomingDisconnectedClientQueue.size() + common.lane(0).messages.size() +
                  common.outgoingMessageToClientQueue.size() + common.lane(0).lost.size(),
              0u);
}

// The receive thread queues a socket's frames before its loss. Whatever the
// timing, a consumer that takes the losses first and the frames after (as
// the database handler does) has seen every frame of a socket by the time it
// handles that socket's loss.
TEST(ComcManager, ALossIsNeverHandedOnAheadOfAFrameOfItsSocket)
{
    CCommonData common;
    CMutexedSignal transmit;
    ComcManager manager(nullptr, common, transmit);
    constexpr int kSockets = 3000;

    std::thread receive([&] {
        for (int sock = 0; sock < kSockets; ++sock) {
            ASSERT_TRUE(common.incomingMessageFromClientQueue.push(record(sock, 1)));
            common.managerSignal.send();
            ASSERT_TRUE(common.incomingDisconnectedClientQueue.push({sock, 0}));
            common.managerSignal.send();
        }
    });

    std::vector<bool> frameSeen(kSockets, false);
    int lossesHandled = 0;
    while (lossesHandled < kSockets) {
        ASSERT_TRUE(woken(common.databaseHandlerSignal)) << lossesHandled << " losses handled";
        std::deque<std::pair<int, unsigned long>> losses;
        ASSERT_TRUE(common.lane(0).lost.popAll(losses));
        std::pair<int, msg> frame;
        while (common.lane(0).messages.pop(frame)) frameSeen[frame.first] = true;
        for (const auto& loss : losses) {
            ASSERT_TRUE(frameSeen[loss.first]) << "the loss of socket " << loss.first << " overtook its frame";
            ++lossesHandled;
        }
    }
    receive.join();
}

// A lane's loss queue that cannot be had (its lock runs out) does not lose
// the loss: it reaches the lane once the queue can be had again. Locks here
// give up at once (their deadline is long past).
time_t longAgo() { return 0; }

TEST(ComcManager, ALossALaneQueueRefusedReachesItLater)
{
    CCommonData common(longAgo);
    CMutexedSignal transmit;
    ComcManager manager(nullptr, common, transmit);
    CTimedLock& lane = common.lane(0).lost.timedLock();
    ASSERT_TRUE(lane.lock());
    ::testing::internal::CaptureStderr();  // a refusal's line each time it is tried
    ASSERT_TRUE(common.incomingDisconnectedClientQueue.push({21, 0x0100007f}));
    common.managerSignal.send();
    // The manager has taken it and been refused.
    for (int i = 0; i < 500 && common.incomingDisconnectedClientQueue.size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    lane.unlock();
    std::pair<int, unsigned long> lost{};
    for (int i = 0; i < 500 && !common.lane(0).lost.pop(lost); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string refused = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(refused.find("queue lock timed out"), std::string::npos) << "the lane's queue was never refused";
    EXPECT_EQ(lost.first, 21);
    EXPECT_EQ(lost.second, 0x0100007fUL);
}

}  // namespace
