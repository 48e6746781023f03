// The transmit thread over real TCP: queued replies reach each client whole
// and in order, only while the socket still belongs to the peer they were
// queued for, and a frame is never left half written on a live stream.
#include <sys/socket.h>

#include <cstring>
#include <ostream>

#include "serverThreadsFixture.h"
#include "wexlCommon.h"

namespace {

using namespace threadsfixture;

using Transmit = ServerThreads;

TEST_F(Transmit, RepliesReachEachClientInTheOrderQueued)
{
    std::vector<Connection> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connectClient());
    std::vector<int> sockets;
    for (auto& c : clients) sockets.push_back(serverSocketOf(c));
    const std::vector<unsigned> lengths = {8, 1, 5000, 2000, 33, 4999};
    for (unsigned round = 0; round < lengths.size(); ++round)
        for (unsigned c = 0; c < clients.size(); ++c) {
            const Bytes m = patterned(lengths[round], c * 100 + round);
            sendMessage_old(sockets[c], reinterpret_cast<const char*>(m.data()), static_cast<uint16_t>(m.size()),
                            common_);
        }
    for (unsigned c = 0; c < clients.size(); ++c)
        for (unsigned round = 0; round < lengths.size(); ++round) {
            Bytes got;
            ASSERT_EQ(clients[c].readFrame(got, 10000), protoclient::ReadResult::Frame);
            EXPECT_EQ(got, patterned(lengths[round], c * 100 + round)) << "client " << c << " round " << round;
        }
}

enum class Owner { SameAddress, OtherAddress, NoClient };
struct OwnerCase {
    const char* name;
    Owner owner;
    bool delivered;
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};
class Recipient : public ServerThreads, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(Recipient, OnlyTheOwnerItWasQueuedForGetsTheMessage)
{
    const OwnerCase c = GetParam();
    Connection client = connectClient("127.0.0.5");
    const int sock = serverSocketOf(client);
    int spare[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, spare), 0);

    // A record as sendMessage_old builds it, for the owner given by the case.
    std::pair<int, msg> item;
    std::memset(&item.second, 0, sizeof(item.second));
    const Bytes probe = patterned(50, 1);
    item.second.length = static_cast<uint16_t>(probe.size());
    std::memcpy(item.second.payload, probe.data(), probe.size());
    item.first = sock;
    item.second.peerIp = protoclient::address("127.0.0.5");
    if (c.owner == Owner::OtherAddress) item.second.peerIp = protoclient::address("127.0.0.6");
    if (c.owner == Owner::NoClient) item.first = spare[0];
    ASSERT_TRUE(common_.incomingMessageToClientQueue.push(item));
    common_.managerSignal.send();
    const Bytes marker = patterned(20, 2);
    sendMessage_old(sock, reinterpret_cast<const char*>(marker.data()), static_cast<uint16_t>(marker.size()), common_);

    Bytes got;
    ASSERT_EQ(client.readFrame(got, 10000), protoclient::ReadResult::Frame);
    if (c.delivered) {
        EXPECT_EQ(got, probe);
        ASSERT_EQ(client.readFrame(got, 10000), protoclient::ReadResult::Frame);
    }
    EXPECT_EQ(got, marker);
    char byte;
    EXPECT_EQ(recv(spare[1], &byte, 1, MSG_DONTWAIT), -1) << "nothing reaches a descriptor without a client";
    close(spare[0]);
    close(spare[1]);
}
INSTANTIATE_TEST_SUITE_P(Owners, Recipient,
                         ::testing::Values(OwnerCase{"SameAddress", Owner::SameAddress, true},
                                           OwnerCase{"OtherAddress", Owner::OtherAddress, false},
                                           OwnerCase{"NoClient", Owner::NoClient, false}));

TEST_F(Transmit, AClientThatStopsReadingNeverGetsAHalfFrameFollowedByMore)
{
    Connection slow = connectClient("127.0.0.1", 4096);
    const int sock = serverSocketOf(slow);
    // Small buffers on both ends, so that the frames cannot all be parked in them.
    const int small = 4096;
    ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
    constexpr unsigned kFrames = 200;
    for (unsigned i = 0; i < kFrames; ++i) {
        const Bytes m = patterned(5000, i);
        sendMessage_old(sock, reinterpret_cast<const char*>(m.data()), static_cast<uint16_t>(m.size()), common_);
    }
    // The send times out part-way into a frame; the connection is ended, and
    // the receive thread reports it lost.
    std::pair<int, unsigned long> lost;
    ASSERT_TRUE(nextLost(lost, 60000));
    EXPECT_EQ(lost.first, sock);

    // Whatever arrived is whole frames, in order, then the end.
    unsigned expected = 0;
    Bytes got;
    protoclient::ReadResult r;
    while ((r = slow.readFrame(got, 10000)) == protoclient::ReadResult::Frame) {
        bool matched = false;
        for (; expected < kFrames && !matched; ++expected) matched = got == patterned(5000, expected);
        ASSERT_TRUE(matched) << "a frame that is no message queued";
    }
    EXPECT_EQ(r, protoclient::ReadResult::Closed);
    EXPECT_LT(expected, kFrames);
}

}  // namespace
