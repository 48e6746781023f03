#pragma once
// A gateway's report of who made its connections and conferences, and when:
// one record per connection or conference. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct sConAdditionalData {
    uint16_t resId;            // source resource, or the bridge of a conference
    uint16_t peerResId;        // destination resource
    uint8_t isConference;      // 1 conference, other values a connection
    uint32_t startTime;        // Unix seconds
    char userName[16];         // the creating user, NUL-terminated
    uint8_t ownLogicalIndex;
    uint8_t peerLogicalIndex;
    uint8_t reserved[6];
};
#pragma pack(pop)

static_assert(offsetof(sConAdditionalData, isConference) == 4, "wire offset");
static_assert(offsetof(sConAdditionalData, startTime) == 5, "wire offset");
static_assert(offsetof(sConAdditionalData, userName) == 9, "wire offset");
static_assert(offsetof(sConAdditionalData, ownLogicalIndex) == 25, "wire offset");
static_assert(sizeof(sConAdditionalData) == 33, "wire size");

// A resource (host order) and one of its logical indexes.
struct IdLgclIx {
    uint16_t resId;
    int32_t logicalIndex;
};
static_assert(sizeof(IdLgclIx) == 8, "in-memory size");
