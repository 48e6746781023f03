// Adding organizations, regions, counties and PSAPs: child limits, reuse of
// removed ids, refusals that leave everything as it was, PSAP positions and a
// new region's site rows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "liveModelTypes.h"
#include "territoryEditFixture.h"

namespace {

// Adds organizations, regions, counties and PSAPs and checks the result code, the id given and the
// tables left behind. A Kind selects the table, its removed-id pool and the message, so one
// parameterized body can serve several kinds: parentWith() prepares the parent and its entries,
// add() sends the request and gathers the reply in an Added. Many tests put an id into the pool
// first, because a successful add takes it and a refused one must leave it there. Regions use a
// message type of their own and also write site rows, one for each system parameter version.
enum class Kind { Organization, Region, County, Psap };

// The names double as SQL table names and as the stem of the removed_ tables and of most id
// columns, so changing one changes the statements built from it.
const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Organization: return "organization";
    case Kind::Region: return "region";
    case Kind::County: return "county";
    case Kind::Psap: return "psap";
    }
    return "?";
}

std::string poolOf(Kind k) { return std::string("removed_") + kindName(k); }

// The id is converted to host order, while time stays as the message holds it; the tests only
// compare it with zero, where byte order does not matter.
struct Added {
    int result;
    unsigned short id;
    uint32_t time;  // as the reply carries it (0 for a region)
};

class TerritoryAdd : public TerritoryEditTest {
protected:
    // The test of reused ids selects its rows with a literal user_id = 7, which has to match this
    // value.
    static constexpr unsigned short kUser = 7;

    // Sends one add request and checks on the way that the result in the message equals the
    // returned one. That check is non-fatal, so the caller still gets its Added. The parent is not
    // used for an organization, and the coordinates count only for a PSAP.
    Added add(Kind k, const std::string& name, unsigned short parent, double latitude = 0, double longitude = 0)
    {
        if (k == Kind::Region) {
            AddRegionDataMsg msg = regionMsg(name, parent);
            const int result = db_.insertRegionIntoTheDB(msg, kUser);
            EXPECT_EQ(msg.result, result) << "the result byte carries the result";
            return {result, ntohs(msg.region.regionID), 0};
        }
        AddModifyTerrConfigMsg msg;
        int result = 0;
        if (k == Kind::Organization) {
            msg = terrMsg(kAddOrganization, 0, name);
            result = db_.insertOrganizationIntoTheDB(msg, kUser);
        } else if (k == Kind::County) {
            msg = terrMsg(kAddCounty, 0, name, parent);
            result = db_.insertCountyIntoTheDB(msg, kUser);
        } else {
            // The closing 3 is the bandwidth, which the position test later expects as 3 * 64 =
            // 192.
            msg = terrMsg(kAddPsap, 0, name, parent, latitude, longitude, 3);
            result = db_.insertPSAPIntoTheDB(msg, kUser);
        }
        EXPECT_EQ(msg.result, result) << "the result byte carries the result";
        return {result, ntohs(msg.terr.item.terrID), msg.time};
    }

    // The parent an entry of the kind is added under, holding `children` entries.
    unsigned short parentWith(Kind k, int children)
    {
        // A county needs region 1, and a PSAP needs county 1 inside that region. The entries made
        // below start at id 101, clear of these parents and of the small ids the tests put into
        // the pools.
        if (k == Kind::County || k == Kind::Psap) region(1);
        if (k == Kind::Psap) county(1, 1);
        for (int i = 1; i <= children; ++i) {
            if (k == Kind::Region) region(100 + i);
            if (k == Kind::County) county(100 + i, 1);
            if (k == Kind::Psap) psap(100 + i, 1);
            if (k == Kind::Organization) organization(100 + i);
        }
        return 1;
    }

    long rowsOf(Kind k) { return count(kindName(k)); }
};

// --- child limits ---

struct LimitCase {
    Kind kind;
    uint32_t limit;
    int existing;
    int expected;
    friend void PrintTo(const LimitCase& c, std::ostream* os)
    {
        *os << kindName(c.kind) << " limit " << c.limit << " holding " << c.existing;
    }
};

class ChildLimit : public TerritoryAdd, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ChildLimit, AFullParentRefusesAndKeepsThePoolId)
{
    const LimitCase c = GetParam();
    // The limits start at 40 so that the kinds not under test cannot cause the refusal; the lines
    // below then set the one that matters.
    common_.maxRegionInState = common_.maxCountyInRegion = common_.maxPsapInCountry = 40;
    if (c.kind == Kind::Region) common_.maxRegionInState = c.limit;
    if (c.kind == Kind::County) common_.maxCountyInRegion = c.limit;
    if (c.kind == Kind::Psap) common_.maxPsapInCountry = c.limit;
    const unsigned short parent = parentWith(c.kind, c.existing);
    exec("insert into " + poolOf(c.kind) + " (rem_id) values (50)");
    // Counted after the parent and its entries are in place, so the difference shows the add
    // alone.
    const long before = rowsOf(c.kind);

    const Added added = add(c.kind, "New entry", parent);

    EXPECT_EQ(added.result, c.expected);
    if (c.expected == 0) {
        EXPECT_EQ(added.id, 50) << "the pool's id";
        EXPECT_EQ(pool(poolOf(c.kind)), "");
        EXPECT_EQ(rowsOf(c.kind), before + 1);
    } else {
        EXPECT_EQ(pool(poolOf(c.kind)), "50") << "a refusal takes no id";
        EXPECT_EQ(rowsOf(c.kind), before);
    }
}

// An add passes while the parent holds fewer entries than the limit: with 3, holding 2 passes and
// holding 3 is refused. The cases already over the limit would slip through a check for equality.
// Each kind has its own code: -76 for regions, -75 for counties, -74 for PSAPs.
INSTANTIATE_TEST_SUITE_P(Limits, ChildLimit,
                         ::testing::Values(LimitCase{Kind::Region, 3, 2, 0}, LimitCase{Kind::Region, 3, 3, -76},
                                           LimitCase{Kind::Region, 3, 4, -76}, LimitCase{Kind::Region, 20, 20, -76},
                                           LimitCase{Kind::County, 3, 2, 0}, LimitCase{Kind::County, 3, 3, -75},
                                           LimitCase{Kind::County, 3, 5, -75}, LimitCase{Kind::County, 40, 40, -75},
                                           LimitCase{Kind::Psap, 3, 2, 0}, LimitCase{Kind::Psap, 3, 3, -74},
                                           LimitCase{Kind::Psap, 3, 4, -74}, LimitCase{Kind::Psap, 40, 40, -74}));

// --- removed ids reused ---

class AddEachKind : public TerritoryAdd, public ::testing::WithParamInterface<Kind> {};

TEST_P(AddEachKind, RemovedIdsAreReusedLowestFirstThenTheDatabaseAssigns)
{
    const Kind k = GetParam();
    const unsigned short parent = parentWith(k, 0);
    // 9 goes in before 4, so getting 4 first shows that the lowest id is taken rather than the
    // earliest inserted.
    exec("insert into " + poolOf(k) + " (rem_id) values (9), (4)");

    const Added first = add(k, "First", parent);
    EXPECT_EQ(pool(poolOf(k)), "9");
    const Added second = add(k, "Second", parent);
    // The counter keeps what earlier tests on the shared database took (a
    // value below the highest id leaves it as it is), so the database's next
    // id is set above any id a test uses.
    exec(std::string("alter table ") + kindName(k) + " auto_increment = 30000");
    const Added third = add(k, "Third", parent);

    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.id, 4);
    EXPECT_EQ(second.id, 9);
    EXPECT_EQ(third.result, 0);
    EXPECT_EQ(third.id, 30000) << "the pool is empty: the next auto-increment id";
    EXPECT_EQ(pool(poolOf(k)), "");
    // The organization table shortens its id column to org_id; the other three use the table name
    // followed by _id.
    const std::string idColumn = k == Kind::Organization ? "org_id" : std::string(kindName(k)) + "_id";
    EXPECT_EQ(scalar(std::string("select group_concat(") + idColumn + " order by " + idColumn + ") from " +
                     kindName(k) + " where user_id = 7"),
              "4,9,30000")
        << "each row records the adding user";
    // add() fills in 0 for a region's time, so there is no clock to check for that kind.
    if (k != Kind::Region) {
        EXPECT_NE(third.time, 0u) << "the reply carries the database clock";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AddEachKind,
                         ::testing::Values(Kind::Organization, Kind::Region, Kind::County, Kind::Psap),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(kindName(info.param)); });

// --- refusals by the database ---

struct RefusalCase {
    // An organization has no parent, so it appears below only with a duplicate name.
    Kind kind;
    bool duplicateName;  // else the parent is missing
    int expected;
    friend void PrintTo(const RefusalCase& c, std::ostream* os)
    {
        *os << kindName(c.kind) << (c.duplicateName ? " duplicate name" : " missing parent");
    }
};

class AddRefused : public TerritoryAdd, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AddRefused, NothingChangesAndThePoolKeepsItsId)
{
    const RefusalCase c = GetParam();
    unsigned short parent = parentWith(c.kind, 0);
    // This add must come before the pool is filled; otherwise it would take id 5 itself and the
    // check at the end would find the pool empty.
    ASSERT_EQ(add(c.kind, "Taken", parent).result, 0);
    exec("insert into " + poolOf(c.kind) + " (rem_id) values (5)");
    // No entry with id 77 is created here, so the parent reference cannot be met.
    if (!c.duplicateName) parent = 77;
    const long before = rowsOf(c.kind);

    // "Orphan" is a fresh name, so the -65 for a missing parent cannot be confused with the -72
    // for a duplicate name.
    const Added added = add(c.kind, c.duplicateName ? "Taken" : "Orphan", parent);

    EXPECT_EQ(added.result, c.expected);
    EXPECT_EQ(rowsOf(c.kind), before);
    EXPECT_EQ(pool(poolOf(c.kind)), "5") << "the rolled-back take leaves the id in the pool";
    if (c.kind != Kind::Region) {
        EXPECT_NE(added.time, 0u) << "the clock is written whatever the result";
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, AddRefused,
                         ::testing::Values(RefusalCase{Kind::Organization, true, -72},
                                           RefusalCase{Kind::Region, true, -72}, RefusalCase{Kind::Region, false, -65},
                                           RefusalCase{Kind::County, true, -72}, RefusalCase{Kind::County, false, -65},
                                           RefusalCase{Kind::Psap, true, -72}, RefusalCase{Kind::Psap, false, -65}));

// --- PSAP positions ---

struct PositionCase {
    const char* name;
    double latitude;
    double longitude;
    bool accepted;
    friend void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }
};

class PsapPosition : public TerritoryAdd, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PsapPosition, PositionsOutsideTheGlobeAreRefusedAndOthersKeptExactly)
{
    const PositionCase c = GetParam();
    const unsigned short parent = parentWith(Kind::Psap, 0);
    exec("insert into removed_psap (rem_id) values (5)");

    const Added added = add(Kind::Psap, "Station", parent, c.latitude, c.longitude);

    // A refused position leaves no PSAP to read back, so the case ends after checking that neither
    // the table nor the pool changed.
    if (!c.accepted) {
        EXPECT_EQ(added.result, -71);
        EXPECT_EQ(count("psap"), 0);
        EXPECT_EQ(pool("removed_psap"), "5");
        return;
    }
    ASSERT_EQ(added.result, 0);
    LocationData location{};
    db_.getLocationByPSAPID(added.id, location);
    // Compared with EXPECT_EQ rather than EXPECT_DOUBLE_EQ, which would accept a difference in the
    // last digits. Rounding on the way into or out of the database therefore fails.
    EXPECT_EQ(location.latitude, c.latitude) << "stored with every digit";
    EXPECT_EQ(location.longitude, c.longitude);
    EXPECT_EQ(number("select bandwidth from psap"), 3 * 64);
}

// The limits themselves, 90 and 180 degrees, are accepted. NaN needs its own case because it
// compares false with both bounds, so a check for being below or above the range would not catch
// it.
INSTANTIATE_TEST_SUITE_P(
    Positions, PsapPosition,
    ::testing::Values(PositionCase{"northWestCorner", 90.0, -180.0, true},
                      PositionCase{"southEastCorner", -90.0, 180.0, true},
                      PositionCase{"manyDigits", 29.123456789012345, -81.98765432101234, true},
                      PositionCase{"tiny", 1.0000001e-7, -3.3333333333333335, true},
                      PositionCase{"beyondThePole", 90.5, 0.0, false},
                      PositionCase{"beyondTheDateLine", 0.0, 180.5, false},
                      PositionCase{"notANumber", std::numeric_limits<double>::quiet_NaN(), 0.0, false}));

TEST_F(TerritoryAdd, BandwidthIsStoredInUnitsOf64)
{
    const unsigned short parent = parentWith(Kind::Psap, 0);
    // 255 * 64 = 16320 needs more than eight bits; a product cut to one byte would be stored as
    // 192.
    AddModifyTerrConfigMsg msg = terrMsg(kAddPsap, 0, "Wide", parent, 10, 10, 255);
    ASSERT_EQ(db_.insertPSAPIntoTheDB(msg, kUser), 0);
    EXPECT_EQ(number("select bandwidth from psap"), 16320);
}

// --- a new region's site rows ---

TEST_F(TerritoryAdd, ANewRegionGetsItsSiteRowInEveryVersion)
{
    version(2);
    version(3);
    // Version 3 gets a row for site 5 in advance, and the pool entry below makes 5 the new
    // region's id, so the add meets an existing row in that version.
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name) values (3, 5, 'Kept')");
    exec("insert into removed_region (rem_id) values (5)");

    AddRegionDataMsg msg = regionMsg("North", 1, "North site", "north.example");
    EXPECT_EQ(db_.insertRegionIntoTheDB(msg, kUser), 0);

    EXPECT_EQ(ntohs(msg.region.regionID), 5);
    // The id is known only once the region has been given one, so the call has to write it into
    // the site part of the message too.
    EXPECT_EQ(ntohs(msg.region.siteParams.regionId), 5) << "the site carries the region's id";
    EXPECT_EQ(scalar("select group_concat(concat(sys_params_version, ':', site_name, ':', dns_name, ':', "
                     "sip_proxy_ip) order by sys_params_version) from wexl_system_sites where site_id = 5"),
              "1:North site:north.example:10.1.1.1,2:North site:north.example:10.1.1.1,3:Kept::0.0.0.0")
        << "a version that had the row keeps it";
    EXPECT_EQ(count("region where region_id = 5 and region_name = 'North' and state_id = 1"), 1);
}

TEST_F(TerritoryAdd, ARegionWithoutAnyVersionIsRefused)
{
    // Site rows are written per version, so with none left the region could get no site row, and
    // the whole add is refused.
    exec("delete from system_parameters_versions");
    exec("insert into removed_region (rem_id) values (5)");

    AddRegionDataMsg msg = regionMsg("North");
    EXPECT_EQ(db_.insertRegionIntoTheDB(msg, kUser), -2);

    EXPECT_EQ(msg.result, -2);
    EXPECT_EQ(count("region"), 0) << "rolled back";
    EXPECT_EQ(count("wexl_system_sites where site_id < 2000"), 0);
    // The id taken for the region is back in the pool, so the rollback covers the take as well as
    // the insert.
    EXPECT_EQ(pool("removed_region"), "5");
}

}  // namespace
