#pragma once
// Release-list entries of the gateway and dispatch-application list replies,
// and the per-gateway result entry of the release, key and parameter load
// acknowledgements. Integers are big-endian; texts are NUL-terminated.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One release of a list reply.
struct ReleaseInfo {
    char name[20];
    uint8_t type;  // 0 Active, 1 Standby, 2 Regular
    char user[16];
    uint32_t loadDate;  // Unix seconds
    char description[128];
};

// Name and type of one gateway release (gateway list reply only).
struct WEXLReleaseProperties {
    char name[20];
    uint8_t type;  // as in ReleaseInfo
};

// One gateway's result in a load acknowledgement.
struct WEXLGuReleaseLoadDetails {
    uint16_t guId;  // network order
    int8_t result;  // 0 = loaded
};

// One gateway's result in a system-parameters load acknowledgement.
struct WEXLGuSystemParamsLoadDetails {
    uint16_t guId;  // network order
    int8_t result;  // 0 = loaded
};
#pragma pack(pop)

static_assert(offsetof(ReleaseInfo, type) == 20, "wire offset");
static_assert(offsetof(ReleaseInfo, user) == 21, "wire offset");
static_assert(offsetof(ReleaseInfo, loadDate) == 37, "wire offset");
static_assert(offsetof(ReleaseInfo, description) == 41, "wire offset");
static_assert(sizeof(ReleaseInfo) == 169, "wire size");
static_assert(sizeof(WEXLReleaseProperties) == 21, "wire size");
static_assert(sizeof(WEXLGuReleaseLoadDetails) == 3, "wire size");
static_assert(sizeof(WEXLGuSystemParamsLoadDetails) == 3, "wire size");
