#include "clientDisconnectHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "CCommonData.h"
#include "CcollisionDetector.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "msgAlarm.h"
#include "msgConnTable.h"
#include "msgResourceTables.h"
#include "omcMsgHandler.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "utilities.h"
#include "wexlCommon.h"

namespace {

constexpr const char* kSourceName = "server/clientDisconnectHandler/clientDisconnectHandler";
constexpr unsigned int kMaxResourcesOnCard = 9;
constexpr uint8_t RESOURCE_ACTIVE = 1;
constexpr int ALARM_GU_OFFLINE = 62;
constexpr int ALARM_GU_OFFLINE_REDUNDANT = 132;
constexpr uint8_t ALARM_LEVEL_NOTIFICATION = 2;
constexpr uint8_t ALARM_SOURCE_BOARD = 0;
constexpr uint8_t GROUP_CONNECTIONS = 3;
constexpr uint8_t MSG_CONN_TBL = 20;
constexpr uint8_t MSG_CONN_TBL_VER2 = 28;
constexpr uint8_t GROUP_ALARMS = 11;
constexpr uint8_t MSG_ALARM = 14;
constexpr uint8_t MSG_REDUNDANT_ALARM = 28;
constexpr uint8_t DEST_ACP = 6;
constexpr uint8_t kCardDeleted = 2;
constexpr size_t kNameRoom = 21;  // a 20-byte name and its NUL

std::string boundedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

CclientDisconnectHandler::CclientDisconnectHandler(CCommonData& commonData, SqlFunctiond& database,
                                                   COMCMsgHandler& dispatcher)
    : m_commonData(commonData), m_database(database), m_dispatcher(dispatcher)
{
    std::memset(m_message, 0, sizeof(m_message));
}

bool CclientDisconnectHandler::disconnectClient(const std::pair<int, unsigned long>& lost)
{
    const int sock = lost.first;
    try {
        if (sock < 1) {
            TRACE_LOG(46, "CclientDisconnectHandler::Execute-Client disconnect invalid socket: %d", sock);
            return true;
        }

        ClientData client;
        CardData* card = nullptr;
        {
            CTimedLockGuard guard(m_commonData.clientMapLock);
            if (!guard.owns()) {
                HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                                     "CclientDisconnectHandler client map locked, the loss of socket %d is handled "
                                     "again later",
                                     sock);
                return false;
            }
            auto found = m_commonData.clientMap.find(sock);
            if (found == m_commonData.clientMap.end()) {
                _log_deb("CclientDisconnectHandler client connected to socket %d has been disconnected", sock);
                return true;
            }
            client = found->second;
            auto byCard = m_commonData.cardsBySocket.find(sock);
            if (byCard != m_commonData.cardsBySocket.end()) card = byCard->second;
        }

        if (lost.second != 0 && lost.second != client.clientIp) {
            _log_deb("CclientDisconnectHandler socket owner has been disconnected, socket %d", sock);
            return true;
        }
        // Decided before anything changes: the receive thread may report a
        // descriptor that someone else closed already (and the number may be
        // in use again); such a descriptor is cleaned up but not closed.
        const bool owned = ownsDescriptor(sock, client.clientIp);

        // Everything that names this connection goes, whatever an earlier
        // event (a logout, a second login, the card's deletion) left marked:
        // the number is handed to the next connection once it is closed.
        removeClient(sock);
        // The login it held ends as every login ends: a remote DA's
        // departure is told once, before the card's own departures.
        m_dispatcher.endLoginOf(client, COMCMsgProcess::LoginEnd::Loss);
        // A card on a newer connection is not offline; its rows for this
        // number go below all the same.
        const bool cardOffline =
            card != nullptr && card->socket == sock && card->connectionId == client.connectionId;
        if (cardOffline) cardWentOffline(*card, sock);  // its rows go there, after the departures
        m_dispatcher.unbindSwOnlyPosition(client);
        // A card left on this connection by any other path goes offline too.
        for (auto& entry : m_commonData.cardMap) {
            CardData& other = entry.second;
            if (other.socket != sock || other.connectionId != client.connectionId) continue;
            if (other.onlineStatus != kCardDeleted) other.onlineStatus = 0;
            other.socket = -1;
            other.connectionId = 0;
            other.statusRowSocket = -1;
        }
        if (!cardOffline) m_dispatcher.unbindRegistrations(sock);

        {
            CTimedLockGuard guard(m_commonData.clientMapLock);
            removeClient(sock);
            removeCardsClientSock(sock);
            if (guard.owns()) {
                m_commonData.clientMap.erase(sock);
                m_commonData.cardsBySocket.erase(sock);
                m_commonData.identities.forget(sock);
            } else {
                // Not closed with its record kept: the number would go to
                // the next connection with this one's record.
                HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                                     "CclientDisconnectHandler client map locked, the loss of socket %d is handled "
                                     "again later",
                                     sock);
                return false;
            }
        }
        // The rows this connection wrote are its no more, moved or not; a
        // move that failed is tried again at the next loss handled.
        m_commonData.registrationWriters.forget(sock);
        m_database.retryFailedRegistrationDeletes();
        // The login on it ends with it, as every login's end does; then
        // nothing waits for the connection, as gateway or as requester.
        client.endLogin();
        m_commonData.awaitedAnswers.forget(ConnectionRef{sock, client.connectionId});
        // The keys of a sealed link of the peer go with its connection.
        m_commonData.acceptedLinks.forget(client.connectionId);
        if (owned) {
            // Not while the transmit thread writes: the number may be reused at once.
            std::unique_lock<std::shared_mutex> descriptors(m_commonData.descriptorCloseLock);
            closeSocket(sock);
        }
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    } catch (const std::exception& e) {
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "exception: %s\n", e.what());
    } catch (...) {
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "Unknown exception\n");
    }
    return true;
}

bool CclientDisconnectHandler::ownsDescriptor(int socket, uint32_t recordedPeer)
{
    if (fcntl(socket, F_GETFD) == -1) return false;
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        if (peer.ss_family != AF_INET) return false;
        return reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr == recordedPeer;
    }
    return errno == ENOTCONN;  // still our socket, reset by the peer
}

void CclientDisconnectHandler::closeSocket(int socket)
{
    if (socket == -1) return;
    const int result = close(socket);
    if (result != 0)
        TRACE_LOG(41, "CclientDisconnectHandler::Client disconnect close socket %d error:%s", socket,
                  strerror(errno));
    else
        TRACE_LOG(41, "CclientDisconnectHandler::Client disconnect socket %d has been closed res:%d", socket, result);
}

void CclientDisconnectHandler::removeClient(int socket)
{
    m_commonData.acpClientSockets.erase(socket);
    m_commonData.acpV1ClientSockets.erase(socket);
    m_commonData.acpV2ClientSockets.erase(socket);
    m_commonData.configMakerSockets.erase(socket);
    m_commonData.cscClientSockets.erase(socket);
    m_commonData.swOnlyGuSockets.erase(socket);
}

void CclientDisconnectHandler::removeCardsClientSock(int socket)
{
    m_commonData.cardSockets.erase(socket);
    m_commonData.bsiCardSockets.erase(socket);
}

void CclientDisconnectHandler::cardWentOffline(CardData& card, int socket)
{
    card.onlineStatus = 0;
    card.socket = -1;
    card.connectionId = 0;
    // Only a registration from the card's confirmed address marked its status
    // row connected; a connection from elsewhere ends leaving no row and no
    // alarm behind.
    const bool rowMarked = card.statusRowSocket != -1;
    card.statusRowSocket = -1;

    CONN_TBL_MSG& table = *reinterpret_cast<CONN_TBL_MSG*>(m_message);
    sResourceStatusMsg tableVer2;
    std::memset(m_message, 0, sizeof(m_message));
    std::memset(&tableVer2, 0, sizeof(tableVer2));

    unsigned int active = 0;
    for (auto& entry : m_commonData.resourceMap) {
        if (active >= kMaxResourcesOnCard) break;
        ResRecExt& resource = entry.second;
        if (resource.card == nullptr || resource.card->cardId != card.cardId || resource.activeStatus != RESOURCE_ACTIVE)
            continue;
        TRACE_LOG(45, "CclientDisconnectHandler::Client disconnect Resource %d was disconnected ",
                  ntohs(resource.resId));
        table.entries[active].resourceId = resource.resId;
        table.entries[active].status = 0;
        // As every other builder of this entry: the card's byte and the
        // resource's flags, +4 for a voter member.
        sResourceStatusEntry& line = tableVer2.entries[active];
        line.resourceId = resource.resId;
        line.cardState = 0;
        line.bridge = 0;
        line.cardByte = card.registrationByte;
        line.flags = static_cast<uint8_t>(resource.connectivityFlags | (resource.voterId != 0 ? 4 : 0));
        ++active;
    }

    if (active != 0) {
        TRACE_LOG(45, "CclientDisconnectHandler::if there were any active resources");
        // The database away: the row is written on a later pass
        // (writeLeftEndRows), unless the card has registered again by then.
        if (rowMarked && m_database.setCardStatuesToDisConnected(ntohs(card.cardId)) != 0 &&
            !dberr::isReadOnly(m_database.connection().errnum()))
            m_commonData.leftEndRows.cardStatusFailed(ntohs(card.cardId));
        if (m_commonData.acpV1ClientSockets.size() != 0) {
            FillMsgHeader(table.header, GROUP_CONNECTIONS, MSG_CONN_TBL, DEST_ACP);
            table.count = htons(static_cast<uint16_t>(active));
            m_dispatcher.send2AllSockSet(m_commonData.acpV1ClientSockets, m_message,
                                         static_cast<uint16_t>(offsetof(CONN_TBL_MSG, entries) +
                                                               sizeof(CONN_ENTITY) * active));
        }
        if (m_commonData.acpV2ClientSockets.size() != 0) {
            FillMsgHeader(tableVer2.header, GROUP_CONNECTIONS, MSG_CONN_TBL_VER2, DEST_ACP);
            tableVer2.count = htons(static_cast<uint16_t>(active));
            m_dispatcher.send2AllSockSet(m_commonData.acpV2ClientSockets, reinterpret_cast<const char*>(&tableVer2),
                                         static_cast<uint16_t>(offsetof(sResourceStatusMsg, entries) +
                                                               sizeof(sResourceStatusEntry) * active));
        }
        if (rowMarked) sendGUAlarmMsg(card);
    }

    TRACE_LOG(41, "CclientDisconnectHandler::Client disconnect closing socket %d", socket);
    // Before the rows move to the history: they name the dispatchers that
    // were reached through this card. A card that has registered again on
    // another socket is not offline and sends no such list.
    try {
        m_dispatcher.SendChatDispatchersDisconnected(socket);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    m_database.deleteFromOMCRegistrationTable(socket);
}

void CclientDisconnectHandler::writeLeftEndRows()
{
    LeftEndRows& left = m_commonData.leftEndRows;
    for (const uint16_t cardId : left.failedCardStatuses()) {
        // A registration from the card's confirmed address since marked the
        // row connected anew: it stays so. The row of a card gone from the
        // model (deleted) went with it, or is marked here.
        const auto card = m_commonData.cardMap.find(htons(cardId));
        if (card == m_commonData.cardMap.end() || card->second.statusRowSocket == -1) {
            // One failure says the database still refuses: the rest wait
            // for the next try.
            if (m_database.setCardStatuesToDisConnected(cardId, true) != 0 &&
                !dberr::isReadOnly(m_database.connection().errnum()))
                return;
            TRACE_LOG(41, "CclientDisconnectHandler status row of card %d marked disconnected at last", cardId);
        }
        left.cardStatusDone(cardId);
    }
    m_dispatcher.releaseLeftSwOnlyPositions();
}

void CclientDisconnectHandler::sendGUAlarmMsg(const CardData& card)
{
    const unsigned short cardId = ntohs(card.cardId);
    char cardIp[kNameRoom] = {};
    char psapName[kNameRoom] = {};
    char regionName[kNameRoom] = {};
    m_database.getRegionPSAP(cardId, cardIp, sizeof(cardIp), psapName, sizeof(psapName), regionName,
                             sizeof(regionName));
    const std::string guName(card.cardName, strnlen(card.cardName, sizeof(card.cardName)));

    WEXLAlarmsMsg alarm;
    std::memset(&alarm, 0, sizeof(alarm));
    alarm.failureSrc = ALARM_SOURCE_BOARD;
    alarm.alarmLevel = ALARM_LEVEL_NOTIFICATION;
    alarm.timeStamp = htonl(GetTheTime());
    alarm.cardId = card.cardId;
    alarm.resourceId = 0;

    const bool active = m_commonData.confServerData.siteMode == 1;
    const int code = active ? ALARM_GU_OFFLINE : ALARM_GU_OFFLINE_REDUNDANT;
    if (active)
        snprintf(alarm.comment, sizeof(alarm.comment), "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> is offline",
                 guName.c_str(), cardId, psapName, regionName);
    else
        snprintf(alarm.comment, sizeof(alarm.comment),
                 "Redundant OMC: GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s> with  is offline", guName.c_str(),
                 cardId, psapName, regionName);
    alarm.alarmNum = htons(static_cast<uint16_t>(code));
    const size_t textLength = strlen(alarm.comment) + 1;
    alarm.commentLen = htons(static_cast<uint16_t>(textLength));
    const uint16_t length = static_cast<uint16_t>(ALARM_FIXED_LEN + textLength);

    if (active) {
        unsigned short psapId = 0;
        unsigned short organizationId = 0;
        if (cardId != 0) m_database.getPsapAndOrganizationOfCard(cardId, psapId, organizationId);
        WEXLAlarmData stored;
        std::memcpy(&stored, &alarm.alarmNum, sizeof(stored));
        m_database.insertAlarmsToDataBase(stored, psapId, organizationId);
        FillMsgHeader(alarm.header, GROUP_ALARMS, MSG_ALARM, 0);
        m_dispatcher.send2AllACPs(reinterpret_cast<const char*>(&alarm), length, -1);
        m_dispatcher.send2AllCSCClients(reinterpret_cast<const char*>(&alarm), length);
    } else {
        FillMsgHeader(alarm.header, GROUP_ALARMS, MSG_REDUNDANT_ALARM, 1);
        try {
            sendMessageToLink(reinterpret_cast<const char*>(&alarm), length, m_commonData);
        } catch (const Cerror& e) {
            TRACE_LOG(51, "CclientDisconnectHandler: the alarm for the peer server not queued: %s",
                      e.getText().c_str());
        }
    }

    if (!m_commonData.snmpHandler.isTrapSinksEmpty()) {
        SnmpAlarmData names;
        names.cardIp = "0";
        names.resourceName = "N/A";
        m_database.getIPAndName(cardId, 0, names);
        const std::string area =
            boundedText(m_commonData.stateData.stateName, sizeof(m_commonData.stateData.stateName));
        m_commonData.snmpHandler.sendNotification(code, "Notification", "Board", names.resourceName.c_str(), cardId,
                                                  names.cardIp.c_str(), GetTheTime(), alarm.comment, area.c_str());
    }
}
