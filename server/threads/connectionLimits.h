#pragma once
// How many connections the server holds, in all and per peer address, below
// the process's descriptor limit, and the count the receive thread keeps of
// them. One stranger is stopped by the cap of its address; the last slots of
// the total (the reserve) go only to an address that holds fewer than
// kReserveShare connections, so that while strangers fill what their caps
// allow, another address (an administrator's) still gets in.
#include <cstdint>
#include <unordered_map>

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
