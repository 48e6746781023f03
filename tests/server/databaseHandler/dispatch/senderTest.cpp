/*
 * Checks the message sender without a network or a database: a test fills the sender's socket
 * sets, has it send, and then drains the queue meant for the transmit side to see which sockets
 * were addressed, in which order and with which bytes. The sets and the queue live in one
 * CCommonData that the sender and the tests share, so a test can look at both sides. Other tests
 * cover the membership rules of the sets, the closing of descriptors, and what a logout or a
 * failed queueing returns or throws.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "omcMsgSender.h"

namespace {

// A sender on a database object that never connects: the sets and the queueing
// need no database, and anything that did reach it would fail with a Cerror.
struct Unconnected {
    // Members are constructed in this order: the database takes a pointer to common and the sender
    // refers to both, so common has to come first, and it is destroyed last.
    CCommonData common;
    SqlFunctiond database{&common};
    COMCMsgSender sender{common, database};
};

// Sockets and records queued for the transmit side, in queue order.
struct Queued {
    int socket;
    std::vector<char> message;
};
// Empties the queue on the calling thread, so a second call returns only what was queued since the
// first.
std::vector<Queued> drain(CCommonData& common)
{
    std::vector<Queued> out;
    std::pair<int, msg> item{};
    while (common.incomingMessageToClientQueue.pop(item)) {
        // Wake-ups merge: one may stand for several items.
        pollfd wakeUp{common.managerSignal.GetWaitFD(), POLLIN, 0};
        // The zero timeout makes poll return at once, so wait() is called only when a wake-up is
        // pending. With three items behind one wake-up, the first pass consumes it and the other
        // two skip the wait.
        if (poll(&wakeUp, 1, 0) == 1) common.managerSignal.wait();
        // Copies exactly `length` bytes, so the result stays valid when the next pop overwrites
        // the item.
        out.push_back({item.first, std::vector<char>(item.second.payload.data(), item.second.payload.data() + item.second.length)});
    }
    return out;
}
std::vector<int> sockets(const std::vector<Queued>& queued)
{
    std::vector<int> out;
    for (const auto& q : queued) out.push_back(q.socket);
    return out;
}

class Sender : public ::testing::Test {
protected:
    // Declared before the two references, which bind to its members.
    Unconnected unconnected;
    CCommonData& common = unconnected.common;
    COMCMsgSender& sender = unconnected.sender;
    char message[16] = "hello";
};

struct BroadcastCase {
    const char* name;
    // Plain function pointers suffice because the lambdas in the table capture nothing.
    void (*fill)(COMCMsgSender&);
    void (*send)(COMCMsgSender&, const char*, uint16_t);
    // Compared as a sequence, so the order of queueing counts as well as the membership.
    std::vector<int> reached;
};
void PrintTo(const BroadcastCase& c, std::ostream* os)
{
    *os << c.name;
}

class Broadcast : public ::testing::TestWithParam<BroadcastCase> {};

TEST_P(Broadcast, ReachesEveryMemberButTheOriginator)
{
    Unconnected u;
    GetParam().fill(u.sender);
    GetParam().send(u.sender, "hi", 2);
    EXPECT_EQ(sockets(drain(u.common)), GetParam().reached);
}

void acpsAndCards(COMCMsgSender& s)
{
    // Inserted out of order, while the cases expect ascending order. Socket 5 is also a card, so a
    // broadcast that mixed up the two sets would show in the result.
    for (int sock : {9, 5, 7}) s.insertOmcClientSock(sock, sMsgsVer{});
    for (int sock : {5, 11}) s.insertCardsClientSock(sock);
    for (int sock : {20, 21}) s.insertCSCSock(sock);
    s.insertConfMakerSock(30);
    s.insertSwOnlyGUsSock(40);
}

INSTANTIATE_TEST_SUITE_P(
    Sets, Broadcast,
    ::testing::Values(
        BroadcastCase{"acps_skip_originator", acpsAndCards,
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllACPs(m, l, 7); }, {5, 9}},
        BroadcastCase{"acps_minus_one_skips_none", acpsAndCards,
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllACPs(m, l, -1); }, {5, 7, 9}},
        BroadcastCase{"cards_skip_originator", acpsAndCards,
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllCardsClients(m, l, 11); }, {5}},
        BroadcastCase{"csc_reaches_all", acpsAndCards,
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllCSCClients(m, l); }, {20, 21}},
        BroadcastCase{"config_makers", acpsAndCards,
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllConfigMakers(m, l); }, {30}},
        BroadcastCase{"sw_only_skip_originator", acpsAndCards,
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllSWOnlyClients(m, l, 40); }, {}},
        BroadcastCase{"empty_set_sends_nothing", [](COMCMsgSender&) {},
                      [](COMCMsgSender& s, const char* m, uint16_t l) { s.send2AllACPs(m, l, -1); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FanOutCase {
    const char* name;
    std::set<int> sockets;
    int batchSize;
    int interval;
    // Field values in host byte order, one per socket in ascending socket order.
    std::vector<uint32_t> fieldPerSocket;
    // What the caller's own buffer holds after the call, since the field is stepped in place.
    uint32_t fieldAtEnd;
};
void PrintTo(const FanOutCase& c, std::ostream* os)
{
    *os << c.name;
}

class FanOut : public ::testing::TestWithParam<FanOutCase> {};

// The release-download shape: a 77-byte message whose big-endian u32 at bytes
// 29..32 tells each card how long to wait before it starts.
TEST_P(FanOut, EachBatchGetsTheFieldAsItStoodThenItSteps)
{
    const auto& c = GetParam();
    Unconnected u;
    CCommonData& common = u.common;
    COMCMsgSender& sender = u.sender;
    char message[77];
    // The filler makes a write outside the four field bytes visible: bytes 28 and 33 are checked
    // against it afterwards.
    std::memset(message, 0x5A, sizeof(message));
    std::memset(message + 29, 0, 4);

    sender.parallelSendAllSockSet(c.sockets, message, sizeof(message), message + 29, c.batchSize, c.interval);

    const auto queued = drain(common);
    // Has to stop the test on a mismatch, because the loop indexes fieldPerSocket and advances the
    // set's iterator by the queue's size.
    ASSERT_EQ(queued.size(), c.fieldPerSocket.size());
    auto socket = c.sockets.begin();
    for (std::size_t i = 0; i < queued.size(); ++i, ++socket) {
        EXPECT_EQ(queued[i].socket, *socket);
        uint32_t field;
        // Offset 29 is not aligned for a uint32_t, hence the copy.
        std::memcpy(&field, queued[i].message.data() + 29, 4);
        EXPECT_EQ(ntohl(field), c.fieldPerSocket[i]) << "socket " << *socket;
        EXPECT_EQ(queued[i].message[33], 0x5A) << "the bytes behind the field stay as they were";
    }
    uint32_t field;
    std::memcpy(&field, message + 29, 4);
    EXPECT_EQ(ntohl(field), c.fieldAtEnd);
    EXPECT_EQ(message[33], 0x5A);
    EXPECT_EQ(message[28], 0x5A);
}

// A batch that is not full still steps the field: five sockets in twos get 0, 0, 30, 30, 60, and
// the buffer ends at 90. Likewise two sockets in a batch of five leave 30, but an empty set leaves
// 0.
INSTANTIATE_TEST_SUITE_P(
    Batches, FanOut,
    ::testing::Values(FanOutCase{"five_sockets_batch_2_interval_30", {3, 4, 8, 10, 12}, 2, 30, {0, 0, 30, 30, 60}, 90},
                      FanOutCase{"batch_larger_than_set", {3, 4}, 5, 30, {0, 0}, 30},
                      FanOutCase{"empty_set_leaves_field", {}, 2, 30, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sender, FanOutWithoutTimeFieldIsAPlainBroadcast)
{
    // With no field to step, the batch size and the interval change nothing in what is queued.
    sender.parallelSendAllSockSet(std::set<int>{6, 2, 4}, message, 5, nullptr, 1, 1);
    EXPECT_EQ(sockets(drain(common)), (std::vector<int>{2, 4, 6}));
}

struct VersionCase {
    const char* name;
    uint16_t version;
    bool inV1;
    bool inV2;
};
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class AcpVersionSets : public ::testing::TestWithParam<VersionCase> {};

TEST_P(AcpVersionSets, SocketGoesToItsVersionSetAndAlwaysToAllAcps)
{
    Unconnected u;
    CCommonData& common = u.common;
    COMCMsgSender& sender = u.sender;
    sMsgsVer version;
    version.version = GetParam().version;
    EXPECT_EQ(sender.insertOmcClientSock(8, version), 8);
    EXPECT_TRUE(common.acpClientSockets.contains(8));
    EXPECT_EQ(common.acpV1ClientSockets.contains(8), GetParam().inV1);
    EXPECT_EQ(common.acpV2ClientSockets.contains(8), GetParam().inV2);

    // One removal has to clear the version set too, or the socket would remain in V1 or V2 after
    // leaving the general set.
    sender.removeOmcClientSock(8);
    EXPECT_EQ(sender.getConnectedOmcClientsNum(), 0);
    EXPECT_EQ(common.acpV1ClientSockets.size() + common.acpV2ClientSockets.size(), 0u);
}

// Version 0 belongs to neither version set, and 7 shows that versions above 2 count as V2.
INSTANTIATE_TEST_SUITE_P(Versions, AcpVersionSets,
                         ::testing::Values(VersionCase{"version_0", 0, false, false},
                                           VersionCase{"version_1", 1, true, false},
                                           VersionCase{"version_2", 2, false, true},
                                           VersionCase{"version_7", 7, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Sender, RemoveAllClientSocketsKeepsCardAndSwOnlyMembership)
{
    sender.insertOmcClientSock(5, sMsgsVer{});
    sender.insertCardsClientSock(5);
    sender.insertConfMakerSock(5);
    sender.insertCSCSock(5);
    sender.insertSwOnlyGUsSock(5);
    // Takes the socket out of the ACP, configuration maker and CSC sets only; the two checks at
    // the end find it still among the cards and the software-only units.
    EXPECT_EQ(sender.removeAllClientSockets(5), 0);
    EXPECT_EQ(sender.getConnectedOmcClientsNum() + sender.getConnectedConfMakerNum() + sender.getConnectedCSCsNum(), 0);
    EXPECT_EQ(sender.getConnectedCardsNum(), 1);
    EXPECT_TRUE(common.swOnlyGuSockets.contains(5));
}

TEST_F(Sender, CloseSocketOnMinusOneClosesNothing)
{
    int sock = -1;
    EXPECT_EQ(sender.CloseSocket(sock), 0);
    EXPECT_EQ(sock, -1);
}

TEST_F(Sender, CloseSocketClosesAKnownSocketAndClearsTheVariable)
{
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    // CloseSocket overwrites its argument with -1, so the number is kept to ask the kernel about
    // it afterwards.
    const int original = sock;
    EXPECT_EQ(sender.CloseSocket(sock), 0);
    EXPECT_EQ(sock, -1);
    EXPECT_EQ(fcntl(original, F_GETFD), -1) << "descriptor closed";
}

// Broadcasting while the set changes is tested over real connections in
// dispatch/senderWireTest.cpp.

// No user on the connection: nothing to write, so the database is not asked.
TEST_F(Sender, LogoutOfAnEmptyRecordNeedsNoDatabase)
{
    ClientData client(12, 0);
    // 1 means there was no user to log out, as opposed to an exception when the database is needed
    // but cannot be reached.
    EXPECT_EQ(sender.HandleUserLogout(client), 1);
}

TEST_F(Sender, LogoutThatCannotReachTheDatabaseFails)
{
    ClientData client(12, 0);
    // Setting a user is what gets the logout past the empty-record exit and on to the database.
    client.connectedUser.setUserData("alice", 501, 2);
    EXPECT_THROW(sender.HandleUserLogout(client), Cerror);
}

TEST_F(Sender, FailedQueueingThrowsOnlyWhenAsked)
{
    // A length of 0 is refused; the last argument chooses between -1 and a Cerror. Neither refusal
    // leaves anything in the queue, so the drain finds just the five-byte message.
    EXPECT_EQ(sender.sendMessage(3, message, 0, false), -1);
    EXPECT_THROW(sender.sendMessage(3, message, 0, true), Cerror);
    EXPECT_EQ(sender.sendMessage(3, message, 5, false), 0);
    EXPECT_EQ(drain(common).size(), 1u);
}

}  // namespace
