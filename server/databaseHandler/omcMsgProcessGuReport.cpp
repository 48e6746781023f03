// The GUs' versions report (11/21) in the layout of the client's release
// message version, framed in messages of at most 40/40/27/16 records.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "SqlFunctiond.h"
#include "log.h"
#include "msgGatewayReport.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// The four layouts answer under the same id, so the reply itself does not tell which layout it
// uses; that follows from the client's message version.
constexpr uint8_t kReportId = 21;

// A request is the head of its reply, up to the record counts: its check
// asks for 25 bytes, so all of it was received.
template <typename Msg>
constexpr size_t kRequestLen = offsetof(Msg, sentNum);
// The four layouts have to agree on the 21 bytes before sentNum. A field added there in one of
// them stops the build instead of shifting what clients read.
static_assert(kRequestLen<GUShortReportMsg> == 21 && kRequestLen<GUReportMsg> == 21 &&
                  kRequestLen<GUReportMsg_Ver4Sub0> == 21 && kRequestLen<GUReportMsg_Ver4Sub2> == 21,
              "wire offset");

// The reader is limited to the request head, so the filter must lie within those 21 bytes. The
// copy gives the database call an object of its own to work with.
template <typename Msg>
TerritorialResData filterOf(const char* request)
{
    TerritorialResData filter;
    wire::Reader(request, kRequestLen<Msg>).copy(offsetof(Msg, request.filter), &filter, sizeof(filter));
    return filter;
}

// The request as far as it was received, the rest zero.
template <typename Msg>
Msg requestCopy(const char* message, unsigned short length)
{
    // Serves the dump alone; the reply is built from the raw message. A message longer than the
    // layout is cut, a shorter one leaves zeros at the end.
    Msg request;
    std::memset(&request, 0, sizeof(request));
    std::memcpy(&request, message, std::min<size_t>(length, sizeof(request)));
    return request;
}

// Stamps each message of the vector for the requester and sends it with the
// length its record count gives.
template <typename Msg>
void sendReport(COMCMsgSender& sender, int socket, std::vector<Msg>& messages, const char* request, int result,
                unsigned short total)
{
    constexpr size_t limit = sizeof(Msg::cards) / sizeof(Msg::cards[0]);
    constexpr size_t recordSize = sizeof(Msg::cards[0]);
    // An empty vector sends nothing, so a client gets a reply without records only if the database
    // call put a message with a count of 0 into the vector.
    for (Msg& msg : messages) {
        msg.request.result = static_cast<int8_t>(result);
        // Copied without a byte swap, so the client gets back exactly the bytes it sent and can
        // match the reply to its request.
        msg.request.msgSecNum = wire::Reader(request, kRequestLen<Msg>).raw32(offsetof(Msg, request.msgSecNum));
        // Each message states the size of the whole report, while sentNum holds its own share.
        // With 100 records, the client can tell from a first message of 40 that more will follow.
        msg.actualNum = htons(total);
        FillMsgHeader(msg.header, MSG_GROUP_INDICATIONS, kReportId, MSG_PEER_ACP);
        // Capped at the size of the array, so that the subtraction in the next step cannot wrap
        // below zero.
        const size_t records = std::min<size_t>(ntohs(msg.sentNum), limit);
        // Cuts the unused records off the end: with room for 40 and 12 in use, 28 record sizes are
        // subtracted. This works as long as `cards` is the last member of the layout.
        const size_t length = sizeof(Msg) - (limit - records) * recordSize;
        sender.sendMessage(socket, reinterpret_cast<const char*>(&msg), static_cast<uint16_t>(length), false);
    }
}

}  // namespace

int COMCMsgProcess::HandleGetShortGUVersionsReport(ClientData& client, int socket, char* message,
                                                   unsigned short length)
{
    // The tests run in order, so version 1 gets the short layout, 2 and 3 the GUReportMsg (as does
    // 0), 4 to 6 the Ver4Sub0 layout, and 7 upwards the Ver4Sub2 layout. The version comes from
    // the connection, not from the request.
    const uint16_t version = client.ACPMsgVer.version;
    if (version == 1) return GetShortGUVersionsReport(socket, message, length);
    if (version <= 3) return GetGUVersionsReport(socket, message, length);
    if (version <= 6) return GetGUVer4Sub0Report(socket, message, length);
    return GetGUVer4Sub2Report(socket, message, length);
}

// Checks first, as the later steps read the head straight from the raw message. The vector belongs
// to this method and lives until the reply has been sent.
int COMCMsgProcess::GetShortGUVersionsReport(int socket, char* message, unsigned short length)
{
    ValidateGUShortReportMsg(message, length);
    const auto request = requestCopy<GUShortReportMsg>(message, length);
    DumpGUShortReportMsg(request, "GetShortGUVersionsReport");
    std::vector<GUShortReportMsg> messages;
    return FillAndSendGUShortReportMsgVector(socket, messages, message);
}

// The same steps for client versions 2 and 3.
int COMCMsgProcess::GetGUVersionsReport(int socket, char* message, unsigned short length)
{
    ValidateGUReportMsg(message, length);
    const auto request = requestCopy<GUReportMsg>(message, length);
    DumpGUReportMsg(request, "GetGUVersionsReport");
    std::vector<GUReportMsg> messages;
    return FillAndSendGUSReportMsgVector(socket, messages, message);
}

// The same steps for client versions 4 to 6.
int COMCMsgProcess::GetGUVer4Sub0Report(int socket, char* message, unsigned short length)
{
    ValidateGUReportVer4Sub0Msg(message, length);
    const auto request = requestCopy<GUReportMsg_Ver4Sub0>(message, length);
    DumpGUReportVer4Sub0Msg(request, "GetGUVer4Sub0Report");
    std::vector<GUReportMsg_Ver4Sub0> messages;
    return FillAndSendGUSVer4Sub0ReportMsgVector(socket, messages, message);
}

// The same steps for client versions from 7 upwards.
int COMCMsgProcess::GetGUVer4Sub2Report(int socket, char* message, unsigned short length)
{
    ValidateGUReportVer4Sub2Msg(message, length);
    const auto request = requestCopy<GUReportMsg_Ver4Sub2>(message, length);
    DumpGUReportVer4Sub2Msg(request, "GetGUVer4Sub2Report");
    std::vector<GUReportMsg_Ver4Sub2> messages;
    return FillAndSendGUSVer4Sub2ReportMsgVector(socket, messages, message);
}

// The database call fills the vector, cut into messages, and the total. Its result goes into each
// message and is returned as well, so a failure shows on both sides whenever there is a message to
// carry it.
int COMCMsgProcess::FillAndSendGUShortReportMsgVector(int socket, std::vector<GUShortReportMsg>& messages,
                                                      const char* request)
{
    TerritorialResData filter = filterOf<GUShortReportMsg>(request);
    unsigned short total = 0;
    const int result = m_database.FillGUShortReportMsgVector(messages, filter, total);
    sendReport(*this, socket, messages, request, result, total);
    return result;
}

// The type given to filterOf must be that of the vector, since the filter's offset is taken from
// it.
int COMCMsgProcess::FillAndSendGUSReportMsgVector(int socket, std::vector<GUReportMsg>& messages,
                                                  const char* request)
{
    TerritorialResData filter = filterOf<GUReportMsg>(request);
    unsigned short total = 0;
    const int result = m_database.FillGUReportMsgVector(messages, filter, total);
    sendReport(*this, socket, messages, request, result, total);
    return result;
}

int COMCMsgProcess::FillAndSendGUSVer4Sub0ReportMsgVector(int socket, std::vector<GUReportMsg_Ver4Sub0>& messages,
                                                          const char* request)
{
    TerritorialResData filter = filterOf<GUReportMsg_Ver4Sub0>(request);
    unsigned short total = 0;
    const int result = m_database.FillGUReportVer4Sub0MsgVector(messages, filter, total);
    sendReport(*this, socket, messages, request, result, total);
    return result;
}

int COMCMsgProcess::FillAndSendGUSVer4Sub2ReportMsgVector(int socket, std::vector<GUReportMsg_Ver4Sub2>& messages,
                                                          const char* request)
{
    TerritorialResData filter = filterOf<GUReportMsg_Ver4Sub2>(request);
    unsigned short total = 0;
    const int result = m_database.FillGUReportVer4Sub2MsgVector(messages, filter, total);
    sendReport(*this, socket, messages, request, result, total);
    return result;
}
