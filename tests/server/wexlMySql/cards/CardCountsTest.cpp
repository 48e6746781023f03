// Gateway counts: connected cards, online gateways and all gateways.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "sqlTestFixture.h"

namespace {

// The numbers 1 to 1000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 "
                            "union all select 5 union all select 6 union all select 7 union all select 8 union all "
                            "select 9)";
// Three digits joined give 1 for 0, 0, 0 and 9 + 90 + 900 + 1 = 1,000 for 9, 9, 9. The string is
// built from kDigits, which therefore has to be defined above it.
const std::string kNumbers =
    "select a.n + 10 * b.n + 100 * c.n + 1 as n from " + kDigits + " a, " + kDigits + " b, " + kDigits + " c";

// Supplies the organization and the PSAP that each test card refers to.
class CardCounts : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        exec("insert into organization (org_id, org_name) values (3, 'Org')");
        // Region, county and PSAP go in from the top down, as each row names the one before it.
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
    }
    // Cards first .. first + count - 1; a status row of `status` (by index; 0: none) each.
    void addCards(int first, int count, int status)
    {
        // A case with no cards of a kind writes nothing.
        if (count == 0) return;
        // With first 1001 and count 4, the numbers 1 to 4 become ids 1001 to 1004. The source has
        // 1,000 numbers, so a larger count would be cut short without an error.
        const std::string ids = "select n + " + std::to_string(first - 1) + " as id from (" + kNumbers +
                                ") s where n <= " + std::to_string(count);
        exec("insert into wexl_card (card_id, psap_id, organization_id) select id, 12, 3 from (" + ids + ") t");
        // A card without a status row is a state of its own: it belongs to the total but not to
        // the connected cards.
        if (status != 0)
            exec("insert into wexl_card_status (card_id, card_status) select id, " + std::to_string(status) +
                 " from (" + ids + ") t");
    }
};

struct CountCase {
    const char* name;
    int connected;
    int disconnected;
    int withoutStatus;
    // The expected bytes in memory order, high byte first.
    unsigned char onlineBytes[2];
    unsigned char totalBytes[2];
    // Makes the test framework print the case name in its messages instead of the raw bytes.
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }
};

class CardCountCases : public CardCounts, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CardCountCases, ConnectedRowsAgainstAllCards)
{
    const CountCase c = GetParam();
    // The three groups start 1,000 apart, so their ids cannot meet while each holds at most 1,000
    // cards. Status 1 is connected, 2 disconnected.
    addCards(1, c.connected, 1);
    addCards(1001, c.disconnected, 2);
    addCards(2001, c.withoutStatus, 0);

    EXPECT_EQ(db_.countConnectedCards(), c.connected);
    // No case expects this value, so an output that was not written shows up as a failure.
    unsigned short online = 0xBEEF;
    unsigned short total = 0xBEEF;
    db_.getOnlineGUsNum(online);
    db_.getTotalGUsNum(total);
    unsigned char bytes[2];
    // Comparing bytes checks network order directly and gives the same answer on hosts of either
    // byte order.
    std::memcpy(bytes, &online, 2);
    EXPECT_EQ(bytes[0], c.onlineBytes[0]);
    EXPECT_EQ(bytes[1], c.onlineBytes[1]);
    std::memcpy(bytes, &total, 2);
    EXPECT_EQ(bytes[0], c.totalBytes[0]);
    EXPECT_EQ(bytes[1], c.totalBytes[1]);
}

// In the mixed case 3 cards are online and 3 + 2 + 1 = 6 exist. 258 is 0x0102, so both bytes are
// non-zero and swapped ones would be noticed.
INSTANTIATE_TEST_SUITE_P(Cases, CardCountCases,
                         ::testing::Values(CountCase{"noCards", 0, 0, 0, {0, 0}, {0, 0}},
                                           CountCase{"onlyDisconnected", 0, 4, 0, {0, 0}, {0, 4}},
                                           CountCase{"mixed", 3, 2, 1, {0, 3}, {0, 6}},
                                           CountCase{"manyConnected", 258, 0, 0, {0x01, 0x02}, {0x01, 0x02}}));

TEST_F(CardCounts, ARowMovedByTheStatusWritersIsCountedByItsState)
{
    // The cards start without status rows, so the states counted below come from the status
    // writers, not from numbers chosen by the test.
    addCards(1, 2, 0);
    db_.setCardStatuesToConnected(1, 9, 0);
    db_.setCardStatuesToConnected(2, 9, 0);
    // Both cards were connected before this call, so a count of 1 shows that the count and both
    // writers agree on the state values.
    db_.setCardStatuesToDisConnected(2);
    EXPECT_EQ(db_.countConnectedCards(), 1);
    unsigned short online = 0;
    db_.getOnlineGUsNum(online);
    EXPECT_EQ(ntohs(online), 1);
}

TEST_F(CardCounts, AFailedCountGivesMinusTwoAndLeavesTheOutputs)
{
    addCards(1, 2, 1);
    // With the connection closed, the counting queries cannot run.
    db_.closeConnection();
    EXPECT_EQ(db_.countConnectedCards(), -2);
    unsigned short online = 0x1234;
    unsigned short total = 0x5678;
    db_.getOnlineGUsNum(online);
    db_.getTotalGUsNum(total);
    // The two output functions leave their argument as it was on failure, so a caller sees the
    // value it put in beforehand.
    EXPECT_EQ(online, 0x1234);
    EXPECT_EQ(total, 0x5678);
}

}  // namespace
