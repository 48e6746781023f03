// BSI systems: adding, changing and removing a system (with its user links and
// the record of its removal and of its resources' removal), and the system
// lists a client receives at login.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "dbErrors.h"
#include "log.h"
#include "msgBSISystems.h"

namespace {

// Turns a client's system request into SQL statements and database outcomes into result codes, and
// fills an array of records for the login lists. Ids, addresses and ports travel in network order:
// the request methods convert them for the statements and the list method converts them back.
// Insert and delete touch several tables, so each runs in one transaction that is undone unless
// commit is reached; the update changes one row and needs none. Deletion leaves rows in the
// removal tables, where the list method finds the removed systems.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_DUPLICATE_BSI_SYSTEM = -130;
constexpr int ERROR_UNKNOWN_BSI_SYSTEM = -131;
// With a nonzero `since`, this value of `kind` asks GetBSISystems for existing systems changed
// since then; other values ask for the removed ones.
constexpr int kChangedSystemsList = 17;

}  // namespace

int SqlFunctiond::insertBSISystem(AddModifyRemBSISystemMsg& msg, uint16_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::insertBSISystem begin");
    const std::string name = fieldText(msg.bsiName, sizeof(msg.bsiName));
    // Declared outside the try so that it is still open in the handlers. Inside the try, unwinding
    // would roll back first, and the error number read below could belong to the rollback.
    std::optional<SqlTransaction> transaction;
    try {
        // One transaction: a system is never left without its creator's link.
        transaction.emplace(*this);
        mysqlpp::Query insert = newQuery();
        insert << "insert into bsi_systems set bsi_name=\"" << mysqlpp::escape << name
               << "\",last_modify=now(), user_id=" << userId << ", sbc_ip=INET_NTOA(" << ntohl(msg.sbcIp)
               << "), sbc_port=" << ntohs(msg.sbcPort) << ";";
        runStored(insert);
        // Read before the link is inserted, because a further insert on this connection can change
        // the last insert id.
        const int id = getLastInsertID();
        mysqlpp::Query link = newQuery();
        link << "insert into user_bsi_system set bsi_sys_id=" << id << ",user_id=" << userId
             << ",last_modify=now();";
        runStored(link);
        transaction->commit();
        // The request gets its new id only after the commit, so a failed insert leaves the message
        // as it came.
        msg.bsiId = htons(static_cast<uint16_t>(id));
        TRACE_LOG(20, "SqlFunctiond::insertBSISystem end");
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        // The error number is taken, and a failure logged, before the reset below ends the
        // transaction and runs another statement on the connection.
        const bool duplicate = dberr::isDuplicateKey(m_connection.errnum());
        if (!duplicate) logDatabaseFailure(__FILE__, __LINE__);
        transaction.reset();
        if (!duplicate) return ERROR_UNKNOWN_ERROR;
        TRACE_LOG(21, "SqlFunctiond::insertBSISystem - ERROR_DUPLICATE_BSI_SYSTEM %s", name.c_str());
        return ERROR_DUPLICATE_BSI_SYSTEM;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Overwrites name, address, port and user of the system with this id, and returns 0 also when the
// row exists but had nothing to change. A name already taken shows up as a duplicate key and gets
// its own code.
int SqlFunctiond::updateBSISystem(AddModifyRemBSISystemMsg& msg, uint16_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::updateBSISystem begin");
    const unsigned int id = ntohs(msg.bsiId);
    try {
        mysqlpp::Query update = newQuery();
        update << "update bsi_systems set bsi_name=\"" << mysqlpp::escape
               << fieldText(msg.bsiName, sizeof(msg.bsiName)) << "\",last_modify=now(), sbc_ip=INET_NTOA("
               << ntohl(msg.sbcIp) << "), sbc_port=" << ntohs(msg.sbcPort) << ",user_id=" << userId
               << " where  bsi_id=" << id << ";";
        runStored(update);
        if (update.affected_rows() > 0) return 0;
        // Nothing changed: the stored values were these, or there is no such system.
        mysqlpp::Query exists = newQuery();
        exists << "select bsi_id from bsi_systems where  bsi_id=" << id << ";";
        if (!runStored(exists).empty()) return 0;
        TRACE_LOG(21, "SqlFunctiond::modifyBSISystem ERROR_UNKNOWN_BSI_SYSTEM id - %d", static_cast<int>(id));
        return ERROR_UNKNOWN_BSI_SYSTEM;
    } catch (const mysqlpp::BadQuery&) {
        if (dberr::isDuplicateKey(m_connection.errnum())) return ERROR_DUPLICATE_BSI_SYSTEM;
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::deleteBSISystem(AddModifyRemBSISystemMsg& msg, uint16_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::deleteBSISystem begin");
    const unsigned int id = ntohs(msg.bsiId);
    std::optional<SqlTransaction> transaction;
    try {
        // One transaction: the system, its resources and links go together
        // with the records of their removal. The user links go first, as they
        // refer to the system row.
        transaction.emplace(*this);
        mysqlpp::Query links = newQuery();
        links << "delete from user_bsi_system where bsi_sys_id=" << id << ";";
        runStored(links);
        mysqlpp::Query system = newQuery();
        // The row count is not checked: an id without a row is no error here, and the later steps
        // run just the same.
        system << "delete from bsi_systems where bsi_id=" << id << ";";
        runStored(system);
        mysqlpp::Query removal = newQuery();
        removal << "insert into bsi_removed_systems set bsi_id=" << id << ", removed_at=now(),user_id=" << userId
                << ";";
        runStored(removal);
        mysqlpp::Query older = newQuery();
        // Drops earlier removal records of the resources about to be recorded, so each keeps one
        // record with the latest time. This and the next statement read bsi_resources, so its rows
        // may be deleted only after both.
        older << "delete from bsi_removed_resources where bsi_id=" << id
              << " and resource_uri in (select resource_uri from bsi_resources where bsi_id=" << id << ");";
        runStored(older);
        mysqlpp::Query record = newQuery();
        record << "insert into bsi_removed_resources select bsi_id,resource_uri,now() from bsi_resources where bsi_id="
               << id << ";";
        runStored(record);
        mysqlpp::Query resources = newQuery();
        resources << "delete from bsi_resources where bsi_id=" << id << ";";
        runStored(resources);
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::deleteBSISystem end");
        return 0;
    } catch (...) {
        logDatabaseFailure(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Writes up to one message of systems to `out` and returns how many. A database failure also
// returns 0, so the caller cannot tell it from an empty list.
int SqlFunctiond::GetBSISystems(BSISystemData* out, unsigned long since, int kind, uint16_t userId, int perUser,
                                unsigned int offset)
{
    TRACE_LOG(20, "SqlFunctiond::GetBSISystems begin");
    try {
        mysqlpp::Query query = newQuery();
        // With `since` 0 the existing systems are listed whatever the kind. The removed list
        // selects constants for name, address and port so that the loop below can read the same
        // four columns from either query.
        if (since != 0 && kind != kChangedSystemsList) {
            query << "select bsi_id, '', 0, 0 from bsi_removed_systems where removed_at>=FROM_UNIXTIME(" << since
                  << ") order by bsi_id, removed_at";
        } else {
            query << "select s.bsi_id, s.bsi_name, ifnull(INET_ATON(s.sbc_ip),0), s.sbc_port from bsi_systems s";
            if (perUser) query << " join user_bsi_system u on s.bsi_id=u.bsi_sys_id and u.user_id=" << userId;
            if (since != 0) query << " where s.last_modify>=FROM_UNIXTIME(" << since << ")";
            // Grouping gives one row per system even if the join finds several links. The fixed
            // order lets the offset continue where the last call ended: after 47 systems, offset
            // 47 starts with the 48th.
            query << " group by s.bsi_id order by s.bsi_id";
        }
        // The caller's array and message hold 47 systems; further ones come
        // with a later call from their offset.
        query << " limit " << MAX_BSI_SYSTEMS_PER_MSG << " offset " << offset << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        int written = 0;
        for (const mysqlpp::Row& row : rows) {
            BSISystemData& record = out[written++];
            record.bsiId = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0))));
            const mysqlpp::String& name = row.at(1);
            // Copies at most BSI_SYSTEM_NAME_LEN - 1 bytes and writes no terminator, so the caller
            // must pass records that are zeroed beforehand.
            std::memcpy(record.bsiName, name.data(), std::min<size_t>(name.length(), BSI_SYSTEM_NAME_LEN - 1));
            record.sbcIp = htonl(columnNumber<uint32_t>(row.at(2)));
            record.sbcPort = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(3))));
        }
        TRACE_LOG(20, "SqlFunctiond::GetBSISystems SysNum=%d", written);
        TRACE_LOG(20, "SqlFunctiond::GetBSISystems end");
        return written;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}
