#pragma once
// The per-user record that message handling checks privileges against: the
// logged-in user (name, id, type), PTT priority, PSAP and organization, the last
// modification time and the user's groups with the privilege held in each.
// A value owned by its caller; it takes no lock of its own.
#include <cstdint>
#include <map>
#include <string>

#include "WEXLUser.h"
#include "liveModelTypes.h"
#include "log.h"
#include "msgUser.h"

class WexlUserDetails : public WEXLUser {
public:
    void setUserName(const std::string& name) { userName = name; }

    // Adds the group, or overwrites the entry with the same group id; other
    // entries stay.
    void insertUserGroupData(const GroupData& group)
    {
        groupMap[group.groupId] = group;
        TRACE_LOG(56, "insertUserGroupData2 user %s - group %.*s", userName.c_str(),
                  static_cast<int>(sizeof(group.groupName)), group.groupName);
    }
    const std::map<uint32_t, GroupData>& getGroups() const { return groupMap; }
    // The highest privilege of the groups the user shares with the resource
    // (a shared privilege of 1 settles it), or -1 when none is shared.
    int CalculateResPriv(const ResRecExt& res) const;

    uint8_t pttPriority = 0;
    uint16_t psapId = 0;          // big-endian
    uint16_t organizationId = 0;  // big-endian
    uint32_t lastModifyTime = 0;  // seconds since 1970

private:
    std::map<uint32_t, GroupData> groupMap;
};
