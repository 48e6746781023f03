// Deleting territory entries. The database's foreign keys decide whether an
// entry is still in use; a deleted id goes into the removed-id pool in the same
// transaction, so that the id is never lost and clients learn of the removal.
#include <arpa/inet.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgTerritory.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_LOCATION_ID = -39;
constexpr int ERROR_TERRITORY_IS_IN_USE = -46;

// Removals are recorded under this user: the delete methods are not told who asked.
constexpr unsigned short kRemovingUser = 1;

}  // namespace

int SqlFunctiond::executeDeleteLocationToDB(AddModifyTerrConfigMsg& msg, mysqlpp::Query& query)
{
    TRACE_LOG(20, "SqlFunctiond::executeDeleteLocationToDB begin");
    try {
        try {
            runStored(query);
        } catch (const mysqlpp::BadQuery&) {
            if (!dberr::isStillReferenced(m_connection.errnum())) throw;
            TRACE_LOG(21, "SqlFunctiond::executeDeleteLocationToDB error - ERROR_TERRITORY_IS_IN_USE");
            msg.result = ERROR_TERRITORY_IS_IN_USE;
            return msg.result;
        }
        if (query.affected_rows() == 0) {
            TRACE_LOG(21, "SqlFunctiond::executeDeleteLocationToDB error - ERROR_LOCATION_ID");
            msg.result = ERROR_LOCATION_ID;
            return msg.result;
        }
        const unsigned long now = getUnixTimeStampOfDB();
        msg.time = static_cast<uint32_t>(now);
        if (now == 0) {
            msg.result = ERROR_UNKNOWN_ERROR;
            return msg.result;
        }
        TRACE_LOG(20, "SqlFunctiond::executeDeleteLocationToDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::deleteTerritoryEntry(AddModifyTerrConfigMsg& msg, const char* method, const char* statement,
                                       const char* poolTable, bool regionSites)
{
    TRACE_LOG(20, "SqlFunctiond::%s begin", method);
    msg.result = 0;
    const unsigned short id = ntohs(msg.terr.item.terrID);
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query remove = newQuery();
        remove << statement << id << ";";
        int result = executeDeleteLocationToDB(msg, remove);
        // The row goes only together with the record of its id: an id missing
        // from the pool would be lost to later adds and to the change reports.
        if (result == 0) result = insertIdToDeletedTable(id, poolTable, kRemovingUser);
        if (result == 0 && regionSites) {
            // The region's site rows of every version; it may have none.
            mysqlpp::Query sites = newQuery();
            sites << "delete from wexl_system_sites where site_id=" << id << ";";
            runStored(sites);
        }
        msg.result = static_cast<int8_t>(result);
        if (result != 0) transaction->rollback();
        else transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::%s end", method);
        return result;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

int SqlFunctiond::deletePSAPFromTheDB(AddModifyTerrConfigMsg& msg)
{
    return deleteTerritoryEntry(msg, "deletePSAPFromTheDB", "delete from psap where psap_id = ", "removed_psap",
                                false);
}

int SqlFunctiond::deleteCountyFromTheDB(AddModifyTerrConfigMsg& msg)
{
    return deleteTerritoryEntry(msg, "deleteCountyFromTheDB", "delete from county where county_id = ",
                                "removed_county", false);
}

int SqlFunctiond::deleteRegionFromTheDB(AddModifyTerrConfigMsg& msg)
{
    return deleteTerritoryEntry(msg, "deleteRegionFromTheDB", "delete from region where region_id = ",
                                "removed_region", true);
}

int SqlFunctiond::deleteOrganizationFromTheDB(AddModifyTerrConfigMsg& msg)
{
    return deleteTerritoryEntry(msg, "deleteOrganizationFromTheDB", "delete from organization where org_id = ",
                                "removed_organization", false);
}
