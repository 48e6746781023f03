/*
 * Calls a function at a fixed interval on its own thread, until the destructor sets the stop flag,
 * wakes the thread and joins it.
 */
#include "clockThread.h"

CclockThread::CclockThread(std::chrono::milliseconds interval, std::function<void()> tick)
    : m_interval(interval), m_tick(std::move(tick)), m_thread([this] { run(); })
{
}

CclockThread::~CclockThread()
{
    {
        std::lock_guard<std::mutex> held(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

unsigned long CclockThread::ticks() const
{
    std::lock_guard<std::mutex> held(m_lock);
    return m_ticks;
}

void CclockThread::run()
{
    std::unique_lock<std::mutex> held(m_lock);
    auto next = std::chrono::steady_clock::now() + m_interval;
    for (;;) {
        if (m_wake.wait_until(held, next, [this] { return m_stopping; })) return;
        ++m_ticks;
        // The callback runs unlocked, so ticks() and the destructor need not wait for the lock
        // meanwhile.
        held.unlock();
        m_tick();
        held.lock();
        // Counting from the last deadline, not from now, keeps slow callbacks from adding drift.
        next += m_interval;
    }
}
