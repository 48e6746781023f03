// The software versions a device request carries for its card: one
// card_versions row per card, rewritten when the card is stored again.
#include <string>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgDevice.h"
#include "wireAccess.h"

namespace {

// Version texts of the request (offsets with the header, sizes of their fields).
struct VersionField {
    const char* column;
    size_t offset;
    size_t size;
};
constexpr VersionField kVersionFields[] = {
    {"bsp_version", 167, 20}, {"bsp_date", 187, 32}, {"app_version", 219, 20},
    {"app_date", 239, 32},    {"dsp_version", 271, 20}, {"dsp_date", 291, 32},
};

// "col = "text",col = "text"...", each text read within its field and escaped.
void streamVersions(mysqlpp::Query& query, const AddModifyDeviceConfMsg& msg)
{
    const wire::Reader in(&msg, sizeof(msg));
    bool first = true;
    for (const VersionField& field : kVersionFields) {
        query << (first ? "" : ",") << field.column << " = \"" << mysqlpp::escape
              << in.text(field.offset, field.size) << "\"";
        first = false;
    }
}

}  // namespace

void SqlFunctiond::insertCardVersionsToDB(const AddModifyDeviceConfMsg& msg, uint16_t cardId)
{
    try {
        mysqlpp::Query insert = newQuery();
        insert << "insert into card_versions set card_id = " << cardId << ", ";
        streamVersions(insert, msg);
        // NOW(): "= NULL" stamps only a TIMESTAMP column.
        insert << ",last_modify = NOW();";
        try {
            runStored(insert);
            return;
        } catch (const mysqlpp::BadQuery&) {
            if (!dberr::isDuplicateKey(m_connection.errnum())) throw;
        }
        updateCardVersionsToDB(msg, cardId);
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::updateCardVersionsToDB(const AddModifyDeviceConfMsg& msg, uint16_t cardId)
{
    try {
        mysqlpp::Query update = newQuery();
        update << "update card_versions set ";
        streamVersions(update, msg);
        update << ",last_modify=NOW() where card_id = " << cardId << ";";
        runStored(update);
    } catch (...) {
        translateException(__LINE__);
    }
}
