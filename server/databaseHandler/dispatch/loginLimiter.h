#pragma once
// Wrong logins per source address, kept before they reach an account: after
// kWrongPerWindow wrong logins from one address within kWindowMs, logins from
// that address are refused for kRefusalMs without being checked, so a guesser
// on one address cannot run an account's failure counter up to its lock-out.
// Shared by the handler lanes, behind its own lock. Bounded to
// kMaxAddresses addresses: the oldest series that is not refused is
// forgotten first, a refusal only when every address is refused.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "CStdMutex.h"

class CloginLimiter {
public:
    static constexpr unsigned kWrongPerWindow = 2;
    static constexpr long long kWindowMs = 300000;
    static constexpr long long kRefusalMs = 300000;
    static constexpr std::size_t kMaxAddresses = 4096;

    // True while logins from `peer` are refused.
    bool refused(uint32_t peer, long long nowMs) EXCLUDES(m_lock);
    // Notes a wrong login from `peer`; true when it starts the address's refusal.
    bool noteWrong(uint32_t peer, long long nowMs) EXCLUDES(m_lock);
    // A right login from `peer` ends its series of wrong ones.
    void noteRight(uint32_t peer) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        m_addresses.erase(peer);
    }
    std::size_t size() EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        return m_addresses.size();
    }

private:
    struct Series {
        long long startMs = 0;       // the first wrong login of the window
        unsigned wrong = 0;
        long long refusedUntilMs = 0;  // 0: not refused
    };
    void makeRoom(long long nowMs) REQUIRES(m_lock);
    CStdMutex m_lock;
    std::unordered_map<uint32_t, Series> m_addresses GUARDED_BY(m_lock);
};
