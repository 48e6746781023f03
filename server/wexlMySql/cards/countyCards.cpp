// The gateways of a county, for a county move.
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

// Appends the card id and PSAP id of each gateway whose PSAP lies in the county, ordered by card
// id, and returns how many pairs it added. Pairs already in the vector stay in place, and the
// inner join leaves out cards without a matching PSAP row.
int SqlFunctiond::getCountyCards(unsigned short countyId, std::vector<std::pair<uint16_t, uint16_t>>& cards)
{
    TRACE_LOG(20, "SqlFunctiond::getCountyCards begin");
    int added = 0;
    try {
        mysqlpp::Query query = newQuery();
        query << "select wexl_card.card_id, wexl_card.psap_id from wexl_card join psap on "
                 "wexl_card.psap_id = psap.psap_id where psap.county_id = "
              << countyId << " order by wexl_card.card_id";
        for (const mysqlpp::Row& row : runStored(query)) {
            cards.emplace_back(static_cast<uint16_t>(static_cast<unsigned>(row.at(0))),
                               static_cast<uint16_t>(static_cast<unsigned>(row.at(1))));
            ++added;
        }
    } catch (...) {
        translateException(__LINE__);
    }
    return added;
}
