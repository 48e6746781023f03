// Short names of cards and resources for alarms and descriptions: a
// resource's name by id, and a card's territory and resources by its address.
#include <arpa/inet.h>

#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgCards.h"

namespace {

constexpr int ERROR_RESOURCE_IP_ILLEGAL = -23;
// The size of a name buffer including its last byte; at most 19 bytes of a name are copied.
constexpr size_t kNameSize = 20;


}  // namespace

// Takes the id in host order and writes into a buffer of 20 bytes that the caller owns. A shorter
// name is followed by zeros. A name of 19 bytes or more fills the first 19, so the caller has to
// zero the 20th byte beforehand to get a terminated string.
void SqlFunctiond::GetResourceNameById(char* name, uint16_t resId)
{
    TRACE_LOG(20, "SqlFunctiond::GetResourceNameById begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select res_name from res_element where res_id =" << resId << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            // sizeof counts the terminator, so 8 bytes are written and the rest of the buffer
            // keeps its content.
            std::memcpy(name, "UNKNOWN", sizeof("UNKNOWN"));
            return;
        }
        // The 20th byte stays as the caller set it.
        std::memset(name, 0, kNameSize - 1);
        const mysqlpp::String& text = rows[0].at(0);
        // The copy is limited by the column's length as well as by the buffer: a stored name of 25
        // bytes is cut to 19, and one of 6 copies 6 bytes over the zeros.
        std::memcpy(name, text.data(), std::min<size_t>(text.length(), kNameSize - 1));
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::GetResourceNameById end");
}

// The order matters: FillCardShortInfo clears the whole record, so resources filled in before it
// would be lost. An address without a card ends here with its code, and the resources are not
// looked for.
int SqlFunctiond::fillCardAndResourceShortData(uint32_t cardIp, CardInformation& info)
{
    TRACE_LOG(20, "SqlFunctiond::fillCardAndResourceShortData begin");
    const int result = FillCardShortInfo(cardIp, info);
    if (result != 0) return result;
    FillResourceShortInfo(cardIp, info);
    TRACE_LOG(20, "SqlFunctiond::fillCardAndResourceShortData end");
    return 0;
}

// The address comes in network order. The record is cleared only after a row was found, so on -23
// it still holds what the caller had in it.
int SqlFunctiond::FillCardShortInfo(uint32_t cardIp, CardInformation& info)
{
    TRACE_LOG(20, "SqlFunctiond::FillCardShortInfo begin");
    try {
        mysqlpp::Query query = newQuery();
        // These are inner joins: a card whose organization, psap, county or region row does not
        // exist gives no row and is answered like an unknown address. INET_NTOA expects the number
        // with the first address byte highest, which is what ntohl yields.
        query << "select wexl_card.card_id, ifnull(INET_ATON(wexl_card.card_ip),0), psap.psap_id, psap.psap_name, "
                 "county.county_id, county.county_name, region.region_id, region.region_name, "
                 "organization.org_id, organization.org_name from wexl_card, psap, county, region, organization "
                 "where wexl_card.organization_id = organization.org_id and wexl_card.psap_id = psap.psap_id and "
                 "psap.county_id = county.county_id and county.region_id = region.region_id and "
                 "wexl_card.card_ip = INET_NTOA("
              << ntohl(cardIp) << ");";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::FillCardShortInfo - error - ERROR_RESOURCE_IP_ILLEGAL ip{%d}", cardIp);
            return ERROR_RESOURCE_IP_ILLEGAL;
        }
        const mysqlpp::Row& row = rows[0];
        std::memset(&info, 0, sizeof(info));
        // The record is a message, so the ids and the address go back to network order after the
        // database returned them as plain numbers.
        info.cardId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
        info.cardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(1))));
        info.psapId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(2))));
        copyColumnText(info.psapName, sizeof(info.psapName), row.at(3));
        info.countyId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(4))));
        copyColumnText(info.countyName, sizeof(info.countyName), row.at(5));
        info.regionId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(6))));
        copyColumnText(info.regionName, sizeof(info.regionName), row.at(7));
        info.orgId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(8))));
        copyColumnText(info.orgName, sizeof(info.orgName), row.at(9));
        TRACE_LOG(25,
                  "SqlFunctiond:: card {%d},ip{%d},psapid{%d},psap name{%s},countyid{%d},county name{%s},"
                  "regionid{%d},region name{%s},orgid{%d},org name{%s}",
                  ntohs(info.cardId), info.cardIp, info.psapId, info.psapName, info.countyId, info.countyName,
                  info.regionId, info.regionName, info.orgId, info.orgName);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillCardShortInfo end");
    return 0;
}

// A card without resources is no error: 0 is returned and resCount keeps the zero that
// FillCardShortInfo left there. The record must have been through that method first, because this
// one does not clear it.
int SqlFunctiond::FillResourceShortInfo(uint32_t cardIp, CardInformation& info)
{
    TRACE_LOG(20, "SqlFunctiond::FillResourceShortInfo begin");
    try {
        mysqlpp::Query query = newQuery();
        // Adding 0 makes MySQL return the number of the type instead of its text.
        query << "select res_id, res_type+0, res_name from res_element,wexl_card where res_element.card_id = "
                 "wexl_card.card_id AND wexl_card.card_ip = INET_NTOA("
              << ntohl(cardIp) << ");";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(21, "SqlFunctiond::FillResourceShortInfo - error - there are no resource for card with ip {%d}",
                      cardIp);
            return 0;
        }
        // The record has room for 13 resources; further rows are left out.
        size_t used = 0;
        for (; used < rows.num_rows() && used < CARD_INFO_RESOURCES; ++used) {
            const mysqlpp::Row& row = rows[used];
            CardResourceShortInfo& entry = info.resources[used];
            entry.resId = htons(static_cast<uint16_t>(static_cast<unsigned int>(row.at(0))));
            // Undoes the shift made on storing: a stored 1 becomes type 0 again.
            entry.resType = static_cast<uint8_t>(static_cast<int>(row.at(1)) - 1);
            std::memset(entry.resName, 0, sizeof(entry.resName));
            copyColumnText(entry.resName, sizeof(entry.resName), row.at(2));
            TRACE_LOG(25, "SqlFunctiond:: resource number {%d} id {%d} type {%d} name {%s} was inserted",
                      static_cast<int>(used), ntohs(entry.resId), entry.resType, entry.resName);
        }
        // The count is set once the entries are complete. It is the number of entries filled, not
        // the number of rows found: 15 rows give 13.
        info.resCount = static_cast<uint8_t>(used);
    } catch (...) {
        translateException(__LINE__);
    }
    TRACE_LOG(20, "SqlFunctiond::FillResourceShortInfo end");
    return 0;
}
