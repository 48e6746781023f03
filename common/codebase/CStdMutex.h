#pragma once
// A std::mutex the thread-safety analysis knows as a lock (libstdc++'s carries
// no annotations), and its scope guard. The guard also lends its
// std::unique_lock to a condition variable's wait, which gives the mutex back
// before it returns.
#include <mutex>

#include "threadAnnotations.h"

class CAPABILITY("mutex") CStdMutex {
public:
    CStdMutex() = default;
    CStdMutex(const CStdMutex&) = delete;
    CStdMutex& operator=(const CStdMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    std::mutex& native() { return m_mutex; }

private:
    std::mutex m_mutex;
};

// Holds a CStdMutex from construction to the end of the scope, or to unlock().
class SCOPED_CAPABILITY CStdMutexLock {
public:
    explicit CStdMutexLock(CStdMutex& mutex) ACQUIRE(mutex) : m_lock(mutex.native()) {}
    ~CStdMutexLock() RELEASE() {}
    CStdMutexLock(const CStdMutexLock&) = delete;
    CStdMutexLock& operator=(const CStdMutexLock&) = delete;

    void lock() ACQUIRE() { m_lock.lock(); }
    void unlock() RELEASE() { m_lock.unlock(); }
    // For std::condition_variable::wait: held again when the wait returns.
    std::unique_lock<std::mutex>& unique() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};
