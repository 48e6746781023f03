// The removed-id pool: lowest id first, transactional with the caller, and
// recording of removed ids.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "Cerror.h"
#include "territoryTestFixture.h"
#include "testDatabase.h"

namespace {

// Checks taking ids from, and recording ids in, four pool tables through the production functions
// on db_. Each test seeds a pool with plain SQL, calls the take or record function, then reads the
// table back with SQL. The take is a read plus a delete in the caller's session, so several tests
// open a transaction around it and check what rollback or a second session sees. A taken id of 0
// means an empty pool, while database failures surface as Cerror or, when recording, as -2.
const char* const kPoolTables[] = {"removed_organization", "removed_region", "removed_county", "removed_psap"};

class TerritoryPool : public TerritoryTest, public ::testing::WithParamInterface<const char*> {
protected:
    std::string table() const { return GetParam(); }
    std::string ids()
    {
        // group_concat over no rows yields NULL, so ifnull turns an empty pool into '' that the
        // tests can compare.
        return scalar("select ifnull(group_concat(rem_id order by rem_id),'') from " + table());
    }
    // Runs on db_'s own connection, because begin and rollback only affect the session that also
    // performs the take.
    void statement(const char* sql)
    {
        mysqlpp::Query query = db_.connection().query(sql);
        query.store();
    }
};

TEST_P(TerritoryPool, IdsAreHandedOutLowestFirstUntilThePoolIsEmpty)
{
    // Inserted out of order on purpose: a take that followed insertion order would return 12 first
    // instead of 3.
    exec("insert into " + table() + " (rem_id, user_id) values (12, 1), (3, 1), (7, 1)");

    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 3);
    EXPECT_EQ(ids(), "7,12") << "only the id handed out leaves the pool";
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 7);
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 12);
    // 0 is the empty-pool answer, so it can never be a usable id for the caller.
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 0) << "empty pool";
    EXPECT_EQ(ids(), "");
}

TEST_P(TerritoryPool, IdsAboveTheSignedRangeComeBackWhole)
{
    // Both values exceed 32767. Passed through a signed 16-bit type, 40000 would come back as
    // -25536 and 65535 as -1.
    exec("insert into " + table() + " (rem_id) values (65535), (40000)");
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 40000);
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 65535);
}

TEST_P(TerritoryPool, ARolledBackTakeLeavesTheIdInThePool)
{
    exec("insert into " + table() + " (rem_id) values (4), (9)");
    statement("begin");
    // The take deletes row 4 inside the open transaction. The rollback can only restore it if the
    // take does not commit by itself.
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 4);
    statement("rollback");
    EXPECT_EQ(ids(), "4,9");
}

TEST_P(TerritoryPool, RecordingAddsTheIdOrRefreshesItsTimeAndUser)
{
    // The old timestamp and user 2 give the second recording below something visible to overwrite.
    exec("insert into " + table() + " (rem_id, remove_time, user_id) values (5, '2020-01-01 00:00:00', 2)");

    EXPECT_EQ(db_.insertIdToDeletedTable(8, table().c_str(), 3), 0);
    EXPECT_EQ(db_.insertIdToDeletedTable(5, table().c_str(), 4), 0) << "recorded already";

    EXPECT_EQ(ids(), "5,8");
    // Ordered by rem_id, id 5 now has user 4 instead of 2 and the new id 8 has user 3, which gives
    // "4,3".
    EXPECT_EQ(scalar("select group_concat(user_id order by rem_id) from " + table()), "4,3");
    EXPECT_EQ(number("select count(*) from " + table() + " where remove_time > '2020-01-01 00:00:00'"), 2)
        << "both carry the time of the recording";
    // A recorded id is available to the next take at once, lowest first.
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization(table().c_str()), 5);
}

// The table name becomes the test name suffix, so a failure shows which pool it concerns instead
// of an index.
INSTANTIATE_TEST_SUITE_P(EachPool, TerritoryPool, ::testing::ValuesIn(kPoolTables),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

using TerritoryPoolUse = TerritoryTest;

// An insert that fails after taking an id is rolled back, and the id is
// offered again to the next insert.
TEST_F(TerritoryPoolUse, AFailedInsertGivesItsIdBack)
{
    // The existing name 'Fire' is what makes the later insert fail, not its id.
    exec("insert into organization (org_id, org_name) values (1, 'Fire')");
    exec("insert into removed_organization (rem_id) values (3), (7)");
    mysqlpp::Connection& session = db_.connection();

    session.query("begin").store();
    const unsigned short id = db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_organization");
    ASSERT_EQ(id, 3);
    // 1062 is MySQL's duplicate-key error. It undoes only the failed insert, so the deletion of id
    // 3 stays pending until the explicit rollback.
    EXPECT_EQ(errorOf("insert into organization set org_id = " + std::to_string(id) + ", org_name = 'Fire'"), 1062u);
    session.query("rollback").store();

    EXPECT_EQ(scalar("select group_concat(rem_id order by rem_id) from removed_organization"), "3,7");
    EXPECT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_organization"), 3);
}

// Two transactions adding at the same time must not both get the same id: the
// second take waits for the first transaction and then gets the next id.
TEST_F(TerritoryPoolUse, ConcurrentTakesGetDifferentIds)
{
    exec("insert into removed_county (rem_id) values (3), (7)");
    // Declared before the object that receives its address, so it is destroyed after it.
    CCommonData otherCommon;
    SqlFunctiond other(&otherCommon);
    other.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());

    // The transaction stays open after taking 3, which keeps the deleted row locked until the
    // commit further down.
    db_.connection().query("begin").store();
    ASSERT_EQ(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_county"), 3);

    // Read before the worker starts, since from then on that connection belongs to the other
    // thread. It is the id under which the session appears in the process list.
    const unsigned long otherSession = other.connection().thread_id();
    // launch::async forces a real thread. A deferred task would run only at get(), after the
    // commit, and nothing would ever be seen waiting.
    std::future<unsigned short> second = std::async(std::launch::async, [&other] {
        other.connection().query("begin").store();
        const unsigned short id = other.selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_county");
        other.connection().query("commit").store();
        return id;
    });

    // Wait (bounded) until the second take is held inside its pool read.
    const std::string waiting = "select count(*) from information_schema.processlist where id = " +
                                std::to_string(otherSession) + " and info like 'select min(rem_id)%'";
    bool blocked = false;
    // At most 400 polls of 25 ms, about 10 seconds of sleeping, so a take that never blocks fails
    // the test instead of hanging it.
    for (int i = 0; i < 400 && !blocked; ++i) {
        blocked = number(waiting) == 1;
        if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Committed even when no wait was seen, because second.get() could otherwise sit on the row
    // lock.
    db_.connection().query("commit").store();

    EXPECT_TRUE(blocked) << "the second take should wait for the first transaction";
    // Once released, the waiting read must see that 3 is gone and move on to 7.
    EXPECT_EQ(second.get(), 7);
    EXPECT_EQ(number("select count(*) from removed_county"), 0);
}

// One refused recording; a non-zero result is the expected return value.
struct RefusedCase {
    const char* label;
    const char* table;
    int result;  // 0 means: throws Cerror
    // GoogleTest prints the label instead of the raw bytes of the struct.
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.label; }
};

class TerritoryPoolRefusal : public TerritoryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TerritoryPoolRefusal, RecordingThatTheDatabaseRefusesIsReported)
{
    const RefusedCase& c = GetParam();
    // A missing table is answered with a return code, while a string that is not a plain table
    // name raises an exception, so the two need different assertions.
    if (c.result != 0)
        EXPECT_EQ(db_.insertIdToDeletedTable(5, c.table, 1), c.result);
    else
        EXPECT_THROW(db_.insertIdToDeletedTable(5, c.table, 1), Cerror);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TerritoryPoolRefusal,
    ::testing::Values(RefusedCase{"missing table gives -2", "removed_nothing", -2},
                      RefusedCase{"name that is not a table name is never sent", "removed_psap; drop table psap", 0},
                      RefusedCase{"empty name is never sent", "", 0}));

// Since 0 already stands for an empty pool, a take that cannot be carried out has to throw to be
// told apart from it.
TEST_F(TerritoryPoolUse, TakingFromAnUnusableTableThrows)
{
    EXPECT_THROW(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_nothing"), Cerror);
    EXPECT_THROW(db_.selectAndDeleteIdFromPSAPCountyRegionAndOrganization("removed_psap where 1=1"), Cerror);
}

}  // namespace
