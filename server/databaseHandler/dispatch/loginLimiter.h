#pragma once
// Wrong logins per origin (a connection's address, or the number of an SMS
// sender), kept to hold back an origin that behaves like a guesser. Many
// people can share one address (positions behind a NAT, the consoles a card
// relays): a wrong password counts against that user at that origin
// (CaccountLock), never against the others there. The origin as a whole is
// held back only for what a room of people does not do: within kWindowMs,
// wrong logins for kNamesPerWindow distinct user names (a name that then
// logs in right from there drops out: that was a typo; a name no user has
// never does), or kWrongPerWindow wrong logins of any names. A held-back
// origin's logins are refused for kHoldMs without being checked.
//
// Shared by the handler lanes, behind its own lock. Bounded to kMaxOrigins
// origins of at most kNamesPerWindow names and kWrongPerWindow times each:
// finished series are forgotten first, then the oldest one not held, a hold
// only when every origin is held.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CStdMutex.h"

class CloginLimiter {
public:
    static constexpr unsigned kNamesPerWindow = 5;
    static constexpr unsigned kWrongPerWindow = 30;
    static constexpr long long kWindowMs = 600000;
    static constexpr long long kHoldMs = 600000;
    static constexpr std::size_t kMaxOrigins = 4096;

    // Why a wrong login started its origin's hold.
    enum class Hold { kNone, kNames, kVolume };

    // The name a login counts under: a known user by its id (every spelling
    // the database takes for the user is one name), any other by its text.
    static std::string nameKey(uint16_t knownUser, const std::string& name);

    // True while logins from `origin` are held back.
    bool heldBack(const std::string& origin, long long nowMs) EXCLUDES(m_lock);
    // Notes a wrong login from `origin` for `name` (a nameKey); says why
    // when it starts the origin's hold.
    Hold noteWrong(const std::string& origin, const std::string& name, long long nowMs) EXCLUDES(m_lock);
    // A right login of `name` from `origin`: its wrong ones were typos.
    void noteRight(const std::string& origin, const std::string& name) EXCLUDES(m_lock);
    std::size_t size() EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        return m_origins.size();
    }

private:
    struct Series {
        std::vector<std::pair<std::string, long long>> names;  // each name's latest wrong login
        std::deque<long long> wrong;                           // wrong logins in the window, oldest first
        long long heldUntilMs = 0;                             // 0: not held
    };
    static bool finished(const Series& s, long long nowMs);
    void makeRoom(long long nowMs) REQUIRES(m_lock);
    CStdMutex m_lock;
    std::unordered_map<std::string, Series> m_origins GUARDED_BY(m_lock);
};
