// Logout (12/1) and the departures of chat dispatchers.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessLogout";
constexpr unsigned short kMinLogoutLen = 24;
constexpr size_t kRemoteDaFlag = 28;
constexpr size_t kPcAddress = 29;
constexpr size_t kDaKind = 40;
constexpr size_t kUserName = 8;
constexpr size_t kUserNameLen = 15;
constexpr size_t kUserNameEnd = kUserName + kUserNameLen;
constexpr size_t kChatServerValue = 8;
constexpr size_t kChatCount = 28;
constexpr size_t kChatRecords = 29;
constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceOmc = 3;
constexpr unsigned char kSourceAcp = 5;
constexpr uint8_t kGroupChat = 30;
constexpr size_t kChatRecordsPerMsg = 30;
constexpr size_t kChatFullLen = 4755;
constexpr size_t kChatRecordLen = sizeof(CHAT_DISPATCHER_DETAILS);

}  // namespace

int COMCMsgProcess::HandleUserLogoutMsg(ClientData& client, char* message, unsigned short length)
{
    if (length < kMinLogoutLen) throw Cerror(0, "Error user logout message length", kSourceName, __LINE__);
    // The session's rows (user status, history, registration) move as one
    // transaction; what the logout sends leaves once they are committed.
    HeldReplies held(m_commonData, ConnectionRef{client.socket, client.connectionId});
    wire::Writer(message, length).u8(kUserNameEnd, 0);
    // One login or logout of a user at a time (UserSessionTurn).
    const UserSessionTurn turn(*m_shared, m_commonData.modelLock,
                               wire::Reader(message, length).text(kUserName, kUserNameLen),
                               client.sessionUserName());
    std::optional<SqlWork> work;
    beginWorkAside(work);
    const int result = logOut(client, message, length);
    // The session's rows are in the model: the commit runs with the model let go.
    commitAside(
        [&] {
            work->commit();
            work.reset();
        },
        AsideCommit::kSession);
    return result;
}

int COMCMsgProcess::logOut(ClientData& client, char* message, unsigned short length)
{
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    const wire::Reader in(buffer, sizeof(buffer));
    // What the connection logged in as decides, never the header.
    const uint8_t kind = client.loginKind;
    // A remote DA's logout (a connection logged in as a remote DA, the
    // message flagged as one) ends the session it names on this connection,
    // if any, and the connection stays logged in. Any other logout ends the
    // session the connection is logged in as, whatever name it gives; a
    // connection without a login of its own (a workstation card, for its
    // dispatchers) names it.
    const bool remoteDaLogout =
        kind == MSG_PEER_DA_OR_GU && !client.remoteDaUser.empty() && in.u8(kRemoteDaFlag) == 1;
    const std::string named = in.text(kUserName, kUserNameLen);
    std::string userName = named;
    if (!remoteDaLogout && client.loginKind != ClientData::kNoLogin && !client.sessionUserName().empty())
        userName = client.sessionUserName();
    const std::string peer = dottedAddress(client.clientIp);

    // The connection leaves its login's set; an ACP before the alarm of its
    // logout goes out, which is not sent to it.
    if (kind == MSG_PEER_SW_ONLY_GU) {
        // The pool row is released and the position's card goes offline.
        unbindSwOnlyPosition(client);
        targetConfigDetector().fillWEXLAlarm(67, 0, 0, kLevel, kSourceAcp, "SW GU IP<%s>: User <%s> logged out",
                                             peer.c_str(), userName.c_str());
        removeOmcClientSock(client.socket);
        sendAllAlarmMsgs(-1);
    } else if (kind == MSG_PEER_ACP) {
        targetConfigDetector().fillWEXLAlarm(67, 0, 0, kLevel, kSourceAcp, "ACP IP<%s>: User <%s> logged out",
                                             peer.c_str(), userName.c_str());
        removeOmcClientSock(client.socket);
        sendAllAlarmMsgs(-1);
    } else if (kind == MSG_PEER_CONFIG_TOOL) {
        removeConfMakerSock(client.socket);
    } else if (kind == MSG_PEER_CSC) {
        removeCSCSock(client.socket);
    }

    TRACE_LOG(50, "COMCMsgHandler::HandleUserLogout {%s} LogoutMsg", userName.c_str());
    // A login's logout leaves the row of the dispatcher the workstation card
    // on the connection names: the card still holds it. The card's own
    // logout (no login on the connection) ends it.
    const bool cardKeepsRow = kind != ClientData::kNoLogin && !remoteDaLogout && cardHoldsUserRow(client, userName);
    if (!cardKeepsRow) try {
        m_database.userLogOut(userName, client.socket);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    // The card's logout of the dispatcher it named: she is no longer its.
    if (kind == ClientData::kNoLogin && cardHoldsUserRow(client, userName)) client.reportedUser.clearUserData();
    m_performanceMonitor.incLogout(true, m_operationStart);
    // A remote DA's logout ends only the session it names.
    if (!remoteDaLogout)
        client.endLogin();
    else if (sessionKey(named) == sessionKey(client.remoteDaUser))
        client.remoteDaUser.clear();
    if (kind != MSG_PEER_DA_OR_GU) return 0;

    std::string guName = "N/A";
    std::string psapName = "Unknown";
    int guId = 0;
    auto found = m_commonData.cardsBySocket.find(client.socket);
    if (found != m_commonData.cardsBySocket.end() && found->second != nullptr) {
        guName = std::string(found->second->cardName, strnlen(found->second->cardName, 20));
        psapName = std::string(found->second->psapName, strnlen(found->second->psapName, 20));
        guId = ntohs(found->second->cardId);
    }
    const uint8_t remote = in.u8(kRemoteDaFlag);
    const uint32_t pcAddress = in.raw32(kPcAddress);
    TRACE_LOG(56, "usrLogout->oldMsg.msgHeader.msgSrc =%d, pLoginMsg->dispConInfo.remoteDaFlag=%d", kind, remote);
    const std::string pc = dottedAddress(pcAddress);
    if (remote != 1) {
        targetConfigDetector().fillWEXLAlarm(
            118, 0, 0, kLevel, kSourceOmc,
            "TPW 2600 User <%s>, PC ip <%s> disconnected from  WS GU Name<%s> GU Id<%d> psap <%s>", userName.c_str(),
            pc.c_str(), guName.c_str(), guId, psapName.c_str());
        sendAllAlarmMsgs(-1);
    } else if (in.u8(kDaKind) == 2) {
        targetConfigDetector().fillWEXLAlarm(
            130, 0, 0, kLevel, kSourceOmc,
            "Instant Recall Recorder DA User <%s>, PC ip <%s> disconnected from WS GU Name<%s> GU Id<%d> psap <%s>",
            userName.c_str(), pc.c_str(), guName.c_str(), guId, psapName.c_str());
        sendAllAlarmMsgs(client.socket);
    } else {
        targetConfigDetector().fillWEXLAlarm(
            113, 0, 0, kLevel, kSourceOmc,
            "Remote DA User <%s>, PC ip <%s> disconnected from  WS GU Name<%s> GU Id<%d> psap <%s>", userName.c_str(),
            pc.c_str(), guName.c_str(), guId, psapName.c_str());
        sendAllAlarmMsgs(client.socket);
        SendChatDispatcherDisconnected(client.socket, userName.c_str(), pcAddress);
    }
    return 0;
}

bool COMCMsgProcess::endLoginWithoutDatabase(ClientData& client, const char* message, unsigned short length)
{
    const uint8_t kind = client.loginKind;
    if (kind == ClientData::kNoLogin) return false;
    const bool logout = length >= 2 && static_cast<uint8_t>(message[0]) == MSG_GROUP_USER_LOGON && message[1] == 1;
    // A remote DA's logout names a session beside the connection's own,
    // whose row stays on the same number: neither ends here.
    if (logout && kind == MSG_PEER_DA_OR_GU && !client.remoteDaUser.empty() && length > kRemoteDaFlag &&
        static_cast<uint8_t>(message[kRemoteDaFlag]) == 1)
        return false;
    const std::string userName = client.sessionUserName();
    removeAllClientSockets(client.socket);
    try {
        // The position's card goes offline; its pool row is freed when the
        // database takes it.
        unbindSwOnlyPosition(client);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    } catch (const mysqlpp::Exception& e) {
        HandleCriticalSysLog(&m_database, kSourceName, __LINE__, "%s", e.what());
    }
    // The rows on the number name this connection no more (no text or
    // notice finds it by them), and are moved to the history now or, the
    // database still away, once it is back; a newer login on the connection
    // moves them first. A workstation card on the connection keeps the rows
    // of the dispatchers it names.
    if (m_commonData.cardsBySocket.count(client.socket) == 0) m_database.deleteFromOMCRegistrationTable(client.socket);
    client.endLogin();
    _log_deb("the session of user <%s> on socket %d ended with the database away: the connection holds no login, "
             "and its registration rows move once the database takes them",
             userName.c_str(), client.socket);
    return true;
}

namespace {

// 30/1 updates of `records`, 30 to a message, to every card.
template <typename Send>
void sendDepartures(const std::vector<CHAT_DISPATCHER_DETAILS>& records, uint32_t serverValue, Send send)
{
    size_t next = 0;
    while (next < records.size()) {
        const size_t count = std::min(kChatRecordsPerMsg, records.size() - next);
        std::vector<char> out(kChatFullLen - (kChatRecordsPerMsg - count) * kChatRecordLen, 0);
        wire::Writer list(out.data(), out.size());
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), kGroupChat, 1, 0);
        list.raw32(kChatServerValue, serverValue);
        list.u8(kChatCount, static_cast<uint8_t>(count));
        list.bytes(kChatRecords, &records[next], count * kChatRecordLen);
        send(out);
        next += count;
    }
}

}  // namespace

void COMCMsgProcess::SendChatDispatcherDisconnected(int, const char* userName, uint32_t address)
{
    std::vector<CHAT_DISPATCHER_DETAILS> one(1);
    std::memset(&one[0], 0, sizeof(one[0]));
    one[0].address = address;
    one[0].present = 0;
    std::memcpy(one[0].userName, userName, strnlen(userName, USER_NAME_LEN - 1));
    sendDepartures(one, m_commonData.confServerData.serverValue, [this](const std::vector<char>& out) {
        send2AllCardsClients(out.data(), static_cast<uint16_t>(out.size()), -1);
    });
}

void COMCMsgProcess::SendChatDispatchersDisconnected(int socket)
{
    std::vector<CHAT_DISPATCHER_DETAILS> departed;
    m_database.GetDisconnectedChatDispatchers(socket, departed);
    for (CHAT_DISPATCHER_DETAILS& record : departed) record.present = 0;
    sendDepartures(departed, m_commonData.confServerData.serverValue, [this, socket](const std::vector<char>& out) {
        send2AllCardsClients(out.data(), static_cast<uint16_t>(out.size()), socket);
    });
}
