#pragma once
// The connection ends of the live resource table and the card counters they
// move: each change in memory is mirrored at once in the database.
#include <cstdint>

#include "liveModel.h"

class SqlFunctiond;

// Counter to 0; every connection of the card's resources ends in memory and
// into history, work-station resources' PSTN calls too. 1 when no resource
// had a connection, else 0.
int initCardTotalConNum(CardData& card, SqlFunctiond& db);

// --- connection ends ---
// Each connection has two ends; callers record and remove both, one call per
// end. Every end is mirrored at once in the database's active connections
// (removed ends go to the history); the memory change is made whatever the
// database answers. Start and end times are Unix seconds in message byte order;
// the user id is a user name, kept to 15 characters; endingUser is a host-order
// user id. An end counts on its resource's card (when it has one) unless the
// resource is a voter (type 9).

// Records the end at `res` towards `peer` (key ((peer, peerIndex), ownIndex));
// a repeated key overwrites without counting again.
void insertConnection(ResRecExt& res, ResRecExt& peer, uint8_t conType, SqlFunctiond& db, const char* userId,
                      uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB, uint8_t multicastType,
                      uint32_t callerValue, uint32_t, uint16_t, uint8_t);
// The same with the peer found by id: 0, or -3 when the peer is not an active
// resource (the end is then recorded without a peer).
int insertConnection(ResourceMap& resources, ResRecExt& res, uint16_t peerId, uint8_t conType, SqlFunctiond& db,
                     const char* userId, uint32_t startTime, int ownIndex, int peerIndex, char flagA, char flagB,
                     uint8_t multicastType, uint32_t callerValue, uint32_t, uint16_t, uint8_t);
// Removes the end of type `conType`: its type, 10 when both sides are radios
// or voters, or -1 when there is no such end (nothing changes).
int removeConnection(ResRecExt& res, uint16_t peerId, SqlFunctiond& db, uint8_t conType, uint16_t endingUser,
                     uint32_t time, int ownIndex, int peerIndex, uint8_t);
// As above for the active resource `resId`; -1 when there is none.
int removeConnectionType(ResourceMap& resources, uint16_t resId, uint16_t peerId, SqlFunctiond& db, uint8_t conType,
                         uint16_t endingUser, uint32_t time, int ownIndex, int peerIndex, uint8_t);
// As removeConnectionType, answering only -1, 10 or 0.
int removeConnection(ResourceMap& resources, uint16_t resId, uint16_t peerId, SqlFunctiond& db, uint8_t conType,
                     uint16_t endingUser, uint32_t time, int ownIndex, int peerIndex, uint8_t);
// Ends all of the resource's connections (its card's counter lowered per end)
// and its PSTN calls, now; returns the PSTN move's result. Without
// `storedRows` (none stored, as resourcesWithActiveRows found) only the live
// record is cleared.
int removeAllResConnections(ResRecExt& res, SqlFunctiond& db, bool storedRows = true);
