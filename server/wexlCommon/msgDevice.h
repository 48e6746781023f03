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
