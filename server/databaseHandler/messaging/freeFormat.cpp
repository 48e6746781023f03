// Free-format texts between positions (10/4): routed to one receiver, to
// every position of one kind, or answered by the server with a report.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "WexlUserDetails.h"
#include "accessTable.h"
#include "log.h"
#include "msgConnection.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// The text follows the fixed part, so this is also the offset at which the report of an answer
// begins.
constexpr size_t kFixed = sizeof(FreeFormatMsg);
constexpr size_t kAnswerCapacity = 4076;
constexpr size_t kReportCapacity = 4000;  // what the report writers fill at most
// A longer name is cut to these 16 bytes in the copy, while the field itself is larger or equal
// and is filled over its whole size first.
constexpr size_t kUserNameShown = 16;     // of a broadcast copy's receiver name

constexpr size_t kReceiverAt = offsetof(FreeFormatMsg, receiver);
// An offset in the message is the start of the receiver block plus the field's place inside it, so
// moving a field in either struct moves these values.
constexpr size_t kReceiverType = kReceiverAt + offsetof(sFreeFormatMsgAddress, appType);
constexpr size_t kReceiverId = kReceiverAt + offsetof(sFreeFormatMsgAddress, id);
constexpr size_t kReceiverIp = kReceiverAt + offsetof(sFreeFormatMsgAddress, ip);
constexpr size_t kReceiverName = kReceiverAt + offsetof(sFreeFormatMsgAddress, userName);
constexpr size_t kReceiverNameSize = sizeof(sFreeFormatMsgAddress::userName);
constexpr size_t kCommandGroup = offsetof(FreeFormatMsg, command);
constexpr size_t kCommandType = offsetof(FreeFormatMsg, command2);
constexpr size_t kTextLength = offsetof(FreeFormatMsg, buffLength);
// The positions belong to the wire format. A struct change that shifts a field stops the build
// here, before a message with displaced fields can be sent.
static_assert(kReceiverType == 39 && kReceiverId == 40 && kReceiverIp == 46 && kReceiverName == 50, "wire offset");
static_assert(kCommandGroup == 70 && kCommandType == 72 && kTextLength == 74 && kFixed == 76, "wire offset");

// Re-heads the message for its receiver: group and id kept, destination the
// receiver's application type.
void headForReceiver(char* message, const wire::Reader& in)
{
    // Only the header is rewritten here. The receiver block and the text stay as sent, and a
    // broadcast changes the receiver block for each copy later.
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, in.u8(kReceiverType));
}

}  // namespace

// Chooses the road by the command pair: group 0 is a question the server answers with a report,
// 1/6 goes to every position of a kind, and any other pair, 1/5 for instance, goes to the one
// receiver named. The check has to come before the copy, which takes the fixed 76 bytes whatever
// `length` says.
int COMCMsgProcess::HandleFreeFormatMsg(ClientData& client, char* message, unsigned short length)
{
    ValidateFreeFormatMsg(message, length);
    // The copy serves the dump and the report; the two sending roads work on the received buffer
    // in place.
    FreeFormatMsg fixed;
    std::memcpy(&fixed, message, kFixed);
    DumpFreeFormatMsg(fixed);
    const wire::Reader in(message, length);
    const uint16_t group = in.u16(kCommandGroup);
    const uint16_t type = in.u16(kCommandType);
    if (group == 0) return HandleFreeFormatMsg(client, fixed, length);
    if (group == 1 && type == 6) return BroadcastFreeFormatMsg(client, message, length);
    return ForwardFreeFormatMsg(client, message, length);
}

// Sends the received buffer on, re-headed, to the receiver its application type selects: by
// resource id for the card kinds, by user name and address for the client kinds. A receiver that
// is not online is only logged and the result is still 0, so the sender is not told.
int COMCMsgProcess::ForwardFreeFormatMsg(ClientData&, char* message, unsigned short length)
{
    const wire::Reader in(message, length);
    headForReceiver(message, in);
    const uint8_t type = in.u8(kReceiverType);
    switch (type) {
    case MSG_PEER_DA_OR_GU:
    case 2: {
        const uint16_t resId = in.raw16(kReceiverId);  // as carried on the wire, the resource map's key
        auto res = m_commonData.resourceMap.find(resId);
        // A resource can be known and yet have no card, or a card without a connection (negative
        // socket). All of these count as offline.
        if (res == m_commonData.resourceMap.end() || res->second.card == nullptr || res->second.card->socket < 0) {
            TRACE_LOG(55, "COMCMsgProcess::ForwardFreeFormatMsg Destination unknow/not online!");
            return 0;
        }
        sendMessage(res->second.card->socket, message, length, false);
        return 0;
    }
    case MSG_PEER_CONFIG_TOOL:
    case MSG_PEER_ACP: {
        const std::string userName = in.text(kReceiverName, kReceiverNameSize);
        // These are candidates only; the set is narrowed below before anything is sent.
        std::set<int> registered;
        m_database.getUsersByNameOrIP(userName, in.raw32(kReceiverIp), registered);
        // Only to logins given with a password: an administrator's of the
        // receiver's kind. A dispatcher has no such login: the text goes to
        // the dispatcher's logins and to the workstation card the dispatcher
        // sits at. A card naming anyone else hears nothing of it.
        bool dispatcher = false;
        // An empty name cannot point to a dispatcher, so the database is not asked and the
        // receiver's type alone decides.
        if (!userName.empty()) {
            WexlUserDetails user;
            user.setUserName(userName);
            // When the user cannot be read the flag stays false, and the logins are chosen by the
            // type in the message.
            dispatcher = m_database.FillUserDataOfOneUser(user) == 0 &&
                         accesstable::kindFitsUserType(MSG_PEER_DA_OR_GU, user.getUserType());
        }
        // For a dispatcher -1 is passed, since the type in the message (configuration tool or ACP)
        // is not the dispatcher's own kind.
        std::set<int> sockets = loginsAmong(registered, userName, dispatcher ? -1 : type);
        if (dispatcher)
            for (const int socket : registered)
                if (m_commonData.cardSockets.contains(socket)) sockets.insert(socket);
        send2AllSockSet(sockets, message, length);
        return 0;
    }
    default:
        TRACE_LOG(55, "COMCMsgProcess::ForwardFreeFormatMsg Cann't send ICQ to this destination!!!!");
        return 0;
    }
}

// Sends all copies out of the one received buffer, overwriting the receiver fields before each
// send, so sendMessage must be done with the bytes when it returns. The loops run over snapshots
// of the socket lists, and a type without a list is only logged.
int COMCMsgProcess::BroadcastFreeFormatMsg(ClientData& client, char* message, unsigned short length)
{
    wire::Writer out(message, length);
    headForReceiver(message, out);
    const uint8_t type = out.u8(kReceiverType);
    // Each copy names its own receiver.
    auto addressTo = [&](int socket, bool withName) {
        ClientData receiver;
        bool found = false;
        {
            // The entry is copied out so that the lock is let go before the send. If the lock is
            // not obtained, the copy still goes out, with address 0 and no name, as for a socket
            // the map does not hold.
            CTimedLockGuard guard(m_commonData.clientMapLock);
            if (guard.owns()) {
                auto entry = m_commonData.clientMap.find(socket);
                if (entry != m_commonData.clientMap.end()) {
                    receiver = entry->second;
                    found = true;
                }
            }
        }
        out.raw32(kReceiverIp, found ? receiver.clientIp : 0);
        if (withName) {
            // The buffer still holds the previous receiver's name. Without the fill, "abc" written
            // over "uvwxyz" would read "abcxyz".
            out.fill(kReceiverName, kReceiverNameSize);
            if (found) {
                const std::string& name = receiver.getUserName();
                out.bytes(kReceiverName, name.data(), std::min(name.size(), kUserNameShown));
            }
        }
        sendMessage(socket, message, length, false);
    };
    switch (type) {
    case MSG_PEER_DA_OR_GU:
    case 2:
        // The same id goes to every card, so it is written once ahead of the loop; only the
        // address differs between the copies.
        out.u16(kReceiverId, 0xFFFF);
        for (int socket : m_commonData.cardSockets.snapshot()) {
            auto card = m_commonData.cardsBySocket.find(socket);
            // A socket in the snapshot may have no entry in the card map. Its copy is sent all the
            // same, with address 0.
            out.raw32(kReceiverIp, card != m_commonData.cardsBySocket.end() ? card->second->cardIp : 0);
            sendMessage(socket, message, length, false);
        }
        return 0;
    case MSG_PEER_ACP:
        // The sender's own socket is left out, so that the text does not come back to the position
        // that wrote it.
        for (int socket : m_commonData.acpClientSockets.snapshot())
            if (socket != client.socket) addressTo(socket, true);
        return 0;
    case MSG_PEER_CONFIG_TOOL:
        for (int socket : m_commonData.configMakerSockets.snapshot())
            if (socket != client.socket) addressTo(socket, true);
        return 0;
    default:
        TRACE_LOG(55, "COMCMsgProcess::ForwardFreeFormatMsg Cann't send ICQ to this destination!!!!");
        return 0;
    }
}

// Answers the asking socket with the users' status (type 0) or the SIP servers' status (type 1);
// another type is logged and gets no answer.
int COMCMsgProcess::HandleFreeFormatMsg(ClientData& client, const FreeFormatMsg& request, unsigned short length)
{
    const uint16_t type = ntohs(request.command2);
    // Zeroed and one byte longer than the writers fill, so that a report of the full 4000 bytes
    // still ends in a NUL.
    std::vector<char> report(kReportCapacity + 1, 0);
    if (type == 0) {
        m_database.getUsersStatus(report.data(), client.clientVersion);
    } else if (type == 1) {
        m_database.getSIPServersStatus(report.data(), client.clientVersion);
    } else {
        TRACE_LOG(55, "COMCMsgProcess::HandleFreeFormatMsg \t  \t\twrong command %d", type);
        return 0;
    }
    // The answer is as long as the request plus the report and its NUL: a
    // request that carries text leaves the report only the room after it.
    size_t reportLength = strnlen(report.data(), kReportCapacity);
    const size_t requestLength = length;
    // The sizes are unsigned, so the test keeps a request of 4075 bytes or more from wrapping
    // round to a huge room. A bare request of 76 bytes leaves 4076 - 76 - 1 = 3999.
    const size_t room = requestLength + 1 < kAnswerCapacity ? kAnswerCapacity - requestLength - 1 : 0;
    // The last bound covers the write itself, which starts at byte 76 whatever the request's
    // length: 76 + 3999 leaves the final byte for the NUL.
    reportLength = std::min({reportLength, room, kAnswerCapacity - kFixed - 1});
    // A 76-byte request with a 100-byte report gives 177. The cap takes effect only for a request
    // of 4076 bytes or more.
    const size_t answerLength = std::min(requestLength + reportLength + 1, kAnswerCapacity);

    std::vector<char> answer(kAnswerCapacity, 0);
    auto* header = reinterpret_cast<WEXLCHeader*>(answer.data());
    FillMsgHeader(*header, request.header.groupID, request.header.MsgID, request.header.msgSrc);
    wire::Writer out(answer.data(), answer.size());
    // Both command fields are still in wire order in the copied request, so they are written raw,
    // unlike the length below, which is a host value.
    out.raw16(kCommandGroup, request.command);
    out.raw16(kCommandType, request.command2);
    out.bytes(kFixed, report.data(), reportLength);
    // The field counts the whole answer, header and NUL included, not the report alone.
    out.u16(kTextLength, static_cast<uint16_t>(answerLength));
    sendMessage(client.socket, answer.data(), static_cast<uint16_t>(answerLength), false);
    return 0;
}
