// Drawer-plan lookups, a user's right to use a plan, and the load of a plan
// into the activation tracker.
#include <arpa/inet.h>

#include <ostream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "drawerPlanFixture.h"

namespace {

using DrawerPlanLookups = DrawerPlanTest;

TEST_F(DrawerPlanLookups, ExistenceAndIdByName)
{
    // The quotes in the name show that it is escaped on the way in and again in the lookup. The
    // same words without quotes must not match.
    const uint32_t id = newPlan("say \"hi\"", {{0, 11, 21}});
    EXPECT_EQ(db_.checkIsDrawerPlanExists(id), 0);
    EXPECT_EQ(db_.checkIsDrawerPlanExists(id + 1), -106);
    unsigned long found = 0;
    char name[20] = "say \"hi\"";
    EXPECT_EQ(db_.getDrawerPlanIDByName(name, found), 0);
    EXPECT_EQ(found, id);
    char other[20] = "say hi";
    EXPECT_EQ(db_.getDrawerPlanIDByName(other, found), -106);
}

// alice (2): full rights on 11, 12, 21; lesser rights on 31, 41. root (4)
// may use every plan; 99 names no resource; user 77 does not exist.
struct PrivilegeCase {
    const char* name;
    unsigned user;
    std::vector<PlanEntry> entries;
    int expected;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in failure
    // messages instead of the raw bytes of the struct.
    friend void PrintTo(const PrivilegeCase& c, std::ostream* os) { *os << c.name; }
};

class PlanPrivilege : public DrawerPlanTest, public ::testing::WithParamInterface<PrivilegeCase> {};

// Each case stores its own plan and asks for one user. The answer is 0 for allowed, -84 for
// missing rights and -106 for a user who does not exist.
TEST_P(PlanPrivilege, FollowsTheUsersGroups)
{
    const uint32_t id = newPlanVer2("p", GetParam().entries);
    EXPECT_EQ(db_.checkUserDrawerPlanPrivilege(id, static_cast<unsigned short>(GetParam().user)),
              GetParam().expected);
}

// A row with a deleted end is skipped whole, including its other end: {0, 31, 99} gives 0 even for
// user 3. Any remaining row needs full rights on both ends, so {1, 12, 31} fails for alice because
// of 31. A disconnection has destination 0 and is judged by its source alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanPrivilege,
    ::testing::Values(
        PrivilegeCase{"AllPlansUserOnForeignResources", 4, {{0, 31, 41}, {-1, 41, 0}}, 0},
        PrivilegeCase{"FullRightsAndADeletedResource", 2, {{0, 11, 21}, {1, 12, 21}, {0, 11, 99}}, 0},
        PrivilegeCase{"LesserRightsOnOneEnd", 2, {{0, 11, 21}, {1, 12, 31}, {0, 11, 99}}, -84},
        PrivilegeCase{"NoRightsAtAll", 3, {{0, 11, 21}, {0, 12, 31}}, -84},
        PrivilegeCase{"OnlyLesserRights", 2, {{0, 31, 41}}, -84},
        PrivilegeCase{"PlanWithoutRows", 3, {}, 0},
        PrivilegeCase{"UnknownUser", 77, {{0, 11, 21}}, -106},
        PrivilegeCase{"DisconnectionWithRights", 2, {{-1, 11, 0}, {0, 12, 21}}, 0},
        PrivilegeCase{"DisconnectionWithoutRightsOnTheSource", 2, {{-1, 31, 0}, {0, 12, 21}}, -84},
        // Nothing of a deleted source is left to disconnect: like any row with a deleted end.
        PrivilegeCase{"DisconnectionOfADeletedResource", 2, {{-1, 99, 0}}, 0},
        PrivilegeCase{"DisconnectionOfADeletedResourceBesideOneWithoutRights", 2, {{-1, 99, 0}, {-1, 31, 0}}, -84},
        PrivilegeCase{"ConnectionToADeletedResourceFromOneWithoutRights", 3, {{0, 31, 99}}, 0}),
    [](const ::testing::TestParamInfo<PrivilegeCase>& info) { return info.param.name; });

// --- loading a plan for activation ---

class PlanLoad : public DrawerPlanTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. The tracker is then initialised before each test body,
        // because the tests expect exact counts from the one plan they load.
        DrawerPlanTest::SetUp();
        common_.drawerPlan.initData();
    }
    // Returns the connection count alone; the disconnection count is fetched because the call
    // fills both.
    int32_t pendingConnections()
    {
        int32_t connections = 0, disconnections = 0;
        EXPECT_TRUE(common_.drawerPlan.outstanding(connections, disconnections));
        return connections;
    }
    bool pending(unsigned src, unsigned srcIndex, unsigned dest, unsigned destIndex, uint8_t& type)
    {
        DrawerPlanConnStatus status;
        bool found = false;
        // The link is the lookup key: resource ids go in network byte order, logical indexes as
        // plain bytes. The type handed back means something only when the function returns true.
        const CDrawerPlan::PlanLink link{{htons(static_cast<uint16_t>(src)), static_cast<uint8_t>(srcIndex)},
                                         {htons(static_cast<uint16_t>(dest)), static_cast<uint8_t>(destIndex)}};
        EXPECT_TRUE(common_.drawerPlan.connectionStatus(link, status, found));
        type = status.conType;
        return found;
    }
};

TEST_F(PlanLoad, OneDisconnectionAndTwoConnectionsGiveTwoEntriesAndFourReports)
{
    const uint32_t id = newPlanVer2("act", {{-1, 41, 0, 2, 0}, {0, 11, 21, 1, 3}, {1, 12, 31, 0, 5}});
    EXPECT_EQ(db_.GetDrawerConnections(id), 0);
    // Two connections with two reports each make 4. The disconnection adds nothing to this count.
    EXPECT_EQ(pendingConnections(), 4);
    // Neither expected type is 9, so a match shows that the lookup wrote the value.
    uint8_t type = 9;
    EXPECT_TRUE(pending(11, 1, 21, 3, type));
    EXPECT_EQ(type, 0);
    EXPECT_TRUE(pending(12, 0, 31, 5, type));
    EXPECT_EQ(type, 1);
    EXPECT_FALSE(pending(41, 2, 0, 0, type));
}

TEST_F(PlanLoad, APlanOfDisconnectionsOnlyHasNoConnectionsToLoad)
{
    const uint32_t id = newPlanVer2("off", {{-1, 41, 0, 2, 0}, {-1, 41, 5, 2, 0}, {-1, 11, 0, 0, 0}});
    // The connection step alone reports -106 when it finds none. The whole load still returns 0,
    // since disconnections are enough to make a plan.
    EXPECT_EQ(db_.getAndFillDrawerConnectionsVer2Sub0(id), -106);
    EXPECT_EQ(db_.getAndFillDrawerDisconnections(id), 0);
    EXPECT_EQ(db_.GetDrawerConnections(id), 0);
    EXPECT_EQ(pendingConnections(), 0);
}

TEST_F(PlanLoad, APlanWithNeitherGivesNoPlan)
{
    const uint32_t id = newPlan("none", {});
    EXPECT_EQ(db_.getAndFillDrawerDisconnections(id), -106);
    // Both steps found nothing, and only then does the whole load return -106. The plan with one
    // connection and no disconnection loads and leaves 1 x 2 = 2 reports pending.
    EXPECT_EQ(db_.GetDrawerConnections(id), -106);
    const uint32_t onlyConnections = newPlan("con", {{0, 11, 21}});
    EXPECT_EQ(db_.GetDrawerConnections(onlyConnections), 0);
    EXPECT_EQ(pendingConnections(), 2);
}

}  // namespace
