// Device configuration from the configuration tool (group 15): gateway cards
// with their resources added, modified, replaced and deleted, logical indexes,
// a free board id and the state data; and a software-only position's card
// going offline with its connection.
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

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessDevices";

// Card fields of a device message (offsets from the message start).
constexpr size_t kResultAt = 8;
// An odd offset, so the id is read with rawU16 and not through a pointer into the message.
constexpr size_t kCardIdAt = 13;
constexpr size_t kProxyNameAt = 15;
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
// A deleted card keeps its entry in the card map with this status, and InsertResourceList brings
// it back if the same id is added again.
constexpr uint8_t kCardDeleted = 2;
constexpr uint8_t kVoter = 9;
constexpr uint8_t kWorkStation = 1;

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
constexpr uint8_t kReplaceDevice = 25;

constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceConfig = 5;
constexpr int kAlarmAdded = 38;
constexpr int kAlarmModified = 39;
constexpr int kAlarmRemoved = 40;

constexpr uint8_t kGroupBoardControl = 5;
constexpr uint8_t kCardRefused = 10;
constexpr size_t kRefusalLen = 9;

// Copies to avoid a misaligned read and leaves the value in wire order, which is how the card map
// is keyed. Database calls that want host order need ntohs around it.
uint16_t rawU16(const char* message, size_t at)
{
    uint16_t value;
    std::memcpy(&value, message + at, sizeof(value));
    return value;
}

uint32_t rawU32(const char* message, size_t at)
{
    uint32_t value;
    std::memcpy(&value, message + at, sizeof(value));
    return value;
}

// A name that fills its field has no ending zero, so the length is limited by the field size.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The records a device message both counts and carries.
unsigned int recordsCarried(const AddModifyDeviceConfMsg& msg, unsigned short length)
{
    const size_t first = offsetof(AddModifyDeviceConfMsg, resources);
    // The subtraction below is unsigned and would wrap to a huge room for a message that ends
    // before the records.
    if (length <= first) return 0;
    const size_t room = (length - first) / sizeof(AddModifyResourcesConfig);
    // The smallest of the stated amount, the slots of a board and the whole records that fit in
    // the received length. A record cut off at the end is not counted.
    return static_cast<unsigned int>(std::min<size_t>({msg.resourcesAmount, MAX_RESOURCE_ON_BOARD, room}));
}

// Every slot "not stored" until the database writer says otherwise.
void markRecordsNotStored(AddModifyDeviceConfMsg& msg)
{
    // The whole array is marked, not only the counted slots. If the database call throws, the
    // reply therefore shows every record as not stored, and later steps take up only records whose
    // result is 0.
    for (AddModifyResourcesConfig& record : msg.resources) record.result = kDatabaseFailure;
}

}  // namespace

// --- live tables ---

void COMCMsgProcess::InsertResource(ClientData&, AddModifyResourcesConfig& record, CardData* card)
{
    ResRecExt res;
    res.resId = record.id;
    std::memcpy(res.resName, record.name, sizeof(res.resName));
    // Forces an ending zero, at the price of the last character when a name fills the whole field.
    res.resName[sizeof(res.resName) - 1] = '\0';
    res.deviceType = record.type;
    res.pttPriority = record.pttPriority;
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
        // The card has a single field for this, so with several such records the last one handled
        // stays.
        std::memcpy(card->sipPhoneName, record.sipPhoneNum, sizeof(card->sipPhoneName));
    }
    // The count comes from the message in wire order, so it is swapped before it is capped.
    // Without the cap the loop could read past the list.
    const uint32_t groups = std::min<uint32_t>(ntohl(record.groups.groupsNum), MAX_GROUPS_PER_RESOURCE);
    for (uint32_t i = 0; i < groups; ++i) {
        uint32_t group;
        // The position is worked out in bytes and copied, which avoids a pointer to a possibly
        // misaligned array element. For i = 2 it is 8 bytes into groupIds.
        std::memcpy(&group, reinterpret_cast<const char*>(&record) + offsetof(AddModifyResourcesConfig, groups) +
                                offsetof(ResourceGroupList, groupIds) + sizeof(uint32_t) * i,
                    sizeof(group));
        // Tested before the swap, which makes no difference here because all bits set reads the
        // same in both byte orders.
        if (group == 0xFFFFFFFFu) continue;  // an empty slot
        res.groups.insert(ntohl(group));
    }
    res.lastModified = static_cast<uint32_t>(time(nullptr));
    TRACE_LOG(15, "COMCMsgProcess::InsertResource res id %d type %d", ntohs(res.resId), res.deviceType);
    ResourceMap::iterator where;
    insertResource(m_commonData.resourceMap, res, card, where, &m_database);
}

// Creates or refreshes the live card and then adds its stored resources, so it has to run after
// the database writer has set the record results. The psapName buffer must be at least as large as
// the card's field, since that many bytes are copied. Both callers pass a zeroed array of 24.
void COMCMsgProcess::InsertResourceList(ClientData& client, AddModifyDeviceConfMsg* msg, char* psapName)
{
    const char* raw = reinterpret_cast<const char*>(msg);
    const uint16_t cardId = rawU16(raw, kCardIdAt);
    auto found = m_commonData.cardMap.find(cardId);
    CardData* card = nullptr;
    if (found == m_commonData.cardMap.end()) {
        card = &insertCard(cardId, m_commonData.cardMap);
    } else {
        card = &found->second;
        // Only a deleted card is reset to offline without a socket. Any other card keeps its
        // status and socket, so changing the configuration of a connected gateway does not mark it
        // offline.
        if (card->onlineStatus == kCardDeleted) {
            card->onlineStatus = 0;
            card->socket = -1;
        }
    }
    card->cardId = cardId;
    card->cardIp = rawU32(raw, kCardIpAt);
    card->lastModified = static_cast<uint32_t>(time(nullptr));
    // Two doubles lie back to back: latitude at 115 and longitude at 123, ending at 131 where the
    // card's address starts.
    std::memcpy(&card->location.latitude, raw + kLocationAt, sizeof(double));
    std::memcpy(&card->location.longitude, raw + kLocationAt + sizeof(double), sizeof(double));
    std::memcpy(card->proxyName, raw + kProxyNameAt, sizeof(card->proxyName));
    std::memcpy(card->psapName, psapName, sizeof(card->psapName));
    std::memcpy(&card->territory, raw + kTerritoryAt, sizeof(card->territory));

    // Only the records the message counts, and of those the ones stored.
    const unsigned int records = std::min<unsigned int>(msg->resourcesAmount, MAX_RESOURCE_ON_BOARD);
    for (unsigned int i = 0; i < records; ++i) {
        AddModifyResourcesConfig& record = msg->resources[i];
        if (record.result != 0) continue;
        InsertResource(client, record, card);
    }
}

// Replaces the logical indexes of each resource named in the records. An id missing from the live
// model is logged and skipped, and the others are still updated.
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
        // Clearing first makes indexes that are no longer listed disappear. A record with no
        // entries leaves the resource without any.
        res.logicalIndexes.clear();
        const unsigned int entries = std::min<unsigned int>(record.entriesNum, MAX_LGCL_INDEXES_PER_RES);
        for (unsigned int e = 0; e < entries; ++e)
            res.logicalIndexes[record.entries[e].logicalIndex] =
                fieldText(record.entries[e].alias, sizeof(record.entries[e].alias));
        res.lastModified = static_cast<uint32_t>(time(nullptr));
    }
}

// Deletes the card in the database and then in memory, and returns the socket it had, or -1 when
// memory does not know the card. The map entry itself stays, marked as deleted. The id is expected
// in wire order.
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
        // Called for all types but the work station, the voter itself included. The next line
        // relies on that.
        if (res->deviceType != kWorkStation) removeRadioFromVoter(res->resId, client);
        if (res->deviceType == kVoter) continue;  // ended above, with its links and members
        // Connections are ended while the resource still exists, because its record is passed in
        // by reference.
        DisconnetAllResConnections(*res, client);
        removeResource(*res);
    }
    // Kept before the card is reset, so that HandleDeleteDevice can still send the refusal over
    // it.
    const int socket = card.socket;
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
    char buffer[MAX_MSG_LEN] = {};
    // All work is done on this copy. It is zeroed first, so record slots the message did not carry
    // hold zeros and not leftover stack data.
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddModifyDeviceConfMsg*>(buffer);
    DumpAddDeviceMsg(msg);
    const uint16_t cardId = rawU16(buffer, kCardIdAt);
    const uint16_t userId = static_cast<uint16_t>(client.connectedUser.getUserID());
    char psapName[24] = {};
    markRecordsNotStored(msg);

    int8_t result = 0;
    try {
        m_database.insertWexlCardVersionsIntoDB(ntohs(cardId), -1, ntohs(rawU16(buffer, kParamsVersionAt)),
                                                buffer + kVersionTextAt, ntohl(rawU32(buffer, kReleaseTimeAt)),
                                                ntohl(rawU32(buffer, kParamsTimeAt)));
        result = m_database.insertCardAndResourcesToDB(&msg, length, psapName, userId);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = kDatabaseFailure;
    }
    // Written for success and failure alike, and on a failure the record slots still hold the
    // value set by markRecordsNotStored.
    buffer[kResultAt] = static_cast<char>(result);
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, kAddDevice, MSG_PEER_ACP);
    if (result == 0) InsertResourceList(client, &msg, psapName);
    sendMessage(client.socket, buffer, length, false);
    if (result != 0) return 0;

    char region[24] = {};
    m_database.getRegionByPSAP(fieldText(psapName, 20), region, sizeof(region));
    targetConfigDetector().fillWEXLAlarm(kAlarmAdded, cardId, 0, kLevel, kSourceConfig,
                                         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> was added to the system by "
                                         "user %s",
                                         fieldText(buffer + kGuNameAt, kGuNameLen).c_str(), ntohs(cardId),
                                         fieldText(psapName, 20).c_str(), region, client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// Serves both a modification and a replacement, told apart by the message id. The database is
// updated first, then resources that are gone are taken down, then the remaining ones are put into
// the live model.
int COMCMsgProcess::HandleUpdateDevice(ClientData& client, char* message, unsigned short length)
{
    CheckAddModifyDeviceMsgValidity(message, length, client.ACPMsgVer.version);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddModifyDeviceConfMsg*>(buffer);
    DumpAddDeviceMsg(msg);
    // Kept from the request so that the reply can carry the same id.
    const uint8_t id = msg.header.MsgID;
    const uint16_t cardId = rawU16(buffer, kCardIdAt);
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
            const uint16_t holder = m_database.getCardByIP(rawU32(buffer, kCardIpAt));
            // The database answers in host order with 0 for no holder, hence the swap before
            // comparing. If card 5 is replaced at an address held by card 9, card 9 is deleted. If
            // card 5 holds the address itself, nothing is deleted.
            if (holder != 0 && htons(holder) != cardId) DeleteWexlDevice(client, htons(holder));
        }
        uint8_t hwType = 0;
        bool hwKnown = false;
        {
            // 0xFF marks a hardware type that was not read. Without the marker a failed lookup
            // would later be written back as type 0.
            uint8_t read = 0xFF;
            m_database.getCardHWType(read, cardId);
            if (read != 0xFF) {
                hwType = read;
                hwKnown = true;
            }
        }
        RadioResData radios[RADIO_RES_DATA_ENTRIES] = {};
        // Radio data and hardware type are read before the update and written back only after it
        // succeeds, which carries them across the rewrite of the card.
        m_database.getRadioResdata(radios, cardId);
        result = m_database.updateWEXLCardInTheDB(removed, cardId, &msg, length, psapName, userId);
        if (result == 0) {
            m_database.setRadioResdata(radios);
            if (hwKnown) m_database.setCardHWType(hwType, cardId);
        }
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = kDatabaseFailure;
    }
    buffer[kResultAt] = static_cast<char>(result);

    if (result == 0) {
        // Ids with a stored record in this message are taken off the list, so only resources that
        // are really gone are taken down. If the update names 11 and 12 and the message stores 12,
        // only 11 is removed. Using carried keeps the loop within the records received.
        for (unsigned int i = 0; i < carried; ++i)
            if (msg.resources[i].result == 0) removed.erase(msg.resources[i].id);
        for (uint16_t resId : removed) {
            ResourceMap::iterator where;
            if (!findResourceIter(m_commonData.resourceMap, resId, where, 0)) continue;
            // Connections, database links and voter membership are ended before removeResource, as
            // they are looked up through a resource that must still exist.
            DisconnetAllResConnections(resId, client);
            m_database.removeResBSIConnections(resId);
            m_database.removeResPSTN2RadioConnections(resId);
            removeRadioFromVoter(resId, client);
            removeResource(m_commonData.resourceMap, resId);
        }
        InsertResourceList(client, &msg, psapName);
    }
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result != 0) return 0;

    char region[24] = {};
    m_database.getRegionByPSAP(fieldText(psapName, 20), region, sizeof(region));
    targetConfigDetector().fillWEXLAlarm(kAlarmModified, cardId, 0, kLevel, kSourceConfig,
                                         "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> was modified by user %s",
                                         fieldText(buffer + kGuNameAt, kGuNameLen).c_str(), ntohs(cardId),
                                         fieldText(psapName, 20).c_str(), region, client.getUserName().c_str());
    sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// Works on a 14-byte message that also serves as the reply. The return value is the socket of a
// card that was connected, and 0 in the other cases.
int COMCMsgProcess::HandleDeleteDevice(ClientData& client, char* message, unsigned short length)
{
    if (length != kDeleteLen) throw Cerror(0, "Error Delete Device Message length", kSourceName, __LINE__);
    char buffer[kDeleteLen];
    std::memcpy(buffer, message, kDeleteLen);
    const uint16_t cardId = rawU16(buffer, kDeleteCardAt);

    char ip[20] = {};
    char psap[24] = {};
    char region[24] = {};
    // Address, PSAP and region are read before the deletion, because the alarm text needs them
    // when the card's rows are already gone. The name is taken from memory here for the same
    // reason.
    m_database.getRegionPSAP(ntohs(cardId), ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
    std::string guName = "N/A";
    auto found = m_commonData.cardMap.find(cardId);
    const bool inMemory = found != m_commonData.cardMap.end();
    if (inMemory) guName = fieldText(found->second.cardName, sizeof(found->second.cardName));

    int socket = -1;
    int8_t result = 0;
    try {
        // Connection rows go before the card. If one of these calls throws, DeleteWexlDevice is
        // not reached and the live model keeps the card.
        m_database.DeleteAllPreviousBSIConnections(cardId);
        m_database.DeleteAllPreviousRtpConnections(cardId);
        socket = DeleteWexlDevice(client, cardId);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "DeleteWexlDevice - WEXL-DEVICE: %d was not deleted", ntohs(cardId));
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = kDatabaseFailure;
    }
    buffer[kResultAt] = static_cast<char>(result);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_CONFIG_WEXL_SYS, kDeleteDevice, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, kDeleteLen, false);
    // A card known only to the database is deleted and answered with success, but raises no alarm
    // and no routing update.
    if (result != 0 || !inMemory) return 0;

    // Only a card that had a socket can be told that it is no longer accepted.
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
    // The reply is addressed to the kind of peer that asked, so the source byte becomes the
    // receiver.
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    char reply[kStateReplyLen] = {};
    StateData state{};
    if (m_database.FillStateData(state) != 0) {
        // The reply says what is known; the stored state (named in every
        // trap) stays as it was loaded.
        state = StateData{};
        std::memcpy(state.stateName, "Florida", 7);
    }
    std::memcpy(reply + sizeof(WEXLCHeader), &state, sizeof(state));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_CONFIG_WEXL_SYS, kStateDataId, source);
    sendMessage(client.socket, reply, kStateReplyLen, false);
    return 0;
}

int COMCMsgProcess::HandleAddModifyDeviceLgclConf(ClientData& client, char* message, unsigned short length)
{
    ValidateAddModifyDeviceLgclConfMsg(message, length);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    // The stated count is limited to the whole records that fit after byte 114, so the copy below
    // stays inside the message.
    const unsigned int count =
        std::min<unsigned int>(static_cast<uint8_t>(buffer[kLgclCountAt]),
                               static_cast<unsigned int>((length - kLgclRecordsAt) / sizeof(sOneResourceShortLgclDescr)));
    // Copied out of the packed message: the records are read as a whole.
    std::vector<sOneResourceShortLgclDescr> records(count);
    if (count > 0) std::memcpy(records.data(), buffer + kLgclRecordsAt, count * sizeof(sOneResourceShortLgclDescr));
    int result = 0;
    // A stated count of 0 changes nothing and answers 0. A count above 0 with no whole record in
    // the message answers -3. Otherwise the database is written, and memory follows only if that
    // returned 0.
    if (static_cast<uint8_t>(buffer[kLgclCountAt]) > 0) {
        result = count == 0 ? -3 : m_database.AddModifyDeviceLgclConfToDB(records.data(), static_cast<uint8_t>(count));
        if (result == 0) updateResRecExtlgclMap(records.data(), count);
    }
    buffer[kLgclResultAt] = static_cast<char>(result);
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    // Group, id and source are read from the untouched request, not from the buffer whose header
    // is being filled. The sender becomes the receiver of the reply.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), header->groupID, header->MsgID, header->msgSrc);
    sendMessage(client.socket, buffer, length, false);
    return 0;
}

int COMCMsgProcess::HandleGetFreeBoardId(ClientData& client, char* message, unsigned short length)
{
    ValidateGetFreeBoardIdMsg(message, length);
    sFreeBoardIDMsg msg;
    // The request is copied whole into the structure, so GetFreeBoardId can read its fields and
    // put its answer in the same place. The reply goes out in the request's length.
    std::memcpy(&msg, message, sizeof(msg));
    m_database.GetFreeBoardId(msg);
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, kFreeBoardId, MSG_PEER_ACP);
    // The result byte only: the id follows it directly.
    msg.result = 0;
    sendMessage(client.socket, reinterpret_cast<const char*>(&msg), length, false);
    return 0;
}

// Takes the card id in host order, unlike the other methods here, and swaps it for the map lookup.
// An id of 0 means not known, and it is then looked up by user and socket. If that gives 0 as
// well, or the card is not in memory, nothing changes.
void COMCMsgProcess::HandleDisconnectSWGU(unsigned short cardId, uint32_t userId, int socket, const char* userName)
{
    if (cardId == 0) cardId = m_database.getResId(userId, socket);
    if (cardId == 0) return;
    auto found = m_commonData.cardMap.find(htons(cardId));
    if (found == m_commonData.cardMap.end()) return;
    TRACE_LOG(51, "turning SW ONLY %d to OFFLINE (user %s)", cardId, userName != nullptr ? userName : "");
    // Only the status and the socket are reset here. The card and its resources stay in the live
    // model.
    found->second.onlineStatus = 0;
    found->second.socket = -1;
}
