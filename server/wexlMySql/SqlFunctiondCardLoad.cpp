// The card half of the live-model load: every card with its territory, the SIP
// proxy of its region site and, for a card that stays connected over a mode
// switch, its socket, session parameters and status row.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"

namespace {

// Picks the card_session_parm rows whose format and frame duration go into the radioCall part of
// the session parameters.
constexpr int kRadioCallSessionType = 2;

}  // namespace

// Builds one CardData per joined row and returns the number of rows read, 0 when there are none.
// The site parameters and default session parameters in common must be filled before the call,
// because insertProxy and fillResourceSessionParams read them for the cards. previousCards must be
// keyed by card id in network order, as cardMap is.
int SqlFunctiond::fillCardDataInStruct(CCommonData& common, const std::map<uint16_t, CardData>& previousCards,
                                       bool keepConnections)
{
    try {
        mysqlpp::Query query = newQuery();
        // Inner join: a card whose PSAP, county, region or organization row is
        // missing is not loaded.
        query << "select card_id,card_hw_type+0, ifnull(INET_ATON(card_ip),0),ifnull(card_name,''), "
                 "unix_timestamp(greatest(wexl_card.last_modify,psap.last_modify,region.last_modify,"
                 "county.last_modify,organization.last_modify)), \t\t\tpsap.latitude, psap.longitude, \t\t\t"
                 "psap.psap_name,organization_id, psap.psap_id, county.county_id, region.region_id, net_sub_area "
                 "\t\t\tfrom wexl_card,psap,region,county,organization  \t\t\twhere wexl_card.psap_id = "
                 "psap.psap_id AND psap.county_id = county.county_id \t\t\tand county.region_id = region.region_id "
                 "and wexl_card.organization_id = organization.org_id";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) {
            TRACE_LOG(25, "SqlFunctiond:: No cards in database");
            return 0;
        }

        int count = 0;
        for (const mysqlpp::Row& row : rows) {
            // The id is kept in network order from here on: on a little-endian host card 5 gets
            // the key 0x0500, which is 1280. It is turned back with ntohs wherever a helper needs
            // the database id.
            const uint16_t cardId = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(0))));
            CardData& card = insertCard(cardId, common.cardMap);
            // The +0 in the query asks for the column's number, and the model counts from 0, so a
            // 1 from the database is stored as 0.
            card.hwType = static_cast<uint8_t>(static_cast<long>(row.at(1)) - 1);
            card.cardIp = htonl(static_cast<uint32_t>(static_cast<unsigned long>(row.at(2))));
            copyColumnText(card.cardName, sizeof(card.cardName), row.at(3));
            // GREATEST gives NULL as soon as one of its arguments is NULL, so a single missing
            // last_modify among the five tables makes the time 0.
            card.lastModified = row.at(4).is_null() ? 0 : static_cast<uint32_t>(static_cast<unsigned long>(row.at(4)));
            card.location.latitude = static_cast<double>(row.at(5));
            card.location.longitude = static_cast<double>(row.at(6));
            copyColumnText(card.psapName, sizeof(card.psapName), row.at(7));
            card.territory.orgID = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(8))));
            card.territory.PSAPID = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(9))));
            card.territory.countyID = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(10))));
            card.territory.regionID = htons(static_cast<uint16_t>(static_cast<unsigned long>(row.at(11))));
            card.netSubArea = static_cast<uint32_t>(static_cast<unsigned long>(row.at(12)));
            // Must come after the territory is filled, since the proxy is looked up by the card's
            // regionID.
            insertProxy(card, common.systemParameters.sitesParameters);

            if (keepConnections) {
                const auto previous = previousCards.find(cardId);
                // Only a card that was online before the reload takes over its socket. The others
                // keep what insertCard gave them.
                if (previous != previousCards.end() && previous->second.onlineStatus == 1) {
                    card.onlineStatus = 1;
                    card.socket = previous->second.socket;
                    // The socket index stores the address of the card, so the card must stay where
                    // it is for as long as the index refers to it.
                    common.cardsBySocket[card.socket] = &card;
                    fillResourceSessionParams(ntohs(cardId), common.systemParameters.defaultSessionParam,
                                              card.sessionParams);
                    setCardStatuesToConnected(ntohs(cardId), 0, 0);
                }
            }
            ++count;
        }
        return count;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Takes the proxy of the first site whose region matches the card's. With no match the name stays
// empty, because it is cleared first.
void SqlFunctiond::insertProxy(CardData& card, const WEXLSitesParameters& sites)
{
    std::memset(card.proxyName, 0, sizeof(card.proxyName));
    // The site count arrives in network order and is capped at the array size, so a larger number
    // cannot lead the loop past the last site.
    const unsigned int sitesCount = std::min<unsigned int>(ntohs(sites.regionsNum), MAX_REGIONAL_SITES);
    for (unsigned int i = 0; i < sitesCount; ++i) {
        const RegionalSiteParams& site = sites.regionalSites[i];
        // Both ids are compared as stored, without conversion, so the site's regionId has to be in
        // network order like the card's.
        if (site.regionId != card.territory.regionID) continue;
        // The length is limited by the source field, which may lack a terminator, and by the
        // target less one byte. That last byte stays zero from the memset and ends the string.
        const size_t length = strnlen(site.sipProxy, std::min(sizeof(site.sipProxy), sizeof(card.proxyName) - 1));
        std::memcpy(card.proxyName, site.sipProxy, length);
        return;
    }
}

// Copies the defaults first and then overrides two radio call fields, so a card without a row
// keeps the defaults. A database failure is logged and not passed on, which lets the card load
// continue with the next card.
void SqlFunctiond::fillResourceSessionParams(uint16_t cardId, const DefaultSessionParam& defaults,
                                             DefaultSessionParam& target)
{
    target = defaults;
    try {
        mysqlpp::Query query = newQuery();
        query << "select session_format,frame_duration from card_session_parm where card_id=" << cardId
              << " and sessionType=" << kRadioCallSessionType << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return;
        // Both columns are converted before either is stored. If the second conversion throws, the
        // target still holds the complete defaults rather than a mix.
        const uint8_t format = static_cast<uint8_t>(static_cast<unsigned int>(rows[0].at(0)));
        const uint8_t duration = static_cast<uint8_t>(static_cast<unsigned int>(rows[0].at(1)));
        target.radioCall.sessionFormat = format;
        target.radioCall.frameDuration = duration;
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}
