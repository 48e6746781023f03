#pragma once
// A lock whose every attempt gives up at a deadline: now + the time-out, now
// taken from the lock's clock. It may be released by a thread other than the one
// that took it (the mode-switch gate is taken on one thread and released on
// another). A run-out attempt is logged as "pthread_mutex_timedlock %s" under
// log flag 11. The clock is injectable so that tests can run a deadline out
// without waiting for it.
#include <pthread.h>

#include <ctime>

#include "threadAnnotations.h"

class CAPABILITY("mutex") CTimedLock {
public:
    using Clock = time_t (*)();
    static time_t systemClock() { return time(nullptr); }

    explicit CTimedLock(unsigned int timeoutSeconds, Clock clock = systemClock);
    ~CTimedLock();
    CTimedLock(const CTimedLock&) = delete;
    CTimedLock& operator=(const CTimedLock&) = delete;

    // True when the lock was taken before the deadline; false (and logged) when
    // the deadline passed.
    bool lock() TRY_ACQUIRE(true);
    void unlock() RELEASE();
    unsigned int timeoutSeconds() const { return m_timeout; }

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_released;
    bool m_locked = false;
    unsigned int m_timeout;
    Clock m_clock;
};

// Holds a CTimedLock for one scope when it could be taken; check owns(). The
// lock is tried on construction; to the analysis it counts as held only where
// owns() returned true, so guarded data is reached only behind that check
// (call owns() once per guard, in an `if`).
class SCOPED_CAPABILITY CTimedLockGuard {
public:
    explicit CTimedLockGuard(CTimedLock& lock) EXCLUDES(lock) : m_lock(lock), m_owns(lock.lock()) {}
    ~CTimedLockGuard() RELEASE()
    {
        if (m_owns) m_lock.unlock();
    }
    CTimedLockGuard(const CTimedLockGuard&) = delete;
    CTimedLockGuard& operator=(const CTimedLockGuard&) = delete;
    bool owns() const TRY_ACQUIRE(true) { return m_owns; }

private:
    CTimedLock& m_lock;
    bool m_owns;
};
