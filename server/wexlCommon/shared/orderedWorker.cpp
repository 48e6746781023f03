/*
 * Queues jobs under m_lock and runs them on a single thread that post() starts when needed. work()
 * pops the front job, runs it unlocked and signals again. The one condition variable thus serves
 * both the worker and waitIdle().
 */
#include "orderedWorker.h"

#include <chrono>

OrderedWorker::~OrderedWorker()
{
    {
        CStdMutexLock guard(m_lock);
        m_stop = true;
        m_jobs.clear();
    }
    m_changed.notify_all();
    // Joined with the lock let go, since work() must take it again to see m_stop.
    if (m_worker.joinable()) m_worker.join();
}

void OrderedWorker::post(std::function<void()> job)
{
    const ConnectionRef serving = ServingConnection::current();
    CStdMutexLock guard(m_lock);
    if (m_stop) return;
    m_jobs.push_back(Job{std::move(job), serving});
    if (!m_worker.joinable()) m_worker = std::thread([this] { work(); });
    m_changed.notify_all();
}

bool OrderedWorker::waitIdle(int timeoutMs)
{
    CStdMutexLock guard(m_lock);
    return m_changed.wait_for(guard.unique(), std::chrono::milliseconds(timeoutMs),
                              [this]() REQUIRES(m_lock) { return m_jobs.empty() && !m_busy; });
}

void OrderedWorker::work()
{
    CStdMutexLock guard(m_lock);
    for (;;) {
        m_changed.wait(guard.unique(), [this]() REQUIRES(m_lock) { return m_stop || !m_jobs.empty(); });
        if (m_stop) return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Set before the lock is let go, so that waitIdle() does not take an empty queue for
        // idleness while the job still runs.
        m_busy = true;
        guard.unlock();
        {
            const ServingConnection serving(job.serving);
            job.run();
        }
        guard.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}
