// Single logical-index rows that a gateway's logical-configuration report
// changes, and the speed-dial table version a card says it has installed.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;

}  // namespace

// Changes the alias of an existing pair only: if the resource has no such index, the update
// matches nothing and 0 is still returned, so success does not prove that the row exists. resId is
// in host order, and aliasSize is the width of the caller's alias field.
int SqlFunctiond::updateResLgclIndex(uint16_t resId, int logicalIndex, const char* alias, size_t aliasSize)
{
    TRACE_LOG(20, "SqlFunctiond::updateResLgclIndex begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "update res_element_logical set logical_alias=\"" << mysqlpp::escape << fieldText(alias, aliasSize)
              << "\" where res_id=" << resId << " and logical_index=" << logicalIndex << ";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::updateResLgclIndex end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Adds a row and never overwrites one. A refused duplicate ends in the same catch as any other
// failure, so the caller gets -2 for both and has to use updateResLgclIndex to change an alias.
int SqlFunctiond::insertResLgclIndex(uint16_t resId, int logicalIndex, const char* alias, size_t aliasSize)
{
    TRACE_LOG(20, "SqlFunctiond::insertResLgclIndex begin");
    try {
        // An existing pair is refused by the table's unique key (1062).
        mysqlpp::Query query = newQuery();
        query << "insert into res_element_logical set res_id=" << resId << ",logical_index=" << logicalIndex
              << ",logical_alias=\"" << mysqlpp::escape << fieldText(alias, aliasSize) << "\";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::insertResLgclIndex end");
        return 0;
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// Takes its arguments in host order; installTime is in Unix seconds, which the database turns into
// a date. Nothing is returned, so a failure shows only in the log.
void SqlFunctiond::UpdateSpeedDialVersion(uint16_t cardId, uint16_t versionId, uint32_t installTime)
{
    try {
        mysqlpp::Query select = newQuery();
        select << "select * from wexl_card_versions where card_id=" << cardId << ";";
        // A card without a version row is left without one: this method updates and does not
        // insert.
        if (runStored(select).empty()) return;
        mysqlpp::Query update = newQuery();
        update << "update wexl_card_versions set speed_dial_version_id=" << versionId
               << ", speed_dial_install_date=FROM_UNIXTIME(" << installTime << ") where card_id=" << cardId << ";";
        runStored(update);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
