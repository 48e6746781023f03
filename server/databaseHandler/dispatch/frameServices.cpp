// Frame services of the processor: the gateways' clock, version reports and
// the server's own figures.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgGatewayReport.h"
#include "omcMsgProcess.h"
#include "packageVersion.h"
#include "serverRole.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

#pragma pack(push, 1)
// 5/0: the server's clock to a gateway.
struct GUTimeMsg {
    WEXLCHeader header;
    uint32_t time;  // big-endian seconds
};
#pragma pack(pop)
// The struct is sent as raw bytes, so its size is the wire format: 8 bytes of header and 4 of
// time.
static_assert(sizeof(GUTimeMsg) == 12, "wire size");

// The name under which the installed version is looked up, so it has to match the package as
// installed.
constexpr const char* kPackageName = "feldrund-tpw-2600";
constexpr const char* kBuildDate = "Dec 16 2015";
constexpr const char* kBuildTime = "15:53:46";

// The version report: version and sub-version as the client wrote them.
constexpr size_t kReportVersion = 12;
// A 16-bit field, so a report must reach to byte 16 for both versions to be there.
constexpr size_t kReportSubVersion = 14;

// The build text fills its 20-byte field exactly; readers take it bounded.
void writeBuildText(char (&field)[20])
{
    // 11 characters, a space and 8 more make 20, which leaves no room for a terminating zero.
    std::string text = std::string(kBuildDate) + " " + kBuildTime;
    std::memset(field, 0, sizeof(field));
    // The min keeps a longer text from running past the field; a shorter one keeps the zeros set
    // above as its tail.
    std::memcpy(field, text.data(), std::min(text.size(), sizeof(field)));
}

// Builds the 5/0 message for both the broadcast and the single-card update, so the two cannot
// differ in form.
GUTimeMsg clockMessage()
{
    GUTimeMsg message{};
    FillMsgHeader(message.header, MSG_GROUP_BOARD_CONTROL, 0, MSG_PEER_DA_OR_GU);
    message.time = htonl(GetTheTime());
    return message;
}

}  // namespace

void COMCMsgProcess::GUTimeUpdate()
{
    // Built once before the sends, so every receiver of this round gets the same second.
    const GUTimeMsg message = clockMessage();
    send2AllCardsClients(reinterpret_cast<const char*>(&message), sizeof(message), -1);
    send2AllSWOnlyClients(reinterpret_cast<const char*>(&message), sizeof(message), -1);
}

// Sends the clock to one connection only, where GUTimeUpdate serves all cards and software-only
// positions.
void COMCMsgProcess::UpdateCardTime(int socket)
{
    const GUTimeMsg message = clockMessage();
    sendMessage(socket, reinterpret_cast<const char*>(&message), sizeof(message), false);
}

// Removes every c from the text in place. The write position never passes the read position, so no
// second buffer is needed: "a-b-c" without '-' becomes "abc". A null text is left alone.
void COMCMsgProcess::removeChar(char* text, char c)
{
    if (text == nullptr) return;
    char* out = text;
    for (const char* in = text; *in != '\0'; ++in)
        if (*in != c) *out++ = *in;
    *out = '\0';
}

// Records in the client record which message versions the sender speaks. The source byte and, for
// gateways and dispatchers, the message id choose the field; a combination that matches no branch
// changes nothing and still returns 0.
int COMCMsgProcess::HandleVersionReport(ClientData& client, char* message, unsigned short length)
{
    CheckVersionReportValidity(length);
    const auto* header = reinterpret_cast<const WEXLCHeader*>(message);
    const wire::Reader in(message, length);
    // Read without swapping because the administration branch below must see the value as it came.
    // On a little-endian host the bytes 00 02 read as 512 and ntohs makes 2 of them, while 02 00
    // already read as 2.
    const uint16_t version = in.raw16(kReportVersion);
    const uint16_t subVersion = in.raw16(kReportSubVersion);
    const uint8_t source = header->msgSrc;
    const uint8_t id = header->MsgID;
    if (source == MSG_PEER_DA_OR_GU && id == 24) {
        client.DAMsgVer = {ntohs(version), ntohs(subVersion)};
        TRACE_LOG(56, "COMCMsgProcess::HandleVersionReport version=%d", client.DAMsgVer.version);
    } else if (source == MSG_PEER_DA_OR_GU && id == 25) {
        client.ReportMsgVer = {ntohs(version), ntohs(subVersion)};
    } else if (source == MSG_PEER_SW_ONLY_GU && id == 25) {
        // A software-only position sends one report for both roles, so its version is stored in
        // both fields.
        client.ReportMsgVer = {ntohs(version), ntohs(subVersion)};
        client.DAMsgVer = client.ReportMsgVer;
    } else if (source == MSG_PEER_ACP || source == MSG_PEER_CONFIG_TOOL) {
        // Some tools send these two fields in their own byte order; version 2
        // or 3 read that way is taken as it came.
        if (version == 2 || version == 3)
            client.ACPMsgVer = {version, subVersion};
        else
            client.ACPMsgVer = {ntohs(version), ntohs(subVersion)};
    }
    return 0;
}

// Fills in the version of the package installed on this host, looked up anew at each call, and the
// fixed build text.
void COMCMsgProcess::FillOMCRPMVersion(VersionData& data)
{
    // The whole field goes out on the wire, so it is zeroed first to leave no old bytes behind the
    // text.
    std::memset(data.version, 0, sizeof(data.version));
    const std::string installed = installedPackageVersion(kPackageName);
    // Cuts a version longer than the field and still terminates it, unlike the build text.
    std::snprintf(data.version, sizeof(data.version), "%s", installed.c_str());
    writeBuildText(data.build);
}

// Gives a fixed version text, where FillOMCRPMVersion looks up the installed package; the build
// text is the same in both.
void COMCMsgProcess::FillOMCVersion(VersionData& data)
{
    std::snprintf(data.version, sizeof(data.version), "%s", "4.8");
    writeBuildText(data.build);
}

int COMCMsgProcess::HandleGetServerPerformance(int socket, char*, unsigned short)
{
    // Zeroed as a whole, so a field that nothing below fills goes out as 0.
    ServerPerformanceMsg reply{};
    FillMsgHeader(reply.header, MSG_GROUP_BOARD_STATISTICS, 7, MSG_PEER_ACP);
    m_performanceMonitor.fillOMCPerfomanceMsg(&reply.performance);
    reply.performance.connectedOmcClients = htonl(static_cast<uint32_t>(getConnectedOmcClientsNum()));
    const int cards = m_database.countConnectedCards();
    // A negative count is sent as 0; converted as it is, -1 would reach the client as 4294967295.
    reply.performance.connectedCards = htonl(static_cast<uint32_t>(cards < 0 ? 0 : cards));
    FillOMCRPMVersion(reply.versions);
    sendMessage(socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    return 0;
}

int COMCMsgProcess::HandleBandwidthUsageReport(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBandwidthUsageReport(length) (the check of its row).
    const auto& report = *reinterpret_cast<const BandwidthUsageReport*>(message);
    // Comes before the checks, so a report that is then not stored is dumped as well.
    DumpBandwidthUsageReport(report);
    // A card reports its own usage; a report under another card's id is not stored.
    if (!reportsOwnCard(client, message, ntohs(report.boardId))) return 0;
    // A report refused here or above still returns 0: not storing it does not count as failed
    // handling.
    if (!admitHistoryReport(client, message)) return 0;
    // The report is handed over as it came, its numbers still in network byte order.
    m_database.insertBandwidthUsageToDataBase(report);
    return 0;
}

// Fills the server's own part of the system report. Only the seconds since start are converted
// here; the load figures are stored just as the monitor returns them.
void COMCMsgProcess::fillFeldrundData(FeldrundData& data)
{
    TRACE_LOG(50, "COMCMsgProcess::fillFeldrundData begin");
    data.totalCpu = m_performanceMonitor.getTotalCPU();
    data.totalMemory = m_performanceMonitor.getTotalMemory();
    data.procCpu = m_performanceMonitor.getProcCPU();
    data.procMemory = m_performanceMonitor.getProcMemory();
    FillOMCRPMVersion(data.versions);
    data.secondsSinceStart = htonl(m_performanceMonitor.getTimeSinceLastOMCReboot());
    TRACE_LOG(50, "COMCMsgProcess::fillFeldrundData end");
}

// Fills the connection part of the system report from the database alone; each call writes
// straight into the fields of the reply.
void COMCMsgProcess::fillConResourcesInfo(ConResourcesInfo& info)
{
    TRACE_LOG(50, "COMCMsgProcess::fillConResourcesInfo begin");
    m_database.getConnNumArr(info.totalCurrConnNum, info.totalLastDayConnNum, info.currConnNumArr,
                             info.lastDayConnNumArr, info.lastDayDisconNumArr);
    m_database.getLoggedInUsers(info.daUsers, info.remoteDaUsers, info.acpUsers);
    m_database.getTotalGUsNum(info.totalGUs);
    m_database.getOnlineGUsNum(info.onlineGUs);
    TRACE_LOG(50, "COMCMsgProcess::fillConResourcesInfo end");
}

// Answers with the id it was asked with. Only id 12 gets the connection and server parts; for
// another id they stay zero, and the message keeps its full size, with the time and the bandwidth
// texts filled in.
int COMCMsgProcess::HandleSystemPerfomanceMsg(ClientData& client, char*, unsigned short, unsigned char id)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleSystemPerfomanceMsg begin");
    SystemPerformanceMsg reply{};
    FillMsgHeader(reply.header, MSG_GROUP_BOARD_STATISTICS, id, MSG_PEER_ACP);
    reply.time = htonl(GetTheTime());
    if (id == 12) {
        fillConResourcesInfo(reply.connections);
        fillFeldrundData(reply.server);
    }
    m_performanceMonitor.getBandwidthData(reply.received, reply.sent);
    // The monitor leaves the texts unterminated when they fill the field.
    reply.received[sizeof(reply.received) - 1] = '\0';
    // Overwrites the last byte, so a text that fills the field loses its final character but can
    // be read as a string.
    reply.sent[sizeof(reply.sent) - 1] = '\0';
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    TRACE_LOG(50, "COMCMsgProcess::HandleSystemPerfomanceMsg end");
    return 0;
}

int COMCMsgProcess::HandleReloadLimits()
{
    m_database.LoadLimitDefinitions(m_commonData);
    return 0;
}

int COMCMsgProcess::dumpCardMap()
{
    dumpAllCardsMap(m_commonData.cardMap);
    return 0;
}

int COMCMsgProcess::dumpConferenceIDMap()
{
    dumpConferenceMap(m_commonData.conferenceMap);
    return 0;
}

// Copies the map under its lock and dumps the copy, so the lock is not held while the dump runs.
int COMCMsgProcess::dumpClientMap()
{
    std::map<int, ClientData> clients;
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        // The lock is a timed one and may not be obtained. The copy then stays empty, so a dump
        // without clients does not prove that none are connected.
        if (guard.owns()) clients = m_commonData.clientMap;
    }
    dumpAllClientMap(clients);
    return 0;
}

int COMCMsgProcess::dumpResMap()
{
    dumpAllResourcesMap(m_commonData.resourceMap);
    return 0;
}
