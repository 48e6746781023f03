// The card half of the live-model load: every card with its territory, the SIP
// proxy of its region site and, for a card that stays connected over a mode
// switch, its socket, session parameters and status row.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "columnNumber.h"
#include "liveModel.h"
#include "log.h"

namespace {

// Rebuilds the card map from one joined query and carries the live connection state of cards that
// were online over from the previous map. Those cards are collected during the row loop and
// finished together afterwards: first their session parameters, then their status rows. Both bulk
// steps fall back to the single-card methods when a statement fails, so one bad statement does not
// cost the whole batch. Card ids are held in network byte order in the model and in host order in
// SQL, so they are converted at each crossing.
constexpr int kRadioCallSessionType = 2;
constexpr int kCardStatusConnected = 1;  // card_status index

// Card ids, comma-separated, each written by `each`: an IN list or VALUES rows.
template <class Each>
void streamList(mysqlpp::Query& query, const std::vector<uint16_t>& ids, Each each)
{
    // The comma goes before each element but the first: ids 5 and 7 written plainly give "5,7". An
    // empty list writes nothing, which neither IN () nor VALUES accepts, so callers check for that
    // first.
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) query << ",";
        each(query, ids[i]);
    }
}

}  // namespace

// Returns the number of rows loaded, 0 when there are none. previousCards is searched with the
// network-order id, so its keys must be in that order too; it is read only when keepConnections is
// set.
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

        // Cards that stay connected get their session parameters and status
        // rows after the loop, for all of them at once; also when a row
        // cannot be read, for those kept until then.
        std::vector<CardData*> kept;
        // Clearing the list at the end makes a second call do nothing. The status writer puts its
        // ids straight into SQL, hence the ntohs.
        auto finishKept = [this, &common, &kept] {
            if (kept.empty()) return;
            fillCardsSessionParams(kept, common.systemParameters.defaultSessionParam);
            std::vector<uint16_t> ids;
            ids.reserve(kept.size());
            for (const CardData* card : kept) ids.push_back(ntohs(card->cardId));
            setCardsStatusesToConnected(ids, 0, 0);
            kept.clear();
        };

        int count = 0;
        try {
            for (const mysqlpp::Row& row : rows) {
                // The map key and the territory ids below are in network byte order: on a
                // little-endian host id 1 is kept as 256.
                const uint16_t cardId = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0))));
                CardData& card = insertCard(cardId, common.cardMap);
                // The +0 in the query yields the column's number, and the model counts from zero:
                // 1 becomes 0, 3 becomes 2. A 0 from the database would wrap to 255.
                card.hwType = static_cast<uint8_t>(columnNumber<long>(row.at(1)) - 1);
                card.cardIp = htonl(static_cast<uint32_t>(columnNumber<unsigned long>(row.at(2))));
                copyColumnText(card.cardName, sizeof(card.cardName), row.at(3));
                // GREATEST is NULL as soon as one of its arguments is NULL, so a single missing
                // modification time among the five tables makes this 0.
                card.lastModified =
                    row.at(4).is_null() ? 0 : static_cast<uint32_t>(columnNumber<unsigned long>(row.at(4)));
                card.location.latitude = static_cast<double>(row.at(5));
                card.location.longitude = static_cast<double>(row.at(6));
                copyColumnText(card.psapName, sizeof(card.psapName), row.at(7));
                card.territory.orgID = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(8))));
                card.territory.PSAPID = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(9))));
                card.territory.countyID = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(10))));
                card.territory.regionID = htons(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(11))));
                card.netSubArea = static_cast<uint32_t>(columnNumber<unsigned long>(row.at(12)));
                // Has to follow the assignment of territory.regionID, which selects the site.
                insertProxy(card, common.systemParameters.sitesParameters);

                if (keepConnections) {
                    const auto previous = previousCards.find(cardId);
                    // A card that is new or was not online in the previous map gets no connection
                    // state here and no status write.
                    if (previous != previousCards.end() && previous->second.onlineStatus == 1) {
                        card.onlineStatus = 1;
                        card.socket = previous->second.socket;
                        card.connectionId = previous->second.connectionId;
                        card.statusRowSocket = previous->second.statusRowSocket;
                        // This map and the kept list hold the address of the card while later rows
                        // are still being inserted, so cardMap must not move its elements.
                        common.cardsBySocket[card.socket] = &card;
                        kept.push_back(&card);
                    }
                }
                ++count;
            }
        } catch (...) {
            finishKept();
            throw;
        }
        finishKept();
        return count;
    } catch (...) {
        translateException(__LINE__);
    }
}

void SqlFunctiond::insertProxy(CardData& card, const WEXLSitesParameters& sites)
{
    // Clearing the whole buffer first leaves an empty name when no site matches, and supplies the
    // terminator for the copy below, which adds none.
    std::memset(card.proxyName, 0, sizeof(card.proxyName));
    // regionsNum is in network byte order; the cap keeps the loop inside the regionalSites array
    // whatever count the parameters carry.
    const unsigned int sitesCount = std::min<unsigned int>(ntohs(sites.regionsNum), MAX_REGIONAL_SITES);
    for (unsigned int i = 0; i < sitesCount; ++i) {
        const RegionalSiteParams& site = sites.regionalSites[i];
        // Compared without conversion: both ids are expected in network byte order. The first
        // matching site wins.
        if (site.regionId != card.territory.regionID) continue;
        // The length is bounded by both buffers: a source without a terminator is not read past
        // its end, and the last byte of proxyName stays zero.
        const size_t length = strnlen(site.sipProxy, std::min(sizeof(site.sipProxy), sizeof(card.proxyName) - 1));
        std::memcpy(card.proxyName, site.sipProxy, length);
        return;
    }
}

// The single-card form, taking the id in host order. An error is logged and not passed on, so the
// caller continues with the defaults.
void SqlFunctiond::fillResourceSessionParams(uint16_t cardId, const DefaultSessionParam& defaults,
                                             DefaultSessionParam& target)
{
    // Defaults go in before the query, so a missing row or a failure leaves a complete set.
    target = defaults;
    try {
        mysqlpp::Query query = newQuery();
        query << "select session_format,frame_duration from card_session_parm where card_id=" << cardId
              << " and sessionType=" << kRadioCallSessionType << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        if (rows.empty()) return;
        // Both columns are converted before either is stored: if the second cannot be read, the
        // target does not end up with a new format beside a default duration.
        const uint8_t format = static_cast<uint8_t>(columnNumber<unsigned int>(rows[0].at(0)));
        const uint8_t duration = static_cast<uint8_t>(columnNumber<unsigned int>(rows[0].at(1)));
        target.radioCall.sessionFormat = format;
        target.radioCall.frameDuration = duration;
    } catch (...) {
        logException(__FILE__, __LINE__);
    }
}

// Reads the rows of the radio call session type for all cards in one query and matches them in
// memory, instead of one query per card. The pointers must be valid, and each card's previous
// sessionParams are overwritten.
void SqlFunctiond::fillCardsSessionParams(const std::vector<CardData*>& cards, const DefaultSessionParam& defaults)
{
    for (CardData* card : cards) card->sessionParams = defaults;
    if (cards.empty()) return;
    mysqlpp::StoreQueryResult rows;
    try {
        mysqlpp::Query query = newQuery();
        query << "select card_id,session_format,frame_duration from card_session_parm where sessionType="
              << kRadioCallSessionType << ";";
        rows = runStored(query);
    } catch (...) {
        // Each card tries its own row, as it would alone; a failure there is
        // logged for that card, which keeps the defaults.
        for (CardData* card : cards)
            fillResourceSessionParams(ntohs(card->cardId), defaults, card->sessionParams);
        return;
    }
    // Holds pointers into rows, which is declared outside the try block so that it outlives them.
    // emplace keeps the first row of a card that has several, as the single-card form does with
    // rows[0].
    std::unordered_map<uint16_t, const mysqlpp::Row*> byCard;
    byCard.reserve(rows.num_rows());
    for (const mysqlpp::Row& row : rows) {
        try {
            byCard.emplace(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0))), &row);
        } catch (...) {
            // An unreadable card id drops just that row; the other rows are still indexed.
            logException(__FILE__, __LINE__);
        }
    }
    for (CardData* card : cards) {
        const auto found = byCard.find(ntohs(card->cardId));
        // No row of its own: the defaults assigned at the start stand.
        if (found == byCard.end()) continue;
        try {
            const mysqlpp::Row& row = *found->second;
            const uint8_t format = static_cast<uint8_t>(columnNumber<unsigned int>(row.at(1)));
            const uint8_t duration = static_cast<uint8_t>(columnNumber<unsigned int>(row.at(2)));
            card->sessionParams.radioCall.sessionFormat = format;
            card->sessionParams.radioCall.frameDuration = duration;
        } catch (...) {
            logException(__FILE__, __LINE__);
        }
    }
}

// Takes card ids in host byte order and gives all of them the same user and bridge status. The
// existing rows are read first, to split the ids between one insert and one update.
void SqlFunctiond::setCardsStatusesToConnected(const std::vector<uint16_t>& cardIds, unsigned short userId,
                                               int bridgeStatus)
{
    if (cardIds.empty()) return;
    auto oneByOne = [this, userId, bridgeStatus](const std::vector<uint16_t>& ids) {
        for (uint16_t id : ids) setCardStatuesToConnected(id, userId, bridgeStatus);
    };
    // Cards with a status row get it updated, the others a new one, as the
    // single-card write does; should a statement fail, the cards it covered
    // are written one by one, which logs what still fails.
    std::set<uint16_t> withRow;
    try {
        mysqlpp::Query query = newQuery();
        query << "select card_id from wexl_card_status where card_id in (";
        streamList(query, cardIds, [](mysqlpp::Query& q, uint16_t id) { q << id; });
        query << ");";
        for (const mysqlpp::Row& row : runStored(query))
            withRow.insert(static_cast<uint16_t>(columnNumber<unsigned long>(row.at(0))));
    } catch (...) {
        // withRow may be only partly filled here, so it is not used and the full list goes through
        // the single-card write.
        oneByOne(cardIds);
        return;
    }

    std::vector<uint16_t> toInsert;
    std::vector<uint16_t> toUpdate;
    for (uint16_t id : cardIds) {
        if (withRow.count(id) != 0) {
            // The trace of the single-card write when the card has its row.
            TRACE_LOG(22, "SqlFunctiond::setCardStatuesToConnected insert catch");
            toUpdate.push_back(id);
        } else {
            toInsert.push_back(id);
        }
    }
    if (!toInsert.empty()) {
        try {
            mysqlpp::Query query = newQuery();
            query << "insert into wexl_card_status (connected_user_id,bridge_status,card_status,last_connect_time,"
                     "card_id) values ";
            streamList(query, toInsert, [userId, bridgeStatus](mysqlpp::Query& q, uint16_t id) {
                // For cards 5 and 7 with user 0 and bridge status 0 this gives
                // (0,0,1,NOW(),5),(0,0,1,NOW(),7), in the column order named above.
                q << "(" << userId << "," << bridgeStatus << "," << kCardStatusConnected << ",NOW()," << id << ")";
            });
            query << ";";
            runStored(query);
        } catch (...) {
            oneByOne(toInsert);
        }
    }
    // Has its own try block, so a failed insert that was handled card by card does not keep the
    // existing rows from being updated.
    if (!toUpdate.empty()) {
        try {
            mysqlpp::Query query = newQuery();
            query << "update wexl_card_status set connected_user_id = " << userId << ",bridge_status = "
                  << bridgeStatus << ",card_status = " << kCardStatusConnected
                  << ",last_connect_time = NOW() where card_id in (";
            streamList(query, toUpdate, [](mysqlpp::Query& q, uint16_t id) { q << id; });
            query << ");";
            runStored(query);
        } catch (...) {
            oneByOne(toUpdate);
        }
    }
}
