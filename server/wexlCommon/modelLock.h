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
#include <mutex>
#include <thread>

#include "threadAnnotations.h"

class CAPABILITY("mutex") ModelLock {
public:
    ModelLock() = default;
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;

    void lock() ACQUIRE()
    {
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void unlock() RELEASE()
    {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    // Whether the calling thread holds it (only that thread can make this true).
    bool heldHere() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

// Holds the model for a scope.
class SCOPED_CAPABILITY ModelHold {
public:
    explicit ModelHold(ModelLock& lock) ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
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
