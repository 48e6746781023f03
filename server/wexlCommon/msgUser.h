#pragma once
// System-user configuration messages (group 13) and the download signature of a
// user's accessible configuration. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "msgLogin.h"
#include "wexlMsgHeader.h"

constexpr unsigned int MAX_USER_GROUPS = 20;

#pragma pack(push, 1)
struct WexlConfigUserGroup {
    uint32_t groupNum;
    char groupName[40];
    uint8_t priv;
};

// One group of a logged-in user, in host byte order: the group entry of the
// user configuration message has the same layout with the id big-endian.
struct GroupData {
    uint32_t groupId;
    char groupName[40];  // always NUL-terminated
    uint8_t priv;        // 0-based privilege
};

// A system user as the configuration clients add and modify it.
struct WexlConfigUser {
    char userName[USER_NAME_LEN];
    char passwd[USER_PASSWORD_LEN];  // never logged or dumped
    char userFullName[40];
    char userEmail[40];
    char phone1[20];
    char phone2[20];
    uint8_t pttPriority;
    uint8_t userType;
    uint16_t psapId;
    uint16_t countyId;
    uint16_t regionId;
    uint16_t orgId;
    uint32_t totalGroups;
    WexlConfigUserGroup groups[MAX_USER_GROUPS];
};

// Add or modify a system user (g13/0, 1, 5, 6).
struct WexlConfigUserMsg {
    WEXLCHeader header;
    uint8_t reserved[5];
    WexlConfigUser user;
};

// Last download times of a user's accessible configuration, big-endian seconds.
struct sSignature {
    uint32_t lastResourceDownloadDate;
    uint32_t lastGroupDownloadDate;
    uint32_t lastPSAPDownloadDate;
    uint32_t lastCountyDownloadDate;
    uint32_t lastRegionDownloadDate;
    uint32_t lastOrganizationDownloadDate;
};
#pragma pack(pop)

static_assert(sizeof(WexlConfigUserGroup) == 45, "wire size");
static_assert(sizeof(GroupData) == 45, "record size");
static_assert(offsetof(WexlConfigUser, passwd) == 16, "wire offset");
static_assert(offsetof(WexlConfigUser, userFullName) == 32, "wire offset");
static_assert(offsetof(WexlConfigUser, userEmail) == 72, "wire offset");
static_assert(offsetof(WexlConfigUser, phone1) == 112, "wire offset");
static_assert(offsetof(WexlConfigUser, phone2) == 132, "wire offset");
static_assert(offsetof(WexlConfigUser, pttPriority) == 152, "wire offset");
static_assert(offsetof(WexlConfigUser, psapId) == 154, "wire offset");
static_assert(offsetof(WexlConfigUser, totalGroups) == 162, "wire offset");
static_assert(offsetof(WexlConfigUser, groups) == 166, "wire offset");
static_assert(offsetof(WexlConfigUserMsg, user.totalGroups) == 175, "wire offset");
static_assert(offsetof(WexlConfigUserMsg, user.groups) == 179, "wire offset");
static_assert(sizeof(sSignature) == 24, "wire size");
