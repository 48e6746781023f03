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
#include "liveConnections.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "COMCPerformanceMonitor.h"
#include "sharedHelpers.h"
#include "serverRole.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"
#include "connectCommandLayout.h"

namespace {
constexpr const char* kSourceName = "omcMsgProcessConnReports.cpp";

// The short report ends with the result byte at 18. User, indexes, sides and values lie beyond it,
// so they may be read only after a length check.
constexpr unsigned kShortReport = 19;
constexpr unsigned kLongReport = 67;
constexpr unsigned kDisconCommandLen = connectcmd::kLength;

// The connection report (0/10, 0/13, and the 0/11 report as this server
// rebuilds it). Resource ids and the time stay in wire order, as the model keeps them.
constexpr size_t kSrcIdAt = 8;
constexpr size_t kDstIdAt = 10;
constexpr size_t kConTypeAt = 12;
constexpr size_t kStartTimeAt = 13;
constexpr size_t kResultAt = 18;
constexpr size_t kUserAt = 19;
// The user field takes 16 bytes, 19 to 34, of which at most 15 are characters.
constexpr size_t kSrcIxAt = 35;
constexpr size_t kDstIxAt = 36;
constexpr size_t kSideAAt = 38;
constexpr size_t kSideBAt = 39;
constexpr size_t kMcastAt = 42;
constexpr size_t kValue1At = 43;
constexpr size_t kValue2At = 47;
constexpr size_t kValue16At = 51;

// The gateway's disconnect report (0/11).
constexpr size_t kDiscSrcIdAt = offsetof(DisconTargetOMCReportVer1Sub0, sourceId);
constexpr size_t kDiscDstIdAt = offsetof(DisconTargetOMCReportVer1Sub0, destinationId);
constexpr size_t kDiscConTypeAt = 37;
constexpr size_t kDiscTimeAt = 41;
constexpr size_t kDiscUserAt = offsetof(DisconTargetOMCReportVer1Sub0, userName);
constexpr size_t kDiscSrcIxAt = 61;
constexpr size_t kDiscDstIxAt = 62;
// namesOwnEnd reads the ids of a 0/11 report through the 0/10 offsets, so both layouts must keep
// them at bytes 8 and 10.
static_assert(kDiscSrcIdAt == 8 && kDiscDstIdAt == 10, "wire offset");
static_assert(kDiscUserAt == 45, "wire offset");
static_assert(kDisconCommandLen == 233, "disconnect command");
// Byte 2 is this server as the source, byte 3 the receiver.
void header(char* m, uint8_t group, uint8_t id, uint8_t dest)
{
    // Called again on the same buffer when one report goes to a second kind of receiver, so each
    // send must follow its own header call.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(m), group, id, dest);
}

// The report's user name, at most 15 characters; empty for the short form.
std::string reportUser(const wire::Reader& in, size_t at)
{
    // For the user at byte 19 this needs 35 bytes. A report of 35 to 66 bytes therefore still
    // yields its user, while the other tail fields take their defaults.
    if (in.size() < at + 16) return std::string();
    return in.text(at, 15);
}

std::string displayName(const ResRecExt& res, uint8_t index)
{
    // strnlen stops at the array's size, so a name that fills the whole field without a terminator
    // is still read within bounds.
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
    // Every caller's check has seen at least the short report.
    const wire::Reader in(message, kShortReport);
    CardData* own = senderCard(client);
    // One end is enough, since the other end of a connection may belong to a different card.
    if (ownResource(own, in.raw16(kSrcIdAt)) != nullptr || ownResource(own, in.raw16(kDstIdAt)) != nullptr)
        return true;
    logForeignRecords(client, own, message, 1);
    return false;
}

// --- 0/10 ---

int COMCMsgProcess::HandleConnectReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleConnectReport socket=%d", client.socket);
    // The length check comes first because namesOwnEnd reads the first 19 bytes without looking at
    // the length itself.
    ValidateConDisconOMCReportMsg(message, length);
    if (!namesOwnEnd(client, message)) return 0;
    wire::Writer frame(message, length);
    // For these versions both side bytes are overwritten in the received frame, before
    // HandleConOMCReport reads them, so the stored connection and the forwarded report agree.
    if (client.ReportMsgVer.version <= 1 && length >= kLongReport) {
        frame.u8(kSideAAt, 1);
        frame.u8(kSideBAt, 1);
    }
    bool pass = true;
    bool radioPair = false;
    // A non-zero result leaves the model and the clients untouched, but the report still goes to
    // the drawer-plan step below with that result.
    const uint8_t result = frame.u8(kResultAt);
    if (result == 0) {
        // 0 means accepted, 10 accepted with a radio at both ends, and a negative value refused.
        // Accepted reports go to the ACPs, radio pairs to the cards as well, refused ones to
        // neither.
        const int r = HandleConOMCReport(client, message, length);
        pass = r == 0;
        radioPair = r == 10;
        if (pass || radioPair) {
            header(message, MSG_GROUP_RADIO_INTERCOM, 10, MSG_PEER_DA_OR_GU);
            if (radioPair) {
                // Cards read the long form; a short report goes out with its
                // tail zeroed and both side bytes at their default.
                char full[kLongReport] = {};
                // The copy is taken after the header was filled for the cards and before it is
                // rewritten for the ACPs; moving it would send the cards the wrong receiver byte.
                frame.copy(0, full, std::min<unsigned>(length, kLongReport));
                if (length < kLongReport) {
                    wire::Writer out(full, sizeof(full));
                    out.u8(kSideAAt, 1);
                    out.u8(kSideBAt, 1);
                }
                send2AllCardsClients(full, kLongReport, -1);
                send2AllSWOnlyClients(full, kLongReport, -1);
            }
            header(message, MSG_GROUP_RADIO_INTERCOM, 10, MSG_PEER_ACP);
            // The ACPs get the frame at the length it arrived with, not the padded copy.
            send2AllACPs(message, length, -1);
        }
        TRACE_LOG(55, "COMCMsgProcess::HandleConnectReport res1=%d res2=%d contype=%d", frame.u16(kSrcIdAt),
                  frame.u16(kDstIdAt), frame.u8(kConTypeAt));
    }
    uint8_t phase = 0;
    // The tracker takes connect reports in its Connecting phase only, and phase is meaningful only
    // when the call returns true.
    if (m_commonData.drawerPlan.phase(phase) && phase == CDrawerPlan::Connecting) {
        const uint8_t srcIx = length >= kLongReport ? frame.u8(kSrcIxAt) : 0;
        const uint8_t dstIx = length >= kLongReport ? frame.u8(kDstIxAt) : 0;
        m_commonData.drawerPlan.conReport(frame.raw16(kSrcIdAt), srcIx, frame.raw16(kDstIdAt), dstIx,
                                          frame.u8(kConTypeAt), static_cast<char>(result));
    }
    m_performanceMonitor.incConnect(pass || radioPair, m_operationStart);
    TRACE_LOG(50, "COMCMsgProcess::HandleConnectReport socket=%d Completed", client.socket);
    return 0;
}

// Checks the report against the model, then stores it at both ends. The refusals all return before
// the first change to the model, so a negative result means that nothing was stored.
int COMCMsgProcess::HandleConOMCReport(ClientData& client, char* message, unsigned short length)
{
    const wire::Reader in(message, length);
    const bool longForm = length >= kLongReport;
    const uint16_t srcId = in.raw16(kSrcIdAt);
    const uint16_t dstId = in.raw16(kDstIdAt);
    const uint8_t conType = in.u8(kConTypeAt);
    const uint32_t startTime = in.raw32(kStartTimeAt);
    const std::string user = reportUser(in, kUserAt);
    const uint8_t srcIx = longForm ? in.u8(kSrcIxAt) : 0;
    const uint8_t dstIx = longForm ? in.u8(kDstIxAt) : 0;

    ResourceMap& resources = m_commonData.resourceMap;
    ResourceMap::iterator src;
    ResourceMap::iterator dst;
    if (!findResourceIter(resources, srcId, src, 0) || !findResourceIter(resources, dstId, dst, 0)) {
        TRACE_LOG(51, "COMCMsgProcess::HandleConOMCReport : Error ERROR_UNKNOWN_RESOURCE");
        return -3;
    }
    // Index 0 names the resource itself and needs no lookup; any other index must exist on its own
    // end.
    if ((srcIx != 0 && !checkIfLgclIndexExists(src, srcIx)) || (dstIx != 0 && !checkIfLgclIndexExists(dst, dstIx))) {
        TRACE_LOG(51, "COMCMsgProcess::HandleConnect - Error logical index doesn't exists ERROR_UNKNOWN_RESOURCE");
        return -3;
    }
    ResRecExt& source = src->second;
    ResRecExt& destination = dst->second;
    // Only the source's card has to be online here; the destination's card is not tested.
    if (source.card == nullptr || source.card->onlineStatus != 1) {
        TRACE_LOG(51, "COMCMsgProcess::HandleConOMCReport : Error ERROR_RESOURCE_DISCONNECTED");
        return -9;
    }
    const int valid = checkIfConnectionIsValid(source, srcIx, destination, dstIx, resources, conType);
    if (valid < 0) {
        // The rules refuse it: the gateway is told to undo it.
        char discon[kDisconCommandLen] = {};
        header(discon, MSG_GROUP_RADIO_INTERCOM, 0, MSG_PEER_DA_OR_GU);
        wire::Writer out(discon, sizeof(discon));
        // The command is zeroed first, so fields not set below go out as 0. Both ends use the same
        // block layout, and the ids are copied in wire order.
        out.u8(connectcmd::kServerFlag, 1);
        wire::Writer initiator = out.record(connectcmd::kInitiator, connectcmd::kBlockLength, 0);
        initiator.raw16(connectcmd::kBlockId, srcId);
        initiator.u8(connectcmd::kBlockType, static_cast<uint8_t>(source.deviceType));
        initiator.u8(connectcmd::kBlockLogicalIndex, srcIx);
        wire::Writer recipient = out.record(connectcmd::kRecipient, connectcmd::kBlockLength, 0);
        recipient.raw16(connectcmd::kBlockId, dstId);
        recipient.u8(connectcmd::kBlockType, static_cast<uint8_t>(destination.deviceType));
        recipient.u8(connectcmd::kBlockLogicalIndex, dstIx);
        out.u8(connectcmd::kBuiltByServer, 1);
        TRACE_LOG(56, "COMCMsgProcess::FillDisconMsg resId:%d Ix:%d to resId:%d Ix:%d", ntohs(srcId), srcIx,
                  ntohs(dstId), dstIx);
        // The command goes back on the socket the report came from, and the negative return keeps
        // HandleConnectReport from forwarding the report.
        sendMessage(client.socket, discon, kDisconCommandLen, false);
        TRACE_LOG(51, "COMCMsgProcess::HandleConOMCReport Invalid connection");
        return valid;
    }

    // The key is peer id, peer index, own index. For source 5 index 0 and destination 8 index 2,
    // the source holds ((8,2),0) and the destination the mirror ((5,0),2).
    const ConKey key{{dstId, dstIx}, srcIx};
    auto known = source.connections.find(key);
    // Type 1 goes through the conference functions. Stored 1 with reported 3 is removed and added
    // again as 3; a new link of type 1 is added; everything else, such as a new type 3 or a
    // repeated type 1, takes the plain insert below.
    if (known != source.connections.end() && known->second.conType == 1 && conType != 1) {
        // The removal is stamped with this server's time, turned to wire order like the times in
        // reports, while the new entry below keeps the reported start time.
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
        // A short report carries none of these fields: both sides default to 1 and the rest to 0.
        const char sideA = longForm ? static_cast<char>(in.u8(kSideAAt)) : 1;
        const char sideB = longForm ? static_cast<char>(in.u8(kSideBAt)) : 1;
        const uint8_t mcast = longForm ? in.u8(kMcastAt) : 0;
        const uint32_t v1 = longForm ? in.raw32(kValue1At) : 0;
        const uint32_t v2 = longForm ? in.raw32(kValue2At) : 0;
        const uint16_t v16 = longForm ? in.raw16(kValue16At) : 0;
        // A connection already known keeps the user stored with it.
        auto keptUser = [&](const ResRecExt& end, const ConKey& k) {
            auto found = end.connections.find(k);
            if (found == end.connections.end() || found->second.userId[0] == '\0') return user;
            return std::string(found->second.userId, strnlen(found->second.userId, sizeof(found->second.userId)));
        };
        // Each end may have a different user stored, so each is looked up under its own key. Both
        // are copied before the first insert, so the inserts cannot alter what is kept.
        const std::string srcUser = keptUser(source, key);
        const std::string dstUser = keptUser(destination, ConKey{{srcId, srcIx}, dstIx});
        const uint8_t from = in.u8(offsetof(WEXLCHeader, msgSrc));
        insertConnection(source, destination, conType, m_database, srcUser.c_str(), startTime, srcIx, dstIx, sideA,
                         sideB, mcast, v1, v2, v16, from);
        // The mirror entry: ends, indexes and side bytes are swapped so that each resource sees
        // its own side first. Leaving out one of the two inserts would make the link visible from
        // one end only.
        insertConnection(destination, source, conType, m_database, dstUser.c_str(), startTime, dstIx, srcIx, sideB,
                         sideA, mcast, v1, v2, v16, from);
    }

    // The model changed: an alarm that cannot be raised must not stop the forward.
    try {
        // Only Cerror is caught; any other exception leaves this method before the report is
        // forwarded.
        raiseTerritoryAlarm(source, srcIx, destination, dstIx, user);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
    const auto radioKind = [](const ResRecExt& r) { return r.deviceType == 0 || r.deviceType == 9; };
    // 10 tells HandleConnectReport to send the report to the cards too. The device types must
    // match those isRadio tests in queries.cpp.
    return radioKind(source) && radioKind(destination) ? 10 : 0;
}

// Raises at most one alarm, for the widest level that differs: region, then county, then
// organization. With region 2 at both ends and counties 4 and 7 the code is 77, whether or not the
// organizations differ.
void COMCMsgProcess::raiseTerritoryAlarm(const ResRecExt& source, uint8_t srcIx, const ResRecExt& destination,
                                         uint8_t dstIx, const std::string& user)
{
    // The territory is held by the card, so without both cards there is nothing to compare and no
    // alarm.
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
        // An overlong name is cut to fit the target, which always ends up terminated.
        std::snprintf(to, size, "%s", (found[0] == '\0' || std::strcmp(found, "N/A") == 0) ? start : found);
    };
    if (a.regionID != b.regionID) {
        TRACE_LOG(55, "COMCMsgProcess::HandleConOMCReport connection made between different regions");
        code = 76;
        format = "Resource <%s> in region<%s> connected to resource<%s> in region<%s>,by user %s";
        // Territory ids are kept in wire order: the equality test can use them as they are, but
        // the database lookup needs host order.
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
    // Two display names, two territory names and the user can exceed this; snprintf then cuts the
    // text at 255 characters.
    char text[256];
    // The format is one of the three constant texts above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof(text), format, displayName(source, srcIx).c_str(), first,
                  displayName(destination, dstIx).c_str(), second, user.c_str());
#pragma GCC diagnostic pop
    // The text goes in as an argument of "%s", so a percent sign in a resource or user name is not
    // read as a format. The alarm is booked on the source's card and resource.
    targetConfigDetector().fillWEXLAlarm(code, source.card->cardId, source.resId, 2, 5, "%s", text);
    sendAllAlarmMsgs(-1);
}

// --- 0/11 ---

int COMCMsgProcess::HandleDisconnectReport(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleDisconnectReport socket=%d", client.socket);
    ValidateDisconTargetOMCReportMsg(message, length);
    // Runs on the original message, before the rebuild; this works because both layouts have the
    // ids at the same offsets.
    if (!namesOwnEnd(client, message)) return 0;
    const wire::Reader in(message, length);
    // Rebuilt as a zeroed long report, so a short 0/11 ends up with time 0, no user and index 0 at
    // both ends.
    char report[kLongReport] = {};
    wire::Writer out(report, sizeof(report));
    out.raw16(kSrcIdAt, in.raw16(kDiscSrcIdAt));
    out.raw16(kDstIdAt, in.raw16(kDiscDstIdAt));
    out.u8(kConTypeAt, in.u8(kDiscConTypeAt));
    // The short form ends at byte 41: no time, user or indexes.
    if (length >= sizeof(DisconTargetOMCReportVer1Sub0)) {
        out.raw32(kStartTimeAt, in.raw32(kDiscTimeAt));
        // Fifteen bytes fill 19 to 33; byte 34 stays zero and terminates the name.
        in.copy(kDiscUserAt, report + kUserAt, 15);
        out.u8(kSrcIxAt, in.u8(kDiscSrcIxAt));
        out.u8(kDstIxAt, in.u8(kDiscDstIxAt));
    }
    header(report, MSG_GROUP_RADIO_INTERCOM, 11, MSG_PEER_DA_OR_GU);
    // The result decides only whether the cards are told. The ACPs get the report in every case,
    // also when the value is not 10.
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
    // Tested after the removal above, so the model is already up to date when the tracker hears of
    // the source end.
    if (havePhase && phase == CDrawerPlan::Disconnecting) {
        m_commonData.drawerPlan.resDisconReport(out.raw16(kSrcIdAt), out.u8(kSrcIxAt));
        TRACE_LOG(50, "COMCMsgProcess::HandleDisconnectReport STATUS_WAIT_DISCON socket=%d", client.socket);
    }
    return 0;
}

int COMCMsgProcess::HandleDisconOMCReport(const char* report)
{
    const wire::Reader in(report, kLongReport);  // always the long form, built by this server
    const uint16_t srcId = in.raw16(kSrcIdAt);
    const uint16_t dstId = in.raw16(kDstIdAt);
    const uint8_t conType = in.u8(kConTypeAt);
    const uint32_t time = in.raw32(kStartTimeAt);
    const std::string user = in.text(kUserAt, 15);
    // A report without a user is recorded under id 0, with no database lookup.
    const uint16_t userId = user.empty() ? 0 : static_cast<uint16_t>(m_database.GetUserIdbyName(user.c_str()));
    const uint8_t srcIx = in.u8(kSrcIxAt);
    const uint8_t dstIx = in.u8(kDstIxAt);
    // The link is stored at both ends, so it is removed twice with ids and indexes swapped. Only
    // the result of this first call, from the source's side, is returned.
    const int r = removeConnectionType(m_commonData.resourceMap, srcId, dstId, m_database, conType, userId, time,
                                       srcIx, dstIx, 0);
    removeConnectionType(m_commonData.resourceMap, dstId, srcId, m_database, conType, userId, time, dstIx, srcIx, 0);
    // Type 1 links also have a conference record, which the two calls above are followed up with
    // here.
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
    const wire::Reader in(message, length);
    const bool longForm = length >= kLongReport;
    const uint16_t srcId = in.raw16(kSrcIdAt);
    const uint16_t dstId = in.raw16(kDstIdAt);
    const uint8_t conType = in.u8(kConTypeAt);
    const uint8_t srcIx = longForm ? in.u8(kSrcIxAt) : 0;
    const uint8_t dstIx = longForm ? in.u8(kDstIxAt) : 0;
    const uint8_t mcast = longForm ? in.u8(kMcastAt) : 0;
    // The time of removal is taken from this server in wire order, not from the report, and the
    // user id passed is 0.
    const uint32_t now = htonl(GetTheTime());
    // Both directions are removed, as for 0/11, but the results are not used and no conference
    // call is made here.
    removeConnection(m_commonData.resourceMap, srcId, dstId, m_database, conType, 0, now, srcIx, dstIx, mcast);
    removeConnection(m_commonData.resourceMap, dstId, srcId, m_database, conType, 0, now, dstIx, srcIx, mcast);
    // The ACPs learn of it as an ordinary disconnect report: the id becomes 11 and only the first
    // 19 bytes are sent, even if the long form came in.
    header(message, MSG_GROUP_RADIO_INTERCOM, 11, MSG_PEER_ACP);
    send2AllACPs(message, kShortReport, -1);
    TRACE_LOG(50, "COMCMsgProcess::ConnectionNotExistReport socket=%d Completed", client.socket);
    return 0;
}

// Both ids must already be in wire order, since they are copied as they are. The zeroed buffer
// leaves the result byte at 0, the value HandleConnectReport treats as a connection made.
void COMCMsgProcess::SendConReport2OMCClients(uint16_t firstId, uint16_t secondId, uint8_t conType)
{
    char report[kShortReport] = {};
    header(report, MSG_GROUP_RADIO_INTERCOM, 10, MSG_PEER_ACP);
    wire::Writer out(report, sizeof(report));
    out.raw16(kSrcIdAt, firstId);
    out.raw16(kDstIdAt, secondId);
    out.u8(kConTypeAt, conType);
    send2AllACPs(report, kShortReport, -1);
}
