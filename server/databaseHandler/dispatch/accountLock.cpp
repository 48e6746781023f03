/*
 * Keeps one map of failure series, from which both the refusal of a login and its remaining time
 * are worked out. noteWrong opens or extends a series and makes room before adding one; lockedFor
 * answers from it and drops it once its lock has run out. Time is not read here: callers pass
 * nowMs, which must come from the same clock in every call.
 */
#include "accountLock.h"

#include <algorithm>
#include <iterator>

namespace {

// Merges field by field: {5, 600000} against the default {3, 300000} gives {3, 600000}, the fewer
// attempts and the longer lock.
CaccountLock::Rule stricter(CaccountLock::Rule a, CaccountLock::Rule b)
{
    // A value of 0 or less sets no rule for its field.
    CaccountLock::Rule out = a;
    if (b.attempts > 0 && (out.attempts <= 0 || b.attempts < out.attempts)) out.attempts = b.attempts;
    out.lockMs = std::max(out.lockMs, b.lockMs);
    return out;
}

}  // namespace

bool CaccountLock::finished(const Series& s, long long nowMs)
{
    // A lock is over once exactly lockMs has passed, the same moment at which lockedFor finds 0
    // left; the two must agree.
    if (locks(s)) return nowMs - s.atMs >= s.rule.lockMs;
    return nowMs - s.atMs > kSeriesMs;
}

long long CaccountLock::lockedFor(uint16_t userId, const std::string& origin, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    auto found = m_series.find({userId, origin});
    if (found == m_series.end() || !locks(found->second)) return 0;
    // With a lock set at 20000 and lockMs 300000, a question at 50000 gets 270000.
    const long long left = found->second.atMs + found->second.rule.lockMs - nowMs;
    if (left > 0) return left;
    m_series.erase(found);
    return 0;
}

bool CaccountLock::noteWrong(uint16_t userId, const std::string& origin, Rule rule, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    auto found = m_series.find({userId, origin});
    if (found != m_series.end() && finished(found->second, nowMs)) {
        m_series.erase(found);
        found = m_series.end();
    }
    if (found == m_series.end()) {
        makeRoom(nowMs);
        // Starts at 0 failures because the increment below counts this one.
        found = m_series.emplace(Key{userId, origin}, Series{nowMs, 0, stricter(kDefaultRule, rule), false}).first;
    }
    Series& series = found->second;
    if (locks(series)) return false;  // already locked: the lock keeps its time
    series.rule = stricter(series.rule, rule);
    ++series.failures;
    if (!locks(series)) return false;
    // Moves the time from the first failure to this one, so the lock runs its full length from
    // here.
    series.atMs = nowMs;
    return true;
}

// The flag lives in the series, so a new series raises its alarm again.
bool CaccountLock::firstRefusal(uint16_t userId, const std::string& origin)
{
    CStdMutexLock lock(m_lock);
    auto found = m_series.find({userId, origin});
    if (found == m_series.end() || found->second.alarmed) return false;
    found->second.alarmed = true;
    return true;
}

void CaccountLock::forgetUser(uint16_t userId)
{
    CStdMutexLock lock(m_lock);
    // The key sorts by user first, so one user's series lie side by side and the walk ends at the
    // next user.
    for (auto it = m_series.lower_bound({userId, std::string()}); it != m_series.end() && it->first.first == userId;)
        it = m_series.erase(it);
}

unsigned CaccountLock::failures(uint16_t userId, const std::string& origin)
{
    CStdMutexLock lock(m_lock);
    auto found = m_series.find({userId, origin});
    return found == m_series.end() ? 0 : found->second.failures;
}

CaccountLock::Rule CaccountLock::rule(uint16_t userId, const std::string& origin)
{
    CStdMutexLock lock(m_lock);
    auto found = m_series.find({userId, origin});
    return found == m_series.end() ? kDefaultRule : found->second.rule;
}

void CaccountLock::makeRoom(long long nowMs)
{
    if (m_series.size() < kMaxEntries) return;
    for (auto it = m_series.begin(); it != m_series.end();)
        it = finished(it->second, nowMs) ? m_series.erase(it) : std::next(it);
    if (m_series.size() < kMaxEntries) return;
    // The oldest series that does not lock goes first; a lock only when
    // every series locks.
    auto oldest = m_series.end();
    for (auto it = m_series.begin(); it != m_series.end(); ++it) {
        if (oldest == m_series.end()) {
            oldest = it;
            continue;
        }
        const bool itLocks = locks(it->second), oldestLocks = locks(oldest->second);
        // A series that does not lock is picked before one that does, whatever their ages; between
        // two of a kind the smaller atMs goes.
        if (itLocks != oldestLocks ? !itLocks : it->second.atMs < oldest->second.atMs) oldest = it;
    }
    m_series.erase(oldest);
}
