/*
 * Sets up a recursive pthread mutex and turns its failures into a Cerror, except in wait(), where
 * a failed lock exits the process.
 */
#include "Cmutex.h"

#include <cstdlib>
#include <cstring>

#include "Cerror.h"
#include "log.h"

Cmutex::Cmutex()
{
    InitMutex();
}

Cmutex::~Cmutex()
{
    pthread_mutex_destroy(&m_mutex);
    pthread_mutexattr_destroy(&m_attributes);
}

void Cmutex::InitMutex()
{
    memset(&m_attributes, 0, sizeof(m_attributes));
    memset(&m_mutex, 0, sizeof(m_mutex));
    // The first step that fails skips the rest, and its error number is the one thrown.
    int rc = pthread_mutexattr_init(&m_attributes);
    if (rc == 0) rc = pthread_mutexattr_setpshared(&m_attributes, PTHREAD_PROCESS_PRIVATE);
    if (rc == 0) rc = pthread_mutexattr_settype(&m_attributes, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(&m_mutex, &m_attributes);
    if (rc != 0) throw Cerror(rc, strerror(rc), __FILE__, __LINE__);
}

void Cmutex::wait()
{
    if (pthread_mutex_lock(&m_mutex) != 0) {
        if (_log_flag[8]) _log_deb("mutex lock failed");
        exit(1);
    }
}

void Cmutex::signal()
{
    const int rc = pthread_mutex_unlock(&m_mutex);
    // Unlocking from a thread that does not hold this recursive mutex gives EPERM and ends here.
    if (rc != 0) throw Cerror(rc, strerror(rc), __FILE__, __LINE__);
}
