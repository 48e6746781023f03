// VOZO configuration versions: install and read-back field for field, the
// replacement on a second install, the roll-back of a failed one, counts past
// the bodies' room, the card's version, the id by name, the list and removal.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "legacySecret.h"
#include "testDatabase.h"
#include "vozoTestFixture.h"

namespace {

// A version whose every stored field has a value of its own (texts with
// quotes, backslashes and bytes above 0x7F); bytes the tables do not keep stay
// zero, so a read-back equals the body that was sent.
void fillVersion(WEXLOmcVozoConfVersionMsgVer2sub0& m, const std::string& name, int vozoKeys, int radioKeys,
                 int buttons, uint8_t emergencyMode = 0)
{
    // Clears padding and the unused tail of each text as well, because the round trip compares
    // whole structs with memcmp.
    std::memset(&m, 0, sizeof(m));
    putText(m.envelope.versionName, name);
    putText(m.envelope.userName, "admin");
    putText(m.envelope.description, "it's a \\ \"desc\" \xe9");
    sVOZOConfigFromCT& c = m.config;
    putText(c.versionName, name);
    // The narrowing keeps negative counts negative, so -3 arrives at the store as -3.
    c.vozoKeysNum = static_cast<int8_t>(vozoKeys);
    // The store writes VOZO key 0 even then, and a read-back can equal the body only if that slot
    // has known contents; for a count of -3 the max gives one slot too.
    for (int k = 0; k < std::max(vozoKeys, 1); ++k) {  // slot 0 is filled even for a count of 0
        c.vozoKeys[k].buttonId = static_cast<int8_t>(k + 1);
        // The digit is appended at run time because a hex escape in a literal takes in every hex
        // digit that follows it.
        putText(c.vozoKeys[k].text, "v'\\\xe4" + std::to_string(k));
    }
    c.radioKeysNum = static_cast<int8_t>(radioKeys);
    // No minimum of one slot here, since a radio list with a count of 0 or less stores no row.
    for (int k = 0; k < radioKeys; ++k) {
        // Ids run from -1 down to -20, so a column or cast that drops the sign shows up.
        c.radioKeys[k].buttonId = static_cast<int8_t>(-k - 1);
        putText(c.radioKeys[k].text, "r\"\xff" + std::to_string(k));
    }
    c.radioLedsFlag = 1;
    c.packetLossAlertMedium = 5;
    c.packetLossAlertHigh = 9;
    c.cpuUsageAlertMedium = 70;
    c.cpuUsageAlertHigh = 90;
    c.timeZone = -3;
    c.authenticationFlag = 1;
    c.loginAttemptsNumber = 4;
    c.errorLockTimeout = 7;
    putText(c.defaultUsername, "op\xfc'1");
    putText(c.defaultPassword, "s3cr'et\\pw");
    // 65535 and the 300 further down give byte pairs that the round trip looks up at fixed offsets
    // of the body.
    c.turnOffLcdTimeout = htons(65535);
    c.showActivityLog = 1;
    c.effectiveConnFlag = 0;
    c.debugLevel = 2;
    c.qrvRevertUseFlag = 1;
    c.qrvRevertTimeout = htons(300);
    c.emergencyMode = emergencyMode;
    c.emergencyVolume = 8;
    c.minSpeakerVolume = 3;
    c.isMuteButtonDisabled = 1;
    c.disableConnectBtn = 1;
    c.disableActHistBtn = 0;
    c.disableQuitBtn = 1;
    c.disableResetBtn = 1;
    c.disableStoreBtn = 0;
    c.disableUpdateBtn = 1;
    putText(c.quitBtnPin, "4321");
    sTETRA_RTYPEConfiguration& t = m.tetra;
    // The alias lists have fixed sizes and no count: 10 SDS, 10 status and 4 constants, together
    // the 24 alias rows the tests expect.
    for (int k = 0; k < 10; ++k) {
        t.sds[k].onFlag = static_cast<uint8_t>(k % 2);
        putText(t.sds[k].aliasName, "sds'" + std::to_string(k) + "\xf0");
        // The 100 extra characters make texts of 107, so a message column or copy that is too
        // short would be noticed.
        putText(t.sds[k].message, "msg \\ " + std::to_string(k) + std::string(100, 'm'));
        t.status[k].onFlag = 1;
        putText(t.status[k].aliasName, "st\"" + std::to_string(k));
        // 0x1234 has two different bytes, so a missing byte swap changes the value.
        t.status[k].aliasValue = htons(static_cast<uint16_t>(0x1234 + k));
        putText(t.status[k].tetraIssi, "26200123" + std::to_string(k));
    }
    for (int k = 0; k < 4; ++k) {
        t.constants[k].onFlag = 1;
        putText(t.constants[k].aliasName, "c" + std::to_string(k));
        t.constants[k].isFindFolderOrFindGroup = static_cast<uint8_t>(k % 2);
    }
    t.totalBtns = static_cast<uint8_t>(buttons);
    // Between 1 and 20 slots are filled: a count of 0 still gives button 0, and a larger count
    // stays within the array.
    for (int k = 0; k < std::min(std::max(buttons, 1), 20); ++k) {  // so is button slot 0
        sTetraButton& b = t.buttons[k];
        b.buttonPlaceId = static_cast<uint8_t>(k + 1);
        b.buttonType = static_cast<uint8_t>(k + 2);
        // Wraps at 10, so each button refers to one of the ten SDS entries.
        b.sdsTableIndex = static_cast<uint8_t>(k % 10);
        b.buttonState = 1;
        b.inUse = 1;
        // Values from 200 up would turn negative if they passed through a signed byte.
        b.tetraButtonType = static_cast<uint8_t>(200 + k);
    }
}

// One install and what it must leave behind. The row counts are given apart from the key counts
// because the two differ for 0 and negative input: -3 VOZO keys still give 1 row.
struct RoundTripCase {
    const char* name;
    int vozoKeys;
    int radioKeys;
    int buttons;
    size_t sentLength;  // 1351: a client of the older layout, no TETRA body
    uint8_t emergencyMode;
    long vozoRows;    // VOZO key 0 is stored whatever the count
    long buttonRows;  // so is TETRA button 0
};

class VozoRoundTrip : public VozoTest, public ::testing::WithParamInterface<RoundTripCase> {};

}  // namespace

TEST_P(VozoRoundTrip, EveryFieldComesBack)
{
    const RoundTripCase& p = GetParam();
    // The bodies live on the heap since each test handles several structs of a few kilobytes.
    auto full = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*full, "rt'\\1", p.vozoKeys, p.radioKeys, p.buttons, p.emergencyMode);
    auto sent = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    std::memset(sent.get(), 0, sizeof(*sent));
    // Only the first sentLength bytes are copied over a zeroed message, so whatever lies past them
    // reads as zero. With 1351 the button count is therefore 0, although fillVersion was asked for
    // 5.
    std::memcpy(sent.get(), full.get(), p.sentLength);

    ASSERT_EQ(db_.SetVOZOConfigVersion(sent.get()), 0);
    // Without a where clause this relies on the install above being the only version in the table.
    const long id = number("select vozo_conf_id from vozo_conf");
    // The column holds the mode plus one, 0 as 1 and 2 as 3, and the comparison of the read-back
    // shows that the reader takes the one off again.
    EXPECT_EQ(number("select emer_mode from vozo_conf_emergency where vozo_conf_id=" + std::to_string(id)),
              p.emergencyMode + 1);
    const std::string conf = std::to_string(id);
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key where button_type='VOZO' and vozo_conf_id=" + conf),
              p.vozoRows);
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key where button_type='RADIO' and vozo_conf_id=" + conf),
              std::max(p.radioKeys, 0))
        << "no radio row beyond the count";
    // Holds for the older layout too, where all 24 aliases are stored from zero bytes.
    EXPECT_EQ(rowsOf("vozo_conf_tetra_alias", id), 24);
    EXPECT_EQ(rowsOf("vozo_conf_tetra_buttons", id), p.buttonRows);
    // Together with the row count this shows that table_index runs from 0 without a gap; 4 buttons
    // end at index 3.
    EXPECT_EQ(number("select max(table_index) from vozo_conf_tetra_buttons where vozo_conf_id=" + conf),
              p.buttonRows - 1);
    const std::string password = scalar("select default_password from vozo_conf_login_data");
    const std::string pin = scalar("select quit_btn_pin from vozo_conf_quit_btn_pin");
    EXPECT_FALSE(password.empty());
    // Searching for a fragment also catches a stored form that merely wraps or prefixes the plain
    // text.
    EXPECT_EQ(password.find("s3cr"), std::string::npos) << "the password is not stored in the clear";
    EXPECT_EQ(pin.find("4321"), std::string::npos) << "the PIN is not stored in the clear";

    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    auto tetra = std::make_unique<sTETRA_RTYPEConfiguration>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    std::memset(tetra.get(), 0, sizeof(*tetra));
    // The version name inside the struct is the search key, so it has to be set after the zeroing
    // and before the call.
    std::memcpy(cfg->versionName, sent->config.versionName, sizeof(cfg->versionName));
    ASSERT_EQ(db_.GetVOZOConfVersion(*cfg, *tetra), 0);

    // The read-back is the body sent, its counts those of the rows stored.
    auto expected = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    std::memcpy(expected.get(), sent.get(), sizeof(*expected));
    // A count of -3 comes back as 1, the number of rows stored. A radio count of -1 comes back as
    // 0 because no radio rows exist and cfg was zeroed beforehand.
    expected->config.vozoKeysNum = static_cast<int8_t>(p.vozoRows);
    expected->config.radioKeysNum = static_cast<int8_t>(std::max(p.radioKeys, 0));
    expected->tetra.totalBtns = static_cast<uint8_t>(p.buttonRows);
    // Covers every byte, so a field the reader forgets fails here without a check of its own.
    EXPECT_EQ(std::memcmp(cfg.get(), &expected->config, sizeof(*cfg)), 0);
    EXPECT_EQ(std::memcmp(tetra.get(), &expected->tetra, sizeof(*tetra)), 0);
    // Pins byte order and layout together: 65535 must lie at 924 as ff ff and 300 at 932 as 01 2c.
    // The struct comparison alone would not notice a field that moved on both sides.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(cfg.get());
    EXPECT_EQ(raw[924], 0xff);
    EXPECT_EQ(raw[925], 0xff);
    EXPECT_EQ(raw[932], 0x01);
    EXPECT_EQ(raw[933], 0x2c);
}

// The last two numbers are VOZO rows and button rows. The older layout stores its 3 VOZO keys but
// a single button row, since its button count reads as zero.
INSTANTIATE_TEST_SUITE_P(Layouts, VozoRoundTrip,
                         ::testing::Values(RoundTripCase{"full", 20, 20, 20, 3635, 0, 20, 20},
                                           RoundTripCase{"oneEach", 1, 1, 1, 3635, 1, 1, 1},
                                           RoundTripCase{"someKeysNoRadio", 3, 0, 4, 3635, 0, 3, 4},
                                           RoundTripCase{"noKeysNoButtons", 0, 0, 0, 3635, 1, 1, 1},
                                           RoundTripCase{"negativeKeyCounts", -3, -1, 0, 3635, 0, 1, 1},
                                           RoundTripCase{"olderLayout", 3, 2, 5, 1351, 2, 3, 1}),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The default password and the PIN fill their fields; each stored form
// carries its IV (49 bytes for 16 characters). Forms of an older installation
// (fixed IV) are read, and the next install stores them in the new form.
TEST_F(VozoTest, SecretsFillTheirFieldsAndOldFormsAreRead)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "secrets", 0, 0, 0);
    // Clears what fillVersion put there, so that the byte after the 15 new characters is a
    // terminator.
    std::memset(msg->config.defaultPassword, 0, sizeof(msg->config.defaultPassword));
    std::memcpy(msg->config.defaultPassword, "Fifteen-chars-p", 15);
    std::memcpy(msg->config.quitBtnPin, "1234567890123456", 16);  // no NUL: the whole field
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    // The 15-character password and the 16-character PIN take the same 49 bytes in the table.
    EXPECT_EQ(number("select length(default_password) from vozo_conf_login_data"), 49);
    EXPECT_EQ(number("select length(quit_btn_pin) from vozo_conf_quit_btn_pin"), 49);

    // An ASSERT inside this lambda leaves only the lambda, so after a failed read the comparisons
    // below still run on whatever the strings held before.
    auto read = [this](std::string& password, std::string& pin) {
        auto cfg = std::make_unique<sVOZOConfigFromCT>();
        auto tetra = std::make_unique<sTETRA_RTYPEConfiguration>();
        std::memset(cfg.get(), 0, sizeof(*cfg));
        std::memset(tetra.get(), 0, sizeof(*tetra));
        putText(cfg->versionName, "secrets");
        ASSERT_EQ(db_.GetVOZOConfVersion(*cfg, *tetra), 0);
        password.assign(cfg->defaultPassword, strnlen(cfg->defaultPassword, sizeof(cfg->defaultPassword)));
        // strnlen stops at the end of the field, which a PIN of 16 characters fills without a
        // terminator.
        pin.assign(cfg->quitBtnPin, strnlen(cfg->quitBtnPin, sizeof(cfg->quitBtnPin)));
    };
    std::string password, pin;
    read(password, pin);
    EXPECT_EQ(password, "Fifteen-chars-p");
    EXPECT_EQ(pin, "1234567890123456");

    // Puts old stored forms straight into the tables. The _binary introducer keeps MySQL from
    // treating the bytes as text in a character set, and the quote manipulator escapes those that
    // would end the literal. Neither update needs a where clause with one version installed.
    mysqlpp::Query q = raw_.query();
    q << "update vozo_conf_login_data set default_password=_binary" << mysqlpp::quote
      << testsecret::oldStoredPassword("Old-pw");
    q.exec();
    // Empties the query builder before the second statement is written into it.
    q.reset();
    // The old PIN form is built with the test key material, while the password above takes the
    // helper's default.
    q << "update vozo_conf_quit_btn_pin set quit_btn_pin=_binary" << mysqlpp::quote
      << testsecret::oldStoredPassword("9876", testdb::kKeyMaterial);
    q.exec();
    read(password, pin);
    EXPECT_EQ(password, "Old-pw");
    EXPECT_EQ(pin, "9876");

    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    // 49 is 3 * 16 + 1; the remainder of 1 identifies the new form.
    EXPECT_EQ(number("select length(default_password) % 16 from vozo_conf_login_data"), 1) << "the new form";
    EXPECT_EQ(number("select length(quit_btn_pin) % 16 from vozo_conf_quit_btn_pin"), 1);
}

// An activation reads the version into its own body: a list without rows
// (no radio soft keys) leaves the count that body carries, a list with rows
// sets the count of its rows.
TEST_F(VozoTest, AListWithoutRowsLeavesTheCallersCount)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "noradio", 3, 0, 4);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    auto tetra = std::make_unique<sTETRA_RTYPEConfiguration>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    std::memset(tetra.get(), 0, sizeof(*tetra));
    putText(cfg->versionName, "noradio");
    // Two counts that match nothing stored: 9 has to become 3 because VOZO rows exist, while 7
    // stays because there are no radio rows. A caller that wants 0 for an empty list must clear
    // the count before the call.
    cfg->vozoKeysNum = 9;
    cfg->radioKeysNum = 7;
    ASSERT_EQ(db_.GetVOZOConfVersion(*cfg, *tetra), 0);
    EXPECT_EQ(cfg->vozoKeysNum, 3);
    EXPECT_EQ(cfg->radioKeysNum, 7);
    EXPECT_EQ(tetra->totalBtns, 4);
}

TEST_F(VozoTest, UnknownNameReadsNothing)
{
    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    auto tetra = std::make_unique<sTETRA_RTYPEConfiguration>();
    // A fill other than zero shows a write of zeros as well; one field of each body is sampled
    // after the call.
    std::memset(cfg.get(), 0x5a, sizeof(*cfg));
    std::memset(tetra.get(), 0x5a, sizeof(*tetra));
    putText(cfg->versionName, "none");
    // An unknown name has a code of its own, distinct from the -2 of a failed read.
    EXPECT_EQ(db_.GetVOZOConfVersion(*cfg, *tetra), -87);
    EXPECT_EQ(tetra->totalBtns, 0x5a);
    EXPECT_EQ(cfg->timeZone, 0x5a);
}

TEST_F(VozoTest, ReinstallKeepsTheIdAndReplacesEveryChildRow)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "keep", 20, 20, 20);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    const long id = idOf("keep");
    // Every count shrinks, so rows left over from the first install would raise the totals: 2 soft
    // keys instead of 40, 1 button instead of 20.
    fillVersion(*msg, "keep", 2, 0, 1);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    EXPECT_EQ(idOf("keep"), id);
    EXPECT_EQ(number("select count(*) from vozo_conf"), 1);
    EXPECT_EQ(rowsOf("vozo_conf_soft_key", id), 2);
    EXPECT_EQ(rowsOf("vozo_conf_tetra_buttons", id), 1);
    // Appending instead of replacing would give 48 here.
    EXPECT_EQ(rowsOf("vozo_conf_tetra_alias", id), 24);
    // Tables that hold a single row per version; a second row would mean the old one was not
    // deleted.
    for (const char* table : {"vozo_conf_alet_auth", "vozo_conf_login_data", "vozo_conf_emergency",
                              "vozo_conf_show_componet", "vozo_conf_local", "vozo_conf_volume_config",
                              "vozo_conf_soft_key_buttons_restrictions", "vozo_conf_quit_btn_pin"})
        EXPECT_EQ(rowsOf(table, id), 1) << table;

    // A differing body name renames the version found under the envelope name.
    putText(msg->config.versionName, "renamed");
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    EXPECT_EQ(idOf("renamed"), id);
    EXPECT_EQ(idOf("keep"), 0);
}

TEST_F(VozoTest, RenameOntoAnotherVersionsNameIsRefused)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "one", 1, 1, 1);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    fillVersion(*msg, "two", 1, 1, 1);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    // The envelope finds version two and the body asks for a name that version one already holds.
    putText(msg->config.versionName, "one");
    EXPECT_EQ(db_.SetVOZOConfigVersion(msg.get()), -2);
    EXPECT_EQ(number("select count(*) from vozo_conf where version_name='one'"), 1);
    // Version two must still be found under its old name, so the refused install has not removed
    // it.
    EXPECT_NE(idOf("two"), 0);
}

TEST_F(VozoTest, FailingChildInsertLeavesTheVersionAsItWas)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "stay", 3, 2, 4);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    const long id = idOf("stay");
    // hex() turns quotes and bytes above 0x7F into plain digits, and the fixed order makes the two
    // snapshots comparable as strings.
    const std::string before = scalar("select group_concat(hex(button_text) order by button_type, button_ix) "
                                      "from vozo_conf_soft_key");
    // The trigger rejects inserts into one child table, which makes the install fail at that table
    // without any change to the store's code.
    exec("create trigger refuse_pin before insert on vozo_conf_quit_btn_pin for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    // Different counts and a different name, so any part of the failed install that remained would
    // be visible.
    fillVersion(*msg, "stay", 9, 9, 9);
    putText(msg->config.versionName, "other");
    EXPECT_EQ(db_.SetVOZOConfigVersion(msg.get()), -2);
    // Needed before a trigger of the same name can be created again further down.
    exec("drop trigger refuse_pin");
    EXPECT_EQ(idOf("stay"), id);
    // The 3 VOZO and 2 radio keys of the first install; the failed one would have stored 18.
    EXPECT_EQ(rowsOf("vozo_conf_soft_key", id), 5);
    EXPECT_EQ(rowsOf("vozo_conf_tetra_buttons", id), 4);
    EXPECT_EQ(rowsOf("vozo_conf_quit_btn_pin", id), 1);
    EXPECT_EQ(scalar("select group_concat(hex(button_text) order by button_type, button_ix) from vozo_conf_soft_key"),
              before);

    // A new version that fails leaves no row at all.
    exec("create trigger refuse_pin before insert on vozo_conf_quit_btn_pin for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    fillVersion(*msg, "fresh", 1, 1, 1);
    EXPECT_EQ(db_.SetVOZOConfigVersion(msg.get()), -2);
    EXPECT_EQ(idOf("fresh"), 0);
    // The one row left belongs to the version stay.
    EXPECT_EQ(number("select count(*) from vozo_conf_alet_auth"), 1);
}

// Counts past the room of the body (the message ends where an inaccessible
// page begins): the first 20 of each list are stored, nothing is read past.
TEST_F(VozoTest, CountsPastTheRoomStoreTheRoomOnly)
{
    GuardedBytes guarded(sizeof(WEXLOmcVozoConfVersionMsgVer2sub0));
    auto& msg = guarded.as<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(msg, "wide", 20, 20, 20);
    // The counts are raised only after fillVersion has run, because its own key loops follow the
    // count and would write past the 20 slots. 127 and 255 are the largest values the signed and
    // unsigned count bytes can hold.
    msg.config.vozoKeysNum = 127;
    msg.config.radioKeysNum = 127;
    msg.tetra.totalBtns = 255;
    ASSERT_EQ(db_.SetVOZOConfigVersion(&msg), 0);
    const long id = idOf("wide");
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key where button_type='VOZO' and vozo_conf_id=" +
                     std::to_string(id)),
              20);
    EXPECT_EQ(number("select count(*) from vozo_conf_soft_key where button_type='RADIO' and vozo_conf_id=" +
                     std::to_string(id)),
              20);
    EXPECT_EQ(rowsOf("vozo_conf_tetra_buttons", id), 20);
}

// 25 stored rows of each list: the read fills the body's slots and no more
// (the TETRA body ends where an inaccessible page begins).
TEST_F(VozoTest, StoredRowsPastTheSlotsFillOnlyTheSlots)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "many", 1, 1, 1);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    const std::string id = std::to_string(idOf("many"));
    // Only the list rows go. The version row and its other child rows stay, so the read still
    // finds the version by name.
    exec("delete from vozo_conf_soft_key");
    exec("delete from vozo_conf_tetra_buttons");
    exec("delete from vozo_conf_tetra_alias");
    // Rows are inserted by column position, so these statements depend on the column order of the
    // tables. The index doubles as button id and as the suffix of the text, which lets a slot tell
    // which row it came from.
    for (int k = 0; k < 25; ++k) {
        const std::string ix = std::to_string(k);
        exec("insert into vozo_conf_soft_key values (" + id + "," + ix + "," + ix + ",'k" + ix + "','VOZO'),(" + id +
             "," + ix + "," + ix + ",'r" + ix + "','RADIO')");
        exec("insert into vozo_conf_tetra_buttons values (" + id + ",1,2,3,4,5,6," + ix + ")");
        for (const char* type : {"SDS", "STATUS", "CONST"})
            exec("insert into vozo_conf_tetra_alias values (" + id + "," + ix + ",'n" + ix + "','m',1,1,'" + type +
                 "',7,'i')");
    }
    // Each body gets its own guard, since a configuration and a TETRA list could overrun
    // separately.
    GuardedBytes guardedCfg(sizeof(sVOZOConfigFromCT));
    GuardedBytes guardedTetra(sizeof(sTETRA_RTYPEConfiguration));
    auto& cfg = guardedCfg.as<sVOZOConfigFromCT>();
    auto& tetra = guardedTetra.as<sTETRA_RTYPEConfiguration>();
    putText(cfg.versionName, "many");
    ASSERT_EQ(db_.GetVOZOConfVersion(cfg, tetra), 0);
    EXPECT_EQ(fieldValue(cfg.vozoKeysNum), 20);
    EXPECT_EQ(fieldValue(cfg.radioKeysNum), 20);
    // Button id 19 in the last slot means rows 0 to 19 were taken in order and rows 20 to 24 were
    // left out.
    EXPECT_EQ(fieldValue(cfg.radioKeys[19].buttonId), 19);
    EXPECT_EQ(fieldValue(cfg.radioLedsFlag), 1) << "the radio keys do not run into the next fields";
    EXPECT_EQ(fieldValue(tetra.totalBtns), 20);
    EXPECT_EQ(fieldValue(tetra.status[0].onFlag), 1) << "the 11th SDS row does not spill into STATUS";
    // The 11th SDS row is named n10, so n0 shows that this slot holds the first STATUS row.
    EXPECT_STREQ(tetra.status[0].aliasName, "n0");
}

TEST_F(VozoTest, ReadFailureIsReportedNotSuccess)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "broken", 1, 1, 1);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    // Moving the alias table away makes one of the read's queries fail while the version itself
    // can still be found.
    exec("rename table vozo_conf_tetra_alias to vozo_conf_tetra_alias_away");
    auto cfg = std::make_unique<sVOZOConfigFromCT>();
    auto tetra = std::make_unique<sTETRA_RTYPEConfiguration>();
    std::memset(cfg.get(), 0, sizeof(*cfg));
    std::memset(tetra.get(), 0, sizeof(*tetra));
    putText(cfg->versionName, "broken");
    // EXPECT instead of ASSERT lets the test carry on after a mismatch and put the table back for
    // the tests that follow.
    EXPECT_EQ(db_.GetVOZOConfVersion(*cfg, *tetra), -2);
    exec("rename table vozo_conf_tetra_alias_away to vozo_conf_tetra_alias");
}

TEST_F(VozoTest, CardRecordsItsLastAcknowledgedVersion)
{
    db_.insertVOZOConfVersions(45001, 7);
    // The second call for the same card must overwrite 7 with 9 and not add a row.
    db_.insertVOZOConfVersions(45001, 9);
    EXPECT_EQ(db_.getVOZOConfNumberFromConsoleID(45001), 9);
    EXPECT_EQ(number("select count(*) from vozo_conf_version_per_client where card_id=45001"), 1);
    // A card that was never recorded yields 0 and no error.
    EXPECT_EQ(db_.getVOZOConfNumberFromConsoleID(45002), 0);
}

TEST_F(VozoTest, IdByNameMatchesExactly)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    // Contains a quote, a backslash and a double quote, so both the install and the lookup have to
    // escape it alike.
    const std::string tricky = "a'b\\c\"d";
    fillVersion(*msg, tricky, 1, 0, 0);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    struct Case {
        std::string name;
        bool found;
    };
    // The second name has two backslashes where the stored one has one, so it matches only if
    // escaping goes wrong. The third differs just in case and must not match either. An id of 0
    // means not found.
    for (const Case& c : {Case{tricky, true}, Case{"a'b\\\\c\"d", false}, Case{"A'B\\C\"D", false},
                          Case{"none", false}}) {
        const int id = db_.getVOZOConfIDFromVersionName(c.name.c_str());
        EXPECT_EQ(id != 0, c.found) << c.name;
    }
}

TEST_F(VozoTest, ListShowsModifierOrNotAvailable)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    fillVersion(*msg, "first", 1, 0, 0);
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    fillVersion(*msg, "second", 1, 0, 0);
    // Fills the whole name field without a terminator, in the envelope as well as in the body.
    std::memset(msg->envelope.versionName, 'x', sizeof(msg->envelope.versionName));
    std::memset(msg->config.versionName, 'x', sizeof(msg->config.versionName));
    ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
    // Points the second version at a modifier id of 999, for which the list has to show N/A
    // instead of a name or dropping the entry.
    exec("update vozo_conf set modified_by=999 where version_name like 'x%'");

    std::vector<VOZOConfVersionInfo> list;
    db_.GetVOZOConfVersionsList(list);
    // ASSERT, because the entries are indexed below and a shorter list would be read out of range.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].versionName, "first");
    EXPECT_STREQ(list[0].modifiedBy, "admin");
    EXPECT_STREQ(list[0].description, "it's a \\ \"desc\" \xe9");
    EXPECT_NE(ntohl(fieldValue(list[0].modifiedAt)), 0u);
    EXPECT_EQ(std::string(list[1].versionName), std::string(19, 'x')) << "cut to 19 and terminated";
    EXPECT_STREQ(list[1].modifiedBy, "N/A");
}

TEST_F(VozoTest, RemovalEmptiesTheFifteenTablesForThatVersionOnly)
{
    auto msg = std::make_unique<WEXLOmcVozoConfVersionMsgVer2sub0>();
    auto lang = std::make_unique<WEXLOmcVozo_UNICODE_ConfVersionMsg>();
    auto tetraLang = std::make_unique<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg>();
    // Two versions with rows in the same tables; the second is there to show that the removal is
    // limited to one of them.
    for (const char* name : {"gone", "kept"}) {
        fillVersion(*msg, name, 2, 2, 2);
        ASSERT_EQ(db_.SetVOZOConfigVersion(msg.get()), 0);
        std::memset(lang.get(), 0, sizeof(*lang));
        putText(lang->envelope.versionName, name);
        // One key here and one button below give the additional-language tables at least one row
        // per version.
        lang->vozoKeysNum = 1;
        // The language bodies refer to the version by the name in their envelope, so they are sent
        // after the install that creates it.
        ASSERT_EQ(db_.setVOZOSoftKeyInAdditionalLang(*lang), 0);
        std::memset(tetraLang.get(), 0, sizeof(*tetraLang));
        putText(tetraLang->envelope.versionName, name);
        tetraLang->totalBtns = 1;
        ASSERT_EQ(db_.setTetraSoftKeyInAdditionalLang(*tetraLang), 0);
    }
    const long gone = idOf("gone");
    const long kept = idOf("kept");
    // Without a row in every table beforehand, an empty table after the removal would prove
    // nothing.
    for (const char* table : kAllTables) ASSERT_GT(rowsOf(table, gone), 0) << table;

    // A failure in the middle leaves every table as it was.
    exec("create trigger refuse_delete before delete on vozo_conf_local for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    // The trigger refuses the delete in one child table, and the failure has to undo the deletes
    // of the other tables too.
    EXPECT_EQ(db_.RemoveVOZOConfigVersion("gone"), -2);
    exec("drop trigger refuse_delete");
    for (const char* table : kAllTables) EXPECT_GT(rowsOf(table, gone), 0) << table;

    EXPECT_EQ(db_.RemoveVOZOConfigVersion("gone"), 0);
    for (const char* table : kAllTables) {
        EXPECT_EQ(rowsOf(table, gone), 0) << table;
        // Rows of the other version disappear here if a delete lacks its condition on the version
        // id.
        EXPECT_GT(rowsOf(table, kept), 0) << table;
    }
    // Removing an unknown name counts as success, unlike reading one, which returns -87.
    EXPECT_EQ(db_.RemoveVOZOConfigVersion("never"), 0);
    EXPECT_EQ(number("select count(*) from vozo_conf"), 1);
}
