// Card lookups on the throwaway MariaDB: the free board id, the work-station
// gateway list of a user, the connected cards per SIP region, the card of an
// address, and the short description of a card and its resources.
#include <arpa/inet.h>

#include <cstring>
#include <set>

#include "cardStoreFixture.h"
#include "msgCards.h"

namespace {

using CardLookupsTest = CardStoreTest;

// The card ids already taken and the id the database should offer next.
struct FreeIdCase {
    const char* label;
    std::vector<std::pair<unsigned, unsigned>> ranges;  // inclusive
    unsigned expected;
};
class FreeBoardId : public CardLookupsTest, public ::testing::WithParamInterface<FreeIdCase> {};
TEST_P(FreeBoardId, AnswersTheLowestFreeIdUpTo4095)
{
    const FreeIdCase c = GetParam();
    // The recursive query counts from first to second, so {1, 3} inserts cards 1, 2 and 3. Its
    // starting row comes out unconditionally, which makes {5, 5} a single card.
    for (const auto& range : c.ranges)
        exec("insert into wexl_card (card_id, psap_id, organization_id) with recursive n (i) as (select " +
             std::to_string(range.first) + " union all select i + 1 from n where i < " +
             std::to_string(range.second) + ") select i, 100, 5 from n");
    sFreeBoardIDMsg msg;
    std::memset(&msg, 0xEE, sizeof(msg));  // the request's bytes are never the answer
    db_.GetFreeBoardId(msg);
    // The id is returned in network byte order.
    EXPECT_EQ(ntohs(fieldValue(msg.boardId)), c.expected);
}
// With 1, 2, 3 and 5 taken the gap 4 is given, and a card at 4096 does not push the answer past
// 11. 4095 is the ceiling: it is the answer when 1 to 4094 are taken, and also when 1 to 4100 are,
// so it does not prove that the id is free.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreeBoardId,
    ::testing::Values(FreeIdCase{"gap", {{1, 3}, {5, 5}}, 4}, FreeIdCase{"firstFree", {{2, 3}}, 1},
                      FreeIdCase{"softwareOnlyIgnored", {{1, 10}, {4096, 4096}}, 11}, FreeIdCase{"empty", {}, 1},
                      FreeIdCase{"allTaken", {{1, 4094}}, 4095}, FreeIdCase{"beyondTaken", {{1, 4100}}, 4095}),
    [](const auto& info) { return std::string(info.param.label); });

// The user 'op' belongs to groups 1 and 2 and 'lonely' to none. What a user sees is decided by
// these rows together with res_groups.
class WsGUList : public CardLookupsTest {
protected:
    void SetUp() override
    {
        CardLookupsTest::SetUp();
        exec("insert into user (user_id, user_name) values (4, 'op'), (5, 'lonely')");
        exec("insert into user_groups (user_id, group_id) values (4, 1), (4, 2)");
    }
    // `n` work-station gateways: card k (10.0.2.k) holds ws<k>, in groups 1 and 2.
    void gateways(unsigned n)
    {
        // The recursive query yields its first row even for a limit of 0, so without this return
        // one gateway would be made.
        if (n == 0) return;
        const std::string seq = "with recursive n (i) as (select 1 union all select i + 1 from n where i < " +
                                std::to_string(n) + ") ";
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) " + seq +
             "select i, concat('10.0.', 2 + i div 250, '.', i mod 250), 100, 5 from n");
        exec("insert into res_element (res_id, res_name, res_type, card_id) " + seq +
             "select 1000 + i, concat('ws', i), 2, i from n");
        // The cross join puts each resource into both groups, so a query that does not remove
        // duplicates would return it twice.
        exec("insert into res_groups (resource_id, group_id) " + seq +
             "select 1000 + i, g from n, (select 1 as g union all select 2) groups");
    }
};

// How many gateways exist, and the result and messages the list should be split into.
struct ListCase {
    unsigned gateways;
    int result;
    std::vector<std::pair<int, int>> messages;  // (message id, count)
};
class WsGUListSizes : public WsGUList, public ::testing::WithParamInterface<ListCase> {};
TEST_P(WsGUListSizes, EightyFiveToAMessage)
{
    const ListCase c = GetParam();
    gateways(c.gateways);
    std::vector<sWsGUListMsg> messages;
    EXPECT_EQ(db_.getWsGUList(messages, "op"), c.result);
    // Must stop the test on a mismatch, as the loop uses the same index for the expected messages.
    ASSERT_EQ(messages.size(), c.messages.size());
    size_t total = 0;
    std::set<std::string> names;
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].header.groupID, 3);
        EXPECT_EQ(messages[i].header.MsgID, c.messages[i].first) << i;
        EXPECT_EQ(messages[i].count, c.messages[i].second) << i;
        // The set drops repeated names while total counts every record. The two are equal only if
        // no gateway was listed twice, within a message or across two.
        for (unsigned k = 0; k < messages[i].count; ++k) names.insert(messages[i].records[k].resName);
        total += messages[i].count;
    }
    EXPECT_EQ(names.size(), total) << "each gateway once, though reached through two groups";
    // With count 0 all record slots are subtracted, so the 109 bytes are the fixed part of the
    // message in front of its records.
    if (c.gateways == 0)
        EXPECT_EQ(sizeof(sWsGUListMsg) - (WS_GU_LIST_RECORDS - messages[0].count) * sizeof(sWsGURecord), 109u);
}
// A list of 0 or 1 gateways travels as id 29, one that reaches 85 as id 30. With 86, the second
// message holds a single record but still carries 30. No gateways give -2 and yet one message,
// with count 0.
INSTANTIATE_TEST_SUITE_P(Cases, WsGUListSizes,
                         ::testing::Values(ListCase{0, -2, {{29, 0}}}, ListCase{1, 0, {{29, 1}}},
                                           ListCase{85, 0, {{30, 85}}}, ListCase{86, 0, {{30, 85}, {30, 1}}}),
                         [](const auto& info) { return "gateways" + std::to_string(info.param.gateways); });

TEST_F(WsGUList, RecordsCarryAddressAndNameAndLeaveOthersOut)
{
    gateways(2);
    // Three of these must stay out: 'swonly' is listed in sw_only_res_id, 'aRadio' has type 1
    // instead of 2, and 'other' is only in group 3, where 'op' is not a member. The fourth, with
    // its name of 20 characters, belongs in the list.
    exec("insert into res_element (res_id, res_name, res_type, card_id) values "
         "(4097, 'swonly', 2, 1), (3000, 'aRadio', 1, 1), (3001, 'wsNameOfTwentyOrMore', 2, 2), (3002, 'other', 2, 2)");
    exec("insert into sw_only_res_id (res_id) values (4097)");
    exec("insert into res_groups (resource_id, group_id) values (4097, 1), (3000, 1), (3001, 2), (3002, 3)");
    std::vector<sWsGUListMsg> messages;
    ASSERT_EQ(db_.getWsGUList(messages, "op"), 0);
    ASSERT_EQ(messages.size(), 1u);
    // A multiset, so a record that came twice would make the comparison fail.
    std::multiset<std::string> seen;
    for (unsigned k = 0; k < messages[0].count; ++k) {
        const sWsGURecord& r = messages[0].records[k];
        seen.insert(std::string(r.resName) + "@" + std::to_string(ntohl(fieldValue(r.cardIp)) & 0xFF));
    }
    // The 20 character name arrives with 19, leaving the last byte of the field for the
    // terminator. Card 2 appears twice because it holds two listed resources.
    EXPECT_EQ(seen, (std::multiset<std::string>{"ws1@1", "ws2@2", "wsNameOfTwentyOrMor@2"}));

    std::vector<sWsGUListMsg> none;
    // A user without groups gets the same answer as one whose groups hold no gateway: -2 and one
    // empty message.
    EXPECT_EQ(db_.getWsGUList(none, "lonely"), -2);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].count, 0);
}

TEST_F(CardLookupsTest, FourConnectedCardsPerRegionWithASipProxy)
{
    // A card has no region of its own; it is reached through PSAP, county and region. These three
    // rows place the cards of PSAP 400 in region 3.
    exec("insert into region (region_id, region_name, state_id) values (3, 'East', 1)");
    exec("insert into county (county_id, county_name, region_id) values (30, 'Duval', 3)");
    exec("insert into psap (psap_id, psap_name, county_id) values (400, 'Jax', 30)");
    for (unsigned id = 1; id <= 7; ++id) addCard(id, 100);  // region 1: six connected, one not
    for (unsigned id = 11; id <= 12; ++id) addCard(id, 200);  // region 2: two
    addCard(21, 400);                                          // region 3: no proxy
    exec("insert into wexl_card_status (card_id, card_status) values (1,1),(2,1),(3,1),(4,1),(5,1),(6,1),(7,2),"
         "(11,1),(12,1),(21,1)");
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip) values "
         "(1, 1, 'r1', '10.9.9.1'), (1, 2, 'r2', '0.0.0.0'), (2, 2, 'r2', '10.9.9.2'), (1, 3, 'r3', '0.0.0.0')");
    std::map<uint16_t, std::set<uint16_t>> cards;
    EXPECT_EQ(db_.getCardAndRegionID(cards), 0);
    // Checked before the lookups below, because operator[] would add a missing region and change
    // the size.
    ASSERT_EQ(cards.size(), 2u);
    // Six cards are connected and four are returned. Which four is left open, so the loop only
    // excludes card 7.
    EXPECT_EQ(cards[1].size(), 4u);
    for (uint16_t id : cards[1]) EXPECT_LE(id, 6) << "card 7 is not connected";
    EXPECT_EQ(cards[2], (std::set<uint16_t>{11, 12})) << "a proxy in another version counts";

    // With no proxy left in any region the call gives -1 and adds nothing to the map.
    exec("update wexl_system_sites set sip_proxy_ip = '0.0.0.0'");
    std::map<uint16_t, std::set<uint16_t>> none;
    EXPECT_EQ(db_.getCardAndRegionID(none), -1);
    EXPECT_TRUE(none.empty());
}

TEST_F(CardLookupsTest, CardByAddressAndResourceOwnership)
{
    addCard(7);
    // The address is passed in network byte order, as inet_addr gives it. An address that no card
    // has returns 0, so 0 cannot serve as a card id here.
    EXPECT_EQ(db_.getCardByIP(inet_addr("10.0.0.7")), 7);
    EXPECT_EQ(db_.getCardByIP(inet_addr("10.0.0.8")), 0);
    // 1 means that the card exists without any resource; the first resource added turns the answer
    // to 0.
    EXPECT_EQ(db_.checkIfOnlyInCardAndNotInRes(7), 1);
    addResource(71, 7);
    EXPECT_EQ(db_.checkIfOnlyInCardAndNotInRes(7), 0);
}

TEST_F(CardLookupsTest, ShortInformationStopsAtThirteenResources)
{
    addCard(7);
    // Fifteen resources, two more than the record can list, each with a name of at least 23
    // characters so that cutting is tested as well.
    exec("insert into res_element (res_id, res_name, res_type, card_id) with recursive n (i) as (select 1 union all "
         "select i + 1 from n where i < 15) select 700 + i, concat('resource name ', i, ' is long'), 2, 7 from n");
    // The canary lies behind the record in the same object, so a fourteenth resource written by
    // mistake would change its 0x5A bytes instead of unrelated memory.
    struct {
        CardInformation info;
        uint8_t canary[64];
    } out;
    std::memset(&out, 0x5A, sizeof(out));
    EXPECT_EQ(db_.fillCardAndResourceShortData(inet_addr("10.0.0.7"), out.info), 0);
    EXPECT_EQ(ntohs(fieldValue(out.info.cardId)), 7);
    EXPECT_EQ(ntohl(fieldValue(out.info.cardIp)), 0x0A000007u);
    EXPECT_STREQ(out.info.psapName, "Gainesville");
    EXPECT_STREQ(out.info.countyName, "Alachua");
    EXPECT_STREQ(out.info.regionName, "North");
    EXPECT_STREQ(out.info.orgName, "Fire");
    EXPECT_EQ(out.info.resCount, 13);
    // The row's res_type 2 is reported as 1.
    EXPECT_EQ(out.info.resources[0].resType, 1);
    EXPECT_EQ(std::strlen(out.info.resources[0].resName), 19u);
    for (uint8_t b : out.canary) ASSERT_EQ(b, 0x5A) << "nothing is written past the record";

    CardInformation untouched;
    std::memset(&untouched, 0x11, sizeof(untouched));
    // An address without a card gives -23. The count still holds its fill byte 0x11, which shows
    // that it was not even reset to 0.
    EXPECT_EQ(db_.fillCardAndResourceShortData(inet_addr("10.0.0.9"), untouched), -23);
    EXPECT_EQ(untouched.resCount, 0x11);
}

TEST_F(CardLookupsTest, ResourceNameByIdIsCutOrUnknown)
{
    addCard(7);
    // The name has 21 characters; the buffer of 20 takes 19 and the terminator.
    exec("insert into res_element (res_id, res_name, card_id) values (71, 'abcdefghijklmnopqrstu', 7)");
    char name[20];
    std::memset(name, 'x', sizeof(name));
    name[19] = 0;
    db_.GetResourceNameById(name, 71);
    EXPECT_STREQ(name, "abcdefghijklmnopqrs");
    // The buffer still holds the previous name, so an id without a row must overwrite it, or the
    // caller would show another resource's name.
    db_.GetResourceNameById(name, 72);
    EXPECT_STREQ(name, "UNKNOWN");
}

}  // namespace
