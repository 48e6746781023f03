// Gateway cards from an add or modify request on the throwaway MariaDB: the
// card row, its resources with per-record results, the default name, the PSAP
// limit, the transaction, the private flags, the received length and the
// update that keeps voters, status and session rows.
#include <arpa/inet.h>

#include <set>

#include "Cerror.h"
#include "cardStoreFixture.h"
#include "msgCards.h"
#include "systemParamsRecords.h"

namespace {

// A valid record of device type 0 in group 1. The default name contains the id, so two records
// clash by name only where a test asks for it.
AddModifyResourcesConfig radio(uint16_t id, const std::string& name = "") {
    return configured(id, name.empty() ? "radio" + std::to_string(id) : name, 0, {1});
}

TEST_F(CardStoreTest, AnEmptyNameBecomesTheDefaultNameOfPsapAndCard)
{
    DeviceRequest r = deviceRequest(305, 300, "", {radio(3051)});
    EXPECT_EQ(add(r), 0);
    // The default is built from the first nine letters of the PSAP name and the card id, and it is
    // written into the request as well as into the row.
    EXPECT_EQ(r.name(), "MB-Northfiel-305") << "the reply carries the name";
    EXPECT_EQ(scalar("select card_name from wexl_card where card_id = 305"), "MB-Northfiel-305");
    EXPECT_EQ(scalar("select card_ip from wexl_card where card_id = 305"), "10.0.1.55");
    EXPECT_EQ(count("wexl_card_status", "card_id = 305"), 1) << "an added card gets its status row";
}

struct NameCase {
    const char* label;
    uint16_t cardId;
    // Sends the request as a modification of cardId instead of as a new card.
    bool asUpdate;
    int8_t expected;
};
class CardName : public CardStoreTest, public ::testing::WithParamInterface<NameCase> {};
TEST_P(CardName, AnotherCardsNameIsRefusedItsOwnPasses)
{
    DeviceRequest first = deviceRequest(7, 100, "Alpha", {radio(71)});
    ASSERT_EQ(add(first), 0);
    const NameCase c = GetParam();
    // The resource ids are 72 and 82, never the 71 already stored, so a refusal can come from the
    // card name alone.
    DeviceRequest r = deviceRequest(c.cardId, 100, "Alpha", {radio(c.cardId * 10 + 2)});
    std::set<uint16_t> removed;
    EXPECT_EQ(c.asUpdate ? update(r, c.cardId, removed) : add(r), c.expected);
    // Still one 'Alpha': the refused requests stored nothing and the update replaced its own row.
    EXPECT_EQ(count("wexl_card", "card_name = 'Alpha'"), 1);
}
INSTANTIATE_TEST_SUITE_P(Cases, CardName,
                         ::testing::Values(NameCase{"ownName", 7, true, 0}, NameCase{"otherCardAdd", 8, false, -67},
                                           NameCase{"otherCardUpdate", 8, true, -67}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardStoreTest, AFullPsapRefusesTheCardBeforeTheNameCheck)
{
    common_.maxGuInPsap = 2;
    DeviceRequest a = deviceRequest(1, 100, "Alpha", {radio(11)});
    DeviceRequest b = deviceRequest(2, 100, "Beta", {radio(21)});
    ASSERT_EQ(add(a), 0);
    ASSERT_EQ(add(b), 0);
    // This request breaks two rules at once, a full PSAP and a name that card 1 has, so the code
    // returned shows which check runs first.
    DeviceRequest c = deviceRequest(3, 100, "Alpha", {radio(31)});
    EXPECT_EQ(add(c), -73) << "the limit comes before the duplicate name";
    EXPECT_EQ(count("wexl_card", "card_id = 3"), 0);
    // The limit is counted per PSAP, so two cards in 100 do not block one in 200.
    DeviceRequest elsewhere = deviceRequest(4, 200, "Delta", {radio(41)});
    EXPECT_EQ(add(elsewhere), 0) << "another PSAP has room";
}

// The records of one request, the code for the whole request, the code of each slot, and the ids
// that should be stored.
struct RecordsCase {
    const char* label;
    std::vector<AddModifyResourcesConfig> records;
    int8_t expected;
    std::vector<int8_t> recordResults;
    const char* stored;
};
class CardRecords : public CardStoreTest, public ::testing::WithParamInterface<RecordsCase> {};
TEST_P(CardRecords, EachRecordCarriesItsCodeAndOnlyValidOnesAreStored)
{
    const RecordsCase c = GetParam();
    DeviceRequest r = deviceRequest(9, 100, "Nine", c.records);
    // One valid record is enough for the request to succeed. With none, whether the list is empty
    // or all are refused, the result is -85 and no card is stored.
    EXPECT_EQ(add(r), c.expected);
    EXPECT_EQ(r.result(), c.expected) << "the request's result byte";
    for (size_t i = 0; i < c.recordResults.size(); ++i) EXPECT_EQ(r.recordResult(i), c.recordResults[i]) << i;
    EXPECT_EQ(resourcesOf(9), c.stored);
    EXPECT_EQ(count("wexl_card", "card_id = 9"), c.expected == 0 ? 1 : 0);
    EXPECT_EQ(count("card_versions", "card_id = 9"), c.expected == 0 ? 1 : 0);
}
// An empty name gives -27, device type 5 gives -25 and a missing group gives -31. In oneInvalid
// the bad middle record is skipped and 91 and 93 around it are stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardRecords,
    ::testing::Values(
        RecordsCase{"none", {}, -85, {}, ""},
        RecordsCase{"allInvalid",
                    {configured(91, "", 0, {1}), configured(92, "typeFive", 5, {1}), configured(93, "noGroup", 0, {})},
                    -85,
                    {-27, -25, -31},
                    ""},
        RecordsCase{"oneInvalid",
                    {configured(91, "a91", 0, {1}), configured(92, "", 0, {1}), configured(93, "a93", 1, {2})},
                    0,
                    {0, -27, 0},
                    "91,93"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardStoreTest, ACountAboveNineStoresTheNineSlots)
{
    std::vector<AddModifyResourcesConfig> records;
    for (uint16_t i = 0; i < 9; ++i) records.push_back(radio(100 + i));
    // The last argument makes the request claim 12 records although it has room for nine. Trusting
    // the count would read the bytes behind the slots as records.
    DeviceRequest r = deviceRequest(10, 100, "Ten", records, 12);
    EXPECT_EQ(add(r), 0);
    EXPECT_EQ(count("res_element", "card_id = 10"), 9);
}

TEST_F(CardStoreTest, ASlotThreeFailureRollsBackCardAndEarlierSlotsAndKeepsLiveFlags)
{
    // Resource 99 on another card takes the name that the fourth record will ask for, so that
    // record passes its own checks and fails on storing.
    addCard(2, 200);
    addResource(99, 2);
    exec("update res_element set res_name = 'taken' where res_id = 99");
    for (unsigned id : {11, 12, 13, 14}) liveResource(id, 0);
    DeviceRequest r = deviceRequest(1, 100, "One", {radio(11), radio(12), radio(13), radio(14, "taken")});
    // The request asks for 1 where the live records hold 0, so a flag applied too early would be
    // visible after the failure.
    for (size_t slot = 0; slot < 4; ++slot) r.setFlag(slot, 1);

    // Unlike an invalid record, which is skipped, a database conflict ends the whole request.
    // Card, resources, groups and versions are undone together.
    EXPECT_EQ(add(r), -14) << "the name of resource 99";
    EXPECT_EQ(r.recordResult(3), -14);
    EXPECT_EQ(count("wexl_card", "card_id = 1"), 0);
    EXPECT_EQ(resourcesOf(1), "");
    EXPECT_EQ(count("radio_details", "res_id in (11, 12, 13)"), 0);
    EXPECT_EQ(count("res_groups", "resource_id in (11, 12, 13)"), 0);
    EXPECT_EQ(count("card_versions"), 0);
    EXPECT_EQ(count("wexl_card_status"), 0);
    // The live table is memory and a rollback does not reach it, so the flags may be changed only
    // once the rows are stored.
    for (unsigned id : {11, 12, 13}) EXPECT_EQ(liveFlag(id), 0) << "nothing was stored for " << id;
}

TEST_F(CardStoreTest, PrivateFlagsOfStoredRecordsReachTheLiveTableAndTheDatabase)
{
    liveResource(11, 0);
    liveResource(12, 1);
    // One flag goes from 0 to 1 and one from 1 to 0. The third record has no name and is not
    // stored, so its flag must reach neither the table nor the database.
    DeviceRequest r = deviceRequest(1, 100, "One", {radio(11), radio(12), configured(13, "", 0, {1})});
    r.setFlag(0, 1);
    r.setFlag(1, 0);
    r.setFlag(2, 1);
    EXPECT_EQ(add(r), 0);
    EXPECT_EQ(liveFlag(11), 1);
    EXPECT_EQ(liveFlag(12), 0);
    EXPECT_EQ(scalar("select group_concat(concat(res_id, ':', private_flag) order by res_id) from radio_details"),
              "11:1,12:0");
}

struct LengthCase {
    const char* label;
    // How many bytes count as received; the buffer itself stays complete.
    uint16_t length;
    const char* stored;
    const char* name;
    const char* liveFlags;
};
class CardLength : public CardStoreTest, public ::testing::WithParamInterface<LengthCase> {};
TEST_P(CardLength, NothingPastTheReceivedLengthIsRead)
{
    const LengthCase c = GetParam();
    for (unsigned id : {21, 22, 23}) liveResource(id, 0);
    DeviceRequest r = deviceRequest(2, 100, "Ghost", {radio(21), radio(22), radio(23)});
    for (size_t slot = 0; slot < 3; ++slot) r.setFlag(slot, 1);
    // Shortened after the request is filled, so the later records, the name and the flags are
    // still in the buffer. Code that reads past the length would find them and store them.
    r.length = c.length;
    EXPECT_EQ(add(r), 0);
    EXPECT_EQ(resourcesOf(2), c.stored);
    EXPECT_EQ(scalar("select card_name from wexl_card where card_id = 2"), c.name);
    std::string flags;
    for (unsigned id : {21, 22, 23}) flags += std::to_string(liveFlag(id));
    EXPECT_EQ(flags, c.liveFlags);
}
// Records start at 407 and take 144 bytes each. 705 bytes hold two records and 10 bytes of a
// third, which is dropped. Nine slots end at 1703, the name ends at 1723 and the flags follow one
// byte each, so 1725 carries two and gives 110. A name that was not received counts as empty and
// becomes the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardLength,
    ::testing::Values(LengthCase{"oneRecord", 407 + 144, "21", "MB-Gainesvil-2", "000"},
                      LengthCase{"twoRecords", 407 + 2 * 144 + 10, "21,22", "MB-Gainesvil-2", "000"},
                      LengthCase{"nameNoFlags", 1723, "21,22,23", "Ghost", "000"},
                      LengthCase{"twoFlags", 1725, "21,22,23", "Ghost", "110"},
                      LengthCase{"whole", DeviceRequest::kFullLength, "21,22,23", "Ghost", "111"}),
    [](const auto& info) { return std::string(info.param.label); });

// An update of a card whose nine radios are all private, its request
// clearing every flag it carries: a flag it does not carry (past the received
// length, or of the ninth record, which has none) stays as it was, in the
// row and in the live record alike.
struct KeptFlagCase {
    const char* label;
    uint16_t length;
    const char* flags;  // radios 21 to 29, row and live record
    friend void PrintTo(const KeptFlagCase& c, std::ostream* os) { *os << c.label; }
};
class CardUpdateFlags : public CardStoreTest, public ::testing::WithParamInterface<KeptFlagCase> {};
TEST_P(CardUpdateFlags, AFlagTheRequestDoesNotCarryKeepsRowAndLiveRecordAlike)
{
    const KeptFlagCase c = GetParam();
    std::vector<AddModifyResourcesConfig> records;
    for (uint16_t id = 21; id <= 29; ++id) {
        records.push_back(radio(id));
        liveResource(id, 0);
    }
    DeviceRequest first = deviceRequest(2, 100, "Ghost", records);
    // Eight flags for nine records: the last record has no flag in the request.
    for (size_t slot = 0; slot < 8; ++slot) first.setFlag(slot, 1);
    ASSERT_EQ(add(first), 0);
    // The ninth flag is therefore set by hand, in the row and in the live record, so that all nine
    // start as private. The live map is keyed by the id in network byte order.
    exec("update radio_details set private_flag = 1 where res_id = 29");
    common_.resourceMap.at(htons(29)).privateFlag = 1;

    DeviceRequest next = deviceRequest(2, 100, "Ghost", records);
    // The request is otherwise complete and its flags are 0; the length alone decides how many of
    // them take effect.
    next.length = c.length;
    std::set<uint16_t> removed;
    ASSERT_EQ(update(next, 2, removed), 0);
    EXPECT_EQ(resourcesOf(2), "21,22,23,24,25,26,27,28,29");
    // Joined without a separator in id order, so the digits line up with radios 21 to 29, as does
    // the text built from the live records.
    EXPECT_EQ(scalar("select group_concat(private_flag order by res_id separator '') from radio_details"), c.flags)
        << "rows";
    std::string live;
    for (unsigned id = 21; id <= 29; ++id) live += std::to_string(liveFlag(id));
    EXPECT_EQ(live, c.flags) << "live records";
}
// Two flags received clear radios 21 and 22 and give 001111111. The whole request clears eight and
// leaves the ninth, 000000001. An update stores the radios anew, so a flag that was not sent has
// to be carried over from before.
INSTANTIATE_TEST_SUITE_P(Cases, CardUpdateFlags,
                         ::testing::Values(KeptFlagCase{"nameNoFlags", 1723, "111111111"},
                                           KeptFlagCase{"twoFlags", 1725, "001111111"},
                                           KeptFlagCase{"whole", DeviceRequest::kFullLength, "000000001"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CardStoreTest, ALeftoverCardIsReplacedOneWithResourcesIsADuplicate)
{
    // Stores a card row without resources, which an add may replace.
    addCard(5);
    DeviceRequest r = deviceRequest(5, 100, "Five", {radio(51)});
    EXPECT_EQ(add(r), 0) << "the stored row had no resource";
    EXPECT_EQ(scalar("select card_name from wexl_card where card_id = 5"), "Five");
    EXPECT_EQ(resourcesOf(5), "51");

    DeviceRequest again = deviceRequest(5, 100, "Five", {radio(52)});
    // The card now has resource 51, so a second add is a duplicate, even under its own name, and
    // resource 52 is not stored.
    EXPECT_EQ(add(again), -66);
    EXPECT_EQ(resourcesOf(5), "51");
}

TEST_F(CardStoreTest, AnUnknownPsapIsRefused)
{
    DeviceRequest r = deviceRequest(6, 999, "Six", {radio(61)});
    EXPECT_EQ(add(r), -47);
    EXPECT_EQ(count("wexl_card"), 0);
}

TEST_F(CardStoreTest, AnUpdateKeepsVotersStatusAndSessionRowsAndListsTheOldIds)
{
    DeviceRequest r = deviceRequest(3, 100, "Three", {radio(31), radio(32)});
    ASSERT_EQ(add(r), 0);
    addResource(39, 3, 10);  // the card's voter
    addCard(4, 200);
    addResource(41, 4);
    // Voter 39 belongs to card 3 but links radios of both cards, which separates losing a link
    // from losing the voter.
    exec("insert into voter_res (voter_id, res_id) values (39, 41), (39, 31)");
    exec("insert into card_session_parm (card_id, session_format, frame_duration) values (3, 8, 20)");
    exec("insert into wexl_card_versions (card_id, sw_ver_name) values (3, 'gw-1')");

    // Radio 31 stays, 32 goes and 33 is new, while the card also changes its name and PSAP.
    DeviceRequest next = deviceRequest(3, 200, "Three B", {radio(31), radio(33)});
    std::set<uint16_t> removed;
    EXPECT_EQ(update(next, 3, removed), 0);
    // The old ids are given in network byte order. 31 is among them although the request brings it
    // back, and the voter 39 is not, because the update leaves it in place.
    EXPECT_EQ(removed, (std::set<uint16_t>{htons(31), htons(32)}));
    EXPECT_EQ(resourcesOf(3), "31,33,39");
    EXPECT_EQ(scalar("select concat(card_name, ':', psap_id) from wexl_card where card_id = 3"), "Three B:200");
    EXPECT_EQ(count("wexl_card_status", "card_id = 3"), 1);
    EXPECT_EQ(count("card_session_parm", "card_id = 3"), 1);
    EXPECT_EQ(count("wexl_card_versions", "card_id = 3"), 1);
    EXPECT_EQ(scalar("select group_concat(concat(voter_id, '-', res_id)) from voter_res"), "39-41")
        << "the re-inserted radio loses its voter link, the other card's radio keeps it";
    // Both old radios are recorded as removed, including 31, which is on the card again.
    EXPECT_EQ(count("removed_res_element", "rem_id in (31, 32)"), 2);
}

TEST_F(CardStoreTest, AnUpdateOfAnUnknownCardStoresItWithoutStatusRow)
{
    DeviceRequest r = deviceRequest(8, 100, "Eight", {radio(81)});
    std::set<uint16_t> removed;
    // An update does not require the card to exist. It stores it like an add, except that the
    // status row is left out, and with no old resources the set stays empty.
    EXPECT_EQ(update(r, 8, removed), 0);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(resourcesOf(8), "81");
    EXPECT_EQ(count("wexl_card_status"), 0);
}

TEST_F(CardStoreTest, VersionTextsAreStoredEscapedAndRewrittenOnTheNextStore)
{
    DeviceRequest r = deviceRequest(4, 100, "Four", {radio(41)});
    // The bsp_version field is the 20 bytes at 167; it is emptied before the new text goes in.
    std::memset(r.bytes + 167, 0, 20);
    // The text is v"1\x. Its quote would end an unescaped SQL string, and its backslash would be
    // lost as an escape character.
    r.out().text(167, DeviceRequest::kVersionLength, "v\"1\\x");
    ASSERT_EQ(add(r), 0);
    EXPECT_EQ(scalar("select concat_ws('|', bsp_version, bsp_date, app_version, app_date, dsp_version, dsp_date) "
                     "from card_versions where card_id = 4"),
              "v\"1\\x|2026-01-01|app-2.0|2026-01-02|dsp-3.0|2026-01-03");
    EXPECT_LE(number("select abs(timestampdiff(second, last_modify, now())) from card_versions"), 5)
        << "stamped with the current time";

    // An old stamp makes the later check mean something: without it, the time from the add would
    // still be within five seconds.
    exec("update card_versions set last_modify = '2020-01-01 00:00:00'");
    DeviceRequest next = deviceRequest(4, 100, "Four", {radio(41)});
    next.out().text(219, DeviceRequest::kVersionLength, "app-2.1");
    std::memset(next.bytes + 271, 0, 20);
    std::set<uint16_t> removed;
    ASSERT_EQ(update(next, 4, removed), 0);
    // The emptied dsp_version is stored as an empty text and not as NULL. concat_ws would skip a
    // NULL, and the bar at the end would be missing.
    EXPECT_EQ(scalar("select concat_ws('|', app_version, dsp_version) from card_versions where card_id = 4"),
              "app-2.1|");
    EXPECT_LE(number("select abs(timestampdiff(second, last_modify, now())) from card_versions"), 5);
    EXPECT_EQ(count("card_versions"), 1);
}

TEST_F(CardStoreTest, AStoredCardAndItsSessionRowLoadBack)
{
    DeviceRequest r = deviceRequest(12, 100, "Twelve", {radio(121), configured(122, "ws122", 1, {2, 3}, "5551")});
    ASSERT_EQ(add(r), 0);
    DefaultSessionParam params{};
    params.radioCall.sessionFormat = 7;
    params.radioCall.frameDuration = 30;
    // The card id goes in as network byte order, as it does for the maps of loaded cards.
    ASSERT_EQ(db_.insertCardSessionParams(htons(12), params), 0);
    params.radioCall.sessionFormat = 9;
    ASSERT_EQ(db_.insertCardSessionParams(htons(12), params), 0) << "the second report rewrites the row";
    EXPECT_EQ(count("card_session_parm"), 1);

    CardMap previous;
    // The map of the previous load, with the card online on a socket, is handed to the load along
    // with the stored rows.
    CardData& was = insertCard(htons(12), previous);
    was.onlineStatus = 1;
    was.socket = 44;
    EXPECT_EQ(load(true, previous), 2);
    CardData& loaded = card(12);
    EXPECT_STREQ(loaded.cardName, "Twelve");
    // 0x0A00010C is 10.0.1.12.
    EXPECT_EQ(ntohl(loaded.cardIp), 0x0A00010Cu);
    // 9 comes from the second report, which shows that the load reads the rewritten row.
    EXPECT_EQ(loaded.sessionParams.radioCall.sessionFormat, 9);
    EXPECT_EQ(loaded.sessionParams.radioCall.frameDuration, 30);
    EXPECT_EQ(res(121).deviceType, 0);
    EXPECT_EQ(res(122).deviceType, 1);
    // The two group rows of the resource are gathered into one set on a single record.
    EXPECT_EQ(res(122).groups, (std::set<uint32_t>{2, 3}));
    EXPECT_STREQ(res(122).resName, "ws122");
}

}  // namespace
