#pragma once
// A recursive, process-private pthread mutex: a thread may lock it again while
// holding it and must unlock it as often. A failed lock ends the process.
#include <pthread.h>

#include "threadAnnotations.h"

class CAPABILITY("mutex") Cmutex {
public:
    Cmutex();
    ~Cmutex();
    Cmutex(const Cmutex&) = delete;
    Cmutex& operator=(const Cmutex&) = delete;

    void InitMutex();
    void wait() ACQUIRE();    // lock
    void signal() RELEASE();  // unlock; throws Cerror when the unlock fails
    // The underlying mutex, for a condition variable's wait (Ccond).
    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutexattr_t m_attributes;
    pthread_mutex_t m_mutex;
};

// Holds a Cmutex for one scope.
class SCOPED_CAPABILITY CmutexLock {
public:
    explicit CmutexLock(Cmutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.wait(); }
    ~CmutexLock() RELEASE() { m_mutex.signal(); }
    CmutexLock(const CmutexLock&) = delete;
    CmutexLock& operator=(const CmutexLock&) = delete;

private:
    Cmutex& m_mutex;
};
