/*
 * Counts a receiver's failures until a log line is due, then hands out the count and starts again.
 */
#include "sendFailureLines.h"

bool CsendFailureLines::note(const std::string& receiver, long long nowMs, unsigned& failures)
{
    Receiver& entry = m_receivers[receiver];
    ++entry.failures;
    if (entry.logged && nowMs - entry.lastLineMs < kIntervalMs) return false;
    failures = entry.failures;
    entry.failures = 0;
    entry.lastLineMs = nowMs;
    entry.logged = true;
    return true;
}
