// External resources of the BSI systems, named by URI: adding, renaming and
// removing them with the record of removed URIs, the lists a client receives
// at login, and the BSI exposure flag of the system's own resources.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "columnNumber.h"
#include "log.h"
#include "msgBSISystems.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
// Returned, not thrown, when the URI to be added or renamed to is already present.
constexpr int ERROR_DUPLICATE_BSI_RESOURCE = -132;
// With a start time, this kind lists resources added or changed since then; other kinds list the
// removed ones.
constexpr int kChangedResourcesList = 20;
constexpr size_t kUriColumnChars = 1024;  // resource_uri VARCHAR(1024)

// Cut to the column's 1,024 characters: escapes make a text longer than it came.
std::string uriText(const char* field) { return storedText(field, BSI_URI_LEN, kUriColumnChars); }

// The rows a resource list of these arguments names, from "from" on.
void streamResourceRows(mysqlpp::Query& query, unsigned long since, int kind, uint16_t userId, int perUser)
{
    // The start time and kind choose the table. A time of 0 gives the full current list for any
    // kind; 1700000000 with kind 20 gives current resources modified since then; the same time
    // with kind 5 gives removals since then, where userId and perUser play no part.
    if (since != 0 && kind != kChangedResourcesList) {
        query << " from bsi_removed_resources r where r.removed_at>=FROM_UNIXTIME(" << since << ")";
        return;
    }
    // The constant condition lets each filter below be appended with "and", whichever of them
    // apply.
    query << " from bsi_resources r where 1";
    // A test with exists, not a join, yields each resource once however many rows match, so the
    // count and the list stay in step.
    if (perUser)
        query << " and exists (select 1 from bsi_systems s join user_bsi_system u on u.bsi_sys_id=s.bsi_id where "
                 "s.bsi_id=r.bsi_id and u.user_id="
              << userId << ")";
    if (since != 0) query << " and r.last_modify>=FROM_UNIXTIME(" << since << ")";
}

}  // namespace

// Adds a resource to one system, whose id arrives in network order. Only the same URI within that
// system is a duplicate here; insertBSIResourceIntoDB refuses a URI that any system holds.
int SqlFunctiond::InsertBSIResourceToDB(uint16_t bsiIdBe, const BSIResourceData& resource)
{
    TRACE_LOG(20, "SqlFunctiond::InsertBSIExternalResourceToDB begin");
    const unsigned int id = ntohs(bsiIdBe);
    const std::string uri = uriText(resource.uri);
    try {
        mysqlpp::Query check = newQuery();
        check << "select bsi_id from bsi_resources where bsi_id=" << id << " and resource_uri=" << mysqlpp::quote
              << uri << ";";
        if (!runStored(check).empty()) return ERROR_DUPLICATE_BSI_RESOURCE;
        // The URI exists again, so its removal row goes. If it stayed, clients would still be told
        // of the removal, and the next removal would collide with it.
        mysqlpp::Query back = newQuery();
        back << "delete from bsi_removed_resources where bsi_id=" << id << " and resource_uri=" << mysqlpp::quote
             << uri << ";";
        runStored(back);
        mysqlpp::Query insert = newQuery();
        insert << "insert into bsi_resources set bsi_id=" << id << ", resource_uri=" << mysqlpp::quote << uri
               << ", last_modify=now();";
        runStored(insert);
        TRACE_LOG(20, "SqlFunctiond::InsertBSIExternalResourceToDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Adds the resource named in a client message. The duplicate check leaves out the system id, so a
// URI can be added this way only if no system has it yet.
int SqlFunctiond::insertBSIResourceIntoDB(const AddRemBSIResourceMsg& msg)
{
    TRACE_LOG(20, "SqlFunctiond::insertBSIResourceIntoDB begin");
    const unsigned int id = ntohs(msg.bsiId);
    const std::string uri = uriText(msg.uri);
    try {
        // The check comes first: a refused add changes nothing.
        mysqlpp::Query check = newQuery();
        check << "select bsi_id from bsi_resources where resource_uri=" << mysqlpp::quote << uri << ";";
        if (!runStored(check).empty()) return ERROR_DUPLICATE_BSI_RESOURCE;
        mysqlpp::Query back = newQuery();
        back << "delete from bsi_removed_resources where bsi_id=" << id << " and resource_uri=" << mysqlpp::quote
             << uri << ";";
        runStored(back);
        mysqlpp::Query insert = newQuery();
        insert << "insert into bsi_resources set bsi_id=" << id << ", resource_uri=" << mysqlpp::quote << uri
               << ", last_modify=now();";
        runStored(insert);
        TRACE_LOG(20, "SqlFunctiond::insertBSIResourceIntoDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Deletes the resource and records the removal, which is how clients that ask for changes since a
// time learn of it. The plain insert relies on the add and rename paths having cleared any older
// removal row for the same system and URI.
int SqlFunctiond::removeBSIResourceFromDB(const AddRemBSIResourceMsg& msg)
{
    const unsigned int id = ntohs(msg.bsiId);
    const std::string uri = uriText(msg.uri);
    try {
        mysqlpp::Query remove = newQuery();
        remove << "delete from bsi_resources where bsi_id=" << id << " and resource_uri=" << mysqlpp::quote << uri
               << ";";
        runStored(remove);
        mysqlpp::Query record = newQuery();
        record << "insert into bsi_removed_resources set bsi_id=" << id << ", resource_uri=" << mysqlpp::quote << uri
               << ", removed_at=now();";
        runStored(record);
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::modifyBSIResourceInDB(const ModifyBSIResourceMsg& msg)
{
    const unsigned int id = ntohs(msg.bsiId);
    const std::string current = uriText(msg.currentUri);
    const std::string renamed = uriText(msg.newUri);
    // Declared outside the try so that the transaction object still exists while the handler runs;
    // inside, it would be destroyed before the handler began.
    std::optional<SqlTransaction> transaction;
    try {
        // Checked before the transaction opens, so a refused rename has nothing to undo. The check
        // covers all systems and also refuses a rename to the URI the resource already has.
        mysqlpp::Query check = newQuery();
        check << "select bsi_id from bsi_resources where resource_uri=" << mysqlpp::quote << renamed << ";";
        if (!runStored(check).empty()) return ERROR_DUPLICATE_BSI_RESOURCE;

        transaction.emplace(*this);
        mysqlpp::Query update = newQuery();
        update << "update bsi_resources set resource_uri=" << mysqlpp::quote << renamed
               << ", last_modify=now() where bsi_id=" << id << " and resource_uri=" << mysqlpp::quote << current
               << ";";
        runStored(update);
        // No changed row means the system has no resource with the current URI. The new URI then
        // was not created, and its removal row must stay.
        if (update.affected_rows() > 0) {
            // The new URI exists again: its older removal row would block the
            // next removal of the system's resources (1062).
            mysqlpp::Query older = newQuery();
            older << "delete from bsi_removed_resources where bsi_id=" << id << " and resource_uri="
                  << mysqlpp::quote << renamed << ";";
            runStored(older);
        }
        transaction->commit();
        return 0;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// Removes every resource of a system and records each removal. The delete from bsi_resources comes
// last because both earlier statements read those rows. For a system holding a and b, with an old
// removal row for a, the old row goes, a and b are recorded with the present time, and then both
// are deleted. A removal row for a URI it no longer holds keeps its older time.
int SqlFunctiond::DeleteAllBSIResourcesFromDB(uint16_t bsiIdBe)
{
    const unsigned int id = ntohs(bsiIdBe);
    std::optional<SqlTransaction> transaction;
    try {
        // One transaction; a resource removed before keeps one removal row,
        // now with this time.
        transaction.emplace(*this);
        mysqlpp::Query older = newQuery();
        older << "delete from bsi_removed_resources where bsi_id=" << id
              << " and resource_uri in (select resource_uri from bsi_resources where bsi_id=" << id << ");";
        runStored(older);
        mysqlpp::Query record = newQuery();
        // There is no column list, so the selected values must follow the table's order: system
        // id, URI, removal time.
        record << "insert into bsi_removed_resources select bsi_id, resource_uri, now() from bsi_resources where "
                  "bsi_id="
               << id << ";";
        runStored(record);
        mysqlpp::Query remove = newQuery();
        remove << "delete from bsi_resources where bsi_id=" << id << ";";
        runStored(remove);
        transaction->commit();
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        // A failed statement is logged and reported as -2, before the commit is reached; other
        // exceptions go to the handler below.
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// Counts the rows the list would hold, so that a caller can size the array for
// GetBSIExternalResources. Both calls need the same arguments, or the count belongs to another
// list.
int SqlFunctiond::GetBSIExternalResourcesNum(unsigned long since, int kind, uint16_t userId, int perUser)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(*)";
        streamResourceRows(query, since, kind, userId, perUser);
        mysqlpp::StoreQueryResult rows = runStored(query);
        return rows.empty() ? 0 : columnNumber<int>(rows[0].at(0));
    } catch (...) {
        translateException(__LINE__);
    }
}

// Fills the caller's array and returns the number of records written. The capacity counts records,
// not bytes.
int SqlFunctiond::GetBSIExternalResources(BSIExternalResourceData* out, size_t capacity, unsigned long since,
                                          int kind, uint16_t userId, int perUser)
{
    try {
        mysqlpp::Query query = newQuery();
        // Both tables are given the alias r and have these two columns, so one select serves
        // current and removed resources.
        query << "select r.bsi_id, r.resource_uri";
        streamResourceRows(query, since, kind, userId, perUser);
        // The array was sized by an earlier count: rows added since then wait
        // for the next list.
        query << " order by r.bsi_id, r.resource_uri limit " << capacity << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        int written = 0;
        for (const mysqlpp::Row& row : rows) {
            // The limit in the query already bounds the rows; this keeps the array's bound
            // independent of the query text.
            if (static_cast<size_t>(written) == capacity) break;
            BSIExternalResourceData& record = out[written++];
            record.bsiSystemId = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0))));
            const mysqlpp::String& uri = row.at(1);
            // Clearing the field first and copying at most BSI_URI_LEN - 1 bytes leaves the URI
            // terminated, cut if it is longer, with no old bytes behind it.
            std::memset(record.uri, 0, sizeof(record.uri));
            std::memcpy(record.uri, uri.data(), std::min<size_t>(uri.length(), BSI_URI_LEN - 1));
        }
        return written;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Failures are only logged, so the caller cannot tell whether the flag was stored. The
// modification time moves with the flag.
void SqlFunctiond::UpdateBSIExposedResources(uint16_t resIdBe, uint8_t flag)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update res_element set bsi_enabled=" << static_cast<unsigned int>(flag)
              << ",last_modify=now() where res_id=" << ntohs(resIdBe) << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
