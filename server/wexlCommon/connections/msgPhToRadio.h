#pragma once
// Fixed in-memory form of one phone-to-radio connection as it travels in record
// lists (recordListCodecs.h). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct sPhToRadioConData {
    uint8_t entryFlag;      // 1 for an entry read from the database
    uint16_t resId;
    uint8_t lineIndex;
    char callId[1025];
    char phoneNumber[1025];
    char userName[16];
    uint32_t creationTime;  // Unix seconds
    uint8_t reserved[16];   // not carried by the list codec
};
#pragma pack(pop)

static_assert(sizeof(sPhToRadioConData) == 2090, "wire size");
static_assert(offsetof(sPhToRadioConData, callId) == 4, "wire offset");
static_assert(offsetof(sPhToRadioConData, phoneNumber) == 1029, "wire offset");
static_assert(offsetof(sPhToRadioConData, userName) == 2054, "wire offset");
static_assert(offsetof(sPhToRadioConData, creationTime) == 2070, "wire offset");
