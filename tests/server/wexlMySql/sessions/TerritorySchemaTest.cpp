// The keys of the territory tables that the territory result codes come from:
// unique names (duplicate location name), parents that must exist (no
// referenced territory / territory doesn't exist) and rows still referred to
// (territory in use).
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dbErrors.h"
#include "territoryTestFixture.h"

namespace {

// Runs single SQL statements against seeded territory rows and checks which kind of key error
// MySQL answers with. The error number from errorOf goes through classify, which uses the dberr
// predicates to reduce it to an Outcome, and that is compared with the case's expectation. The
// cases are grouped by the key they hit: unique names, missing parents and rows still in use.
// Further tests cover how ids are assigned and that updates move last_modify.
enum class Outcome { Accepted, DuplicateName, MissingParent, InUse };

// The numbers in the texts are the territory result codes that each kind of key error leads to.
const char* outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Accepted: return "accepted";
    case Outcome::DuplicateName: return "duplicate (-72)";
    case Outcome::MissingParent: return "missing parent (-65/-47)";
    case Outcome::InUse: return "in use (-46)";
    }
    // The switch has no default, so a value outside the enum ends up here.
    return "?";
}

// Zero means the statement succeeded. An error that none of the predicates knows is recorded as a
// failure on the spot, so the Accepted returned after it cannot let a case pass by accident.
Outcome classify(unsigned int error)
{
    if (error == 0) return Outcome::Accepted;
    if (dberr::isDuplicateKey(error)) return Outcome::DuplicateName;
    if (dberr::isMissingParent(error)) return Outcome::MissingParent;
    if (dberr::isStillReferenced(error)) return Outcome::InUse;
    ADD_FAILURE() << "unexpected MySQL error " << error;
    return Outcome::Accepted;
}

// One statement to run on the seeded rows and the kind of answer expected from it.
struct KeyCase {
    const char* label;
    const char* statement;
    Outcome outcome;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.label << " -> " << outcomeName(c.outcome); }
};

// One region North (1) with county Alachua (10), PSAP Gainesville (100) and a
// card in it (7) of organization Fire (5); an empty region West (2) with site
// rows in the seeded version.
class TerritoryKeys : public TerritoryTest, public ::testing::WithParamInterface<KeyCase> {
protected:
    // Rows go in from parent to child (region, county, PSAP, card), since the foreign keys tested
    // below would refuse a child whose parent is not there yet.
    void SetUp() override
    {
        TerritoryTest::SetUp();
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1), (2, 'West', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        // This card is what keeps both PSAP 100 and organization 5 in use.
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (7, '10.1.2.3', 100, 5)");
        // Clearing site 2 first leaves exactly one site row for it after the insert. It has the
        // same number as region West, which the last InUse case deletes.
        exec("delete from wexl_system_sites where site_id = 2");
        exec("insert into wexl_system_sites (sys_params_version, site_id, site_name) values (1, 2, 'West')");
    }
    void TearDown() override
    {
        // Site rows added here are removed by this class itself, before the base class cleans up.
        exec("delete from wexl_system_sites where site_id = 2");
        TerritoryTest::TearDown();
    }
};

TEST_P(TerritoryKeys, StatementGivesTheErrorTheResultCodeComesFrom)
{
    const KeyCase& c = GetParam();
    // EXPECT_EQ compares pointers here. That works because equal outcomes return the same literal
    // from outcomeName, and a mismatch prints readable text rather than enum numbers.
    EXPECT_EQ(outcomeName(classify(errorOf(c.statement))), outcomeName(c.outcome));
}

// The inserts pass id 0, which requests a fresh id, so the primary key cannot be the one that
// collides and the error must come from the name. The rename shows that updates are held to the
// same key. The last case fixes that name comparison is case-sensitive: "fire" is accepted next to
// "Fire".
INSTANTIATE_TEST_SUITE_P(
    Names, TerritoryKeys,
    ::testing::Values(
        KeyCase{"second organization Fire", "insert into organization set org_id = 0, org_name = \"Fire\"",
                Outcome::DuplicateName},
        KeyCase{"second region North", "insert into region set region_id = 0, region_name = \"North\", state_id = 1",
                Outcome::DuplicateName},
        KeyCase{"second county Alachua",
                "insert into county set county_id = 0, county_name = \"Alachua\", last_modify = NULL, region_id = 1",
                Outcome::DuplicateName},
        KeyCase{"second PSAP Gainesville", "insert into psap set psap_id = 0, psap_name = \"Gainesville\", county_id = 10",
                Outcome::DuplicateName},
        KeyCase{"rename a region to another's name", "update region set region_name = \"North\" where region_id = 2",
                Outcome::DuplicateName},
        KeyCase{"names differing in case are different names",
                "insert into organization set org_id = 0, org_name = \"fire\"", Outcome::Accepted}));

// Each refused statement has a single bad reference. The two card inserts, for example, pair PSAP
// 999 with organization 5 and PSAP 100 with organization 999, so each tests one foreign key alone.
// The accepted county in region 2 is the counterpart that shows the insert itself is valid.
INSTANTIATE_TEST_SUITE_P(
    Parents, TerritoryKeys,
    ::testing::Values(
        KeyCase{"region of a missing state", "insert into region set region_id = 0, region_name = \"East\", state_id = 99",
                Outcome::MissingParent},
        KeyCase{"county of a missing region",
                "insert into county set county_id = 0, county_name = \"Dade\", region_id = 999", Outcome::MissingParent},
        KeyCase{"PSAP of a missing county", "insert into psap set psap_id = 0, psap_name = \"Miami\", county_id = 999",
                Outcome::MissingParent},
        KeyCase{"move a county to a missing region", "update county set region_id = 999 where county_id = 10",
                Outcome::MissingParent},
        KeyCase{"card in a missing PSAP",
                "insert into wexl_card (card_id, psap_id, organization_id) values (8, 999, 5)", Outcome::MissingParent},
        KeyCase{"card of a missing organization",
                "insert into wexl_card (card_id, psap_id, organization_id) values (8, 100, 999)",
                Outcome::MissingParent},
        KeyCase{"county of an existing region",
                "insert into county set county_id = 0, county_name = \"Dade\", region_id = 2", Outcome::Accepted}));

// Every delete but the last targets a row that a child still points to, and the database must
// refuse it rather than cascade. Region 2 has no county, and its site row does not count as a
// reference, so that delete goes through.
INSTANTIATE_TEST_SUITE_P(
    InUse, TerritoryKeys,
    ::testing::Values(KeyCase{"region with a county", "delete from region where region_id = 1", Outcome::InUse},
                      KeyCase{"county with a PSAP", "delete from county where county_id = 10", Outcome::InUse},
                      KeyCase{"PSAP with a card", "delete from psap where psap_id = 100", Outcome::InUse},
                      KeyCase{"organization with a card", "delete from organization where org_id = 5", Outcome::InUse},
                      KeyCase{"state with a region", "delete from state where state_id = 1", Outcome::InUse},
                      KeyCase{"region with only site rows", "delete from region where region_id = 2",
                              Outcome::Accepted}));

using TerritoryRows = TerritoryTest;

// Id 0 asks for the next auto-increment id; explicit ids use the whole
// unsigned 16-bit range.
TEST_F(TerritoryRows, IdZeroTakesTheNextIdAndExplicitIdsAreUnsigned)
{
    // The next id follows the highest one used, not the latest: after 40000 and then 9 it is
    // 40001. A signed 16-bit column could not hold either 40000 or 40001.
    exec("insert into organization (org_id, org_name) values (40000, 'Mid'), (9, 'Low')");
    mysqlpp::Connection& session = db_.connection();
    session.query("insert into organization set user_id = 1 ,org_id = 0,org_name = \"Auto\";").store();
    // LAST_INSERT_ID is kept per session, so it has to be asked on the connection that did the
    // insert.
    mysqlpp::StoreQueryResult id = session.query("select LAST_INSERT_ID();").store();
    ASSERT_EQ(id.num_rows(), 1u);
    EXPECT_EQ(static_cast<unsigned long>(id[0][0]), 40001ul);
    EXPECT_EQ(scalar("select org_name from organization where org_id = 40001"), "Auto");
    // The top of the range comes last, because after 65535 auto-increment has no higher id left to
    // give.
    EXPECT_EQ(errorOf("insert into organization set org_id = 65535, org_name = \"Top\""), 0u);
}

// The table whose time is checked and the update that should move it.
struct ModifyCase {
    const char* table;
    const char* change;
    friend void PrintTo(const ModifyCase& c, std::ostream* os) { *os << c.table; }
};

class TerritoryLastModify : public TerritoryTest, public ::testing::WithParamInterface<ModifyCase> {};

// The changed-since reports rely on every change moving last_modify.
TEST_P(TerritoryLastModify, EveryChangeMovesTheChangeTime)
{
    // The whole chain is seeded for every case, as a PSAP needs its county and a county its
    // region. Each table then has one row, so the updates need no where clause and the expected
    // count is 1.
    exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
    exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
    exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
    exec("insert into organization (org_id, org_name) values (5, 'Fire')");
    const ModifyCase& c = GetParam();
    // Naming last_modify explicitly sets it to a known past time, so only the following change can
    // bring it past that date.
    exec(std::string("update ") + c.table + " set last_modify = '2020-01-01 00:00:00'");
    exec(c.change);
    EXPECT_EQ(number(std::string("select count(*) from ") + c.table + " where last_modify > '2020-01-01 00:00:00'"),
              1);
}

// The new names differ from the seeded ones, since MySQL treats an update that writes the same
// values as no change. The PSAP case covers columns other than the name.
INSTANTIATE_TEST_SUITE_P(
    Tables, TerritoryLastModify,
    ::testing::Values(ModifyCase{"organization", "update organization set org_name = 'Fire Dept'"},
                      ModifyCase{"region", "update region set region_name = 'Northern'"},
                      ModifyCase{"county", "update county set county_name = 'Alachua Co'"},
                      ModifyCase{"psap", "update psap set latitude = 29.5, longitude = -82.5, bandwidth = 640"}));

}  // namespace
