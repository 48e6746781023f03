#pragma once
// Device configuration messages (group 15): a gateway card with its resources.
// Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int MAX_RESOURCE_ON_BOARD = 9;
constexpr unsigned int MAX_NUM_RADIO_RES_ON_BOARD = 8;

#pragma pack(push, 1)
struct TerritorialResData {
    uint16_t PSAPID;
    uint16_t countyID;
    uint16_t regionID;
    uint16_t orgID;
};

constexpr unsigned int MAX_GROUPS_PER_RESOURCE = 20;

// A radio's settings as the device messages and gateway reports carry them.
struct ResourceRadioDetails {
    uint8_t radioType;
    int8_t radioInterface;  // signed: -1 (0xFF) for none
    uint8_t radioNetEncrypted;
    uint8_t audioRecognitionMode;
    uint8_t pttMode;
    uint8_t rfMode;
    uint8_t reserved1;
    // 0x01 cellular gateway, 0x02 SMS gateway, 0x04 full duplex, 0x10 selected
    // call, 0x40 in-band data signalling, 0x80 receive only.
    uint8_t flags;
    uint8_t silenceMs;
    uint8_t crossMuteTableIdx;
    uint8_t reserved2[2];
};

// A resource's groups: the count, then the slots (an all-ones slot is empty).
struct ResourceGroupList {
    uint32_t groupsNum;
    uint32_t groupIds[MAX_GROUPS_PER_RESOURCE];
};

// One resource of an add or modify device message.
struct AddModifyResourcesConfig {
    uint8_t type;  // 0 radio, 1 workstation
    uint16_t id;
    char name[20];  // last byte terminated by the check
    union {
        ResourceGroupList groups;
        uint32_t groupsNum;  // groups.groupsNum, the name the message dump reads
    };
    uint8_t reserved1[3];
    uint8_t pttPriority;
    ResourceRadioDetails radioDetails;
    char sipPhoneNum[20];  // last byte terminated by the check
    int8_t result;         // written by the database writers
};

// Add or modify a device (g15/1, 2, 20, 25). Card fields up to offset 405 are
// carried opaque; the check terminates their text fields in place.
struct AddModifyDeviceConfMsg {
    WEXLCHeader header;
    uint8_t cardData[398];
    uint8_t resourcesAmount;
    AddModifyResourcesConfig resources[MAX_RESOURCE_ON_BOARD];
    char trailerText[20];  // last byte terminated by the check
};

// A resource as a gateway reports it in its target configuration.
struct ResourceDetailsForOMC {
    uint16_t resourceUniqueId;
    char resourceName[20];
    ResourceRadioDetails radioDetails;
    char sipPhoneNum[20];
    uint8_t WS_GU_priority;  // the PTT priority
    uint8_t resourceType;    // 0 radio, 1 workstation
    uint8_t activeConnectionsNum;
    uint8_t reserved;
};

constexpr unsigned int MAX_LGCL_INDEXES_PER_RES = 15;
constexpr unsigned int MAX_LGCL_ALIAS_LEN = 15;  // characters; the check ends the alias there

// One logical index of a resource with its alias.
struct sResLgclIndexEntry {
    uint8_t logicalIndex;
    char alias[23];
};

// One resource of a device logical-configuration message (g15/26); the
// message holds up to 8 of them from offset 114, their count at 113.
struct sOneResourceShortLgclDescr {
    uint16_t resId;
    uint8_t entriesNum;  // as sent; the record has room for MAX_LGCL_INDEXES_PER_RES
    sResLgclIndexEntry entries[MAX_LGCL_INDEXES_PER_RES];
};
#pragma pack(pop)

static_assert(sizeof(TerritorialResData) == 8, "wire size");
static_assert(sizeof(AddModifyResourcesConfig) == 144, "wire size");
static_assert(offsetof(AddModifyResourcesConfig, groupsNum) == 23, "wire offset");
static_assert(offsetof(AddModifyResourcesConfig, pttPriority) == 110, "wire offset");
static_assert(sizeof(ResourceRadioDetails) == 12, "wire size");
static_assert(offsetof(ResourceRadioDetails, flags) == 7, "wire offset");
static_assert(offsetof(ResourceRadioDetails, crossMuteTableIdx) == 9, "wire offset");
static_assert(sizeof(ResourceGroupList) == 84, "wire size");
static_assert(offsetof(AddModifyResourcesConfig, groups) == 23, "wire offset");
static_assert(offsetof(AddModifyResourcesConfig, radioDetails) == 111, "wire offset");
static_assert(offsetof(AddModifyResourcesConfig, sipPhoneNum) == 123, "wire offset");
static_assert(offsetof(AddModifyResourcesConfig, result) == 143, "wire offset");
static_assert(offsetof(AddModifyDeviceConfMsg, resourcesAmount) == 406, "wire offset");
static_assert(offsetof(AddModifyDeviceConfMsg, resources) == 407, "wire offset");
static_assert(offsetof(AddModifyDeviceConfMsg, trailerText) + sizeof(AddModifyDeviceConfMsg::trailerText) - 1 == 1722,
              "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, radioDetails) == 22, "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, sipPhoneNum) == 34, "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, WS_GU_priority) == 54, "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, resourceType) == 55, "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, activeConnectionsNum) == 56, "wire offset");
static_assert(sizeof(ResourceDetailsForOMC) == 58, "wire size");
static_assert(sizeof(sResLgclIndexEntry) == 24, "wire size");
static_assert(offsetof(sOneResourceShortLgclDescr, entries) == 3, "wire offset");
static_assert(sizeof(sOneResourceShortLgclDescr) == 363, "wire size");
