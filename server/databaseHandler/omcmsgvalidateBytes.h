#pragma once
// Bounded access to a received message for the checks (not installed): reads
// past the received length give 0, NULs past it are not written.
#include <cstddef>
#include <cstdint>

#include "Cerror.h"
#include "wireAccess.h"

// Refuses the message: code 0 and the row's text, from the throwing line.
#define REFUSE_MSG(text) throw Cerror(0, (text), __FILE__, __LINE__)

class MsgBytes {
public:
    MsgBytes(char* msg, unsigned short length) : m_bytes(msg, length), m_length(length) {}

    unsigned short length() const { return m_length; }
    bool has(size_t offset) const { return m_bytes.has(offset); }
    uint8_t u8(size_t offset) const { return m_bytes.u8(offset); }
    uint16_t be16(size_t offset) const { return m_bytes.u16(offset); }
    uint32_t be32(size_t offset) const { return m_bytes.u32(offset); }
    void terminate(size_t offset)
    {
        if (has(offset)) m_bytes.u8(offset, 0);
    }
    void putBe32(size_t offset, uint32_t value) { m_bytes.u32(offset, value); }

private:
    wire::Writer m_bytes;
    unsigned short m_length;
};

// A check that is a minimum length and a list of NUL offsets.
struct FixedCheck {
    unsigned short minLength;
    const char* lengthText;
    uint16_t nuls[16];  // offsets of terminating bytes; the list ends at the first 0
};

// Minimum length, then the NUL writes of the row.
inline void runFixedCheck(MsgBytes& bytes, const FixedCheck& check)
{
    if (bytes.length() < check.minLength) REFUSE_MSG(check.lengthText);
    for (uint16_t offset : check.nuls) {
        if (offset == 0) break;
        bytes.terminate(offset);
    }
}

// Terminates the connection names of a list of logical resource descriptions
// (363 bytes each): resource r holds its connection count at countAt + 363 r,
// of which at most 15 are terminated, connection c its NUL at
// firstNul + 363 r + 24 c.
inline void terminateLogicalConnections(MsgBytes& bytes, unsigned int resources, size_t countAt, size_t firstNul)
{
    constexpr size_t kResourceSize = 363;
    constexpr size_t kConnectionSize = 24;
    constexpr unsigned int kMaxConnections = 15;
    for (unsigned int r = 0; r < resources; ++r) {
        unsigned int connections = bytes.u8(countAt + kResourceSize * r);
        if (connections > kMaxConnections) connections = kMaxConnections;
        for (unsigned int c = 0; c < connections; ++c)
            bytes.terminate(firstNul + kResourceSize * r + kConnectionSize * c);
    }
}
