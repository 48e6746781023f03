// The gateway report of a territory: which cards each filter selects, the
// records of the four formats, and how they are paged into messages.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgGatewayReport.h"
#include "sqlTestFixture.h"

namespace {

// Builds the filter as a client sends it, with each id in network byte order, because the report
// methods convert it to host order themselves. An id of 0 is the same in both orders and leaves
// that level unrestricted, so four zeros select every card.
TerritorialResData wireFilter(uint16_t psap, uint16_t county, uint16_t region, uint16_t org)
{
    TerritorialResData f;
    f.PSAPID = htons(psap);
    f.countyID = htons(county);
    f.regionID = htons(region);
    f.orgID = htons(org);
    return f;
}

// Bundles what one report call gives back: its return value, the record total set through the
// reference argument, and the messages.
template <typename Msg>
struct Report {
    int result = 0;
    unsigned short total = 0;
    std::vector<Msg> messages;
};

// Declared without a general body, so only the four message types specialized below can be linked.
// Msg appears in the return type alone, so callers must name it. The filter is taken by value,
// which keeps the in-place byte-order conversion away from the caller's copy.
template <typename Msg>
Report<Msg> runReport(SqlFunctiond& db, TerritorialResData filter);

template <>
Report<GUShortReportMsg> runReport(SqlFunctiond& db, TerritorialResData filter)
{
    Report<GUShortReportMsg> r;
    r.result = db.FillGUShortReportMsgVector(r.messages, filter, r.total);
    return r;
}
template <>
Report<GUReportMsg> runReport(SqlFunctiond& db, TerritorialResData filter)
{
    Report<GUReportMsg> r;
    r.result = db.FillGUReportMsgVector(r.messages, filter, r.total);
    return r;
}
template <>
Report<GUReportMsg_Ver4Sub0> runReport(SqlFunctiond& db, TerritorialResData filter)
{
    Report<GUReportMsg_Ver4Sub0> r;
    r.result = db.FillGUReportVer4Sub0MsgVector(r.messages, filter, r.total);
    return r;
}
template <>
Report<GUReportMsg_Ver4Sub2> runReport(SqlFunctiond& db, TerritorialResData filter)
{
    Report<GUReportMsg_Ver4Sub2> r;
    r.result = db.FillGUReportVer4Sub2MsgVector(r.messages, filter, r.total);
    return r;
}

// The longer record formats nest the shorter ones through base, so these overloads reach the
// common short part at its depth and let cardsOf work on all four formats. The reference points
// into the record passed in and lives no longer than it does.
const GUShortReportCard& prefixOf(const GUShortReportCard& c) { return c; }
const GUShortReportCard& prefixOf(const GUReportCard& c) { return c.base; }
const GUShortReportCard& prefixOf(const GUReportCardVer4Sub0& c) { return c.base.base; }
const GUShortReportCard& prefixOf(const GUReportCardVer4Sub2& c) { return c.base.base; }

// Every record's (card id, hasResType2) in report order.
template <typename Msg>
std::vector<std::pair<int, int>> cardsOf(const Report<Msg>& r)
{
    std::vector<std::pair<int, int>> out;
    for (const Msg& m : r.messages)
        for (unsigned i = 0; i < ntohs(m.sentNum); ++i) {
            // Only the first sentNum entries of the cards array belong to the message, and the
            // count arrives in network order, hence the ntohs in the loop bound.
            const GUShortReportCard& c = prefixOf(m.cards[i]);
            out.emplace_back(ntohs(c.cardID), c.hasResType2);
        }
    // Sorting by card id and then by flag makes comparisons independent of the order the query
    // returns. A card with both resource types shows up as {1, 0}, {1, 1}.
    std::sort(out.begin(), out.end());
    return out;
}

template <typename Msg>
std::vector<int> pagesOf(const Report<Msg>& r)
{
    std::vector<int> out;
    // Message order is kept here, because the paging tests expect the full messages first and the
    // remainder last.
    for (const Msg& m : r.messages) out.push_back(ntohs(m.sentNum));
    return out;
}

// Region 1 (county 10: PSAPs 12, 13), region 2 (county 20: PSAP 22);
// organizations 5 and 6.
//   card 1: PSAP 12, org 5, 10.1.2.3, every versions row, connected, a
//           dispatch (type 2) and a radio resource;
//   card 2: PSAP 13, org 6, no versions row, no resource, empty name;
//   card 3: PSAP 22, org 5, a radio resource, audio key 0, a parameters key
//           naming no version, a 25-character name.
class GatewayReport : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // Clearing before inserting as well as in TearDown keeps rows left by an interrupted run
        // from colliding with the fixed ids below.
        clearAll();
        // Parents go in before children: a county names its region and a psap names its county.
        // Cards are left to the single tests, since some need a different set.
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1), (2, 'South', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1), (20, 'Bay', 2)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10), (13, "
             "'Archer-with-a-very-long-name', 10), (22, 'Panama', 20)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire'), (6, 'Police')");
    }
    void TearDown() override
    {
        clearAll();
        SqlTest::TearDown();
    }
    void clearAll()
    {
        // Tables that refer to others come before the ones they refer to: card details before
        // cards, cards before psaps, then county and region.
        clear({"wexl_card_config_file_versions", "wexl_card_versions", "wexl_card_status", "res_element",
               "wexl_versions", "wexl_da_versions", "wexl_card", "psap", "county", "region", "organization"});
        // Parameters version 1 is kept and every other one goes, including the 300 that threeCards
        // adds and could not insert twice.
        exec("delete from system_parameters_versions where sys_params_version <> 1");
    }
    // A null ip becomes an SQL null, while the name is always written as a string, possibly empty.
    // Both are placed between quotes as they are, so pass text without quote characters.
    void card(int id, int psap, int org, const char* ip, const char* name)
    {
        exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(id) + ", " + (ip ? "'" + std::string(ip) + "'" : "null") + ", '" + name + "', " +
             std::to_string(psap) + ", " + std::to_string(org) + ")");
    }
    void resource(int id, int card, int type)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) + ", 'r" +
             std::to_string(id) + "', " + std::to_string(type) + ", " + std::to_string(card) + ")");
    }
    // Inserts the cards described above the class. The dates all differ, so a value copied from
    // the wrong column or table shows up in the field checks.
    void threeCards()
    {
        card(1, 12, 5, "10.1.2.3", "alpha");
        resource(101, 1, 2);
        resource(102, 1, 1);
        exec("insert into wexl_card_status (card_id, card_status) values (1, 1)");
        // Card 1 gets no parameters install date, so the 1600000000 expected in its record can
        // only come from this version's creation time.
        exec("insert into system_parameters_versions (sys_params_version, version_creation_time, version_name) "
             "values (300, from_unixtime(1600000000), 'sp300')");
        exec("insert into wexl_versions (version_name, load_date) values ('gw-1.0', from_unixtime(1500000000))");
        exec("insert into wexl_da_versions (version_name, load_date) values ('da-2.0', from_unixtime(1500000100))");
        exec("insert into wexl_card_versions (card_id, audio_enc_key_id, system_parms_key_id, sw_ver_name, "
             "sw_da_ver_name, speed_dial_version_id, speed_dial_install_date) values (1, 7, 300, 'gw-1.0', "
             "'da-2.0', 9, from_unixtime(1500000200))");
        // File 4 is expected in the config file fields and file 6 in the language pack. The
        // language id 65545 is 0x10009, more than 16 bits hold, so the record carries only 9.
        exec("insert into wexl_card_config_file_versions (card_id, file_id, version_ix, install_date, "
             "language_file_id) values (1, 4, 3, from_unixtime(1500000300), 0), (1, 6, 2, "
             "from_unixtime(1500000400), 65545)");

        card(2, 13, 6, nullptr, "");

        card(3, 22, 5, "192.168.0.9", "a-card-name-of-25-letters");
        resource(301, 3, 1);
        // Key 77 has no row in system_parameters_versions, so its install date is the only date
        // available for the parameters of this card.
        exec("insert into wexl_card_versions (card_id, audio_enc_key_id, system_parms_key_id, "
             "system_parms_install_date) values (3, 0, 77, from_unixtime(1400000000))");
    }
    // Looks a record up in the unfiltered report of the longest format. The flag is part of the
    // search because card 1 has two records. The result is a copy, as the messages are gone once
    // the method returns.
    GUReportCardVer4Sub2 recordOf(int cardId, int hasResType2)
    {
        Report<GUReportMsg_Ver4Sub2> r = runReport<GUReportMsg_Ver4Sub2>(db_, wireFilter(0, 0, 0, 0));
        for (const auto& m : r.messages)
            for (unsigned i = 0; i < ntohs(m.sentNum); ++i)
                if (ntohs(m.cards[i].base.base.cardID) == cardId && m.cards[i].base.base.hasResType2 == hasResType2)
                    return m.cards[i];
        // ADD_FAILURE is used because the fatal gtest macros need a void function. The test is
        // marked failed and goes on with a zeroed record.
        ADD_FAILURE() << "no record of card " << cardId;
        return GUReportCardVer4Sub2{};
    }
};

using Cards = std::vector<std::pair<int, int>>;

// The ids are written in host order and pass through wireFilter before the call. The cards must be
// listed sorted, as cardsOf returns them.
struct FilterCase {
    const char* name;
    uint16_t psap, county, region, org;
    int result;
    Cards cards;  // (card, hasResType2), sorted
    // gtest finds PrintTo by argument lookup and shows the case name in its output instead of the
    // raw bytes of the struct.
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

class GatewayReportFilters : public GatewayReport, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(GatewayReportFilters, SelectTheirCards)
{
    const FilterCase c = GetParam();
    threeCards();
    Report<GUShortReportMsg> r = runReport<GUShortReportMsg>(db_, wireFilter(c.psap, c.county, c.region, c.org));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(cardsOf(r), c.cards);
    // The total counts records, not cards: the case "everything" has three cards but a total of 4,
    // since card 1 is reported twice.
    EXPECT_EQ(r.total, c.cards.size());
    // An empty report is still one message: the refusal or "no cards".
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].request.result, c.result);
    // actualNum is expected to be 0 in every case, also when the message does carry records.
    EXPECT_EQ(fieldValue(r.messages[0].actualNum), 0);
}

// The narrowest territory wins: PSAP 12 with county 20 still gives card 1, though that PSAP lies
// in county 10. Yet every id given must exist, so county 99 beside PSAP 12 yields -47. The
// organization narrows the territory further: region 1 holds cards 1 and 2, and organization 6
// leaves card 2. Existing ids that match no card give result 0 and an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayReportFilters,
    ::testing::Values(FilterCase{"everything", 0, 0, 0, 0, 0, {{1, 0}, {1, 1}, {2, 0}, {3, 0}}},
                      FilterCase{"psapBeforeCounty", 12, 20, 0, 0, 0, {{1, 0}, {1, 1}}},
                      FilterCase{"psapWithMissingCounty", 12, 99, 0, 0, -47, {}},
                      FilterCase{"county", 0, 10, 0, 0, 0, {{1, 0}, {1, 1}, {2, 0}}},
                      FilterCase{"region", 0, 0, 2, 0, 0, {{3, 0}}},
                      FilterCase{"missingRegion", 0, 0, 9, 0, -47, {}},
                      FilterCase{"organization", 0, 0, 0, 5, 0, {{1, 0}, {1, 1}, {3, 0}}},
                      FilterCase{"organizationInRegion", 0, 0, 1, 6, 0, {{2, 0}}},
                      FilterCase{"organizationWithoutCardsThere", 12, 0, 0, 6, 0, {}},
                      FilterCase{"missingOrganization", 0, 0, 0, 99, -47, {}},
                      FilterCase{"missingPsap", 77, 0, 0, 0, -47, {}}));

TEST_F(GatewayReport, TheFilterIsTurnedToHostOrderInPlace)
{
    threeCards();
    TerritorialResData filter{};
    // Raw bytes fix both layout and byte order: 00 0C is PSAP 12, 00 0A is county 10, and the last
    // pair is organization 5.
    const uint8_t wire[8] = {0x00, 0x0C, 0x00, 0x0A, 0, 0, 0x00, 0x05};
    std::memcpy(&filter, wire, sizeof(wire));
    std::vector<GUShortReportMsg> messages;
    unsigned short total = 0;
    // Called directly, because runReport would convert only its own copy of the filter. PSAP 12
    // with organization 5 selects card 1, whose two records make the total 2.
    EXPECT_EQ(db_.FillGUShortReportMsgVector(messages, filter, total), 0);
    EXPECT_EQ(fieldValue(filter.PSAPID), 12);
    EXPECT_EQ(fieldValue(filter.countyID), 10);
    EXPECT_EQ(fieldValue(filter.orgID), 5);
    EXPECT_EQ(total, 2);
}

TEST_F(GatewayReport, ACardWithAllItsRowsFillsEveryField)
{
    threeCards();
    const GUReportCardVer4Sub2 r = recordOf(1, 1);
    const GUShortReportCard& s = r.base.base;
    const uint8_t address[4] = {0x03, 0x02, 0x01, 0x0A};
    EXPECT_EQ(0, std::memcmp(s.cardIP, address, 4));
    EXPECT_STREQ(s.psapName, "Gainesville");
    EXPECT_STREQ(s.release.SwName, "gw-1.0");
    EXPECT_EQ(ntohl(s.release.SwDate), 1500000000u);
    EXPECT_EQ(s.release.SwErr, 0);
    EXPECT_EQ(ntohs(s.release.SysParamsVerId), 300);
    EXPECT_EQ(ntohl(s.release.SysParamsDate), 1600000000u);
    EXPECT_EQ(s.release.SysParamsErr, 0);
    EXPECT_EQ(ntohs(s.release.audioKeyID), 7);
    // The flag follows the audio key: key 7 gives 1 here, while key 0 of card 3 gives 0.
    EXPECT_EQ(s.release.encrypFlag, 1);
    EXPECT_EQ(s.release.audioErr, 0);
    EXPECT_EQ(s.cardConnected, 1);
    EXPECT_STREQ(r.base.DaSwName, "da-2.0");
    EXPECT_EQ(ntohl(r.base.DaSwDate), 1500000100u);
    EXPECT_EQ(r.base.DaSwErr, 0);
    EXPECT_STREQ(r.SysParamsName, "sp300");
    EXPECT_STREQ(r.cardName, "alpha");
    EXPECT_EQ(ntohl(r.speedDialDate), 1500000200u);
    EXPECT_EQ(ntohs(r.speedDialVerId), 9);
    EXPECT_EQ(ntohs(r.configFileId), 4);
    EXPECT_EQ(r.configFileVersion, 3);
    EXPECT_EQ(ntohl(r.configFileDate), 1500000300u);
    // The nested struct is copied to a local first, and its fields are then read from the copy.
    const sShortOneConfigFileInfo lp = r.languagePackInfo;
    EXPECT_EQ(ntohs(lp.fileId), 6);
    EXPECT_EQ(lp.version, 2);
    EXPECT_EQ(ntohl(lp.installTime), 1500000400u);
    EXPECT_EQ(ntohs(lp.languageId), 9);  // low 16 bits of 0x10009
}

TEST_F(GatewayReport, TheLanguagePackIsReadOnlyForTheDispatchRecord)
{
    threeCards();
    // This is the other record of card 1, the one with hasResType2 0. The file 6 row exists for
    // the card all the same, so the zeros below come from the kind of record and not from missing
    // data.
    const GUReportCardVer4Sub2 r = recordOf(1, 0);
    const uint8_t zero[sizeof(sShortOneConfigFileInfo)] = {};
    EXPECT_EQ(0, std::memcmp(&r.languagePackInfo, zero, sizeof(zero)));
    EXPECT_EQ(r.base.DaSwErr, -87);  // no dispatch resource in this record
    // The name is still filled because it comes from the card's versions row, whereas the error
    // code depends on the dispatch resource.
    EXPECT_STREQ(r.base.DaSwName, "da-2.0");
}

TEST_F(GatewayReport, ACardWithoutVersionsRowGivesTheAbsentValues)
{
    threeCards();
    const GUReportCardVer4Sub2 r = recordOf(2, 0);
    const GUShortReportCard& s = r.base.base;
    const uint8_t zero[4] = {};
    EXPECT_EQ(0, std::memcmp(s.cardIP, zero, 4));
    EXPECT_STREQ(s.psapName, "Archer-with-a-very-");  // 19 characters
    EXPECT_STREQ(s.release.SwName, "N/A");
    EXPECT_EQ(fieldValue(s.release.SwDate), 0u);
    // Without a versions row the parameters and the audio key each report their own error code.
    // Card 3, which has a row with key 0, reports audio error 0 instead.
    EXPECT_EQ(s.release.SysParamsErr, -99);
    EXPECT_EQ(fieldValue(s.release.SysParamsVerId), 0);
    EXPECT_EQ(fieldValue(s.release.SysParamsDate), 0u);
    EXPECT_EQ(s.release.audioErr, -98);
    EXPECT_EQ(fieldValue(s.release.audioKeyID), 0);
    EXPECT_EQ(s.release.encrypFlag, 0);
    EXPECT_EQ(s.cardConnected, 0);
    EXPECT_STREQ(r.base.DaSwName, "N/A");
    EXPECT_EQ(fieldValue(r.base.DaSwDate), 0u);
    EXPECT_EQ(r.base.DaSwErr, -87);
    EXPECT_STREQ(r.SysParamsName, "-1");
    // An empty card name is replaced by N/A, the same text that stands for an absent software
    // name.
    EXPECT_STREQ(r.cardName, "N/A");
    EXPECT_EQ(fieldValue(r.speedDialDate), 0u);
    EXPECT_EQ(fieldValue(r.speedDialVerId), 0);
    EXPECT_EQ(fieldValue(r.configFileId), 0);
    EXPECT_EQ(fieldValue(r.configFileDate), 0u);
}

TEST_F(GatewayReport, AKeyNamingNoVersionAndAnAudioKeyOfZero)
{
    threeCards();
    const GUReportCardVer4Sub2 r = recordOf(3, 0);
    const GUShortReportCard& s = r.base.base;
    // With no version row to supply a name, the key itself is given as text, and the date falls
    // back to the card's install date.
    EXPECT_STREQ(r.SysParamsName, "77");
    EXPECT_EQ(ntohs(s.release.SysParamsVerId), 77);
    EXPECT_EQ(ntohl(s.release.SysParamsDate), 1400000000u);
    EXPECT_EQ(s.release.SysParamsErr, 0);
    EXPECT_EQ(fieldValue(s.release.audioKeyID), 0);
    EXPECT_EQ(s.release.encrypFlag, 0);
    EXPECT_EQ(s.release.audioErr, 0);
    // The 25 characters are cut to 19.
    EXPECT_STREQ(r.cardName, "a-card-name-of-25-l");
}

TEST_F(GatewayReport, ACardWithoutPsapRowIsListedUnfilteredWithAnEmptyName)
{
    // PSAP 999 does not exist, so the insert needs foreign key checks off. They are switched on
    // again straight after it, to keep the rest of the session under the normal rules.
    exec("set foreign_key_checks = 0");
    card(4, 999, 5, "10.0.0.4", "orphan");
    exec("set foreign_key_checks = 1");
    Report<GUShortReportMsg> r = runReport<GUShortReportMsg>(db_, wireFilter(0, 0, 0, 0));
    // threeCards is not called, so the orphan must be the only record. The assertion also guards
    // the access to cards[0] below.
    ASSERT_EQ(cardsOf(r), (Cards{{4, 0}}));
    EXPECT_STREQ(r.messages[0].cards[0].psapName, "");
}

// A test parameter is a run-time value and cannot carry a message type, so the switch in the
// paging test maps each kind to one.
enum class Kind { Short, Full, Ver4Sub0, Ver4Sub2 };

// The pages are the expected sentNum of each message in order, and they must add up to cards.
struct PageCase {
    const char* name;
    Kind kind;
    int cards;
    std::vector<int> pages;
    friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class GatewayReportPages : public GatewayReport, public ::testing::WithParamInterface<PageCase> {};

template <typename Msg>
void expectPages(SqlFunctiond& db, const PageCase& c)
{
    Report<Msg> r = runReport<Msg>(db, wireFilter(12, 0, 0, 0));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(pagesOf(r), c.pages);
    EXPECT_EQ(r.total, c.cards);
    // Every record names its own card: each belongs to one row only.
    std::vector<std::pair<int, int>> cards = cardsOf(r);
    // Stops before the loop if records are missing, since the loop indexes up to c.cards. The ids
    // are sorted and run from 1000 without gaps, so a record repeated or lost at a page boundary
    // breaks the match.
    ASSERT_EQ(cards.size(), static_cast<size_t>(c.cards));
    for (int i = 0; i < c.cards; ++i) EXPECT_EQ(cards[i].first, 1000 + i);
}

TEST_P(GatewayReportPages, FullMessagesThenTheRest)
{
    const PageCase c = GetParam();
    // seq_0_to_N is a table of MariaDB's sequence engine with one row per number. For 41 cards it
    // is seq_0_to_40, giving ids 1000 to 1040, so a case needs at least one card. The cards have
    // no resources and therefore give one record each.
    exec("insert into wexl_card (card_id, card_name, psap_id, organization_id) select 1000 + seq, concat('c', seq), "
         "12, 5 from seq_0_to_" + std::to_string(c.cards - 1));
    switch (c.kind) {
    case Kind::Short: expectPages<GUShortReportMsg>(db_, c); break;
    case Kind::Full: expectPages<GUReportMsg>(db_, c); break;
    case Kind::Ver4Sub0: expectPages<GUReportMsg_Ver4Sub0>(db_, c); break;
    case Kind::Ver4Sub2: expectPages<GUReportMsg_Ver4Sub2>(db_, c); break;
    }
}

// The cases sit on the edges of the message capacities: 40 records for short and full, 27 for
// Ver4Sub0, 16 for Ver4Sub2. An exact fill must not add an empty message, and one record more
// opens a new one: 55 is 27 + 27 + 1.
INSTANTIATE_TEST_SUITE_P(Cases, GatewayReportPages,
                         ::testing::Values(PageCase{"short40", Kind::Short, 40, {40}},
                                           PageCase{"short41", Kind::Short, 41, {40, 1}},
                                           PageCase{"full41", Kind::Full, 41, {40, 1}},
                                           PageCase{"ver4sub0_27", Kind::Ver4Sub0, 27, {27}},
                                           PageCase{"ver4sub0_55", Kind::Ver4Sub0, 55, {27, 27, 1}},
                                           PageCase{"ver4sub2_16", Kind::Ver4Sub2, 16, {16}},
                                           PageCase{"ver4sub2_17", Kind::Ver4Sub2, 17, {16, 1}}));

TEST_F(GatewayReport, AFailedQueryThrowsWithTheServersErrorNumber)
{
    threeCards();
    // Moving one table away makes the report fail with a genuine server error while the connection
    // stays usable.
    exec("rename table wexl_card_config_file_versions to wexl_card_config_file_versions_away");
    std::vector<GUReportMsg_Ver4Sub2> messages;
    TerritorialResData filter = wireFilter(0, 0, 0, 0);
    unsigned short total = 0;
    int code = 0;
    try {
        db_.FillGUReportVer4Sub2MsgVector(messages, filter, total);
    } catch (const Cerror& e) {
        code = e.getCode();
    }
    // The table is moved back before any check, because the following tests and clearAll need it
    // under its own name.
    exec("rename table wexl_card_config_file_versions_away to wexl_card_config_file_versions");
    // 1146 is MySQL's number for a table that does not exist. Had nothing been thrown, code would
    // still be 0 and the check would fail.
    EXPECT_EQ(code, 1146);
    EXPECT_TRUE(messages.empty());
}

}  // namespace
