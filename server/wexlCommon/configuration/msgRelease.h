/*
 * Holds the byte layout of four gateway messages in packed structs and checks it at compile time.
 * The parameter acknowledgement and both release acknowledgements end in the same seven bytes,
 * GusNum, GuId and errorType, while the key message ends in GuId and errorType without a GusNum.
 */
#pragma once
// Release, key and system-parameter activation acknowledgements of the gateways
// and the active-system information (msgActiveSysInfo.h). Integers are
// big-endian.
#include <cstddef>
#include <cstdint>

#include "msgActiveSysInfo.h"
#include "wexlMsgHeader.h"

#pragma pack(push, 1)
struct WEXLGuSystemParamsActivateAck {
    WEXLCHeader header;
    uint16_t paramsVersionId;  // printed as stored
    uint8_t reserved[5];
    uint32_t GusNum;
    uint16_t GuId;
    int8_t errorType;
};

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

struct WEXLGuEncKeyLoadMsg {
    WEXLCHeader header;
    uint8_t reserved1[32];
    uint16_t audioKeyId;
    uint8_t reserved2[27];
    uint16_t GuId;
    int8_t errorType;
};

#pragma pack(pop)

// The 8-byte header, the 2-byte version id and 5 reserved bytes put GusNum at 15. Without the
// one-byte packing a compiler that aligns uint32_t to 4 would move it to 16 and shift the fields
// behind it.
static_assert(offsetof(WEXLGuSystemParamsActivateAck, GusNum) == 15, "wire offset");
static_assert(offsetof(WEXLGuSystemParamsActivateAck, errorType) == 21, "wire offset");
static_assert(offsetof(WEXLDaSwReleaseDownloadAck, GusNum) == 70, "wire offset");
static_assert(offsetof(WEXLDaSwReleaseDownloadAck, errorType) == 76, "wire offset");
static_assert(offsetof(WEXLGuReleaseDownloadAck, GusNum) == 37, "wire offset");
static_assert(offsetof(WEXLGuReleaseDownloadAck, errorType) == 43, "wire offset");
static_assert(offsetof(WEXLGuEncKeyLoadMsg, audioKeyId) == 40, "wire offset");
static_assert(offsetof(WEXLGuEncKeyLoadMsg, GuId) == 69, "wire offset");
static_assert(offsetof(WEXLGuEncKeyLoadMsg, errorType) == 71, "wire offset");
