// One user's configuration record: details, place, groups and BSI systems.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>

#include "msgUser.h"
#include "userReportsTestFixture.h"

namespace {

// Reads one user's configuration record from the database into an AddModifyUserConfigMsg and
// checks every part of it. Tests seed users, places, groups and BSI systems, then call fill, which
// hands the name to FillSingleUserData. Multi-byte numbers in the message are in network byte
// order, so they are converted before comparing. A return of 0 means the record was filled, and -2
// means it was not and the message is untouched.
class UserConfigTest : public UserReportsTest {
protected:
    int fill(const std::string& name, AddModifyUserConfigMsg& msg)
    {
        // Zero-filled and copied one short of its size, because string::copy writes no terminator.
        // A name longer than the buffer is cut.
        char requested[USER_NAME_LEN + 8] = {};
        name.copy(requested, sizeof(requested) - 1);
        return db_.FillSingleUserData(requested, msg);
    }
};

TEST_F(UserConfigTest, RecordCarriesDetailsPlaceGroupsAndBsiSystems)
{
    addPlace(4);
    addOrganization(6);
    addPlacedUser(300, "carla", 3, 9, 4, 6, "Carla Cortez", "555-1");
    addGroup(70000, "north");
    addGroup(8, "south");
    // Group 70000 does not fit in 16 bits, so a group number truncated on the way would show up as
    // 4464.
    joinGroup(300, 70000, 3);
    joinGroup(300, 8, 1);
    addBsiSystem(21);
    addBsiSystem(1000);
    exec("insert into user_bsi_system (user_id, bsi_sys_id) values (300, 21), (300, 1000)");

    AddModifyUserConfigMsg msg{};
    ASSERT_EQ(fill("carla", msg), 0);
    const WexlConfigUser& u = msg.user;
    EXPECT_STREQ(u.userName, "carla");
    EXPECT_STREQ(u.userFullName, "Carla Cortez");
    EXPECT_STREQ(u.userEmail, "carla@example.org");
    EXPECT_STREQ(u.phone1, "555-1");
    EXPECT_STREQ(u.phone2, "555-2");
    // The password field stays empty in the record that is sent out.
    EXPECT_EQ(u.passwd[0], '\0');
    EXPECT_EQ(u.pttPriority, 9);
    // Stored values start at 1 and message values at 0: type 3 is reported as 2. The group
    // privileges below shift the same way, 3 to 2 and 1 to 0.
    EXPECT_EQ(u.userType, 2);
    EXPECT_EQ(ntohs(u.psapId), 4);
    EXPECT_EQ(ntohs(u.countyId), 4);
    EXPECT_EQ(ntohs(u.regionId), 4);
    EXPECT_EQ(ntohs(u.orgId), 6);
    ASSERT_EQ(ntohl(u.totalGroups), 2u);
    // The order of the groups is not fixed, so each entry is checked by its own id.
    for (unsigned i = 0; i < 2; ++i) {
        const uint32_t id = ntohl(u.groups[i].groupNum);
        ASSERT_TRUE(id == 70000 || id == 8) << id;
        EXPECT_STREQ(u.groups[i].groupName, id == 8 ? "south" : "north");
        EXPECT_EQ(u.groups[i].priv, id == 8 ? 0 : 2);
    }
    ASSERT_EQ(ntohs(msg.bsiSystemCount), 2);
    const unsigned a = ntohs(msg.bsiSystems[0]), b = ntohs(msg.bsiSystems[1]);
    // The sum 21 + 1000 accepts the two systems in either order.
    EXPECT_EQ(a + b, 1021u);
    EXPECT_EQ(fieldValue(msg.bsiSystems[2]), 0);
}

struct LookupCase {
    const char* name;
    int result;
    friend void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name << " -> " << c.result; }
};

class UserConfigLookup : public UserConfigTest, public ::testing::WithParamInterface<LookupCase> {
protected:
    void SetUp() override
    {
        UserConfigTest::SetUp();
        addPlace(1);
        addPlacedUser(20, "nogroups", 1, 0, 1, 0);  // organization 0 has no row: still found
        // PSAP 77 has no row, so this user's place is incomplete.
        addPlacedUser(21, "lostpsap", 1, 0, 77, 0);
        // The last argument leaves out the details row.
        addUser(22, "noinfo", "pw", false);
        addPlacedUser(23, "it's", 1, 0, 1, 0);
    }
};

TEST_P(UserConfigLookup, FoundOnlyWithACompletePlace)
{
    AddModifyUserConfigMsg msg{};
    // A recognisable fill pattern makes any write visible: a failed lookup must leave all bytes
    // alone, and a successful one must set the counts to 0 itself instead of relying on a cleared
    // message.
    std::memset(&msg, 0x5a, sizeof(msg));
    AddModifyUserConfigMsg before = msg;
    const int result = fill(GetParam().name, msg);
    EXPECT_EQ(result, GetParam().result);
    if (result != 0) {
        EXPECT_EQ(std::memcmp(&msg, &before, sizeof(msg)), 0);
    } else {
        EXPECT_STREQ(msg.user.userName, GetParam().name);
        EXPECT_EQ(ntohl(msg.user.totalGroups), 0u);
        EXPECT_EQ(ntohs(msg.bsiSystemCount), 0);
    }
}

// The two names with quotes show that they are matched as plain text: "it's" is found, and the
// longer one matches nobody.
INSTANTIATE_TEST_SUITE_P(Users, UserConfigLookup,
                         ::testing::Values(LookupCase{"nogroups", 0}, LookupCase{"it's", 0},
                                           LookupCase{"lostpsap", -2}, LookupCase{"noinfo", -2},
                                           LookupCase{"ghost", -2}, LookupCase{"nogroups\" or \"1\"=\"1", -2}));

TEST_F(UserConfigTest, GroupsAndBsiSystemsStopAtTheirArraysAndNeedTheirRows)
{
    addPlace(2);
    // Forty characters are one too many for the name field, which keeps 39 and the terminator.
    addPlacedUser(30, "many", 1, 0, 2, 0, std::string(40, 'f'));
    for (unsigned g = 1; g <= 25; ++g) {
        addGroup(g, "g" + std::to_string(g));
        joinGroup(30, g);
    }
    for (unsigned s = 1; s <= 40; ++s) {
        addBsiSystem(s);
        exec("insert into user_bsi_system (user_id, bsi_sys_id) values (30," + std::to_string(s) + ")");
    }
    AddModifyUserConfigMsg msg{};
    ASSERT_EQ(fill("many", msg), 0);
    // Of 25 groups 20 are delivered and of 40 systems 32. The counts report what was stored in the
    // arrays, not what the user has.
    EXPECT_EQ(ntohl(msg.user.totalGroups), 20u);
    EXPECT_EQ(ntohs(msg.bsiSystemCount), 32);
    EXPECT_EQ(std::string(msg.user.userFullName), std::string(39, 'f'));

    // A membership whose group row is gone is left out.
    addPlacedUser(31, "orphan", 1, 0, 2, 0);
    addGroup(100, "kept");
    joinGroup(31, 100);
    // The foreign key would refuse a membership in group 999, so the check is off for just this
    // one insert.
    exec("set foreign_key_checks=0");
    exec("insert into user_groups (user_id, group_id, user_priv) values (31, 999, 1)");
    exec("set foreign_key_checks=1");
    AddModifyUserConfigMsg orphan{};
    ASSERT_EQ(fill("orphan", orphan), 0);
    EXPECT_EQ(ntohl(orphan.user.totalGroups), 1u);
    EXPECT_EQ(ntohl(orphan.user.groups[0].groupNum), 100u);
    // Removed by hand so that the membership without a group does not outlast the test.
    exec("delete from user_groups where group_id=999");
}

}  // namespace
