#include "ComcManager.h"

#include <cstring>
#include <ctime>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "Cerror.h"
#include "databaseHandler.h"
#include "log.h"
#include "threadPriorities.h"

ComcManager::ComcManager(CMutexedSignal* finishedSignal, CCommonData& common, CMutexedSignal& transmitSignal)
    : CThread(finishedSignal), m_common(common), m_transmitSignal(transmitSignal)
{
    CreateThread(threadpriority::kFramePathPriority);
}

ComcManager::~ComcManager()
{
    if (!isEnded()) {
        m_running = false;
        m_common.managerSignal.send();
    }
    WaitFor();
}

void ComcManager::Execute()
{
    // A failed wait or wake-up ends the thread; the supervisor makes a new
    // one and the queued items wait for it.
    try {
        for (;;) {
            m_common.managerSignal.wait();
            if (!m_running) return;
            moveOnce();
        }
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
    }
}

void ComcManager::moveOnce()
{
    // Every item waiting is moved, since wake-ups merge. The lost
    // connections are taken before the received frames and handed on after
    // them: the receive thread queues every frame of a socket before its
    // loss, so each frame of a lost socket goes on ahead of the loss and is
    // served while its client record still exists. No two queue locks are
    // held together, and each consumer is woken after its queue's lock is
    // released.
    // Losses a lane's queue refused last time (its lock ran out) go first.
    m_lost.swap(m_refusedLost);
    m_refusedLost.clear();
    m_common.incomingDisconnectedClientQueue.popAll(m_lost);
    if (!m_lost.empty() && m_lost.size() % 5 == 0)
        TRACE_LOG(16, "incomingDisconnectedClientQueue size %u", static_cast<unsigned>(m_lost.size()));

    m_records.clear();
    m_common.incomingMessageFromClientQueue.popAll(m_records);
    const size_t lanes = m_common.laneCount;
    bool wake[CCommonData::kMaxLanes] = {};
    if (!m_records.empty()) {
        if (m_records.size() % 20 == 0)
            TRACE_LOG(16, "incomingMessageFromClientQueue size %u", static_cast<unsigned>(m_records.size()));
        stampAll(m_records);
        // Each connection's frames go to its lane in the order they came;
        // with one lane the pass goes on whole.
        for (size_t lane = 0; lane < lanes; ++lane) m_laneRecords[lane].clear();
        if (lanes == 1)
            m_laneRecords[0].swap(m_records);
        else
            for (auto& record : m_records) {
                const bool quick = !CdatabaseHandler::isLongWork(record.second);
                m_laneRecords[m_common.routeFrame(record.first, quick)].push_back(std::move(record));
            }
        for (size_t lane = 0; lane < lanes; ++lane) {
            if (m_laneRecords[lane].empty()) continue;
            if (m_common.lane(lane).messages.pushAll(m_laneRecords[lane])) {
                wake[lane] = true;
            } else {
                // Dropped (the queue logged it): no longer on their way.
                for (const auto& record : m_laneRecords[lane]) {
                    m_common.routedFrameDone(record.first);
                    m_common.frameDone(record.first);
                }
            }
        }
    }
    if (!m_lost.empty()) {
        for (size_t lane = 0; lane < lanes; ++lane) m_laneLost[lane].clear();
        if (lanes == 1)
            m_laneLost[0].swap(m_lost);
        else
            for (const auto& lost : m_lost) m_laneLost[m_common.routeLoss(lost.first)].push_back(lost);
        for (size_t lane = 0; lane < lanes; ++lane) {
            if (m_laneLost[lane].empty()) continue;
            if (m_common.lane(lane).lost.pushAll(m_laneLost[lane])) {
                wake[lane] = true;
            } else {
                // Never dropped: tried again on a pass of its own (the
                // refusal took the lock's time-out, so this is no spin).
                for (const auto& lost : m_laneLost[lane]) m_refusedLost.push_back(lost);
                m_common.managerSignal.send();
            }
        }
        m_lost.clear();
    }
    for (size_t lane = 0; lane < lanes; ++lane)
        if (wake[lane]) m_common.lane(lane).signal.send();

    m_records.clear();
    m_common.incomingMessageToClientQueue.popAll(m_records);
    if (!m_records.empty()) {
        if (m_records.size() % 20 == 0)
            TRACE_LOG(16, "incomingMessageToClientQueue size %u", static_cast<unsigned>(m_records.size()));
        stampAll(m_records);
        if (m_common.outgoingMessageToClientQueue.pushAll(m_records)) m_transmitSignal.send();
    }
}

void ComcManager::stampAll(std::deque<std::pair<int, msg>>& records)
{
    timeb now{};
    stampNow(now);
    for (auto& record : records) record.second.handOverTime = now;
}
