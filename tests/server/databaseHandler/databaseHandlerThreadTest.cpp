// The database-handler thread with the real receive, manager and transmit
// threads: client records are only ever stored back over their own
// connection, and a session that the database dropped is opened again.
#include <pthread.h>

#include <cstring>

#include "handlerThreadsFixture.h"

namespace {

using namespace handlerfixture;

using DatabaseHandler = HandlerThreads;

TEST_F(DatabaseHandler, AMessageForARemovedClientCreatesNoRecord)
{
    // A message still queued for a connection whose record is gone.
    std::pair<int, msg> record;
    record.first = 9999;
    record.second.length = 8;
    record.second.payload.resize(8);
    record.second.payload[0] = 26;  // accepted and ignored: it would be stored back
    ASSERT_TRUE(common_.outgoingMessageFromClientQueue.push(record));
    common_.databaseHandlerSignal.send();
    ASSERT_TRUE(eventually([&] { return common_.outgoingMessageFromClientQueue.size() == 0; }));

    // One handler thread: once a later loss is handled, the message was too.
    Connection sentinel;
    const int sock = registeredClient(sentinel);
    dropAndWait(sentinel, sock);
    EXPECT_FALSE(known(9999));
}

TEST_F(DatabaseHandler, HandledMessagesKeepTheirClientsRecord)
{
    Connection c = connectClient();
    const int sock = serverSocketOf(c);
    for (uint8_t group : {26, 12, 27})  // accepted, refused (no handler), accepted
        ASSERT_TRUE(c.sendFrame(protoclient::message(group, 0, 6, 1)));
    ASSERT_TRUE(eventually([&] {
        return common_.incomingMessageFromClientQueue.size() == 0 && common_.outgoingMessageFromClientQueue.size() == 0;
    }));
    Connection sentinel;
    const int other = registeredClient(sentinel);
    dropAndWait(sentinel, other);
    ASSERT_TRUE(known(sock));
    CTimedLockGuard guard(common_.clientMapLock);
    EXPECT_EQ(common_.clientMap[sock].socket, sock);
    EXPECT_EQ(common_.clientMap[sock].clientIp, inet_addr("127.0.0.1"));
}

// A task handed to the thread runs on it, after the frames that were queued
// before it, and its caller returns only once it has run.
TEST_F(DatabaseHandler, ATaskRunsOnTheThreadAfterTheFramesQueuedBeforeIt)
{
    const uint64_t droppedBefore = handler_->messagesDropped();
    std::pair<int, msg> record;
    record.first = 9998;  // no such connection: the frame is dropped
    record.second.length = 8;
    record.second.payload.resize(8);
    record.second.payload[0] = 26;
    ASSERT_TRUE(common_.outgoingMessageFromClientQueue.push(record));  // no wake-up of its own

    const pthread_t caller = pthread_self();
    bool onOtherThread = false;
    uint64_t droppedThen = 0;
    ASSERT_TRUE(handler_->runOnThread([&] {
        onOtherThread = !pthread_equal(pthread_self(), caller);
        droppedThen = handler_->messagesDropped();
    }));
    EXPECT_TRUE(onOtherThread);
    EXPECT_EQ(droppedThen, droppedBefore + 1);
    EXPECT_EQ(onHandler([] { return 41 + 1; }), 42);
}

TEST_F(DatabaseHandler, ASessionKilledByTheDatabaseIsOpenedAgain)
{
    const unsigned long killed = handler_->database().connection().thread_id();
    ASSERT_NE(killed, 0u);
    exec("kill " + std::to_string(killed));

    // The first loss meets the dropped session: its registration cannot move.
    Connection first;
    const int firstSock = registeredClient(first);
    dropAndWait(first, firstSock);
    EXPECT_EQ(liveRows(firstSock), 1);

    // The next one is handled on a fresh session.
    Connection second;
    const int secondSock = registeredClient(second);
    dropAndWait(second, secondSock);
    EXPECT_EQ(liveRows(secondSock), 0);
    EXPECT_EQ(historyRows(secondSock), 1);
    EXPECT_EQ(number("select count(*) from information_schema.processlist where id=" + std::to_string(killed)), 0);
}

}  // namespace
