// The software-only gateway id pool at login, logout and disconnect: taking a
// pool id, giving it back, removing the position's card and resource, and the
// lookups and the system's resource capacity check.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "log.h"

namespace {

// Hands out ids from the table sw_only_res_id, whose rows are never used, held or released;
// user_id, start_at, end_at and socket together tell which. getRPDFLId takes a row at login, and
// updateSWOnlyDB releases it but leaves user_id in place, so a returning user finds the same id
// again until another user takes the row over. The same number serves as card id and resource id
// in the other tables, which is how the removal methods find what to delete. Failures are caught
// inside each method and turned into its return value or, in the void one, only logged.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr uint16_t kAllocationFailed = 65534;  // -2 as a 16-bit id
constexpr int ERROR_TOO_MANY_RESOURCES = -122;
constexpr long kMaxResourcesInSystem = 10000;

// Narrows to 16 bits without a range check, so pool ids must stay at or below 65535; 65537 would
// come out as 1.
uint16_t poolId(const mysqlpp::String& column) { return static_cast<uint16_t>(columnNumber<unsigned long>(column)); }

}  // namespace

// Tries three sources in turn: the row that already carries this user, a row nobody has used, then
// the row released longest ago. Returns 0 when every row is held and kAllocationFailed on an
// exception, so a caller has to test for both before using the id.
uint16_t SqlFunctiond::getRPDFLId(uint32_t userId, int32_t socket, int32_t subType)
{
    TRACE_LOG(20, "SqlFunctiond::getRPDFLId begin");
    try {
        // The user's own row first, whatever its state: a second login takes it over.
        mysqlpp::Query own = newQuery();
        own << "select res_id, ifnull(unix_timestamp(end_at),0) from sw_only_res_id where user_id=" << userId << ";";
        mysqlpp::StoreQueryResult rows = runStored(own);
        if (!rows.empty()) {
            const uint16_t id = poolId(rows[0].at(0));
            mysqlpp::Query take = newQuery();
            // Storing the new socket detaches the earlier session: a late updateSWOnlyDB with the
            // old socket matches no row and cannot release the id under the new login. sub_type is
            // stored one higher than the argument, so 0 is written as 1.
            take << "update sw_only_res_id set start_at=now(), end_at='0000-00-00 00:00:00', socket=" << socket
                 << ", sub_type=" << static_cast<long>(subType) + 1 << " where user_id=" << userId
                 << " and res_id=" << id << ";";
            runStored(take);
            return id;
        }

        mysqlpp::Query fresh = newQuery();
        // A released row never matches here, because it keeps its user_id and has a real end_at.
        fresh << "select res_id from sw_only_res_id where user_id=0 and start_at='0000-00-00 00:00:00' and "
                 "end_at='0000-00-00 00:00:00' and socket=0 limit 1;";
        rows = runStored(fresh);
        if (rows.empty()) {
            // Held and never-used rows carry the zero date in end_at.
            mysqlpp::Query oldest = newQuery();
            // Ascending order picks the longest-released id: of rows ended at 10:00 and 11:00, the
            // 10:00 one is taken, which leaves recent users the best chance of getting their own
            // id back.
            oldest << "select res_id from sw_only_res_id where end_at>'0000-00-00 00:00:00' order by end_at limit 1;";
            rows = runStored(oldest);
        }
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::getRPDFLId - resultIter == res.end()");
            return 0;
        }
        const uint16_t id = poolId(rows[0].at(0));
        mysqlpp::Query take = newQuery();
        // Overwriting user_id ends the previous user's claim; that user's next login no longer
        // finds this row and goes on to the other sources.
        take << "update sw_only_res_id set start_at=now(), end_at='0000-00-00 00:00:00', user_id=" << userId
             << ", socket=" << socket << ", sub_type=" << static_cast<long>(subType) + 1 << " where res_id=" << id
             << ";";
        runStored(take);
        TRACE_LOG(20, "SqlFunctiond::getRPDFLId end");
        return id;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return kAllocationFailed;
    }
}

// Returns 1 when a row was released, 0 when none matched and -2 on failure. The socket is part of
// the condition, so only the session that holds the row can release it, and repeating the call
// with the same non-zero socket gives 0 because the first one cleared it.
int SqlFunctiond::updateSWOnlyDB(int32_t socket, uint32_t userId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "update sw_only_res_id set start_at='0000-00-00 00:00:00',end_at=now(),socket=0 where user_id="
              << userId << " and socket=" << socket << ";";
        runStored(query);
        return query.affected_rows() > 0 ? 1 : 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Also works after updateSWOnlyDB, since the release keeps user_id. Once another user has taken
// the row over, nothing is found and nothing is deleted.
void SqlFunctiond::removeSWOnlyFromWEXLCard(uint32_t userId)
{
    try {
        mysqlpp::Query select = newQuery();
        select << "select res_id from sw_only_res_id where user_id=" << userId << ";";
        mysqlpp::StoreQueryResult rows = runStored(select);
        if (rows.empty()) return;
        removeSwOnlyCardRows(poolId(rows[0].at(0)));
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Uses the one id as card_id, res_id and resource_id. Deleting rows that do not exist is no error,
// so 0 also comes back for a card already gone; on an exception the remaining deletes are skipped
// and those already run are not undone here.
int SqlFunctiond::removeSwOnlyCardRows(uint16_t id)
{
    // 0 is what getRPDFLId and getResId return for "no id", so it must not reach the deletes.
    if (id == 0) return 0;
    try {
        mysqlpp::Query card = newQuery();
        card << "delete from wexl_card where card_id=" << id << ";";
        runStored(card);
        // The card goes with its status row, as any deleted card does.
        mysqlpp::Query status = newQuery();
        status << "delete from wexl_card_status where card_id=" << id << ";";
        runStored(status);
        mysqlpp::Query resource = newQuery();
        resource << "delete from res_element where res_id=" << id << ";";
        runStored(resource);
        mysqlpp::Query groups = newQuery();
        groups << "delete from res_groups where resource_id=" << id << ";";
        runStored(groups);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Needs both user and socket to match, so a session whose row was taken over by a later login gets
// 0. The same 0 stands for no row, more than one row and a failed query.
uint16_t SqlFunctiond::getResId(uint32_t userId, int32_t socket)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select res_id from sw_only_res_id where user_id=" << userId << " and socket=" << socket << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        return rows.num_rows() == 1 ? poolId(rows[0].at(0)) : 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}

// True only if the pool row belongs to the named user and is still held; a released row has a
// non-zero end time and gives false, as does a failed query.
bool SqlFunctiond::CheckSWOnlyConnection(uint16_t resId, const std::string& userName)
{
    try {
        // A held row has the zero date in end_at, whose unix_timestamp is NULL here.
        mysqlpp::Query query = newQuery();
        query << "select ifnull(unix_timestamp(end_at),0) from user, sw_only_res_id where sw_only_res_id.res_id="
              << resId << " and sw_only_res_id.user_id=user.user_id and user.user_name=" << mysqlpp::quote << userName
              << " limit 1;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        return !rows.empty() && columnNumber<unsigned long>(rows[0].at(0)) == 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return false;
    }
}

// Despite the name the result is a verdict: 0 when the card may grow to newCount resources, -122
// when the system limit would be passed. With 4 on the card, newCount 10 and 9995 in the system, 6
// are added and 10001 exceeds 10000; with 9994 the sum is exactly 10000 and is accepted.
int SqlFunctiond::getNumberOfResourcesInSystem(uint16_t cardId, uint8_t newCount)
{
    try {
        mysqlpp::Query onCard = newQuery();
        onCard << "select count(res_id) from res_element where card_id=" << cardId << " and res_type!='VOTER';";
        mysqlpp::StoreQueryResult rows = runStored(onCard);
        if (rows.empty()) return 0;
        const long c1 = columnNumber<long>(rows[0].at(0));
        // A card that shrinks or keeps its size is accepted even if the system is already over the
        // limit.
        if (c1 >= newCount) return 0;
        mysqlpp::Query inSystem = newQuery();
        // Resources with a pool id are left out, so software-only positions do not use up the
        // limit. The card's present resources are included, which is why only the difference is
        // added below.
        inSystem << "select count(res_id) from res_element where res_type!='VOTER' and res_id not in (select res_id "
                    "from sw_only_res_id);";
        rows = runStored(inSystem);
        if (rows.empty()) return 0;
        const long c2 = columnNumber<long>(rows[0].at(0));
        const long added = static_cast<long>(newCount) - c1;
        TRACE_LOG(21, "Number of resources left %d\n", static_cast<int>(kMaxResourcesInSystem - c2 - added));
        return added + c2 > kMaxResourcesInSystem ? ERROR_TOO_MANY_RESOURCES : 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
