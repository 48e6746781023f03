// The database-handler thread with the real receive, manager and transmit
// threads: client records are only ever stored back over their own
// connection, a session that the database dropped is opened again, and the
// mode gate holds a reload off while the thread works and the thread's work
// off while a reload runs.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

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
    ASSERT_TRUE(common_.lane(0).messages.push(record));
    common_.databaseHandlerSignal.send();
    ASSERT_TRUE(eventually([&] { return common_.lane(0).messages.size() == 0; }));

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
        return common_.incomingMessageFromClientQueue.size() == 0 && common_.lane(0).messages.size() == 0;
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
    ASSERT_TRUE(common_.lane(0).messages.push(record));  // no wake-up of its own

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

    // The first loss meets the dropped session: its registration cannot move
    // then, and goes once the session is open again (the lane's retry).
    Connection first;
    const int firstSock = registeredClient(first);
    dropAndWait(first, firstSock);
    EXPECT_TRUE(eventually([&] { return liveRows(firstSock) == 0; })) << "the row left by the loss stays";

    // The next one is handled on a fresh session.
    Connection second;
    const int secondSock = registeredClient(second);
    dropAndWait(second, secondSock);
    EXPECT_EQ(liveRows(secondSock), 0);
    // On the same number the first's row, left behind, went to the history
    // before the second wrote its own.
    EXPECT_EQ(historyRows(secondSock), secondSock == firstSock ? 2 : 1);
    EXPECT_EQ(liveRows(firstSock), 0);
    EXPECT_EQ(number("select count(*) from information_schema.processlist where id=" + std::to_string(killed)), 0);
}

// The supervisor's shut of the mode gate (as a reload makes it) returns only
// once the task running on the handler thread has ended.
TEST_F(DatabaseHandler, AShutOfTheModeGateWaitsForTheTaskOnTheThread)
{
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::thread caller([&] {
        handler_->runOnThread([&] {
            started = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    const bool running = eventually([&] { return started.load(); });
    const int insideWhileRunning = common_.modeGate.inside();
    std::atomic<bool> shutReturned{false};
    std::thread supervisor([&] {
        common_.modeGate.shut();
        shutReturned = true;
    });
    const bool shut = eventually([&] { return common_.modeGate.isShut(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool waitedForTheTask = !shutReturned;
    release = true;
    const bool returnedAfterIt = eventually([&] { return shutReturned.load(); });
    caller.join();
    supervisor.join();

    EXPECT_TRUE(running);
    EXPECT_EQ(insideWhileRunning, 1) << "the task runs inside the gate";
    EXPECT_TRUE(shut);
    EXPECT_TRUE(waitedForTheTask) << "the shut waits while the task runs";
    EXPECT_TRUE(returnedAfterIt) << "and returns once it has ended";
    EXPECT_EQ(common_.modeGate.inside(), 0);
    common_.modeGate.open();
    EXPECT_EQ(onHandler([] { return 7; }), 7) << "tasks run again once the gate is open";
}

// A message and the loss of its connection that reach the handler while the
// mode gate is shut (a reload runs) are handled only once it opens.
TEST_F(DatabaseHandler, WorkThatComesWhileTheModeGateIsShutWaitsUntilItOpens)
{
    Connection c;
    const int sock = registeredClient(c);
    ASSERT_FALSE(common_.modeGate.shut()) << "the handler is idle: nothing to wait for";
    const uint64_t before = framesTaken();
    ASSERT_TRUE(c.sendFrame(protoclient::message(26, 0, 6, 1)));  // accepted and ignored
    // Received and handed on to the handler thread, which holds it at the gate.
    const bool handedOn = eventually([&] {
        return common_.queuedFramesOf(sock) == 1 && common_.incomingMessageFromClientQueue.size() == 0 &&
               common_.lane(0).messages.size() == 0;
    });
    c.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool frameHeld = framesTaken() == before && common_.queuedFramesOf(sock) == 1;
    const bool lossHeld = known(sock) && liveRows(sock) == 1;
    const int inside = common_.modeGate.inside();
    common_.modeGate.open();

    EXPECT_TRUE(handedOn);
    EXPECT_TRUE(frameHeld) << "the message waits at the gate";
    EXPECT_TRUE(lossHeld) << "the loss waits behind it";
    EXPECT_EQ(inside, 0) << "nothing is handled inside the shut gate";
    EXPECT_TRUE(tookFrames(before)) << "the message is served once the gate opens";
    EXPECT_TRUE(eventually([&] { return !known(sock); })) << "then the loss is handled";
    EXPECT_EQ(historyRows(sock), 1);
}

}  // namespace
