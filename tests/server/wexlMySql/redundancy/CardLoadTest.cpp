// The card half of the live-model load: which cards are loaded, their fields,
// the modification time over the territory rows, the SIP proxy of the region
// site, and the cards kept connected over a mode switch.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "Cerror.h"
#include "resourceLoadFixture.h"

namespace {

// Seeds card, territory and resource rows, runs the card loader on them, and compares the tables
// in common_ and the rows written back with what was seeded. Some tests call
// fillCardDataInStruct() alone, whose result is the number of cards loaded; others call load(),
// which goes on to the resources. The previous card table and the flag passed with it decide
// whether connections carry over: with false they are dropped, with true the connected cards keep
// their sockets and get session parameters and a status row. Ids in the structures are in network
// byte order, so lookups go through htons while the SQL uses plain numbers.
class CardLoad : public ResourceLoadTest {};

struct EmptyCase {
    const char* label;
    const char* setup;  // run with foreign key checks off; nullptr: nothing
    friend void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.label; }
};

class CardLoadEmpty : public ResourceLoadTest, public ::testing::WithParamInterface<EmptyCase> {};

// The card step by itself reports an empty result as 0, not as an error; it is the whole load that
// turns it into -1011. Both are checked, so a change to either layer shows up separately.
TEST_P(CardLoadEmpty, NoLoadableCardEndsTheLoadWith1011)
{
    // The rows point at PSAP 999 or organization 999, which do not exist, so a checked insert
    // would be refused. A null setup leaves the card table empty.
    if (GetParam().setup) execUnchecked(GetParam().setup);
    EXPECT_EQ(db_.fillCardDataInStruct(common_, CardMap(), false), 0);
    EXPECT_EQ(load(), -1011);
    EXPECT_TRUE(common_.cardMap.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardLoadEmpty,
    ::testing::Values(
        EmptyCase{"no cards", nullptr},
        EmptyCase{"card without its PSAP",
                  "insert into wexl_card (card_id, psap_id, organization_id) values (1, 999, 5)"},
        EmptyCase{"card without its organization",
                  "insert into wexl_card (card_id, psap_id, organization_id) values (1, 100, 999)"}));

TEST_F(CardLoad, CardsWhoseRegionIsGoneAreNotLoaded)
{
    // Only this row breaks a reference, so only it needs the unchecked insert. Card 1 reaches
    // region 999 through PSAP 300 and county 30; card 2 hangs on PSAP 100, whose chain is
    // complete, and shows that one broken chain does not stop the other cards.
    execUnchecked("insert into county (county_id, county_name, region_id) values (30, 'Lost', 999)");
    exec("insert into psap (psap_id, psap_name, county_id) values (300, 'Lost', 30)");
    exec("insert into wexl_card (card_id, psap_id, organization_id) values (1, 300, 5), (2, 100, 5)");
    EXPECT_EQ(db_.fillCardDataInStruct(common_, CardMap(), false), 1);
    EXPECT_EQ(common_.cardMap.count(htons(1)), 0u);
    EXPECT_EQ(common_.cardMap.count(htons(2)), 1u);
}

TEST_F(CardLoad, CardsWithoutResourcesAreLoadedAndTheLoadEndsWith1011)
{
    addCard(1);
    addCard(2, 200);
    // The same code as for an empty card table, but here the cards stay in cardMap. The return
    // value alone therefore does not tell whether cards were loaded.
    EXPECT_EQ(load(), -1011);
    ASSERT_EQ(common_.cardMap.size(), 2u);
    EXPECT_TRUE(card(1).resources.empty());
    EXPECT_TRUE(card(2).resources.empty());
    EXPECT_TRUE(common_.resourceMap.empty());
}

TEST_F(CardLoad, CardFieldsComeFromTheCardAndItsTerritory)
{
    // The values are picked to expose narrowing: 40001 does not fit a signed 16-bit id, and 131338
    // is 2 * 65536 + 266, so a 16-bit net_sub_area would come back as 266.
    exec("insert into wexl_card (card_id, card_ip, card_name, card_hw_type, net_sub_area, psap_id, organization_id) "
         "values (40001, '10.1.2.3', 'Gateway North', 3, 131338, 200, 5)");
    ASSERT_EQ(db_.fillCardDataInStruct(common_, CardMap(), false), 1);
    const CardData& c = card(40001);
    EXPECT_EQ(c.cardId, htons(40001));
    // The row holds 3 and the structure 2: the loader does not copy this column as it stands.
    EXPECT_EQ(c.hwType, 2);
    // The address is kept in network byte order, as inet_addr returns it, while netSubArea below
    // is compared as a plain host number.
    EXPECT_EQ(c.cardIp, inet_addr("10.1.2.3"));
    EXPECT_STREQ(c.cardName, "Gateway North");
    EXPECT_EQ(c.netSubArea, 131338u);
    EXPECT_DOUBLE_EQ(c.location.latitude, 25.5);
    EXPECT_DOUBLE_EQ(c.location.longitude, -80.25);
    EXPECT_STREQ(c.psapName, "Miami");
    EXPECT_EQ(c.territory.PSAPID, htons(200));
    EXPECT_EQ(c.territory.countyID, htons(20));
    EXPECT_EQ(c.territory.regionID, htons(2));
    EXPECT_EQ(c.territory.orgID, htons(5));
    // With an empty previous table nothing can be carried over, so the card starts offline, and -1
    // stands for no socket.
    EXPECT_EQ(c.onlineStatus, 0);
    EXPECT_EQ(c.socket, -1);
}

// The ip and name are pasted into the insert unchanged, so text values bring their own quotes and
// NULL stands without them.
struct TextCase {
    const char* label;
    const char* ip;    // SQL literal
    const char* name;  // SQL literal
    uint32_t expectedIp;
    const char* expectedName;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }
};

class CardLoadText : public ResourceLoadTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(CardLoadText, AddressAndNameAreBounded)
{
    const TextCase& c = GetParam();
    exec(std::string("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (1, ") +
         c.ip + ", " + c.name + ", 100, 5)");
    ASSERT_EQ(db_.fillCardDataInStruct(common_, CardMap(), false), 1);
    EXPECT_EQ(card(1).cardIp, c.expectedIp);
    EXPECT_STREQ(card(1).cardName, c.expectedName);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CardLoadText,
    ::testing::Values(TextCase{"null address and name", "NULL", "NULL", 0, ""},
                      TextCase{"19 characters", "'192.168.0.1'", "'abcdefghijklmnopqrs'", htonl(0xC0A80001),
                               "abcdefghijklmnopqrs"},
                      TextCase{"20 characters", "'1.2.3.4'", "'abcdefghijklmnopqrst'", htonl(0x01020304),
                               "abcdefghijklmnopqrs"},
                      TextCase{"32 characters", "'1.2.3.4'", "'abcdefghijklmnopqrstuvwxyz012345'",
                               htonl(0x01020304), "abcdefghijklmnopqrs"}));

struct ModifiedCase {
    const char* table;
    const char* where;
    friend void PrintTo(const ModifiedCase& c, std::ostream* os) { *os << c.table; }
};

class CardLoadModified : public ResourceLoadTest, public ::testing::WithParamInterface<ModifiedCase> {};

// One table at a time is made 500 seconds newer than the other four, so a table left out of the
// maximum yields 1600000000 and fails its own case.
TEST_P(CardLoadModified, TimeIsTheLatestOfTheCardAndItsTerritory)
{
    addCard(1);
    // All rows are first set to one old time; otherwise the time a row got when it was created
    // could be the latest and hide the one under test.
    for (const char* t : {"wexl_card", "psap", "county", "region", "organization"})
        exec(std::string("update ") + t + " set last_modify = from_unixtime(1600000000)");
    exec(std::string("update ") + GetParam().table + " set last_modify = from_unixtime(1600000500) where " +
         GetParam().where);
    ASSERT_EQ(db_.fillCardDataInStruct(common_, CardMap(), false), 1);
    EXPECT_EQ(card(1).lastModified, 1600000500u);
}

// The conditions pick the rows card 1 depends on: PSAP 100, county 10, region 1 and organization
// 5. Raising a row outside that chain would not change the card's time.
INSTANTIATE_TEST_SUITE_P(Cases, CardLoadModified,
                         ::testing::Values(ModifiedCase{"wexl_card", "card_id = 1"},
                                           ModifiedCase{"psap", "psap_id = 100"},
                                           ModifiedCase{"county", "county_id = 10"},
                                           ModifiedCase{"region", "region_id = 1"},
                                           ModifiedCase{"organization", "org_id = 5"}));

struct ProxyCase {
    const char* label;
    uint16_t sitesCount;   // as counted in the parameters
    int siteOfRegion1;     // index of region 1's site, -1: none
    const char* proxy;     // its proxy field (24 bytes copied, not necessarily terminated)
    const char* expected;
    friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.label; }
};

class CardLoadProxy : public ResourceLoadTest, public ::testing::WithParamInterface<ProxyCase> {};

TEST_P(CardLoadProxy, ProxyOfTheRegionSite)
{
    const ProxyCase& c = GetParam();
    WEXLSitesParameters& sites = common_.systemParameters.sitesParameters;
    sites.regionsNum = htons(c.sitesCount);
    // Every slot gets an id from 100 up and a proxy of its own, so a loader that takes a site
    // without matching the region returns other.example instead of passing by luck.
    for (unsigned i = 0; i < MAX_REGIONAL_SITES; ++i) {
        sites.regionalSites[i].regionId = htons(static_cast<uint16_t>(100 + i));
        std::strncpy(sites.regionalSites[i].sipProxy, "other.example", sizeof(sites.regionalSites[i].sipProxy));
    }
    if (c.siteOfRegion1 >= 0) {
        RegionalSiteParams& site = sites.regionalSites[c.siteOfRegion1];
        site.regionId = htons(1);
        // Copies the full field width, not a string, so that a proxy without a terminator can be
        // planted. The source must therefore be at least as long as the field.
        std::memcpy(site.sipProxy, c.proxy, sizeof(site.sipProxy));
    }
    addCard(1);
    ASSERT_EQ(db_.fillCardDataInStruct(common_, CardMap(), false), 1);
    EXPECT_STREQ(card(1).proxyName, c.expected);
}

// The array has 25 elements because C++ wants room for the literal's terminator; the copy takes 24
// and leaves that terminator behind.
const char kFullProxy[25] = "abcdefghijklmnopqrstuvwx";  // 24 bytes, no terminator within them
// Sized to the field rather than to the text, so the full-width copy stays inside the array; the
// unused bytes are zero.
const char kShortProxy[24] = "sip.north.example";

// The count bounds the search: with 5 sites, indexes 0 to 4 are looked at, so region 1 at index 5
// is not found and the name stays empty. Index 19 with a count of 20 is the last one that is. The
// unterminated proxy loses its 24th character, x, to the terminator.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardLoadProxy,
    ::testing::Values(ProxyCase{"first site", 3, 0, kShortProxy, "sip.north.example"},
                      ProxyCase{"last counted site", 20, 19, kShortProxy, "sip.north.example"},
                      ProxyCase{"site beyond the count", 5, 5, kShortProxy, ""},
                      ProxyCase{"count above 20", 25, -1, kShortProxy, ""},
                      ProxyCase{"no site of the region", 20, -1, kShortProxy, ""},
                      ProxyCase{"unterminated proxy", 1, 0, kFullProxy, "abcdefghijklmnopqrstuvw"}));

// The state a gateway connection leaves in the card table.
void markConnected(CardMap& cards, unsigned id, int socket)
{
    // The subscript creates the entry if the id is absent, so this also serves for an empty table
    // or a card the database does not have. An existing entry keeps its other fields.
    CardData& c = cards[htons(static_cast<uint16_t>(id))];
    c.cardId = htons(static_cast<uint16_t>(id));
    c.onlineStatus = 1;
    c.socket = socket;
}

class CardLoadConnections : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        // The pairs are session format and frame duration for intercom, radio and conference
        // calls, in that order. All six numbers differ, so a swapped pair or field shows in the
        // checks.
        common_.systemParameters.defaultSessionParam = DefaultSessionParam{{1, 2}, {3, 4}, {5, 6}};
        addCard(1);
        addCard(2);
        addCard(4);
        addResource(10, 1, 2, "5001");  // a workstation of card 1
        addResource(11, 1);             // a radio of card 1
        addResource(12, 4);             // a radio of card 4
        exec("insert into radio_details (res_id) values (11), (12)");
        // Session type 2 is the radio call. Card 4's row has type 1, so its 9, 9 must not turn up
        // in the radio-call pair.
        exec("insert into card_session_parm (card_id, sessionType, session_format, frame_duration) values "
             "(1, 2, 7, 20), (4, 1, 9, 9)");
        // Only card 1 has a status row, with a user and bridge status other than 0, so the tests
        // can tell an updated row from a created one and see both values reset.
        exec("insert into wexl_card_status (card_id, card_status, connected_user_id, bridge_status) values "
             "(1, 'Disconnected', 33, 4)");
    }
};

TEST_F(CardLoadConnections, AtStartUpEveryCardIsOfflineWhateverThePreviousTableHeld)
{
    CardMap previous;
    markConnected(previous, 1, 17);
    ASSERT_EQ(load(false, previous), 3);
    for (unsigned id : {1u, 2u, 4u}) {
        EXPECT_EQ(card(id).onlineStatus, 0) << id;
        EXPECT_EQ(card(id).socket, -1) << id;
    }
    EXPECT_TRUE(common_.cardsBySocket.empty());
    EXPECT_EQ(common_.cardSockets.size(), 0u);
    // A start-up load leaves the status table alone: card 1's row is unchanged and none is added
    // for cards 2 and 4.
    EXPECT_EQ(scalar("select card_status from wexl_card_status where card_id = 1"), "Disconnected");
    EXPECT_EQ(number("select count(*) from wexl_card_status"), 1);
}

TEST_F(CardLoadConnections, AModeSwitchKeepsConnectedCardsOnTheirSockets)
{
    ASSERT_EQ(load(), 3);
    // While active, the gateways of cards 1 and 4 connect and card 1's radio
    // reports non-default signalling settings.
    ResRecExt& radio = res(11);
    radio.tsgPortId = htons(7);
    radio.radToRadLimit = 3;
    radio.connectivityFlags = 0;
    // Taken after the first load, as the mode switch would find it: the cards with their loaded
    // fields, onto which the connections are then marked.
    CardMap previous = common_.cardMap;
    markConnected(previous, 1, 17);
    markConnected(previous, 4, 23);
    previous[htons(2)].socket = 9;  // offline: the socket alone does not count
    markConnected(previous, 3, 21);  // no longer in the database

    ASSERT_EQ(load(true, previous), 3);

    EXPECT_EQ(card(1).onlineStatus, 1);
    EXPECT_EQ(card(1).socket, 17);
    EXPECT_EQ(card(4).onlineStatus, 1);
    EXPECT_EQ(card(4).socket, 23);
    EXPECT_EQ(card(2).onlineStatus, 0);
    EXPECT_EQ(card(2).socket, -1);
    EXPECT_EQ(common_.cardMap.count(htons(3)), 0u);
    ASSERT_EQ(common_.cardsBySocket.size(), 2u);
    // The socket index points at the entries of the newly filled cardMap. Comparing addresses
    // catches pointers left to the previous table or to a copy.
    EXPECT_EQ(common_.cardsBySocket.at(17), &card(1));
    EXPECT_EQ(common_.cardsBySocket.at(23), &card(4));
    EXPECT_TRUE(common_.cardSockets.contains(17));  // through its workstation

    // Card 1 has its own radio-call format; card 4 has none for radio calls.
    const DefaultSessionParam& one = card(1).sessionParams;
    // Card 1's own row replaces only the radio-call pair (7, 20); the intercom and conference
    // pairs remain the defaults.
    EXPECT_EQ(one.intercomCall.sessionFormat, 1);
    EXPECT_EQ(one.radioCall.sessionFormat, 7);
    EXPECT_EQ(one.radioCall.frameDuration, 20);
    EXPECT_EQ(one.conferenceCall.frameDuration, 6);
    EXPECT_EQ(card(4).sessionParams.radioCall.sessionFormat, 3);
    EXPECT_EQ(card(4).sessionParams.radioCall.frameDuration, 4);
    // Session parameters are filled in only for cards that stay connected, so offline card 2 has
    // zeros rather than the default 3.
    EXPECT_EQ(card(2).sessionParams.radioCall.sessionFormat, 0);

    // The status rows: card 1's is updated, card 4's created, card 2 has none.
    EXPECT_EQ(scalar("select concat(card_status, ',', connected_user_id, ',', bridge_status) from wexl_card_status "
                     "where card_id = 1"),
              "Connected,0,0");
    EXPECT_EQ(scalar("select card_status from wexl_card_status where card_id = 4"), "Connected");
    EXPECT_EQ(number("select count(*) from wexl_card_status where card_id = 2"), 0);
    EXPECT_EQ(number("select count(*) from wexl_card_status where last_connect_time > '2000-01-01'"), 2);

    // The radio of the connected card keeps its live settings, now also stored.
    EXPECT_EQ(res(11).tsgPortId, htons(7));
    EXPECT_EQ(res(11).radToRadLimit, 3);
    // The port is stored as the plain number 7 although the structure holds htons(7), so the write
    // has to convert it back.
    EXPECT_EQ(scalar("select concat(tsg_port_id, ',', rad_to_rad_con_limitation, ',', connectivity_masks) from "
                     "radio_details where res_id = 11"),
              "7,3,0");
}

// Counts matches that do not overlap, since the search resumes after the whole match: "aa" occurs
// once in "aaa". The part must not be empty, or the position would never advance.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// What a mode switch leaves for one card: its radio-call pair and status row.
struct KeptCard {
    unsigned card;
    bool kept;
    int radioFormat;
    int radioDuration;
    const char* status;  // card_status, user, bridge, last disconnect, connect time set
};

// Cards 1 to 8, all but 8 connected before the switch. Radio-call rows of
// cards 6, 2, 7 and 8, stored in that order; card 5 has only a row of another
// session type. Cards 3, 6 and 8 have status rows already.
TEST_F(CardLoadConnections, EachKeptCardGetsItsOwnSessionParametersAndStatusRow)
{
    // Drops what SetUp stored, so that the parameter and status rows below are the only ones the
    // eight cards can pick up.
    clear({"res_groups", "radio_details", "res_element", "card_session_parm", "wexl_card_status", "wexl_card"});
    CardMap previous;
    for (unsigned id = 1; id <= 8; ++id) {
        addCard(id);
        if (id != 8) markConnected(previous, id, 100 + static_cast<int>(id));
    }
    // The order 6, 2, 7, 8 differs from the card order, so pairing rows with cards by position
    // instead of by id would hand out wrong values.
    exec("insert into card_session_parm (card_id, sessionType, session_format, frame_duration) values "
         "(6, 2, 11, 60), (2, 2, 12, 20), (5, 1, 13, 50), (7, 2, 14, 70), (8, 2, 15, 80)");
    exec("insert into wexl_card_status (card_id, card_status, connected_user_id, bridge_status, "
         "last_disconnect_time) values (3, 'Disconnected', 9, 2, '2020-01-01'), (6, 'Disconnected', 9, 2, "
         "'2020-01-01'), (8, 'Disconnected', 9, 2, '2020-01-01')");

    printingArray[22] = 1;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(db_.fillCardDataInStruct(common_, previous, true), 8);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The single-card write traces each card whose row it updates.
    EXPECT_EQ(occurrences(out, "setCardStatuesToConnected insert catch"), 2u);

    const char* inserted = "Connected,0,0,0000-00-00 00:00:00,1";
    // An update keeps the earlier disconnect time, whereas a created row has the zero date; the
    // final 1 says that the connect time was set.
    const char* updated = "Connected,0,0,2020-01-01 00:00:00,1";
    // Card 5 falls back to 3, 4 because its row is of another session type. Card 8 has a
    // radio-call row (15, 80), yet ends with zeros and an untouched status row because it was
    // offline.
    const KeptCard expected[] = {
        {1, true, 3, 4, inserted},   {2, true, 12, 20, inserted}, {3, true, 3, 4, updated},
        {4, true, 3, 4, inserted},   {5, true, 3, 4, inserted},   {6, true, 11, 60, updated},
        {7, true, 14, 70, inserted}, {8, false, 0, 0, "Disconnected,9,2,2020-01-01 00:00:00,0"},
    };
    for (const KeptCard& k : expected) {
        const CardData& c = card(k.card);
        EXPECT_EQ(c.onlineStatus, k.kept ? 1 : 0) << k.card;
        EXPECT_EQ(c.sessionParams.radioCall.sessionFormat, k.radioFormat) << k.card;
        EXPECT_EQ(c.sessionParams.radioCall.frameDuration, k.radioDuration) << k.card;
        EXPECT_EQ(c.sessionParams.conferenceCall.sessionFormat, k.kept ? 5 : 0) << k.card;
        // concat_ws skips NULL arguments, so a NULL column shows up as a missing field instead of
        // turning the whole text into NULL.
        EXPECT_EQ(scalar("select concat_ws(',', card_status, connected_user_id, bridge_status, "
                         "last_disconnect_time, last_connect_time > '2000-01-01') from wexl_card_status "
                         "where card_id = " + std::to_string(k.card)),
                  k.status)
            << k.card;
    }
}

struct UnreadableCase {
    const char* table;
    bool sessionFromRow;    // card 1 still gets its radio-call row
    long statusRows;        // rows of wexl_card_status afterwards
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.table; }
};

class CardLoadUnreadable : public CardLoadConnections, public ::testing::WithParamInterface<UnreadableCase> {};

// Cards 1 and 2 were connected; the table cannot be read or written: the
// switch goes on, each card logs its failure and stays connected.
TEST_P(CardLoadUnreadable, AFailingTableIsLoggedPerCardAndTheSwitchGoesOn)
{
    // Removes the row from SetUp, so that the final count covers only what this switch wrote.
    clear({"wexl_card_status"});
    CardMap previous;
    markConnected(previous, 1, 17);
    markConnected(previous, 2, 18);
    std::string err;
    {
        // Lives in its own block because the count at the end reads wexl_card_status, which in one
        // case is the very table taken away.
        TableAway away(*this, GetParam().table);
        set_log_level(1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(db_.fillCardDataInStruct(common_, previous, true), 3);
        err = ::testing::internal::GetCapturedStderr();
    }
    // One line per card, naming what the database refused.
    EXPECT_EQ(occurrences(err, "the database refused a statement: "), 2u) << err;
    EXPECT_EQ(occurrences(err, "Unknown exception"), 0u) << err;
    EXPECT_EQ(card(1).socket, 17);
    EXPECT_EQ(card(2).socket, 18);
    // With the session table gone card 1 falls back to the default 3; otherwise its row gives 7.
    // Card 2 has no row and gets 3 in both cases.
    EXPECT_EQ(card(1).sessionParams.radioCall.sessionFormat, GetParam().sessionFromRow ? 7 : 3);
    EXPECT_EQ(card(2).sessionParams.radioCall.sessionFormat, 3);
    EXPECT_EQ(number("select count(*) from wexl_card_status where card_status = 'Connected'"),
              GetParam().statusRows);
}

// The two tables fail independently: without card_session_parm both status rows are still written,
// and without wexl_card_status card 1 still gets its session row but no status is stored.
INSTANTIATE_TEST_SUITE_P(Tables, CardLoadUnreadable,
                         ::testing::Values(UnreadableCase{"card_session_parm", false, 2},
                                           UnreadableCase{"wexl_card_status", true, 0}));

TEST_F(CardLoad, ADatabaseFailureIsThrownAsCerror)
{
    addCard(1);
    db_.closeConnection();
    try {
        load();
        FAIL() << "no Cerror";
    } catch (const Cerror& e) {
        // 2006 is the MySQL client's own code for a server that has gone away, so the original
        // error number reaches the caller through Cerror.
        EXPECT_EQ(e.getCode(), 2006);
    }
}

}  // namespace
