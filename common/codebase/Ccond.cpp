/*
 * Forwards to the pthread condition variable and returns its error number, so failures are
 * reported to the caller and not thrown.
 */
#include "Ccond.h"

Ccond::Ccond() : m_unused(0)
{
    pthread_cond_init(&m_condition, nullptr);
}

Ccond::~Ccond()
{
    pthread_cond_destroy(&m_condition);
}

int Ccond::signal()
{
    return pthread_cond_signal(&m_condition);
}

int Ccond::broadcast()
{
    return pthread_cond_broadcast(&m_condition);
}

int Ccond::wait(Cmutex& mutex)
{
    return pthread_cond_wait(&m_condition, mutex.native());
}
