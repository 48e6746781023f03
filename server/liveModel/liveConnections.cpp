/*
 * Records and removes connection ends, keeping three places in step: the resource's own connection
 * map, its card's running total and the database rows. A connection has two ends, one in each
 * resource's map, and a call that adds or removes a connection handles only the end of the
 * resource it is given, so joining or parting both sides takes a second call with the roles and
 * indexes swapped. Both insert forms meet in one shared helper, and the removals by id look up the
 * resource before passing on to the removal by reference. Resource ids stay in network byte order
 * throughout and are converted only for the log.
 */
#include "liveConnections.h"

#include <arpa/inet.h>

#include <cstring>
#include <ctime>

#include "SqlFunctiond.h"
#include "log.h"

namespace {

using livemodel::isRadioKind;
using livemodel::kVoter;
using livemodel::kWorkStation;

constexpr size_t kUserIdChars = 15;

// Copies at most 15 characters and always terminates the 16-byte field.
void copyUserId(char (&to)[16], const char* from)
{
    // Zeroing first supplies the terminator and turns a null `from` into an empty id, which
    // recordEnd reads as "no user yet".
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
    // recordEnd applies the same two tests before it counts an end; if they differed, the card's
    // total would drift.
    if (res.card != nullptr && res.deviceType != kVoter) decCardTotalConNum(*res.card);
}

}  // namespace

// Returns 1 when no resource of the card held a connection, otherwise 0. The total is reset at
// once, so the ends are not uncounted singly. Ends that peers on other cards hold towards these
// resources are left alone.
int initCardTotalConNum(CardData& card, SqlFunctiond& db)
{
    card.totalConNum = 0;
    int noConnections = 1;
    for (auto& entry : card.resources) {
        ResRecExt& res = *entry.second;
        // Runs for a work station even when its connection map is empty, unlike the row deletion
        // below.
        if (res.deviceType == kWorkStation) db.movePstnConnectionForResource(res.resId, 0, nowWire());
        if (!res.connections.empty()) {
            noConnections = 0;
            res.connections.clear();
            db.deleteAllConnectionsForSource(res.resId, 0, nowWire());
        }
    }
    return noConnections;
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
        // The peer's end has the indexes mirrored: for resource 5 index 1 joined to peer 9 index
        // 2, this end's key is {{9,2},1} and the peer's is {{5,1},2}.
        auto reverse = peer->connections.find(
            ConKey{{res.resId, static_cast<uint8_t>(ownIndex)}, static_cast<uint8_t>(peerIndex)});
        // Only a blank user id is filled in; one already recorded on the peer's end is kept.
        if (reverse != peer->connections.end() && reverse->second.userId[0] == 0)
            copyUserId(reverse->second.userId, userId);
        TRACE_LOG(55, "wexlCommon insertConnection type %d from %d (%s) to %d (%s) cardId:%d conNum: %d", conType,
                  ntohs(res.resId), res.resName, ntohs(peer->resId), peer->resName,
                  res.card ? ntohs(res.card->cardId) : 0, res.card ? res.card->totalConNum : 0);
    }

    const ConKey key{{peerId, static_cast<uint8_t>(peerIndex)}, static_cast<uint8_t>(ownIndex)};
    // Must come before the store below. An existing key is overwritten and not counted again,
    // because its removal will uncount it only once.
    if (res.connections.find(key) == res.connections.end() && res.deviceType != kVoter && res.card != nullptr)
        incCardTotalConNum(*res.card);
    // Passes the shortened copy of the user id, so the row matches memory and a null `userId`
    // arrives as an empty string.
    db.connectionStart(res.resId, peerId, conType, end.userId, startTime, ownIndex, peerIndex, multicastType);
    res.connections[key] = end;
}

}  // namespace

void insertConnection(ResRecExt& res, ResRecExt& peer, uint8_t conType, SqlFunctiond& db, const char* userId,
                      uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB, uint8_t multicastType,
                      uint32_t callerValue, uint32_t, uint16_t, uint8_t)
{
    recordEnd(res, &peer, peer.resId, conType, db, userId, startTime, ownIndex, peerIndex, flagA, flagB,
              multicastType, callerValue);
}

// The end is recorded even when the peer is not found: -3 then reports the unknown peer, not a
// failed insert, and the stored peer pointer stays null.
int insertConnection(ResourceMap& resources, ResRecExt& res, uint16_t peerId, uint8_t conType, SqlFunctiond& db,
                     const char* userId, uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB,
                     uint8_t multicastType, uint32_t callerValue, uint32_t, uint16_t, uint8_t)
{
    ResourceMap::iterator where;
    const bool known = findResourceIter(resources, peerId, where, 1);
    recordEnd(res, known ? &where->second : nullptr, peerId, conType, db, userId, startTime, ownIndex, peerIndex,
              flagA, flagB, multicastType, callerValue);
    return known ? 0 : -3;
}

// Returns -1, changing nothing, when the end is absent or has another type; 10 when both resources
// are radios; otherwise the connection type.
int removeConnection(ResRecExt& res, uint16_t peerId, SqlFunctiond& db, uint8_t conType, uint16_t endingUser,
                     uint32_t time, int ownIndex, int peerIndex, uint8_t)
{
    auto end = res.connections.find(ConKey{{peerId, static_cast<uint8_t>(peerIndex)}, static_cast<uint8_t>(ownIndex)});
    if (end == res.connections.end() || end->second.conType != conType) {
        TRACE_LOG(51, "Remove Connection: res:%d, Ix:%d to res:%d Ix:%d conType:%d wasn't found", ntohs(res.resId),
                  ownIndex, ntohs(peerId), peerIndex, conType);
        return -1;
    }
    // Peer and result are read before the erase, which invalidates `end`. With a null peer the
    // result is the stored type.
    const ResRecExt* peer = end->second.peer;
    const int result = (isRadioKind(res) && peer != nullptr && isRadioKind(*peer)) ? 10 : end->second.conType;
    res.connections.erase(end);
    db.deleteConnectionBySourceAndDestination(res.resId, peerId, endingUser, time, ownIndex, peerIndex);
    TRACE_LOG(56, "removeConnection res:%d Ix: to res:%d Ix: conType:%d Completed", ntohs(res.resId), ntohs(peerId),
              conType);
    uncountEnd(res);
    return result;
}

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

// Hides the connection type from the caller: a removed end of type 2 gives 0, while -1 and 10 pass
// through.
int removeConnection(ResourceMap& resources, uint16_t resId, uint16_t peerId, SqlFunctiond& db, uint8_t conType,
                     uint16_t endingUser, uint32_t time, int ownIndex, int peerIndex, uint8_t last)
{
    const int result =
        removeConnectionType(resources, resId, peerId, db, conType, endingUser, time, ownIndex, peerIndex, last);
    if (result == -1 || result == 10) return result;
    return 0;
}

int removeAllResConnections(ResRecExt& res, SqlFunctiond& db, bool storedRows)
{
    TRACE_LOG(55, "removeAllResConnections res:%d", ntohs(res.resId));
    // Every removed end leaves the card's counter, as a single removal does.
    const size_t ends = res.connections.size();
    res.connections.clear();
    for (size_t i = 0; i < ends; ++i) uncountEnd(res);
    // Without stored rows only the map and the card's total change. Otherwise the result is that
    // of the PSTN move, made here for every device type.
    if (!storedRows) return 0;
    db.deleteAllConnectionsForSource(res.resId, 0, nowWire());
    return db.movePstnConnectionForResource(res.resId, 0, nowWire());
}
