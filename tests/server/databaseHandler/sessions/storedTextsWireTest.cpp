// The texts an administrator sends in territory adds and edits (15/3, 15/6,
// 15/11, 15/15) and in a device add's release name (15/2), over real TCP
// through the server's threads on the throwaway database: what the rows and
// the alarms hold is the stored form of every text (printable ASCII and
// printable UTF-8 kept; control bytes, stray bytes, cut sequences and
// invisible format characters written as \xNN, cut at a character).
#include <arpa/inet.h>

#include <cstddef>
#include <string>
#include <vector>

#include "msgDevice.h"
#include "msgTerritory.h"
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
        {"plainUtf8", "Z\u00fcrich S\u00fcd", "Z\u00fcrich S\u00fcd"},
        {"plainAscii", "North Gate 7", "North Gate 7"},
        // Escapes fill the 20 bytes of the field's text and stop before one
        // would be split.
        {"cutAtAWholeEscape", std::string(19, '\x1b'), "\\x1b\\x1b\\x1b\\x1b\\x1b"},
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

}  // namespace
