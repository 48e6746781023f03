// Logical indexes of resources (res_element_logical): replacing those of the
// resources a device logical-configuration message lists, deleting one or all
// of a resource, and touching a resource whose indexes changed.
#include <arpa/inet.h>

#include <algorithm>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDevice.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
// Comes back only from AddModifyDeviceLgclConfToDB, when the database refuses a row because its
// parent is missing, so a caller can tell an unknown resource from other failures.
constexpr int ERROR_UNKNOWN_RESOURCE = -3;

}  // namespace

// Replaces rather than merges: a listed resource loses its stored indexes and gets those of its
// record. The whole message is one transaction, so the commit comes only after the last resource,
// and a count of 0 commits with nothing changed.
int SqlFunctiond::AddModifyDeviceLgclConfToDB(const sOneResourceShortLgclDescr* records, uint8_t count)
{
    // Declared outside the try so that the transaction object still exists in the catch blocks:
    // destroyed during unwinding, it could run a statement of its own before m_connection.errnum()
    // is read there.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        TRACE_LOG(26, "resNum:%d\n", static_cast<int>(count));

        for (unsigned int r = 0; r < count; ++r) {
            const sOneResourceShortLgclDescr& record = records[r];
            const unsigned int resId = ntohs(record.resId);

            // Runs even when the record has no entries, which leaves the resource with no indexes.
            // It has to precede the inserts, or they would meet the old rows.
            mysqlpp::Query remove = newQuery();
            remove << "delete from res_element_logical where res_id=" << resId << ";";
            runStored(remove);

            // The count is read as sent; the record has room for no more
            // entries than this, and reading past them would read the next record.
            const unsigned int entries = std::min<unsigned int>(record.entriesNum, MAX_LGCL_INDEXES_PER_RES);
            for (unsigned int e = 0; e < entries; ++e) {
                const sResLgclIndexEntry& entry = record.entries[e];
                mysqlpp::Query insert = newQuery();
                insert << "insert into res_element_logical set res_id = " << resId
                       << ",logical_index = " << static_cast<unsigned int>(entry.logicalIndex)
                       << ", logical_alias = \"" << mysqlpp::escape << fieldText(entry.alias, MAX_LGCL_ALIAS_LEN)
                       << "\";";
                runStored(insert);
            }

            mysqlpp::Query touch = newQuery();
            touch << "update res_element set last_modify=now() where res_id=" << resId << ";";
            runStored(touch);
        }

        transaction->commit();
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        TRACE_LOG(22, "SqlFunctiond::AddModifyDeviceLgclConfToDB BadQuery catch");
        const unsigned int number = m_connection.errnum();
        if (dberr::isMissingParent(number)) {
            TRACE_LOG(21,
                      "SqlFunctiond::AddModifyDeviceLgclConfToDB error - ERROR %d: Cannot add or update a child row: "
                      "a foreign key constraint fails",
                      static_cast<int>(number));
            return ERROR_UNKNOWN_RESOURCE;
        }
        return ERROR_UNKNOWN_ERROR;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// resId is in host order here, unlike the ids in the message records. Index 0 means no filter:
// (12, 0) deletes the rows of resource 12 whatever their index, while (12, 3) adds "and
// logical_index=3". Matching no row still returns 0.
int SqlFunctiond::removeResLgclIndex(uint16_t resId, int logicalIndex)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from res_element_logical where res_id=" << resId;
        if (logicalIndex != 0) query << " and logical_index=" << logicalIndex;
        query << ";";
        runStored(query);
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Takes resId in host order; an id that matches no row is not an error. Failures go to
// translateException instead of being logged and turned into a code here.
int SqlFunctiond::updateResLastModified(uint16_t resId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update res_element set last_modify=now() where res_id=" << resId << ";";
        runStored(query);
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
