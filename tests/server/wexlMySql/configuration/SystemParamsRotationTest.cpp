/*
 * Checks how ids for new versions are chosen and how the active version changes. One chooser
 * follows a stored ring index, which it reads and updates inside the caller's transaction; the
 * generic one takes the smallest free id of a table. Both fall back to reusing an old row when the
 * table is full, and neither deletes that row. Activation moves the active, previous and older
 * types in one step. The tests store bare version rows with chosen types and creation times, since
 * these two columns decide the outcomes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "ClientData.h"
#include "sysParamsVersionFixture.h"

namespace {

class Rotation : public SysParamsTest {
protected:
    // Version rows only; `created` gives each its creation time in seconds.
    void addVersion(int id, int type, long created)
    {
        // Types are given by number: 1 is active, 2 previous and 3 older. The creation time
        // matters because the oldest row is looked up by it.
        exec("insert into system_parameters_versions set sys_params_version=" + std::to_string(id) +
             ", version_type=" + std::to_string(type) + ", version_name='v" + std::to_string(id) +
             "', version_creation_time=from_unixtime(" + std::to_string(created) + ")");
    }
    long ringIndex()
    {
        return number("select table_index from table_rotate_index where table_name='system_parameters_versions'");
    }
    // Runs the choice inside a transaction of its own, because the method leaves commit and
    // rollback to its caller. The commit makes the new ring index visible to ringIndex().
    int nextId(unsigned short msgVersion)
    {
        ClientData client;
        client.ACPMsgVer.version = msgVersion;
        mysqlpp::Query begin = db_.connection().query("begin");
        begin.exec();
        const int id = db_.getNextSystemParamsVerId(client);
        db_.connection().query("commit").exec();
        return id;
    }
    std::string types()
    {
        // Adding 0 turns the type into its number, so an active version 1 and a previous version 2
        // read as 1:1,2:2.
        return scalar("select group_concat(concat(sys_params_version, ':', version_type+0) order by "
                      "sys_params_version) from system_parameters_versions");
    }
};

// ---- ids for new system-parameters versions ----

struct RingCase {
    const char* label;
    std::vector<int> versions;  // ids already stored (type 3)
    long index;                 // ring index before
    int expected;               // id given, and the ring index after
    friend void PrintTo(const RingCase& c, std::ostream* os) { *os << c.label; }
};
class Ring : public Rotation, public ::testing::WithParamInterface<RingCase> {};

TEST_P(Ring, FreshIdFollowsTheRingIndex)
{
    const RingCase c = GetParam();
    // The stored ids get type 3, so neither an active nor a previous version takes part in these
    // cases.
    for (int v : c.versions) addVersion(v, 3, 1000 + v);
    exec("update table_rotate_index set table_index=" + std::to_string(c.index) +
         " where table_name='system_parameters_versions'");
    EXPECT_EQ(nextId(4), c.expected);
    // The index must move to the id that was given out, not just one step on, or the next search
    // would begin among ids already taken.
    EXPECT_EQ(ringIndex(), c.expected);
}

// The search starts one past the index and walks upward over taken ids. From index 2 with 3, 4 and
// 5 taken it reaches 6. An index of 15 or more starts again at 1, but that limit applies to the
// start alone: from index 14 with 15 and 16 taken, the walk goes on to 17.
INSTANTIATE_TEST_SUITE_P(
    Ids, Ring,
    ::testing::Values(RingCase{"empty table, index 0", {}, 0, 1}, RingCase{"index 14 starts at 15", {}, 14, 15},
                      RingCase{"index 15 wraps to 1", {}, 15, 1}, RingCase{"index above 15 wraps to 1", {}, 40, 1},
                      RingCase{"taken ids are walked past", {3, 4, 5}, 2, 6},
                      RingCase{"lower ids are not looked at", {1, 2}, 5, 6},
                      RingCase{"wrap skips taken ids", {1, 2, 4}, 15, 3},
                      RingCase{"a run past the ring's end", {15, 16}, 14, 17},
                      RingCase{"nine versions still take a fresh id", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, 10}));

struct FullCase {
    const char* label;
    unsigned short msgVersion;
    int expected;
    friend void PrintTo(const FullCase& c, std::ostream* os) { *os << c.label; }
};
class FullTable : public Rotation, public ::testing::WithParamInterface<FullCase> {};

// Ten versions: 1 active and the oldest, 2 previous and next oldest, 3 to 10 older.
TEST_P(FullTable, OlderClientsReuseTheOldestInactiveVersion)
{
    const FullCase c = GetParam();
    addVersion(1, 1, 1000);
    addVersion(2, 2, 1100);
    // Creation times fall as ids rise: version 3 gets 1300 and version 10 gets 1230. Version 2 at
    // 1100 is still older than all of them, and version 1 at 1000 is passed over because it is
    // active.
    for (int v = 3; v <= 10; ++v) addVersion(v, 3, 1200 + 10 * (13 - v));
    // With the index at 10, the fresh id would be 11. The unchanged snapshot shows that neither a
    // refusal nor a reuse moves the index.
    exec("update table_rotate_index set table_index=10 where table_name='system_parameters_versions'");
    const std::string before = snapshot();
    EXPECT_EQ(nextId(c.msgVersion), c.expected);
    EXPECT_EQ(snapshot(), before) << "neither table changes";
}

INSTANTIATE_TEST_SUITE_P(Ids, FullTable,
                         ::testing::Values(FullCase{"message version 4 is refused", 4, -1},
                                           FullCase{"message version 3 takes the previous version", 3, 2}));

TEST_F(Rotation, FullTableWithoutPreviousGivesTheOldestOlderVersion)
{
    addVersion(1, 1, 1000);
    // Times run from 1980 for version 2 down to 1900 for version 10, so the oldest inactive row
    // has the highest id. A choice by lowest id would give 2.
    for (int v = 2; v <= 10; ++v) addVersion(v, 3, 2000 - 10 * v);
    EXPECT_EQ(nextId(3), 10);
}

TEST_F(Rotation, MissingRingRowGivesNoId)
{
    exec("delete from table_rotate_index where table_name='system_parameters_versions'");
    addVersion(1, 1, 1000);
    // There is plenty of room in the table, but without the ring row there is no index to start
    // from, so the result is -1.
    EXPECT_EQ(nextId(4), -1);
}

TEST_F(Rotation, RingIndexIsHeldUntilTheTransactionEnds)
{
    // A second writer that wants the ring row while this one holds it would
    // wait; asked not to wait, it is refused instead of reading a stale index.
    ClientData client;
    db_.connection().query("begin").exec();
    // The ring index starts at 0, so the id is 1 and the row is now updated but not committed.
    ASSERT_EQ(db_.getNextSystemParamsVerId(client), 1);
    // The refusal also needs exec() to run on another connection, since a transaction is not
    // blocked by its own row lock.
    EXPECT_THROW(exec("select table_index from table_rotate_index where table_name='system_parameters_versions' "
                      "for update nowait"),
                 mysqlpp::BadQuery);
    db_.connection().query("rollback").exec();
    EXPECT_EQ(ringIndex(), 0) << "the index update rolls back with the caller's transaction";
}

// ---- generic id for a versioned table ----

class GenericId : public Rotation {
protected:
    int rotate(int maxRows)
    {
        return db_.getNextRotateId("system_parameters_versions", "sys_params_version", "version_type",
                                   "version_creation_time", maxRows);
    }
};

TEST_F(GenericId, SmallestFreeIdWhileRoomIsLeft)
{
    // maxRows is the row count at which the table counts as full; below it a free id is given.
    EXPECT_EQ(rotate(100), 1) << "empty table";
    addVersion(1, 1, 1000);
    addVersion(2, 2, 1001);
    addVersion(4, 3, 1002);
    // Ids 1, 2 and 4 are taken, so the gap at 3 is used before 5. The ring would have gone on from
    // its index instead.
    EXPECT_EQ(rotate(100), 3);
    addVersion(3, 3, 1003);
    EXPECT_EQ(rotate(100), 5);
}

TEST_F(GenericId, FullTableGivesTheEarliestRowThatIsNeitherActiveNorPrevious)
{
    addVersion(1, 1, 1000);
    addVersion(2, 2, 1001);
    // Two rows fill the table and neither is an older version. The result is still an id, that of
    // the active version 1, so a caller cannot take the result as proof that the row is inactive.
    EXPECT_EQ(rotate(2), 1) << "only active and previous rows";
    addVersion(3, 3, 1003);
    addVersion(4, 3, 1002);
    // Version 4 was created at 1002 and version 3 at 1003, so the time decides and not the id.
    EXPECT_EQ(rotate(4), 4);
    EXPECT_EQ(types(), "1:1,2:2,3:3,4:3") << "nothing changes";
}

TEST_F(GenericId, NamesThatAreNotPlainIdentifiersAreRefused)
{
    addVersion(1, 1, 1000);
    // Table and column names become part of the statement text and cannot be bound as values, so
    // anything but a plain identifier ends in a Cerror. The type check at the end shows that no
    // row was changed.
    EXPECT_THROW(db_.getNextRotateId("system_parameters_versions; drop table user", "sys_params_version",
                                     "version_type", "version_creation_time", 10),
                 Cerror);
    EXPECT_THROW(db_.setActiveVersion("system_parameters_versions", "sys_params_version", "version_type=1 or 1",
                                      1),
                 Cerror);
    EXPECT_EQ(types(), "1:1");
}

// ---- activation ----

struct ActivationCase {
    const char* label;
    unsigned short id;
    int result;
    const char* after;  // types of versions 1 (active), 2 (previous), 3 and 4 (older)
    friend void PrintTo(const ActivationCase& c, std::ostream* os) { *os << c.label; }
};
class Activation : public Rotation, public ::testing::WithParamInterface<ActivationCase> {};

TEST_P(Activation, TypesMoveTogether)
{
    const ActivationCase c = GetParam();
    addVersion(1, 1, 1000);
    addVersion(2, 2, 1001);
    addVersion(3, 3, 1002);
    addVersion(4, 3, 1003);
    // The wrapper reports its outcome as a code: 0 for a change, -87 for an id that has no row.
    EXPECT_EQ(db_.setActiveVersionSystemSites(c.id), c.result);
    EXPECT_EQ(types(), c.after);
}

// For id 3, version 2 goes from previous to older, version 1 from active to previous, and version
// 3 becomes active. Activating the active version 1 still demotes version 2, so no previous
// version is left.
INSTANTIATE_TEST_SUITE_P(
    Versions, Activation,
    ::testing::Values(ActivationCase{"previous swaps with active", 2, 0, "1:2,2:1,3:3,4:3"},
                      ActivationCase{"an older one becomes active", 3, 0, "1:2,2:3,3:1,4:3"},
                      ActivationCase{"the active one leaves no previous", 1, 0, "1:1,2:3,3:3,4:3"},
                      ActivationCase{"unknown id changes nothing", 9, -87, "1:1,2:2,3:3,4:3"}));

TEST_F(Rotation, ActivationOfAnyVersionedTableUsesItsOwnColumns)
{
    addVersion(1, 1, 1000);
    addVersion(2, 3, 1001);
    // No previous version exists here, and activation must work without one.
    EXPECT_EQ(db_.setActiveVersion("system_parameters_versions", "sys_params_version", "version_type", 2), 0);
    EXPECT_EQ(types(), "1:2,2:1");
}

TEST_F(Rotation, FailedActivationRollsBackAndTheWrapperReportsIt)
{
    addVersion(1, 1, 1000);
    addVersion(2, 2, 1001);
    // The last update of the activation fails; the two before it must not stay.
    exec("create trigger fail_activation before update on system_parameters_versions for each row "
         "begin if new.version_type = 'Active' then signal sqlstate '45000' set message_text = 'refused'; end if; "
         "end");
    EXPECT_THROW(db_.setActiveVersion("system_parameters_versions", "sys_params_version", "version_type", 2),
                 Cerror);
    // The types are read before the second attempt, so each rollback is checked by itself.
    const std::string after = types();
    // Same failure through the wrapper: it returns -2 where setActiveVersion() throws.
    EXPECT_EQ(db_.setActiveVersionSystemSites(2), -2);
    exec("drop trigger fail_activation");
    EXPECT_EQ(after, "1:1,2:2");
    EXPECT_EQ(types(), "1:1,2:2");
}

}  // namespace
