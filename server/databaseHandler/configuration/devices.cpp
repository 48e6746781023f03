// Device configuration from the configuration tool (group 15): gateway cards
// with their resources added, modified, replaced and deleted, logical indexes,
// a free board id and the state data; a software-only position's card coming
// online with its login and going offline with its connection; and the
// resources of a card told to the remote users reached through other cards.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "msgCards.h"
#include "msgDevice.h"
#include "msgTerritory.h"
#include "omcMsgProcess.h"
#include "radioResData.h"
#include "sharedHelpers.h"
#include "stateDataRecord.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessDevices";

// Card fields of a device message (offsets from the message start).
constexpr size_t kResultAt = 8;
// Card ids are kept as they travel, big-endian, and are the keys of the card map in that form;
// ntohs is applied only for texts and for calls that take the plain number. Card 258 arrives as
// bytes 01 02: on a little-endian host the raw key is 513, and ntohs gives 258 again. Mixing the
// two forms finds the wrong card or none.
constexpr size_t kCardIdAt = 13;
constexpr size_t kProxyNameAt = 15;
// Two doubles: latitude at 115 and longitude at 123, ending where the address starts at 131.
constexpr size_t kLocationAt = 115;
constexpr size_t kCardIpAt = 131;
constexpr size_t kTerritoryAt = 135;
constexpr size_t kVersionTextAt = 143;
constexpr size_t kReleaseTimeAt = 163;
constexpr size_t kParamsVersionAt = 375;
constexpr size_t kParamsTimeAt = 377;
constexpr size_t kGuNameAt = 1703;
constexpr size_t kGuNameLen = 20;

constexpr int8_t kDatabaseFailure = -2;  // 254 on the wire
constexpr uint8_t kCardDeleted = 2;
constexpr uint8_t kVoter = 9;
constexpr uint8_t kWorkStation = 1;

// The card id is the last field: two bytes at 12 end the message at 14.
constexpr size_t kDeleteLen = 14;
constexpr size_t kDeleteCardAt = 12;
constexpr size_t kStateReplyLen = 126;
constexpr size_t kLgclResultAt = 112;
constexpr size_t kLgclCountAt = 113;
constexpr size_t kLgclRecordsAt = 114;
constexpr uint8_t kFreeBoardId = 53;
constexpr uint8_t kStateDataId = 21;
constexpr uint8_t kAddDevice = 2;
constexpr uint8_t kDeleteDevice = 0;
// HandleUpdateDevice serves this id too; only this one makes it delete another card that holds the
// address.
constexpr uint8_t kReplaceDevice = 25;

constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceConfig = 5;
constexpr int kAlarmAdded = 38;
constexpr int kAlarmModified = 39;
constexpr int kAlarmRemoved = 40;

constexpr uint8_t kGroupBoardControl = 5;
constexpr uint8_t kCardRefused = 10;
constexpr size_t kRefusalLen = 9;

// A message's device (card) fields, in a full-size copy of the message.
wire::Writer deviceBytes(AddModifyDeviceConfMsg& msg) { return wire::Writer(&msg, sizeof(msg)); }

// The records a device message both counts and carries.
unsigned int recordsCarried(const AddModifyDeviceConfMsg& msg, unsigned short length)
{
    // The announced count, the array size and the bytes received each bound the result, and a
    // partial record at the end does not count. With 144-byte records, a message that ends 300
    // bytes after the start of the records has room for 2, even if it announces 5.
    const size_t first = offsetof(AddModifyDeviceConfMsg, resources);
    if (length <= first) return 0;
    const size_t room = (length - first) / sizeof(AddModifyResourcesConfig);
    return static_cast<unsigned int>(std::min<size_t>({msg.resourcesAmount, MAX_RESOURCE_ON_BOARD, room}));
}

// Every slot "not stored" until the database writer says otherwise.
void markRecordsNotStored(AddModifyDeviceConfMsg& msg)
{
    // Later steps take a result of 0 as the sign of a stored record: InsertResourceList puts only
    // those into memory, and HandleUpdateDevice keeps only those from being ended.
    for (AddModifyResourcesConfig& record : msg.resources) record.result = kDatabaseFailure;
}

// A text field of a device message into a live-model field, as the database
// keeps it (storedText), cut at a character to what the field holds.
template <size_t N, size_t M>
void putStoredText(char (&to)[N], const char (&field)[M])
{
    ::putStoredText(to, N, field, M);
}

// The card a stored device lands on: found or created; a deleted one starts
// again offline.
CardData& cardToStore(CardMap& cards, uint16_t cardId)
{
    auto found = cards.find(cardId);
    if (found == cards.end()) return insertCard(cardId, cards);
    CardData& card = found->second;
    // A card with another status keeps its status and socket, so rewriting the configuration of a
    // connected card does not take it offline.
    if (card.onlineStatus == kCardDeleted) {
        card.onlineStatus = 0;
        card.socket = -1;
    }
    return card;
}

}  // namespace

// --- live tables ---

void COMCMsgProcess::InsertResource(ClientData&, AddModifyResourcesConfig& record, CardData* card)
{
    // The resource is built complete in a local record and then handed to insertResource with its
    // card. Its id stays in wire order, as the resource map is searched with it. Logical indexes
    // are not part of this record; updateResRecExtlgclMap sets them.
    ResRecExt res;
    res.resId = record.id;
    putStoredText(res.resName, record.name);
    res.deviceType = record.type;
    res.pttPriority = record.pttPriority;
    // Type 0 is a radio, and only then are the radio details read. For the other types the
    // record's SIP number becomes the card's, so with several such records on one card the last
    // one stands.
    if (record.type == 0) {
        ResourceRadioDetails details;
        std::memcpy(&details, &record.radioDetails, sizeof(details));
        res.radioType = details.radioType;
        res.radioInterface = static_cast<uint8_t>(details.radioInterface);
        res.radioEncrypted = details.radioNetEncrypted;
        res.audioRecognitionMode = details.audioRecognitionMode;
        res.pttMode = details.pttMode;
        res.rfMode = details.rfMode;
        res.radioFlags = details.flags;
        res.silenceMs = details.silenceMs;
        res.crossMuteTableIdx = details.crossMuteTableIdx;
    } else if (card != nullptr) {
        putStoredText(card->sipPhoneName, record.sipPhoneNum);
    }
    // The count is big-endian: unswapped, a count of 3 would read as 50331648 on a little-endian
    // host. The bound keeps the loop inside the record's array whatever the count says.
    const uint32_t groups = std::min<uint32_t>(ntohl(record.groups.groupsNum), MAX_GROUPS_PER_RESOURCE);
    for (uint32_t i = 0; i < groups; ++i) {
        const uint32_t group = wire::Reader(&record, sizeof(record))
                                   .record(offsetof(AddModifyResourcesConfig, groups) +
                                               offsetof(ResourceGroupList, groupIds),
                                           sizeof(uint32_t), i)
                                   .raw32(0);
        // All ones looks the same in either byte order, so the raw value can be tested before it
        // is converted. The loop goes on after such a slot, since a used one may follow it.
        if (group == 0xFFFFFFFFu) continue;  // an empty slot
        res.groups.insert(ntohl(group));
    }
    res.lastModified = static_cast<uint32_t>(time(nullptr));
    TRACE_LOG(15, "COMCMsgProcess::InsertResource res id %d type %d", ntohs(res.resId), res.deviceType);
    ResourceMap::iterator where;
    insertResource(m_commonData.resourceMap, res, card, where, &m_database);
}

// Brings the live card in line with what the database has just stored, so it is called only after
// the writer returned 0. The whole struct is read, not just the received length: msg must lie in a
// full-size buffer, as the zero-filled copies of both callers do.
void COMCMsgProcess::InsertResourceList(ClientData& client, AddModifyDeviceConfMsg* msg, char* psapName)
{
    const wire::Reader in(msg, sizeof(*msg));
    const uint16_t cardId = in.raw16(kCardIdAt);
    CardData* card = &cardToStore(m_commonData.cardMap, cardId);
    card->cardId = cardId;
    card->cardIp = in.raw32(kCardIpAt);
    card->lastModified = static_cast<uint32_t>(time(nullptr));
    in.copy(kLocationAt, &card->location.latitude, sizeof(double));
    in.copy(kLocationAt + sizeof(double), &card->location.longitude, sizeof(double));
    const std::string proxy = in.text(kProxyNameAt, sizeof(card->proxyName) - 1);
    // Clearing the field first ends the name with a NUL, since the text read is at least one byte
    // shorter than the field; it also removes the rest of a longer old name.
    std::memset(card->proxyName, 0, sizeof(card->proxyName));
    std::memcpy(card->proxyName, proxy.data(), proxy.size());
    // Copies the full field without looking for the end of the text, so the caller's buffer must
    // be at least as large as the card's field and already zero-filled behind the name.
    std::memcpy(card->psapName, psapName, sizeof(card->psapName));
    // Taken over as raw bytes, so the ids in it stay in wire order, the same form
    // InsertSWGUResourceList gives them.
    in.copy(kTerritoryAt, &card->territory, sizeof(card->territory));

    // Only the records the message counts, and of those the ones stored.
    const unsigned int records = std::min<unsigned int>(msg->resourcesAmount, MAX_RESOURCE_ON_BOARD);
    for (unsigned int i = 0; i < records; ++i) {
        AddModifyResourcesConfig& record = msg->resources[i];
        if (record.result != 0) continue;
        InsertResource(client, record, card);
    }
}

// Carries logical indexes into memory after the database has accepted them. A resource that is not
// in the live map is logged and skipped, and the remaining records are still applied.
void COMCMsgProcess::updateResRecExtlgclMap(const sOneResourceShortLgclDescr* records, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i) {
        const sOneResourceShortLgclDescr& record = records[i];
        const uint16_t resId = record.resId;
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 0)) {
            TRACE_LOG(51, "updateResRecExtlgclMap have not found resource Id:(%d)", ntohs(resId));
            continue;
        }
        ResRecExt& res = where->second;
        // The new list replaces the old one, it is not merged: a record with 0 entries leaves the
        // resource without logical indexes. If two entries name the same index, the later alias
        // stays.
        res.logicalIndexes.clear();
        const unsigned int entries = std::min<unsigned int>(record.entriesNum, MAX_LGCL_INDEXES_PER_RES);
        for (unsigned int e = 0; e < entries; ++e)
            res.logicalIndexes[record.entries[e].logicalIndex] =
                wire::fieldText(record.entries[e].alias);
        res.lastModified = static_cast<uint32_t>(time(nullptr));
    }
}

// Deletes a card from the database and then from the live tables. The id is in wire order. Returns
// the socket the card had, which may itself be no valid one, or -1 when memory holds no such card;
// in that case the database deletion has still been done.
int COMCMsgProcess::DeleteWexlDevice(ClientData& client, unsigned short cardId)
{
    // Throws on a database failure: memory keeps the card then.
    m_database.deleteCardFromDB(cardId, static_cast<uint16_t>(client.connectedUser.getUserID()), 1);
    auto found = m_commonData.cardMap.find(cardId);
    if (found == m_commonData.cardMap.end()) {
        TRACE_LOG(51, "COMCMsgProcess::DeleteWexlDevice no internal data for card %d", ntohs(cardId));
        return -1;
    }
    CardData& card = found->second;
    // Collected first: deactivating a resource takes it out of the card's map.
    std::vector<ResRecExt*> resources;
    for (auto& entry : card.resources)
        if (entry.second != nullptr) resources.push_back(entry.second);
    for (ResRecExt* res : resources) {
        // Its conferences and links end whatever the other side's card is
        // doing; then its voter links.
        endDeletedResource(*res, client);
        if (res->deviceType != kWorkStation) removeRadioFromVoter(res->resId, client);
        if (res->deviceType == kVoter) continue;  // ended above, with its members
        removeResource(*res);
    }
    // Kept now because the field is cleared below; HandleDeleteDevice needs it to tell the card
    // that it was refused.
    const int socket = card.socket;
    // The card's connection stays open but is no card any more: it loses the
    // card's sets, rows and identity, and the idle rule ends it unless it
    // says who it is anew.
    unbindCardConnections(card, true);
    // Nothing asked of the card is awaited any more, on any connection.
    m_commonData.awaitedAnswers.forgetCard(card.cardId);
    // The entry stays in the map, marked as deleted, instead of being erased. Code that walks or
    // searches the map has to look at the status; cardToStore takes the entry back into use when
    // the same id is stored again.
    card.onlineStatus = kCardDeleted;
    card.socket = -1;
    card.connectedMark = 0;
    card.ipChanged = 0;
    return socket;
}

// --- handlers ---

int COMCMsgProcess::HandleAddDevice(ClientData& client, char* message, unsigned short length)
{
    CheckAddModifyDeviceMsgValidity(message, length, client.ACPMsgVer.version);
    // A zero-filled, full-size copy: code that views it as the whole struct reads zeros behind a
    // short message, and the results are written here and not into the received bytes. The copy
    // below needs a length of at most MAX_MSG_LEN.
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddModifyDeviceConfMsg*>(buffer);
    wire::Writer device = deviceBytes(msg);
    DumpAddDeviceMsg(msg);
    const uint16_t cardId = device.raw16(kCardIdAt);
    const uint16_t userId = static_cast<uint16_t>(client.connectedUser.getUserID());
    char psapName[24] = {};
    // Has to come before the database work: if the writer throws or leaves a record out, that
    // record goes back to the client with -2 instead of whatever the request held there.
    markRecordsNotStored(msg);
    // The release name's field ends where the release time starts.
    const std::string release = device.text(kVersionTextAt, kReleaseTimeAt - kVersionTextAt);

    int8_t result = 0;
    try {
        // Both writes share one try block, so a failure in either gives result -2 and leaves the
        // live tables untouched. This call takes the plain card number, hence ntohs.
        m_database.insertWexlCardVersionsIntoDB(ntohs(cardId), -1, device.u16(kParamsVersionAt), release.c_str(),
                                                device.u32(kReleaseTimeAt), device.u32(kParamsTimeAt));
        result = m_database.insertCardAndResourcesToDB(&msg, length, psapName, userId);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = kDatabaseFailure;
    }
    device.u8(kResultAt, static_cast<uint8_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, kAddDevice, MSG_PEER_ACP);
    // Only a stored card enters the live tables. Which of its resources follow depends on the
    // per-record results the writer left in msg, the same ones the client sees in the answer.
    if (result == 0) InsertResourceList(client, &msg, psapName);
    // The answer has the length of the request, so the zero padding of the larger buffer is not
    // sent.
    sendMessage(client.socket, buffer, length, false);
    if (result != 0) return 0;

    char region[24] = {};
    // At most 20 bytes are taken, so a name that fills its field without a NUL still ends there.
    const std::string psap(psapName, strnlen(psapName, 20));
    m_database.getRegionByPSAP(psap, region, sizeof(region));
    targetConfigDetector().fillWEXLAlarm(kAlarmAdded, cardId, 0, kLevel, kSourceConfig,
                                         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> was added to the system by "
                                         "user %s",
                                         device.text(kGuNameAt, kGuNameLen).c_str(), ntohs(cardId), psap.c_str(),
                                         region, client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// Serves both modify and replace; the id of the request decides which, and the answer goes back
// under the same id. The database is rewritten first. Only if that succeeds are dropped resources
// ended in memory and the remaining ones inserted, so after a failed rewrite the card's own live
// entry stays as it was.
int COMCMsgProcess::HandleUpdateDevice(ClientData& client, char* message, unsigned short length)
{
    CheckAddModifyDeviceMsgValidity(message, length, client.ACPMsgVer.version);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddModifyDeviceConfMsg*>(buffer);
    wire::Writer device = deviceBytes(msg);
    DumpAddDeviceMsg(msg);
    const uint8_t id = msg.header.MsgID;
    const uint16_t cardId = device.raw16(kCardIdAt);
    const uint16_t userId = static_cast<uint16_t>(client.connectedUser.getUserID());
    char psapName[24] = {};
    const unsigned int carried = recordsCarried(msg, length);
    markRecordsNotStored(msg);

    int8_t result = 0;
    std::set<uint16_t> removed;
    try {
        if (id == kReplaceDevice) {
            // Another card on the address gives way; the card replaced is
            // rewritten below, not deleted.
            const uint16_t holder = m_database.getCardByIP(device.raw32(kCardIpAt));
            // getCardByIP gives a plain number with 0 for no card, while cardId is in wire order,
            // so the holder is converted before the two are compared. Without htons, the card
            // being replaced would look like a different one on a little-endian host and be
            // deleted.
            if (holder != 0 && htons(holder) != cardId) DeleteWexlDevice(client, htons(holder));
        }
        uint8_t hwType = 0;
        bool hwKnown = false;
        {
            // 0xFF stands for "no type read". If the call leaves it in place, hwKnown stays false
            // and no hardware type is written back after the update.
            uint8_t read = 0xFF;
            m_database.getCardHWType(read, cardId);
            if (read != 0xFF) {
                hwType = read;
                hwKnown = true;
            }
        }
        // Read before the card is rewritten and written back after it, like the hardware type.
        // Read later, these would be the values the rewrite left and not the ones to preserve.
        RadioResData radios[RADIO_RES_DATA_ENTRIES] = {};
        m_database.getRadioResdata(radios, cardId);
        // Fills `removed` with resource ids and sets the result of each record it stores; the
        // steps below need both.
        result = m_database.updateWEXLCardInTheDB(removed, cardId, &msg, length, psapName, userId);
        if (result == 0) {
            m_database.setRadioResdata(radios);
            if (hwKnown) m_database.setCardHWType(hwType, cardId);
        }
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = kDatabaseFailure;
    }
    device.u8(kResultAt, static_cast<uint8_t>(result));

    if (result == 0) {
        // An id that the message stored again is not a removed one. With `removed` holding 7 and 9
        // and a stored record for 9, only 7 is ended below. A record that was not stored does not
        // save its id. Both sides hold ids in wire order.
        for (unsigned int i = 0; i < carried; ++i)
            if (msg.resources[i].result == 0) removed.erase(msg.resources[i].id);
        for (uint16_t resId : removed) {
            ResourceMap::iterator where;
            // An id unknown to memory is passed over as a whole, including the two connection
            // deletions in the database below.
            if (!findResourceIter(m_commonData.resourceMap, resId, where, 0)) continue;
            // Conferences and links are ended while the resource is still in the map, because they
            // are reached through its record. The removal comes last; after it `where` must not be
            // used.
            endDeletedResource(where->second, client);
            m_database.removeResBSIConnections(resId);
            m_database.removeResPSTN2RadioConnections(resId);
            removeRadioFromVoter(resId, client);
            removeResource(m_commonData.resourceMap, resId);
        }
        InsertResourceList(client, &msg, psapName);
        noteAddressConfirmed(cardId, device.raw32(kCardIpAt));
    }
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result != 0) return 0;

    char region[24] = {};
    const std::string psap(psapName, strnlen(psapName, 20));
    m_database.getRegionByPSAP(psap, region, sizeof(region));
    targetConfigDetector().fillWEXLAlarm(kAlarmModified, cardId, 0, kLevel, kSourceConfig,
                                         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> was modified by user %s",
                                         device.text(kGuNameAt, kGuNameLen).c_str(), ntohs(cardId), psap.c_str(),
                                         region, client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// Answers the client, then tells the removed card and everyone else. Returns the socket of the
// removed card when it had one, otherwise 0, also after a database failure, which the client
// learns from the result byte.
int COMCMsgProcess::HandleDeleteDevice(ClientData& client, char* message, unsigned short length)
{
    // Another length is refused by exception before anything is read or deleted; the fixed-size
    // copy below relies on this.
    if (length != kDeleteLen) throw Cerror(0, "Error Delete Device Message length", kSourceName, __LINE__);
    char buffer[kDeleteLen];
    std::memcpy(buffer, message, kDeleteLen);
    wire::Writer request(buffer, sizeof(buffer));
    const uint16_t cardId = request.raw16(kDeleteCardAt);

    char ip[20] = {};
    char psap[24] = {};
    char region[24] = {};
    // The names for the alarm are collected before the deletion, while the card's rows still
    // exist; the live name is taken early for the same reason. This call wants the plain card
    // number.
    m_database.getRegionPSAP(ntohs(cardId), ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
    std::string guName = "N/A";
    auto found = m_commonData.cardMap.find(cardId);
    const bool inMemory = found != m_commonData.cardMap.end();
    if (inMemory) guName = wire::fieldText(found->second.cardName);

    int socket = -1;
    int8_t result = 0;
    try {
        // The connections go before the card. If one of these calls throws, DeleteWexlDevice is
        // not reached and the card stays in memory.
        m_database.DeleteAllPreviousBSIConnections(cardId);
        m_database.DeleteAllPreviousRtpConnections(cardId);
        socket = DeleteWexlDevice(client, cardId);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "DeleteWexlDevice - WEXL-DEVICE: %d was not deleted", ntohs(cardId));
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = kDatabaseFailure;
    }
    request.u8(kResultAt, static_cast<uint8_t>(result));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_CONFIG_WEXL_SYS, kDeleteDevice, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, kDeleteLen, false);
    // A card that only the database knew is answered with result 0 but raises no alarm and no
    // routing update, as no live entry has changed.
    if (result != 0 || !inMemory) return 0;

    // DeleteWexlDevice leaves the card's connection open, so the refusal can still be sent on the
    // socket it returned. A value of 0 or -1 means there was none.
    if (socket > 0) {
        char refusal[kRefusalLen] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(refusal), kGroupBoardControl, kCardRefused, MSG_PEER_DA_OR_GU);
        sendMessage(socket, refusal, kRefusalLen, false);
    }
    targetConfigDetector().fillWEXLAlarm(kAlarmRemoved, cardId, 0, kLevel, kSourceConfig,
                                         "GU Name <%s> GU Id<%d>, PSAP<%s> in Region<%s> was removed from the system "
                                         "by user %s",
                                         guName.c_str(), ntohs(cardId), psap, region, client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return socket > 0 ? socket : 0;
}

int COMCMsgProcess::HandleGetStateData(ClientData& client, char* message, unsigned short length)
{
    ValidateStateDataMsg(message, length);
    // The kind of peer that asked becomes the destination of the reply, so the answer is not tied
    // to one type of client.
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    char reply[kStateReplyLen] = {};
    StateData state{};
    if (m_database.FillStateData(state) != 0) {
        // The reply says what is known; the stored state (named in every
        // trap) stays as it was loaded.
        state = StateData{};
        // Seven letters without a NUL: the end of the text comes from the fresh record assigned
        // just above, which also drops anything a failed read had partly filled in.
        std::memcpy(state.stateName, "Florida", 7);
    }
    // The state follows the header directly, so header and StateData together must fit into the
    // 126 bytes of the reply.
    wire::Writer(reply, sizeof(reply)).bytes(sizeof(WEXLCHeader), &state, sizeof(state));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_CONFIG_WEXL_SYS, kStateDataId, source);
    sendMessage(client.socket, reply, kStateReplyLen, false);
    return 0;
}

int COMCMsgProcess::HandleAddModifyDeviceLgclConf(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddModifyDeviceLgclConfMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    wire::Writer frame(buffer, sizeof(buffer));
    // The count byte is limited to the records that really arrived: 5 announced with room for 3
    // gives 3. The length must be at least 114, since the subtraction is unsigned and would wrap
    // below that.
    const unsigned int count =
        std::min<unsigned int>(frame.u8(kLgclCountAt),
                               static_cast<unsigned int>((length - kLgclRecordsAt) / sizeof(sOneResourceShortLgclDescr)));
    // Copied out of the packed message: the records are read as a whole.
    std::vector<sOneResourceShortLgclDescr> records(count);
    if (count > 0) frame.copy(kLgclRecordsAt, records.data(), count * sizeof(sOneResourceShortLgclDescr));
    int result = 0;
    // Three cases: a count of 0 is answered with 0 and touches nothing; a count above 0 with no
    // complete record in the message gives -3, which is 253 in the result byte; otherwise the
    // database decides, and memory follows only when it returned 0.
    if (frame.u8(kLgclCountAt) > 0) {
        result = count == 0 ? -3 : m_database.AddModifyDeviceLgclConfToDB(records.data(), static_cast<uint8_t>(count));
        if (result == 0) updateResRecExtlgclMap(records.data(), count);
    }
    frame.u8(kLgclResultAt, static_cast<uint8_t>(result));
    // The group, id and source are read from the received message, while FillMsgHeader writes the
    // header of the copy; the reply thus keeps the request's group and id and goes back to its
    // source.
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), header->groupID, header->MsgID, header->msgSrc);
    sendMessage(client.socket, buffer, length, false);
    return 0;
}

int COMCMsgProcess::HandleGetFreeBoardId(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateGetFreeBoardIdMsg(message, length) (the check of its row).
    sFreeBoardIDMsg msg;
    // Needs a request of at least sizeof(msg) bytes. The database call works on this separate
    // struct, and its content is copied back over the request afterwards.
    std::memcpy(&msg, message, sizeof(msg));
    m_database.GetFreeBoardId(msg);
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, kFreeBoardId, MSG_PEER_ACP);
    // The result byte only: the id follows it directly.
    msg.result = 0;
    // Answered in the request, at its length: a longer request keeps its own
    // bytes behind the answer (the check has seen at least sizeof(msg)).
    std::memcpy(message, &msg, sizeof(msg));
    sendMessage(client.socket, message, length, false);
    return 0;
}

// Takes a software-only position offline when its connection ends. Unlike in DeleteWexlDevice, the
// card id is a plain number here and is swapped for the map search. Only status and socket change:
// the card and its resources stay in memory for the next login.
void COMCMsgProcess::HandleDisconnectSWGU(unsigned short cardId, uint32_t userId, int socket, const char* userName)
{
    // An id of 0 means the caller does not know the card; it is then looked up by user and socket.
    // If that gives 0 as well, there is no card to turn off.
    if (cardId == 0) cardId = m_database.getResId(userId, socket);
    if (cardId == 0) return;
    auto found = m_commonData.cardMap.find(htons(cardId));
    if (found == m_commonData.cardMap.end()) return;
    TRACE_LOG(51, "turning SW ONLY %d to OFFLINE (user %s)", cardId, userName != nullptr ? userName : "");
    found->second.onlineStatus = 0;
    found->second.socket = -1;
}

// --- software-only positions ---

namespace {

// Fields of the software-only login reply (offsets from the message start).
constexpr size_t kSwReplyLen = sizeof(TCPSWOnlyDispModifyParamsMsg);  // 3910
constexpr size_t kSwResultAt = 12;
constexpr size_t kSwCardIdAt = 22;
constexpr size_t kSwGuNameAt = 24;
constexpr size_t kSwPsapAt = 44;
constexpr size_t kSwCountyAt = 64;
constexpr size_t kSwRegionAt = 66;
constexpr size_t kSwOrgAt = 70;
// Latitude at 72 and longitude at 80 end at 88, where the four-byte group count stands; the group
// ids follow from 92, four bytes each.
constexpr size_t kSwLocationAt = 72;
constexpr size_t kSwGroupCountAt = 88;
constexpr size_t kSwGroupIdsAt = 92;
// The position's id a second time: the card and its one work-station resource share a number, so
// InsertSWGUResourceList can take this field as the card id.
constexpr size_t kSwResIdAt = 3727;
constexpr size_t kSwResNameAt = 3729;
constexpr size_t kSwSipPhoneAt = 3749;
// The name at 24 ends at the PSAP at 44, and that one at the county at 64, so a text read must
// stop after 20 bytes even without a NUL.
constexpr size_t kSwTextLen = 20;
// The offsets above are plain numbers. These checks stop the build if the struct's size or the
// fields they name move, instead of letting wrong bytes go out.
static_assert(kSwReplyLen == 3910, "wire size");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params) + offsetof(sSWOnlyDispatchModifyParameters, latitude) ==
                  kSwLocationAt,
              "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params) + offsetof(sSWOnlyDispatchModifyParameters, groupCount) ==
                  kSwGroupCountAt,
              "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params) +
                      offsetof(sSWOnlyDispatchModifyParameters, positionIdAgain) ==
                  kSwResIdAt,
              "wire offset");
static_assert(offsetof(AddModifyResourcesConfig, sipPhoneNum) == 123 && sizeof(AddModifyResourcesConfig) == 144,
              "record layout");

constexpr size_t kRecordMarkAt = 107;  // set on the position's own resource
constexpr uint8_t kSwOnlyHwByte = 4;
constexpr uint8_t kCardConnected = 1;
constexpr unsigned char kSourceConnect = 0;
constexpr int kAlarmConnected = 73;
constexpr unsigned char kDestSwOnly = 9;

// 23/0 with the resources of a card, as the address updates of gateways.
constexpr size_t kRemoteCountAt = 33;
constexpr size_t kRemoteHead = 35;
// Two bytes of card id, two of resource id and four of address; the last four bytes of the record
// stay zero.
constexpr size_t kRemoteRecordLen = 12;
constexpr size_t kRemoteRecords = 400;
constexpr size_t kRemoteMsgLen = kRemoteHead + kRemoteRecords * kRemoteRecordLen;  // 4835
static_assert(kRemoteMsgLen == 4835 && kRemoteMsgLen <= MAX_MSG_LEN, "wire size");
constexpr uint8_t kGroupSystemUpdates = 23;

// The position's work-station resource, as the card writer stores it.
AddModifyResourcesConfig positionResource(const wire::Reader& in)
{
    AddModifyResourcesConfig record;
    // Fields not set below, the result among them, are zero when the record goes to the database
    // writer.
    std::memset(&record, 0, sizeof(record));
    wire::Writer out(&record, sizeof(record));
    record.type = kWorkStation;
    out.raw16(offsetof(AddModifyResourcesConfig, id), in.raw16(kSwResIdAt));
    in.copy(kSwResNameAt, record.name, sizeof(record.name));
    // The copy fills the whole field, so the last byte is given up for the NUL: a name that uses
    // the full length loses its final character. The SIP number is treated in the same way.
    record.name[sizeof(record.name) - 1] = '\0';
    // The profile never names more groups than its array holds; the count read
    // is bounded again all the same.
    const uint32_t groups = std::min<uint32_t>(in.u32(kSwGroupCountAt), MAX_USER_GROUPS_ON_POSITION);
    const size_t groupsAt = offsetof(AddModifyResourcesConfig, groups);
    const size_t idsAt = groupsAt + offsetof(ResourceGroupList, groupIds);
    // Written big-endian, as InsertResource expects to convert it. The bounded count is stored,
    // not the one read from the profile.
    out.u32(groupsAt + offsetof(ResourceGroupList, groupsNum), groups);
    // Copies the ids in wire order. MAX_USER_GROUPS_ON_POSITION must not exceed
    // MAX_GROUPS_PER_RESOURCE, or this loop would write past the record's group list.
    for (uint32_t i = 0; i < groups; ++i) out.raw32(idsAt + 4 * i, in.record(kSwGroupIdsAt, 4, i).raw32(0));
    // Unused slots are set to all ones, which InsertResource skips; left at zero they could be
    // taken for group 0. With 3 groups, slots 0 to 2 hold ids and the slots from 3 on hold
    // 0xFFFFFFFF.
    for (uint32_t i = groups; i < MAX_GROUPS_PER_RESOURCE; ++i) out.fill(idsAt + 4 * i, 4, 0xFF);
    out.u8(kRecordMarkAt, 1);
    in.copy(kSwSipPhoneAt, record.sipPhoneNum, sizeof(record.sipPhoneNum));
    record.sipPhoneNum[sizeof(record.sipPhoneNum) - 1] = '\0';
    return record;
}

}  // namespace

// Brings a software-only position online from a filled login reply. The mode message goes out
// first, then the card and its resource are stored and the reply carries the result. Live tables,
// connected status, alarm and routing updates follow only on success. Returns 0 or the error, and
// writes the result into the caller's msg.
int COMCMsgProcess::FillAndSendTCPSWOnlyDispConfigMsg(ClientData& client, TCPSWOnlyDispModifyParamsMsg& msg)
{
    char* raw = reinterpret_cast<char*>(&msg);
    wire::Writer frame(&msg, sizeof(msg));
    const std::string psapName = frame.text(kSwPsapAt, kSwTextLen);
    char region[24] = {};
    m_database.getRegionByPSAP(psapName, region, sizeof(region));
    prepareAndSendOmcMode(client.socket, 0, kDestSwOnly);

    AddModifyResourcesConfig record = positionResource(frame);
    const uint32_t userId = static_cast<uint32_t>(client.connectedUser.getUserID());
    const std::string peer = dottedAddress(client.clientIp);
    uint16_t wireResult;
    try {
        wireResult = static_cast<uint16_t>(m_database.insertSWGUAndResourceToDB(record, msg, peer.c_str(), userId));
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        wireResult = htons(static_cast<uint16_t>(static_cast<int16_t>(kDatabaseFailure)));
    }
    // The writer's result is already in wire order, so it is stored raw and read back converted. A
    // database failure of -2 stands as bytes FF FE at 12 and 13, and the signed cast turns the
    // 65534 read there into -2 again.
    frame.raw16(kSwResultAt, wireResult);
    const int result = static_cast<int16_t>(frame.u16(kSwResultAt));

    if (result != 0) {
        TRACE_LOG(21, "modifyParamsMsg.errorType=%d", result);
        const uint8_t group = frame.u8(offsetof(WEXLCHeader, groupID));
        const uint8_t id = frame.u8(offsetof(WEXLCHeader, MsgID));
        // The header is refilled as it was: to the position (its
        // destination byte), never to the server's own source byte.
        const uint8_t dest = frame.u8(offsetof(WEXLCHeader, msgDest));
        FillMsgHeader(msg.header, group, id, dest);
        sendMessage(client.socket, raw, static_cast<uint16_t>(kSwReplyLen), false);
        return result;
    }

    sendMessage(client.socket, raw, static_cast<uint16_t>(kSwReplyLen), false);
    // The position's own rows: a workstation card registered on the same
    // connection keeps the row of the dispatcher it names.
    try {
        // Has a try block of its own: the position has already been told that its login succeeded,
        // so a failure here is handled and the card still comes online.
        m_database.deleteRegistrationOfUserId(client.socket, userId);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    InsertSWGUResourceList(client, msg, record);
    const uint16_t cardId = frame.raw16(kSwCardIdAt);
    m_database.setCardStatuesToConnected(ntohs(cardId), static_cast<uint16_t>(userId), 0);
    targetConfigDetector().fillWEXLAlarm(kAlarmConnected, cardId, 0, kLevel, kSourceConnect,
                                         "SW GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> is connected from IP<%s>",
                                         frame.text(kSwGuNameAt, kSwTextLen).c_str(), ntohs(cardId),
                                         psapName.c_str(), region, peer.c_str());
    sendAllAlarmMsgs(client.socket);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// The counterpart of InsertResourceList for a position that is logged in: address, socket and
// connection id come from the client's own connection, and the card is marked connected at once.
// The message must already have been stored by the database.
void COMCMsgProcess::InsertSWGUResourceList(ClientData& client, TCPSWOnlyDispModifyParamsMsg& msg,
                                            AddModifyResourcesConfig& record)
{
    const wire::Reader in(&msg, sizeof(msg));
    const uint16_t cardId = in.raw16(kSwResIdAt);
    CardData* card = &cardToStore(m_commonData.cardMap, cardId);
    const std::string psapName = in.text(kSwPsapAt, kSwTextLen);
    card->cardId = cardId;
    card->cardIp = client.clientIp;
    card->socket = client.socket;
    card->connectionId = client.connectionId;
    card->hwType = kSwOnlyHwByte;
    card->lastModified = static_cast<uint32_t>(time(nullptr));
    const int psapId = m_database.getPSAPIDByName(psapName);
    // An id of 0 or below becomes 0; cast directly, -1 would be stored as PSAP 65535. htons gives
    // the wire order that the other territory ids already have.
    card->territory.PSAPID = htons(static_cast<uint16_t>(psapId > 0 ? psapId : 0));
    in.copy(kSwLocationAt, &card->location.latitude, sizeof(double));
    in.copy(kSwLocationAt + sizeof(double), &card->location.longitude, sizeof(double));
    card->onlineStatus = kCardConnected;
    card->connectedMark = 1;
    std::memset(card->psapName, 0, sizeof(card->psapName));
    std::memcpy(card->psapName, psapName.data(), std::min(psapName.size(), sizeof(card->psapName) - 1));
    card->territory.countyID = in.raw16(kSwCountyAt);
    card->territory.regionID = in.raw16(kSwRegionAt);
    card->territory.orgID = in.raw16(kSwOrgAt);
    in.copy(kSwSipPhoneAt, card->sipPhoneName, sizeof(card->sipPhoneName));
    card->sipPhoneName[sizeof(card->sipPhoneName) - 1] = '\0';
    in.copy(kSwGuNameAt, card->cardName, sizeof(card->cardName));
    card->cardName[sizeof(card->cardName) - 1] = '\0';
    // The record is a work station, so this call also sets the card's SIP name again, now in the
    // form the database keeps.
    InsertResource(client, record, card);
}

// Tells each given connection which resources the card has and at what address. The message is
// built once and the same bytes go to all the sockets.
void COMCMsgProcess::SendMessagesToAllRemoteUsers(const CardData& card, const std::set<int>& sockets)
{
    std::vector<char> message(kRemoteMsgLen, 0);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message.data()), kGroupSystemUpdates, 0, MSG_PEER_DA_OR_GU);
    wire::Writer out(message.data(), message.size());
    out.raw32(8, m_commonData.confServerData.serverValue);
    out.u8(12, 1);
    size_t n = 0;
    for (const auto& entry : card.resources) {
        // Empty entries are passed over before a record slot is taken, so n counts exactly the
        // records written. At most 400 fit; resources beyond that are not sent.
        if (entry.second == nullptr) continue;
        if (n == kRemoteRecords) break;
        wire::Writer record = out.record(kRemoteHead, kRemoteRecordLen, n++);
        record.raw16(0, card.cardId);
        record.raw16(2, entry.second->resId);
        record.raw32(4, card.cardIp);
    }
    out.u16(kRemoteCountAt, static_cast<uint16_t>(n));
    // Cuts off the unused records at the end. With 3 resources, 4835 - 397 * 12 = 71 bytes are
    // sent, which is the 35-byte head plus 3 * 12. A card without resources gives the head alone,
    // with count 0.
    const auto length = static_cast<uint16_t>(kRemoteMsgLen - (kRemoteRecords - n) * kRemoteRecordLen);
    for (int socket : sockets)
        if (socket > 0) sendMessage(socket, message.data(), length, false);
}
