/*
 * Exercises how messages are framed, queued and received, and which connection each queued frame
 * is made for. A send call puts a record on the outgoing queue and signals the manager; the
 * helpers here drain that queue, consume the wake-up and, for the receive tests, write the record
 * to a local socket pair as a length prefix plus payload. Later tests hold frames back, with a
 * second thread acting as another sender, and check what leaves at each release. Each test builds
 * its own common data, so queue, signal and client map start fresh. The queue helpers remove what
 * they report, so a second look shows just what was added since the first.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "ClientData.h"
#include "Cerror.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"
#include "protoClient.h"

namespace {

// A connected stream socket pair, closed at the end of the test.
struct SocketPair {
    // -1 marks a descriptor that is not open, so a failed socketpair or an already closed end is
    // skipped at destruction.
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair()
    {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    // Gives the reader end of stream once it has consumed the bytes already written. The
    // descriptor is reset to -1 so that the destructor does not close the same number twice, which
    // could hit an unrelated descriptor that has since taken it.
    void closeWriter()
    {
        close(fds[1]);
        fds[1] = -1;
    }
    int reader() const { return fds[0]; }
    int writer() const { return fds[1]; }
};

// Expects one write call to take everything. The tests write before they read, on one thread, so
// the data has to fit in the socket's buffer or the write would block. A failed assertion leaves
// this helper but not the calling test.
void writeAll(int fd, const void* data, std::size_t size)
{
    ASSERT_EQ(write(fd, data, size), static_cast<ssize_t>(size));
}

// The length travels as two bytes in network order: 5 goes out as 00 05.
void writePrefix(int fd, uint16_t length)
{
    const uint16_t prefix = htons(length);
    writeAll(fd, &prefix, sizeof(prefix));
}

// What the transmit side puts on the wire for one queue record.
void writeFrame(int fd, const msg& record)
{
    writePrefix(fd, record.length);
    writeAll(fd, record.payload, record.length);
}

// Neighbouring bytes differ and the pattern repeats only after 256 bytes, because 7 is odd: 3, 10,
// 17 and so on, with index 37 giving 262, which wraps to 6. A frame shifted by a few bytes or with
// a piece missing therefore fails the comparison.
std::vector<char> patterned(std::size_t size)
{
    std::vector<char> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

std::pair<int, msg> popOutgoing(CCommonData& common)
{
    std::pair<int, msg> item{};
    EXPECT_TRUE(common.incomingMessageToClientQueue.pop(item));
    // The wake-up that came with it (wake-ups merge: one may stand for several).
    pollfd wakeUp{common.managerSignal.GetWaitFD(), POLLIN, 0};
    // The zero-timeout poll comes first so that wait() is called only when a wake-up is pending.
    // With two queued records the first pop may consume the merged wake-up, and the second then
    // finds none.
    if (poll(&wakeUp, 1, 0) == 1) common.managerSignal.wait();
    return item;
}

// The name serves both as the suffix of the generated test name and as the printed parameter, so
// it must be unique within its suite and contain only characters valid in a test name.
struct FrameCase {
    const char* name;
    unsigned int length;
};
void PrintTo(const FrameCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameRoundTrip : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameRoundTrip, MessageQueuedThenFramedArrivesWhole)
{
    CCommonData common;
    SocketPair pair;
    const std::vector<char> message = patterned(GetParam().length);

    // The writer's descriptor doubles as the destination socket number. The send only queues the
    // record, and the test then plays the transmit side by writing the frame itself.
    ASSERT_EQ(sendMessage_old(pair.writer(), message.data(), static_cast<uint16_t>(message.size()), common), 0);
    const auto item = popOutgoing(common);
    EXPECT_EQ(item.first, pair.writer());
    writeFrame(pair.writer(), item.second);

    std::vector<char> buffer(MAX_MSG_LEN);
    ASSERT_EQ(recvMessage_old(pair.reader(), buffer.data()), static_cast<int>(message.size()));
    EXPECT_EQ(0, std::memcmp(buffer.data(), message.data(), message.size()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameRoundTrip,
                         ::testing::Values(FrameCase{"one_byte", 1}, FrameCase{"header_only", 8},
                                           FrameCase{"maximum_5000", 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two frames are written back to back: a zero length, then a one-byte frame. If the first read
// took even one byte too many, the second call would see a wrong length.
TEST(RecvMessage, EmptyFrameReturnsZeroAndReadsNothingFurther)
{
    SocketPair pair;
    writePrefix(pair.writer(), 0);
    writePrefix(pair.writer(), 1);
    writeAll(pair.writer(), "x", 1);

    std::vector<char> buffer(MAX_MSG_LEN, 'z');
    EXPECT_EQ(recvMessage_old(pair.reader(), buffer.data()), 0);
    // The buffer was filled with 'z', so zeros here prove that the call cleared the first two
    // bytes even though no payload arrived.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 0);
    // The next frame is still intact.
    EXPECT_EQ(recvMessage_old(pair.reader(), buffer.data()), 1);
    EXPECT_EQ(buffer[0], 'x');
}

// The frame length is what the prefix announces, and the buffer size is the limit passed to the
// receive call. Each case announces more than the limit allows.
struct OversizeCase {
    const char* name;
    uint16_t frameLength;
    unsigned int bufferSize;
};
void PrintTo(const OversizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecvOversize : public ::testing::TestWithParam<OversizeCase> {};

// The frame is refused before any message byte is written: nothing lands past
// the caller's buffer, marked here by a guard area behind it.
TEST_P(RecvOversize, RefusedWithoutWritingPastTheBuffer)
{
    const auto c = GetParam();
    SocketPair pair;
    writePrefix(pair.writer(), c.frameLength);
    // The whole announced body is made available, so a reader that ignored the limit would really
    // copy it and disturb the guard bytes instead of just waiting for data.
    const std::vector<char> body = patterned(c.frameLength);
    writeAll(pair.writer(), body.data(), body.size());

    std::vector<char> buffer(c.bufferSize + 64, 'g');
    EXPECT_THROW(recvMessage_old(pair.reader(), buffer.data(), c.bufferSize), Cerror);
    // The first two bytes are left out of the check, so the call may change them. With the 10-byte
    // buffer, indexes 2 to 73 must still hold 'g', which covers the rest of the buffer and the 64
    // guard bytes.
    for (std::size_t i = 2; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'g') << "byte " << i;
}

// Covers one byte over the longest accepted frame, the largest value a 16-bit prefix can hold, and
// a caller's limit below the general maximum: 11 bytes announced for a buffer of 10.
INSTANTIATE_TEST_SUITE_P(Bounds, RecvOversize,
                         ::testing::Values(OversizeCase{"frame_5001", 5001, MAX_MSG_LEN},
                                           OversizeCase{"frame_65535", 65535, MAX_MSG_LEN},
                                           OversizeCase{"small_buffer", 11, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// The line is the one the thrown Cerror must report; it tells a failure while reading the length
// from one while reading the message. These are line numbers in the receiving source, so moving
// code there can require changing them here.
struct BrokenCase {
    const char* name;
    std::vector<unsigned char> bytes;  // written, then the writer closes
    int line;
};
void PrintTo(const BrokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecvBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(RecvBroken, ThrowsAtOnceWithTheLineOfTheFailingRead)
{
    const auto& c = GetParam();
    SocketPair pair;
    if (!c.bytes.empty()) writeAll(pair.writer(), c.bytes.data(), c.bytes.size());
    // Closing the writer turns a read that would wait for more bytes into an end of stream, so the
    // test cannot hang on a truncated frame.
    pair.closeWriter();

    std::vector<char> buffer(MAX_MSG_LEN);
    try {
        recvMessage_old(pair.reader(), buffer.data());
        // Reached only if nothing was thrown; without it a receive that returned normally would
        // let the test pass.
        FAIL() << "no Cerror";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getLine(), c.line);
        EXPECT_EQ(e.getFile(), "../server/wexlCommon/wexlCommon");
    }
}

// No byte or just one leaves the two-byte length incomplete, giving 1270. With 00 05 the length is
// known to be 5, so zero or two message bytes before the close fail in the second read, giving
// 1280.
INSTANTIATE_TEST_SUITE_P(
    Peers, RecvBroken,
    ::testing::Values(BrokenCase{"nothing", {}, 1270}, BrokenCase{"one_length_byte", {0x00}, 1270},
                      BrokenCase{"closed_after_length", {0x00, 0x05}, 1280},
                      BrokenCase{"closed_mid_message", {0x00, 0x05, 'a', 'b'}, 1280}),
    [](const auto& info) { return std::string(info.param.name); });

// Socket -1 has no peer to look up, and the send still succeeds with address 0. Of the 6000 bytes
// the first 5000 are kept, and the call reports no error for the cut.
TEST(SendMessage, LongMessageIsCutTo5000AndPeerlessSocketGetsAddressZero)
{
    CCommonData common;
    const std::vector<char> message = patterned(6000);
    ASSERT_EQ(sendMessage_old(-1, message.data(), 6000, common), 0);
    const auto item = popOutgoing(common);
    EXPECT_EQ(item.second.length, 5000);
    EXPECT_EQ(item.second.peerIp, 0u);
    EXPECT_EQ(0, std::memcmp(item.second.payload, message.data(), 5000));
}

TEST(SendMessage, ShortRecordCarriesNoByteOfAnEarlierMessage)
{
    CCommonData common;
    const std::vector<char> longMessage(5000, 'L');
    sendMessage_old(-1, longMessage.data(), 5000, common);
    sendMessage_old(-1, "abc", 3, common);
    // Discards the long record so that the next pop yields the short one.
    popOutgoing(common);
    const auto item = popOutgoing(common);
    EXPECT_EQ(item.second.length, 3);
    // The record holds its own three bytes and nothing else.
    ASSERT_EQ(item.second.payload.size(), 3u);
    EXPECT_EQ(std::string(item.second.payload.data(), 3), "abc");
}

TEST(SendMessage, EmptyMessageIsRefusedAndNothingIsQueued)
{
    CCommonData common;
    // The pointer is valid and only the length is zero, so the refusal depends on the length
    // alone.
    EXPECT_THROW(sendMessage_old(-1, "x", 0, common), Cerror);
    EXPECT_EQ(common.incomingMessageToClientQueue.size(), 0u);
}

// A clock far in the past: a held lock's deadline has already run out.
time_t longAgo()
{
    // The epoch, passed to CCommonData as its clock, so a wait on a held lock gives up at once and
    // the test needs no real delay.
    return 0;
}

TEST(SendMessage, QueueLockThatRunsOutIsReportedAndSendsNoWakeUp)
{
    CCommonData common(longAgo);
    CTimedLock& lock = common.incomingMessageToClientQueue.timedLock();
    // The test holds the queue's lock itself, so the send below cannot get it and has to report
    // the timeout by throwing.
    ASSERT_TRUE(lock.lock());
    EXPECT_THROW(sendMessage_old(-1, "abc", 3, common), Cerror);
    lock.unlock();

    EXPECT_EQ(common.incomingMessageToClientQueue.size(), 0u);
    pollfd wakeUp{common.managerSignal.GetWaitFD(), POLLIN, 0};
    EXPECT_EQ(poll(&wakeUp, 1, 0), 0) << "no wake-up for an item that was not queued";
}

// --- one message to a set of sockets ---

struct Sent {
    int socket;
    std::string bytes;
    uint32_t peerIp;
    // Compared only as an address, to see whether records share storage, and never read through,
    // since the record it came from may be gone by then. Equality ignores it, which is why
    // expected values can pass nullptr.
    const char* block;  // where the record's bytes are held
    bool operator==(const Sent& other) const
    {
        return socket == other.socket && bytes == other.bytes && peerIp == other.peerIp;
    }
};
std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << "{" << s.socket << ", \"" << s.bytes << "\", " << s.peerIp << "}";
}

// Everything queued, in order, read without taking a copy of shared bytes.
std::vector<Sent> queuedRecords(CCommonData& common)
{
    // Pops until the queue is empty, so the records are gone afterwards. The manager's signal is
    // left alone, and a test can still count the wake-ups later.
    std::vector<Sent> out;
    std::pair<int, msg> item{};
    while (common.incomingMessageToClientQueue.pop(item)) {
        const msg& record = item.second;
        out.push_back({item.first, std::string(record.payload.data(), record.usableLength()), record.peerIp,
                       record.payload.data()});
    }
    return out;
}

// Wake-ups waiting for the manager (they merge: at most one).
int pendingWakeUps(CCommonData& common)
{
    // Counting consumes: each pending wake-up is taken with wait() before the next poll, so a
    // second call reports only newer ones.
    int count = 0;
    pollfd wakeUp{common.managerSignal.GetWaitFD(), POLLIN, 0};
    while (poll(&wakeUp, 1, 0) == 1) {
        common.managerSignal.wait();
        ++count;
    }
    return count;
}

class SendToAll : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTimedLockGuard guard(common.clientMapLock);
        common.clientMap[41] = ClientData(41, htonl(0x0A000029));
        common.clientMap[40] = ClientData(40, htonl(0x0A000028));
    }
    CCommonData common;
};

TEST_F(SendToAll, OneRecordPerSocketInTheirOrderSharingOneCopyWithOneWakeUp)
{
    // A socket the client map does not hold names no connection (and no
    // address): its record is dropped by the transmit thread.
    protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
    ASSERT_TRUE(listener.open());
    // A real connected socket is used for the unlisted entry. It does have a peer address, so the
    // expected 0 shows that the address is taken from the client map and not from the socket.
    protoclient::Connection client = protoclient::Connection::connectTo("127.0.0.1", listener.port());
    protoclient::Connection unlisted = listener.accept(5000);
    ASSERT_TRUE(unlisted.open());

    ASSERT_EQ(sendMessageToAll({41, unlisted.fd(), 40}, "notice", 6, common), 0);
    const std::vector<Sent> sent = queuedRecords(common);
    EXPECT_EQ(sent, (std::vector<Sent>{{41, "notice", htonl(0x0A000029), nullptr},
                                       {unlisted.fd(), "notice", 0u, nullptr},
                                       {40, "notice", htonl(0x0A000028), nullptr}}));
    ASSERT_EQ(sent.size(), 3u);
    // Equal addresses prove that the three records point at one block instead of three equal
    // copies.
    EXPECT_EQ(sent[0].block, sent[1].block);
    EXPECT_EQ(sent[0].block, sent[2].block);
    EXPECT_EQ(pendingWakeUps(common), 1);
}

TEST_F(SendToAll, HeldRecordsLeaveOnReleaseInOrderWithSingleSends)
{
    {
        // The holder lives only in this inner block, so its destructor releases the frames before
        // the queue is read below. Single sends and sends to a set are held in one common order.
        HeldReplies held(common);
        sendMessage_old(40, "a", 1, common);
        sendMessageToAll({40, 41}, "b", 1, common);
        sendMessage_old(41, "c", 1, common);
        EXPECT_EQ(common.incomingMessageToClientQueue.size(), 0u) << "nothing leaves before the release";
        EXPECT_EQ(pendingWakeUps(common), 0);
    }
    std::vector<std::pair<int, std::string>> order;
    for (const Sent& s : queuedRecords(common)) order.emplace_back(s.socket, s.bytes);
    EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{40, "a"}, {40, "b"}, {41, "b"}, {41, "c"}}));
    // Four frames leave in one release, yet the manager has a single wake-up to take.
    EXPECT_EQ(pendingWakeUps(common), 1);
}

// A thread of its own that runs what it is given, one step at a time, and
// returns when the step is done: a second handler lane.
class Lane {
public:
    Lane()
        : m_thread([this] {
              std::unique_lock<std::mutex> guard(m_lock);
              for (;;) {
                  // Waiting gives up the mutex, which lets run() store a step. Stop and step share
                  // this one condition variable with run()'s own wait, so every notification goes
                  // to all waiters and each rechecks its predicate.
                  m_wake.wait(guard, [this] { return m_step || m_stop; });
                  if (m_stop) return;
                  // The step runs with the mutex held, so a step must not call run() on its own
                  // lane: it would block forever. Clearing the step afterwards is what tells run()
                  // that it is done.
                  m_step();
                  m_step = nullptr;
                  m_wake.notify_all();
              }
          })
    {
    }
    // The flag is set under the mutex so the thread cannot miss it between testing its predicate
    // and going to sleep. The join then makes sure the thread has left before the members it uses
    // are destroyed.
    ~Lane()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // Blocks the caller until the step has finished, so the two threads take turns and the order
    // of sends is fixed. Because of that a step may capture the caller's locals by reference.
    void run(std::function<void()> step)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_step = std::move(step);
        m_wake.notify_all();
        m_wake.wait(guard, [this] { return !m_step; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::function<void()> m_step;
    bool m_stop = false;
    // Declared last on purpose: members are initialised in declaration order, and the thread uses
    // the mutex, the condition variable and the flags as soon as it starts.
    std::thread m_thread;
};

// Drains the queue, so successive calls give what left in between, not a running total.
std::vector<std::pair<int, std::string>> queuedOrder(CCommonData& common)
{
    std::vector<std::pair<int, std::string>> order;
    for (const Sent& s : queuedRecords(common)) order.emplace_back(s.socket, s.bytes);
    return order;
}

using Order = std::vector<std::pair<int, std::string>>;

// One unit holds its reply to connection 40 until its commit; another lane
// sends to 40 and 41 meanwhile, holding its own frames or not, and the two
// release in either order. What the other lane sent to 40 leaves after the
// held reply, and never before its own unit's release; 41 has nothing held
// ahead of it.
struct BehindCase {
    const char* name;
    bool otherHolds;
    bool otherReleasesFirst;
    // Each list holds only the frames that left since the previous check, in order; an empty list
    // means nothing new left.
    Order afterSends, afterFirstRelease, afterSecondRelease;
};
void PrintTo(const BehindCase& c, std::ostream* os)
{
    *os << c.name;
}
// The fixture is already a gtest Test, so the parameter comes in through the interface class
// instead of TestWithParam, which would add a second Test base.
class HeldBehind : public SendToAll, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(HeldBehind, FramesForAConnectionWithFramesHeldWaitBehindThem)
{
    const BehindCase& c = GetParam();
    Lane other;
    std::unique_ptr<HeldReplies> mine = std::make_unique<HeldReplies>(common);
    std::unique_ptr<HeldReplies> theirs;
    sendMessage_old(40, "r", 1, common);
    other.run([&] {
        // Created inside the step because holding applies to the thread that made the holder:
        // while the main thread holds, a lane without a holder still sends straight out.
        if (c.otherHolds) theirs = std::make_unique<HeldReplies>(common);
        sendMessage_old(40, "n", 1, common);
        sendMessage_old(41, "m", 1, common);
    });
    EXPECT_EQ(queuedOrder(common), c.afterSends);
    // The release runs on the lane that created the holder. When that lane holds nothing the
    // pointer is null and the reset does nothing, hence the empty last list in the first case.
    auto releaseTheirs = [&] { other.run([&] { theirs.reset(); }); };
    if (c.otherReleasesFirst) releaseTheirs();
    else mine.reset();
    EXPECT_EQ(queuedOrder(common), c.afterFirstRelease);
    if (c.otherReleasesFirst) mine.reset();
    else releaseTheirs();
    EXPECT_EQ(queuedOrder(common), c.afterSecondRelease);
    // Once both units are done no connection may keep an entry, or later frames for it would wait
    // behind nothing.
    EXPECT_TRUE(common.heldOutput.byConnection.empty());
}
// In the first case \"m\" leaves at once, while \"n\" waits for \"r\" and both go with the first
// release. In the second the other lane's release frees \"m\", but \"n\" stays until \"r\" has
// gone. In the third \"r\" leaves alone, and \"n\" and \"m\" wait for their own unit's release.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldBehind,
    ::testing::Values(BehindCase{"other_holds_nothing", false, false, {{41, "m"}}, {{40, "r"}, {40, "n"}}, {}},
                      BehindCase{"other_releases_first", true, true, {}, {{41, "m"}}, {{40, "r"}, {40, "n"}}},
                      BehindCase{"held_reply_released_first", true, false, {}, {{40, "r"}}, {{40, "n"}, {41, "m"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A login that starts again forgets what it held since its mark; what another
// lane sent behind the forgotten frames then leads, and leaves at once.
TEST_F(SendToAll, FramesForgottenByAHolderLetWhatWaitedBehindThemGo)
{
    Lane other;
    HeldReplies held(common);
    sendMessage_old(40, "kept", 4, common);
    // The mark is the number of frames held so far, here 1, so dropping from it keeps \"kept\" and
    // forgets both \"first try\" frames.
    const size_t mark = held.size();
    sendMessage_old(40, "first try", 9, common);
    sendMessage_old(41, "first try", 9, common);
    // This lane holds nothing itself, but its frame to 41 queues up behind the held \"first try\"
    // for the same connection, so the queue is still empty at the next check.
    other.run([&] { sendMessage_old(41, "n", 1, common); });
    EXPECT_EQ(queuedOrder(common), Order{});
    held.dropFrom(mark);
    EXPECT_EQ(held.size(), mark);
    // Dropping alone lets \"n\" out, before any release, because nothing is ahead of it on 41 any
    // more. Connection 40 still has \"kept\" held, so nothing leaves there.
    EXPECT_EQ(queuedOrder(common), (Order{{41, "n"}}));
    sendMessage_old(40, "again", 5, common);
    held.release();
    EXPECT_EQ(queuedOrder(common), (Order{{40, "kept"}, {40, "again"}}));
    EXPECT_TRUE(common.heldOutput.byConnection.empty());
}

// Either the call throws or it returns 0; in both outcomes the queue and the signal must stay
// untouched.
struct ToAllCase {
    const char* name;
    std::vector<int> sockets;
    uint16_t length;
    bool throws;
};
void PrintTo(const ToAllCase& c, std::ostream* os)
{
    *os << c.name;
}
class SendToAllEdges : public ::testing::TestWithParam<ToAllCase> {};

TEST_P(SendToAllEdges, NothingIsQueuedAndNobodyWoken)
{
    const ToAllCase& c = GetParam();
    CCommonData common;
    if (c.throws) EXPECT_THROW(sendMessageToAll(c.sockets, "x", c.length, common), Cerror);
    else EXPECT_EQ(sendMessageToAll(c.sockets, "x", c.length, common), 0);
    EXPECT_EQ(common.incomingMessageToClientQueue.size(), 0u);
    EXPECT_EQ(pendingWakeUps(common), 0);
}
// An empty set is accepted even with an empty message, so having no receivers outweighs the length
// check; the same zero length with two sockets throws.
INSTANTIATE_TEST_SUITE_P(Cases, SendToAllEdges,
                         ::testing::Values(ToAllCase{"no_socket", {}, 1, false},
                                           ToAllCase{"no_socket_empty_message", {}, 0, false},
                                           ToAllCase{"empty_message", {3, 4}, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The set is queued entirely or not at all: when the lock cannot be had, neither of the two
// records appears and the manager is not signalled.
TEST(SendToAllLock, AQueueLockThatRunsOutQueuesNoneOfThem)
{
    CCommonData common(longAgo);
    CTimedLock& lock = common.incomingMessageToClientQueue.timedLock();
    ASSERT_TRUE(lock.lock());
    EXPECT_THROW(sendMessageToAll({-1, -2}, "abc", 3, common), Cerror);
    lock.unlock();
    EXPECT_EQ(common.incomingMessageToClientQueue.size(), 0u);
    EXPECT_EQ(pendingWakeUps(common), 0);
}

// Shared bytes are never written: a record written through gets its own copy.
TEST(SharedPayload, WritingThroughOneRecordLeavesEveryOtherAsItWas)
{
    const FramePayload original = FramePayload::shared("abc", 3);
    FramePayload first = original.sharedCopy();
    const FramePayload second = original.sharedCopy();
    ASSERT_TRUE(first.isShared());
    EXPECT_EQ(first.size(), 3u);

    // Writable access is what detaches the record: it gets its own copy before the byte changes.
    // The other two are const, so reading them leaves them on the shared block.
    first.data()[0] = 'X';
    EXPECT_FALSE(first.isShared());
    EXPECT_EQ(std::string(first.data(), 3), "Xbc");
    EXPECT_EQ(std::string(second.data(), 3), "abc");
    EXPECT_EQ(std::string(original.data(), 3), "abc");
    // A plain copy holds bytes of its own.
    const FramePayload copied = second;
    EXPECT_FALSE(copied.isShared());
    EXPECT_NE(copied.data(), second.data());
}

TEST(FillMsgHeader, WritesGroupIdServerSourceAndDestinationOnly)
{
    WEXLCHeader header;
    // The filler marks bytes the call does not write. The value 18 shows up as 0x12 in the first
    // byte, the next three become 1, and the last four must still be 0xAB.
    std::memset(&header, 0xAB, sizeof(header));
    FillMsgHeader(header, 18, 1, 1);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&header);
    const unsigned char expected[8] = {0x12, 0x01, 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xAB};
    EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof(expected)));
}

// --- the connection a frame is made for ---

enum class Naming { OwnAnswer, OtherSocket, NoHolder, Explicit, ToAllOwn, ToAllOther, Worker };
// Pairs a way of sending with a destination and the connection number the queued frame must carry.
struct NamingCase {
    const char* name;
    Naming naming;
    int socket;         // where the frame goes
    uint64_t expected;  // the connection it is made for (0: none)
    friend void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }
};
class FrameConnection : public ::testing::TestWithParam<NamingCase> {
protected:
    // Socket 41 now belongs to connection 9, while the test serves a message from connection 7 on
    // the same number. A frame marked 9 would hand the answer to the newcomer, so the two numbers
    // must differ for the test to tell them apart.
    void SetUp() override
    {
        CTimedLockGuard guard(common.clientMapLock);
        common.clientMap[41] = ClientData(41, htonl(0x0A000029));
        common.clientMap[41].connectionId = 9;  // took the number after connection 7 left
        common.clientMap[40] = ClientData(40, htonl(0x0A000028));
        common.clientMap[40].connectionId = 8;
    }
    CCommonData common;
};

TEST_P(FrameConnection, IsTheServedOneOnItsOwnSocketElseTheHolderNow)
{
    const NamingCase c = GetParam();
    {
        // The lane serves a message that connection 7 sent on 41 before it left.
        const ServingConnection serving(ConnectionRef{41, 7});
        switch (c.naming) {
        case Naming::OwnAnswer:
        case Naming::OtherSocket:
        case Naming::NoHolder:
            sendMessage_old(c.socket, "x", 1, common);
            break;
        case Naming::Explicit:
            // A connection named by the caller takes precedence over both the one being served, 7,
            // and the present holder, 9.
            sendMessage_old(ConnectionRef{c.socket, 5}, "x", 1, common);
            break;
        case Naming::ToAllOwn:
        case Naming::ToAllOther:
            sendMessageToAll({c.socket}, "x", 1, common);
            break;
        case Naming::Worker:
            // The job may run on the worker after the serving scope has ended, yet 7 is expected,
            // so the served connection has to travel with the posted work. The case is captured by
            // value.
            common.configFileWorker.post([this, c] { sendMessage_old(c.socket, "x", 1, common); });
            break;
        }
    }
    // Waits for the deferred send, which otherwise might not have reached the queue when its size
    // is checked. In the other cases the worker has nothing to do.
    ASSERT_TRUE(common.configFileWorker.waitIdle(5000));
    ASSERT_EQ(common.incomingMessageToClientQueue.size(), 1u);
    const auto item = popOutgoing(common);
    EXPECT_EQ(item.first, c.socket);
    EXPECT_EQ(item.second.connectionId, c.expected);
    EXPECT_FALSE(item.second.toLink) << "nothing sent to a socket is for the peer's link";
}
// On socket 41 the frame follows the served connection 7. Socket 40 is not the one being served,
// so its holder 8 is looked up, and 42 has no entry in the map and yields 0.
INSTANTIATE_TEST_SUITE_P(
    Ways, FrameConnection,
    ::testing::Values(NamingCase{"AnswerToTheSender", Naming::OwnAnswer, 41, 7},
                      NamingCase{"ToAnotherSocket", Naming::OtherSocket, 40, 8},
                      NamingCase{"ToANumberNoOneHolds", Naming::NoHolder, 42, 0},
                      NamingCase{"NamedByTheCaller", Naming::Explicit, 41, 5},
                      NamingCase{"ToASetWithTheSender", Naming::ToAllOwn, 41, 7},
                      NamingCase{"ToASetWithoutIt", Naming::ToAllOther, 40, 8},
                      NamingCase{"FromDeferredWork", Naming::Worker, 41, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a link the call returns -1 instead of throwing. Once the link is set, the record takes
// both the socket, 17, and the connection number, 123, from it and is flagged as meant for the
// link.
TEST(SendToLink, NothingIsQueuedWithoutALinkAndAFrameForItNamesItsGeneration)
{
    CCommonData common;
    EXPECT_EQ(sendMessageToLink("x", 1, common), -1);
    EXPECT_EQ(common.incomingMessageToClientQueue.size(), 0u);
    common.outboundLink.set(ConnectionRef{17, 123});
    EXPECT_EQ(sendMessageToLink("y", 1, common), 0);
    const auto item = popOutgoing(common);
    EXPECT_EQ(item.first, 17);
    EXPECT_EQ(item.second.connectionId, 123u);
    EXPECT_TRUE(item.second.toLink);
}

TEST_F(SendToAll, AFailedUnitDropsWhatItHeldForItsRequesterOnlyNotForTheNextOnItsNumber)
{
    try {
        // The second argument names the requester. When the exception unwinds this scope, the
        // destructor drops frames held for exactly that connection and lets the others go, so
        // \"a\" is lost while \"b\", on the same socket but for connection 9, still leaves.
        HeldReplies held(common, ConnectionRef{41, 7});
        sendMessage_old(ConnectionRef{41, 7}, "a", 1, common);
        sendMessage_old(ConnectionRef{41, 9}, "b", 1, common);
        sendMessage_old(40, "c", 1, common);
        throw std::runtime_error("the unit failed");
    } catch (const std::runtime_error&) {
    }
    const std::vector<Sent> sent = queuedRecords(common);
    // The frame naming connection 9 carries address 0 even though the map has an entry for socket
    // 41; the one sent to plain socket 40 gets its address from the map.
    EXPECT_EQ(sent, (std::vector<Sent>{{41, "b", 0u, nullptr}, {40, "c", htonl(0x0A000028), nullptr}}));
    CStdMutexLock guard(common.heldOutput.lock);
    EXPECT_TRUE(common.heldOutput.byConnection.empty());
}

}  // namespace
