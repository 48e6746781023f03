/*
 * Counts events per key in windows that start at a key's first event rather than on a fixed clock,
 * and restarts a window lazily, when the next event arrives after its end.
 */
#include "refusalLimiter.h"

#include <cstddef>

namespace {

// Peers whose window has ended are forgotten once this many are known.
constexpr std::size_t kMaxPeers = 4096;

}  // namespace

CrefusalLimiter::Verdict CrefusalLimiter::note(uint32_t peer, long long nowMs, unsigned perWindow)
{
    Verdict verdict;
    CStdMutexLock lock(m_lock);
    auto found = m_windows.find(peer);
    if (found == m_windows.end()) {
        // Runs only when a new key arrives. Windows still running are kept, so the map can grow
        // past kMaxPeers.
        if (m_windows.size() >= kMaxPeers) {
            for (auto it = m_windows.begin(); it != m_windows.end();) {
                if (nowMs - it->second.startMs >= m_windowMs)
                    it = m_windows.erase(it);
                else
                    ++it;
            }
        }
        found = m_windows.emplace(peer, Window{nowMs, 0}).first;
    }
    Window& window = found->second;
    if (nowMs - window.startMs >= m_windowMs) {
        // 25 seen at 10 per window gives 15; the current event then counts as the first of the new
        // window.
        if (window.seen > perWindow) verdict.suppressedBefore = window.seen - perWindow;
        window = Window{nowMs, 0};
    }
    ++window.seen;
    verdict.log = window.seen <= perWindow;
    verdict.lastLogged = window.seen == perWindow;
    verdict.firstHeld = window.seen == perWindow + 1;
    return verdict;
}
