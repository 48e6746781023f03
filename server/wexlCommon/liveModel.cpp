/*
 * Keeps the live picture of cards, their resources and the connections between them, and passes
 * connection changes on to the database. Resource records live in the resource map, while cards
 * and connection ends only point at them, so this code overwrites records or marks them inactive
 * in place and does not erase them from that map. Both insertConnection forms go through
 * recordEnd; removal by id first finds the active resource, then uses the per-resource form. Each
 * end is a record of its own: removing one leaves the peer's reverse end as it is.
 */
#include "liveModel.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr uint8_t kRadio = 0;
constexpr uint8_t kWorkStation = 1;
constexpr uint8_t kVoter = 9;
constexpr uint8_t kMaxCardConnections = 60;
// One less than the 16-byte field, which leaves room for the NUL.
constexpr size_t kUserIdChars = 15;

// Voters count as radios here, although they are left out of the card counters.
bool isRadioKind(const ResRecExt& res)
{
    return res.deviceType == kRadio || res.deviceType == kVoter;
}

// Copies at most 15 characters and always terminates the 16-byte field.
void copyUserId(char (&to)[16], const char* from)
{
    // Zeroing first supplies the NUL and makes a null `from` an empty id, which recordEnd
    // recognises by its first byte.
    std::memset(to, 0, sizeof(to));
    if (from != nullptr) std::memcpy(to, from, strnlen(from, kUserIdChars));
}

uint32_t nowWire()
{
    return htonl(static_cast<uint32_t>(time(nullptr)));
}

// One end leaves its resource's card counter (voters are never counted).
void uncountEnd(ResRecExt& res)
{
    if (res.card != nullptr && res.deviceType != kVoter) decCardTotalConNum(*res.card);
}
constexpr uint8_t kDefaultRadToRadLimit = 15;
constexpr uint8_t kDefaultConnectivityFlags = 1;

// Looks at bit 0 of the flags only: port 0, limit 15 and flags 3 still pass as default.
bool hasDefaultRadioSettings(const ResRecExt& radio)
{
    return radio.tsgPortId == 0 && radio.radToRadLimit == kDefaultRadToRadLimit &&
           (radio.connectivityFlags & 0x01) != 0;
}

// What a re-inserted active resource of a connected card keeps of its live record.
void keepLiveState(ResRecExt& incoming, const ResRecExt& existing, SqlFunctiond* db)
{
    // The caller assigns `incoming` over the live record afterwards, so whatever is not copied
    // here is replaced by the new data.
    incoming.connections = existing.connections;
    incoming.voterRadios = existing.voterRadios;
    incoming.keptByte = existing.keptByte;
    incoming.voterId = existing.voterId;
    // With voter id 0 these three fields are taken from the incoming record instead.
    if (existing.voterId != 0) {
        incoming.voterType = existing.voterType;
        incoming.broadcast = existing.broadcast;
        incoming.rxRelatedTransmitter = existing.rxRelatedTransmitter;
    }
    if (existing.deviceType == kRadio) {
        // Settings that differ from the defaults are also written to the database, with both ids
        // in host order. Without a database they are still kept in memory.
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

// An entry that already exists is reset in place, resource list included, so its address stays the
// same for records that point at it.
CardData& insertCard(uint16_t cardId, CardMap& cards)
{
    TRACE_LOG(50, "wexlCommon insertCard begin");
    CardData& card = cards[cardId];
    card = CardData{};
    card.cardId = cardId;
    card.onlineStatus = 0;
    // -1 is no valid descriptor, so findCardBySocket cannot match this card to an open socket.
    card.socket = -1;
    TRACE_LOG(50, "wexlCommon insertCard end");
    return card;
}

// Changes the caller's `rec` as well as the map, and leaves `where` on the stored entry. `card`
// may be null for a resource without a card.
void insertResource(ResourceMap& resources, ResRecExt& rec, CardData* card, ResourceMap::iterator& where,
                    SqlFunctiond* db)
{
    TRACE_LOG(15, "insertResource res 1 %d card %d", ntohs(rec.resId), card ? ntohs(card->cardId) : 0);
    rec.activeStatus = 1;
    rec.card = card;
    rec.attached = 1;

    where = resources.find(rec.resId);
    if (where == resources.end()) {
        TRACE_LOG(15, "The resource  %d not exist in the system", ntohs(rec.resId));
        // A radio seen for the first time starts with the defaults, whatever the caller had filled
        // in.
        if (rec.deviceType == kRadio) {
            rec.tsgPortId = 0;
            rec.radToRadLimit = kDefaultRadToRadLimit;
            rec.connectivityFlags = kDefaultConnectivityFlags;
        }
        where = resources.emplace(rec.resId, rec).first;
    } else {
        TRACE_LOG(15, "The resource %d already exist in the system", ntohs(rec.resId));
        // The old record is needed until the assignment below: first for its live state, then for
        // the card it is leaving. Live state is kept only if the card is already marked online, so
        // UpdateCardState has to come before the re-insertion for connections to survive it.
        ResRecExt& existing = where->second;
        if (card != nullptr && card->onlineStatus == 1 && existing.activeStatus == 1)
            keepLiveState(rec, existing, db);
        // A resource that moved to another card leaves the old card's map.
        if (existing.card != nullptr && existing.card != card) existing.card->resources.erase(rec.resId);
        // Assigned in place rather than erased and added again, because peers' connection ends and
        // card lists hold pointers to this entry.
        existing = rec;
    }
    // Points at the entry in the map, not at `rec`, which belongs to the caller.
    if (card != nullptr) card->resources[rec.resId] = &where->second;
}

// Go by the return value, not by `where`: for an inactive record with activeOnly set, the result
// is false although `where` points at it.
bool findResourceIter(ResourceMap& resources, uint16_t id, ResourceMap::iterator& where, int activeOnly)
{
    where = resources.find(id);
    if (where == resources.end()) return false;
    if (activeOnly != 0) return where->second.activeStatus == 1;
    return true;
}

// A linear scan in which the first match wins; null when no card has the socket.
CardData* findCardBySocket(CardMap& cards, int socket)
{
    for (auto& entry : cards)
        if (entry.second.socket == socket) return &entry.second;
    return nullptr;
}

int UpdateCardState(int socket, CardData* card)
{
    card->onlineStatus = 1;
    card->connectedMark = 1;
    card->socket = socket;
    for (auto& entry : card->resources) entry.second->attached = 1;
    // Only the counter restarts. The connection ends stay in the resources until
    // initCardTotalConNum or a removal drops them.
    card->totalConNum = 0;
    return 0;
}

void incCardTotalConNum(CardData& card)
{
    // Stops at the ceiling: with 60 counted, one more connection leaves 60.
    if (card.totalConNum < kMaxCardConnections) ++card.totalConNum;
    TRACE_LOG(55, "after incCardTotalConNum totalConNum=%d cardId=%d", card.totalConNum, ntohs(card.cardId));
}

void decCardTotalConNum(CardData& card)
{
    // The floor matters after UpdateCardState: if the counter was zeroed while a resource still
    // had 3 ends, removing them leaves it at 0.
    if (card.totalConNum > 0) --card.totalConNum;
    TRACE_LOG(55, "after decCardTotalConNum totalConNum=%d cardId=%d", card.totalConNum, ntohs(card.cardId));
}

// Drops the connections of all the card's resources and returns 1 if there were none, 0 if at
// least one resource had some.
int initCardTotalConNum(CardData& card, SqlFunctiond& db)
{
    card.totalConNum = 0;
    int noConnections = 1;
    for (auto& entry : card.resources) {
        ResRecExt& res = *entry.second;
        // Done for a work station even when it has no connection ends in memory.
        if (res.deviceType == kWorkStation) db.movePstnConnectionForResource(res.resId, 0, nowWire());
        if (!res.connections.empty()) {
            noConnections = 0;
            res.connections.clear();
            db.deleteAllConnectionsForSource(res.resId, 0, nowWire());
        }
    }
    return noConnections;
}

// The record stays in the resource map with its connections and card pointer, so peers' pointers
// to it remain valid; insertResource makes it active again.
void removeResource(ResRecExt& res)
{
    res.activeStatus = 0;
    if (res.card != nullptr) res.card->resources.erase(res.resId);
    TRACE_LOG(55, "set resource %d to not active=%d", ntohs(res.resId), res.activeStatus);
}

// Does nothing for an unknown id or a resource that is already inactive.
void removeResource(ResourceMap& resources, uint16_t id)
{
    ResourceMap::iterator where;
    if (findResourceIter(resources, id, where, 1)) removeResource(where->second);
}

void removeAllResources(ResourceMap& resources)
{
    // Walking the map is possible because removeResource erases from the card's list only. The
    // same loop over a card's own list would lose its place.
    for (auto& entry : resources) removeResource(entry.second);
}

bool checkIfLgclIndexExists(ResourceMap::iterator res, int index)
{
    // The index is narrowed to 8 bits, so 256 is looked up as 0. `res` must not be the end
    // iterator.
    return res->second.logicalIndexes.count(static_cast<uint8_t>(index)) != 0;
}

void insertResGroupData(ResourceMap& resources, uint16_t id, uint32_t groupId)
{
    auto where = resources.find(id);
    // Inactive resources are accepted; only an id missing from the map throws.
    if (where == resources.end())
        throw Cerror(0, "Insert Resource Group Data Error resource ID", "../server/wexlCommon/wexlCommon", 630);
    where->second.groups.insert(groupId);
}

int GetResRadioConnecitons(const ResRecExt& res)
{
    // Ends whose peer was unknown when they were made have a null peer and are not counted.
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
    // Skips all the lookups and formatting below when trace level 56 is off.
    if (!printingArray[56]) return;
    for (const auto& entry : resources) {
        const ResRecExt& res = entry.second;
        const CardData* card = res.card;
        char address[INET_ADDRSTRLEN] = {};
        // Without a card the address prints as 0.0.0.0.
        uint32_t ip = card ? card->cardIp : 0;
        inet_ntop(AF_INET, &ip, address, sizeof(address));
        time_t modified = res.lastModified;
        char when[32] = {};
        ctime_r(&modified, when);
        // ctime_r ends its text with a newline, which would split the trace line.
        when[strcspn(when, "\n")] = 0;
        TRACE_LOG(56, "****************************************************************");
        TRACE_LOG(56, "******** ID:%d {%s} {%s} %s  Modified:{%s} ********", res.resId, res.resName, address,
                  res.deviceType == kWorkStation ? "WS-GU" : "R-GU", when);
        TRACE_LOG(56, "pttPriority : %d, proxy name : %s, phone num : {%s} location(%g,%g)", res.pttPriority,
                  card ? card->proxyName : "", card ? card->sipPhoneName : "",
                  card ? card->location.latitude : 0.0, card ? card->location.longitude : 0.0);
        // A value-initialised territory stands in when there is no card, so the trace below needs
        // no further null checks.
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

namespace {

// The steps shared by both forms; `peer` null when the peer is unknown.
void recordEnd(ResRecExt& res, ResRecExt* peer, uint16_t peerId, uint8_t conType, SqlFunctiond& db,
               const char* userId, uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB,
               uint8_t multicastType, uint32_t callerValue)
{
    ResConData end;
    end.conType = conType;
    end.multicastConType = multicastType;
    end.callerValue = callerValue;
    end.startTime = startTime;
    copyUserId(end.userId, userId);
    end.flagA = static_cast<uint8_t>(flagA);
    end.flagB = static_cast<uint8_t>(flagB);
    end.peer = peer;

    if (peer != nullptr) {
        // The peer's end has the two sides swapped. For resource 5 index 1 connected to peer 9
        // index 2, this side's key is {{9,2},1} and the peer's is {{5,1},2}. A user id already on
        // the reverse end is kept; only an empty one is filled in.
        auto reverse = peer->connections.find(
            ConKey{{res.resId, static_cast<uint8_t>(ownIndex)}, static_cast<uint8_t>(peerIndex)});
        if (reverse != peer->connections.end() && reverse->second.userId[0] == 0)
            copyUserId(reverse->second.userId, userId);
        TRACE_LOG(55, "wexlCommon insertConnection type %d from %d (%s) to %d (%s) cardId:%d conNum: %d", conType,
                  ntohs(res.resId), res.resName, ntohs(peer->resId), peer->resName,
                  res.card ? ntohs(res.card->cardId) : 0, res.card ? res.card->totalConNum : 0);
    }

    // The key uses the peer's id, not its pointer, so an end to an unknown peer can still be found
    // and removed.
    const ConKey key{{peerId, static_cast<uint8_t>(peerIndex)}, static_cast<uint8_t>(ownIndex)};
    // Must run before the end is stored: a repeated insertion finds its key, replaces the data and
    // is not counted twice.
    if (res.connections.find(key) == res.connections.end() && res.deviceType != kVoter && res.card != nullptr)
        incCardTotalConNum(*res.card);
    // Passes the cut and terminated copy of the user id, since the `userId` argument may be null.
    db.connectionStart(res.resId, peerId, conType, end.userId, startTime, ownIndex, peerIndex, multicastType);
    res.connections[key] = end;
}

}  // namespace

// The last three parameters are unnamed and have no effect.
void insertConnection(ResRecExt& res, ResRecExt& peer, uint8_t conType, SqlFunctiond& db, const char* userId,
                      uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB, uint8_t multicastType,
                      uint32_t callerValue, uint32_t, uint16_t, uint8_t)
{
    recordEnd(res, &peer, peer.resId, conType, db, userId, startTime, ownIndex, peerIndex, flagA, flagB,
              multicastType, callerValue);
}

int insertConnection(ResourceMap& resources, ResRecExt& res, uint16_t peerId, uint8_t conType, SqlFunctiond& db,
                     const char* userId, uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB,
                     uint8_t multicastType, uint32_t callerValue, uint32_t, uint16_t, uint8_t)
{
    ResourceMap::iterator where;
    // An inactive peer is treated like an unknown one.
    const bool known = findResourceIter(resources, peerId, where, 1);
    recordEnd(res, known ? &where->second : nullptr, peerId, conType, db, userId, startTime, ownIndex, peerIndex,
              flagA, flagB, multicastType, callerValue);
    // -3 does not mean that nothing happened: the end is stored, counted and sent to the database,
    // but with a null peer.
    return known ? 0 : -3;
}

// Returns 10 when both sides are radios or voters, otherwise the connection's type, or -1 when
// nothing matched.
int removeConnection(ResRecExt& res, uint16_t peerId, SqlFunctiond& db, uint8_t conType, uint16_t endingUser,
                     uint32_t time, int ownIndex, int peerIndex, uint8_t)
{
    auto end = res.connections.find(ConKey{{peerId, static_cast<uint8_t>(peerIndex)}, static_cast<uint8_t>(ownIndex)});
    // A matching key with another connection type counts as not found, and nothing is changed.
    if (end == res.connections.end() || end->second.conType != conType) {
        TRACE_LOG(51, "Remove Connection: res:%d, Ix:%d to res:%d Ix:%d conType:%d wasn't found", ntohs(res.resId),
                  ownIndex, ntohs(peerId), peerIndex, conType);
        return -1;
    }
    const ResRecExt* peer = end->second.peer;
    // Worked out before the erase, which invalidates `end`. Type 3 between a work station and a
    // radio gives 3; between two radios it gives 10.
    const int result = (isRadioKind(res) && peer != nullptr && isRadioKind(*peer)) ? 10 : end->second.conType;
    res.connections.erase(end);
    db.deleteConnectionBySourceAndDestination(res.resId, peerId, endingUser, time, ownIndex, peerIndex);
    TRACE_LOG(56, "removeConnection res:%d Ix: to res:%d Ix: conType:%d Completed", ntohs(res.resId), ntohs(peerId),
              conType);
    uncountEnd(res);
    return result;
}

// Gives the detailed result of the per-resource removal, and -1 also when the source resource is
// inactive.
int removeConnectionType(ResourceMap& resources, uint16_t resId, uint16_t peerId, SqlFunctiond& db, uint8_t conType,
                         uint16_t endingUser, uint32_t time, int ownIndex, int peerIndex, uint8_t last)
{
    TRACE_LOG(50, "removeConnection res=%d Ix:%d to res=%d Ix:%d conType:%d", ntohs(resId), ownIndex, ntohs(peerId),
              peerIndex, conType);
    ResourceMap::iterator where;
    if (!findResourceIter(resources, resId, where, 1)) {
        TRACE_LOG(51, "Remove Connection Error unknown source resource ID:%d", ntohs(resId));
        return -1;
    }
    return removeConnection(where->second, peerId, db, conType, endingUser, time, ownIndex, peerIndex, last);
}

int removeConnection(ResourceMap& resources, uint16_t resId, uint16_t peerId, SqlFunctiond& db, uint8_t conType,
                     uint16_t endingUser, uint32_t time, int ownIndex, int peerIndex, uint8_t last)
{
    const int result =
        removeConnectionType(resources, resId, peerId, db, conType, endingUser, time, ownIndex, peerIndex, last);
    // Hides the connection type from callers: -1 and 10 pass through, while a type such as 3
    // becomes 0.
    if (result == -1 || result == 10) return result;
    return 0;
}

// Returns a copy of the ids, so a caller can remove these resources while going through them even
// though removeResource shrinks the card's list.
std::vector<uint16_t> activeResourceIds(const CardData& card)
{
    std::vector<uint16_t> ids;
    for (const auto& entry : card.resources)
        if (entry.second != nullptr && entry.second->activeStatus == 1) ids.push_back(entry.second->resId);
    return ids;
}

int removeAllResConnections(ResRecExt& res, SqlFunctiond& db, bool storedRows)
{
    TRACE_LOG(55, "removeAllResConnections res:%d", ntohs(res.resId));
    // Every removed end leaves the card's counter, as a single removal does.
    const size_t ends = res.connections.size();
    res.connections.clear();
    for (size_t i = 0; i < ends; ++i) uncountEnd(res);
    // Without storedRows only the memory and the counter change, and the result is 0; otherwise it
    // is the result of the PSTN move.
    if (!storedRows) return 0;
    db.deleteAllConnectionsForSource(res.resId, 0, nowWire());
    return db.movePstnConnectionForResource(res.resId, 0, nowWire());
}
