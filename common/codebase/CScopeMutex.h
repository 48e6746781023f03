#pragma once
// A lock on a Cmutex that is released when the scope ends, if it is held then.
// Unlike CmutexLock it does not lock on construction: call wait().
#include "Cmutex.h"

class SCOPED_CAPABILITY CScopeMutex {
public:
    explicit CScopeMutex(Cmutex& mutex) EXCLUDES(mutex) : m_mutex(mutex), m_locked(false) {}
    ~CScopeMutex() RELEASE()
    {
        if (m_locked) {
            m_locked = false;
            m_mutex.signal();
        }
    }
    CScopeMutex(const CScopeMutex&) = delete;
    CScopeMutex& operator=(const CScopeMutex&) = delete;

    // Locks as Cmutex::wait does (a failed lock ends the process).
    int wait() ACQUIRE()
    {
        m_mutex.wait();
        m_locked = true;
        return 0;
    }
    void signal() RELEASE()
    {
        m_locked = false;
        m_mutex.signal();
    }
    bool locked() const { return m_locked; }

private:
    Cmutex& m_mutex;
    bool m_locked;
};
