// The receive thread over real TCP: whole frames reach the database-handler
// queue in order, bad lengths and lost peers become one lost-connection item
// each, and no peer can hold up another.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <ctime>
#include <map>
#include <ostream>

#include "serverThreadsFixture.h"

namespace {

using namespace threadsfixture;

using Receive = ServerThreads;

TEST_F(Receive, FramesOfEveryClientArriveWholeAndInOrder)
{
    std::vector<Connection> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(connectClient());
    const std::vector<unsigned> lengths = {8, 1, 5000, 300, 4999};
    for (unsigned round = 0; round < lengths.size(); ++round)
        for (unsigned c = 0; c < clients.size(); ++c)
            ASSERT_TRUE(clients[c].sendFrame(patterned(lengths[round], c * 100 + round)));

    std::map<int, unsigned> nextRound;  // server socket -> next expected round
    std::map<int, unsigned> clientOf;
    for (unsigned c = 0; c < clients.size(); ++c) clientOf[serverSocketOf(clients[c])] = c;
    for (unsigned n = 0; n < lengths.size() * clients.size(); ++n) {
        std::pair<int, msg> item;
        ASSERT_TRUE(nextReceived(item)) << "message " << n;
        ASSERT_EQ(clientOf.count(item.first), 1u);
        const unsigned c = clientOf[item.first];
        const unsigned round = nextRound[item.first]++;
        EXPECT_EQ(item.second.length, lengths[round]);
        EXPECT_EQ(payloadOf(item.second), patterned(lengths[round], c * 100 + round));
        EXPECT_EQ(item.second.peerIp, 0u);
        EXPECT_NE(item.second.receiveTime.time, 0);
        EXPECT_NE(item.second.handOverTime.time, 0);
    }
    std::pair<int, unsigned long> lost;
    EXPECT_FALSE(common_.outgoingDisconnectedClientQueue.pop(lost));
}

TEST_F(Receive, ALengthSplitAcrossSegmentsIsJoined)
{
    Connection client = connectClient();
    const Bytes frame = protoclient::frame(patterned(700, 9));
    ASSERT_TRUE(client.sendRaw(frame.data(), 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the first byte go alone
    ASSERT_TRUE(client.sendRaw(frame.data() + 1, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(client.sendRaw(frame.data() + 2, frame.size() - 2));

    std::pair<int, msg> item;
    ASSERT_TRUE(nextReceived(item));
    EXPECT_EQ(payloadOf(item.second), patterned(700, 9));
}

TEST_F(Receive, AStalledHalfFrameDelaysNoOtherClient)
{
    Connection staller = connectClient();
    Connection other = connectClient();
    const Bytes stalled = protoclient::frame(patterned(100, 1));
    ASSERT_TRUE(staller.sendRaw(stalled.data(), 12));  // length and 10 of 100 bytes, then nothing

    ASSERT_TRUE(other.sendFrame(patterned(20, 2)));
    std::pair<int, msg> item;
    ASSERT_TRUE(nextReceived(item));
    EXPECT_EQ(item.first, serverSocketOf(other));
    // Served while the staller is still connected and waiting: nobody waited
    // for the staller's read to give up.
    std::pair<int, unsigned long> lost;
    EXPECT_FALSE(common_.outgoingDisconnectedClientQueue.pop(lost));

    ASSERT_TRUE(staller.sendRaw(stalled.data() + 12, stalled.size() - 12));
    ASSERT_TRUE(nextReceived(item));
    EXPECT_EQ(item.first, serverSocketOf(staller));
    EXPECT_EQ(payloadOf(item.second), patterned(100, 1));
}

struct LengthCase {
    unsigned length;
    bool accepted;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << "length " << c.length; }
};
class FrameLength : public ServerThreads, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(FrameLength, BadLengthsDropOnlyThatConnection)
{
    const LengthCase c = GetParam();
    Connection client = connectClient("127.0.0.7");
    Connection bystander = connectClient();
    const int clientSocket = serverSocketOf(client);
    Bytes frame = {static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length & 0xff)};
    const Bytes body = patterned(c.length > 6000 ? 6000 : c.length, 4);
    frame.insert(frame.end(), body.begin(), body.end());
    ASSERT_TRUE(client.sendRaw(frame));
    ASSERT_TRUE(bystander.sendFrame(patterned(30, 5)));

    std::pair<int, msg> item;
    std::vector<int> senders;
    while (nextReceived(item, 2000)) senders.push_back(item.first);
    std::pair<int, unsigned long> lost;
    if (c.accepted) {
        EXPECT_EQ(senders.size(), 2u);
        EXPECT_FALSE(common_.outgoingDisconnectedClientQueue.pop(lost));
    } else {
        EXPECT_EQ(senders, std::vector<int>{serverSocketOf(bystander)});
        ASSERT_TRUE(nextLost(lost));
        EXPECT_EQ(lost.first, clientSocket);
        EXPECT_EQ(lost.second, protoclient::address("127.0.0.7"));
        EXPECT_FALSE(common_.outgoingDisconnectedClientQueue.pop(lost));
        // The bystander goes on being served.
        ASSERT_TRUE(bystander.sendFrame(patterned(31, 6)));
        ASSERT_TRUE(nextReceived(item));
        EXPECT_EQ(item.first, serverSocketOf(bystander));
    }
}
INSTANTIATE_TEST_SUITE_P(Bounds, FrameLength,
                         ::testing::Values(LengthCase{0, false}, LengthCase{1, true}, LengthCase{5000, true},
                                           LengthCase{5001, false}, LengthCase{65535, false}));

enum class Departure { CloseBetweenFrames, CloseMidFrame, Reset };
struct DepartureCase {
    const char* name;
    Departure how;
    friend void PrintTo(const DepartureCase& c, std::ostream* os) { *os << c.name; }
};
class VanishingClient : public ServerThreads, public ::testing::WithParamInterface<DepartureCase> {};

TEST_P(VanishingClient, IsQueuedAsLostExactlyOnce)
{
    Connection client = connectClient("127.0.0.9");
    Connection marker = connectClient();
    const int sock = serverSocketOf(client);
    ASSERT_TRUE(client.sendFrame(patterned(40, 1)));
    std::pair<int, msg> item;
    ASSERT_TRUE(nextReceived(item));

    switch (GetParam().how) {
    case Departure::CloseBetweenFrames:
        break;
    case Departure::CloseMidFrame:
        ASSERT_TRUE(client.sendRaw(protoclient::frame(patterned(40, 2)).data(), 20));
        break;
    case Departure::Reset: {
        linger hard{1, 0};
        setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
        break;
    }
    }
    client.close();

    std::pair<int, unsigned long> lost;
    ASSERT_TRUE(nextLost(lost));
    EXPECT_EQ(lost.first, sock);
    EXPECT_EQ(lost.second, protoclient::address("127.0.0.9"));
    // The loop has passed again once the marker's message is through.
    ASSERT_TRUE(marker.sendFrame(patterned(10, 3)));
    ASSERT_TRUE(nextReceived(item));
    EXPECT_EQ(item.first, serverSocketOf(marker));
    EXPECT_FALSE(common_.outgoingDisconnectedClientQueue.pop(lost));
    EXPECT_FALSE(common_.outgoingMessageFromClientQueue.pop(item));
    // Closing is left to the disconnect handling.
    EXPECT_NE(fcntl(sock, F_GETFD), -1);
}
INSTANTIATE_TEST_SUITE_P(Ways, VanishingClient,
                         ::testing::Values(DepartureCase{"CloseBetweenFrames", Departure::CloseBetweenFrames},
                                           DepartureCase{"CloseMidFrame", Departure::CloseMidFrame},
                                           DepartureCase{"Reset", Departure::Reset}));

TEST_F(Receive, ADescriptorClosedUnderTheThreadIsReportedLostOnce)
{
    Connection victim = connectClient("127.0.0.11");
    Connection other = connectClient();
    const int sock = serverSocketOf(victim);
    // Some other part of the process closes the descriptor by mistake.
    ASSERT_EQ(::close(sock), 0);
    {
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap.erase(sock);  // already closed: not closed again at tear-down
    }
    ASSERT_TRUE(other.sendFrame(patterned(12, 1)));

    std::pair<int, unsigned long> lost;
    ASSERT_TRUE(nextLost(lost));
    EXPECT_EQ(lost.first, sock);
    EXPECT_EQ(lost.second, protoclient::address("127.0.0.11"));
    std::pair<int, msg> item;
    ASSERT_TRUE(nextReceived(item));
    EXPECT_EQ(item.first, serverSocketOf(other));
    ASSERT_TRUE(other.sendFrame(patterned(12, 2)));
    ASSERT_TRUE(nextReceived(item));
    EXPECT_FALSE(common_.outgoingDisconnectedClientQueue.pop(lost));
}

double threadCpuSeconds(pthread_t thread)
{
    clockid_t clock;
    timespec used{};
    if (pthread_getcpuclockid(thread, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
    return static_cast<double>(used.tv_sec) + used.tv_nsec / 1e9;
}

TEST_F(Receive, OutOfDescriptorsTheLoopWaitsInsteadOfSpinning)
{
    Connection first = connectClient();
    // The client socket exists before the limit; only the server's accept
    // needs a new descriptor.
    const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    Connection late(waiting);
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (fcntl(fd, F_GETFD) != -1) highest = fd;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(common_.confServerData.listeningPort);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(waiting, reinterpret_cast<sockaddr*>(&server), sizeof(server)), 0);  // into the backlog

    const double before = threadCpuSeconds(receive_->handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double used = threadCpuSeconds(receive_->handle()) - before;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // A loop retrying accept at once would burn the whole wait.
    EXPECT_LT(used, 0.5);

    // With descriptors back, the waiting connection is taken and served.
    ASSERT_TRUE(late.sendFrame(patterned(16, 8)));
    std::pair<int, msg> item;
    ASSERT_TRUE(nextReceived(item));
    EXPECT_EQ(payloadOf(item.second), patterned(16, 8));
    ASSERT_TRUE(first.sendFrame(patterned(16, 9)));
    ASSERT_TRUE(nextReceived(item));
}

}  // namespace
