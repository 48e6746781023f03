#include "CTimedLock.h"

#include <cerrno>
#include <cstring>

#include "log.h"

CTimedLock::CTimedLock(unsigned int timeoutSeconds, Clock clock) : m_timeout(timeoutSeconds), m_clock(clock)
{
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_released, nullptr);
}

CTimedLock::~CTimedLock()
{
    pthread_cond_destroy(&m_released);
    pthread_mutex_destroy(&m_mutex);
}

bool CTimedLock::lock()
{
    // The deadline is computed per attempt on the caller's stack: several threads
    // may be waiting with deadlines of their own.
    timespec deadline{};
    deadline.tv_sec = m_clock() + static_cast<time_t>(m_timeout);
    deadline.tv_nsec = 0;

    int result = 0;
    pthread_mutex_lock(&m_mutex);
    while (m_locked && result == 0) result = pthread_cond_timedwait(&m_released, &m_mutex, &deadline);
    // A wake-up that coincides with the deadline still takes a free lock.
    const bool taken = !m_locked;
    if (taken) m_locked = true;
    pthread_mutex_unlock(&m_mutex);

    if (!taken && _log_flag[11]) _log_deb("pthread_mutex_timedlock %s", strerror(result ? result : ETIMEDOUT));
    return taken;
}

void CTimedLock::unlock()
{
    pthread_mutex_lock(&m_mutex);
    m_locked = false;
    pthread_mutex_unlock(&m_mutex);
    pthread_cond_signal(&m_released);
}
