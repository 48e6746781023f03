#include "ComcManager.h"

#include <cstring>
#include <ctime>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "Cerror.h"
#include "log.h"

ComcManager::ComcManager(CMutexedSignal* finishedSignal, CCommonData& common, CMutexedSignal& transmitSignal)
    : CThread(finishedSignal), m_common(common), m_transmitSignal(transmitSignal)
{
    m_record.first = -1;
    std::memset(&m_record.second, 0, sizeof(m_record.second));
    CreateThread(0);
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
    // The wake-up of each consumer goes after the queue lock is released,
    // one byte per item moved; no two queue locks are ever held together.
    const size_t lost = m_common.incomingDisconnectedClientQueue.size();
    if (lost != 0) {
        if (lost % 5 == 0) TRACE_LOG(16, "incomingDisconnectedClientQueue size %u", static_cast<unsigned>(lost));
        std::pair<int, unsigned long> item;
        if (m_common.incomingDisconnectedClientQueue.pop(item) &&
            m_common.outgoingDisconnectedClientQueue.push(item))
            m_common.databaseHandlerSignal.send();
    }

    const size_t received = m_common.incomingMessageFromClientQueue.size();
    if (received != 0) {
        if (received % 20 == 0) TRACE_LOG(16, "incomingMessageFromClientQueue size %u", static_cast<unsigned>(received));
        if (m_common.incomingMessageFromClientQueue.pop(m_record)) {
            stampNow(m_record.second.handOverTime);
            if (m_common.outgoingMessageFromClientQueue.push(m_record)) m_common.databaseHandlerSignal.send();
        }
    }

    const size_t toSend = m_common.incomingMessageToClientQueue.size();
    if (toSend != 0) {
        if (toSend % 20 == 0) TRACE_LOG(16, "incomingMessageToClientQueue size %u", static_cast<unsigned>(toSend));
        if (m_common.incomingMessageToClientQueue.pop(m_record)) {
            stampNow(m_record.second.handOverTime);
            if (m_common.outgoingMessageToClientQueue.push(m_record)) m_transmitSignal.send();
        }
    }
}
