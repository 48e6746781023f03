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
    const unsigned long room = usable > own + 2 ? usable - own : 2;
    ConnectionLimits limits;
    limits.total = static_cast<unsigned>(total != 0 ? std::min(total, room) : room);
    if (limits.total < 2) limits.total = 2;
    limits.reserve = std::max(1u, limits.total / 8);
    const unsigned open = limits.total - limits.reserve;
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
    return descriptorLimit();
}

CconnectionCount::Verdict CconnectionCount::admit(uint32_t address)
{
    const unsigned held = of(address);
    if (held >= m_limits.perAddress) return Verdict::AddressFull;
    if (m_total >= m_limits.total) return Verdict::ServerFull;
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
    if (--found->second == 0) m_perAddress.erase(found);
    if (m_total > 0) --m_total;
}

unsigned CconnectionCount::of(uint32_t address) const
{
    auto found = m_perAddress.find(address);
    return found == m_perAddress.end() ? 0 : found->second;
}
