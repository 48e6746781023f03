#pragma once
// One gateway's name as the gateway-name list (g3/33) carries it.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct sGUName {
    uint16_t cardId;  // big-endian
    char guName[20];
    uint8_t reserved[20];
};
#pragma pack(pop)

static_assert(offsetof(sGUName, guName) == 2, "wire offset");
static_assert(sizeof(sGUName) == 42, "wire size");
