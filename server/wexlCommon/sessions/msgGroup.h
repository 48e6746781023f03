#pragma once
// Group messages: adding and removing a group (system configuration, g15/19
// and g15/18) and the group table sent to an administrator (g3/23, then 24).
// Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int GROUP_NAME_LEN = 40;        // bytes of a name field, its terminator included
constexpr unsigned int GROUPS_PER_TABLE_MSG = 100;
constexpr uint8_t GROUPS_TABLE_FIRST_MSG_ID = 23;
constexpr uint8_t GROUPS_TABLE_NEXT_MSG_ID = 24;

#pragma pack(push, 1)
// Add or remove one group; answered in place with the result.
struct AddRemoveGroupConfigMsg {
    WEXLCHeader header;
    uint32_t time;                 // database clock, Unix seconds
    uint32_t groupId;
    char groupName[GROUP_NAME_LEN];  // last byte terminated by the check
    uint8_t stored;                // 1 once an add has committed
    int8_t result;
};

// One group of the group table.
struct GroupRecord {
    uint32_t groupId;
    char groupName[GROUP_NAME_LEN];
    uint8_t privilege;
};

// One message of the group table; sent cut to 32 + 45 x count bytes.
struct GroupsTableMsg {
    WEXLCHeader header;
    uint32_t senderValue;  // filled by the sender
    char userName[16];     // filled by the sender
    uint32_t count;
    GroupRecord records[GROUPS_PER_TABLE_MSG];
};
#pragma pack(pop)

static_assert(sizeof(AddRemoveGroupConfigMsg) == 58, "wire size");
static_assert(offsetof(AddRemoveGroupConfigMsg, groupId) == 12, "wire offset");
static_assert(offsetof(AddRemoveGroupConfigMsg, groupName) == 16, "wire offset");
static_assert(offsetof(AddRemoveGroupConfigMsg, stored) == 56, "wire offset");
static_assert(offsetof(AddRemoveGroupConfigMsg, result) == 57, "wire offset");
static_assert(sizeof(GroupRecord) == 45, "wire size");
static_assert(offsetof(GroupsTableMsg, count) == 28, "wire offset");
static_assert(offsetof(GroupsTableMsg, records) == 32, "wire offset");
static_assert(sizeof(GroupsTableMsg) == 4532, "wire size");
