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

// One resource of an add or modify device message.
struct AddModifyResourcesConfig {
    uint8_t type;
    uint16_t id;
    char name[20];
    uint32_t groupsNum;
    uint8_t reserved1[83];
    uint8_t pttPriority;
    uint8_t reserved2[12];
    char extraText[20];  // last byte terminated by the check
    uint8_t reserved3;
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

// A resource as listed to the OMC clients.
struct ResourceDetailsForOMC {
    uint16_t resourceUniqueId;
    char resourceName[52];
    uint8_t WS_GU_priority;
    uint8_t resourceType;
    uint16_t activeConnectionsNum;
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
static_assert(offsetof(AddModifyResourcesConfig, extraText) + sizeof(AddModifyResourcesConfig::extraText) - 1 == 142,
              "wire offset");
static_assert(offsetof(AddModifyDeviceConfMsg, resourcesAmount) == 406, "wire offset");
static_assert(offsetof(AddModifyDeviceConfMsg, resources) == 407, "wire offset");
static_assert(offsetof(AddModifyDeviceConfMsg, trailerText) + sizeof(AddModifyDeviceConfMsg::trailerText) - 1 == 1722,
              "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, WS_GU_priority) == 54, "wire offset");
static_assert(offsetof(ResourceDetailsForOMC, activeConnectionsNum) == 56, "wire offset");
static_assert(sizeof(sResLgclIndexEntry) == 24, "wire size");
static_assert(offsetof(sOneResourceShortLgclDescr, entries) == 3, "wire offset");
static_assert(sizeof(sOneResourceShortLgclDescr) == 363, "wire size");
