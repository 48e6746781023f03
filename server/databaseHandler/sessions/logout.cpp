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
constexpr size_t kUserName = 8;
constexpr size_t kUserNameLen = 15;
constexpr size_t kUserNameEnd = kUserName + kUserNameLen;
constexpr size_t kChatServerValue = 8;
constexpr size_t kChatCount = 28;
constexpr size_t kChatRecords = 29;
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
    const std::string named = in.text(kUserName, kUserNameLen);
    TRACE_LOG(50, "COMCMsgHandler::HandleUserLogout {%s} LogoutMsg", named.c_str());
    if (kind == ClientData::kNoLogin) {
        // A workstation card's logout of a dispatcher it named: her row on
        // this connection goes, and she is no longer the card's.
        try {
            m_database.userLogOut(named, client.socket);
        } catch (const Cerror& e) {
            HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        }
        if (cardHoldsUserRow(client, named)) client.reportedUser.clearUserData();
        m_performanceMonitor.incLogout(true, m_operationStart);
        return 0;
    }
    // A logout ends the login this connection holds, and only when it names
    // that login's user: another user's login, here or anywhere, is never
    // ended, announced or raised an alarm for by naming it.
    const std::string own = client.sessionUserName();
    if (own.empty() || sessionKey(named) != sessionKey(own)) {
        logAccessRefusal(client, kSourceName, __LINE__,
                         "logout from %s socket %d names user <%s>, not the login it holds (<%s>): nothing done",
                         dottedAddress(client.clientIp).c_str(), client.socket, named.c_str(), own.c_str());
        return 0;
    }
    // A remote DA's own logout (the message flagged as one) ends its login
    // as any other: the connection keeps no right of a login without a user.
    TRACE_LOG(56, "usrLogout->oldMsg.msgHeader.msgSrc =%d, pLoginMsg->dispConInfo.remoteDaFlag=%d", kind,
              in.u8(kRemoteDaFlag));
    endLoginOf(client, LoginEnd::Logout);
    m_performanceMonitor.incLogout(true, m_operationStart);
    return 0;
}

bool COMCMsgProcess::endLoginWithoutDatabase(ClientData& client, const char* message, unsigned short length)
{
    const uint8_t kind = client.loginKind;
    if (kind == ClientData::kNoLogin) return false;
    const bool logout = length >= 2 && static_cast<uint8_t>(message[0]) == MSG_GROUP_USER_LOGON && message[1] == 1;
    const std::string userName = client.sessionUserName();
    // A logout ends only the login it names, as with the database there
    // (a remote DA's flagged one too); naming another user does nothing.
    if (logout) {
        const std::string named = wire::Reader(message, length).text(kUserName, kUserNameLen);
        if (userName.empty() || sessionKey(named) != sessionKey(userName)) return false;
    }
    // The cards were told of a remote DA's arrival (not of a recorder's):
    // they are told once that it left, as by any other end of its login.
    const bool arrivalTold = kind == MSG_PEER_DA_OR_GU && !client.remoteDaUser.empty() && !client.daRecorder;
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
    // Needs no database. The ended record names no remote DA any more, so
    // the connection's later end does not tell it again.
    if (arrivalTold) SendChatDispatcherDisconnected(client.socket, userName.c_str(), client.daPcAddress);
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
