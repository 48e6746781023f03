// The transmit thread over real TCP: queued replies reach each client whole
// and in order, only while the socket still belongs to the peer they were
// queued for, and a frame is never left half written on a live stream. A
// message to a set of connections reaches each once, in order with its own,
// and a member that reads nothing or has gone costs the others nothing. With
// the redundancy link: the link object is reached safely however late it is
// published, the supervisor never closes the link in the middle of a send to
// it, a peer server that reads nothing holds up no client, and a role change
// the link decides is seen by the threads reading it. A reply does not wait
// for the frames of a message to a set that go to other connections, while
// each connection's frames keep the order queued. The receive, manager and
// transmit threads and the transmit's helpers run SCHED_RR below the handlers.
#include <fcntl.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CcollisionDetector.h"
#include "SqlFunctiond.h"
#include "connectionLimits.h"
#include "linkProof.h"
#include "serverThreadsFixture.h"
#include "tempTree.h"
#include "threadPriorities.h"
#include "wexlCommon.h"
#include "writeHelpers.h"

namespace {

// The longest message the link carries sealed.
constexpr size_t kLargest = linkseal::kMaxPlain;

using namespace threadsfixture;

class Transmit : public ServerThreads {
protected:
    // A peer that reads nothing, with small buffers on both ends so that its
    // frames cannot all be parked in them; the server-side socket.
    int stalledPeer(Connection& slow)
    {
        const int sock = serverSocketOf(slow);
        const int small = 4096;
        EXPECT_EQ(setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);
        return sock;
    }
};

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

enum class Owner { SameConnection, EarlierConnection, NoConnection, NoClient };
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

    uint64_t connection = 0;
    {
        CTimedLockGuard guard(common_.clientMapLock);
        connection = common_.clientMap.at(sock).connectionId;
    }
    // A record as sendMessage_old builds it, for the owner given by the case:
    // the address alone (the same for every case) names no connection.
    std::pair<int, msg> item;
    const Bytes probe = patterned(50, 1);
    item.second.length = static_cast<uint16_t>(probe.size());
    item.second.payload.assign(reinterpret_cast<const char*>(probe.data()), probe.size());
    item.first = sock;
    item.second.peerIp = protoclient::address("127.0.0.5");
    item.second.connectionId = connection;
    if (c.owner == Owner::EarlierConnection) item.second.connectionId = connection - 1;
    if (c.owner == Owner::NoConnection) item.second.connectionId = 0;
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
                         ::testing::Values(OwnerCase{"SameConnection", Owner::SameConnection, true},
                                           OwnerCase{"EarlierConnection", Owner::EarlierConnection, false},
                                           OwnerCase{"NoConnection", Owner::NoConnection, false},
                                           OwnerCase{"NoClient", Owner::NoClient, false}));

void queueTo(CCommonData& common, int sock, const Bytes& m)
{
    sendMessage_old(sock, reinterpret_cast<const char*>(m.data()), static_cast<uint16_t>(m.size()), common);
}

TEST_F(Transmit, APeerThatStopsReadingHoldsUpNoOtherPeerAndLaterGetsEverythingWhole)
{
    Connection slow = connectClient("127.0.0.1", 4096);
    Connection other = connectClient("127.0.0.1");
    const int slowSock = stalledPeer(slow);
    const int otherSock = serverSocketOf(other);
    // About 1 MB for the slow peer: far more than its buffers hold, less than the bound.
    constexpr unsigned kFrames = 200;
    for (unsigned i = 0; i < kFrames; ++i) queueTo(common_, slowSock, patterned(5000, i));

    // While those wait, the other peer's replies go out as they are queued:
    // each one is read well within the time one blocked send would have taken.
    for (unsigned i = 0; i < 20; ++i) {
        queueTo(common_, otherSock, patterned(100 + i, i));
        Bytes got;
        ASSERT_EQ(other.readFrame(got, 3000), protoclient::ReadResult::Frame) << "reply " << i;
        EXPECT_EQ(got, patterned(100 + i, i));
    }

    // The slow peer, reading at last, gets every frame whole and in order.
    for (unsigned i = 0; i < kFrames; ++i) {
        Bytes got;
        ASSERT_EQ(slow.readFrame(got, 10000), protoclient::ReadResult::Frame) << "frame " << i;
        ASSERT_EQ(got, patterned(5000, i)) << "frame " << i;
    }
    std::pair<int, unsigned long> lost;
    EXPECT_FALSE(common_.lane(0).lost.pop(lost)) << "nothing was closed";
}

TEST_F(Transmit, AClientThatStopsReadingNeverGetsAHalfFrameFollowedByMore)
{
    common_.confServerData.maxQueuedOutputKb = 64;
    Connection slow = connectClient("127.0.0.1", 4096);
    Connection other = connectClient("127.0.0.1");
    const int sock = stalledPeer(slow);
    const int otherSock = serverSocketOf(other);
    constexpr unsigned kFrames = 200;
    for (unsigned i = 0; i < kFrames; ++i) queueTo(common_, sock, patterned(5000, i));
    // Its unread output passes the bound part-way into a frame; the
    // connection is ended, and the receive thread reports it lost.
    std::pair<int, unsigned long> lost;
    ASSERT_TRUE(nextLost(lost, 60000));
    EXPECT_EQ(lost.first, sock);
    // Others are still served.
    queueTo(common_, otherSock, patterned(300, 7));
    Bytes reply;
    ASSERT_EQ(other.readFrame(reply, 3000), protoclient::ReadResult::Frame);
    EXPECT_EQ(reply, patterned(300, 7));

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

// --- one message to many connections ---

// Enough connections that the frames for the idle ones are written by the
// helper threads too.
constexpr unsigned kSetSize = 150;

void queueToAll(CCommonData& common, const std::vector<int>& sockets, const Bytes& m)
{
    sendMessageToAll(sockets, reinterpret_cast<const char*>(m.data()), static_cast<uint16_t>(m.size()), common);
}

// Reads exactly `expected`, in order. Ended by a frame queued last, this
// shows that nothing came twice or out of turn.
void expectFrames(Connection& c, const std::vector<Bytes>& expected, const std::string& who)
{
    for (size_t i = 0; i < expected.size(); ++i) {
        Bytes got;
        ASSERT_EQ(c.readFrame(got, 10000), protoclient::ReadResult::Frame) << who << " frame " << i;
        ASSERT_EQ(got, expected[i]) << who << " frame " << i;
    }
}

struct SetCase {
    const char* name;
    bool oneHandOver;  // every record queued at once (held, then released)
    friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};
class ToASet : public ServerThreads, public ::testing::WithParamInterface<SetCase> {};

// Each connection's own messages (some past a pacing window) and messages to
// the whole set: each connection reads every one of them once, in the order
// queued for it.
TEST_P(ToASet, EachConnectionGetsTheSetsMessagesOnceInOrderWithItsOwn)
{
    std::vector<Connection> clients;
    std::vector<int> sockets;
    for (unsigned i = 0; i < kSetSize; ++i) {
        clients.push_back(connectClient());
        sockets.push_back(serverSocketOf(clients.back()));
    }
    const Bytes first = patterned(57, 1000), second = patterned(300, 1001);
    auto own = [](unsigned i, unsigned n) { return patterned(i % 3 == 0 ? 5000 : 20 + i, i * 10 + n); };
    {
        std::unique_ptr<HeldReplies> held;
        if (GetParam().oneHandOver) held = std::make_unique<HeldReplies>(common_);
        for (unsigned i = 0; i < kSetSize; ++i) queueTo(common_, sockets[i], own(i, 0));
        queueToAll(common_, sockets, first);
        for (unsigned i = 0; i < kSetSize; i += 2) queueTo(common_, sockets[i], own(i, 1));
        queueToAll(common_, sockets, second);
    }
    const Bytes last = patterned(40, 1002);
    queueToAll(common_, sockets, last);
    for (unsigned i = 0; i < kSetSize; ++i) {
        std::vector<Bytes> expected = {own(i, 0), first};
        if (i % 2 == 0) expected.push_back(own(i, 1));
        expected.insert(expected.end(), {second, last});
        expectFrames(clients[i], expected, "client " + std::to_string(i));
    }
}
INSTANTIATE_TEST_SUITE_P(HandOvers, ToASet,
                         ::testing::Values(SetCase{"OneHandOver", true}, SetCase{"AsQueued", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// In the set: a peer that reads nothing and one that has reset its
// connection. The others get every message at once; the reader that stopped
// gets all of its frames whole and in order once it reads again. Its buffers
// are full before the set's messages come, or are filled by them: spaced
// beyond a pacing window, its first ones are written at once, until one finds
// no room.
struct StallCase {
    const char* name;
    unsigned ownFramesBefore;  // 5000 bytes each
    unsigned setMessages;
    unsigned setMessageSize;
    int spacingMs;
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};
class StalledMember : public Transmit, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledMember, HoldsUpNoOtherMemberAndLosesNothing)
{
    const StallCase& c = GetParam();
    Connection slow = connectClient("127.0.0.1", 4096);
    Connection reset = connectClient();
    const int slowSock = stalledPeer(slow);
    std::vector<Connection> others;
    std::vector<int> sockets = {slowSock, serverSocketOf(reset)};
    for (unsigned i = 0; i < kSetSize; ++i) {
        others.push_back(connectClient());
        sockets.push_back(serverSocketOf(others.back()));
    }
    std::vector<Bytes> expected;
    for (unsigned i = 0; i < c.ownFramesBefore; ++i) {
        expected.push_back(patterned(5000, i));
        queueTo(common_, slowSock, expected.back());
    }
    const linger abort{1, 0};
    ASSERT_EQ(setsockopt(reset.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    reset.close();

    std::vector<Bytes> set;
    for (unsigned n = 0; n < c.setMessages; ++n) {
        set.push_back(patterned(c.setMessageSize, 2000 + n));
        queueToAll(common_, sockets, set.back());
        std::this_thread::sleep_for(std::chrono::milliseconds(c.spacingMs));
    }
    for (unsigned i = 0; i < others.size(); ++i) expectFrames(others[i], set, "client " + std::to_string(i));
    // The slow peer, which has read nothing, holds bytes unsent: the others
    // were served while it was stalled, not because its frames were all out.
    // Waited for, as a loaded machine's transmit thread may not yet have
    // written its first frame when the others' came.
    EXPECT_TRUE(eventually([&] {
        int unsent = 0;
        ioctl(slowSock, SIOCOUTQ, &unsent);
        return unsent > 0;
    })) << "the slow peer's buffers are full";

    expected.insert(expected.end(), set.begin(), set.end());
    expectFrames(slow, expected, "the slow peer");
}
INSTANTIATE_TEST_SUITE_P(Buffers, StalledMember,
                         ::testing::Values(StallCase{"FullBefore", 100, 5, 57, 0},
                                           StallCase{"FilledByTheSet", 0, 30, 1500, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- replies beside messages to large sets ---

// More connections than one round of a pass writes, so that a set's frames
// go out in several rounds with replies taken in between.
constexpr unsigned kLargeSetSize = 600;

// How one connection's replies (R) and the set's messages (F) follow each
// other; every other connection of the set gets the replies of its pattern,
// the rest only the set's messages.
struct InterleaveCase {
    const char* name;
    const char* pattern;
    bool oneHandOver;
    friend void PrintTo(const InterleaveCase& c, std::ostream* os) { *os << c.name; }
};
class RepliesBesideASet : public ServerThreads, public ::testing::WithParamInterface<InterleaveCase> {};

TEST_P(RepliesBesideASet, EachConnectionGetsItsRepliesAndTheSetsMessagesInTheOrderQueued)
{
    const InterleaveCase& c = GetParam();
    std::vector<Connection> clients;
    std::vector<int> sockets;
    for (unsigned i = 0; i < kLargeSetSize; ++i) {
        clients.push_back(connectClient());
        sockets.push_back(serverSocketOf(clients.back()));
    }
    // Replies of several sizes, some past a pacing window; set messages of two.
    auto reply = [](unsigned i, unsigned n) { return patterned(n % 2 == 0 ? 5000 : 30 + i % 50, i * 16 + n); };
    auto setMessage = [](unsigned n) { return patterned(n % 2 == 0 ? 90 : 2500, 50000 + n); };
    std::vector<std::vector<Bytes>> expected(kLargeSetSize);
    {
        std::unique_ptr<HeldReplies> held;
        if (c.oneHandOver) held = std::make_unique<HeldReplies>(common_);
        unsigned replies = 0, sets = 0;
        for (const char* step = c.pattern; *step != '\0'; ++step) {
            if (*step == 'F') {
                const Bytes m = setMessage(sets++);
                queueToAll(common_, sockets, m);
                for (auto& frames : expected) frames.push_back(m);
                continue;
            }
            for (unsigned i = 0; i < kLargeSetSize; i += 2) {
                const Bytes m = reply(i, replies);
                queueTo(common_, sockets[i], m);
                expected[i].push_back(m);
            }
            ++replies;
        }
    }
    const Bytes last = patterned(40, 59999);
    queueToAll(common_, sockets, last);
    for (unsigned i = 0; i < kLargeSetSize; ++i) {
        expected[i].push_back(last);
        expectFrames(clients[i], expected[i], "client " + std::to_string(i));
    }
}
INSTANTIATE_TEST_SUITE_P(
    Interleavings, RepliesBesideASet,
    ::testing::Values(InterleaveCase{"ReplyThenSet", "RF", true}, InterleaveCase{"SetThenReply", "FR", true},
                      InterleaveCase{"SetReplySet", "FRF", true}, InterleaveCase{"RepliesAroundSets", "RFFRRF", true},
                      InterleaveCase{"ReplySetReplyAsQueued", "RFR", false},
                      InterleaveCase{"ManySetsBetweenRepliesAsQueued", "FRFFRFRRFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A message to 2,000 connections that read nothing, with small buffers, so
// that its frames cannot all be written; a reply to another connection
// handed over with it or after it, and one to a member of the set after its
// first frames. The reply reaches its client while the set's frames still
// wait in the server; each member, reading at last, gets the set's frames
// and its own reply whole and in the order queued.
constexpr unsigned kStalledSetSize = 2000;
constexpr unsigned kStalledSetMessages = 6;  // 5000 bytes each: more than a stalled member's buffers hold

struct FanOutCase {
    const char* name;
    bool oneHandOver;
    friend void PrintTo(const FanOutCase& c, std::ostream* os) { *os << c.name; }
};
class ReplyBesideAStalledSet : public Transmit, public ::testing::WithParamInterface<FanOutCase> {
protected:
    // Both ends of every connection live in this process.
    static void SetUpTestSuite() { raiseDescriptorLimit(); }
};

TEST_P(ReplyBesideAStalledSet, ReachesItsClientWhileTheSetsFramesWait)
{
    if (descriptorLimit() < 2 * kStalledSetSize + 512)
        GTEST_SKIP() << "needs " << 2 * kStalledSetSize + 512 << " descriptors, the process may have "
                     << descriptorLimit();
    std::vector<Connection> members;
    std::vector<int> sockets;
    for (unsigned i = 0; i < kStalledSetSize; ++i) {
        // Spread over source addresses, each far below its cap.
        members.push_back(connectClient("127.0.0." + std::to_string(10 + i % 8), 4096));
        sockets.push_back(stalledPeer(members.back()));
    }
    Connection asker = connectClient();
    const int askerSock = serverSocketOf(asker);
    const unsigned memberWithReply = kStalledSetSize / 2;

    std::vector<Bytes> set;
    for (unsigned n = 0; n < kStalledSetMessages; ++n) set.push_back(patterned(5000, 60000 + n));
    const Bytes reply = patterned(64, 61000), memberReply = patterned(80, 61001);
    {
        std::unique_ptr<HeldReplies> held;
        if (GetParam().oneHandOver) held = std::make_unique<HeldReplies>(common_);
        for (unsigned n = 0; n < kStalledSetMessages; ++n) {
            queueToAll(common_, sockets, set[n]);
            if (n == 1) queueTo(common_, sockets[memberWithReply], memberReply);
        }
        queueTo(common_, askerSock, reply);
    }

    Bytes got;
    ASSERT_EQ(asker.readFrame(got, 10000), protoclient::ReadResult::Frame);
    EXPECT_EQ(got, reply);
    // No member has read, and the set's frames are more than a member's
    // buffers hold: none of them can have all of its frames yet.
    const size_t setBytes = kStalledSetMessages * (5000 + MSG_FRAME_PREFIX_LEN);
    for (unsigned i = 0; i < kStalledSetSize; ++i) {
        int arrived = 0;
        ioctl(members[i].fd(), FIONREAD, &arrived);
        ASSERT_LT(static_cast<size_t>(arrived), setBytes) << "member " << i;
    }

    for (unsigned i = 0; i < kStalledSetSize; ++i) {
        std::vector<Bytes> expected = set;
        if (i == memberWithReply) expected.insert(expected.begin() + 2, memberReply);
        expectFrames(members[i], expected, "member " + std::to_string(i));
    }
    std::pair<int, unsigned long> lost;
    EXPECT_FALSE(common_.lane(0).lost.pop(lost)) << "nothing was closed";
}
INSTANTIATE_TEST_SUITE_P(HandOvers, ReplyBesideAStalledSet,
                         ::testing::Values(FanOutCase{"OneHandOver", true}, FanOutCase{"AsQueued", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether this process may give a thread SCHED_RR (a scratch thread is asked).
bool mayUseRoundRobin()
{
    std::thread scratch([] {});
    const bool allowed = threadpriority::raise(scratch, threadpriority::kHandlerPriority);
    scratch.join();
    return allowed;
}

// The policy and priority of a running thread.
std::pair<int, int> schedulingOf(pthread_t thread)
{
    int policy = -1;
    sched_param param{};
    if (pthread_getschedparam(thread, &policy, &param) != 0) return {-1, -1};
    return {policy, param.sched_priority};
}

// The threads a frame passes on its way in and out ask for no real-time
// priority: where the process could give it, they still run the default
// policy; only the handlers run SCHED_RR.
TEST_F(Transmit, TheThreadsOnTheFramePathKeepTheDefaultPolicy)
{
    if (!mayUseRoundRobin()) GTEST_SKIP() << "this process may not give a thread SCHED_RR";
    EXPECT_EQ(schedulingOf(receive_->handle()).first, SCHED_OTHER) << "the receive thread";
    EXPECT_EQ(schedulingOf(manager_->handle()).first, SCHED_OTHER) << "the manager thread";
    EXPECT_EQ(schedulingOf(transmit_->handle()).first, SCHED_OTHER) << "the transmit thread";
}

// Parts of a job taken by the helpers run at the helpers' priority; with
// none asked for they keep the default policy.
TEST(WriteHelperThreads, RunTheirPartsAtThePriorityAskedFor)
{
    if (!mayUseRoundRobin()) GTEST_SKIP() << "this process may not give a thread SCHED_RR";
    for (const int priority : {threadpriority::kHandlerPriority, threadpriority::kFramePathPriority}) {
        WriteHelpers helpers(3, priority);
        constexpr size_t kParts = 16;
        std::vector<std::pair<int, int>> seen(kParts, {-1, -1});
        std::vector<char> byHelper(kParts, 0);  // one byte per part: written by different threads
        const pthread_t caller = pthread_self();
        helpers.run(kParts, [&](size_t part) {
            // Long enough that the helpers wake and take parts too.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            byHelper[part] = pthread_equal(pthread_self(), caller) == 0 ? 1 : 0;
            seen[part] = schedulingOf(pthread_self());
        });
        size_t helped = 0;
        for (size_t part = 0; part < kParts; ++part) {
            if (!byHelper[part]) continue;
            ++helped;
            if (priority > 0)
                EXPECT_EQ(seen[part], std::make_pair(SCHED_RR, priority)) << "part " << part;
            else
                EXPECT_EQ(seen[part].first, SCHED_OTHER) << "part " << part;
        }
        EXPECT_GT(helped, 0u) << "no part was taken by a helper (priority " << priority << ")";
    }
}

// The transmit and manager threads with a redundancy link object, whose
// other server is played by a listener: this server is the main site
// 127.0.0.2, the other one 127.0.0.1 on the listener's port.
class LinkTransmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        CconfServerData& settings = common_.confServerData;
        settings.databasePassword = testdb::settings().wexlPassword;
        monitor_ = std::make_unique<COMCPerformanceMonitor>(common_);
        manager_ = std::make_unique<ComcManager>(nullptr, common_, wakeUp_);
        transmit_ = std::make_unique<CtransmitHandler>(nullptr, common_, *monitor_, wakeUp_);
        peer_ = protoclient::Listener::listenOn("127.0.0.1", 0);
        ASSERT_TRUE(peer_.open());
        settings.ownIp = protoclient::address("127.0.0.2");
        settings.listeningPort = peer_.port();
        common_.systemParameters.sitesParameters.mainSite.omcIp = settings.ownIp;
        common_.systemParameters.sitesParameters.secondarySite.omcIp = protoclient::address("127.0.0.1");
        detector_ = std::make_unique<CcollisionDetector>(database_, common_);
        linkproof::installKey(files_.root());
    }
    void TearDown() override
    {
        if (peerThread_.joinable()) peerThread_.join();
        transmit_.reset();  // the threads end before the link object they reach
        manager_.reset();
        common_.collisionDetector = nullptr;
        detector_.reset();
        monitor_.reset();
    }

    // Opens the link, the peer proving itself; the other server's end of it,
    // whose seals are sealed_.
    Connection openLink()
    {
        Connection link;
        std::thread answering([&] {
            link = peer_.accept(5000);
            linkproof::answer(link, linkproof::Answer::Right, &sealed_);
        });
        EXPECT_EQ(detector_->openSyncLinkSockfd(), 0);
        answering.join();
        return link;
    }
    // Hands a message for the connection `connectionId` on `sock` to the
    // transmit thread, as the manager does.
    void queue(int sock, const Bytes& message, uint64_t connectionId)
    {
        queueRecord(sock, message, connectionId, false);
    }
    // The same for the link open now, made for it as sendMessageToLink makes it.
    void queueForLink(const Bytes& message)
    {
        const ConnectionRef link = common_.outboundLink.get();
        queueRecord(link.socket, message, link.id, true);
    }
    void queueRecord(int sock, const Bytes& message, uint64_t connectionId, bool toLink)
    {
        std::pair<int, msg> item;
        item.first = sock;
        item.second.connectionId = connectionId;
        item.second.toLink = toLink;
        item.second.length = static_cast<uint16_t>(message.size());
        item.second.payload.assign(reinterpret_cast<const char*>(message.data()), message.size());
        ASSERT_TRUE(common_.outgoingMessageToClientQueue.push(item));
        wakeUp_.send();
    }

    CCommonData common_;
    SqlFunctiond database_{&common_};  // opened only by a decision that needs it
    CMutexedSignal wakeUp_;
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    std::unique_ptr<ComcManager> manager_;
    std::unique_ptr<CtransmitHandler> transmit_;
    TempTree files_;  // the link key's file root
    protoclient::Listener peer_;
    std::unique_ptr<CcollisionDetector> detector_;
    std::thread peerThread_;
    linkproof::Sealed sealed_;  // the other server's end of the link
};

TEST_F(LinkTransmit, ALinkObjectPublishedWhileTheThreadRunsIsReachedSafely)
{
    Connection link = openLink();
    ASSERT_TRUE(link.open());
    // Published by a thread of its own while messages for the link are
    // already being handled; before it, they have nowhere to go.
    std::atomic<bool> go{false};
    std::thread publisher([&] {
        while (!go) std::this_thread::yield();
        common_.collisionDetector.store(detector_.get(), std::memory_order_release);
    });
    go = true;
    Bytes got;
    protoclient::ReadResult r = protoclient::ReadResult::Timeout;
    for (unsigned i = 0; i < 200 && r != protoclient::ReadResult::Frame; ++i) {
        queueForLink(patterned(40, i));
        r = sealed_.read(link, got, 50);
    }
    publisher.join();
    ASSERT_EQ(r, protoclient::ReadResult::Frame);
    EXPECT_EQ(got.size(), 40u);
}

TEST_F(LinkTransmit, TheSupervisorNeverClosesTheLinkInTheMiddleOfASendToIt)
{
    Connection link = openLink();
    ASSERT_TRUE(link.open());
    common_.collisionDetector = detector_.get();
    const int sock = detector_->getSyncLinkSockfd();
    const int small = 4096;
    ASSERT_EQ(setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);

    // The other server reads nothing for now: the thread gets stuck part-way
    // through the frames, inside a send to the link.
    constexpr unsigned kFrames = 200;
    for (unsigned i = 0; i < kFrames; ++i) queueForLink(patterned(kLargest, i));
    int before = -1;
    ASSERT_TRUE(eventually([&] {
        int now = 0;  // bytes the link's socket still holds unsent
        ioctl(sock, SIOCOUTQ, &now);
        const bool still = now == before && now > 0;
        before = now;
        if (!still) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return still;
    }));

    std::atomic<bool> closed{false};
    std::thread supervisor([&] {
        detector_->closeSyncLinkSockfd();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool closedMidSend = closed;

    // Reading again lets the send end; then the link is closed. Whatever
    // arrived is whole frames, in order, then the end.
    unsigned expected = 0;
    Bytes got;
    protoclient::ReadResult r;
    while ((r = sealed_.read(link, got, 20000)) == protoclient::ReadResult::Frame) {
        EXPECT_EQ(got, patterned(kLargest, expected)) << "frame " << expected;
        ++expected;
    }
    supervisor.join();
    EXPECT_FALSE(closedMidSend) << "the close waited for the send to the link";
    EXPECT_EQ(r, protoclient::ReadResult::Closed);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(detector_->getSyncLinkSockfd(), -1);
}

// A frame is made for one link: once that link is replaced, even by one
// under the same descriptor number, it is dropped; and a frame not made for
// the link (one for whatever client held the number) never goes there.
TEST_F(LinkTransmit, AFrameReachesOnlyTheLinkItWasMadeFor)
{
    common_.collisionDetector = detector_.get();
    Connection first = openLink();
    ASSERT_TRUE(first.open());
    const ConnectionRef earlier = common_.outboundLink.get();
    ASSERT_TRUE(earlier.valid());
    const Bytes before = patterned(30, 1);
    queueForLink(before);
    Bytes got;
    ASSERT_EQ(sealed_.read(first, got, 5000), protoclient::ReadResult::Frame);
    EXPECT_EQ(got, before);

    detector_->closeSyncLinkSockfd();
    EXPECT_FALSE(common_.outboundLink.get().valid()) << "no link while it is closed";
    first.close();
    Connection second = openLink();
    ASSERT_TRUE(second.open());
    const ConnectionRef now = common_.outboundLink.get();
    ASSERT_TRUE(now.valid());
    ASSERT_EQ(now.socket, earlier.socket) << "the new link did not get the earlier one's number";
    EXPECT_NE(now.id, earlier.id) << "each link has a generation of its own";

    // Made for the earlier link, for no link, and for a client on the number.
    queueRecord(earlier.socket, patterned(31, 2), earlier.id, true);
    queueRecord(now.socket, patterned(32, 3), 0, true);
    queueRecord(now.socket, patterned(33, 4), 0, false);
    queueRecord(now.socket, patterned(34, 5), now.id, false);
    const Bytes marker = patterned(35, 6);
    queueForLink(marker);
    ASSERT_EQ(sealed_.read(second, got, 5000), protoclient::ReadResult::Frame);
    EXPECT_EQ(got, marker) << "only the frame made for this link reaches it";
    detector_->closeSyncLinkSockfd();
}

// A thread that does not read the link only asks for it to be closed: the
// descriptor stays the link's (so no other connection can get its number)
// until the reading thread closes it; the other server sees the end at once.
TEST_F(LinkTransmit, AnotherThreadAsksTheReaderToCloseTheLink)
{
    Connection link = openLink();
    ASSERT_TRUE(link.open());
    const int sock = detector_->getSyncLinkSockfd();
    ASSERT_GE(sock, 0);
    std::thread handlerLane([&] { detector_->requestClose(); });
    handlerLane.join();
    EXPECT_EQ(detector_->getSyncLinkSockfd(), sock) << "closed only by the thread that reads it";
    EXPECT_NE(fcntl(sock, F_GETFD), -1) << "the descriptor is still the link's";
    Bytes got;
    EXPECT_EQ(sealed_.read(link, got, 5000), protoclient::ReadResult::Closed);
    // The reader's next look closes it (its pass starts with what was asked).
    detector_->closeSyncLinkSockfd();
    EXPECT_EQ(detector_->getSyncLinkSockfd(), -1);
    EXPECT_FALSE(common_.outboundLink.get().valid());
}

// The link has a writer of its own: while the other server reads nothing,
// a client's replies still go out at once; the link's frames then arrive
// whole and in order once it reads again.
TEST_F(LinkTransmit, APeerServerThatStopsReadingHoldsUpNoClient)
{
    Connection link = openLink();
    ASSERT_TRUE(link.open());
    common_.collisionDetector = detector_.get();
    const int linkSock = detector_->getSyncLinkSockfd();
    const int small = 4096;
    ASSERT_EQ(setsockopt(linkSock, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small)), 0);

    // A client of this server, entered in the client map as the receive
    // thread would.
    protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
    ASSERT_TRUE(listener.open());
    Connection client = Connection::connectTo("127.0.0.1", listener.port());
    Connection served = listener.accept(5000);
    ASSERT_TRUE(client.open() && served.open());
    const int clientSock = served.fd();
    {
        CTimedLockGuard guard(common_.clientMapLock);
        ClientData& record = common_.clientMap[clientSock];
        record.socket = clientSock;
        record.clientIp = protoclient::address("127.0.0.1");
        record.connectionId = 77;
    }

    constexpr unsigned kFrames = 200;
    for (unsigned i = 0; i < kFrames; ++i) queueForLink(patterned(kLargest, i));
    for (unsigned i = 0; i < 20; ++i) {
        queue(clientSock, patterned(100 + i, i), 77);
        Bytes got;
        ASSERT_EQ(client.readFrame(got, 3000), protoclient::ReadResult::Frame) << "reply " << i;
        EXPECT_EQ(got, patterned(100 + i, i));
    }

    for (unsigned i = 0; i < kFrames; ++i) {
        Bytes got;
        ASSERT_EQ(sealed_.read(link, got, 10000), protoclient::ReadResult::Frame) << "frame " << i;
        ASSERT_EQ(got, patterned(kLargest, i)) << "frame " << i;
    }
    CTimedLockGuard guard(common_.clientMapLock);
    common_.clientMap.erase(clientSock);
}

TEST_F(LinkTransmit, ARoleTheLinkDecidesIsSeenByAThreadReadingIt)
{
    // Both servers active; the other one switched later, so this one becomes
    // standby. Its database is out of reach: the replication step fails and
    // is logged, the role change stands and the link stays for the next pass.
    CconfServerData& settings = common_.confServerData;
    settings.siteMode = 1;
    settings.switchTime = htonl(1700000000);
    settings.databaseUser = "nobody-at-all";
    common_.collisionDetector = detector_.get();
    peerThread_ = std::thread([this] {
        Connection link = peer_.accept(10000);
        linkproof::Sealed sealed;
        if (!linkproof::answer(link, linkproof::Answer::Right, &sealed)) return;
        Bytes request;
        if (sealed.read(link, request, 10000) != protoclient::ReadResult::Frame) return;
        if (!protoclient::isSiteModeRequest(request)) return;
        sealed.send(link, protoclient::siteModeReply(protoclient::address("127.0.0.1"), 2, 1, 1700000100));
        link.waitClosed(10000);
    });

    // A handler thread choosing by the role, as the dispatcher does.
    std::atomic<bool> stop{false};
    std::atomic<unsigned> standbyReads{0};
    std::thread handler([&] {
        while (!stop)
            if (settings.siteMode != 1) ++standbyReads;
    });
    ::testing::internal::CaptureStderr();
    detector_->handleLinkBetweenServers();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(eventually([&] { return standbyReads > 0; }));
    stop = true;
    handler.join();

    EXPECT_EQ(settings.siteMode, 0);
    EXPECT_EQ(settings.previousSiteMode, 1);
    EXPECT_GE(detector_->getSyncLinkSockfd(), 0) << "a database failure is no failure of the link";
    detector_->closeSyncLinkSockfd();
}

}  // namespace
