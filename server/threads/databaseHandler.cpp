#include "databaseHandler.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <cstring>
#include <exception>
#include <unordered_set>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "Cerror.h"
#include "clientDisconnectHandler.h"
#include "dbErrors.h"
#include "log.h"
#include "omcMsgHandler.h"
#include "sharedHelpers.h"
#include "threadFault.h"
#include "threadPriorities.h"
#include "utilities.h"
#include "wexlMsgHeader.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/databaseHandler";
constexpr int SWITCH_TO_ACTIVE = -96;
// A failed reopen that took this long (a connect that timed out) makes the
// next attempt wait kReopenPauseMs, so that requests in such an outage are
// answered at once instead of each waiting for its own connect. A reopen
// refused at once (a stopped database) is tried again with every request, so
// the first one after the database is back is served.
constexpr long long kSlowReopenMs = 500;
constexpr long long kReopenPauseMs = 2000;
// A session quiet this long is asked whether it still stands before a loss's rows are written on it.
constexpr std::chrono::seconds kQuietSession(1);

}  // namespace

CdatabaseHandler::CdatabaseHandler(CMutexedSignal* finishedSignal, CMutexedSignal* switchSignal,
                                   CCommonData& commonData, COMCPerformanceMonitor& monitor, size_t lane,
                                   HandlerShared* shared)
    : CThread(finishedSignal),
      m_switchSignal(switchSignal),
      m_commonData(commonData),
      m_lane(lane),
      m_queues(commonData.lane(lane)),
      m_activity(commonData.handlerActivity[lane]),
      m_monitor(monitor),
      m_database(&commonData)
{
    // The thread's own session, opened as after a lost connection: a
    // failure is logged and the thread still starts.
    if (!reopenDatabase()) {
        noteLost("the first connect failed");
        m_lostAttempts = 1;
    }
    m_dispatcher = new COMCMsgHandler(m_commonData, m_database, m_monitor);
    // One limit per peer whichever lane its connections fall to.
    if (shared != nullptr) m_dispatcher->shareState(shared);
    else m_dispatcher->shareState(&m_dispatcher->shared());
    // The gateways' clock is lane 0's.
    if (m_lane != 0) m_dispatcher->stopClock();
    m_disconnectHandler = new CclientDisconnectHandler(m_commonData, m_database, *m_dispatcher);
    // What a handler of this lane that ended on an exception had taken and
    // not finished comes first, ahead of anything still queued.
    bool takenOver = false;
    {
        CStdMutexLock lock(m_queues.handoverLock);
        takenOver = !m_queues.handedOverMessages.empty() || !m_queues.handedOverLost.empty();
        m_batch.swap(m_queues.handedOverMessages);
        m_lost.swap(m_queues.handedOverLost);
    }
    for (const auto& record : m_batch)
        if (!isLongWork(record.second)) ++m_quickInBatch;
    if (takenOver) {
        _log_deb("CdatabaseHandler lane %zu takes over %zu messages and %zu lost connections from the handler "
                 "that ended",
                 m_lane, m_batch.size(), m_lost.size());
        m_queues.signal.send();
    }
    CreateThread(threadpriority::kHandlerPriority);
}

CdatabaseHandler::~CdatabaseHandler()
{
    if (!isEnded()) {
        m_running = false;
        m_queues.signal.send();
    }
    WaitFor();
    try {
        m_database.closeConnection();
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    delete m_disconnectHandler;
    delete m_dispatcher;
}

void CdatabaseHandler::Execute()
{
    try {
        while (m_running) {
            awaitWork();
            if (!m_running) break;
            serveOnePass();
            if (m_lane != 0) continue;
            {
                // A drawer-plan phase that ended (by reports or time-out) moves on here.
                ModeGatePass pass(m_commonData.modeGate);
                ModelHold hold(m_commonData.modelLock);
                const uint64_t statementsBefore = m_database.statementsRun();
                m_dispatcher->DrawerPlanStep();
                if (m_database.statementsRun() != statementsBefore) m_commonData.modelWrites.fetch_add(1);
            }
            runTasks(false);
        }
        // The loop ends only when the server stops it: not a failure.
        TRACE_LOG(50, "CdatabaseHandler::Execute ended");
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    } catch (const std::exception& e) {
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "the database handler ended on an exception: %s",
                             e.what());
    } catch (...) {
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "Unknown exception\n");
    }
    // What the pass had taken and not finished is not lost with the thread.
    handOver();
    // Nobody waits in runOnThread for a thread that has ended.
    runTasks(true);
}

void CdatabaseHandler::handOver()
{
    // A message that threw is not served again (it would end the next
    // handler the same way): it is dropped, and said so.
    m_activity.end();
    for (auto it = m_batch.begin(); m_serving != nullptr && it != m_batch.end(); ++it) {
        if (&*it != m_serving) continue;
        const msg& message = it->second;
        const unsigned length = message.usableLength();
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                             "message from socket %d group %u msg %u length %u dropped: its handling ended the "
                             "database handler",
                             it->first, length >= 1 ? static_cast<unsigned char>(message.payload[0]) : 0u,
                             length >= 2 ? static_cast<unsigned char>(message.payload[1]) : 0u, length);
        ++m_dropped;
        m_commonData.routedFrameDone(it->first);
        m_commonData.frameDone(it->first);
        m_batch.erase(it);
        break;
    }
    m_serving = nullptr;
    if (m_batch.empty() && m_lost.empty()) return;
    HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                         "the database handler of lane %zu ended with %zu messages and %zu lost connections taken "
                         "and not handled: the handler made in its place handles them",
                         m_lane, m_batch.size(), m_lost.size());
    // Still counted as on their way: the next handler counts them done.
    CStdMutexLock lock(m_queues.handoverLock);
    for (auto& record : m_batch) m_queues.handedOverMessages.push_back(std::move(record));
    for (const auto& lost : m_lost) m_queues.handedOverLost.push_back(lost);
    m_batch.clear();
    m_lost.clear();
    m_quickInBatch = 0;
}

bool CdatabaseHandler::runOnThread(const std::function<void()>& task)
{
    if (m_lane != 0) return false;
    Task entry{&task, false};
    {
        CStdMutexLock lock(m_taskLock);
        if (m_tasksClosed) return false;
        m_tasks.push_back(&entry);
    }
    m_queues.signal.send();
    CStdMutexLock lock(m_taskLock);
    m_taskDone.wait(lock.unique(), [&] { return entry.done; });
    return true;
}

void CdatabaseHandler::runTasks(bool closing)
{
    CStdMutexLock lock(m_taskLock);
    if (closing) m_tasksClosed = true;
    while (!m_tasks.empty()) {
        Task* task = m_tasks.front();
        m_tasks.pop_front();
        lock.unlock();
        // The task's own failure is the caller's to see, not a reason to end
        // the thread.
        try {
            // A task reads or changes the live model like a message.
            ModeGatePass pass(m_commonData.modeGate);
            ModelHold hold(m_commonData.modelLock);
            m_commonData.modelWrites.fetch_add(1);
            (*task->run)();
        } catch (const std::exception& e) {
            HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "a task run on the handler thread threw: %s",
                                 e.what());
        } catch (...) {
            HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "a task run on the handler thread threw");
        }
        lock.lock();
        task->done = true;
        m_taskDone.notify_all();
    }
}

void CdatabaseHandler::serveOnePass()
{
    // Wake-ups merge, so a pass empties both queues. The lost connections are
    // taken first and handled last: every frame of a lost socket was queued
    // ahead of its loss, so it is served while the client record still
    // exists, and the descriptor is closed (and may be reused) only after.
    m_queues.lost.popAll(m_lost);
    // The waiting messages are taken in batches under one holding of the
    // queue's lock each.
    // Each message and each loss passes the mode gate on its own: after a
    // switch to active (18/0 shuts the gate from inside its message) nothing
    // more is served with the standby's live data, and the rest waits at the
    // gate until the reload is done.
    while (!m_batch.empty() || takeBatch()) serveOneMessage();
    // Each loss leaves the list once the disconnect handling has run (it may
    // have closed the number, which a second run must not find in other
    // hands): should the thread end on an exception, the rest (the one that
    // threw before that included) goes to the next handler.
    while (!m_lost.empty()) {
        const std::pair<int, unsigned long> lost = m_lost.front();
        threadfault::pass(threadfault::Site::HandlerLoss);
        // A session closed by an outage (or by a commit that failed on it) is
        // opened again first, so that the loss's rows are written.
        reopenIfGone();
        ModeGatePass pass(m_commonData.modeGate);
        ModelHold hold(m_commonData.modelLock);
        m_commonData.modelWrites.fetch_add(1);
        if (!m_disconnectHandler->disconnectClient(lost)) {
            // The client map's lock ran out: the loss (and those behind it)
            // go back on the lane's queue and come with a pass of their own.
            // (Kept here when even that queue's lock ran out.)
            std::deque<std::pair<int, unsigned long>> again;
            again.swap(m_lost);
            if (!m_queues.lost.pushAll(again)) m_lost.swap(again);
            m_queues.signal.send();
            break;
        }
        m_lost.pop_front();
        // The disconnect handling logs its database failures; a lost session
        // is reopened here so that the next item finds it open.
        const unsigned int number = m_database.connection().errnum();
        if (dberr::isSessionLost(number)) {
            noteLost(std::string(m_database.connection().error()) + ", " + std::to_string(number));
            reopenPaced();
        }
    }
    moveLeftRows();
}

void CdatabaseHandler::awaitWork()
{
    // While rows a connection's end could not move wait, lane 0 has a pass
    // at least every kLeftRowsGapMs: with no traffic at all they go too.
    if (m_lane == 0 &&
        (m_commonData.registrationWriters.retryWaiting() || m_commonData.leftEndRows.retryWaiting())) {
        pollfd wake{m_queues.signal.GetWaitFD(), POLLIN, 0};
        if (poll(&wake, 1, static_cast<int>(kLeftRowsGapMs)) <= 0) return;
    }
    m_queues.signal.wait();
}

void CdatabaseHandler::moveLeftRows()
{
    // Whichever lane has a pass: the traffic that comes may all be another
    // lane's. One lane at a time claims the try.
    const long long now = monotonicMs();
    const bool registrations = m_commonData.registrationWriters.claimRetry(now, kLeftRowsGapMs);
    // The card status rows and software-only positions the ends left.
    const bool endRows = m_commonData.leftEndRows.claimRetry(now, kLeftRowsGapMs);
    if (!registrations && !endRows) return;
    reopenIfGone();
    // As at a loss: a login on another lane moves its number's leftovers
    // itself, under the same holding.
    ModeGatePass pass(m_commonData.modeGate);
    ModelHold hold(m_commonData.modelLock);
    if (registrations) m_database.retryFailedRegistrationDeletes();
    if (endRows) m_disconnectHandler->writeLeftEndRows();
}

bool CdatabaseHandler::takeBatch()
{
    const size_t before = m_batch.size();
    if (!m_queues.messages.popAll(m_batch) || m_batch.empty()) return false;
    for (size_t i = before; i < m_batch.size(); ++i)
        if (!isLongWork(m_batch[i].second)) ++m_quickInBatch;
    if (m_batch.size() % 20 == 0)
        TRACE_LOG(55, "outgoingMessageFromClientQueue size %d", static_cast<int>(m_batch.size()));
    return true;
}

bool CdatabaseHandler::serveOneMessage()
{
    if (m_batch.empty()) return false;
    // Served where it lies in the batch: no copy of the record. Each message
    // and the storing back of its record run inside the mode gate (a reload
    // waits until they are done) and hold the live model.
    auto next = nextMessage();
    const bool quick = !isLongWork(next->second);
    ModeGatePass pass(m_commonData.modeGate);
    ModelHold hold(m_commonData.modelLock, quick ? ModelTurn::Quick : ModelTurn::Long);
    if (quick) --m_quickInBatch;
    m_serving = &*next;
    serveMessage(*next);
    m_serving = nullptr;
    m_batch.erase(next);
    // Quick requests waiting behind it are served under the same holding, a
    // few at a time: a run of them hands the model over once, not once
    // each. A message that shut the gate (a switch to active) ends the run.
    for (unsigned run = 1; quick && run < kQuickRun && !m_batch.empty(); ++run) {
        if (m_commonData.modeGate.isShut()) break;
        next = nextMessage();
        if (isLongWork(next->second)) break;
        --m_quickInBatch;
        m_serving = &*next;
        serveMessage(*next);
        m_serving = nullptr;
        m_batch.erase(next);
    }
    return true;
}

bool CdatabaseHandler::isLongWork(const msg& message)
{
    if (message.usableLength() < 2) return false;
    const auto group = static_cast<uint8_t>(message.payload[0]);
    const auto id = static_cast<uint8_t>(message.payload[1]);
    return messagetable::isLongWork(group, id);
}

std::deque<std::pair<int, msg>>::iterator CdatabaseHandler::nextMessage()
{
    if (!isLongWork(m_batch.front().second)) return m_batch.begin();
    // What came while the long work ahead waited may hold a quick request.
    takeBatch();
    if (m_quickInBatch == 0) return m_batch.begin();
    // Connections with a message ahead in the batch: theirs keep their order.
    // Marked by descriptor (the batch may hold thousands of registrations).
    m_ahead.clear();
    std::unordered_set<int> aheadBeyondMarks;
    for (auto it = m_batch.begin(); it != m_batch.end(); ++it) {
        const int sock = it->first;
        const bool ahead = FdBitset::inRange(sock) ? m_ahead.isSet(sock) : aheadBeyondMarks.count(sock) != 0;
        if (!ahead && !isLongWork(it->second)) return it;
        if (!m_ahead.set(sock)) aheadBeyondMarks.insert(sock);
    }
    return m_batch.begin();
}

void CdatabaseHandler::serveMessage(std::pair<int, msg>& record)
{
    threadfault::pass(threadfault::Site::HandlerMessage);
    const int sock = record.first;
    const uint64_t connection = record.second.connectionId;
    bool known = false;
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (guard.owns()) {
            auto found = m_commonData.clientMap.find(sock);
            // The frame belongs to the connection it came on, not to whoever
            // holds the descriptor number now.
            known = found != m_commonData.clientMap.end() && found->second.connectionId == connection;
            if (known) {
                m_clientData = found->second;
                m_loginKindAtStart = m_clientData.loginKind;
                m_generationAtStart = m_clientData.loginGeneration;
            }
        }
    }
    if (!known) {
        TRACE_LOG(51, "DatabaseHandler client connected to socket %d has been disconnected", sock);
        ++m_dropped;
        m_commonData.routedFrameDone(sock);
        m_commonData.frameDone(sock);
        return;
    }

    // The peer's sealed link: opened before anything reads the frame.
    if (!m_dispatcher->openLinkFrame(m_clientData, record.second)) {
        ++m_dropped;
        m_commonData.routedFrameDone(sock);
        m_commonData.frameDone(sock);
        return;
    }

    const unsigned short length = record.second.usableLength();
    const uint8_t group = length >= 1 ? static_cast<uint8_t>(record.second.payload[0]) : 0;
    const uint8_t id = length >= 2 ? static_cast<uint8_t>(record.second.payload[1]) : 0;
    // Read before the handler, which writes its reply over the message.
    const bool registration = group == MSG_GROUP_BOARD_CONTROL && id == 1;
    const uint64_t statementsBefore = m_database.statementsRun();
    m_activity.begin(group, id, m_clientData.clientIp, sock, monotonicMs());
    int result;
    {
        // What the handler sends to the sender's number is for this
        // connection, even should it go meanwhile.
        const ServingConnection serving(ConnectionRef{sock, connection});
        result = handleClientMessage(m_clientData, record.second.payload, length);
    }
    m_activity.end();
    // A card's registration writes only its own card's rows (a registration
    // reading its rows meanwhile allows for that); any other statement counts.
    if (!registration && m_database.statementsRun() != statementsBefore) m_commonData.modelWrites.fetch_add(1);
    ++m_served;
    if (result == 0) storeBack(sock, connection);
    // Counted done only once the record holds what the frame changed: the
    // idle rule reads a connection with no frame on its way as settled,
    // and the connection's next frame may go to another lane only now.
    m_commonData.routedFrameDone(sock);
    m_commonData.frameDone(sock);
}

void CdatabaseHandler::storeBack(int sock, uint64_t connection)
{
    // Stored back only over the record of the same connection: a record that
    // the disconnect handling removed meanwhile (or that a new connection on
    // the same descriptor replaced) is not brought back.
    bool wasLoggedIn = false;
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (!guard.owns()) return;
        auto found = m_commonData.clientMap.find(sock);
        if (found == m_commonData.clientMap.end() || found->second.connectionId != connection) {
            TRACE_LOG(51, "DatabaseHandler client connected to socket %d has been disconnected", sock);
            return;
        }
        wasLoggedIn = found->second.loginKind != ClientData::kNoLogin;
        // Ended by another lane while this message was handled (the
        // handler itself left the login as it found it: the same login
        // generation): it stays ended. A login the handler made itself (a
        // second login, even of the same user) has a generation of its own.
        if (!wasLoggedIn && m_loginKindAtStart != ClientData::kNoLogin &&
            m_clientData.loginGeneration == m_generationAtStart) {
            TRACE_LOG(51, "DatabaseHandler the login on socket %d ended meanwhile: not stored back", sock);
            m_clientData.endLogin();
        }
        found->second = m_clientData;
    }
    // A login or logout is recorded here, with the record it changed; most
    // messages change neither.
    const bool loggedIn = m_clientData.loginKind != ClientData::kNoLogin;
    if (loggedIn != wasLoggedIn)
        m_commonData.identities.record(sock, connection, ConnectionIdentities::Login, loggedIn);
}

int CdatabaseHandler::handleClientMessage(ClientData& client, char* payload, unsigned short length)
{
    // A session closed by an outage is tried again first (paced), so the
    // first request after the database is back is served on a new session.
    reopenIfGone();
    // What the message and the record were, for a second run or a failure
    // reply: a handler writes its reply into the message.
    std::vector<char> original(payload, payload + length);
    const ClientData before = client;
    const uint64_t statementsBefore = m_database.statementsRun();
    Cerror lost;
    int result = dispatch(client, payload, length, &lost);
    if (result == kDatabaseFailed) return answerFailure(client, payload, length, original, before, lost);
    if (result != kSessionLost) {
        // A handler that answered a lost session's failure itself leaves the
        // session lost: opened again for the next unit.
        const unsigned int number = m_database.connection().errnum();
        if (dberr::isSessionLost(number)) {
            noteLost(std::string(m_database.connection().error()) + ", " + std::to_string(number));
            reopenPaced();
        }
        return result;
    }

    // Nothing of the request took effect on the lost session: it runs again,
    // once, on a new one.
    const bool nothingRan = m_database.statementsRun() == statementsBefore;
    noteLost(lost.getText() + ", " + std::to_string(lost.getCode()));
    if (nothingRan && reopenPaced()) {
        std::memcpy(payload, original.data(), length);
        client = before;
        TRACE_LOG(51, "CdatabaseHandler: group %u msg %u runs again on a new session",
                  length >= 1 ? static_cast<unsigned char>(payload[0]) : 0u,
                  length >= 2 ? static_cast<unsigned char>(payload[1]) : 0u);
        result = dispatch(client, payload, length, &lost);
        if (result == kDatabaseFailed) return answerFailure(client, payload, length, original, before, lost);
        if (result != kSessionLost) return result;
        noteLost(lost.getText() + ", " + std::to_string(lost.getCode()));
        reopenPaced();
    }
    return answerFailure(client, payload, length, original, before, lost);
}

int CdatabaseHandler::answerFailure(ClientData& client, char* payload, unsigned short length,
                                    const std::vector<char>& original, const ClientData& before, const Cerror& error)
{
    // Answered with the message's failure code, never left without a reply.
    std::memcpy(payload, original.data(), length);
    client = before;
    bool answered = false;
    try {
        answered = m_dispatcher->answerDatabaseFailure(client, payload, length);
    } catch (const Cerror& e) {
        logFailure(client, payload, length, &e);
    }
    if (!answered || !dberr::isSessionLost(static_cast<unsigned int>(error.getCode())))
        logFailure(client, payload, length, &error);
    // A login the failure ended (a logout's, or the one a new login would
    // have ended) is stored back with the record; nothing else is.
    return client.loginKind != before.loginKind ? 0 : -1;
}

int CdatabaseHandler::dispatch(ClientData& client, char* payload, unsigned short length, Cerror* lost)
{
    try {
        try {
            if (m_commonData.confServerData.siteMode == 1)
                return m_dispatcher->handleClientMessage(client, payload, length);
            return m_dispatcher->handleClientMessageForSecondary(client, payload, length);
        } catch (const mysqlpp::BadQuery& e) {
            // A database failure the handler did not translate: with its
            // number, so that a lost session is reopened like any other.
            throw Cerror(e.errnum(), e.what(), kSourceName, __LINE__);
        } catch (const mysqlpp::ConnectionFailed& e) {
            throw Cerror(e.errnum(), e.what(), kSourceName, __LINE__);
        }
    } catch (const Cerror& e) {
        if (e.getCode() == SWITCH_TO_ACTIVE) {
            // The switch succeeded: its line as every caught error's, but it
            // is no failed message and counts against no peer.
            // The handler shut the gate (shutSoon): the next message waits
            // there until the supervisor's reload opens it.
            HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
            if (m_switchSignal != nullptr) m_switchSignal->send();
        } else if (e.getCode() > 0 && dberr::isSessionLost(static_cast<unsigned int>(e.getCode()))) {
            *lost = e;
            return kSessionLost;
        } else if (e.getCode() > 0 && dberr::isDatabaseError(static_cast<unsigned int>(e.getCode()))) {
            // The database refused the request (a full disk, a lock wait):
            // its sender is answered, and the error logged there.
            *lost = e;
            return kDatabaseFailed;
        } else {
            logFailure(client, payload, length, &e);
        }
    } catch (const std::exception& e) {
        // Whatever failed says so: its text, never just "unknown".
        const Cerror failure(0, std::string("unexpected exception: ") + e.what(), kSourceName, __LINE__);
        logFailure(client, payload, length, &failure);
    } catch (...) {
        logFailure(client, payload, length, nullptr);
    }
    // The message is over: its record goes back with what the handler did
    // before it failed (a login's session, a registration's card), as after
    // any handled message.
    TRACE_LOG(50, "CdatabaseHandler : handleClientMessage Completed");
    return 0;
}

void CdatabaseHandler::logFailure(const ClientData& client, const char* payload, unsigned short length,
                                  const Cerror* error)
{
    const CrefusalLimiter::Verdict verdict = m_dispatcher->shared().refusals.note(client.clientIp, monotonicMs());
    const std::string peerText = dottedAddress(client.clientIp);
    const char* peer = peerText.c_str();
    if (verdict.suppressedBefore != 0)
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "%u more failed messages from %s were not logged",
                             verdict.suppressedBefore, peer);
    if (!verdict.log) return;
    if (error != nullptr)
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, *error);
    else
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "Unknown exception\n");
    // The error alone does not say whose message it was.
    const unsigned group = length >= 1 ? static_cast<unsigned char>(payload[0]) : 0;
    const unsigned id = length >= 2 ? static_cast<unsigned char>(payload[1]) : 0;
    HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                         "message from %s socket %d group %u msg %u length %u not handled", peer, client.socket, group,
                         id, static_cast<unsigned>(length));
    if (verdict.lastLogged)
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                             "further failed messages from %s are not logged for %lld seconds", peer,
                             CrefusalLimiter::kWindowMs / 1000);
}

void CdatabaseHandler::reopenIfGone()
{
    if (!m_database.connection().connected()) {
        reopenPaced();
        return;
    }
    // One quiet for a while is asked first whether the database still has it:
    // a restart of the database ends every session unseen, and a handler that
    // answers a failure itself would not show the loss.
    if (m_database.quietFor() <= kQuietSession || m_database.checkConnection()) return;
    noteLost(std::string(m_database.connection().error()) + ", " + std::to_string(m_database.connection().errnum()));
    reopenPaced();
}

void CdatabaseHandler::noteLost(const std::string& why)
{
    if (m_lostSinceMs != 0) return;
    m_lostSinceMs = monotonicMs();
    m_nextReopenMs = 0;  // the first reopen is tried at once
    m_lostAttempts = 0;
    HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                         "the database session is lost (%s): it is reopened; until then requests that need the "
                         "database fail and are answered with their failure code where they have one",
                         why.c_str());
}

bool CdatabaseHandler::reopenPaced()
{
    const long long now = monotonicMs();
    if (m_lostSinceMs != 0 && now < m_nextReopenMs) return false;
    if (!reopenDatabase()) {
        noteLost("a reopen failed");
        const long long end = monotonicMs();
        m_nextReopenMs = end - now >= kSlowReopenMs ? end + kReopenPauseMs : 0;
        ++m_lostAttempts;
        return false;
    }
    if (m_lostSinceMs != 0) {
        _log_deb("the database is back: its session was reopened after %.1f s away (%u failed attempts)",
                 static_cast<double>(monotonicMs() - m_lostSinceMs) / 1000.0, m_lostAttempts);
        m_lostSinceMs = 0;
    }
    return true;
}

bool CdatabaseHandler::reopenDatabase()
{
    CconfServerData& settings = m_commonData.confServerData;
    try {
        accountpw::openApplicationSession(m_database, settings);
        return true;
    } catch (const Cerror& e) {
        // Once per outage: the lost line says the rest.
        if (m_lostSinceMs == 0 || m_lostAttempts == 0) HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        return false;
    }
}
