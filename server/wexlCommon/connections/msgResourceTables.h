#pragma once
// Resource-status (3/28, 25/29) and connection-addition (3/25) tables that the
// server sends to clients and cards. Bytes 8 to 43 are zero; integers are
// big-endian.
#include <cstddef>
#include <cstdint>

#include "msgConAdditionalData.h"
#include "wexlMsgHeader.h"

constexpr unsigned int RES_STATUS_MAX_ENTRIES = 407;
constexpr unsigned int CON_ADDITIONAL_MAX_ENTRIES = 140;

#pragma pack(push, 1)
struct sResourceStatusEntry {
    uint16_t resourceId;
    uint8_t cardState;
    uint8_t bridge;     // 1: this resource is the bridge of its card's conference
    uint8_t cardByte;   // the card's byte that follows its bridge flag
    uint8_t flags;      // the resource's own flags, +4 in a voter
    uint8_t reserved[6];
};

struct sResourceStatusMsg {
    WEXLCHeader header;
    uint8_t reserved[36];
    uint16_t count;
    sResourceStatusEntry entries[RES_STATUS_MAX_ENTRIES];
};

struct sConAdditionalDataMsg {
    WEXLCHeader header;
    uint8_t reserved[36];
    uint16_t count;
    sConAdditionalData entries[CON_ADDITIONAL_MAX_ENTRIES];
};
#pragma pack(pop)

static_assert(sizeof(sResourceStatusEntry) == 12, "wire size");
static_assert(offsetof(sResourceStatusMsg, count) == 44, "wire offset");
static_assert(offsetof(sResourceStatusMsg, entries) == 46, "wire offset");
static_assert(sizeof(sResourceStatusMsg) == 4930, "wire size");
static_assert(offsetof(sConAdditionalDataMsg, count) == 44, "wire offset");
static_assert(offsetof(sConAdditionalDataMsg, entries) == 46, "wire offset");
static_assert(sizeof(sConAdditionalDataMsg) == 4666, "wire size");
