// VOZO configuration versions: one stored version read back into the
// settings body and the TETRA body. Every list stops at its body's slots.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgVozo.h"

namespace {

// Fills two message bodies from one version, with the name in the settings body as the key. The
// name gives an id, and separate queries by that id then load the general settings, soft keys,
// aliases, buttons, volume, restrictions and PIN. Both bodies are input as well as output: where a
// query finds no row, the fields it would fill keep what the caller put there. Multi-byte numbers
// are put in network byte order on the way, ready to send.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_UNKNOWN_VERSION = -87;

// Goes through long and keeps the low eight bits, so a stored 200 becomes -56 here, the same byte
// on the wire; ubyteOf keeps it as 200.
int8_t byteOf(const mysqlpp::String& column) { return static_cast<int8_t>(static_cast<long>(column)); }
uint8_t ubyteOf(const mysqlpp::String& column) { return static_cast<uint8_t>(static_cast<long>(column)); }

// The rows a list may take; more are logged and left out.
size_t slotsFor(size_t rows, size_t slots, const char* what)
{
    if (rows > slots) {
        if (_log_flag[1])
            _log_critical(__FILE__, __LINE__, "VOZO configuration: %zu stored %s, %zu read", rows, what, slots);
        return slots;
    }
    return rows;
}

}  // namespace

// Returns 0 on success, -87 when no version has the name and -2 after an exception. An exception
// can come after some queries have been copied, so the bodies may then be partly filled and should
// not be used.
int SqlFunctiond::GetVOZOConfVersion(sVOZOConfigFromCT& cfg, sTETRA_RTYPEConfiguration& tetra)
{
    const std::string name = rawFieldText(cfg.versionName, sizeof(cfg.versionName));
    TRACE_LOG(20, "SqlFunctiond::GetVOZOConfVersion version name: %s", name.c_str());
    try {
        const unsigned long id = vozoConfIdByName(name);
        if (id == 0) return ERROR_UNKNOWN_VERSION;

        mysqlpp::Query settings = newQuery();
        // Alert, login and show-component rows are inner joined: if one is missing, the query
        // gives no row and this whole block is skipped. Emergency and local rows are left joined,
        // so a version without them still loads with the defaults given here, such as emergency
        // volume 1 and revert timeout 5. The minus 1 undoes the shift made at install.
        settings << "select aa.packet_loss_alert_meduim,aa.packet_loss_alert_high,aa.cpu_usage_alert_meduim,"
                    "aa.cpu_usage_alert_high,aa.time_zone,ld.authentication_flag,ld.login_attempts_number,"
                    "ld.error_lock_timeout,ld.default_username,ld.default_password,sc.radio_leds_flag,"
                    "ifnull(emer.emer_mode-1,0),ifnull(emer.emer_volume,1),ifnull(lc.turn_off_lcd_timeout,65535),"
                    "ifnull(lc.show_activity_log,0),ifnull(lc.effective_conn_flag,1),ifnull(lc.debug_level,0),"
                    "ifnull(lc.qrv_revert_use_flag,0),ifnull(lc.qrv_revert_timeout,5) from vozo_conf_alet_auth aa "
                    "join vozo_conf_login_data ld on aa.vozo_conf_id=ld.vozo_conf_id and aa.vozo_conf_id="
                 << id
                 << " join vozo_conf_show_componet sc on  ld.vozo_conf_id=sc.vozo_conf_id left join "
                    "vozo_conf_emergency emer on  ld.vozo_conf_id=emer.vozo_conf_id left join vozo_conf_local lc on "
                    "ld.vozo_conf_id=lc.vozo_conf_id;";
        mysqlpp::StoreQueryResult rows = runStored(settings);
        if (!rows.empty()) {
            // Columns are read by position, 0 to 18, so a change to the select list must be
            // matched in the numbers below.
            const mysqlpp::Row& row = rows[0];
            cfg.packetLossAlertMedium = byteOf(row.at(0));
            cfg.packetLossAlertHigh = byteOf(row.at(1));
            cfg.cpuUsageAlertMedium = byteOf(row.at(2));
            cfg.cpuUsageAlertHigh = byteOf(row.at(3));
            cfg.timeZone = byteOf(row.at(4));
            cfg.authenticationFlag = byteOf(row.at(5));
            cfg.loginAttemptsNumber = byteOf(row.at(6));
            cfg.errorLockTimeout = byteOf(row.at(7));
            copyColumnText(cfg.defaultUsername, sizeof(cfg.defaultUsername), row.at(8));
            std::string password = storedSecretText(row.at(9));
            // One byte is held back so that the password ends in a NUL; a longer one is cut.
            const size_t length = std::min(password.size(), sizeof(cfg.defaultPassword) - 1);
            std::memset(cfg.defaultPassword, 0, sizeof(cfg.defaultPassword));
            std::memcpy(cfg.defaultPassword, password.data(), length);
            // The decrypted copy is wiped once it is in the body; the body itself still holds the
            // plain password.
            OPENSSL_cleanse(&password[0], password.size());
            cfg.radioLedsFlag = byteOf(row.at(10));
            cfg.emergencyMode = ubyteOf(row.at(11));
            cfg.emergencyVolume = ubyteOf(row.at(12));
            // Back to network byte order, the reverse of the install. The default 65535 has the
            // same bytes either way.
            cfg.turnOffLcdTimeout = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(13))));
            cfg.showActivityLog = byteOf(row.at(14));
            cfg.effectiveConnFlag = byteOf(row.at(15));
            cfg.debugLevel = byteOf(row.at(16));
            cfg.qrvRevertUseFlag = ubyteOf(row.at(17));
            cfg.qrvRevertTimeout = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(18))));
        }

        // Soft keys: the count is what was read; a list with no rows leaves
        // the caller's count (an activation's own, a details reply's 0).
        struct KeyList {
            const char* type;
            sVOZOSoftKey* keys;
            int8_t* count;
        };
        // The counts are worked on as copies and written back after both lists are read, so an
        // exception in either query leaves the body's counts as they were.
        int8_t vozoCount = cfg.vozoKeysNum;
        int8_t radioCount = cfg.radioKeysNum;
        for (const KeyList& list : {KeyList{"VOZO", cfg.vozoKeys, &vozoCount},
                                    KeyList{"RADIO", cfg.radioKeys, &radioCount}}) {
            mysqlpp::Query keys = newQuery();
            // The type is one of the two fixed words above, so it can go into the SQL unescaped.
            // Sorting by button_ix restores the install order.
            keys << "select button_id,button_text from vozo_conf_soft_key where vozo_conf_id=" << id
                 << " and button_type='" << list.type << "' order by button_ix";
            rows = runStored(keys);
            // The literal has to match the size of both key arrays, since it is the only bound on
            // the loop below.
            const size_t n = slotsFor(rows.num_rows(), 20, "soft keys");
            for (size_t k = 0; k < n; ++k) {
                // Rows fill the slots from 0 without gaps. Slots past the last row are not
                // cleared, so the count tells which ones are valid.
                list.keys[k].buttonId = byteOf(rows[k].at(0));
                copyColumnText(list.keys[k].text, sizeof(list.keys[k].text), rows[k].at(1));
            }
            if (n > 0) *list.count = static_cast<int8_t>(n);
        }
        cfg.vozoKeysNum = vozoCount;
        cfg.radioKeysNum = radioCount;

        mysqlpp::Query sds = newQuery();
        sds << "select alias_name,message,on_flag from vozo_conf_tetra_alias where vozo_conf_id=" << id
            << " and alias_type='SDS' order by table_index";
        rows = runStored(sds);
        // The aliases have no count in the body: with fewer than ten rows, the remaining slots
        // keep the caller's content.
        const size_t sdsCount = slotsFor(rows.num_rows(), 10, "SDS aliases");
        for (size_t k = 0; k < sdsCount; ++k) {
            copyColumnText(tetra.sds[k].aliasName, sizeof(tetra.sds[k].aliasName), rows[k].at(0));
            copyColumnText(tetra.sds[k].message, sizeof(tetra.sds[k].message), rows[k].at(1));
            tetra.sds[k].onFlag = ubyteOf(rows[k].at(2));
        }
        TRACE_LOG(26, "SDS");

        mysqlpp::Query status = newQuery();
        status << "select alias_name,alias_value,on_flag,tetra_issi from vozo_conf_tetra_alias where vozo_conf_id="
               << id << " and alias_type='STATUS' order by table_index";
        rows = runStored(status);
        const size_t statusCount = slotsFor(rows.num_rows(), 10, "STATUS aliases");
        for (size_t k = 0; k < statusCount; ++k) {
            copyColumnText(tetra.status[k].aliasName, sizeof(tetra.status[k].aliasName), rows[k].at(0));
            // The value is kept as a plain number in the table and needs network byte order here;
            // it is cut to 16 bits.
            tetra.status[k].aliasValue = htons(static_cast<uint16_t>(static_cast<unsigned long>(rows[k].at(1))));
            tetra.status[k].onFlag = ubyteOf(rows[k].at(2));
            copyColumnText(tetra.status[k].tetraIssi, sizeof(tetra.status[k].tetraIssi), rows[k].at(3));
        }
        TRACE_LOG(26, "STATUS");

        mysqlpp::Query constants = newQuery();
        constants << "select alias_name,isFindFolderOrFindGroup,on_flag from vozo_conf_tetra_alias where "
                     "vozo_conf_id="
                  << id << " and alias_type='CONST' order by table_index";
        rows = runStored(constants);
        // Four slots here, against ten for the other two kinds, matching what an install writes.
        const size_t constCount = slotsFor(rows.num_rows(), 4, "CONST aliases");
        for (size_t k = 0; k < constCount; ++k) {
            copyColumnText(tetra.constants[k].aliasName, sizeof(tetra.constants[k].aliasName), rows[k].at(0));
            tetra.constants[k].isFindFolderOrFindGroup = ubyteOf(rows[k].at(1));
            tetra.constants[k].onFlag = ubyteOf(rows[k].at(2));
        }
        TRACE_LOG(26, "CONST");

        mysqlpp::Query buttons = newQuery();
        // Sorted by the slot number saved at install and not by place id, so slot k gets back the
        // button that was sent in slot k.
        buttons << "select button_place_id,button_type,sds_table_index,button_state,in_use,tetra_button_type from "
                   "vozo_conf_tetra_buttons where vozo_conf_id="
                << id << " order by table_index;";
        rows = runStored(buttons);
        const size_t buttonCount = slotsFor(rows.num_rows(), 20, "TETRA buttons");
        for (size_t k = 0; k < buttonCount; ++k) {
            sTetraButton& b = tetra.buttons[k];
            b.buttonPlaceId = ubyteOf(rows[k].at(0));
            b.buttonType = ubyteOf(rows[k].at(1));
            b.sdsTableIndex = ubyteOf(rows[k].at(2));
            b.buttonState = ubyteOf(rows[k].at(3));
            b.inUse = ubyteOf(rows[k].at(4));
            b.tetraButtonType = ubyteOf(rows[k].at(5));
        }
        // With no stored buttons the caller's total stays, as with the soft key counts.
        if (buttonCount > 0) tetra.totalBtns = static_cast<uint8_t>(buttonCount);

        mysqlpp::Query volume = newQuery();
        volume << "select min_speaker_volume, is_mute_button_disabled from vozo_conf_volume_config where "
                  "vozo_conf_id="
               << id << ";";
        rows = runStored(volume);
        // No defaults are supplied for a missing row, unlike the local settings; both fields then
        // stay as the caller set them.
        if (!rows.empty()) {
            cfg.minSpeakerVolume = ubyteOf(rows[0].at(0));
            cfg.isMuteButtonDisabled = ubyteOf(rows[0].at(1));
        }

        mysqlpp::Query restrictions = newQuery();
        restrictions << "select disable_connect_btn , disable_acthist_btn, disable_reset_btn, disable_store_btn, "
                        "disable_update_btn, disable_quit_btn from vozo_conf_soft_key_buttons_restrictions where "
                        "vozo_conf_id="
                     << id << ";";
        rows = runStored(restrictions);
        // As with the volume, a version without this row leaves the six flags alone, so a caller
        // that wants them off must zero the body first.
        if (!rows.empty()) {
            cfg.disableConnectBtn = ubyteOf(rows[0].at(0));
            cfg.disableActHistBtn = ubyteOf(rows[0].at(1));
            cfg.disableResetBtn = ubyteOf(rows[0].at(2));
            cfg.disableStoreBtn = ubyteOf(rows[0].at(3));
            cfg.disableUpdateBtn = ubyteOf(rows[0].at(4));
            cfg.disableQuitBtn = ubyteOf(rows[0].at(5));
        }

        mysqlpp::Query pin = newQuery();
        pin << "select quit_btn_pin from vozo_conf_quit_btn_pin where vozo_conf_id=" << id << ";";
        rows = runStored(pin);
        if (!rows.empty()) {
            std::string text = storedSecretText(rows[0].at(0));
            std::memset(cfg.quitBtnPin, 0, sizeof(cfg.quitBtnPin));
            // Unlike the password, the PIN may fill its whole field, so there may be no closing
            // NUL and readers must stop at the field's size. The memset before it clears the rest
            // when the PIN is shorter.
            std::memcpy(cfg.quitBtnPin, text.data(), std::min(text.size(), sizeof(cfg.quitBtnPin)));
            OPENSSL_cleanse(&text[0], text.size());
            // The PIN itself is never written to the log.
            TRACE_LOG(26, "SqlFunctiond::GetVOZOConfVersion. vozo_conf_quit_btn_pin read");
        }
        TRACE_LOG(20, "SqlFunctiond::GetVOZOConfVersion end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
