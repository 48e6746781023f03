// The login configuration of a software-only dispatch position: user, place,
// groups, the active system parameters and the per-user profile.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>

#include "msgLogin.h"
#include "userReportsTestFixture.h"

namespace {

// Checks the record that checkAndUpdateSWUserProfile fills when a software-only position logs in.
// SetUp puts recognisable bytes into the shared system parameters and creates user 90 with a
// place, an organization and two groups; login() then passes in a zeroed record and returns it
// filled. The same call creates the user's sw_only_user_profile row if there is none, so the tests
// look at both the record and the table. Multi-byte integers in the record are in network order
// and are converted before they are compared.
class SwOnlyProfileTest : public UserReportsTest {
protected:
    void SetUp() override
    {
        UserReportsTest::SetUp();
        // Recognisable active parameters in the shared state.
        auto* params = reinterpret_cast<unsigned char*>(&common_.systemParameters);
        // Neighbouring bytes differ by 7 modulo 256 (index 37 gives 259, stored as 3), so a copy
        // shifted by a few bytes does not compare equal.
        for (size_t i = 0; i < sizeof(common_.systemParameters); ++i) params[i] = static_cast<unsigned char>(i * 7);
        // A constant non-zero byte tells a copied extension from one left as login() zeroed it.
        std::memset(&common_.systemParamsExtension, 0xa5, sizeof(common_.systemParamsExtension));
        addPlace(3, "Dispatch North");
        addOrganization(9);
        addPlacedUser(90, "paula", 3, 6, 3, 9);
        addGroup(11, "g11");
        addGroup(12, "g12");
        joinGroup(90, 11);
        joinGroup(90, 12);
    }
    sSWOnlyDispatchModifyParameters login(unsigned userId, unsigned short position)
    {
        sSWOnlyDispatchModifyParameters p;
        // Zeroing first gives fields and padding the call does not write a known value, which the
        // whole-record memcmp of two logins relies on.
        std::memset(&p, 0, sizeof(p));
        db_.checkAndUpdateSWUserProfile(p, userId, position);
        return p;
    }
    long profileRows(unsigned userId)
    {
        return number("select count(*) from sw_only_user_profile where user_id=" + std::to_string(userId));
    }
};

TEST_F(SwOnlyProfileTest, FirstLoginCreatesTheProfileAndTheSecondReportsTheSame)
{
    const sSWOnlyDispatchModifyParameters first = login(90, 4097);
    EXPECT_EQ(profileRows(90), 1);
    // The last part is 1 when the row's time is at most two seconds old, which leaves room for a
    // slow run.
    EXPECT_EQ(scalar("select concat(db_version, '/', db_revision, '/', timestampdiff(second, db_last_modified, now()) "
                     "<= 2) from sw_only_user_profile where user_id=90"),
              "0/0/1");

    struct Field {
        const char* name;
        unsigned value;
        unsigned expected;
    };
    // These are the values a newly created profile reports. Two-byte fields go through ntohs;
    // single bytes are taken as they are.
    const Field fields[] = {{"wan jitter", ntohs(first.wanJitter), 100},
                            {"lan jitter", ntohs(first.lanJitter), 50},
                            {"voice threshold", ntohs(first.voiceThreshold), 40},
                            {"silence", ntohs(first.silenceMs), 1000},
                            {"recognition", first.audioRecognitionMode, 1},
                            {"bsi", first.wsBsi, 0},
                            {"mic on", first.micOnFlag, 0},
                            {"standalone", first.standaloneMode, 0},
                            {"through omc", first.connectThroughOmc, 1},
                            {"through sip", first.connectThroughSip, 1},
                            {"version", ntohs(first.dbVersion), 0},
                            {"revision", ntohs(first.dbRevision), 0}};
    for (const Field& f : fields)
        EXPECT_EQ(f.value, f.expected) << f.name;

    const sSWOnlyDispatchModifyParameters second = login(90, 4097);
    EXPECT_EQ(profileRows(90), 1);
    // Everything but the time is the same at the second login; the time is the row's.
    sSWOnlyDispatchModifyParameters a = first, b = second;
    a.dbLastModified = b.dbLastModified = 0;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(static_cast<long>(ntohl(second.dbLastModified)),
              number("select unix_timestamp(db_last_modified) from sw_only_user_profile where user_id=90"));
}

TEST_F(SwOnlyProfileTest, RecordCarriesUserPlaceGroupsAndActiveParameters)
{
    const sSWOnlyDispatchModifyParameters p = login(90, 4097);
    EXPECT_STREQ(p.userName, "paula");
    EXPECT_EQ(p.userType, 2);
    EXPECT_EQ(p.pttPriority, 6);
    EXPECT_EQ(ntohs(p.positionId), 4097);
    EXPECT_EQ(ntohs(p.positionIdAgain), 4097);
    EXPECT_EQ(p.alwaysOne, 1);
    EXPECT_EQ(p.alwaysZero, 0);
    EXPECT_STREQ(p.psapName, "Dispatch North");
    EXPECT_EQ(ntohs(p.countyId), 3);
    EXPECT_EQ(ntohs(p.regionId), 3);
    EXPECT_EQ(ntohs(p.stateId), 1);
    EXPECT_EQ(ntohs(p.orgId), 9);
    // The coordinates are copied out bytewise, which works at any alignment, and are not swapped:
    // unlike the integers they are carried in the host's byte order.
    double latitude = 0, longitude = 0;
    std::memcpy(&latitude, &p.latitude, sizeof(latitude));
    std::memcpy(&longitude, &p.longitude, sizeof(longitude));
    EXPECT_DOUBLE_EQ(latitude, 27.5);
    EXPECT_DOUBLE_EQ(longitude, -81.25);
    // This has to be an ASSERT, as the ids read next mean something only if two were written.
    ASSERT_EQ(ntohl(p.groupCount), 2u);
    // 11 + 12 = 23, so the groups may come in either order.
    EXPECT_EQ(ntohl(p.groupIds[0]) + ntohl(p.groupIds[1]), 23u);
    EXPECT_EQ(std::memcmp(&p.systemParameters, &common_.systemParameters, sizeof(p.systemParameters)), 0);
    EXPECT_EQ(std::memcmp(&p.systemParamsExtension, &common_.systemParamsExtension, sizeof(p.systemParamsExtension)),
              0);
}

TEST_F(SwOnlyProfileTest, StoredProfileValuesAreReported)
{
    // There is no column list, so the values must follow the table's column order. Apart from the
    // user id, each differs from what a new profile reports, so a default in place of a stored
    // value would fail.
    exec("insert into sw_only_user_profile values (90, 3, 4, '2024-03-04 05:06:07', 210, 60, 2, 3, 45, 1500, 1, 1, 0, "
         "0)");
    const sSWOnlyDispatchModifyParameters p = login(90, 5);
    EXPECT_EQ(ntohs(p.dbVersion), 3);
    EXPECT_EQ(ntohs(p.dbRevision), 4);
    // The database converts the same literal, so the check does not depend on the session's time
    // zone.
    EXPECT_EQ(static_cast<long>(ntohl(p.dbLastModified)), number("select unix_timestamp('2024-03-04 05:06:07')"));
    EXPECT_EQ(ntohs(p.wanJitter), 210);
    EXPECT_EQ(ntohs(p.lanJitter), 60);
    EXPECT_EQ(p.wsBsi, 2);
    EXPECT_EQ(p.audioRecognitionMode, 3);
    EXPECT_EQ(ntohs(p.voiceThreshold), 45);
    EXPECT_EQ(ntohs(p.silenceMs), 1500);
    EXPECT_EQ(p.micOnFlag, 1);
    EXPECT_EQ(p.standaloneMode, 1);
    EXPECT_EQ(p.connectThroughOmc, 0);
    EXPECT_EQ(p.connectThroughSip, 0);
    EXPECT_EQ(profileRows(90), 1);
}

struct NameCase {
    unsigned short position;
    const char* name;
    // gtest picks this up to print the parameter; without it a failure would show the struct's raw
    // bytes.
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << "position " << c.position; }
};

class SwOnlyPositionName : public SwOnlyProfileTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(SwOnlyPositionName, NumberIsThePositionIdAsCarried)
{
    EXPECT_STREQ(login(90, GetParam().position).positionName, GetParam().name);
}

// The name is cut at 19 characters, and "MB-Dispatch North-" takes 18, which leaves one digit.
// Position 4097 becomes 272 and shows 2, 5 becomes 1280 and shows 1, and 256 becomes 1, which fits
// whole.
INSTANTIATE_TEST_SUITE_P(Positions, SwOnlyPositionName,
                         ::testing::Values(NameCase{4097, "MB-Dispatch North-2"}, NameCase{5, "MB-Dispatch North-1"},
                                           NameCase{256, "MB-Dispatch North-1"}));

TEST_F(SwOnlyProfileTest, ShortPsapNameShowsTheWholeNumber)
{
    // With a two-character PSAP name the number is no longer cut. It is the id with its two bytes
    // swapped: 4097 is 0x1001 and reads as 0x0110, or 272; 5 is 0x0005 and reads as 0x0500, or
    // 1280.
    exec("update psap set psap_name='P1' where psap_id=3");
    EXPECT_STREQ(login(90, 4097).positionName, "MB-P1-272");
    EXPECT_STREQ(login(90, 5).positionName, "MB-P1-1280");
}

TEST_F(SwOnlyProfileTest, UserWithoutDetailsGetsNoPlace)
{
    addUser(91, "quinn", "pw", false);
    const sSWOnlyDispatchModifyParameters p = login(91, 7);
    EXPECT_EQ(p.positionName[0], '\0');
    EXPECT_EQ(p.psapName[0], '\0');
    // Zero is the same in either byte order, so no ntohs is needed.
    EXPECT_EQ(p.orgId, 0);
    EXPECT_STREQ(p.userName, "quinn");
    EXPECT_EQ(ntohs(p.positionId), 7);
    EXPECT_EQ(ntohs(p.wanJitter), 100);
    // Missing details do not stop the profile: the row is created and the record carries its usual
    // starting values.
    EXPECT_EQ(profileRows(91), 1);
}

TEST_F(SwOnlyProfileTest, LongNameIsCutAndGroupsStopAtTwenty)
{
    addPlacedUser(92, "a-twenty-five-char-name-x", 2, 0, 3, 9);
    // 25 groups are joined, five more than the record reports.
    for (unsigned g = 100; g < 125; ++g) {
        addGroup(g, "g" + std::to_string(g));
        joinGroup(92, g);
    }
    const sSWOnlyDispatchModifyParameters p = login(92, 1);
    // The 25-character name comes back as its first 19 characters, still terminated.
    EXPECT_EQ(std::string(p.userName), "a-twenty-five-char-");
    EXPECT_EQ(ntohl(p.groupCount), 20u);
    // Nothing was written past the twenty ids.
    EXPECT_EQ(std::memcmp(&p.systemParameters, &common_.systemParameters, sizeof(p.systemParameters)), 0);
}

}  // namespace
