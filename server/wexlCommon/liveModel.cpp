#include "liveModel.h"

#include <arpa/inet.h>

#include "SqlFunctiond.h"
#include "log.h"

namespace {

constexpr uint8_t kRadio = 0;
constexpr uint8_t kDefaultRadToRadLimit = 15;
constexpr uint8_t kDefaultConnectivityFlags = 1;

bool hasDefaultRadioSettings(const ResRecExt& radio)
{
    return radio.tsgPortId == 0 && radio.radToRadLimit == kDefaultRadToRadLimit &&
           (radio.connectivityFlags & 0x01) != 0;
}

// What a re-inserted active resource of a connected card keeps of its live record.
void keepLiveState(ResRecExt& incoming, const ResRecExt& existing, SqlFunctiond* db)
{
    incoming.connections = existing.connections;
    incoming.voterRadios = existing.voterRadios;
    incoming.keptByte = existing.keptByte;
    incoming.voterId = existing.voterId;
    if (existing.voterId != 0) {
        incoming.voterType = existing.voterType;
        incoming.broadcast = existing.broadcast;
        incoming.rxRelatedTransmitter = existing.rxRelatedTransmitter;
    }
    if (existing.deviceType == kRadio) {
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
    CardData& card = cards[cardId];
    card = CardData{};
    card.cardId = cardId;
    card.onlineStatus = 0;
    card.socket = -1;
    TRACE_LOG(50, "wexlCommon insertCard end");
    return card;
}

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
        if (rec.deviceType == kRadio) {
            rec.tsgPortId = 0;
            rec.radToRadLimit = kDefaultRadToRadLimit;
            rec.connectivityFlags = kDefaultConnectivityFlags;
        }
        where = resources.emplace(rec.resId, rec).first;
    } else {
        TRACE_LOG(15, "The resource %d already exist in the system", ntohs(rec.resId));
        ResRecExt& existing = where->second;
        if (card != nullptr && card->onlineStatus == 1 && existing.activeStatus == 1)
            keepLiveState(rec, existing, db);
        // A resource that moved to another card leaves the old card's map.
        if (existing.card != nullptr && existing.card != card) existing.card->resources.erase(rec.resId);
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
