// The supervisor's slot with the server's real transmit thread: when that
// thread ends, one pass joins it and makes a new transmit thread that writes
// the queued messages and reports its own end on the same slot.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "CMutexedSignal.h"
#include "FdBitset.h"
#include "testDatabase.h"
#include "threadSupervisor.h"
#include "transmitHandler.h"
#include "wireAccess.h"

namespace {

class TransmitSlot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair_), 0);
        common_.confServerData.databasePassword = testdb::settings().wexlPassword;
        monitor_ = std::make_unique<COMCPerformanceMonitor>(common_);
        // A client on one end of the pair (no peer address, as the record says).
        common_.clientMap[pair_[0]] = ClientData(pair_[0], 0);
        common_.clientMap[pair_[0]].connectionId = 1;
        slot_ = supervisor_.addSlot("Cserver::HandleThreads Transmit thread is dead creating a new one",
                                    CthreadSupervisor::OnEnd::Restart, [this](CMutexedSignal* ended) -> CThread* {
                                        ++made_;
                                        return new CtransmitHandler(ended, common_, *monitor_, wakeUp_);
                                    });
    }
    void TearDown() override
    {
        supervisor_.release(slot_);
        close(pair_[0]);
        close(pair_[1]);
    }

    CtransmitHandler& transmit() { return *static_cast<CtransmitHandler*>(supervisor_.thread(slot_)); }

    // Makes the transmit thread end the way it does when it is stopped, waits
    // (bounded) for its end on the slot, then runs one supervisor pass.
    void endAndSupervise()
    {
        CThread* ended = supervisor_.thread(slot_);
        transmit().stop();
        wakeUp_.send();
        pollfd p{supervisor_.waitFD(slot_), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "the end is reported on the slot";
        EXPECT_TRUE(ended->isEnded());

        FdBitset ready;
        int maxFd = -1;
        supervisor_.watch(ready, maxFd);
        timeval none{0, 0};
        int count = select(maxFd + 1, ready.native(), nullptr, nullptr, &none);
        ASSERT_EQ(count, 1);
        EXPECT_FALSE(supervisor_.handleEnded(ready, count));
    }

    // Queues a message for the client and reads the frame that arrives.
    std::string roundTrip(const std::string& text)
    {
        std::pair<int, msg> item;
        item.first = pair_[0];
        item.second.connectionId = 1;  // made for that client
        item.second.length = static_cast<uint16_t>(text.size());
        item.second.payload.assign(text.data(), text.size());
        EXPECT_TRUE(common_.outgoingMessageToClientQueue.push(item));
        wakeUp_.send();
        char frame[64] = {};
        size_t got = 0;
        while (got < text.size() + 2) {
            pollfd p{pair_[1], POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) break;
            const ssize_t n = recv(pair_[1], frame + got, sizeof(frame) - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < 2) return "<nothing>";
        const size_t length = wire::Reader(frame, got).u16(0);
        return std::string(frame + 2, std::min(length, got - 2));
    }

    int pair_[2] = {-1, -1};
    CCommonData common_;
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    CMutexedSignal wakeUp_;
    CthreadSupervisor supervisor_;
    size_t slot_ = 0;
    int made_ = 0;
};

TEST_F(TransmitSlot, AnEndedTransmitThreadIsReplacedByOneThatSendsAndIsWatchedAgain)
{
    ASSERT_EQ(roundTrip("first"), "first");

    endAndSupervise();
    EXPECT_EQ(made_, 2);
    EXPECT_FALSE(transmit().isEnded());
    EXPECT_EQ(roundTrip("second"), "second") << "the new thread takes the same wake-up";

    // Its own end is seen on the same slot, and it is replaced in turn.
    endAndSupervise();
    EXPECT_EQ(made_, 3);
    EXPECT_EQ(roundTrip("third"), "third");
}

}  // namespace
