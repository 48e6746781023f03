// The manager thread moves every item of the three incoming queues to its
// outgoing queue in arrival order, with one consumer wake-up per item.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "ComcManager.h"

namespace {

std::pair<int, msg> record(int sock, uint8_t tag)
{
    std::pair<int, msg> item;
    std::memset(&item.second, 0, sizeof(item.second));
    item.first = sock;
    item.second.length = 1;
    item.second.payload[0] = static_cast<char>(tag);
    return item;
}

// Takes every wake-up byte that arrives within a bounded wait.
int drainWakeUps(CMutexedSignal& signal, int expected)
{
    int taken = 0;
    for (;;) {
        pollfd p{signal.GetWaitFD(), POLLIN, 0};
        if (poll(&p, 1, taken < expected ? 10000 : 200) != 1) return taken;
        signal.wait();
        ++taken;
    }
}

TEST(ComcManager, MovesEachQueueInOrderWithOneWakeUpPerItem)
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

    EXPECT_EQ(drainWakeUps(common.databaseHandlerSignal, 5), 5);
    EXPECT_EQ(drainWakeUps(transmit, 3), 3);
    std::pair<int, msg> item;
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(common.outgoingMessageFromClientQueue.pop(item));
        EXPECT_EQ(item.second.payload[0], static_cast<char>(i));
        EXPECT_NE(item.second.handOverTime.time, 0);
    }
    std::pair<int, unsigned long> lost;
    for (unsigned long i = 0; i < 2; ++i) {
        ASSERT_TRUE(common.outgoingDisconnectedClientQueue.pop(lost));
        EXPECT_EQ(lost.second, 0x0100007f + i);
    }
    for (uint8_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(common.outgoingMessageToClientQueue.pop(item));
        EXPECT_EQ(item.second.payload[0], static_cast<char>(100 + i));
    }
    EXPECT_EQ(common.incomingMessageFromClientQueue.size() + common.incomingMessageToClientQueue.size() +
                  common.incomingDisconnectedClientQueue.size() + common.outgoingMessageFromClientQueue.size() +
                  common.outgoingMessageToClientQueue.size() + common.outgoingDisconnectedClientQueue.size(),
              0u);
}

}  // namespace
