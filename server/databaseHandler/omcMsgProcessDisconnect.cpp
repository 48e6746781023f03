// Disconnect commands: a client's request (0/0, 0/20) sent on to the cards of
// both resources, and the clearing of every connection of a resource.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "WexlUserDetails.h"
#include "accessTable.h"
#include "liveModel.h"
#include "log.h"
#include "msgLogin.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {

// Turns disconnect requests into a fixed-layout command that is filled for a pair of resources and
// sent to the cards concerned, with only the target id rewritten between sends. The request
// handlers look both ids up in the shared resourceMap and tell the requester of failures through
// an error report or a result byte in the returned request. The clearing code walks a resource's
// connections with the same fill-and-send pair, and hands bridges and conference members to the
// conference methods. Resource ids stay in network byte order from message to map key; ntohs
// serves only the log lines and the entry count.
constexpr const char* kSourceName = "../server/databaseHandler/omcMsgProcessDisconnect";

constexpr int8_t ERROR_UNKNOWN_RESOURCE = -3;
constexpr int8_t ERROR_RESOURCE_DISCONNECTED = -9;

constexpr size_t kCommandLen = sizeof(ConDisconOneToOneVer1Sub0);
constexpr size_t kTargetAt = 8;
constexpr size_t kServerFlagAt = 10;
// The ids in this layout sit at odd offsets (11 and 95), which is why they go through readU16 and
// writeU16 instead of a pointer cast.
constexpr size_t kInitiatorAt = 11;
constexpr size_t kInitiatorTypeAt = 82;
constexpr size_t kInitiatorIndexAt = 89;
constexpr size_t kRecipientAt = 95;
constexpr size_t kRecipientTypeAt = 166;
constexpr size_t kRecipientIndexAt = 173;
constexpr size_t kFixedOneAt = 179;
constexpr size_t kResultAt = 184;
constexpr size_t kUserAt = 185;
constexpr size_t kOldCommandLen = 185;
static_assert(offsetof(ConDisconOneToOneVer1Sub0, initiatorId) == kInitiatorAt, "initiator");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, recipientId) == kRecipientAt, "recipient");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, userName) == kUserAt, "user name");

// The error report to the requester.
constexpr size_t kReportLen = 67;
constexpr size_t kReportResultAt = 18;
constexpr size_t kReportFirstIndexAt = 35;
constexpr size_t kReportSecondIndexAt = 36;

// The short request (0/20).
constexpr size_t kShortUserAt = 15;
constexpr size_t kShortPasswordAt = 31;
constexpr size_t kShortCountAt = 47;
constexpr size_t kShortEntriesAt = 49;
// Five entries take 5 * 8 = 40 bytes, offsets 49 to 88, and so end just before the result byte at
// 90.
constexpr size_t kShortEntryLen = 8;
constexpr size_t kShortResultAt = 90;
constexpr unsigned kShortMaxEntries = 5;

constexpr uint8_t kConOneToOne = 0;
constexpr uint8_t kConMember = 2;
constexpr uint8_t kMulticastIgnored = 3;
constexpr uint8_t kVoter = 9;
constexpr unsigned short kDestroyLen = 78;
constexpr int kWrongUserOrPassword = -32;

// Copies the bytes because the offset may be unaligned. No byte swap takes place: the value keeps
// the order it has in the message, which is also the order of the resourceMap keys.
uint16_t readU16(const char* at)
{
    uint16_t v;
    std::memcpy(&v, at, sizeof(v));
    return v;
}

void writeU16(char* at, uint16_t v)
{
    std::memcpy(at, &v, sizeof(v));
}

bool isRadio(const ResRecExt& res)
{
    return res.deviceType == 0 || res.deviceType == kVoter;
}

// Clears the whole field first, so a shorter name leaves no tail of an earlier one, and copies at
// most USER_NAME_LEN - 1 bytes so that a terminating zero remains.
void putUserName(char* command, const std::string& name)
{
    std::memset(command + kUserAt, 0, USER_NAME_LEN);
    std::memcpy(command + kUserAt, name.data(), std::min<size_t>(name.size(), USER_NAME_LEN - 1));
}

}  // namespace

// Mind the argument order: the second resource comes before the first, yet the first is written at
// offset 8 and the second at offset 10. Ids are expected in network order and are stored
// unchanged; bytes not set here go out as zero.
void COMCMsgProcess::SendErrConDisconReport(int socket, uint16_t secondId, uint8_t secondIndex, uint16_t firstId,
                                            uint8_t firstIndex, int8_t result, unsigned char dest)
{
    char report[kReportLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(report), MSG_GROUP_RADIO_INTERCOM, 0, dest);
    writeU16(report + 8, firstId);
    writeU16(report + 10, secondId);
    report[kReportResultAt] = static_cast<char>(result);
    report[kReportFirstIndexAt] = static_cast<char>(firstIndex);
    report[kReportSecondIndexAt] = static_cast<char>(secondIndex);
    sendMessage(socket, report, sizeof(report), false);
}

// Rebuilds the whole command for one pair and keeps nothing of its former content except the user
// name. Callers therefore put the name in first, and may reuse one command for many pairs. The
// target id is left zero, as HandleOMCResDisconnect sets it for each send.
void COMCMsgProcess::FillDisconMsg(ConDisconOneToOneVer1Sub0& command, const ResRecExt& initiator,
                                   int initiatorIndex, const ResRecExt& recipient, int recipientIndex)
{
    TRACE_LOG(55, "COMCMsgProcess::FillDisconMsg resId:%d Ix:%d to resId:%d Ix:%d", ntohs(initiator.resId),
              initiatorIndex, ntohs(recipient.resId), recipientIndex);
    char* raw = reinterpret_cast<char*>(&command);
    char user[USER_NAME_LEN];
    // The name lies inside the range cleared next, so it is saved here and put back at the end.
    std::memcpy(user, raw + kUserAt, sizeof(user));
    std::memset(raw, 0, kCommandLen);
    FillMsgHeader(command.header, MSG_GROUP_RADIO_INTERCOM, 0, MSG_PEER_DA_OR_GU);
    raw[kServerFlagAt] = 1;
    writeU16(raw + kInitiatorAt, initiator.resId);
    raw[kInitiatorTypeAt] = static_cast<char>(initiator.deviceType);
    raw[kInitiatorIndexAt] = static_cast<char>(initiatorIndex);
    writeU16(raw + kRecipientAt, recipient.resId);
    raw[kRecipientTypeAt] = static_cast<char>(recipient.deviceType);
    raw[kRecipientIndexAt] = static_cast<char>(recipientIndex);
    raw[kFixedOneAt] = 1;
    raw[kResultAt] = 0;
    std::memcpy(raw + kUserAt, user, sizeof(user));
}

// Sends the full-length command to the card that holds the resource. A result of 0 means the
// command was handed to sendMessage, not that the card has acted on it; a resource without a card
// or with a socket of 0 or below gives -9. The resource's connection map is not changed here.
int COMCMsgProcess::HandleOMCResDisconnect(ResRecExt& res, ConDisconOneToOneVer1Sub0& command)
{
    const int socket = res.card != nullptr ? res.card->socket : -1;
    if (socket <= 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleOMCResDisconnect socket=%d ERROR_RESOURCE_DISCONNECTED", socket);
        return ERROR_RESOURCE_DISCONNECTED;
    }
    char* raw = reinterpret_cast<char*>(&command);
    // Overwrites the target left by the previous send, which lets callers pass the same command
    // for one end and then the other.
    writeU16(raw + kTargetAt, res.resId);
    sendMessage(socket, raw, kCommandLen, false);
    return 0;
}

// Handles the request that has the layout of a report: source id at offset 8, destination id at
// 10. The return value is 0 even on failure, since problems reach the client as error reports.
int COMCMsgProcess::HandleOMCDisconnect(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleOMCDisconnect socket=%d", client.socket);
    const int form = ValidateConDisconOMCReportMsg(message, length);
    const uint16_t sourceId = readU16(message + 8);
    const uint16_t destId = readU16(message + 10);
    uint8_t sourceIx = 0;
    uint8_t destIx = 0;
    // Logical indexes are read only from clients above version 1 that use form 1; in other cases
    // both stay 0.
    if (client.ACPMsgVer.version > 1 && form == 1) {
        sourceIx = static_cast<uint8_t>(message[kReportFirstIndexAt]);
        destIx = static_cast<uint8_t>(message[kReportSecondIndexAt]);
    }
    ConDisconOneToOneVer1Sub0 command{};
    char* raw = reinterpret_cast<char*>(&command);
    // Has to precede FillDisconMsg, which carries over the name it finds in the command.
    putUserName(raw, client.getUserName());
    auto& resources = m_commonData.resourceMap;
    ResourceMap::iterator source;
    ResourceMap::iterator dest;
    if (!findResourceIter(resources, sourceId, source, 1)) {
        SendErrConDisconReport(client.socket, destId, destIx, sourceId, sourceIx, ERROR_UNKNOWN_RESOURCE, MSG_PEER_ACP);
    } else if (!findResourceIter(resources, destId, dest, 1)) {
        if (HandleOMCResDisconnect(source->second, command) != 0)
            SendErrConDisconReport(client.socket, sourceId, sourceIx, destId, destIx, ERROR_RESOURCE_DISCONNECTED,
                                   MSG_PEER_ACP);
    } else {
        FillDisconMsg(command, source->second, sourceIx, dest->second, destIx);
        if (HandleOMCResDisconnect(source->second, command) != 0)
            SendErrConDisconReport(client.socket, sourceId, sourceIx, destId, destIx, ERROR_RESOURCE_DISCONNECTED,
                                   MSG_PEER_ACP);
        // The second card is tried even when the first could not be reached, so one request can
        // lead to two reports. In both of them the resource whose card was not reached stands at
        // offset 10.
        if (HandleOMCResDisconnect(dest->second, command) != 0)
            SendErrConDisconReport(client.socket, destId, destIx, sourceId, sourceIx, ERROR_RESOURCE_DISCONNECTED,
                                   MSG_PEER_ACP);
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleOMCDisconnect socket=%d Completed", client.socket);
    return 0;
}

// Handles the request that already has the command's layout. Between two radios both cards get the
// command and a full success is echoed to the client; for other pairs only the recipient's card
// gets it and success brings no answer. An unknown id ends the work before a card is contacted.
int COMCMsgProcess::HandleTargetDisconnect(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleTargetDisconnect socket=%d", client.socket);
    const int form = ValidateConDisconOneToOneMsg(message, length);
    ConDisconOneToOneVer1Sub0 command{};
    char* raw = reinterpret_cast<char*>(&command);
    // Works on a zeroed copy: a request shorter than the command is padded with zeros, and bytes
    // beyond the command are not copied.
    std::memcpy(raw, message, std::min<size_t>(length, kCommandLen));
    const uint16_t initiatorId = readU16(raw + kInitiatorAt);
    const uint16_t recipientId = readU16(raw + kRecipientAt);
    const uint8_t initiatorIx = static_cast<uint8_t>(raw[kInitiatorIndexAt]);
    const uint8_t recipientIx = static_cast<uint8_t>(raw[kRecipientIndexAt]);
    // Replaces the client's header, as the copy now travels from the server to the cards.
    FillMsgHeader(command.header, MSG_GROUP_RADIO_INTERCOM, 0, MSG_PEER_DA_OR_GU);

    auto& resources = m_commonData.resourceMap;
    ResourceMap::iterator initiator;
    ResourceMap::iterator recipient;
    if (!findResourceIter(resources, initiatorId, initiator, 1)) {
        SendErrConDisconReport(client.socket, initiatorId, initiatorIx, recipientId, recipientIx,
                               ERROR_UNKNOWN_RESOURCE, MSG_PEER_DA_OR_GU);
        return 0;
    }
    if (!findResourceIter(resources, recipientId, recipient, 1)) {
        SendErrConDisconReport(client.socket, recipientId, recipientIx, initiatorId, initiatorIx,
                               ERROR_UNKNOWN_RESOURCE, MSG_PEER_DA_OR_GU);
        return 0;
    }
    raw[kServerFlagAt] = 1;
    // Form 0 gets its user name from the client's session; with other forms the copied bytes stay
    // as they are.
    if (form == 0) putUserName(raw, client.getUserName());

    if (isRadio(initiator->second) && isRadio(recipient->second)) {
        const int first = HandleOMCResDisconnect(initiator->second, command);
        if (first != 0)
            SendErrConDisconReport(client.socket, initiatorId, initiatorIx, recipientId, recipientIx,
                                   static_cast<int8_t>(first), MSG_PEER_DA_OR_GU);
        // Sent whatever the first result was, so one unreachable card does not keep the other from
        // dropping its side.
        const int second = HandleOMCResDisconnect(recipient->second, command);
        if (second != 0)
            SendErrConDisconReport(client.socket, recipientId, recipientIx, initiatorId, initiatorIx,
                                   static_cast<int8_t>(second), MSG_PEER_DA_OR_GU);
        if (first == 0 && second == 0) {
            // The cards received this flag as 1. It goes back to 0 for the echo, which is sent
            // only when both cards were reached.
            raw[kServerFlagAt] = 0;
            raw[kResultAt] = 0;
            sendMessage(client.socket, raw, length, false);
        }
    } else {
        // A connection key is ((peer id, peer index), own index). For initiator index 1 and
        // recipient index 2 this looks up ((recipientId, 2), 1) in the initiator's map.
        const ConKey key{{recipientId, recipientIx}, initiatorIx};
        auto link = initiator->second.connections.find(key);
        // Returns before the command is sent, and the client gets no answer. A link missing from
        // the map does not stop the command.
        if (link != initiator->second.connections.end() && link->second.multicastConType == kMulticastIgnored) {
            TRACE_LOG(51, "COMCMsgProcess::HandleTargetDisconnect multicast link left alone");
            return 0;
        }
        const int sent = HandleOMCResDisconnect(recipient->second, command);
        if (sent != 0)
            SendErrConDisconReport(client.socket, recipientId, recipientIx, initiatorId, initiatorIx,
                                   static_cast<int8_t>(sent), MSG_PEER_DA_OR_GU);
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleTargetDisconnect %d Completed", client.socket);
    return 0;
}

// Disconnects up to five listed resources from one another. The request buffer doubles as the
// reply: its header and result byte are rewritten in place and it goes back to the client on each
// path that follows the user check.
int COMCMsgProcess::HandleShortDisconnectOneFromOne(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleShortDisconnectOneFromOne socket=%d", client.socket);
    validateShortConnectOneToOneMsg(message, length);
    // The length is capped because the name field may be filled without a terminating zero.
    const std::string userName(message + kShortUserAt, strnlen(message + kShortUserAt, USER_NAME_LEN - 1));
    // Starts the reply as a success, whatever the request carried in this byte; later failures
    // overwrite it.
    message[kShortResultAt] = 0;
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    // Keeps the group and message id but addresses the reply to the source of the request.
    FillMsgHeader(*header, header->groupID, header->MsgID, header->msgSrc);

    // The named user acts only when logged in on this connection or proven by
    // the password the request carries.
    WexlUserDetails user;
    int result = 0;
    if (!userName.empty() && client.loginKind != ClientData::kNoLogin && client.isEqual(userName)) {
        user.setUserName(userName);
        // Fills the user details even though the login is already known, because CalculateResPriv
        // needs them for each entry below.
        result = m_database.FillUserDataOfOneUser(user);
    } else {
        sUserLoginMsg_Ver2Sub0 login{};
        std::memcpy(login.login.userName, userName.data(), userName.size());
        std::memcpy(login.login.password, message + kShortPasswordAt,
                    std::min<size_t>(sizeof(login.login.password), USER_NAME_LEN));
        // Ends the password inside its buffer even when the copy filled it completely.
        login.login.password[sizeof(login.login.password) - 1] = '\0';
        // An empty name is refused with -32 without asking the database.
        result = userName.empty() ? kWrongUserOrPassword : m_database.verifyUserInfo(login, user, true);
        // OPENSSL_cleanse is used because a plain memset on a local about to go out of scope may
        // be optimised away.
        OPENSSL_cleanse(login.login.password, sizeof(login.login.password));
    }
    // The same buffer is sent back as the reply, so the password must be wiped before the first
    // sendMessage below, and only after the check above has read it.
    OPENSSL_cleanse(message + kShortPasswordAt, USER_NAME_LEN);
    if (result != 0) {
        message[kShortResultAt] = static_cast<char>(result);
        sendMessage(client.socket, message, length, false);
        return 0;
    }

    uint16_t count = 0;
    std::memcpy(&count, message + kShortCountAt, sizeof(count));
    count = ntohs(count);
    // Holds pointers into resourceMap, so the entries must stay in place until the pairs below
    // have been sent.
    struct Accepted {
        ResRecExt* res;
        uint8_t index;
    };
    std::vector<Accepted> accepted;
    // (90 - 49) / 8 = 41 / 8, which gives 5 whole entries. This ties the limit to the layout: if
    // kShortMaxEntries grew alone, the loop would still not read into the result byte.
    const size_t fits = (kShortResultAt - kShortEntriesAt) / kShortEntryLen;
    // Too large a count refuses the whole request, and nothing is disconnected.
    if (count > kShortMaxEntries || count > fits) {
        message[kShortResultAt] = ERROR_UNKNOWN_RESOURCE;
        sendMessage(client.socket, message, length, false);
        return 0;
    }
    for (unsigned k = 0; k < count; ++k) {
        const char* entry = message + kShortEntriesAt + k * kShortEntryLen;
        const uint16_t id = readU16(entry);
        const uint8_t index = static_cast<uint8_t>(entry[2]);
        ResourceMap::iterator res;
        // An entry counts only if the resource is found, has this logical index and is not denied
        // to the user (-1). A rejected entry marks the reply with -3, but the remaining ones are
        // still handled.
        if (!findResourceIter(m_commonData.resourceMap, id, res, 1) || res->second.logicalIndexes.count(index) == 0 ||
            user.CalculateResPriv(res->second) == -1) {
            message[kShortResultAt] = ERROR_UNKNOWN_RESOURCE;
            continue;
        }
        accepted.push_back({&res->second, index});
    }
    // A disconnect needs two ends, so with fewer than two accepted entries only the reply goes
    // out. Three entries A, B and C give the pairs AB, AC and BC, hence six sends; five entries
    // give ten pairs and twenty sends.
    if (accepted.size() >= 2) {
        ConDisconOneToOneVer1Sub0 command{};
        // Each pair once.
        for (size_t i = 0; i < accepted.size(); ++i)
            for (size_t j = i + 1; j < accepted.size(); ++j) {
                putUserName(reinterpret_cast<char*>(&command), userName);
                FillDisconMsg(command, *accepted[i].res, accepted[i].index, *accepted[j].res, accepted[j].index);
                if (HandleOMCResDisconnect(*accepted[i].res, command) != 0)
                    message[kShortResultAt] = ERROR_RESOURCE_DISCONNECTED;
                // There is a single result byte for the request, so -9 replaces an earlier -3 and
                // does not tell which resource failed.
                if (HandleOMCResDisconnect(*accepted[j].res, command) != 0)
                    message[kShortResultAt] = ERROR_RESOURCE_DISCONNECTED;
            }
    }
    sendMessage(client.socket, message, length, false);
    return 0;
}

// --- clearing a resource ---

namespace {

// Destroy message of the bridge's conference, when the resource is one.
bool runningBridge(CCommonData& common, const ResRecExt& res, std::string& name)
{
    // True only if the card is flagged as a bridge and a conference is stored under the resource's
    // own id. Otherwise name is left untouched. Callers may use res.card after a true result, as
    // it was checked for null here.
    if (res.card == nullptr || res.card->bridgeFlag != 1) return false;
    auto conference = common.conferenceMap.find(res.resId);
    if (conference == common.conferenceMap.end()) return false;
    name.assign(conference->second.report.confName, strnlen(conference->second.report.confName, CONF_NAME_LEN));
    return true;
}

}  // namespace

int COMCMsgProcess::DisconnetAllResConnections(ResRecExt& res, ClientData& client)
{
    return DisconnetResLgclConnections(res, -1, client);
}

// An id that is not found counts as nothing to clear and returns 0.
int COMCMsgProcess::DisconnetAllResConnections(uint16_t resId, ClientData& client)
{
    ResourceMap::iterator res;
    if (!findResourceIter(m_commonData.resourceMap, resId, res, 1)) return 0;
    return DisconnetAllResConnections(res->second, client);
}

// -1 clears everything; 0 the resource as a whole; any other index only its
// one-to-one links.
int COMCMsgProcess::DisconnetResLgclConnections(ResRecExt& res, int logicalIndex, ClientData& client)
{
    // True for -1 and for 0. Only then are a bridge's conference and the resource's conference
    // memberships touched.
    const bool whole = logicalIndex <= 0;
    std::string name;
    if (whole && runningBridge(m_commonData, res, name)) {
        TRACE_LOG(55, "Destroy Res %d Conference", ntohs(res.resId));
        char destroy[kDestroyLen] = {};
        writeU16(destroy + 8, res.resId);
        std::memcpy(destroy + 10, name.data(), std::min<size_t>(name.size(), CONF_NAME_LEN - 1));
        // The message holds the id at offset 8 and the name from offset 10; the zeroed buffer
        // provides the terminating zero.
        DestroyConference(destroy, res.resId, name.c_str(), res.card->socket, kDestroyLen, client);
    }
    ConDisconOneToOneVer1Sub0 command{};
    // The removals below erase from the map: walk a copy of its keys.
    std::vector<ConKey> keys;
    for (const auto& entry : res.connections) keys.push_back(entry.first);
    for (const ConKey& key : keys) {
        // Looked up again in each round, because an earlier removal may already have erased this
        // key.
        auto entry = res.connections.find(key);
        if (entry == res.connections.end()) continue;
        const uint16_t peerId = key.first.first;
        const uint8_t type = entry->second.conType;
        ResourceMap::iterator peer;
        const bool peerActive = findResourceIter(m_commonData.resourceMap, peerId, peer, 1);
        // The peer must be found, since its device type and its card are needed for the command.
        // One-to-one links whose peer is not found are skipped.
        if (type == kConOneToOne && peerActive) {
            // key.second is the resource's own index. With logicalIndex 2 only links from index 2
            // pass, with 0 only those from index 0, and with -1 each of them.
            if (logicalIndex >= 0 && key.second != logicalIndex) continue;
            TRACE_LOG(55, "desconnect resId %d One2OneConnection with resourceId=%d", ntohs(res.resId),
                      ntohs(peerId));
            putUserName(reinterpret_cast<char*>(&command), client.getUserName());
            FillDisconMsg(command, res, key.second, peer->second, key.first.second);
            // Both results are ignored, so an end without a usable socket is passed over and the
            // walk goes on. The link's map entry is not erased in this loop.
            HandleOMCResDisconnect(res, command);
            HandleOMCResDisconnect(peer->second, command);
        } else if (type == kConMember && whole && m_commonData.conferenceMap.count(peerId) != 0) {
            TRACE_LOG(55, "disconnect resId %d conference connection with resourceId=%d", ntohs(res.resId),
                      ntohs(peerId));
            RemoveResFromConference(res.resId, peerId, client);
        }
    }
    return 0;
}

// Lists the card's active resources in both messages and clears their connections in the same
// pass. Returns the number of entries written, which may be lower than the number of resources
// cleared.
int COMCMsgProcess::RemoveResConnectionsAndFillMsgs(CardData& card, sResourceStatusMsg& status, CONN_TBL_MSG& table,
                                                    uint16_t resId)
{
    unsigned count = 0;
    // Fetched once for the whole card before the loop, so each removal can be told whether its
    // resource has stored rows without a query of its own.
    const std::set<uint16_t> stored = m_database.resourcesWithActiveRows(activeResourceIds(card));
    for (auto& entry : card.resources) {
        ResRecExt* res = entry.second;
        if (res == nullptr || res->activeStatus != 1) continue;
        // Both messages list the same resources: the smaller one bounds them.
        if (count < CONN_TBL_MAX_ENTRIES && count < RES_STATUS_MAX_ENTRIES) {
            // The bridge mark goes only to the resource named by resId, and only on a card flagged
            // as a bridge.
            const uint8_t bridge = (res->resId == resId && card.bridgeFlag == 1) ? 1 : 0;
            sResourceStatusEntry line{};
            line.resourceId = res->resId;
            line.cardState = card.onlineStatus;
            line.bridge = bridge;
            line.cardByte = card.registrationByte;
            // The value 4 is added when a voter is assigned: connectivity flags of 1 become 5.
            line.flags = static_cast<uint8_t>(res->connectivityFlags | (res->voterId != 0 ? 4 : 0));
            std::memcpy(&status.entries[count], &line, sizeof(line));
            CONN_ENTITY row{};
            row.resourceId = res->resId;
            row.status = card.onlineStatus;
            row.details[0] = bridge;
            std::memcpy(&table.entries[count], &row, sizeof(row));
            ++count;
        }
        // Stands outside the size check on purpose: resources that no longer fit into the messages
        // must still lose their connections.
        removeAllResConnections(*res, m_database, stored.count(res->resId) != 0);
    }
    // Both messages carry the count in network order, while the caller gets it in host order.
    const uint16_t wire = htons(static_cast<uint16_t>(count));
    std::memcpy(reinterpret_cast<char*>(&status) + offsetof(sResourceStatusMsg, count), &wire, sizeof(wire));
    std::memcpy(reinterpret_cast<char*>(&table) + offsetof(CONN_TBL_MSG, count), &wire, sizeof(wire));
    return static_cast<int>(count);
}
