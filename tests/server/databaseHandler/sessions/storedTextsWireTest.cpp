// The texts an administrator sends in territory adds and edits (15/3, 15/6,
// 15/11, 15/15), in a device add's release name (15/2), in BSI resource URIs
// (25/11, 25/12, 25/14) and network segment names (15/47), and the comments
// of a card's alarms (11/14) and of the peer's (11/28), over real TCP through
// the server's threads on the throwaway database: what the rows and the
// alarms hold is the stored form of every text (printable ASCII and printable
// UTF-8 kept; control bytes, stray bytes, cut sequences and invisible
// characters written as \xNN, cut at a character).
#include <arpa/inet.h>

#include <cstddef>
#include <string>
#include <vector>

#include "linkProof.h"
#include "msgAlarm.h"
#include "msgBSISystems.h"
#include "msgDevice.h"
#include "msgNetworkTables.h"
#include "msgTerritory.h"
#include "tempTree.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

constexpr uint16_t kRegion = 1;
constexpr uint16_t kCounty = 10;
constexpr uint16_t kPsap = 100;
constexpr uint16_t kAgency = 5;

// Device message fields (from the message start).
constexpr size_t kDeviceResultAt = 8;
constexpr size_t kDeviceCardAt = 13;
constexpr size_t kDeviceIpAt = 131;
constexpr size_t kDeviceTerritoryAt = 135;  // PSAP, county, region, agency
constexpr size_t kReleaseNameAt = 143;
constexpr size_t kReleaseTimeAt = 163;

struct TextCase {
    const char* what;
    std::string sent;
    std::string stored;
    bool cutToTwenty = false;  // stored as a 20-byte field holds it
};

// Every kind of text the rule rewrites, and names it keeps.
const std::vector<TextCase>& texts()
{
    static const std::vector<TextCase> cases = {
        {"escape", "A\x1b[2J", "A\\x1b[2J"},
        {"carriageReturnLineFeed", "a\r\nb", "a\\x0d\\x0ab"},
        {"bell", "x\x07y", "x\\x07y"},
        {"strayByte", "ab\xff" "z", "ab\\xffz"},
        {"cutSequence", "ab\xc3", "ab\\xc3"},
        {"rightToLeftOverride", "ab\u202e" "cd", "ab\\xe2\\x80\\xaecd"},
        {"zeroWidthSpace", "a\u200b" "b", "a\\xe2\\x80\\x8bb"},
        {"byteOrderMark", "\ufeff" "ab", "\\xef\\xbb\\xbf" "ab"},
        // Invisible by their Unicode categories: format characters, the
        // default-ignorable, unassigned and private-use code points, the
        // paragraph separator.
        {"nominalDigitShapes", "a\u206f" "b", "a\\xe2\\x81\\xafb"},
        {"leftToRightIsolate", "\u2066" "ab", "\\xe2\\x81\\xa6" "ab"},
        {"arabicNumberSign", "\u0600" "12", "\\xd8\\x80" "12"},
        {"combiningGraphemeJoiner", "a\u034f" "b", "a\\xcd\\x8fb"},
        {"variationSelector16", "\u2764\ufe0f", "\u2764\\xef\\xb8\\x8f"},
        {"musicalBeginBeam", "\U0001d173", "\\xf0\\x9d\\x85\\xb3"},
        {"hieroglyphJoiner", "\U00013430", "\\xf0\\x93\\x90\\xb0"},
        {"unassigned", "a\xcd\xb8" "b", "a\\xcd\\xb8" "b"},
        {"privateUse", "\ue000" "x", "\\xee\\x80\\x80" "x"},
        {"paragraphSeparator", "a\u2029" "b", "a\\xe2\\x80\\xa9b"},
        {"plainUtf8", "Z\u00fcrich S\u00fcd", "Z\u00fcrich S\u00fcd"},
        {"plainLettersAndEmoji", "\u00e9\u4e2d\U0001f600", "\u00e9\u4e2d\U0001f600"},
        {"plainAscii", "North Gate 7", "North Gate 7"},
        // Escapes fill the 20 bytes of the field's text and stop before one
        // would be split.
        {"cutAtAWholeEscape", std::string(19, '\x1b'), "\\x1b\\x1b\\x1b\\x1b\\x1b", true},
    };
    return cases;
}

// A territory message kind: where its name is stored and what its alarm says.
struct TerritoryKind {
    const char* what;
    uint8_t id;
    uint16_t entry;   // the entry an edit renames (0 for an add)
    uint16_t parent;  // the entry an add belongs to
    const char* table;
    const char* nameColumn;
    const char* idColumn;
    int alarm;
    const char* alarmWord;
    const char* alarmAction;
};

const TerritoryKind kTerritoryKinds[] = {
    {"agency add", 15, 0, 0, "organization", "org_name", "org_id", 44, "Agency", "was added to the system by user"},
    {"region edit", 11, kRegion, 0, "region", "region_name", "region_id", 47, "Region", "data was modified by user"},
    {"PSAP add", 3, 0, kCounty, "psap", "psap_name", "psap_id", 41, "PSAP", "was added to the system by user"},
    {"county add", 6, 0, kRegion, "county", "county_name", "county_id", 42, "County",
     "was added to the system by user"},
};

class StoredTextsWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        exec("delete from wexl_card_versions");
        addGainesville();
        addUser(671, "tina", "Secret7!", 1);  // a state administrator
    }
    void TearDown() override
    {
        exec("delete from wexl_card_versions");
        exec("delete from res_groups");
        exec("delete from res_element_logical");
        exec("delete from removed_res_element");
        removeUsers(671, 671);
        WireFixture::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }
    Connection administrator()
    {
        Connection c = connectClient();
        EXPECT_TRUE(c.sendFrame(protoclient::login(6, "tina", "Secret7!")));
        expectLoggedIn(c);
        return c;
    }
    static Bytes territory(const TerritoryKind& kind, const std::string& name)
    {
        Bytes m = header(sizeof(AddModifyTerrConfigMsg), 15, kind.id, 6);
        wire::Writer w = out(m);
        w.u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID), kind.entry);
        w.bytes(offsetof(AddModifyTerrConfigMsg, terr.item.terrName), name.data(), name.size());
        w.u16(offsetof(AddModifyTerrConfigMsg, terr.item.belongs2terrID), kind.parent);
        return m;
    }
    // The comment of the next alarm of `code` an ACP receives (11/14), as
    // sent; "<none>" when none comes.
    static std::string nextAlarmComment(Connection& acp, uint16_t code)
    {
        for (;;) {
            const Bytes m = nextOf(acp, MSG_GROUP_INDICATIONS, 14);
            if (m.empty()) return "<none>";
            if (in(m).u16(offsetof(WEXLAlarmsMsg, alarmNum)) == code)
                return in(m).rawText(offsetof(WEXLAlarmsMsg, comment), MAX_ALARM_COMMENT_LEN);
        }
    }
    // A device add (15/2) of card `card` with one radio in group 1, in the
    // fixture's territory, its release name the bytes of `release` (not
    // NUL-ended when they fill the field) and its release time bytes "TIME".
    static Bytes deviceAdd(uint16_t card, const std::string& release)
    {
        Bytes m = header(sizeof(AddModifyDeviceConfMsg), 15, 2, 6);
        wire::Writer w = out(m);
        w.u16(kDeviceCardAt, card);
        w.u32(kDeviceIpAt, 0x0a010000u + card);
        w.u16(kDeviceTerritoryAt, kPsap);
        w.u16(kDeviceTerritoryAt + 2, kCounty);
        w.u16(kDeviceTerritoryAt + 4, kRegion);
        w.u16(kDeviceTerritoryAt + 6, kAgency);
        w.bytes(kReleaseNameAt, release.data(), release.size());
        w.bytes(kReleaseTimeAt, "TIME", 4);
        w.u8(offsetof(AddModifyDeviceConfMsg, resourcesAmount), 1);
        wire::Writer radio = w.record(offsetof(AddModifyDeviceConfMsg, resources), sizeof(AddModifyResourcesConfig), 0);
        radio.u16(offsetof(AddModifyResourcesConfig, id), static_cast<uint16_t>(card * 16 + 1));
        radio.text(offsetof(AddModifyResourcesConfig, name), sizeof(AddModifyResourcesConfig::name),
                   "radio" + std::to_string(card));
        radio.u32(offsetof(AddModifyResourcesConfig, groups) + offsetof(ResourceGroupList, groupsNum), 1);
        for (size_t i = 0; i < MAX_GROUPS_PER_RESOURCE; ++i)
            radio.u32(offsetof(AddModifyResourcesConfig, groups) + offsetof(ResourceGroupList, groupIds) + 4 * i,
                      i == 0 ? 1u : 0xFFFFFFFFu);
        return m;
    }
};

TEST_F(StoredTextsWire, TerritoryNamesAreStoredAndAlarmedInTheirStoredForm)
{
    Connection c = administrator();
    for (const TerritoryKind& kind : kTerritoryKinds) {
        for (const TextCase& name : texts()) {
            SCOPED_TRACE(std::string(kind.what) + ": " + name.what);
            ASSERT_TRUE(c.sendFrame(territory(kind, name.sent)));
            const Bytes reply = nextOf(c, 15, kind.id);
            ASSERT_EQ(reply.size(), sizeof(AddModifyTerrConfigMsg));
            ASSERT_EQ(static_cast<int8_t>(in(reply).u8(offsetof(AddModifyTerrConfigMsg, result))), 0);
            const uint16_t id = in(reply).u16(offsetof(AddModifyTerrConfigMsg, terr.item.terrID));
            EXPECT_EQ(text(std::string("select ") + kind.nameColumn + " from " + kind.table + " where " +
                           kind.idColumn + "=" + std::to_string(id)),
                      name.stored);
            // The alarm's row is written after the reply.
            const std::string alarm =
                std::string(kind.alarmWord) + " <" + name.stored + "> " + kind.alarmAction + " tina";
            EXPECT_TRUE(eventually([&] { return alarmText(kind.alarm) == alarm; })) << alarmText(kind.alarm);
        }
    }
}

TEST_F(StoredTextsWire, ADevicesReleaseNameIsStoredInItsStoredFormWithinItsField)
{
    std::vector<TextCase> cases = texts();
    // A release name that fills its 20 bytes ends there, not in the release
    // time after it.
    cases.push_back({"fullFieldWithoutNul", "abcdefghijklmnopqrst", "abcdefghijklmnopqrst"});
    // One device per case, all in one PSAP: more than the 20 it holds by default.
    onHandler([&] { common_.maxGuInPsap = static_cast<uint32_t>(cases.size()); });
    Connection c = administrator();
    uint16_t card = 20;
    for (const TextCase& release : cases) {
        SCOPED_TRACE(release.what);
        ++card;
        ASSERT_TRUE(c.sendFrame(deviceAdd(card, release.sent)));
        const Bytes reply = nextOf(c, 15, 2);
        ASSERT_EQ(static_cast<int8_t>(in(reply).u8(kDeviceResultAt)), 0);
        EXPECT_EQ(text("select sw_ver_name from wexl_card_versions where card_id=" + std::to_string(card)),
                  release.stored);
    }
}

// The cases whose stored form does not depend on a 20-byte field.
std::vector<TextCase> wholeTexts()
{
    std::vector<TextCase> whole;
    for (const TextCase& c : texts())
        if (!c.cutToTwenty) whole.push_back(c);
    return whole;
}

// An alarm of `code` with `comment` (and its NUL), as the peer relays it (11/28).
Bytes peerAlarm(uint16_t code, const std::string& comment)
{
    Bytes m = header(ALARM_FIXED_LEN + comment.size() + 1, MSG_GROUP_INDICATIONS, 28, MSG_PEER_SERVER);
    wire::Writer w = out(m);
    w.u16(offsetof(WEXLAlarmsMsg, alarmNum), code);
    w.u8(offsetof(WEXLAlarmsMsg, failureSrc), 3);
    w.u8(offsetof(WEXLAlarmsMsg, alarmLevel), 1);
    w.u16(offsetof(WEXLAlarmsMsg, commentLen), static_cast<uint16_t>(comment.size() + 1));
    w.bytes(offsetof(WEXLAlarmsMsg, comment), comment.data(), comment.size());
    return m;
}

// A card's alarm comments (11/14, from the card at its confirmed address) and
// the peer's (11/28, over its proven link) are stored and sent on to the ACPs
// in their stored form.
TEST_F(StoredTextsWire, AlarmCommentsOfACardAndOfThePeerAreStoredAndSentOnInTheirStoredForm)
{
    constexpr unsigned kCard = 30;
    constexpr unsigned kRadio = kCard * 16 + 1;
    constexpr uint16_t kCardCode = 37;  // what cardAlarm() sends
    constexpr uint16_t kPeerCode = 1040;
    const std::string cardAddress = "127.0.0.30";
    exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
         std::to_string(kCard) + ", '" + cardAddress + "', '" + cardAddress + "', '', " + std::to_string(kPsap) +
         ", " + std::to_string(kAgency) + ")");
    exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(kRadio) +
         ", 'res" + std::to_string(kRadio) + "', 1, " + std::to_string(kCard) + ")");
    exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(kRadio) + ", 1)");
    exec("insert into radio_details (res_id) values (" + std::to_string(kRadio) + ")");
    ASSERT_GT(onHandler([&] { return db_.FillResourceData(common_, CardMap(), false); }), 0);

    // The pair: this server and its peer, whose link proves the pair's key.
    TempTree files;
    const peerproof::Key key = linkproof::installKey(files.root());
    const char* own = "127.66.0.1";
    const char* peerAddress = "127.66.0.2";
    onHandler([&] {
        common_.confServerData.ownIp = inet_addr(own);
        common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr(own);
        common_.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr(peerAddress);
    });

    Connection acp = administrator();
    Connection card = connectClient(cardAddress);
    ASSERT_TRUE(card.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(card, MSG_GROUP_BOARD_CONTROL, 0).empty()) << "the card is registered";
    Connection peer = connectClient(peerAddress);
    linkproof::Opening link;
    ASSERT_EQ(linkproof::open(peer, key, inet_addr(own), inet_addr(peerAddress), &link), 1);

    // A card's comment follows what the server says of the card.
    ASSERT_TRUE(card.sendFrame(cardAlarm(kCard, kRadio, "plain")));
    const std::string plain = nextAlarmComment(acp, kCardCode);
    ASSERT_GE(plain.size(), 5u);
    ASSERT_EQ(plain.substr(plain.size() - 5), "plain");
    const std::string cardPrefix = plain.substr(0, plain.size() - 5);

    for (const TextCase& comment : wholeTexts()) {
        SCOPED_TRACE(comment.what);
        ASSERT_TRUE(card.sendFrame(cardAlarm(kCard, kRadio, comment.sent)));
        EXPECT_EQ(nextAlarmComment(acp, kCardCode), cardPrefix + comment.stored);
        EXPECT_TRUE(eventually([&] { return alarmText(kCardCode) == cardPrefix + comment.stored; }))
            << alarmText(kCardCode);

        ASSERT_TRUE(link.sealed.send(peer, peerAlarm(kPeerCode, comment.sent)));
        EXPECT_EQ(nextAlarmComment(acp, kPeerCode), comment.stored);
        EXPECT_TRUE(eventually([&] { return alarmText(kPeerCode) == comment.stored; })) << alarmText(kPeerCode);
    }
}

// BSI resource URIs are stored in their stored form when added one by one
// (25/11) or in a list (25/14), and a change (25/12) finds a URI by that form.
TEST_F(StoredTextsWire, BsiResourceUrisAreStoredInTheirStoredForm)
{
    constexpr uint16_t kSystem = 4;
    const std::string uriOfSystem = "select resource_uri from bsi_resources where bsi_id=" + std::to_string(kSystem);
    auto addOne = [&](const std::string& uri) {
        Bytes m = header(sizeof(AddRemBSIResourceMsg), MSG_GROUP_BSI, 11, MSG_PEER_ACP);
        out(m).u16(offsetof(AddRemBSIResourceMsg, bsiId), kSystem);
        out(m).bytes(offsetof(AddRemBSIResourceMsg, uri), uri.data(), uri.size());
        return m;
    };
    auto change = [&](const std::string& from, const std::string& to) {
        Bytes m = header(sizeof(ModifyBSIResourceMsg), MSG_GROUP_BSI, 12, MSG_PEER_ACP);
        out(m).u16(offsetof(ModifyBSIResourceMsg, bsiId), kSystem);
        out(m).bytes(offsetof(ModifyBSIResourceMsg, currentUri), from.data(), from.size());
        out(m).bytes(offsetof(ModifyBSIResourceMsg, newUri), to.data(), to.size());
        return m;
    };
    // A 25/14 list of one packed record: its length, its head, the URI and its NUL.
    auto addList = [&](const std::string& uri) {
        constexpr size_t kSystemAt = 14;
        constexpr size_t kCountAt = 116;
        constexpr size_t kLengthAt = 118;
        constexpr size_t kRecordsAt = 120;
        const size_t record = offsetof(BSIResourceData, uri) + uri.size() + 1;
        Bytes m = header(kRecordsAt + 2 + record, MSG_GROUP_BSI, 14, MSG_PEER_ACP);
        wire::Writer w = out(m);
        w.u16(kSystemAt, kSystem);
        w.u16(kCountAt, 1);
        w.u16(kLengthAt, static_cast<uint16_t>(2 + record));
        w.u16(kRecordsAt, static_cast<uint16_t>(record));
        w.bytes(kRecordsAt + 2 + offsetof(BSIResourceData, uri), uri.data(), uri.size());
        return m;
    };

    Connection c = administrator();
    for (const TextCase& uri : wholeTexts()) {
        SCOPED_TRACE(uri.what);
        exec("delete from bsi_resources");
        exec("delete from bsi_removed_resources");
        ASSERT_TRUE(c.sendFrame(addOne(uri.sent)));
        const Bytes added = nextOf(c, MSG_GROUP_BSI, 11);
        ASSERT_EQ(added.size(), sizeof(AddRemBSIResourceMsg));
        EXPECT_EQ(static_cast<int16_t>(in(added).u16(offsetof(AddRemBSIResourceMsg, reserved2))), 0);
        EXPECT_EQ(text(uriOfSystem), uri.stored);

        ASSERT_TRUE(c.sendFrame(change(uri.sent, "sip:" + uri.sent)));
        const Bytes changed = nextOf(c, MSG_GROUP_BSI, 12);
        ASSERT_EQ(changed.size(), sizeof(ModifyBSIResourceMsg));
        EXPECT_EQ(static_cast<int16_t>(in(changed).u16(offsetof(ModifyBSIResourceMsg, reserved2))), 0);
        EXPECT_EQ(text(uriOfSystem), "sip:" + uri.stored);

        exec("delete from bsi_resources");
        ASSERT_TRUE(c.sendFrame(addList(uri.sent)));
        ASSERT_FALSE(nextOf(c, MSG_GROUP_BSI, 14).empty());
        EXPECT_EQ(text(uriOfSystem), uri.stored);
    }
}

// A network segment's name (15/47) is stored in its stored form.
TEST_F(StoredTextsWire, NetworkSegmentNamesAreStoredInTheirStoredForm)
{
    auto segments = [](const std::string& name) {
        constexpr size_t kFirst = offsetof(sNetworkSegmentsTableMsg, segments);
        Bytes m = header(kFirst + sizeof(sNetSegmentDefs), MSG_GROUP_CONFIG_WEXL_SYS, 47, MSG_PEER_ACP);
        wire::Writer w = out(m);
        w.u8(offsetof(sNetworkSegmentsTableMsg, firstPart), 1);
        w.u8(offsetof(sNetworkSegmentsTableMsg, segmentsNum), 1);
        w.u32(kFirst + offsetof(sNetSegmentDefs, startIp), 0x0a000001u);
        w.u32(kFirst + offsetof(sNetSegmentDefs, endIp), 0x0a0000feu);
        w.bytes(kFirst + offsetof(sNetSegmentDefs, name), name.data(), name.size());
        return m;
    };
    Connection c = administrator();
    for (const TextCase& name : wholeTexts()) {
        SCOPED_TRACE(name.what);
        ASSERT_TRUE(c.sendFrame(segments(name.sent)));
        ASSERT_FALSE(nextOf(c, MSG_GROUP_CONFIG_WEXL_SYS, 47).empty());
        EXPECT_EQ(number("select count(*) from network_segment"), 1);
        EXPECT_EQ(text("select name from network_segment"), name.stored);
    }
}

}  // namespace
