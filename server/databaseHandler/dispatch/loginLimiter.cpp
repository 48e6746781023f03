#include "loginLimiter.h"

#include <iterator>

bool CloginLimiter::refused(uint32_t peer, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    auto found = m_addresses.find(peer);
    if (found == m_addresses.end() || found->second.refusedUntilMs == 0) return false;
    if (nowMs < found->second.refusedUntilMs) return true;
    m_addresses.erase(found);
    return false;
}

bool CloginLimiter::noteWrong(uint32_t peer, long long nowMs)
{
    CStdMutexLock lock(m_lock);
    auto found = m_addresses.find(peer);
    if (found == m_addresses.end()) {
        makeRoom(nowMs);
        found = m_addresses.emplace(peer, Series{nowMs, 0, 0}).first;
    }
    Series& series = found->second;
    if (series.refusedUntilMs != 0) return false;
    if (nowMs - series.startMs >= kWindowMs) series = Series{nowMs, 0, 0};
    ++series.wrong;
    if (series.wrong < kWrongPerWindow) return false;
    series.refusedUntilMs = nowMs + kRefusalMs;
    return true;
}

void CloginLimiter::makeRoom(long long nowMs)
{
    if (m_addresses.size() < kMaxAddresses) return;
    for (auto it = m_addresses.begin(); it != m_addresses.end();) {
        const Series& s = it->second;
        const bool over = s.refusedUntilMs != 0 ? nowMs >= s.refusedUntilMs : nowMs - s.startMs >= kWindowMs;
        it = over ? m_addresses.erase(it) : std::next(it);
    }
    if (m_addresses.size() < kMaxAddresses) return;
    // A series not refused goes first, the oldest of them; a refusal only
    // when every address is refused, the one that ends first. Addresses that
    // each fail once cannot push a refused one out.
    auto victim = m_addresses.end();
    for (auto it = m_addresses.begin(); it != m_addresses.end(); ++it) {
        if (victim == m_addresses.end()) {
            victim = it;
            continue;
        }
        const Series& a = it->second;
        const Series& b = victim->second;
        const bool aRefused = a.refusedUntilMs != 0, bRefused = b.refusedUntilMs != 0;
        if (aRefused != bRefused) {
            if (!aRefused) victim = it;
        } else if (aRefused ? a.refusedUntilMs < b.refusedUntilMs : a.startMs < b.startMs) {
            victim = it;
        }
    }
    m_addresses.erase(victim);
}
