/*
 * Remembers the last valid writer for each descriptor number and, separately, the numbers whose
 * delete failed. Forgetting a number's writer leaves its failed delete waiting; deleteDone or
 * forgetAll removes that.
 */
#include "registrationWriters.h"

void RegistrationWriters::wrote(ConnectionRef writer)
{
    // An invalid reference must not replace the writer already noted.
    if (!writer.valid()) return;
    CmutexLock lock(m_mutex);
    m_writers[writer.socket] = writer;
}

ConnectionRef RegistrationWriters::writerOf(int socket)
{
    CmutexLock lock(m_mutex);
    const auto found = m_writers.find(socket);
    // With no writer noted, the result is socket -1 and id 0, which valid() rejects.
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
    Noting noting(*this);
    m_failedDeletes.insert(socket);
}

void RegistrationWriters::deleteDone(int socket)
{
    CmutexLock lock(m_mutex);
    m_failedDeletes.erase(socket);
}

bool RegistrationWriters::rowsWaiting()
{
    return !m_failedDeletes.empty();
}

std::vector<int> RegistrationWriters::failedDeletes()
{
    CmutexLock lock(m_mutex);
    return std::vector<int>(m_failedDeletes.begin(), m_failedDeletes.end());
}
