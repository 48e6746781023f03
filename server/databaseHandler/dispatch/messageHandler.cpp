#include "omcMsgHandler.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstring>

#include "CCommonData.h"
#include "CTimedLock.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "messageTable.h"
#include "linkSeal.h"
#include "log.h"
#include "msg.h"
#include "sharedHelpers.h"
#include "msgLogin.h"
#include "utilities.h"
#include "wexlMsgHeader.h"

namespace {

constexpr const char* kSourceName = "../server/databaseHandler/omcmsghandler";
constexpr int8_t ERROR_NOT_PERMITTED = -84;

[[noreturn]] void unknown(const char* text, int line)
{
    throw Cerror(0, text, kSourceName, line);
}

}  // namespace

COMCMsgHandler::COMCMsgHandler(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor)
    : COMCMsgProcess(commonData, database, monitor)
{
}

int COMCMsgHandler::handleClientMessage(ClientData& client, char* message, unsigned short length)
{
    m_performanceMonitor.getTime(m_operationStart);
    ValidateMsgHeader(length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    TRACE_LOG(54, "COMCMsgHandler::handleClientMessage client socket=%d ip=%s gID: %d mID: %d mSrc: %d", client.socket,
              dottedAddress(client.clientIp).c_str(), header->groupID, header->MsgID, header->msgSrc);
    const AlarmSenderScope sender(*this, client);
    if (!admit(client, message, length)) return -1;
    try {
        return dispatchActive(client, message, length);
    } catch (...) {
        flushAlarmsAfterFailure();
        throw;
    }
}

int COMCMsgHandler::handleClientMessageForSecondary(ClientData& client, char* message, unsigned short length)
{
    m_performanceMonitor.getTime(m_operationStart);
    ValidateMsgHeader(length);
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    DumpMsgHeader(*header);
    TRACE_LOG(54, "COMCMsgHandler::handleClientMessageForSecondary client socket=%d gID: %d mID: %d mSrc: %d",
              client.socket, header->groupID, header->MsgID, header->msgSrc);
    const AlarmSenderScope sender(*this, client);
    if (!admit(client, message, length)) return -1;
    try {
        return dispatchStandby(client, message, length);
    } catch (...) {
        flushAlarmsAfterFailure();
        throw;
    }
}

bool COMCMsgHandler::openLinkFrame(const ClientData& client, msg& record)
{
    using Incoming = linkseal::AcceptedLinks::Incoming;
    // Only a proven link is sealed (its record says so before its next frame
    // is served), and for its whole life: a plain frame on it fails.
    if (!client.peerProven) return true;
    Incoming incoming = m_commonData.acceptedLinks.open(record.connectionId, record);
    if (incoming == Incoming::Plain) incoming = Incoming::Failed;
    switch (incoming) {
    case Incoming::Plain:
    case Incoming::Opened:
        return true;
    case Incoming::Failed:
        // Injected, altered, replayed, left out or moved: nothing in it or
        // after it is acted on, and the link ends (the peer forms it anew).
        logAccessRefusal(client, kSourceName, __LINE__,
                         "redundancy: a frame on the peer server's link from %s socket %d failed its check (not "
                         "sealed with this link's key, altered, replayed, left out or out of order): the link is "
                         "closed",
                         dottedAddress(client.clientIp).c_str(), client.socket);
        shutdown(client.socket, SHUT_RDWR);
        return false;
    case Incoming::Dead:
        return false;
    }
    return false;
}

COMCMsgHandler::AlarmSenderScope::AlarmSenderScope(COMCMsgHandler& handler, const ClientData& client)
    : m_handler(handler)
{
    handler.targetConfigDetector().setAlarmSender(&client);
}

COMCMsgHandler::AlarmSenderScope::~AlarmSenderScope()
{
    m_handler.targetConfigDetector().setAlarmSender(nullptr);
}

bool COMCMsgHandler::admit(ClientData& client, char* message, unsigned short length)
{
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::PeerServer) != 0) {
        // With every frame: the peer's address may have moved since (its
        // identity is cleared then).
        m_commonData.identities.record(client.socket, client.connectionId, ConnectionIdentities::PeerServer, true);
        if (!client.fromPeerServer) notePeerServer(client);
    }
    if (accesstable::mayAccept(header->groupID, header->MsgID, kinds)) return true;

    const std::string kind = accesstable::describe(kinds);
    if (header->groupID == MSG_GROUP_SWITCH && header->MsgID == 0) {
        // A mode change is answered, so that the asker learns why nothing
        // happened.
        logAccessRefusal(client, kSourceName, __LINE__, "server mode change from %s socket %d (%s) refused",
                         dottedAddress(client.clientIp).c_str(), client.socket, kind.c_str());
        char reply[20] = {};
        std::memcpy(reply, message, length < sizeof(reply) ? length : sizeof(reply));
        auto* mode = reinterpret_cast<WEXLOMCSiteModeMsg*>(reply);
        FillMsgHeader(mode->header, MSG_GROUP_SWITCH, 0, MSG_PEER_ACP);
        mode->result = ERROR_NOT_PERMITTED;
        sendMessage(client.socket, reply, sizeof(reply), false);
        return false;
    }
    // A peer asking what its connection may not ask is no fault of the
    // server: one plain line, within the peer's share of the log.
    logAccessRefusal(client, kSourceName, __LINE__,
                     "message %u/%u refused from a connection of kind %s: peer %s socket %d length %u",
                     header->groupID, header->MsgID, kind.c_str(), dottedAddress(client.clientIp).c_str(),
                     client.socket, static_cast<unsigned>(length));
    return false;
}

void COMCMsgHandler::notePeerServer(ClientData& client)
{
    // In the shared record too, at once: the work copy goes back only after the handler.
    client.fromPeerServer = true;
    CTimedLockGuard guard(m_commonData.clientMapLock);
    if (!guard.owns()) return;
    auto found = m_commonData.clientMap.find(client.socket);
    if (found != m_commonData.clientMap.end() && found->second.connectionId == client.connectionId)
        found->second.fromPeerServer = true;
}

void COMCMsgHandler::flushAlarmsAfterFailure()
{
    // Alarms raised before the failure still reach everyone, and never a
    // later sender's socket.
    if (!m_pTargetConfigDetector->detectedAlarms().empty()) sendAllAlarmMsgs(-1);
}

int COMCMsgHandler::dispatchActive(ClientData& client, char* message, unsigned short length)
{
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const messagetable::MessageGroup* group = messagetable::findGroup(header->groupID);
    if (group == nullptr) unknown(messagetable::kUnknownGroupText, __LINE__);
    if (group->trace != nullptr) TRACE_LOG(50, "%s", group->trace);
    const messagetable::MessageRow* row = messagetable::find(header->groupID, header->MsgID);
    if (row == nullptr) unknown(group->unknownId, __LINE__);
    return serve(*row, row->active, client, message, length);
}

int COMCMsgHandler::dispatchStandby(ClientData& client, char* message, unsigned short length)
{
    using messagetable::Standby;
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const messagetable::MessageGroup* group = messagetable::findGroup(header->groupID);
    const messagetable::MessageRow* row = messagetable::find(header->groupID, header->MsgID);
    const Standby rule = row != nullptr     ? row->standby
                         : group != nullptr ? group->otherStandby
                                            : messagetable::kUnknownGroupStandby;
    switch (rule) {
    case Standby::Served:
        // Sessions and the server mode are served here as on an active server,
        // unknown ids included.
        if (group->otherStandby == Standby::Served && group->trace != nullptr) TRACE_LOG(50, "%s", group->trace);
        if (row == nullptr) unknown(group->unknownId, __LINE__);
        return serve(*row, row->active, client, message, length);
    case Standby::ServedByStandby:
        return serve(*row, row->standbyHandler, client, message, length);
    case Standby::TurnedAway:
        SendOmcModeLimitedOperation(client.socket);
        return 0;
    case Standby::ToldTheMode:
        prepareAndSendOmcMode(client.socket, 0, 0);
        return 0;
    case Standby::ModeOrTurnedAway: {
        // Dispatchers and gateways are told the mode, so that they move to
        // the active server; everyone else gets the short refusal.
        const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
        if ((kinds & (accesstable::LoggedInDispatcher | accesstable::Gateway)) != 0)
            prepareAndSendOmcMode(client.socket, 0, 0);
        else
            SendOmcModeLimitedOperation(client.socket);
        return 0;
    }
    case Standby::Ignored:
        return 0;
    }
    return 0;
}

int COMCMsgHandler::serve(const messagetable::MessageRow& row, messagetable::Handler handler, ClientData& client,
                          char* message, unsigned short length)
{
    TRACE_LOG(54, "COMCMsgHandler message %u/%u (%s) from socket %d to its check and handler",
              static_cast<unsigned>(static_cast<uint8_t>(message[0])),
              static_cast<unsigned>(static_cast<uint8_t>(message[1])), row.name, client.socket);
    if (row.check.where == messagetable::Check::Before) row.check.run->run(*this, message, length);
    m_answeredOrder.reset();
    m_answerRequesters = nullptr;
    const uint8_t group = static_cast<uint8_t>(message[0]);
    const uint8_t id = static_cast<uint8_t>(message[1]);
    if (!admitAwayCard(client, group, id)) return 0;
    std::set<LoginRef> requesters;
    if (AwaitedAnswers::isAnswer(group, id) || AwaitedAnswers::isProgress(group, id)) {
        if (!answersAnOrder(client, message, length, requesters)) return 0;
    }
    // Orders the handler sends are made for this client's login; an answer
    // goes on only to the logins whose orders it answers.
    const AwaitedAnswers::OrderingClient ordering(client.login());
    struct Relays {
        const std::set<LoginRef>*& slot;
        ~Relays() { slot = nullptr; }
    } relays{m_answerRequesters};
    if (!requesters.empty()) m_answerRequesters = &requesters;
    return handler(*this, client, message, length);
}

bool COMCMsgHandler::admitAwayCard(const ClientData& client, uint8_t group, uint8_t id)
{
    if (!m_shared->awayCards.away(client.socket, client.connectionId)) return true;
    // Its registration, the server mode, version reports and a user's own
    // login and logout (which prove themselves) pass; nothing else a card
    // away from its confirmed address says is handled, so it leaves no row.
    if ((group == MSG_GROUP_BOARD_CONTROL && id == 1) || group == MSG_GROUP_SWITCH ||
        (group == MSG_GROUP_INDICATIONS && id >= 24 && id <= 26) || (group == MSG_GROUP_USER_LOGON && id <= 1))
        return true;
    const CrefusalLimiter::Verdict verdict = m_shared->strangerCardMessages.note(client.clientIp, monotonicMs());
    const std::string peer = dottedAddress(client.clientIp);
    if (verdict.suppressedBefore != 0)
        _log_critical(kSourceName, __LINE__, "%u messages of a card away from its confirmed address from %s not handled",
                      verdict.suppressedBefore, peer.c_str());
    if (verdict.log)
        _log_deb("message %u/%u of a card away from its confirmed address from %s not handled: nothing it reports is "
                 "recorded until an operator confirms its address",
                 group, id, peer.c_str());
    if (verdict.lastLogged)
        _log_deb("further messages of a card away from its confirmed address from %s are not logged for %lld seconds",
                 peer.c_str(), CrefusalLimiter::kWindowMs / 1000);
    return false;
}

bool COMCMsgHandler::answersAnOrder(const ClientData& client, const char* message, unsigned short length,
                                    std::set<LoginRef>& requesters)
{
    const ConnectionRef gateway{client.socket, client.connectionId};
    // An administrator's message of the same id is the order itself.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Card) == 0 || (kinds & accesstable::Administrators) != 0) return true;
    if (AwaitedAnswers::isProgress(static_cast<uint8_t>(message[0]), static_cast<uint8_t>(message[1]))) {
        std::optional<std::set<LoginRef>> ordered =
            m_commonData.awaitedAnswers.followsOrder(gateway, message, length);
        if (ordered.has_value()) {
            requesters = std::move(*ordered);
            requesters.insert(LoginRef{});  // never a login: keeps the set from being empty
            return true;
        }
    } else {
        m_answeredOrder = m_commonData.awaitedAnswers.take(gateway, message, length);
        if (m_answeredOrder.has_value()) {
            requesters = {m_answeredOrder->requester, LoginRef{}};
            return true;
        }
    }
    const CardData* own = senderCard(client);
    char text[256];
    std::snprintf(text, sizeof(text), "answer %u/%u from %s socket %d (card %d) to no order sent to it: ignored",
                  static_cast<unsigned>(static_cast<uint8_t>(message[0])),
                  static_cast<unsigned>(static_cast<uint8_t>(message[1])), dottedAddress(client.clientIp).c_str(),
                  client.socket, own != nullptr ? ntohs(own->cardId) : 0);
    logLimited(&m_shared->foreignRecords, client, "reports of other cards' resources", kSourceName, __LINE__, text);
    return false;
}
