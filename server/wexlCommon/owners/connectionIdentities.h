#pragma once
// Which connections have said who they are: a login, a registered card (of
// any kind), the peer server. The handlers write it where they record the
// login, the card's connection or the peer; the receive thread's idle rule
// reads it and nothing else. A connection that loses its last reason (its
// card went to another connection, it logged out) is queued as lost, with
// the time, so that the receive thread gives it a fresh deadline.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "CMutexedSignal.h"
#include "Cmutex.h"

class ConnectionIdentities {
public:
    enum Reason : uint8_t { Login = 1, Card = 2, PeerServer = 4 };

    // `wake` (the receive thread's wake-up) is sent when a loss is queued.
    explicit ConnectionIdentities(CMutexedSignal* wake = nullptr) : m_wake(wake) {}
    ConnectionIdentities(const ConnectionIdentities&) = delete;
    ConnectionIdentities& operator=(const ConnectionIdentities&) = delete;

    struct Lost {
        int socket;
        uint64_t connectionId;
        long long atMs;  // monotonic
    };

    // Sets or clears one reason of the connection `connectionId` on `socket`.
    // A different connection id on the socket replaces the old entry.
    void record(int socket, uint64_t connectionId, Reason reason, bool present);
    // Clears one reason of whichever connection holds `socket` now.
    void clear(int socket, Reason reason);
    // Clears `reason` on every socket not in `keep` (a reload that kept
    // only some cards on their connections).
    void keepOnly(Reason reason, const std::set<int>& keep);
    // The connection on `socket` has ended: its entry goes, and no loss is queued.
    void forget(int socket);

    bool identified(int socket, uint64_t connectionId);
    // The connections that lost their last reason since the last call.
    std::vector<Lost> takeLost();

private:
    struct Entry {
        uint64_t connectionId = 0;
        uint8_t reasons = 0;
    };
    // True when the entry lost its last reason (and was queued as lost).
    bool clearLocked(std::map<int, Entry>::iterator entry, Reason reason) REQUIRES(m_mutex);
    void wake(bool lost);

    CMutexedSignal* const m_wake;
    Cmutex m_mutex;
    std::map<int, Entry> m_entries GUARDED_BY(m_mutex);
    std::vector<Lost> m_lost GUARDED_BY(m_mutex);
};
