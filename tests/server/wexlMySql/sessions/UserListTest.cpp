// The filtered user list: each filter over one set of users, and the split of
// the answer into messages of 58 users.
#include <arpa/inet.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "msgUser.h"
#include "userReportsTestFixture.h"

namespace {

// Flattens the answer into one sorted list of names. The order in which the server returns users
// and their spread over messages therefore do not matter to the comparison. Only the first count
// entries of each message are read; count arrives in network byte order, hence ntohs.
std::vector<std::string> namesOf(const std::vector<WexlUserListConfigShortMsg>& messages)
{
    std::vector<std::string> names;
    for (const auto& m : messages)
        for (unsigned i = 0; i < ntohs(m.count); ++i) names.emplace_back(m.users[i].userName);
    std::sort(names.begin(), names.end());
    return names;
}

// One filter and the names it must find. The names are compared with the output of namesOf, so a
// list in another order fails even when it holds the right users.
struct FilterCase {
    const char* label;
    FilteredUserShortMsg filter;
    std::vector<std::string> expected;  // sorted
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.label; }
};

// Value initialisation zeroes every flag, so no criterion is active.
FilteredUserShortMsg noFilter() { return FilteredUserShortMsg{}; }
// The flag is a separate argument so that a case can carry a prefix while the filter is switched
// off: byName("zz", 0) must still list everyone.
FilteredUserShortMsg byName(const char* prefix, uint8_t flag = 1)
{
    FilteredUserShortMsg f{};
    f.nameFlag = flag;
    // std::string::copy writes no terminating NUL. Stopping one byte short of the zeroed array
    // keeps the last byte 0, so a longer name is cut but still terminated.
    std::string(prefix).copy(f.namePrefix, sizeof(f.namePrefix) - 1);
    return f;
}
FilteredUserShortMsg byFullName(const char* name)
{
    FilteredUserShortMsg f{};
    f.fullNameFlag = 1;
    std::string(name).copy(f.fullName, sizeof(f.fullName) - 1);
    return f;
}
FilteredUserShortMsg byPriority(uint8_t ptt)
{
    FilteredUserShortMsg f{};
    f.pttPriorityFlag = 1;
    f.pttPriority = ptt;
    return f;
}
// The type in a message counts from 0, while the column's ENUM index counts from 1. Type 0
// therefore finds the users added with type 1.
FilteredUserShortMsg byType(uint8_t type)
{
    FilteredUserShortMsg f{};
    f.userTypeFlag = 1;
    f.userType = type;
    return f;
}
// The group id goes out in network byte order through htonl; the place ids are 16 bits wide and
// use htons.
FilteredUserShortMsg byGroup(uint32_t group)
{
    FilteredUserShortMsg f{};
    f.groupFlag = 1;
    f.groupId = htonl(group);
    return f;
}
// A zero id leaves that level unrestricted, and non-zero ids must all match. Thus (1, 0, 2, 0)
// finds nobody, because psap 1 lies in region 1 and not in region 2.
FilteredUserShortMsg byPlace(uint16_t psap, uint16_t county, uint16_t region, uint16_t org, uint8_t flag = 1)
{
    FilteredUserShortMsg f{};
    f.territoryFlag = flag;
    f.psapId = htons(psap);
    f.countyId = htons(county);
    f.regionId = htons(region);
    f.orgId = htons(org);
    return f;
}

// Byte order decides the sequence: '%' (0x25), 'X' (0x58), '_' (0x5F), 'b' (0x62). The users
// "nogroup" and "noorg" are absent on purpose.
const std::vector<std::string> kAll = {"a%z", "aXz", "a_z", "ab", "abc", "xab"};

class UserListFilter : public UserReportsTest, public ::testing::WithParamInterface<FilterCase> {
protected:
    // The base class prepares the database first, because the helpers below add rows to it. Each
    // user differs in few properties, so a filter that is ignored or applied to the wrong column
    // changes the expected names.
    void SetUp() override
    {
        UserReportsTest::SetUp();
        addPlace(1);
        addPlace(2);
        addOrganization(1);
        addOrganization(2);
        addGroup(1, "one");
        addGroup(2, "two");
        //            id  name      type ptt psap org
        addPlacedUser(10, "ab", 1, 3, 1, 1, "Anna Berg", "555-0110");
        addPlacedUser(11, "abc", 2, 5, 2, 2);
        addPlacedUser(12, "xab", 1, 3, 1, 2);
        addPlacedUser(13, "a%z", 2, 3, 1, 1);
        addPlacedUser(14, "a_z", 2, 3, 1, 1);
        addPlacedUser(15, "aXz", 2, 3, 1, 1);
        addPlacedUser(16, "nogroup", 1, 3, 1, 1);  // in no group: never listed
        addPlacedUser(17, "noorg", 1, 3, 1, 9);    // organization 9 has no row: never listed
        // User 11 joins both groups and must still be listed once. User 17 gets a group so that
        // its missing organization is the only reason it is left out.
        for (unsigned user : {10, 11, 13, 14, 15, 17}) joinGroup(user, 1);
        for (unsigned user : {11, 12}) joinGroup(user, 2);
    }
};

// An empty result still yields one message, with totalUsers 0, together with the return value -37.
TEST_P(UserListFilter, ListsExactlyTheMatchingUsers)
{
    std::vector<WexlUserListConfigShortMsg> messages;
    const int result = db_.FillUsereDataReg(messages, GetParam().filter);
    const auto& expected = GetParam().expected;
    EXPECT_EQ(result, expected.empty() ? -37 : 0);
    // ASSERT stops the test here, since messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(ntohs(messages[0].totalUsers), expected.size());
    EXPECT_EQ(namesOf(messages), expected);
}

// A name filter behaves as a LIKE pattern open at the end: "a_z" takes one character of any kind
// between a and z, and "%b" also finds "abc" and "xab". The quote case must be matched as plain
// text; if its quote ended the string, the "or 1=1" would list everyone instead of nobody.
INSTANTIATE_TEST_SUITE_P(
    Filters, UserListFilter,
    ::testing::Values(FilterCase{"none", noFilter(), kAll},
                      FilterCase{"prefix_ab", byName("ab"), {"ab", "abc"}},
                      FilterCase{"prefix_percent_is_a_wildcard", byName("%b"), {"ab", "abc", "xab"}},
                      FilterCase{"prefix_underscore_is_a_wildcard", byName("a_z"), {"a%z", "aXz", "a_z"}},
                      FilterCase{"prefix_percent_then_text", byName("a%z"), {"a%z", "aXz", "a_z"}},
                      FilterCase{"prefix_quote", byName("a\"' or 1=1 -- "), {}},
                      FilterCase{"prefix_flag_off", byName("zz", 0), kAll},
                      FilterCase{"full_name", byFullName("Anna Berg"), {"ab"}},
                      FilterCase{"priority_5", byPriority(5), {"abc"}},
                      FilterCase{"type_0_is_index_1", byType(0), {"ab", "xab"}},
                      FilterCase{"group_2", byGroup(2), {"abc", "xab"}},
                      FilterCase{"place_all_zero", byPlace(0, 0, 0, 0), kAll},
                      FilterCase{"place_flag_off", byPlace(2, 0, 0, 0, 0), kAll},
                      FilterCase{"psap_1", byPlace(1, 0, 0, 0), {"a%z", "aXz", "a_z", "ab", "xab"}},
                      FilterCase{"county_2", byPlace(0, 2, 0, 0), {"abc"}},
                      FilterCase{"region_1", byPlace(0, 0, 1, 0), {"a%z", "aXz", "a_z", "ab", "xab"}},
                      FilterCase{"psap_1_in_region_2", byPlace(1, 0, 2, 0), {}},
                      FilterCase{"organization_2", byPlace(0, 0, 0, 2), {"abc", "xab"}}));

// The user is stored with type 4 and reported as 3, because the message counts types from 0. The
// 16-bit ids need ntohs, while priority and type are compared directly.
TEST_F(UserReportsTest, UserRecordCarriesTheListedFields)
{
    addPlace(3);
    addOrganization(5);
    addGroup(1, "one");
    addPlacedUser(40, "dana", 4, 8, 3, 5, "Dana Dunn", "555-0140");
    joinGroup(40, 1);
    std::vector<WexlUserListConfigShortMsg> messages;
    ASSERT_EQ(db_.FillUsereDataReg(messages, noFilter()), 0);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(ntohs(messages[0].count), 1);
    const WexlUserShortRecord& u = messages[0].users[0];
    EXPECT_STREQ(u.userName, "dana");
    EXPECT_STREQ(u.fullName, "Dana Dunn");
    EXPECT_EQ(u.pttPriority, 8);
    EXPECT_EQ(u.userType, 3);
    EXPECT_EQ(ntohs(u.psapId), 3);
    EXPECT_EQ(ntohs(u.countyId), 3);
    EXPECT_EQ(ntohs(u.regionId), 3);
    EXPECT_EQ(ntohs(u.orgId), 5);
    EXPECT_STREQ(u.phone1, "555-0140");
}

// The counts are listed in message order. For 59 users that is {58, 1}: one full message and one
// holding the remainder.
struct SplitCase {
    unsigned users;
    std::vector<unsigned> counts;
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.users << " users"; }
};

class UserListSplit : public UserReportsTest, public ::testing::WithParamInterface<SplitCase> {};

// Users get a place, an organization and a group because the list leaves out those without a group
// or a known organization.
TEST_P(UserListSplit, FiftyEightUsersToAMessage)
{
    addPlace(1);
    addOrganization(1);
    addGroup(1, "one");
    const unsigned n = GetParam().users;
    std::string users = "insert into user (user_id, user_name) values ";
    std::string infos = "insert into user_info (user_id, psap_id, organization_id) values ";
    std::string groups = "insert into user_groups (user_id, group_id, user_priv) values ";
    for (unsigned i = 0; i < n; ++i) {
        // The separator is empty for the first row only. Two users give
        // "(100,'u100'),(101,'u101')", so each table is filled by a single statement.
        const std::string id = std::to_string(100 + i), sep = i ? "," : "";
        users += sep + "(" + id + ",'u" + id + "')";
        infos += sep + "(" + id + ",1,1)";
        groups += sep + "(" + id + ",1,1)";
    }
    exec(users);
    exec(infos);
    exec(groups);

    std::vector<WexlUserListConfigShortMsg> messages;
    ASSERT_EQ(db_.FillUsereDataReg(messages, noFilter()), 0);
    std::vector<unsigned> counts;
    for (const auto& m : messages) {
        counts.push_back(ntohs(m.count));
        // Every message repeats the size of the whole list, not its own share.
        EXPECT_EQ(ntohs(m.totalUsers), n);
    }
    EXPECT_EQ(counts, GetParam().counts);
    const auto names = namesOf(messages);
    // The counts alone would not show a user repeated at a message boundary in place of another.
    // Counting distinct names does.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), n);
    // Nothing of a fuller message stays behind the count of a later one.
    const auto& last = messages.back();
    // With 59 users the second message has count 1, so the name in every slot from index 1 on must
    // be empty.
    for (unsigned i = ntohs(last.count); i < USER_LIST_RECORDS_PER_MSG; ++i) EXPECT_EQ(last.users[i].userName[0], 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, UserListSplit,
                         ::testing::Values(SplitCase{1, {1}}, SplitCase{58, {58}}, SplitCase{59, {58, 1}},
                                           SplitCase{117, {58, 58, 1}}));

}  // namespace
