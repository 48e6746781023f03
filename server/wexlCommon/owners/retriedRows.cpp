/*
 * Lets one caller per gap claim a retry while rows wait, and frees the shared mutex before waking
 * the handler that needs it.
 */
#include "retriedRows.h"

bool RetriedRows::claimRetry(long long nowMs, long long gapMs)
{
    CmutexLock lock(m_mutex);
    if (!rowsWaiting()) return false;
    if (m_retryClaimedMs != 0 && nowMs - m_retryClaimedMs < gapMs) return false;
    m_retryClaimedMs = nowMs;
    return true;
}

bool RetriedRows::retryWaiting()
{
    CmutexLock lock(m_mutex);
    return rowsWaiting();
}

RetriedRows::Noting::~Noting()
{
    m_rows.m_mutex.signal();
    if (m_rows.m_wake != nullptr) m_rows.m_wake->send();
}
