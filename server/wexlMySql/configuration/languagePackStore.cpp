// The language pack installed on the server (vozo_languages_pack, one row)
// and the configuration-file versions recorded per card
// (wexl_card_config_file_versions).
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "sharedHelpers.h"
#include "configFiles.h"
#include "log.h"
#include "msgActiveSysInfo.h"
#include "msgConfigFileRecords.h"

namespace {

// The language-pack rows of one card, lowest file id first.
void selectCardLanguagePackRows(mysqlpp::Query& query, unsigned int cardId)
{
    // Both readers of a card's rows index these columns by position: 0 file id, 1 version, 2
    // install time, 3 language id, so a new column belongs at the end. The ascending order decides
    // which two rows they use when a card has more, and ifnull turns a missing date into 0.
    query << "select file_id, version_ix, ifnull(unix_timestamp(install_date),0), language_file_id "
             "from wexl_card_config_file_versions where card_id = "
          << cardId << " and file_id >= " << kLanguagePackFileKind << " order by file_id asc;";
}

// A pack version as sent: a decimal number 0-255, nothing else.
bool parseVersion(const char* text, unsigned int& version)
{
    if (text == nullptr) return false;
    // Looks at no more than four bytes, so an overlong text shows up as length 4 and is refused
    // without scanning the rest.
    const size_t length = strnlen(text, 4);
    if (length == 0 || length > 3) return false;
    unsigned int value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // With three digits at most the value stays within 999 and cannot overflow. "042" yields
        // 42, while "256" gets through this loop and is refused by the range check after it.
        value = value * 10 + static_cast<unsigned int>(text[i] - '0');
    }
    if (value > 255) return false;
    // Written on success alone; a refused text leaves the caller's value as it was.
    version = value;
    return true;
}

// strlen on a null pointer is undefined, so a null text becomes an empty string first.
std::string text(const char* value) { return value != nullptr ? storedText(value, strlen(value)) : std::string(); }

}  // namespace

// Replaces the installed row by a delete and an insert. The version is parsed before the
// transaction starts, so a bad one throws while the old row is still in place. installTime comes
// in network byte order; languageId is stored as passed, and since the record readers apply htonl
// to the stored value, it has to arrive in host order.
void SqlFunctiond::updateOMCLanguaugePack(uint16_t, int, uint32_t languageId, const char* version,
                                          const char* language, uint32_t installTime, const char* userName)
{
    TRACE_LOG(20, "SqlFunctiond::updateOMCLanguaugePack begin");
    unsigned int packVersion = 0;
    // Thrown outside the try block, so this Cerror reaches the caller as it is and does not pass
    // through translateTransactionException.
    if (!parseVersion(version, packVersion))
        throw Cerror(0, "the language pack version is not a number 0-255", kErrorFile, __LINE__);
    // Declared outside the try block because that block's locals are destroyed before its handler
    // runs; here the transaction object still exists while the exception is translated.
    std::optional<SqlTransaction> transaction;
    try {
        // One transaction: a failed insert keeps the pack installed before.
        transaction.emplace(*this);
        mysqlpp::Query query = newQuery();
        query << "delete from vozo_languages_pack;";
        runStored(query);
        // Empties the builder so that the insert is not appended to the delete text.
        query.reset();
        // mysqlpp::quote acts on the next inserted item alone, so it is repeated before both
        // strings; the numbers go in bare.
        query << "insert into vozo_languages_pack (language_id ,version, language, user_name, install_modify_date) "
                 "values ("
              << languageId << "," << packVersion << "," << mysqlpp::quote << text(language) << ","
              << mysqlpp::quote << text(userName) << ",FROM_UNIXTIME(" << ntohl(installTime) << "));";
        runStored(query);
        transaction->commit();
        TRACE_LOG(20, "SqlFunctiond::updateOMCLanguaugePack end");
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

// The arguments are not used: the table holds one pack for the whole server, so the delete needs
// no condition. With no pack installed it matches no row, which SQL does not treat as an error.
void SqlFunctiond::removeLangaugePackFromOMC(uint16_t, int, const char*)
{
    TRACE_LOG(20, "SqlFunctiond::removeLangaugePackFromOMC begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "delete from vozo_languages_pack;";
        runStored(query);
    } catch (...) {
        translateTransactionException(__LINE__);
    }
}

uint32_t SqlFunctiond::getLanguagePackID()
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select language_id from vozo_languages_pack;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackID error - query result size is zero");
            // An empty table is reported through this value with all 32 bits set, not through an
            // exception, so callers have to compare against it before using the id.
            return 0xFFFFFFFFu;
        }
        return static_cast<uint32_t>(static_cast<unsigned long>(rows[0].at(0)));
    } catch (...) {
        // No value is returned after this call, so the method relies on translateException leaving
        // by an exception. The other value-returning readers here rely on it too.
        translateException(__LINE__);
    }
}

uint8_t SqlFunctiond::getLanguagePackVersion()
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select version from vozo_languages_pack;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersion error - query result size is zero");
            // An empty table gives 255, the top of the range parseVersion accepts.
            return 255;
        }
        return static_cast<uint8_t>(static_cast<long>(rows[0].at(0)) & 0xFF);
    } catch (...) {
        translateException(__LINE__);
    }
}

// The result tells whether a pack is installed: 0 with version and language filled in host form,
// or -1 with info untouched. The overload for sSysOneConfigFileInfo returns 0 in both cases, so
// the two results cannot be checked alike.
int SqlFunctiond::fillOMCLanguagePacksFileInfo(s_languagePackInfoStruct& info)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select version, language from vozo_languages_pack;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersionForCardId res.size() is 0");
            return -1;
        }
        info.version = static_cast<int32_t>(static_cast<long>(rows[0].at(0)));
        copyColumnText(info.language, sizeof(info.language), rows[0].at(1));
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::fillOMCLanguagePacksFileInfo(sSysOneConfigFileInfo& info)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select language_id, version,ifnull(unix_timestamp(install_modify_date),0), user_name "
                 "from vozo_languages_pack;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersionForCardId res.size() is 0");
            // No pack is also a 0 result, with info left as it came. A caller that needs to know
            // zeroes the record first and looks at fileId afterwards, as the short overload does.
            return 0;
        }
        const mysqlpp::Row& row = rows[0];
        // The query selects no file id; the constant marks the record as a language pack. The
        // multi-byte numbers are stored in network byte order, so readers have to convert them
        // back.
        info.fileId = htons(kLanguagePackFileKind);
        info.version = static_cast<uint8_t>(static_cast<long>(row.at(1)) & 0xFF);
        info.installTime = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
        copyColumnText(info.userName, sizeof(info.userName), row.at(3));
        info.languageCode = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::fillOMCLanguagePacksFileInfo(sShortOneConfigFileInfo& info)
{
    // The same row as the full record, cut to the short form.
    sSysOneConfigFileInfo record{};
    fillOMCLanguagePacksFileInfo(record);
    // The record started zeroed, so a file id of 0 means that no row was found, and info stays
    // untouched.
    if (record.fileId == 0) return 0;
    info.fileId = record.fileId;
    info.version = record.version;
    info.installTime = record.installTime;
    info.reserved = 0;
    // Back to host order before cutting to 16 bits. Code 0x00000409 gives 0x0409; masking the
    // network-order value on a little-endian machine would keep the zero half instead.
    const uint32_t languageCode = ntohl(record.languageCode);
    info.languageId = htons(static_cast<uint16_t>(languageCode & 0xFFFF));
    return 0;
}

// Takes the card id and the record's multi-byte fields in network byte order. REPLACE overwrites a
// row with the same unique key and inserts otherwise, so a repeated report of a file does not need
// a delete first.
void SqlFunctiond::UpdateConfigFileVersion(uint16_t cardId, const sSysOneConfigFileInfo& info)
{
    try {
        const uint16_t fileId = ntohs(info.fileId);
        // Widened so that the stream writes digits; a byte-sized value would go into the SQL as a
        // character.
        const unsigned int version = info.version;
        const uint32_t installed = ntohl(info.installTime);
        const uint32_t languageCode = ntohl(info.languageCode);
        mysqlpp::Query query = newQuery();
        query << "replace into wexl_card_config_file_versions set card_id=" << ntohs(cardId) << ", file_id=" << fileId
              << ", version_ix=" << version << ", install_date=FROM_UNIXTIME(" << installed << ")"
              << ", language_file_id=" << languageCode << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::cleanConfigFilesTableForVOZOCard(uint16_t cardId)
{
    try {
        // The id is big-endian, as UpdateConfigFileVersion takes it: the same
        // card's rows are written and cleared.
        mysqlpp::Query query = newQuery();
        // Clears the card's rows for every file id, not just those from kLanguagePackFileKind
        // upwards.
        query << "delete from wexl_card_config_file_versions where card_id=" << ntohs(cardId) << ";";
        runStored(query);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Copies the server's pack into the card's version rows through UpdateConfigFileVersion. That
// method applies ntohs to the card id, so cardId must already carry the big-endian value, whereas
// fileId is in host order and is swapped here.
void SqlFunctiond::setGuLanguagePackFileInfo(int fileId, int cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select language_id, version, ifnull(unix_timestamp(install_modify_date),0) from vozo_languages_pack "
                 "where file_id="
              << fileId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersionForCardId res size is 0");
            // Without a matching row nothing is written, and a version recorded earlier for the
            // card stays.
            return;
        }
        const mysqlpp::Row& row = rows[0];
        sSysOneConfigFileInfo record{};
        record.fileId = htons(static_cast<uint16_t>(fileId));
        record.version = static_cast<uint8_t>(static_cast<long>(row.at(1)) & 0xFF);
        record.installTime = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
        record.languageCode = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(0))));
        UpdateConfigFileVersion(static_cast<uint16_t>(cardId & 0xFFFF), record);
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::fillGuLanguagePackFileInfo(sOneGULanguagePackInfo& info)
{
    try {
        const uint16_t cardId = ntohs(info.cardId);
        mysqlpp::Query query = newQuery();
        selectCardLanguagePackRows(query, cardId);
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersionForCardId res.size() is 0");
            return;
        }
        // Holds the number of rows found, not of entries filled: with three rows it is 3, while
        // the loop fills entries 0 and 1. With no rows the method has already returned and the
        // field is unchanged.
        info.rowCount = htons(static_cast<uint16_t>(rows.num_rows()));
        for (size_t i = 0; i < rows.num_rows() && i < 2; ++i) {
            const mysqlpp::Row& row = rows[i];
            const unsigned long languageCode = row.at(3);
            const unsigned int version = static_cast<unsigned int>(static_cast<long>(row.at(1)) & 0xFF);
            const unsigned long installed = row.at(2);
            sShortOneConfigFileInfo file{};
            file.fileId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(0))));
            file.version = static_cast<uint8_t>(version);
            file.installTime = htonl(static_cast<uint32_t>(installed));
            file.reserved = 0;
            file.languageId = htons(static_cast<uint16_t>(languageCode & 0xFFFF));
            // The record is completed in a zeroed local and copied in one step, so nothing from an
            // earlier use of the entry remains in its fields.
            std::memcpy(&info.entries[i].file, &file, sizeof(file));
            TRACE_LOG(56, "card id %hu. landID %d file version %d timestamp %lu", cardId,
                      static_cast<int>(languageCode), static_cast<int>(version), installed);
        }
    } catch (...) {
        translateException(__LINE__);
    }
}

// A card's language-pack file, as the gateway report carries it.
int SqlFunctiond::fillGuLanguagePackFileInfo(sShortOneConfigFileInfo& info, int cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        // This overload uses the card id as it is, in host order; the one for
        // sOneGULanguagePackInfo swaps the id it finds in the message.
        selectCardLanguagePackRows(query, static_cast<unsigned int>(cardId));
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersionForCardId res.size() is 0");
            return 0;
        }
        // Of two rows the second wins; further rows are not read.
        for (size_t i = 0; i < rows.size() && i < 2; ++i) {
            const mysqlpp::Row& row = rows[i];
            const unsigned long fileId = row.at(0);
            const unsigned long version = row.at(1);
            const unsigned long installed = row.at(2);
            const unsigned long languageId = row.at(3);
            info.fileId = htons(static_cast<uint16_t>(fileId));
            // Keeps the low eight bits, so a stored 258 would be reported as 2.
            info.version = static_cast<uint8_t>(version);
            info.installTime = htonl(static_cast<uint32_t>(installed));
            info.reserved = 0;
            info.languageId = htons(static_cast<uint16_t>(languageId & 0xFFFF));
            TRACE_LOG(56, "card id %hu. landID %d file version %d timestamp %lu", static_cast<unsigned short>(cardId),
                      static_cast<int>(languageId), static_cast<int>(version), installed);
        }
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
