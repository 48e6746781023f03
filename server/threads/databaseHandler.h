#pragma once
// A database-handler thread: the handler of one lane (CCommonData's
// HandlerLane), where the messages of the connections that fall to that lane
// are handled. Each handler owns its database object (its own MySQL session),
// its dispatcher and its disconnect handling; the limiters are the lanes'
// (HandlerShared). Per wake-up on its lane's signal it serves every received
// message waiting, then the lost connections that were waiting when the pass
// began (so a loss never overtakes a frame of its connection). Each
// message runs on a copy of its client's record, and only when the record
// belongs to the connection the frame came on; the copy is stored back when
// handling succeeded and the record still belongs to that connection.
// A connection's own messages are served in the order they came. Between
// connections, long work (a login with its download, a card's registration, a
// routing-data reload) gives way: a quick message of another connection that
// came later goes first, so one peer's login never holds up another's reply.
// Lanes keep no order between them: each connection's messages stay on one.
// Every message (with the storing back of its record), lost connection,
// drawer-plan step and task passes the shared state's mode gate, so that a
// mode switch reloads the live model only between two of them, and then
// holds the live model's lock (modelLock.h) for its whole run, except where
// its database work lets it go. Lane 0 also runs the drawer plan's steps,
// the tasks of runOnThread and the gateways' clock. A handler that ends on an
// exception drops (logged) the message whose serving threw and leaves the
// rest of what it had taken, messages and losses, to the handler the
// supervisor makes in its place for the lane, which handles them first.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "FdBitset.h"
#include "CStdMutex.h"
#include "CThread.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "CCommonData.h"
#include "msg.h"

class CMutexedSignal;
class COMCMsgHandler;
class COMCPerformanceMonitor;
struct HandlerShared;
class CclientDisconnectHandler;
class Cerror;

class CdatabaseHandler : public CThread {
public:
    // Opens the database session (a failure is logged; the first lost-session
    // error reopens it), builds the dispatcher and the disconnect handling,
    // then starts the thread. `switchSignal` (the supervisor's, not owned; may
    // be null) is woken when a message asks for the switch to active.
    // `lane`: which lane it serves; `shared`: the lanes' limiters (not owned;
    // null: the dispatcher keeps its own).
    CdatabaseHandler(CMutexedSignal* finishedSignal, CMutexedSignal* switchSignal, CCommonData& commonData,
                     COMCPerformanceMonitor& monitor, size_t lane = 0, HandlerShared* shared = nullptr);
    // Ends the loop at its next wake-up (sent here), waits for the thread,
    // then closes the session.
    ~CdatabaseHandler() override;

    void Execute() override;

    // Runs one message through the dispatcher: its result, or -1 when it
    // threw (the client record is then not stored back). A lost database
    // session is reopened at once; a message of which no statement ran is
    // run again once on the new session, any other is answered with its
    // failure code for a database failure.
    int handleClientMessage(ClientData& client, char* payload, unsigned short length);

    // Runs `task` on this thread once the messages and lost connections that
    // wait when the thread next wakes have been served, and returns after it
    // ran: the way to read or change what only this thread touches (the live
    // model, the limits) from another thread, e.g. a test. False, and the task
    // not run, when the thread has ended or serves a lane other than 0.
    // Never called from this thread.
    bool runOnThread(const std::function<void()>& task);

    SqlFunctiond& database() { return m_database; }
    // Messages handed to the dispatcher, and messages dropped because their
    // connection was gone, since the thread was made.
    uint64_t messagesServed() const { return m_served; }
    uint64_t messagesDropped() const { return m_dropped; }

private:
    void serveOnePass();
    // Moves the registration rows a connection's end could not move (the
    // database was away or refused), and writes the card status rows and
    // software-only positions it could not (CCommonData::leftEndRows), on
    // any lane's pass, at most once per kLeftRowsGapMs across the lanes for
    // each while any wait: not only at the next loss handled.
    void moveLeftRows();
    static constexpr long long kLeftRowsGapMs = 5000;
    // Waits for a wake-up (or, on lane 0 while left rows wait, at most
    // kLeftRowsGapMs).
    void awaitWork();
    // Moves every waiting message into the batch; false when none was waiting.
    bool takeBatch();
    // Serves (or drops) the next message of the batch (nextMessage), and when
    // it is quick, up to kQuickRun - 1 quick ones after it under the same
    // holding of the model; false when the batch is empty.
    bool serveOneMessage();
    static constexpr unsigned kQuickRun = 16;
    // The front of the batch, unless it is long work: then the first quick
    // message that no message of its own connection precedes, if any.
    std::deque<std::pair<int, msg>>::iterator nextMessage();
    // One message, inside the mode gate and holding the model (the caller's).
    void serveMessage(std::pair<int, msg>& record);
    // Puts the handled copy of the record back, over the same connection's only.
    void storeBack(int sock, uint64_t connection);
public:
    // A message whose handling reads or writes many rows and sends a download
    // (the long-work column of the message table).
    static bool isLongWork(const msg& message);
private:
    // The dispatcher's entry by the server's mode. A failure is logged and
    // gives 0 (the record goes back as the handler left it), except a lost
    // session: kSessionLost with the error in `lost`, and another database
    // error: kDatabaseFailed, the error in `lost`.
    int dispatch(ClientData& client, char* payload, unsigned short length, Cerror* lost);
    static constexpr int kSessionLost = -2006;
    static constexpr int kDatabaseFailed = -2000;
    // Answers the request as it arrived with its failure code for a database
    // failure, or logs the failure when it has none. The record is as before
    // the request, but for a login the failure ended (a logout's): 0 then,
    // so that it is stored back; -1 otherwise.
    int answerFailure(ClientData& client, char* payload, unsigned short length, const std::vector<char>& original,
                      const ClientData& before, const Cerror& error);
    // The first sign of an outage: one critical line; later ones add nothing.
    void noteLost(const std::string& why);
    // Opens the session again when it is closed, or when it has been quiet
    // for a while and the database no longer has it (logged as a loss).
    void reopenIfGone();
    // Reopens the session, at once after the loss and then at most once per
    // pause; the first success logs that the database is back and how long
    // it was away. True when a session is open.
    // Logs a message whose handling failed (`error` null: not a Cerror),
    // naming the peer, the socket and the ids, within the peer's rate limit.
    void logFailure(const ClientData& client, const char* payload, unsigned short length, const Cerror* error);
    bool reopenPaced();
    // One connect; false (logged) when it failed.
    bool reopenDatabase();
    // Runs the tasks handed over by runOnThread; with `closing`, refuses later ones.
    void runTasks(bool closing);
    // When the thread ends on an exception: drops (logged) the message whose
    // serving threw, and leaves the rest of the batch and the losses not yet
    // handled to the lane's next handler (HandlerLane's hand-over), which
    // takes them before anything newer.
    void handOver();

    CMutexedSignal* m_switchSignal;
    CCommonData& m_commonData;
    const size_t m_lane;
    CCommonData::HandlerLane& m_queues;
    ChandlerActivity& m_activity;
    COMCPerformanceMonitor& m_monitor;
    SqlFunctiond m_database;
    COMCMsgHandler* m_dispatcher = nullptr;                  // owned
    CclientDisconnectHandler* m_disconnectHandler = nullptr;  // owned
    ClientData m_clientData;
    // The login the record held when the message's handling began (kind and
    // generation): a login another lane ended meanwhile (its user deleted or
    // retyped) is not brought back by storing the record.
    uint8_t m_loginKindAtStart = ClientData::kNoLogin;
    uint64_t m_generationAtStart = 0;
    std::deque<std::pair<int, unsigned long>> m_lost;
    std::deque<std::pair<int, msg>> m_batch;  // taken from the queue, not yet served
    const std::pair<int, msg>* m_serving = nullptr;  // the message of m_batch being served
    size_t m_quickInBatch = 0;                // messages of the batch that are no long work
    FdBitset m_ahead;                         // nextMessage's marks, kept to spare their allocation
    long long m_lostSinceMs = 0;   // monotonic; 0 while the session is healthy
    long long m_nextReopenMs = 0;  // no reopen before this (during an outage)
    unsigned m_lostAttempts = 0;   // failed reopens of this outage
    std::atomic<uint64_t> m_served{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<bool> m_running{true};
    // Tasks of runOnThread, each with its done flag (written under m_taskLock).
    struct Task {
        const std::function<void()>* run;
        bool done;
    };
    CStdMutex m_taskLock;
    std::condition_variable m_taskDone;
    std::deque<Task*> m_tasks GUARDED_BY(m_taskLock);
    bool m_tasksClosed GUARDED_BY(m_taskLock) = false;
};
