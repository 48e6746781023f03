#pragma once
// Voter messages of configuration clients and gateways: a card's voters with
// their radio links, a voter's acknowledged radio list, and the radio-to-voter
// pairs a gateway reports. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "msgDevice.h"
#include "wexlMsgHeader.h"

constexpr unsigned int MAX_VOTERS_PER_CARD = 4;
constexpr unsigned int MAX_RADIOS_PER_VOTER = 64;
constexpr unsigned int MAX_RADIO_INCLUDE_TO_VOTER = 8;

#pragma pack(push, 1)
// A resource's id and name.
struct ResourceDataParams {
    uint16_t resId;
    char resName[20];
};

struct VoterResourceRadioDetails {
    uint8_t encrypted;
    uint8_t fullDuplex;
    uint8_t silenceTime;
    uint16_t sampleDuration;
    uint8_t crossMuteTableIdx;
    uint8_t reserved[2];
};

// One voter of the add/modify device-voters message.
struct DeviceVoterConf {
    ResourceDataParams resource;
    VoterResourceRadioDetails details;
    ResourceGroupList groups;
    uint8_t topology;
    uint8_t bsiEnabled;
    char sipPhoneNum[20];  // last byte terminated by the check
    int16_t result;        // written by the voters store
    uint8_t reserved[4];
};

// Add or modify the voters of a card (from a configuration client).
struct sAddModifyDeviceVoterConfMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    uint16_t cardId;
    uint8_t reserved2[100];
    uint8_t votersNum;
    DeviceVoterConf voters[MAX_VOTERS_PER_CARD];
};

// One radio of a voter in a gateway's voters target configuration.
struct sVoterRadioShort {
    uint16_t radioId;
    uint8_t type;
    uint8_t broadcast;
    uint16_t rxRelatedTransmitter;
    uint8_t reserved[2];
};

struct VoterShort {
    ResourceDataParams resource;
    VoterResourceRadioDetails details;
    ResourceGroupList groups;
    uint8_t topology;
    uint8_t radiosNum;
    sVoterRadioShort radios[MAX_RADIOS_PER_VOTER];
    uint8_t bsiEnabled;
    char sipPhoneNum[20];  // last byte terminated by the check
    uint8_t reserved1[2];
    uint8_t voterMode;
    uint8_t reserved2[3];
};

// The voter list of a gateway's voters target configuration (from byte 114
// of the message, whose bytes 12-13 hold the card id).
struct sVotersShort {
    uint8_t votersNum;
    VoterShort voters[MAX_VOTERS_PER_CARD];
};

// One radio of a voter's acknowledged radio list.
struct sVoterRadioEntry {
    uint16_t radioId;
    uint8_t settings[36];
    uint8_t type;
    uint8_t broadcast;
    uint8_t reserved1[2];
    uint16_t rxRelatedTransmitter;
    uint8_t reserved2[2];
};

// A voter's radio list (from byte 225 of the acknowledgement, whose bytes
// 122-123 hold the voter id).
struct sVoterRadiosList {
    uint8_t radiosNum;
    sVoterRadioEntry radios[MAX_RADIOS_PER_VOTER];
};

struct sRadioIncludeToVoter {
    uint16_t radioId;
    uint16_t voterId;
};

struct sRadioIncludeToVoterList {
    uint8_t count;
    sRadioIncludeToVoter entries[MAX_RADIO_INCLUDE_TO_VOTER];
};
#pragma pack(pop)

static_assert(sizeof(ResourceDataParams) == 22, "wire size");
static_assert(sizeof(VoterResourceRadioDetails) == 8, "wire size");
static_assert(offsetof(VoterResourceRadioDetails, sampleDuration) == 3, "wire offset");
static_assert(offsetof(VoterResourceRadioDetails, crossMuteTableIdx) == 5, "wire offset");
static_assert(sizeof(DeviceVoterConf) == 142, "wire size");
static_assert(offsetof(DeviceVoterConf, details) == 22, "wire offset");
static_assert(offsetof(DeviceVoterConf, groups) == 30, "wire offset");
static_assert(offsetof(DeviceVoterConf, topology) == 114, "wire offset");
static_assert(offsetof(DeviceVoterConf, bsiEnabled) == 115, "wire offset");
static_assert(offsetof(DeviceVoterConf, sipPhoneNum) == 116, "wire offset");
static_assert(offsetof(DeviceVoterConf, result) == 136, "wire offset");
static_assert(offsetof(sAddModifyDeviceVoterConfMsg, cardId) == 12, "wire offset");
static_assert(offsetof(sAddModifyDeviceVoterConfMsg, votersNum) == 114, "wire offset");
static_assert(offsetof(sAddModifyDeviceVoterConfMsg, voters) == 115, "wire offset");
static_assert(sizeof(sVoterRadioShort) == 8, "wire size");
static_assert(sizeof(VoterShort) == 655, "wire size");
static_assert(offsetof(VoterShort, topology) == 114, "wire offset");
static_assert(offsetof(VoterShort, radiosNum) == 115, "wire offset");
static_assert(offsetof(VoterShort, radios) == 116, "wire offset");
static_assert(offsetof(VoterShort, bsiEnabled) == 628, "wire offset");
static_assert(offsetof(VoterShort, sipPhoneNum) == 629, "wire offset");
static_assert(offsetof(VoterShort, voterMode) == 651, "wire offset");
static_assert(offsetof(sVotersShort, voters) == 1, "wire offset");
static_assert(sizeof(sVoterRadioEntry) == 46, "wire size");
static_assert(offsetof(sVoterRadioEntry, type) == 38, "wire offset");
static_assert(offsetof(sVoterRadioEntry, broadcast) == 39, "wire offset");
static_assert(offsetof(sVoterRadioEntry, rxRelatedTransmitter) == 42, "wire offset");
static_assert(offsetof(sVoterRadiosList, radios) == 1, "wire offset");
static_assert(sizeof(sRadioIncludeToVoter) == 4, "wire size");
static_assert(sizeof(sRadioIncludeToVoterList) == 33, "wire size");
