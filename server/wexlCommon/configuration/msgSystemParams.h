#pragma once
// System-parameter version messages (group 17) filled by the database object:
// the list of stored versions and the active-version section of the active
// system information. Integers are big-endian; texts are NUL-terminated.
#include <cstddef>
#include <cstdint>

#include "msgActiveSysInfo.h"
#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

constexpr unsigned int MAX_SYS_PARAMS_LISTED = 10;

#pragma pack(push, 1)
// Entry for clients before message version 4.
struct SysParamsVersionShortEntry {
    uint16_t versionId;     // big-endian
    uint32_t creationTime;  // big-endian Unix seconds
    uint8_t state;          // 0 active, 1 previous, 2 older
};

// Entry for clients of message version 4 and later.
struct SysParamsVersionLongEntry {
    char versionName[20];
    uint8_t state;  // as in the short entry
    char userName[16];
    uint32_t creationTime;  // big-endian Unix seconds
    char description[128];
    uint8_t reserved[16];
};

// The list of stored versions; entry i of both tables describes the same version.
struct WEXLOmcSystemParamsListMsg {
    WEXLCHeader header;
    int8_t result;
    uint8_t versionsNum;
    SysParamsVersionShortEntry shortEntries[MAX_SYS_PARAMS_LISTED];
    SysParamsVersionLongEntry longEntries[MAX_SYS_PARAMS_LISTED];
};

// A whole version with its extension: install (message 0) and change (message
// 9) from a configuration client, and the reply that returns the stored id.
struct WEXLOmcSystemParamsDetailsMsg_Ver4Sub0 {
    WEXLCHeader header;
    int8_t result;
    uint8_t reserved;
    SystemParameters systemParams;
    SystemParamsExtention_Ver4Sub0 extension;
};
#pragma pack(pop)

static_assert(sizeof(SysParamsVersionShortEntry) == 7, "wire size");
static_assert(sizeof(SysParamsVersionLongEntry) == 185, "wire size");
static_assert(offsetof(SysParamsVersionLongEntry, state) == 20, "wire offset");
static_assert(offsetof(SysParamsVersionLongEntry, userName) == 21, "wire offset");
static_assert(offsetof(SysParamsVersionLongEntry, creationTime) == 37, "wire offset");
static_assert(offsetof(SysParamsVersionLongEntry, description) == 41, "wire offset");
static_assert(sizeof(WEXLOmcSystemParamsListMsg) == 1930, "wire size");
static_assert(offsetof(WEXLOmcSystemParamsListMsg, shortEntries) == 10, "wire offset");
static_assert(offsetof(WEXLOmcSystemParamsListMsg, longEntries) == 80, "wire offset");

static_assert(offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, result) == 8, "wire offset");
static_assert(offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, systemParams) == 10, "wire offset");
static_assert(offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, systemParams.sitesParameters.regionsNum) == 290,
              "wire offset");
static_assert(offsetof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0, extension) == 2256, "wire offset");
static_assert(sizeof(WEXLOmcSystemParamsDetailsMsg_Ver4Sub0) == 3562, "wire size");
