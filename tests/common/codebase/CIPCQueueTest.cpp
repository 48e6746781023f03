/*
 * Checks CIPCQueue against real System V message queues, reading the outcome back with plain
 * msgget, msgrcv and msgctl calls. The fixture gives each test a key and removes the queue under
 * it both before and after, so leftovers of an aborted run cannot leak in. A test sends through
 * the class, then inspects what the kernel holds: the bytes, the message count, or whether the key
 * still resolves.
 */
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CIPCQueue.h"
#include "Cerror.h"

namespace {

// Laid out as msgrcv requires: a long for the type, then the bytes. The text has room for 2048, so
// a 2000-byte message that was not cut would arrive whole and be noticed.
struct Received {
    long type;
    char text[2048];
};

// A key of its own for each test; the queue is removed at the end.
class IpcQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int serial = 0;
        // The low 16 bits of the process id sit above an 8-bit serial, so test processes running
        // side by side get different keys. Process 0x1234 in its first test gives 0x5f123401.
        key_ = 0x5f000000 | ((getpid() & 0xffff) << 8) | (++serial & 0xff);
        removeQueue();
    }
    void TearDown() override { removeQueue(); }
    void removeQueue()
    {
        // Flags of 0 make this a pure lookup: a queue that does not exist yields -1 instead of
        // being created.
        const int id = msgget(key_, 0);
        if (id != -1) msgctl(id, IPC_RMID, nullptr);
    }
    // Takes one message without waiting; returns its size, -1 when none.
    ssize_t receive(Received& message)
    {
        const int id = msgget(key_, 0);
        if (id == -1) return -1;
        // Type 0 takes the oldest message whatever its type, and the size passed leaves out the
        // leading long.
        return msgrcv(id, &message, sizeof(message.text), 0, IPC_NOWAIT);
    }
    int key_ = 0;
};

TEST_F(IpcQueue, MessageTravelsFromAnotherProcess)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // An assertion failing in the child would not reach the parent, so the outcome travels as
        // the exit code. _exit also keeps the child from running the exit handlers it inherited.
        try {
            CIPCQueue queue(key_, false, false);
            queue.Send("hello from the child", 20);
        } catch (...) {
            _exit(2);
        }
        _exit(0);
    }
    int status = 0;
    // Reaping the child first guarantees that the message is queued before the receive below,
    // which does not wait.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Received message{};
    ASSERT_EQ(receive(message), 20);
    EXPECT_EQ(message.type, 1);
    EXPECT_EQ(std::string(message.text, 20), "hello from the child");
}

TEST_F(IpcQueue, VanishedQueueIsRecreatedAndTheMessageDelivered)
{
    CIPCQueue queue(key_, false, false);
    const int firstId = queue.queueId();
    // Removes the queue behind the object's back, so the id it holds is stale when Send runs.
    ASSERT_EQ(msgctl(firstId, IPC_RMID, nullptr), 0);

    EXPECT_EQ(queue.Send("again", 5), 0);
    EXPECT_NE(queue.queueId(), firstId);
    Received message{};
    ASSERT_EQ(receive(message), 5);
    EXPECT_EQ(std::string(message.text, 5), "again");
}

struct LengthCase {
    unsigned int sent;
    ssize_t received;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << "sent " << c.sent; }
};
class IpcQueueLength : public IpcQueue, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(IpcQueueLength, MessagesAreCutAt1024Bytes)
{
    std::vector<char> data(GetParam().sent);
    // The pattern repeats only every 256 bytes, so shifted or overwritten content fails the
    // comparison.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    CIPCQueue queue(key_, false, false);
    EXPECT_EQ(queue.Send(data.data(), GetParam().sent), 0);
    Received message{};
    ASSERT_EQ(receive(message), GetParam().received);
    EXPECT_EQ(std::memcmp(message.text, data.data(), GetParam().received), 0);
}
INSTANTIATE_TEST_SUITE_P(Lengths, IpcQueueLength,
                         ::testing::Values(LengthCase{1, 1}, LengthCase{1023, 1023}, LengthCase{1024, 1024},
                                           LengthCase{2000, 1024}));

TEST_F(IpcQueue, FullQueueWithNoWaitDropsTheMessage)
{
    CIPCQueue queue(key_, false, true);
    msqid_ds state{};
    ASSERT_EQ(msgctl(queue.queueId(), IPC_STAT, &state), 0);
    state.msg_qbytes = 2048;  // room for two full messages
    ASSERT_EQ(msgctl(queue.queueId(), IPC_SET, &state), 0);

    const std::vector<char> data(1024, 'q');
    // The third send finds 2048 of 2048 bytes used. It still returns 0, so the drop shows only in
    // the message count below.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(queue.Send(data.data(), data.size()), 0);
    ASSERT_EQ(msgctl(queue.queueId(), IPC_STAT, &state), 0);
    EXPECT_EQ(state.msg_qnum, 2u);
}

TEST_F(IpcQueue, RemovedOnDestructionWhenAsked)
{
    { CIPCQueue keep(key_, false, false); }
    EXPECT_NE(msgget(key_, 0), -1);
    { CIPCQueue removing(key_, true, false); }
    EXPECT_EQ(msgget(key_, 0), -1);
}

TEST_F(IpcQueue, CopyingIsRefused)
{
    CIPCQueue queue(key_, false, false);
    CIPCQueue other(key_, false, false);
    try {
        CIPCQueue copy(queue);
        ADD_FAILURE() << "copied";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getText(), "CIPCQueue::copy() NYI");
    }
    // Assigning from a different queue throws, while assigning an object to itself passes without
    // an exception.
    EXPECT_THROW(other = queue, Cerror);
    CIPCQueue& self = queue;
    EXPECT_NO_THROW(queue = self);
}

}  // namespace
