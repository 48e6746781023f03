/*
 * Shares the parts of one job between waiting threads and the caller, all drawing indexes from one
 * atomic counter. run() publishes the job under m_lock, wakes the helpers and works along; whoever
 * joined then adds its tally to m_finished under the lock. The caller waits for the full total and
 * for the last helper to leave, since only then may the counter and the part function be reused.
 */
#include "writeHelpers.h"

#include "threadPriorities.h"

WriteHelpers::WriteHelpers(unsigned helpers, int priority)
{
    for (unsigned i = 0; i < helpers; ++i) {
        m_threads.emplace_back([this] { serve(); });
        if (priority > 0) threadpriority::raise(m_threads.back(), priority);
    }
}

WriteHelpers::~WriteHelpers()
{
    {
        // Set under the lock, so a helper between testing its wait condition and falling asleep
        // cannot miss the notify.
        CStdMutexLock lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_threads) t.join();
}

size_t WriteHelpers::takeParts(const std::function<void(size_t)>& part, size_t parts)
{
    size_t taken = 0;
    // Everyone who joins also draws one index past the end: 3 parts and 3 threads leave m_next at
    // 6, until run() resets it.
    for (size_t next = m_next++; next < parts; next = m_next++) {
        part(next);
        ++taken;
    }
    return taken;
}

void WriteHelpers::run(size_t parts, const std::function<void(size_t)>& part)
{
    if (parts == 0) return;
    {
        CStdMutexLock lock(m_lock);
        m_part = &part;
        m_parts = parts;
        m_finished = 0;
        m_next = 0;
        ++m_job;
    }
    if (parts > 1) m_wake.notify_all();
    const size_t taken = takeParts(part, parts);
    CStdMutexLock lock(m_lock);
    m_finished += taken;
    // A helper that joined takes no part of a later job: it leaves first.
    m_done.wait(lock.unique(), [this]() REQUIRES(m_lock) { return m_finished == m_parts && m_inside == 0; });
    m_part = nullptr;
}

void WriteHelpers::serve()
{
    uint64_t seen = 0;
    CStdMutexLock lock(m_lock);
    for (;;) {
        m_wake.wait(lock.unique(),
                    [&]() REQUIRES(m_lock) { return m_stop || (m_part != nullptr && m_job != seen); });
        if (m_stop) return;
        // Remembering the job number keeps this helper from entering the same job again while
        // m_part is still set.
        seen = m_job;
        const std::function<void(size_t)>* part = m_part;
        const size_t parts = m_parts;
        ++m_inside;
        lock.unlock();
        const size_t taken = takeParts(*part, parts);
        lock.lock();
        m_finished += taken;
        --m_inside;
        if (m_finished == m_parts && m_inside == 0) m_done.notify_one();
    }
}
