// Drawer plans written: a whole plan with its properties, connection rows and
// territory; entries added to a named plan; the activation record; deletion.
#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDrawerPlan.h"

namespace {

// These five codes lie between -128 and -1. addEntries depends on that when it cuts an entry's
// result to its low byte: -107 becomes 0x95 there and reads back as -107 through int8_t. A code
// outside that range would come out as a different number.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_DRAWER_PLAN_CHANGED = -20;
constexpr int ERROR_DRAWER_PLAN_NO_PRIVILEGE = -84;
constexpr int ERROR_NO_DRAWER_PLAN = -106;
constexpr int DUPLICATE_DRAWER_PLANS = -107;
// Characters read from the name and comment fields: a NUL follows them.
constexpr size_t kNameChars = sizeof(DrawerPlanGeneralPropExt::planName) - 1;
constexpr size_t kCommentChars = sizeof(DrawerPlanGeneralPropExt::comment) - 1;
// Used for the trace of a failed insert. The modifier that is stored is the userId argument, not
// the name in the message.
constexpr size_t kUserChars = sizeof(DrawerPlanGeneralPropExt::modifyUser) - 1;

// The entry count of a plan, never more than its entry array holds.
template <typename Plan>
uint32_t entryCount(const Plan& plan, uint32_t limit)
{
    // The count arrives in network order from the message. It becomes the start of a loop that
    // runs downwards, so without the cap the first access could already lie behind the array. With
    // a limit of 20, a count of 500 is treated as 20.
    const uint32_t count = ntohl(plan.connectionsNum);
    return count > limit ? limit : count;
}

}  // namespace

// Creates the properties row of a new plan and returns its id through planId in host order. planId
// is written on success only. A duplicate key and other rejected statements come back as codes,
// while exceptions of other types go to the outer handler.
int SqlFunctiond::InsertIntoDrawerPlanProperties(unsigned int userId, const DrawerPlanGeneralPropExt& general,
                                                 uint32_t& planId)
{
    TRACE_LOG(20, "SqlFunctiond::InsertIntoDrawerPlanProperties begin");
    const std::string name = fieldText(general.planName, kNameChars);
    const uint32_t modifyTime = ntohl(general.modifyTime);
    try {
        try {
            mysqlpp::Query query = newQuery();
            // now() stands in when FROM_UNIXTIME returns NULL for the time that was sent.
            // mysqlpp::quote escapes and quotes the texts, so an apostrophe in a name or comment
            // does not end the SQL string.
            query << "insert into drawer_plan_properties set plan_name = " << mysqlpp::quote << name
                  << ", last_modify_user = " << userId << ", last_modify_time = ifnull(FROM_UNIXTIME(" << modifyTime
                  << "),now()), comment = " << mysqlpp::quote << fieldText(general.comment, kCommentChars) << " ;";
            runStored(query);
        } catch (const mysqlpp::BadQuery&) {
            // The error number belongs to the last statement on the connection, so it has to be
            // read before another one runs.
            if (dberr::isDuplicateKey(connection().errnum())) {
                TRACE_LOG(21, "SqlFunctiond::InsertIntoDrawerPlanProperties error - DUPLICATE_DRAWER_PLANS");
                return DUPLICATE_DRAWER_PLANS;
            }
            TRACE_LOG(21, "SqlFunctiond::InsertIntoDrawerPlanProperties error - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        mysqlpp::Query idQuery = newQuery();
        // MySQL keeps LAST_INSERT_ID() per connection, so plans inserted by other clients do not
        // disturb it. No other insert on this connection may be placed between the two statements.
        idQuery << " select LAST_INSERT_ID();";
        noteStatement(idQuery);
        mysqlpp::StoreQueryResult rows = idQuery.store();
        ++m_statementsRun;
        if (rows.empty() || rows[0][0].is_null()) {
            TRACE_LOG(25,
                      "SqlFunctiond::InsertIntoDrawerPlanProperties could not insert the plan:  %s, "
                      "last_modify_user: %s, last_modify_time: %d",
                      name.c_str(), fieldText(general.modifyUser, kUserChars).c_str(), static_cast<int>(modifyTime));
            return ERROR_UNKNOWN_ERROR;
        }
        planId = static_cast<uint32_t>(rows[0][0]);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::InsertIntoDrawerPlanProperties end");
    return 0;
}

// Rewrites the properties of an existing plan, with planId in host order. Returns 0 also when the
// row already held the values sent, DUPLICATE_DRAWER_PLANS on a key collision and
// ERROR_NO_DRAWER_PLAN when the id is unknown.
int SqlFunctiond::UpdateDrawerPlanProperties(unsigned int userId, const DrawerPlanGeneralPropExt& general,
                                             uint32_t planId)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateDrawerPlanProperties begin");
    const std::string name = fieldText(general.planName, kNameChars);
    const uint32_t modifyTime = ntohl(general.modifyTime);
    try {
        // Declared outside the inner try because affected_rows() is asked of the same query object
        // afterwards.
        mysqlpp::Query update = newQuery();
        try {
            update << "update drawer_plan_properties set plan_name=" << mysqlpp::quote << name
                   << ", last_modify_user=" << userId << ", last_modify_time= ifnull(FROM_UNIXTIME(" << modifyTime
                   << "),now()), comment = " << mysqlpp::quote << fieldText(general.comment, kCommentChars)
                   << " where plan_id=" << planId << ";";
            runStored(update);
        } catch (const mysqlpp::BadQuery&) {
            if (dberr::isDuplicateKey(connection().errnum())) {
                TRACE_LOG(21, "SqlFunctiond::UpdateDrawerPlanProperties error - DUPLICATE_DRAWER_PLANS %s",
                          name.c_str());
                return DUPLICATE_DRAWER_PLANS;
            }
            TRACE_LOG(21, "SqlFunctiond::UpdateDrawerPlanProperties - ERROR_UNKNOWN_ERROR");
            return ERROR_UNKNOWN_ERROR;
        }
        if (update.affected_rows() > 0) {
            TRACE_LOG(20, "SqlFunctiond::UpdateDrawerPlanProperties end");
            return 0;
        }
        // No row changed: an unknown id, or a row that holds these values already.
        mysqlpp::Query check = newQuery();
        check << "select ifnull(unix_timestamp(last_modify_time),0) from drawer_plan_properties where plan_id = "
              << planId << ";";
        mysqlpp::StoreQueryResult rows = runStored(check);
        // A message sent twice shows why this check exists: the second update changes no row, but
        // the stored time equals the one sent, so it counts as done. When the row is absent or its
        // time differs, control falls through to ERROR_NO_DRAWER_PLAN.
        if (!rows.empty() && static_cast<unsigned long>(rows[0][0]) == modifyTime) {
            TRACE_LOG(20, "SqlFunctiond::UpdateDrawerPlanProperties end");
            return 0;
        }
    } catch (...) {
        translateException(__LINE__);
    }
    return ERROR_NO_DRAWER_PLAN;
}

// Removes the connection rows of a plan and leaves its properties. It opens no transaction itself;
// storePlan and DeleteDrawerPlan have one open when control gets here, so the removal takes effect
// together with their other statements.
void SqlFunctiond::DeleteOldDrawerPlanConnections(unsigned long planId)
{
    TRACE_LOG(20, "SqlFunctiond::DeleteOldDrawerPlanConnections begin, plan_id is {%d}", static_cast<int>(planId));
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from drawer_plan where plan_id=" << planId << ";";
        runStored(query);
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::DeleteOldDrawerPlanConnections end");
}

// Writes the general part of a plan and clears its connections, ready for storePlan to insert the
// new ones. planId comes in as network order and leaves as host order, holding the new id after an
// insert. On an error code the old connections are already deleted, so the caller must drop its
// transaction instead of committing.
int SqlFunctiond::SetDrawerPlanGeneralProp(unsigned int userId, uint32_t& planId,
                                           const DrawerPlanGeneralPropExt& general)
{
    TRACE_LOG(20, "UpdateDrawerPlanGeneralProp begin");
    int result = 0;
    try {
        // Converted in place, which is why the callers keep the received value to put back on
        // failure.
        planId = ntohl(planId);
        DeleteOldDrawerPlanConnections(planId);
        // Id 0 asks for a new plan. Any other id must exist, and an unknown one comes back from
        // the update as ERROR_NO_DRAWER_PLAN rather than being created.
        result = planId == 0 ? InsertIntoDrawerPlanProperties(userId, general, planId)
                             : UpdateDrawerPlanProperties(userId, general, planId);
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    if (result != 0) TRACE_LOG(21, "UpdateDrawerPlanGeneralProp - error{%d}", result);
    return result;
}

// Stores one first generation entry. When the row exists already, its type is overwritten instead.
// A rejected insert or a failed update returns ERROR_UNKNOWN_ERROR, on which the callers abandon
// the whole message.
int SqlFunctiond::InsertIntoDrawerPlan(const DrawerPlanConnectionProp& entry, unsigned long planId)
{
    const int type = entry.connectionType;
    const unsigned int source = ntohs(entry.srcId);
    const unsigned int destination = ntohs(entry.destId);
    try {
        try {
            mysqlpp::Query insert = newQuery();
            // The type is stored two higher than it is sent, so -1 is written as 1, the value
            // getAndFillDrawerDisconnections selects. The read methods subtract the 2 again.
            insert << "insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values (" << planId
                   << "," << source << ", " << destination << ", " << type + 2 << ");";
            runStored(insert);
            return 0;
        } catch (const mysqlpp::BadQuery&) {
            // Only a duplicate key goes on to the update below; any other rejected insert ends
            // here.
            if (!dberr::isDuplicateKey(connection().errnum())) return ERROR_UNKNOWN_ERROR;
        }
        // The plan has this source and destination already: the earlier entry
        // of the message (stored later) sets the type.
        try {
            mysqlpp::Query update = newQuery();
            // Suppose entry 0 is 5 to 9 with type 0 and entry 1 is 5 to 9 with type 1. The callers
            // store entry 1 first, as 3, and entry 0 then finds the row and sets it to 2. Adding
            // to a plan changes the type of a row it already held in the same way.
            update << "update drawer_plan set connection_type=" << type + 2 << " where src_res=" << source
                   << " and dest_res=" << destination << " and plan_id=" << planId << ";";
            runStored(update);
        } catch (...) {
            // Whatever translateException throws is logged and dropped here, so a failed update
            // reaches the caller as a result code and not as an exception.
            try {
                translateException(__LINE__);
            } catch (...) {
                logException(__FILE__, __LINE__);
            }
            return ERROR_UNKNOWN_ERROR;
        }
    } catch (...) {
        translateException(__LINE__);
    }
    return 0;
}

// Stores one second generation entry with the logical index of both ends. Unlike
// InsertIntoDrawerPlan it has no fallback for a row that exists: a duplicate key is handled like
// any other failure, through the exception path.
int SqlFunctiond::InsertIntoDrawerPlanVer2Sub0(const DrawerPlanConnectionPropVer2Sub0& entry, unsigned long planId)
{
    const int type = entry.connectionType;
    try {
        mysqlpp::Query insert = newQuery();
        insert << "insert into drawer_plan set plan_id= " << planId << ",src_res= " << ntohs(entry.srcId)
               << ",src_res_logical_index= " << static_cast<unsigned int>(entry.srcLogicalIndex)
               << " ,dest_res= " << ntohs(entry.destId)
               << " ,dest_res_logical_index= " << static_cast<unsigned int>(entry.destLogicalIndex)
               << " ,connection_type= " << type + 2 << ";";
        runStored(insert);
    } catch (...) {
        translateException(__LINE__);
    }
    return 0;
}

// Derives the territory of a plan from its connection rows and writes it into the properties. It
// must run after the last entry is stored and inside the same transaction, otherwise the territory
// would describe an earlier set of rows. The smallest area that contains both ends of every row
// wins: PSAP, then county, then region.
void SqlFunctiond::UpdateDrawerPlanResArea(unsigned long planId)
{
    TRACE_LOG(20, "SqlFunctiond::UpdateDrawerPlanResArea begin, plan_id is {%d}", static_cast<int>(planId));
    // Each endpoint mapped to one level (-1 where a link of the chain is
    // missing); a level counts when one value, not -1, remains.
    const std::string plan = std::to_string(planId);
    // Builds a select with one row per distinct value of a level over all sources and
    // destinations. A plain union removes duplicates, within each side as well as between them, so
    // the number of rows tells how many different areas the plan touches.
    auto endpoints = [&plan](const char* level) {
        std::string both;
        for (const char* side : {"src_res", "dest_res"}) {
            if (!both.empty()) both += " union ";
            both += std::string("select dp.plan_id, ") + level +
                    " as value from drawer_plan dp left join res_element r on r.res_id = dp." + side +
                    " left join wexl_card w on w.card_id = r.card_id left join psap p on p.psap_id = w.psap_id "
                    "left join county c on c.county_id = p.county_id where dp.plan_id = " + plan;
        }
        return both;
    };
    // Keeps a level when exactly one value is left. Ends in PSAPs 4 and 4 leave one row and give
    // 4; ends in 4 and 5 leave two rows and give nothing. One end without a PSAP leaves 4 and -1,
    // again two rows, and a plan whose ends all lack one leaves a single -1, which the last
    // condition drops.
    auto single = [&endpoints](const char* level, const char* column, const char* alias) {
        return std::string("(select b.plan_id, b.value as ") + column + " from (select a.plan_id, count(a.plan_id) "
               "as pcount, max(a.value) as value from (" + endpoints(level) + ") as a group by a.plan_id) as b "
               "where b.pcount=1 and b.value!=-1) as " + alias + " on " + alias + ".plan_id = dpp.plan_id";
    };
    try {
        mysqlpp::Query query = newQuery();
        // The left joins let the plan's row be updated even when no level has a single value; its
        // area columns become 0 and terr_type becomes 1. For PSAPs 4 and 5 in county 2 of region
        // 1, the columns get 0, 2 and 1, terr_id is 2 and terr_type is 3, which the plan list
        // sends as 2.
        query << "update drawer_plan_properties dpp left join "
              << single("ifnull(w.psap_id,-1)", "psap_id", "dpsap") << " left join "
              << single("ifnull(p.county_id,-1)", "county_id", "dcounty") << " left join "
              << single("ifnull(c.region_id,-1)", "region_id", "dregion")
              << " set dpp.psap_id=ifnull(dpsap.psap_id,0),dpp.county_id=ifnull(dcounty.county_id,0),"
                 "dpp.region_id=ifnull(dregion.region_id,0),dpp.terr_id= "
                 "ifnull(ifnull(dpsap.psap_id,ifnull(dcounty.county_id,dregion.region_id)),0),"
                 "dpp.terr_type= if(dpsap.psap_id,3,if(dcounty.county_id,2,if(dregion.region_id,1,0)))+1"
              << " where dpp.plan_id=" << planId << ";";
        runStored(query);
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::UpdateDrawerPlanResArea end");
}

namespace {

// The whole-plan store of either generation; `store` stores one entry.
template <typename Plan, typename Store>
int storePlan(SqlFunctiond& db, std::optional<SqlTransaction>& transaction, unsigned int userId, uint32_t& planId,
              Plan& plan, uint32_t limit, const char* method, Store store)
{
    // Kept in network order as received, because SetDrawerPlanGeneralProp overwrites planId. The
    // failure paths after that call put it back, so the caller does not see a host order id or the
    // id of a plan that was not kept.
    const uint32_t received = planId;
    // Opened before the lock, since a row lock taken by a select for update lasts until the
    // transaction ends. The object belongs to the caller, so it still exists in the caller's catch
    // block when something below throws.
    transaction.emplace(db);
    if (received != 0) {
        // An existing plan is replaced only by a user who may change it.
        uint32_t storedTime = 0;
        const int allowed = db.lockDrawerPlanForChange(ntohl(received), userId, storedTime);
        // A missing plan passes this test on purpose: the delete then finds nothing, and the
        // update reports ERROR_NO_DRAWER_PLAN through the common failure path below.
        if (allowed != 0 && allowed != ERROR_NO_DRAWER_PLAN) {
            TRACE_LOG(21, "SqlFunctiond::%s plan %u - error{%d}", method, static_cast<unsigned>(ntohl(received)),
                      allowed);
            // planId has not been changed yet, so nothing needs restoring here.
            transaction.reset();
            return allowed;
        }
    }
    // From here planId is in host order, and for a new plan it holds the id just assigned, which
    // the entries need.
    const int result = db.SetDrawerPlanGeneralProp(userId, planId, plan.general);
    if (result != 0) {
        transaction.reset();
        planId = received;
        return result;
    }
    // Runs from the last entry to the first: a count of 3 visits 2, 1, 0, and a count of 0 stores
    // a plan without connections. The direction decides which of two entries for the same ends
    // prevails in the first generation.
    for (uint32_t i = entryCount(plan, limit); i-- > 0;) {
        const int entry = store(plan.connections[i], planId);
        if (entry != 0) {
            // Leaving the entry out would store a plan other than the one sent.
            TRACE_LOG(21, "SqlFunctiond::%s insert into drawer plan - error{%d}", method, entry);
            transaction.reset();
            planId = received;
            return entry;
        }
    }
    // The territory is computed from the connection rows, so it has to wait until all of them are
    // inserted.
    db.UpdateDrawerPlanResArea(planId);
    // The caller gets the id back in network order, the form it came in. Should the commit throw,
    // the catch block of the calling method replaces it with the received value.
    planId = htonl(planId);
    transaction->commit();
    return 0;
}

// Entries added to a named plan, last first, all or none: only by a user who
// may change the plan, only while the plan still has the modify time the
// client read (`readTime`, network order, when given), and only while the
// plan stays within what one reply of its read carries (`limit`). The sender
// becomes the plan's last modifier.
template <typename Plan, typename Store>
int addEntries(SqlFunctiond& db, std::optional<SqlTransaction>& transaction, unsigned int userId,
               unsigned long planId, Plan& plan, uint32_t limit, const uint32_t* readTime, const char* method,
               Store store)
{
    // Opened before the lock so that the plan's row stays locked until the commit, which keeps the
    // time and privilege checks valid while the entries are added.
    transaction.emplace(db);
    uint32_t storedTime = 0;
    // Here a missing plan is refused like a missing privilege, whereas storePlan lets that code
    // pass. Nothing has been written at this point.
    int refused = db.lockDrawerPlanForChange(planId, userId, storedTime);
    // storedTime is in host order, hence the conversion. The first generation passes no time and
    // skips the test.
    if (refused == 0 && readTime != nullptr && storedTime != ntohl(*readTime)) refused = ERROR_DRAWER_PLAN_CHANGED;
    if (refused != 0) {
        transaction.reset();
        TRACE_LOG(21, "SqlFunctiond::%s plan %lu refused for user %u - error{%d}", method, planId, userId, refused);
        return refused;
    }
    for (uint32_t i = entryCount(plan, limit); i-- > 0;) {
        const int result = store(plan.connections[i], planId);
        // Only the low byte of the result decides. An entry that returns -2 gives 0xFE, which is
        // not zero and turns back into -2 through int8_t.
        if ((result & 0xFF) != 0) {
            transaction.reset();
            const int code = static_cast<int8_t>(result & 0xFF);
            TRACE_LOG(21, "SqlFunctiond::%s insert into drawer plan - error{%d}", method, code);
            return code;
        }
    }
    // Counted after the inserts, because the limit applies to old and new rows together and an
    // entry that merely changed a type adds no row. An excess drops the transaction and with it
    // the entries just added.
    const int finished = db.finishDrawerPlanChange(planId, userId, limit);
    if (finished != 0) {
        transaction.reset();
        TRACE_LOG(21, "SqlFunctiond::%s plan %lu would hold more than %u connections - error{%d}", method, planId,
                  limit, finished);
        return finished;
    }
    db.UpdateDrawerPlanResArea(planId);
    transaction->commit();
    return 0;
}

}  // namespace

// Stores a whole first generation plan. planId is in network order on both sides: 0 on entry asks
// for a new plan, and on success it holds the plan's id. On an error code or an exception it has
// the value received.
int SqlFunctiond::SetDrawerPlanListMsg(unsigned int userId, uint32_t& planId, DrawerPlanPropExt& plan)
{
    TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanListMsg begin");
    const uint32_t received = planId;
    // Declared outside the try block so that it is still there when the catch block runs; leaving
    // the try block does not end it.
    std::optional<SqlTransaction> transaction;
    int result = 0;
    try {
        result = storePlan(*this, transaction, userId, planId, plan, MAX_DRAWER_PLAN_CONNECTIONS_FILLED,
                           "SetDrawerPlanListMsg", [this](const DrawerPlanConnectionProp& entry, uint32_t id) {
                               return InsertIntoDrawerPlan(entry, id);
                           });
    } catch (...) {
        // An exception can strike while planId is in host order, so it is reset before the
        // exception is passed on.
        planId = received;
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanListMsg end");
    return result;
}

// The second generation twin of SetDrawerPlanListMsg, with its own limit and entry store. Two
// entries that collide on a key make the store fail here, as InsertIntoDrawerPlanVer2Sub0 does not
// turn them into an update.
int SqlFunctiond::SetDrawerPlanListMsgVer2Sub0(unsigned int userId, uint32_t& planId, DrawerPlanPropExtVer2Sub0& plan)
{
    TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanListMsgVer2Sub0 begin");
    const uint32_t received = planId;
    std::optional<SqlTransaction> transaction;
    int result = 0;
    try {
        result = storePlan(*this, transaction, userId, planId, plan, MAX_DRAWER_PLAN_CONNECTIONS_VER2,
                           "SetDrawerPlanListMsgVer2Sub0",
                           [this](const DrawerPlanConnectionPropVer2Sub0& entry, uint32_t id) {
                               return InsertIntoDrawerPlanVer2Sub0(entry, id);
                           });
    } catch (...) {
        planId = received;
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanListMsgVer2Sub0 end");
    return result;
}

// Adds first generation entries to the plan named in the message and keeps the rows it already
// has. The sent modify time is not compared, so entries are accepted even if the plan has changed
// since the client read it.
int SqlFunctiond::SetDrawerPlanExtListMsg(unsigned int userId, unsigned long planId, DrawerPlanPropExt& plan)
{
    TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanExtListMsg begin");
    std::optional<SqlTransaction> transaction;
    int result = 0;
    try {
        // Any nonzero result of the lookup is reported as ERROR_NO_DRAWER_PLAN, before a
        // transaction is opened. The lookup takes no part in the locking: addEntries checks again
        // that the plan exists once it holds the row.
        if (getDrawerPlanIDByName(plan.general.planName, planId) != 0) {
            TRACE_LOG(21, "SqlFunctiond::SetDrawerPlanExtListMsg there are no drawer plans");
            return ERROR_NO_DRAWER_PLAN;
        }
        result = addEntries(*this, transaction, userId, planId, plan, MAX_DRAWER_PLAN_CONNECTIONS_FILLED, nullptr,
                            "SetDrawerPlanExtListMsg",
                            [this](const DrawerPlanConnectionProp& entry, unsigned long id) {
                                return InsertIntoDrawerPlan(entry, id);
                            });
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    if (result == 0) TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanExtListMsg end");
    return result;
}

// Like SetDrawerPlanExtListMsg, but the plan must still have the modify time the client sends. If
// the client read 1000 and its entries are added at 1060, the stored time becomes 1060, and a
// second message that still carries 1000 is refused with ERROR_DRAWER_PLAN_CHANGED. The client has
// to read the plan again in between.
int SqlFunctiond::SetDrawerPlanExtListMsgVer2Sub0(unsigned int userId, unsigned long planId,
                                                   DrawerPlanPropExtVer2Sub0& plan)
{
    TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanExtListMsgVer2Sub0 begin");
    std::optional<SqlTransaction> transaction;
    int result = 0;
    try {
        if (getDrawerPlanIDByName(plan.general.planName, planId) != 0) {
            TRACE_LOG(21, "SqlFunctiond::SetDrawerPlanExtListMsgVer2Sub0  there are no drawer plans");
            return ERROR_NO_DRAWER_PLAN;
        }
        result = addEntries(*this, transaction, userId, planId, plan, MAX_DRAWER_PLAN_CONNECTIONS_VER2,
                            &plan.general.modifyTime, "SetDrawerPlanExtListMsgVer2Sub0",
                            [this](const DrawerPlanConnectionPropVer2Sub0& entry, unsigned long id) {
                                return InsertIntoDrawerPlanVer2Sub0(entry, id);
                            });
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    if (result == 0) TRACE_LOG(20, "SqlFunctiond::SetDrawerPlanExtListMsgVer2Sub0 end");
    return result;
}

// Locks the properties row of a plan, returns its modify time in host order and checks the user's
// right to change it. Call it inside an open transaction, as storePlan and addEntries do; with
// autocommit the lock would be gone as soon as the select ends.
int SqlFunctiond::lockDrawerPlanForChange(unsigned long planId, unsigned int userId, uint32_t& modifyTime)
{
    try {
        mysqlpp::Query lock = newQuery();
        lock << "select ifnull(unix_timestamp(last_modify_time),0) from drawer_plan_properties where plan_id="
             << planId << " for update;";
        mysqlpp::StoreQueryResult rows = runStored(lock);
        // A missing plan is answered before the privilege check, so the two refusals stay distinct
        // for the callers.
        if (rows.empty()) return ERROR_NO_DRAWER_PLAN;
        modifyTime = static_cast<uint32_t>(static_cast<unsigned long>(rows[0][0]));
    } catch (...) {
        translateException(__LINE__);
    }
    // The rule of a read and of a removal: an administrator, or full rights
    // on both ends of every row. A user the check does not know may not.
    const int allowed = checkUserDrawerPlanPrivilege(planId, static_cast<unsigned short>(userId));
    return allowed == 0 ? 0 : ERROR_DRAWER_PLAN_NO_PRIVILEGE;
}

// Closes an addition: it checks the size of the plan, then records the sender as modifier. It has
// to run after the inserts and in their transaction, as its error code leaves the extra rows for
// the caller to discard.
int SqlFunctiond::finishDrawerPlanChange(unsigned long planId, unsigned int userId, uint32_t limit)
{
    try {
        mysqlpp::Query count = newQuery();
        count << "select count(*) from drawer_plan where plan_id=" << planId << ";";
        mysqlpp::StoreQueryResult rows = runStored(count);
        // With a limit of 20, a plan of 18 rows that receives 3 new ones counts 21 and is refused,
        // while exactly 20 still passes.
        if (!rows.empty() && static_cast<unsigned long>(rows[0][0]) > limit) return ERROR_UNKNOWN_ERROR;
        mysqlpp::Query modifier = newQuery();
        // The new time is what lets isDrawerPlanChanged and the time test in addEntries notice
        // that entries were added.
        modifier << "update drawer_plan_properties set last_modify_user=" << userId
                 << ", last_modify_time=now() where plan_id=" << planId << ";";
        runStored(modifier);
    } catch (...) {
        translateException(__LINE__);
    }
    return 0;
}

// Records who activated a plan and when, with time in host order; now() is used if FROM_UNIXTIME
// gives NULL. The modifier and modify time are not set here. The number of rows changed is not
// looked at, so an unknown plan id also returns 0.
int SqlFunctiond::SetLastActivateUser(uint16_t userId, unsigned long planId, const unsigned long& time)
{
    TRACE_LOG(20, "SqlFunctiond::SetLastActivateUser begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "update drawer_plan_properties set last_activate_user=" << userId
              << ", last_activate_time= ifnull(FROM_UNIXTIME(" << time << "),now()) where plan_id=" << planId << ";";
        runStored(query);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::SetLastActivateUser end");
    return 0;
}

// Removes a plan with its connections, properties and activation record in one transaction, so
// that a failure part way does not leave rows of a half deleted plan. An id that matches no rows
// ends normally.
void SqlFunctiond::DeleteDrawerPlan(unsigned long planId)
{
    TRACE_LOG(20, "SqlFunctiond::DeleteDrawerPlan begin");
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        DeleteOldDrawerPlanConnections(planId);
        // Both tables are keyed by plan_id in the same way, so one statement pattern serves them.
        // The connection rows are already gone by the time the properties row is deleted.
        for (const char* table : {"drawer_plan_properties", "drawer_plan_activate"}) {
            mysqlpp::Query query = newQuery();
            query << "delete from " << table << " where plan_id=" << planId << ";";
            runStored(query);
        }
        transaction->commit();
    } catch (...) {
        translateTransactionException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::DeleteDrawerPlan end");
}
