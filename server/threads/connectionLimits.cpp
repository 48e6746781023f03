/*
 * Turns the process's descriptor limit into connection caps, then keeps two independent tallies
 * against such caps: one by address, one of a few slots for the peer's link. The soft limit is
 * best raised before the caps are derived, since they are worked out once from the number passed
 * in. Both tallies only do bookkeeping: they open and close no socket, so each admission has to be
 * matched by a release when that connection ends.
 */
#include "connectionLimits.h"

#include <sys/resource.h>

#include <algorithm>

#include "FdBitset.h"

namespace {

// Descriptors kept for the server's own use (database sessions, the log,
// pipes, files, the peer link): at least this many, and an eighth.
constexpr unsigned long kOwnDescriptors = 64;

}  // namespace

ConnectionLimits connectionLimitsFor(unsigned long descriptors, unsigned long total, unsigned long perAddress)
{
    // A client descriptor past the watched range is closed at once anyway.
    const unsigned long usable = std::min<unsigned long>(descriptors, FdBitset::kMaxDescriptors);
    const unsigned long own = std::max(kOwnDescriptors, usable / 8);
    // The comparison keeps the unsigned subtraction from leaving almost nothing: 1024 usable gives
    // own 128 and room 896, while 64 usable gives own 64 and falls back to 2.
    const unsigned long room = usable > own + 2 ? usable - own : 2;
    ConnectionLimits limits;
    limits.total = static_cast<unsigned>(total != 0 ? std::min(total, room) : room);
    if (limits.total < 2) limits.total = 2;
    limits.reserve = std::max(1u, limits.total / 8);
    const unsigned open = limits.total - limits.reserve;
    // With a total of 896 the reserve is 112 and open is 784, so an address may hold 392 by
    // default. A total of at least 2 keeps open at 1 or more.
    limits.perAddress = static_cast<unsigned>(perAddress != 0 ? std::min<unsigned long>(perAddress, open)
                                                              : std::max(1u, open / 2));
    return limits;
}

unsigned long descriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? FdBitset::kMaxDescriptors : static_cast<unsigned long>(limit.rlim_cur);
}

unsigned long raiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back rather than assumed, so a refused raise yields the soft limit still in force.
    return descriptorLimit();
}

CconnectionCount::Verdict CconnectionCount::admit(uint32_t address)
{
    const unsigned held = of(address);
    if (held >= m_limits.perAddress) return Verdict::AddressFull;
    if (m_total >= m_limits.total) return Verdict::ServerFull;
    // With total 896 and reserve 112, from 784 connections on an address already holding 2 is
    // refused, while one holding 0 or 1 is admitted until 896.
    if (m_total >= m_limits.total - m_limits.reserve && held >= ConnectionLimits::kReserveShare)
        return Verdict::ServerFull;
    ++m_perAddress[address];
    ++m_total;
    return Verdict::Accepted;
}

void CconnectionCount::release(uint32_t address)
{
    auto found = m_perAddress.find(address);
    if (found == m_perAddress.end()) return;
    // Erasing at zero keeps the map to addresses with open connections. An address not found
    // returns earlier and leaves the total alone.
    if (--found->second == 0) m_perAddress.erase(found);
    if (m_total > 0) --m_total;
}

unsigned CconnectionCount::of(uint32_t address) const
{
    auto found = m_perAddress.find(address);
    return found == m_perAddress.end() ? 0 : found->second;
}

CpeerLinkRoom::Admission CpeerLinkRoom::admit(int socket, long long nowMs)
{
    Admission admission;
    if (m_slots.size() >= kSlots) {
        // The oldest that has not proved itself makes room; slots keep the
        // order in which they came.
        auto oldest = m_slots.end();
        for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
            if (!it->proven) {
                oldest = it;
                break;
            }
        }
        if (oldest == m_slots.end()) return admission;
        // The replaced socket is only reported here; its slot is already gone, so a later release
        // of it finds nothing.
        admission.replaced = oldest->socket;
        m_slots.erase(oldest);
    }
    m_slots.push_back(Slot{socket, nowMs, nowMs + kProofMs, false});
    admission.admitted = true;
    return admission;
}

void CpeerLinkRoom::proven(int socket)
{
    for (Slot& slot : m_slots)
        if (slot.socket == socket) slot.proven = true;
}

void CpeerLinkRoom::release(int socket)
{
    for (auto it = m_slots.begin(); it != m_slots.end(); ++it) {
        if (it->socket != socket) continue;
        m_slots.erase(it);
        return;
    }
}

bool CpeerLinkRoom::holds(int socket) const
{
    for (const Slot& slot : m_slots)
        if (slot.socket == socket) return true;
    return false;
}

bool CpeerLinkRoom::isProven(int socket) const
{
    for (const Slot& slot : m_slots)
        if (slot.socket == socket) return slot.proven;
    return false;
}

std::vector<int> CpeerLinkRoom::due(long long nowMs) const
{
    std::vector<int> sockets;
    for (const Slot& slot : m_slots)
        if (!slot.proven && slot.dueMs <= nowMs) sockets.push_back(slot.socket);
    return sockets;
}

void CpeerLinkRoom::lookAgainAt(int socket, long long atMs)
{
    // Only the due time moves; acceptedMs stays, so the connection's full age can still be
    // measured.
    for (Slot& slot : m_slots)
        if (slot.socket == socket) slot.dueMs = atMs;
}

long long CpeerLinkRoom::acceptedAt(int socket) const
{
    for (const Slot& slot : m_slots)
        if (slot.socket == socket) return slot.acceptedMs;
    return 0;
}

long long CpeerLinkRoom::nextDue() const
{
    long long next = 0;
    // All slots are searched because lookAgainAt can put an older slot's due time behind a newer
    // one's.
    for (const Slot& slot : m_slots)
        if (!slot.proven && (next == 0 || slot.dueMs < next)) next = slot.dueMs;
    return next;
}
