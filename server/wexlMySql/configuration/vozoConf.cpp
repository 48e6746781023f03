// VOZO configuration versions: the install of a whole version into vozo_conf
// and its eleven child tables, the card's acknowledged version, the id by
// name, the list and the removal. Texts travel as hexadecimal literals, so
// 8-bit bytes and quotes arrive as sent; the default password and the
// quit-button PIN are stored encrypted with the server's key.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "hexLiteral.h"
#include "log.h"
#include "msgVozo.h"
#include "sharedHelpers.h"

namespace {

// Ties each stored version together by one numeric id: the vozo_conf row carries the name, and the
// child rows carry the settings under that id. An install resolves the name to an id, updates or
// inserts the parent row, clears the old child rows and writes a full new set, all in one
// transaction. Removal follows the same path, from name to id to deletes. The lookup helpers let
// database exceptions through to whatever job called them, while the install, list, removal and
// per-card methods log a failed statement and end without rethrowing.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// These two limits bound the loops over the message's arrays, so they must not exceed the slots
// those arrays have. The read side uses the same 20 as a literal, and both sides have to change
// together.
constexpr int kMaxSoftKeys = 20;
constexpr int kMaxTetraButtons = 20;

// The child tables of a version, in the order an install replaces them.
constexpr const char* kChildTables[] = {
    "vozo_conf_alet_auth",     "vozo_conf_login_data",  "vozo_conf_emergency",
    "vozo_conf_show_componet", "vozo_conf_soft_key",    "vozo_conf_local",
    "vozo_conf_tetra_alias",   "vozo_conf_tetra_buttons", "vozo_conf_volume_config",
    "vozo_conf_soft_key_buttons_restrictions", "vozo_conf_quit_btn_pin"};

// A count from the wire cut to the room of its list (negative: none); a cut is logged.
int roomyCount(int count, int room, const char* what)
{
    // With a room of 20, a count of 25 is logged and becomes 20, 7 stays 7, and -3 passes this
    // test and becomes 0 at the end.
    if (count > room) {
        if (_log_flag[1])
            _log_critical(__FILE__, __LINE__, "VOZO configuration: %d %s cut to %d", count, what, room);
        return room;
    }
    return std::max(count, 0);
}

// A fixed field's text: up to its first NUL, never past the field.
std::string fieldBytes(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Adds one value tuple per key to a string that both key lists share. The caller must pass a count
// already cut to the array, because nothing here checks it. The index k restarts at 0 for each
// type, so a key is told apart by type and index together.
void appendSoftKeyRows(std::string& rows, unsigned long id, const sVOZOSoftKey* keys, int count, const char* type)
{
    for (int k = 0; k < count; ++k) {
        // The comma depends on the shared string, not on k, so the first radio key is also
        // separated from the last VOZO key.
        if (!rows.empty()) rows += ",";
        // The insert names no columns, so this order must match the table: version id, index,
        // button id, text, type.
        rows += "(" + std::to_string(id) + "," + std::to_string(k) + "," +
                std::to_string(static_cast<int>(keys[k].buttonId)) + "," +
                hexLiteral(fieldBytes(keys[k].text, sizeof(keys[k].text))) + ",'" + type + "')";
    }
}

}  // namespace

// Answers 0 when no version has the name, so callers use 0 as their "not found" test. A database
// error is not turned into 0 here; it leaves as an exception.
unsigned long SqlFunctiond::vozoConfIdByName(const std::string& name)
{
    mysqlpp::Query query = newQuery();
    query << "select vozo_conf_id from vozo_conf where version_name=" << hexLiteral(name) << ";";
    mysqlpp::StoreQueryResult rows = runStored(query);
    if (rows.empty()) return 0;
    return static_cast<unsigned long>(rows[0].at(0));
}

// Finds a version or creates just its vozo_conf row; no child rows are written here. It opens no
// transaction of its own. For a name that already exists, the description and user passed in are
// ignored and the stored ones stay.
unsigned long SqlFunctiond::vozoConfIdOrNew(const std::string& name, const std::string& description,
                                             const std::string& userName, bool& created)
{
    created = false;
    const unsigned long id = vozoConfIdByName(name);
    if (id != 0) return id;
    const int userId = GetUserId(userName.c_str());
    mysqlpp::Query insert = newQuery();
    insert << "insert into vozo_conf set version_name=" << hexLiteral(name)
           << ",version_desc=" << hexLiteral(description)
           << ",modified_at=now(),modified_by=" << static_cast<unsigned int>(std::max(userId, 0)) << ";";
    runStored(insert);
    // Set only after the insert has run, so an exception from it leaves the flag false.
    created = true;
    return static_cast<unsigned long>(insert.insert_id());
}

// Gives the decrypted text of a stored secret, or an empty string when the column is null or empty
// or there is no common data to take the key from. The result is plain text, so the caller has to
// wipe it after use.
std::string SqlFunctiond::storedSecretText(const mysqlpp::String& cipher, bool* oldForm)
{
    std::string text;
    // Cleared before the early return, so the caller never reads a stale flag; the pointer itself
    // may be null.
    if (oldForm != nullptr) *oldForm = false;
    if (cipher.is_null() || cipher.length() == 0 || m_commonData == nullptr) return text;
    decryptSecret(m_commonData->secrets, cipher.data(), cipher.length(), text, oldForm);
    return text;
}

// Installs one version as a full replacement: settings absent from the message do not survive from
// the earlier install. Returns 0 once committed and -2 for a null message or a failure inside the
// try block.
int SqlFunctiond::SetVOZOConfigVersion(WEXLOmcVozoConfVersionMsgVer2sub0* msg)
{
    if (msg == nullptr) return ERROR_UNKNOWN_ERROR;
    const sVOZOConfEnvelope& env = msg->envelope;
    const sVOZOConfigFromCT& cfg = msg->config;
    const sTETRA_RTYPEConfiguration& tetra = msg->tetra;
    // The envelope's name finds the row and the body's name is what gets stored, so the two
    // together can rename a version. Looking up "A" with a body named "B" turns row A into B under
    // the same id; if A does not exist, a new row named B is inserted.
    const std::string lookupName = rawFieldText(env.versionName, sizeof(env.versionName));
    const std::string bodyName = rawFieldText(cfg.versionName, sizeof(cfg.versionName));
    const std::string description = rawFieldText(env.description, sizeof(env.description));
    const std::string userName = fieldText(env.userName, sizeof(env.userName));
    TRACE_LOG(20, "SqlFunctiond::SetVOZOConfigVersion version name: %s new name: %s",
              printableText(lookupName.data(), lookupName.size()).c_str(),
              printableText(bodyName.data(), bodyName.size()).c_str());

    // VOZO key 0 and TETRA button 0 are stored whatever the counts say (a
    // count of 0 or below still stores the first slot); radio keys follow
    // their count.
    const int vozoKeys = std::max(roomyCount(cfg.vozoKeysNum, kMaxSoftKeys, "VOZO soft keys"), 1);
    const int radioKeys = roomyCount(cfg.radioKeysNum, kMaxSoftKeys, "radio soft keys");
    // At least one button also keeps the multi-row insert below valid, since an empty list would
    // leave it ending at the word "values". The same holds for the soft keys, where VOZO key 0 is
    // always present.
    const int buttons = std::max(roomyCount(tetra.totalBtns, kMaxTetraButtons, "TETRA buttons"), 1);
    // A negative answer is stored as 0. Without the max, -1 would become 4294967295 in the
    // unsigned cast.
    const unsigned int userId = static_cast<unsigned int>(std::max(GetUserId(userName.c_str()), 0));

    // Held in an optional so that it can start late, after the secrets are ready, and still
    // outlive the try block. On a failure the exception is therefore logged before the transaction
    // object is destroyed.
    std::optional<SqlTransaction> transaction;
    try {
        std::string password = storedPasswordForm(cfg.defaultPassword, sizeof(cfg.defaultPassword));
        std::string pin = storedPasswordForm(cfg.quitBtnPin, sizeof(cfg.quitBtnPin));
        // An empty result counts as a failed encryption. The check comes before the transaction
        // and the deletes, so the stored version is untouched when it throws.
        if (password.empty() || pin.empty())
            throw Cerror(0, "no encryption context for the VOZO secrets", kErrorFile, __LINE__);

        transaction.emplace(*this);

        unsigned long id = vozoConfIdByName(lookupName);
        if (id != 0) {
            mysqlpp::Query update = newQuery();
            // The row is updated in place and keeps its id, so the per-card rows that point to
            // this id stay valid after a reinstall or a rename.
            update << "update vozo_conf set version_name=" << hexLiteral(bodyName)
                   << ",version_desc=" << hexLiteral(description) << ",modified_at=now(),modified_by=" << userId
                   << " where vozo_conf_id=" << id << ";";
            runStored(update);
            // The old child rows must go before the inserts below, or a reinstall would leave two
            // sets under one id and the reader would mix them.
            for (const char* table : kChildTables) {
                mysqlpp::Query remove = newQuery();
                remove << "delete from " << table << " where vozo_conf_id=" << id << ";";
                runStored(remove);
            }
        } else {
            mysqlpp::Query insert = newQuery();
            insert << "insert into vozo_conf set version_name=" << hexLiteral(bodyName)
                   << ",version_desc=" << hexLiteral(description) << ",modified_at=now(),modified_by=" << userId
                   << ";";
            runStored(insert);
            // The id comes from the insert's own query object and has to be taken before the child
            // rows are composed, as each of them carries it.
            id = static_cast<unsigned long>(insert.insert_id());
        }

        // Statements are only collected here and run further down, after all texts have been
        // composed.
        std::vector<std::string> statements;
        auto add = [&statements](const std::string& text) { statements.push_back(text); };
        const std::string conf = std::to_string(id);
        add("insert into vozo_conf_alet_auth set vozo_conf_id=" + conf +
            ", packet_loss_alert_meduim=" + std::to_string(cfg.packetLossAlertMedium) +
            ",packet_loss_alert_high=" + std::to_string(cfg.packetLossAlertHigh) +
            ",cpu_usage_alert_meduim=" + std::to_string(cfg.cpuUsageAlertMedium) +
            ",cpu_usage_alert_high=" + std::to_string(cfg.cpuUsageAlertHigh) +
            ",turn_of_lcd_timeout=0,time_zone=" + std::to_string(cfg.timeZone) + ";");
        // The login row carries the password: it is run apart and traced masked.
        const std::string login =
            "insert into vozo_conf_login_data set vozo_conf_id=" + conf +
            ",authentication_flag=" + std::to_string(cfg.authenticationFlag) +
            ",login_attempts_number=" + std::to_string(cfg.loginAttemptsNumber) +
            ",error_lock_timeout=" + std::to_string(cfg.errorLockTimeout) +
            ",auto_lock_timeout=0,default_username=" +
            hexLiteral(rawFieldText(cfg.defaultUsername, sizeof(cfg.defaultUsername))) +
            ",default_password=" + hexLiteral(password) + ";";
        // The mode is stored one higher than it is sent, 0 as 1 and 2 as 3; the read query
        // subtracts the 1 again. Changing one side alone would shift the mode.
        add("insert into vozo_conf_emergency set vozo_conf_id=" + conf +
            ",emer_mode=" + std::to_string(static_cast<unsigned int>(cfg.emergencyMode) + 1) +
            ",emer_volume=" + std::to_string(cfg.emergencyVolume) + ";");
        add("insert into vozo_conf_show_componet set vozo_conf_id=" + conf +
            ", radio_leds_flag=" + std::to_string(cfg.radioLedsFlag) + ",volume_sliders_flag=0;");
        std::string keyRows;
        appendSoftKeyRows(keyRows, id, cfg.vozoKeys, vozoKeys, "VOZO");
        appendSoftKeyRows(keyRows, id, cfg.radioKeys, radioKeys, "RADIO");
        add("insert into vozo_conf_soft_key values " + keyRows);
        // The two timeouts arrive in network byte order and are stored as plain numbers. On a
        // little-endian host, 300 would be stored as 11265 without ntohs.
        add("insert into vozo_conf_local set vozo_conf_id=" + conf +
            ",turn_off_lcd_timeout=" + std::to_string(ntohs(cfg.turnOffLcdTimeout)) +
            ",show_activity_log=" + std::to_string(cfg.showActivityLog) +
            ",effective_conn_flag=" + std::to_string(cfg.effectiveConnFlag) +
            ",debug_level=" + std::to_string(cfg.debugLevel) +
            ",qrv_revert_use_flag=" + std::to_string(cfg.qrvRevertUseFlag) +
            ",qrv_revert_timeout=" + std::to_string(ntohs(cfg.qrvRevertTimeout)) + ";");

        // The three alias kinds go into one table with the same nine positions: version id, index,
        // alias name, message, on flag, find folder or group flag, type, alias value, ISSI. A kind
        // fills the positions it lacks with 0 or an empty text, because the inserts name no
        // columns.
        std::string sds, status, constants;
        // SDS and STATUS aliases have no count in the message, so all ten slots of both are
        // stored, blank ones included.
        for (int k = 0; k < 10; ++k) {
            const sTetraSdsAlias& a = tetra.sds[k];
            sds += std::string(k ? ",(" : "(") + conf + "," + std::to_string(k) + "," +
                   hexLiteral(rawFieldText(a.aliasName, sizeof(a.aliasName))) + "," +
                   hexLiteral(rawFieldText(a.message, sizeof(a.message))) + "," + std::to_string(a.onFlag) +
                   ",0,'SDS',0,'')";
            const sTetraStatusAlias& s = tetra.status[k];
            status += std::string(k ? ",(" : "(") + conf + "," + std::to_string(k) + "," +
                      hexLiteral(rawFieldText(s.aliasName, sizeof(s.aliasName))) + ",''," + std::to_string(s.onFlag) +
                      ",0,'STATUS'," + std::to_string(ntohs(s.aliasValue)) + "," +
                      hexLiteral(rawFieldText(s.tetraIssi, sizeof(s.tetraIssi))) + ")";
        }
        // Four constants are stored the same way; only this kind fills the find folder or group
        // position.
        for (int k = 0; k < 4; ++k) {
            const sTetraConstAlias& c = tetra.constants[k];
            constants += std::string(k ? ",(" : "(") + conf + "," + std::to_string(k) + "," +
                         hexLiteral(rawFieldText(c.aliasName, sizeof(c.aliasName))) + ",''," +
                         std::to_string(c.onFlag) + "," + std::to_string(c.isFindFolderOrFindGroup) +
                         ",'CONST',0,'')";
        }
        add("insert into vozo_conf_tetra_alias values " + sds);
        add("insert into vozo_conf_tetra_alias values " + status);
        add("insert into vozo_conf_tetra_alias values " + constants);
        std::string buttonRows;
        // The slot number k goes last in each tuple and the reader sorts by it, so buttons return
        // in the order sent whatever their place ids are.
        for (int k = 0; k < buttons; ++k) {
            const sTetraButton& b = tetra.buttons[k];
            buttonRows += std::string(k ? ",(" : "(") + conf + "," + std::to_string(b.buttonPlaceId) + "," +
                          std::to_string(b.buttonType) + "," + std::to_string(b.sdsTableIndex) + "," +
                          std::to_string(b.buttonState) + "," + std::to_string(b.inUse) + "," +
                          std::to_string(b.tetraButtonType) + "," + std::to_string(k) + ")";
        }
        add("insert into vozo_conf_tetra_buttons values " + buttonRows);
        add("insert into vozo_conf_volume_config set vozo_conf_id=" + conf +
            ",min_speaker_volume=" + std::to_string(cfg.minSpeakerVolume) +
            ",is_mute_button_disabled=" + std::to_string(cfg.isMuteButtonDisabled) + ";");
        add("insert into vozo_conf_soft_key_buttons_restrictions set vozo_conf_id=" + conf +
            ",disable_connect_btn=" + std::to_string(cfg.disableConnectBtn) +
            ",disable_acthist_btn=" + std::to_string(cfg.disableActHistBtn) +
            ",disable_reset_btn=" + std::to_string(cfg.disableResetBtn) +
            ",disable_store_btn=" + std::to_string(cfg.disableStoreBtn) +
            ",disable_update_btn=" + std::to_string(cfg.disableUpdateBtn) +
            ",disable_quit_btn=" + std::to_string(cfg.disableQuitBtn) + ";");
        // Composed apart from the list, like the login row, so that it goes through the secret
        // runner and not the plain one.
        const std::string pinRow =
            "insert into vozo_conf_quit_btn_pin set vozo_conf_id=" + conf + ",quit_btn_pin=" + hexLiteral(pin) + ";";
        // The wipe must stay below the two statements that use these strings. The statements hold
        // their own hexadecimal copies, so clearing the sources does not change what is stored.
        OPENSSL_cleanse(&password[0], password.size());
        OPENSSL_cleanse(&pin[0], pin.size());

        for (const std::string& text : statements) {
            mysqlpp::Query statement = newQuery();
            statement << text;
            runStored(statement);
        }
        // The two secret rows run last but still before the commit, so a failure here keeps the
        // earlier statements from being committed too.
        for (const std::string* secret : {&login, &pinRow}) {
            mysqlpp::Query statement = newQuery();
            statement << *secret;
            runStoredSecret(statement);
        }

        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::SetVOZOConfigVersion end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Records which version a card has acknowledged. The upsert relies on a unique key on card_id: a
// first report inserts a row and a later one overwrites its version id. A failure is only logged,
// so the caller cannot tell it from success.
void SqlFunctiond::insertVOZOConfVersions(unsigned short cardId, int vozoConfId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "insert into vozo_conf_version_per_client (card_id, vozo_conf_id) values (" << cardId << ","
              << vozoConfId << ") on duplicate key update vozo_conf_id=" << vozoConfId << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Wraps the lookup for callers that cannot take exceptions. Both an unknown name and a database
// error give 0. The name is taken as a 20-byte field.
int SqlFunctiond::getVOZOConfIDFromVersionName(const char* versionName)
{
    try {
        return static_cast<int>(vozoConfIdByName(rawFieldText(versionName, 20)));
    } catch (...) {
        logException(__FILE__, __LINE__);
        return 0;
    }
}

// Appends to the list without clearing it, oldest id first. An error part of the way leaves the
// entries already added in place.
void SqlFunctiond::GetVOZOConfVersionsList(std::vector<VOZOConfVersionInfo>& out)
{
    try {
        mysqlpp::Query query = newQuery();
        // The left join keeps versions whose modifying user no longer exists or was stored as 0
        // with no such user; they show N/A. A null date becomes 0.
        query << "select vozo.version_name,vozo.version_desc,ifnull(unix_timestamp(vozo.modified_at),0),"
                 "ifnull(user.user_name,'N/A') from vozo_conf vozo left join user on "
                 "user.user_id=vozo.modified_by order by vozo.vozo_conf_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        for (size_t r = 0; r < rows.num_rows(); ++r) {
            const mysqlpp::Row& row = rows[r];
            VOZOConfVersionInfo entry;
            // Clears the whole struct, padding included, so no stack bytes leave with the entry.
            std::memset(&entry, 0, sizeof(entry));
            copyColumnText(entry.versionName, sizeof(entry.versionName), row.at(0));
            copyColumnText(entry.description, sizeof(entry.description), row.at(1));
            // Cut to 32 bits and put in network byte order, so the receiver has to convert it
            // before use.
            entry.modifiedAt = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
            copyColumnText(entry.modifiedBy, sizeof(entry.modifiedBy), row.at(3));
            out.push_back(entry);
        }
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Deletes a version by its 20-byte name. An unknown name returns 0 just like a removal, so
// repeating the call does no harm; -2 means an exception was caught.
int SqlFunctiond::RemoveVOZOConfigVersion(const char* versionName)
{
    std::optional<SqlTransaction> transaction;
    try {
        const unsigned long id = vozoConfIdByName(rawFieldText(versionName, 20));
        if (id == 0) return 0;
        const std::string where = " where vozo_conf_id=" + std::to_string(id) + ";";
        auto del = [&where](const char* table) { return std::string("delete from ") + table + where; };
        transaction.emplace(*this);
        // Covers the parent row, the eleven child tables and three _unicode tables that
        // kChildTables does not list. A new child table has to be added both here and there.
        runStatements({del("vozo_conf"), del("vozo_conf_alet_auth"), del("vozo_conf_login_data"),
                       del("vozo_conf_emergency"), del("vozo_conf_show_componet"), del("vozo_conf_soft_key"),
                       del("vozo_conf_soft_key_unicode"), del("vozo_conf_local"), del("vozo_conf_tetra_alias"),
                       del("vozo_conf_tetra_buttons"), del("vozo_conf_tetra_buttons_unicode"),
                       del("vozo_conf_tetra_alias_unicode"), del("vozo_conf_volume_config"),
                       del("vozo_conf_soft_key_buttons_restrictions"), del("vozo_conf_quit_btn_pin")});
        transaction->commit();
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
