/*
 * Keeps one series per origin in m_origins, which is either a run of recent wrong logins or a
 * hold, and the two do not mix: noteWrong empties the lists when it starts a hold. An ended hold
 * is dropped by heldBack or by the next noteWrong, and makeRoom clears space before a new origin
 * goes in. The time is passed in, so nowMs must come from one clock that does not run back.
 */
#include "loginLimiter.h"

#include <algorithm>
#include <iterator>

// The prefixes keep an id and a text apart: user id 12 counts as "user 12", an unknown name typed
// as 12 counts as "name 12".
std::string CloginLimiter::nameKey(uint16_t knownUser, const std::string& name)
{
    return knownUser != 0 ? "user " + std::to_string(knownUser) : "name " + name;
}

// The empty test must come before wrong.back(). With the latest wrong login at 0, the series is
// finished at 600000 but not at 599999.
bool CloginLimiter::finished(const Series& s, long long nowMs)
{
    if (s.heldUntilMs != 0) return nowMs >= s.heldUntilMs;
    return s.wrong.empty() || nowMs - s.wrong.back() >= kWindowMs;
}

bool CloginLimiter::heldBack(const std::string& origin, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    auto found = m_origins.find(origin);
    if (found == m_origins.end() || found->second.heldUntilMs == 0) return false;
    if (nowMs < found->second.heldUntilMs) return true;
    m_origins.erase(found);
    return false;
}

CloginLimiter::Hold CloginLimiter::noteWrong(const std::string& origin, const std::string& name, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    auto found = m_origins.find(origin);
    if (found != m_origins.end() && found->second.heldUntilMs != 0) {
        if (nowMs < found->second.heldUntilMs) return Hold::kNone;  // held: the hold keeps its time
        m_origins.erase(found);
        found = m_origins.end();
    }
    if (found == m_origins.end()) {
        makeRoom(nowMs);
        found = m_origins.emplace(origin, Series{}).first;
    }
    Series& series = found->second;
    // Only the window counts: older wrong logins and names drop out.
    while (!series.wrong.empty() && nowMs - series.wrong.front() >= kWindowMs) series.wrong.pop_front();
    series.names.erase(std::remove_if(series.names.begin(), series.names.end(),
                                      [&](const auto& n) { return nowMs - n.second >= kWindowMs; }),
                       series.names.end());
    series.wrong.push_back(nowMs);
    auto named = std::find_if(series.names.begin(), series.names.end(), [&](const auto& n) { return n.first == name; });
    if (named != series.names.end())
        named->second = nowMs;
    else
        series.names.emplace_back(name, nowMs);

    Hold hold = Hold::kNone;
    // Names are tested first, so a login that reaches both bounds at once reports kNames. Four
    // names and 29 wrong logins start no hold; a fifth name or a thirtieth wrong login does.
    if (series.names.size() >= kNamesPerWindow)
        hold = Hold::kNames;
    else if (series.wrong.size() >= kWrongPerWindow)
        hold = Hold::kVolume;
    if (hold == Hold::kNone) return hold;
    // The hold starts a new series once it ends.
    series = Series{};
    series.heldUntilMs = nowMs + kHoldMs;
    return hold;
}

// Takes away the name but leaves the times in wrong, so the earlier failures still count toward
// kWrongPerWindow.
void CloginLimiter::noteRight(const std::string& origin, const std::string& name)
{
    CStdMutexLock lock(m_lock);
    auto found = m_origins.find(origin);
    if (found == m_origins.end() || found->second.heldUntilMs != 0) return;
    auto& names = found->second.names;
    names.erase(std::remove_if(names.begin(), names.end(), [&](const auto& n) { return n.first == name; }),
                names.end());
}

void CloginLimiter::makeRoom(long long nowMs)
{
    if (m_origins.size() < kMaxOrigins) return;
    for (auto it = m_origins.begin(); it != m_origins.end();)
        it = finished(it->second, nowMs) ? m_origins.erase(it) : std::next(it);
    if (m_origins.size() < kMaxOrigins) return;
    // A series not held goes first, the one whose latest wrong login is
    // oldest; a hold only when every origin is held, the one that ends
    // first. Origins that each fail once cannot push a hold out.
    auto victim = m_origins.end();
    for (auto it = m_origins.begin(); it != m_origins.end(); ++it) {
        if (victim == m_origins.end()) {
            victim = it;
            continue;
        }
        // A stored series that is not held has at least one entry in wrong, as noteWrong adds one
        // before it releases the lock, so back() below has something to read.
        const Series& a = it->second;
        const Series& b = victim->second;
        const bool aHeld = a.heldUntilMs != 0, bHeld = b.heldUntilMs != 0;
        if (aHeld != bHeld) {
            if (!aHeld) victim = it;
        } else if (aHeld ? a.heldUntilMs < b.heldUntilMs : a.wrong.back() < b.wrong.back()) {
            victim = it;
        }
    }
    m_origins.erase(victim);
}
