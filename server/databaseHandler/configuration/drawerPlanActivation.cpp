// Drawer-plan activation: the request, the disconnection and connection
// phases, the results to the activating client and the database-handler step
// that moves a finished phase on. The progress is kept by the tracker in the
// shared state; the phase time-outs by its watch.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "liveModel.h"
#include "log.h"
#include "msgDrawerPlan.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// These codes travel in one signed byte, so a new one must stay within -128 to 127. The reply
// writes them through uint8_t: -111 goes out as 145 and is read back as -111 by a signed reader.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_UNKNOWN_RESOURCE = -3;
constexpr int ERROR_RESOURCE_DISCONNECTED = -9;
constexpr int ERROR_NO_REPORT = -110;
constexpr int ERROR_DRAWER_PLAN_RUNNING = -111;

constexpr uint8_t kGroup = MSG_GROUP_DRAWER_PLANS;
// Fills the kind byte of a disconnection record, where a connection record carries the link's
// conType.
constexpr uint8_t kDisconKind = 0xFF;
// A link with this conType is gathered into a conference; other values are connected one to one.
constexpr uint8_t kConConference = 1;
constexpr size_t kUserNameLen = 16;
// Offsets in the activation request. The reply is a copy of it, so the result and time are written
// at the same places. The user name takes 16 bytes, 21 to 36, which is why the modify time starts
// at 37.
constexpr size_t kResultAt = 12;
constexpr size_t kActivateTimeAt = 13;
constexpr size_t kNamedUserAt = 21;
constexpr size_t kModifyTimeAt = 37;

// Result messages: plan id at 8; the first form has the plan at 13, the
// count at 155 and records at 159; the second the user at 13, the plan at
// 129, the count at 271 and records at 275.
constexpr size_t kPlanIdAt = 8;
// Both forms leave 142 bytes for the plan between its offset and the count: 155 - 13 and 271 -
// 129. The planProps bytes have to fit that gap, or the count would overwrite their end.
constexpr size_t kOldPropsAt = 13;
constexpr size_t kOldCountAt = 155;
constexpr size_t kOldRecordsAt = 159;
constexpr size_t kNewUserAt = 13;
constexpr size_t kNewPropsAt = 129;
constexpr size_t kNewCountAt = 271;
constexpr size_t kNewRecordsAt = 275;
constexpr size_t kOldBatch = MAX_DRAWER_PLAN_CONNECTIONS_FILLED;  // 750
constexpr size_t kNewBatch = MAX_DRAWER_PLAN_CONNECTIONS_VER2;    // 200

// Pins the record sizes the client counts on: (4659 - 159) / 750 is 6 bytes for the first form and
// (4275 - 275) / 200 is 20 for the second. A changed member or padding stops the build here.
static_assert(kOldRecordsAt + kOldBatch * sizeof(DrawerPlanActivationResult) == 4659, "first-form result");
static_assert(kNewRecordsAt + kNewBatch * sizeof(DrawerPlanActivationResultVer2Sub0) == 4275, "second-form result");
static_assert(kNewRecordsAt + kNewBatch * sizeof(DrawerPlanActivationResultVer2Sub0) <= MAX_MSG_LEN, "fits");
static_assert(kOldRecordsAt + kOldBatch * sizeof(DrawerPlanActivationResult) <= MAX_MSG_LEN, "fits");

static_assert(offsetof(WEXLDrawerPlanIdMsgVer2Sub0, planId) == kPlanIdAt, "wire offset");


// The activating client as the connect and conference steps need it.
ClientData activatingClient(const DrawerPlanRequester& requester)
{
    // The login generation and message versions are not copied, so code that needs them has to
    // read the DrawerPlanRequester, as stillConnected does.
    ClientData client;
    client.socket = requester.socket;
    client.connectionId = requester.connectionId;
    client.connectedUser.setUserData(requester.userName, requester.userId, 0);
    return client;
}

using Links = std::vector<std::pair<CDrawerPlan::PlanLink, DrawerPlanConnStatus>>;

// A connection without its error that did not hear from both ends.
int8_t connectionOutcome(const DrawerPlanConnStatus& status)
{
    // An error already recorded wins over the report count. With no error, one report gives -110
    // and two give 0; an error of -3 stays -3 even with no reports.
    const auto error = static_cast<int8_t>(status.errorType);
    if (error == 0 && status.reportCount < 2) return static_cast<int8_t>(ERROR_NO_REPORT);
    return error;
}

}  // namespace

// --- 19/3 ---

int COMCMsgProcess::HandleActivateDrawerPlans(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleActivateDrawerPlans socket=%d", client.socket);
    ValidateWEXLDrawerPlanIdMsg(message, length);
    WEXLDrawerPlanIdMsgVer2Sub0 dumped{};
    std::memcpy(&dumped, message, sizeof(dumped));
    DumpWEXLDrawerPlanIdMsg(dumped, "HandleActivateDrawerPlans");

    // The answer starts as a byte copy of the request and keeps its length, so whatever is not
    // overwritten below is echoed back to the client.
    std::vector<char> reply(message, message + length);
    wire::Writer answer(reply.data(), reply.size());
    auto* header = reinterpret_cast<WEXLCHeader*>(reply.data());
    // Saved before the header is refilled, because it goes into the new header and later decides
    // how drawerPlanUser picks the user.
    const uint8_t source = header->msgSrc;
    FillMsgHeader(*header, kGroup, 3, source);

    const wire::Reader in(message, length);
    // The same four bytes are read twice: as they lie on the wire for isDrawerPlanChanged, which
    // takes the modify time in that form too, and as a number for the other calls.
    const uint32_t planIdWire = in.raw32(kPlanIdAt);
    const unsigned long planId = in.u32(kPlanIdAt);
    // A request too short to carry the plan's time cannot prove it unchanged.
    const uint32_t modifyTime = length >= kModifyTimeAt + 4 ? in.raw32(kModifyTimeAt) : 0;
    // A message that ends inside the name gives a shorter one: length 30 copies 30 - 21 = 9 bytes
    // and the rest stays zero. A message of 21 bytes or fewer gives an empty name.
    char named[kUserNameLen] = {};
    if (length > kNamedUserAt) in.copy(kNamedUserAt, named, std::min<size_t>(kUserNameLen, length - kNamedUserAt));

    uint16_t userId = 0;
    std::string userName;
    // Each check runs only while the result is still 0, so the client gets the first failure.
    // FillCurrentDrawerPlan comes last because it clears and refills the shared tracker, which a
    // request refused earlier must not do.
    int result = drawerPlanUser(client, source == MSG_PEER_DA_OR_GU, named, userId, userName);
    if (result == 0) result = m_database.isDrawerPlanChanged(planIdWire, modifyTime);
    if (result == 0) result = m_database.checkUserDrawerPlanPrivilege(planId, userId);
    if (result == 0) result = FillCurrentDrawerPlan(planId);
    CDrawerPlan& tracker = m_commonData.drawerPlan;
    if (result == 0) {
        // setRequester takes the whole record, so the one holding the plan properties is fetched,
        // completed with the client's data and stored again. Starting from an empty record would
        // lose the properties sent with the results.
        DrawerPlanRequester requester;
        tracker.requester(requester);  // the plan properties the load filled
        requester.socket = client.socket;
        requester.connectionId = client.connectionId;
        // Kept so that stillConnected can tell this login from a later one on the same connection.
        requester.loginGeneration = client.loginGeneration;
        requester.userName = userName;
        requester.userId = userId;
        // Decided once for the whole activation: both the disconnection and the connection results
        // use the form chosen here. Version 2 on either side is enough for the records with
        // logical indexes.
        requester.withIndexes = client.DAMsgVer.version >= 2 || client.ACPMsgVer.version >= 2;
        requester.planId = static_cast<uint32_t>(planId);
        const unsigned long now = static_cast<unsigned long>(time(nullptr));
        // The time needs bytes 13 to 16, so a request shorter than 17 bytes gets its answer
        // without it. The same value is stored as the plan's last activation.
        if (length >= kActivateTimeAt + 4) answer.u32(kActivateTimeAt, static_cast<uint32_t>(now));
        if (!tracker.setRequester(requester)) {
            tracker.initData();
            result = ERROR_DRAWER_PLAN_RUNNING;
        } else {
            m_database.SetLastActivateUser(userId, planId, now);
        }
    }
    answer.u8(kResultAt, static_cast<uint8_t>(result));
    // Sent on success and on refusal, and before the first disconnection, so the client has its
    // answer ahead of the result messages.
    sendMessage(client.socket, reply.data(), length, false);
    // A refusal has already been told to the client in the result byte, so the caller gets 0.
    if (result != 0) return 0;
    // A watch left from the last activation must not end this one's phase.
    m_commonData.drawerPlanWatch.supersede();
    // The move is made before the disconnections go out, so the tracker is already in
    // Disconnecting while they are being sent.
    if (!tracker.moveFrom(CDrawerPlan::Idle, CDrawerPlan::Disconnecting)) {
        tracker.initData();
        return 0;
    }
    try {
        ActivateDrawerPlanDisconnections();
    } catch (...) {
        // Whatever was not sent counts as not reported: the phase ends now.
        _log_deb("COMCMsgProcess drawer-plan activation: step failed (%s:%d)", __FILE__, __LINE__);
        // The signal is sent only if this call made the move. If the phase was ended elsewhere in
        // the meantime, the move fails and no second signal follows. DrawerPlanStep carries on
        // from DisconnectionsDone.
        if (tracker.moveFrom(CDrawerPlan::Disconnecting, CDrawerPlan::DisconnectionsDone))
            m_commonData.databaseHandlerSignal.send();
    }
    return 0;
}

int COMCMsgProcess::FillCurrentDrawerPlan(unsigned long planId)
{
    CDrawerPlan& tracker = m_commonData.drawerPlan;
    uint8_t phase = CDrawerPlan::Idle;
    // A phase that cannot be read is treated like a running plan: the tracker is left untouched
    // and the request is refused.
    if (!tracker.phase(phase) || phase != CDrawerPlan::Idle) return ERROR_DRAWER_PLAN_RUNNING;
    tracker.initData();
    DrawerPlanGeneralPropExt general{};
    int result = m_database.FillDrawerPlanGeneralProp(planId, general);
    if (result != 0) {
        _log_deb("COMCMsgProcess::FillCurrentDrawerPlan - FillDrawerPlanGeneralProp - Error %d with planId:%lu ", result,
                 planId);
        // From the reset above on, a failing return clears the tracker again, so a half-loaded
        // plan is not left for the next request.
        tracker.initData();
        return result;
    }
    try {
        result = m_database.GetDrawerConnections(planId);
    } catch (const Cerror&) {
        // Turned into a code so that the reset below runs and the client is told of the failure.
        result = ERROR_UNKNOWN_ERROR;
    }
    if (result != 0) {
        _log_deb("COMCMsgProcess::FillCurrentDrawerPlan - GetDrawerConnections -  Error %d planId:%lu ", result,
                 planId);
        tracker.initData();
        return result;
    }
    DrawerPlanRequester requester;
    // The properties are kept as raw bytes and sent unchanged in the result messages.
    // DrawerPlanStep reads the plan name from their start, so planName must remain the first
    // member of the structure.
    std::memcpy(requester.planProps, &general, sizeof(requester.planProps));
    if (!tracker.setRequester(requester)) {
        tracker.initData();
        return ERROR_DRAWER_PLAN_RUNNING;
    }
    getResourcesConnections();
    return 0;
}

// --- the phases ---

void COMCMsgProcess::ActivateDrawerPlanDisconnections()
{
    // Sends the disconnections and returns without waiting for their reports. An entry's key is a
    // resource id with a logical index, and its count is what is still outstanding.
    CDrawerPlan& tracker = m_commonData.drawerPlan;
    DrawerPlanRequester requester;
    std::vector<std::pair<CDrawerPlan::ResEnd, DisconStatus>> entries;
    if (tracker.requester(requester) && tracker.disconnections(entries)) {
        ClientData client = activatingClient(requester);
        for (const auto& entry : entries) {
            // An end that has already failed, or has nothing to disconnect, gets no request.
            if (entry.second.error != 0 || entry.second.count == 0) continue;
            ResourceMap::iterator res;
            // A resource that is not found gets no error here. If its count is still non-zero when
            // the results are built, it is reported as -110.
            if (!findResourceIter(m_commonData.resourceMap, entry.first.first, res, 1)) continue;
            DisconnetResLgclConnections(res->second, entry.first.second, client);
        }
    }
    // Started outside the condition, so the phase has its time-out even when the tracker could not
    // be read or nothing was sent.
    m_commonData.drawerPlanWatch.start(CDrawerPlanWatch::Disconnections);
}

void COMCMsgProcess::ActivateDrawerPlanConnections()
{
    // One-to-one links are connected as they come, while conference links with the same source are
    // gathered into one request. This relies on the links of a bridge standing together: sources
    // A, A, B make two conferences, but A, B, A would make three.
    CDrawerPlan& tracker = m_commonData.drawerPlan;
    DrawerPlanRequester requester;
    Links links;
    if (tracker.requester(requester) && tracker.connections(links)) {
        ClientData client = activatingClient(requester);
        CREATE_CONF create{};
        bool pending = false;
        uint16_t bridge = 0;
        for (const auto& link : links) {
            const uint16_t src = link.first.first.first;
            // A change of source closes the gathered conference before the new link is looked at,
            // whatever type that link has. A one-to-one link with the same source leaves it open.
            if (pending && src != bridge) {
                HandleConference(client, create, bridge);
                pending = false;
            }
            if (link.second.conType == kConConference) {
                // With nothing pending the request is started afresh. If the first link fails,
                // pending stays false, so the next conference link starts a new request instead of
                // extending an unusable one.
                const bool isNew = !pending;
                if (FillConferenceMsg(create, link.first, isNew)) {
                    pending = true;
                    bridge = src;
                }
                continue;
            }
            int code;
            // Caught per link, so one failing connection does not keep the remaining links from
            // being tried.
            try {
                code = HandleConnectionOneToOne(requester.userName.c_str(), src, link.first.first.second,
                                                link.first.second.first, link.first.second.second, 1, 1);
            } catch (...) {
                _log_deb("COMCMsgProcess drawer-plan activation: step failed (%s:%d)", __FILE__, __LINE__);
                code = ERROR_UNKNOWN_ERROR;
            }
            // Recorded at once, so the result shows this code and not the -110 for missing
            // reports.
            if (code != 0) tracker.setConnectionError(link.first, static_cast<int8_t>(code));
        }
        // The last conference has no following link to close it, so it is sent here.
        if (pending) HandleConference(client, create, bridge);
    }
    m_commonData.drawerPlanWatch.start(CDrawerPlanWatch::Connections);
}

// Adds one link's member to the request and, for a new one, first fills in the bridge. True means
// the request holds something to send; false tells the caller to leave it. Failures are also
// recorded on the link.
bool COMCMsgProcess::FillConferenceMsg(CREATE_CONF& create, const CDrawerPlan::PlanLink& link, bool isNew)
{
    CDrawerPlan& tracker = m_commonData.drawerPlan;
    const uint16_t bridgeId = link.first.first;
    const uint16_t memberId = link.second.first;
    std::set<int> sockets;
    if (isNew) {
        std::memset(&create, 0, sizeof(create));
        FillMsgHeader(create.header, MSG_GROUP_CONFERENCE, 1, MSG_PEER_DA_OR_GU);
        // Made by the server: no ACP requester to answer.
        create.header.msgSrc = MSG_PEER_DA_OR_GU;
        // Counts from 1, so the current member's slot is runningMemberIx - 1.
        create.runningMemberIx = 1;
        create.flagByte = 5;
        // The id is held in network byte order and converted for the name: bytes 01 02 give
        // drawerplan_258.
        std::snprintf(create.confName, sizeof(create.confName), "drawerplan_%d", ntohs(bridgeId));
        ResourceMap::iterator bridge;
        if (!findResourceIter(m_commonData.resourceMap, bridgeId, bridge, 0)) {
            _log_deb("COMCMsgProcess::FillConferenceMsg Error ERROR_UNKNOWN_RESOURCE Bridge");
            create.result = static_cast<int8_t>(ERROR_UNKNOWN_RESOURCE);
            tracker.setConnectionError(link, static_cast<int8_t>(ERROR_UNKNOWN_RESOURCE));
            // The caller has nothing pending after this, so the bridge's next link looks it up
            // again and gets its own error.
            return false;
        }
        conferenceHandler().fillResData(create.bridge, bridge->second, 2, -1, sockets);
        if (bridge->second.card != nullptr) {
            create.cardBytes[0] = bridge->second.card->registrationByte;
            create.cardBytes[1] = bridge->second.card->hwType;
        }
    } else if (create.runningMemberIx < MAX_CONF_MEMBERS) {
        ++create.runningMemberIx;
    }
    ResourceMap::iterator member;
    if (!findResourceIter(m_commonData.resourceMap, memberId, member, 0)) {
        _log_deb("COMCMsgProcess::FillConferenceMsg Error ERROR_UNKNOWN_RESOURCE Member");
        // Gives the slot back so that the next member can take it. With three members in place, an
        // unknown fourth takes the index from 4 back to 3, and membersNum follows.
        if (create.runningMemberIx > 0) --create.runningMemberIx;
        create.membersNum = create.runningMemberIx;
        tracker.setConnectionError(link, static_cast<int8_t>(ERROR_UNKNOWN_RESOURCE));
        // On a new request the index has dropped from 1 to 0, which gives false. On a later link
        // the result is true, because the request gathered so far must still be sent.
        return create.runningMemberIx > 0 || !isNew;
    }
    conferenceHandler().fillConfMemberData(create.members[create.runningMemberIx - 1], member->second, 2, -1,
                                           sockets, bridgeId);
    create.membersNum = create.runningMemberIx;
    return true;
}

// Exceptions end here as a log entry and an error code, so that ActivateDrawerPlanConnections can
// go on with the links after this conference.
int COMCMsgProcess::HandleConference(ClientData& activating, CREATE_CONF& create, uint16_t bridgeId)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleConference bridge %d members %d", ntohs(bridgeId), create.membersNum);
    try {
        // Copies at most one byte less than the field. The last byte stays zero from the memset in
        // FillConferenceMsg, which ends a longer name.
        std::strncpy(create.userName, activating.getUserName().c_str(), sizeof(create.userName) - 1);
        // No requester socket: the replies reach the bridge's sockets and the ACP clients only.
        return CreateConference(-1, create, sizeof(create), activating);
    } catch (const Cerror& e) {
        HandleCriticalSysLog(&m_database, __FILE__, __LINE__, "Got an exception \"%s, %d\",  (thrown from file \"%s\", line %d)\n",
                             e.getText().c_str(), e.getCode(), e.getFile().c_str(), e.getLine());
    } catch (...) {
        HandleCriticalSysLog(&m_database, __FILE__, __LINE__, "Unknown exception\n");
    }
    return ERROR_UNKNOWN_ERROR;
}

// --- results ---

namespace {

// The activating login still the one that asked: results never go to a
// later owner of the descriptor, nor to the next login on the connection.
bool stillConnected(CCommonData& common, const DrawerPlanRequester& requester)
{
    // The connection id tells a reused socket number apart, and the generation tells a new login
    // on the same connection apart.
    const LoginRef login{ConnectionRef{requester.socket, requester.connectionId}, requester.loginGeneration};
    if (common.loginHolds(login)) return true;
    TRACE_LOG(51, "drawer-plan %u result for socket %d dropped: the login that activated it has ended",
              requester.planId, requester.socket);
    return false;
}

}  // namespace

// Sends one message of at most 750 records; entries beyond that are not included. The buffer has
// the full size but only the used part is sent: two records make 159 + 2 * 6 = 171 bytes.
void COMCMsgProcess::SendDrawerPlanDisconnectionsResult(const DrawerPlanRequester& requester)
{
    std::vector<std::pair<CDrawerPlan::ResEnd, DisconStatus>> entries;
    m_commonData.drawerPlan.disconnections(entries);
    std::vector<char> out(kOldRecordsAt + kOldBatch * sizeof(DrawerPlanActivationResult), 0);
    wire::Writer frame(out.data(), out.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), kGroup, 13, MSG_PEER_ACP);
    frame.u32(kPlanIdAt, requester.planId);
    frame.bytes(kOldPropsAt, requester.planProps, sizeof(requester.planProps));
    const size_t n = std::min(entries.size(), kOldBatch);
    for (size_t i = 0; i < n; ++i) {
        DrawerPlanActivationResult r{};
        r.kind = kDisconKind;
        // A disconnection has one end, so the resource stands as both source and destination. This
        // form has no logical index, so two ends of one resource give records with the same ids.
        r.srcId = entries[i].first.first;
        r.destId = entries[i].first.first;
        int8_t error = entries[i].second.error;
        // A count that has not reached zero means reports are outstanding. A recorded error takes
        // precedence over that.
        if (error == 0 && entries[i].second.count != 0) error = static_cast<int8_t>(ERROR_NO_REPORT);
        r.error = error;
        frame.record(kOldRecordsAt, sizeof(r), i).bytes(0, &r, sizeof(r));
    }
    frame.u32(kOldCountAt, static_cast<uint32_t>(n));
    if (stillConnected(m_commonData, requester))
        sendMessage(ConnectionRef{requester.socket, requester.connectionId}, out.data(), static_cast<uint16_t>(kOldRecordsAt + n * sizeof(DrawerPlanActivationResult)), false);
}

// Splits the entries into messages of 200, with type 11 on the last and 13 on those before it: 450
// entries give 200, 200 and 50. Without entries the loop still runs once, so the client gets a
// closing message with count 0.
void COMCMsgProcess::SendDrawerPlanDisconnectionsResultVer2Sub0(const DrawerPlanRequester& requester)
{
    std::vector<std::pair<CDrawerPlan::ResEnd, DisconStatus>> entries;
    m_commonData.drawerPlan.disconnections(entries);
    size_t at = 0;
    do {
        const size_t n = std::min(entries.size() - at, kNewBatch);
        const bool last = at + n >= entries.size();
        std::vector<char> out(kNewRecordsAt + n * sizeof(DrawerPlanActivationResultVer2Sub0), 0);
        wire::Writer frame(out.data(), out.size());
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), kGroup, last ? 11 : 13, MSG_PEER_ACP);
        frame.u32(kPlanIdAt, requester.planId);
        // Cut to 15 bytes; the zeroed buffer supplies the terminator.
        frame.bytes(kNewUserAt, requester.userName.data(), std::min(requester.userName.size(), kUserNameLen - 1));
        frame.bytes(kNewPropsAt, requester.planProps, sizeof(requester.planProps));
        // The count covers this message, not the whole plan, so the client has to add up the
        // messages until the closing type.
        frame.u32(kNewCountAt, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            const auto& entry = entries[at + i];
            DrawerPlanActivationResultVer2Sub0 r{};
            r.kind = kDisconKind;
            r.srcId = entry.first.first;
            r.srcLogicalIndex = entry.first.second;
            r.destId = entry.first.first;
            r.destLogicalIndex = entry.first.second;
            int8_t error = entry.second.error;
            if (error == 0 && entry.second.count != 0) error = static_cast<int8_t>(ERROR_NO_REPORT);
            r.error = error;
            frame.record(kNewRecordsAt, sizeof(r), i).bytes(0, &r, sizeof(r));
        }
        // Asked again for each message, because the login can end between two of them.
        if (!stillConnected(m_commonData, requester)) return;
        sendMessage(ConnectionRef{requester.socket, requester.connectionId}, out.data(), static_cast<uint16_t>(out.size()), false);
        at += n;
    } while (at < entries.size());
}

// Takes the links from the caller because the tracker is already cleared by now. Splits them into
// messages of 750, each of type 12 with its own count: 800 links give 750 and 50. An empty plan
// still gives one message.
void COMCMsgProcess::SendDrawerPlanConnectionsResult(const DrawerPlanRequester& requester, Links& links)
{
    size_t at = 0;
    do {
        const size_t n = std::min(links.size() - at, kOldBatch);
        std::vector<char> out(kOldRecordsAt + n * sizeof(DrawerPlanActivationResult), 0);
        wire::Writer frame(out.data(), out.size());
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), kGroup, 12, MSG_PEER_ACP);
        frame.u32(kPlanIdAt, requester.planId);
        frame.bytes(kOldPropsAt, requester.planProps, sizeof(requester.planProps));
        frame.u32(kOldCountAt, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            const auto& link = links[at + i];
            DrawerPlanActivationResult r{};
            r.kind = link.second.conType;
            r.srcId = link.first.first.first;
            r.destId = link.first.second.first;
            r.error = connectionOutcome(link.second);
            frame.record(kOldRecordsAt, sizeof(r), i).bytes(0, &r, sizeof(r));
        }
        if (!stillConnected(m_commonData, requester)) return;
        sendMessage(ConnectionRef{requester.socket, requester.connectionId}, out.data(), static_cast<uint16_t>(out.size()), false);
        at += n;
    } while (at < links.size());
}

// Works like the second-form disconnection sender, but with type 10 on the last message and 12 on
// those before it, and with separate ids and logical indexes for the two ends.
void COMCMsgProcess::SendDrawerPlanConnectionsResultVer2Sub0(const DrawerPlanRequester& requester, Links& links)
{
    size_t at = 0;
    do {
        const size_t n = std::min(links.size() - at, kNewBatch);
        const bool last = at + n >= links.size();
        std::vector<char> out(kNewRecordsAt + n * sizeof(DrawerPlanActivationResultVer2Sub0), 0);
        wire::Writer frame(out.data(), out.size());
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), kGroup, last ? 10 : 12, MSG_PEER_ACP);
        frame.u32(kPlanIdAt, requester.planId);
        frame.bytes(kNewUserAt, requester.userName.data(), std::min(requester.userName.size(), kUserNameLen - 1));
        frame.bytes(kNewPropsAt, requester.planProps, sizeof(requester.planProps));
        frame.u32(kNewCountAt, static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            const auto& link = links[at + i];
            DrawerPlanActivationResultVer2Sub0 r{};
            r.kind = link.second.conType;
            r.srcId = link.first.first.first;
            r.srcLogicalIndex = link.first.first.second;
            r.destId = link.first.second.first;
            r.destLogicalIndex = link.first.second.second;
            r.error = connectionOutcome(link.second);
            frame.record(kNewRecordsAt, sizeof(r), i).bytes(0, &r, sizeof(r));
        }
        if (!stillConnected(m_commonData, requester)) return;
        sendMessage(ConnectionRef{requester.socket, requester.connectionId}, out.data(), static_cast<uint16_t>(out.size()), false);
        at += n;
    } while (at < links.size());
}

// --- the database-handler step ---

void COMCMsgProcess::DrawerPlanStep()
{
    // Acts on the two finished phases and returns in the others, so a call at another time changes
    // nothing. The first finished phase leads to Connecting, the second back to Idle.
    CDrawerPlan& tracker = m_commonData.drawerPlan;
    uint8_t phase = CDrawerPlan::Idle;
    if (!tracker.phase(phase) || phase == CDrawerPlan::Idle) return;
    DrawerPlanRequester requester;
    if (phase == CDrawerPlan::DisconnectionsDone) {
        // The move succeeds for one caller only, so the results are not sent and the connections
        // not started twice for the same phase.
        if (!tracker.requester(requester) ||
            !tracker.moveFrom(CDrawerPlan::DisconnectionsDone, CDrawerPlan::Connecting))
            return;
        TRACE_LOG(55, "DRAWER PLAN status = STATUS_WAIT_CON, clientData.ACPMsgVer.version=(%d)",
                  requester.withIndexes ? 2 : 1);
        try {
            if (requester.withIndexes)
                SendDrawerPlanDisconnectionsResultVer2Sub0(requester);
            else
                SendDrawerPlanDisconnectionsResult(requester);
            // Called after the results are sent, so the disconnection messages go out ahead of the
            // connection requests.
            ActivateDrawerPlanConnections();
        } catch (...) {
            // The phase ends now; what was not made reports -110.
            _log_deb("COMCMsgProcess drawer-plan activation: step failed (%s:%d)", __FILE__, __LINE__);
            // As after failed disconnections, the signal follows a move made here; the next step
            // then finds ConnectionsDone and sends the results.
            if (tracker.moveFrom(CDrawerPlan::Connecting, CDrawerPlan::ConnectionsDone))
                m_commonData.databaseHandlerSignal.send();
        }
        return;
    }
    if (phase != CDrawerPlan::ConnectionsDone) return;
    Links links;
    // Both are copied out before the reset below empties the tracker. From there on only these
    // copies may be used, since a new activation can already be filling the tracker.
    if (!tracker.requester(requester) || !tracker.connections(links)) return;
    // Cleared before anything is sent: nothing below can leave it running.
    tracker.initData();
    TRACE_LOG(55, "DRAWER PLAN status = STATUS_AFTER_CON, clientData.ACPMsgVer.version=(%d)",
              requester.withIndexes ? 2 : 1);
    try {
        if (requester.withIndexes)
            SendDrawerPlanConnectionsResultVer2Sub0(requester, links);
        else
            SendDrawerPlanConnectionsResult(requester, links);
        const std::string name = storedText(reinterpret_cast<const char*>(requester.planProps), sizeof(DrawerPlanGeneralPropExt::planName));
        // Raised even when some links failed or the activating login has ended, since the senders
        // then return normally. An exception while sending skips it.
        targetConfigDetector().fillWEXLAlarm(71, 0, 0, 2, 5, "Drawer plan <%s> with id <%d> was activated by user %s",
                                             name.c_str(), static_cast<int>(requester.planId),
                                             requester.userName.c_str());
        sendAllAlarmMsgs(-1);
    } catch (...) {
        // Logging is enough here: the tracker is already reset, so the next activation is not
        // blocked.
        _log_deb("COMCMsgProcess drawer-plan activation: step failed (%s:%d)", __FILE__, __LINE__);
    }
}
