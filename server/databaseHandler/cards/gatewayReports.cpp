// The GUs' versions report (11/21) in the layout of the client's release
// message version, framed in messages of at most 40/40/27/16 records.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "SqlFunctiond.h"
#include "log.h"
#include "msgGatewayReport.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr uint8_t kReportId = 21;

// A request is the head of its reply, up to the record counts: its check
// asks for 25 bytes, so all of it was received.
template <typename Msg>
constexpr size_t kRequestLen = offsetof(Msg, sentNum);
static_assert(kRequestLen<GUShortReportMsg> == 21 && kRequestLen<GUReportMsg> == 21 &&
                  kRequestLen<GUReportMsg_Ver4Sub0> == 21 && kRequestLen<GUReportMsg_Ver4Sub2> == 21,
              "wire offset");
// So is the head before the records: a reply without records is the same in each.
static_assert(offsetof(GUShortReportMsg, cards) == offsetof(GUReportMsg, cards) &&
                  offsetof(GUShortReportMsg, cards) == offsetof(GUReportMsg_Ver4Sub0, cards) &&
                  offsetof(GUShortReportMsg, cards) == offsetof(GUReportMsg_Ver4Sub2, cards),
              "wire offset");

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
    for (Msg& msg : messages) {
        msg.request.result = static_cast<int8_t>(result);
        msg.request.msgSecNum = wire::Reader(request, kRequestLen<Msg>).raw32(offsetof(Msg, request.msgSecNum));
        msg.actualNum = htons(total);
        FillMsgHeader(msg.header, MSG_GROUP_INDICATIONS, kReportId, MSG_PEER_ACP);
        const size_t records = std::min<size_t>(ntohs(msg.sentNum), limit);
        const size_t length = sizeof(Msg) - (limit - records) * recordSize;
        sender.sendMessage(socket, reinterpret_cast<const char*>(&msg), static_cast<uint16_t>(length), false);
    }
}

// What sets the four layouts apart: the check, the dump, the report reader
// and the member that fills and sends; the rest is one body for all four.
template <typename Msg>
struct Layout {
    const char* name;  // the requesting method's, as the dump's prefix
    void (COMCMsgValidate::*validate)(char*, unsigned short);
    void (COMCMsgDump::*dump)(const Msg&, const char*) const;
    int (SqlFunctiond::*read)(std::vector<Msg>&, TerritorialResData&, unsigned short&);
    int (COMCMsgProcess::*fillAndSend)(int, std::vector<Msg>&, const char*);
};

const Layout<GUShortReportMsg> kShort{"GetShortGUVersionsReport", &COMCMsgValidate::ValidateGUShortReportMsg,
                                      &COMCMsgDump::DumpGUShortReportMsg, &SqlFunctiond::FillGUShortReportMsgVector,
                                      &COMCMsgProcess::FillAndSendGUShortReportMsgVector};
const Layout<GUReportMsg> kFull{"GetGUVersionsReport", &COMCMsgValidate::ValidateGUReportMsg,
                                &COMCMsgDump::DumpGUReportMsg, &SqlFunctiond::FillGUReportMsgVector,
                                &COMCMsgProcess::FillAndSendGUSReportMsgVector};
const Layout<GUReportMsg_Ver4Sub0> kVer4Sub0{"GetGUVer4Sub0Report", &COMCMsgValidate::ValidateGUReportVer4Sub0Msg,
                                             &COMCMsgDump::DumpGUReportVer4Sub0Msg,
                                             &SqlFunctiond::FillGUReportVer4Sub0MsgVector,
                                             &COMCMsgProcess::FillAndSendGUSVer4Sub0ReportMsgVector};
const Layout<GUReportMsg_Ver4Sub2> kVer4Sub2{"GetGUVer4Sub2Report", &COMCMsgValidate::ValidateGUReportVer4Sub2Msg,
                                             &COMCMsgDump::DumpGUReportVer4Sub2Msg,
                                             &SqlFunctiond::FillGUReportVer4Sub2MsgVector,
                                             &COMCMsgProcess::FillAndSendGUSVer4Sub2ReportMsgVector};

// Checks and logs the request, then runs the layout's fill-and-send with a
// fresh vector.
template <typename Msg>
int getReport(COMCMsgProcess& process, const Layout<Msg>& layout, int socket, char* message, unsigned short length)
{
    (static_cast<COMCMsgValidate&>(process).*layout.validate)(message, length);
    const auto request = requestCopy<Msg>(message, length);
    (static_cast<const COMCMsgDump&>(process).*layout.dump)(request, layout.name);
    std::vector<Msg> messages;
    return (process.*layout.fillAndSend)(socket, messages, message);
}

// Reads the report for the request's territory filter and sends it; the
// reader's result.
template <typename Msg>
int fillAndSend(COMCMsgSender& sender, SqlFunctiond& database, const Layout<Msg>& layout, int socket,
                std::vector<Msg>& messages, const char* request)
{
    TerritorialResData filter = filterOf<Msg>(request);
    unsigned short total = 0;
    const int result = (database.*layout.read)(messages, filter, total);
    sendReport(sender, socket, messages, request, result, total);
    return result;
}

}  // namespace

int COMCMsgProcess::HandleGetShortGUVersionsReport(ClientData& client, int socket, char* message,
                                                   unsigned short length)
{
    const uint16_t version = client.ACPMsgVer.version;
    if (version == 1) return GetShortGUVersionsReport(socket, message, length);
    if (version <= 3) return GetGUVersionsReport(socket, message, length);
    if (version <= 6) return GetGUVer4Sub0Report(socket, message, length);
    return GetGUVer4Sub2Report(socket, message, length);
}

int COMCMsgProcess::GetShortGUVersionsReport(int socket, char* message, unsigned short length)
{
    return getReport(*this, kShort, socket, message, length);
}

int COMCMsgProcess::GetGUVersionsReport(int socket, char* message, unsigned short length)
{
    return getReport(*this, kFull, socket, message, length);
}

int COMCMsgProcess::GetGUVer4Sub0Report(int socket, char* message, unsigned short length)
{
    return getReport(*this, kVer4Sub0, socket, message, length);
}

int COMCMsgProcess::GetGUVer4Sub2Report(int socket, char* message, unsigned short length)
{
    return getReport(*this, kVer4Sub2, socket, message, length);
}

bool COMCMsgProcess::sendGUVersionsResult(int socket, const char* message, unsigned short length, int8_t result)
{
    if (length < kRequestLen<GUShortReportMsg>) return false;
    std::vector<GUShortReportMsg> head(1);
    std::memset(&head[0], 0, sizeof(head[0]));
    sendReport(*this, socket, head, message, result, 0);
    return true;
}

int COMCMsgProcess::FillAndSendGUShortReportMsgVector(int socket, std::vector<GUShortReportMsg>& messages,
                                                      const char* request)
{
    return fillAndSend(*this, m_database, kShort, socket, messages, request);
}

int COMCMsgProcess::FillAndSendGUSReportMsgVector(int socket, std::vector<GUReportMsg>& messages,
                                                  const char* request)
{
    return fillAndSend(*this, m_database, kFull, socket, messages, request);
}

int COMCMsgProcess::FillAndSendGUSVer4Sub0ReportMsgVector(int socket, std::vector<GUReportMsg_Ver4Sub0>& messages,
                                                          const char* request)
{
    return fillAndSend(*this, m_database, kVer4Sub0, socket, messages, request);
}

int COMCMsgProcess::FillAndSendGUSVer4Sub2ReportMsgVector(int socket, std::vector<GUReportMsg_Ver4Sub2>& messages,
                                                          const char* request)
{
    return fillAndSend(*this, m_database, kVer4Sub2, socket, messages, request);
}
