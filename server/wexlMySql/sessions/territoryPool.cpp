// The removed-id pools: ids of deleted organizations, regions, counties, PSAPs
// and groups are kept and handed to new entries lowest first.
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;

// Pool tables are constants of the callers; anything else never reaches SQL.
void requireTableName(const char* table, int line)
{
    const bool valid = table != nullptr && *table != '\0' &&
                       std::strspn(table, "abcdefghijklmnopqrstuvwxyz_0123456789") == std::strlen(table);
    if (!valid) throw Cerror(0, "Invalid removed-id table name", SqlFunctiond::kErrorFile, line);
}

}  // namespace

unsigned long SqlFunctiond::takeLowestFreedId(const char* table)
{
    requireTableName(table, __LINE__);
    // A locking read: a second transaction taking from the same pool waits
    // here until this one ends, and then sees the id gone, instead of
    // handing out the same id twice.
    mysqlpp::Query query = newQuery();
    query << "select min(rem_id) from " << table << " for update;";
    mysqlpp::StoreQueryResult rows = runStored(query);
    if (rows.empty() || rows[0].at(0).is_null()) return 0;
    const unsigned long id = static_cast<unsigned long>(rows[0].at(0));
    mysqlpp::Query remove = newQuery();
    remove << "delete from " << table << " where rem_id = " << id << ";";
    runStored(remove);
    return id;
}

unsigned short SqlFunctiond::selectAndDeleteIdFromPSAPCountyRegionAndOrganization(const char* table)
{
    TRACE_LOG(20, "SqlFunctiond::selectAndDeleteIdFromPSAPCountyRegionAndOrganization begin");
    try {
        const unsigned short id = static_cast<unsigned short>(takeLowestFreedId(table) & 0xFFFFu);
        if (id == 0) {
            TRACE_LOG(25, "SqlFunctiond::selectAndDeleteIdFromPSAPCountyRegionAndOrganization - the table %s is empty",
                      table);
            return 0;
        }
        TRACE_LOG(25, "SqlFunctiond::selectAndDeleteIdFromPSAPCountyRegionAndOrganization took id %u from %s",
                  static_cast<unsigned int>(id), table);
        TRACE_LOG(20, "SqlFunctiond::selectAndDeleteIdFromPSAPCountyRegionAndOrganization end");
        return id;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::insertIdToDeletedTable(unsigned int remId, const char* table, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertIdToDeletedTable begin");
    try {
        requireTableName(table, __LINE__);
        mysqlpp::Query query = newQuery();
        query << "insert into " << table << " SET rem_id = " << remId << " ,remove_time = NOW(),user_id = " << userId
              << ";";
        try {
            runStored(query);
        } catch (const mysqlpp::BadQuery&) {
            const unsigned int number = m_connection.errnum();
            if (!dberr::isDuplicateKey(number)) {
                TRACE_LOG(21, "SqlFunctiond::insertIdToDeletedTable error - ERROR_UNKNOWN_ERROR (%u)", number);
                return ERROR_UNKNOWN_ERROR;
            }
            // Recorded already: refresh when and by whom. The id is in the pool
            // either way, so a failure here is only logged.
            try {
                query.reset();
                query << "update " << table << " SET  remove_time = NOW(),user_id = " << userId
                      << " where rem_id = " << remId << ";";
                runStored(query);
            } catch (...) {
                logException(__FILE__, __LINE__);
            }
        }
        TRACE_LOG(20, "SqlFunctiond::insertIdToDeletedTable end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
