// Deleting territory entries: refused while something refers to them, the id
// recorded in the removed-id pool in the same transaction, and a region's
// site rows removed with it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "territoryEditFixture.h"

namespace {

// Deletes territory rows through four db_ methods and checks the reply, the table and the
// removed-id pool together. A DeleteKind names the table, its id column and the message id;
// TerritoryDelete::remove builds the message from it and picks the method, and rows and poolOf
// derive what to query afterwards. SetUp leaves row 1 of each table in use and row 2 free, which
// decides whether a delete is refused or goes through. The remaining tests cover site rows, an id
// already in the pool and a pool that rejects the insert.
struct DeleteKind {
    const char* table;
    // Kept apart from the table name because organization uses org_id and so breaks the pattern of
    // table plus "_id".
    const char* idColumn;
    unsigned char msgId;
    friend void PrintTo(const DeleteKind& k, std::ostream* os) { *os << k.table; }
};

const DeleteKind kPsap{"psap", "psap_id", 4};
const DeleteKind kCounty{"county", "county_id", 7};
const DeleteKind kRegion{"region", "region_id", 10};
const DeleteKind kOrganization{"organization", "org_id", 16};

class TerritoryDelete : public TerritoryEditTest {
protected:
    // Region 1 > county 1 > PSAP 1 with card 1 of organization 1; region 2,
    // county 2, PSAP 2 and organization 2 are unused.
    void SetUp() override
    {
        // Parents are inserted before the rows that name them: regions, counties, PSAPs, then the
        // card.
        TerritoryEditTest::SetUp();
        region(1);
        region(2);
        county(1, 1);
        county(2, 1);
        psap(1, 1);
        psap(2, 1);
        organization(1);
        organization(2);
        // This one card keeps both PSAP 1 and organization 1 in use.
        exec("insert into wexl_card (card_id, psap_id, organization_id) values (1, 1, 1)");
    }
    void TearDown() override
    {
        // A trigger belongs to the schema and would outlive the test's rows, making later county
        // deletes fail. Dropping it here also covers a test that stopped at an assertion; "if
        // exists" serves the tests that made none.
        exec("drop trigger if exists refuse_removed_id");
        TerritoryEditTest::TearDown();
    }

    // Hands the message back through msg so that callers can look at the time in the reply after
    // the call.
    int remove(const DeleteKind& k, unsigned short id, AddModifyTerrConfigMsg& msg)
    {
        msg = terrMsg(k.msgId, id, "");
        int result = 0;
        switch (k.msgId) {
        case 4: result = db_.deletePSAPFromTheDB(msg); break;
        case 7: result = db_.deleteCountyFromTheDB(msg); break;
        case 10: result = db_.deleteRegionFromTheDB(msg); break;
        // Takes kOrganization, whose id is 16; a new DeleteKind needs its own case or it would end
        // up here.
        default: result = db_.deleteOrganizationFromTheDB(msg); break;
        }
        EXPECT_EQ(msg.result, result) << "the result byte carries the result";
        return result;
    }
    long rows(const DeleteKind& k, unsigned short id)
    {
        // Yields a fragment such as "county where county_id = 2", which count completes into a
        // query.
        return count(std::string(k.table) + " where " + k.idColumn + " = " + std::to_string(id));
    }
    std::string poolOf(const DeleteKind& k) { return std::string("removed_") + k.table; }
};

struct DeleteCase {
    DeleteKind kind;
    unsigned short id;
    int expected;
    const char* why;
    friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.kind.table << " " << c.why; }
};

class DeleteEntry : public TerritoryDelete, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteEntry, DeletedOnlyWhenNothingRefersToIt)
{
    const DeleteCase c = GetParam();
    AddModifyTerrConfigMsg msg;

    EXPECT_EQ(remove(c.kind, c.id, msg), c.expected);

    if (c.expected == 0) {
        EXPECT_EQ(rows(c.kind, c.id), 0);
        // Comparing the whole pool with one id, for example "2", also rules out extra entries.
        EXPECT_EQ(pool(poolOf(c.kind)), std::to_string(c.id));
        EXPECT_EQ(number("select user_id from " + poolOf(c.kind)), 1) << "recorded under user 1";
        EXPECT_NE(msg.time, 0u) << "the reply carries the database clock";
    } else {
        // After -39 there was no row to begin with, so 0 are expected; after -46 the refused row
        // must still be there, so 1.
        EXPECT_EQ(rows(c.kind, c.id), c.expected == -39 ? 0 : 1);
        EXPECT_EQ(pool(poolOf(c.kind)), "") << "nothing recorded";
        EXPECT_EQ(msg.time, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Deletes, DeleteEntry,
                         ::testing::Values(DeleteCase{kPsap, 2, 0, "unused"},
                                           DeleteCase{kPsap, 1, -46, "a card is in it"},
                                           DeleteCase{kPsap, 9, -39, "no such row"},
                                           DeleteCase{kCounty, 2, 0, "unused"},
                                           DeleteCase{kCounty, 1, -46, "it holds PSAPs"},
                                           DeleteCase{kCounty, 9, -39, "no such row"},
                                           DeleteCase{kRegion, 2, 0, "unused"},
                                           DeleteCase{kRegion, 1, -46, "it holds counties"},
                                           DeleteCase{kRegion, 9, -39, "no such row"},
                                           DeleteCase{kOrganization, 2, 0, "unused"},
                                           DeleteCase{kOrganization, 1, -46, "a card belongs to it"},
                                           DeleteCase{kOrganization, 9, -39, "no such row"}));

TEST_F(TerritoryDelete, ARegionTakesItsSiteRowsOfEveryVersion)
{
    version(2);
    // A site's id equals its region's id, so regions 1 and 2 both have a row in each version.
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name) values (1, 1, 'S1'), "
         "(2, 1, 'S1'), (1, 2, 'S2'), (2, 2, 'S2')");
    AddModifyTerrConfigMsg msg;

    // Region 1 holds counties 1 and 2, so the refusal must come without its site rows having been
    // removed.
    EXPECT_EQ(remove(kRegion, 1, msg), -46);
    EXPECT_EQ(remove(kRegion, 2, msg), 0);

    EXPECT_EQ(scalar("select group_concat(concat(sys_params_version, ':', site_id) order by sys_params_version, "
                     "site_id) from wexl_system_sites where site_id < 2000"),
              "1:1,2:1")
        << "the refused region keeps its sites";
}

TEST_F(TerritoryDelete, AnIdRecordedAlreadyIsRefreshed)
{
    // The old entry under user 9 must be overwritten: a plain second insert could fail on the
    // duplicate id or leave the stale time in place.
    exec("insert into removed_county (rem_id, remove_time, user_id) values (2, '2020-01-01 00:00:00', 9)");
    AddModifyTerrConfigMsg msg;

    EXPECT_EQ(remove(kCounty, 2, msg), 0);

    EXPECT_EQ(count("removed_county where rem_id = 2 and user_id = 1 and remove_time > '2020-01-01'"), 1);
}

TEST_F(TerritoryDelete, ARowWhoseIdCannotBeRecordedStays)
{
    // The pool refuses every new row, as a full or broken table would.
    exec("create trigger refuse_removed_id before insert on removed_county for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    AddModifyTerrConfigMsg msg;

    // Nothing refers to county 2, so the pool's rejection is the one reason for the failure. The
    // error ends as -2 in the reply, not as an exception.
    EXPECT_EQ(remove(kCounty, 2, msg), -2);

    EXPECT_EQ(rows(kCounty, 2), 1) << "rolled back: the id is not lost";
    EXPECT_EQ(pool("removed_county"), "");
}

}  // namespace
