/*
 * Runs the tick function on its own thread at fixed times, with a condition variable that lets the
 * destructor cut the wait short.
 */
#include "clockThread.h"

CclockThread::CclockThread(std::chrono::milliseconds interval, std::function<void()> tick)
    : m_interval(interval), m_tick(std::move(tick)), m_thread([this] { run(); })
{
}

CclockThread::~CclockThread()
{
    {
        CStdMutexLock held(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

unsigned long CclockThread::ticks() const
{
    CStdMutexLock held(m_lock);
    return m_ticks;
}

void CclockThread::run()
{
    CStdMutexLock held(m_lock);
    auto next = std::chrono::steady_clock::now() + m_interval;
    for (;;) {
        if (m_wake.wait_until(held.unique(), next, [this]() REQUIRES(m_lock) { return m_stopping; })) return;
        ++m_ticks;
        // The tick runs without the lock, so ticks() and the destructor's stop flag need not wait
        // for it.
        held.unlock();
        m_tick();
        held.lock();
        // Counted from the planned time, not from now, so the length of a tick does not shift the
        // schedule.
        next += m_interval;
    }
}
