// Group membership of resources (res_groups): one membership, and the groups
// of one resource from a configured list or from a reported resource's set.
#include <arpa/inet.h>

#include <algorithm>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDevice.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_NOT_FOUND_GROUP = -31;

}  // namespace

// Adds the membership or, if it exists, renews its last_modify; both count as success. Both ids
// are in host order. Database failures become return codes instead of exceptions, so the list
// versions below can go on with the next group.
int SqlFunctiond::insertResourceGroup(uint16_t resId, uint32_t groupId)
{
    TRACE_LOG(25, "SqlFunctiond:: inserting into res_groups resource{%d},group{%d}", static_cast<int>(resId),
              static_cast<int>(groupId));
    try {
        mysqlpp::Query insert = newQuery();
        insert << "insert into res_groups set resource_id = " << resId << ", last_modify = now() , group_id = "
               << groupId << ";";
        runStored(insert);
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        // The number is read before another statement can replace it. A missing parent is reported
        // as an unknown group, and only a duplicate key goes on to the update below.
        const unsigned int number = m_connection.errnum();
        if (dberr::isMissingParent(number)) {
            TRACE_LOG(21, "SqlFunctiond::insertResourceGroup error - ERROR_NOT_FOUND_GROUP");
            return ERROR_NOT_FOUND_GROUP;
        }
        if (!dberr::isDuplicateKey(number)) return ERROR_UNKNOWN_ERROR;
    } catch (...) {
        return ERROR_UNKNOWN_ERROR;
    }
    // The membership exists: it is confirmed, and a failure of that is no failure of the store.
    try {
        mysqlpp::Query update = newQuery();
        update << "update res_groups set  last_modify = now() where resource_id = " << resId
               << " AND group_id = " << groupId << ";";
        runStored(update);
    } catch (...) {
    }
    return 0;
}

// Takes a list whose count and ids are big-endian. One stored group is enough for success: of
// three groups with one unknown, two are stored and the result is 0. If none can be stored the
// result is ERROR_NOT_FOUND_GROUP, whatever the single failures were.
int SqlFunctiond::insertResourceGroupsIntoDB(const ResourceGroupList& groups, uint16_t resId)
{
    try {
        const uint32_t count = ntohl(groups.groupsNum);
        if (count == 0) return ERROR_NOT_FOUND_GROUP;
        int stored = 0;
        // The count comes from the list itself, so it is capped at MAX_GROUPS_PER_RESOURCE before
        // it is used as an index bound.
        for (uint32_t slot = 0; slot < std::min<uint32_t>(count, MAX_GROUPS_PER_RESOURCE); ++slot)
            if (insertResourceGroup(resId, ntohl(groups.groupIds[slot])) == 0) ++stored;
        TRACE_LOG(20, "SqlFunctiond::insertResourceGroupsIntoDB end total number inserted {%d}", stored);
        return stored > 0 ? 0 : ERROR_NOT_FOUND_GROUP;
    } catch (...) {
        translateException(__LINE__);
    }
}

// The same rules for ids already in host order. An empty set runs no statement and gives
// ERROR_NOT_FOUND_GROUP, as a zero count does in the list version.
int SqlFunctiond::insertResourceGroupsIntoDB(const std::set<uint32_t>& groups, uint16_t resId)
{
    try {
        int stored = 0;
        unsigned int taken = 0;
        // taken counts attempts, not successes, so a refused group uses up one of the places. The
        // set is walked in ascending order, so when it is too large the highest ids are the ones
        // left out.
        for (auto group = groups.begin(); group != groups.end() && taken < MAX_GROUPS_PER_RESOURCE; ++group, ++taken)
            if (insertResourceGroup(resId, *group) == 0) ++stored;
        TRACE_LOG(20, "SqlFunctiond::insertResourceGroupsIntoDB end total number {%d}", stored);
        return stored > 0 ? 0 : ERROR_NOT_FOUND_GROUP;
    } catch (...) {
        translateException(__LINE__);
    }
}
