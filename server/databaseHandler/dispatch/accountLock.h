#pragma once
// Wrong passwords per user and origin (a connection's address, or the number
// of an SMS sender). A user is locked for one origin only: wrong passwords
// from one address never keep the user out from another.
//
// A series counts the wrong passwords of one user from one origin; its time
// is that of its first failure and of the one that locks. The user is locked
// at that origin while the series holds at least `attempts` failures and less
// than the lock time has passed since the series' time; the first question
// after that ends the series. A series older than kSeriesMs starts again at
// the next failure, and a right password ends it.
//
// The rule (attempts, lock time) is the one in force at each failure; within
// a series it only tightens. Shared by the handler lanes, behind its own lock. Bounded
// to kMaxEntries series: finished ones go first, then the oldest.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "CStdMutex.h"

class CaccountLock {
public:
    struct Rule {
        int attempts;
        long long lockMs;
    };
    static constexpr Rule kDefaultRule{3, 300000};
    static constexpr long long kSeriesMs = 3600000;
    static constexpr std::size_t kMaxEntries = 4096;

    // Milliseconds left of the lock of `userId` at `origin`; 0 when not locked.
    long long lockedFor(uint16_t userId, const std::string& origin, long long nowMs) EXCLUDES(m_lock);
    // Notes a wrong password; true when it locks the user at `origin`.
    bool noteWrong(uint16_t userId, const std::string& origin, Rule rule, long long nowMs) EXCLUDES(m_lock);
    // True once per lock: the first refusal of it raises its alarm.
    bool firstRefusal(uint16_t userId, const std::string& origin) EXCLUDES(m_lock);
    // A right password from `origin` ends the user's series there.
    void noteRight(uint16_t userId, const std::string& origin) EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        m_series.erase({userId, origin});
    }
    // A new password ends every series of the user.
    void forgetUser(uint16_t userId) EXCLUDES(m_lock);
    // The series' failures and rule, for the lines that name them.
    unsigned failures(uint16_t userId, const std::string& origin) EXCLUDES(m_lock);
    Rule rule(uint16_t userId, const std::string& origin) EXCLUDES(m_lock);
    std::size_t size() EXCLUDES(m_lock)
    {
        CStdMutexLock lock(m_lock);
        return m_series.size();
    }

private:
    struct Series {
        long long atMs = 0;  // the first failure, then the one that locked
        unsigned failures = 0;
        Rule rule = kDefaultRule;
        bool alarmed = false;
    };
    using Key = std::pair<uint16_t, std::string>;
    static bool locks(const Series& s) { return s.rule.attempts > 0 && s.failures >= static_cast<unsigned>(s.rule.attempts); }
    static bool finished(const Series& s, long long nowMs);
    void makeRoom(long long nowMs) REQUIRES(m_lock);
    CStdMutex m_lock;
    std::map<Key, Series> m_series GUARDED_BY(m_lock);
};
