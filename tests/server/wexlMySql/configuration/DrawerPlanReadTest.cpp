// Drawer plans read: the list by territory and message generation, the
// properties records, and the unchanged check.
#include <arpa/inet.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "ClientData.h"
#include "drawerPlanFixture.h"

namespace {

class DrawerPlanRead : public DrawerPlanTest {
protected:
    // A list of a client of the given DA and ACP versions; the result.
    int list(std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0>& records, uint16_t daVersion = 2,
             uint16_t acpVersion = 2, AlarmTerritoryFilter filter = {})
    {
        ClientData client;
        client.DAMsgVer.version = daVersion;
        client.ACPMsgVer.version = acpVersion;
        // A fresh zeroed work record for each call, so nothing left from an earlier listing can
        // show up in this one.
        work_ = zeroed<WEXLGetDrawerPlanListExtMsgVer2Sub0>();
        // These header values are what the page test looks for: the group must appear in every
        // record, the message id in the first one only.
        work_->header.groupID = 19;
        work_->header.MsgID = 1;
        return db_.FillWEXLGetDrawerPlanListVector(client, records, *work_, filter, 2);
    }
    // Names of the listed plans, sorted, comma-separated.
    static std::string names(const std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0>& records)
    {
        std::vector<std::string> all;
        // The count is in network order and bounds the loop, so slots past the last listed plan
        // are not read.
        for (const auto& record : records)
            for (uint32_t i = 0; i < ntohl(record.drawerPlanNum); ++i) all.emplace_back(record.plans[i].drawerPlanName);
        // Sorting makes the comparison independent of the order in which the database returns the
        // plans.
        std::sort(all.begin(), all.end());
        std::string out;
        for (const std::string& name : all) out += (out.empty() ? "" : ",") + name;
        return out;
    }
    // These plans have no connection rows. They are listed for the default client versions used
    // here, but a client of the oldest generation would not see them.
    void plainPlans(int howMany)
    {
        for (int i = 0; i < howMany; ++i)
            exec("insert into drawer_plan_properties (plan_name) values ('p" + std::to_string(i) + "')");
    }
    std::unique_ptr<WEXLGetDrawerPlanListExtMsgVer2Sub0> work_;
};

struct PageCase {
    int plans;
    // The expected number of plans in each record, in order; the length of the vector is the
    // expected number of records.
    std::vector<uint32_t> counts;
    friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.plans; }
};

class PlanListPages : public DrawerPlanRead, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PlanListPages, HoldTwentyFivePlansEach)
{
    plainPlans(GetParam().plans);
    std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
    ASSERT_EQ(list(records), 0);
    ASSERT_EQ(records.size(), GetParam().counts.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(ntohl(records[i].drawerPlanNum), GetParam().counts[i]);
        // The first record keeps the message id of the work record, and the ones that follow carry
        // 6.
        EXPECT_EQ(records[i].header.MsgID, i == 0 ? 1 : 6);
        EXPECT_EQ(records[i].header.groupID, 19);
    }
    // This applies to 26 plans: the second record holds one plan, so its slot 1 would still show a
    // plan of the first page if the work record were reused as it was.
    if (records.size() == 2 && GetParam().counts.back() == 1) {
        EXPECT_EQ(records[1].plans[1].drawerPlanId, 0u);  // cleared after the first record
    }
}

// 25 and 50 sit exactly on a page boundary and must not produce an empty record at the end; 26
// spills a single plan over.
INSTANTIATE_TEST_SUITE_P(Cases, PlanListPages,
                         ::testing::Values(PageCase{1, {1}}, PageCase{25, {25}}, PageCase{26, {25, 1}},
                                           PageCase{50, {25, 25}}));

TEST_F(DrawerPlanRead, NoPlanGivesNoRecord)
{
    std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
    // An empty table is reported as -106, with no record holding a count of zero.
    EXPECT_EQ(list(records), -106);
    EXPECT_TRUE(records.empty());
}

TEST_F(DrawerPlanRead, TheOldestGenerationSeesNeitherIndexedPlansNorPlansWithoutRows)
{
    newPlan("plain", {{0, 11, 21}});
    // The destination index 3 is what sets this plan apart from "plain", which has index 0 at both
    // ends.
    newPlanVer2("indexed", {{0, 11, 21, 0, 3}});
    newPlan("empty", {});
    struct Case {
        uint16_t da, acp;
        const char* expected;
    };
    // The restriction needs both versions at 1. Raising either one, as in {2, 1} or {1, 4}, makes
    // all three plans visible.
    for (const Case& c : {Case{1, 1, "plain"}, Case{2, 1, "empty,indexed,plain"}, Case{1, 4, "empty,indexed,plain"}}) {
        std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
        ASSERT_EQ(list(records, c.da, c.acp), 0);
        EXPECT_EQ(names(records), c.expected) << c.da << "/" << c.acp;
    }
}

TEST_F(DrawerPlanRead, TheTerritoryFilterRestrictsByTheSingleTerritory)
{
    // The plans are named after the territory their endpoints share. 11 and 21 are in PSAP 100, 31
    // adds another PSAP of county 10, and 41 lies in another county of region 5. Resource 99 does
    // not exist, so "nowhere" gets no territory.
    newPlan("psap100", {{0, 11, 21}});
    newPlan("county10", {{0, 11, 31}});
    newPlan("county11", {{0, 41, 41}});
    newPlan("region5", {{0, 11, 41}});
    newPlan("nowhere", {{0, 11, 99}});
    struct Case {
        AlarmTerritoryFilter filter;
        const char* expected;
    };
    const char* all = "county10,county11,nowhere,psap100,region5";
    // Types 3, 2 and 1 filter by PSAP, county and region, and a wider filter also takes in the
    // plans below it: county 10 returns psap100 as well. Types 0 and 4, or a filter that is
    // switched off, restrict nothing. "nowhere" has no territory, so it drops out of each filter
    // that does restrict.
    for (const Case& c : {Case{{1, 3, htons(100), {}}, "psap100"}, Case{{1, 2, htons(10), {}}, "county10,psap100"},
                          Case{{1, 1, htons(5), {}}, "county10,county11,psap100,region5"},
                          Case{{1, 0, htons(5), {}}, all}, Case{{1, 4, htons(100), {}}, all},
                          Case{{0, 3, htons(100), {}}, all}}) {
        std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
        ASSERT_EQ(list(records, 2, 2, c.filter), 0);
        EXPECT_EQ(names(records), c.expected) << int(c.filter.filterOn) << "/" << int(c.filter.terrType);
    }
}

TEST_F(DrawerPlanRead, AnEntryCarriesTheStoredFieldsAndNAWhereNoUserIs)
{
    const uint32_t id = newPlan("shown", {{0, 11, 21}});
    exec("update drawer_plan_properties set comment = 'remark'");
    std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
    ASSERT_EQ(list(records), 0);
    const DrawerPlanListEntry& entry = records.at(0).plans[0];
    EXPECT_EQ(ntohl(entry.drawerPlanId), id);
    // The plan has never been activated, so there is no user to name and the time stays 0.
    EXPECT_STREQ(entry.activator, "N/A");
    EXPECT_EQ(entry.activateTime, 0u);
    EXPECT_STREQ(entry.modifier, "alice");
    EXPECT_EQ(ntohl(entry.modifiedTime), 1700000000u);
    EXPECT_STREQ(entry.comments, "remark");
    // The message counts territory types from 0, while the table's enum index counts from 1: a
    // PSAP is 3 here and 4 in the store tests.
    EXPECT_EQ(entry.terrType, 3);
    EXPECT_EQ(ntohs(entry.terrId), 100);

    // User 2 is alice, the plan's last modifier. The plan stays listed after her account is gone,
    // with "N/A" in place of her name.
    exec("delete from user where user_id = 2");
    exec("update drawer_plan_properties set last_activate_user = 3, last_activate_time = from_unixtime(1700000900)");
    // Emptied so that at(0) below is sure to be a record of the second listing.
    records.clear();
    ASSERT_EQ(list(records), 0);
    EXPECT_STREQ(records.at(0).plans[0].modifier, "N/A");
    EXPECT_STREQ(records.at(0).plans[0].activator, "bob");
    EXPECT_EQ(ntohl(records.at(0).plans[0].activateTime), 1700000900u);
}

TEST_F(DrawerPlanRead, ALongNameFillsNineteenCharacters)
{
    // The name has 20 characters and the field 20 bytes, so the last character, 't', gives way to
    // the NUL.
    exec("insert into drawer_plan_properties (plan_name) values ('abcdefghijklmnopqrst')");
    std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
    ASSERT_EQ(list(records), 0);
    EXPECT_EQ(std::string(records[0].plans[0].drawerPlanName, 19), "abcdefghijklmnopqrs");
    EXPECT_EQ(records[0].plans[0].drawerPlanName[19], '\0');
}

// --- properties records ---

struct PropPageCase {
    // Selects the message generation: records with logical indexes hold up to 200 connections, the
    // others up to 750.
    bool indexed;
    unsigned rows;
    std::vector<uint32_t> counts;
    friend void PrintTo(const PropPageCase& c, std::ostream* os) { *os << (c.indexed ? "v2_" : "v1_") << c.rows; }
};

class PlanPropPages : public DrawerPlanRead, public ::testing::WithParamInterface<PropPageCase> {};

TEST_P(PlanPropPages, FillRecordsUpToTheirLimit)
{
    exec("insert into drawer_plan_properties (plan_id, plan_name) values (7, 'many')");
    // The insert below makes one row per recursion step, so the session limit is set far above the
    // largest case of 751.
    exec("set session max_recursive_iterations = 100000");
    // Sources run from 1 to the row count, which keeps the rows distinct. The connection type 2 is
    // an enum index and stands for type 0 in a message.
    exec("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) with recursive n(i) as (select 1 "
         "union all select i + 1 from n where i < " + std::to_string(GetParam().rows) +
         ") select 7, i, 5000, 2 from n");
    // Both branches collect counts and message ids here, so that the two record types can share
    // the checks at the end.
    std::vector<uint32_t> counts;
    std::vector<uint8_t> ids;
    if (GetParam().indexed) {
        auto work = zeroed<WEXLDrawerPlanPropExtMsgVer2Sub0>();
        work->header.MsgID = 3;
        work->planId = htonl(7);
        std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0> records;
        ASSERT_EQ(db_.FillWEXLDrawerPlanPropVectorVer2Sub0(records, *work), 0);
        for (const auto& r : records) counts.push_back(ntohl(r.plan.connectionsNum)), ids.push_back(r.header.MsgID);
        // Checked on the last record to show that the general properties are repeated on later
        // pages and not sent with the first one alone.
        EXPECT_STREQ(records.back().plan.general.planName, "many");
    } else {
        auto work = zeroed<WEXLDrawerPlanPropExtMsg>();
        work->header.MsgID = 3;
        work->planId = htonl(7);
        std::vector<WEXLDrawerPlanPropExtMsg> records;
        ASSERT_EQ(db_.FillWEXLDrawerPlanPropVector(records, *work), 0);
        for (const auto& r : records) counts.push_back(ntohl(r.plan.connectionsNum)), ids.push_back(r.header.MsgID);
        EXPECT_STREQ(records.back().plan.general.planName, "many");
    }
    EXPECT_EQ(counts, GetParam().counts);
    // As in the plan list, only the first record keeps the id of the request; here the later ones
    // carry 7.
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i == 0 ? 3 : 7);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlanPropPages,
                         ::testing::Values(PropPageCase{false, 750, {750}}, PropPageCase{false, 751, {750, 1}},
                                           PropPageCase{true, 200, {200}}, PropPageCase{true, 201, {200, 1}}));

TEST_F(DrawerPlanRead, PropertiesListDisconnectionsFirstWithTypeFF)
{
    // The entries are stored out of order on purpose. They must come back as 31 (disconnection),
    // then 11, then 12.
    const uint32_t id = newPlanVer2("mixed", {{1, 12, 21, 1, 2}, {-1, 31, 0, 4, 0}, {0, 11, 21, 0, 3}});
    auto work = zeroed<WEXLDrawerPlanPropExtMsg>();
    work->planId = htonl(id);
    std::vector<WEXLDrawerPlanPropExtMsg> records;
    ASSERT_EQ(db_.FillWEXLDrawerPlanPropVector(records, *work), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ntohl(records[0].plan.connectionsNum), 3u);
    // The cast makes the check independent of the signedness of the field: -1 as a byte is 0xFF.
    EXPECT_EQ(static_cast<uint8_t>(records[0].plan.connections[0].connectionType), 0xFF);
    EXPECT_EQ(ntohs(records[0].plan.connections[0].srcId), 31);
    EXPECT_EQ(records[0].plan.connections[2].connectionType, 1);
    EXPECT_EQ(ntohs(records[0].plan.connections[2].srcId), 12);

    auto work2 = zeroed<WEXLDrawerPlanPropExtMsgVer2Sub0>();
    work2->planId = htonl(id);
    std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0> records2;
    ASSERT_EQ(db_.FillWEXLDrawerPlanPropVectorVer2Sub0(records2, *work2), 0);
    // The same disconnection in the logical-index generation, which also carries source index 4;
    // the older record has no place for it.
    const DrawerPlanConnectionPropVer2Sub0& first = records2.at(0).plan.connections[0];
    EXPECT_EQ(first.connectionType, -1);
    EXPECT_EQ(first.srcLogicalIndex, 4);
    const DrawerPlanConnectionPropVer2Sub0& last = records2.at(0).plan.connections[2];
    EXPECT_EQ(ntohs(last.destId), 21);
    EXPECT_EQ(last.destLogicalIndex, 2);
}

TEST_F(DrawerPlanRead, AnUnknownPlanGivesNoRecordAndAPlanWithoutRowsOneOfCountZero)
{
    auto work = zeroed<WEXLDrawerPlanPropExtMsg>();
    work->planId = htonl(4242);
    std::vector<WEXLDrawerPlanPropExtMsg> records;
    EXPECT_EQ(db_.FillWEXLDrawerPlanPropVector(records, *work), -106);
    EXPECT_TRUE(records.empty());
    // The same work record now asks for a plan that exists but has no rows. That is a success with
    // one record of count zero, unlike the unknown id above.
    work->planId = htonl(newPlan("bare", {}));
    EXPECT_EQ(db_.FillWEXLDrawerPlanPropVector(records, *work), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(static_cast<uint32_t>(records[0].plan.connectionsNum), 0u);
}

// --- unchanged check ---

TEST_F(DrawerPlanRead, TheUnchangedCheckTellsUnchangedChangedMissingAndFailed)
{
    const uint32_t id = newPlan("watched", {{0, 11, 21}});
    // Clear of the ids the table hands out itself (they grow over the run).
    const uint32_t never = id + 1000;
    // No modification time is given for this plan. The check treats it as time 0, so 0 counts as
    // unchanged and 5 as changed.
    exec("insert into drawer_plan_properties (plan_id, plan_name) values (" + std::to_string(never) + ", 'never')");
    struct Case {
        uint32_t id, time;
        int expected;
    };
    // The times are compared for equality: one second later than the stored time already gives
    // -20. An unknown id gives -106, whatever time is sent.
    for (const Case& c : {Case{id, 1700000000, 0}, Case{id, 1700000001, -20}, Case{id + 500, 1700000000, -106},
                          Case{never, 0, 0}, Case{never, 5, -20}})
        EXPECT_EQ(db_.isDrawerPlanChanged(htonl(c.id), htonl(c.time)), c.expected) << c.id << "/" << c.time;
    // With the connection closed the query itself fails, and -2 keeps that apart from a missing
    // plan. This has to stay the last step, since the test needs the database before it.
    db_.closeConnection();
    EXPECT_EQ(db_.isDrawerPlanChanged(htonl(id), htonl(1700000000)), -2);
}

}  // namespace
