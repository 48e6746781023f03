// Server mode of the redundant pair: the mode query and the mode change
// (group 18), the peer's mode report, the replication switch that goes with a
// change, and the alarms that a standby peer relays to the active server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "Cerror.h"
#include "CcollisionDetector.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessMode";
constexpr const char* kAdminUser = "wexladmin";

// Mode-change results beside those of the switch check.
constexpr int ERROR_SAME_STATUS = -91;
constexpr int ERROR_PEER_ACTIVE = -95;
constexpr int RESULT_DATABASE_ERROR = -2;
// The error that makes the database-handler thread ask for the reload.
constexpr int SWITCH_TO_ACTIVE = -96;

// One database step of a mode switch: a failure is logged and returned as
// RESULT_DATABASE_ERROR.
template <typename Run>
int databaseStep(SqlFunctiond& database, Run&& run)
{
    try {
        // A session the database ended (a restart, a kill) is opened again
        // first: a switch is not refused for a session that is merely gone.
        if (!database.checkConnection())
            accountpw::openApplicationSession(database, database.commonData()->confServerData);
        return run();
    } catch (const Cerror& e) {
        HandleCriticalCerror(&database, kSourceName, __LINE__, e);
        return RESULT_DATABASE_ERROR;
    }
}

constexpr uint8_t kModeNotice = 4;
constexpr uint8_t kLimitedOperation = 3;

constexpr int kModeChangedAlarm = 72;
constexpr unsigned char kAlarmLevel = 2;
constexpr unsigned char kAlarmSourceACP = 5;

// How long the peer may take to accept a connection.
constexpr int kPeerConnectMs = 5000;

#pragma pack(push, 1)
// The full site-mode message: the short form, the server value, zeros.
struct WEXLOMCSiteModeFullMsg {
    WEXLOMCSiteModeMsg mode;
    uint32_t serverValue;  // as the settings hold it
    uint8_t reserved[32];
};
#pragma pack(pop)
static_assert(offsetof(WEXLOMCSiteModeFullMsg, serverValue) == 20, "wire offset");
static_assert(sizeof(WEXLOMCSiteModeFullMsg) == OMC_SITE_MODE_REPLY_LEN, "wire size");

constexpr uint16_t kShortModeLength = sizeof(WEXLOMCSiteModeMsg);

// The administration password as the vault gave it: the field has no NUL
// when the password fills it.
std::string adminPasswordOf(const CCommonData& common)
{
    return accountpw::held(common, accountpw::Account::Administration);
}

// Closes a descriptor on every way out of a scope.
class ScopedSocket {
public:
    explicit ScopedSocket(int fd) : m_fd(fd) {}
    ~ScopedSocket()
    {
        if (m_fd >= 0) close(m_fd);
    }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Waits until `sock` is writable or `timeoutMs` has passed, across signals.
// 1 writable, 0 timed out, -1 failed (errno set).
int waitWritable(int sock, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        pollfd writable{sock, POLLOUT, 0};
        const int ready = poll(&writable, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready >= 0) return ready > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

void COMCMsgProcess::GetActiveSystemParams()
{
    const unsigned short version = htons(m_database.getSystemParametersActiveVersion());
    SystemParameters params{};
    if (m_database.FillSystemParametersPrimary(params, version) == 0) {
        m_commonData.setSystemParameters(params);
        TRACE_LOG(56, "COMCMsgProcess::GetActiveSystemParams.FillSystemParametersPrimary OK");
    }
    SystemParamsExtention_Ver4Sub0 extension{};
    if (m_database.FillSystemParamsDNSAndVersionExt(extension, version) == 0) {
        m_commonData.systemParamsExtension = extension;
        TRACE_LOG(56, "COMCMsgProcess::GetActiveSystemParams.FillSystemParamsDNSAndVersionExt OK");
    }
}

int COMCMsgProcess::prepareAndSendOmcMode(int socket, unsigned char id, unsigned char dest)
{
    TRACE_LOG(50, "COMCMsgProcess::prepareAndSendOmcMode");
    // A standby answers with what the active server last stored.
    if (m_commonData.confServerData.siteMode != 1) GetActiveSystemParams();
    sendOmcMode(socket, id, dest, 0);
    TRACE_LOG(50, "COMCMsgProcess::prepareAndSendOmcMode Completed");
    return 0;
}

void COMCMsgProcess::sendOmcMode(int socket, unsigned char id, unsigned char dest, int8_t result)
{
    const CconfServerData& settings = m_commonData.confServerData;
    WEXLOMCSiteModeFullMsg reply;
    std::memset(&reply, 0, sizeof(reply));
    FillMsgHeader(reply.mode.header, MSG_GROUP_SWITCH, id, dest);
    reply.mode.serverIp = settings.ownIp;
    reply.mode.siteType = static_cast<uint8_t>(checkPrimaryOrSecondary(m_commonData.systemParameters, settings.ownIp));
    reply.mode.siteMode = settings.siteMode;
    reply.mode.switchTime = settings.switchTime;
    reply.mode.result = result;
    reply.serverValue = settings.serverValue;
    sendMessage(socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
}

int COMCMsgProcess::SendOmcModeLimitedOperation(int socket)
{
    WEXLOMCSiteModeMsg reply;
    std::memset(&reply, 0, sizeof(reply));
    FillMsgHeader(reply.header, MSG_GROUP_SWITCH, kLimitedOperation, MSG_PEER_ACP);
    reply.siteMode = m_commonData.confServerData.siteMode;
    reply.result = 0;
    TRACE_LOG(56, "SendOmcModeLimitedOperation siteMode %d", reply.siteMode);
    return sendMessage(socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
}

int COMCMsgProcess::HandleGetOmcMode(int socket, char* message, unsigned short length)
{
    TRACE_LOG(50, "Handle Get omc mode = %d ", m_commonData.confServerData.siteMode.load());
    CheckOMCSiteModeMsgValidity(length);
    const WEXLOMCSiteModeMsg* request = reinterpret_cast<const WEXLOMCSiteModeMsg*>(message);
    return prepareAndSendOmcMode(socket, 1, request->header.msgSrc);
}

int COMCMsgProcess::HandleAnotherFeldrundModeInfo(int socket, char* message, unsigned short length)
{
    TRACE_LOG(50, "Handle Another omc server mode info");
    CheckOMCSiteModeMsgValidity(length);
    WEXLOMCSiteModeMsg* info = reinterpret_cast<WEXLOMCSiteModeMsg*>(message);
    const uint8_t present = m_commonData.confServerData.siteMode;
    if (present != 1) GetActiveSystemParams();
    info->result = static_cast<int8_t>(CheckOmcSwitchValidity(info, present));
    // An active peer: this server follows it.
    if (info->siteMode == 1 && present != 1) MakeTheServerSlave();
    FillMsgHeader(info->header, info->header.groupID, info->header.MsgID, MSG_PEER_ACP);
    sendMessage(socket, message, kShortModeLength, false);
    return 0;
}

int COMCMsgProcess::HandleChangeOmcMode(ClientData& client, char* message, unsigned short length)
{
    CconfServerData& settings = m_commonData.confServerData;
    TRACE_LOG(56, "COMCMsgProcess::HandleChangeOmcMode. socket=%d serverStat=%d", client.socket,
              settings.siteMode.load());
    CheckOMCSiteModeMsgValidity(length);
    WEXLOMCSiteModeMsg* request = reinterpret_cast<WEXLOMCSiteModeMsg*>(message);
    const uint8_t present = settings.siteMode;
    if (present != 1) GetActiveSystemParams();
    DumpSwitchModeMsg(*request);

    int result = CheckOmcSwitchValidity(request, present);
    if (result == 0 && request->siteMode == present) result = ERROR_SAME_STATUS;
    if (result == 0 && present != 1 && request->siteMode == 1) {
        // Two active servers are not made on request: an active peer that
        // still answers keeps its role.
        CcollisionDetector* link = m_commonData.collisionDetector.load(std::memory_order_acquire);
        if (link != nullptr && link->getSyncLinkSockfdForSwitches() > 0 && getOtherServerStatus(m_commonData) == 1 &&
            checkRemoteOMCStatus() == 1)
            result = ERROR_PEER_ACTIVE;
    }
    // The site is checked before anything changes: a server of neither site
    // keeps its mode, its switch time and raises no alarm.
    if (result == 0 && checkPrimaryOrSecondary(m_commonData.systemParameters, settings.ownIp) == SITE_TYPE_UNKNOWN)
        result = SITE_TYPE_UNKNOWN;

    // A switch stands on the own site row: the reload after a switch to
    // active and every later start take the role from it. A switch that
    // cannot record its row, or a switch to standby whose database refuses
    // the administration account the read_only flag is set with, is answered
    // as failed and leaves everything as it was.
    const ModeBefore before = modeBefore(*request);
    if (result == 0 && request->siteMode == 0) {
        // That the flag can be set is tried first (the active server's flag
        // set again: the database checks the account and its right before
        // the value), so that a switch it would refuse sends and stores
        // nothing.
        result = databaseStep(m_database, [this] { return setOwnReadOnly(0); });
        // Recorded before anything changes; the database still takes writes
        // (the alarm is stored next) until it is made read-only last.
        if (result == 0)
            result = databaseStep(m_database, [&] { return m_database.setFeldrundSiteMode(settings.ownIp, 0); });
        if (result == 0) {
            targetConfigDetector().fillWEXLAlarm(kModeChangedAlarm, 0, 0, kAlarmLevel, kAlarmSourceACP,
                                                 "OMC server %s mode was changed from active to standby by user %s",
                                                 dottedAddress(settings.ownIp).c_str(), client.getUserName().c_str());
            sendAllAlarmMsgs(-1);
            result = UpdateOMCSiteMode(*request);
            if (result == 0) result = UpdateDBReplicationMode(request);
        }
    } else if (result == 0) {
        result = UpdateOMCSiteMode(*request);
        if (result == 0) {
            result = UpdateDBReplicationMode(request);
            if (result != 0) putBack(before, present, *request);
        }
    }

    const uint8_t group = request->header.groupID;
    const uint8_t id = request->header.MsgID;
    // Asking for the present mode is no failure.
    request->result = static_cast<int8_t>(result == ERROR_SAME_STATUS ? 0 : result);
    FillMsgHeader(request->header, group, id, MSG_PEER_ACP);
    sendMessage(client.socket, message, kShortModeLength, false);
    if (result == ERROR_SAME_STATUS) return 0;
    if (result != 0) return result;

    FillMsgHeader(request->header, group, kModeNotice, MSG_PEER_ACP);
    send2AllACPs(message, kShortModeLength, client.socket);
    FillMsgHeader(request->header, group, kModeNotice, MSG_PEER_CONFIG_TOOL);
    send2AllConfigMakers(message, kShortModeLength);
    std::set<int> cards;
    for (const auto& entry : m_commonData.cardsBySocket)
        if (entry.second != nullptr && entry.second->onlineStatus == 1) cards.insert(entry.first);
    SendGUsNewOMCMode(*request, cards);

    if (request->siteMode == 1) {
        targetConfigDetector().fillWEXLAlarm(kModeChangedAlarm, 0, 0, kAlarmLevel, kAlarmSourceACP,
                                             "OMC server %s mode was changed from standby to active by user %s",
                                             dottedAddress(settings.ownIp).c_str(), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
        // The gate is shut before the reload is asked for, so that no
        // handler serves anything more until the live data are reloaded.
        // This message is inside the gate: it shuts without waiting, and the
        // supervisor's reload waits until it has left.
        m_commonData.modeGate.shutSoon();
        TRACE_LOG(56, "COMCMsgProcess::HandleChangeOmcMode. end");
        throw Cerror(SWITCH_TO_ACTIVE, "******switch to active, reload data from database ********", __FILE__,
                     __LINE__);
    }
    TRACE_LOG(56, "COMCMsgProcess::HandleChangeOmcMode. end");
    return 0;
}

void COMCMsgProcess::SendGUsNewOMCMode(const WEXLOMCSiteModeMsg& mode, const std::set<int>& sockets)
{
    WEXLOMCSiteModeFullMsg notice;
    std::memset(&notice, 0, sizeof(notice));
    notice.mode = mode;
    FillMsgHeader(notice.mode.header, mode.header.groupID, 0, MSG_PEER_DA_OR_GU);
    notice.mode.result = 0;
    notice.serverValue = m_commonData.confServerData.serverValue;
    parallelSendAllSockSet(sockets, reinterpret_cast<char*>(&notice), sizeof(notice), nullptr, 1, 1);
}

int COMCMsgProcess::UpdateOMCSiteMode(WEXLOMCSiteModeMsg& mode)
{
    CconfServerData& settings = m_commonData.confServerData;
    const int siteType = checkPrimaryOrSecondary(m_commonData.systemParameters, settings.ownIp);
    if (siteType == SITE_TYPE_UNKNOWN) return SITE_TYPE_UNKNOWN;
    settings.previousSiteMode = settings.siteMode;
    settings.siteMode = mode.siteMode;
    settings.switchTime = htonl(GetTheTime());
    mode.switchTime = settings.switchTime;
    mode.siteType = static_cast<uint8_t>(siteType);
    WEXLSitesParameters& sites = m_commonData.systemParameters.sitesParameters;
    MainSecondarySiteParams& site = siteType == 1 ? sites.mainSite : sites.secondarySite;
    site.switchTime = settings.switchTime;
    site.activestatus = mode.siteMode;
    return 0;
}

COMCMsgProcess::ModeBefore COMCMsgProcess::modeBefore(const WEXLOMCSiteModeMsg& request) const
{
    const CconfServerData& settings = m_commonData.confServerData;
    const WEXLSitesParameters& sites = m_commonData.systemParameters.sitesParameters;
    return ModeBefore{settings.previousSiteMode, settings.switchTime, sites.mainSite, sites.secondarySite, request};
}

void COMCMsgProcess::putBack(const ModeBefore& before, uint8_t present, WEXLOMCSiteModeMsg& request)
{
    CconfServerData& settings = m_commonData.confServerData;
    WEXLSitesParameters& sites = m_commonData.systemParameters.sitesParameters;
    settings.siteMode = present;
    settings.previousSiteMode = before.previousSiteMode;
    settings.switchTime = before.switchTime;
    sites.mainSite = before.mainSite;
    sites.secondarySite = before.secondarySite;
    request = before.request;
}

int COMCMsgProcess::setOwnReadOnly(int flag)
{
    const CconfServerData& settings = m_commonData.confServerData;
    const std::string password = adminPasswordOf(m_commonData);
    m_database.StopStartReadOnly(settings.databaseAddress.c_str(), kAdminUser, password.c_str(), flag);
    return 0;
}

int COMCMsgProcess::UpdateDBReplicationMode(WEXLOMCSiteModeMsg* mode)
{
    // The mode has changed already: a failed replica step is logged and the
    // switch stands. A replica that cannot be set up still leaves the
    // database's read_only as the new role wants it (StartSlave sets it
    // first).
    const CconfServerData& settings = m_commonData.confServerData;
    if (mode->siteMode == 0) {
        // The own site row was recorded before the switch began, and the
        // account was found able to set the flag: the switch stands. A flag
        // refused now all the same (the database went away, the statement
        // was ended) is logged, and the replication watch sets it within
        // seconds, as after a restart of the database.
        databaseStep(m_database, [this] { return MakeTheServerSlave(); });
        return 0;
    }
    databaseStep(m_database, [this] { return MakeTheServerMaster(); });
    const int recorded =
        databaseStep(m_database, [&] { return m_database.setFeldrundSiteMode(settings.ownIp, settings.siteMode); });
    // The reload after a switch to active takes the role from the own site
    // row: a switch that could not record it fails, and the server stays a
    // standby with a read-only database.
    if (recorded != 0) databaseStep(m_database, [this] { return MakeTheServerSlave(); });
    return recorded;
}

int COMCMsgProcess::MakeTheServerMaster()
{
    const CconfServerData& settings = m_commonData.confServerData;
    in_addr peer{};
    peer.s_addr = getSecondOmcIP(m_commonData.systemParameters, settings.ownIp);
    const std::string password = adminPasswordOf(m_commonData);
    // The active database keeps replicating from the peer's: what the peer
    // wrote while the link was down still reaches it when the link is back.
    if (peer.s_addr == 0)
        m_database.StopStartReadOnly(settings.databaseAddress.c_str(), kAdminUser, password.c_str(), 0);
    else
        m_database.StartSlave(peer, settings.databaseAddress.c_str(), kAdminUser, password.c_str(), 0);
    return 0;
}

int COMCMsgProcess::MakeTheServerSlave()
{
    TRACE_LOG(50, "MakeTheServerSlave");
    const CconfServerData& settings = m_commonData.confServerData;
    const WEXLSitesParameters& sites = m_commonData.systemParameters.sitesParameters;
    in_addr peer{};
    switch (checkPrimaryOrSecondary(m_commonData.systemParameters, settings.ownIp)) {
    case 1:
        peer.s_addr = sites.secondarySite.omcIp;
        break;
    case 2:
        peer.s_addr = sites.mainSite.omcIp;
        break;
    default:
        return -1;
    }
    const std::string password = adminPasswordOf(m_commonData);
    if (peer.s_addr != 0)
        m_database.StartSlave(peer, settings.databaseAddress.c_str(), kAdminUser, password.c_str());
    else
        m_database.StopStartReadOnly(settings.databaseAddress.c_str(), kAdminUser, password.c_str(), 1);
    return 0;
}

int COMCMsgProcess::checkRemoteOMCStatus()
{
    const CconfServerData& settings = m_commonData.confServerData;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(settings.listeningPort);
    peer.sin_addr.s_addr = getSecondOmcIP(m_commonData.systemParameters, settings.ownIp);
    if (peer.sin_addr.s_addr == 0) return 0;

    // Non-blocking from its creation: the connect never waits past the bound.
    ScopedSocket sock(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0) {
        TRACE_LOG(61, "COMCMsgProcess::checkRemoteOMCStatus  3 errno=%d", errno);
        return 0;
    }
    if (connect(sock.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) return 1;
    if (errno != EINPROGRESS) {
        TRACE_LOG(61, "COMCMsgProcess::checkRemoteOMCStatus  3 errno=%d", errno);
        return 0;
    }
    TRACE_LOG(61, "COMCMsgProcess::checkRemoteOMCStatus Connection in progress");
    const int ready = waitWritable(sock.fd(), kPeerConnectMs);
    if (ready <= 0) {
        TRACE_LOG(61, "COMCMsgProcess::checkRemoteOMCStatus  3 errno=%d", ready == 0 ? ETIMEDOUT : errno);
        return 0;
    }
    int pending = 0;
    socklen_t size = sizeof(pending);
    if (getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0) pending = errno;
    if (pending != 0) {
        TRACE_LOG(61, "COMCMsgProcess::checkRemoteOMCStatus  3 errno=%d", pending);
        return 0;
    }
    return 1;
}

int COMCMsgProcess::HandleRedundantOMCAlarmMsg(ClientData& /*client*/, char* message, unsigned short length)
{
    ValidateAlarmMsg(message, length);
    // The active server keeps and distributes the pair's alarms; a standby drops them.
    if (m_commonData.confServerData.siteMode != 1) return 0;
    // Stored and sent on with its comment as the server keeps every text.
    WEXLAlarmsMsg alarm = passedOnAlarm(message, length);
    unsigned short psapId = 0;
    unsigned short organizationId = 0;
    if (alarm.cardId != 0) m_database.getPsapAndOrganizationOfCard(ntohs(alarm.cardId), psapId, organizationId);
    WEXLAlarmData stored;
    std::memcpy(&stored, &alarm.alarmNum, sizeof(stored));
    m_database.insertAlarmsToDataBase(stored, psapId, organizationId);
    sendAlarmMsg(-1, alarm);
    return 0;
}
