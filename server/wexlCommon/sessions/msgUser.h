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

// --- one user's configuration record, filtered user list ---
constexpr unsigned int MAX_USER_BSI_SYSTEMS = 32;
constexpr unsigned int USER_LIST_RECORDS_PER_MSG = 58;

#pragma pack(push, 1)
// Add, modify or get one system user (g13/0, 1, 3, 5), with the user's BSI systems.
struct AddModifyUserConfigMsg {
    WEXLCHeader header;
    uint32_t time;  // the database clock, big-endian Unix seconds, filled by the add and modify writers
    int8_t result;
    WexlConfigUser user;
    uint16_t bsiSystemCount;
    uint16_t bsiSystems[MAX_USER_BSI_SYSTEMS];
};

// Remove a system user (g13/2).
struct RemoveUserConfigMsg {
    WEXLCHeader header;
    uint8_t reserved[4];
    char userName[USER_NAME_LEN];
    uint8_t reserved2[16];
};

// The filter of a user-list request (g13/4); each filter applies when its flag is non-zero.
struct FilteredUserShortMsg {
    WEXLCHeader header;
    uint8_t reserved[5];
    uint8_t nameFlag;
    char namePrefix[USER_NAME_LEN];
    uint8_t fullNameFlag;
    char fullName[40];
    uint8_t pttPriorityFlag;
    uint8_t pttPriority;
    uint8_t userTypeFlag;
    uint8_t userType;  // 0-based
    uint8_t territoryFlag;
    uint16_t psapId;  // 0: none
    uint16_t countyId;
    uint16_t regionId;
    uint16_t orgId;
    uint8_t groupFlag;
    uint32_t groupId;
};

// One user of the user-list answer.
struct WexlUserShortRecord {
    char userName[USER_NAME_LEN];
    char fullName[40];
    uint8_t pttPriority;
    uint8_t userType;  // 0-based
    uint16_t psapId;
    uint16_t countyId;
    uint16_t regionId;
    uint16_t orgId;
    char phone1[20];
};

// One message of the user-list answer; sent cut to its count of records.
struct WexlUserListConfigShortMsg {
    WEXLCHeader header;
    uint16_t totalUsers;
    uint16_t count;
    WexlUserShortRecord users[USER_LIST_RECORDS_PER_MSG];
};
#pragma pack(pop)

static_assert(offsetof(AddModifyUserConfigMsg, result) == 12, "wire offset");
static_assert(offsetof(AddModifyUserConfigMsg, user) == 13, "wire offset");
static_assert(offsetof(AddModifyUserConfigMsg, user.totalGroups) == 175, "wire offset");
static_assert(offsetof(AddModifyUserConfigMsg, user.groups) == 179, "wire offset");
static_assert(offsetof(AddModifyUserConfigMsg, bsiSystemCount) == 1079, "wire offset");
static_assert(offsetof(AddModifyUserConfigMsg, bsiSystems) == 1081, "wire offset");
static_assert(sizeof(AddModifyUserConfigMsg) == 1145, "wire size");
static_assert(offsetof(FilteredUserShortMsg, nameFlag) == 13, "wire offset");
static_assert(offsetof(FilteredUserShortMsg, fullNameFlag) == 30, "wire offset");
static_assert(offsetof(FilteredUserShortMsg, pttPriorityFlag) == 71, "wire offset");
static_assert(offsetof(FilteredUserShortMsg, userTypeFlag) == 73, "wire offset");
static_assert(offsetof(FilteredUserShortMsg, territoryFlag) == 75, "wire offset");
static_assert(offsetof(FilteredUserShortMsg, orgId) == 82, "wire offset");
static_assert(offsetof(FilteredUserShortMsg, groupFlag) == 84, "wire offset");
static_assert(sizeof(FilteredUserShortMsg) == 89, "wire size");
static_assert(offsetof(WexlUserShortRecord, pttPriority) == 56, "wire offset");
static_assert(offsetof(WexlUserShortRecord, psapId) == 58, "wire offset");
static_assert(offsetof(WexlUserShortRecord, phone1) == 66, "wire offset");
static_assert(sizeof(WexlUserShortRecord) == 86, "wire size");
static_assert(offsetof(WexlUserListConfigShortMsg, totalUsers) == 8, "wire offset");
static_assert(offsetof(WexlUserListConfigShortMsg, users) == 12, "wire offset");
static_assert(sizeof(WexlUserListConfigShortMsg) == 5000, "wire size");
static_assert(offsetof(AddModifyUserConfigMsg, time) == 8, "wire offset");
static_assert(offsetof(RemoveUserConfigMsg, userName) == 12, "wire offset");
static_assert(sizeof(RemoveUserConfigMsg) == 44, "wire size");
