// The pool of software-only gateway ids (sw_only_res_id): its size, and the
// start-up clean-up of the software-only cards.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
// Card ids from here up belong to software-only positions.
constexpr unsigned int kFirstSoftwareOnlyCardId = 4096;

}  // namespace

int SqlFunctiond::getNumberOfParallelSWGUs()
{
    TRACE_LOG(20, "SqlFunctiond::getNumberOfParallelSWGUs begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select count(res_id) from sw_only_res_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return 0;
        const int count = static_cast<int>(static_cast<long>(rows[0].at(0)));
        TRACE_LOG(20, "SqlFunctiond::getNumberOfParallelSWGUs end");
        return count;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

void SqlFunctiond::clearResourcesForSWOnlyGU()
{
    TRACE_LOG(20, "SqlFunctiond::clearResourcesForSWOnlyGU begin");
    try {
        // No position is connected after a start or a mode switch: every row
        // that ever had a user is released now.
        mysqlpp::Query query = newQuery();
        query << "update sw_only_res_id set start_at='0000-00-00 00:00:00', end_at=now(), socket=0 where user_id>0";
        runStored(query);
        query.reset();
        query << "delete from wexl_card where card_id >=" << kFirstSoftwareOnlyCardId << ";";
        runStored(query);
        query.reset();
        query << "delete from wexl_card_status where card_id >=" << kFirstSoftwareOnlyCardId << ";";
        runStored(query);
        query.reset();
        query << "delete from res_groups where resource_id in (select res_id from res_element where card_id >="
              << kFirstSoftwareOnlyCardId << ");";
        runStored(query);
        query.reset();
        query << "delete from res_element where card_id >=" << kFirstSoftwareOnlyCardId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
        return;
    }
    TRACE_LOG(20, "SqlFunctiond::clearResourcesForSWOnlyGU end");
}
