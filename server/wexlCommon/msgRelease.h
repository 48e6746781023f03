/*
 * Gives each acknowledgement and the active-system information a packed struct to lay over the
 * received bytes. Every acknowledgement ends with GuId and a signed errorType, but the text or
 * padding in front differs in length, so no common struct can read them all. Reserved sizes and
 * field order must stay as they are; the assertions pin most of the offsets.
 */
#pragma once
// Release, key and system-parameter activation acknowledgements of the gateways
// and the active-system information. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

#pragma pack(push, 1)
// GusNum follows 8 header, 2 version and 5 reserved bytes, at the odd offset 15. Read it through
// the packed member or copy it out, not through a plain uint32_t pointer.
struct WEXLGuSystemParamsActivateAck {
    WEXLCHeader header;
    uint16_t paramsVersionId;  // printed as stored
    uint8_t reserved[5];
    uint32_t GusNum;
    uint16_t GuId;
    int8_t errorType;
};

// The name takes 62 bytes here and 29 in WEXLGuReleaseDownloadAck, so GusNum lies at 70 here and
// at 37 there.
struct WEXLDaSwReleaseDownloadAck {
    WEXLCHeader header;
    char SwReleaseName[62];
    uint32_t GusNum;
    uint16_t GuId;
    int8_t errorType;
};

struct WEXLGuReleaseDownloadAck {
    WEXLCHeader header;
    char SwReleaseName[29];
    uint32_t GusNum;
    uint16_t GuId;
    int8_t errorType;
};

// This acknowledgement has no GusNum; the 27 reserved bytes after audioKeyId put GuId at 42 + 27 =
// 69.
struct WEXLGuEncKeyLoadMsg {
    WEXLCHeader header;
    uint8_t reserved1[32];
    uint16_t audioKeyId;
    uint8_t reserved2[27];
    uint16_t GuId;
    int8_t errorType;
};

// The reserved bytes between the groups of fields are part of the layout: dropping reserved2, for
// example, would move versionId from 34 to 33 and shift everything after it.
struct ActiveSysInfoMsg {
    WEXLCHeader header;
    uint8_t reserved1;
    char releaseName[20];
    uint32_t releaseDate;  // big-endian seconds
    uint8_t reserved2;
    uint16_t versionId;
    uint32_t versionCreationTime;  // big-endian seconds
    uint8_t reserved3;
    uint16_t audioKeyId;
    int8_t useEncryptionFlag;
    uint32_t audioKeyInstallDate;  // big-endian seconds
    uint8_t reserved4[9];
    char daReleaseName[20];
    uint32_t daReleaseDate;  // big-endian seconds
    uint8_t reserved5;
    char versionName[20];
};
#pragma pack(pop)

static_assert(offsetof(WEXLGuSystemParamsActivateAck, GusNum) == 15, "wire offset");
static_assert(offsetof(WEXLGuSystemParamsActivateAck, errorType) == 21, "wire offset");
static_assert(offsetof(WEXLDaSwReleaseDownloadAck, GusNum) == 70, "wire offset");
static_assert(offsetof(WEXLDaSwReleaseDownloadAck, errorType) == 76, "wire offset");
static_assert(offsetof(WEXLGuReleaseDownloadAck, GusNum) == 37, "wire offset");
static_assert(offsetof(WEXLGuReleaseDownloadAck, errorType) == 43, "wire offset");
static_assert(offsetof(WEXLGuEncKeyLoadMsg, audioKeyId) == 40, "wire offset");
static_assert(offsetof(WEXLGuEncKeyLoadMsg, GuId) == 69, "wire offset");
static_assert(offsetof(WEXLGuEncKeyLoadMsg, errorType) == 71, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, releaseName) == 9, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, releaseDate) == 29, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionId) == 34, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionCreationTime) == 36, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, audioKeyId) == 41, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, useEncryptionFlag) == 43, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, audioKeyInstallDate) == 44, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, daReleaseName) == 57, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, daReleaseDate) == 77, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionName) == 82, "wire offset");
