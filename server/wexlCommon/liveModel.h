#pragma once
// The live card and resource tables of the shared state: inserting cards and
// resources and finding resources. The functions take the tables by reference
// and lock nothing; callers run them one thread at a time for a table. Ids are
// in message byte order (big-endian), as the tables' keys hold them.
#include <cstdint>
#include <map>
#include <vector>

#include "liveModelTypes.h"

class SqlFunctiond;

using CardMap = std::map<uint16_t, CardData>;
using ResourceMap = std::map<uint16_t, ResRecExt>;

// Sets the card table's entry of `cardId` to a fresh record (state 0, socket
// -1, no resources), replacing any record there, and returns it.
CardData& insertCard(uint16_t cardId, CardMap& cards);

// Puts `rec` into the resource table as an active resource of `card` (may be
// null) and enters it in the card's resource map; `where` designates the entry
// afterwards. A new radio starts with the default signalling settings. An
// active resource of a connected card that is inserted again keeps its live
// connections, voter membership and radio settings (non-default settings are
// written to the database through `db` first).
void insertResource(ResourceMap& resources, ResRecExt& rec, CardData* card, ResourceMap::iterator& where,
                    SqlFunctiond* db);

// Sets `where` to the entry of `id` (end() when absent). With activeOnly 0 the
// result tells whether the entry exists; otherwise whether it exists and is active.
bool findResourceIter(ResourceMap& resources, uint16_t id, ResourceMap::iterator& where, int activeOnly);

// --- cards ---

// The first card (in table order) served on `socket`, or null.
CardData* findCardBySocket(CardMap& cards, int socket);
// The unit of `card` is connected on `socket`: state and connected mark 1,
// every resource attached, counter 0. Returns 0.
int UpdateCardState(int socket, CardData* card);
// The card's connection counter, saturating at 60 and at 0.
void incCardTotalConNum(CardData& card);
void decCardTotalConNum(CardData& card);
// Counter to 0; every connection of the card's resources ends in memory and
// into history, work-station resources' PSTN calls too. 1 when no resource
// had a connection, else 0.
int initCardTotalConNum(CardData& card, SqlFunctiond& db);

// --- resources ---

// Deactivates the resource (the record and its connections stay) and takes it
// out of its card's map. The map forms act only on active entries.
void removeResource(ResRecExt& res);
void removeResource(ResourceMap& resources, uint16_t id);
void removeAllResources(ResourceMap& resources);
// Whether the resource has logical index `index` (taken as a byte).
bool checkIfLgclIndexExists(ResourceMap::iterator res, int index);
// Adds the group to resource `id`; throws Cerror(0) when the table lacks it.
void insertResGroupData(ResourceMap& resources, uint16_t id, uint32_t groupId);
// The resource's connections to a radio or a voter in the table.
int GetResRadioConnecitons(const ResRecExt& res);
// Debug dumps under trace switch 56.
void displayConnectionTable(const ResRecExt& res);
void ShowResourceData(const ResourceMap& resources);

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
// The ids (big-endian) of the card's active resources.
std::vector<uint16_t> activeResourceIds(const CardData& card);
