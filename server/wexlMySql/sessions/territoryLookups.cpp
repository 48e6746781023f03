// Single facts about the territory for message handling, alarm texts and the
// gateway reconciliation: the name behind an id, the region of a PSAP, the
// PSAP and organization of a card. Lookups never throw; a failure is logged
// and leaves the caller's outputs as they were.
#include <algorithm>
#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModelTypes.h"
#include "dbErrors.h"
#include "log.h"

namespace {

constexpr int ERROR_UNKNOWN_ERROR = -2;
// Stands for "no such row" or SQL NULL. A failed lookup does not write it, so a caller that wants
// to tell the cases apart must fill its buffer beforehand.
constexpr const char* kNotAvailable = "N/A";

// Copies at most size - 1 bytes and always terminates (nothing when size is 0).
void boundedCopy(char* to, size_t size, const char* from, size_t length)
{
    // Has to come before the subtraction below: size is unsigned, and 0 - 1 would wrap to a huge
    // length.
    if (to == nullptr || size == 0) return;
    // One byte is kept for the terminator: a 10-byte text in a buffer of 8 gives 7 bytes and the
    // NUL.
    const size_t n = std::min(length, size - 1);
    // memcpy must not be given a null pointer even for zero bytes, so an empty value skips it.
    if (n != 0) std::memcpy(to, from, n);
    to[n] = '\0';
}

void copyText(char* to, size_t size, const char* text)
{
    // Needs a NUL-terminated text, since strlen finds the length; column values go through
    // boundedCopy with their own length instead.
    boundedCopy(to, size, text, std::strlen(text));
}

// A column's text; SQL NULL reads as "N/A".
void copyColumn(char* to, size_t size, const mysqlpp::String& value)
{
    // Only NULL becomes "N/A"; an empty string in the column stays empty.
    if (value.is_null())
        copyText(to, size, kNotAvailable);
    else
        boundedCopy(to, size, value.data(), value.length());
}

// The first row's first column, or "N/A" when there is no row.
void copyFirstText(const mysqlpp::StoreQueryResult& rows, char* to, size_t size)
{
    // Further rows are ignored, so the queries select by a key or name expected to match one row.
    if (rows.empty())
        copyText(to, size, kNotAvailable);
    else
        copyColumn(to, size, rows[0].at(0));
}

}  // namespace

// Walks from the PSAP's name through its county to the region. The joins are inner ones, so an
// unknown PSAP name gives no row and the caller reads "N/A".
void SqlFunctiond::getRegionByPSAP(const std::string& psapName, char* regionName, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::getRegionByPSAP begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT region.region_name FROM psap inner join county on \t\tpsap.county_id=county.county_id and "
                 "psap.psap_name=\""
              << mysqlpp::escape << psapName
              << "\" inner join region on \t\tcounty.region_id = region.region_id;";
        // The buffer is written only after the query has succeeded, so an exception from the
        // statement leaves it untouched. The other name lookups below follow the same order.
        copyFirstText(runStored(query), regionName, size);
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// An unknown id is not an error: it yields "N/A" and nothing is logged as a failure.
void SqlFunctiond::getCountyNameById(unsigned short countyId, char* countyName, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::getCountyNameById begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT county_name FROM county where county_id=" << countyId << ";";
        copyFirstText(runStored(query), countyName, size);
        TRACE_LOG(20, "SqlFunctiond::getCountyNameById end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::getRegionNameById(unsigned short regionId, char* regionName, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::getRegionNameById begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT region_name FROM region where region_id=" << regionId << ";";
        copyFirstText(runStored(query), regionName, size);
        TRACE_LOG(20, "SqlFunctiond::getRegionNameById end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

void SqlFunctiond::getOrganizationName(unsigned short orgId, char* orgName, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::getOrganizationName begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select org_name from organization where org_id = " << orgId << ";";
        copyFirstText(runStored(query), orgName, size);
        TRACE_LOG(20, "SqlFunctiond::getOrganizationName end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Runs the same query as getOrganizationName: the agency name is the org_name of the organization
// row with this id.
void SqlFunctiond::getAgencyName(unsigned short orgId, char* agencyName, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::getAgencyName begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select org_name from organization where org_id = " << orgId << ";";
        copyFirstText(runStored(query), agencyName, size);
        TRACE_LOG(20, "SqlFunctiond::getAgencyName end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Fetches three texts with one query, each into its own buffer with its own size. The card must
// link to a PSAP, county and region for a row to come back; if one link is missing, all three read
// "N/A", the IP address included.
void SqlFunctiond::getRegionPSAP(unsigned short cardId, char* cardIp, size_t ipSize, char* psapName, size_t psapSize,
                                 char* regionName, size_t regionSize)
{
    TRACE_LOG(20, "SqlFunctiond::getRegionPSAP begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "SELECT wexl_card.card_ip, psap_name, region_name FROM wexl_card, region,county,psap \t\twhere "
                 "card_id ="
              << cardId
              << " and psap.psap_id=wexl_card.psap_id \t\tand psap.county_id = county.county_id and "
                 "county.region_id = region.region_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            copyText(cardIp, ipSize, kNotAvailable);
            copyText(psapName, psapSize, kNotAvailable);
            copyText(regionName, regionSize, kNotAvailable);
        } else {
            const mysqlpp::Row& row = rows[0];
            // The positions follow the select list: card_ip, psap_name, region_name. Changing the
            // list means changing these indexes too.
            copyColumn(cardIp, ipSize, row.at(0));
            copyColumn(psapName, psapSize, row.at(1));
            copyColumn(regionName, regionSize, row.at(2));
        }
        TRACE_LOG(20, "SqlFunctiond::getRegionPSAP end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Unlike the text lookups, an unknown card writes no placeholder: both ids keep the caller's
// values, so set them to something recognizable before the call.
void SqlFunctiond::getPsapAndOrganizationOfCard(unsigned short cardId, unsigned short& psapId, unsigned short& orgId)
{
    TRACE_LOG(20, "SqlFunctiond::getPsapAndOrganizationOfCard begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select psap_id,organization_id from wexl_card where card_id = " << cardId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (!rows.empty()) {
            // Both converted before either is stored: a failure changes neither.
            const unsigned long psap = static_cast<unsigned long>(rows[0].at(0));
            const unsigned long organization = static_cast<unsigned long>(rows[0].at(1));
            // The ids are 16 bits wide in the callers' variables, so only the low 16 bits are
            // taken.
            psapId = static_cast<unsigned short>(psap & 0xFFFFu);
            orgId = static_cast<unsigned short>(organization & 0xFFFFu);
        }
        TRACE_LOG(20, "SqlFunctiond::getPsapAndOrganizationOfCard end");
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Goes from the user name through user_info to the PSAP. Returns 0 when psapName was filled, and
// -1 both when no row matches and when the query fails; in either of those cases the buffer is
// left alone. A NULL name counts as found and reads "N/A".
int SqlFunctiond::getUserPsapByUserName(const std::string& userName, char* psapName, size_t size)
{
    TRACE_LOG(20, "SqlFunctiond::getUserPsapByUserName begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select p.psap_name from user u join user_info ui on ui.user_id=u.user_id and u.user_name= \""
              << mysqlpp::escape << userName << "\" join psap p on p.psap_id=ui.psap_id;";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return -1;
        copyColumn(psapName, size, rows[0].at(0));
        TRACE_LOG(20, "SqlFunctiond::getUserPsapByUserName end");
        return 0;
    } catch (...) {
        return -1;
    }
}

// The return value is either a psap_id or an error code, so callers must check it before using it
// as an id. A name without a row and a failed query give different codes.
int SqlFunctiond::getPSAPIDByName(const std::string& psapName)
{
    try {
        mysqlpp::Query query = newQuery();
        // mysqlpp::quote adds the quotation marks as well as escaping, so none are written here,
        // unlike in the statements that use mysqlpp::escape.
        query << "select psap_id from psap where psap_name=" << mysqlpp::quote << psapName << ";";
        // This query bypasses runStored to stay out of the trace, so noting the statement and
        // counting it are done by hand. The count goes up only after store() has returned, so a
        // query that throws is not counted.
        noteStatement(query);
        mysqlpp::StoreQueryResult rows = query.store();  // not traced
        ++m_statementsRun;
        if (rows.empty()) return ERROR_TERRITORY_DOESNT_EXIST;
        return static_cast<int>(rows[0].at(0));
    } catch (...) {
        logException(__FILE__, __LINE__);
        return ERROR_UNKNOWN_ERROR;
    }
}

// An unknown id returns without touching location, just as a failure does, so the caller cannot
// tell the two apart from the output.
void SqlFunctiond::getLocationByPSAPID(int psapId, LocationData& location)
{
    try {
        mysqlpp::Query query = newQuery();
        query << "select latitude, longitude from psap where psap_id=" << psapId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return;
        // Both values are converted before either is assigned: if the second conversion throws,
        // location does not end up with a new latitude beside an old longitude.
        const double latitude = static_cast<double>(rows[0].at(0));
        const double longitude = static_cast<double>(rows[0].at(1));
        location.latitude = latitude;
        location.longitude = longitude;
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
