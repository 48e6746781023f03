// Disconnect commands: a client's request (0/0, 0/20) sent on to the cards of
// both resources, and the clearing of every connection of a resource.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "WexlUserDetails.h"
#include "accessTable.h"
#include "liveConnections.h"
#include "liveModel.h"
#include "log.h"
#include "msgLogin.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Sends disconnect commands to cards and, for a resource that is cleared or deleted, works through
// its stored links and conferences. The request handlers look up both resources, build one command
// and pass it to HandleOMCResDisconnect once per card that must be told; that step sends but
// leaves the connection records alone. Records are removed just by endDeletedResource and
// RemoveResConnectionsAndFillMsgs, through removeConnection and removeAllResConnections. The
// handlers return 0 whatever happened, and failures reach the requester as messages. Wherever
// FillDisconMsg is used, the user name has to be in the command before it.
constexpr const char* kSourceName = "../server/databaseHandler/omcMsgProcessDisconnect";

// The codes are signed bytes and are cast to unsigned for the wire, so -3 is sent as 253 and -9 as
// 247.
constexpr int8_t ERROR_UNKNOWN_RESOURCE = -3;
constexpr int8_t ERROR_RESOURCE_DISCONNECTED = -9;

constexpr size_t kCommandLen = sizeof(ConDisconOneToOneVer1Sub0);
constexpr size_t kTargetAt = 8;
constexpr size_t kServerFlagAt = 10;
// The two resource blocks have the same inner layout 84 bytes apart: type lies 71 bytes into a
// block (82 - 11 and 166 - 95) and the index 78 bytes in (89 - 11 and 173 - 95).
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
// These checks tie the numeric offsets to the structure, so a changed field layout stops the build
// instead of quietly moving bytes on the wire.
static_assert(offsetof(ConDisconOneToOneVer1Sub0, initiatorId) == kInitiatorAt, "initiator");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, recipientId) == kRecipientAt, "recipient");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, userName) == kUserAt, "user name");

// The error report to the requester.
constexpr size_t kReportLen = 67;
constexpr size_t kReportFirstIdAt = 8;
constexpr size_t kReportSecondIdAt = 10;
constexpr size_t kReportResultAt = 18;
constexpr size_t kReportFirstIndexAt = 35;
constexpr size_t kReportSecondIndexAt = 36;

// The short request (0/20).
constexpr size_t kShortUserAt = 15;
constexpr size_t kShortPasswordAt = 31;
constexpr size_t kShortCountAt = 47;
constexpr size_t kShortEntriesAt = 49;
constexpr size_t kShortEntryLen = 8;
constexpr size_t kShortResultAt = 90;
constexpr unsigned kShortMaxEntries = 5;

constexpr uint8_t kConOneToOne = 0;
constexpr uint8_t kConMember = 2;
constexpr uint8_t kMulticastIgnored = 3;
constexpr uint8_t kVoter = 9;
constexpr unsigned short kDestroyLen = 78;
constexpr size_t kDestroyBridgeAt = 8;
constexpr size_t kDestroyNameAt = 10;
constexpr int kWrongUserOrPassword = -32;

wire::Writer commandBytes(ConDisconOneToOneVer1Sub0& command) { return wire::Writer(&command, sizeof(command)); }

// A voter counts as a radio here, so HandleTargetDisconnect treats a link between a voter and a
// radio like one between two radios.
bool isRadio(const ResRecExt& res)
{
    return res.deviceType == 0 || res.deviceType == kVoter;
}

// The user name field: at most USER_NAME_LEN - 1 bytes, the rest zero.
void putUserName(ConDisconOneToOneVer1Sub0& command, const std::string& name)
{
    commandBytes(command).text(kUserAt, USER_NAME_LEN, name);
}

}  // namespace

// Sends a header followed by one zero byte. The socket itself is neither closed nor changed here.
void COMCMsgProcess::SendCloseCon(int socket)
{
    char close[sizeof(WEXLCHeader) + 1] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(close), MSG_GROUP_BOARD_CONTROL, 10, MSG_PEER_DA_OR_GU);
    sendMessage(socket, close, sizeof(close), false);
}

// Mind the parameter order: the second resource comes before the first. HandleTargetDisconnect
// passes the end that failed as the second one, so its id lands at byte 10 and the other end's at
// byte 8.
void COMCMsgProcess::SendErrConDisconReport(int socket, uint16_t secondId, uint8_t secondIndex, uint16_t firstId,
                                            uint8_t firstIndex, int8_t result, unsigned char dest)
{
    char report[kReportLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(report), MSG_GROUP_RADIO_INTERCOM, 0, dest);
    wire::Writer out(report, sizeof(report));
    out.raw16(kReportFirstIdAt, firstId);
    out.raw16(kReportSecondIdAt, secondId);
    out.u8(kReportResultAt, static_cast<uint8_t>(result));
    out.u8(kReportFirstIndexAt, firstIndex);
    out.u8(kReportSecondIndexAt, secondIndex);
    sendMessage(socket, report, sizeof(report), false);
}

// Builds a complete disconnect command from two resources. Everything in the command except the
// user name is discarded, so a caller sets the name beforehand and anything else afterwards. The
// target id is left at zero for HandleOMCResDisconnect to fill.
void COMCMsgProcess::FillDisconMsg(ConDisconOneToOneVer1Sub0& command, const ResRecExt& initiator,
                                   int initiatorIndex, const ResRecExt& recipient, int recipientIndex)
{
    TRACE_LOG(55, "COMCMsgProcess::FillDisconMsg resId:%d Ix:%d to resId:%d Ix:%d", ntohs(initiator.resId),
              initiatorIndex, ntohs(recipient.resId), recipientIndex);
    wire::Writer cmd = commandBytes(command);
    char user[USER_NAME_LEN];
    // The name is set aside before the clearing and put back at the end; without this, the cards
    // would get the disconnect without the user it is attributed to.
    cmd.copy(kUserAt, user, sizeof(user));
    cmd.fill(0, kCommandLen);
    FillMsgHeader(command.header, MSG_GROUP_RADIO_INTERCOM, 0, MSG_PEER_DA_OR_GU);
    cmd.u8(kServerFlagAt, 1);
    cmd.raw16(kInitiatorAt, initiator.resId);
    cmd.u8(kInitiatorTypeAt, static_cast<uint8_t>(initiator.deviceType));
    cmd.u8(kInitiatorIndexAt, static_cast<uint8_t>(initiatorIndex));
    cmd.raw16(kRecipientAt, recipient.resId);
    cmd.u8(kRecipientTypeAt, static_cast<uint8_t>(recipient.deviceType));
    cmd.u8(kRecipientIndexAt, static_cast<uint8_t>(recipientIndex));
    cmd.u8(kFixedOneAt, 1);
    cmd.u8(kResultAt, 0);
    cmd.bytes(kUserAt, user, sizeof(user));
}

// Delivers a command to the card of one resource, or returns -9 when the resource has no card or
// the card no open socket. A return of 0 means the command was handed to sendMessage, not that the
// card has ended the link.
int COMCMsgProcess::HandleOMCResDisconnect(ResRecExt& res, ConDisconOneToOneVer1Sub0& command)
{
    const int socket = res.card != nullptr ? res.card->socket : -1;
    if (socket <= 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleOMCResDisconnect socket=%d ERROR_RESOURCE_DISCONNECTED", socket);
        return ERROR_RESOURCE_DISCONNECTED;
    }
    // The target id is written into the caller's command on each call, which lets one command be
    // sent to the two ends in turn.
    commandBytes(command).raw16(kTargetAt, res.resId);
    sendMessage(socket, reinterpret_cast<const char*>(&command), kCommandLen, false);
    return 0;
}

// Handles the short ACP request. A successful disconnect gets no answer from here; the requester
// hears just of an unknown resource or an offline card.
int COMCMsgProcess::HandleOMCDisconnect(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleOMCDisconnect socket=%d", client.socket);
    const int form = ValidateConDisconOMCReportMsg(message, length);
    const wire::Reader in(message, length);
    const uint16_t sourceId = in.raw16(kReportFirstIdAt);
    const uint16_t destId = in.raw16(kReportSecondIdAt);
    uint8_t sourceIx = 0;
    uint8_t destIx = 0;
    // The indexes lie at bytes 35 and 36, which the shortest request does not have, so both the
    // client version and the validated form must allow reading them. Otherwise 0 stands for the
    // resource as a whole.
    if (client.ACPMsgVer.version > 1 && form == 1) {
        sourceIx = in.u8(kReportFirstIndexAt);
        destIx = in.u8(kReportSecondIndexAt);
    }
    ConDisconOneToOneVer1Sub0 command{};
    putUserName(command, client.getUserName());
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
        // The two ends are told independently: if the source card is offline, its error is
        // reported and the destination card still gets the command. With both offline the
        // requester receives two reports.
        if (HandleOMCResDisconnect(source->second, command) != 0)
            SendErrConDisconReport(client.socket, sourceId, sourceIx, destId, destIx, ERROR_RESOURCE_DISCONNECTED,
                                   MSG_PEER_ACP);
        if (HandleOMCResDisconnect(dest->second, command) != 0)
            SendErrConDisconReport(client.socket, destId, destIx, sourceId, sourceIx, ERROR_RESOURCE_DISCONNECTED,
                                   MSG_PEER_ACP);
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleOMCDisconnect socket=%d Completed", client.socket);
    return 0;
}

// Handles the full disconnect command. Between two radios both cards are told and the client gets
// a confirmation; with any other pair just the recipient's card is told, and the client hears of
// failures alone.
int COMCMsgProcess::HandleTargetDisconnect(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleTargetDisconnect socket=%d", client.socket);
    const int form = ValidateConDisconOneToOneMsg(message, length);
    ConDisconOneToOneVer1Sub0 command{};
    wire::Writer cmd = commandBytes(command);
    // A shorter message leaves the remaining fields zero, because the command was zeroed before
    // the copy.
    wire::Reader(message, length).copy(0, &command, std::min<size_t>(length, kCommandLen));
    const uint16_t initiatorId = cmd.raw16(kInitiatorAt);
    const uint16_t recipientId = cmd.raw16(kRecipientAt);
    const uint8_t initiatorIx = cmd.u8(kInitiatorIndexAt);
    const uint8_t recipientIx = cmd.u8(kRecipientIndexAt);
    // The command goes on to the cards, so its header is rewritten here. This comes after the
    // copy, which would otherwise overwrite it.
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
    cmd.u8(kServerFlagAt, 1);
    // Form 0 takes its user name from the session; in the other forms the name copied from the
    // message stays.
    if (form == 0) putUserName(command, client.getUserName());

    if (isRadio(initiator->second) && isRadio(recipient->second)) {
        const int first = HandleOMCResDisconnect(initiator->second, command);
        if (first != 0)
            SendErrConDisconReport(client.socket, initiatorId, initiatorIx, recipientId, recipientIx,
                                   static_cast<int8_t>(first), MSG_PEER_DA_OR_GU);
        const int second = HandleOMCResDisconnect(recipient->second, command);
        if (second != 0)
            SendErrConDisconReport(client.socket, recipientId, recipientIx, initiatorId, initiatorIx,
                                   static_cast<int8_t>(second), MSG_PEER_DA_OR_GU);
        // Confirmed just when both cards could be sent the command. A failure at either end has
        // already produced its own report, so the client does not get an error and a confirmation
        // for the same request.
        if (first == 0 && second == 0) {
            // The flag was set to 1 for the cards and goes back to 0 for the copy returned to the
            // client, which is sent in the length of the request.
            cmd.u8(kServerFlagAt, 0);
            cmd.u8(kResultAt, 0);
            sendMessage(client.socket, reinterpret_cast<const char*>(&command), length, false);
        }
    } else {
        // A link is keyed from its owner's view: peer id and peer index first, then the owner's
        // own index. As the initiator's map is searched, the recipient forms the inner pair.
        const ConKey key{{recipientId, recipientIx}, initiatorIx};
        auto link = initiator->second.connections.find(key);
        // Such a link is skipped without a command to the card and without an answer to the
        // client. A link that is not recorded at all does not stop the command.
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

// Disconnects the listed resources from one another in the name of the user in the request. The
// message buffer is turned into the answer step by step: result cleared, header rewritten,
// password wiped. Every exit after that point just sends the buffer back.
int COMCMsgProcess::HandleShortDisconnectOneFromOne(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleShortDisconnectOneFromOne socket=%d", client.socket);
    validateShortConnectOneToOneMsg(message, length);
    wire::Writer frame(message, length);
    // At most USER_NAME_LEN - 1 bytes are taken, so the later copy into the zeroed login structure
    // keeps a terminating zero.
    const std::string userName = frame.text(kShortUserAt, USER_NAME_LEN - 1);
    frame.u8(kShortResultAt, 0);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, header->msgSrc);

    // The named user acts only when logged in on this connection or proven by
    // the password the request carries.
    WexlUserDetails user;
    int result = 0;
    // A user already logged in on this connection needs no password. The database call still has
    // to fill the user's data, since the privilege test on each entry uses it.
    if (!userName.empty() && client.loginKind != ClientData::kNoLogin && client.isEqual(userName)) {
        user.setUserName(userName);
        result = m_database.FillUserDataOfOneUser(user);
    } else {
        sUserLoginMsg_Ver2Sub0 login{};
        std::memcpy(login.login.userName, userName.data(), userName.size());
        frame.copy(kShortPasswordAt, login.login.password, std::min<size_t>(sizeof(login.login.password), USER_NAME_LEN));
        login.login.password[sizeof(login.login.password) - 1] = '\0';
        // An empty name is turned down with -32 without asking checkPassword.
        result = userName.empty() ? kWrongUserOrPassword : checkPassword(client, login, user, true, 0);
        OPENSSL_cleanse(login.login.password, sizeof(login.login.password));
    }
    // The buffer goes back to the client as the answer, so the password is wiped from it before
    // the first send. OPENSSL_cleanse is used because a plain memset may be optimised away.
    OPENSSL_cleanse(message + kShortPasswordAt, USER_NAME_LEN);
    if (result != 0) {
        frame.u8(kShortResultAt, static_cast<uint8_t>(result));
        sendMessage(client.socket, message, length, false);
        return 0;
    }

    const uint16_t count = frame.u16(kShortCountAt);
    // Points into the resource map, so no listed resource may be erased while these entries are in
    // use.
    struct Accepted {
        ResRecExt* res;
        uint8_t index;
    };
    std::vector<Accepted> accepted;
    // The room before the result byte: (90 - 49) / 8 = 5 whole entries. This equals
    // kShortMaxEntries, so the test still holds if just one of the constants is changed.
    const size_t fits = (kShortResultAt - kShortEntriesAt) / kShortEntryLen;
    if (count > kShortMaxEntries || count > fits) {
        frame.u8(kShortResultAt, static_cast<uint8_t>(ERROR_UNKNOWN_RESOURCE));
        sendMessage(client.socket, message, length, false);
        return 0;
    }
    for (unsigned k = 0; k < count; ++k) {
        const wire::Reader entry = frame.record(kShortEntriesAt, kShortEntryLen, k);
        const uint16_t id = entry.raw16(0);
        const uint8_t index = entry.u8(2);
        ResourceMap::iterator res;
        // Entries that are inactive, have an unlisted index or are beyond the user's rights are
        // left out and leave -3 in the result byte; the others are still disconnected.
        if (!findResourceIter(m_commonData.resourceMap, id, res, 1) || res->second.logicalIndexes.count(index) == 0 ||
            user.CalculateResPriv(res->second) == -1) {
            frame.u8(kShortResultAt, static_cast<uint8_t>(ERROR_UNKNOWN_RESOURCE));
            continue;
        }
        accepted.push_back({&res->second, index});
    }
    if (accepted.size() >= 2) {
        ConDisconOneToOneVer1Sub0 command{};
        // The pairs (i, j) with j from the second entry on, j not i: with
        // three entries first-second, first-third, second-third, third-second.
        for (size_t i = 0; i < accepted.size(); ++i)
            for (size_t j = 1; j < accepted.size(); ++j) {
                if (j == i) continue;
                // Must come before FillDisconMsg, which clears the command but carries the name
                // over.
                putUserName(command, userName);
                FillDisconMsg(command, *accepted[i].res, accepted[i].index, *accepted[j].res, accepted[j].index);
                // An offline card sets the result to -9 and the loop goes on, so the remaining
                // pairs are still told to disconnect.
                if (HandleOMCResDisconnect(*accepted[i].res, command) != 0)
                    frame.u8(kShortResultAt, static_cast<uint8_t>(ERROR_RESOURCE_DISCONNECTED));
                if (HandleOMCResDisconnect(*accepted[j].res, command) != 0)
                    frame.u8(kShortResultAt, static_cast<uint8_t>(ERROR_RESOURCE_DISCONNECTED));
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
    // Two things must agree: the card is flagged as a bridge and a conference is stored under this
    // resource's id. Otherwise the name is left untouched.
    if (res.card == nullptr || res.card->bridgeFlag != 1) return false;
    auto conference = common.conferenceMap.find(res.resId);
    if (conference == common.conferenceMap.end()) return false;
    name.assign(conference->second.report.confName, strnlen(conference->second.report.confName, CONF_NAME_LEN));
    return true;
}

}  // namespace

int COMCMsgProcess::DisconnetAllResConnections(ResRecExt& res, ClientData& client)
{
    // -1 is below every logical index, so no link is filtered out by its index.
    return DisconnetResLgclConnections(res, -1, client);
}

int COMCMsgProcess::DisconnetAllResConnections(uint16_t resId, ClientData& client)
{
    ResourceMap::iterator res;
    // An unknown or inactive id has nothing to clear and gives 0 as well, so the caller cannot
    // tell the cases apart.
    if (!findResourceIter(m_commonData.resourceMap, resId, res, 1)) return 0;
    return DisconnetAllResConnections(res->second, client);
}

// -1 clears everything; 0 the resource as a whole; any other index only its
// one-to-one links.
int COMCMsgProcess::DisconnetResLgclConnections(ResRecExt& res, int logicalIndex, ClientData& client)
{
    // True for -1 and 0. It opens the conference parts of this method; a single logical index
    // above 0 leaves conferences and memberships alone.
    const bool whole = logicalIndex <= 0;
    std::string name;
    // The conference ends before the keys are copied below, so the loop works on the links still
    // present after that.
    if (whole && runningBridge(m_commonData, res, name)) {
        TRACE_LOG(55, "Destroy Res %d Conference", ntohs(res.resId));
        char destroy[kDestroyLen] = {};
        wire::Writer out(destroy, sizeof(destroy));
        out.raw16(kDestroyBridgeAt, res.resId);
        // Copying at most CONF_NAME_LEN - 1 bytes into the zeroed buffer leaves a zero behind the
        // name.
        out.bytes(kDestroyNameAt, name.data(), std::min<size_t>(name.size(), CONF_NAME_LEN - 1));
        DestroyConference(destroy, res.resId, name.c_str(), res.card->socket, kDestroyLen, client);
    }
    ConDisconOneToOneVer1Sub0 command{};
    // The removals below erase from the map: walk a copy of its keys.
    std::vector<ConKey> keys;
    for (const auto& entry : res.connections) keys.push_back(entry.first);
    for (const ConKey& key : keys) {
        // Looked up again because an earlier turn may have removed this link; a key that is gone
        // is skipped.
        auto entry = res.connections.find(key);
        if (entry == res.connections.end()) continue;
        const uint16_t peerId = key.first.first;
        const uint8_t type = entry->second.conType;
        ResourceMap::iterator peer;
        const bool peerActive = findResourceIter(m_commonData.resourceMap, peerId, peer, 1);
        if (type == kConOneToOne && peerActive) {
            // For index 0 just links on the resource's own index 0 pass, for 3 those on index 3,
            // and -1 lets every index through.
            if (logicalIndex >= 0 && key.second != logicalIndex) continue;
            TRACE_LOG(55, "desconnect resId %d One2OneConnection with resourceId=%d", ntohs(res.resId),
                      ntohs(peerId));
            putUserName(command, client.getUserName());
            // key.second is this resource's own index and key.first.second the peer's; swapping
            // them would name the wrong ends.
            FillDisconMsg(command, res, key.second, peer->second, key.first.second);
            // Both results are ignored: if one card is offline, the other must still be told. The
            // link record itself is not removed here.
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

// Removes every trace of a resource that is being deleted. The order matters: conferences and
// references go first, then the cards are told, and the connection records go last, because the
// disconnect step reads those records to find out whom to tell.
void COMCMsgProcess::endDeletedResource(ResRecExt& res, ClientData& client)
{
    const uint16_t resId = res.resId;
    const uint16_t user = static_cast<uint16_t>(client.attributedUserId());
    auto& conferences = m_commonData.conferenceMap;
    // The conference it bridges ends, whatever the bridge flag says.
    if (conferences.count(resId) != 0) DestroyResConference(res, client);
    // It leaves every conference that lists it or that it has an end to.
    std::set<uint16_t> bridges;
    // The bridges are collected before anything is removed, so the loops do not run over data that
    // a removal may change. The set also holds a conference once when both the member list and a
    // link name it.
    for (const auto& entry : conferences) {
        const ConferenceInfoReport& report = entry.second.report;
        // The stored member count is capped at the size of the array, so a larger value cannot
        // lead the loop past its end.
        const unsigned count = std::min<unsigned>(report.activeMembersNum, MAX_CONF_MEMBERS);
        const wire::Reader members(&report, sizeof(report));
        for (unsigned i = 0; i < count; ++i)
            if (members.record(offsetof(ConferenceInfoReport, activeMembers), sizeof(uint16_t), i).raw16(0) == resId)
                bridges.insert(entry.first);
    }
    // Finds conferences whose member list does not name the resource although it still holds a
    // link to their bridge.
    for (const auto& end : res.connections)
        if (end.second.conType == kConMember && conferences.count(end.first.first.first) != 0)
            bridges.insert(end.first.first.first);
    for (const uint16_t bridge : bridges) RemoveResFromConference(resId, bridge, client, true);
    // A neighbour conference no longer names it.
    for (auto& entry : conferences) {
        NeighborConfDataForList& neighbour = entry.second.report.neighborConf;
        if (neighbour.bridgeUniqueId != resId) continue;
        // The id and the name are cleared together, so that no report shows a name without a
        // neighbour behind it.
        neighbour.bridgeUniqueId = 0;
        std::memset(neighbour.confName, 0, sizeof(neighbour.confName));
    }
    // No voter keeps it among its radios (a radio loaded at start does not
    // name its voter; the voter's card may be offline and never answer).
    for (auto& entry : m_commonData.resourceMap) entry.second.voterRadios.erase(resId);
    // The cards online on its links are told to disconnect.
    DisconnetResLgclConnections(res, -1, client);
    // Every end left goes now, at both sides: a card offline cannot report
    // it, and nobody reports for the deleted one.
    const uint32_t now = htonl(static_cast<uint32_t>(time(nullptr)));
    for (auto& entry : m_commonData.resourceMap) {
        ResRecExt& other = entry.second;
        // The resource's own links are handled after this loop.
        if (&other == &res) continue;
        // The matching keys and types are gathered first because removeConnection changes the very
        // map being searched.
        std::vector<std::pair<ConKey, uint8_t>> ends;
        for (const auto& end : other.connections)
            if (end.first.first.first == resId) ends.emplace_back(end.first, end.second.conType);
        // Seen from the other resource, end.first.second is its own index and
        // end.first.first.second the index of the deleted one, which is the order removeConnection
        // gets them in.
        for (const auto& end : ends)
            removeConnection(other, resId, m_database, end.second, user, now, end.first.second,
                             end.first.first.second, 0);
    }
    // Copied for the same reason as above: the links are erased while the list is worked through.
    std::vector<std::pair<ConKey, uint8_t>> own;
    for (const auto& end : res.connections) own.emplace_back(end.first, end.second.conType);
    for (const auto& end : own)
        removeConnection(res, end.first.first.first, m_database, end.second, user, now, end.first.second,
                         end.first.first.second, 0);
    // Rows no live end names (a card offline while its end was recorded).
    m_database.endConnectionsNaming(resId, user, now);
}

// Clears the connections of a card's active resources and lists those resources in two messages
// for the caller to send. The return value is the number of entries written, which can be smaller
// than the number of resources cleared. Bridge status is shown for resId alone, and just when the
// card is flagged as a bridge.
int COMCMsgProcess::RemoveResConnectionsAndFillMsgs(CardData& card, sResourceStatusMsg& status, CONN_TBL_MSG& table,
                                                    uint16_t resId)
{
    unsigned count = 0;
    // One query for the whole card, made before the loop. Each resource is then told whether it
    // has active rows stored.
    const std::set<uint16_t> stored = m_database.resourcesWithActiveRows(activeResourceIds(card));
    for (auto& entry : card.resources) {
        ResRecExt* res = entry.second;
        if (res == nullptr || res->activeStatus != 1) continue;
        // Both messages list the same resources: the smaller one bounds them.
        if (count < CONN_TBL_MAX_ENTRIES && count < RES_STATUS_MAX_ENTRIES) {
            const uint8_t bridge = (res->resId == resId && card.bridgeFlag == 1) ? 1 : 0;
            // Built in a zeroed local and then copied in whole, so a field not set here goes out
            // as zero rather than as old content.
            sResourceStatusEntry line{};
            line.resourceId = res->resId;
            line.cardState = card.onlineStatus;
            line.bridge = bridge;
            line.cardByte = card.registrationByte;
            // Value 4 is added for a resource that belongs to a voter: connectivity flags of 1
            // become 5.
            line.flags = static_cast<uint8_t>(res->connectivityFlags | (res->voterId != 0 ? 4 : 0));
            std::memcpy(&status.entries[count], &line, sizeof(line));
            CONN_ENTITY row{};
            row.resourceId = res->resId;
            row.status = card.onlineStatus;
            row.details[0] = bridge;
            std::memcpy(&table.entries[count], &row, sizeof(row));
            // Advanced once for both tables, so entry k names the same resource in each.
            ++count;
        }
        // Outside the size check on purpose of the count: a resource that no longer fits in the
        // messages still has its connections removed.
        removeAllResConnections(*res, m_database, stored.count(res->resId) != 0);
    }
    // Written after the loop, when the number of entries is known, and the same value goes into
    // both messages.
    wire::Writer(&status, sizeof(status)).u16(offsetof(sResourceStatusMsg, count), static_cast<uint16_t>(count));
    wire::Writer(&table, sizeof(table)).u16(offsetof(CONN_TBL_MSG, count), static_cast<uint16_t>(count));
    return static_cast<int>(count);
}
