// Territory lookups: names behind ids, a PSAP's region, a card's territory, a
// user's PSAP; "N/A" or the not-found value when nothing matches, bounded
// copies into the caller's buffer, exact and escaped name matching.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "liveModelTypes.h"
#include "territoryTestFixture.h"

namespace {

// A PSAP name that must reach SQL escaped.
const char* const kOddPsap = "Say \"Hi\" \\ O'Neil";

// North (1) and South (40000, above the signed 16-bit range) regions; county
// Alachua (10) in North and Dade (11) in South; PSAPs Gainesville (100) and the
// odd name (40001); organizations Fire (5) and Rescue (40002); card 7 in
// Gainesville with an address, card 40003 in the odd PSAP without one.
class TerritoryLookups : public TerritoryTest {
protected:
    // Inserts rows in the order they refer to each other: regions, counties, PSAPs, organizations,
    // then cards. Ids from 40000 up would turn negative if a lookup handled them as signed 16-bit
    // numbers.
    void SetUp() override
    {
        TerritoryTest::SetUp();
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1), (40000, 'South', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1), (11, 'Dade', 40000)");
        // Built as a stream because kOddPsap holds quotes and a backslash: mysqlpp::quote escapes
        // and quotes the next value written, which a plain string for exec would not do.
        mysqlpp::Query psaps = raw_.query();
        psaps << "insert into psap (psap_id, psap_name, county_id, latitude, longitude) values "
                 "(100, 'Gainesville', 10, 29.65, -82.32), (40001, "
              << mysqlpp::quote << kOddPsap << ", 11, 25.5, -80.25)";
        psaps.exec();
        exec("insert into organization (org_id, org_name) values (5, 'Fire'), (40002, 'Rescue')");
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values "
             "(7, '10.1.2.3', 100, 5), (40003, NULL, 40001, 40002)");
    }
};

using NameById = void (SqlFunctiond::*)(unsigned short, char*, size_t);

struct NameCase {
    const char* label;
    // A member function pointer, so that the same test body serves four lookups with one
    // signature.
    NameById lookup;
    unsigned short id;
    const char* expected;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label << " " << c.id; }
};

class TerritoryNameById : public TerritoryLookups, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TerritoryNameById, AnswersTheNameOrNA)
{
    const NameCase& c = GetParam();
    char name[20];
    // Filling the buffer first means a lookup that wrote nothing, or left out the terminator,
    // cannot pass by luck.
    std::memset(name, 'x', sizeof(name));
    (db_.*c.lookup)(c.id, name, sizeof(name));
    EXPECT_STREQ(name, c.expected);
}

// getAgencyName must answer from the organizations: id 40002 gives "Rescue" through both methods.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerritoryNameById,
    ::testing::Values(NameCase{"county", &SqlFunctiond::getCountyNameById, 10, "Alachua"},
                      NameCase{"county", &SqlFunctiond::getCountyNameById, 12, "N/A"},
                      NameCase{"region", &SqlFunctiond::getRegionNameById, 1, "North"},
                      NameCase{"region", &SqlFunctiond::getRegionNameById, 40000, "South"},
                      NameCase{"region", &SqlFunctiond::getRegionNameById, 2, "N/A"},
                      NameCase{"organization", &SqlFunctiond::getOrganizationName, 5, "Fire"},
                      NameCase{"organization", &SqlFunctiond::getOrganizationName, 40002, "Rescue"},
                      NameCase{"organization", &SqlFunctiond::getOrganizationName, 6, "N/A"},
                      NameCase{"agency", &SqlFunctiond::getAgencyName, 40002, "Rescue"},
                      NameCase{"agency", &SqlFunctiond::getAgencyName, 0, "N/A"}));

struct BoundCase {
    // Counts the terminator: size 4 leaves room for "ABC", and size 1 for the empty string.
    size_t size;
    const char* expected;
    friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << "size " << c.size; }
};

class TerritoryNameBound : public TerritoryLookups, public ::testing::WithParamInterface<BoundCase> {};

// A name longer than the caller's field is cut to the field and terminated;
// nothing past the given size is written.
TEST_P(TerritoryNameBound, CopiesStayInsideTheCallersBuffer)
{
    exec("update organization set org_name = 'ABCDEFGHIJKLMNOPQRSTUVWXY' where org_id = 5");
    const BoundCase& c = GetParam();
    char buffer[32];
    std::memset(buffer, '#', sizeof(buffer));
    db_.getOrganizationName(5, buffer, c.size);
    // With size 0 not even a terminator may be written, so the buffer is no C string and cannot be
    // compared as one.
    if (c.size != 0) {
        EXPECT_STREQ(buffer, c.expected);
    }
    // Checks the bytes from the given size to the end of the 32; for size 0 that is the whole
    // buffer.
    for (size_t i = c.size; i < sizeof(buffer); ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i;
}

// The name has 25 letters: 20 cuts it to 19 plus terminator, while 26 is the smallest size that
// holds it whole.
INSTANTIATE_TEST_SUITE_P(Sizes, TerritoryNameBound,
                         ::testing::Values(BoundCase{20, "ABCDEFGHIJKLMNOPQRS"}, BoundCase{4, "ABC"},
                                           BoundCase{1, ""}, BoundCase{0, "(nothing written)"}, BoundCase{26, "ABCDEFGHIJKLMNOPQRSTUVWXY"}));

struct PsapNameCase {
    const char* label;
    std::string name;
    const char* region;
    // An int because it holds either an id, up to 40001 here, or the not-found value -47.
    int psapId;
    friend void PrintTo(const PsapNameCase& c, std::ostream* os) { *os << c.label; }
};

class TerritoryByPsapName : public TerritoryLookups, public ::testing::WithParamInterface<PsapNameCase> {};

TEST_P(TerritoryByPsapName, RegionAndIdOfAPsapName)
{
    const PsapNameCase& c = GetParam();
    // The starting text separates a lookup that writes "N/A" from one that leaves the buffer
    // alone.
    char region[20] = "unchanged";
    db_.getRegionByPSAP(c.name, region, sizeof(region));
    EXPECT_STREQ(region, c.region);
    EXPECT_EQ(db_.getPSAPIDByName(c.name), c.psapId);
}

// The lower-case name must not match, so the comparison cannot follow a case-insensitive
// collation. The last two names contain an OR condition that would match every row if the text
// ended its string literal; both quote styles are tried because MySQL by default accepts either as
// a delimiter.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerritoryByPsapName,
    ::testing::Values(PsapNameCase{"plain name", "Gainesville", "North", 100},
                      PsapNameCase{"quotes, backslash and apostrophe", kOddPsap, "South", 40001},
                      PsapNameCase{"names match exactly", "gainesville", "N/A", -47},
                      PsapNameCase{"unknown name", "Nowhere", "N/A", -47},
                      PsapNameCase{"double-quoted text stays a value", "x\" or \"1\"=\"1", "N/A", -47},
                      PsapNameCase{"single-quoted text stays a value", "x' or '1'='1", "N/A", -47}));

struct CardCase {
    unsigned short cardId;
    const char* ip;
    const char* psap;
    const char* region;
    unsigned short psapId;
    unsigned short orgId;
    friend void PrintTo(const CardCase& c, std::ostream* os) { *os << "card " << c.cardId; }
};

class TerritoryOfCard : public TerritoryLookups, public ::testing::WithParamInterface<CardCase> {};

TEST_P(TerritoryOfCard, AddressPsapRegionAndIds)
{
    const CardCase& c = GetParam();
    char ip[16] = "x", psap[20] = "x", region[20] = "x";
    // Takes three buffers, each with its own size; the address field is shorter than the two
    // names.
    db_.getRegionPSAP(c.cardId, ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
    EXPECT_STREQ(ip, c.ip);
    EXPECT_STREQ(psap, c.psap);
    EXPECT_STREQ(region, c.region);

    unsigned short psapId = 0xBEEF, orgId = 0xBEEF;  // not-found leaves these
    db_.getPsapAndOrganizationOfCard(c.cardId, psapId, orgId);
    EXPECT_EQ(psapId, c.psapId);
    EXPECT_EQ(orgId, c.orgId);
}

// Card 40003 has a NULL address, which gives "N/A" for that field while its PSAP and region are
// still answered. For the unknown card 8 the texts become "N/A" but the two ids keep their
// starting value.
INSTANTIATE_TEST_SUITE_P(Cases, TerritoryOfCard,
                         ::testing::Values(CardCase{7, "10.1.2.3", "Gainesville", "North", 100, 5},
                                           CardCase{40003, "N/A", kOddPsap, "South", 40001, 40002},
                                           CardCase{8, "N/A", "N/A", "N/A", 0xBEEF, 0xBEEF}));

TEST_F(TerritoryLookups, LocationOfAPsapOrUnchanged)
{
    LocationData location;
    db_.getLocationByPSAPID(100, location);
    EXPECT_DOUBLE_EQ(location.latitude, 29.65);
    EXPECT_DOUBLE_EQ(location.longitude, -82.32);

    // Values unlike those of PSAP 100 show that looking up the missing 999 neither clears the
    // location nor leaves the earlier answer in it.
    location = LocationData{1.5, 2.5};
    db_.getLocationByPSAPID(999, location);
    EXPECT_DOUBLE_EQ(location.latitude, 1.5);
    EXPECT_DOUBLE_EQ(location.longitude, 2.5);
}

// With the session gone every lookup returns normally, leaves its outputs as
// they were and gives its failure value.
TEST_F(TerritoryLookups, FailuresNeverThrowAndLeaveOutputsAlone)
{
    db_.closeConnection();
    char text[20] = "kept", ip[16] = "kept", psap[20] = "kept", region[20] = "kept";
    EXPECT_NO_THROW(db_.getCountyNameById(10, text, sizeof(text)));
    EXPECT_NO_THROW(db_.getRegionNameById(1, text, sizeof(text)));
    EXPECT_NO_THROW(db_.getOrganizationName(5, text, sizeof(text)));
    EXPECT_NO_THROW(db_.getAgencyName(5, text, sizeof(text)));
    EXPECT_NO_THROW(db_.getRegionByPSAP("Gainesville", text, sizeof(text)));
    // One check covers the five calls above, because they share this buffer and a write by one of
    // them would replace "kept".
    EXPECT_STREQ(text, "kept");
    EXPECT_NO_THROW(db_.getRegionPSAP(7, ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region)));
    EXPECT_STREQ(ip, "kept");
    EXPECT_STREQ(psap, "kept");
    EXPECT_STREQ(region, "kept");
    // Two different values, so that swapped or cleared outputs would be noticed.
    unsigned short psapId = 1, orgId = 2;
    EXPECT_NO_THROW(db_.getPsapAndOrganizationOfCard(7, psapId, orgId));
    EXPECT_EQ(psapId, 1);
    EXPECT_EQ(orgId, 2);
    LocationData location{1.5, 2.5};
    EXPECT_NO_THROW(db_.getLocationByPSAPID(100, location));
    EXPECT_DOUBLE_EQ(location.latitude, 1.5);
    // A failed query gives -2, distinct from the -47 of a name that was not found. The user lookup
    // below makes no such difference: it gives -1 for both.
    EXPECT_EQ(db_.getPSAPIDByName("Gainesville"), -2);
    EXPECT_EQ(db_.getUserPsapByUserName("anyone", text, sizeof(text)), -1);
    EXPECT_STREQ(text, "kept");
}

struct UserPsapCase {
    const char* label;
    std::string userName;
    // 0 when the PSAP name was found, otherwise -1 with the buffer left alone, unlike the id
    // lookups that write "N/A".
    int result;
    const char* psap;
    friend void PrintTo(const UserPsapCase& c, std::ostream* os) { *os << c.label; }
};

// Users 60001.. of the test only: one in Gainesville, one with an odd name in
// the odd PSAP, one without details, one whose PSAP id names no PSAP.
class TerritoryUserPsap : public TerritoryLookups, public ::testing::WithParamInterface<UserPsapCase> {
protected:
    void SetUp() override
    {
        TerritoryLookups::SetUp();
        // Clears users left by a run that ended before TearDown; their fixed ids could otherwise
        // clash with the inserts below.
        removeUsers();
        mysqlpp::Query users = raw_.query();
        users << "insert into user (user_id, user_name) values (60001, 'Dispatcher'), (60002, "
              << mysqlpp::quote << kOddUser << "), (60003, 'NoDetails'), (60004, 'Orphan')";
        users.exec();
        // The orphan's PSAP cannot exist under the foreign keys; it is made past them.
        exec("set foreign_key_checks=0");
        // User 60003 gets no row here, and 60004 points at PSAP 999, which SetUp does not create.
        exec("insert into user_info (user_id, psap_id, organization_id) values (60001, 100, 5), "
             "(60002, 40001, 40002), (60004, 999, 5)");
        // The setting lasts for the session, so it is turned back on to have later statements
        // checked again.
        exec("set foreign_key_checks=1");
    }
    void TearDown() override
    {
        // Runs before the base clean-up, as the users' details still refer to the fixture's PSAPs
        // and organizations.
        removeUsers();
        TerritoryLookups::TearDown();
    }
    void removeUsers()
    {
        // Details go first because they carry the ids of the users deleted next.
        exec("delete from user_info where user_id between 60001 and 60004");
        exec("delete from user where user_id between 60001 and 60004");
    }
    // The case list below repeats this text, since a protected member cannot be reached from
    // there; the two must stay equal.
    static constexpr const char* kOddUser = "O\"Brien\\x";
};

TEST_P(TerritoryUserPsap, PsapNameOfAUser)
{
    const UserPsapCase& c = GetParam();
    char psap[20] = "unchanged";
    EXPECT_EQ(db_.getUserPsapByUserName(c.userName, psap, sizeof(psap)), c.result);
    EXPECT_STREQ(psap, c.psap);
}

// "NoDetails" and "Orphan" fail at different steps, one without a user_info row and one whose PSAP
// id matches nothing, yet both must give -1 and leave the buffer unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, TerritoryUserPsap,
    ::testing::Values(UserPsapCase{"user with details", "Dispatcher", 0, "Gainesville"},
                      UserPsapCase{"quote and backslash in both names", "O\"Brien\\x", 0, kOddPsap},
                      UserPsapCase{"user without details", "NoDetails", -1, "unchanged"},
                      UserPsapCase{"PSAP that is gone", "Orphan", -1, "unchanged"},
                      UserPsapCase{"unknown user", "Nobody", -1, "unchanged"},
                      UserPsapCase{"user names match exactly", "dispatcher", -1, "unchanged"},
                      UserPsapCase{"quoted text stays a value", "x\" or \"1\"=\"1", -1, "unchanged"}));

}  // namespace
