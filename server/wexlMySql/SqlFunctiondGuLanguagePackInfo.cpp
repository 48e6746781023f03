// A card's language-pack file, as the gateway report carries it.
#include <arpa/inet.h>

#include "SqlFunctiond.h"
#include "configFiles.h"
#include "log.h"
#include "msgActiveSysInfo.h"

// Reads the card's rows whose file_id is kLanguagePackFileKind or higher, in ascending order, and
// writes them into one record with its multi-byte fields in network order. Without rows the record
// is left as it came in and the result is still 0, so the caller has to initialise it and cannot
// tell the two cases apart by the return value.
int SqlFunctiond::fillGuLanguagePackFileInfo(sShortOneConfigFileInfo& info, int cardId)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select file_id, version_ix, ifnull(unix_timestamp(install_date),0), language_file_id from "
                 "wexl_card_config_file_versions where card_id = "
              << cardId << " and file_id >= " << kLanguagePackFileKind << " order by file_id asc;";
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
            // The record has one byte for the version, so only the low 8 bits survive: 257 would
            // be sent as 1.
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
