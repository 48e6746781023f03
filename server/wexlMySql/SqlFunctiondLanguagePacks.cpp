// The language pack installed on the server, as a configuration-file record.
#include <arpa/inet.h>

#include "SqlFunctiond.h"
#include "configFiles.h"
#include "log.h"
#include "msgActiveSysInfo.h"

// Fills the record from the first row of vozo_languages_pack, with the file id taken from
// kLanguagePackFileKind because the query reads none. Multi-byte fields are stored in network
// order. An empty table leaves the record untouched and also returns 0, so the caller must
// initialise it.
int SqlFunctiond::fillOMCLanguagePacksFileInfo(sShortOneConfigFileInfo& info)
{
    TRACE_LOG(20, "SqlFunctiond::fillOMCLanguagePacksFileInfo");
    try {
        mysqlpp::Query query = newQuery();
        query << "select language_id, version,ifnull(unix_timestamp(install_modify_date),0) "
                 "from vozo_languages_pack;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::getLanguagePackVersionForCardId res.size() is 0");
            return 0;
        }
        // The table holds one pack; a second row would be ignored.
        const mysqlpp::Row& row = rows[0];
        const unsigned long languageId = row.at(0);
        const long version = row.at(1);
        const unsigned long installed = row.at(2);
        info.fileId = htons(kLanguagePackFileKind);
        // Only the low byte of the version fits the field, so 258 would become 2.
        info.version = static_cast<uint8_t>(version & 0xFF);
        info.installTime = htonl(static_cast<uint32_t>(installed));
        info.reserved = 0;
        info.languageId = htons(static_cast<uint16_t>(languageId & 0xFFFF));
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
