// The whole road of a received frame in this process: receive thread,
// manager and a real database-handler thread on the throwaway database. What
// a peer sent before it went away is handled before its disconnection, and a
// frame is served only to the connection it came on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <ostream>

#include "databaseHandler.h"
#include "serverThreadsFixture.h"

namespace {

using namespace threadsfixture;

// Taken and ignored by an active server's dispatcher (group 27): handled with
// result 0 and no answer.
const Bytes kHarmless = protoclient::message(27, 1, 6, 1);

class Pipeline : public ServerThreads {
protected:
    void SetUp() override
    {
        ServerThreads::SetUp();
        common_.confServerData.siteMode = 1;  // a standby would answer with its mode
        handler_ = std::make_unique<CdatabaseHandler>(nullptr, nullptr, common_, *monitor_);
    }
    void TearDown() override
    {
        handler_.reset();
        ServerThreads::TearDown();
    }
    bool hasRecord(int sock)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap.count(sock) != 0;
    }
    // A loopback connection the receive thread does not read: the accepted
    // end gets a client record, as the receive thread would give it. Returns
    // the accepted descriptor; `farEnd` is the peer's.
    int fakeConnection(uint64_t connectionId, Connection& farEnd)
    {
        protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
        farEnd = Connection::connectTo("127.0.0.1", listener.port(), 2000);
        Connection accepted = listener.accept(2000);
        EXPECT_TRUE(farEnd.open() && accepted.open());
        const int sock = accepted.release();
        ClientData client(sock, htonl(INADDR_LOOPBACK));
        client.connectionId = connectionId;
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[sock] = client;
        return sock;
    }
    static std::pair<int, msg> record(int sock, uint64_t connectionId)
    {
        std::pair<int, msg> item;
        item.first = sock;
        item.second.connectionId = connectionId;
        item.second.length = static_cast<uint16_t>(kHarmless.size());
        item.second.payload.assign(reinterpret_cast<const char*>(kHarmless.data()), kHarmless.size());
        return item;
    }

    std::unique_ptr<CdatabaseHandler> handler_;
};

struct BurstCase {
    const char* name;
    unsigned frames;
    bool reset;  // the peer resets instead of closing
    friend void PrintTo(const BurstCase& c, std::ostream* os) { *os << c.name; }
};
class Burst : public Pipeline, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(Burst, EveryFrameSentBeforeTheCloseIsHandledBeforeTheDisconnection)
{
    const BurstCase c = GetParam();
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    Bytes burst;
    for (unsigned i = 0; i < c.frames; ++i) {
        const Bytes f = protoclient::frame(kHarmless);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    ASSERT_TRUE(client.sendRaw(burst));
    if (c.reset) {
        // Everything is on the server's side before the reset throws away
        // what it has not read yet.
        ASSERT_TRUE(eventually([&] { return handler_->messagesServed() == c.frames; }));
        linger hard{1, 0};
        setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    }
    client.close();

    ASSERT_TRUE(eventually([&] { return !hasRecord(sock); })) << "the disconnection was not handled";
    EXPECT_EQ(handler_->messagesServed(), c.frames);
    EXPECT_EQ(handler_->messagesDropped(), 0u);
    EXPECT_EQ(common_.queuedFramesOf(sock), 0u);
}
INSTANTIATE_TEST_SUITE_P(Sizes, Burst,
                         ::testing::Values(BurstCase{"OneFrame", 1, false}, BurstCase{"TwoHundredFrames", 200, false},
                                           BurstCase{"ThreeThousandFrames", 3000, false},
                                           BurstCase{"ResetAfterFrames", 50, true}));

// Both items are waiting when the manager wakes: the frame still reaches the
// dispatcher, then the connection is closed.
TEST_F(Pipeline, AFrameQueuedBeforeTheLossOfItsSocketReachesTheDispatcher)
{
    Connection farEnd;
    const int sock = fakeConnection(9001, farEnd);
    ASSERT_TRUE(common_.incomingMessageFromClientQueue.push(record(sock, 9001)));
    common_.frameQueued(sock);
    ASSERT_TRUE(common_.incomingDisconnectedClientQueue.push({sock, 0x0100007f}));
    common_.managerSignal.send();

    ASSERT_TRUE(eventually([&] { return !hasRecord(sock); }));
    EXPECT_EQ(handler_->messagesServed(), 1u);
    EXPECT_EQ(handler_->messagesDropped(), 0u);
    char byte;
    EXPECT_EQ(recv(farEnd.fd(), &byte, 1, MSG_DONTWAIT), 0) << "the disconnect handling closed the connection";
}

// A frame that waited while its connection went and a new one got the same
// descriptor is dropped, not handled as the newcomer's.
TEST_F(Pipeline, AFrameOfAConnectionThatIsGoneIsNotServedToTheNextOwnerOfItsDescriptor)
{
    Connection farEnd;
    const int sock = fakeConnection(7002, farEnd);
    ASSERT_TRUE(common_.incomingMessageFromClientQueue.push(record(sock, 7001)));
    common_.frameQueued(sock);
    ASSERT_TRUE(common_.incomingMessageFromClientQueue.push(record(sock, 7002)));
    common_.frameQueued(sock);
    common_.managerSignal.send();

    ASSERT_TRUE(eventually([&] { return handler_->messagesServed() + handler_->messagesDropped() == 2; }));
    EXPECT_EQ(handler_->messagesDropped(), 1u);
    EXPECT_EQ(handler_->messagesServed(), 1u);
    EXPECT_EQ(common_.queuedFramesOf(sock), 0u);
}

// A peer that floods the server with messages no handler takes: each one is
// still run through the dispatcher, but the log names the peer, the socket
// and the ids for the first few only.
TEST_F(Pipeline, AFloodOfFailingMessagesIsLoggedWithItsSenderWithinTheLimit)
{
    Connection client = connectClient("127.0.0.23");
    const int sock = serverSocketOf(client);
    constexpr unsigned kFrames = 2000;
    Bytes burst;
    for (unsigned i = 0; i < kFrames; ++i) {
        const Bytes f = protoclient::frame(protoclient::message(99, 4, 6, 1));  // no such group
        burst.insert(burst.end(), f.begin(), f.end());
    }
    // A refusal by the access table is a plain line (standard output's copy),
    // not a critical one.
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(client.sendRaw(burst));
    const bool served = eventually([&] { return handler_->messagesServed() == kFrames; });
    const std::string critical = ::testing::internal::GetCapturedStderr();
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(served);
    EXPECT_EQ(critical.find("CRITICAL_ERROR"), std::string::npos) << critical.substr(0, 2000);

    const std::string named = "message 99/4 refused from a connection of kind ";
    const std::string whose = ": peer 127.0.0.23 socket " + std::to_string(sock) + " length 8";
    size_t lines = 0;
    for (size_t at = log.find(named); at != std::string::npos; at = log.find(named, at + 1))
        if (log.compare(log.find(':', at), whose.size(), whose) == 0) ++lines;
    EXPECT_EQ(lines, CrefusalLimiter::kLinesPerWindow) << log.substr(0, 2000);
    EXPECT_NE(log.find("further failed messages from 127.0.0.23 are not logged"), std::string::npos);
}

}  // namespace
