#pragma once
// The removed-item messages that bring a returning client up to date: radios
// taken off voters (g3/45). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int VOTERS_PER_REMOVED_MSG = 9;
constexpr unsigned int RADIOS_PER_REMOVED_VOTER = 64;

#pragma pack(push, 1)
// One radio slot of a voter entry; only the resource id is written.
struct RemovedVoterRadioSlot {
    uint16_t resId;
    uint8_t reserved[6];
};

// One voter with the radios taken off it.
struct RemovedVoterEntry {
    uint16_t voterId;
    uint8_t reserved1;
    uint8_t radiosNum;
    RemovedVoterRadioSlot radios[RADIOS_PER_REMOVED_VOTER];
    uint8_t reserved2[4];
};

// Sent cut to 4793 - 520 x (9 - votersNum) bytes.
struct sVoterResourcesList {
    WEXLCHeader header;
    uint8_t reserved1[4];
    char userName[16];      // filled by the sender
    uint32_t senderValue;   // filled by the sender
    uint8_t reserved2[80];
    uint8_t votersNum;
    RemovedVoterEntry voters[VOTERS_PER_REMOVED_MSG];
};
#pragma pack(pop)

static_assert(sizeof(RemovedVoterRadioSlot) == 8, "wire size");
static_assert(offsetof(RemovedVoterEntry, radiosNum) == 3, "wire offset");
static_assert(offsetof(RemovedVoterEntry, radios) == 4, "wire offset");
static_assert(sizeof(RemovedVoterEntry) == 520, "wire size");
static_assert(offsetof(sVoterResourcesList, userName) == 12, "wire offset");
static_assert(offsetof(sVoterResourcesList, senderValue) == 28, "wire offset");
static_assert(offsetof(sVoterResourcesList, votersNum) == 112, "wire offset");
static_assert(offsetof(sVoterResourcesList, voters) == 113, "wire offset");
static_assert(sizeof(sVoterResourcesList) == 4793, "wire size");
