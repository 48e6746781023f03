/*
 * Remembers the last valid writer per socket number, and the sockets whose delete failed, both
 * under m_mutex. deleteFailed() records a socket and wakes whoever m_wake reaches. claimRetry()
 * spaces out the attempts, failedDeletes() hands out a copy to work through unlocked, and
 * deleteDone() strikes a socket off.
 */
#include "registrationWriters.h"

void RegistrationWriters::wrote(ConnectionRef writer)
{
    if (!writer.valid()) return;
    CmutexLock lock(m_mutex);
    m_writers[writer.socket] = writer;
}

ConnectionRef RegistrationWriters::writerOf(int socket)
{
    CmutexLock lock(m_mutex);
    const auto found = m_writers.find(socket);
    return found == m_writers.end() ? ConnectionRef{} : found->second;
}

void RegistrationWriters::forget(int socket)
{
    CmutexLock lock(m_mutex);
    m_writers.erase(socket);
}

void RegistrationWriters::forgetAll()
{
    CmutexLock lock(m_mutex);
    m_writers.clear();
    m_failedDeletes.clear();
}

void RegistrationWriters::deleteFailed(int socket)
{
    {
        CmutexLock lock(m_mutex);
        m_failedDeletes.insert(socket);
    }
    if (m_wake != nullptr) m_wake->send();
}

void RegistrationWriters::deleteDone(int socket)
{
    CmutexLock lock(m_mutex);
    m_failedDeletes.erase(socket);
}

bool RegistrationWriters::claimRetry(long long nowMs, long long gapMs)
{
    CmutexLock lock(m_mutex);
    if (m_failedDeletes.empty()) return false;
    // 0 means no claim yet. With gapMs 5000 and a claim at 10000, a call at 14999 is refused and
    // one at 15000 claims.
    if (m_retryClaimedMs != 0 && nowMs - m_retryClaimedMs < gapMs) return false;
    m_retryClaimedMs = nowMs;
    return true;
}

bool RegistrationWriters::retryWaiting()
{
    CmutexLock lock(m_mutex);
    return !m_failedDeletes.empty();
}

std::vector<int> RegistrationWriters::failedDeletes()
{
    CmutexLock lock(m_mutex);
    return std::vector<int>(m_failedDeletes.begin(), m_failedDeletes.end());
}
