// A card's row follows its gateway's report: what changes it, what refuses it
// and what it writes back into the report's location.
#include <cstdio>
#include <ctime>

#include "Cerror.h"
#include "networkTablesFixture.h"

namespace {

// Kept in host order; the calls under test take the id in network order, hence the htons at each
// use.
constexpr uint16_t kCard = 10;
// 131338 is 0x0002010A, whose bytes in little-endian memory are 0A 01 02 00, which is 10.1.2.0.
constexpr uint32_t kSubnet = 131338;  // 10.1.2.0 as the little-endian host reads it
constexpr long kClock = 1;            // the result is the database clock

// One report sent for card 10, the number of other cards around it, and what should come of it.
struct ReportCase {
    const char* name;
    const char* psap;
    // Counted from 0, while the column's index starts at 1, so the row is expected to hold hwType
    // + 1.
    uint8_t hwType;
    const char* address;
    uint32_t subnet;
    uint16_t organization;
    unsigned cardsInAlpha;  // further cards, besides the reporting one
    unsigned cardsInBeta;
    long expect;            // 0, kClock, or the code thrown
};

class CardReconcile : public NetworkTablesTest {
protected:
    void SetUp() override
    {
        NetworkTablesTest::SetUp();
        territory();
        // These values equal the SameValues report: index 1 is hardware type 0 and 131338 is
        // kSubnet. Changing one here would turn that case into a modification.
        exec("insert into wexl_card (card_id, card_ip, card_hw_type, net_sub_area, psap_id, organization_id, "
             "user_id) values (10, '10.1.2.5', 1, 131338, 1, 1, 1)");
        // The limit that the IntoFullPsap and Nineteen cases are built around.
        common_.maxGuInPsap = 20;
    }
    std::string row()
    {
        return scalar("select concat_ws(',', card_ip, card_hw_type+0, net_sub_area, psap_id, organization_id) from "
                      "wexl_card where card_id=10");
    }
    // Builds the location part of a report. County 77 and region 78 match no PSAP in these tests,
    // so it can be seen afterwards whether the call replaced them or left them alone.
    CardTerrLocationData location(const char* psap, uint16_t organization)
    {
        CardTerrLocationData l{};
        std::snprintf(l.psap_name, sizeof(l.psap_name), "%s", psap);
        l.countyID = htons(77);
        l.regionID = htons(78);
        l.organizationID = htons(organization);
        return l;
    }
};

class CardReport : public CardReconcile, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(CardReport, TheReportChangesTheRowOrIsRefusedWhole)
{
    const ReportCase& c = GetParam();
    for (unsigned i = 0; i < c.cardsInAlpha; ++i) card(100 + i, "10.3.0." + std::to_string(i + 1), 1);
    for (unsigned i = 0; i < c.cardsInBeta; ++i) card(200 + i, "10.4.0." + std::to_string(i + 1), 2);
    // Taken after the other cards are added and before the call, to compare against once the
    // report is refused.
    const std::string before = row();
    CardTerrLocationData l = location(c.psap, c.organization);
    uint16_t psapId = 0;
    // Read before the call; the returned database time may differ from it by up to five seconds.
    const long now = static_cast<long>(std::time(nullptr));

    if (c.expect < 0) {
        try {
            db_.checkModifyExistingWexlCardinDB(htons(kCard), c.hwType, ip(c.address), l, psapId, 1, c.subnet);
            // Reached only if nothing was thrown. Without it a wrongly accepted report would skip
            // the code check unnoticed.
            FAIL() << "accepted";
        } catch (const Cerror& e) {
            EXPECT_EQ(e.getCode(), c.expect);
        }
        EXPECT_EQ(row(), before) << "a refused report leaves the row";
        return;
    }
    const uint32_t result =
        db_.checkModifyExistingWexlCardinDB(htons(kCard), c.hwType, ip(c.address), l, psapId, 1, c.subnet);
    if (c.expect == 0) {
        EXPECT_EQ(result, 0u);
    } else {
        // The time comes back in network byte order, unlike the 0 of an unchanged row, which reads
        // the same either way.
        EXPECT_NEAR(static_cast<long>(ntohl(result)), now, 5);
    }
    // The PSAP, its county and its region share one number, 1 for Alpha and 2 for Beta, so one
    // value serves for the three checks.
    const unsigned psap = std::string(c.psap) == "Alpha" ? 1 : 2;
    EXPECT_EQ(fieldValue(psapId), htons(psap));
    EXPECT_EQ(fieldValue(l.countyID), htons(psap)) << "county of the PSAP found";
    EXPECT_EQ(fieldValue(l.regionID), htons(psap));
    EXPECT_EQ(row(), std::string(c.address) + "," + std::to_string(c.hwType + 1) + "," + std::to_string(c.subnet) +
                         "," + std::to_string(psap) + ",1");
}

// The limit counts on entering a PSAP. Twenty others in Beta give -73, and nineteen let the card
// in as the twentieth. A card that is already in Alpha may change its address although 21 cards
// are there. An unknown PSAP and a missing organization share the code -47.
INSTANTIATE_TEST_SUITE_P(
    Reports, CardReport,
    ::testing::Values(ReportCase{"SameValues", "Alpha", 0, "10.1.2.5", kSubnet, 1, 0, 0, 0},
                      ReportCase{"OnlySubnet", "Alpha", 0, "10.1.2.5", kSubnet + 256, 1, 0, 0, kClock},
                      ReportCase{"OnlyAddress", "Alpha", 0, "10.1.2.6", kSubnet, 1, 0, 0, kClock},
                      ReportCase{"OnlyType", "Alpha", 3, "10.1.2.5", kSubnet, 1, 0, 0, kClock},
                      ReportCase{"IntoFullPsap", "Beta", 0, "10.1.2.5", kSubnet, 1, 0, 20, -73},
                      ReportCase{"Nineteen", "Beta", 0, "10.1.2.5", kSubnet, 1, 0, 19, kClock},
                      ReportCase{"StaysInFullPsap", "Alpha", 0, "10.1.2.7", kSubnet, 1, 20, 0, kClock},
                      ReportCase{"UnknownPsap", "Nowhere", 0, "10.1.2.9", kSubnet, 1, 0, 0, -47},
                      ReportCase{"MissingOrganization", "Alpha", 0, "10.1.2.5", kSubnet, 9, 0, 0, -47}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// The location is written back only once the PSAP is found, so after the exception the caller
// still has 77 and 78.
TEST_F(CardReconcile, AnUnknownPsapKeepsTheReportedCountyAndRegion)
{
    CardTerrLocationData l = location("Nowhere", 1);
    uint16_t psapId = 0;
    EXPECT_THROW(db_.checkModifyExistingWexlCardinDB(htons(kCard), 0, ip("10.1.2.5"), l, psapId, 1, kSubnet), Cerror);
    EXPECT_EQ(fieldValue(l.countyID), htons(77));
    EXPECT_EQ(fieldValue(l.regionID), htons(78));
}

// Card 99 and PSAP "Nowhere" are both unknown. The code is -45 and not the -47 of an unknown PSAP,
// which fixes the order of the two checks.
TEST_F(CardReconcile, AnUnknownCardIsRefusedBeforeThePsapIsLookedAt)
{
    CardTerrLocationData l = location("Nowhere", 1);
    uint16_t psapId = 0;
    try {
        db_.checkModifyExistingWexlCardinDB(htons(99), 0, ip("10.1.2.5"), l, psapId, 1, kSubnet);
        FAIL() << "accepted";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), -45);
    }
}

TEST_F(CardReconcile, ANameIsRefusedOnlyWhenAnotherCardBearsIt)
{
    card(11, "10.1.2.8", 1);
    exec("update wexl_card set card_name='north-gw' where card_id=11");
    EXPECT_EQ(db_.updateGUName(htons(kCard), "north-gw"), -67);
    // The fixture returns "<null>" for a NULL column: the refused name was not stored.
    EXPECT_EQ(scalar("select card_name from wexl_card where card_id=10"), "<null>");
    EXPECT_EQ(db_.updateGUName(htons(kCard), "south-gw"), 0);
    EXPECT_EQ(db_.updateGUName(htons(kCard), "south-gw"), 0) << "its own name";
    EXPECT_EQ(scalar("select card_name from wexl_card where card_id=10"), "south-gw");
}

TEST_F(CardReconcile, TheHardwareTypeIsStoredAsItsIndexAndReadBack)
{
    // Type 0 is stored as index 1, because a MySQL enum counts its members from 1. Reading takes
    // the 1 off again, so 0 and 5 both come back as they went in.
    db_.setCardHWType(0, htons(kCard));
    EXPECT_EQ(number("select card_hw_type+0 from wexl_card where card_id=10"), 1);
    // 9 is neither of the stored types, so a read that leaves the argument alone cannot pass for a
    // success.
    uint8_t type = 9;
    db_.getCardHWType(type, htons(kCard));
    EXPECT_EQ(type, 0);
    db_.setCardHWType(5, htons(kCard));
    db_.getCardHWType(type, htons(kCard));
    EXPECT_EQ(type, 5);
    type = 9;
    db_.getCardHWType(type, htons(99));
    EXPECT_EQ(type, 9) << "no card: untouched";
}

}  // namespace
