// Voters and their radios: the gateways' voter reports, the configuration
// tool's voter and radio-list changes relayed to the gateways and back, the
// removal of a radio from its voter, and the voter lists sent to clients.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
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
#include "recordAlarms.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessVoters";

// The voter radio list (15/28 to 15/32).
constexpr size_t kListResult = 16;
// The requester is the socket number of the client that gave the order; it travels inside the
// messages so that an answer can be passed back to that client.
constexpr size_t kListRequester = 118;
constexpr size_t kListVoter = 122;
constexpr size_t kListCount = 225;
constexpr size_t kListEntries = 226;
// The entry size is the struct's own, so changing sVoterRadioEntry changes every length worked out
// from it; the assertion on kListFullLen stops the build when that happens.
constexpr size_t kEntryLen = sizeof(sVoterRadioEntry);
constexpr size_t kEntryResult = 40;
constexpr size_t kEntryRadioId = 0;
// What the server adds to an entry for the voter's gateway.
constexpr size_t kEntryRadioName = 2;
constexpr size_t kEntryCardIp = 22;
constexpr size_t kEntryDeviceType = 26;
constexpr size_t kEntryRadioType = 27;
constexpr size_t kEntryInterface = 28;
constexpr size_t kEntryEncrypted = 29;
constexpr size_t kListFullLen = kListEntries + MAX_RADIOS_PER_VOTER * kEntryLen;
// With the head of 226 bytes this leaves 3170 - 226 = 2944 bytes for the entries of a full list.
static_assert(kListFullLen == 3170, "voter radio list size");
// HandleConfigVoterRadiosListVoterAck copies the message from the count byte straight into an
// sVoterRadiosList, so the struct and the wire offsets have to agree.
static_assert(kListEntries == kListCount + offsetof(sVoterRadiosList, radios), "list entries follow the count");

// The remove-radio message (15/33).
constexpr size_t kRemoveLen = 127;
constexpr size_t kRemoveResult = 16;
constexpr size_t kRemoveFlag = 17;
constexpr size_t kRemoveRequester = 117;
// Voter and radio ids are written and read raw, because the resource map and the messages both
// hold them big-endian; ntohs is applied only for the database calls that take a plain number and
// for printed text.
constexpr size_t kRemoveVoter = 121;
constexpr size_t kRemoveRadio = 123;
constexpr size_t kRemoveEntryResult = 125;
constexpr size_t kServerValue = 8;  // of the messages the server builds; a gateway's answer carries its own

// The gateway's voter report (5/49).
constexpr size_t kReportCard = 12;
constexpr size_t kReportVoters = 114;
constexpr size_t kVoterRecordLen = sizeof(VoterShort);

// Voter lists to clients (3/43 to 3/45) and corrupted radios (3/47, 3/48).
constexpr size_t kVoterListRecords = VOTERS_PER_REMOVED_MSG;
constexpr size_t kVoterListFullLen = sizeof(sVoterResourcesList);
constexpr size_t kCorruptHead = 89;
constexpr size_t kCorruptPerMsg = 1000;
// A full message is 89 + 4 * 1000 = 4089 bytes.
constexpr size_t kCorruptFullLen = kCorruptHead + 4 * kCorruptPerMsg;
constexpr size_t kCorruptCount = 88;

// One voter of a voter list, then its radios.
constexpr size_t kVoterId = 0;
constexpr size_t kVoterTopology = 2;
constexpr size_t kVoterRadiosNum = 3;
constexpr size_t kVoterRadios = 4;
constexpr size_t kVoterRadioLen = 8;
constexpr size_t kVoterSampleDuration = 516;
constexpr size_t kVoterMode = 518;
constexpr size_t kVoterRadioType = 2;
constexpr size_t kVoterRadioBroadcast = 3;
constexpr size_t kVoterRadioRx = 4;
// The radios start at 4 and take 8 bytes each, so at most (516 - 4) / 8 = 64 of them fit before
// the sample duration.
static_assert(kVoterRadios + kVoterRadioLen * MAX_RADIOS_PER_VOTER <= kVoterSampleDuration, "voter radios");
static_assert(kVoterMode + 2 <= sizeof(RemovedVoterEntry), "voter record");

// Both codes are negative, so callers need one test, socket > 0, to tell a usable gateway from a
// failure. Written into a two-byte result field, -3 becomes 65533 and -9 becomes 65527.
constexpr int16_t RESULT_UNKNOWN = -3;
constexpr int16_t RESULT_OFFLINE = -9;

// The length is bounded by the field, because a name that fills it completely has no terminating
// zero.
std::string resName(const ResRecExt& res) { return std::string(res.resName, strnlen(res.resName, sizeof(res.resName))); }

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

// The kinds of client to which relayToClient may pass a gateway's answer.
constexpr uint16_t kAnswerTakers = accesstable::LoggedInAcp | accesstable::LoggedInConfigTool;

}  // namespace

// The gateway socket of an active resource (id big-endian), or -3 / -9.
static int gatewayOf(CCommonData& common, uint16_t resId, ResRecExt** res)
{
    ResourceMap::iterator where;
    if (!findResourceIter(common.resourceMap, resId, where, 1)) return RESULT_UNKNOWN;
    // The record is handed out before the card is checked: on -9 the caller's pointer is set
    // although no gateway can be reached, while on -3 it keeps its old value.
    if (res != nullptr) *res = &where->second;
    const CardData* card = where->second.card;
    // A socket number alone is not enough: the card must also have onlineStatus 1, otherwise the
    // resource counts as offline.
    if (card == nullptr || card->socket <= 0 || card->onlineStatus != 1) return RESULT_OFFLINE;
    return card->socket;
}

// The radios an order of the voter radio list (15/28, 15/31) named.
static std::set<uint16_t> orderedRadios(const std::optional<AwaitedAnswers::Order>& order)
{
    // The set stays empty when there is no order or when it ends before its first entry.
    // keepOrderedRadios then drops every entry of the answer, so an answer without a matching
    // order links nothing.
    std::set<uint16_t> radios;
    if (!order.has_value() || order->bytes.size() <= kListCount) return radios;
    const wire::Reader sent(order->bytes.data(), order->bytes.size());
    const unsigned count = sent.u8(kListCount);
    // Entry i ends at kListEntries + kEntryLen * (i + 1); a count that promises more entries than
    // the stored bytes hold is cut off at the last whole one.
    for (unsigned i = 0; i < count && kListEntries + kEntryLen * (i + 1) <= order->bytes.size(); ++i)
        radios.insert(sent.record(kListEntries, kEntryLen, i).raw16(kEntryRadioId));
    return radios;
}

// Drops the entries of a voter radio list answer that name a radio the order
// did not name; returns how many went.
static unsigned keepOrderedRadios(wire::Writer& in, unsigned short& length, const std::set<uint16_t>& ordered)
{
    // The kept entries are moved forward in place. The write position cannot pass the read
    // position, so no unread entry is overwritten. With entries A, B, C and B not ordered, C moves
    // to the second slot, the count becomes 2 and 1 is returned. The caller must have checked that
    // all counted entries were received.
    const unsigned count = in.u8(kListCount);
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
        char entry[kEntryLen];
        in.record(kListEntries, kEntryLen, i).copy(0, entry, kEntryLen);
        uint16_t radioId;
        std::memcpy(&radioId, entry + kEntryRadioId, sizeof(radioId));
        // Both sides hold the id as it stands on the wire, so they compare without byte swapping.
        if (ordered.count(radioId) == 0) continue;
        in.record(kListEntries, kEntryLen, kept++).bytes(0, entry, kEntryLen);
    }
    in.u8(kListCount, static_cast<uint8_t>(kept));
    // The length is the caller's own variable: it shrinks with the list, so that later copies and
    // the relayed answer end at the last kept entry.
    length = static_cast<unsigned short>(kListEntries + kEntryLen * kept);
    return count - kept;
}

static bool senderIsCardOf(CCommonData& /*common*/, int socket, const ResRecExt* res)
{
    // The test for a positive socket keeps a card without a connection from matching a sender
    // number that is equally zero or negative.
    return res != nullptr && res->card != nullptr && res->card->socket == socket && socket > 0;
}

// Filters the copied report in place and returns how many records went. A voter that is dropped
// counts as one whatever number of radios it had, and each radio dropped from a kept voter counts
// as one more. The caller logs the sender when the result is not zero and goes on with what is
// left.
unsigned COMCMsgProcess::keepOwnVoters(sVotersShort& voters, unsigned count, CardData& card)
{
    // A card's report keeps its own voters (a new one included), each with
    // its own radios and the radios an operator already gave that voter: a
    // voter of another card, or another card's radio the voter never had, is
    // left out.
    unsigned skipped = 0;
    unsigned kept = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Worked on as a copy, since the record is trimmed before it is written back to a slot at
        // or before its old place.
        VoterShort voter = voters.voters[i];
        ResourceMap::iterator known;
        // A voter id that is not in the map yet passes as new; only a known voter that hangs on a
        // different card is refused.
        const bool exists = findResourceIter(m_commonData.resourceMap, voter.resource.resId, known, 0);
        if (exists && known->second.card != &card) {
            ++skipped;
            continue;
        }
        // The radio count comes from the message, so it is limited to the size of the array before
        // it is used as an index.
        const unsigned radios = std::min<unsigned>(voter.radiosNum, MAX_RADIOS_PER_VOTER);
        unsigned keptRadios = 0;
        for (unsigned r = 0; r < radios; ++r) {
            const sVoterRadioShort radio = voter.radios[r];
            const uint16_t radioId = radio.radioId;
            ResourceMap::iterator where;
            // A radio that exists nowhere goes on: the report's check raises
            // the corrupted-connection alarm for it and links nothing.
            const bool missing = !findResourceIter(m_commonData.resourceMap, radioId, where, 0);
            const bool own = !missing && where->second.card == &card;
            const bool given = exists && known->second.voterRadios.count(radioId) != 0;
            // For a voter with radios 1 (on this card), 2 (on another card, not linked before) and
            // 3 (not in the map), radios 1 and 3 stay, radiosNum becomes 2 and one record is
            // counted as skipped. Had radio 2 already been in the voter's voterRadios, it would
            // stay too.
            if (!missing && !own && !given) {
                ++skipped;
                continue;
            }
            voter.radios[keptRadios++] = radio;
        }
        voter.radiosNum = static_cast<uint8_t>(keptRadios);
        voters.voters[kept++] = voter;
    }
    // The database and the update of the live model both go by this reduced count, so the leftover
    // records behind it are not read as voters.
    voters.votersNum = static_cast<uint8_t>(kept);
    return skipped;
}

// Takes a gateway's own voter report: checks that the sender is that card, filters the records,
// stores them, and only then changes the live model and tells the peers about new routing. If the
// database refuses, the live model keeps its old voters and the gateway gets a refusal. Returns 0
// when stored or when the report is dropped, otherwise the database's code.
int COMCMsgProcess::HandleVotersTargetConfigMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateVotersTargetConfig(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const unsigned count = in.u8(kReportVoters);
    // Voters past the received bytes would replace the real ones with empty ones.
    if (length < kReportVoters + 1 + kVoterRecordLen * count)
        throw Cerror(0, "Error in Voters Target Config Message - voters past the message", kSourceName, __LINE__);
    const uint16_t cardIdBe = in.raw16(kReportCard);
    auto own = m_commonData.cardsBySocket.find(client.socket);
    // The card id in the message must be that of the card registered on this very connection; a
    // gateway cannot report for another card.
    if (own == m_commonData.cardsBySocket.end() || own->second == nullptr || own->second->cardId != cardIdBe)
        throw Cerror(0, "Voters Target Config Message for another card", kSourceName, __LINE__);
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    auto cardIt = m_commonData.cardMap.find(cardIdBe);
    // A report for a card that is not in the map or has onlineStatus 2 is dropped without an
    // answer.
    if (cardIt == m_commonData.cardMap.end() || cardIt->second.onlineStatus == 2) return 0;
    CardData& card = cardIt->second;

    sVotersShort voters{};
    in.copy(kReportVoters, &voters, sizeof(voters));
    // The filter must run before the database call, as nothing after it checks which card a voter
    // or a radio belongs to.
    const unsigned foreign = keepOwnVoters(voters, std::min<unsigned>(count, MAX_VOTERS_PER_CARD), card);
    if (foreign != 0) logForeignRecords(client, &card, message, foreign);
    std::vector<uint16_t> removed;
    int result;
    // An exception is turned into -2, so that it takes the same path of alarm and refusal as a
    // code the database returns.
    try {
        result = m_database.SetGUVoters(removed, cardIdBe, voters, length - kReportVoters);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    // The alarm depends on the code: -14 names a duplicate resource name, -68 a duplicate sip
    // phone number, and any other one, including the -2 from the exception, is reported as an
    // error in the voters configuration.
    if (result != 0) {
        char region[64] = {};
        m_database.getRegionNameById(ntohs(card.territory.regionID), region, sizeof(region));
        const std::string psap(card.psapName, strnlen(card.psapName, sizeof(card.psapName)));
        const std::string name(card.cardName, strnlen(card.cardName, sizeof(card.cardName)));
        const char* guName = name.empty() ? "N/A" : name.c_str();
        const char* psapName = psap.empty() ? "N/A" : psap.c_str();
        const char* regionName = region[0] == 0 ? "N/A" : region;
        // The printed id is in host order; the alarm's own card argument further down stays
        // big-endian.
        const int id = ntohs(cardIdBe);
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
        char refusal[9] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(refusal), MSG_GROUP_BOARD_CONTROL, 10, MSG_PEER_DA_OR_GU);
        sendMessage(client.socket, refusal, sizeof(refusal), false);
        return result;
    }
    // Voters the database dropped leave the live model first, so that their conferences and radio
    // links have ended before the reported voters are linked.
    if (!removed.empty()) RemoveVotersFromResMap(removed, client);
    RecordAlarms alarms;
    for (unsigned i = 0; i < voters.votersNum && i < MAX_VOTERS_PER_CARD; ++i) {
        const VoterShort& v = voters.voters[i];
        const unsigned radios = std::min<unsigned>(v.radiosNum, MAX_RADIOS_PER_VOTER);
        // The gateway is the source of the links here, so the flag is true and the voter's radio
        // links are rebuilt from the filtered report.
        UpdateVoterInResMap(&card, v.resource, v.details, v.groups, v.topology, v.bsiEnabled, v.voterMode, true,
                            v.radios, radios, alarms);
    }
    // The alarms of all voters are gathered in the loop and sent once at the end.
    if (alarms.raise(*m_pTargetConfigDetector) != 0) sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    // The gateway answers with its voter connections report.
    char ask[8] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(ask), MSG_GROUP_INDICATIONS, 8, MSG_PEER_DA_OR_GU);
    sendMessage(client.socket, ask, sizeof(ask), false);
    return 0;
}

// Takes voters edited by a client: stores them and, only on success, brings the live model in line
// and announces new routing. The client gets an answer in either case. Radio links are not part of
// this message, so the voters keep the links they have.
int COMCMsgProcess::HandleUpdateDeviceVoters(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddModifyDeviceVoterConfMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    // The database call, the live update and the answer share this one copy, while the received
    // message stays as it came. The length must not exceed MAX_MSG_LEN.
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<sAddModifyDeviceVoterConfMsg*>(buffer);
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
        // The card may be missing from the map; a null pointer is then passed on with each voter.
        CardData* card = cardIt == m_commonData.cardMap.end() ? nullptr : &cardIt->second;
        // An administrator's voters raise no alarm of their radios.
        RecordAlarms none;
        for (unsigned i = 0; i < count; ++i) {
            const DeviceVoterConf& v = msg.voters[i];
            // The false flag and the null radio list go together: UpdateVoterInResMap returns
            // before it would read the list.
            UpdateVoterInResMap(card, v.resource, v.details, v.groups, v.topology, v.bsiEnabled, 0, false, nullptr, 0,
                                none);
        }
        sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
        sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    }
    // The answer reuses the group and message id of the request; only the peer changes.
    FillMsgHeader(msg.header, msg.header.groupID, msg.header.MsgID, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    return result;
}

// Creates or refreshes one voter in the live model, in two ways. For an operator's change the
// existing radio links stay and the linked radios take over the voter's groups. For a gateway's
// report the links are thrown away and built again from the given radios. The database must
// already have accepted the voter, since nothing is undone here.
void COMCMsgProcess::UpdateVoterInResMap(CardData* card, const ResourceDataParams& resource,
                                         const VoterResourceRadioDetails& details, const ResourceGroupList& groups,
                                         uint8_t topology, uint8_t bsiEnabled, uint8_t voterMode, bool fromGateway,
                                         const sVoterRadioShort* radios, unsigned radiosNum, RecordAlarms& alarms)
{
    ResRecExt rec;
    rec.resId = resource.resId;
    std::memcpy(rec.resName, resource.resName, std::min(sizeof(rec.resName), sizeof(resource.resName)));
    // The copy can fill the whole field, so the last byte is forced to zero.
    rec.resName[sizeof(rec.resName) - 1] = 0;
    // Device type 9 is what marks a voter; removeRadioFromVoter relies on it to tell a voter from
    // a radio.
    rec.deviceType = 9;
    rec.radioEncrypted = details.encrypted;
    rec.rfMode = details.fullDuplex;
    rec.silenceMs = details.silenceTime;
    rec.voterSampleDuration = details.sampleDuration;
    rec.crossMuteTableIdx = details.crossMuteTableIdx;
    rec.voterTopology = topology;
    rec.bsiEnabled = bsiEnabled;
    rec.voterMode = voterMode;
    // The count arrives in network order and is limited to the array's size after the swap. The
    // group ids are swapped as well, so the set holds them in host order.
    const uint32_t groupCount = std::min<uint32_t>(ntohl(groups.groupsNum), MAX_GROUPS_PER_RESOURCE);
    for (uint32_t i = 0; i < groupCount; ++i) rec.groups.insert(ntohl(groups.groupIds[i]));
    rec.lastModified = now();
    ResourceMap::iterator where;
    insertResource(m_commonData.resourceMap, rec, card, where, &m_database);
    ResRecExt& voter = where->second;
    // These are set on the stored record itself, so they are current whether insertResource added
    // a record or met an existing one.
    voter.groups = rec.groups;
    voter.lastModified = rec.lastModified;

    if (!fromGateway) {
        for (auto& member : voter.voterRadios) {
            // A link may have no record behind it; there is nothing to update then.
            if (member.second == nullptr) continue;
            member.second->groups = voter.groups;
            member.second->lastModified = now();
        }
        return;
    }
    // Starting from an empty map means that a radio missing from the new report is no longer
    // listed under the voter.
    voter.voterRadios.clear();
    for (unsigned i = 0; i < radiosNum; ++i) {
        const uint16_t radioId = radios[i].radioId;
        ResourceMap::iterator radioIt;
        // A radio unknown to the live model gets an alarm and no link, so the links made here
        // always have a record behind them.
        if (!findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0)) {
            alarms.note(147, voter.resId, 0, 1, 1, "corrupted connection between voter <%s> and non existing resource <%d>!",
                        resName(voter).c_str(), ntohs(radioId));
            continue;
        }
        ResRecExt& radio = radioIt->second;
        radio.groups = voter.groups;
        // A link has two halves, the radio's voterId and the voter's voterRadios entry. This path
        // writes both at once, whereas the configuration tool's list writes them in two separate
        // steps as the gateways answer.
        radio.voterId = voter.resId;
        radio.voterType = radios[i].type;
        radio.broadcast = radios[i].broadcast;
        radio.rxRelatedTransmitter = radios[i].rxRelatedTransmitter;
        radio.lastModified = now();
        // The map keeps a pointer to the radio's record, not a copy, so the entry is valid only
        // while that record stays where it is.
        voter.voterRadios[radioId] = &radio;
    }
}

// Deletes whole voters from the live model. Each voter's conferences end first, then its radios
// are released and their gateways told, and the record goes last, because the steps before it
// still read its links. Ids that are not found are skipped. Its callers have already stored the
// change, or want the voter gone at once.
void COMCMsgProcess::RemoveVotersFromResMap(const std::vector<uint16_t>& voterIds, ClientData& client)
{
    for (uint16_t voterId : voterIds) {
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, voterId, where, 1)) continue;
        ResRecExt& voter = where->second;
        // A removed voter is deleted: its conferences and links end whatever
        // the other side's card is doing.
        endDeletedResource(voter, client);
        for (auto& member : voter.voterRadios) {
            const uint16_t radioId = member.first;
            m_database.deleteResFromCorruptTable(ntohs(radioId));
            // The radio is released only if it still points at this voter: when voter 5 is
            // removed, a radio that has meanwhile moved to voter 7 keeps 7.
            if (member.second != nullptr && member.second->voterId == voterId) member.second->voterId = 0;
            const int socket = gatewayOf(m_commonData, radioId, nullptr);
            // When the radio's gateway cannot be reached, the order is left out, but the radio's
            // record has already been released above.
            if (socket <= 0) continue;
            char out[kRemoveLen] = {};
            wire::Writer order(out, sizeof(out));
            // The flag and the requester stay 0 from the cleared buffer: the order is aimed at the
            // radio's side, the meaning HandleRemoveRadioFromVoter gives to 0, and it names no
            // client.
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
            order.raw32(kServerValue, m_commonData.confServerData.serverValue);
            order.raw16(kRemoveVoter, voterId);
            order.raw16(kRemoveRadio, radioId);
            sendMessage(socket, out, sizeof(out), false);
        }
        // Cleared only after the loop, which walks this same map.
        voter.voterRadios.clear();
        removeResource(voter);
    }
}

// Takes a resource out of its voter relation. A voter is removed whole; a linked radio only leads
// to orders for the gateways concerned. The radio's live link is not changed here but in
// HandleRemoveRadioFromVoter, when a gateway answers. The corrupt-table entry is deleted first,
// even for an id that is not in the map.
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
    // Only a resource of device type 0 that is linked to a voter has anything to undo.
    if (res.deviceType != 0 || res.voterId == 0) return;
    char out[kRemoveLen] = {};
    wire::Writer order(out, sizeof(out));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
    order.raw32(kServerValue, m_commonData.confServerData.serverValue);
    order.raw16(kRemoveVoter, res.voterId);
    order.raw16(kRemoveRadio, resId);
    order.u32(kRemoveRequester, static_cast<uint32_t>(client.socket));
    // A set, because the radio and its voter may live on the same gateway: if both have socket 12,
    // the order goes out once.
    std::set<int> targets;
    const int own = gatewayOf(m_commonData, resId, nullptr);
    if (own > 0) targets.insert(own);
    const int voters = gatewayOf(m_commonData, res.voterId, nullptr);
    if (voters > 0) targets.insert(voters);
    for (int socket : targets) sendMessage(socket, out, sizeof(out), false);
}

// Tells the gateways of the given radios that they no longer belong to the voter. It touches
// neither the database nor the live model, and radios whose gateway cannot be reached are passed
// over. The voter list acknowledgement uses it for radios that dropped out of the list.
void COMCMsgProcess::sendRemoveRadioFromVoter(const std::vector<uint16_t>& radioIds, uint16_t voterId)
{
    for (uint16_t radioId : radioIds) {
        const int socket = gatewayOf(m_commonData, radioId, nullptr);
        if (socket <= 0) continue;
        char out[kRemoveLen] = {};
        wire::Writer order(out, sizeof(out));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
        order.raw32(kServerValue, m_commonData.confServerData.serverValue);
        order.raw16(kRemoveVoter, voterId);
        order.raw16(kRemoveRadio, radioId);
        sendMessage(socket, out, sizeof(out), false);
    }
}

// Sends the order to the gateway of the given resource, which may be the voter (flag 1) or the
// radio (flag 0). When that gateway cannot be reached, it writes -3 or -9 into the message and
// returns the same code, so the caller can try the other resource or return the message to the
// client as it stands.
int COMCMsgProcess::SendRemoveRadioFromVoterMsg(char* message, uint16_t resId, uint8_t flag)
{
    // The checked remove-radio message, kRemoveLen bytes.
    wire::Writer out(message, kRemoveLen);
    const int socket = gatewayOf(m_commonData, resId, nullptr);
    if (socket <= 0) {
        out.u16(kRemoveEntryResult, static_cast<uint16_t>(socket));
        return socket;
    }
    out.u8(kRemoveFlag, flag);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
    sendMessage(socket, message, kRemoveLen, false);
    return 0;
}

// First step of changing a voter's radios. The client's list goes as message 28 to the voter's
// gateway, and the client at once gets message 29 with a result for each radio. Nothing is stored
// yet: that happens in HandleConfigVoterRadiosListVoterAck when the gateway answers.
int COMCMsgProcess::HandleConfigVoterRadiosList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUpdateVoterRadiosListMsg(message, length) (the check of its row).
    wire::Writer in(message, length);
    const unsigned count = in.u8(kListCount);
    if (length < kListEntries + kEntryLen * count)
        throw Cerror(0, "Error in Update Voter Radios List Message - radios past the message", kSourceName, __LINE__);
    const uint16_t voterId = in.raw16(kListVoter);
    ResRecExt* voter = nullptr;
    const int voterSocket = gatewayOf(m_commonData, voterId, &voter);
    int16_t result = voterSocket > 0 ? 0 : static_cast<int16_t>(voterSocket);

    if (result == 0) {
        // Two versions of the list are needed: the received message returns to the client with all
        // its entries and their results, while this copy carries only the reachable radios to the
        // gateway.
        char copy[kListFullLen] = {};
        wire::Writer order(copy, sizeof(copy));
        in.copy(0, copy, kListEntries);
        unsigned valid = 0;
        for (unsigned i = 0; i < count; ++i) {
            wire::Writer entry = in.record(kListEntries, kEntryLen, i);
            const uint16_t radioId = entry.raw16(kEntryRadioId);
            ResRecExt* radio = nullptr;
            const int socket = gatewayOf(m_commonData, radioId, &radio);
            if (socket <= 0) {
                // The radio stays in the client's list with its reason, but is not added to the
                // copy.
                entry.u16(kEntryResult, static_cast<uint16_t>(socket));
                continue;
            }
            entry.u16(kEntryResult, 0);
            // The index moves on only for reachable radios, which closes the gaps. With three
            // radios and the second one offline, the client sees 0, -9, 0 and the gateway gets a
            // count of 2 and kListEntries + 2 * kEntryLen bytes.
            wire::Writer out = order.record(kListEntries, kEntryLen, valid++);
            sVoterRadioEntry whole;
            entry.copy(0, &whole, sizeof(whole));
            // The whole entry is copied first and the server's own values are written over it, so
            // what the client put in those fields does not reach the gateway.
            out.bytes(0, &whole, sizeof(whole));
            // The voter's gateway learns where each radio lives.
            out.bytes(kEntryRadioName, radio->resName, sizeof(radio->resName));
            out.raw32(kEntryCardIp, radio->card->cardIp);
            out.u8(kEntryDeviceType, static_cast<uint8_t>(radio->deviceType));
            out.u8(kEntryRadioType, static_cast<uint8_t>(radio->radioType));
            out.u8(kEntryInterface, static_cast<uint8_t>(radio->radioInterface));
            out.u8(kEntryEncrypted, static_cast<uint8_t>(radio->radioEncrypted));
        }
        order.u8(kListCount, static_cast<uint8_t>(valid));
        // Records who asked, so the later answers can find their way back to this client.
        order.u32(kListRequester, static_cast<uint32_t>(client.socket));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(copy), MSG_GROUP_CONFIG_WEXL_SYS, 28, MSG_PEER_DA_OR_GU);
        // An empty list is sent as well: count 0 and just the 226 bytes of the head.
        sendMessage(voterSocket, copy, static_cast<uint16_t>(kListEntries + kEntryLen * valid), false);
    }
    // If the voter itself cannot be reached, this result holds -3 or -9 and the entries go back as
    // they came.
    in.u16(kListResult, static_cast<uint16_t>(result));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 29, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    return result;
}

// Second step: the voter's gateway has answered the list. The answer is cut down to the ordered
// radios and stored. Then each accepted radio's gateway gets its own message 31, the voter's live
// links are rebuilt, and radios that left the list are released. The requester finally gets
// message 30. A radio's voterId is not set here but in HandleConfigRadioVoterAck, once its own
// gateway agrees.
int COMCMsgProcess::HandleConfigVoterRadiosListVoterAck(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUpdateVoterRadiosListMsg(message, length) (the check of its row).
    wire::Writer in(message, length);
    unsigned count = in.u8(kListCount);
    if (length < kListEntries + kEntryLen * count)
        throw Cerror(0, "Error in Voter Radios List Ack - radios past the message", kSourceName, __LINE__);
    const uint16_t voterId = in.raw16(kListVoter);
    ResourceMap::iterator voterIt;
    if (!findResourceIter(m_commonData.resourceMap, voterId, voterIt, 1) ||
        !senderIsCardOf(m_commonData, client.socket, &voterIt->second))
        throw Cerror(0, "Voter Radios List Ack not from the voter's gateway", kSourceName, __LINE__);
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    ResRecExt& voter = voterIt->second;
    // The voter takes only the radios the server ordered it, and the answer
    // goes to whoever asked for that order.
    const unsigned unordered = keepOrderedRadios(in, length, orderedRadios(m_answeredOrder));
    if (unordered != 0) logForeignRecords(client, senderCard(client), message, unordered);
    // Read again, because the filter may have lowered it; the old count would run past the
    // shortened list.
    count = in.u8(kListCount);
    // The requester bytes in the gateway's answer are overwritten with the requester of the
    // awaited order, so the answer cannot choose who receives it.
    in.u32(kListRequester, answeredRequester(kListRequester));
    const int requester = static_cast<int>(in.u32(kListRequester));

    // The links are stored first: when the database refuses them, the live
    // model and the radios' gateways stay as they were and the requester
    // gets the failure.
    sVoterRadiosList list{};
    // The copy starts at the count byte, where the struct starts too.
    in.copy(kListCount, &list, sizeof(list));
    std::vector<uint16_t> left;
    int result;
    try {
        // The database fills left with the radios to be released, which sendRemoveRadioFromVoter
        // then tells their gateways.
        result = m_database.UpdateVoterRadios(left, voterId, list, length - kListCount);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    if (result != 0) {
        in.u16(kListResult, static_cast<uint16_t>(result));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 30, MSG_PEER_ACP);
        if (requester > 0) relayToClient(requester, kAnswerTakers, message, length);
        return result;
    }

    // The radios' gateways answer to the client that gave the order.
    const AwaitedAnswers::OrderingClient ordering(requesterOn(requester));
    for (unsigned i = 0; i < count; ++i) {
        const wire::Reader entry = in.record(kListEntries, kEntryLen, i);
        // Radios with a result other than 0 in the answer get no message of their own.
        if (entry.u16(kEntryResult) != 0) continue;
        const int socket = gatewayOf(m_commonData, entry.raw16(kEntryRadioId), nullptr);
        if (socket <= 0) continue;
        // The head is repeated for each radio so that the voter id and the requester go along;
        // only the count is changed to 1, as a single entry follows.
        char one[kListEntries + kEntryLen] = {};
        in.copy(0, one, kListEntries);
        entry.copy(0, one + kListEntries, kEntryLen);
        wire::Writer(one, sizeof(one)).u8(kListCount, 1);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(one), MSG_GROUP_CONFIG_WEXL_SYS, 31, MSG_PEER_DA_OR_GU);
        sendMessage(socket, one, sizeof(one), false);
    }

    // The links are rebuilt from the filtered list, so a radio that is not in it disappears from
    // the voter. Radios that are not in the map are left out.
    voter.voterRadios.clear();
    for (unsigned i = 0; i < count; ++i) {
        const sVoterRadioEntry& e = list.radios[i];
        ResourceMap::iterator radioIt;
        if (!findResourceIter(m_commonData.resourceMap, e.radioId, radioIt, 0)) continue;
        ResRecExt& radio = radioIt->second;
        radio.voterType = e.type;
        radio.broadcast = e.broadcast;
        radio.rxRelatedTransmitter = e.rxRelatedTransmitter;
        radio.lastModified = now();
        const uint16_t radioId = e.radioId;  // a packed field: taken by value for the map
        voter.voterRadios[radioId] = &radio;
    }
    voter.lastModified = now();
    sendRemoveRadioFromVoter(left, voterId);

    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 30, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kAnswerTakers, message, length);
    // The requester is left out only while it still holds its number.
    sendUpdateRoutingMessage(MSG_PEER_ACP, requesterOn(requester).connection.socket);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    return 0;
}

// Third step: a radio's gateway says whether it took its voter. On result 0 the radio is linked to
// the voter; on any other result the voter has to give the radio up again, at its gateway, in the
// database and in the live model. The requester gets the outcome as message 32.
int COMCMsgProcess::HandleConfigRadioVoterAck(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUpdateVoterRadiosListMsg(message, length) (the check of its row).
    wire::Writer in(message, length);
    if (length < kListEntries + kEntryLen * in.u8(kListCount))
        throw Cerror(0, "Error in Radio Voter Ack - radios past the message", kSourceName, __LINE__);
    // Only the radios of the order this answers, and to its requester.
    const unsigned unordered = keepOrderedRadios(in, length, orderedRadios(m_answeredOrder));
    if (unordered != 0) logForeignRecords(client, senderCard(client), message, unordered);
    in.u32(kListRequester, answeredRequester(kListRequester));
    const unsigned count = in.u8(kListCount);
    // If the filter removed everything, there is nothing to apply or relay. An answer that was
    // empty from the start still goes on to the requester.
    if (unordered != 0 && count == 0) return 0;
    const uint16_t voterId = in.raw16(kListVoter);
    // Every radio answered for must live on the sender's card.
    for (unsigned i = 0; i < count; ++i) {
        ResourceMap::iterator radioIt;
        const uint16_t radioId = in.record(kListEntries, kEntryLen, i).raw16(kEntryRadioId);
        if (!findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0) ||
            !senderIsCardOf(m_commonData, client.socket, &radioIt->second))
            throw Cerror(0, "Radio Voter Ack not from the radio's gateway", kSourceName, __LINE__);
    }
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    const int requester = static_cast<int>(in.u32(kListRequester));
    for (unsigned i = 0; i < count; ++i) {
        const wire::Reader entry = in.record(kListEntries, kEntryLen, i);
        const uint16_t radioId = entry.raw16(kEntryRadioId);
        ResourceMap::iterator radioIt;
        // The result needs no test here, because the loop above has thrown for any radio that is
        // not in the map.
        findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0);
        ResRecExt& radio = radioIt->second;
        if (entry.u16(kEntryResult) == 0) {
            m_database.deleteResFromCorruptTable(ntohs(radioId));
            // Only now does the radio itself point at the voter; the voter's side of the link was
            // made when its own gateway answered.
            radio.voterId = voterId;
            radio.lastModified = now();
            continue;
        }
        char out[kRemoveLen] = {};
        wire::Writer order(out, sizeof(out));
        // The server value is taken over from the gateway's answer rather than from the server's
        // own data.
        order.raw32(kServerValue, in.raw32(kServerValue));
        // Flag 1 marks the order as one for the voter's gateway.
        order.u8(kRemoveFlag, 1);
        order.raw16(kRemoveVoter, voterId);
        order.raw16(kRemoveRadio, radioId);
        const int voterSocket = gatewayOf(m_commonData, voterId, nullptr);
        if (voterSocket > 0) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_DA_OR_GU);
            sendMessage(voterSocket, out, sizeof(out), false);
        }
        // The link is dropped even when the voter's gateway could not be told, so the database and
        // the live model no longer show a radio that refused.
        m_database.RemoveVoterRadio(voterId, radioId);
        ResourceMap::iterator voterIt;
        if (findResourceIter(m_commonData.resourceMap, voterId, voterIt, 0)) voterIt->second.voterRadios.erase(radioId);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 32, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kAnswerTakers, message, length);
    return 0;
}

// Serves both directions of message 33. From a client it is a request and is passed to a gateway;
// from a gateway it is the answer, which is checked, applied to the half of the link it speaks for
// and relayed to whoever asked. Nothing changes in the live model on the request alone.
int COMCMsgProcess::HandleRemoveRadioFromVoter(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateRemoveRadioFromVoterMsg(message, length) (the check of its row).
    wire::Writer in(message, length);
    const uint16_t voterId = in.raw16(kRemoveVoter);
    const uint16_t radioId = in.raw16(kRemoveRadio);
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Card) == 0) {
        // A client's request: the voter's gateway removes the radio, or else the radio's own.
        in.u32(kRemoveRequester, static_cast<uint32_t>(client.socket));
        // If the voter's gateway is offline but the radio's is connected, the first call returns
        // -9 and the second one sends the order with flag 0 and returns 0. Only when both fail
        // does the client get its message back, with the code of the second try in it.
        int result = SendRemoveRadioFromVoterMsg(message, voterId, 1);
        if (result != 0) result = SendRemoveRadioFromVoterMsg(message, radioId, 0);
        if (result != 0) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_ACP);
            sendMessage(client.socket, message, kRemoveLen, false);
        }
        return result;
    }
    const uint8_t flag = in.u8(kRemoveFlag);
    ResourceMap::iterator voterIt;
    ResourceMap::iterator radioIt;
    const bool voterKnown = findResourceIter(m_commonData.resourceMap, voterId, voterIt, 0);
    const bool radioKnown = findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0);
    // The flag decides which resource the answer speaks for: 1 the voter, anything else the radio.
    // An unknown resource gives null, which senderIsCardOf refuses, so the iterators used below
    // are valid in their branches.
    const ResRecExt* named = flag == 1 ? (voterKnown ? &voterIt->second : nullptr) : (radioKnown ? &radioIt->second : nullptr);
    if (!senderIsCardOf(m_commonData, client.socket, named))
        throw Cerror(0, "Remove Radio From Voter not from the named resource's gateway", kSourceName, __LINE__);
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    if (flag == 1) {
        // The stored link goes with the voter's answer; an answer for the radio only clears the
        // voter id in the radio's live record.
        m_database.removeRadioFromVoter(voterId, radioId);
        voterIt->second.voterRadios.erase(radioId);
        voterIt->second.lastModified = now();
    } else {
        radioIt->second.voterId = 0;
        radioIt->second.lastModified = now();
    }
    m_database.deleteResFromCorruptTable(ntohs(radioId));
    // As with the list answers, the requester comes from the awaited order and not from the
    // gateway's bytes.
    in.u32(kRemoveRequester, answeredRequester(kRemoveRequester));
    const int requester = static_cast<int>(in.u32(kRemoveRequester));
    if (requester > 0) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 33, MSG_PEER_ACP);
        relayToClient(requester, kAnswerTakers, message, kRemoveLen);
    }
    return 0;
}

// Passes message 50 on to the gateway of the radio it names. If that gateway cannot be reached,
// the message returns to the sender with -3 or -9 as its result. Nothing is stored in either case.
int COMCMsgProcess::HandleVoterToRadioDetailsMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateVoterToRadioDetailsUpdateMsg(message, length) (the check of its row).
    // Laid out as the remove-radio message: the radio at 123, its result at 125.
    wire::Writer in(message, length);
    const uint16_t resId = in.raw16(kRemoveRadio);
    const int socket = gatewayOf(m_commonData, resId, nullptr);
    if (socket > 0) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 50, MSG_PEER_DA_OR_GU);
        sendMessage(socket, message, length, false);
        return 0;
    }
    in.u16(kRemoveEntryResult, static_cast<uint16_t>(socket));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 50, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    return socket;
}

// Sends the voters in pages of up to kVoterListRecords. When since is 0 the first page goes out as
// 43 and the following ones as 44; otherwise all pages are 44. One voter more than a page holds
// gives a full message and a second one with a single record. Clients with message version 3 or
// lower, and empty lists, get nothing.
void COMCMsgProcess::sendVotersList(const std::vector<const ResRecExt*>& voters, unsigned char dest, uint32_t stamp,
                                    uint32_t since, const char* userName, uint16_t clientMsgVersion, int socket)
{
    if (clientMsgVersion <= 3 || voters.empty()) return;
    uint8_t id = since == 0 ? 43 : 44;
    size_t next = 0;
    while (next < voters.size()) {
        const size_t n = std::min(kVoterListRecords, voters.size() - next);
        char out[kVoterListFullLen] = {};
        wire::Writer list(out, sizeof(out));
        auto& msg = *reinterpret_cast<sVoterResourcesList*>(out);
        FillMsgHeader(msg.header, MSG_GROUP_ROUTING_DATA, id, dest);
        // Bounded by the field: a name that fills it is sent without a terminating zero, a shorter
        // one is followed by the zeros of the cleared buffer.
        std::memcpy(msg.userName, userName, strnlen(userName, sizeof(msg.userName)));
        list.u32(offsetof(sVoterResourcesList, senderValue), stamp);
        msg.votersNum = static_cast<uint8_t>(n);
        for (size_t i = 0; i < n; ++i) {
            const ResRecExt& v = *voters[next + i];
            wire::Writer rec = list.record(offsetof(sVoterResourcesList, voters), sizeof(RemovedVoterEntry), i);
            rec.raw16(kVoterId, v.resId);
            rec.u8(kVoterTopology, static_cast<uint8_t>(v.voterTopology));
            // Limited in the same way as the loop below, so the count matches the number of slots
            // that are filled.
            rec.u8(kVoterRadiosNum, static_cast<uint8_t>(std::min<size_t>(v.voterRadios.size(), MAX_RADIOS_PER_VOTER)));
            size_t k = 0;
            for (const auto& member : v.voterRadios) {
                if (k == MAX_RADIOS_PER_VOTER) break;
                wire::Writer slot = rec.record(kVoterRadios, kVoterRadioLen, k++);
                slot.raw16(0, member.first);
                // A link without a record still sends its radio id; the other fields of the slot
                // stay 0.
                if (member.second != nullptr) {
                    slot.u8(kVoterRadioType, static_cast<uint8_t>(member.second->voterType));
                    slot.u8(kVoterRadioBroadcast, static_cast<uint8_t>(member.second->broadcast));
                    slot.raw16(kVoterRadioRx, member.second->rxRelatedTransmitter);
                }
            }
            rec.raw16(kVoterSampleDuration, v.voterSampleDuration);
            rec.u16(kVoterMode, v.voterMode);
        }
        // Only the used records are sent: the space of the empty ones at the end is taken off the
        // full length.
        const size_t len = kVoterListFullLen - (kVoterListRecords - n) * sizeof(RemovedVoterEntry);
        sendMessage(socket, out, static_cast<uint16_t>(len), false);
        next += n;
        id = 44;
    }
}

// Sends the voters removed since the given time. The filled head serves the database call as the
// pattern for its messages, which then go out one by one, each cut to the records it holds.
void COMCMsgProcess::sendRemoveVoterResourceMsg(int socket, const char* userName, uint32_t since, unsigned char dest)
{
    sVoterResourcesList head{};
    FillMsgHeader(head.header, MSG_GROUP_ROUTING_DATA, 45, dest);
    std::memcpy(head.userName, userName, strnlen(userName, sizeof(head.userName)));
    // The server value is copied byte for byte, as the raw writes of the remove orders do.
    std::memcpy(&head.senderValue, &m_commonData.confServerData.serverValue, 4);
    std::vector<sVoterResourcesList> messages;
    m_database.getVoterResourceRemovedList(head, messages, since);
    for (sVoterResourcesList& msg : messages) {
        // The limit also protects the length: a count above the page size would make the unsigned
        // subtraction below wrap around.
        const size_t n = std::min<size_t>(msg.votersNum, kVoterListRecords);
        const size_t len = kVoterListFullLen - (kVoterListRecords - n) * sizeof(RemovedVoterEntry);
        sendMessage(socket, reinterpret_cast<const char*>(&msg), static_cast<uint16_t>(len), false);
    }
}

// Sends the corrupted voter links in pages, the first as 47 and the rest as 48. For 2500 radios
// that is 1000, 1000 and 500, in messages of 4089, 4089 and 2089 bytes. An empty list sends
// nothing.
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
        wire::Writer list(out, sizeof(out));
        list.u8(kCorruptCount, static_cast<uint8_t>(n % 256));
        // The entries are copied as they lie in memory, so sRadioIncludeToVoter has to stay 4
        // bytes long.
        list.bytes(kCorruptHead, corrupted.data() + next, 4 * n);
        sendMessage(socket, out, static_cast<uint16_t>(kCorruptHead + 4 * n), false);
        next += n;
        id = 48;
    }
}

// Compares the links a gateway reports for its radios with the live voters and with the database,
// and raises an alarm for each one that does not match. The radios take over the reported voter id
// even when that voter is unknown, so the live model shows what the gateway has.
void COMCMsgProcess::AlarmNonExistingRadiosInVoters(const char* report)
{
    constexpr size_t kRadioToVoterList = 34;
    constexpr size_t kCardId = 32;
    constexpr size_t kReportHead = 113;  // what the report's check made sure was received
    static_assert(kRadioToVoterList + sizeof(sRadioIncludeToVoterList) <= kReportHead, "list inside the report's head");
    const wire::Reader in(report, kReportHead);
    const uint16_t cardId = in.raw16(kCardId);
    sRadioIncludeToVoterList reported;
    in.copy(kRadioToVoterList, &reported, sizeof(reported));
    // The count comes from the message and is limited to the array before the loop and the
    // database call use it.
    if (reported.count > MAX_RADIO_INCLUDE_TO_VOTER) reported.count = MAX_RADIO_INCLUDE_TO_VOTER;
    // One time stamp for all radios of the report; in this method the name hides the helper
    // function now().
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    // Gives the name of a known resource and otherwise its number as text, so every alarm can say
    // which one is meant.
    auto named = [this](uint16_t id) {
        ResourceMap::iterator where;
        if (findResourceIter(m_commonData.resourceMap, id, where, 0)) return resName(where->second);
        return std::to_string(ntohs(id));
    };

    // The card's old entries must go before the loop, which writes the new ones; clearing
    // afterwards would lose them.
    m_database.deleteFromVoterResCorruptTable(ntohs(cardId));
    RecordAlarms alarms;
    for (unsigned i = 0; i < reported.count; ++i) {
        const uint16_t radioId = reported.entries[i].radioId;
        const uint16_t voterId = reported.entries[i].voterId;
        ResourceMap::iterator radioIt;
        if (findResourceIter(m_commonData.resourceMap, radioId, radioIt, 0)) {
            radioIt->second.voterId = voterId;
            radioIt->second.lastModified = now;
        }
        ResourceMap::iterator voterIt;
        if (!findResourceIter(m_commonData.resourceMap, voterId, voterIt, 0)) {
            // Without a voter record there is no name to print, so the alarm shows the number, and
            // no entry is written to the corrupt table.
            alarms.note(147, cardId, 0, 1, 1, "Corrupted connection between voter <%d> and voting node radio <%s>",
                        ntohs(voterId), named(radioId).c_str());
        } else if (voterIt->second.voterRadios.count(radioId) == 0) {
            // Both ends exist, but the voter does not list the radio: the link is known on one
            // side only, so it is stored as corrupt as well as raised.
            alarms.note(147, cardId, 0, 1, 1, "Corrupted connection between voter <%s> and voting node radio <%s>",
                        resName(voterIt->second).c_str(), named(radioId).c_str());
            m_database.updateVoterResCorruptTable(ntohs(voterId), ntohs(radioId));
        }
    }
    // Links the database holds for this card that the report no longer carries.
    sRadioIncludeToVoterList missing{};
    m_database.findRadiosNotInList(reported, missing, cardId);
    for (unsigned i = 0; i < std::min<unsigned>(missing.count, MAX_RADIO_INCLUDE_TO_VOTER); ++i)
        alarms.note(147, cardId, 0, 1, 1, "Corrupted connection between voter <%s> and voting node radio <%s>",
                    named(missing.entries[i].voterId).c_str(), named(missing.entries[i].radioId).c_str());
    if (alarms.raise(*m_pTargetConfigDetector) != 0) sendAllAlarmMsgs(-1);
}
