// The release tables of the gateway and dispatch-application releases:
// install, look-up, removal, the list replies and the reconciliation of each
// table with its release folder.
#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "dbErrors.h"
#include "fileCopy.h"
#include "log.h"
#include "msgReleaseList.h"
#include "releaseStore.h"

namespace {

// Keeps the two release tables in step with their release folders and serves the release lists
// from them. Installs add Regular rows up to a fixed limit, and removal refuses the Active
// release. The reconciliation compares row names with folder names, deletes rows without a folder
// and then folders without a row; when the row to go is Active, it first has another release
// promoted. Both list calls run this reconciliation before they read, so asking for a list can
// change the table and the disk.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_ALREADY_ACTIVE_LOAD = -10;
constexpr int ERROR_DUPLICATE_VERSION_NAME = -86;
constexpr int ERROR_UNKNOWN_VERSION = -87;
constexpr int ERROR_MAX_VERSIONS_REACHED = -108;
// Limits the installs and also the entries a list call writes, so arrays passed to the list calls
// need room for 10. Raising it means enlarging those arrays too.
constexpr unsigned long kMaxReleases = 10;
constexpr int kActiveRelease = 1;
constexpr int kRegularRelease = 3;

// Null becomes an empty string here, because strlen must not be given null.
std::string text(const char* value) { return value != nullptr ? storedText(value, strlen(value)) : std::string(); }

// The release table of a kind (14 or 22); any other kind throws Cerror.
const char* tableOfKind(unsigned char kind)
{
    std::string table;
    getReleaseVersionNameTable(kind, table);
    // The returned pointer refers to releaseTable's static literal, so it stays valid after the
    // local string is gone.
    return SqlFunctiond::releaseTable(table.c_str());
}

}  // namespace

// The inner try turns query failures into return codes, while other exceptions reach the outer
// handler. The limit is tested before the insert, so a name that already exists gives -108 rather
// than -86 once the table is full.
int SqlFunctiond::insertWEXLGUVersionToDataBase(const char* name, const char* description, unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertWEXLGUVersionToDataBase begin");
    try {
        try {
            mysqlpp::Query count = newQuery();
            count << "select count(version_name) from wexl_versions;";
            mysqlpp::StoreQueryResult rows = runStored(count);
            // With 9 rows the insert goes ahead and makes the tenth; with 10 it is refused.
            if (!rows.empty() && static_cast<unsigned long>(rows[0].at(0)) >= kMaxReleases)
                return ERROR_MAX_VERSIONS_REACHED;
            mysqlpp::Query insert = newQuery();
            insert << "insert into wexl_versions set version_name = " << mysqlpp::quote << text(name)
                   << ",load_date=now(),version_type = " << kRegularRelease << ",user_id = " << userId
                   << ",description=" << mysqlpp::quote << text(description) << ";";
            runStored(insert);
        } catch (const mysqlpp::BadQuery&) {
            // The error number belongs to the connection, so it has to be read before another
            // statement runs on it.
            if (dberr::isDuplicateKey(connection().errnum())) {
                TRACE_LOG(21, "SqlFunctiond::insertWEXLGUVersionToDataBase error - ERROR_DUPLICATE_VERSION_NAME {%s}",
                          text(name).c_str());
                return ERROR_DUPLICATE_VERSION_NAME;
            }
            TRACE_LOG(21, "SqlFunctiond::insertWEXLGUVersionToDataBase error - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        TRACE_LOG(25, "SqlFunctiond::insertWEXLGUVersionToDataBase wexl GU version: {%s} was inserted ",
                  text(name).c_str());
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Description comes before name here, the reverse of the gateway insert; both are plain char
// pointers, so swapped arguments would compile. This table also stores the user's name in the row,
// whereas the gateway list looks it up through user_id.
int SqlFunctiond::insertWEXLDAVersionToDataBase(const char* description, const char* name, const char* userName,
                                                unsigned short userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertWEXLDAVersionToDataBase begin");
    try {
        try {
            mysqlpp::Query count = newQuery();
            count << "select count(version_name) from wexl_da_versions;";
            mysqlpp::StoreQueryResult rows = runStored(count);
            if (!rows.empty() && static_cast<unsigned long>(rows[0].at(0)) >= kMaxReleases)
                return ERROR_MAX_VERSIONS_REACHED;
            mysqlpp::Query insert = newQuery();
            insert << "insert into wexl_da_versions set version_name = " << mysqlpp::quote << text(name)
                   << ", load_date = now(),version_type = " << kRegularRelease << " , user_id = " << userId
                   << " , user_name = " << mysqlpp::quote << text(userName) << ", description ="
                   << mysqlpp::quote << text(description) << ";";
            runStored(insert);
        } catch (const mysqlpp::BadQuery&) {
            if (dberr::isDuplicateKey(connection().errnum())) {
                TRACE_LOG(21, "SqlFunctiond::insertWEXLDAVersionToDataBase error - ERROR_DUPLICATE_VERSION_NAME {%s}",
                          text(name).c_str());
                return ERROR_DUPLICATE_VERSION_NAME;
            }
            TRACE_LOG(21, "SqlFunctiond::insertWEXLDAVersionToDataBase error - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        TRACE_LOG(25, "SqlFunctiond::insertWEXLDAVersionToDataBase wexl DA version: {%s} was inserted ",
                  text(name).c_str());
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Answers 1 for found and 0 for not found, so 0 does not mean success as it does in the
// neighbouring methods.
int SqlFunctiond::checkIfWEXLVersionExists(const char* name, const char* tableName)
{
    TRACE_LOG(20, "SqlFunctiond::checkIfWEXLVersionExists begin, table name: {%s}", text(tableName).c_str());
    try {
        const char* table = releaseTable(tableName);
        mysqlpp::Query query = newQuery();
        query << "select * from " << table << " where version_name = " << mysqlpp::quote << text(name) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: wexl version: {%s} was not found, end function", text(name).c_str());
            return 0;
        }
        TRACE_LOG(25, "SqlFunctiond:: wexl version: {%s} found, end function", text(name).c_str());
        return 1;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns 0 once the row is gone, -10 if the release is Active and -87 if no row had that name.
// The Active test and the delete share one transaction, and only the path that deleted something
// commits. The release folder is not touched here.
int SqlFunctiond::deleteWEXLVersionFromDataBase(const char* name, unsigned char kind)
{
    const char* table = nullptr;
    try {
        table = tableOfKind(kind);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::deleteWEXLVersionFromDataBase(%s, %s) begin", text(name).c_str(), table);
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        query << "select * from " << table << " where version_name = " << mysqlpp::quote << text(name)
              << " and version_type=" << kActiveRelease << " for update;";
        if (!runStored(query).empty()) {
            TRACE_LOG(21,
                      "SqlFunctiond::deleteWEXLVersionFromDataBase error - ERROR_ALREADY_ACTIVE_LOAD -  version %s is "
                      "active -- cannot delete it",
                      text(name).c_str());
            return ERROR_ALREADY_ACTIVE_LOAD;  // rolled back on the way out
        }
        query.reset();
        query << "delete from " << table << " where version_name = " << mysqlpp::quote << text(name) << ";";
        runStored(query);
        // Must directly follow the delete, since it reports on the last statement run on the
        // connection.
        if (query.affected_rows() == 0) {
            TRACE_LOG(21, "SqlFunctiond::deleteWEXLVersionFromDataBase error - ERROR_UNKNOWN_VERSION %s ",
                      text(name).c_str());
            return ERROR_UNKNOWN_VERSION;
        }
        TRACE_LOG(25, "SqlFunctiond:: wexl version: %s was deleted from the data base", text(name).c_str());
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::deleteWEXLVersionFromDataBase end");
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// Replaces the Active release with the Standby one or, if there is none, with the most recently
// loaded Regular one. The old Active becomes Regular, which lets deleteWEXLVersionFromDataBase
// remove it afterwards. No new Standby is chosen.
void SqlFunctiond::switchActiveStandbySWversions(const char* tableName)
{
    std::optional<SqlTransaction> transaction;
    try {
        const char* table = releaseTable(tableName);
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        // One transaction: a failure midway must not leave the table without
        // its Active release.
        query.reset();
        query << "select version_name from " << table << " where version_type= 'Standby' for update;";
        mysqlpp::StoreQueryResult next = runStored(query);
        if (next.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: there is no SB version, getting latest regular version instead");
            query.reset();
            query << "select version_name from " << table
                  << " where version_type='Regular' order by load_date DESC limit 1 for update;";
            next = runStored(query);
        }
        // The successor is chosen before this demotion; otherwise the old Active, now Regular,
        // could be picked again as the latest Regular release.
        query.reset();
        query << "update " << table << " set version_type='Regular' where version_type='Active' ;";
        runStored(query);
        // With no successor the table is left without an Active release, so the last remaining row
        // can be deleted too.
        if (!next.empty()) {
            const mysqlpp::String& chosen = next[0].at(0);
            query.reset();
            query << "update " << table << " set version_type ='Active' where version_name=" << mysqlpp::quote
                  << std::string(chosen.data(), chosen.length()) << ";";
            runStored(query);
        }
        transaction->commit();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// With rows A (Active), B (Standby) and C, and folders B, C and D, deleting A first gives -10; the
// switch makes B Active and A Regular, the second delete succeeds, and folder D is removed.
// Returns -1 if the folder cannot be read, otherwise 0, even if single removals failed.
int SqlFunctiond::syncSWverDBWithDir(unsigned char kind)
{
    try {
        const char* table = tableOfKind(kind);
        std::string dir;
        getReleaseVersionNameDir(dir, kind);
        TRACE_LOG(25, "SqlFunctiond::syncSWverDBWithDir table name(%s)", table);

        std::set<std::string> folders;
        // Stops before anything is deleted: going on with an empty set after a failed read would
        // remove every row.
        if (getDirContents(dir, folders, kind) != 0) {
            TRACE_LOG(21, "SqlFunctiond::syncSWverDBWithDir error - error reading {%s} !! ", dir.c_str());
            return -1;
        }

        // Whole names on both sides: a name cut short would match no folder.
        std::set<std::string> stored;
        mysqlpp::Query query = newQuery();
        query << "select version_name from " << table << " ORDER BY version_name;";
        for (const mysqlpp::Row& row : runStored(query)) {
            const mysqlpp::String& name = row.at(0);
            stored.emplace(name.data(), name.length());
        }

        for (const std::string& name : stored) {
            if (folders.count(name) != 0) continue;
            TRACE_LOG(21, "syncSWverDBWithDir version name {%s} does not exist, removing it from DB", name.c_str());
            int result = deleteWEXLVersionFromDataBase(name.c_str(), kind);
            // If the promoted release has no folder either, its own turn in this loop meets the
            // same code and switches again.
            if (result == ERROR_ALREADY_ACTIVE_LOAD) {
                switchActiveStandbySWversions(table);
                result = deleteWEXLVersionFromDataBase(name.c_str(), kind);
            }
            if (result != 0)
                TRACE_LOG(25, "syncSWverDBWithDir failed to remove sw version from db: {%s}", name.c_str());
        }

        // Testing against the names read earlier is enough, because the rows deleted above had no
        // folder. A folder whose row was not yet inserted when the names were read is removed as
        // well.
        for (const std::string& name : folders) {
            TRACE_LOG(21, "syncSWverDBWithDir swSet setIter: {%s} ", name.c_str());
            if (stored.count(name) != 0) continue;
            TRACE_LOG(21, "syncSWverDBWithDir version name {%s} does not exist, removing it from Dir", name.c_str());
            // The name is appended as it is, so dir has to end with its separator.
            removeVersionDir(dir + name);
        }
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

namespace {

// One list entry from a row of (name, type index, user, load time, description).
void fillEntry(ReleaseInfo& entry, const mysqlpp::Row& row, int nameColumn, int typeColumn, int userColumn,
               int dateColumn, int descriptionColumn, void (*copy)(char*, size_t, const mysqlpp::String&))
{
    // Clears the whole entry first, so bytes the copies below do not write go out as zeros.
    std::memset(&entry, 0, sizeof(entry));
    copy(entry.name, sizeof(entry.name), row.at(nameColumn));
    // The column index counts from 1 and the entry from 0: Active 1 becomes 0, Standby 2 becomes
    // 1, Regular 3 becomes 2.
    entry.type = static_cast<uint8_t>(static_cast<long>(row.at(typeColumn)) - 1);
    copy(entry.user, sizeof(entry.user), row.at(userColumn));
    entry.loadDate = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(dateColumn))));
    copy(entry.description, sizeof(entry.description), row.at(descriptionColumn));
}

}  // namespace

// Returns the number of entries written, 0 for an empty table. A reconciliation that returns -1 is
// only logged, and the list then shows the table as it stands.
int SqlFunctiond::getWEXLDAVersionList(ReleaseInfo* entries)
{
    TRACE_LOG(20, "SqlFunctiond::getWEXLDAVersionList begin");
    try {
        if (syncSWverDBWithDir(kDispatchAppReleaseKind) != 0)
            TRACE_LOG(21, "getWEXLDAVersionList - database and directory synchronization failed");
        mysqlpp::Query query = newQuery();
        // A zero load date has no Unix time (NULL): it reads as 0.
        query << "select version_name, version_type+0, user_name, ifnull(unix_timestamp(load_date),0), description  "
                 "from wexl_da_versions ORDER BY version_type;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getWEXLDAVersionList error - there are no versions in the data base");
            return 0;
        }
        int filled = 0;
        // Rows beyond the tenth are dropped. They come sorted by version type, so the Active
        // release is among those kept.
        for (size_t i = 0; i < rows.num_rows() && filled < static_cast<int>(kMaxReleases); ++i, ++filled)
            fillEntry(entries[filled], rows[i], 0, 1, 2, 3, 4, &SqlFunctiond::copyColumnText);
        return filled;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Fills two arrays in parallel: properties[i] repeats the name and type of entries[i], so both
// need room for 10 elements.
int SqlFunctiond::getWEXLGUVersionListVer4Sub0(ReleaseInfo* entries, WEXLReleaseProperties* properties)
{
    TRACE_LOG(20, "SqlFunctiond::getWEXLGUVersionListVer4Sub0 begin");
    try {
        if (syncSWverDBWithDir(kGatewayReleaseKind) != 0)
            TRACE_LOG(20, "getWEXLGUVersionListVer4Sub0 - database and directory synchronization failed");
        mysqlpp::Query query = newQuery();
        // The left join keeps releases whose user no longer has a row, showing N/A as the user
        // name. The column order differs from the dispatch-application query, hence the different
        // indexes passed to fillEntry.
        query << "select version_name, ifnull(unix_timestamp(load_date),0), version_type+0, ifnull(user_name, 'N/A'), "
                 "description from wexl_versions left join user on wexl_versions.user_id=user.user_id "
                 "ORDER BY version_type;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getWEXLGUVersionListVer4Sub0 error - there are no versions in the data base");
            return 0;
        }
        int filled = 0;
        for (size_t i = 0; i < rows.num_rows() && filled < static_cast<int>(kMaxReleases); ++i, ++filled) {
            ReleaseInfo& entry = entries[filled];
            fillEntry(entry, rows[i], 0, 2, 3, 1, 4, &SqlFunctiond::copyColumnText);
            // Starts zeroed, so fields not set here are sent as zeros. Name and type are taken
            // from the entry, which therefore has to be filled first.
            WEXLReleaseProperties property{};
            std::memcpy(property.name, entry.name, sizeof(property.name));
            property.type = entry.type;
            std::memcpy(&properties[filled], &property, sizeof(property));
        }
        TRACE_LOG(20, "SqlFunctiond::getWEXLGUVersionListVer4Sub0 end");
        return filled;
    } catch (...) {
        translateException(__LINE__);
    }
}
