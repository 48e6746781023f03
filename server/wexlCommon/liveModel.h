#pragma once
// The live card and resource tables of the shared state: inserting cards and
// resources and finding resources. The functions take the tables by reference
// and lock nothing; callers run them one thread at a time for a table. Ids are
// in message byte order (big-endian), as the tables' keys hold them.
#include <cstdint>
#include <map>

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
