#include "omcMsgSender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "Cerror.h"
#include "accessTable.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "wexlCommon.h"
#include "wireAccess.h"

namespace {
const char* const kSourceName = "../server/databaseHandler/omcMsgSender";
}

COMCMsgSender::COMCMsgSender(CCommonData& commonData, SqlFunctiond& database)
    : m_commonData(commonData), m_database(database)
{
}

int COMCMsgSender::sendMessage(int socket, const char* message, uint16_t length, bool throwOnFailure)
{
    try {
        sendMessage_old(socket, message, length, m_commonData);
        return 0;
    } catch (const Cerror& e) {
        _log_critical(kSourceName, 236, CERROR_CATCH_FORMAT, e.getText().c_str(), e.getCode(), e.getFile().c_str(),
                      e.getLine());
    } catch (...) {
        _log_critical(kSourceName, 241, "sendMessage : Unknown exception\n");
    }
    if (throwOnFailure) throw Cerror(0, " sendMessage Failed", kSourceName, 247);
    return -1;
}

int COMCMsgSender::sendMessage(ConnectionRef connection, const char* message, uint16_t length, bool throwOnFailure)
{
    try {
        sendMessage_old(connection, message, length, m_commonData);
        return 0;
    } catch (const Cerror& e) {
        _log_critical(kSourceName, __LINE__, CERROR_CATCH_FORMAT, e.getText().c_str(), e.getCode(),
                      e.getFile().c_str(), e.getLine());
    } catch (...) {
        _log_critical(kSourceName, __LINE__, "sendMessage : Unknown exception\n");
    }
    if (throwOnFailure) throw Cerror(0, " sendMessage Failed", kSourceName, __LINE__);
    return -1;
}

namespace {
// Whether `requesters` holds a login (or what is left of one) on `socket`.
bool anyOn(const std::set<LoginRef>& requesters, int socket)
{
    auto at = requesters.lower_bound(LoginRef{ConnectionRef{socket, 0}, 0});
    return at != requesters.end() && at->connection.socket == socket;
}
}  // namespace

LoginRef COMCMsgSender::requesterOn(int socket)
{
    LoginRef holder{ConnectionRef{socket, 0}, 0};
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (guard.owns()) {
            auto entry = m_commonData.clientMap.find(socket);
            if (entry != m_commonData.clientMap.end()) holder = entry->second.login();
        }
    }
    if (holder.connection.id == 0) return LoginRef{};
    if (m_answerRequesters != nullptr && m_answerRequesters->count(holder) == 0) return LoginRef{};
    return holder;
}

ConnectionRef COMCMsgSender::connectionOn(int socket)
{
    const ConnectionRef serving = ServingConnection::current();
    if (serving.socket == socket && serving.id != 0) return serving;
    ConnectionRef holder{socket, 0};
    CTimedLockGuard guard(m_commonData.clientMapLock);
    if (!guard.owns()) return holder;
    auto entry = m_commonData.clientMap.find(socket);
    if (entry != m_commonData.clientMap.end()) holder.id = entry->second.connectionId;
    return holder;
}

bool COMCMsgSender::stillHolds(ConnectionRef connection)
{
    if (!connection.valid()) return false;
    CTimedLockGuard guard(m_commonData.clientMapLock);
    if (!guard.owns()) return false;
    auto entry = m_commonData.clientMap.find(connection.socket);
    return entry != m_commonData.clientMap.end() && entry->second.connectionId == connection.id;
}

int COMCMsgSender::relayToClient(int socket, uint16_t senders, const char* message, uint16_t length)
{
    ClientData client;
    bool found = false;
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (guard.owns()) {
            auto entry = m_commonData.clientMap.find(socket);
            found = entry != m_commonData.clientMap.end();
            if (found) client = entry->second;
        }
    }
    const uint16_t kinds = found ? accesstable::senderKinds(client, m_commonData) : 0;
    if (m_answerRequesters != nullptr && !anyOn(*m_answerRequesters, socket)) {
        _log_critical(kSourceName, __LINE__,
                      "relay of message %u/%u to socket %d refused: no order of that client went to the gateway",
                      length >= 1 ? static_cast<unsigned char>(message[0]) : 0u,
                      length >= 2 ? static_cast<unsigned char>(message[1]) : 0u, socket);
        return -1;
    }
    const LoginRef target = found ? client.login() : LoginRef{ConnectionRef{socket, 0}, 0};
    if (m_answerRequesters != nullptr && m_answerRequesters->count(target) == 0) {
        // The login that ordered it has ended (a logout, a second login, the
        // user's deletion) or its connection has gone; the number holds
        // another login now, or no one.
        TRACE_LOG(51, "relay of message %u/%u to socket %d dropped: the login that ordered it has ended",
                  length >= 1 ? static_cast<unsigned char>(message[0]) : 0u,
                  length >= 2 ? static_cast<unsigned char>(message[1]) : 0u, socket);
        return -1;
    }
    if ((kinds & senders) == 0) {
        _log_critical(kSourceName, __LINE__, "relay of message %u/%u to socket %d refused: the connection is %s",
                      length >= 1 ? static_cast<unsigned char>(message[0]) : 0u,
                      length >= 2 ? static_cast<unsigned char>(message[1]) : 0u, socket,
                      found ? accesstable::describe(kinds).c_str() : "gone");
        return -1;
    }
    return sendMessage(target.connection, message, length, false);
}

int COMCMsgSender::sendToAll(const std::vector<int>& sockets, const char* message, uint16_t length)
{
    try {
        return sendMessageToAll(sockets, message, length, m_commonData);
    } catch (const Cerror& e) {
        _log_critical(kSourceName, __LINE__, "message %u/%u to %u sockets not queued: %s (%d)",
                      length >= 1 ? static_cast<unsigned char>(message[0]) : 0u,
                      length >= 2 ? static_cast<unsigned char>(message[1]) : 0u,
                      static_cast<unsigned>(sockets.size()), e.getText().c_str(), e.getCode());
    } catch (...) {
        _log_critical(kSourceName, __LINE__, "sendToAll : Unknown exception\n");
    }
    return -1;
}

void COMCMsgSender::send2AllSockSet(const std::set<int>& sockets, const char* message, uint16_t length)
{
    sendToAll(std::vector<int>(sockets.begin(), sockets.end()), message, length);
}

void COMCMsgSender::send2AllSockSet(SocketSet& sockets, const char* message, uint16_t length)
{
    sendToAll(sockets.members(), message, length);
}

namespace {
std::vector<int> without(std::vector<int> sockets, int originator)
{
    sockets.erase(std::remove(sockets.begin(), sockets.end(), originator), sockets.end());
    return sockets;
}
}  // namespace

void COMCMsgSender::send2AllClientMap(const std::set<int>& sockets, const char* message, uint16_t length,
                                      int originator)
{
    if (sendToAll(without(std::vector<int>(sockets.begin(), sockets.end()), originator), message, length) != 0)
        TRACE_LOG(56, "Resending Alarms after socket has been erased from ACP client Map!!!");
}

void COMCMsgSender::send2AllClientMap(SocketSet& sockets, const char* message, uint16_t length, int originator)
{
    if (sendToAll(without(sockets.members(), originator), message, length) != 0)
        TRACE_LOG(56, "Resending Alarms after socket has been erased from ACP client Map!!!");
}

void COMCMsgSender::send2AllACPs(const char* message, uint16_t length, int originator)
{
    TRACE_LOG(50, "COMCMsgSender::send2AllACPs");
    send2AllClientMap(m_commonData.acpClientSockets, message, length, originator);
}

void COMCMsgSender::send2AllCardsClients(const char* message, uint16_t length, int originator)
{
    TRACE_LOG(50, "COMCMsgSender::send2AllCardsClients");
    send2AllClientMap(m_commonData.cardSockets, message, length, originator);
}

void COMCMsgSender::send2AllSWOnlyClients(const char* message, uint16_t length, int originator)
{
    send2AllClientMap(m_commonData.swOnlyGuSockets, message, length, originator);
}

void COMCMsgSender::send2AllBSISupportedCardsClients(const char* message, uint16_t length, int originator)
{
    send2AllClientMap(m_commonData.bsiCardSockets, message, length, originator);
}

void COMCMsgSender::send2AllCSCClients(const char* message, uint16_t length)
{
    send2AllClientMap(m_commonData.cscClientSockets, message, length, -1);
}

void COMCMsgSender::send2AllConfigMakers(const char* message, uint16_t length)
{
    send2AllClientMap(m_commonData.configMakerSockets, message, length, -1);
}

void COMCMsgSender::parallelSendAllSockSet(const std::set<int>& sockets, char* message, uint16_t length,
                                           void* timeField, int batchSize, int interval)
{
    if (timeField == nullptr) {
        send2AllSockSet(sockets, message, length);
        return;
    }
    // The field is a 4-byte big-endian value at any alignment inside the message.
    wire::Writer field(timeField, sizeof(uint32_t));
    const std::size_t step = batchSize < 1 ? 1 : static_cast<std::size_t>(batchSize);
    auto next = sockets.begin();
    while (next != sockets.end()) {
        std::vector<int> batch;
        for (std::size_t i = 0; i < step && next != sockets.end(); ++i) batch.push_back(*next++);
        // The batch's records hold the message as it is now, so the step
        // below reaches only later batches.
        sendToAll(batch, message, length);

        const uint32_t value = field.u32(0);
        TRACE_LOG(56, "miniSocketSet time interval:%d", static_cast<int>(value));
        field.u32(0, value + static_cast<uint32_t>(interval));
    }
}

void COMCMsgSender::parallelSendAllSockSet(SocketSet& sockets, char* message, uint16_t length, void* timeField,
                                           int batchSize, int interval)
{
    parallelSendAllSockSet(sockets.snapshot(), message, length, timeField, batchSize, interval);
}

int COMCMsgSender::insertOmcClientSock(int socket, const sMsgsVer& version)
{
    if (version.version == 1)
        m_commonData.acpV1ClientSockets.insert(socket);
    else if (version.version >= 2)
        m_commonData.acpV2ClientSockets.insert(socket);
    m_commonData.acpClientSockets.insert(socket);
    return socket;
}

int COMCMsgSender::removeOmcClientSock(int socket)
{
    m_commonData.acpClientSockets.erase(socket);
    m_commonData.acpV1ClientSockets.erase(socket);
    m_commonData.acpV2ClientSockets.erase(socket);
    return socket;
}

int COMCMsgSender::removeAllClientSockets(int socket)
{
    removeOmcClientSock(socket);
    m_commonData.configMakerSockets.erase(socket);
    m_commonData.cscClientSockets.erase(socket);
    return 0;
}

int COMCMsgSender::insertCardsClientSock(int socket)
{
    m_commonData.cardSockets.insert(socket);
    return socket;
}

int COMCMsgSender::removeCardsClientSock(int socket)
{
    TRACE_LOG(50, "removeCardsClientSock %d", socket);
    m_commonData.cardSockets.erase(socket);
    return socket;
}

int COMCMsgSender::insertConfMakerSock(int socket)
{
    m_commonData.configMakerSockets.insert(socket);
    return socket;
}

int COMCMsgSender::removeConfMakerSock(int socket)
{
    m_commonData.configMakerSockets.erase(socket);
    return socket;
}

int COMCMsgSender::insertCSCSock(int socket)
{
    m_commonData.cscClientSockets.insert(socket);
    return socket;
}

int COMCMsgSender::removeCSCSock(int socket)
{
    m_commonData.cscClientSockets.erase(socket);
    return socket;
}

int COMCMsgSender::insertSwOnlyGUsSock(int socket)
{
    m_commonData.swOnlyGuSockets.insert(socket);
    return socket;
}

int COMCMsgSender::removeSwOnlyGUsSock(int socket)
{
    m_commonData.swOnlyGuSockets.erase(socket);
    return socket;
}

int COMCMsgSender::getConnectedOmcClientsNum()
{
    return static_cast<int>(m_commonData.acpClientSockets.size());
}

int COMCMsgSender::getConnectedCardsNum()
{
    return static_cast<int>(m_commonData.cardSockets.size());
}

int COMCMsgSender::getConnectedConfMakerNum()
{
    return static_cast<int>(m_commonData.configMakerSockets.size());
}

int COMCMsgSender::getConnectedCSCsNum()
{
    return static_cast<int>(m_commonData.cscClientSockets.size());
}

int COMCMsgSender::HandleUserLogout(ClientData& client)
{
    TRACE_LOG(50, "COMCMsgHandler::HandleUserLogout {%s} LogoutMsg", client.getUserName().c_str());
    if (client.isEmpty()) return 1;
    return m_database.userLogOut(client.getUserName(), client.socket);
}

int COMCMsgSender::CloseSocket(int& socket)
{
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) {
        if (_log_flag[5])
            _log_deb("%s : %d Error in system call, %s %d", kSourceName, 281, strerror(errno), errno);
        return 0;
    }
    if (socket != -1) {
        close(socket);
        socket = -1;
    }
    return 0;
}
