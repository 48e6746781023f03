#pragma once
// BSI system and single-resource messages (group 25) and the system record of
// the BSI system lists. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "msgBSI.h"
#include "wexlMsgHeader.h"

constexpr unsigned int BSI_SYSTEM_NAME_LEN = 40;
constexpr unsigned int MAX_BSI_SYSTEMS_PER_MSG = 47;

#pragma pack(push, 1)
// Add, modify or remove a BSI system (25/8, 9, 10).
struct AddModifyRemBSISystemMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    uint16_t bsiId;                       // written by the add
    char bsiName[BSI_SYSTEM_NAME_LEN];    // last byte terminated by the check
    int16_t result;
    uint32_t sbcIp;
    uint16_t sbcPort;
    uint8_t reserved2[280];
};

// One system of the BSI system lists (25/16, 17, 18).
struct BSISystemData {
    uint16_t bsiId;
    char bsiName[BSI_SYSTEM_NAME_LEN];
    uint32_t sbcIp;
    uint16_t sbcPort;
    uint8_t reserved[40];
};

// Add or remove one BSI resource (25/11, 13).
struct AddRemBSIResourceMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    uint16_t bsiId;
    char uri[BSI_URI_LEN];  // last byte terminated by the check
    uint8_t reserved2[258];
};

// Rename one BSI resource (25/12).
struct ModifyBSIResourceMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    uint16_t bsiId;
    char currentUri[BSI_URI_LEN];  // last byte terminated by the check
    char newUri[BSI_URI_LEN];      // last byte terminated by the check
    uint8_t reserved2[258];
};
#pragma pack(pop)

static_assert(offsetof(AddModifyRemBSISystemMsg, bsiId) == 12, "wire offset");
static_assert(offsetof(AddModifyRemBSISystemMsg, bsiName) == 14, "wire offset");
static_assert(offsetof(AddModifyRemBSISystemMsg, result) == 54, "wire offset");
static_assert(offsetof(AddModifyRemBSISystemMsg, sbcIp) == 56, "wire offset");
static_assert(offsetof(AddModifyRemBSISystemMsg, sbcPort) == 60, "wire offset");
static_assert(sizeof(AddModifyRemBSISystemMsg) == 342, "wire size");
static_assert(sizeof(BSISystemData) == 88, "wire size");
static_assert(offsetof(BSISystemData, sbcIp) == 42, "wire offset");
static_assert(offsetof(BSISystemData, sbcPort) == 46, "wire offset");
static_assert(offsetof(AddRemBSIResourceMsg, uri) == 14, "wire offset");
static_assert(sizeof(AddRemBSIResourceMsg) == 1297, "wire size");
static_assert(offsetof(ModifyBSIResourceMsg, newUri) == 1039, "wire offset");
static_assert(sizeof(ModifyBSIResourceMsg) == 2322, "wire size");
