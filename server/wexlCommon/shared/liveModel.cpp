/*
 * Keeps the card and resource tables in step as units connect, register again and go away. The
 * tables own the records, while a card's resource map, a resource's card and connection peers are
 * plain pointers into them, so records here are overwritten in place and not erased. Inserting a
 * resource links it both ways with its card and may carry live state over from the old record;
 * removing one clears its active mark and takes it off the card. Connection lookups match a socket
 * together with its connection id.
 */
#include "liveModel.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "Cerror.h"
#include "log.h"

namespace {

using livemodel::isRadioKind;
using livemodel::kMaxCardConnections;
using livemodel::kRadio;
using livemodel::kWorkStation;

constexpr uint8_t kDefaultRadToRadLimit = 15;
constexpr uint8_t kDefaultConnectivityFlags = 1;

// Only bit 0 of the flags is looked at: port 0, limit 15 and flags 3 still count as default, so
// nothing is written to the store for them.
bool hasDefaultRadioSettings(const ResRecExt& radio)
{
    return radio.tsgPortId == 0 && radio.radToRadLimit == kDefaultRadToRadLimit &&
           (radio.connectivityFlags & 0x01) != 0;
}

// What a re-inserted active resource of a connected card keeps of its live record.
void keepLiveState(ResRecExt& incoming, const ResRecExt& existing, RadioSettingsStore* db)
{
    // Peers point back at this resource's table entry, which keeps its address, so the copied
    // connections stay valid from both ends.
    incoming.connections = existing.connections;
    incoming.voterRadios = existing.voterRadios;
    incoming.keptByte = existing.keptByte;
    incoming.voterId = existing.voterId;
    // Without a voter membership in the old record, the incoming record's own voter type,
    // broadcast and related transmitter stand.
    if (existing.voterId != 0) {
        incoming.voterType = existing.voterType;
        incoming.broadcast = existing.broadcast;
        incoming.rxRelatedTransmitter = existing.rxRelatedTransmitter;
    }
    if (existing.deviceType == kRadio) {
        // The store takes ids in host order, hence ntohs, while the record keeps the port in
        // message order. A null db skips only the write; the settings are still carried over
        // below.
        if (!hasDefaultRadioSettings(existing) && db != nullptr)
            db->UpdateRadioAdditionalSettings(ntohs(existing.resId), ntohs(existing.tsgPortId),
                                              existing.radToRadLimit, existing.connectivityFlags);
        incoming.tsgPortId = existing.tsgPortId;
        incoming.radToRadLimit = existing.radToRadLimit;
        incoming.connectivityFlags = existing.connectivityFlags;
        incoming.privateFlag = existing.privateFlag;
    }
}

}  // namespace

CardData& insertCard(uint16_t cardId, CardMap& cards)
{
    TRACE_LOG(50, "wexlCommon insertCard begin");
    // An existing entry is reset where it lies, so pointers to the card stay valid, but its
    // resource map is emptied and its resources must be entered again.
    CardData& card = cards[cardId];
    card = CardData{};
    card.cardId = cardId;
    card.onlineStatus = 0;
    card.socket = -1;
    TRACE_LOG(50, "wexlCommon insertCard end");
    return card;
}

void insertResource(ResourceMap& resources, ResRecExt& rec, CardData* card, ResourceMap::iterator& where,
                    RadioSettingsStore* db)
{
    TRACE_LOG(15, "insertResource res 1 %d card %d", ntohs(rec.resId), card ? ntohs(card->cardId) : 0);
    // These writes go to the caller's record too, and so do the defaults and kept live state
    // below.
    rec.activeStatus = 1;
    rec.card = card;
    rec.attached = 1;

    where = resources.find(rec.resId);
    if (where == resources.end()) {
        TRACE_LOG(15, "The resource  %d not exist in the system", ntohs(rec.resId));
        // Whatever port, limit and flags the caller passed for a radio new to the table are
        // replaced here.
        if (rec.deviceType == kRadio) {
            rec.tsgPortId = 0;
            rec.radToRadLimit = kDefaultRadToRadLimit;
            rec.connectivityFlags = kDefaultConnectivityFlags;
        }
        where = resources.emplace(rec.resId, rec).first;
    } else {
        TRACE_LOG(15, "The resource %d already exist in the system", ntohs(rec.resId));
        ResRecExt& existing = where->second;
        // The connected test looks at the new card, so an active resource moving to a connected
        // card keeps its live state as well. A deactivated one does not: its old connections go
        // when the record is replaced.
        if (card != nullptr && card->onlineStatus == 1 && existing.activeStatus == 1)
            keepLiveState(rec, existing, db);
        // A resource that moved to another card leaves the old card's map.
        if (existing.card != nullptr && existing.card != card) existing.card->resources.erase(rec.resId);
        // Comes after the erase above, since it overwrites the old card pointer that the erase
        // needs.
        existing = rec;
    }
    if (card != nullptr) card->resources[rec.resId] = &where->second;
}

bool findResourceIter(ResourceMap& resources, uint16_t id, ResourceMap::iterator& where, int activeOnly)
{
    where = resources.find(id);
    if (where == resources.end()) return false;
    if (activeOnly != 0) return where->second.activeStatus == 1;
    return true;
}

CardData* findCardBySocket(CardMap& cards, int socket, uint64_t connectionId)
{
    // A card on no connection holds socket -1 and connection id 0; refusing both keeps such a card
    // from matching.
    if (socket < 0 || connectionId == 0) return nullptr;
    for (auto& entry : cards)
        if (entry.second.socket == socket && entry.second.connectionId == connectionId) return &entry.second;
    return nullptr;
}

CardData* cardOfConnection(const std::map<int, CardData*>& cardsBySocket, int socket, uint64_t connectionId)
{
    auto found = cardsBySocket.find(socket);
    if (found == cardsBySocket.end() || found->second == nullptr || connectionId == 0) return nullptr;
    CardData* card = found->second;
    // The index entry alone is not enough: if socket 7 was reused, the card found under 7 may
    // still carry the earlier connection's id, and the answer is then null.
    return card->socket == socket && card->connectionId == connectionId ? card : nullptr;
}

int UpdateCardState(int socket, uint64_t connectionId, CardData* card)
{
    card->onlineStatus = 1;
    card->connectedMark = 1;
    card->socket = socket;
    card->connectionId = connectionId;
    // Only the card and its resources change here; the by-socket map that cardOfConnection reads
    // is left to the caller.
    for (auto& entry : card->resources) entry.second->attached = 1;
    card->totalConNum = 0;
    return 0;
}

void incCardTotalConNum(CardData& card)
{
    if (card.totalConNum < kMaxCardConnections) ++card.totalConNum;
    TRACE_LOG(55, "after incCardTotalConNum totalConNum=%d cardId=%d", card.totalConNum, ntohs(card.cardId));
}

void decCardTotalConNum(CardData& card)
{
    // The counter is an unsigned byte, so a decrement at 0 would wrap to 255.
    if (card.totalConNum > 0) --card.totalConNum;
    TRACE_LOG(55, "after decCardTotalConNum totalConNum=%d cardId=%d", card.totalConNum, ntohs(card.cardId));
}


void removeResource(ResRecExt& res)
{
    // The card pointer stays set after removal. Erasing from the card's map invalidates an
    // iterator standing on that entry, so don't call this while looping over card->resources.
    res.activeStatus = 0;
    if (res.card != nullptr) res.card->resources.erase(res.resId);
    TRACE_LOG(55, "set resource %d to not active=%d", ntohs(res.resId), res.activeStatus);
}

void removeResource(ResourceMap& resources, uint16_t id)
{
    ResourceMap::iterator where;
    if (findResourceIter(resources, id, where, 1)) removeResource(where->second);
}

void removeAllResources(ResourceMap& resources)
{
    // The erasing happens in the cards' maps, not in the table walked here, so this loop's
    // iterator stays valid.
    for (auto& entry : resources) removeResource(entry.second);
}

bool checkIfLgclIndexExists(ResourceMap::iterator res, int index)
{
    // The iterator must not be end(). The cast keeps the low byte, so 257 is looked up as 1.
    return res->second.logicalIndexes.count(static_cast<uint8_t>(index)) != 0;
}

void insertResGroupData(ResourceMap& resources, uint16_t id, uint32_t groupId)
{
    auto where = resources.find(id);
    if (where == resources.end())
        throw Cerror(0, "Insert Resource Group Data Error resource ID", "../server/wexlCommon/wexlCommon", 630);
    where->second.groups.insert(groupId);
}

int GetResRadioConnecitons(const ResRecExt& res)
{
    // Counts connection ends, not distinct peers: two links to one radio under different logical
    // indexes give 2.
    int count = 0;
    for (const auto& end : res.connections)
        if (end.second.peer != nullptr && isRadioKind(*end.second.peer)) ++count;
    return count;
}

void displayConnectionTable(const ResRecExt& res)
{
    for (const auto& end : res.connections)
        if (end.second.peer != nullptr)
            TRACE_LOG(56, "Connection from %s(%d) to %s(%d)\n", res.resName, res.resId, end.second.peer->resName,
                      end.first.first.first);
}

void ShowResourceData(const ResourceMap& resources)
{
    // Leaves before any address or time text is built when the trace switch is off.
    if (!printingArray[56]) return;
    for (const auto& entry : resources) {
        const ResRecExt& res = entry.second;
        const CardData* card = res.card;
        char address[INET_ADDRSTRLEN] = {};
        uint32_t ip = card ? card->cardIp : 0;
        inet_ntop(AF_INET, &ip, address, sizeof(address));
        time_t modified = res.lastModified;
        char when[32] = {};
        ctime_r(&modified, when);
        // ctime_r ends its text with a newline, which would break the log line.
        when[strcspn(when, "\n")] = 0;
        TRACE_LOG(56, "****************************************************************");
        TRACE_LOG(56, "******** ID:%d {%s} {%s} %s  Modified:{%s} ********", res.resId, res.resName, address,
                  res.deviceType == kWorkStation ? "WS-GU" : "R-GU", when);
        TRACE_LOG(56, "pttPriority : %d, proxy name : %s, phone num : {%s} location(%g,%g)", res.pttPriority,
                  card ? card->proxyName : "", card ? card->sipPhoneName : "",
                  card ? card->location.latitude : 0.0, card ? card->location.longitude : 0.0);
        // A zeroed copy stands in when the resource has no card, so the trace below needs no null
        // checks for it.
        const TerritorialResData territory = card ? card->territory : TerritorialResData{};
        TRACE_LOG(56, "#########psapID:%d,countyID:%d,regionID:%d,orgID:%d,status:%d, psap %s",
                  ntohs(territory.PSAPID), ntohs(territory.countyID), ntohs(territory.regionID),
                  ntohs(territory.orgID), res.activeStatus, card ? card->psapName : "");
        int n = 0;
        for (uint32_t group : res.groups) TRACE_LOG(56, "%d) group id: %d", ++n, group);
        displayConnectionTable(res);
        if (res.deviceType == kRadio)
            TRACE_LOG(56, "radio detials type: %d, interface: %d", res.radioType, res.radioInterface);
    }
}

std::vector<uint16_t> activeResourceIds(const CardData& card)
{
    // Returns copies of the ids, so a caller can remove resources, which edits the card's map,
    // while going through the list.
    std::vector<uint16_t> ids;
    for (const auto& entry : card.resources)
        if (entry.second != nullptr && entry.second->activeStatus == 1) ids.push_back(entry.second->resId);
    return ids;
}
