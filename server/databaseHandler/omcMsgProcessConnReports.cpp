// Single connection and disconnection reports of gateways (0/10, 0/11, 0/13):
// the live model, the active-connection rows, the territory alarms, the
// drawer-plan tracker and the clients.
#include <arpa/inet.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "connectionRules.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "COMCPerformanceMonitor.h"
#include "sharedHelpers.h"
#include "serverRole.h"
#include "wexlMsgHeader.h"

namespace {
constexpr const char* kSourceName = "omcMsgProcessConnReports.cpp";

// Bytes 0 to 18, so the last one is the result byte of a connect report. Time fits in this form
// (bytes 13 to 16), while the user at byte 19 does not.
constexpr unsigned kShortReport = 19;
constexpr unsigned kLongReport = 67;
// Only bytes up to 179 are filled for a refusal, the rest of the command stays zero.
constexpr unsigned kDisconCommandLen = 233;

// Copied byte by byte because fields sit at odd offsets such as 51, where a cast pointer would be
// misaligned. Nothing is swapped, so callers apply ntohs only for logs and database calls.
uint16_t rd16(const char* m, size_t at)
{
    uint16_t v;
    std::memcpy(&v, m + at, 2);
    return v;  // wire order, as the model keys ids
}
uint32_t rd32(const char* m, size_t at)
{
    uint32_t v;
    std::memcpy(&v, m + at, 4);
    return v;
}
// Values are stored as they come: ids and times must already be in wire order when they get here.
void wr16(char* m, size_t at, uint16_t v) { std::memcpy(m + at, &v, 2); }
void wr32(char* m, size_t at, uint32_t v) { std::memcpy(m + at, &v, 4); }
// Byte 2 is this server as the source, byte 3 the receiver.
void header(char* m, uint8_t group, uint8_t id, uint8_t dest)
{
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(m), group, id, dest);
}

// The report's user name, at most 15 characters; empty for the short form.
std::string reportUser(const char* m, unsigned length, size_t at)
{
    // The whole 16-byte field must be there. With the user at byte 19 that means a length of 35 or
    // more, so a 19-byte report gives an empty name.
    if (length < at + 16) return std::string();
    return std::string(m + at, strnlen(m + at, 15));
}

// Index 0 stands for the resource itself and gives the bare name. Another index adds its alias, as
// in "name, alias", and one without an alias falls back to the bare name.
std::string displayName(const ResRecExt& res, uint8_t index)
{
    std::string name(res.resName, strnlen(res.resName, sizeof(res.resName)));
    if (index != 0) {
        auto alias = res.logicalIndexes.find(index);
        if (alias != res.logicalIndexes.end()) name += ", " + alias->second;
    }
    return name;
}
}  // namespace

// A card reports the connections of its own resources: a report (0/10, 0/11,
// 0/13, both ends at bytes 8 and 10) with neither end on the sender's card is
// logged and dropped.
bool COMCMsgProcess::namesOwnEnd(const ClientData& client, const char* message)
{
    CardData* own = senderCard(client);
    // One matching end is enough, since a card may report a connection to a resource on another
    // card. The ids go in unswapped.
    if (ownResource(own, rd16(message, 8)) != nullptr || ownResource(own, rd16(message, 10)) != nullptr) return true;
    logForeignRecords(client, own, message, 1);
    return false;
}

// --- 0/10 ---

int COMCMsgProcess::HandleConnectReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleConnectReport socket=%d", client.socket);
    ValidateConDisconOMCReportMsg(message, length);
    if (!namesOwnEnd(client, message)) return 0;
    // For senders at report version 1 or lower both side bytes are set to 1, the same default a
    // short report gets. The change is made in the message itself, so the model and the forwarded
    // copies agree. The length check is needed because a short report ends before byte 38.
    if (client.ReportMsgVer.version <= 1 && length >= kLongReport) {
        message[38] = 1;
        message[39] = 1;
    }
    bool pass = true;
    bool radioPair = false;
    const uint8_t result = static_cast<uint8_t>(message[18]);
    if (result == 0) {
        // Gives 0 for accepted, 10 for accepted with both ends of type 0 or 9, and a negative code
        // for refused. It has to run before header() below, which overwrites the sender's byte 2
        // that it reads.
        const int r = HandleConOMCReport(client, message, length);
        pass = r == 0;
        radioPair = r == 10;
        if (pass || radioPair) {
            header(message, MSG_GROUP_RADIO_INTERCOM, 10, MSG_PEER_DA_OR_GU);
            if (radioPair) {
                // Cards read the long form; a short report goes out with its
                // tail zeroed and both side bytes at their default.
                char full[kLongReport] = {};
                std::memcpy(full, message, std::min<unsigned>(length, kLongReport));
                if (length < kLongReport) {
                    full[38] = 1;
                    full[39] = 1;
                }
                send2AllCardsClients(full, kLongReport, -1);
                send2AllSWOnlyClients(full, kLongReport, -1);
            }
            // Cards and ACPs need different receiver bytes, so the header is filled again. The
            // card copy was taken before this, and the ACPs get the report in the length it
            // arrived in.
            header(message, MSG_GROUP_RADIO_INTERCOM, 10, MSG_PEER_ACP);
            send2AllACPs(message, length, -1);
        }
        TRACE_LOG(55, "COMCMsgProcess::HandleConnectReport res1=%d res2=%d contype=%d", ntohs(rd16(message, 8)),
                  ntohs(rd16(message, 10)), static_cast<uint8_t>(message[12]));
    }
    uint8_t phase = 0;
    // The tracker hears of connections only while the plan is in its connecting phase. It is given
    // the sender's own result byte, so failed attempts are passed on as well.
    if (m_commonData.drawerPlan.phase(phase) && phase == CDrawerPlan::Connecting) {
        const uint8_t srcIx = length >= kLongReport ? static_cast<uint8_t>(message[35]) : 0;
        const uint8_t dstIx = length >= kLongReport ? static_cast<uint8_t>(message[36]) : 0;
        m_commonData.drawerPlan.conReport(rd16(message, 8), srcIx, rd16(message, 10), dstIx,
                                          static_cast<uint8_t>(message[12]), static_cast<char>(result));
    }
    m_performanceMonitor.incConnect(pass || radioPair, m_operationStart);
    TRACE_LOG(50, "COMCMsgProcess::HandleConnectReport socket=%d Completed", client.socket);
    return 0;
}

// Checks come first, and each refusal returns before the branches that change connections: -3 for
// an unknown resource or logical index, -9 when the source card is missing or not online, and the
// rules' own negative code otherwise. An accepted report returns 0 or 10.
int COMCMsgProcess::HandleConOMCReport(ClientData& client, char* message, unsigned short length)
{
    const bool longForm = length >= kLongReport;
    const uint16_t srcId = rd16(message, 8);
    const uint16_t dstId = rd16(message, 10);
    const uint8_t conType = static_cast<uint8_t>(message[12]);
    const uint32_t startTime = rd32(message, 13);
    const std::string user = reportUser(message, length, 19);
    const uint8_t srcIx = longForm ? static_cast<uint8_t>(message[35]) : 0;
    const uint8_t dstIx = longForm ? static_cast<uint8_t>(message[36]) : 0;

    ResourceMap& resources = m_commonData.resourceMap;
    ResourceMap::iterator src;
    ResourceMap::iterator dst;
    if (!findResourceIter(resources, srcId, src, 0) || !findResourceIter(resources, dstId, dst, 0)) {
        TRACE_LOG(51, "COMCMsgProcess::HandleConOMCReport : Error ERROR_UNKNOWN_RESOURCE");
        return -3;
    }
    // Index 0 means no logical index and needs no lookup. A short report has 0 for both ends, so
    // it passes here.
    if ((srcIx != 0 && !checkIfLgclIndexExists(src, srcIx)) || (dstIx != 0 && !checkIfLgclIndexExists(dst, dstIx))) {
        TRACE_LOG(51, "COMCMsgProcess::HandleConnect - Error logical index doesn't exists ERROR_UNKNOWN_RESOURCE");
        return -3;
    }
    ResRecExt& source = src->second;
    ResRecExt& destination = dst->second;
    // Only the source needs an online card. The destination's card is not tested here, which is
    // why raiseTerritoryAlarm checks both pointers again.
    if (source.card == nullptr || source.card->onlineStatus != 1) {
        TRACE_LOG(51, "COMCMsgProcess::HandleConOMCReport : Error ERROR_RESOURCE_DISCONNECTED");
        return -9;
    }
    const int valid = checkIfConnectionIsValid(source, srcIx, destination, dstIx, resources, conType);
    if (valid < 0) {
        // The rules refuse it: the gateway is told to undo it.
        char discon[kDisconCommandLen] = {};
        header(discon, MSG_GROUP_RADIO_INTERCOM, 0, MSG_PEER_DA_OR_GU);
        discon[10] = 1;
        // Each end has the same block, the second 84 bytes after the first: id at 11 and 95,
        // device type at 82 and 166, logical index at 89 and 173. Keep the pairs in step when a
        // field is added.
        wr16(discon, 11, srcId);
        discon[82] = static_cast<char>(source.deviceType);
        discon[89] = static_cast<char>(srcIx);
        wr16(discon, 95, dstId);
        discon[166] = static_cast<char>(destination.deviceType);
        discon[173] = static_cast<char>(dstIx);
        discon[179] = 1;
        TRACE_LOG(56, "COMCMsgProcess::FillDisconMsg resId:%d Ix:%d to resId:%d Ix:%d", ntohs(srcId), srcIx,
                  ntohs(dstId), dstIx);
        // Only the gateway that sent the report gets the command. Returning the negative code then
        // keeps the caller from forwarding the connection.
        sendMessage(client.socket, discon, kDisconCommandLen, false);
        TRACE_LOG(51, "COMCMsgProcess::HandleConOMCReport Invalid connection");
        return valid;
    }

    // Each end keys a connection by the far end and then by its own index. For resource 5 index 0
    // connected to resource 7 index 2, the source holds {{7, 2}, 0} and the destination {{5, 0},
    // 2}.
    const ConKey key{{dstId, dstIx}, srcIx};
    auto known = source.connections.find(key);
    // Three cases follow. A connection held as type 1 and now reported as another type is removed
    // as a conference and added again with the new type. An unknown one of type 1 is added as a
    // conference. Everything else is written as two mirrored entries, including a type 1
    // connection that is already known and reported again.
    if (known != source.connections.end() && known->second.conType == 1 && conType != 1) {
        // The removal is stamped with the server's current time, put in wire order like the times
        // taken from reports. The entry added afterwards carries the start time of the report.
        removeConferenceConnection(srcId, dstId, 1, static_cast<uint16_t>(m_database.GetUserIdbyName(user.c_str())),
                                   htonl(GetTheTime()));
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport: removeConferenceConnection sourceId=%d,destinationId=%d,conType=%d",
                  ntohs(srcId), ntohs(dstId), conType);
        addConferenceConnection(srcId, dstId, conType, user.c_str(), startTime);
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport: addConferenceConnection sourceId=%d,destinationId=%d,conType=%d",
                  ntohs(srcId), ntohs(dstId), conType);
    } else if (known == source.connections.end() && conType == 1) {
        addConferenceConnection(srcId, dstId, 1, user.c_str(), startTime);
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport: sourceId=%d,destinationId=%d,conType=%d", ntohs(srcId),
                  ntohs(dstId), conType);
    } else {
        // Fields beyond the short form get defaults: 1 for both sides, 0 for the others. Reading
        // them without the length check would run past a 19-byte report.
        const char sideA = longForm ? message[38] : 1;
        const char sideB = longForm ? message[39] : 1;
        const uint8_t mcast = longForm ? static_cast<uint8_t>(message[42]) : 0;
        const uint32_t v1 = longForm ? rd32(message, 43) : 0;
        const uint32_t v2 = longForm ? rd32(message, 47) : 0;
        const uint16_t v16 = longForm ? rd16(message, 51) : 0;
        // A connection already known keeps the user stored with it.
        auto keptUser = [&](const ResRecExt& end, const ConKey& k) {
            // A stored entry with an empty user counts as having none, so the report's user fills
            // it in.
            auto found = end.connections.find(k);
            if (found == end.connections.end() || found->second.userId[0] == '\0') return user;
            return std::string(found->second.userId, strnlen(found->second.userId, sizeof(found->second.userId)));
        };
        // Both users are looked up before the first insert, so neither lookup can find an entry
        // written by this same report.
        const std::string srcUser = keptUser(source, key);
        const std::string dstUser = keptUser(destination, ConKey{{srcId, srcIx}, dstIx});
        // Still the source byte set by the sender, because the caller rewrites the header only
        // after this method has returned.
        const uint8_t from = static_cast<uint8_t>(message[2]);
        insertConnection(source, destination, conType, m_database, srcUser.c_str(), startTime, srcIx, dstIx, sideA,
                         sideB, mcast, v1, v2, v16, from);
        // The mirror entry: ends, indexes and side bytes trade places, while type, start time and
        // the remaining values stay the same. Both inserts must change together, as disconnects
        // also remove the two directions separately.
        insertConnection(destination, source, conType, m_database, dstUser.c_str(), startTime, dstIx, srcIx, sideB,
                         sideA, mcast, v1, v2, v16, from);
    }

    // The model changed: an alarm that cannot be raised must not stop the forward.
    try {
        raiseTerritoryAlarm(source, srcIx, destination, dstIx, user);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    // The code 10 makes the caller send the report to cards and software-only clients too. Types 0
    // and 9 give 10, types 0 and 1 give 0.
    const auto radioKind = [](const ResRecExt& r) { return r.deviceType == 0 || r.deviceType == 9; };
    return radioKind(source) && radioKind(destination) ? 10 : 0;
}

// Compares the two cards' territories from the widest level down and raises at most one alarm, for
// the first level that differs. Cards that differ in both region and county raise only 76. Cards
// equal in region, county and agency raise nothing, and neither does a pair where one end has no
// card.
void COMCMsgProcess::raiseTerritoryAlarm(const ResRecExt& source, uint8_t srcIx, const ResRecExt& destination,
                                         uint8_t dstIx, const std::string& user)
{
    if (source.card == nullptr || destination.card == nullptr) return;
    const TerritorialResData& a = source.card->territory;
    const TerritorialResData& b = destination.card->territory;
    int code = 0;
    const char* format = nullptr;
    char first[64] = {};
    char second[64] = {};
    // A lookup that finds nothing answers "N/A": the name keeps its start
    // value then ("NA" for a region, empty otherwise).
    auto lookup = [](char* to, size_t size, const char* start, auto&& find) {
        char found[64] = {};
        find(found, sizeof(found));
        std::snprintf(to, size, "%s", (found[0] == '\0' || std::strcmp(found, "N/A") == 0) ? start : found);
    };
    if (a.regionID != b.regionID) {
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport connection made between different regions");
        code = 76;
        format = "Resource <%s> in region<%s> connected to resource<%s> in region<%s>,by user %s";
        // The ids are compared in wire order, where equality needs no swap, but the database takes
        // them in host order.
        lookup(first, sizeof(first), "NA", [&](char* to, size_t n) { m_database.getRegionNameById(ntohs(a.regionID), to, n); });
        lookup(second, sizeof(second), "NA", [&](char* to, size_t n) { m_database.getRegionNameById(ntohs(b.regionID), to, n); });
    } else if (a.countyID != b.countyID) {
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport connection made between different counties %d %d",
                  ntohs(a.countyID), ntohs(b.countyID));
        code = 77;
        format = "Resource <%s> in county<%s> connected to resource<%s> in county<%s> by user %s";
        lookup(first, sizeof(first), "", [&](char* to, size_t n) { m_database.getCountyNameById(ntohs(a.countyID), to, n); });
        lookup(second, sizeof(second), "", [&](char* to, size_t n) { m_database.getCountyNameById(ntohs(b.countyID), to, n); });
    } else if (a.orgID != b.orgID) {
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport connection made between different organizations");
        code = 78;
        format = "Resource <%s> in agency<%s> connected to resource<%s> in agency<%s> by user %s";
        lookup(first, sizeof(first), "", [&](char* to, size_t n) { m_database.getOrganizationName(ntohs(a.orgID), to, n); });
        lookup(second, sizeof(second), "", [&](char* to, size_t n) { m_database.getOrganizationName(ntohs(b.orgID), to, n); });
    } else {
        return;
    }
    // A longer text is cut at 255 characters, and since the user comes last it is lost first. The
    // temporary strings from displayName live until the snprintf statement ends, so their c_str()
    // pointers are valid there.
    char text[256];
    // The format is one of the three constant texts above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof(text), format, displayName(source, srcIx).c_str(), first,
                  displayName(destination, dstIx).c_str(), second, user.c_str());
#pragma GCC diagnostic pop
    // The text goes through "%s" because resource and user names may hold percent signs. The alarm
    // is filed under the source's card and resource, even though both ends are named in it.
    targetConfigDetector().fillWEXLAlarm(code, source.card->cardId, source.resId, 2, 5, "%s", text);
    sendAllAlarmMsgs(-1);
}

// --- 0/11 ---

int COMCMsgProcess::HandleDisconnectReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleDisconnectReport socket=%d", client.socket);
    ValidateDisconTargetOMCReportMsg(message, length);
    if (!namesOwnEnd(client, message)) return 0;
    char report[kLongReport] = {};
    wr16(report, 8, rd16(message, 8));
    wr16(report, 10, rd16(message, 10));
    report[12] = message[37];
    // The short form ends at byte 41: no time, user or indexes.
    if (length >= 93) {
        wr32(report, 13, rd32(message, 41));
        // Only 15 bytes are copied, so byte 34 of the zeroed report stays 0 and ends the name.
        std::memcpy(report + 19, message + 45, 15);
        report[35] = message[61];
        report[36] = message[62];
    }
    header(report, MSG_GROUP_RADIO_INTERCOM, 11, MSG_PEER_DA_OR_GU);
    // The code decides only whether cards and software-only clients are told. The ACPs get the
    // report whatever comes back.
    const int r = HandleDisconOMCReport(report);
    if (r == 10) {
        send2AllCardsClients(report, kLongReport, -1);
        send2AllSWOnlyClients(report, kLongReport, -1);
    }
    header(report, MSG_GROUP_RADIO_INTERCOM, 11, MSG_PEER_ACP);
    send2AllACPs(report, kLongReport, -1);
    m_performanceMonitor.incDisconnect(true, m_operationStart);
    uint8_t phase = 0;
    const bool havePhase = m_commonData.drawerPlan.phase(phase);
    TRACE_LOG(55, "_common.currentDrawerPlan._status= %d", phase);
    // havePhase is tested too, because phase keeps its initial 0 when there is no plan to ask.
    // Only the source end and its index are given to the tracker.
    if (havePhase && phase == CDrawerPlan::Disconnecting) {
        m_commonData.drawerPlan.resDisconReport(rd16(report, 8), static_cast<uint8_t>(report[35]));
        TRACE_LOG(50, "COMCMsgProcess::HandleDisconnectReport STATUS_WAIT_DISCON socket=%d", client.socket);
    }
    return 0;
}

// Takes the rebuilt 67-byte report and removes the connection from both ends, as each one keeps
// its own entry. The code returned is that of the source's removal, the destination's is not
// looked at.
int COMCMsgProcess::HandleDisconOMCReport(const char* report)
{
    const uint16_t srcId = rd16(report, 8);
    const uint16_t dstId = rd16(report, 10);
    const uint8_t conType = static_cast<uint8_t>(report[12]);
    const uint32_t time = rd32(report, 13);
    const std::string user(report + 19, strnlen(report + 19, 15));
    // An empty name, as in a short message, gives user id 0 without asking the database.
    const uint16_t userId = user.empty() ? 0 : static_cast<uint16_t>(m_database.GetUserIdbyName(user.c_str()));
    const uint8_t srcIx = static_cast<uint8_t>(report[35]);
    const uint8_t dstIx = static_cast<uint8_t>(report[36]);
    const int r = removeConnectionType(m_commonData.resourceMap, srcId, dstId, m_database, conType, userId, time,
                                       srcIx, dstIx, 0);
    removeConnectionType(m_commonData.resourceMap, dstId, srcId, m_database, conType, userId, time, dstIx, srcIx, 0);
    // Type 1 connections are entered through addConferenceConnection, so they also need the
    // matching conference removal.
    if (conType == 1) {
        removeConferenceConnection(srcId, dstId, 1, userId, time);
        TRACE_LOG(55, "removeConferenceConnection sourceId=%d,destinationId=%d,conType=%d", ntohs(srcId),
                  ntohs(dstId), conType);
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleDisconOMCReport source Id: %d destination Id: %d Completed", ntohs(srcId),
              ntohs(dstId));
    return r;
}

// --- 0/13 ---

int COMCMsgProcess::HandleConnectionNotExistReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::ConnectionNotExistReport socket=%d", client.socket);
    ValidateConDisconOMCReportMsg(message, length);
    if (!namesOwnEnd(client, message)) return 0;
    const bool longForm = length >= kLongReport;
    const uint16_t srcId = rd16(message, 8);
    const uint16_t dstId = rd16(message, 10);
    const uint8_t conType = static_cast<uint8_t>(message[12]);
    const uint8_t srcIx = longForm ? static_cast<uint8_t>(message[35]) : 0;
    const uint8_t dstIx = longForm ? static_cast<uint8_t>(message[36]) : 0;
    const uint8_t mcast = longForm ? static_cast<uint8_t>(message[42]) : 0;
    const uint32_t now = htonl(GetTheTime());
    removeConnection(m_commonData.resourceMap, srcId, dstId, m_database, conType, 0, now, srcIx, dstIx, mcast);
    removeConnection(m_commonData.resourceMap, dstId, srcId, m_database, conType, 0, now, dstIx, srcIx, mcast);
    // The ACPs are told of an ordinary disconnect (0/11). The received buffer is reused and cut to
    // 19 bytes, so logical indexes from a long report do not reach them.
    header(message, MSG_GROUP_RADIO_INTERCOM, 11, MSG_PEER_ACP);
    send2AllACPs(message, kShortReport, -1);
    TRACE_LOG(50, "COMCMsgProcess::ConnectionNotExistReport socket=%d Completed", client.socket);
    return 0;
}

// Both ids must already be in wire order. Start time and result stay 0, and 0 is the result that
// HandleConnectReport treats as a made connection.
void COMCMsgProcess::SendConReport2OMCClients(uint16_t firstId, uint16_t secondId, uint8_t conType)
{
    char report[kShortReport] = {};
    header(report, MSG_GROUP_RADIO_INTERCOM, 10, MSG_PEER_ACP);
    wr16(report, 8, firstId);
    wr16(report, 10, secondId);
    report[12] = static_cast<char>(conType);
    send2AllACPs(report, kShortReport, -1);
}
