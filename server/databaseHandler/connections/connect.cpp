// Connect commands: a client's 0/1 (short ACP form or full command form), the
// 0/21 request with credentials, and the internal entry of drawer plans and
// SMS commands, all ending in HandleConnect, which checks both resources and
// sends the 233-byte command to each resource's card.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "WexlUserDetails.h"
#include "connectCommandLayout.h"
#include "connectionRules.h"
#include "liveConnections.h"
#include "liveModel.h"
#include "log.h"
#include "msgLogin.h"
#include "omcMsgProcess.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "wireAccess.h"

using namespace connectcmd;

namespace {

// Several entry points accept different requests, but they share one pipeline: a zeroed command
// gets ids, logical indexes, user name and time at fixed offsets, then goes to HandleConnect.
// HandleConnect takes the ids back out of the command, so a caller must have both resource blocks
// filled before the call. It then overwrites names, card data and link parameters from the live
// model before sending to the cards. Refusals come back as negative codes, which the client-facing
// handlers cast into a one-byte result field. Resource ids stay in network order on the whole path
// and are swapped just for the log.
constexpr const char* kSourceName = "../server/databaseHandler/omcmsgprocess";
constexpr int kErrUnknownResource = -3;
constexpr int kErrResourceDisconnected = -9;
constexpr int kErrRadioRefusesWorkstation = -125;

// The short ACP request (19 or 67 bytes).
constexpr size_t kAcpShortLen = 67;
// A 19-byte request ends with the result byte at 18, so the indexes, sides and carried value from
// 35 on exist just in the 67-byte form. The handler sees zeros there for the shorter one.
constexpr size_t kAcpSource = 8;
constexpr size_t kAcpDestination = 10;
constexpr size_t kAcpTime = 13;
constexpr size_t kAcpResult = 18;
constexpr size_t kAcpSourceIndex = 35;
constexpr size_t kAcpDestinationIndex = 36;
constexpr size_t kAcpSourceSide = 38;
constexpr size_t kAcpDestinationSide = 39;
constexpr size_t kAcpCarried = 40;

// The 0/21 request.
constexpr size_t kShortUser = 15;
constexpr size_t kShortPassword = 31;
constexpr size_t kShortCount = 47;
constexpr size_t kShortEntries = 49;
constexpr size_t kShortEntryLen = 8;
constexpr size_t kShortResult = 90;
constexpr unsigned kShortMaxEntries = 5;  // entry 5 would reach the result byte

// Type 9 counts as a radio for details, modes and link parameters, while the workstation
// permission test in HandleConnect looks at type 0 alone.
bool isRadio(const ResRecExt& res) { return res.deviceType == 0 || res.deviceType == 9; }

// The writer is a view onto the caller's structure, not a copy. Passing it by value to fillFromIds
// or copyUserName therefore still changes the command that HandleConnect reads.
wire::Writer commandBytes(ConDisconOneToOneVer1Sub0& command) { return wire::Writer(&command, sizeof(command)); }

// The twelve radio-detail bytes of a resource record, in block order.
std::array<uint8_t, kBlockDetailsLen> radioDetails(const ResRecExt& res)
{
    // The 16-bit sample duration is split low byte first: 1000 (0x03E8) becomes 0xE8, then 0x03.
    // Reordering the list would shift fields on the wire without any compile error.
    return {res.radioType,
                                             res.radioInterface,
                                             res.pttMode,
                                             res.audioRecognitionMode,
                                             res.radioEncrypted,
                                             res.rfMode,
                                             res.radioFlags,
                                             res.silenceMs,
                                             res.crossMuteTableIdx,
                                             static_cast<uint8_t>(res.voterSampleDuration & 0xFF),
                                             static_cast<uint8_t>(res.voterSampleDuration >> 8),
                                             res.voterMode};
}

// Copies the detail bytes of the resource the block names, when it is active.
void copyDetailsOf(ResourceMap& resources, wire::Writer& block)
{
    ResourceMap::iterator res;
    // The id is read from the block itself, so it has to be written before this call. For an
    // unknown or inactive resource the detail bytes stay as they were; HandleConnect later refuses
    // such an id.
    if (findResourceIter(resources, block.raw16(kBlockId), res, 1)) {
        const auto details = radioDetails(res->second);
        block.bytes(kBlockDetails, details.data(), details.size());
    }
}

// Ids, logical indexes, details, modes 2 and the fixed bytes of a command the
// server builds from ids.
void fillFromIds(ResourceMap& resources, wire::Writer cmd, uint16_t initiator, uint8_t initiatorIndex,
                 uint16_t recipient, uint8_t recipientIndex, uint8_t mode)
{
    // The target starts as the initiator; HandleConnect sets it again before each of its two
    // sends.
    cmd.raw16(kTargetId, initiator);
    cmd.u8(kServerFlag, 1);
    wire::Writer a = cmd.record(kInitiator, kBlockLength, 0);
    wire::Writer b = cmd.record(kRecipient, kBlockLength, 0);
    a.raw16(kBlockId, initiator);
    b.raw16(kBlockId, recipient);
    // These calls depend on the ids written just above, because copyDetailsOf looks the resource
    // up by the id in its block.
    copyDetailsOf(resources, a);
    copyDetailsOf(resources, b);
    a.u8(kBlockLogicalIndex, initiatorIndex);
    b.u8(kBlockLogicalIndex, recipientIndex);
    // Both ends get the same mode here. FillConnectMsg replaces it when at least one end is a
    // radio, so the value passed in lasts just for links without a radio.
    a.u8(kBlockMode, mode);
    b.u8(kBlockMode, mode);
    cmd.u8(kBuiltByServer, 1);
    cmd.u8(kResult, 0);
}

// The user name field: at most 15 bytes, the rest zero.
void copyUserName(wire::Writer cmd, const std::string& name) { cmd.text(kUserName, kUserNameLen, name); }

}  // namespace

// Builds a display name. Index 0 stands for the resource itself and gives its bare name; a listed
// index appends its own name, so "R1" with index 2 called "North" gives "R1, North". An index that
// is not listed falls back to the bare name instead of failing.
void COMCMsgProcess::getResLgclName(const ResRecExt& res, int logicalIndex, std::string& out)
{
    // strnlen bounds the read, since a name may fill the whole array without a terminating zero.
    out.assign(res.resName, strnlen(res.resName, sizeof(res.resName)));
    if (logicalIndex == 0) return;
    const auto index = res.logicalIndexes.find(static_cast<uint8_t>(logicalIndex));
    if (index == res.logicalIndexes.end()) return;
    out += ", ";
    out += index->second;
}

// Overwrites one resource block with what the live model knows. The pointer must have kBlockLength
// writable bytes behind it. The logical index and mode are not set here, so the values placed
// earlier by the caller survive.
void COMCMsgProcess::FillResDataForConnect(char* block, const ResRecExt& res)
{
    wire::Writer out(block, kBlockLength);  // one block of a whole command
    out.raw16(kBlockId, res.resId);
    out.bytes(kBlockName, res.resName, std::min(sizeof(res.resName), kBlockNameLen));
    // The last byte is forced to zero because a name as long as the field would otherwise reach
    // the card unterminated.
    out.u8(kBlockName + kBlockNameLen - 1, 0);
    if (res.card != nullptr) {
        out.bytes(kBlockPsap, res.card->psapName, std::min(sizeof(res.card->psapName), kBlockPsapLen));
        out.u8(kBlockPsap + kBlockPsapLen - 1, 0);
        // The extension is cleared first because the copy below stops at the end of the card name;
        // without the clearing, the tail of an older, longer value would remain behind it.
        out.fill(kBlockExtension, kBlockExtensionLen);
        out.bytes(kBlockExtension, res.card->cardName,
                  strnlen(res.card->cardName, std::min(sizeof(res.card->cardName), kBlockExtensionLen - 1)));
        out.raw32(kBlockIp, res.card->cardIp);
    }
    out.u8(kBlockType, static_cast<uint8_t>(res.deviceType));
    // The array returned by radioDetails is a temporary that lives until the end of this
    // statement, so its pointer must not be kept. For other device types the detail bytes stay as
    // the command brought them.
    if (isRadio(res)) out.bytes(kBlockDetails, radioDetails(res).data(), kBlockRadioBytes);
}

// Turns a request into the form the cards get. It overwrites selected fields and does not clear
// the rest, so the user name, sides, request time and logical indexes of the request pass through
// to the cards.
void COMCMsgProcess::FillConnectMsg(ConDisconOneToOneVer1Sub0& command, const ResRecExt& initiator,
                                    const ResRecExt& recipient)
{
    char* raw = reinterpret_cast<char*>(&command);
    wire::Writer cmd = commandBytes(command);
    // The header is replaced because the request may have come in from another kind of peer or
    // with no header filled at all.
    FillMsgHeader(command.header, MSG_GROUP_RADIO_INTERCOM, 1, MSG_PEER_DA_OR_GU);
    cmd.u8(kServerFlag, 1);
    FillResDataForConnect(raw + kInitiator, initiator);
    FillResDataForConnect(raw + kRecipient, recipient);
    wire::Writer a = cmd.record(kInitiator, kBlockLength, 0);
    wire::Writer b = cmd.record(kRecipient, kBlockLength, 0);
    SessionParam link{};
    if (isRadio(initiator)) {
        // The link parameters come from the radio's card. With two radios the initiator's card
        // decides, as its branch is tested first.
        if (initiator.card != nullptr) link = initiator.card->sessionParams.radioCall;
        a.u8(kBlockMode, 1);
        // A workstation facing a radio gets mode 2 and any other device gets 1, so a radio to
        // radio link carries 1 on both sides.
        b.u8(kBlockMode, recipient.deviceType == 1 ? 2 : 1);
    } else if (isRadio(recipient)) {
        if (recipient.card != nullptr) link = recipient.card->sessionParams.radioCall;
        b.u8(kBlockMode, 1);
        a.u8(kBlockMode, initiator.deviceType == 1 ? 2 : 1);
    } else {
        // Without a radio the system-wide intercom defaults apply, and both mode bytes keep the
        // value the command came with.
        link = m_commonData.systemParameters.defaultSessionParam.intercomCall;
    }
    cmd.u8(kLinkParam1, static_cast<uint8_t>(link.sessionFormat));
    cmd.u8(kLinkParam2, static_cast<uint8_t>(link.frameDuration));
    cmd.u8(kResult, 0);
}

// Gives code outside this file access to fillFromIds. Header, user name, sides and request time
// are not touched, so the caller has to set those it needs.
void COMCMsgProcess::InitOMCConnectMsg(ConDisconOneToOneVer1Sub0& command, uint16_t initiatorId,
                                       uint8_t initiatorIndex, uint16_t recipientId, uint8_t recipientIndex,
                                       uint8_t mode)
{
    fillFromIds(m_commonData.resourceMap, commandBytes(command), initiatorId, initiatorIndex, recipientId,
                recipientIndex, mode);
}

// The common end of every connect path. It returns 0 once the command was handed to sendMessage
// for both cards, or a negative code; on refusal no card has been sent anything and no connection
// has been recorded here. The checks run from cheap lookups to the rule test, and later steps rely
// on the earlier ones having proven that both resources and both cards exist.
int COMCMsgProcess::HandleConnect(ConDisconOneToOneVer1Sub0& command, unsigned short length, uint32_t requestTime)
{
    (void)length;  // every caller hands over the whole 233-byte command
    wire::Writer cmd = commandBytes(command);
    ResourceMap& resources = m_commonData.resourceMap;
    // Ids and indexes are taken out before FillConnectMsg rewrites the blocks, and the ids are
    // needed again as target ids for the two sends.
    const uint16_t initiatorId = cmd.raw16(kInitiator + kBlockId);
    const uint16_t recipientId = cmd.raw16(kRecipient + kBlockId);
    const int initiatorIndex = cmd.u8(kInitiator + kBlockLogicalIndex);
    const int recipientIndex = cmd.u8(kRecipient + kBlockLogicalIndex);

    ResourceMap::iterator a;
    ResourceMap::iterator b;
    if (!findResourceIter(resources, initiatorId, a, 1) || !findResourceIter(resources, recipientId, b, 1)) {
        TRACE_LOG(50, "COMCMsgProcess::HandleConnect - Error ERROR_UNKNOWN_RESOURCE Source=%d-%d Dest=%d-%d",
                  ntohs(initiatorId), initiatorIndex, ntohs(recipientId), recipientIndex);
        return kErrUnknownResource;
    }
    // Index 0 means the resource as a whole and needs no entry; any other index must be known to
    // its resource. An unknown index gives the same -3 as an unknown resource, so just the log
    // tells the two apart.
    if ((initiatorIndex != 0 && !checkIfLgclIndexExists(a, initiatorIndex)) ||
        (recipientIndex != 0 && !checkIfLgclIndexExists(b, recipientIndex))) {
        TRACE_LOG(50, "COMCMsgProcess::HandleConnect - Error logical index doesn't exists ERROR_UNKNOWN_RESOURCE");
        return kErrUnknownResource;
    }
    ResRecExt& initiator = a->second;
    ResRecExt& recipient = b->second;
    // Both cards must be online before anything is sent, otherwise one end would be told to
    // connect to a peer that cannot take part. Passing this test also makes the later uses of both
    // card pointers valid.
    if (initiator.card == nullptr || initiator.card->socket <= 0 || recipient.card == nullptr ||
        recipient.card->socket <= 0) {
        TRACE_LOG(50, "COMCMsgProcess::HandleConnect - Error ERROR_RESOURCE_DISCONNECTED");
        return kErrResourceDisconnected;
    }
    const int rule = checkIfP2PConnectionIsValid(initiator, initiatorIndex, recipient, recipientIndex, resources, 0, 0);
    // Just negative values refuse the connection, and they are handed on unchanged as the reason
    // for the requester.
    if (rule < 0) {
        TRACE_LOG(50, "COMCMsgProcess::HandleConnect - Connection Is Invalid error type: %d", rule);
        return rule;
    }

    const bool initiatorWs = initiator.deviceType == 1;
    const bool recipientWs = recipient.deviceType == 1;
    if (initiatorWs && recipientWs) {
        // One byte longer than the field and zeroed, so the name is terminated even when it fills
        // the field completely.
        char user[kUserNameLen + 1] = {};
        cmd.copy(kUserName, user, kUserNameLen);
        const uint32_t start = htonl(requestTime);
        const auto sideA = static_cast<char>(cmd.u8(kInitiatorSide));
        const auto sideB = static_cast<char>(cmd.u8(kRecipientSide));
        // Between two workstations the server records the link itself, once from each end. The
        // second call mirrors the first: resources, indexes and sides all change places, so each
        // end keeps its own index and its peer's.
        insertConnection(initiator, recipient, 0, m_database, user, start, initiatorIndex, recipientIndex, sideA,
                         sideB, 0, 0, 0, 0, 0);
        insertConnection(recipient, initiator, 0, m_database, user, start, recipientIndex, initiatorIndex, sideB,
                         sideA, 0, 0, 0, 0, 0);
    } else if ((initiatorWs && recipient.deviceType == 0) || (recipientWs && initiator.deviceType == 0)) {
        const ResRecExt& radio = initiatorWs ? recipient : initiator;
        // Bit 0 of the radio's connectivity flags permits links to workstations. With flags 0x06
        // the bit is clear and the request ends with -125; with 0x07 it goes on.
        if ((radio.connectivityFlags & 0x01) == 0) return kErrRadioRefusesWorkstation;
    }

    FillConnectMsg(command, initiator, recipient);
    // This must follow FillConnectMsg so that it acts on the final command. The bit is added with
    // OR to keep the other flags, and one parallel resource is enough to mark the command for both
    // cards.
    if (initiator.parallelConFlag == 1 || recipient.parallelConFlag == 1)
        cmd.u8(kFlags, static_cast<uint8_t>(cmd.u8(kFlags) | kFlagParallel));

    const char* raw = reinterpret_cast<const char*>(&command);
    // One buffer serves both sends and just the target id differs, telling each card which of the
    // two resources it is addressed for.
    cmd.raw16(kTargetId, initiatorId);
    sendMessage(initiator.card->socket, raw, kLength, false);
    cmd.raw16(kTargetId, recipientId);
    sendMessage(recipient.card->socket, raw, kLength, false);
    TRACE_LOG(50, "COMCMsgProcess::HandleConnect Completed");
    return 0;
}

// Handles a client's connect request in either form. The return value is 0 even when the
// connection was refused; the client learns the outcome from the message sent back. An ACP client
// hears of failures alone, while the full form can also be confirmed.
int COMCMsgProcess::HandleRadioIntercomConnect(ClientData& client, char* message, WEXLCHeader*,
                                               unsigned short length)
{
    const uint32_t now = GetTheTime();
    // The form is the one of what the connection logged in as, never the
    // header's source byte.
    if (client.loginKind == MSG_PEER_ACP) {
        ValidateConDisconOMCReportMsg(message, length);
        // Bytes beyond the received length count as zero.
        char request[kAcpShortLen] = {};
        wire::Reader(message, length).copy(0, request, std::min<size_t>(length, sizeof(request)));
        wire::Writer req(request, sizeof(request));
        const uint16_t version = client.ACPMsgVer.version;
        // Below version 2 the side bytes are not taken from the request; both sides count as 1.
        if (version < 2) {
            req.u8(kAcpSourceSide, 1);
            req.u8(kAcpDestinationSide, 1);
        }

        ConDisconOneToOneVer1Sub0 command{};
        wire::Writer cmd = commandBytes(command);
        cmd.u8(kInitiatorSide, req.u8(kAcpSourceSide));
        cmd.u8(kRecipientSide, req.u8(kAcpDestinationSide));
        cmd.u8(kZeroByte, 0);
        cmd.u32(kRequestTime, now);
        // The same time goes into the request copy, because that copy becomes the answer if the
        // connection is refused.
        req.u32(kAcpTime, now);
        cmd.raw16(kCarriedValue, req.raw16(kAcpCarried));
        copyUserName(cmd, client.getUserName());
        if (version >= 1) {
            // Version 1 addresses whole resources, so both indexes are 0. From version 2 on they
            // are read from bytes 35 and 36 of the request.
            const uint8_t sourceIndex = version == 1 ? 0 : req.u8(kAcpSourceIndex);
            const uint8_t destIndex = version == 1 ? 0 : req.u8(kAcpDestinationIndex);
            fillFromIds(m_commonData.resourceMap, cmd, req.raw16(kAcpSource), sourceIndex, req.raw16(kAcpDestination),
                        destIndex, 2);
        }
        const int result = HandleConnect(command, kLength, now);
        if (result < 0) {
            TRACE_LOG(50, "COMCMsgProcess::HandleRadioIntercomConnect - error{%d}", result);
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(request), MSG_GROUP_RADIO_INTERCOM, 1, MSG_PEER_ACP);
            // The negative code is stored as one byte: -3 goes out as 253 and -9 as 247, and the
            // receiver has to read it as signed.
            req.u8(kAcpResult, static_cast<uint8_t>(result));
            sendMessage(client.socket, request, length, false);
        }
    } else {
        ValidateConDisconOneToOneMsg(message, length);
        ConDisconOneToOneVer1Sub0 command{};
        wire::Writer cmd = commandBytes(command);
        // The command was zeroed first, so the fields a shorter request does not carry are zero.
        // The user name has to be set after this copy or the client's bytes would replace it.
        wire::Reader(message, length).copy(0, &command, std::min<size_t>(length, kLength));
        // The session's user acts, whoever the command names; a workstation
        // card's connections are attributed to the user it reported.
        copyUserName(cmd, client.getUserName().empty() ? client.reportedUser.getUserName() : client.getUserName());
        if (client.ReportMsgVer.version < 2) {
            cmd.u8(kInitiatorSide, 1);
            cmd.u8(kRecipientSide, 1);
        }
        // Saved because FillConnectMsg sets the flag to 1 in this same command. It is put back
        // after the call so that the answer shows the client's own value and the test below works
        // on it.
        const uint8_t serverFlag = cmd.u8(kServerFlag);
        const int result = HandleConnect(command, kLength, now);
        cmd.u8(kServerFlag, serverFlag);
        // A failure is reported in every case; success is confirmed just to a client that sent the
        // flag as 0.
        if (result != 0 || serverFlag == 0) {
            FillMsgHeader(command.header, MSG_GROUP_RADIO_INTERCOM, 1, MSG_PEER_DA_OR_GU);
            cmd.u8(kResult, static_cast<uint8_t>(result));
            sendMessage(client.socket, reinterpret_cast<const char*>(&command), length, false);
        }
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleRadioIntercomConnect Completed");
    return 0;
}

// Connects two resources without a client message. The ids are expected in network order. Unlike
// the client handlers it returns the result of HandleConnect, and exceptions are logged and turned
// into -2, so a caller has to check the value rather than catch.
int COMCMsgProcess::HandleConnectionOneToOne(const char* userName, uint16_t initiatorId, uint8_t initiatorIndex,
                                             uint16_t recipientId, uint8_t recipientIndex, uint8_t initiatorSide,
                                             uint8_t recipientSide)
{
    try {
        ConDisconOneToOneVer1Sub0 command{};
        wire::Writer cmd = commandBytes(command);
        FillMsgHeader(command.header, MSG_GROUP_RADIO_INTERCOM, 1, MSG_PEER_ACP);
        fillFromIds(m_commonData.resourceMap, cmd, initiatorId, initiatorIndex, recipientId, recipientIndex, 2);
        // A null user name becomes an empty one, and a longer name is cut so that the field keeps
        // its terminating zero.
        copyUserName(cmd, userName != nullptr ? std::string(userName, strnlen(userName, kUserNameLen - 1))
                                              : std::string());
        cmd.u8(kInitiatorSide, initiatorSide);
        cmd.u8(kRecipientSide, recipientSide);
        const uint32_t now = GetTheTime();
        cmd.u32(kRequestTime, now);
        TRACE_LOG(50, "HandleConnectionOneToOne::initiator res: %d, recipient res: %d", ntohs(initiatorId),
                  ntohs(recipientId));
        const int result = HandleConnect(command, kLength, now);
        if (result != 0)
            TRACE_LOG(50, "Could not connect initiatorUser: %d, recipientUser %d error {%d}", ntohs(initiatorId),
                      ntohs(recipientId), result);
        return result;
    } catch (const Cerror& e) {
        HandleCriticalSysLog(&m_database, kSourceName, 969,
                             "Got an exception \"%s, %d\",  (thrown from file \"%s\", line %d)\n",
                             e.getText().c_str(), e.getCode(), e.getFile().c_str(), e.getLine());
    } catch (...) {
        HandleCriticalSysLog(&m_database, kSourceName, 969, "Unknown exception\n");
    }
    return -2;
}

// Connects every pair of the listed resources in the name of the user whose credentials the
// request carries, not of the session. The request buffer itself is changed into the answer, with
// the outcome in its result byte.
int COMCMsgProcess::HandleShortConnectOneToOne(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleShortConnectOneToOne begin");
    validateShortConnectOneToOneMsg(message, length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    // Kept before the header is rewritten, so that the answer can carry the requester's own source
    // value.
    const uint8_t requester = header->msgSrc;
    auto answer = [&] {
        FillMsgHeader(*header, header->groupID, header->MsgID, requester);
        sendMessage(client.socket, message, length, false);
        return 0;
    };

    wire::Writer frame(message, length);
    sUserLoginMsg_Ver2Sub0 login{};
    frame.copy(kShortUser, login.login.userName, USER_NAME_LEN);
    login.login.userName[USER_NAME_LEN - 1] = '\0';
    frame.copy(kShortPassword, login.login.password, USER_PASSWORD_LEN);
    WexlUserDetails user;
    const int verified = checkPassword(client, login, user, true, 0);
    std::memset(login.login.password, 0, sizeof(login.login.password));
    // The answer is the request: its password never goes back.
    OPENSSL_cleanse(message + kShortPassword, USER_PASSWORD_LEN);
    // A failed login puts its code here and ends the request before any entry is read; a verified
    // one leaves 0.
    frame.u8(kShortResult, static_cast<uint8_t>(verified));
    if (verified != 0) return answer();

    const unsigned count = frame.u16(kShortCount);
    if (count > kShortMaxEntries) {
        frame.u8(kShortResult, static_cast<uint8_t>(kErrUnknownResource));
        return answer();
    }
    std::vector<std::pair<uint16_t, uint8_t>> accepted;
    for (unsigned k = 0; k < count; ++k) {
        const wire::Reader entry = frame.record(kShortEntries, kShortEntryLen, k);
        const uint16_t id = entry.raw16(0);
        const uint8_t index = entry.u8(2);
        ResourceMap::iterator res;
        // An entry needs an active resource, a listed logical index and a user with rights on the
        // resource. Index 0 must be listed too, which is stricter than HandleConnect.
        if (!findResourceIter(m_commonData.resourceMap, id, res, 1) || res->second.logicalIndexes.count(index) == 0 ||
            user.CalculateResPriv(res->second) == -1) {
            // A bad entry marks the result but does not stop the loop, so the remaining entries
            // can still be connected to one another.
            frame.u8(kShortResult, static_cast<uint8_t>(kErrUnknownResource));
            continue;
        }
        accepted.emplace_back(id, index);
    }
    // A connection needs two ends. The answer then holds 0, or -3 if an entry was turned down.
    if (accepted.size() < 2) return answer();

    const uint32_t now = GetTheTime();
    // Each pair once: connecting (a, b) and then (b, a) would only report the
    // duplicate's refusal.
    for (size_t i = 0; i < accepted.size(); ++i) {
        // Starting at i + 1 gives three entries the pairs 0-1, 0-2 and 1-2, and the maximum of
        // five entries ten pairs.
        for (size_t j = i + 1; j < accepted.size(); ++j) {
            // A fresh command per pair, since HandleConnect fills the one it gets with the data of
            // both resources.
            ConDisconOneToOneVer1Sub0 command{};
            wire::Writer cmd = commandBytes(command);
            copyUserName(cmd, user.getUserName());
            cmd.u32(kRequestTime, now);
            fillFromIds(m_commonData.resourceMap, cmd, accepted[i].first, accepted[i].second, accepted[j].first,
                        accepted[j].second, 2);
            const int result = HandleConnect(command, kLength, now);
            frame.u8(kShortResult, result != 0 ? 1 : 0);
            if (result != 0)
                TRACE_LOG(50, "Could not connect initiator id: (%d), recipient id (%d), error (%d)",
                          ntohs(accepted[i].first), ntohs(accepted[j].first), result);
        }
    }
    return answer();
}
