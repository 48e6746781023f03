// The supervisor's slot with the server's real transmit thread: when that
// thread ends, one pass joins it and makes a new transmit thread that writes
// the queued messages and reports its own end on the same slot. A thread
// that ends on an exception leaves what it had routed to its replacement:
// a connection whose frame it left half written is ended, the others' frames
// are written whole and in order.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "CMutexedSignal.h"
#include "FdBitset.h"
#include "testDatabase.h"
#include "threadFault.h"
#include "threadSupervisor.h"
#include "transmitHandler.h"
#include "wireAccess.h"

namespace {

// Waits up to `ms` for `done`; bounded, never a measured time.
bool eventually(const std::function<bool()>& done, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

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
        threadfault::disarm(threadfault::Site::TransmitTurn);
        supervisor_.release(slot_);
        close(pair_[0]);
        close(pair_[1]);
    }

    CtransmitHandler& transmit() { return *static_cast<CtransmitHandler*>(supervisor_.thread(slot_)); }

    // Makes the transmit thread end the way it does when it is stopped, waits
    // (bounded) for its end on the slot, then runs one supervisor pass.
    void endAndSupervise()
    {
        transmit().stop();
        wakeUp_.send();
        superviseEnd();
    }
    // Waits (bounded) for the thread's end on the slot, then runs one
    // supervisor pass.
    void superviseEnd()
    {
        CThread* ended = supervisor_.thread(slot_);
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

    // Queues a message for the client on `sock` (connection `connection`).
    void queue(int sock, uint64_t connection, const std::string& text)
    {
        std::pair<int, msg> item;
        item.first = sock;
        item.second.connectionId = connection;  // made for that client
        item.second.length = static_cast<uint16_t>(text.size());
        item.second.payload.assign(text.data(), text.size());
        EXPECT_TRUE(common_.outgoingMessageToClientQueue.push(item));
        wakeUp_.send();
    }
    // Everything `fd` gets until the other end ends the stream or nothing
    // comes for a while; `ended` says which.
    static std::string readAll(int fd, bool& ended)
    {
        std::string got;
        char buffer[16384];
        ended = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) != 1) return got;
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                ended = n == 0;
                return got;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    // Queues a message for the client and reads the frame that arrives.
    std::string roundTrip(const std::string& text)
    {
        queue(pair_[0], 1, text);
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

// The text of frame `i` of the stalled connection: its number, then filler.
std::string stalledFrame(unsigned i)
{
    std::string text(5000, static_cast<char>('a' + i % 26));
    text.replace(0, 3, std::to_string(100 + i));
    return text;
}

// The stalled connection (this fixture's client) reads nothing, with a small
// buffer, so that the thread waits for room with a frame half written; the
// thread then ends on an exception just after routing frames for another
// connection. Its replacement ends the stalled connection, whose peer gets
// whole frames in order up to the torn one and then the end of the stream
// (the server's own end reads the end too, as the receive thread would), and
// writes the other connection's frames whole and in order.
TEST_F(TransmitSlot, AThreadEndedByAnExceptionLeavesATornStreamEndedAndTheOthersFramesToItsReplacement)
{
    const int small = 4096;
    ASSERT_EQ(setsockopt(pair_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    int other[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
    {
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[other[0]] = ClientData(other[0], 0);
        common_.clientMap[other[0]].connectionId = 2;
    }
    constexpr unsigned kFrames = 10;
    for (unsigned i = 0; i < kFrames; ++i) queue(pair_[0], 1, stalledFrame(i));
    // Once what its peer has not read stops growing, the thread waits for room.
    int before = -1;
    ASSERT_TRUE(eventually([&] {
        int unread = 0;
        ioctl(pair_[0], SIOCOUTQ, &unread);
        const bool settled = unread > 0 && unread == before;
        before = unread;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return settled;
    })) << "the stalled connection's buffer fills";

    threadfault::arm(threadfault::Site::TransmitTurn);
    for (const std::string& text : {"one", "two", "three"}) queue(other[0], 2, text);
    superviseEnd();
    EXPECT_EQ(made_, 2);
    queue(other[0], 2, "four");

    bool ended = false;
    const std::string otherGot = readAll(other[1], ended);
    std::string framed;
    for (const std::string& text : {"one", "two", "three", "four"}) {
        framed += static_cast<char>(text.size() >> 8);
        framed += static_cast<char>(text.size() & 0xff);
        framed += text;
    }
    EXPECT_EQ(otherGot, framed) << "whole and in order";
    EXPECT_FALSE(ended);

    const std::string stalledGot = readAll(pair_[1], ended);
    EXPECT_TRUE(ended) << "the torn stream is ended";
    constexpr size_t kFrameBytes = 5002;
    EXPECT_NE(stalledGot.size() % kFrameBytes, 0u) << "the stream was left inside a frame";
    EXPECT_LT(stalledGot.size(), kFrames * kFrameBytes);
    for (size_t i = 0; (i + 1) * kFrameBytes <= stalledGot.size(); ++i) {
        const std::string frame = stalledGot.substr(i * kFrameBytes, kFrameBytes);
        EXPECT_EQ(wire::Reader(frame.data(), frame.size()).u16(0), 5000u) << "frame " << i;
        EXPECT_EQ(frame.substr(2), stalledFrame(static_cast<unsigned>(i))) << "frame " << i;
    }
    char byte = 0;
    EXPECT_EQ(recv(pair_[0], &byte, 1, MSG_DONTWAIT), 0) << "the server's end reads the end of the stream";

    {
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap.erase(other[0]);
    }
    close(other[0]);
    close(other[1]);
}

}  // namespace
