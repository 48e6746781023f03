// Which tables a statement names, and whether it writes: a write must never
// be missed (a table it names but the reading misses would let a download
// read with the model let go go stale), a read names what it reads.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "statementTables.h"

namespace {

struct Case {
    const char* sql;
    StatementTables::Kind kind;
    std::vector<std::string> tables;
};

TEST(StatementTables, KindsAndTablesOfTheStatementsTheServerWrites)
{
    using K = StatementTables;
    const std::vector<Case> cases = {
        {"select a from region where last_modify >= FROM_UNIXTIME(5)", K::Read, {"region"}},
        {"SELECT s.bsi_id FROM bsi_systems s JOIN user_bsi_system u ON s.bsi_id=u.bsi_sys_id", K::Read,
         {"bsi_systems", "user_bsi_system"}},
        {"select 1 from a x, b as y, `c` where x.i=y.i", K::Read, {"a", "b", "c"}},
        {"select * from (select id from inner_t) d join wexl.outer_t o on o.id=d.id", K::Read,
         {"inner_t", "outer_t"}},
        {"select 'from fake where' , x from real_t", K::Read, {"real_t"}},
        {"select UNIX_TIMESTAMP();", K::Read, {}},
        {"insert into user_info (user_id) values (1)", K::Write, {"user_info"}},
        {"insert ignore into psap(psap_id) values (4090)", K::Write, {"psap"}},
        {"replace into t1 select * from t2", K::Write, {"t1"}},
        {"insert into omc_registration_history select id, user_id from omc_registration where id=5", K::Write,
         {"omc_registration_history"}},
        {"delete from omc_registration where id =58 and user_id=(select user_id from user where user_name='b')",
         K::Write, {"omc_registration"}},
        {"update a set x=(select max(y) from b)", K::Write, {"a"}},
        {"update user set last_login = NOW() , status = 1 where user_id = 5;", K::Write, {"user"}},
        {"update low_priority a join b on a.i=b.i set a.x=1", K::Write, {"a", "b"}},
        {"delete from removed_res_element where rem_id in (1,2)", K::Write, {"removed_res_element"}},
        {"delete r from res_groups r join wexl_group g on g.id=r.group_id where g.id=3", K::Write,
         {"res_groups", "wexl_group"}},
        {"truncate table wexl_alarms", K::Write, {"wexl_alarms"}},
        {"truncate sys_log", K::Write, {"sys_log"}},
        {"create table if not exists x1 (a int)", K::Write, {"x1"}},
        {"drop table if exists x2", K::Write, {"x2"}},
        {"rename table old_t to new_t", K::Write, {"old_t", "new_t"}},
        {"/* why */ update -- the card\n wexl_card set card_ip='1'", K::Write, {"wexl_card"}},
        {"call some_procedure()", K::Write, {}},
        {"start transaction;", K::Begin, {}},
        {"begin;", K::Begin, {}},
        {"commit;", K::Commit, {}},
        {"rollback", K::Rollback, {}},
        {"set transaction isolation level read committed;", K::Other, {}},
        {"use wexl", K::Other, {}},
    };
    for (const Case& c : cases) {
        const StatementTables got = statementTables(c.sql, true);
        EXPECT_EQ(got.kind, c.kind) << c.sql;
        EXPECT_EQ(got.tables, c.tables) << c.sql;
    }
}

// A delete counts what goes with its rows, and a write whose tables are not
// known counts every table; a read counts only what it names.
TEST(StatementTables, AWriteCountsItsCascadesAndAnUnknownWriteCountsEverything)
{
    const TableWrites::Mask userWrite = statementMask(statementTables("delete from user where user_id=3", false));
    EXPECT_TRUE((userWrite & TableWrites::slotOf("user_groups")).any());
    EXPECT_TRUE((userWrite & TableWrites::slotOf("user_bsi_system")).any());
    // An update deletes no row: nothing goes with it.
    EXPECT_EQ(statementMask(statementTables("update user set user_type=4 where user_id=3", false)),
              TableWrites::slotOf("user"));
    const TableWrites::Mask userRead = statementMask(statementTables("select * from user", true));
    EXPECT_EQ(userRead, TableWrites::slotOf("user"));
    EXPECT_EQ(statementMask(statementTables("call p()", false)), TableWrites::every());
    // Not watched: a read's tables are not even looked for.
    EXPECT_TRUE(statementTables("select * from region", false).tables.empty());
}

TEST(TableWrites, AReaderSeesAWriteOfATableItReadAndNoOther)
{
    TableWrites writes;
    const TableWrites::Mask region = TableWrites::slotOf("region");
    const TableWrites::Mask alarms = TableWrites::slotOf("wexl_alarms");
    EXPECT_NE(region, alarms) << "every table has a counter of its own";
    const TableWrites::Snapshot before = writes.snapshot();
    writes.note(alarms);
    EXPECT_TRUE(writes.unchangedSince(before, region));
    writes.note(region);
    EXPECT_FALSE(writes.unchangedSince(before, region));
    EXPECT_EQ(TableWrites::slotOf("REGION"), region);
}

// A commit made with the model let go: its tables read as changed to a
// reader that looks while it is in flight, whenever that reader took its
// snapshot, and after it landed to one whose snapshot was taken before; a
// reader waiting for the commits in flight goes on once they have landed.
TEST(TableWrites, ACommitInFlightReadsAsAChangeUntilItLandsAndAfter)
{
    TableWrites writes;
    const TableWrites::Mask card = TableWrites::slotOf("wexl_card");
    const TableWrites::Mask region = TableWrites::slotOf("region");
    const TableWrites::Mask alarms = TableWrites::slotOf("wexl_alarms");
    const TableWrites::Snapshot before = writes.snapshot();
    auto inFlight = std::make_unique<TableWrites::InFlight>(writes, card);
    const TableWrites::Snapshot during = writes.snapshot();
    EXPECT_TRUE(writes.anyInFlight());
    EXPECT_FALSE(writes.unchangedSince(before, card));
    EXPECT_FALSE(writes.unchangedSince(during, card)) << "a snapshot taken after the writes, before the commit";
    EXPECT_TRUE(writes.unchangedSince(during, region));
    EXPECT_FALSE(writes.waitLanded(card, std::chrono::milliseconds(20)));
    EXPECT_TRUE(writes.waitLanded(region, std::chrono::milliseconds(0))) << "only the tables in flight are waited for";
    // A table the unit writes after it let the model go is in flight too.
    EXPECT_TRUE(writes.waitLanded(alarms, std::chrono::milliseconds(0)));
    inFlight->widen(alarms);
    EXPECT_FALSE(writes.unchangedSince(during, alarms));
    EXPECT_FALSE(writes.waitLanded(alarms, std::chrono::milliseconds(0)));

    auto waiter =
        std::async(std::launch::async, [&] { return writes.waitLanded(card | alarms, std::chrono::seconds(10)); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    inFlight->end();
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    EXPECT_FALSE(writes.anyInFlight());
    EXPECT_FALSE(writes.unchangedSince(during, card)) << "landed after the snapshot";
    EXPECT_FALSE(writes.unchangedSince(during, alarms));
    EXPECT_TRUE(writes.unchangedSince(writes.snapshot(), card | alarms));
    inFlight->widen(region);  // nothing once landed
    EXPECT_TRUE(writes.waitLanded(region, std::chrono::milliseconds(0)));
    inFlight.reset();  // ending twice counts once
    const TableWrites::Snapshot after = writes.snapshot();
    EXPECT_TRUE(writes.unchangedSince(after, card | alarms | region));
    EXPECT_FALSE(writes.anyInFlight());
}

}  // namespace
