#include "CcollisionDetector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "utilities.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "socketHelpers.h"
#include "wexlCommon.h"

namespace {

const char* const kSourceName = "server/redundancy/collisionDetector";
const char* const kAdminUser = "wexladmin";

std::string timeText(uint32_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    char text[64] = {};
    if (ctime_r(&t, text) == nullptr) return std::to_string(seconds);
    return text;
}

}  // namespace

CcollisionDetector::CcollisionDetector(SqlFunctiond& database, CCommonData& common)
    : m_systemParameters(common.systemParameters),
      m_settings(common.confServerData),
      m_database(database),
      m_common(common)
{
}

CcollisionDetector::~CcollisionDetector()
{
    CStdMutexLock hold(m_linkLock);
    const int sock = m_linkSocket.exchange(-1);
    if (sock >= 0) close(sock);
}

int CcollisionDetector::handleLinkBetweenServers()
{
    if (m_linkSocket >= 0) return 0;
    try {
        if (openSyncLinkSockfd() < 0) {
            TRACE_LOG(66, "CcollisionDetector::handleLinkBetweenServers openSyncLinkSockfd() <0");
            return 0;
        }
        WEXLOMCMode mode{};
        getSecondOMCMode(mode);
        performCollisionDetection(mode);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, 65, e);
        closeSyncLinkSockfd();
    } catch (...) {
        TRACE_LOG(66, "CcollisionDetector::handleLinkBetweenServers catch closeSyncLinkSockfd");
        closeSyncLinkSockfd();
    }
    return 0;
}

int CcollisionDetector::openSyncLinkSockfd()
{
    std::memset(&m_peer, 0, sizeof(m_peer));
    m_peer.sin_family = AF_INET;
    m_peer.sin_port = htons(m_settings.listeningPort);
    m_peer.sin_addr.s_addr = getSecondOmcIP(m_systemParameters, m_settings.ownIp);
    if (m_peer.sin_addr.s_addr == 0) {
        TRACE_LOG(65, "CcollisionDetector::openSyncLinkSockfd Second OMC IP is 0.0.0.0");
        m_linkMark = -1;
        return -1;
    }

    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        _log_deb("CcollisionDetector::openSyncLinkSockfd cant open socket");
        m_linkMark = -1;
        return -1;
    }
    InitTcpKeepAliveOption(sock);
    SetTcpKeepAliveTimers(sock, m_settings.linkKeepAliveIdle, m_settings.linkKeepAliveInterval,
                          m_settings.linkKeepAliveCount);

    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) _log_deb("CcollisionDetector::get socket flags error");
    if (fcntl(sock, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) < 0)
        _log_deb("CcollisionDetector::set socket flags to non blocking io error");

    if (connect(sock, reinterpret_cast<sockaddr*>(&m_peer), sizeof(m_peer)) != 0) {
        if (errno != EINPROGRESS) return failConnect(sock, errno);
        _log_deb("CcollisionDetector::Connection in progress");
        pollfd writable{sock, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&writable, 1, kConnectSeconds * 1000);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            _log_deb("CcollisionDetector::Connect timeout server unreachable");
            return failConnect(sock, 0);
        }
        if (ready < 0) return failConnect(sock, errno);
        int pending = 0;
        socklen_t length = sizeof(pending);
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return failConnect(sock, errno);
        if (pending != 0) return failConnect(sock, pending);
    }

    if (fcntl(sock, F_SETFL, flags < 0 ? 0 : flags) < 0)
        _log_deb("CcollisionDetector::CcollisionDetector::set socket flags to blocking io error");
    // The transmit thread writes to the link with blocking sends: a peer that
    // stops reading must not hold it for longer than any client could.
    timeval timeout{kReplySeconds, 0};
    setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    {
        CStdMutexLock hold(m_linkLock);
        m_linkSocket = sock;
    }
    m_linkMark = 1;
    TRACE_LOG(60, "CcollisionDetector::openSyncLinkSockfd to serverIp={%s} : SUCCESS",
              dottedAddress(m_peer.sin_addr.s_addr).c_str());
    return 0;
}

int CcollisionDetector::failConnect(int sock, int error)
{
    if (error != 0) _log_deb("CcollisionDetector::Connect Failure sock_fd : %d Error:%s", sock, strerror(error));
    close(sock);
    {
        CStdMutexLock hold(m_linkLock);
        m_linkSocket = -1;
    }
    m_linkMark = -1;
    return -1;
}

void CcollisionDetector::closeSyncLinkSockfd()
{
    int sock;
    {
        // Waits for a send to the link in progress: once closed, the number
        // may be given to another connection.
        CStdMutexLock hold(m_linkLock);
        sock = m_linkSocket.exchange(-1);
        m_linkMark = -1;
        if (sock >= 0) close(sock);
    }
    if (sock >= 0) TRACE_LOG(60, "CcollisionDetector::closeCon2SecondOMC : close link socket %d", sock);
}

void CcollisionDetector::getSecondOMCMode(WEXLOMCMode& mode)
{
    const int sock = m_linkSocket;
    // Only the other server site may answer: the link must still lead to it.
    if (getSocketIP(sock) != m_peer.sin_addr.s_addr)
        throw Cerror(0, "ERROR : WEXLOMCSiteModeMsg not from the peer server", kSourceName, __LINE__);

    WEXLOMCSiteModeMsg request{};
    FillMsgHeader(request.header, MSG_GROUP_SWITCH, 1, MSG_PEER_SERVER);
    sendMessage_old(sock, reinterpret_cast<const char*>(&request), sizeof(request), m_common);

    char reply[MAX_MSG_LEN] = {};
    const int length = readReply(reply, sizeof(reply));
    const WEXLCHeader* header = reinterpret_cast<const WEXLCHeader*>(reply);
    if (length != static_cast<int>(OMC_SITE_MODE_REPLY_LEN) || header->groupID != MSG_GROUP_SWITCH) {
        TRACE_LOG(60, "CcollisionDetector::getSecondOMCMode begin7");
        throw Cerror(0, "ERROR : WEXLOMCSiteModeMsg message length", kSourceName, 196);
    }
    std::memcpy(&mode, reply + sizeof(WEXLCHeader), sizeof(mode));
    TRACE_LOG(66, "CcollisionDetector::secondOMCMode : siteType=%d,siteMode=%d,lastSwitchTime=%ld", mode.siteType,
              mode.siteMode, static_cast<long>(ntohl(mode.lastSwitchTime)));
}

int CcollisionDetector::readReply(char* buffer, unsigned int size)
{
    // The supervisor must never wait on a silent peer: the whole frame has to
    // arrive within kReplySeconds.
    const long long deadline = monotonicMs() + kReplySeconds * 1000LL;
    const int sock = m_linkSocket;
    unsigned char prefix[MSG_FRAME_PREFIX_LEN];
    unsigned int got = 0;
    unsigned int length = 0;
    bool haveLength = false;
    while (!haveLength || got < length) {
        const long long left = deadline - monotonicMs();
        if (left <= 0) throw Cerror(ETIMEDOUT, "ERROR : WEXLOMCSiteModeMsg no reply", kSourceName, __LINE__);
        pollfd readable{sock, POLLIN, 0};
        const int ready = poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw Cerror(errno, strerror(errno), kSourceName, __LINE__);
        if (ready == 0) continue;
        ssize_t n;
        if (!haveLength)
            n = recv(sock, prefix + got, sizeof(prefix) - got, MSG_DONTWAIT);
        else
            n = recv(sock, buffer + got, length - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) throw Cerror(n == 0 ? ECONNRESET : errno, "ERROR : WEXLOMCSiteModeMsg link lost", kSourceName,
                                 __LINE__);
        got += static_cast<unsigned int>(n);
        if (!haveLength && got == sizeof(prefix)) {
            length = static_cast<unsigned int>((prefix[0] << 8) | prefix[1]);
            // Anything that is not a site-mode reply is refused unread.
            if (length != OMC_SITE_MODE_REPLY_LEN || length > size) return static_cast<int>(length);
            haveLength = true;
            got = 0;
        }
    }
    return static_cast<int>(length);
}

int CcollisionDetector::performCollisionDetection(WEXLOMCMode& mode)
{
    const uint8_t own = m_settings.siteMode;
    const uint32_t ownSwitch = ntohl(m_settings.switchTime);
    const uint32_t otherSwitch = ntohl(mode.lastSwitchTime);
    if (own == 0) {
        if (mode.siteMode == 1) {
            TRACE_LOG(16, "CcollisionDetector::performCollisionDetection: Set DB Slave Status");
            startReplicationFromPeer();
        }
        return 0;
    }
    if (own != 1) return 0;
    if (mode.siteMode != 1) {
        setSecondOMCModeInSysParams(m_peer.sin_addr.s_addr);
        return 0;
    }
    TRACE_LOG(16, "CcollisionDetector::performCollisionDetection: Both Servers are Active");
    TRACE_LOG(16, "CcollisionDetector::mySwitchTime:%s", timeText(ownSwitch).c_str());
    TRACE_LOG(16, "CcollisionDetector::secondOMCSwitchTime:%s", timeText(otherSwitch).c_str());
    // The server that switched to active more recently stays active; equal
    // times make this one standby.
    if (ownSwitch <= otherSwitch) {
        TRACE_LOG(16, "CcollisionDetector::switching mode from active to standby");
        setStandbyMode();
    } else {
        TRACE_LOG(16, "CcollisionDetector::I should stay active");
        setSecondOMCModeInSysParams(m_peer.sin_addr.s_addr);
    }
    return 0;
}

void CcollisionDetector::setStandbyMode()
{
    TRACE_LOG(60, "CcollisionDetector::setStandbyMode begin");
    m_settings.previousSiteMode = m_settings.siteMode;
    m_settings.siteMode = 0;
    m_settings.switchTime = 0;
    // Both servers were active: what this one wrote meanwhile exists only
    // here, and the replication from the peer does not bring it back.
    const std::string peer = dottedAddress(m_peer.sin_addr.s_addr);
    HandleCriticalSysLog(&m_database, kSourceName, __LINE__,
                         "this server was active together with %s and turns standby: the writes it took while both "
                         "were active will not reach %s; run \"feldrundadm db_synch\" on the active server %s to make "
                         "the two databases one again",
                         peer.c_str(), peer.c_str(), peer.c_str());
    startReplicationFromPeer();
    TRACE_LOG(60, "CcollisionDetector::setStandbyMode end");
}

void CcollisionDetector::startReplicationFromPeer()
{
    if (!m_database.checkConnection())
        m_database.OpenDBConnection(m_settings.databaseName.c_str(), m_settings.databaseAddress.c_str(),
                                    m_settings.databaseUser.c_str(), m_settings.databasePassword.c_str());
    // The peer is the configured server site, never an address a reply named.
    in_addr peer = m_peer.sin_addr;
    const std::string password(m_common.adminPassword, strnlen(m_common.adminPassword, sizeof(m_common.adminPassword)));
    m_database.StartSlave(peer, m_settings.databaseAddress.c_str(), kAdminUser, password.c_str());
}

void CcollisionDetector::setSecondOMCModeInSysParams(uint32_t address)
{
    try {
        const std::string password(m_common.adminPassword,
                                   strnlen(m_common.adminPassword, sizeof(m_common.adminPassword)));
        m_database.StopSlave(m_settings.databaseAddress.c_str(), kAdminUser, password.c_str());
        m_database.OpenDBConnection(m_settings.databaseName.c_str(), m_settings.databaseAddress.c_str(),
                                    m_settings.databaseUser.c_str(), m_settings.databasePassword.c_str());
        m_database.setFeldrundSiteMode(address, 0);
        SystemParameters fresh{};
        if (m_database.FillActiveSystemParameters(fresh) == 0) m_systemParameters = fresh;
        m_database.closeConnection();
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, 271, e);
    } catch (...) {
        HandleCriticalSysLog(&m_database, kSourceName, 271, UNKNOWN_EXCEPTION_TEXT);
    }
}
