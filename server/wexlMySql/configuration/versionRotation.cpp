// Ids for new versions of versioned tables, and the switch of the active
// version. Versioned rows carry a type: 1 active, 2 previously active, 3 older.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_UNKNOWN_VERSION = -87;
// No valid id is negative, so the store method simply tests for a value below 0.
constexpr int kNoId = -1;

// setActiveVersion moves rows down this ladder, from 1 to 2 to 3, each time another version is
// activated.
constexpr int kActive = 1;
constexpr int kPrevious = 2;
constexpr int kOlder = 3;

// Ten stored versions fill the table; the ring runs from 1 to 15.
constexpr unsigned int kMaxSystemParamsVersions = 10;
// After this id the search for a free one starts again at 1.
constexpr unsigned int kLastRingId = 15;
// Clients up to this message version may overwrite the oldest inactive version.
constexpr unsigned int kLastOverwritingMsgVersion = 3;

// The names are streamed into statements as they are, so only plain
// identifiers may pass: a name that is not one never reaches the server.
const char* identifier(const char* name)
{
    // Null and empty names are ruled out before strlen runs. The cast to unsigned char matters
    // because isalnum is undefined for negative values. A name such as "a_1" passes, "a b" or
    // "a;b" does not.
    const bool plain = name != nullptr && *name != '\0' &&
                       std::all_of(name, name + std::strlen(name),
                                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
    if (!plain) throw Cerror(0, "illegal table or column name", SqlFunctiond::kErrorFile, __LINE__);
    return name;
}

}  // namespace

// Works only inside an open transaction, since the lock ends with it. The selected value is not
// used; the statement is run for the lock alone.
void SqlFunctiond::lockSystemParamsStore()
{
    // Every store of a version takes this row first; a second store on
    // another connection waits here until the first commits or rolls back.
    mysqlpp::Query query = newQuery();
    query << "select table_index from table_rotate_index where table_name='system_parameters_versions' for update;";
    runStored(query);
}

// Returns an id in host order, or kNoId when none can be given. Below ten stored versions it looks
// for a free id after the last one handed out; at ten or more it may offer an old version for
// overwriting. It deletes nothing itself: clearing the returned id is up to the caller, whose
// transaction must be open.
int SqlFunctiond::getNextSystemParamsVerId(ClientData& client)
{
    try {
        // The locking read comes first: while it is held no other store can
        // count, pick or hand out an id, and the count below sees every
        // version committed before it.
        mysqlpp::Query ring = newQuery();
        // The store method already holds this row through lockSystemParamsStore. A transaction
        // does not wait for its own lock, so taking it again costs only the read.
        ring << "select table_index from table_rotate_index where table_name='system_parameters_versions' for update;";
        mysqlpp::StoreQueryResult ringRows = runStored(ring);

        mysqlpp::Query count = newQuery();
        count << "select count(sys_params_version) from system_parameters_versions;";
        mysqlpp::StoreQueryResult countRows = runStored(count);
        const unsigned short versions =
            countRows.empty() ? 0 : static_cast<unsigned short>(static_cast<unsigned long>(countRows[0].at(0)));

        // With a full table, a client of message version 3 or lower gets an existing id to
        // overwrite, and a newer one gets kNoId. The ring index is left unchanged in both cases.
        if (versions >= kMaxSystemParamsVersions) {
            if (client.ACPMsgVer.version > kLastOverwritingMsgVersion) return kNoId;
            mysqlpp::Query oldest = newQuery();
            // Only the active version is spared here. The previously active one can be chosen if
            // it is the oldest, which getNextRotateId does not allow.
            oldest << "select sys_params_version from system_parameters_versions where version_type!=" << kActive
                   << " order by version_creation_time asc limit 1;";
            mysqlpp::StoreQueryResult rows = runStored(oldest);
            if (rows.empty()) return kNoId;
            return static_cast<int>(static_cast<unsigned long>(rows[0].at(0)));
        }

        if (ringRows.empty()) return kNoId;
        const unsigned short index = static_cast<unsigned short>(static_cast<long>(ringRows[0].at(0)));
        // The search begins one past the stored index: 7 leads to 8, and 15 wraps round to 1.
        const unsigned int start = index < kLastRingId ? index + 1u : 1u;

        mysqlpp::Query used = newQuery();
        used << "select sys_params_version from system_parameters_versions where sys_params_version>=" << start
             << " order by sys_params_version asc";
        mysqlpp::StoreQueryResult usedRows = runStored(used);
        unsigned int candidate = start;
        // Finds the first gap in the sorted ids. From start 4 with 4, 5 and 7 in use, the
        // candidate rises to 6 and the loop stops at 7. If the first used id is already above
        // start, start itself is free.
        for (const mysqlpp::Row& row : usedRows) {
            if (static_cast<unsigned long>(row.at(0)) != candidate) break;
            ++candidate;
        }

        mysqlpp::Query update = newQuery();
        // The next search then begins after this id, so a version deleted a moment ago does not
        // have its id reused at once. The update is part of the caller's transaction and is undone
        // with it.
        update << "update table_rotate_index set table_index=" << candidate
               << " where table_name='system_parameters_versions'";
        runStored(update);
        return static_cast<int>(candidate);
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns the lowest free id from 1 upwards while the table has fewer than maxRows rows, and
// otherwise the id of the oldest replaceable row. Unlike the system-parameters ring it keeps no
// memory of the last id given. It neither inserts nor deletes; the caller does so in the same
// transaction.
int SqlFunctiond::getNextRotateId(const char* table, const char* idColumn, const char* typeColumn,
                                  const char* orderColumn, int maxRows)
{
    TRACE_LOG(20, "SqlFunctiond::getNextRotateId begin");
    try {
        // All four names are checked before the first of them is streamed, so a bad one stops the
        // method before any statement is run.
        const char* t = identifier(table);
        const char* id = identifier(idColumn);
        const char* type = identifier(typeColumn);
        const char* order = identifier(orderColumn);

        // Locking read: inside the caller's transaction no other writer can
        // take the same id before the caller's row is stored.
        mysqlpp::Query query = newQuery();
        query << "select " << id << " from " << t << " where " << id << " > 0 order by " << id << " for update;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: getNextRotateId: %s is empty", t);
            return 1;
        }
        // A negative maxRows counts as 0, so the table is taken as full. Cast directly to size_t,
        // it would become a huge limit instead.
        if (rows.num_rows() < static_cast<size_t>(maxRows > 0 ? maxRows : 0)) {
            unsigned long candidate = 1;
            // Relies on the ascending order of the query: ids 1, 2 and 4 give 3, while 1, 2 and 3
            // run through the loop and give 4.
            for (const mysqlpp::Row& row : rows) {
                if (static_cast<unsigned long>(row.at(0)) != candidate) break;
                ++candidate;
            }
            TRACE_LOG(25, "SqlFunctiond:: getNextRotateId: free id {%lu} in %s", candidate, t);
            TRACE_LOG(20, "SqlFunctiond::getNextRotateId end");
            return static_cast<int>(candidate);
        }

        mysqlpp::Query oldest = newQuery();
        // Active and previously active rows are both kept out, so the version in use and the one
        // before it are not offered for replacement.
        oldest << "select " << id << "  from " << t << " where " << type << " != " << kActive << " AND " << type
               << " != " << kPrevious << " and " << id << " > 0 order by " << order << " limit 1 for update;";
        mysqlpp::StoreQueryResult replaced = runStored(oldest);
        const int chosen = replaced.empty() ? 1 : static_cast<int>(static_cast<unsigned long>(replaced[0].at(0)));
        TRACE_LOG(25, "SqlFunctiond:: getNextRotateId: %s is full, id {%d} is replaced", t, chosen);
        TRACE_LOG(20, "SqlFunctiond::getNextRotateId end");
        return chosen;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Shifts the types in three updates. With 3 previous and 4 active, activating 5 makes 3 older, 4
// previous and 5 active. The id is in host order. An unknown id returns ERROR_UNKNOWN_VERSION and
// changes nothing.
int SqlFunctiond::setActiveVersion(const char* table, const char* idColumn, const char* typeColumn,
                                   unsigned short id)
{
    TRACE_LOG(20, "SqlFunctiond::setActiveVersion begin");
    std::optional<SqlTransaction> transaction;
    try {
        const char* t = identifier(table);
        const char* idc = identifier(idColumn);
        const char* type = identifier(typeColumn);
        TRACE_LOG(25, "SqlFunctiond:: setActiveVersion %s id {%d}", t, static_cast<int>(id));

        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        // This update has to run first. If the active row were made previous before it, this
        // statement would push that row on to older as well.
        query << "update " << t << " set " << type << " = " << kOlder << " where " << type << " = " << kPrevious
              << ";";
        runStored(query);
        query.reset();
        query << "update " << t << " set " << type << " = " << kPrevious << " where " << type << " = " << kActive
              << ";";
        runStored(query);
        query.reset();
        query << "update " << t << " set " << type << " = " << kActive << " where " << idc << " = " << id << ";";
        runStored(query);
        // By default MySQL counts changed rows, not matched ones. Activating the version that is
        // already active still counts as a change, because the step before has just moved it to
        // previous, so 0 means that the id does not exist.
        if (query.affected_rows() == 0) {
            // Brings back the old active version, which the first two updates have already
            // demoted.
            transaction->rollback();
            TRACE_LOG(25, "SqlFunctiond:: setActiveVersion: no row with id {%d}", static_cast<int>(id));
            return ERROR_UNKNOWN_VERSION;
        }
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::setActiveVersion end");
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// Applies setActiveVersion to the system-parameters table, with the id in host order. An unknown
// version comes back as its own code, while exceptions are logged and reduced to the general
// error, so callers have only a return value to check.
int SqlFunctiond::setActiveVersionSystemSites(unsigned short id)
{
    TRACE_LOG(20, "SqlFunctiond::setActiveVersionSystemSites begin");
    TRACE_LOG(25, "SqlFunctiond:: setActiveVersionSystemParams version num{%d}", static_cast<int>(id));
    try {
        const int result = setActiveVersion("system_parameters_versions", "sys_params_version", "version_type", id);
        TRACE_LOG(20, "SqlFunctiond::setActiveVersionSystemSites end");
        return result;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
