// What a connection holds, let go: one place per relation, called by every
// event that ends the relation (logout, a second login, the card's deletion,
// the card's registration on another connection, the connection's end). A
// descriptor number goes to the next connection the kernel accepts, so
// nothing that names the number may outlive the relation.
#include <arpa/inet.h>

#include <vector>

#include "CCommonData.h"
#include "CTimedLock.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlCommon.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/sessions/unbind";
constexpr uint8_t kCardOffline = 0;
constexpr uint8_t kCardDeleted = 2;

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
    // connection's: a newer login of the position owns it otherwise.
    CardData* card = findCardBySocket(m_commonData.cardMap, client.socket, client.connectionId);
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
