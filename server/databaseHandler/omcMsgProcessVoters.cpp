// Voters and their radios: the gateways' voter reports, the configuration
// tool's voter and radio-list changes relayed to the gateways and back, the
// removal of a radio from its voter, and the voter lists sent to clients.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "liveModel.h"
#include "log.h"
#include "msgRemovedItems.h"
#include "msgVoters.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessVoters";

// The voter radio list (15/28 to 15/32).
constexpr size_t kListResult = 16;
// The asking client's socket, big-endian. HandleConfigVoterRadiosList writes it, and the gateways'
// answers must bring it back for the relay.
constexpr size_t kListRequester = 118;
// The voter's id in network order, read and written without a swap.
constexpr size_t kListVoter = 122;
// One byte, with the entries directly behind it.
constexpr size_t kListCount = 225;
constexpr size_t kListEntries = 226;
constexpr size_t kEntryLen = sizeof(sVoterRadioEntry);
// Offset inside an entry of the radio's own result, 16 bits big-endian. 0 means accepted; -3 and
// -9 are set here when the radio's gateway cannot be reached.
constexpr size_t kEntryResult = 40;
constexpr size_t kListFullLen = kListEntries + MAX_RADIOS_PER_VOTER * kEntryLen;
static_assert(kListFullLen == 3170, "voter radio list size");
// The voter's ack is copied into an sVoterRadiosList starting at the count byte, so the struct's
// entries must begin at the same distance from the count as on the wire.
static_assert(kListEntries == kListCount + offsetof(sVoterRadiosList, radios), "list entries follow the count");

// The remove-radio message (15/33).
constexpr size_t kRemoveLen = 127;
constexpr size_t kRemoveResult = 16;
// Says which side the message concerns: 1 for the voter's gateway, 0 for the radio's own. The
// answer is handled according to it.
constexpr size_t kRemoveFlag = 17;
constexpr size_t kRemoveRequester = 117;
constexpr size_t kRemoveVoter = 121;
constexpr size_t kRemoveRadio = 123;
// The last two bytes of the message: 125 + 2 gives the length of 127.
constexpr size_t kRemoveEntryResult = 125;

// The gateway's voter report (5/49).
constexpr size_t kReportCard = 12;
// The voter count byte, with the records right behind it. It is also where the copy into
// sVotersShort begins.
constexpr size_t kReportVoters = 114;
constexpr size_t kVoterRecordLen = sizeof(VoterShort);

// Voter lists to clients (3/43 to 3/45) and corrupted radios (3/47, 3/48).
constexpr size_t kVoterListRecords = VOTERS_PER_REMOVED_MSG;
constexpr size_t kVoterListFullLen = sizeof(sVoterResourcesList);
constexpr size_t kCorruptHead = 89;
constexpr size_t kCorruptPerMsg = 1000;
// A full message takes 89 + 4 * 1000 = 4089 bytes.
constexpr size_t kCorruptFullLen = kCorruptHead + 4 * kCorruptPerMsg;

// Both codes are negative so that gatewayOf can return them in place of a socket; a caller tests
// for a value above 0.
constexpr int16_t RESULT_UNKNOWN = -3;
constexpr int16_t RESULT_OFFLINE = -9;

// For counts, sockets and results, which travel big-endian. Ids go through getRaw16 instead.
uint16_t getBe16(const char* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return ntohs(v);
}
// Keeps the network order, because cardMap and resourceMap are searched with ids in that form. A
// swap here would make the lookups miss on a little-endian host.
uint16_t getRaw16(const char* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
uint32_t getBe32(const char* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return ntohl(v);
}
void putBe16(char* at, uint16_t value)
{
    const uint16_t be = htons(value);
    std::memcpy(at, &be, 2);
}
void putRaw16(char* at, uint16_t value) { std::memcpy(at, &value, 2); }
void putBe32(char* at, uint32_t value)
{
    const uint32_t be = htonl(value);
    std::memcpy(at, &be, 4);
}

// Bounded by the field's size, so a name without a terminator is read no further than its field.
std::string resName(const ResRecExt& res) { return std::string(res.resName, strnlen(res.resName, sizeof(res.resName))); }

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

// The kinds of client a gateway's answer may be relayed to; both ACPs and the configuration tool
// can start these changes.
constexpr uint16_t kAnswerTakers = accesstable::LoggedInAcp | accesstable::LoggedInConfigTool;

}  // namespace

// The gateway socket of an active resource (id big-endian), or -3 / -9.
static int gatewayOf(CCommonData& common, uint16_t resId, ResRecExt** res)
{
    ResourceMap::iterator where;
    if (!findResourceIter(common.resourceMap, resId, where, 1)) return RESULT_UNKNOWN;
    // Set before the gateway is checked, so *res can be valid although -9 is returned. After -3 it
    // is left untouched; the caller must go by the return value and not by the pointer.
    if (res != nullptr) *res = &where->second;
    const CardData* card = where->second.card;
    if (card == nullptr || card->socket <= 0 || card->onlineStatus != 1) return RESULT_OFFLINE;
    return card->socket;
}

// Ties a gateway's message to the resource it speaks for. A null resource or one without a card
// fails, and the test for a socket above 0 keeps an unset socket from matching.
static bool senderIsCardOf(CCommonData& /*common*/, int socket, const ResRecExt* res)
{
    return res != nullptr && res->card != nullptr && res->card->socket == socket && socket > 0;
}

// Takes over a gateway's own list of voters. The database is changed first and the live map after
// it, so a refused report leaves the map as it was. A refusal raises an alarm and is sent back to
// the gateway; success updates the map, announces new routing and asks the gateway for its
// connections.
int COMCMsgProcess::HandleVotersTargetConfigMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateVotersTargetConfig(message, length) (the check of its row).
    const unsigned count = static_cast<uint8_t>(message[kReportVoters]);
    // Voters past the received bytes would replace the real ones with empty ones.
    if (length < kReportVoters + 1 + kVoterRecordLen * count)
        throw Cerror(0, "Error in Voters Target Config Message - voters past the message", kSourceName, __LINE__);
    // Stays in network order for the comparison with the stored cardId and for the search in
    // cardMap.
    const uint16_t cardIdBe = getRaw16(message + kReportCard);
    // A gateway may report for the card bound to its own connection and for no other.
    auto own = m_commonData.cardsBySocket.find(client.socket);
    if (own == m_commonData.cardsBySocket.end() || own->second == nullptr || own->second->cardId != cardIdBe)
        throw Cerror(0, "Voters Target Config Message for another card", kSourceName, __LINE__);
    auto cardIt = m_commonData.cardMap.find(cardIdBe);
    // A card unknown to the map or with onlineStatus 2 ends here with 0: nothing is stored and no
    // answer is sent.
    if (cardIt == m_commonData.cardMap.end() || cardIt->second.onlineStatus == 2) return 0;
    CardData& card = cardIt->second;

    sVotersShort voters{};
    // Copied from the count byte on, because sVotersShort begins with the count. Records the
    // gateway did not send stay zero.
    std::memcpy(&voters, message + kReportVoters, std::min<size_t>(sizeof(voters), length - kReportVoters));
    std::vector<uint16_t> removed;
    int result;
    try {
        result = m_database.SetGUVoters(removed, cardIdBe, voters, length - kReportVoters);
    } catch (const Cerror& e) {
        // An exception from the database becomes -2 and then takes the same refusal path as the
        // error codes the call returns.
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    if (result != 0) {
        char region[64] = {};
        m_database.getRegionNameById(ntohs(card.territory.regionID), region, sizeof(region));
        const std::string psap(card.psapName, strnlen(card.psapName, sizeof(card.psapName)));
        const std::string name(card.cardName, strnlen(card.cardName, sizeof(card.cardName)));
        const char* guName = name.empty() ? "N/A" : name.c_str();
        const char* psapName = psap.empty() ? "N/A" : psap.c_str();
        const char* regionName = region[0] == 0 ? "N/A" : region;
        const int id = ntohs(cardIdBe);
        // The two duplicate cases, -14 for a name and -68 for a phone number, have alarms of their
        // own. Other codes, -2 among them, end in alarm 146, which is raised with the card's id.
        if (result == -14)
            m_pTargetConfigDetector->fillWEXLAlarm(10, 0, 0, 0, 0,
                "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>: Failed to register resource to OMC. Duplicate resource name (%d)",
                guName, id, psapName, regionName, result);
        else if (result == -68)
            m_pTargetConfigDetector->fillWEXLAlarm(29, 0, 0, 0, 0,
                "GU Name<%s> GU Id<%d>,PSAP<%s> in Region<%s>: Failed to register resource to OMC. Duplicate sip phone number (%d)",
                guName, id, psapName, regionName, result);
        else
            m_pTargetConfigDetector->fillWEXLAlarm(146, cardIdBe, 0, 0, 5,
                "GU Name <%s> GU Id<%d>, PSAP<%s> in Region<%s> error in voters configuration", guName, id, psapName,
                regionName);
        sendAllAlarmMsgs(client.socket);
        // The byte behind the header stays zero.
        char refusal[9] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(refusal), MSG_GROUP_BOARD_CONTROL, 10, MSG_PEER_DA_OR_GU);
        sendMessage(client.socket, refusal, sizeof(refusal), false);
        return result;
    }
    // Old voters go before the reported ones are entered. A radio that moves from a removed voter
    // to a reported one is first released and then linked to its new voter.
    if (!removed.empty()) RemoveVotersFromResMap(removed, client);
    // Two limits: the number the gateway sent and the room in the local copy.
    for (unsigned i = 0; i < count && i < MAX_VOTERS_PER_CARD; ++i) {
        const VoterShort& v = voters.voters[i];
        // radiosNum comes from the gateway, so it is capped at the size of the record's radio
        // array before it is used as a loop limit.
        const unsigned radios = std::min<unsigned>(v.radiosNum, MAX_RADIOS_PER_VOTER);
        UpdateVoterInResMap(&card, v.resource, v.details, v.groups, v.topology, v.bsiEnabled, v.voterMode, true,
                            v.radios, radios);
    }
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    // The gateway answers with its voter connections report.
    char ask[8] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(ask), MSG_GROUP_INDICATIONS, 8, MSG_PEER_DA_OR_GU);
    sendMessage(client.socket, ask, sizeof(ask), false);
    return 0;
}

// A client's change to the voters of one card. Database first, live map on success; the client
// gets its message back in both cases. The buffer handed to the database call is the one sent
// back, so whatever that call writes into it reaches the client.
int COMCMsgProcess::HandleUpdateDeviceVoters(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddModifyDeviceVoterConfMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<sAddModifyDeviceVoterConfMsg*>(buffer);
    // Capped at the size of the voters array, which the loop below indexes.
    const unsigned count = std::min<unsigned>(msg.votersNum, MAX_VOTERS_PER_CARD);
    std::vector<uint16_t> removed;
    int result;
    try {
        result = m_database.UpdateDeviceVoters(removed, msg, static_cast<uint16_t>(client.connectedUser.getUserID()),
                                               length);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    if (result == 0) {
        if (!removed.empty()) RemoveVotersFromResMap(removed, client);
        auto cardIt = m_commonData.cardMap.find(msg.cardId);
        // A card missing from the map gives nullptr, and the voters are then entered without a
        // card.
        CardData* card = cardIt == m_commonData.cardMap.end() ? nullptr : &cardIt->second;
        for (unsigned i = 0; i < count; ++i) {
            const DeviceVoterConf& v = msg.voters[i];
            // This message brings no radio list, hence false and nullptr: the links the voter
            // already has are kept and its radios merely take over the groups.
            UpdateVoterInResMap(card, v.resource, v.details, v.groups, v.topology, v.bsiEnabled, 0, false, nullptr, 0);
        }
        sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
        sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    }
    // Group and id stay as received; the destination alone is set for the way back.
    FillMsgHeader(msg.header, msg.header.groupID, msg.header.MsgID, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    return result;
}

// Enters a voter into the live map, or updates it. With fromGateway set, `radios` is taken as the
// complete list and the links are rebuilt from it; without it the links stay and the linked radios
// just get the voter's groups. `radios` may be null in the second case, as it is not read.
void COMCMsgProcess::UpdateVoterInResMap(CardData* card, const ResourceDataParams& resource,
                                         const VoterResourceRadioDetails& details, const ResourceGroupList& groups,
                                         uint8_t topology, uint8_t bsiEnabled, uint8_t voterMode, bool fromGateway,
                                         const sVoterRadioShort* radios, unsigned radiosNum)
{
    ResRecExt rec;
    rec.resId = resource.resId;
    std::memcpy(rec.resName, resource.resName, std::min(sizeof(rec.resName), sizeof(resource.resName)));
    // The memcpy takes the smaller of the two field sizes and may bring no terminator, so the last
    // byte is forced to zero.
    rec.resName[sizeof(rec.resName) - 1] = 0;
    // 9 is the device type that marks a voter; removeRadioFromVoter tests for the same value.
    rec.deviceType = 9;
    rec.radioEncrypted = details.encrypted;
    rec.rfMode = details.fullDuplex;
    rec.silenceMs = details.silenceTime;
    rec.voterSampleDuration = details.sampleDuration;
    rec.crossMuteTableIdx = details.crossMuteTableIdx;
    rec.voterTopology = topology;
    rec.bsiEnabled = bsiEnabled;
    rec.voterMode = voterMode;
    // Count and group ids arrive big-endian and are kept in host order, unlike the resource ids.
    // The cap keeps a large count from running past the groupIds array.
    const uint32_t groupCount = std::min<uint32_t>(ntohl(groups.groupsNum), MAX_GROUPS_PER_RESOURCE);
    for (uint32_t i = 0; i < groupCount; ++i) rec.groups.insert(ntohl(groups.groupIds[i]));
    rec.lastModified = now();
    ResourceMap::iterator where;
    insertResource(m_commonData.resourceMap, rec, card, where, &m_database);
    ResRecExt& voter = where->second;
    // Set once more on the entry in the map, so that it holds the new groups and time whether it
    // was just inserted or was there before.
    voter.groups = rec.groups;
    voter.lastModified = rec.lastModified;

    if (!fromGateway) {
        for (auto& member : voter.voterRadios) {
            // A link may hold a radio id without a record behind it, so the pointer is tested
            // before use.
            if (member.second == nullptr) continue;
            member.second->groups = voter.groups;
            member.second->lastModified = now();
        }
        return;
    }
    voter.voterRadios.clear();
    bool alarmed = false;
    for (unsigned i = 0; i < radiosNum; ++i) {
        const uint16_t radioId = radios[i].radioId;
        ResourceMap::iterator radioIt;
        // A radio the server does not know gets alarm 147 and no link; the other radios of the
        // voter are still processed.
        if (!findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0)) {
            m_pTargetConfigDetector->fillWEXLAlarm(147, voter.resId, 0, 1, 1,
                                                   "corrupted connection between voter <%s> and non existing resource <%d>!",
                                                   resName(voter).c_str(), ntohs(radioId));
            alarmed = true;
            continue;
        }
        ResRecExt& radio = radioIt->second;
        radio.groups = voter.groups;
        // The link is kept on both sides: the radio holds the voter's id, and the voter's
        // voterRadios points to the radio's record.
        radio.voterId = voter.resId;
        radio.voterType = radios[i].type;
        radio.broadcast = radios[i].broadcast;
        radio.rxRelatedTransmitter = radios[i].rxRelatedTransmitter;
        radio.lastModified = now();
        // This is the address of the record inside resourceMap, so the link must be taken out
        // before the radio's entry is erased.
        voter.voterRadios[radioId] = &radio;
    }
    // Sent once after the loop, however many radios raised an alarm.
    if (alarmed) sendAllAlarmMsgs(-1);
}

// Takes voters out of the live map. Their connections are ended first, then the radios are
// released and their gateways told, and the voter's own entry goes last. Ids that are not found
// are skipped, so a repeated id does no harm.
void COMCMsgProcess::RemoveVotersFromResMap(const std::vector<uint16_t>& voterIds, ClientData& client)
{
    for (uint16_t voterId : voterIds) {
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, voterId, where, 1)) continue;
        ResRecExt& voter = where->second;
        DisconnetAllResConnections(voter, client);
        for (auto& member : voter.voterRadios) {
            const uint16_t radioId = member.first;
            m_database.deleteResFromCorruptTable(ntohs(radioId));
            // Cleared when the radio still names this voter. A radio that already belongs to
            // another voter keeps its new id.
            if (member.second != nullptr && member.second->voterId == voterId) member.second->voterId = 0;
            const int socket = gatewayOf(m_commonData, radioId, nullptr);
            // The server's own links are released even if the radio's gateway is offline; just the
            // message is left out.
            if (socket <= 0) continue;
            char out[kRemoveLen] = {};
            // The requester field stays 0, so when the gateway answers, HandleRemoveRadioFromVoter
            // relays the answer to nobody. The flag stays 0 as well, which marks the radio's side.
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
            std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
            putRaw16(out + kRemoveVoter, voterId);
            putRaw16(out + kRemoveRadio, radioId);
            sendMessage(socket, out, sizeof(out), false);
        }
        voter.voterRadios.clear();
        // Comes last because `voter` refers to the map's entry, which must not be used after this
        // call.
        removeResource(voter);
    }
}

// Decides by device type. A voter is removed as a whole with its links; a radio of type 0 that
// belongs to a voter gets a remove message sent to the gateways concerned; for other resources the
// row in the corrupt table is all that goes. A radio's links in the live map are not changed here.
void COMCMsgProcess::removeRadioFromVoter(uint16_t resId, ClientData& client)
{
    m_database.deleteResFromCorruptTable(ntohs(resId));
    ResourceMap::iterator where;
    if (!findResourceIter(m_commonData.resourceMap, resId, where, 0)) return;
    ResRecExt& res = where->second;
    if (res.deviceType == 9) {
        RemoveVotersFromResMap({resId}, client);
        return;
    }
    if (res.deviceType != 0 || res.voterId == 0) return;
    char out[kRemoveLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
    std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
    putRaw16(out + kRemoveVoter, res.voterId);
    putRaw16(out + kRemoveRadio, resId);
    // Names the client, so that a gateway's answer can be relayed to it.
    putBe32(out + kRemoveRequester, static_cast<uint32_t>(client.socket));
    // Radio and voter may share a gateway. The set then holds one socket, and the message is sent
    // once and not twice.
    std::set<int> targets;
    const int own = gatewayOf(m_commonData, resId, nullptr);
    if (own > 0) targets.insert(own);
    const int voters = gatewayOf(m_commonData, res.voterId, nullptr);
    if (voters > 0) targets.insert(voters);
    for (int socket : targets) sendMessage(socket, out, sizeof(out), false);
}

// Tells the gateways of radios that have dropped out of a voter's list. Gateways out of reach are
// skipped, and with the requester left at 0 no client receives the answers.
void COMCMsgProcess::sendRemoveRadioFromVoter(const std::vector<uint16_t>& radioIds, uint16_t voterId)
{
    for (uint16_t radioId : radioIds) {
        const int socket = gatewayOf(m_commonData, radioId, nullptr);
        if (socket <= 0) continue;
        char out[kRemoveLen] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
        std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
        putRaw16(out + kRemoveVoter, voterId);
        putRaw16(out + kRemoveRadio, radioId);
        sendMessage(socket, out, sizeof(out), false);
    }
}

// resId selects the gateway and need not be the radio to be removed: the caller passes the voter's
// id with flag 1 or the radio's id with flag 0. If the gateway cannot be reached, header and flag
// are left alone, so the caller can try the other side with the same message.
int COMCMsgProcess::SendRemoveRadioFromVoterMsg(char* message, uint16_t resId, uint8_t flag)
{
    const int socket = gatewayOf(m_commonData, resId, nullptr);
    if (socket <= 0) {
        // Stores the negative code as 16 bits: -9 becomes 65527, bytes FF F7, which a signed read
        // turns back into -9.
        putBe16(message + kRemoveEntryResult, static_cast<uint16_t>(socket));
        return socket;
    }
    message[kRemoveFlag] = static_cast<char>(flag);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
    sendMessage(socket, message, kRemoveLen, false);
    return 0;
}

// First step of a change to a voter's radios. The reachable radios go to the voter's gateway as
// 28, and the client gets its list back at once as 29 with a code for each radio. Nothing is
// stored yet; HandleConfigVoterRadiosListVoterAck does that once the gateway has answered.
int COMCMsgProcess::HandleConfigVoterRadiosList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUpdateVoterRadiosListMsg(message, length) (the check of its row).
    const unsigned count = static_cast<uint8_t>(message[kListCount]);
    if (length < kListEntries + kEntryLen * count)
        throw Cerror(0, "Error in Update Voter Radios List Message - radios past the message", kSourceName, __LINE__);
    const uint16_t voterId = getRaw16(message + kListVoter);
    ResRecExt* voter = nullptr;
    const int voterSocket = gatewayOf(m_commonData, voterId, &voter);
    int16_t result = voterSocket > 0 ? 0 : static_cast<int16_t>(voterSocket);

    // With the voter's gateway out of reach nothing is forwarded and the entries are not looked
    // at; the client gets the code in the list's result field.
    if (result == 0) {
        char copy[kListFullLen] = {};
        // Copies the head alone; the loop then adds the entries that can be used.
        std::memcpy(copy, message, kListEntries);
        unsigned valid = 0;
        for (unsigned i = 0; i < count; ++i) {
            char* entry = message + kListEntries + kEntryLen * i;
            const uint16_t radioId = getRaw16(entry);
            ResRecExt* radio = nullptr;
            const int socket = gatewayOf(m_commonData, radioId, &radio);
            // The client's message keeps this radio with its code, while the voter's gateway does
            // not hear of it.
            if (socket <= 0) {
                putBe16(entry + kEntryResult, static_cast<uint16_t>(socket));
                continue;
            }
            putBe16(entry + kEntryResult, 0);
            // `valid` packs the entries without gaps. Of three radios with the second one offline,
            // the third goes into slot 1 and the count becomes 2.
            char* out = copy + kListEntries + kEntryLen * valid++;
            std::memcpy(out, entry, kEntryLen);
            // The voter's gateway learns where each radio lives.
            std::memcpy(out + 2, radio->resName, sizeof(radio->resName));
            // The card pointer needs no test here: gatewayOf returned a socket above 0, which it
            // does only for a resource with a card.
            std::memcpy(out + 22, &radio->card->cardIp, 4);
            out[26] = static_cast<char>(radio->deviceType);
            out[27] = static_cast<char>(radio->radioType);
            out[28] = static_cast<char>(radio->radioInterface);
            out[29] = static_cast<char>(radio->radioEncrypted);
        }
        copy[kListCount] = static_cast<char>(valid);
        // Comes back in the gateway's ack and leads the later answers to this client.
        putBe32(copy + kListRequester, static_cast<uint32_t>(client.socket));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(copy), MSG_GROUP_CONFIG_WEXL_SYS, 28, MSG_PEER_DA_OR_GU);
        sendMessage(voterSocket, copy, static_cast<uint16_t>(kListEntries + kEntryLen * valid), false);
    }
    putBe16(message + kListResult, static_cast<uint16_t>(result));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 29, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    return result;
}

// Second step: the voter's gateway has answered the list. After the database has taken the links,
// each accepted radio goes to its own gateway as 31, the live links are rebuilt, radios no longer
// listed are told to leave, and the requester gets the answer as 30.
int COMCMsgProcess::HandleConfigVoterRadiosListVoterAck(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUpdateVoterRadiosListMsg(message, length) (the check of its row).
    const unsigned count = static_cast<uint8_t>(message[kListCount]);
    if (length < kListEntries + kEntryLen * count)
        throw Cerror(0, "Error in Voter Radios List Ack - radios past the message", kSourceName, __LINE__);
    const uint16_t voterId = getRaw16(message + kListVoter);
    ResourceMap::iterator voterIt;
    if (!findResourceIter(m_commonData.resourceMap, voterId, voterIt, 1) ||
        !senderIsCardOf(m_commonData, client.socket, &voterIt->second))
        throw Cerror(0, "Voter Radios List Ack not from the voter's gateway", kSourceName, __LINE__);
    ResRecExt& voter = voterIt->second;
    // A value of 0 or below means that no client waits for the answer; the relays below are then
    // left out.
    const int requester = static_cast<int>(getBe32(message + kListRequester));

    // The links are stored first: when the database refuses them, the live
    // model and the radios' gateways stay as they were and the requester
    // gets the failure.
    sVoterRadiosList list{};
    // Starts at the count byte, with which sVoterRadiosList begins. Entries that were not sent
    // stay zero.
    std::memcpy(&list, message + kListCount, std::min<size_t>(sizeof(list), length - kListCount));
    std::vector<uint16_t> left;
    int result;
    try {
        result = m_database.UpdateVoterRadios(left, voterId, list, length - kListCount);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    if (result != 0) {
        putBe16(message + kListResult, static_cast<uint16_t>(result));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 30, MSG_PEER_ACP);
        if (requester > 0) relayToClient(requester, kAnswerTakers, message, length);
        return result;
    }

    for (unsigned i = 0; i < count; ++i) {
        const char* entry = message + kListEntries + kEntryLen * i;
        // A radio that was refused on the voter's side is not passed on to its own gateway.
        if (getBe16(entry + kEntryResult) != 0) continue;
        const int socket = gatewayOf(m_commonData, getRaw16(entry), nullptr);
        if (socket <= 0) continue;
        // Room for the head and one entry, so that each gateway is sent just the radio it hosts,
        // with a count of 1.
        char one[kListEntries + kEntryLen] = {};
        std::memcpy(one, message, kListEntries);
        std::memcpy(one + kListEntries, entry, kEntryLen);
        one[kListCount] = 1;
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(one), MSG_GROUP_CONFIG_WEXL_SYS, 31, MSG_PEER_DA_OR_GU);
        sendMessage(socket, one, sizeof(one), false);
    }

    // The list replaces the old links. A radio missing from the resource map is left out without
    // an alarm.
    voter.voterRadios.clear();
    for (unsigned i = 0; i < count; ++i) {
        const sVoterRadioEntry& e = list.radios[i];
        ResourceMap::iterator radioIt;
        if (!findResourceIter(m_commonData.resourceMap, e.radioId, radioIt, 0)) continue;
        ResRecExt& radio = radioIt->second;
        // Just the radio's settings are taken here. Its voterId is set in
        // HandleConfigRadioVoterAck, once the radio's own gateway has accepted.
        radio.voterType = e.type;
        radio.broadcast = e.broadcast;
        radio.rxRelatedTransmitter = e.rxRelatedTransmitter;
        radio.lastModified = now();
        const uint16_t radioId = e.radioId;  // a packed field: taken by value for the map
        voter.voterRadios[radioId] = &radio;
    }
    voter.lastModified = now();
    // UpdateVoterRadios filled `left` with the radios to be told that they no longer belong to
    // this voter.
    sendRemoveRadioFromVoter(left, voterId);

    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 30, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kAnswerTakers, message, length);
    sendUpdateRoutingMessage(MSG_PEER_ACP, requester);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// Last step: a radio's gateway has answered the 31. An accepted radio gets its voterId. For a
// refused one the link made in the previous step is undone at the voter's gateway, in the database
// and in the live map. The requester then gets the answer as 32.
int COMCMsgProcess::HandleConfigRadioVoterAck(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUpdateVoterRadiosListMsg(message, length) (the check of its row).
    const unsigned count = static_cast<uint8_t>(message[kListCount]);
    if (length < kListEntries + kEntryLen * count)
        throw Cerror(0, "Error in Radio Voter Ack - radios past the message", kSourceName, __LINE__);
    const uint16_t voterId = getRaw16(message + kListVoter);
    // Every radio answered for must live on the sender's card.
    for (unsigned i = 0; i < count; ++i) {
        // The whole list is checked before anything is changed, so one radio of another card
        // rejects the message with nothing applied.
        ResourceMap::iterator radioIt;
        const uint16_t radioId = getRaw16(message + kListEntries + kEntryLen * i);
        if (!findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0) ||
            !senderIsCardOf(m_commonData, client.socket, &radioIt->second))
            throw Cerror(0, "Radio Voter Ack not from the radio's gateway", kSourceName, __LINE__);
    }
    const int requester = static_cast<int>(getBe32(message + kListRequester));
    for (unsigned i = 0; i < count; ++i) {
        const char* entry = message + kListEntries + kEntryLen * i;
        const uint16_t radioId = getRaw16(entry);
        ResourceMap::iterator radioIt;
        // The result needs no test: the loop above has already thrown for a radio that is not in
        // the map.
        findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0);
        ResRecExt& radio = radioIt->second;
        if (getBe16(entry + kEntryResult) == 0) {
            m_database.deleteResFromCorruptTable(ntohs(radioId));
            radio.voterId = voterId;
            radio.lastModified = now();
            continue;
        }
        char out[kRemoveLen] = {};
        std::memcpy(out + 8, message + 8, 4);
        // Flag 1, because this message goes to the voter's gateway. The requester stays 0, as the
        // client learns of the refusal from the relayed 32.
        out[kRemoveFlag] = 1;
        putRaw16(out + kRemoveVoter, voterId);
        putRaw16(out + kRemoveRadio, radioId);
        const int voterSocket = gatewayOf(m_commonData, voterId, nullptr);
        if (voterSocket > 0) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
            sendMessage(voterSocket, out, sizeof(out), false);
        }
        // Done without waiting for the voter's gateway, and also when that gateway is offline.
        m_database.RemoveVoterRadio(voterId, radioId);
        ResourceMap::iterator voterIt;
        if (findResourceIter(m_commonData.resourceMap, voterId, voterIt, 0)) voterIt->second.voterRadios.erase(radioId);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 32, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kAnswerTakers, message, length);
    return 0;
}

// Serves both directions of 15/33, told apart by the kind of sender. A client's request is passed
// to one gateway and its socket noted in the message; a gateway's answer is checked, applied to
// the side that the flag names and relayed to that client.
int COMCMsgProcess::HandleRemoveRadioFromVoter(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRemoveRadioFromVoterMsg(message, length) (the check of its row).
    const uint16_t voterId = getRaw16(message + kRemoveVoter);
    const uint16_t radioId = getRaw16(message + kRemoveRadio);
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Card) == 0) {
        // A client's request: the voter's gateway removes the radio, or else the radio's own.
        putBe32(message + kRemoveRequester, static_cast<uint32_t>(client.socket));
        // The voter's gateway is tried first. If it cannot be reached the radio's own gateway is
        // asked, and the code that remains at 125 is that of the second attempt.
        int result = SendRemoveRadioFromVoterMsg(message, voterId, 1);
        if (result != 0) result = SendRemoveRadioFromVoterMsg(message, radioId, 0);
        // Neither gateway was reached, so the client gets its own message back with the code. In
        // the other case it hears nothing yet; the gateway's answer follows later.
        if (result != 0) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_ACP);
            sendMessage(client.socket, message, kRemoveLen, false);
        }
        return result;
    }
    const uint8_t flag = static_cast<uint8_t>(message[kRemoveFlag]);
    ResourceMap::iterator voterIt;
    ResourceMap::iterator radioIt;
    const bool voterKnown = findResourceIter(m_commonData.resourceMap, voterId, voterIt, 0);
    const bool radioKnown = findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0);
    // The flag decides whose gateway has to be the sender: the voter's for 1, the radio's for
    // other values.
    const ResRecExt* named = flag == 1 ? (voterKnown ? &voterIt->second : nullptr) : (radioKnown ? &radioIt->second : nullptr);
    // An unknown resource gives a null pointer, which fails this test too. The iterator that the
    // chosen branch uses below is therefore valid.
    if (!senderIsCardOf(m_commonData, client.socket, named))
        throw Cerror(0, "Remove Radio From Voter not from the named resource's gateway", kSourceName, __LINE__);
    if (flag == 1) {
        // Each answer clears its own half of the link: the voter's gateway the stored link and the
        // voter's list, the radio's gateway the radio's voterId.
        m_database.removeRadioFromVoter(voterId, radioId);
        voterIt->second.voterRadios.erase(radioId);
        voterIt->second.lastModified = now();
    } else {
        radioIt->second.voterId = 0;
        radioIt->second.lastModified = now();
    }
    m_database.deleteResFromCorruptTable(ntohs(radioId));
    const int requester = static_cast<int>(getBe32(message + kRemoveRequester));
    // Messages that the server sent on its own account carry 0 here, and their answers end at this
    // point.
    if (requester > 0) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_ACP);
        relayToClient(requester, kAnswerTakers, message, kRemoveLen);
    }
    return 0;
}

// Passes a voter's details for a radio on to the radio's gateway under the same id 50 and stores
// nothing. If the gateway is out of reach, the sender gets the message back with -3 or -9 at byte
// 125.
int COMCMsgProcess::HandleVoterToRadioDetailsMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateVoterToRadioDetailsUpdateMsg(message, length) (the check of its row).
    // Laid out as the remove-radio message: the radio at 123, its result at 125.
    const uint16_t resId = getRaw16(message + kRemoveRadio);
    const int socket = gatewayOf(m_commonData, resId, nullptr);
    if (socket > 0) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 50, MSG_PEER_DA_OR_GU);
        sendMessage(socket, message, length, false);
        return 0;
    }
    putBe16(message + kRemoveEntryResult, static_cast<uint16_t>(socket));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 50, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    return socket;
}

// Sends the voters in messages of at most kVoterListRecords. Id 43 marks the first message of a
// full list (since is 0); later messages, and lists of changes, use 44. Clients up to message
// version 3 get nothing, and neither does an empty list cause a message.
void COMCMsgProcess::sendVotersList(const std::vector<const ResRecExt*>& voters, unsigned char dest, uint32_t stamp,
                                    uint32_t since, const char* userName, uint16_t clientMsgVersion, int socket)
{
    if (clientMsgVersion <= 3 || voters.empty()) return;
    uint8_t id = since == 0 ? 43 : 44;
    size_t next = 0;
    while (next < voters.size()) {
        const size_t n = std::min(kVoterListRecords, voters.size() - next);
        // Zeroed anew for each message, so unused radio slots and the rest of the user name go out
        // as zeros.
        char out[kVoterListFullLen] = {};
        auto& msg = *reinterpret_cast<sVoterResourcesList*>(out);
        FillMsgHeader(msg.header, MSG_GROUP_ROUTING_DATA, id, dest);
        std::memcpy(msg.userName, userName, strnlen(userName, sizeof(msg.userName)));
        putBe32(out + offsetof(sVoterResourcesList, senderValue), stamp);
        msg.votersNum = static_cast<uint8_t>(n);
        for (size_t i = 0; i < n; ++i) {
            const ResRecExt& v = *voters[next + i];
            char* rec = out + offsetof(sVoterResourcesList, voters) + sizeof(RemovedVoterEntry) * i;
            putRaw16(rec, v.resId);
            rec[2] = static_cast<char>(v.voterTopology);
            // Capped at the limit at which the loop below stops, so the count and the filled slots
            // agree.
            rec[3] = static_cast<char>(std::min<size_t>(v.voterRadios.size(), MAX_RADIOS_PER_VOTER));
            size_t k = 0;
            for (const auto& member : v.voterRadios) {
                if (k == MAX_RADIOS_PER_VOTER) break;
                // Slots of 8 bytes start at byte 4 of the record: the third radio is at 4 + 8 * 2
                // = 20. The fields behind them start at 516, which leaves 512 bytes, room for 64
                // slots.
                char* slot = rec + 4 + 8 * k++;
                putRaw16(slot, member.first);
                // Without a record behind the link the slot carries the radio's id and zeros.
                if (member.second != nullptr) {
                    slot[2] = static_cast<char>(member.second->voterType);
                    slot[3] = static_cast<char>(member.second->broadcast);
                    putRaw16(slot + 4, member.second->rxRelatedTransmitter);
                }
            }
            // UpdateVoterInResMap keeps the sample duration as it came off the wire, so it is
            // written back without a swap. voterMode is a plain number there and is swapped.
            putRaw16(rec + 516, v.voterSampleDuration);
            putBe16(rec + 518, v.voterMode);
        }
        // Leaves out the unused records at the end, so the length matches votersNum.
        const size_t len = kVoterListFullLen - (kVoterListRecords - n) * sizeof(RemovedVoterEntry);
        sendMessage(socket, out, static_cast<uint16_t>(len), false);
        next += n;
        id = 44;
    }
}

// Sends the voters removed since the given time. `head` is handed to the database call for the
// messages it builds; if it returns none, nothing is sent.
void COMCMsgProcess::sendRemoveVoterResourceMsg(int socket, const char* userName, uint32_t since, unsigned char dest)
{
    sVoterResourcesList head{};
    FillMsgHeader(head.header, MSG_GROUP_ROUTING_DATA, 45, dest);
    std::memcpy(head.userName, userName, strnlen(userName, sizeof(head.userName)));
    std::memcpy(&head.senderValue, &m_commonData.confServerData.serverValue, 4);
    std::vector<sVoterResourcesList> messages;
    m_database.getVoterResourceRemovedList(head, messages, since);
    for (sVoterResourcesList& msg : messages) {
        // Capped, so that the subtraction in the length cannot wrap below zero.
        const size_t n = std::min<size_t>(msg.votersNum, kVoterListRecords);
        const size_t len = kVoterListFullLen - (kVoterListRecords - n) * sizeof(RemovedVoterEntry);
        sendMessage(socket, reinterpret_cast<const char*>(&msg), static_cast<uint16_t>(len), false);
    }
}

// Sends the corrupted links in blocks of 1000, the first as 47 and the following ones as 48. 2500
// links give messages of 1000, 1000 and 500, the last one 89 + 2000 = 2089 bytes long. Without
// links nothing is sent.
void COMCMsgProcess::sendCorruptRadiosMsg(int socket)
{
    std::vector<sRadioIncludeToVoter> corrupted;
    m_database.getListOfCorruptedRadios(corrupted);
    size_t next = 0;
    uint8_t id = 47;
    while (next < corrupted.size()) {
        const size_t n = std::min(kCorruptPerMsg, corrupted.size() - next);
        char out[kCorruptFullLen] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_ROUTING_DATA, id, MSG_PEER_ACP);
        out[88] = static_cast<char>(n % 256);
        // Copies the records as they lie in memory, so sRadioIncludeToVoter must stay four bytes
        // long and in the form the client reads.
        std::memcpy(out + kCorruptHead, corrupted.data() + next, 4 * n);
        sendMessage(socket, out, static_cast<uint16_t>(kCorruptHead + 4 * n), false);
        next += n;
        id = 48;
    }
}

// Compares the radio-to-voter links in a card's report with the live map and the database. Alarm
// 147 is raised in three cases: the voter is unknown, the voter does not list the radio, or the
// database holds a link that the report lacks. The card's corrupt rows are deleted first and
// written afresh for the second case.
void COMCMsgProcess::AlarmNonExistingRadiosInVoters(const char* report)
{
    constexpr size_t kRadioToVoterList = 34;
    constexpr size_t kCardId = 32;
    static_assert(kRadioToVoterList + sizeof(sRadioIncludeToVoterList) <= 113, "list inside the report's head");
    uint16_t cardId;
    std::memcpy(&cardId, report + kCardId, 2);
    sRadioIncludeToVoterList reported;
    std::memcpy(&reported, report + kRadioToVoterList, sizeof(reported));
    // The count comes from the report; capped at the size of the entries array that the loop
    // reads.
    if (reported.count > MAX_RADIO_INCLUDE_TO_VOTER) reported.count = MAX_RADIO_INCLUDE_TO_VOTER;
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    // Gives the resource's name for the alarm text, or its number when the resource is not in the
    // map.
    auto named = [this](uint16_t id) {
        ResourceMap::iterator where;
        if (findResourceIter(m_commonData.resourceMap, id, where, 0)) return resName(where->second);
        return std::to_string(ntohs(id));
    };

    m_database.deleteFromVoterResCorruptTable(ntohs(cardId));
    bool alarmed = false;
    for (unsigned i = 0; i < reported.count; ++i) {
        const uint16_t radioId = reported.entries[i].radioId;
        const uint16_t voterId = reported.entries[i].voterId;
        ResourceMap::iterator radioIt;
        if (findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0)) {
            // The card's word is taken for the radio's side of the link, before it is known
            // whether the voter exists or lists the radio.
            radioIt->second.voterId = voterId;
            radioIt->second.lastModified = now;
        }
        ResourceMap::iterator voterIt;
        if (!findResourceIter(m_commonData.resourceMap, voterId, voterIt, 0)) {
            m_pTargetConfigDetector->fillWEXLAlarm(147, cardId, 0, 1, 1,
                                                   "Corrupted connection between voter <%d> and voting node radio <%s>",
                                                   ntohs(voterId), named(radioId).c_str());
            alarmed = true;
        } else if (voterIt->second.voterRadios.count(radioId) == 0) {
            // The voter exists but has no link to this radio. This is the one case that is also
            // recorded in the corrupt table.
            m_pTargetConfigDetector->fillWEXLAlarm(147, cardId, 0, 1, 1,
                                                   "Corrupted connection between voter <%s> and voting node radio <%s>",
                                                   resName(voterIt->second).c_str(), named(radioId).c_str());
            m_database.updateVoterResCorruptTable(ntohs(voterId), ntohs(radioId));
            alarmed = true;
        }
    }
    // Links the database holds for this card that the report no longer carries.
    sRadioIncludeToVoterList missing{};
    m_database.findRadiosNotInList(reported, missing, cardId);
    for (unsigned i = 0; i < std::min<unsigned>(missing.count, MAX_RADIO_INCLUDE_TO_VOTER); ++i) {
        m_pTargetConfigDetector->fillWEXLAlarm(147, cardId, 0, 1, 1,
                                               "Corrupted connection between voter <%s> and voting node radio <%s>",
                                               named(missing.entries[i].voterId).c_str(),
                                               named(missing.entries[i].radioId).c_str());
        alarmed = true;
    }
    // One sending for the alarms of both loops; a report that agrees with the server sends none.
    if (alarmed) sendAllAlarmMsgs(-1);
}
