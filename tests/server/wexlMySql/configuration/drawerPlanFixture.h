/*
 * Tests describe a plan as a list of PlanEntry values. The builders turn that list into a message
 * with ids, counts and times in network byte order, the store helpers hand a copy of it to the
 * database object, and rowsOf reads the stored rows back as text. Plan ids are converted inside
 * the store helpers, so test code works in host order throughout. Both message generations take
 * the same list, but only the second carries the logical indexes.
 */
#pragma once
// Drawer plans on the throwaway database: a territory of one region with two
// counties and three PSAPs, five gateway cards with their resources, groups
// and users, and builders of the plan messages.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgDrawerPlan.h"
#include "sqlTestFixture.h"

// One entry of a plan: type -1 disconnection, 0 connection, 1 conference member.
struct PlanEntry {
    // Narrowed to int8_t by the builders, so -1 travels as the byte 0xFF.
    int type;
    unsigned src;
    unsigned dest;
    // Both indexes reach only the messages of planMsgVer2; planMsg ignores them. The defaults let
    // an entry be written as just {1, 11, 21}.
    unsigned srcIndex = 0;
    unsigned destIndex = 0;
};

// The memset also clears padding bytes and whatever a constructor may have set. The builders rely
// on this: text fields keep a terminating zero and unused connection slots are all zero.
template <typename Msg>
std::unique_ptr<Msg> zeroed()
{
    auto msg = std::make_unique<Msg>();
    std::memset(static_cast<void*>(msg.get()), 0, sizeof(Msg));
    return msg;
}

// Each copy stops one byte short of its field, so the last byte stays zero only because the
// message was cleared beforehand; longer text is cut without notice. The modifying user is fixed
// as alice, the same user the store helpers use by default. modifyTime is given in host order.
template <typename Plan>
void putGeneral(Plan& plan, const std::string& name, const std::string& comment, uint32_t modifyTime)
{
    std::strncpy(plan.general.planName, name.c_str(), sizeof(plan.general.planName) - 1);
    std::strncpy(plan.general.comment, comment.c_str(), sizeof(plan.general.comment) - 1);
    std::strncpy(plan.general.modifyUser, "alice", sizeof(plan.general.modifyUser) - 1);
    plan.general.modifyTime = htonl(modifyTime);
}

// connectionsNum takes the full length of the list, while the loop stops at the last slot of the
// array. A list longer than MAX_DRAWER_PLAN_CONNECTIONS therefore gives a message that announces
// more connections than it holds.
inline std::unique_ptr<WEXLDrawerPlanPropExtMsg> planMsg(const std::string& name, const std::vector<PlanEntry>& entries,
                                                         const std::string& comment = "c", uint32_t time = 1700000000)
{
    auto msg = zeroed<WEXLDrawerPlanPropExtMsg>();
    putGeneral(msg->plan, name, comment, time);
    msg->plan.connectionsNum = htonl(static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size() && i < MAX_DRAWER_PLAN_CONNECTIONS; ++i) {
        msg->plan.connections[i].connectionType = static_cast<int8_t>(entries[i].type);
        // Ids are cut to 16 bits before the swap, so 65537 would go out as 1.
        msg->plan.connections[i].srcId = htons(static_cast<uint16_t>(entries[i].src));
        msg->plan.connections[i].destId = htons(static_cast<uint16_t>(entries[i].dest));
    }
    return msg;
}

// Same steps as planMsg for the second layout, with its own slot limit
// MAX_DRAWER_PLAN_CONNECTIONS_VER2.
inline std::unique_ptr<WEXLDrawerPlanPropExtMsgVer2Sub0> planMsgVer2(const std::string& name,
                                                                     const std::vector<PlanEntry>& entries,
                                                                     const std::string& comment = "c",
                                                                     uint32_t time = 1700000000)
{
    auto msg = zeroed<WEXLDrawerPlanPropExtMsgVer2Sub0>();
    putGeneral(msg->plan, name, comment, time);
    msg->plan.connectionsNum = htonl(static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size() && i < MAX_DRAWER_PLAN_CONNECTIONS_VER2; ++i) {
        DrawerPlanConnectionPropVer2Sub0& slot = msg->plan.connections[i];
        slot.connectionType = static_cast<int8_t>(entries[i].type);
        slot.srcId = htons(static_cast<uint16_t>(entries[i].src));
        // The logical indexes are single bytes, so they need no byte swap; a value of 256 would
        // wrap to 0.
        slot.srcLogicalIndex = static_cast<uint8_t>(entries[i].srcIndex);
        slot.destId = htons(static_cast<uint16_t>(entries[i].dest));
        slot.destLogicalIndex = static_cast<uint8_t>(entries[i].destIndex);
    }
    return msg;
}

class DrawerPlanTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The inserts run from the top of the territory downwards, so each row names a parent that
        // is already there. Resource 31, for example, leads to card 3, PSAP 101, county 10 and
        // region 5, while 41 leads through card 4 and PSAP 110 to county 11.
        exec("insert into region (region_id, region_name, state_id) values (5, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Oak', 5), (11, 'Elm', 5)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'P100', 10), (101, 'P101', 10), "
             "(110, 'P110', 11)");
        exec("insert into organization (org_id, org_name) values (1, 'Org')");
        // Cards 1 and 2 in PSAP 100, card 3 in PSAP 101, card 4 in PSAP 110.
        exec("insert into wexl_card (card_id, card_name, psap_id, organization_id) values (1, 'c1', 100, 1), "
             "(2, 'c2', 100, 1), (3, 'c3', 101, 1), (4, 'c4', 110, 1)");
        for (auto [res, card] : {std::pair<int, int>{11, 1}, {12, 1}, {21, 2}, {31, 3}, {41, 4}})
            exec("insert into res_element (res_id, res_name, card_id) values (" + std::to_string(res) + ", 'r" +
                 std::to_string(res) + "', " + std::to_string(card) + ")");
        // alice (2) and bob (3) are ordinary users; root (4) may use every plan.
        exec("insert into user (user_id, user_name, user_type) values (2, 'alice', 2), (3, 'bob', 2), (4, 'root', 1)");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1'), (2, 'g2')");
        // Resources 11, 12 and 21 are in g1, 31 and 41 in g2. A plan from 11 to 21 thus stays
        // within alice's full rights, while one that touches 31 reaches into g2. bob gets no group
        // rows here.
        exec("insert into res_groups (resource_id, group_id) values (11, 1), (12, 1), (21, 1), (31, 2), (41, 2)");
        // alice: full rights (2) on g1, lesser rights (1) on g2.
        exec("insert into user_groups (user_id, group_id, user_priv) values (2, 1, 2), (2, 2, 1)");
    }

    // The default condition 1 is true for every row, so the whole table is counted.
    long count(const std::string& table, const std::string& where = "1")
    {
        return number("select count(*) from " + table + " where " + where);
    }
    // Stores a first-generation plan; the plan id in and out in host order.
    int store(const WEXLDrawerPlanPropExtMsg& msg, uint32_t& planId, unsigned user = 2)
    {
        // The database call works on a private copy, so msg stays as it was built and can be
        // stored again or compared later.
        auto copy = std::make_unique<WEXLDrawerPlanPropExtMsg>(msg);
        uint32_t wire = htonl(planId);
        const int result = db_.SetDrawerPlanListMsg(user, wire, copy->plan);
        // Written back whatever the result, so after a failed store planId holds what the call
        // left in wire.
        planId = ntohl(wire);
        return result;
    }
    // Follows the same steps as store, through the second-generation call.
    int storeVer2(const WEXLDrawerPlanPropExtMsgVer2Sub0& msg, uint32_t& planId, unsigned user = 2)
    {
        auto copy = std::make_unique<WEXLDrawerPlanPropExtMsgVer2Sub0>(msg);
        uint32_t wire = htonl(planId);
        const int result = db_.SetDrawerPlanListMsgVer2Sub0(user, wire, copy->plan);
        planId = ntohl(wire);
        return result;
    }
    // A new first-generation plan; its id (host order).
    uint32_t newPlan(const std::string& name, const std::vector<PlanEntry>& entries)
    {
        uint32_t id = 0;
        // EXPECT_EQ is used because the fatal ASSERT macros need a function that returns void.
        // After a failed store the test therefore goes on with the id that came back.
        EXPECT_EQ(store(*planMsg(name, entries), id), 0);
        return id;
    }
    uint32_t newPlanVer2(const std::string& name, const std::vector<PlanEntry>& entries)
    {
        uint32_t id = 0;
        EXPECT_EQ(storeVer2(*planMsgVer2(name, entries), id), 0);
        return id;
    }
    // The plan's rows as "src/si-dest/di:type" in key order.
    std::string rowsOf(uint32_t planId)
    {
        // A row from 11, index 0, to 21, index 3, reads 11/0-21/3: followed by the type as a
        // number, and rows are joined by commas. ifnull turns a plan without rows into empty text.
        // A row with NULL in one of these columns would be left out, because concat then yields
        // NULL and group_concat skips it.
        return scalar("select ifnull(group_concat(concat(src_res,'/',src_res_logical_index,'-',dest_res,'/',"
                      "dest_res_logical_index,':',connection_type+0) order by src_res, dest_res, "
                      "src_res_logical_index, dest_res_logical_index), '') from drawer_plan where plan_id = " +
                      std::to_string(planId));
    }
};
