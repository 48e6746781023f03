#pragma once
// The live model's lock. The handler lanes serve their connections side by
// side, but the live model (cards, resources, conferences, the socket sets,
// the active system parameters and what the handlers keep beside them) is
// read and changed by one of them at a time: each unit of work (a message
// with the storing back of its record, a lost connection's handling, a
// drawer-plan step, a task, a clock tick) holds it from start to end. Long
// database work that neither reads nor changes the model (a registration's
// first read, its commit) lets it go for that stretch (ModelAside), so that
// the other lanes' requests are served meanwhile.
//
// Lock order: the mode gate, then this lock, then any other (the client
// map, the socket sets, the queues). Never taken while one of those is held.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "threadAnnotations.h"

// Who waits for the model: a quick request (answered from memory or with a
// statement or two) is let in before any long work that waits beside it,
// so that a lane's quick request waits at most for the unit in progress,
// never for a row of logins or registrations of the other lanes. Within each
// kind the model is taken in the order asked for, and long work that waits
// lets at most kQuickPassing quick requests that came after it go first, so
// that a flood of quick requests cannot hold long work off for good.
enum class ModelTurn { Quick, Long };

class CAPABILITY("mutex") ModelLock {
public:
    static constexpr uint64_t kQuickPassing = 16;

    ModelLock() = default;
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

    void lock(ModelTurn turn = ModelTurn::Long) ACQUIRE()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        if (turn == ModelTurn::Quick) {
            const uint64_t ticket = m_quickNext++;
            m_free.wait(guard, [&] {
                return !m_held && m_quickServed == ticket &&
                       (m_longLimits.empty() || m_quickServed < m_longLimits.front());
            });
            ++m_quickServed;
        } else {
            const uint64_t ticket = m_longNext++;
            m_longLimits.push_back(m_quickNext + kQuickPassing);
            m_free.wait(guard, [&] {
                return !m_held && m_longServed == ticket &&
                       (m_quickServed == m_quickNext || m_quickServed >= m_longLimits.front());
            });
            ++m_longServed;
            m_longLimits.pop_front();
        }
        m_held = true;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() RELEASE()
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
            m_held = false;
        }
        m_free.notify_all();
    }
    // Threads waiting for it now.
    size_t waiting()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return static_cast<size_t>((m_quickNext - m_quickServed) + (m_longNext - m_longServed));
    }
    // Whether the calling thread holds it (only that thread can make this true).
    bool heldHere() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_held = false;
    uint64_t m_quickNext = 0, m_quickServed = 0;  // tickets of quick requests given, and let in
    uint64_t m_longNext = 0, m_longServed = 0;    // the same for long work
    // Per waiting long work, in ticket order: the quick ticket from which
    // quick requests wait behind it.
    std::deque<uint64_t> m_longLimits;
    std::atomic<std::thread::id> m_owner{};
};

// Holds the model for a scope.
class SCOPED_CAPABILITY ModelHold {
public:
    explicit ModelHold(ModelLock& lock, ModelTurn turn = ModelTurn::Long) ACQUIRE(lock) : m_lock(lock)
    {
        m_lock.lock(turn);
    }
    ~ModelHold() RELEASE() { m_lock.unlock(); }
    ModelHold(const ModelHold&) = delete;
    ModelHold& operator=(const ModelHold&) = delete;

private:
    ModelLock& m_lock;
};

// Lets the model go for a stretch of database work that touches none of it,
// and takes it back at the end of the scope (also when the work throws).
// Nothing read from the model before may be trusted after: pointers into
// it, iterators and decisions are taken again. Does nothing on a thread
// that does not hold the model (a test calling a handler directly).
class ModelAside {
public:
    explicit ModelAside(ModelLock& lock) NO_THREAD_SAFETY_ANALYSIS : m_lock(lock), m_held(lock.heldHere())
    {
        if (m_held) m_lock.unlock();
    }
    ~ModelAside() NO_THREAD_SAFETY_ANALYSIS
    {
        if (m_held) m_lock.lock();
    }
    ModelAside(const ModelAside&) = delete;
    ModelAside& operator=(const ModelAside&) = delete;

private:
    ModelLock& m_lock;
    const bool m_held;
};
