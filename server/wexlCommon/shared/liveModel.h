#pragma once
// The live card and resource tables of the shared state: inserting cards and
// resources and finding resources. The functions take the tables by reference
// and lock nothing; callers run them one thread at a time for a table. Ids are
// in message byte order (big-endian), as the tables' keys hold them.
#include <cstdint>
#include <map>
#include <vector>

#include "liveModelTypes.h"

// Where a re-inserted radio's live settings are written before its record is
// replaced: the database object.
class RadioSettingsStore {
public:
    virtual void UpdateRadioAdditionalSettings(uint16_t resId, uint16_t portId, uint8_t limitation,
                                               uint8_t masks) = 0;
    virtual ~RadioSettingsStore() = default;
};

namespace livemodel {
// Device types (ResRecExt::deviceType) the live model tells apart.
constexpr uint8_t kRadio = 0;
constexpr uint8_t kWorkStation = 1;
constexpr uint8_t kVoter = 9;
// The most connection ends a card's counter holds.
constexpr uint8_t kMaxCardConnections = 60;
// Radios and voters: the resources the radio-to-radio rules apply to.
inline bool isRadioKind(const ResRecExt& res)
{
    return res.deviceType == kRadio || res.deviceType == kVoter;
}
}  // namespace livemodel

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
// written through `db` first).
void insertResource(ResourceMap& resources, ResRecExt& rec, CardData* card, ResourceMap::iterator& where,
                    RadioSettingsStore* db);

// Sets `where` to the entry of `id` (end() when absent). With activeOnly 0 the
// result tells whether the entry exists; otherwise whether it exists and is active.
bool findResourceIter(ResourceMap& resources, uint16_t id, ResourceMap::iterator& where, int activeOnly);

// --- cards ---

// The first card (in table order) served on `socket` by the connection
// `connectionId`, or null: a card left on a number that another connection
// holds now is not that connection's.
CardData* findCardBySocket(CardMap& cards, int socket, uint64_t connectionId);
// The card registered on `socket` by the connection `connectionId`, or null.
CardData* cardOfConnection(const std::map<int, CardData*>& cardsBySocket, int socket, uint64_t connectionId);
// The unit of `card` is connected on `socket` (the connection `connectionId`):
// state and connected mark 1, every resource attached, counter 0. Returns 0.
int UpdateCardState(int socket, uint64_t connectionId, CardData* card);
// The card's connection counter, saturating at 60 and at 0.
void incCardTotalConNum(CardData& card);
void decCardTotalConNum(CardData& card);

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

// The ids (big-endian) of the card's active resources.
std::vector<uint16_t> activeResourceIds(const CardData& card);
