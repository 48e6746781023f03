// VOZO configuration versions in the additional language: soft-key labels,
// TETRA alias names and texts, and the TETRA button layout, stored as raw
// bytes (two-byte characters, NULs included) and read back into the tool's
// replies and the consoles' messages. Every list stops at its message's slots.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "hexLiteral.h"
#include "log.h"
#include "msgVozo.h"

namespace {

// Saves and loads the second-language part of a VOZO configuration version. Both setters find or
// create the version by its name, delete its old rows if it existed, insert the new ones and
// commit, all within one transaction. The readers look the version up by the same name bytes and
// pass the rows to fillKeys or fillTetraLists, which cut them to the message's slots. The inserts
// name no columns, so the order of the values in each row must match the tables.
constexpr int ERROR_UNKNOWN_ERROR = -2;
// Tells the caller that the version exists but at least one of its two soft-key lists has no rows.
// Only fillVOZOSoftKeyUnicodeData returns it; the console variant answers -2 for the same case.
constexpr int ERROR_LIST_EMPTY = -1;
constexpr int ERROR_UNKNOWN_VERSION = -87;
// Carries its own SQL quotes, because it is pasted straight into the value lists. The delete
// statements spell the same language as a literal, so a change here must be made there too, or old
// rows would survive next to the new ones.
constexpr const char* kLanguage = "'LANGUAGE_A'";

using Select = std::function<mysqlpp::StoreQueryResult(const std::string&)>;

// A count from the wire cut to the room of its list (negative: none); a cut is logged.
int roomyCount(int count, int room, const char* what)
{
    // With a room of 20, a count of 25 becomes 20, 7 stays 7 and -3 becomes 0. The cut does not
    // depend on the log flag; only the message does. The loops that index the message arrays rely
    // on this bound.
    if (count > room) {
        if (_log_flag[1])
            _log_critical(__FILE__, __LINE__, "VOZO additional language: %d %s cut to %d", count, what, room);
        return room;
    }
    return std::max(count, 0);
}

// The rows a list may take; more are logged and left out.
size_t slotsFor(size_t rows, size_t slots, const char* what)
{
    if (rows > slots) {
        if (_log_flag[1])
            _log_critical(__FILE__, __LINE__, "VOZO additional language: %zu stored %s, %zu read", rows, what,
                          slots);
        return slots;
    }
    return rows;
}

// The stored bytes of a column into a fixed field, at most its width, zeros after.
void copyBytes(char* to, size_t width, const mysqlpp::String& from)
{
    // Clearing first means that a NULL column leaves a field of zeros and a short value leaves no
    // remains of older content. The length comes from the column and not from a NUL search, so
    // two-byte characters with a zero byte are copied whole. A value as wide as the field gets no
    // NUL after it.
    std::memset(to, 0, width);
    if (!from.is_null()) std::memcpy(to, from.data(), std::min(from.length(), width));
}

// Keeps the low eight bits of the number: 255 stays 255, while 256 would become 0.
uint8_t ubyteOf(const mysqlpp::String& column) { return static_cast<uint8_t>(static_cast<long>(column)); }

std::string keySelect(unsigned long id, const char* type)
{
    // The type goes into the text as it is given. Callers pass the literals VOZO and RADIO,
    // spelled as setVOZOSoftKeyInAdditionalLang stores them. The order by button_ix matters,
    // because fillKeys puts row k into slot k.
    return "select button_id, button_text from vozo_conf_soft_key_unicode where vozo_conf_id=" +
           std::to_string(id) + " and button_type='" + type + "' order by button_ix";
}

// Fills at most `slots` keys from the rows; the number filled.
size_t fillKeys(sUnicodeSoftKey* keys, size_t slots, const mysqlpp::StoreQueryResult& rows)
{
    // Slots past the returned number are not touched, so the caller has to publish that number as
    // the message's key count.
    const size_t n = slotsFor(rows.num_rows(), slots, "soft keys");
    for (size_t k = 0; k < n; ++k) {
        // The setter writes buttonId as a signed number, so it is read through long and narrowed
        // to a signed byte, which keeps a negative id negative.
        keys[k].buttonId = static_cast<int8_t>(static_cast<long>(rows[k].at(0)));
        copyBytes(keys[k].label, sizeof(keys[k].label), rows[k].at(1));
    }
    return n;
}

// The aliases and buttons of version `id` into a message with the TETRA
// lists (the tool's reply or the console message); the number of buttons read.
template <typename Msg>
size_t fillTetraLists(Msg& out, unsigned long id, const Select& select)
{
    // The queries come in through a callable, so this free template can run them without access to
    // the class. Slot counts are taken from the arrays of Msg, so each message type gets its own
    // limits. Only the button count is returned; the alias lists report no length, and their slots
    // beyond the stored rows keep what the caller had in them.
    const std::string version = std::to_string(id);
    mysqlpp::StoreQueryResult rows =
        select("select alias_name, message, on_flag from vozo_conf_tetra_alias_unicode where vozo_conf_id=" +
               version + " and alias_type='SDS' order by table_index");
    const size_t sds = slotsFor(rows.num_rows(), sizeof(out.sds) / sizeof(out.sds[0]), "SDS aliases");
    for (size_t k = 0; k < sds; ++k) {
        copyBytes(out.sds[k].aliasName, sizeof(out.sds[k].aliasName), rows[k].at(0));
        copyBytes(out.sds[k].message, sizeof(out.sds[k].message), rows[k].at(1));
        out.sds[k].onFlag = ubyteOf(rows[k].at(2));
    }
    rows = select(
        "select alias_name, alias_value, on_flag, tetra_issi from vozo_conf_tetra_alias_unicode where vozo_conf_id=" +
        version + " and alias_type='STATUS' order by table_index");
    const size_t status = slotsFor(rows.num_rows(), sizeof(out.status) / sizeof(out.status[0]), "STATUS aliases");
    for (size_t k = 0; k < status; ++k) {
        copyBytes(out.status[k].aliasName, sizeof(out.status[k].aliasName), rows[k].at(0));
        // The table holds the value in host order and the message carries it in network order. A
        // stored 258 leaves as the bytes 1 and 2, the reverse of the ntohs in
        // setTetraSoftKeyInAdditionalLang.
        out.status[k].aliasValue = htons(static_cast<uint16_t>(static_cast<unsigned long>(rows[k].at(1))));
        out.status[k].onFlag = ubyteOf(rows[k].at(2));
        copyBytes(out.status[k].tetraIssi, sizeof(out.status[k].tetraIssi), rows[k].at(3));
    }
    // All three alias kinds share one table and differ by alias_type. Each select lists just the
    // columns its kind uses, so the at() positions below follow this select and not the table.
    rows = select(
        "select alias_name, isFindFolderOrFindGroup, on_flag from vozo_conf_tetra_alias_unicode where vozo_conf_id=" +
        version + " and alias_type='CONST' order by table_index");
    const size_t constants =
        slotsFor(rows.num_rows(), sizeof(out.constants) / sizeof(out.constants[0]), "CONST aliases");
    for (size_t k = 0; k < constants; ++k) {
        copyBytes(out.constants[k].aliasName, sizeof(out.constants[k].aliasName), rows[k].at(0));
        out.constants[k].isFindFolderOrFindGroup = ubyteOf(rows[k].at(1));
        out.constants[k].onFlag = ubyteOf(rows[k].at(2));
    }
    rows = select(
        "select button_place_id, button_type, sds_table_index, button_state, in_use, tetra_button_type from "
        "vozo_conf_tetra_buttons_unicode where vozo_conf_id=" +
        version + " order by table_index;");
    // The result is already cut to the slots, so the callers can publish it as the button count
    // without another check.
    const size_t buttons = slotsFor(rows.num_rows(), sizeof(out.buttons) / sizeof(out.buttons[0]), "TETRA buttons");
    for (size_t k = 0; k < buttons; ++k) {
        sTetraButton& b = out.buttons[k];
        b.buttonPlaceId = ubyteOf(rows[k].at(0));
        b.buttonType = ubyteOf(rows[k].at(1));
        b.sdsTableIndex = ubyteOf(rows[k].at(2));
        b.buttonState = ubyteOf(rows[k].at(3));
        b.inUse = ubyteOf(rows[k].at(4));
        b.tetraButtonType = ubyteOf(rows[k].at(5));
    }
    return buttons;
}

}  // namespace

int SqlFunctiond::setVOZOSoftKeyInAdditionalLang(WEXLOmcVozo_UNICODE_ConfVersionMsg& msg)
{
    // The name is taken with rawFieldText over the full field, as the readers do. Both sides must
    // convert it the same way, or a version saved here would not be found again.
    const std::string name = rawFieldText(msg.envelope.versionName, sizeof(msg.envelope.versionName));
    const std::string description = rawFieldText(msg.envelope.description, sizeof(msg.envelope.description));
    const std::string userName = fieldText(msg.envelope.userName, sizeof(msg.envelope.userName));
    TRACE_LOG(20, "SqlFunctiond::setVOZOSoftKeyInAdditionalLang version name: %s desc %s VOZO SK num %d radio SK num %d",
              printableText(name.data(), name.size()).c_str(),
              printableText(description.data(), description.size()).c_str(), static_cast<int>(msg.vozoKeysNum),
              static_cast<int>(msg.radioKeysNum));
    const int vozoKeys = roomyCount(msg.vozoKeysNum, 20, "VOZO soft keys");
    const int radioKeys = roomyCount(msg.radioKeysNum, 67, "radio soft keys");
    // Nothing to store: the stored labels stay as they are.
    if (msg.vozoKeysNum == 0 && msg.radioKeysNum == 0) return 0;
    // Counts that give no row (below 0) store no labels: the old ones stay
    // and the client is told that nothing was stored.
    if (vozoKeys == 0 && radioKeys == 0) return ERROR_UNKNOWN_ERROR;

    std::string rows;
    // Appends one row per key to the shared text. The comma depends on that text and not on k, so
    // the RADIO call continues the list the VOZO call began, and it also works when the first list
    // is empty. The index k restarts at 0 for each type, so only type and index together tell a
    // version's rows apart.
    const auto addRows = [&rows](const std::string& id, const sUnicodeSoftKey* keys, int count, const char* type) {
        for (int k = 0; k < count; ++k) {
            if (!rows.empty()) rows += ",";
            rows += "(" + id + "," + std::to_string(k) + "," + std::to_string(static_cast<int>(keys[k].buttonId)) +
                    "," + hexLiteral(keys[k].label, sizeof(keys[k].label)) + ",'" + type + "'," + kLanguage + ")";
        }
    };
    // Declared outside the try so that it still exists while the handler logs, yet started inside
    // it so that a failure to start is caught as well. On an error the method returns without
    // reaching commit.
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        bool created = false;
        const unsigned long id = vozoConfIdOrNew(name, description, userName, created);
        // A version created just now has no labels to remove. For an existing one the delete does
        // not look at the button type: a message with 5 VOZO keys and 0 radio keys also drops the
        // stored radio labels.
        if (!created) {
            mysqlpp::Query remove = newQuery();
            remove << "delete from vozo_conf_soft_key_unicode where vozo_conf_id=" << id
                   << " and language_type='LANGUAGE_A';";
            runStored(remove);
        }
        const std::string version = std::to_string(id);
        addRows(version, msg.vozoKeys, vozoKeys, "VOZO");
        addRows(version, msg.radioKeys, radioKeys, "RADIO");
        mysqlpp::Query insert = newQuery();
        // The checks above guarantee at least one row here; with an empty list the statement would
        // be invalid SQL.
        insert << "insert into vozo_conf_soft_key_unicode values " << rows << ";";
        runStored(insert);
        transaction->commit();
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::setTetraSoftKeyInAdditionalLang(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg& msg)
{
    const std::string name = rawFieldText(msg.envelope.versionName, sizeof(msg.envelope.versionName));
    const std::string description = rawFieldText(msg.envelope.description, sizeof(msg.envelope.description));
    const std::string userName = fieldText(msg.envelope.userName, sizeof(msg.envelope.userName));
    TRACE_LOG(20,
              "SqlFunctiond::setTetraSoftKeyInAdditionalLang version name: %s desc %s "
              "vozoTETRAButtonsState.totalBtns %d ",
              printableText(name.data(), name.size()).c_str(),
              printableText(description.data(), description.size()).c_str(), static_cast<int>(msg.totalBtns));
    // Button 0 is stored whatever the count, also when it is 0.
    const int buttons = std::max(roomyCount(msg.totalBtns, 20, "TETRA buttons"), 1);
    std::optional<SqlTransaction> transaction;
    try {
        transaction.emplace(*this);
        bool created = false;
        const unsigned long id = vozoConfIdOrNew(name, description, userName, created);
        // Buttons and aliases are both replaced as a whole, so both tables are cleared before any
        // insert. Leaving out one of them would mix old rows with new ones under the same
        // table_index.
        if (!created) {
            for (const char* table : {"vozo_conf_tetra_buttons_unicode", "vozo_conf_tetra_alias_unicode"}) {
                mysqlpp::Query remove = newQuery();
                remove << "delete from " << table << " where vozo_conf_id=" << id
                       << " and language_type='LANGUAGE_A';";
                runStored(remove);
            }
        }
        const std::string version = std::to_string(id);
        std::string sds, status, constants, buttonRows;
        // All ten SDS and ten STATUS slots are written whether they are used or not, so a slot's
        // index survives the round trip. The comma goes before every row except the first.
        for (int k = 0; k < 10; ++k) {
            const sUnicodeSdsAlias& a = msg.sds[k];
            // The alias kinds fill the same ten columns: version, index, name, message, on flag,
            // find flag, kind, value, ISSI and language. What a kind lacks is written as 0 or an
            // empty text, so a new column needs a value in all three lists.
            sds += std::string(k ? ",(" : "(") + version + "," + std::to_string(k) + "," +
                   hexLiteral(a.aliasName, sizeof(a.aliasName)) + "," + hexLiteral(a.message, sizeof(a.message)) +
                   "," + std::to_string(a.onFlag) + ",0,'SDS',0,''," + kLanguage + ")";
            const sUnicodeStatusAlias& s = msg.status[k];
            status += std::string(k ? ",(" : "(") + version + "," + std::to_string(k) + "," +
                      hexLiteral(s.aliasName, sizeof(s.aliasName)) + ",''," + std::to_string(s.onFlag) +
                      ",0,'STATUS'," + std::to_string(ntohs(s.aliasValue)) + "," +
                      hexLiteral(s.tetraIssi, sizeof(s.tetraIssi)) + "," + kLanguage + ")";
        }
        for (int k = 0; k < 6; ++k) {
            const sUnicodeConstAlias& c = msg.constants[k];
            constants += std::string(k ? ",(" : "(") + version + "," + std::to_string(k) + "," +
                         hexLiteral(c.aliasName, sizeof(c.aliasName)) + ",''," + std::to_string(c.onFlag) + "," +
                         std::to_string(c.isFindFolderOrFindGroup) + ",'CONST',0,''," + kLanguage + ")";
        }
        // The slot number k goes in as the second-last value, and fillTetraLists sorts by it as
        // table_index. The buttons therefore come back in the order of the message and not by
        // their place id.
        for (int k = 0; k < buttons; ++k) {
            const sTetraButton& b = msg.buttons[k];
            buttonRows += std::string(k ? ",(" : "(") + version + "," + std::to_string(b.buttonPlaceId) + "," +
                          std::to_string(b.buttonType) + "," + std::to_string(b.sdsTableIndex) + "," +
                          std::to_string(b.buttonState) + "," + std::to_string(b.inUse) + "," +
                          std::to_string(b.tetraButtonType) + "," + std::to_string(k) + "," + kLanguage + ")";
        }
        const std::vector<std::string> inserts{"insert into vozo_conf_tetra_alias_unicode values " + sds,
                                               "insert into vozo_conf_tetra_alias_unicode values" + status,
                                               "insert into vozo_conf_tetra_alias_unicode values" + constants,
                                               "insert into vozo_conf_tetra_buttons_unicode values " + buttonRows};
        for (const std::string& text : inserts) {
            mysqlpp::Query insert = newQuery();
            insert << text;
            runStored(insert);
        }
        transaction->commit();
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::fillVOZOSoftKeyUnicodeData(WEXLOmcVozo_UNICODE_ConfVersionMsg& msg)
{
    try {
        const unsigned long id = vozoConfIdByName(rawFieldText(msg.envelope.versionName, sizeof(msg.envelope.versionName)));
        // An id of 0 means that no version has this name. The message's lists and counts are then
        // left as they came in.
        if (id == 0) return ERROR_UNKNOWN_VERSION;
        int result = 0;
        mysqlpp::Query vozo = newQuery();
        vozo << keySelect(id, "VOZO");
        const size_t vozoKeys = fillKeys(msg.vozoKeys, 20, runStored(vozo));
        msg.vozoKeysNum = static_cast<int8_t>(vozoKeys);
        // An empty VOZO list is only remembered, so the radio keys are still read and delivered.
        // If either list is empty the result is -1, even though the other one may be filled.
        if (vozoKeys == 0) result = ERROR_LIST_EMPTY;
        mysqlpp::Query radio = newQuery();
        radio << keySelect(id, "RADIO");
        const size_t radioKeys = fillKeys(msg.radioKeys, sizeof(msg.radioKeys) / sizeof(msg.radioKeys[0]),
                                          runStored(radio));
        msg.radioKeysNum = static_cast<int8_t>(radioKeys);
        if (radioKeys == 0) return ERROR_LIST_EMPTY;
        return result;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::fillVOZOTetraUnicodeLanguageParams(const sVOZOConfigFromCT& cfg, sVOZOConfigFromCT_UnicodeMsg& out)
{
    TRACE_LOG(20, "SqlFunctiond::fillVOZOTetraUnicodeLanguageParams");
    try {
        const unsigned long id = vozoConfIdByName(rawFieldText(cfg.versionName, sizeof(cfg.versionName)));
        if (id == 0) return ERROR_UNKNOWN_VERSION;
        mysqlpp::Query vozo = newQuery();
        vozo << keySelect(id, "VOZO");
        const size_t vozoKeys = fillKeys(out.vozoKeys, 20, runStored(vozo));
        out.vozoKeysNum = static_cast<uint8_t>(vozoKeys);
        // Unlike fillVOZOSoftKeyUnicodeData, this reader stops at the first empty list and answers
        // -2. The radio list and its count are then not written at all.
        if (vozoKeys == 0) {
            TRACE_LOG(21, "1.ERROR\n");
            return ERROR_UNKNOWN_ERROR;
        }
        mysqlpp::Query radio = newQuery();
        radio << keySelect(id, "RADIO");
        // The console message takes 20 radio keys, although the setter accepts up to 67. Of 67
        // stored labels the first 20 by button_ix are sent and 47 are left out.
        const size_t radioKeys = fillKeys(out.radioKeys, 20, runStored(radio));
        out.radioKeysNum = static_cast<uint8_t>(radioKeys);
        if (radioKeys == 0) {
            TRACE_LOG(21, "2. ERROR\n");
            return ERROR_UNKNOWN_ERROR;
        }
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::fillVOZOTetraUnicodeParams(const sVOZOConfigFromCT& cfg, sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0& out)
{
    TRACE_LOG(20, "SqlFunctiond::fillVOZOTetraUnicodeParams");
    try {
        const unsigned long id = vozoConfIdByName(rawFieldText(cfg.versionName, sizeof(cfg.versionName)));
        if (id == 0) return ERROR_UNKNOWN_VERSION;
        // Builds a fresh query for each text. The stored result holds its rows itself, so it can
        // outlive the query object that produced it.
        const Select select = [this](const std::string& text) {
            mysqlpp::Query query = newQuery();
            query << text;
            return runStored(query);
        };
        // The count is written even when it is 0, and empty lists are no error here: a known
        // version gives 0 unless something throws.
        out.totalBtns = static_cast<uint8_t>(fillTetraLists(out, id, select));
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

int SqlFunctiond::fillTetraSoftKeyUnicodeData(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg& msg)
{
    try {
        const unsigned long id = vozoConfIdByName(rawFieldText(msg.envelope.versionName, sizeof(msg.envelope.versionName)));
        if (id == 0) return ERROR_UNKNOWN_VERSION;
        const Select select = [this](const std::string& text) {
            mysqlpp::Query query = newQuery();
            query << text;
            return runStored(query);
        };
        const size_t buttons = fillTetraLists(msg, id, select);
        // With no stored buttons the count already in the message stays, whereas
        // fillVOZOTetraUnicodeParams overwrites it with 0.
        if (buttons != 0) msg.totalBtns = static_cast<uint8_t>(buttons);
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}
