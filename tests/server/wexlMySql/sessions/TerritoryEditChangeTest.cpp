// Renaming territory entries, repositioning PSAPs, renaming region sites and
// moving a county to another region.
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>

#include "Cerror.h"
#include "liveModelTypes.h"
#include "territoryEditFixture.h"

namespace {

// Sends territory edits to db_ and compares both the returned code and the rows left behind.
// TerritoryChange seeds two rows per table, and the parameterised fixtures add a case struct
// holding the input and the expected outcome. Renames and PSAP edits travel as a message through
// ModifyLocationIntoTheDBParser, which also writes its result and time back into that message;
// region sites and county moves are called directly. Expected values lean on the seeded rows, so a
// change to SetUp has to be carried into the case tables.
class TerritoryChange : public TerritoryEditTest {
protected:
    // Has to equal the literal 7 in SetUp's update: the sameNameSameUser cases count on an edit by
    // this user finding nothing to change.
    static constexpr unsigned short kUser = 7;

    // Rows 1 "Alpha" and 2 "Beta" in each table, last changed by kUser.
    void SetUp() override
    {
        TerritoryEditTest::SetUp();
        region(1, "Alpha");
        region(2, "Beta");
        county(1, 1, "Alpha");
        county(2, 1, "Beta");
        // Written out in SQL because position and bandwidth matter here: 1.5, 2.5 and 64 are what
        // the refused PsapEdit cases expect to find again.
        exec("insert into psap (psap_id, psap_name, county_id, latitude, longitude, bandwidth) values "
             "(1, 'Alpha', 1, 1.5, 2.5, 64), (2, 'Beta', 1, 3.5, 4.5, 64)");
        organization(1, "Alpha");
        organization(2, "Beta");
        for (const char* t : {"region", "county", "psap", "organization"})
            exec(std::string("update ") + t + " set user_id = 7");
    }
};

// --- renames ---

struct RenameCase {
    const char* name;
    unsigned char msgId;
    const char* table;
    unsigned short id;
    const char* newName;
    int expected;
    // True when the reply must carry a non-zero time; an accepted edit that changes nothing leaves
    // it at 0.
    bool timeWritten;
    friend void PrintTo(const RenameCase& c, std::ostream* os) { *os << c.table << " " << c.name; }
};

class Rename : public TerritoryChange, public ::testing::WithParamInterface<RenameCase> {
protected:
    // Folds the table into one string ordered by id, such as "1=Alpha,2=Beta", so a change to the
    // wrong row shows as well. The organization table needs its own branch because its columns
    // start with org_.
    std::string names()
    {
        const std::string t = GetParam().table;
        const std::string id = t == "organization" ? "org_id" : t + "_id";
        const std::string name = t == "organization" ? "org_name" : t + "_name";
        return scalar("select group_concat(concat(" + id + ", '=', " + name + ") order by " + id + ") from " + t);
    }
};

TEST_P(Rename, ResultsAndRows)
{
    const RenameCase c = GetParam();
    AddModifyTerrConfigMsg msg = terrMsg(c.msgId, c.id, c.newName);

    EXPECT_EQ(db_.ModifyLocationIntoTheDBParser(msg, kUser), c.expected);

    EXPECT_EQ(msg.result, c.expected);
    EXPECT_EQ(msg.time != 0, c.timeWritten);
    // A successful edit of row 1 shows the new name there; the other cases must leave both seeded
    // names. For sameNameSameUser the two branches give the same string.
    const std::string expectedNames =
        c.expected == 0 && c.id == 1 ? std::string("1=") + c.newName + ",2=Beta" : "1=Alpha,2=Beta";
    EXPECT_EQ(names(), expectedNames);
}

std::vector<RenameCase> renameCases()
{
    std::vector<RenameCase> cases;
    const struct {
        unsigned char msgId;
        const char* table;
    } kinds[] = {{5, "psap"}, {8, "county"}, {11, "region"}, {17, "organization"}};
    for (const auto& k : kinds) {
        cases.push_back({"newName", k.msgId, k.table, 1, "Gamma", 0, true});
        // Accepted with 0 although name and user already match the row, hence no time in the
        // reply.
        cases.push_back({"sameNameSameUser", k.msgId, k.table, 1, "Alpha", 0, false});
        cases.push_back({"nameOfAnotherRow", k.msgId, k.table, 1, "Beta", -72, false});
        // Id 9 does not exist and "Beta" is taken: -39 rather than -72 shows that the missing row
        // decides the result.
        cases.push_back({"noRowButNameTaken", k.msgId, k.table, 9, "Beta", -39, false});
        cases.push_back({"noRow", k.msgId, k.table, 9, "Zeta", -39, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Renames, Rename, ::testing::ValuesIn(renameCases()));

TEST_F(TerritoryChange, ARenameRecordsTheEditingUser)
{
    // User 12 differs from the seeded 7, so the check below cannot pass on the old value.
    AddModifyTerrConfigMsg msg = terrMsg(kEditCounty, 2, "Delta");
    ASSERT_EQ(db_.ModifyLocationIntoTheDBParser(msg, 12), 0);
    EXPECT_EQ(number("select user_id from county where county_id = 2"), 12);
    EXPECT_EQ(number("select region_id from county where county_id = 2"), 1) << "an edit never changes a parent";
}

TEST_F(TerritoryChange, AnUnknownEditMessageIsAnError)
{
    // An add id handed to the edit parser must throw, not fall through to some table; county 1
    // exists, so a mistaken rename would show.
    AddModifyTerrConfigMsg msg = terrMsg(kAddCounty, 1, "Gamma");
    EXPECT_THROW(db_.ModifyLocationIntoTheDBParser(msg, kUser), Cerror);
    EXPECT_EQ(scalar("select county_name from county where county_id = 1"), "Alpha");
}

// --- PSAP position and bandwidth ---

// An edit is stored whole or not at all: a refused position (off the globe,
// NaN, infinite) or a refused rename leaves name, position and bandwidth as
// they were.
struct PsapEditCase {
    const char* name;
    unsigned short id;
    const char* newName;
    double latitude, longitude;
    int expected;
    // The stored values describe PSAP 1 whatever id the case edits, so the case for id 9 checks
    // that a bystander row is untouched.
    const char* storedName;
    double storedLatitude, storedLongitude;
    long storedBandwidth;
    friend void PrintTo(const PsapEditCase& c, std::ostream* os) { *os << c.name; }
};

class PsapEdit : public TerritoryChange, public ::testing::WithParamInterface<PsapEditCase> {};

TEST_P(PsapEdit, IsStoredWholeOrNotAtAll)
{
    const PsapEditCase c = GetParam();
    // The final 2 is the bandwidth in units of 64: an accepted move stores 2 * 64 = 128.
    AddModifyTerrConfigMsg msg = terrMsg(kEditPsap, c.id, c.newName, 0, c.latitude, c.longitude, 2);

    EXPECT_EQ(db_.ModifyLocationIntoTheDBParser(msg, kUser), c.expected);
    EXPECT_EQ(msg.result, c.expected);

    LocationData location{};
    db_.getLocationByPSAPID(1, location);
    EXPECT_EQ(scalar("select psap_name from psap where psap_id = 1"), c.storedName);
    // Compared exactly, without a tolerance, so a coordinate like 28.123456789012345 must survive
    // the trip through SQL with its full precision.
    EXPECT_EQ(location.latitude, c.storedLatitude);
    EXPECT_EQ(location.longitude, c.storedLongitude);
    EXPECT_EQ(number("select bandwidth from psap where psap_id = 1"), c.storedBandwidth);
    EXPECT_EQ(scalar("select psap_name from psap where psap_id = 2"), "Beta");
}

// NaN compares false with both bounds, so a check written as "below the minimum or above the
// maximum" would let it through; it needs cases of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The limits themselves are accepted (-90 and 180), while 95 and -180.5 give -71. A position of 0,
// 0 means no position: the rename goes through but 1.5, 2.5 and bandwidth 64 stay, even though the
// message carries 2. One zero coordinate is not enough for that, as longitudeInfinite with
// latitude 0 is still refused.
INSTANTIATE_TEST_SUITE_P(
    Edits, PsapEdit,
    ::testing::Values(
        PsapEditCase{"renameAndMove", 1, "Gamma", 28.123456789012345, -81.5, 0, "Gamma", 28.123456789012345, -81.5,
                     128},
        PsapEditCase{"sameNameNewPosition", 1, "Alpha", 7.25, 8.25, 0, "Alpha", 7.25, 8.25, 128},
        PsapEditCase{"atTheBounds", 1, "Gamma", -90.0, 180.0, 0, "Gamma", -90.0, 180.0, 128},
        PsapEditCase{"zeroPositionRenamesOnly", 1, "Gamma", 0.0, 0.0, 0, "Gamma", 1.5, 2.5, 64},
        PsapEditCase{"latitudeOffTheGlobe", 1, "Gamma", 95.0, 10.0, -71, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"longitudeOffTheGlobe", 1, "Gamma", 10.0, -180.5, -71, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"latitudeNaN", 1, "Gamma", kNaN, 10.0, -71, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"longitudeNaN", 1, "Gamma", 10.0, kNaN, -71, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"latitudeInfinite", 1, "Gamma", -kInf, 10.0, -71, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"longitudeInfinite", 1, "Gamma", 0.0, kInf, -71, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"nameTakenMovesNothing", 1, "Beta", 5.0, 6.0, -72, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"nameTakenZeroPositionKeepsAll", 1, "Beta", 0.0, 0.0, -72, "Alpha", 1.5, 2.5, 64},
        PsapEditCase{"otherIdMissingLeavesThisOne", 9, "Zeta", 5.0, 6.0, -39, "Alpha", 1.5, 2.5, 64}));

// --- region site names ---

TEST_F(TerritoryChange, RegionSitesAreRenamedInEveryVersion)
{
    version(2);
    // Site 1 exists in versions 1 and 2 but "Beta" in version 1 alone, so the second rename below
    // clashes in one version and must still leave both rows unchanged.
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name) values (1, 1, 'Alpha'), "
         "(2, 1, 'Alpha'), (1, 2, 'Beta')");

    EXPECT_EQ(db_.modifyWexlRegionSites(1, "Gamma"), 0);
    EXPECT_EQ(scalar("select group_concat(site_name order by sys_params_version) from wexl_system_sites where "
                     "site_id = 1"),
              "Gamma,Gamma");

    EXPECT_EQ(db_.modifyWexlRegionSites(1, "Beta"), -61) << "version 1 has a site of that name";
    EXPECT_EQ(scalar("select group_concat(site_name order by sys_params_version) from wexl_system_sites where "
                     "site_id = 1"),
              "Gamma,Gamma");
}

// --- moving a county ---

struct MoveCase {
    const char* name;
    unsigned short county;
    unsigned short region;
    int expected;
    // Compared for county 1 alone; in the cases for other counties the value plays no part.
    int regionAfter;
    bool cardsMarked;
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class MoveCounty : public TerritoryChange, public ::testing::WithParamInterface<MoveCase> {
protected:
    // Region 3 is full (limit 2); county 1 holds PSAP 1 with card 1.
    void SetUp() override
    {
        TerritoryChange::SetUp();
        common_.maxCountyInRegion = 2;
        // Leaves one county in region 2, so with a limit of 2 it has room for exactly one more.
        exec("update county set region_id = 2 where county_id = 2");
        region(3, "Full");
        county(3, 3);
        county(4, 3);
        exec("insert into wexl_card (card_id, psap_id, organization_id, last_modify) values "
             "(1, 1, 1, '2020-01-01 00:00:00'), (2, 2, 1, '2020-01-01 00:00:00')");
        // Both PSAPs were seeded in county 1; moving PSAP 2 out makes card 2 the card of another
        // county, which a move of county 1 must not mark.
        exec("update psap set county_id = 2 where psap_id = 2");
    }
};

TEST_P(MoveCounty, ResultsAndRows)
{
    const MoveCase c = GetParam();
    EXPECT_EQ(db_.updateCountiesRegion(c.county, c.region, kUser), c.expected);
    if (c.county == 1) {
        EXPECT_EQ(number("select region_id from county where county_id = 1"), c.regionAfter);
    }
    EXPECT_EQ(count("wexl_card where card_id = 1 and last_modify > '2020-01-01 00:00:00'"), c.cardsMarked ? 1 : 0)
        << "the county's cards are marked changed";
    EXPECT_EQ(count("wexl_card where card_id = 2 and last_modify > '2020-01-01 00:00:00'"), 0)
        << "cards of other counties are not";
}

// The order of checks shows in the codes. A full region answers -75 even for a county already in
// it or one that does not exist, so fullness is decided first; with room in the target, both of
// those situations give -47. A missing region gives -65.
INSTANTIATE_TEST_SUITE_P(Moves, MoveCounty,
                         ::testing::Values(MoveCase{"toARegionWithRoom", 1, 2, 0, 2, true},
                                           MoveCase{"toItsOwnRegion", 1, 1, -47, 1, false},
                                           MoveCase{"toItsOwnFullRegion", 3, 3, -75, 3, false},
                                           MoveCase{"toAFullRegion", 1, 3, -75, 1, false},
                                           MoveCase{"toAMissingRegion", 1, 99, -65, 1, false},
                                           MoveCase{"aMissingCounty", 99, 2, -47, 1, false},
                                           MoveCase{"aMissingCountyToAFullRegion", 99, 3, -75, 1, false}));

}  // namespace
