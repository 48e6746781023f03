// Drawer plans read: the plan list by territory and message generation, a
// plan's properties and connections as reply records, the load of a plan into
// the activation tracker, and the unchanged check.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgDrawerPlan.h"

namespace {

// Results are negative so that 0 stays free for success. drawerPlanStore.cpp defines these four
// codes again with the same values, so a change to one must be made in both places.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_DRAWER_PLAN_CHANGED = -20;
constexpr int ERROR_NO_DRAWER_PLAN = -106;
constexpr int DUPLICATE_DRAWER_PLANS = -107;
// Message id given to the second and later records of a plan list; the first record keeps the id
// the caller put into its header.
constexpr uint8_t kListNextMsgId = 6;
constexpr uint8_t kPropNextMsgId = 7;
constexpr uint16_t SYS_MSG_VER_1 = 1;

// Writes at most size - 1 characters and NUL over the rest of them; the
// field's last byte keeps what the record holds.
template <size_t N>
void fillText(char (&to)[N], const mysqlpp::String& from)
{
    // For a 10 byte field a 12 character text is cut to 9 characters, while a 4 character text is
    // followed by 5 zero bytes. Byte 10 is left alone in both cases, so the text is terminated
    // only if the record was zeroed beforehand.
    const size_t length = std::min(from.length(), N - 1);
    std::memcpy(to, from.data(), length);
    std::memset(to + length, 0, N - 1 - length);
}

// Goes through unsigned long to pick one of the conversions of mysqlpp::String, then keeps the low
// 32 bits.
uint32_t u32(const mysqlpp::String& value) { return static_cast<uint32_t>(static_cast<unsigned long>(value)); }

}  // namespace

// Appends to records one copy of work per MAX_DRAWER_PLAN_LIST plans, plus one for a remainder.
// The caller prepares the header of work and zeroes its entries, since this method writes only the
// fields it reads from the database. An empty result gives ERROR_NO_DRAWER_PLAN and leaves records
// as it was. userId goes only into the trace and does not narrow the list.
int SqlFunctiond::FillWEXLGetDrawerPlanListVector(ClientData& client,
                                                  std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0>& records,
                                                  WEXLGetDrawerPlanListExtMsgVer2Sub0& work,
                                                  AlarmTerritoryFilter& filter, uint16_t userId)
{
    TRACE_LOG(20, "SqlFunctiond::FillWEXLGetDrawerPlanListVector begin");
    const uint8_t filterOn = filter.filterOn;
    const int8_t terrType = static_cast<int8_t>(filter.terrType);
    const uint16_t terrId = ntohs(filter.terrId);
    TRACE_LOG(29, "SqlFunctiond::before the query userid{%d},terrtype {%d},terrID{%d}", userId, terrType, terrId);
    try {
        mysqlpp::Query query = newQuery();
        // The left joins keep a plan whose modifier or activator has no user row; the name then
        // reads N/A, and a missing time reads 0. terr_type is stored one higher than it is sent:
        // UpdateDrawerPlanResArea writes 4 for a PSAP plan and this select returns 3.
        query << "select dpp.plan_id, dpp.plan_name, dpp.comment,ifnull(u1.user_name,'N/A') as modifier,"
                 "ifnull(unix_timestamp(dpp.last_modify_time),0), ifnull(u2.user_name,'N/A') as activator,"
                 "ifnull(unix_timestamp(dpp.last_activate_time),0),dpp.terr_id,dpp.terr_type-1 "
                 "\t\t\t\t\t\t\tfrom drawer_plan_properties dpp "
                 "\t\t\t\t\t\t\tleft join user u1 on u1.user_id = dpp.last_modify_user "
                 "\t\t\t\t\t\t\tleft join user u2 on u2.user_id = dpp.last_activate_user ";
        // When both versions are SYS_MSG_VER_1, the list keeps plans whose logical indexes sum to
        // 0 on both sides, as the records of that generation have no field for an index. This is
        // an inner join, so a plan without rows in drawer_plan drops out as well.
        if (client.ACPMsgVer.version == SYS_MSG_VER_1 && client.DAMsgVer.version == SYS_MSG_VER_1) {
            TRACE_LOG(26, "SqlFunctiond::FillWEXLGetDrawerPlanListVector SYS_MSG_VER_1");
            query << " join (select plan_id,sum(src_res_logical_index) as s1,sum(dest_res_logical_index) as s2 from "
                     "drawer_plan group by plan_id) \t\t\t\t\t\t\t\tas t1 on dpp.plan_id = t1.plan_id and t1.s1=0 "
                     "and t1.s2=0 ";
        }
        if (filterOn != 0) {
            // Each level has its own column, so a plan inside one PSAP is also found through that
            // PSAP's county and region. A terrType other than 1, 2 or 3 adds no condition, and the
            // list then covers every territory even though the filter is on.
            const char* column = terrType == 3 ? "psap_id" : terrType == 2 ? "county_id" : terrType == 1 ? "region_id"
                                                                                                      : nullptr;
            if (column) query << " where dpp." << column << "=" << terrId << ";";
        }
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::FillWEXLGetDrawerPlanListVector there are no drawer plans");
            return ERROR_NO_DRAWER_PLAN;
        }
        uint32_t n = 0;
        for (const mysqlpp::Row& row : rows) {
            DrawerPlanListEntry& entry = work.plans[n];
            entry.drawerPlanId = htonl(u32(row[0]));
            fillText(entry.drawerPlanName, row[1]);
            fillText(entry.comments, row[2]);
            fillText(entry.modifier, row[3]);
            entry.modifiedTime = htonl(u32(row[4]));
            fillText(entry.activator, row[5]);
            entry.activateTime = htonl(u32(row[6]));
            entry.terrId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row[7])));
            entry.terrType = static_cast<uint8_t>(static_cast<int>(row[8]));
            // A full record is copied out at once, which keeps n below the array size for the next
            // row. With a maximum of 3, seven plans give records of 3, 3 and 1, and six plans give
            // two records with no empty one after them.
            if (++n == MAX_DRAWER_PLAN_LIST) {
                work.drawerPlanNum = htonl(n);
                records.push_back(work);
                // Zeroes the entries alone, so that the header and the other fields carry over to
                // the next record while a shorter last record shows no plans of the one before it.
                std::memset(reinterpret_cast<char*>(&work) + offsetof(WEXLGetDrawerPlanListExtMsgVer2Sub0, plans), 0,
                            sizeof(work.plans));
                work.header.MsgID = kListNextMsgId;
                n = 0;
            }
        }
        if (n > 0) {
            work.drawerPlanNum = htonl(n);
            records.push_back(work);
        }
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillWEXLGetDrawerPlanListVector end");
    return 0;
}

// Fills the general part of a reply for one plan, with planId in host order. general is written
// only when exactly one row comes back; no row and several rows each have their own code, and the
// caller stops on either.
int SqlFunctiond::FillDrawerPlanGeneralProp(unsigned long planId, DrawerPlanGeneralPropExt& general)
{
    TRACE_LOG(20, "SqlFunctiond::FillDrawerPlanGeneralProp begin");
    try {
        mysqlpp::Query query = newQuery();
        // The left join keeps a plan whose last modifier is no longer in the user table. A modify
        // time of NULL is sent as 0, the same substitute isDrawerPlanChanged uses when it compares
        // times.
        query << "select plan_name,ifnull(user_name,'N/A'), ifnull(unix_timestamp(last_modify_time),0), comment from "
                 "drawer_plan_properties left join user on user.user_id = drawer_plan_properties.last_modify_user "
                 "where plan_id = "
              << planId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::FillDrawerPlanGeneralProp error - ERROR_NO_DRAWER_PLAN - key {%d}",
                      static_cast<int>(planId));
            return ERROR_NO_DRAWER_PLAN;
        }
        if (rows.num_rows() > 1) {
            TRACE_LOG(21, "SqlFunctiond::FillDrawerPlanGeneralProp error - DUPLICATE_DRAWER_PLANS - key {%d}",
                      static_cast<int>(planId));
            return DUPLICATE_DRAWER_PLANS;
        }
        fillText(general.planName, rows[0][0]);
        fillText(general.modifyUser, rows[0][1]);
        general.modifyTime = htonl(u32(rows[0][2]));
        fillText(general.comment, rows[0][3]);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillDrawerPlanGeneralProp end");
    return 0;
}

namespace {

// Fills records of `limit` connections from the rows; `slot` writes one row.
template <typename Record, typename Slot>
void fillConnectionRecords(const mysqlpp::StoreQueryResult& rows, Record& work, std::vector<Record>& records,
                           uint32_t limit, Slot slot)
{
    // A plan that has properties but no connections still gets one record, so the client receives
    // its general part. Zero needs no byte swap.
    if (rows.empty()) {
        work.plan.connectionsNum = 0;
        records.push_back(work);
        return;
    }
    uint32_t n = 0;
    for (const mysqlpp::Row& row : rows) {
        // n is below limit here, because it returns to 0 on reaching it; limit must therefore not
        // exceed the length of the connections array.
        slot(work.plan.connections[n], row);
        if (++n == limit) {
            work.plan.connectionsNum = htonl(n);
            records.push_back(work);
            // The first record has been copied out with the caller's message id by now, so only
            // the later ones get this id. The plan id and the general part stay in work and are
            // repeated in each further record.
            work.header.MsgID = kPropNextMsgId;
            std::memset(static_cast<void*>(work.plan.connections), 0, sizeof(work.plan.connections));
            n = 0;
        }
    }
    if (n > 0) {
        work.plan.connectionsNum = htonl(n);
        records.push_back(work);
    }
}

// Turns a resource id column into the 16 bit network order value used in the messages and handed
// to the activation tracker.
uint16_t resourceId(const mysqlpp::String& value)
{
    return htons(static_cast<uint16_t>(static_cast<unsigned int>(value)));
}

}  // namespace

// Adds the connections of a plan to records, each record being a copy of work. work must already
// hold the general part, as it is copied along with the connections.
int SqlFunctiond::FillDrawerPlanConnectionProp(unsigned long planId, WEXLDrawerPlanPropExtMsg& work,
                                               std::vector<WEXLDrawerPlanPropExtMsg>& records)
{
    TRACE_LOG(20, "SqlFunctiond::FillDrawerPlanConnectionProp begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select src_res, dest_res, connection_type+0 from drawer_plan where plan_id=" << planId
              << " order by connection_type;";
        fillConnectionRecords(runStored(query), work, records, MAX_DRAWER_PLAN_CONNECTIONS_FILLED,
                              [](DrawerPlanConnectionProp& slot, const mysqlpp::Row& row) {
                                  // Types are stored two higher than they are sent, so stored 1
                                  // becomes -1 and stored 2 becomes 0; InsertIntoDrawerPlan adds
                                  // the 2 back. The +0 in the select makes MySQL return the type
                                  // as a number.
                                  slot.connectionType = static_cast<int8_t>(static_cast<int>(row[2]) - 2);
                                  slot.srcId = resourceId(row[0]);
                                  slot.destId = resourceId(row[1]);
                              });
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillDrawerPlanConnectionProp end");
    return 0;
}

// Works like FillDrawerPlanConnectionProp, but each entry also carries the logical index of both
// ends, and the record limit is that of the second generation.
int SqlFunctiond::FillDrawerPlanConnectionPropVer2Sub0(unsigned long planId, WEXLDrawerPlanPropExtMsgVer2Sub0& work,
                                                       std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0>& records)
{
    TRACE_LOG(20, "SqlFunctiond::FillDrawerPlanConnectionPropVer2Sub0 begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select src_res, src_res_logical_index,  dest_res, dest_res_logical_index, connection_type+0 from "
                 "drawer_plan where plan_id="
              << planId << " order by connection_type;";
        fillConnectionRecords(runStored(query), work, records, MAX_DRAWER_PLAN_CONNECTIONS_VER2,
                              [](DrawerPlanConnectionPropVer2Sub0& slot, const mysqlpp::Row& row) {
                                  // Same shift by two as in the first generation. The column
                                  // positions differ, because each index is selected right after
                                  // its resource.
                                  slot.connectionType = static_cast<int8_t>(static_cast<int>(row[4]) - 2);
                                  slot.srcId = resourceId(row[0]);
                                  slot.srcLogicalIndex = static_cast<uint8_t>(static_cast<unsigned int>(row[1]));
                                  slot.destId = resourceId(row[2]);
                                  slot.destLogicalIndex = static_cast<uint8_t>(static_cast<unsigned int>(row[3]));
                              });
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillDrawerPlanConnectionPropVer2Sub0 end");
    return 0;
}

int SqlFunctiond::FillWEXLDrawerPlanPropVector(std::vector<WEXLDrawerPlanPropExtMsg>& records,
                                               WEXLDrawerPlanPropExtMsg& work)
{
    TRACE_LOG(20, "SqlFunctiond::FillWEXLDrawerPlanPropVector begin");
    const unsigned long planId = ntohl(work.planId);
    // The general part is filled before any record is copied, since each copy takes it from work.
    // A missing or duplicate plan returns here with records untouched.
    const int result = FillDrawerPlanGeneralProp(planId, work.plan.general);
    if (result != 0) return result;
    FillDrawerPlanConnectionProp(planId, work, records);
    TRACE_LOG(20, "SqlFunctiond::FillWEXLDrawerPlanPropVector end");
    return 0;
}

int SqlFunctiond::FillWEXLDrawerPlanPropVectorVer2Sub0(std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0>& records,
                                                       WEXLDrawerPlanPropExtMsgVer2Sub0& work)
{
    TRACE_LOG(20, "SqlFunctiond::FillWEXLDrawerPlanPropVectorVer2Sub0 begin");
    const unsigned long planId = ntohl(work.planId);
    const int result = FillDrawerPlanGeneralProp(planId, work.plan.general);
    if (result != 0) return result;
    // The result needs no check: this call returns nothing but 0, and an empty plan still yields a
    // record.
    FillDrawerPlanConnectionPropVer2Sub0(planId, work, records);
    TRACE_LOG(20, "SqlFunctiond::FillWEXLDrawerPlanPropVector Ver2Sub0end");
    return 0;
}

// Hands the source end of each row of stored type 1 to the activation tracker, which is reached
// through the common data. ERROR_NO_DRAWER_PLAN here means that the plan has no such rows, which
// GetDrawerConnections accepts as long as the connections load.
int SqlFunctiond::getAndFillDrawerDisconnections(unsigned long planId)
{
    TRACE_LOG(20, "SqlFunctiond::getDrawerDisconnections begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select src_res,src_res_logical_index from drawer_plan where plan_id = " << planId
              << " AND connection_type+0 = 1;";
        // The statement text is built for the trace only when level 20 is switched on.
        if (printingArray[20]) {
            const std::string text = query.str();
            TRACE_LOG(20, "%s\n", text.c_str());
        }
        noteStatement(query);
        mysqlpp::StoreQueryResult rows = query.store();
        ++m_statementsRun;
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond::getAndFillDrawerDisconnections there are no disconnections");
            return ERROR_NO_DRAWER_PLAN;
        }
        CDrawerPlan& tracker = commonData()->drawerPlan;
        for (const mysqlpp::Row& row : rows) {
            // A refusal by the tracker ends the load. The exception thrown for it is caught just
            // below and replaced, so the caller sees the general message of this method and not
            // the busy text.
            if (!tracker.addDisconnection(resourceId(row[0]), static_cast<uint8_t>(static_cast<unsigned int>(row[1])),
                                          0))
                throw Cerror(0, "drawer plan tracker busy", kErrorFile, __LINE__);
        }
    } catch (...) {
        throw Cerror(0, "Error in SqlFunctiond::getAndFillDrawerDisconnections", kErrorFile, __LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::getAndFillDrawerDisconnections end");
    return 0;
}

int SqlFunctiond::GetDrawerConnections(unsigned long planId)
{
    TRACE_LOG(20, "SqlFunctiond::GetDrawerConnections begin");
    // Both loads run whatever the first returns, because a plan may hold disconnections alone or
    // connections alone. With -106 from one and 0 from the other the result is 0; it is an error
    // only when both are nonzero.
    const int disconnections = getAndFillDrawerDisconnections(planId);
    const int connections = getAndFillDrawerConnectionsVer2Sub0(planId);
    const int result = disconnections != 0 && connections != 0 ? ERROR_NO_DRAWER_PLAN : 0;
    TRACE_LOG(20, "SqlFunctiond::GetDrawerConnections end returning {%d}", result);
    return result;
}

// Compares the modify time a client holds with the stored one; both arguments come in network
// order. Returns 0 when they agree, and otherwise tells a changed plan from a missing one.
int SqlFunctiond::isDrawerPlanChanged(uint32_t planId, uint32_t modifyTime)
{
    const unsigned long id = ntohl(planId);
    const unsigned long time = ntohl(modifyTime);
    try {
        mysqlpp::Query same = newQuery();
        same << "SELECT plan_id FROM drawer_plan_properties where plan_id=" << id
             << " and ifnull(unix_timestamp(last_modify_time),0)=" << time << ";";
        // The first query matches id and time together, so an empty result leaves two
        // explanations. With 1000 stored and 900 sent, the second query finds the id and the
        // answer is ERROR_DRAWER_PLAN_CHANGED; without a row for the id it is
        // ERROR_NO_DRAWER_PLAN.
        if (!runStored(same).empty()) return 0;
        mysqlpp::Query exists = newQuery();
        exists << "SELECT plan_id FROM drawer_plan_properties where plan_id=" << id << ";";
        return runStored(exists).empty() ? ERROR_NO_DRAWER_PLAN : ERROR_DRAWER_PLAN_CHANGED;
    } catch (...) {
        // A failure is not a missing plan: the caller would store the plan anew.
        logException(__FILE__, __LINE__);
    }
    // Reached only after an exception, as each path through the try block returns.
    return ERROR_UNKNOWN_ERROR;
}
