// VOZO additional-language texts: labels and alias texts byte for byte (NULs
// and 0xFF included), counts past the messages' room, a store that replaces
// only its own table, the name-only version row that a later install keeps, and the
// readers for the tool and for the consoles.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "vozoTestFixture.h"

namespace {

// A 32-byte label whose bytes include NUL and 0xFF.
void putLabel(char (&label)[32], int seed)
{
    // The pattern repeats every four bytes: seed 65 gives 65, 0, 0xFF, 68, 69, 0, 0xFF, 72 and so
    // on. With a NUL at index 1, code that treats the label as a C string would lose nearly the
    // whole of it, and the seed makes labels of neighbouring slots differ.
    for (int i = 0; i < 32; ++i) label[i] = static_cast<char>((i % 4 == 1) ? 0 : (i % 4 == 2) ? 0xff : seed + i);
}

// Fills every slot of both lists whatever the counts say, so a test can send counts that disagree
// with the contents and see that the counts alone decide what gets stored. The counts are narrowed
// to int8_t, so callers must stay within -128 to 127.
void softKeys(WEXLOmcVozo_UNICODE_ConfVersionMsg& m, const std::string& name, int vozo, int radio)
{
    std::memset(&m, 0, sizeof(m));
    putText(m.envelope.versionName, name);
    putText(m.envelope.userName, "admin");
    putText(m.envelope.description, "lang");
    m.vozoKeysNum = static_cast<int8_t>(vozo);
    m.radioKeysNum = static_cast<int8_t>(radio);
    for (int k = 0; k < 20; ++k) {
        m.vozoKeys[k].buttonId = static_cast<int8_t>(k + 1);
        putLabel(m.vozoKeys[k].label, k);
    }
    for (int k = 0; k < 67; ++k) {
        // Radio ids run from -1 to -67 while the VOZO ids run from 1 to 20. The two lists share no
        // id, so a row that lands in the wrong list shows up in a comparison, and negative ids are
        // covered as well.
        m.radioKeys[k].buttonId = static_cast<int8_t>(-k - 1);
        putLabel(m.radioKeys[k].label, 100 + k);
    }
}

// Builds a message with 10 SDS, 10 status and 6 constant aliases, which the tests later count as
// 26 alias rows. Only the number of buttons varies; it is narrowed to uint8_t, so 255 is the
// largest count that can be sent.
void tetraTexts(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg& m, const std::string& name, int buttons)
{
    // Button slots past the count stay zero because of this. The round-trip test compares the
    // whole button array, so leftover bytes there would make it fail.
    std::memset(&m, 0, sizeof(m));
    putText(m.envelope.versionName, name);
    for (int k = 0; k < 10; ++k) {
        m.sds[k].onFlag = 1;
        putLabel(m.sds[k].aliasName, k);
        // NUL at every third byte starting with the first, 0xFF elsewhere: a text read as a C
        // string would come back empty.
        for (int i = 0; i < 282; ++i) m.sds[k].message[i] = static_cast<char>(i % 3 ? 0xff : 0);
        m.status[k].onFlag = static_cast<uint8_t>(k % 2);
        putLabel(m.status[k].aliasName, 50 + k);
        // The message carries this value in network byte order, so the bytes of slot 0 are 0x12,
        // 0x34 on a host of either endianness.
        m.status[k].aliasValue = htons(static_cast<uint16_t>(0x1234 + k));
        for (int i = 0; i < 24; ++i) m.status[k].tetraIssi[i] = static_cast<char>(i % 2 ? 0 : '0' + k);
    }
    for (int k = 0; k < 6; ++k) {
        m.constants[k].onFlag = 1;
        putLabel(m.constants[k].aliasName, 80 + k);
        m.constants[k].isFindFolderOrFindGroup = static_cast<uint8_t>(k % 2);
    }
    m.totalBtns = static_cast<uint8_t>(buttons);
    // The clamp keeps the loop between 1 and 20 slots: 0 fills one, 3 fills three and 255 fills
    // twenty, while totalBtns above keeps the count as given.
    for (int k = 0; k < std::min(std::max(buttons, 1), 20); ++k) {  // slot 0 is filled even for a count of 0
        // The sixth value runs from 250 down to 231, so the round trip also covers byte values
        // above the signed range.
        m.buttons[k] = sTetraButton{static_cast<uint8_t>(k + 1), 2, 3, 4, 5, static_cast<uint8_t>(250 - k), {0, 0}};
    }
}

}  // namespace

// Sends both lists full, reads them back through the tool's reader and then through the console
// reader, which has less room for radio keys. Comparisons use memcmp because the labels contain
// NULs.
TEST_F(VozoTest, SoftKeyLabelsRoundTripByteForByte)
{
    auto sent = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    softKeys(*sent, "lang1", 20, 67);
    ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*sent), 0);

    auto read = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    // Only the version name goes in; with everything else zero, matching keys and counts can only
    // have come from the database.
    std::memset(read.get(), 0, sizeof(*read));
    putText(read->envelope.versionName, "lang1");
    ASSERT_EQ(db_.fillVOZOSoftKeyUnicodeData(*read), 0);
    EXPECT_EQ(fieldValue(read->vozoKeysNum), 20);
    EXPECT_EQ(fieldValue(read->radioKeysNum), 67);
    EXPECT_EQ(std::memcmp(read->vozoKeys, sent->vozoKeys, sizeof(sent->vozoKeys)), 0);
    EXPECT_EQ(std::memcmp(read->radioKeys, sent->radioKeys, sizeof(sent->radioKeys)), 0);

    // The consoles get the first 20 of each list.
    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    putText(cfg->versionName, "lang1");
    // The buffer has exactly the size of the message, so a write past its end faults instead of
    // silently damaging other memory.
    GuardedBytes guarded(sizeof(sVOZOConfigFromCT_UnicodeMsg));
    auto& console = guarded.as<sVOZOConfigFromCT_UnicodeMsg>();
    ASSERT_EQ(db_.fillVOZOTetraUnicodeLanguageParams(*cfg, console), 0);
    EXPECT_EQ(fieldValue(console.vozoKeysNum), 20);
    EXPECT_EQ(fieldValue(console.radioKeysNum), 20);
    // The size is taken from the console's array, the shorter one, so this compares the first 20
    // of the 67 radio keys sent.
    EXPECT_EQ(std::memcmp(console.radioKeys, sent->radioKeys, sizeof(console.radioKeys)), 0);
    EXPECT_EQ(fieldValue(console.languagePackId), 0u) << "nothing past the 20 radio slots";
    // These 52 bytes, 1334 to 1385, must still be zero after the read. They would catch a radio
    // key written past slot 20 but still inside the message, where the guard page cannot help.
    // ASSERT stops at the first wrong byte and prints its index.
    for (size_t i = 1334; i < 1386; ++i) ASSERT_EQ(guarded.bytes()[i], 0) << i;
}

// One pair of sent counts with the rows, store result and read result expected from it.
struct CountCase {
    const char* name;
    int vozo;
    int radio;
    long vozoRows;   // -1: the store touches nothing
    long radioRows;
    // Result of reading the version back: 0 when both lists have rows, -1 when one of them is
    // empty. It is compared only for cases that store rows, since the test returns earlier for the
    // others.
    int readResult;
    int storeResult;  // 0 stored or nothing to store; -2 counts that give no row
};

// Joins the database fixture with the parameter interface, so a test body has both db_ and
// GetParam().
class VozoSoftKeyCounts : public VozoTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(VozoSoftKeyCounts, RowsFollowTheCountsWithinTheRoom)
{
    const CountCase& p = GetParam();
    // The message ends where an inaccessible page begins.
    GuardedBytes guarded(sizeof(WEXLOmcVozo_UNICODE_ConfVersionMsg));
    auto& msg = guarded.as<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    softKeys(msg, "counts", p.vozo, p.radio);
    // A negative count is taken as an empty list as long as the other list gives rows: -128 and 5
    // store five radio rows and return 0. If no row results, two zeros return 0, but a negative
    // count among them returns -2.
    EXPECT_EQ(db_.setVOZOSoftKeyInAdditionalLang(msg), p.storeResult);
    if (p.vozoRows < 0) {
        EXPECT_EQ(number("select count(*) from vozo_conf"), 0) << "nothing stored, no version row";
        return;
    }
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key_unicode where button_type='VOZO'"), p.vozoRows);
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key_unicode where button_type='RADIO'"), p.radioRows);
    // The comparisons add up as 0 or 1 each: two filled lists must give two rows with index 0, a
    // single filled list just one. Numbering that ran on from the VOZO list into the radio list
    // would give one row too few.
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key_unicode where button_ix=0"),
              (p.vozoRows > 0) + (p.radioRows > 0))
        << "each list counts from 0";
    // The same buffer serves for the read, so the sent counts have to be wiped first; otherwise a
    // reader that left them alone could pass.
    std::memset(&msg, 0, sizeof(msg));
    putText(msg.envelope.versionName, "counts");
    EXPECT_EQ(db_.fillVOZOSoftKeyUnicodeData(msg), p.readResult);
    // The counts read back are those of the stored rows, not those sent: 127 and 127 come back as
    // 20 and 67. They are filled in even when the reader returns -1 for an empty list.
    EXPECT_EQ(fieldValue(msg.vozoKeysNum), p.vozoRows);
    EXPECT_EQ(fieldValue(msg.radioKeysNum), p.radioRows);
}

// 127 and -128 are the limits of the int8_t count fields. The lambda turns the case name into the
// test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Counts, VozoSoftKeyCounts,
                         ::testing::Values(CountCase{"both0", 0, 0, -1, -1, 0, 0},
                                           CountCase{"zeroAndNegative", 0, -1, -1, -1, 0, -2},
                                           CountCase{"bothNegative", -3, -1, -1, -1, 0, -2},
                                           CountCase{"radioOnly", 0, 3, 0, 3, -1, 0},
                                           CountCase{"vozoOnly", 2, 0, 2, 0, -1, 0},
                                           CountCase{"pastTheRoom", 127, 127, 20, 67, 0, 0},
                                           CountCase{"negativeVozo", -128, 5, 0, 5, -1, 0}),
                         [](const ::testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// Follows one message with three buttons into the tables and back out through the tool's reader
// and the console reader, with checks on the stored rows in between.
TEST_F(VozoTest, TetraTextsRoundTripForToolAndConsoles)
{
    auto sent = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    tetraTexts(*sent, "tetra", 3);
    ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(*sent), 0);
    // 10 SDS, 10 status and 6 constant aliases.
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_alias_unicode"), 26);
    EXPECT_EQ(scalar("select group_concat(table_index order by table_index) from vozo_conf_tetra_buttons_unicode"),
              "0,1,2");
    // 4660 is 0x1234: the table holds the number itself, so the store has to convert it from the
    // message's network byte order.
    EXPECT_EQ(scalar("select alias_value from vozo_conf_tetra_alias_unicode where alias_type='STATUS' and "
                     "table_index=0"),
              "4660");

    auto read = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    std::memset(read.get(), 0, sizeof(*read));
    putText(read->envelope.versionName, "tetra");
    ASSERT_EQ(db_.fillTetraSoftKeyUnicodeData(*read), 0);
    // The comparison starts at the first alias list and runs to the end of the struct, leaving the
    // envelope out.
    const size_t from = offsetof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg, sds);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(read.get()) + from,
                          reinterpret_cast<const char*>(sent.get()) + from, sizeof(*sent) - from),
              0);
    // Looks at raw bytes at a fixed offset, 3493, where the first status alias value must stand
    // with its high byte first. Unlike the comparison above, this also fails if the layout of the
    // struct shifts.
    const unsigned char* value = reinterpret_cast<const unsigned char*>(read.get()) + 3459 + 34;
    EXPECT_EQ(value[0], 0x12);
    EXPECT_EQ(value[1], 0x34);

    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    putText(cfg->versionName, "tetra");
    GuardedBytes guarded(sizeof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0));
    auto& console = guarded.as<sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0>();
    ASSERT_EQ(db_.fillVOZOTetraUnicodeParams(*cfg, console), 0);
    // One memcmp spans three arrays, which works only while sds, status and constants follow each
    // other in the same order and layout in both messages.
    EXPECT_EQ(std::memcmp(console.sds, sent->sds, sizeof(sent->sds) + sizeof(sent->status) + sizeof(sent->constants)),
              0);
    EXPECT_EQ(fieldValue(console.totalBtns), 3);
    // Covers all 20 slots, so the 17 unused ones must come back as zeros too.
    EXPECT_EQ(std::memcmp(console.buttons, sent->buttons, sizeof(sent->buttons)), 0);
}

// A button count as sent and the number of rows it should leave in the button table.
struct ButtonCase {
    const char* name;
    int sentCount;
    long rows;
};

class VozoTetraButtons : public VozoTest, public ::testing::WithParamInterface<ButtonCase> {};

// Button 0 is stored whatever the count; beyond it the count decides, within the room.
TEST_P(VozoTetraButtons, ButtonRowsFollowTheCountWithinTheRoom)
{
    GuardedBytes guarded(sizeof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg));
    auto& msg = guarded.as<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    tetraTexts(msg, "buttons", GetParam().sentCount);
    // Copied now because the message buffer is cleared and reused for the read below.
    const sTetraButton first = msg.buttons[0];
    ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(msg), 0);
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_buttons_unicode"), GetParam().rows);
    // Together with the row count this pins the numbering: three rows must end at index 2.
    EXPECT_EQ(number("select max(table_index) from vozo_conf_tetra_buttons_unicode"), GetParam().rows - 1);
    std::memset(&msg, 0, sizeof(msg));
    putText(msg.envelope.versionName, "buttons");
    ASSERT_EQ(db_.fillTetraSoftKeyUnicodeData(msg), 0);
    // The count comes from the stored rows, so a sent 0 reads back as 1 and a sent 255 as 20.
    EXPECT_EQ(fieldValue(msg.totalBtns), GetParam().rows);
    EXPECT_EQ(std::memcmp(&msg.buttons[0], &first, sizeof(first)), 0) << "button 0 from the first slot";
}

INSTANTIATE_TEST_SUITE_P(Counts, VozoTetraButtons,
                         ::testing::Values(ButtonCase{"none", 0, 1}, ButtonCase{"one", 1, 1},
                                           ButtonCase{"three", 3, 3},
                                           ButtonCase{"full", 20, 20}, ButtonCase{"pastTheRoom", 255, 20}),
                         [](const ::testing::TestParamInfo<ButtonCase>& info) { return info.param.name; });

// Stores soft keys and Tetra texts under one version name, then stores each again with fewer
// entries and checks that the other kind is untouched.
TEST_F(VozoTest, AStoreReplacesOnlyItsOwnTable)
{
    auto keys = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    auto tetra = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    softKeys(*keys, "own", 5, 5);
    tetraTexts(*tetra, "own", 4);
    ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*keys), 0);
    ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(*tetra), 0);
    // Taken as hex because the alias names contain NUL and 0xFF bytes. It is compared again after
    // the soft keys are replaced.
    const std::string aliases = scalar("select group_concat(hex(alias_name)) from vozo_conf_tetra_alias_unicode");

    softKeys(*keys, "own", 2, 0);
    ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*keys), 0);
    // The five radio rows are gone as well: a store replaces both soft key lists of the version,
    // even when one new list is empty.
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key_unicode"), 2);
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_alias_unicode"), 26);
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_buttons_unicode"), 4);
    EXPECT_EQ(scalar("select group_concat(hex(alias_name)) from vozo_conf_tetra_alias_unicode"), aliases);

    tetraTexts(*tetra, "own", 1);
    ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(*tetra), 0);
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_buttons_unicode"), 1);
    // Still 26 and not 52, so the second store replaced the alias rows instead of adding to them.
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_alias_unicode"), 26);
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key_unicode"), 2);
}

// A store for an unknown name first gets a version row of its own (name and description only); installing the version
// later finds it by name and keeps its id, so the texts stay attached.
TEST_F(VozoTest, UnknownNameCreatesAVersionRowThatALaterInstallKeeps)
{
    auto keys = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    softKeys(*keys, "stub", 1, 1);
    ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*keys), 0);
    const long id = idOf("stub");
    // An id of 0 would mean that no version row was created, and the id comparison further down
    // would prove nothing.
    ASSERT_NE(id, 0);
    EXPECT_EQ(scalar("select version_desc from vozo_conf"), "lang");
    EXPECT_EQ(number("select modified_by from vozo_conf"), 1) << "the sender's user id";

    auto version = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    std::memset(version.get(), 0, sizeof(*version));
    putText(version->envelope.versionName, "stub");
    putText(version->config.versionName, "stub");
    ASSERT_EQ(db_.SetVOZOConfigVersion(version.get()), 0);
    EXPECT_EQ(idOf("stub"), id);
    // One VOZO and one radio row, still stored under the id from before the install.
    EXPECT_EQ(rowsOf("vozo_conf_soft_key_unicode", id), 2);
    std::memset(keys.get(), 0, sizeof(*keys));
    putText(keys->envelope.versionName, "stub");
    EXPECT_EQ(db_.fillVOZOSoftKeyUnicodeData(*keys), 0);
}

// Separates two situations: a version name that is not in the table, and a known version without
// any texts.
TEST_F(VozoTest, ReadersWithUnknownNameOrEmptyLists)
{
    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    putText(cfg->versionName, "nothing");
    auto console = std::make_unique<sVOZOConfigFromCT_UnicodeMsg>();
    auto consoleTetra = std::make_unique<sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0>();
    auto tetra = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    std::memset(console.get(), 0, sizeof(*console));
    std::memset(consoleTetra.get(), 0, sizeof(*consoleTetra));
    std::memset(tetra.get(), 0, sizeof(*tetra));
    putText(tetra->envelope.versionName, "nothing");
    // -87 is the answer to an unknown version name, distinct from the -2 that a failed select
    // gives.
    EXPECT_EQ(db_.fillVOZOTetraUnicodeLanguageParams(*cfg, *console), -87);
    EXPECT_EQ(db_.fillVOZOTetraUnicodeParams(*cfg, *consoleTetra), -87);
    EXPECT_EQ(db_.fillTetraSoftKeyUnicodeData(*tetra), -87);

    // A version with no additional-language rows.
    exec("insert into vozo_conf set version_name='nothing'");
    // The readers differ on an empty version: the console soft key reader returns -2, while both
    // Tetra readers return 0 with nothing to deliver.
    EXPECT_EQ(db_.fillVOZOTetraUnicodeLanguageParams(*cfg, *console), -2) << "the consoles get nothing";
    EXPECT_EQ(db_.fillVOZOTetraUnicodeParams(*cfg, *consoleTetra), 0);
    EXPECT_EQ(db_.fillTetraSoftKeyUnicodeData(*tetra), 0);
    EXPECT_EQ(fieldValue(tetra->totalBtns), 0);
}

// 25 stored rows per list: the readers fill the messages' slots and no more
// (each message ends where an inaccessible page begins).
TEST_F(VozoTest, LangReadersStopAtTheSlots)
{
    // Rows are inserted directly because the store itself stops at 20 VOZO keys, 67 radio keys and
    // 20 buttons, so it could not produce this many.
    exec("insert into vozo_conf set version_name='rows'");
    const std::string id = std::to_string(idOf("rows"));
    for (int k = 0; k < 25; ++k) {
        const std::string ix = std::to_string(k);
        exec("insert into vozo_conf_soft_key_unicode values (" + id + "," + ix + "," + ix + ",'a','VOZO','LANGUAGE_A')");
        exec("insert into vozo_conf_tetra_buttons_unicode values (" + id + ",1,1,1,1,1,1," + ix + ",'LANGUAGE_A')");
        // Gives 75 alias rows in all, against 26 alias slots in a message.
        for (const char* type : {"SDS", "STATUS", "CONST"})
            exec("insert into vozo_conf_tetra_alias_unicode values (" + id + "," + ix + ",'n','m',1,1,'" + type +
                 "',1,'i','LANGUAGE_A')");
    }
    // 70 rows exceed both radio limits, 67 in the tool's message and 20 in the console's. Each has
    // button id 1, which tells them apart from the VOZO row that would be the 21st, whose id is
    // 20.
    for (int k = 0; k < 70; ++k)
        exec("insert into vozo_conf_soft_key_unicode values (" + id + "," + std::to_string(k) +
             ",1,'b','RADIO','LANGUAGE_A')");

    GuardedBytes keysArea(sizeof(WEXLOmcVozo_UNICODE_ConfVersionMsg));
    auto& keys = keysArea.as<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    putText(keys.envelope.versionName, "rows");
    EXPECT_EQ(db_.fillVOZOSoftKeyUnicodeData(keys), 0);
    EXPECT_EQ(fieldValue(keys.vozoKeysNum), 20);
    EXPECT_EQ(fieldValue(keys.radioKeysNum), 67);

    GuardedBytes consoleArea(sizeof(sVOZOConfigFromCT_UnicodeMsg));
    auto& console = consoleArea.as<sVOZOConfigFromCT_UnicodeMsg>();
    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    putText(cfg->versionName, "rows");
    EXPECT_EQ(db_.fillVOZOTetraUnicodeLanguageParams(*cfg, console), 0);
    EXPECT_EQ(fieldValue(console.vozoKeysNum), 20);
    EXPECT_EQ(fieldValue(console.radioKeysNum), 20);
    EXPECT_EQ(fieldValue(console.radioKeys[0].buttonId), 1) << "the 21st VOZO row does not reach the radio count";
    EXPECT_EQ(fieldValue(console.languagePackId), 0u);

    GuardedBytes tetraArea(sizeof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg));
    auto& tetra = tetraArea.as<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    putText(tetra.envelope.versionName, "rows");
    EXPECT_EQ(db_.fillTetraSoftKeyUnicodeData(tetra), 0);
    EXPECT_EQ(fieldValue(tetra.totalBtns), 20);

    GuardedBytes consoleTetraArea(sizeof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0));
    auto& consoleTetra = consoleTetraArea.as<sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0>();
    EXPECT_EQ(db_.fillVOZOTetraUnicodeParams(*cfg, consoleTetra), 0);
    EXPECT_EQ(fieldValue(consoleTetra.totalBtns), 20);
    EXPECT_EQ(fieldValue(consoleTetra.requestByte), 0) << "nothing past the 20 button slots";
}

// Names the table that is taken away while the readers run.
struct FailureCase {
    const char* name;
    const char* table;
};

class VozoLangReadFailure : public VozoTest, public ::testing::WithParamInterface<FailureCase> {};

// A reader whose select fails reports -2, never a success with a half-filled message.
TEST_P(VozoLangReadFailure, IsReportedNotSuccess)
{
    auto keys = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    softKeys(*keys, "fail", 2, 2);
    ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*keys), 0);
    auto tetra = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    tetraTexts(*tetra, "fail", 2);
    ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(*tetra), 0);
    // Moving the table away makes the select on it fail. The version row stays in vozo_conf, so
    // the name is still found and the result is not the -87 of an unknown version.
    exec(std::string("rename table ") + GetParam().table + " to " + GetParam().table + "_away");

    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    putText(cfg->versionName, "fail");
    auto console = std::make_unique<sVOZOConfigFromCT_UnicodeMsg>();
    auto consoleTetra = std::make_unique<sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0>();
    std::memset(console.get(), 0, sizeof(*console));
    std::memset(consoleTetra.get(), 0, sizeof(*consoleTetra));
    std::memset(keys.get(), 0, sizeof(*keys));
    putText(keys->envelope.versionName, "fail");
    std::memset(tetra.get(), 0, sizeof(*tetra));
    putText(tetra->envelope.versionName, "fail");
    // Two readers use the soft key table. The other two use both the alias and the button table,
    // so losing either one must make both fail.
    if (std::string(GetParam().table) == "vozo_conf_soft_key_unicode") {
        EXPECT_EQ(db_.fillVOZOSoftKeyUnicodeData(*keys), -2);
        EXPECT_EQ(db_.fillVOZOTetraUnicodeLanguageParams(*cfg, *console), -2);
    } else {
        EXPECT_EQ(db_.fillTetraSoftKeyUnicodeData(*tetra), -2);
        EXPECT_EQ(db_.fillVOZOTetraUnicodeParams(*cfg, *consoleTetra), -2);
    }
    // Puts the table back under its own name. The checks above are EXPECT rather than ASSERT, so
    // this line is reached even when one of them fails.
    exec(std::string("rename table ") + GetParam().table + "_away to " + GetParam().table);
}

INSTANTIATE_TEST_SUITE_P(Tables, VozoLangReadFailure,
                         ::testing::Values(FailureCase{"softKeys", "vozo_conf_soft_key_unicode"},
                                           FailureCase{"aliases", "vozo_conf_tetra_alias_unicode"},
                                           FailureCase{"buttons", "vozo_conf_tetra_buttons_unicode"}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// A failing insert leaves the stored texts as they were.
TEST_F(VozoTest, FailedStoreKeepsTheOldRows)
{
    auto keys = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    softKeys(*keys, "old", 3, 0);
    ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*keys), 0);
    auto tetra = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    tetraTexts(*tetra, "old", 2);
    ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(*tetra), 0);
    // The triggers refuse inserts only; deletes still go through. Old rows that a store removes
    // before inserting must therefore be restored when the insert fails.
    exec("create trigger refuse_key before insert on vozo_conf_soft_key_unicode for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    exec("create trigger refuse_button before insert on vozo_conf_tetra_buttons_unicode for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    softKeys(*keys, "old", 1, 1);
    EXPECT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*keys), -2);
    // Only the button table refuses rows here, not the alias table. The aliases and buttons have
    // to succeed or fail together for the counts below to hold.
    tetraTexts(*tetra, "old", 5);
    EXPECT_EQ(db_.setTetraSoftKeyInAdditionalLang(*tetra), -2);
    exec("drop trigger refuse_key");
    exec("drop trigger refuse_button");
    // The counts are those of the first stores: 3 keys rather than the 1 + 1 of the refused
    // message, and 2 buttons rather than 5.
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key_unicode"), 3);
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_alias_unicode"), 26);
    EXPECT_EQ(number("select count(*) from vozo_conf_tetra_buttons_unicode"), 2);
}
