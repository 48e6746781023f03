/*
 * Works out a user's privilege on a resource from the groups they share.
 */
#include "WexlUserDetails.h"

int WexlUserDetails::CalculateResPriv(const ResRecExt& res) const
{
    if (groupMap.empty()) return -1;
    uint8_t privilege = 0;
    bool shared = false;
    for (const auto& entry : groupMap) {
        if (res.groups.count(entry.first) != 0) {
            shared = true;
            if (entry.second.priv > privilege) privilege = entry.second.priv;
        }
        if (privilege == 1) break;
    }
    // A shared group of privilege 0 gives 0, distinct from -1.
    return shared ? privilege : -1;
}
