// Conferences over the wire: create, destroy, members, move, unite, SIP
// participants, the conference list, and the members gateways report.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "../server/databaseHandler/omcMsgProcessConference";

constexpr int ERROR_UNKNOWN_RESOURCE = -3;
constexpr int ERROR_CONF_TOO_BIG = -6;
constexpr int ERROR_CONFERENCE_WASNT_FOUND = -19;
constexpr int ERROR_SW_ONLY_CONFERENCE_NOT_ALLOWED = -120;

constexpr unsigned short kDestroyLen = 78;
constexpr size_t kDestroyBridgeAt = 8;
constexpr size_t kDestroyNameAt = 10;
constexpr size_t kDestroyUserAt = 30;
constexpr size_t kUserNameLen = 16;
constexpr unsigned short kAddRemLen = sizeof(ADD_REM_CONF_USER);
constexpr unsigned short kCreateLen = sizeof(CREATE_CONF);
constexpr size_t kCreateResultAt = offsetof(CREATE_CONF, result);
constexpr size_t kCreateBridgeAt = offsetof(CREATE_CONF, bridge) + offsetof(resourceDataForConf, uniqueId);
// In both kinds of message the records start at offset 9, right behind a count byte at offset 8. A
// notice with its single record is therefore 9 + 332 = 341 bytes long, and a full list 9 + 2800 =
// 2809.
constexpr size_t kNoticeLen = 9 + sizeof(ConferenceInfoReportVer1Sub0);
constexpr size_t kListFullLen = 9 + MAX_CONF_IN_LIST * CONF_REPORT_LEN;
constexpr size_t kSipResultAt = offsetof(AddRemSipConfUserMsg, result);
constexpr size_t kSipConfAt = offsetof(AddRemSipConfUserMsg, confId);
constexpr size_t kSipCallAt = offsetof(AddRemSipConfUserMsg, call);
constexpr size_t kMoveResultAt = offsetof(MoveConfMsg, newBridgeId) - 1;  // the last spare byte before the new bridge
constexpr size_t kReportMembersAt = offsetof(ConferenceInfoReport, activeMembers);
constexpr size_t kSipReportBridgeAt = 8;
constexpr size_t kSipReportCallAt = 11;
constexpr size_t kB2BResultAt = offsetof(BRIDGE2BRIDGE, result);
constexpr uint8_t kMemberKindResource = 2;
// The first message of a conference list goes out under id 4 and the later ones under 5, so the
// receiver can tell where a list begins.
constexpr uint8_t kListFirst = 4;
constexpr uint8_t kListNext = 5;

static_assert(kNoticeLen == 341, "conference notice");
static_assert(kListFullLen == 2809, "conference list");
static_assert(sizeof(MoveConfMsg) == 1516, "move size");
static_assert(kCreateResultAt == 1513 && kCreateBridgeAt == 8, "wire offset");
static_assert(kSipResultAt == 81 && kSipConfAt == 8 && kSipCallAt == 30, "wire offset");
static_assert(kMoveResultAt == 1513, "wire offset");
static_assert(kReportMembersAt == 23, "wire offset");
static_assert(kB2BResultAt == 194, "wire offset");

uint32_t nowWire()
{
    return htonl(static_cast<uint32_t>(time(nullptr)));
}

// A destroy order for `bridgeId` (wire order) naming the conference `name`
// (at most CONF_NAME_LEN - 1 bytes) and, when given, the user (at most 15).
void fillDestroy(char (&destroy)[kDestroyLen], uint16_t bridgeId, const char* name, const char* userName)
{
    wire::Writer out(destroy, sizeof(destroy));
    out.raw16(kDestroyBridgeAt, bridgeId);
    // At most CONF_NAME_LEN - 1 bytes are copied and no terminator is written, so the caller has
    // to pass a zeroed buffer. The same holds for the user name below.
    out.bytes(kDestroyNameAt, name, strnlen(name, CONF_NAME_LEN - 1));
    if (userName != nullptr) out.bytes(kDestroyUserAt, userName, strnlen(userName, kUserNameLen - 1));
}

void setHeader(char* message, uint8_t group, uint8_t id, uint8_t dest)
{
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), group, id, dest);
}

// The field's text when it has one, else the requester's name.
void fillUserName(char* field, size_t size, const ClientData& client)
{
    // A name the request carries goes on to the bridge's card: as it is stored.
    const std::string name = field[0] != '\0' ? storedText(field, size) : client.getUserName();
    // The name was copied into a string first, since the field being cleared may be its source. No
    // room is kept for a terminator: a name as long as size fills the field. Callers that need a
    // closing zero pass the field's size less one, as DestroyConference does with 15 of 16 bytes.
    std::memset(field, 0, size);
    std::memcpy(field, name.data(), std::min(name.size(), size));
}

std::string textOf(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

}  // namespace

// Makes a new handler for each call over the maps of m_commonData. The conferences live in those
// maps and not in the handler, which is why callers can look in conferenceMap afterwards for what
// a call has changed.
CConferenceHandler COMCMsgProcess::conferenceHandler()
{
    return CConferenceHandler(m_commonData.resourceMap, m_commonData.systemParameters, m_database,
                              m_commonData.conferenceMap, m_commonData.drawerPlan);
}

// --- who may act on a conference ---

int COMCMsgProcess::conferenceRefusal(const ClientData& client, uint8_t source, uint16_t bridgeId)
{
    // A software-only position may not run conferences, whatever its header says.
    if (source == MSG_PEER_SW_ONLY_GU || client.loginKind == MSG_PEER_SW_ONLY_GU)
        return ERROR_SW_ONLY_CONFERENCE_NOT_ALLOWED;
    // A result of 0 means permitted. For a logged-in client the bridge does not matter; for a card
    // the bridge, in wire order, must be among its own resources. A caller that touches two
    // bridges has to ask twice, as move and unite do.
    if ((accesstable::senderKinds(client, m_commonData) & accesstable::LoggedInClient) != 0) return 0;
    // A card alone speaks for the conferences of its own bridges only.
    if (ownResource(senderCard(client), bridgeId) != nullptr) return 0;
    TRACE_LOG(51, "COMCMsgProcess::conferenceRefusal socket=%d: bridge %d is not the card's own", client.socket,
              ntohs(bridgeId));
    return ERROR_UNKNOWN_RESOURCE;
}

// --- create ---

int COMCMsgProcess::HandleCreateConf(int socket, char* message, unsigned short length, ClientData& client)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleCreateConf socket=%d", socket);
    CheckCreateConfMsgValidity(message, length);
    const uint8_t source = reinterpret_cast<WEXLCHeader*>(message)->msgSrc;
    const int refusal =
        conferenceRefusal(client, source, wire::Reader(message, length).raw16(kCreateBridgeAt));
    if (refusal != 0) {
        wire::Writer(message, length).u8(kCreateResultAt, static_cast<uint8_t>(refusal));
        sendMessage(socket, message, length, false);
        return 0;
    }
    // The message is copied into a zeroed structure of full size, so a shorter request reads as
    // zeros in the fields it lacks. The received length is passed along because CreateConference
    // treats short requests differently.
    CREATE_CONF request{};
    std::memcpy(&request, message, std::min<size_t>(length, sizeof(request)));
    CreateConference(socket, request, length, client);
    return 0;
}

// Registers the conference and announces it. HandleCreateConf calls it with a client's request,
// HandleMoveConf with a record built for the new bridge. A refusal goes to socket alone, cut to
// the requester's length. A success goes to the sockets the handler returns, to the ACPs as a
// notice, and first to socket as a confirmation if the request came from an ACP.
int COMCMsgProcess::CreateConference(int socket, CREATE_CONF& request, unsigned short length, ClientData& client)
{
    char* raw = reinterpret_cast<char*>(&request);
    const bool fromAcp = request.header.msgSrc == MSG_PEER_ACP;
    const unsigned short sent = std::min<unsigned short>(length, kCreateLen);
    setHeader(raw, MSG_GROUP_CONFERENCE, 1, MSG_PEER_DA_OR_GU);
    const uint16_t bridgeId = request.bridge.uniqueId;
    // A request shorter than the full structure gets its two card bytes from the bridge's card.
    // HandleMoveConf passes the full length, so it has to fill these bytes itself before the call.
    if (length < kCreateLen) {
        auto bridge = m_commonData.resourceMap.find(bridgeId);
        if (bridge != m_commonData.resourceMap.end() && bridge->second.card != nullptr) {
            request.cardBytes[0] = bridge->second.card->registrationByte;
            request.cardBytes[1] = bridge->second.card->hwType;
        }
    }
    // One byte longer than the field, so that a name which takes up all of CONF_NAME_LEN still
    // ends in a zero when it is checked.
    char name[CONF_NAME_LEN + 1] = {};
    std::memcpy(name, request.confName, strnlen(request.confName, CONF_NAME_LEN));
    int result = IsValidConferenceName(name);
    std::set<int> sockets;
    ConferenceInfoReportVer1Sub0 record{};
    if (result == 0) {
        fillUserName(request.userName, sizeof(request.userName), client);
        result = conferenceHandler().insertNewConference(&request, record, sockets, client);
    }
    request.result = static_cast<int8_t>(result);
    if (result != 0) {
        TRACE_LOG(51, "COMCMsgProcess::CreateConference bridge %d refused: %d", ntohs(bridgeId), result);
        sendMessage(socket, raw, sent, false);
        return result;
    }
    // The header for the cards is put back after the confirmation, because the same buffer goes to
    // the sockets of the conference next.
    if (fromAcp) {
        setHeader(raw, MSG_GROUP_CONFERENCE, 1, MSG_PEER_ACP);
        sendMessage(socket, raw, kCreateLen, false);
        setHeader(raw, MSG_GROUP_CONFERENCE, 1, MSG_PEER_DA_OR_GU);
    }
    send2AllSockSet(sockets, raw, kCreateLen);
    char notice[kNoticeLen] = {};
    setHeader(notice, MSG_GROUP_CONFERENCE, 5, MSG_PEER_ACP);
    wire::Writer out(notice, sizeof(notice));
    out.u8(8, 1);
    out.bytes(9, &record, sizeof(record));
    send2AllACPs(notice, sizeof(notice), -1);
    m_performanceMonitor.incConfCreate(true, m_operationStart);
    return 0;
}

// --- destroy ---

int COMCMsgProcess::HandleDestroyConf(int socket, char* message, unsigned short length, ClientData& client)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleDestroyConf socket=%d", socket);
    CheckDestroyConfMsgValidity(message, length);
    // Works on a copy of fixed size: a shorter message is filled up with zeros, a longer one is
    // cut at 78 bytes. The closing zeros set below keep both names inside their fields.
    char destroy[kDestroyLen] = {};
    std::memcpy(destroy, message, std::min<size_t>(length, sizeof(destroy)));
    destroy[kDestroyNameAt + CONF_NAME_LEN - 1] = '\0';
    destroy[kDestroyUserAt + kUserNameLen - 1] = '\0';
    const std::string name = textOf(destroy + kDestroyNameAt, CONF_NAME_LEN);
    const uint16_t bridgeId = wire::Reader(destroy, sizeof(destroy)).raw16(kDestroyBridgeAt);
    if (conferenceRefusal(client, reinterpret_cast<WEXLCHeader*>(message)->msgSrc, bridgeId) != 0) {
        // Refused as a failed destroy is answered: the request comes back.
        setHeader(destroy, MSG_GROUP_CONFERENCE, 0, MSG_PEER_DA_OR_GU);
        sendMessage(socket, destroy, kDestroyLen, false);
        m_performanceMonitor.incConfDestroy(false, m_operationStart);
        return 0;
    }
    DestroyConference(destroy, wire::Reader(destroy, sizeof(destroy)).raw16(kDestroyBridgeAt), name.c_str(), socket,
                      kDestroyLen, client);
    return 0;
}

// Removes the conference and announces it; client requests, moves, unions and DestroyResConference
// all end here. On failure the order goes back to socket, on success to the sockets the handler
// returns and to the ACPs. bridgeId is in wire order. The handler goes by the bridgeId and name
// arguments, not by the same fields inside message.
int COMCMsgProcess::DestroyConference(char* message, uint16_t bridgeId, const char* name, int socket,
                                      unsigned short length, ClientData& client)
{
    char destroy[kDestroyLen] = {};
    std::memcpy(destroy, message, std::min<size_t>(length, sizeof(destroy)));
    // An empty user field takes the client's name. The database id found for the resulting name is
    // handed to the handler, cut to 16 bits, together with the time of the removal.
    fillUserName(destroy + kDestroyUserAt, kUserNameLen - 1, client);
    const std::string user = textOf(destroy + kDestroyUserAt, kUserNameLen - 1);
    const unsigned int userId = m_database.GetUserIdbyName(user.c_str());
    std::set<int> sockets;
    const int result = conferenceHandler().removeConference(bridgeId, name, sockets,
                                                            static_cast<uint16_t>(userId), nowWire());
    setHeader(destroy, MSG_GROUP_CONFERENCE, 0, MSG_PEER_DA_OR_GU);
    if (result != 0) {
        TRACE_LOG(51, "COMCMsgProcess::DestroyConference bridge %d: %d", ntohs(bridgeId), result);
        sendMessage(socket, destroy, kDestroyLen, false);
    } else {
        send2AllSockSet(sockets, destroy, kDestroyLen);
        setHeader(destroy, MSG_GROUP_CONFERENCE, 0, MSG_PEER_ACP);
        send2AllACPs(destroy, kDestroyLen, -1);
    }
    m_performanceMonitor.incConfDestroy(result == 0, m_operationStart);
    return result;
}

// Builds the destroy order for a caller that has just a bridge and a name. The user field stays
// empty here, so DestroyConference puts the client's name there. The socket of the bridge's card
// is where a failed removal is answered; it stays -1 when the bridge has no known card.
int COMCMsgProcess::SendConf2Destroy(uint16_t bridgeId, const char* name, ClientData& client)
{
    char destroy[kDestroyLen] = {};
    fillDestroy(destroy, bridgeId, name, nullptr);
    int socket = -1;
    auto bridge = m_commonData.resourceMap.find(bridgeId);
    if (bridge != m_commonData.resourceMap.end() && bridge->second.card != nullptr)
        socket = bridge->second.card->socket;
    return DestroyConference(destroy, bridgeId, name, socket, kDestroyLen, client);
}

int COMCMsgProcess::DestroyResConference(ResRecExt& bridge, ClientData& client)
{
    auto conference = m_commonData.conferenceMap.find(bridge.resId);
    if (conference == m_commonData.conferenceMap.end()) return ERROR_CONFERENCE_WASNT_FOUND;
    // The name comes from the stored conference, so it agrees with the record to be removed. It is
    // copied into a string because that record may go away during the call.
    const std::string name = textOf(conference->second.report.confName, CONF_NAME_LEN);
    return SendConf2Destroy(bridge.resId, name.c_str(), client);
}

// --- members ---

int COMCMsgProcess::HandleAddResourceToConf(int socket, char* message, unsigned short length, ClientData& client)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleAddResourceToConf socket=%d", socket);
    CheckAddRemConfUserMsgValidity(message, length);
    ADD_REM_CONF_USER request{};
    std::memcpy(&request, message, std::min<size_t>(length, sizeof(request)));
    const int refusal = conferenceRefusal(client, request.header.msgSrc, request.bridgeUniqueId);
    if (refusal != 0) {
        request.result = static_cast<int8_t>(refusal);
        setHeader(reinterpret_cast<char*>(&request), MSG_GROUP_CONFERENCE, 6, request.header.msgSrc);
        sendMessage(socket, reinterpret_cast<char*>(&request), std::min<unsigned short>(length, kAddRemLen), false);
        m_performanceMonitor.incConfAdd(false, m_operationStart);
        return 0;
    }
    AddResToConference(socket, request, length, client);
    return 0;
}

// Adds one member and informs three parties: the sockets of the conference get the change (id 6),
// the new member's card gets a whole create message (id 1) prepared by the handler, and the ACPs
// get the change as well. HandleUnite2Confs comes here through AddConfRecipRes2Conf, once for each
// resource it moves over. A failure is answered to socket alone.
int COMCMsgProcess::AddResToConference(int socket, ADD_REM_CONF_USER& request, unsigned short length,
                                       ClientData& client)
{
    char* raw = reinterpret_cast<char*>(&request);
    const unsigned short sent = std::min<unsigned short>(length, kAddRemLen);
    const uint8_t source = request.header.msgSrc;
    // The last byte of the field is left as the request had it. The local copy below is one byte
    // longer than the field, so the handler gets a terminated name in any case.
    fillUserName(request.userName, sizeof(request.userName) - 1, client);
    char user[sizeof(request.userName) + 1] = {};
    std::memcpy(user, request.userName, sizeof(request.userName));
    CREATE_CONF reply{};
    int memberSocket = -1;
    std::set<int> sockets;
    const int result =
        conferenceHandler().addRes2Conference(request, reply, memberSocket, sockets, user, nowWire());
    request.result = static_cast<int8_t>(result);
    if (result != 0) {
        setHeader(raw, MSG_GROUP_CONFERENCE, 6, source);
        sendMessage(socket, raw, sent, false);
    } else {
        setHeader(raw, MSG_GROUP_CONFERENCE, 6, MSG_PEER_DA_OR_GU);
        send2AllSockSet(sockets, raw, kAddRemLen);
        setHeader(reinterpret_cast<char*>(&reply), MSG_GROUP_CONFERENCE, 1, MSG_PEER_DA_OR_GU);
        if (memberSocket > 0) sendMessage(memberSocket, reinterpret_cast<char*>(&reply), kCreateLen, false);
        setHeader(raw, MSG_GROUP_CONFERENCE, 6, MSG_PEER_ACP);
        send2AllACPs(raw, sent, -1);
    }
    m_performanceMonitor.incConfAdd(result == 0, m_operationStart);
    return result;
}

int COMCMsgProcess::HandleRemResourceFromConf(int socket, char* message, unsigned short length, ClientData& client)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleRemResourceFromConf socket=%d", socket);
    CheckAddRemConfUserMsgValidity(message, length);
    ADD_REM_CONF_USER request{};
    std::memcpy(&request, message, std::min<size_t>(length, sizeof(request)));
    if (conferenceRefusal(client, request.header.msgSrc, request.bridgeUniqueId) != 0) {
        // A failed removal is not answered.
        m_performanceMonitor.incConfRemove(false, m_operationStart);
        return 0;
    }
    RemoveResFromConference(request, client);
    return 0;
}

// The handler takes the member out; the rest is informing others. A success is announced to the
// sockets of the conference and to the ACPs. The member's own card is dealt with apart, whenever
// the handler returned a socket for it, because it needs a destroy order and not the change of
// members.
int COMCMsgProcess::RemoveResFromConference(ADD_REM_CONF_USER& request, ClientData& client, bool memberDeleted)
{
    char* raw = reinterpret_cast<char*>(&request);
    fillUserName(request.userName, sizeof(request.userName) - 1, client);
    int memberSocket = -1;
    std::set<int> sockets;
    const int result =
        conferenceHandler().removeResFromConference(request, memberSocket, sockets, nowWire(), memberDeleted);
    request.result = static_cast<int8_t>(result);
    if (result == 0) {
        setHeader(raw, MSG_GROUP_CONFERENCE, 7, MSG_PEER_DA_OR_GU);
        send2AllSockSet(sockets, raw, kAddRemLen);
        setHeader(raw, MSG_GROUP_CONFERENCE, 7, MSG_PEER_ACP);
        send2AllACPs(raw, kAddRemLen, -1);
    }
    if (memberSocket > 0) {
        // The member's card drops the conference and learns the ones left.
        char destroy[kDestroyLen] = {};
        setHeader(destroy, MSG_GROUP_CONFERENCE, 0, MSG_PEER_DA_OR_GU);
        wire::Writer out(destroy, sizeof(destroy));
        out.raw16(kDestroyBridgeAt, request.bridgeUniqueId);
        out.bytes(kDestroyNameAt, request.confName, CONF_NAME_LEN);
        sendMessage(memberSocket, destroy, kDestroyLen, false);
        // The list follows the destroy order, so the card first drops this conference and then
        // gets the current state. For a card the call sends at least one message, even when no
        // conference is left.
        HandleUpdateConferenceList(memberSocket, MSG_PEER_DA_OR_GU);
    }
    m_performanceMonitor.incConfRemove(result == 0, m_operationStart);
    return result;
}

int COMCMsgProcess::RemoveResFromConference(uint16_t memberId, uint16_t bridgeId, ClientData& client,
                                            bool memberDeleted)
{
    // Builds the request that a client would otherwise have sent, from the two ids in wire order.
    // If the conference is not in the map, its name stays empty and the call still goes on to the
    // handler. The initiator is 0xFFFF when the member is not being deleted.
    ADD_REM_CONF_USER request{};
    request.bridgeUniqueId = bridgeId;
    auto conference = m_commonData.conferenceMap.find(bridgeId);
    if (conference != m_commonData.conferenceMap.end())
        std::memcpy(request.confName, conference->second.report.confName, CONF_NAME_LEN);
    // A deletion's history names who deleted the member.
    request.initiatorUniqueId = memberDeleted ? static_cast<uint16_t>(client.attributedUserId()) : 0xFFFF;
    request.resourceData.uniqueId = memberId;
    return RemoveResFromConference(request, client, memberDeleted);
}

// --- move ---

int COMCMsgProcess::HandleMoveConf(int socket, char* message, unsigned short length, ClientData& client)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleMoveConf socket=%d", socket);
    ValidateHandleMoveConf(message, length);
    MoveConfMsg move{};
    std::memcpy(&move, message, sizeof(move));
    const uint16_t oldBridge = move.oldBridgeId;
    const uint16_t newBridge = move.newBridgeId;
    auto& resources = m_commonData.resourceMap;
    int result = 0;
    // The lookups are done before anything changes. The conference iterator serves to build the
    // new record and must not be used after DestroyConference, which may erase its entry.
    auto conference = m_commonData.conferenceMap.find(oldBridge);
    auto target = resources.find(newBridge);
    auto current = resources.find(oldBridge);
    const uint8_t source = reinterpret_cast<WEXLCHeader*>(message)->msgSrc;
    int refusal = conferenceRefusal(client, source, oldBridge);
    if (refusal == 0) refusal = conferenceRefusal(client, source, newBridge);
    if (refusal != 0) {
        result = refusal;
    } else if (conference == m_commonData.conferenceMap.end()) {
        result = ERROR_CONFERENCE_WASNT_FOUND;
    } else if (target == resources.end()) {
        result = ERROR_UNKNOWN_RESOURCE;
    } else {
        int targetSocket = target->second.card != nullptr ? target->second.card->socket : -1;
        // The mark is copied out under the lock and judged afterwards, so the lock is not held
        // while the conference is changed or messages are sent.
        uint32_t swGu = 0;
        {
            CTimedLockGuard guard(m_commonData.clientMapLock);
            if (guard.owns()) {
                auto holder = m_commonData.clientMap.find(targetSocket);
                if (holder != m_commonData.clientMap.end()) swGu = holder->second.swOnlyGuMark;
            }
        }
        if (swGu != 0) {
            _log_critical(kSourceName, __LINE__,
                          "COMCMsgProcess::HandleMoveConf error ERROR_SW_ONLY_CONFERENCE_NOT_ALLOWED "
                          "isSWGUConnected=%u %s",
                          swGu, storedText(move.confName, CONF_NAME_LEN).c_str());
            result = ERROR_SW_ONLY_CONFERENCE_NOT_ALLOWED;
        } else if (current == resources.end()) {
            result = ERROR_UNKNOWN_RESOURCE;
        } else {
            CREATE_CONF record{};
            // The new record is built while the old conference still exists, since it is taken
            // from that entry. If this step fails, nothing has been destroyed yet and the
            // conference stays on its old bridge.
            result = conferenceHandler().fillMoveConfRec(conference, current, target, record);
            if (result == 0) {
                const int currentSocket = current->second.card != nullptr ? current->second.card->socket : -1;
                if (target->second.card != nullptr) {
                    record.cardBytes[0] = target->second.card->registrationByte;
                    record.cardBytes[1] = target->second.card->hwType;
                }
                char destroy[kDestroyLen] = {};
                wire::Writer out(destroy, sizeof(destroy));
                out.raw16(kDestroyBridgeAt, oldBridge);
                out.bytes(kDestroyNameAt, move.confName, CONF_NAME_LEN - 1);
                const std::string name = textOf(move.confName, CONF_NAME_LEN);
                // The old conference ends before the new one is created. Both steps use the
                // ordinary destroy and create paths, so cards and ACPs see a destroy followed by a
                // create and need no message of their own for a move.
                DestroyConference(destroy, oldBridge, name.c_str(), currentSocket, kDestroyLen, client);
                // The requester learns whether the conference runs on its new
                // bridge: a failed create leaves it gone.
                result = CreateConference(targetSocket, record, kCreateLen, client);
            }
        }
    }
    // The outcome goes back inside the request itself, one byte before the new bridge: the result
    // is at 1513, newBridgeId at 1514 and 1515.
    wire::Writer(message, length).u8(kMoveResultAt, static_cast<uint8_t>(result));
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    setHeader(message, header->groupID, header->MsgID, MSG_PEER_DA_OR_GU);
    sendMessage(socket, message, length, false);
    return 0;
}

// --- unite ---

void COMCMsgProcess::CreateConf2AddSet(uint16_t initiatorBridge, uint16_t recipientBridge,
                                       std::set<uint16_t>& initiatorSet, std::set<uint16_t>& addSet)
{
    auto& conferences = m_commonData.conferenceMap;
    auto members = [](const ConferenceInfoReport& report) {
        std::vector<uint16_t> ids;
        const wire::Reader in(&report, sizeof(report));
        // The member count comes from the stored report, so it is limited to MAX_CONF_MEMBERS
        // before it is used as a loop bound. Member i is at 23 + 2 * i, an odd offset, so it is
        // read through the reader and not through a uint16_t pointer.
        const unsigned n = std::min<unsigned>(report.activeMembersNum, MAX_CONF_MEMBERS);
        for (unsigned i = 0; i < n; ++i) ids.push_back(in.record(kReportMembersAt, sizeof(uint16_t), i).raw16(0));
        return ids;
    };
    // An example: initiator bridge 10 has members 11 and 12, recipient bridge 20 has members 12
    // and 13. initiatorSet becomes 10, 11, 12 and addSet becomes 13, 20. Member 12 is there
    // already and is not added again, and the recipient's bridge joins as an ordinary member.
    initiatorSet.insert(initiatorBridge);
    auto initiator = conferences.find(initiatorBridge);
    if (initiator != conferences.end())
        for (uint16_t id : members(initiator->second.report)) initiatorSet.insert(id);
    auto recipient = conferences.find(recipientBridge);
    if (recipient != conferences.end())
        for (uint16_t id : members(recipient->second.report))
            if (initiatorSet.count(id) == 0) addSet.insert(id);
    if (initiatorSet.count(recipientBridge) == 0) addSet.insert(recipientBridge);
}

// Takes one resource into the initiator's conference through the normal add path. The member's
// details come from the server's own maps. The user name is left empty, so that AddResToConference
// puts the client's name there. A resource without a card is still added, with psapName,
// nameExtension and ip left at zero.
int COMCMsgProcess::AddConfRecipRes2Conf(int socket, BRIDGE2BRIDGE& request, uint16_t resId, ClientData& client)
{
    auto res = m_commonData.resourceMap.find(resId);
    if (res == m_commonData.resourceMap.end()) {
        _log_critical(kSourceName, __LINE__, "AddConfRecipRes2Conf: Can't find resource ID number: %d", ntohs(resId));
        return ERROR_UNKNOWN_RESOURCE;
    }
    ADD_REM_CONF_USER add{};
    setHeader(reinterpret_cast<char*>(&add), MSG_GROUP_CONFERENCE, 6, MSG_PEER_DA_OR_GU);
    add.bridgeUniqueId = request.initiator.uniqueId;
    std::memcpy(add.confName, request.initiatorConfName, CONF_NAME_LEN);
    add.resourceData.uniqueId = resId;
    add.resourceData.mode = kMemberKindResource;
    std::memcpy(add.resourceData.name, res->second.resName, sizeof(add.resourceData.name));
    if (res->second.card != nullptr) {
        std::memcpy(add.resourceData.psapName, res->second.card->psapName, sizeof(add.resourceData.psapName));
        std::memcpy(add.resourceData.nameExtension, res->second.card->cardName,
                    std::min(sizeof(add.resourceData.nameExtension), sizeof(res->second.card->cardName)));
        add.resourceData.ip = res->second.card->cardIp;
    }
    return AddResToConference(socket, add, kAddRemLen, client);
}

int COMCMsgProcess::HandleUnite2Confs(int socket, char* message, unsigned short length, ClientData& client)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleUnite2Confs socket=%d", socket);
    ValidateUnite2ConfsMsg(message, length);
    BRIDGE2BRIDGE request{};
    std::memcpy(&request, message, sizeof(request));
    const uint16_t initiator = request.initiator.uniqueId;
    const uint16_t recipient = request.recipient.uniqueId;
    auto& conferences = m_commonData.conferenceMap;
    int result = 0;
    auto recipientConf = conferences.find(recipient);
    const uint8_t source = reinterpret_cast<WEXLCHeader*>(message)->msgSrc;
    int refusal = conferenceRefusal(client, source, initiator);
    if (refusal == 0) refusal = conferenceRefusal(client, source, recipient);
    if (refusal != 0) {
        result = refusal;
    } else if (conferences.count(initiator) == 0 || recipientConf == conferences.end()) {
        result = ERROR_CONFERENCE_WASNT_FOUND;
    } else {
        std::set<uint16_t> initiatorSet;
        std::set<uint16_t> addSet;
        CreateConf2AddSet(initiator, recipient, initiatorSet, addSet);
        // The size is checked before anything is changed, so a union that is too big leaves both
        // conferences as they were. The bridges count as members: sets of 10, 11, 12 and 13, 20
        // give 3 + 2 = 5.
        if (initiatorSet.size() + addSet.size() > MAX_CONF_MEMBERS) {
            _log_critical(kSourceName, __LINE__, "HandleUnite2Confs : Conference res# %d exeeded the maximum (= %d )",
                          static_cast<int>(initiatorSet.size() + addSet.size()), static_cast<int>(MAX_CONF_MEMBERS));
            result = ERROR_CONF_TOO_BIG;
        } else {
            // The index operator finds an existing entry here, since the count above was not 0;
            // for an absent bridge it would insert an empty conference. The name is taken from the
            // stored conference and not from the request.
            std::memcpy(request.initiatorConfName, conferences[initiator].report.confName, CONF_NAME_LEN);
            const std::string name = textOf(recipientConf->second.report.confName, CONF_NAME_LEN);
            // addSet had to be filled before this call, since it is read from the recipient's
            // conference, which ends here. The name is held in its own string for the same reason.
            SendConf2Destroy(recipient, name.c_str(), client);
            // Ascending by id as the wire carries it.
            std::vector<uint16_t> ids(addSet.begin(), addSet.end());
            // The set is ordered by the raw values. On a little-endian machine id 256 is held as 1
            // and id 1 as 256, so the comparison converts both to put 1 before 256.
            std::sort(ids.begin(), ids.end(), [](uint16_t a, uint16_t b) { return ntohs(a) < ntohs(b); });
            for (uint16_t id : ids) result = AddConfRecipRes2Conf(socket, request, id, client);
        }
    }
    // A success gets no answer of its own here; the destroy and add messages sent on the way have
    // announced the change.
    if (result != 0) {
        wire::Writer(message, sizeof(BRIDGE2BRIDGE)).u8(kB2BResultAt, static_cast<uint8_t>(result));
        setHeader(message, MSG_GROUP_CONFERENCE, 10, MSG_PEER_DA_OR_GU);
        sendMessage(socket, message, sizeof(BRIDGE2BRIDGE), false);
    }
    return 0;
}

// --- bridges linked to bridges ---

int COMCMsgProcess::HandleAddBridgeToBridge(int socket, char* message, unsigned short length, ClientData&)
{
    ValidateHandleAddBridgeToBridge(message, length);
    return answerBridgeToBridge(socket, message, 8);
}

int COMCMsgProcess::HandleRemBridgeToBridge(int socket, char* message, unsigned short length, ClientData&)
{
    ValidateHandleRemBridgeToBridge(message, length);
    return answerBridgeToBridge(socket, message, 9);
}

// Linking (8) and unlinking (9) differ only in the id: a refusal goes back to
// the sender, a change to the bridges' sockets and every ACP.
int COMCMsgProcess::answerBridgeToBridge(int socket, char* message, uint8_t id)
{
    validateBridge2BridgeMsg(message);
    BRIDGE2BRIDGE reply{};
    // The handler completes this copy and uses the id to tell linking from unlinking. The
    // completed copy, not the received message, is what goes to the sender, the bridges and the
    // ACPs.
    std::memcpy(&reply, message, sizeof(reply));
    std::set<int> sockets;
    const int result = conferenceHandler().fillDataForAddRemBridge2Bridge(reply.initiator.uniqueId,
                                                                           reply.recipient.uniqueId, reply, sockets, id);
    reply.result = static_cast<int8_t>(result);
    char* raw = reinterpret_cast<char*>(&reply);
    setHeader(raw, MSG_GROUP_CONFERENCE, id, MSG_PEER_DA_OR_GU);
    if (result != 0) {
        sendMessage(socket, raw, sizeof(reply), false);
    } else {
        send2AllSockSet(sockets, raw, sizeof(reply));
        send2AllACPs(raw, sizeof(reply), -1);
    }
    return 0;
}

// --- SIP participants and call reports ---

int COMCMsgProcess::HandleAddSip2Conference(int socket, char* message, unsigned short length, ClientData& client)
{
    // The dispatcher has run ValidateAddRemSipConfUserMsg(message, length) (the check of its row).
    wire::Writer frame(message, length);
    CONNECT_SIP_DATA call{};
    frame.copy(kSipCallAt, &call, sizeof(call));
    std::set<int> sockets;
    // The refusal codes fit the signed result byte: the lowest, -120, is still above -128. The
    // handler is called when there is no refusal, and then reports its own outcome through the
    // same variable, so one check below covers both.
    int8_t result = static_cast<int8_t>(
        conferenceRefusal(client, reinterpret_cast<WEXLCHeader*>(message)->msgSrc, frame.raw16(kSipConfAt)));
    if (result == 0)
        conferenceHandler().AddRemSIPConfData(frame.raw16(kSipConfAt), sockets, 15, call, result, client);
    frame.u8(kSipResultAt, static_cast<uint8_t>(result));
    setHeader(message, MSG_GROUP_CONFERENCE, 15, MSG_PEER_DA_OR_GU);
    if (result != 0) {
        _log_critical(kSourceName, __LINE__,
                      "COMCMsgProcess::HandleAddSip2Conference, error number(%d) in AddRemSIPConfData", result);
        sendMessage(socket, message, length, false);
    } else {
        send2AllSockSet(sockets, message, length);
        send2AllACPs(message, length, -1);
    }
    return 0;
}

int COMCMsgProcess::HandleRemoveSip2Conference(int socket, char* message, unsigned short length, ClientData& client)
{
    // The dispatcher has run ValidateAddRemSipConfUserMsg(message, length) (the check of its row).
    wire::Writer frame(message, length);
    CONNECT_SIP_DATA call{};
    frame.copy(kSipCallAt, &call, sizeof(call));
    std::set<int> sockets;
    int8_t result = static_cast<int8_t>(
        conferenceRefusal(client, reinterpret_cast<WEXLCHeader*>(message)->msgSrc, frame.raw16(kSipConfAt)));
    if (result == 0)
        conferenceHandler().AddRemSIPConfData(frame.raw16(kSipConfAt), sockets, 16, call, result, client);
    frame.u8(kSipResultAt, static_cast<uint8_t>(result));
    setHeader(message, MSG_GROUP_CONFERENCE, 16, MSG_PEER_DA_OR_GU);
    if (result != 0) {
        _log_critical(kSourceName, __LINE__,
                      "COMCMsgProcess::HandleRemoveSip2Conference, error number(%d) in AddRemSIPConfData", result);
        sendMessage(socket, message, length, false);
    } else {
        send2AllSockSet(sockets, message, length);
        send2AllACPs(message, length, -1);
    }
    return 0;
}

int COMCMsgProcess::HandleSipConnectCallReport(int, char* message, unsigned short length, ClientData&)
{
    // The dispatcher has run ValidateSipCallReport(message, length) (the check of its row).
    return 0;
}

int COMCMsgProcess::HandleSipDisconnectCallReport(int, char* message, unsigned short length, ClientData& client)
{
    // The dispatcher has run ValidateSipCallReport(message, length) (the check of its row).
    // A card reports the calls of its own bridges only.
    const wire::Reader in(message, length);
    CardData* own = senderCard(client);
    if (ownResource(own, in.raw16(kSipReportBridgeAt)) == nullptr) {
        logForeignRecords(client, own, message, 1);
        return 0;
    }
    CONNECT_SIP_DATA call{};
    in.copy(kSipReportCallAt, &call, sizeof(call));
    std::set<int> sockets;
    int8_t result = 0;
    conferenceHandler().AddRemSIPConfData(in.raw16(kSipReportBridgeAt), sockets, 16, call, result, client);
    return 0;
}

// --- lists ---

int COMCMsgProcess::HandleUpdateConferenceList(int socket, char* message, unsigned short length, ClientData&)
{
    // The request is a bare header; any other length throws, and no list is sent.
    if (length != sizeof(WEXLCHeader))
        throw Cerror(0, "Error in Update Conference List Message length", kSourceName, __LINE__);
    return HandleUpdateConferenceList(socket, reinterpret_cast<WEXLCHeader*>(message)->msgSrc);
}

// Sends the whole conference map in messages of at most MAX_CONF_IN_LIST records. With one
// conference more than that, a full message goes out under id 4 and then one with a single record
// under id 5. Besides the request handler, RemoveResFromConference calls it to bring a card up to
// date.
int COMCMsgProcess::HandleUpdateConferenceList(int socket, unsigned char source)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleUpdateConferenceList socket=%d", socket);
    std::vector<char> out(kListFullLen, 0);
    wire::Writer list(out.data(), out.size());
    unsigned count = 0;
    bool first = true;
    // Sends what has been gathered and starts over: the buffer is cleared, the count goes back to
    // 0, and later messages get the follow-up id. The length covers the records in use and not the
    // whole buffer.
    auto flush = [&]() {
        setHeader(out.data(), MSG_GROUP_INDICATIONS, first ? kListFirst : kListNext, source);
        list.u8(8, static_cast<uint8_t>(count));
        sendMessage(socket, out.data(), static_cast<uint16_t>(9 + count * CONF_REPORT_LEN), false);
        std::fill(out.begin(), out.end(), 0);
        first = false;
        count = 0;
    };
    for (const auto& entry : m_commonData.conferenceMap) {
        list.record(9, CONF_REPORT_LEN, count).bytes(0, &entry.second.report, CONF_REPORT_LEN);
        if (++count == MAX_CONF_IN_LIST) flush();
    }
    // Sends the remainder. A card also gets a message when nothing remains, so with no conferences
    // it receives an empty list of 9 bytes, where other peers receive nothing.
    if (count > 0 || source == MSG_PEER_DA_OR_GU) flush();
    return 0;
}

void COMCMsgProcess::SendConfRecordList(ConfListForTarget& list, unsigned char id)
{
    std::vector<char> out(kListFullLen, 0);
    const unsigned count = std::min<unsigned>(list.confNum, MAX_CONF_IN_LIST);
    setHeader(out.data(), MSG_GROUP_INDICATIONS, id, MSG_PEER_ACP);
    wire::Writer frame(out.data(), out.size());
    frame.u8(8, static_cast<uint8_t>(count));
    frame.bytes(9, list.records, count * CONF_REPORT_LEN);
    send2AllACPs(out.data(), static_cast<uint16_t>(9 + count * CONF_REPORT_LEN), -1);
}

// Appends an entry for each conference to a message the caller may have begun: index is the next
// free entry, and the entries below it go out with the first send. The header is the caller's to
// fill and survives each send, since the clearing starts behind it. On return the remaining
// entries have been sent and index is 0.
void COMCMsgProcess::FillConfAdditionalData(int socket, sConAdditionalDataMsg& msg, int& index)
{
    auto send = [&]() {
        msg.count = htons(static_cast<uint16_t>(index));
        // The unused entries at the end are taken off the length: with index 2, the message ends
        // right after the second entry.
        sendMessage(socket, reinterpret_cast<const char*>(&msg),
                    static_cast<uint16_t>(sizeof(msg) - (CON_ADDITIONAL_MAX_ENTRIES - index) * sizeof(sConAdditionalData)),
                    false);
        std::memset(reinterpret_cast<char*>(&msg) + sizeof(WEXLCHeader), 0, sizeof(msg) - sizeof(WEXLCHeader));
        index = 0;
    };
    for (const auto& entry : m_commonData.conferenceMap) {
        if (index < 0 || index >= static_cast<int>(CON_ADDITIONAL_MAX_ENTRIES)) index = 0;
        sConAdditionalData data{};
        data.resId = entry.first;
        data.isConference = 1;
        data.startTime = entry.second.beginTime;
        std::memcpy(data.userName, entry.second.initiatorUserName, sizeof(data.userName) - 1);
        std::memcpy(&msg.entries[index], &data, sizeof(data));
        if (++index == static_cast<int>(CON_ADDITIONAL_MAX_ENTRIES)) send();
    }
    if (index > 0) send();
    index = 0;
}

// --- what gateways report ---

int COMCMsgProcess::addConferenceConnection(uint16_t bridgeId, uint16_t memberId, int, const char* userName,
                                            uint32_t time)
{
    ADD_REM_CONF_USER add{};
    add.bridgeUniqueId = bridgeId;
    add.resourceData.uniqueId = memberId;
    if (userName != nullptr) std::memcpy(add.userName, userName, strnlen(userName, sizeof(add.userName) - 1));
    CREATE_CONF reply{};
    int memberSocket = -1;
    std::set<int> sockets;
    char user[sizeof(add.userName) + 1] = {};
    std::memcpy(user, add.userName, sizeof(add.userName));
    // The handler updates the conference, and after that the ACPs alone are informed. memberSocket
    // and sockets are there because the call needs them; the cards are sent nothing about a
    // connection that gateways have reported.
    conferenceHandler().addRes2Conference(add, reply, memberSocket, sockets, user, time);
    auto conference = m_commonData.conferenceMap.find(bridgeId);
    if (conference == m_commonData.conferenceMap.end()) return 0;
    std::memcpy(add.confName, conference->second.report.confName, CONF_NAME_LEN);
    setHeader(reinterpret_cast<char*>(&add), MSG_GROUP_CONFERENCE, 6, MSG_PEER_ACP);
    send2AllACPs(reinterpret_cast<char*>(&add), kAddRemLen, -1);
    return 0;
}

int COMCMsgProcess::removeConferenceConnection(uint16_t bridgeId, uint16_t memberId, int, uint16_t endingUser,
                                               uint32_t time)
{
    ADD_REM_CONF_USER rem{};
    rem.bridgeUniqueId = bridgeId;
    rem.initiatorUniqueId = endingUser;
    rem.resourceData.uniqueId = memberId;
    // The lookup comes before the removal, because taking out a member may end the conference and
    // with it the name the ACPs are to see. known keeps the answer, so the iterator is not used
    // after the removal.
    auto conference = m_commonData.conferenceMap.find(bridgeId);
    const bool known = conference != m_commonData.conferenceMap.end();
    if (known) std::memcpy(rem.confName, conference->second.report.confName, CONF_NAME_LEN);
    int memberSocket = -1;
    std::set<int> sockets;
    conferenceHandler().removeResFromConference(rem, memberSocket, sockets, time);
    if (!known) return 0;
    setHeader(reinterpret_cast<char*>(&rem), MSG_GROUP_CONFERENCE, 7, MSG_PEER_ACP);
    send2AllACPs(reinterpret_cast<char*>(&rem), kAddRemLen, -1);
    return 0;
}

int COMCMsgProcess::UpdateWSConference(const ConferenceInfoReport& report, const SessionParam& params,
                                       const char* userName, uint32_t startTime)
{
    const uint16_t bridgeId = report.bridgeUniqueId;
    const int result = conferenceHandler().insertNewConference(report, params, userName, startTime);
    if (result == 0) {
        ConfListForTarget list{};
        list.confNum = 1;
        // The record is read back from the map, so the ACPs get the conference as the handler
        // stored it; the entry is there because the insert has just succeeded. It goes out as a
        // list of one under the follow-up id, not as the start of a new list.
        std::memcpy(list.records[0], &m_commonData.conferenceMap[bridgeId].report, CONF_REPORT_LEN);
        SendConfRecordList(list, kListNext);
        return 0;
    }
    _log_critical(kSourceName, __LINE__, "UpdateWSConference error");
    // After a failed insert the bridge's card is ordered to drop the conference, so that it does
    // not keep one the server did not accept. The ACPs get no message from this branch, and
    // without a known card nothing is sent. userName may be null, and the user field then stays
    // zero.
    auto bridge = m_commonData.resourceMap.find(bridgeId);
    if (bridge != m_commonData.resourceMap.end() && bridge->second.card != nullptr) {
        char destroy[kDestroyLen] = {};
        setHeader(destroy, MSG_GROUP_CONFERENCE, 0, MSG_PEER_DA_OR_GU);
        const std::string name = wire::fieldText(report.confName);
        fillDestroy(destroy, bridgeId, name.c_str(), userName);
        sendMessage(bridge->second.card->socket, destroy, kDestroyLen, false);
    }
    return result;
}
