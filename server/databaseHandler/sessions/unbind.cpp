// What a connection holds, let go: one place per relation, called by every
// event that ends the relation (logout, a second login, the card's deletion,
// the card's registration on another connection, the connection's end). A
// descriptor number goes to the next connection the kernel accepts, so
// nothing that names the number may outlive the relation.
#include <arpa/inet.h>

#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "CTimedLock.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "handlerShared.h"
#include "dbErrors.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/sessions/unbind";
constexpr uint8_t kCardOffline = 0;
constexpr uint8_t kCardDeleted = 2;
constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceOmc = 3;
constexpr unsigned char kSourceAcp = 5;

// Whether a newer login holds the position an end left: `known` false when
// the client map's lock ran out (held then, for the caller to wait).
bool swOnlyPositionHeld(CCommonData& common, const LeftEndRows::Position& position, bool& known)
{
    known = true;
    // Its card online: a newer login of the position's user holds it (here
    // or on another number), even while that login's commit is under way
    // and its record does not say so yet.
    if (position.positionId != 0) {
        const auto card = common.cardMap.find(htons(position.positionId));
        if (card != common.cardMap.end() && card->second.socket != -1) return true;
    }
    // The connection on the number now, when the same user's login there
    // took a position: the pool row (number, user) is its own.
    CTimedLockGuard guard(common.clientMapLock);
    if (!guard.owns()) {
        known = false;
        return true;
    }
    const auto found = common.clientMap.find(position.ended.socket);
    if (found == common.clientMap.end()) return false;
    const ClientData& now = found->second;
    return static_cast<uint32_t>(now.connectedUser.getUserID()) == position.userId &&
           (now.loginKind == MSG_PEER_SW_ONLY_GU || now.swOnlyGuMark != 0 || now.swOnlyPositionId != 0);
}

}  // namespace

void COMCMsgProcess::unbindRegistrations(int socket)
{
    if (socket < 1) return;
    m_database.deleteFromOMCRegistrationTable(socket);
}

void COMCMsgProcess::endLoginOf(ClientData& client, LoginEnd how, uint32_t goneUserId)
{
    const uint8_t kind = client.loginKind;
    if (kind == ClientData::kNoLogin && client.isEmpty()) return;
    const std::string user = client.sessionUserName();
    const bool remoteDa = kind == MSG_PEER_DA_OR_GU && !client.remoteDaUser.empty();
    // The cards were told of a remote DA's arrival (not of a recorder's):
    // they are told once that it left.
    const bool arrivalTold = remoteDa && !client.daRecorder;
    TRACE_LOG(50, "COMCMsgProcess::endLoginOf socket=%d kind=%d user=%s end=%d", client.socket, kind, user.c_str(),
              static_cast<int>(how));
    if (how == LoginEnd::Loss) {
        // The connection's own end lets go of its sets, position, rows and
        // record; the remote DA's row goes first here, so that the
        // departures of a card on the connection do not tell it again.
        if (arrivalTold) {
            SendChatDispatcherDisconnected(client.socket, user.c_str(), client.daPcAddress);
            try {
                m_database.deleteCardFromOMCRegistrationBySocket(client.socket, user);
            } catch (const Cerror& e) {
                HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
            }
        }
        return;
    }
    // The connection leaves its login's sets first: an ACP is not sent the
    // alarm of its own end.
    removeAllClientSockets(client.socket);
    try {
        // The position's pool row is released and its card goes offline.
        unbindSwOnlyPosition(client);
        // A workstation card on the connection still holds the row of the
        // dispatcher it names, her login's too.
        if (!user.empty() && !cardHoldsUserRow(client, user)) {
            if (goneUserId != 0)
                m_database.deleteRegistrationOfUserId(client.socket, goneUserId);
            else
                m_database.userLogOut(user, client.socket);
        }
        // Without a card on the connection every row on the number was the login's.
        if (m_commonData.cardsBySocket.count(client.socket) == 0) m_database.deleteFromOMCRegistrationTable(client.socket);
    } catch (const Cerror& e) {
        // A read-only (standby) database keeps its rows; the login ends anyway.
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    if (!user.empty()) {
        // Raised for the login that ends, while its record still says what
        // it was, as the server's own alarms about its clients.
        CTargetConfigDetector::ServerOwnAlarms own(targetConfigDetector());
        const std::string peer = dottedAddress(client.clientIp);
        if (kind == MSG_PEER_SW_ONLY_GU || kind == MSG_PEER_ACP) {
            targetConfigDetector().fillWEXLAlarm(67, 0, 0, kLevel, kSourceAcp, "%s IP<%s>: User <%s> logged out",
                                                 kind == MSG_PEER_ACP ? "ACP" : "SW GU", peer.c_str(), user.c_str());
            sendAllAlarmMsgs(-1);
        } else if (kind == MSG_PEER_DA_OR_GU) {
            std::string guName = "N/A";
            std::string psapName = "Unknown";
            int guId = 0;
            const auto found = m_commonData.cardsBySocket.find(client.socket);
            if (found != m_commonData.cardsBySocket.end() && found->second != nullptr) {
                guName = std::string(found->second->cardName, strnlen(found->second->cardName, 20));
                psapName = std::string(found->second->psapName, strnlen(found->second->psapName, 20));
                guId = ntohs(found->second->cardId);
            }
            const std::string pc = dottedAddress(client.daPcAddress);
            if (!remoteDa) {
                targetConfigDetector().fillWEXLAlarm(
                    118, 0, 0, kLevel, kSourceOmc,
                    "TPW 2600 User <%s>, PC ip <%s> disconnected from  WS GU Name<%s> GU Id<%d> psap <%s>",
                    user.c_str(), pc.c_str(), guName.c_str(), guId, psapName.c_str());
                sendAllAlarmMsgs(-1);
            } else if (client.daRecorder) {
                targetConfigDetector().fillWEXLAlarm(130, 0, 0, kLevel, kSourceOmc,
                                                     "Instant Recall Recorder DA User <%s>, PC ip <%s> disconnected "
                                                     "from WS GU Name<%s> GU Id<%d> psap <%s>",
                                                     user.c_str(), pc.c_str(), guName.c_str(), guId, psapName.c_str());
                sendAllAlarmMsgs(client.socket);
            } else {
                targetConfigDetector().fillWEXLAlarm(
                    113, 0, 0, kLevel, kSourceOmc,
                    "Remote DA User <%s>, PC ip <%s> disconnected from  WS GU Name<%s> GU Id<%d> psap <%s>",
                    user.c_str(), pc.c_str(), guName.c_str(), guId, psapName.c_str());
                sendAllAlarmMsgs(client.socket);
            }
        }
    }
    if (arrivalTold) SendChatDispatcherDisconnected(client.socket, user.c_str(), client.daPcAddress);
    client.endLogin();
}

void COMCMsgProcess::endUserLogins(ClientData& sender, const std::string& userName, uint32_t userId, int newType)
{
    const std::string key = sessionKey(userName);
    if (key.empty()) return;
    const bool deleted = newType < 0;
    const LoginEnd how = deleted ? LoginEnd::UserDeleted : LoginEnd::UserRetyped;
    const uint32_t goneUserId = deleted ? userId : 0;
    // Whether a login of the user keeps its kind under the change.
    const auto stays = [&](const ClientData& login) {
        return !deleted && accesstable::kindFitsUserType(login.loginKind, newType);
    };
    const auto heldByUser = [&](const ClientData& login) {
        return login.loginKind != ClientData::kNoLogin && sessionKey(login.sessionUserName()) == key;
    };
    // The other connections' logins of the user, read under the client map's
    // lock; each ends below as a logout would end it, and its record then
    // holds no login (the connection has to log in again: the idle rule's
    // deadline runs from now).
    std::vector<ClientData> others;
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (!guard.owns()) {
            HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                                 "the client map stayed locked: the logins of user <%s> were not brought in line "
                                 "with its change",
                                 userName.c_str());
            return;
        }
        for (auto& entry : m_commonData.clientMap) {
            ClientData& login = entry.second;
            if (!heldByUser(login)) continue;
            if (login.socket == sender.socket && login.connectionId == sender.connectionId) continue;
            if (stays(login)) {
                // The new type is the login's at once (its group lists, its rights).
                if (!login.connectedUser.getUserName().empty())
                    login.connectedUser.setUserData(login.connectedUser.getUserName(), login.connectedUser.getUserID(),
                                                    newType);
                continue;
            }
            others.push_back(login);
        }
    }
    if (heldByUser(sender)) {
        if (stays(sender)) {
            if (!sender.connectedUser.getUserName().empty())
                sender.connectedUser.setUserData(sender.connectedUser.getUserName(), sender.connectedUser.getUserID(),
                                                 newType);
        } else {
            _log_deb("the login of user <%s> on socket %d (%s) ended: the user was %s", userName.c_str(),
                     sender.socket, dottedAddress(sender.clientIp).c_str(), deleted ? "deleted" : "given another type");
            endLoginOf(sender, how, goneUserId);
        }
    }
    for (ClientData& login : others) {
        _log_deb("the login of user <%s> on socket %d (%s) ended: the user was %s", userName.c_str(), login.socket,
                 dottedAddress(login.clientIp).c_str(), deleted ? "deleted" : "given another type");
        endLoginOf(login, how, goneUserId);
        bool ended = false;
        {
            CTimedLockGuard guard(m_commonData.clientMapLock);
            if (guard.owns()) {
                auto found = m_commonData.clientMap.find(login.socket);
                if (found != m_commonData.clientMap.end() && found->second.connectionId == login.connectionId) {
                    found->second.endLogin();
                    ended = true;
                }
            } else {
                HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                                     "the client map stayed locked: the record of socket %d still names user <%s>",
                                     login.socket, userName.c_str());
            }
        }
        if (ended)
            m_commonData.identities.record(login.socket, login.connectionId, ConnectionIdentities::Login, false);
    }
}

std::set<int> COMCMsgProcess::loginsAmong(const std::set<int>& sockets, const std::string& userName, int kind)
{
    std::set<int> held;
    const std::string key = sessionKey(userName);
    if (!userName.empty() && key.empty()) return held;
    CTimedLockGuard guard(m_commonData.clientMapLock);
    if (!guard.owns()) {
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                             "the client map stayed locked: nothing sent to the logins of user <%s>", userName.c_str());
        return held;
    }
    for (const int socket : sockets) {
        auto entry = m_commonData.clientMap.find(socket);
        if (entry == m_commonData.clientMap.end()) continue;
        const ClientData& login = entry->second;
        if (login.loginKind == ClientData::kNoLogin || login.sessionUserName().empty()) continue;
        if (kind >= 0 && login.loginKind != kind) continue;
        if (!userName.empty() && sessionKey(login.sessionUserName()) != key) continue;
        held.insert(socket);
    }
    return held;
}

void COMCMsgProcess::unbindCardConnections(CardData& card, bool departed, int keep)
{
    std::vector<int> released;
    for (auto it = m_commonData.cardsBySocket.begin(); it != m_commonData.cardsBySocket.end();) {
        if (it->second == &card && it->first != keep) {
            released.push_back(it->first);
            it = m_commonData.cardsBySocket.erase(it);
        } else {
            ++it;
        }
    }
    for (const int socket : released) {
        removeCardsClientSock(socket);
        // Nor is it a card away from its confirmed address any more.
        m_shared->awayCards.note(socket, 0, false);
        // The connection has to say who it is anew (the idle rule's deadline).
        m_commonData.identities.clear(socket, ConnectionIdentities::Card);
        // The dispatchers reached through a card that is gone leave with it;
        // a card on a newer connection reaches them there.
        if (departed) {
            try {
                SendChatDispatchersDisconnected(socket);
            } catch (const Cerror& e) {
                HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
            }
        }
        // A login on the connection keeps its own rows: read under the lock,
        // moved without it. Unknown (the lock refused), every row goes.
        bool loggedIn = false;
        std::string login;
        std::string named;
        {
            // The dispatcher a workstation card named was the card's, not the connection's.
            CTimedLockGuard guard(m_commonData.clientMapLock);
            if (guard.owns()) {
                auto client = m_commonData.clientMap.find(socket);
                if (client != m_commonData.clientMap.end()) {
                    loggedIn = client->second.loginKind != ClientData::kNoLogin;
                    login = client->second.sessionUserName();
                    // The card's connection: its socket leaves the card-by-socket
                    // table when it ends (the registration that moves the card
                    // has already given the card its new connection's id).
                    named = client->second.reportedUser.getUserName();
                    client->second.reportedUser.clearUserData();
                }
            }
        }
        unbindCardRows(socket, loggedIn, login, named);
        TRACE_LOG(51, "COMCMsgProcess::unbindCardConnections card %d left socket %d", ntohs(card.cardId), socket);
    }
    if (card.socket != keep || keep < 0) {
        card.socket = -1;
        card.connectionId = 0;
        card.statusRowSocket = -1;
    }
}

void COMCMsgProcess::unbindCardRows(int socket, bool loggedIn, const std::string& login, const std::string& named)
{
    if (!loggedIn) {
        unbindRegistrations(socket);
        return;
    }
    // The login wrote its rows after clearing any earlier connection's, so
    // every row on the number is this connection's and stays its own.
    if (named.empty() || sessionKey(named) == sessionKey(login)) return;
    try {
        m_database.deleteCardFromOMCRegistrationBySocket(socket, named);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
}

bool COMCMsgProcess::cardHoldsUserRow(const ClientData& client, const std::string& user) const
{
    const std::string& named = client.reportedUser.getUserName();
    return !named.empty() && !user.empty() && m_commonData.cardsBySocket.count(client.socket) != 0 &&
           sessionKey(named) == sessionKey(user);
}

bool COMCMsgProcess::unbindSwOnlyPosition(ClientData& client)
{
    removeSwOnlyGUsSock(client.socket);
    const bool held = client.loginKind == MSG_PEER_SW_ONLY_GU || client.swOnlyGuMark != 0 ||
                      client.swOnlyPositionId != 0;
    if (!held) return false;
    const uint32_t userId = static_cast<uint32_t>(client.connectedUser.getUserID());
    // 1 released, 0 nothing held, -2 the database failed (the row is
    // released on a later pass, releaseLeftSwOnlyPositions); the card below
    // goes offline in every case.
    const int released = userId != 0 ? m_database.updateSWOnlyDB(client.socket, userId) : 0;
    bool left = released < 0 && !dberr::isReadOnly(m_database.connection().errnum());
    if (released == 1 && m_commonData.swOnlyGusLoggedIn > 0) --m_commonData.swOnlyGusLoggedIn;
    uint16_t positionId = client.swOnlyPositionId;
    // The card this connection's login stored, and only while it is this
    // connection's: a newer login of the position owns it otherwise. Found
    // by the position's id: a card registered on the same connection is the
    // connection's own and stays online.
    CardData* card = swOnlyPositionCard(client);
    if (card != nullptr) {
        TRACE_LOG(51, "turning SW ONLY %d to OFFLINE (user %s, position %d)", ntohs(card->cardId),
                  client.getUserName().c_str(), client.swOnlyPositionId);
        if (card->onlineStatus != kCardDeleted) card->onlineStatus = kCardOffline;
        card->socket = -1;
        card->connectionId = 0;
        card->statusRowSocket = -1;
        positionId = ntohs(card->cardId);
        if (m_database.removeSwOnlyCardRows(positionId) != 0 && !dberr::isReadOnly(m_database.connection().errnum()))
            left = true;
    }
    if (left)
        m_commonData.leftEndRows.positionFailed(
            LeftEndRows::Position{ConnectionRef{client.socket, client.connectionId}, userId, positionId});
    client.swOnlyGuMark = 0;
    client.swOnlyPositionId = 0;
    return true;
}

bool COMCMsgProcess::releaseLeftSwOnlyPositions()
{
    LeftEndRows& left = m_commonData.leftEndRows;
    for (const LeftEndRows::Position& position : left.failedPositions()) {
        bool known = true;
        if (swOnlyPositionHeld(m_commonData, position, known)) {
            // Its holder's end lets it go. Unknown (the client map's lock
            // ran out): tried again later.
            if (known) left.positionDone(position);
            continue;
        }
        // As the end: the row only while it names the number and the user,
        // then the position's card rows. One failure says the database
        // still refuses: the rest wait for the next try.
        const int released =
            position.userId != 0 ? m_database.updateSWOnlyDB(position.ended.socket, position.userId) : 0;
        const int removed = released < 0 ? released : m_database.removeSwOnlyCardRows(position.positionId);
        if ((released < 0 || removed != 0) && !dberr::isReadOnly(m_database.connection().errnum())) return false;
        if (released == 1 && m_commonData.swOnlyGusLoggedIn > 0) --m_commonData.swOnlyGusLoggedIn;
        left.positionDone(position);
        TRACE_LOG(51, "software-only position %d of user %u on socket %d released at last", position.positionId,
                  position.userId, position.ended.socket);
    }
    return true;
}
