#pragma once
// How many connections the server holds, in all and per peer address, below
// the process's descriptor limit, and the count the receive thread keeps of
// them. One stranger is stopped by the cap of its address; the last slots of
// the total (the reserve) go only to an address that holds fewer than
// kReserveShare connections, so that while strangers fill what their caps
// allow, another address (an administrator's) still gets in.
#include <cstdint>
#include <unordered_map>
#include <vector>

struct ConnectionLimits {
    static constexpr unsigned kReserveShare = 2;
    unsigned total = 0;
    unsigned perAddress = 0;
    unsigned reserve = 0;
};

// The limits for a process that may hold `descriptors` descriptors: a share of
// them is kept for the server's own files and sessions, the reserve is an
// eighth of the total, an address may take half of the rest. `total` and
// `perAddress` other than 0 replace the derived values, bounded so that the
// server keeps its own share and one address never reaches the reserve.
ConnectionLimits connectionLimitsFor(unsigned long descriptors, unsigned long total = 0,
                                     unsigned long perAddress = 0);

// The soft RLIMIT_NOFILE of the process.
unsigned long descriptorLimit();
// Raises the soft RLIMIT_NOFILE to the hard one; the soft limit afterwards.
unsigned long raiseDescriptorLimit();

class CconnectionCount {
public:
    enum class Verdict { Accepted, AddressFull, ServerFull };

    explicit CconnectionCount(const ConnectionLimits& limits) : m_limits(limits) {}

    // Counts a new connection from `address` when the limits allow it.
    Verdict admit(uint32_t address);
    // A counted connection from `address` has ended.
    void release(uint32_t address);

    unsigned total() const { return m_total; }
    unsigned of(uint32_t address) const;
    const ConnectionLimits& limits() const { return m_limits; }

private:
    ConnectionLimits m_limits;
    unsigned m_total = 0;
    std::unordered_map<uint32_t, unsigned> m_perAddress;
};

// The room the peer server's link has of its own. A connection from the
// peer's configured address and a privileged source port (below 1024: only
// root binds one) is counted here, not in its address's share: strangers
// holding everything that address may hold never keep the link out. The
// room gives no right: the connection is still a stranger until it proves
// the pair's link key, and one that has not within kProofMs is closed. When
// every slot is taken, a newer connection replaces the oldest one that has
// not proved itself; a proven link stays.
class CpeerLinkRoom {
public:
    static constexpr unsigned kSlots = 4;
    static constexpr long long kProofMs = 5000;
    // How long past kProofMs a connection whose frames the handlers have not
    // served yet may still prove itself (the server's delay, not the peer's).
    static constexpr long long kProofGraceMs = 5000;

    // Whether a connection from `address` and `sourcePort` (host order)
    // belongs here; `peer` is the peer's configured address (0: none).
    static bool belongs(uint32_t address, uint16_t sourcePort, uint32_t peer)
    {
        return peer != 0 && address == peer && sourcePort != 0 && sourcePort < 1024;
    }

    struct Admission {
        bool admitted = false;
        int replaced = -1;  // the unproven connection that made room, -1: none
    };
    // Takes `socket` in, accepted at `nowMs` (monotonic); refused only when
    // every slot holds a proven link.
    Admission admit(int socket, long long nowMs);
    // The connection proved itself: it stays.
    void proven(int socket);
    // The connection has ended.
    void release(int socket);
    bool holds(int socket) const;
    bool isProven(int socket) const;
    unsigned size() const { return static_cast<unsigned>(m_slots.size()); }
    // The unproven connections whose time to prove ran out by `nowMs`.
    std::vector<int> due(long long nowMs) const;
    // Looks at the connection again at `atMs` (its frames are still on their way).
    void lookAgainAt(int socket, long long atMs);
    // When the connection came (monotonic ms); 0 when not held.
    long long acceptedAt(int socket) const;
    // The earliest time an unproven connection is due; 0 when none.
    long long nextDue() const;

private:
    struct Slot {
        int socket;
        long long acceptedMs;
        long long dueMs;
        bool proven;
    };
    std::vector<Slot> m_slots;  // in the order they came
};
