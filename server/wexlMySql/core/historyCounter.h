#pragma once
// The history row counters of CCommonData are shared by every database object
// and recounted by the start-up data load of a mode switch while handlers run.
// They change only through these steps: atomic, and a trim never takes one
// below 0 (a recount may have lowered it meanwhile), so an unsigned counter
// never wraps into "always past the limit".
#include <cstdint>

namespace historycounter {

inline uint32_t read(const uint32_t& counter) { return __atomic_load_n(&counter, __ATOMIC_SEQ_CST); }

inline void add(uint32_t& counter, uint32_t rows) { __atomic_fetch_add(&counter, rows, __ATOMIC_SEQ_CST); }

inline void subtract(uint32_t& counter, uint32_t rows)
{
    uint32_t seen = read(counter);
    uint32_t next;
    do {
        next = seen > rows ? seen - rows : 0;
    } while (!__atomic_compare_exchange_n(&counter, &seen, next, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
}

// True when the counter is past limit + margin, computed without overflow.
inline bool pastLimit(const uint32_t& counter, uint32_t limit, uint32_t margin)
{
    return static_cast<uint64_t>(read(counter)) > static_cast<uint64_t>(limit) + margin;
}

}  // namespace historycounter
