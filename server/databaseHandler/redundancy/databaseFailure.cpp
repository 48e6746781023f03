// The replies to requests that the database could not serve (its session
// was lost and could not be reopened, or was lost again on the second run):
// the request's own reply with its result for a database failure, so that a
// client in an outage is answered instead of waiting for its own time-out.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "CCommonData.h"
#include "ClientData.h"
#include "msgLogin.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr int8_t kDatabaseFailure = -2;

// 12/0: the request comes back with its result byte; a software-only
// position is answered by 26/1 with the result as a 16-bit word.
constexpr size_t kLoginResult = 130;
constexpr size_t kLoginMinimum = sizeof(UserLoginMsg);
static_assert(kLoginResult < kLoginMinimum, "the result lies in the checked length");
constexpr size_t kSwLoginReplyLen = 3910;
constexpr size_t kSwServer = 8;
constexpr size_t kSwResult = 12;
constexpr size_t kSwUserName = 3729;
constexpr size_t kSwUserNameLen = 16;

}  // namespace

bool COMCMsgProcess::answerDatabaseFailure(ClientData& client, char* message, unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) return false;
    const auto group = static_cast<uint8_t>(message[0]);
    const auto id = static_cast<uint8_t>(message[1]);
    // A logout has no reply; the login it ends ends here all the same, and
    // so does the earlier login a new one would have ended: a connection
    // never keeps the rights of a login its user gave up.
    if (group == MSG_GROUP_USER_LOGON && id == 1) return endLoginWithoutDatabase(client, message, length);
    if (group == MSG_GROUP_USER_LOGON && id == 0) endLoginWithoutDatabase(client, message, length);
    if (group != MSG_GROUP_USER_LOGON || id != 0)
        return answerDatabaseFailureLive(client, message, length) ||
               answerDatabaseFailureConfig(client, message, length) ||
               answerDatabaseFailureReleases(client, message, length);
    if (length < kLoginMinimum) return false;

    auto& login = *reinterpret_cast<UserLoginMsg*>(message);
    const uint8_t source = login.header.msgSrc;
    if (source == MSG_PEER_SW_ONLY_GU) {
        std::vector<char> reply(kSwLoginReplyLen, 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), MSG_GROUP_SW_ONLY_DISP, 1, source);
        wire::Writer out(reply.data(), reply.size());
        out.raw32(kSwServer, m_commonData.confServerData.serverValue);
        out.u16(kSwResult, static_cast<uint16_t>(static_cast<int16_t>(kDatabaseFailure)));
        out.bytes(kSwUserName, login.userName, strnlen(login.userName, std::min<size_t>(kSwUserNameLen, USER_NAME_LEN)));
        sendMessage(client.socket, reply.data(), static_cast<uint16_t>(reply.size()), false);
        return true;
    }
    // The reply is the request: its password never goes back.
    std::memset(login.password, 0, sizeof(login.password));
    wire::Writer(message, length).u8(kLoginResult, static_cast<uint8_t>(kDatabaseFailure));
    FillMsgHeader(login.header, MSG_GROUP_USER_LOGON, 0, source);
    sendMessage(client.socket, message, length, false);
    return true;
}
