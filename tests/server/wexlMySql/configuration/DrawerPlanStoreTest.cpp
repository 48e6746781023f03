// Drawer plans stored whole, their territory, entries added to a named plan,
// the activation record and deletion.
#include <arpa/inet.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "drawerPlanFixture.h"

namespace {

class DrawerPlanStore : public DrawerPlanTest {
protected:
    // Entries of this source fail with an error other than a duplicate key.
    void refuseSource(unsigned src)
    {
        // The trigger fires for this one source, so entries placed before it in a message are
        // accepted first. That is how the tests reach a failure halfway through a store.
        exec("create trigger refuse_entry before insert on drawer_plan for each row if new.src_res = " +
             std::to_string(src) + " then signal sqlstate '45000' set message_text = 'refused'; end if");
    }
};

TEST_F(DrawerPlanStore, ANewPlanWithoutEntriesHasNoTerritoryAndItsIdComesBackInNetworkOrder)
{
    auto msg = planMsg("empty", {});
    // An id of 0 asks for a new plan. The call writes the new id back in network order, so it must
    // be converted before it is compared with the table.
    uint32_t wire = 0;
    ASSERT_EQ(db_.SetDrawerPlanListMsg(2, wire, msg->plan), 0);
    const long id = number("select plan_id from drawer_plan_properties where plan_name = 'empty'");
    EXPECT_EQ(wire, htonl(static_cast<uint32_t>(id)));
    // Adding 0 turns the enum into its index, and 1 is the value for no territory. The last two
    // fields are the user who stored the plan and the time from the message.
    EXPECT_EQ(scalar("select concat(terr_type+0,':',terr_id,':',psap_id,':',county_id,':',region_id,':',"
                     "last_modify_user,':',unix_timestamp(last_modify_time)) from drawer_plan_properties"),
              "1:0:0:0:0:2:1700000000");
    EXPECT_EQ(count("drawer_plan"), 0);
}

TEST_F(DrawerPlanStore, ATakenNameIsRefusedAndNothingIsStored)
{
    newPlan("first", {{0, 11, 21}});
    uint32_t wire = 0;
    auto msg = planMsg("first", {{0, 12, 21}});
    EXPECT_EQ(db_.SetDrawerPlanListMsg(2, wire, msg->plan), -107);
    // The id stays 0 after a refusal, so the caller cannot take the plan for a stored one.
    EXPECT_EQ(wire, 0u);
    EXPECT_EQ(count("drawer_plan_properties"), 1);
    EXPECT_EQ(count("drawer_plan"), 1);
    EXPECT_EQ(count("drawer_plan", "src_res = 12"), 0);
}

TEST_F(DrawerPlanStore, AnUnknownIdIsRefusedAndChangesNothing)
{
    const uint32_t id = newPlan("known", {{0, 11, 21}});
    uint32_t wire = htonl(id + 50);
    auto msg = planMsg("other", {{0, 12, 21}});
    EXPECT_EQ(db_.SetDrawerPlanListMsg(2, wire, msg->plan), -106);
    EXPECT_EQ(wire, htonl(id + 50));
    // rowsOf writes each row as source/index-destination/index:type. The type is the enum index,
    // one of 1, 2 or 3 for the message types -1, 0 and 1, so a connection of type 0 ends in 2.
    EXPECT_EQ(rowsOf(id), "11/0-21/0:2");
    EXPECT_EQ(count("drawer_plan_properties", "plan_name = 'other'"), 0);
}

TEST_F(DrawerPlanStore, TheSameValuesAgainStoreAndRewriteTheRows)
{
    uint32_t id = newPlan("again", {{0, 11, 21}});
    const uint32_t kept = id;
    // The plan keeps its own name, which must not count as taken. MySQL reports no affected row
    // when an update changes nothing, so that must not be read as a missing plan either. The
    // connection rows are replaced in any case.
    EXPECT_EQ(store(*planMsg("again", {{1, 12, 31}, {-1, 41, 0}}), id), 0);
    EXPECT_EQ(id, kept);
    EXPECT_EQ(rowsOf(id), "12/0-31/0:3,41/0-0/0:1");
    EXPECT_EQ(count("drawer_plan_properties"), 1);
}

TEST_F(DrawerPlanStore, AnUpdateReplacesNameCommentAndTime)
{
    uint32_t id = newPlan("before", {{0, 11, 21}});
    // bob has no rights on the plan's resources: he may not replace it.
    EXPECT_EQ(store(*planMsg("after", {{0, 11, 21}}, "changed", 1700000500), id, 3), -84);
    // Name, comment, user and time are checked together, because a refusal must leave the whole
    // plan as it was and not just its rows.
    EXPECT_EQ(scalar("select concat(plan_name,':',comment,':',last_modify_user,':',unix_timestamp(last_modify_time)) "
                     "from drawer_plan_properties"),
              "before:c:2:1700000000");
    EXPECT_EQ(rowsOf(id), "11/0-21/0:2");
    EXPECT_EQ(store(*planMsg("after", {{0, 11, 21}}, "changed", 1700000500), id, 4), 0);
    EXPECT_EQ(scalar("select concat(plan_name,':',comment,':',last_modify_user,':',unix_timestamp(last_modify_time)) "
                     "from drawer_plan_properties"),
              "after:changed:4:1700000500");
}

TEST_F(DrawerPlanStore, RepeatedFirstGenerationEntriesKeepTheTypeOfTheFirst)
{
    // The second entry repeats the pair 11-21 with another type and is dropped without an error,
    // so type 1 stays and is shown as 3. Adding to a named plan works the other way round: there
    // the later type wins.
    const uint32_t id = newPlan("repeat", {{1, 11, 21}, {0, 11, 21}, {0, 12, 21}});
    EXPECT_EQ(rowsOf(id), "11/0-21/0:3,12/0-21/0:2");
}

TEST_F(DrawerPlanStore, AFirstGenerationEntryThatFailsRollsTheWholeStoreBack)
{
    uint32_t id = newPlan("kept", {{0, 11, 21}});
    refuseSource(666);
    // By the time source 666 fails, the name has been changed and the old rows replaced. The
    // rollback must bring both back.
    EXPECT_EQ(store(*planMsg("renamed", {{0, 12, 21}, {0, 666, 41}}), id), -2);
    EXPECT_EQ(rowsOf(id), "11/0-21/0:2");
    EXPECT_EQ(scalar("select plan_name from drawer_plan_properties"), "kept");
    // For a new plan the rollback also takes back the properties row, and the caller's id stays 0.
    uint32_t fresh = 0;
    EXPECT_EQ(store(*planMsg("fresh", {{0, 666, 41}}), fresh), -2);
    EXPECT_EQ(fresh, 0u);
    EXPECT_EQ(count("drawer_plan_properties"), 1);
}

TEST_F(DrawerPlanStore, ACollidingIndexedEntryFailsTheStoreAndTheOldPlanStands)
{
    // The same two resources may appear twice as long as their logical indexes differ.
    uint32_t id = newPlanVer2("indexed", {{0, 11, 21, 1, 2}, {0, 11, 21, 3, 4}});
    EXPECT_EQ(rowsOf(id), "11/1-21/2:2,11/3-21/4:2");
    // Here the indexes match as well and only the type differs, so the second entry hits the key
    // of the first. This generation throws a Cerror instead of dropping the repeat, and the old
    // rows and the old name must survive it.
    auto msg = planMsgVer2("changed", {{0, 12, 31, 1, 1}, {1, 12, 31, 1, 1}});
    EXPECT_THROW(storeVer2(*msg, id), Cerror);
    EXPECT_EQ(rowsOf(id), "11/1-21/2:2,11/3-21/4:2");
    EXPECT_EQ(scalar("select plan_name from drawer_plan_properties"), "indexed");
}

TEST_F(DrawerPlanStore, QuotesAndBackslashesComeBackAsTyped)
{
    const std::string name = "a\"b\\c'd";
    const std::string comment = "x\\\"y' z\\";
    uint32_t id = 0;
    ASSERT_EQ(store(*planMsg(name, {}, comment), id), 0);
    auto general = zeroed<DrawerPlanGeneralPropExt>();
    ASSERT_EQ(db_.FillDrawerPlanGeneralProp(id, *general), 0);
    EXPECT_EQ(std::string(general->planName), name);
    EXPECT_EQ(std::string(general->comment), comment);
    unsigned long found = 0;
    char field[20] = {};
    std::strncpy(field, name.c_str(), sizeof(field) - 1);
    EXPECT_EQ(db_.getDrawerPlanIDByName(field, found), 0);
    EXPECT_EQ(found, id);
}

TEST_F(DrawerPlanStore, AnUnterminatedCommentIsReadUpTo79Characters)
{
    auto msg = planMsg("long", {});
    std::memset(msg->plan.general.comment, 'x', sizeof(msg->plan.general.comment));
    // The field behind the comment is filled too, so there is no NUL to stop at. A read that went
    // too far would show up as a 'y' in the stored text.
    std::memset(msg->plan.general.reserved, 'y', sizeof(msg->plan.general.reserved));
    uint32_t wire = 0;
    ASSERT_EQ(db_.SetDrawerPlanListMsg(2, wire, msg->plan), 0);
    EXPECT_EQ(scalar("select comment from drawer_plan_properties"), std::string(79, 'x'));
}

TEST_F(DrawerPlanStore, ATimeThatCannotBeConvertedStoresTheDatabaseClock)
{
    uint32_t id = 0;
    // 0xFFFFFFFF is 4294967295, far beyond a signed 32-bit time. The store still succeeds and
    // takes the current time of the database.
    ASSERT_EQ(store(*planMsg("late", {}, "c", 0xFFFFFFFFu), id), 0);
    // The two clock readings are taken at different moments, so a difference of up to 60 seconds
    // in either direction is accepted.
    EXPECT_LE(std::labs(number("select unix_timestamp(last_modify_time) - unix_timestamp(now()) from "
                               "drawer_plan_properties")),
              60);
}

// --- territory ---

struct TerritoryCase {
    const char* name;
    std::vector<PlanEntry> entries;
    const char* expected;  // terr_type:terr_id:psap:county:region
    friend void PrintTo(const TerritoryCase& c, std::ostream* os) { *os << c.name; }
};

class PlanTerritory : public DrawerPlanTest, public ::testing::WithParamInterface<TerritoryCase> {};

TEST_P(PlanTerritory, FollowsTheEndpointsCards)
{
    // No territory is passed in: storing the plan works it out from the endpoints, and the query
    // below reads the result.
    const uint32_t id = newPlan("t", GetParam().entries);
    EXPECT_EQ(scalar("select concat(terr_type+0,':',terr_id,':',psap_id,':',county_id,':',region_id) from "
                     "drawer_plan_properties where plan_id = " + std::to_string(id)),
              GetParam().expected);
}

// The territory is the smallest one that holds every endpoint, and the levels below it stay 0.
// Resources 11 and 31 share county 10 but no PSAP, which gives 3:10:0:10:5. One endpoint on a
// deleted resource leaves the whole plan without a territory, even when the other three are all in
// PSAP 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanTerritory,
    ::testing::Values(TerritoryCase{"OnePsap", {{0, 11, 21}, {1, 12, 11}}, "4:100:100:10:5"},
                      TerritoryCase{"TwoPsapsOfOneCounty", {{0, 11, 31}}, "3:10:0:10:5"},
                      TerritoryCase{"TwoCountiesOfOneRegion", {{0, 11, 41}}, "2:5:0:0:5"},
                      TerritoryCase{"OneEndpointOnADeletedResource", {{0, 11, 21}, {0, 12, 99}}, "1:0:0:0:0"},
                      TerritoryCase{"NoRows", {}, "1:0:0:0:0"}),
    [](const ::testing::TestParamInfo<TerritoryCase>& info) { return info.param.name; });

// --- entries added to a named plan ---

bool inTransaction(SqlFunctiond& db)
{
    // The variable belongs to the session, so it must be read on the connection that the calls
    // under test use.
    mysqlpp::Query query = db.connection().query("select @@in_transaction");
    return std::string(query.store()[0][0].c_str()) == "1";
}

TEST_F(DrawerPlanStore, AddingToANameThatNamesNoPlanOpensNoTransaction)
{
    const uint32_t id = newPlan("real", {{0, 11, 21}});
    auto msg = planMsg("ghost", {{0, 12, 21}});
    // The id passed is that of the existing plan "real", but the name decides. "ghost" names no
    // plan, so the result is -106 and the rows of "real" stay as they were.
    EXPECT_EQ(db_.SetDrawerPlanExtListMsg(2, id, msg->plan), -106);
    EXPECT_FALSE(inTransaction(db_));
    auto ver2 = planMsgVer2("ghost", {{0, 12, 21, 1, 1}});
    EXPECT_EQ(db_.SetDrawerPlanExtListMsgVer2Sub0(2, id, ver2->plan), -106);
    EXPECT_FALSE(inTransaction(db_));
    EXPECT_EQ(rowsOf(id), "11/0-21/0:2");
}

TEST_F(DrawerPlanStore, AddingKeepsTheRowsAndUpdatesARepeatedConnection)
{
    const uint32_t id = newPlan("grow", {{0, 11, 21}});
    auto msg = planMsg("grow", {{1, 11, 21}, {0, 12, 31}});
    // 9999 belongs to no plan and does no harm, because the plan is found by its name.
    EXPECT_EQ(db_.SetDrawerPlanExtListMsg(2, 9999, msg->plan), 0);
    // The repeated pair 11-21 takes the new type, so its 2 becomes 3, and 12-31 is added beside
    // it.
    EXPECT_EQ(rowsOf(id), "11/0-21/0:3,12/0-31/0:2");
    // An addition is a change: the plan's time moved on, and the logical-index
    // generation must send the time it read. Resource 31 lies outside alice's
    // full rights: root adds the next ones.
    const uint32_t changed = static_cast<uint32_t>(
        number("select unix_timestamp(last_modify_time) from drawer_plan_properties where plan_id=" +
               std::to_string(id)));
    auto ver2 = planMsgVer2("grow", {{0, 41, 11, 2, 3}}, "c", changed);
    EXPECT_EQ(db_.SetDrawerPlanExtListMsgVer2Sub0(2, 0, ver2->plan), -84);
    // The very message refused for alice is accepted from root. The refusal must therefore not
    // have moved the plan's time, or the time sent here would no longer match.
    EXPECT_EQ(db_.SetDrawerPlanExtListMsgVer2Sub0(4, 0, ver2->plan), 0);
    EXPECT_EQ(rowsOf(id), "11/0-21/0:3,12/0-31/0:2,41/2-11/3:2");
    // Adding no entries is a success, and it must not leave a transaction open on the connection.
    auto none = planMsg("grow", {});
    EXPECT_EQ(db_.SetDrawerPlanExtListMsg(4, 0, none->plan), 0);
    EXPECT_FALSE(inTransaction(db_));
}

TEST_F(DrawerPlanStore, MoreThan750EntriesStopAt750)
{
    const uint32_t id = newPlan("big", {});
    std::vector<PlanEntry> entries;
    // The sources run from 1000 to 1750. The 751st entry is the one with 1750, and it is left out
    // while the call still returns 0.
    for (unsigned i = 0; i < 751; ++i) entries.push_back({0, 1000 + i, 2000});
    auto msg = planMsg("big", entries);
    EXPECT_EQ(db_.SetDrawerPlanExtListMsg(2, 0, msg->plan), 0);
    EXPECT_EQ(count("drawer_plan", "plan_id = " + std::to_string(id)), 750);
    EXPECT_EQ(count("drawer_plan", "src_res = 1750"), 0);
}

TEST_F(DrawerPlanStore, TheThirdOfFiveFailingRollsBackTheTwoStoredBefore)
{
    const uint32_t id = newPlan("five", {{0, 11, 21}});
    refuseSource(666);
    // The pairs 1-2 and 3-4 are inserted before 666 is refused. They must disappear again, and the
    // last two pairs must not be stored either.
    auto msg = planMsg("five", {{0, 1, 2}, {0, 3, 4}, {0, 666, 6}, {0, 7, 8}, {0, 9, 10}});
    EXPECT_EQ(db_.SetDrawerPlanExtListMsg(2, 0, msg->plan), -2);
    EXPECT_EQ(rowsOf(id), "11/0-21/0:2");
    EXPECT_FALSE(inTransaction(db_));
}

TEST_F(DrawerPlanStore, TheLastActivationIsRecorded)
{
    const uint32_t id = newPlan("run", {{0, 11, 21}});
    const unsigned long first = 1700001000, second = 1700002000;
    EXPECT_EQ(db_.SetLastActivateUser(2, id, first), 0);
    EXPECT_EQ(db_.SetLastActivateUser(3, id, second), 0);
    EXPECT_EQ(scalar("select concat(last_activate_user,':',unix_timestamp(last_activate_time)) from "
                     "drawer_plan_properties"),
              "3:1700002000");
    // A plan that does not exist is no error here: the result is 0 and no row changes.
    EXPECT_EQ(db_.SetLastActivateUser(3, id + 7, first), 0);
    EXPECT_EQ(count("drawer_plan_properties", "last_activate_user = 3"), 1);
}

TEST_F(DrawerPlanStore, DeletingClearsAllThreeTablesOfThatPlanOnly)
{
    // This plan has two connection rows, so the deletion must take more than one row from that
    // table.
    const uint32_t gone = newPlan("gone", {{0, 11, 21}, {-1, 12, 0}});
    const uint32_t kept = newPlan("kept", {{0, 11, 21}});
    // The activation rows are inserted by hand for both plans, so that the third table also has
    // something to delete and something to keep.
    exec("insert into drawer_plan_activate (plan_id) values (" + std::to_string(gone) + "), (" +
         std::to_string(kept) + ")");
    db_.DeleteDrawerPlan(gone);
    for (const char* table : {"drawer_plan_properties", "drawer_plan", "drawer_plan_activate"}) {
        EXPECT_EQ(count(table, "plan_id = " + std::to_string(gone)), 0) << table;
        EXPECT_EQ(count(table, "plan_id = " + std::to_string(kept)), 1) << table;
    }
    // Deleting an id that names no plan leaves the remaining plan alone.
    db_.DeleteDrawerPlan(gone + 100);
    EXPECT_EQ(count("drawer_plan_properties"), 1);
}

}  // namespace
