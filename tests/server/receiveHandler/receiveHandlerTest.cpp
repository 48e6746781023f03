// The receive thread over real TCP: whole frames reach the database-handler
// queue in order, bad lengths and lost peers become one lost-connection item
// each, and no peer can hold up another.
#include <fcntl.h>
#include <pthread.h>
#include <netinet/tcp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
    EXPECT_FALSE(common_.lane(0).lost.pop(lost));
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
    EXPECT_FALSE(common_.lane(0).lost.pop(lost));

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
        EXPECT_FALSE(common_.lane(0).lost.pop(lost));
    } else {
        EXPECT_EQ(senders, std::vector<int>{serverSocketOf(bystander)});
        ASSERT_TRUE(nextLost(lost));
        EXPECT_EQ(lost.first, clientSocket);
        EXPECT_EQ(lost.second, protoclient::address("127.0.0.7"));
        EXPECT_FALSE(common_.lane(0).lost.pop(lost));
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
    EXPECT_FALSE(common_.lane(0).lost.pop(lost));
    EXPECT_FALSE(common_.lane(0).messages.pop(item));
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
    EXPECT_FALSE(common_.lane(0).lost.pop(lost));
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

namespace {

using namespace threadsfixture;
using Receive = ServerThreads;

// Nobody takes what the manager hands on (the handlers are stalled): the
// receive thread and the manager must still never wait for them. Far more
// frames than a wake-up channel holds go through, and a new peer is still
// accepted and read.
TEST_F(Receive, AStalledConsumerBlocksNeitherReadingNorAccepting)
{
    constexpr int kClients = 40, kFramesEach = 50;  // each below the per-connection bound
    std::vector<Connection> clients;
    for (int c = 0; c < kClients; ++c) clients.push_back(connectClient());
    for (int f = 0; f < kFramesEach; ++f)
        for (auto& client : clients) ASSERT_TRUE(client.sendFrame(patterned(8, f)));
    ASSERT_TRUE(eventually([&] {
        return common_.lane(0).messages.size() == static_cast<size_t>(kClients * kFramesEach);
    })) << common_.lane(0).messages.size() << " of " << kClients * kFramesEach << " handed on";

    Connection late = connectClient();
    ASSERT_TRUE(late.sendFrame(patterned(9, 1)));
    EXPECT_TRUE(eventually([&] {
        return common_.lane(0).messages.size() == static_cast<size_t>(kClients * kFramesEach + 1);
    }));
}

// A peer that sends faster than the handlers take its frames is read only
// up to the bound of queued frames; TCP holds the rest back, another peer is
// still served, and once the handlers catch up every frame arrives, in order.
TEST_F(Receive, AFastSenderIsReadOnlyUpToTheBoundAndLosesNothing)
{
    constexpr unsigned kFrames = 1000;
    Connection fast = connectClient();
    Connection other = connectClient();
    const int fastSocket = serverSocketOf(fast);
    const int otherSocket = serverSocketOf(other);
    std::thread sender([&] {
        for (unsigned i = 0; i < kFrames; ++i)
            if (!fast.sendFrame(patterned(200, i))) return;
    });

    const uint32_t bound = CCommonData::kMaxQueuedFramesPerConnection;
    ASSERT_TRUE(eventually([&] { return common_.queuedFramesOf(fastSocket) == bound; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(common_.queuedFramesOf(fastSocket), bound) << "read past the bound";
    EXPECT_EQ(common_.lane(0).messages.size(), bound);

    ASSERT_TRUE(other.sendFrame(patterned(10, 77)));
    ASSERT_TRUE(eventually([&] { return common_.queuedFramesOf(otherSocket) == 1; }));

    unsigned next = 0;
    bool otherSeen = false;
    std::pair<int, msg> item;
    while ((next < kFrames || !otherSeen) && nextReceived(item)) {
        if (item.first == otherSocket) {
            otherSeen = true;
            continue;
        }
        ASSERT_EQ(item.first, fastSocket);
        ASSERT_EQ(payloadOf(item.second), patterned(200, next)) << "frame " << next;
        ++next;
    }
    sender.join();
    EXPECT_EQ(next, kFrames);
    EXPECT_TRUE(otherSeen);
    EXPECT_EQ(common_.queuedFramesOf(fastSocket), 0u);
}

// Peers that connect all at once are accepted without any of them having to
// repeat its connection request (a full backlog drops the request and the
// peer retries a second later).
TEST_F(Receive, ABurstOfConnectionsIsAcceptedWithoutRetries)
{
    constexpr int kConnections = 2000;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit wide = saved;
    if (wide.rlim_cur < 3 * kConnections + 100) wide.rlim_cur = std::min<rlim_t>(wide.rlim_max, 3 * kConnections + 100);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &wide), 0);
    ASSERT_GE(wide.rlim_cur, static_cast<rlim_t>(2 * kConnections + 50)) << "not enough descriptors";
    connectClient().close();  // the thread is listening

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(common_.confServerData.listeningPort);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> sockets;
    for (int i = 0; i < kConnections; ++i) {
        const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        const int rc = connect(sock, reinterpret_cast<sockaddr*>(&server), sizeof(server));
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << strerror(errno);
        sockets.push_back(sock);
    }
    auto clientCount = [&] {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap.size();
    };
    EXPECT_TRUE(eventually([&] { return clientCount() >= static_cast<size_t>(kConnections); }, 60000))
        << clientCount() << " of " << kConnections << " accepted";
    int retried = 0;
    for (int sock : sockets) {
        tcp_info info{};
        socklen_t length = sizeof(info);
        if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_total_retrans != 0) ++retried;
        ::close(sock);
    }
    EXPECT_EQ(retried, 0) << "connection requests sent again";
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace

// The server's end of an accepted connection writes each frame as it comes
// (a download's later frames are not held for the peer's delayed
// acknowledgement) and notices a peer that vanished.
TEST_F(Receive, AnAcceptedConnectionSendsWithoutDelayAndKeepsAlive)
{
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    ASSERT_GE(sock, 0);
    for (const auto& [level, option] : {std::pair<int, int>{IPPROTO_TCP, TCP_NODELAY}, {SOL_SOCKET, SO_KEEPALIVE}}) {
        int value = 0;
        socklen_t length = sizeof(value);
        ASSERT_EQ(getsockopt(sock, level, option, &value, &length), 0) << strerror(errno);
        EXPECT_NE(value, 0) << "option " << option;
    }
}

namespace {

// The peer server's link has room of its own: connections from the peer's
// address and a privileged port are counted apart from that address's share,
// and only while they prove themselves. Here the test plays the handlers: it
// marks a connection proven as the link's proof does.
class PeerLinkRoom : public ServerThreads {
protected:
    static constexpr const char* kOwn = "127.0.0.1";
    static constexpr const char* kPeer = "127.0.0.2";
    static constexpr const char* kOther = "127.0.0.3";
    static constexpr unsigned kShare = 3;

    void SetUp() override
    {
        CconfServerData& s = common_.confServerData;
        s.ownIp = protoclient::address(kOwn);
        s.maxConnections = 40;
        s.maxConnectionsPerAddress = kShare;
        s.connectionReserve = 5;
        common_.systemParameters.sitesParameters.mainSite.omcIp = s.ownIp;
        common_.systemParameters.sitesParameters.secondarySite.omcIp = protoclient::address(kPeer);
        ServerThreads::SetUp();
    }

    // A connection from `source` and a privileged port (a free one of
    // 700..1023) or, `privileged` false, from an ephemeral port; waits until
    // the server either holds it or ended it.
    Connection connectFrom(const std::string& source, bool privileged)
    {
        Connection c;
        static unsigned turn = 0;
        // The first connect may race with the receive thread's bind.
        for (unsigned i = 0; i < 500 && !c.open(); ++i) {
            if (i != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = protoclient::address(source);
            local.sin_port = htons(privileged ? static_cast<uint16_t>(700 + (turn++ + i) % 324) : 0);
            sockaddr_in remote{};
            remote.sin_family = AF_INET;
            remote.sin_addr.s_addr = protoclient::address("127.0.0.1");
            remote.sin_port = htons(common_.confServerData.listeningPort);
            if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
                ::close(fd);
                continue;
            }
            c = Connection(fd);
        }
        EXPECT_TRUE(c.open()) << "no connection from " << source;
        EXPECT_TRUE(eventually([&] { return serverSocketOf(c) >= 0 || c.waitClosed(0); }));
        return c;
    }
    bool held(Connection& c) { return serverSocketOf(c) >= 0 && !c.waitClosed(0); }
    // What the link's proof leaves in the shared record.
    void markProven(Connection& c)
    {
        const int sock = serverSocketOf(c);
        ASSERT_GE(sock, 0);
        CTimedLockGuard guard(common_.clientMapLock);
        common_.clientMap[sock].peerProven = true;
    }
};

// Strangers holding the peer address's whole share (any account binds an
// ordinary port) do not keep a connection from a privileged port out; that
// share stays as it was, and another address's privileged port is counted
// in its own share.
TEST_F(PeerLinkRoom, TheAddressShareFullThePeersPrivilegedPortStillGetsIn)
{
    std::vector<Connection> flood;
    for (unsigned i = 0; i < kShare; ++i) {
        flood.push_back(connectFrom(kPeer, false));
        ASSERT_TRUE(held(flood.back()));
    }
    Connection over = connectFrom(kPeer, false);
    EXPECT_TRUE(over.waitClosed(2000)) << "the share of the peer's address is full";

    Connection link = connectFrom(kPeer, true);
    ASSERT_TRUE(held(link)) << "the link's room is apart from the share";
    markProven(link);
    Connection second = connectFrom(kPeer, true);
    EXPECT_TRUE(held(second));
    // The share is unchanged: still full for ordinary ports, nothing of it ended.
    Connection stillOver = connectFrom(kPeer, false);
    EXPECT_TRUE(stillOver.waitClosed(2000));
    for (Connection& c : flood) EXPECT_TRUE(held(c));

    // Another address's privileged port is that address's share.
    std::vector<Connection> others;
    for (unsigned i = 0; i < kShare; ++i) others.push_back(connectFrom(kOther, i % 2 == 0));
    for (Connection& c : others) EXPECT_TRUE(held(c));
    Connection otherOver = connectFrom(kOther, true);
    EXPECT_TRUE(otherOver.waitClosed(2000));

    // Past the proof time the proven link stays and the unproven one is ended.
    EXPECT_TRUE(second.waitClosed(static_cast<int>(CpeerLinkRoom::kProofMs) + 3000));
    EXPECT_TRUE(held(link));
    for (Connection& c : flood) EXPECT_TRUE(held(c));
}

// A full room: each newer connection ends the oldest one that has not
// proved itself at once; a proven link is never the one to go.
TEST_F(PeerLinkRoom, ANewerConnectionReplacesTheOldestUnprovenOne)
{
    std::vector<Connection> room;
    for (unsigned i = 0; i < CpeerLinkRoom::kSlots; ++i) {
        room.push_back(connectFrom(kPeer, true));
        ASSERT_TRUE(held(room.back()));
    }
    markProven(room[1]);
    Connection newer = connectFrom(kPeer, true);
    EXPECT_TRUE(held(newer));
    EXPECT_TRUE(room[0].waitClosed(2000)) << "the oldest unproven made room";
    Connection newest = connectFrom(kPeer, true);
    EXPECT_TRUE(held(newest));
    EXPECT_TRUE(room[2].waitClosed(2000)) << "the next oldest unproven, not the proven link";
    EXPECT_TRUE(held(room[1]));
    EXPECT_TRUE(held(room[3]));
    // Each connection ended is reported lost once, as any other.
    std::pair<int, unsigned long> lost;
    ASSERT_TRUE(nextLost(lost));
    EXPECT_EQ(lost.second, protoclient::address(kPeer));
    ASSERT_TRUE(nextLost(lost));
    EXPECT_FALSE(common_.lane(0).lost.pop(lost));
}

}  // namespace
