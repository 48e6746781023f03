#pragma once
// What the checks share (not installed). A check sees the received message
// through a wire::Writer over its received length: reads past that length give
// 0, NULs past it are not written.
#include <cstddef>
#include <cstdint>

#include "Cerror.h"
#include "wireAccess.h"

// Refuses the message: code 0 and the row's text, from the throwing line.
#define REFUSE_MSG(text) throw Cerror(0, (text), __FILE__, __LINE__)

// A check that is a minimum length and a list of NUL offsets.
struct FixedCheck {
    unsigned short minLength;
    const char* lengthText;
    uint16_t nuls[16];  // offsets of terminating bytes; the list ends at the first 0
};

// Minimum length, then the NUL writes of the row.
inline void runFixedCheck(wire::Writer& bytes, const FixedCheck& check)
{
    if (bytes.size() < check.minLength) REFUSE_MSG(check.lengthText);
    for (uint16_t offset : check.nuls) {
        if (offset == 0) break;
        bytes.u8(offset, 0);
    }
}

// Terminates the connection names of a list of logical resource descriptions
// (363 bytes each): resource r holds its connection count at countAt + 363 r,
// of which at most 15 are terminated, connection c its NUL at
// firstNul + 363 r + 24 c.
inline void terminateLogicalConnections(wire::Writer& bytes, unsigned int resources, size_t countAt, size_t firstNul)
{
    constexpr size_t kResourceSize = 363;
    constexpr size_t kConnectionSize = 24;
    constexpr unsigned int kMaxConnections = 15;
    for (unsigned int r = 0; r < resources; ++r) {
        unsigned int connections = bytes.u8(countAt + kResourceSize * r);
        if (connections > kMaxConnections) connections = kMaxConnections;
        for (unsigned int c = 0; c < connections; ++c) bytes.u8(firstNul + kResourceSize * r + kConnectionSize * c, 0);
    }
}
