/*
 * Runs a derived class's Execute() on its own pthread and reports when it has finished.
 * CreateThread passes the object to startRoutine, which sets the ended flag and then wakes the
 * supervisor through the end signal.
 */
#include "CThread.h"

#include <sched.h>
#include <signal.h>

#include <cstring>

#include "CMutexedSignal.h"
#include "log.h"

CThread::CThread(CMutexedSignal* endSignal) : m_handle(0), m_ended(false), m_endSignal(endSignal) {}

CThread::~CThread()
{
    m_handle = 0;
}

void* CThread::startRoutine(void* arg)
{
    if (arg == nullptr) return nullptr;
    CThread* self = static_cast<CThread*>(arg);
    // Taken before Execute(), so that nothing in the object is touched once m_ended is set.
    CMutexedSignal* endSignal = self->m_endSignal;
    self->Execute();
    // Set before the signal goes out, so a supervisor woken by it already finds isEnded() true.
    self->m_ended = true;
    if (endSignal != nullptr) endSignal->send();
    return nullptr;
}

int CThread::CreateThread(int priority)
{
    const int rc = pthread_create(&m_handle, nullptr, &CThread::startRoutine, this);
    if (rc != 0) {
        // pthread_create leaves the handle undefined on failure; zero makes WaitFor return at
        // once.
        m_handle = 0;
        return rc;
    }
    askRoundRobin(m_handle, priority);
    return rc;
}

bool askRoundRobin(pthread_t thread, int priority)
{
    if (priority <= 0) return false;
    sched_param param{};
    param.sched_priority = priority;
    const int rc = pthread_setschedparam(thread, SCHED_RR, &param);
    if (rc != 0 && _log_flag[8]) _log_deb("CThread: SCHED_RR priority %d refused: %s", priority, strerror(rc));
    return rc == 0;
}

void CThread::Terminate()
{
    if (m_handle != 0) pthread_kill(m_handle, SIGKILL);
}

int CThread::WaitFor()
{
    if (m_handle == 0) return 0;
    const int rc = pthread_join(m_handle, nullptr);
    // A joined thread is gone: a second wait must not join it again.
    if (rc == 0) m_handle = 0;
    return rc;
}
