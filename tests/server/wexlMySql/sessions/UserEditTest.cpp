// Adding, modifying and deleting system users on the throwaway database.
#include <functional>
#include <ostream>

#include "Cerror.h"
#include "userEditTestFixture.h"

namespace {
// Adds, modifies and deletes users through the production functions and checks the rows they leave
// behind. A test builds a request with userMsg, passes it to insertUserToDB or ModifyUserToDB, and
// reads the outcome from the message's result byte; deleteUserFromDB returns its code directly.
// Refusal tests compare a snapshot of the user tables from before and after and check that no
// transaction is left open. Triggers set by failOn force failures midway through an operation.
constexpr const char* kPassword = "Start123";
}

// ---------------------------------------------------------------- adding

TEST_F(UserEditTest, AddingWritesTheWholeUserInOneGo)
{
    AddModifyUserConfigMsg m =
        userMsg("Dispatcher", kPassword, 2, {{kGroupA, 0}, {kGroupB, 2}}, kPsap, kOrg, {kBsiA, kBsiB});
    // The return value and m.time carry the same bytes, in network order, which is why the time is
    // converted before it is compared with the database below.
    const unsigned long returned = db_.insertUserToDB(newClient_, m);

    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(returned, m.time);
    const std::string id = scalar("select user_id from user where user_name='Dispatcher'");
    // Adding 0 makes MySQL return the column as a number. Stored values are one above those in the
    // message, so type 2 is read back as 3, and group privileges 0 and 2 below as 1 and 3.
    EXPECT_EQ(scalar("select concat_ws(',',user_type+0,ptt_priority,host,unix_timestamp(last_modify)) from user "
                     "where user_id=" + id),
              "3,3,host," + std::to_string(ntohl(m.time)));
    EXPECT_EQ(scalar("select concat_ws(',',user_full_name,psap_id,organization_id,email,phone_num1,phone_num2) "
                     "from user_info where user_id=" + id),
              "Full Dispatcher,45001,45002,Dispatcher@example.org,555-0100,555-0199");
    EXPECT_EQ(scalar("select group_concat(group_id,':',user_priv+0 order by group_id) from user_groups where "
                     "user_id=" + id),
              "45011:1,45012:3");
    EXPECT_EQ(scalar("select group_concat(bsi_sys_id order by bsi_sys_id) from user_bsi_system where user_id=" + id),
              "45021,45022");
    // The password starts the history, and the user logs in with it and with nothing else.
    EXPECT_EQ(number("select count(*) from user_password where user_id=" + id), 1);
    // The join succeeds only if the history row holds exactly the stored form of the current
    // password.
    EXPECT_EQ(number("select count(*) from user_password p join user u on u.user_id=p.user_id and "
                     "u.user_password=p.user_password where u.user_id=" + id),
              1);
    enableLoginCheck();
    // One changed character must be refused with -32, so the success after it shows that the
    // password is really compared.
    EXPECT_EQ(loginResult("Dispatcher", "Start124"), -32);
    EXPECT_EQ(loginResult("Dispatcher", kPassword), 0);
}

TEST_F(UserEditTest, OlderClientsAddNoBsiSystemsAndMissingGroupsAreSkipped)
{
    // Both lists contain an entry that does not exist. The missing group is dropped while group B
    // is kept, and the BSI list is ignored for the older client; a newer client would be refused
    // with -131 for it.
    AddModifyUserConfigMsg m = userMsg("Older", kPassword, 1, {{kMissing, 0}, {kGroupB, 1}}, 0, 0, {kMissing});
    db_.insertUserToDB(oldClient_, m);

    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(scalar("select group_concat(g.group_id) from user_groups g join user u on u.user_id=g.user_id and "
                     "u.user_name='Older'"),
              "45012");
    EXPECT_EQ(number("select count(*) from user_bsi_system"), 0);
}

// A request that must be refused, with an optional trigger to make one table fail, and the result
// code expected.
struct AddRefusalCase {
    const char* name;
    std::string userName;
    std::string password;
    std::vector<TestGroup> groups;
    unsigned psap;
    unsigned org;
    std::vector<unsigned> bsi;
    const char* failingTable;  // a trigger makes inserts into it fail; nullptr for none
    int expected;
    friend void PrintTo(const AddRefusalCase& c, std::ostream* os) { *os << c.name; }
};

class UserAddRefusal : public UserEditTest, public ::testing::WithParamInterface<AddRefusalCase> {};

TEST_P(UserAddRefusal, LeavesEveryUserTableAsItWas)
{
    const AddRefusalCase& c = GetParam();
    // Gives the name-taken case its collision. It runs before failOn, as the trigger would
    // otherwise break this insert too.
    addThroughWriter("Taken", kPassword, 2);
    if (c.failingTable) failOn("before insert", c.failingTable);
    // Taken after all preparation, so any difference found later comes from the refused call
    // alone.
    const std::string before = snapshot();

    AddModifyUserConfigMsg m = userMsg(c.userName, c.password, 2, c.groups, c.psap, c.org, c.bsi);
    EXPECT_EQ(db_.insertUserToDB(newClient_, m), 0UL);

    // The result byte is signed 8-bit: -131 reaches it as its low byte.
    EXPECT_EQ(m.result, static_cast<int8_t>(c.expected));
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(inTransaction());
}

// The first two cases fix the order of checks: with neither groups nor a name the answer is -31,
// not -69. Groups that all fail to exist count as no groups. In noSuchBsiSystem the first system
// is valid and the second is not, so whatever was written before the second must be undone. The
// trigger cases do the same for a failure in the history or details table.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserAddRefusal,
    ::testing::Values(
        AddRefusalCase{"noGroups", "New", kPassword, {}, 0, 0, {}, nullptr, -31},
        AddRefusalCase{"noGroupsAndNoName", "", kPassword, {}, 0, 0, {}, nullptr, -31},
        AddRefusalCase{"emptyName", "", kPassword, {{45011, 0}}, 0, 0, {}, nullptr, -69},
        AddRefusalCase{"emptyPassword", "New", "", {{45011, 0}}, 0, 0, {}, nullptr, -70},
        AddRefusalCase{"nameTaken", "Taken", kPassword, {{45011, 0}}, 0, 0, {}, nullptr, -43},
        AddRefusalCase{"noSuchPsap", "New", kPassword, {{45011, 0}}, 45999, 0, {}, nullptr, -47},
        AddRefusalCase{"noSuchOrganization", "New", kPassword, {{45011, 0}}, 0, 45999, {}, nullptr, -47},
        AddRefusalCase{"noGroupExists", "New", kPassword, {{45999, 0}}, 0, 0, {}, nullptr, -31},
        AddRefusalCase{"noSuchBsiSystem", "New", kPassword, {{45011, 0}}, 0, 0, {45021, 45999}, nullptr, -131},
        AddRefusalCase{"historyRowFails", "New", kPassword, {{45011, 0}}, 0, 0, {}, "user_password", -2},
        AddRefusalCase{"detailsRowFails", "New", kPassword, {{45011, 0}}, 0, 0, {}, "user_info", -2}));

// ---------------------------------------------------------------- modifying

TEST_F(UserEditTest, ModifyingReplacesTypeDetailsGroupsAndBsiSystems)
{
    const unsigned id = addThroughWriter("Mod", kPassword, 2, {{kGroupA, 1}}, {kBsiA});
    // Backdated so that a match with m.time can only come from this modification.
    exec("update user set last_modify='2020-01-01 00:00:00' where user_id=" + std::to_string(id));
    // Every list and value differs from what the user had: type 4 is stored as 5, group B with
    // privilege 3 as 4, and PSAP 0 stands for none and is not checked against the PSAP table.
    AddModifyUserConfigMsg m = userMsg("Mod", "", 4, {{kGroupB, 3}}, 0, kOrg, {kBsiB}, 1);

    const long returned = db_.ModifyUserToDB(newClient_, m, 3);

    ASSERT_EQ(m.result, 0);
    EXPECT_EQ(returned, static_cast<long>(m.time));
    const std::string sid = std::to_string(id);
    EXPECT_EQ(scalar("select concat_ws(',',user_type+0,ptt_priority,unix_timestamp(last_modify)) from user where "
                     "user_id=" + sid),
              "5,3," + std::to_string(ntohl(m.time)));
    EXPECT_EQ(scalar("select concat_ws(',',psap_id,organization_id) from user_info where user_id=" + sid), "0,45002");
    // Group A is gone, so the list in the message replaces the old memberships instead of adding
    // to them.
    EXPECT_EQ(scalar("select group_concat(group_id,':',user_priv+0) from user_groups where user_id=" + sid),
              "45012:4");
    EXPECT_EQ(scalar("select group_concat(bsi_sys_id) from user_bsi_system where user_id=" + sid), "45022");
}

TEST_F(UserEditTest, OlderClientsLeaveTheBsiSystemsAndEmptyListsClearThem)
{
    const unsigned id = addThroughWriter("Bsi", kPassword, 2, {{kGroupA, 1}}, {kBsiA, kBsiB});
    const std::string count = "select count(*) from user_bsi_system where user_id=" + std::to_string(id);

    // For the older client an empty list says nothing about BSI systems, so both rows stay. The
    // same list from the newer client means that the user has none.
    AddModifyUserConfigMsg older = userMsg("Bsi", "", 2, {{kGroupA, 1}}, 0, 0, {}, 1);
    db_.ModifyUserToDB(oldClient_, older, 3);
    ASSERT_EQ(older.result, 0);
    EXPECT_EQ(number(count), 2);

    AddModifyUserConfigMsg newer = userMsg("Bsi", "", 2, {{kGroupA, 1}}, 0, 0, {}, 1);
    db_.ModifyUserToDB(newClient_, newer, 3);
    ASSERT_EQ(newer.result, 0);
    EXPECT_EQ(number(count), 0);
}

TEST_F(UserEditTest, ModifyingWithAPasswordChangesItWithTheRest)
{
    const unsigned id = addThroughWriter("Pw", kPassword, 2);
    exec("update user set last_password_update_time=now() - interval 2 day where user_id=" + std::to_string(id));
    // The last argument, 5, marks a change that includes a password; the modifications without one
    // use 1.
    AddModifyUserConfigMsg m = userMsg("Pw", "Wxyz9876", 2, {{kGroupB, 0}}, 0, 0, {}, 5);

    db_.ModifyUserToDB(newClient_, m, 3);

    ASSERT_EQ(m.result, 0);
    // The history now has the first password and the new one.
    EXPECT_EQ(number("select count(*) from user_password where user_id=" + std::to_string(id)), 2);
    EXPECT_EQ(scalar("select group_concat(group_id) from user_groups where user_id=" + std::to_string(id)), "45012");
    enableLoginCheck();
    EXPECT_EQ(loginResult("Pw", kPassword), -32) << "the old password is refused";
    EXPECT_EQ(loginResult("Pw", "Wxyz9876"), 0);
}

// Like the adding cases, plus the message id that decides whether the password is part of the
// change.
struct ModifyRefusalCase {
    const char* name;
    std::string userName;
    uint8_t msgId;
    std::string password;
    std::vector<TestGroup> groups;
    unsigned psap;
    std::vector<unsigned> bsi;
    const char* failingTable;
    int expected;
    friend void PrintTo(const ModifyRefusalCase& c, std::ostream* os) { *os << c.name; }
};

class UserModifyRefusal : public UserEditTest, public ::testing::WithParamInterface<ModifyRefusalCase> {};

// The user before: type 2, group A, BSI A, the PSAP and organization of the
// fixture, password changed two days ago.
TEST_P(UserModifyRefusal, LeavesTheUserAsItWas)
{
    const ModifyRefusalCase& c = GetParam();
    const unsigned id = addThroughWriter("Target", kPassword, 2);
    exec("update user set last_password_update_time=now() - interval 2 day where user_id=" + std::to_string(id));
    // Set after the user exists, for the same reason as in the adding cases.
    if (c.failingTable) failOn("before insert", c.failingTable);
    const std::string before = snapshot();

    // Type 1 and organization 0 differ from the user's current values, so a partly applied change
    // cannot go unnoticed in the snapshot.
    AddModifyUserConfigMsg m = userMsg(c.userName, c.password, 1, c.groups, c.psap, 0, c.bsi, c.msgId);
    const long returned = db_.ModifyUserToDB(newClient_, m, 3);

    EXPECT_EQ(m.result, static_cast<int8_t>(c.expected));
    // The return value carries the code only for message id 5, and even there not for -31. So
    // passwordTooSimilar returns -94, while passwordThenNoGroups returns 0 and reports -31 only in
    // the result byte.
    EXPECT_EQ(returned, c.msgId == 5 && c.expected != -31 ? c.expected : 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(inTransaction());
}

// Start124 differs from the current password in one character and is refused as too similar. In
// the last case the new password is acceptable but no listed group exists, so the password change
// has to be rolled back with the rest.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserModifyRefusal,
    ::testing::Values(
        ModifyRefusalCase{"noSuchUser", "Nobody", 1, "", {{45012, 0}}, 0, {}, nullptr, -41},
        ModifyRefusalCase{"noGroups", "Target", 1, "", {}, 0, {}, nullptr, -31},
        ModifyRefusalCase{"noGroupExists", "Target", 1, "", {{45999, 0}}, 0, {}, nullptr, -31},
        ModifyRefusalCase{"noSuchPsap", "Target", 1, "", {{45012, 0}}, 45999, {}, nullptr, -47},
        ModifyRefusalCase{"noSuchBsiSystem", "Target", 1, "", {{45012, 0}}, 0, {45022, 45999}, nullptr, -131},
        ModifyRefusalCase{"bsiRowFails", "Target", 1, "", {{45012, 0}}, 0, {45022}, "user_bsi_system", -2},
        ModifyRefusalCase{"passwordTooSimilar", "Target", 5, "Start124", {{45012, 0}}, 0, {}, nullptr, -94},
        ModifyRefusalCase{"passwordThenNoGroups", "Target", 5, "Wxyz9876", {{45999, 0}}, 0, {}, nullptr, -31}));

TEST_F(UserEditTest, AFailureOutsideTheKnownNumbersIsRaisedAfterTheRollback)
{
    addThroughWriter("Raised", kPassword, 2);
    // The trigger fires on the update of the details row, so the call fails while its transaction
    // is open.
    failOn("before update", "user_info");
    const std::string before = snapshot();
    AddModifyUserConfigMsg m = userMsg("Raised", "", 4, {{kGroupB, 0}}, 0, 0, {}, 1);

    // Written as try and catch because the code inside the exception matters, not just its type.
    try {
        db_.ModifyUserToDB(newClient_, m, 3);
        ADD_FAILURE() << "no exception";
    } catch (const Cerror& e) {
        // 1644 is the number MySQL gives to an error raised by SIGNAL, here from the trigger. It
        // is passed on to the caller instead of being reduced to -2.
        EXPECT_EQ(e.getCode(), 1644);
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(inTransaction());
}

// ---------------------------------------------------------------- the last state administrator

TEST_F(UserEditTest, TheOnlyStateAdministratorCanNeitherBeDemotedNorDeleted)
{
    const std::string before = snapshot();
    // Type 0 is the state administrator, and the seeded admin is the only one, so any other type
    // would leave none.
    AddModifyUserConfigMsg demote = userMsg("admin", "", 1, {{kGroupA, 0}}, 0, 0, {}, 1);
    db_.ModifyUserToDB(newClient_, demote, 3);
    EXPECT_EQ(demote.result, -102);

    RemoveUserConfigMsg remove{};
    // The structure is zeroed and the copy stops one short of the field, which keeps the name
    // terminated.
    std::string("admin").copy(remove.userName, sizeof(remove.userName) - 1);
    // The same refusal reaches the caller in two ways: as the result byte when modifying and as
    // the return value when deleting.
    EXPECT_EQ(db_.deleteUserFromDB(remove), -102);

    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(inTransaction());
}

TEST_F(UserEditTest, WithTwoStateAdministratorsOneMayGo)
{
    addThroughWriter("Second", kPassword, 0);
    // Allowed because admin remains. Second is then promoted again so that deleting one of two
    // administrators can be tested as well.
    AddModifyUserConfigMsg demote = userMsg("Second", "", 2, {{kGroupA, 0}}, 0, 0, {}, 1);
    db_.ModifyUserToDB(newClient_, demote, 3);
    EXPECT_EQ(demote.result, 0);

    AddModifyUserConfigMsg promote = userMsg("Second", "", 0, {{kGroupA, 0}}, 0, 0, {}, 1);
    db_.ModifyUserToDB(newClient_, promote, 3);
    ASSERT_EQ(promote.result, 0);
    RemoveUserConfigMsg second{};
    std::string("Second").copy(second.userName, sizeof(second.userName) - 1);
    EXPECT_EQ(db_.deleteUserFromDB(second), 0);
    RemoveUserConfigMsg admin{};
    std::string("admin").copy(admin.userName, sizeof(admin.userName) - 1);
    // With Second gone, admin is the last one again and the guard applies.
    EXPECT_EQ(db_.deleteUserFromDB(admin), -102);
}

TEST_F(UserEditTest, TheGuardCountsUnderTheAdministratorRowLocks)
{
    // With two administrators, another session holds the seeded one's row:
    // removing the second must wait for that row (and here gives up after the
    // session's lock wait) rather than count a snapshot that may be stale.
    addThroughWriter("Second", kPassword, 0);
    // Opened on the session behind exec, which is not db_'s, so the row lock really stands in the
    // way of the delete.
    exec("begin");
    ASSERT_EQ(scalar("select user_id from user where user_id=1 for update"), "1");
    // Shortens the wait to one second; MySQL's default is 50.
    db_.connection().query("set session innodb_lock_wait_timeout=1").exec();
    RemoveUserConfigMsg second{};
    std::string("Second").copy(second.userName, sizeof(second.userName) - 1);
    try {
        db_.deleteUserFromDB(second);
        ADD_FAILURE() << "the guard counted past a locked administrator row";
    } catch (const Cerror& e) {
        // 1205 is MySQL's lock wait timeout, which shows that the delete was waiting for the row
        // and did not count without it.
        EXPECT_EQ(e.getCode(), 1205);
    }
    exec("rollback");
    // A lock wait timeout by default undoes only the statement, so the delete has to end its own
    // transaction.
    EXPECT_FALSE(inTransaction());
    EXPECT_EQ(number("select count(*) from user where user_name='Second'"), 1);
}

// ---------------------------------------------------------------- deleting

TEST_F(UserEditTest, DeletingRemovesTheUserFromEveryUserTable)
{
    // Groups, a BSI system and a password give the user rows to lose beyond the user table itself.
    const unsigned id = addThroughWriter("Gone", kPassword, 2, {{kGroupA, 0}, {kGroupB, 1}}, {kBsiA});
    addThroughWriter("Stays", kPassword, 2);
    RemoveUserConfigMsg m{};
    std::string("Gone").copy(m.userName, sizeof(m.userName) - 1);

    EXPECT_EQ(db_.deleteUserFromDB(m), 0);

    for (const char* table : {"user", "user_groups", "user_info", "user_bsi_system", "user_password"})
        EXPECT_EQ(number(std::string("select count(*) from ") + table + " where user_id=" + std::to_string(id)), 0)
            << table;
    // A second user shows that the deletes are limited to the one named.
    EXPECT_EQ(number("select count(*) from user where user_name='Stays'"), 1);
}

TEST_F(UserEditTest, DeletingAnUnknownUserOrFailingChangesNothing)
{
    addThroughWriter("Kept", kPassword, 2);
    const std::string before = snapshot();
    RemoveUserConfigMsg unknown{};
    std::string("Nobody").copy(unknown.userName, sizeof(unknown.userName) - 1);
    // An unknown name is answered with -41 and must not leave a transaction open either.
    EXPECT_EQ(db_.deleteUserFromDB(unknown), -41);
    EXPECT_FALSE(inTransaction());

    // This trigger fires once the user row is already deleted, so the snapshot matches only if the
    // whole deletion is rolled back.
    failOn("after delete", "user");
    RemoveUserConfigMsg kept{};
    std::string("Kept").copy(kept.userName, sizeof(kept.userName) - 1);
    EXPECT_THROW(db_.deleteUserFromDB(kept), Cerror);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(inTransaction());
}
