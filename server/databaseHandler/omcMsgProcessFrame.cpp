// Frame services of the processor: the gateways' clock, version reports and
// the server's own figures.
#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "serverRole.h"
#include "wexlMsgHeader.h"

namespace {

#pragma pack(push, 1)
// 5/0: the server's clock to a gateway.
struct GUTimeMsg {
    WEXLCHeader header;
    uint32_t time;  // big-endian seconds
};
#pragma pack(pop)
static_assert(sizeof(GUTimeMsg) == 12, "wire size");

GUTimeMsg clockMessage()
{
    GUTimeMsg message{};
    FillMsgHeader(message.header, MSG_GROUP_BOARD_CONTROL, 0, MSG_PEER_DA_OR_GU);
    message.time = htonl(GetTheTime());
    return message;
}

}  // namespace

// Builds the message once, so card clients and software-only clients get the same time.
void COMCMsgProcess::GUTimeUpdate()
{
    const GUTimeMsg message = clockMessage();
    send2AllCardsClients(reinterpret_cast<const char*>(&message), sizeof(message), -1);
    send2AllSWOnlyClients(reinterpret_cast<const char*>(&message), sizeof(message), -1);
}

// Sends the clock to a single socket instead of to the whole group.
void COMCMsgProcess::UpdateCardTime(int socket)
{
    const GUTimeMsg message = clockMessage();
    sendMessage(socket, reinterpret_cast<const char*>(&message), sizeof(message), false);
}

// Works in place: the write position never passes the read position. Removing '-' from "a-b-c"
// leaves "abc".
void COMCMsgProcess::removeChar(char* text, char c)
{
    if (text == nullptr) return;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in)
        if (*in != c) *out++ = *in;
    *out = '\0';
}
