// Groups: creation with the smallest freed id (also when two sessions create
// at once), removal recording the freed id, the group table in messages of 100,
// and the default group set of new resources.
#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <future>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Cerror.h"
#include "msgGroup.h"
#include "sqlTestFixture.h"
#include "testDatabase.h"

namespace {

// Sends group requests to the database handler and checks three things after each: the return
// code, the fields written back into the message, and the tables wexl_group and removed_group. The
// two tables work as a cycle: a removal moves the group's id into removed_group, and a creation
// takes the smallest id out of it again before a new number is used. groupMsg builds the requests
// with ids in network order, while the table strings hold plain numbers. The later tests cover the
// paged group list, the default set and a closed session.
AddRemoveGroupConfigMsg groupMsg(const std::string& name, uint32_t id = 0)
{
    AddRemoveGroupConfigMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.groupId = htonl(id);
    // Copies at most one byte less than the field holds, so the zero left by memset always ends
    // the name.
    std::strncpy(msg.groupName, name.c_str(), sizeof(msg.groupName) - 1);
    return msg;
}

class Groups : public SqlTest {
protected:
    // Lists the freed ids in ascending order, such as "5,8,9". group_concat gives null when there
    // are no rows, which ifnull turns into an empty string.
    std::string pool() { return scalar("select ifnull(group_concat(rem_id order by rem_id),'') from removed_group"); }
    // Lists the groups by id as "5:fire,6:radio", so one comparison covers ids, names and the
    // absence of other groups.
    std::string groups()
    {
        return scalar("select ifnull(group_concat(concat(group_id, ':', group_name) order by group_id),'') "
                      "from wexl_group");
    }
    // Uses the database clock, which keeps the time checks independent of the clock of the test
    // process.
    long clock() { return number("select unix_timestamp()"); }
};

TEST_F(Groups, WithAnEmptyPoolANewGroupGetsTheNextNumber)
{
    exec("insert into wexl_group (group_id, group_name) values (41, 'old')");
    AddRemoveGroupConfigMsg msg = groupMsg("fire");
    const long before = clock();
    EXPECT_EQ(db_.insertGroupIntoDB(msg), 0);
    const long id = number("select group_id from wexl_group where group_name = 'fire'");
    // Only a number above 41 is required, not exactly 42, since an automatic number may leave
    // gaps.
    EXPECT_GT(id, 41);
    // The request doubles as the reply: the new id, the stored flag and the time are written into
    // it, id and time in network order.
    EXPECT_EQ(fieldValue(ntohl(msg.groupId)), static_cast<uint32_t>(id));
    EXPECT_EQ(msg.stored, 1);
    EXPECT_GE(static_cast<long>(ntohl(msg.time)), before);
    EXPECT_LE(static_cast<long>(ntohl(msg.time)), clock());
}

TEST_F(Groups, TheSmallestFreedIdIsTakenAndOnlyIt)
{
    // 7 is inserted before 3, so taking the first row by insertion would fail the test.
    exec("insert into removed_group (rem_id, user_id) values (7, 1), (3, 1)");
    AddRemoveGroupConfigMsg msg = groupMsg("fire");
    EXPECT_EQ(db_.insertGroupIntoDB(msg), 0);
    EXPECT_EQ(fieldValue(ntohl(msg.groupId)), 3u);
    EXPECT_EQ(groups(), "3:fire");
    EXPECT_EQ(pool(), "7");
}

TEST_F(Groups, ADuplicateNameLeavesTheFreedIdInThePool)
{
    exec("insert into wexl_group (group_id, group_name) values (1, 'fire')");
    exec("insert into removed_group (rem_id, user_id) values (3, 1)");
    AddRemoveGroupConfigMsg msg = groupMsg("fire");
    // Group 1 already has the name, which gives -42. Id 3 must still be in the pool afterwards, or
    // each refused creation would lose a freed id.
    EXPECT_EQ(db_.insertGroupIntoDB(msg), -42);
    EXPECT_EQ(msg.stored, 0);
    EXPECT_EQ(groups(), "1:fire");
    EXPECT_EQ(pool(), "3");
}

struct NameCase {
    const char* label;
    // An array of the full field size, not a pointer, so that a case can fill every byte and leave
    // no room for a terminating zero.
    char name[GROUP_NAME_LEN];
    const char* stored;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }
};

class GroupNames : public Groups, public ::testing::WithParamInterface<NameCase> {};

TEST_P(GroupNames, TheNameIsStoredAsSentUpTo39Characters)
{
    AddRemoveGroupConfigMsg msg = groupMsg("");
    // Copies the whole field over the empty name, because groupMsg would cut the name and end it
    // with a zero.
    std::memcpy(msg.groupName, GetParam().name, sizeof(msg.groupName));
    // The insertion also writes the new id into msg, which the removal below needs in order to
    // find the group.
    ASSERT_EQ(db_.insertGroupIntoDB(msg), 0);
    EXPECT_EQ(scalar("select group_name from wexl_group"), GetParam().stored);
    // Removal matches the same name.
    EXPECT_EQ(db_.deleteGroupFromDB(msg), 0);
    EXPECT_EQ(groups(), "");
}

// The second name fills all 40 bytes; its last byte, X, must be dropped and the 39 before it
// stored. Test names use the index because the labels contain spaces, which a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupNames,
    ::testing::Values(NameCase{"quotes and backslash", "Say \"Hi\" \\ O'N", "Say \"Hi\" \\ O'N"},
                      NameCase{"unterminated",
                               {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'a', 'b', 'c', 'd',
                                'e', 'f', 'g', 'h', 'i', 'j', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h',
                                'i', 'j', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'X'},
                               "abcdefghijabcdefghijabcdefghijabcdefghi"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return "case" + std::to_string(info.index); });

// Group 5 "fire" exists; group 6 is used by a resource, group 7 by a user.
struct RemoveCase {
    const char* label;
    uint32_t id;
    const char* name;
    // 0 means removed, -31 that no group has both this id and this name, and -88 that a resource
    // or a user still has the group.
    int result;
    const char* groupsAfter;
    const char* poolAfter;
    friend void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.label; }
};

class GroupRemoval : public Groups, public ::testing::WithParamInterface<RemoveCase> {
protected:
    void SetUp() override
    {
        Groups::SetUp();
        // Each case starts from these three groups, and only group 5 is free to be removed.
        exec("insert into wexl_group (group_id, group_name) values (5, 'fire'), (6, 'radio'), (7, 'user')");
        exec("insert into res_groups (resource_id, group_id) values (30, 6)");
        exec("insert into user (user_id, user_name) values (9, 'dispatcher')");
        exec("insert into user_groups (user_id, group_id) values (9, 7)");
    }
};

TEST_P(GroupRemoval, OnlyAnUnusedGroupOfThatIdAndNameIsRemovedAndItsIdFreed)
{
    const RemoveCase& c = GetParam();
    AddRemoveGroupConfigMsg msg = groupMsg(c.name, c.id);
    const long before = clock();
    EXPECT_EQ(db_.deleteGroupFromDB(msg), c.result);
    EXPECT_EQ(groups(), c.groupsAfter);
    // A refused removal must leave the pool empty; otherwise the id of a living group could be
    // given out again.
    EXPECT_EQ(pool(), c.poolAfter);
    if (c.result == 0) {
        // groupMsg sets only id and name, yet the freed id is recorded under user 1.
        EXPECT_EQ(scalar("select user_id from removed_group where rem_id = " + std::to_string(c.id)), "1");
        EXPECT_GE(static_cast<long>(ntohl(msg.time)), before);
    }
}

// "Fire" against "fire" shows that the name comparison respects case. In the two cases with -88 id
// and name are right, so only the use of the group stops the removal.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupRemoval,
    ::testing::Values(RemoveCase{"removed", 5, "fire", 0, "6:radio,7:user", "5"},
                      RemoveCase{"wrong name", 5, "Fire", -31, "5:fire,6:radio,7:user", ""},
                      RemoveCase{"no such id", 8, "fire", -31, "5:fire,6:radio,7:user", ""},
                      RemoveCase{"used by a resource", 6, "radio", -88, "5:fire,6:radio,7:user", ""},
                      RemoveCase{"used by a user", 7, "user", -88, "5:fire,6:radio,7:user", ""}),
    [](const ::testing::TestParamInfo<RemoveCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(Groups, ARemovedGroupsIdGoesToTheNextNewGroup)
{
    exec("insert into wexl_group (group_id, group_name) values (5, 'fire'), (9, 'police')");
    // Id 8 was freed long before the others, so the creation below tells the smallest id, 5, from
    // the one that has waited longest.
    exec("insert into removed_group (rem_id, remove_time, user_id) values (8, '2020-01-01 00:00:00', 4)");
    AddRemoveGroupConfigMsg removal = groupMsg("fire", 5);
    ASSERT_EQ(db_.deleteGroupFromDB(removal), 0);
    AddRemoveGroupConfigMsg again = groupMsg("police", 9);
    ASSERT_EQ(db_.deleteGroupFromDB(again), 0);
    EXPECT_EQ(pool(), "5,8,9");

    AddRemoveGroupConfigMsg created = groupMsg("rescue");
    ASSERT_EQ(db_.insertGroupIntoDB(created), 0);
    EXPECT_EQ(fieldValue(ntohl(created.groupId)), 5u);
    EXPECT_EQ(pool(), "8,9");
}

// Two database handlers create groups at the same time with freed ids 3 and 7
// waiting: each must get its own id. The first creation is held inside its
// transaction (its insert waits for a table lock of the test) while the second
// starts, so the second reads the pool while the first has taken id 3.
TEST_F(Groups, TwoSessionsCreatingAtOnceGetDifferentIds)
{
    exec("insert into removed_group (rem_id, user_id) values (3, 1), (7, 1)");
    // The second handler has its own common data and its own connection, so the two share nothing
    // but the database.
    CCommonData otherCommon;
    SqlFunctiond other(&otherCommon);
    other.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());

    // Polls the process list until the given session runs a statement that matches, for about 10
    // seconds at most (400 rounds of 25 ms). The caller may begin the pattern with % to match text
    // anywhere in the statement.
    auto waitFor = [this](unsigned long session, const char* statement) {
        const std::string sql = "select count(*) from information_schema.processlist where id = " +
                                std::to_string(session) + " and info like '" + statement + "%'";
        for (int i = 0; i < 400; ++i) {
            if (number(sql) == 1) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    };

    // Both session ids are read before the threads start, as each connection is busy with its own
    // creation after that.
    const unsigned long firstSession = db_.connection().thread_id();
    const unsigned long secondSession = other.connection().thread_id();
    // The test's own session takes the lock, so the insert of either handler has to wait while the
    // pool remains open to both.
    exec("lock tables wexl_group write");
    AddRemoveGroupConfigMsg first = groupMsg("first");
    AddRemoveGroupConfigMsg second = groupMsg("second");
    std::future<int> firstResult = std::async(std::launch::async, [&] { return db_.insertGroupIntoDB(first); });
    // The second creation may start only once the first has reached its insert, because by then
    // the first has taken id 3 from the pool.
    const bool firstHeld = waitFor(firstSession, "insert into wexl_group");
    std::future<int> secondResult = std::async(std::launch::async, [&] { return other.insertGroupIntoDB(second); });
    const bool secondWaiting = waitFor(secondSession, "%removed_group");
    // The lock must go before the results are fetched, since get() would otherwise wait for an
    // insert that can't proceed. For the same reason the two flags are only checked afterwards.
    exec("unlock tables");

    EXPECT_TRUE(firstHeld);
    EXPECT_TRUE(secondWaiting) << "the second creation should wait on the pool";
    EXPECT_EQ(firstResult.get(), 0);
    EXPECT_EQ(secondResult.get(), 0);
    EXPECT_EQ(fieldValue(ntohl(first.groupId)), 3u);
    // Had the second creation read the pool without waiting, it could have picked id 3 as well.
    EXPECT_EQ(fieldValue(ntohl(second.groupId)), 7u);
    EXPECT_EQ(groups(), "3:first,7:second");
    EXPECT_EQ(pool(), "");
}

struct TableCase {
    unsigned groups;
    std::vector<unsigned> counts;  // records per message
    friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.groups << " groups"; }
};

class GroupTable : public Groups, public ::testing::WithParamInterface<TableCase> {};

TEST_P(GroupTable, EveryGroupIsListedInMessagesOf100)
{
    const TableCase& c = GetParam();
    // Ids start at 21 and the name holds the id less 20, so every record can be checked against
    // its own id in whatever order it arrives.
    for (unsigned g = 1; g <= c.groups; ++g)
        exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(g + 20) + ", 'group " +
             std::to_string(g) + "')");
    GroupsTableMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    // This message is the pattern handed to the method; the first message sent keeps its id, 23,
    // and those after it carry 24.
    msg.header.MsgID = GROUPS_TABLE_FIRST_MSG_ID;
    std::vector<GroupsTableMsg> messages;

    // The result counts groups, not messages: 250 groups return 250 in three messages.
    EXPECT_EQ(db_.getAllWexlGroups(msg, messages, 0), static_cast<int>(c.groups));

    ASSERT_EQ(messages.size(), c.counts.size());
    std::set<uint32_t> seen;
    for (size_t m = 0; m < messages.size(); ++m) {
        const GroupsTableMsg& sent = messages[m];
        EXPECT_EQ(sent.header.MsgID, m == 0 ? 23 : 24);
        ASSERT_EQ(fieldValue(ntohl(sent.count)), c.counts[m]);
        for (unsigned r = 0; r < c.counts[m]; ++r) {
            const uint32_t id = ntohl(sent.records[r].groupId);
            EXPECT_EQ(std::string(sent.records[r].groupName), "group " + std::to_string(id - 20));
            EXPECT_EQ(sent.records[r].privilege, 1);
            seen.insert(id);
        }
        for (unsigned r = c.counts[m]; r < GROUPS_PER_TABLE_MSG; ++r)
            EXPECT_EQ(fieldValue(sent.records[r].groupId), 0u) << "no record of an earlier message lingers";
    }
    // Together with the counts per message this shows that no group is listed twice or left out at
    // a message boundary.
    EXPECT_EQ(seen.size(), c.groups);
}

// 0 groups give no message at all, and exactly 100 give one without an empty message after it.
INSTANTIATE_TEST_SUITE_P(Cases, GroupTable,
                         ::testing::Values(TableCase{0, {}}, TableCase{100, {100}}, TableCase{101, {100, 1}},
                                           TableCase{250, {100, 100, 50}}));

struct DefaultSetCase {
    unsigned groups;
    size_t expected;  // ids added beside the 99 given
    friend void PrintTo(const DefaultSetCase& c, std::ostream* os) { *os << c.groups << " groups"; }
};

class DefaultGroupSet : public Groups, public ::testing::WithParamInterface<DefaultSetCase> {};

TEST_P(DefaultGroupSet, UpToFiveExistingGroupsElseGroupOne)
{
    // The ids are multiples of 10, so a stored group can't be mistaken for the fallback group 1.
    for (unsigned g = 1; g <= GetParam().groups; ++g)
        exec("insert into wexl_group (group_id, group_name) values (" + std::to_string(g * 10) + ", 'g" +
             std::to_string(g) + "')");
    std::set<uint32_t> set{99};
    EXPECT_EQ(db_.createDefaultGroupSet(set), 0);
    EXPECT_EQ(set.count(99), 1u) << "the set is added to, not replaced";
    set.erase(99);
    EXPECT_EQ(set.size(), GetParam().expected);
    if (GetParam().groups == 0) {
        // Group 1 is added even though no such group is stored.
        EXPECT_EQ(set, (std::set<uint32_t>{1}));
    } else {
        // Which five of the seven groups are chosen is left open; they only have to be stored
        // ones.
        for (uint32_t id : set) EXPECT_EQ(id % 10, 0u) << id << " is not a stored group";
    }
}

// 3 groups are all taken, 7 are limited to 5, and none at all gives the single fallback.
INSTANTIATE_TEST_SUITE_P(Cases, DefaultGroupSet,
                         ::testing::Values(DefaultSetCase{0, 1}, DefaultSetCase{3, 3}, DefaultSetCase{7, 5}));

TEST_F(Groups, OnAClosedSessionTheGroupMethodsFailInTheirOwnWay)
{
    exec("insert into wexl_group (group_id, group_name) values (5, 'fire')");
    db_.closeConnection();
    AddRemoveGroupConfigMsg msg = groupMsg("fire", 5);
    GroupsTableMsg table;
    std::memset(&table, 0, sizeof(table));
    std::vector<GroupsTableMsg> messages;
    std::set<uint32_t> set;
    EXPECT_THROW(db_.insertGroupIntoDB(msg), Cerror);
    EXPECT_THROW(db_.deleteGroupFromDB(msg), Cerror);
    EXPECT_THROW(db_.getAllWexlGroups(table, messages, 0), Cerror);
    // This method reports the failure by its result instead of throwing, and it does not add the
    // fallback group 1 either.
    EXPECT_EQ(db_.createDefaultGroupSet(set), -2);
    EXPECT_TRUE(set.empty());
    // The fixture reads through a session of its own, which is still open, and finds the group
    // untouched.
    EXPECT_EQ(groups(), "5:fire");
}

}  // namespace
