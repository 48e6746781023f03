#include "CDrawerPlanWatch.h"

#include <system_error>

#include "log.h"

namespace {
const uint8_t kWaiting[2] = {CDrawerPlan::Disconnecting, CDrawerPlan::Connecting};
const uint8_t kNext[2] = {CDrawerPlan::DisconnectionsDone, CDrawerPlan::ConnectionsDone};
}  // namespace

CDrawerPlanWatch::CDrawerPlanWatch(CDrawerPlan& tracker, CMutexedSignal& wakeUp)
    : m_tracker(tracker), m_wakeUp(wakeUp), m_starter([](std::function<void()> body) { return std::thread(body); })
{
}

CDrawerPlanWatch::~CDrawerPlanWatch()
{
    // No worker is added once stopping is set. The workers are taken out
    // whole: a waking thread still marks its own record done, so each record
    // lives until its thread is joined.
    std::list<Worker> workers;
    {
        CStdMutexLock lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
        workers.splice(workers.end(), m_workers);
    }
    for (Worker& worker : workers)
        if (worker.thread.joinable()) worker.thread.join();
}

void CDrawerPlanWatch::setInterval(std::chrono::milliseconds interval)
{
    CStdMutexLock lock(m_mutex);
    m_interval = interval;
}

void CDrawerPlanWatch::setStarter(Starter starter)
{
    CStdMutexLock lock(m_mutex);
    m_starter = std::move(starter);
}

int32_t CDrawerPlanWatch::counter(Phase phase) const
{
    return phase == Disconnections ? m_tracker.pendingDisconnections() : m_tracker.pendingConnections();
}

void CDrawerPlanWatch::joinFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->done) {
            if (it->thread.joinable()) it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void CDrawerPlanWatch::supersede()
{
    CStdMutexLock lock(m_mutex);
    m_current[0] = ++m_nextToken;
    m_current[1] = m_nextToken;
    m_changed.notify_all();
}

bool CDrawerPlanWatch::start(Phase phase)
{
    uint64_t token = 0;
    {
        CStdMutexLock lock(m_mutex);
        if (!m_stopping) {
            joinFinished();
            token = ++m_nextToken;
            m_current[phase] = token;
            // An older watch of this phase wakes, sees it is superseded, and ends.
            m_changed.notify_all();
            m_workers.emplace_back();
            Worker* self = &m_workers.back();
            try {
                self->thread = m_starter([this, phase, token, self] { run(phase, token, self); });
                return true;
            } catch (const std::exception& e) {
                m_workers.pop_back();
                _log_deb("ActivateDrawerPlan time-out thread failed: %s", e.what());
            }
        }
    }
    // Nothing will time the phase out: end it now; the missing reports count
    // as not arrived.
    finish(phase, token);
    return false;
}

void CDrawerPlanWatch::run(Phase phase, uint64_t token, Worker* self)
{
    {
        CStdMutexLock lock(m_mutex);
        int32_t last = counter(phase);
        while (last >= 1) {
            const auto deadline = std::chrono::steady_clock::now() + m_interval;
            const bool interrupted = m_changed.wait_until(
                lock.unique(), deadline, [&]() REQUIRES(m_mutex) { return m_stopping || m_current[phase] != token; });
            if (interrupted) break;
            const int32_t now = counter(phase);
            if (now < 1 || now == last) break;  // done, or no report in a whole interval
            last = now;
        }
        if (m_stopping) {
            self->done = true;
            return;
        }
    }
    finish(phase, token);
    CStdMutexLock lock(m_mutex);
    self->done = true;
}

void CDrawerPlanWatch::finish(Phase phase, uint64_t token)
{
    bool current;
    {
        CStdMutexLock lock(m_mutex);
        current = token == 0 || m_current[phase] == token;
    }
    if (current) m_tracker.moveFrom(kWaiting[phase], kNext[phase]);
    m_wakeUp.send();
}
