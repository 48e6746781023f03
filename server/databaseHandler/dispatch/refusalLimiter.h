#pragma once
// Keeps a flood of failing messages from one peer from flooding the log: per
// peer address, the first kLinesPerWindow failures of each kWindowMs window
// are logged, the rest only counted, and the count is reported when the
// peer's next window begins. The same count bounds what a card may store:
// keyed by card and message, with the window and the number per window its
// own. Shared by the handler lanes: it has its own lock.
#include <cstdint>
#include <unordered_map>

#include "CStdMutex.h"

class CrefusalLimiter {
public:
    static constexpr unsigned kLinesPerWindow = 10;
    static constexpr long long kWindowMs = 10000;

    struct Verdict {
        bool log = false;            // log this failure
        bool lastLogged = false;     // ... and say that further ones are not logged
        bool firstHeld = false;      // the first of the window not logged
        unsigned suppressedBefore = 0;  // failures of the peer's last window not logged
    };

    CrefusalLimiter() = default;
    // A limiter whose windows last `windowMs`.
    explicit CrefusalLimiter(long long windowMs) : m_windowMs(windowMs) {}

    // Notes one failure from `peer` (or any other key) at monotonic time
    // `nowMs`; `perWindow` of each window are logged.
    Verdict note(uint32_t peer, long long nowMs, unsigned perWindow = kLinesPerWindow) EXCLUDES(m_lock);

private:
    struct Window {
        long long startMs = 0;
        unsigned seen = 0;
    };
    const long long m_windowMs = kWindowMs;
    CStdMutex m_lock;
    std::unordered_map<uint32_t, Window> m_windows GUARDED_BY(m_lock);
};
