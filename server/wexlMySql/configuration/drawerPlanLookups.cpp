// Drawer-plan lookups: existence, id by name, a user's right to use a plan,
// and the load of a plan's connections into the activation tracker.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgDrawerPlan.h"

namespace {

constexpr int ERROR_NOT_ALLOWED = -84;
constexpr int ERROR_NO_DRAWER_PLAN = -106;
// One character less than the field, which leaves room for the terminator.
constexpr size_t kNameChars = sizeof(DrawerPlanGeneralPropExt::planName) - 1;

}  // namespace

// Returns 0 when the query finds the plan and -106 when it comes back empty.
int SqlFunctiond::checkIsDrawerPlanExists(unsigned long planId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select plan_id from drawer_plan_properties where plan_id=" << planId << ";";
        return runStored(query).empty() ? ERROR_NO_DRAWER_PLAN : 0;
    } catch (...) {
        // translateException may itself throw, and the inner try stops that here.
        // getDrawerPlanIDByName has no such guard, so there the translated exception reaches the
        // caller.
        try {
            translateException(__LINE__);
        } catch (...) {
            logExceptionUnlessSessionLost(__FILE__, __LINE__);
        }
    }
    return 0;
}

// planId is written only when the name is found; with -106 it keeps the caller's value, so check
// the result before using it.
int SqlFunctiond::getDrawerPlanIDByName(const char* name, unsigned long& planId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select plan_id from drawer_plan_properties where plan_name = " << mysqlpp::quote
              << fieldText(name, kNameChars) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return ERROR_NO_DRAWER_PLAN;
        planId = static_cast<unsigned long>(rows[0][0]);
    } catch (...) {
        translateException(__LINE__);
    }
    return 0;
}

// Decides by counting: the plan may be used when the number of its rows equals the number of rows
// that pass the rights test. An unknown user gets -106, and a user whose user_type is 1 is allowed
// before the plan is looked at.
int SqlFunctiond::checkUserDrawerPlanPrivilege(unsigned long planId, unsigned short userId)
{
    try {
        mysqlpp::Query type = newQuery();
        type << "select user_type-1 from user where user_id=" << userId << ";";
        mysqlpp::StoreQueryResult users = runStored(type);
        if (users.empty()) return ERROR_NO_DRAWER_PLAN;
        if (static_cast<int>(users[0][0]) == 0) return 0;

        // Rows whose two ends lie in groups where the user has full rights,
        // and rows with an end that names no resource. A disconnection row
        // has no destination: it needs full rights on its source, unless that
        // source itself is gone (nothing of it is left to disconnect).
        const std::string plan = std::to_string(planId);
        // This subquery, the groups where the user has full rights, is used three times below: for
        // the source, for the destination and for the source of a disconnection.
        const std::string fullGroups =
            "(select group_id from user_groups where user_id=" + std::to_string(userId) + " and user_priv=2)";
        mysqlpp::Query query = newQuery();
        // dp counts all rows of the plan, dpc those that pass. A resource in two of the user's
        // groups makes the joins return its row twice; distinct and union reduce that to one, as
        // they do for a row that passes both halves. Otherwise the passed count could be too high.
        // connection_type+0 compares the type as a number, where 1 is a disconnection.
        query << "select dp.plan_id,dp.pcount,dpc.pcount from (select plan_id,count(plan_id) as pcount from "
                 "drawer_plan dp where dp.plan_id="
              << plan
              << " group by dp.plan_id) dp join (SELECT sr.plan_id,count(sr.plan_id) as pcount FROM (select distinct "
                 "plan_id,src_res,src_res_logical_index,dest_res,dest_res_logical_index from drawer_plan join "
                 "res_groups rg1 on plan_id="
              << plan << " and src_res=rg1.resource_id and rg1.group_id in " << fullGroups
              << " join res_groups rg2 on plan_id=" << plan << " and dest_res=rg2.resource_id and rg2.group_id in "
              << fullGroups
              << " union select distinct plan_id,src_res,src_res_logical_index,dest_res,dest_res_logical_index from "
                 "drawer_plan where plan_id="
              << plan
              << " and (src_res not in (select res_id from res_element) or dest_res not in (select res_id from "
                 "res_element)) and (connection_type+0 != 1 or src_res not in (select res_id from res_element) or "
                 "src_res in (select resource_id from res_groups where group_id in "
              << fullGroups << "))) as sr group by plan_id) dpc on dp.plan_id=dpc.plan_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            // No row: the plan has no rows (allowed), or none of them passed.
            mysqlpp::Query any = newQuery();
            // The join above returns nothing in both cases, so this second query tells them apart;
            // one row is enough to prove the plan is not empty.
            any << "select plan_id from drawer_plan where plan_id=" << plan << " limit 1;";
            return runStored(any).empty() ? 0 : ERROR_NOT_ALLOWED;
        }
        const uint16_t all = static_cast<uint16_t>(static_cast<unsigned long>(rows[0][1]));
        const uint16_t allowed = static_cast<uint16_t>(static_cast<unsigned long>(rows[0][2]));
        // With 12 rows in the plan, 12 passed gives 0, while 11 passed gives -84: a single
        // forbidden row refuses the whole plan.
        return all == allowed ? 0 : ERROR_NOT_ALLOWED;
    } catch (...) {
        try {
            translateException(__LINE__);
        } catch (...) {
            logExceptionUnlessSessionLost(__FILE__, __LINE__);
        }
    }
    // Reached only after an exception, so a check that could not be completed is not taken for
    // permission.
    return ERROR_NO_DRAWER_PLAN;
}

// Loads the plan's connections, leaving out disconnections, into the shared tracker. A plan made
// up of disconnections alone therefore also returns -106.
int SqlFunctiond::getAndFillDrawerConnectionsVer2Sub0(unsigned long planId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select src_res, src_res_logical_index,  dest_res, dest_res_logical_index, connection_type+0 from "
                 "drawer_plan where plan_id = "
              << planId << " AND connection_type+0 != 1 order by connection_type, src_res;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::getAndFillDrawerConnectionsVer2 there are no drawer plans - error");
            return ERROR_NO_DRAWER_PLAN;
        }
        // Must stay a reference: a copy would take the connections and be lost on return.
        CDrawerPlan& tracker = commonData()->drawerPlan;
        for (const mysqlpp::Row& row : rows) {
            DrawerPlanConnStatus status;
            // Maps type 2 to 0 and type 3 to 1. Type 1 would wrap to 255 in the unsigned byte, so
            // this depends on the filter in the query.
            status.conType = static_cast<uint8_t>(static_cast<int>(row[4]) - 2);
            // Resource ids are handed over in network byte order; the logical indexes are single
            // bytes and need no swap.
            if (!tracker.addConnection(htons(static_cast<uint16_t>(static_cast<unsigned int>(row[0]))),
                                       static_cast<uint8_t>(static_cast<unsigned int>(row[1])),
                                       htons(static_cast<uint16_t>(static_cast<unsigned int>(row[2]))),
                                       static_cast<uint8_t>(static_cast<unsigned int>(row[3])), status))
                throw Cerror(0, "drawer plan tracker busy", kErrorFile, __LINE__);
        }
    } catch (...) {
        // The "tracker busy" error thrown above is caught here too, so the caller sees only this
        // general text. Connections added before the failure are not taken out again by this
        // method.
        throw Cerror(0, "Error in SqlFunctiond::getAndFillDrawerConnections", kErrorFile, __LINE__);
    }
    return 0;
}
