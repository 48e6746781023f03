#include "CcollisionDetector.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <shared_mutex>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgPeerProof.h"
#include "peerProof.h"
#include "utilities.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "socketHelpers.h"
#include "wexlCommon.h"

namespace {

const char* const kSourceName = "server/redundancy/collisionDetector";
const char* const kAdminUser = "wexladmin";

// A switch time as the log shows it, in UTC; 0 is "never".
std::string timeText(uint32_t seconds)
{
    if (seconds == 0) return "never";
    const time_t t = static_cast<time_t>(seconds);
    tm parts{};
    char text[32] = {};
    if (gmtime_r(&t, &parts) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &parts) == 0)
        return std::to_string(seconds);
    return text;
}

const char* roleText(uint8_t mode)
{
    return mode == 1 ? "active" : mode == 0 ? "standby" : "no server site";
}

// Both servers in words: what this server found.
std::string stateText(const CcollisionDetector::SiteState& own, const CcollisionDetector::SiteState& peer)
{
    const std::string other = dottedAddress(peer.ip);
    if (own.mode == peer.mode && (own.mode == 0 || own.mode == 1))
        return std::string("both servers are ") + roleText(own.mode) + " (this server switched at " +
               timeText(own.switchTime) + ", the peer " + other + " at " + timeText(peer.switchTime) + ")";
    return std::string("this server is ") + roleText(own.mode) + " (switched at " + timeText(own.switchTime) +
           "), the peer " + other + " " + roleText(peer.mode) + " (switched at " + timeText(peer.switchTime) + ")";
}

// Whether `own` wins a tie of equal switch times: the main site does; two of
// one kind (a misconfiguration) go by the lower address, so that both
// servers still pick the same one.
bool winsTie(const CcollisionDetector::SiteState& own, const CcollisionDetector::SiteState& peer)
{
    if (own.siteType == 1 && peer.siteType != 1) return true;
    if (peer.siteType == 1 && own.siteType != 1) return false;
    return ntohl(own.ip) < ntohl(peer.ip);
}

}  // namespace

CcollisionDetector::Decision CcollisionDetector::decide(const SiteState& own, const SiteState& peer, std::string& why)
{
    if (own.mode == 0 && peer.mode == 1) {
        why = "this server stays standby and replicates from the peer";
        return Decision::FollowPeer;
    }
    if (own.mode == 1 && peer.mode != 1) {
        why = "this server stays active";
        return Decision::StayActive;
    }
    if (own.mode == peer.mode && (own.mode == 0 || own.mode == 1)) {
        const bool bothActive = own.mode == 1;
        bool ownEndsActive;
        std::string basis;
        if (own.switchTime != peer.switchTime) {
            // The latest switch is the operator's latest word and stands: of
            // two actives the one switched later stays active; of two
            // standbys (no pair rests without an active server) the one made
            // standby more recently stays so and the other takes over.
            const bool ownLater = own.switchTime > peer.switchTime;
            ownEndsActive = bothActive ? ownLater : !ownLater;
            basis = bothActive ? (ownLater ? "this server switched later" : "the peer switched later")
                               : (ownLater ? "the peer has been standby longer" : "this server has been standby longer");
        } else {
            ownEndsActive = winsTie(own, peer);
            basis = std::string("equal switch times: ") + (ownEndsActive ? "this server" : "the peer") +
                    " is the main site";
        }
        if (bothActive) {
            why = basis + (ownEndsActive ? " and stays active; the peer turns standby"
                                         : " and stays active; this server turns standby");
            return ownEndsActive ? Decision::StayActive : Decision::TurnStandby;
        }
        why = basis + (ownEndsActive ? " and turns active" : " and turns active; this server stays standby");
        return ownEndsActive ? Decision::TurnActive : Decision::Nothing;
    }
    why = "nothing to decide";
    return Decision::Nothing;
}

CcollisionDetector::CcollisionDetector(SqlFunctiond& database, CCommonData& common)
    : m_settings(common.confServerData),
      m_database(database),
      m_common(common)
{
}

CcollisionDetector::~CcollisionDetector()
{
    CStdMutexLock hold(m_linkLock);
    const int sock = m_linkSocket.exchange(-1);
    m_common.outboundLink.set(ConnectionRef{});
    if (sock >= 0) close(sock);
}

void CcollisionDetector::dropSeals()
{
    // The supervisor's thread only (the receiving side is read there alone).
    CStdMutexLock hold(m_linkLock);
    m_sendSeal = linkseal::Direction();
    m_receiveSeal = linkseal::Direction();
}

bool CcollisionDetector::peerAnswers()
{
    if (m_peer.sin_addr.s_addr == 0) return false;
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    bool answers = connect(sock, reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer)) == 0;
    if (!answers && errno == EINPROGRESS && waitFor(sock, POLLOUT, monotonicMs() + kProbeMs) == 1) {
        int pending = 0;
        socklen_t length = sizeof(pending);
        answers = getsockopt(sock, SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
    }
    close(sock);
    return answers;
}

bool CcollisionDetector::sealForLink(const char* message, unsigned int length, msg& sealed)
{
    if (length > linkseal::kMaxPlain) return false;
    uint8_t out[MAX_MSG_LEN];
    if (!m_sendSeal.seal(reinterpret_cast<const uint8_t*>(message), length, out)) return false;
    sealed.payload.assign(reinterpret_cast<const char*>(out), length + linkseal::kTagLen);
    sealed.length = static_cast<uint16_t>(length + linkseal::kTagLen);
    return true;
}

int CcollisionDetector::handleLinkBetweenServers()
{
    int events = 0;
    followConfiguredPeer();
    // Another thread asked for the link to be closed (requestClose): closed
    // here, by the thread that reads it.
    if (m_closeAsked.exchange(false, std::memory_order_acq_rel)) closeSyncLinkSockfd();
    try {
        bool opened = false;
        if (m_linkSocket < 0) {
            // A server that did not prove itself is not asked on every pass,
            // unless it came back meanwhile: its own link proved itself
            // here, or its port answers again after it did not.
            if (m_proofRetryAtMs != 0 && monotonicMs() < m_proofRetryAtMs) {
                bool back = m_peerCameBack.exchange(false, std::memory_order_acq_rel);
                if (!back) {
                    const bool answers = peerAnswers();
                    back = answers && m_peerWasAway;
                    if (!answers) m_peerWasAway = true;
                }
                if (!back) return 0;
                m_proofRetryAtMs = 0;
            }
            m_peerCameBack.store(false, std::memory_order_relaxed);
            m_peerWasAway = false;
            m_interrupted = false;
            const int connected = openSyncLinkSockfd();
            if (connected < 0) {
                TRACE_LOG(66, "CcollisionDetector::handleLinkBetweenServers openSyncLinkSockfd() <0");
                if (connected != kUnproven && m_peer.sin_addr.s_addr != 0 && !m_interrupted)
                    noteLinkLost(m_connectError);
                return 0;
            }
            opened = true;
            // A new link is a new look at the peer: whatever it says is acted on.
            m_seen = false;
        }
        WEXLOMCMode mode{};
        m_interrupted = false;
        getSecondOMCMode(mode);
        if (opened) events |= kLinkOpened;
        if (opened)
            _syslog_deb("redundancy: the link to the peer server %s is up (both proved the pair's link key; its "
                        "frames are sealed)",
                        dottedAddress(m_peer.sin_addr.s_addr).c_str());
        m_linkWasUp = true;
        m_lossLogged = false;
        events |= performCollisionDetection(mode);
    } catch (const Cerror& e) {
        // A wait cut short for the supervisor says nothing of the link.
        if (!m_interrupted) noteLinkLost(e.getText());
        m_interrupted = false;
        TRACE_LOG(65, "CcollisionDetector::handleLinkBetweenServers: %s", e.getText().c_str());
        closeSyncLinkSockfd();
    } catch (...) {
        TRACE_LOG(66, "CcollisionDetector::handleLinkBetweenServers catch closeSyncLinkSockfd");
        closeSyncLinkSockfd();
    }
    return events;
}

uint32_t CcollisionDetector::configuredPeer()
{
    // A whole copy: a handler lane may replace the parameters meanwhile.
    SystemParameters params = m_common.systemParametersCopy();
    return getSecondOmcIP(params, m_settings.ownIp);
}

void CcollisionDetector::followConfiguredPeer()
{
    // Whatever replaced the system parameters (an activation, this server's
    // own reading of them after a decision, a switch's reload, a standby's
    // reading of what the active server stored), the link leads to the peer
    // they name: a link to a former peer is closed and formed to the one
    // named now, and no pause after a former peer's failed proof holds it.
    const uint32_t former = m_peer.sin_addr.s_addr;
    if (former == 0) return;  // no link tried yet: the next attempt takes the configured peer
    const uint32_t configured = configuredPeer();
    if (configured == former) return;
    const bool wasOpen = m_linkSocket >= 0;
    if (configured != 0)
        _syslog_deb("redundancy: the system parameters name %s as the peer server, no longer %s: %s",
                    dottedAddress(configured).c_str(), dottedAddress(former).c_str(),
                    wasOpen ? "the link to the former peer is closed and formed to the new one"
                            : "the link is formed to the new one");
    else
        _syslog_deb("redundancy: the system parameters name no peer server any more, no longer %s%s",
                    dottedAddress(former).c_str(), wasOpen ? ": the link to it is closed" : "");
    if (wasOpen) requestClose();
    // Connections the former peer opened are strangers from now on.
    m_common.identities.keepOnly(ConnectionIdentities::PeerServer, {});
    m_peer.sin_addr.s_addr = configured;
    m_proofRetryAtMs = 0;
    m_unprovenWhy.clear();
    m_peerWasAway = false;
    m_linkWasUp = false;
    m_lossLogged = false;
    m_seen = false;
}

void CcollisionDetector::noteLinkLost(const std::string& why)
{
    if (m_lossLogged) return;
    m_lossLogged = true;
    const std::string peer = dottedAddress(m_peer.sin_addr.s_addr);
    if (m_linkWasUp)
        _syslog_deb("redundancy: the link to the peer server %s is lost (%s); each server keeps its role until it is "
                    "back", peer.c_str(), why.c_str());
    else
        _syslog_deb("redundancy: the peer server %s cannot be reached (%s); this server keeps its role (%s) and "
                    "tries again every few seconds",
                    peer.c_str(), why.c_str(), roleText(m_settings.siteMode));
}

int CcollisionDetector::openSyncLinkSockfd()
{
    std::memset(&m_peer, 0, sizeof(m_peer));
    m_peer.sin_family = AF_INET;
    m_peer.sin_port = htons(m_settings.listeningPort);
    m_peer.sin_addr.s_addr = configuredPeer();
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
    bindPrivilegedPort(sock);
    // The link is tried on every pass while the peer cannot be reached: its
    // loss and return are logged once each (handleLinkBetweenServers), the
    // attempts only under trace switch 66.
    InitTcpKeepAliveOption(sock, false);
    SetTcpKeepAliveTimers(sock, m_settings.linkKeepAliveIdle, m_settings.linkKeepAliveInterval,
                          m_settings.linkKeepAliveCount);

    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags < 0) _log_deb("CcollisionDetector::get socket flags error");
    if (fcntl(sock, F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK) < 0)
        _log_deb("CcollisionDetector::set socket flags to non blocking io error");

    if (connect(sock, reinterpret_cast<sockaddr*>(&m_peer), sizeof(m_peer)) != 0) {
        if (errno != EINPROGRESS) return failConnect(sock, errno);
        TRACE_LOG(66, "CcollisionDetector::Connection in progress");
        const int ready = waitFor(sock, POLLOUT, monotonicMs() + kConnectSeconds * 1000LL);
        if (ready == kInterrupted) {
            m_interrupted = true;
            return failConnect(sock, EINTR);
        }
        if (ready == 0) {
            TRACE_LOG(66, "CcollisionDetector::Connect timeout server unreachable");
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

    // Only a proven peer becomes the link: until then nothing is asked of it,
    // sent to it or taken from it.
    std::string why;
    int proof = 0;
    bool lost = false;
    dropSeals();
    try {
        proof = proveLink(sock, why);
    } catch (const Cerror& e) {
        // The connection ended under the proof: the peer is going or coming
        // (a restart), which says nothing of its key.
        why = e.getText();
        lost = true;
    }
    if (proof != 1) {
        close(sock);
        dropSeals();
        m_linkMark = -1;
        if (proof == kInterrupted) {
            m_interrupted = true;
            m_connectError = "interrupted";
            return -1;
        }
        if (lost) {
            m_connectError = why;
            return -1;
        }
        // It answered and did not prove itself: asked again after the pause,
        // or as soon as it comes back.
        m_proofRetryAtMs = monotonicMs() + kProofRetrySeconds * 1000LL;
        m_peerWasAway = false;
        // Only a return after this failure ends the pause.
        m_peerCameBack.store(false, std::memory_order_relaxed);
        noteUnproven(why);
        return kUnproven;
    }
    m_proofRetryAtMs = 0;
    m_unprovenWhy.clear();
    {
        CStdMutexLock hold(m_linkLock);
        m_linkSocket = sock;
        // A generation of its own: what was queued for an earlier link
        // is never written to this one.
        m_linkGeneration = ++m_common.nextConnectionId;
        m_common.outboundLink.set(ConnectionRef{sock, m_linkGeneration});
    }
    m_linkMark = 1;
    TRACE_LOG(60, "CcollisionDetector::openSyncLinkSockfd to serverIp={%s} : SUCCESS",
              dottedAddress(m_peer.sin_addr.s_addr).c_str());
    return 0;
}

void CcollisionDetector::bindPrivilegedPort(int sock)
{
    // A free port of the range, starting anywhere in it: a port still held
    // (an earlier link waiting out its close, another program) is passed over.
    constexpr unsigned kSpan = kLastLinkPort - kFirstLinkPort + 1;
    const unsigned start = static_cast<unsigned>(monotonicMs()) % kSpan;
    int error = EADDRINUSE;
    for (unsigned i = 0; i < kSpan; ++i) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(static_cast<uint16_t>(kFirstLinkPort + (start + i) % kSpan));
        if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0) {
            if (m_ordinaryPortLogged)
                _syslog_deb("redundancy: the link to the peer server leaves from a privileged port again");
            m_ordinaryPortLogged = false;
            return;
        }
        error = errno;
        if (error != EADDRINUSE) break;  // not root, or no port can be bound
    }
    // The link still forms from an ordinary port, within the share of this
    // server's address on the peer, which others may hold.
    if (!m_ordinaryPortLogged)
        _syslog_deb("redundancy: no privileged port from %u to %u could be bound for the link to the peer server "
                    "(%s): it leaves from an ordinary port and shares this address's connections on the peer",
                    kFirstLinkPort, kLastLinkPort, strerror(error));
    m_ordinaryPortLogged = true;
}

int CcollisionDetector::waitFor(int sock, short events, long long deadlineMs)
{
    for (;;) {
        const long long left = deadlineMs - monotonicMs();
        if (left <= 0) return 0;
        pollfd fds[3] = {{sock, events, 0}, {m_interruptFds[0], POLLIN, 0}, {m_interruptFds[1], POLLIN, 0}};
        const int ready = poll(fds, 3, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if ((fds[1].revents | fds[2].revents) & POLLIN) return kInterrupted;
        return 1;
    }
}

int CcollisionDetector::failConnect(int sock, int error)
{
    m_connectError = error != 0 ? strerror(error) : "no answer within " + std::to_string(kConnectSeconds) + " s";
    if (error != 0) TRACE_LOG(66, "CcollisionDetector::Connect Failure sock_fd : %d Error:%s", sock, strerror(error));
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
        // may be given to another connection. Closed with the descriptors
        // held, as a client's are (the link's lock first, never the other
        // way round).
        CStdMutexLock hold(m_linkLock);
        sock = m_linkSocket.exchange(-1);
        m_linkMark = -1;
        m_linkGeneration = 0;
        m_common.outboundLink.set(ConnectionRef{});
        if (sock >= 0) {
            std::unique_lock<std::shared_mutex> descriptors(m_common.descriptorCloseLock);
            close(sock);
        }
        // What this server reads is the supervisor's alone: a new link
        // replaces it (dropSeals) before it reads again.
        m_sendSeal = linkseal::Direction();
    }
    if (sock >= 0) TRACE_LOG(60, "CcollisionDetector::closeCon2SecondOMC : close link socket %d", sock);
}

void CcollisionDetector::requestClose()
{
    m_closeAsked.store(true, std::memory_order_release);
    // The wake-up: the supervisor's wait on the link (or a read from it)
    // ends at once, and the supervisor closes it. The descriptor stays this
    // link's until then, so the shutdown reaches no other connection.
    CStdMutexLock hold(m_linkLock);
    if (m_linkSocket >= 0) shutdown(m_linkSocket, SHUT_RDWR);
}

void CcollisionDetector::sendModeRequest()
{
    WEXLOMCSiteModeMsg request{};
    FillMsgHeader(request.header, MSG_GROUP_SWITCH, 1, MSG_PEER_SERVER);
    // Sent here rather than through the outbox: at start-up the role is
    // settled before the threads that would carry it run. The lock keeps the
    // transmit thread's frames for the link from mixing with this one.
    std::unique_lock<std::mutex> held = holdLinkSocket();
    sendFrame(m_linkSocket, &request, sizeof(request), "the mode request", true);
}

void CcollisionDetector::sendFrame(int sock, const void* message, unsigned int length, const char* what, bool sealed)
{
    char frame[MSG_FRAME_PREFIX_LEN + MAX_MSG_LEN];
    const unsigned int limit = sealed ? linkseal::kMaxPlain : MAX_MSG_LEN;
    if (length > limit) throw Cerror(0, std::string(what) + " is too long", kSourceName, __LINE__);
    if (sealed) {
        if (!m_sendSeal.seal(static_cast<const uint8_t*>(message), length,
                             reinterpret_cast<uint8_t*>(frame + MSG_FRAME_PREFIX_LEN)))
            throw Cerror(0, std::string(what) + " cannot be sealed", kSourceName, __LINE__);
        length += linkseal::kTagLen;
    } else {
        std::memcpy(frame + MSG_FRAME_PREFIX_LEN, message, length);
    }
    frame[0] = static_cast<char>((length >> 8) & 0xff);
    frame[1] = static_cast<char>(length & 0xff);
    const size_t total = MSG_FRAME_PREFIX_LEN + length;
    size_t written = 0;
    while (written < total) {
        const ssize_t sent = send(sock, frame + written, total - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        throw Cerror(errno, std::string(what) + " cannot be sent: " + strerror(errno), kSourceName, __LINE__);
    }
}

int CcollisionDetector::proveLink(int sock, std::string& why)
{
    peerproof::Key key{};
    if (!peerproof::loadKey(key, why)) {
        why = "this server cannot prove the pair: " + why;
        return 0;
    }
    // The addresses as each end sees the connection.
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
        why = std::string("getsockname: ") + strerror(errno);
        return 0;
    }
    const uint32_t openerIp = local.sin_addr.s_addr;
    const uint32_t acceptorIp = m_peer.sin_addr.s_addr;

    const peerproof::Form form = peerproof::Form::Sealed;
    WEXLPeerSealedChallengeMsg challenge{};
    FillMsgHeader(challenge.header, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER);
    challenge.form = PEER_PROOF_FORM_SEALED;
    peerproof::Nonce own{};
    if (!peerproof::freshNonce(own)) {
        why = "no random nonce";
        return 0;
    }
    std::memcpy(challenge.nonce, own.data(), own.size());
    sendFrame(sock, &challenge, sizeof(challenge), "the link challenge");

    char reply[MAX_MSG_LEN] = {};
    int length = readFrame(sock, reply, sizeof(reply), sizeof(WEXLPeerChallengeReply));
    if (length == kInterrupted) return kInterrupted;
    if (length == -1) {
        why = "no answer to the link's challenge within " + std::to_string(kReplySeconds) +
              " s (a server of a release before the sealed link, or not a server)";
        return 0;
    }
    const auto* answer = reinterpret_cast<const WEXLPeerChallengeReply*>(reply);
    if (length != static_cast<int>(sizeof(WEXLPeerChallengeReply)) || answer->header.groupID != MSG_GROUP_SWITCH ||
        answer->header.MsgID != MSG_SWITCH_PEER_CHALLENGE) {
        why = "an answer of " + std::to_string(length) + " bytes that is no link challenge's";
        return 0;
    }
    if (answer->result != 0) {
        why = "it refused the link's challenge (result " + std::to_string(answer->result) +
              "): it does not name this server as its peer, or holds no link key";
        return 0;
    }
    peerproof::Nonce theirs{};
    std::memcpy(theirs.data(), answer->nonce, theirs.size());
    const peerproof::Mac expected =
        peerproof::mac(key, peerproof::Side::Acceptor, own, theirs, acceptorIp, openerIp, form);
    if (!peerproof::matches(expected, answer->mac)) {
        key.fill(0);
        why = "its answer does not carry this pair's link key";
        return 0;
    }
    linkseal::Keys keys;
    if (!linkseal::derive(key, own, theirs, acceptorIp, openerIp, keys)) {
        key.fill(0);
        why = "no keys for the link's frames could be derived";
        return 0;
    }

    WEXLPeerProofMsg proof{};
    FillMsgHeader(proof.header, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER);
    const peerproof::Mac shown =
        peerproof::mac(key, peerproof::Side::Opener, own, theirs, acceptorIp, openerIp, form);
    key.fill(0);
    std::memcpy(proof.mac, shown.data(), shown.size());
    {
        // From the proof on, both ways are sealed: the answer to it is the
        // other end's first sealed frame.
        CStdMutexLock hold(m_linkLock);
        m_sendSeal = linkseal::Direction(keys.openerToAcceptor);
        m_receiveSeal = linkseal::Direction(keys.acceptorToOpener);
    }
    keys.openerToAcceptor.fill(0);
    keys.acceptorToOpener.fill(0);
    sendFrame(sock, &proof, sizeof(proof), "the link proof");
    length = readFrame(sock, reply, sizeof(reply), sizeof(WEXLPeerProofReply), true);
    if (length == kInterrupted) return kInterrupted;
    const auto* taken = reinterpret_cast<const WEXLPeerProofReply*>(reply);
    if (length == kFailedCheck) {
        why = "its answer to this server's proof failed its check";
        return 0;
    }
    if (length == -1) {
        why = "no answer to this server's proof within " + std::to_string(kReplySeconds) + " s";
        return 0;
    }
    if (length == kOtherLength && m_otherLength == sizeof(WEXLPeerProofReply)) {
        // The plain answer of an earlier release, refused here unread.
        why = "its answer to this server's proof is not sealed (a server of a release before the sealed link)";
        return 0;
    }
    if (length != static_cast<int>(sizeof(WEXLPeerProofReply)) || taken->header.groupID != MSG_GROUP_SWITCH ||
        taken->header.MsgID != MSG_SWITCH_PEER_PROOF) {
        why = "no answer to this server's proof";
        return 0;
    }
    if (taken->result != 0) {
        why = "it refused this server's proof (result " + std::to_string(taken->result) + ")";
        return 0;
    }
    return 1;
}

void CcollisionDetector::noteUnproven(const std::string& why)
{
    if (why == m_unprovenWhy) return;
    m_unprovenWhy = why;
    _syslog_deb("redundancy: the server at the peer's address %s did not prove itself as the peer (%s); nothing it "
                "says is acted on and this server keeps its role (%s); it is tried again every %d s",
                dottedAddress(m_peer.sin_addr.s_addr).c_str(), why.c_str(), roleText(m_settings.siteMode),
                kProofRetrySeconds);
}

void CcollisionDetector::getSecondOMCMode(WEXLOMCMode& mode)
{
    const int sock = m_linkSocket;
    // Only the other server site may answer: the link must still lead to it.
    if (getSocketIP(sock) != m_peer.sin_addr.s_addr)
        throw Cerror(0, "ERROR : WEXLOMCSiteModeMsg not from the peer server", kSourceName, __LINE__);

    sendModeRequest();
    char reply[MAX_MSG_LEN] = {};
    const int length = readFrame(sock, reply, sizeof(reply), OMC_SITE_MODE_REPLY_LEN, true);
    if (length == kInterrupted) {
        m_interrupted = true;
        throw Cerror(EINTR, "the wait for the peer's mode gave way to the supervisor", kSourceName, __LINE__);
    }
    // Nothing of it is acted on: the link is closed and formed anew.
    if (length == kFailedCheck)
        throw Cerror(EPROTO, "the peer's answer on the link failed its check (altered, replayed or out of order)",
                     kSourceName, __LINE__);
    if (length == -1) throw Cerror(ETIMEDOUT, "ERROR : WEXLOMCSiteModeMsg no reply", kSourceName, __LINE__);
    const WEXLCHeader* header = reinterpret_cast<const WEXLCHeader*>(reply);
    if (length != static_cast<int>(OMC_SITE_MODE_REPLY_LEN) || header->groupID != MSG_GROUP_SWITCH) {
        TRACE_LOG(60, "CcollisionDetector::getSecondOMCMode begin7");
        throw Cerror(0, "ERROR : WEXLOMCSiteModeMsg message length", kSourceName, 196);
    }
    std::memcpy(&mode, reply + sizeof(WEXLCHeader), sizeof(mode));
    TRACE_LOG(66, "CcollisionDetector::secondOMCMode : siteType=%d,siteMode=%d,lastSwitchTime=%ld", mode.siteType,
              mode.siteMode, static_cast<long>(ntohl(mode.lastSwitchTime)));
}

int CcollisionDetector::readFrame(int sock, char* buffer, unsigned int size, unsigned int expected, bool sealed)
{
    if (sealed) expected += static_cast<unsigned int>(linkseal::kTagLen);
    // The supervisor must never wait on a silent peer: the whole frame has to
    // arrive within kReplySeconds. -1 when it did not, kInterrupted when the
    // supervisor's wake-ups came first.
    const long long deadline = monotonicMs() + kReplySeconds * 1000LL;
    unsigned char prefix[MSG_FRAME_PREFIX_LEN];
    unsigned int got = 0;
    unsigned int length = 0;
    bool haveLength = false;
    while (!haveLength || got < length) {
        const long long left = deadline - monotonicMs();
        if (left <= 0) return -1;
        const int ready = waitFor(sock, POLLIN, deadline);
        if (ready == kInterrupted) return kInterrupted;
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
            // Anything that is not the awaited answer is refused unread
            // (sealed: kOtherLength, the length in m_otherLength).
            if (length != expected || length > size) {
                m_otherLength = length;
                return sealed ? kOtherLength : static_cast<int>(length);
            }
            haveLength = true;
            got = 0;
        }
    }
    if (sealed) {
        // Read only by this thread; a frame that fails leaves the direction dead.
        if (!m_receiveSeal.open(reinterpret_cast<uint8_t*>(buffer), length)) return kFailedCheck;
        return static_cast<int>(length - linkseal::kTagLen);
    }
    return static_cast<int>(length);
}

int CcollisionDetector::performCollisionDetection(WEXLOMCMode& mode)
{
    SiteState own;
    own.ip = m_settings.ownIp;
    SystemParameters params = m_common.systemParametersCopy();
    own.siteType = checkPrimaryOrSecondary(params, m_settings.ownIp);
    own.mode = m_settings.siteMode;
    own.switchTime = ntohl(m_settings.switchTime);
    SiteState peer;
    peer.ip = m_peer.sin_addr.s_addr;
    peer.siteType = mode.siteType;
    peer.mode = mode.siteMode;
    peer.switchTime = ntohl(mode.lastSwitchTime);

    std::string why;
    const Decision decision = decide(own, peer, why);
    // A state seen before and already acted on is left alone: the pass
    // comes every few seconds.
    const bool steady = decision == Decision::Nothing || decision == Decision::FollowPeer ||
                        decision == Decision::StayActive;
    const bool same = m_seen && m_seenOwn.mode == own.mode && m_seenOwn.switchTime == own.switchTime &&
                      m_seenPeer.mode == peer.mode && m_seenPeer.switchTime == peer.switchTime;
    if (steady && same) return 0;
    m_seen = true;
    m_seenOwn = own;
    m_seenPeer = peer;
    _syslog_deb("redundancy: %s: %s", stateText(own, peer).c_str(), why.c_str());

    switch (decision) {
    case Decision::FollowPeer:
        TRACE_LOG(16, "CcollisionDetector::performCollisionDetection: Set DB Slave Status");
        startReplicationFromPeer(1);
        return 0;
    case Decision::StayActive:
        if (peer.mode == 1) TRACE_LOG(16, "CcollisionDetector::I should stay active");
        setSecondOMCModeInSysParams(peer.ip);
        return 0;
    case Decision::TurnStandby:
        TRACE_LOG(16, "CcollisionDetector::switching mode from active to standby");
        setStandbyMode();
        m_seenOwn.mode = 0;
        m_seenOwn.switchTime = 0;
        return kTurnedStandby;
    case Decision::TurnActive:
        setActiveMode();
        m_seenOwn.mode = m_settings.siteMode;
        m_seenOwn.switchTime = ntohl(m_settings.switchTime);
        return m_settings.siteMode == 1 ? kTurnedActive : 0;
    case Decision::Nothing:
        // A standby waiting for its peer to take over stays a read-only replica.
        if (own.mode == 0) startReplicationFromPeer(1);
        break;
    }
    return 0;
}

void CcollisionDetector::setStandbyMode()
{
    TRACE_LOG(60, "CcollisionDetector::setStandbyMode begin");
    m_settings.previousSiteMode = m_settings.siteMode;
    m_settings.siteMode = 0;
    m_settings.switchTime = 0;
    // What this server took while both were active is in its database, and
    // the peer replicates it from there.
    startReplicationFromPeer(1);
    logServerRole(m_common);
    TRACE_LOG(60, "CcollisionDetector::setStandbyMode end");
}

void CcollisionDetector::setActiveMode()
{
    // Once the threads run, the database handlers wait at the gate from now
    // until the supervisor's reload of the live data is done; the mode
    // changes only once no handler is inside a message.
    const bool wasShut = m_serving && m_common.modeGate.shut();
    m_settings.previousSiteMode = m_settings.siteMode;
    m_settings.switchTime = htonl(GetTheTime());
    try {
        // Writable first, also when the replica cannot be set up: the own
        // site row is written next.
        startReplicationFromPeer(0);
        if (!m_database.checkConnection())
            accountpw::openApplicationSession(m_database, m_settings);
        m_database.setFeldrundSiteMode(m_settings.ownIp, 1);
        m_settings.siteMode = 1;
    } catch (const Cerror& e) {
        // Still standby, read-only again: the next pass decides again.
        m_settings.switchTime = 0;
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        startReplicationFromPeer(1);
    }
    // Still standby: no reload follows, so the gate opens again (unless an
    // 18/0 shut it, whose reload opens it).
    if (m_settings.siteMode != 1 && m_serving && !wasShut) m_common.modeGate.open();
}

void CcollisionDetector::startReplicationFromPeer(int readOnly)
{
    try {
        if (!m_database.checkConnection())
            accountpw::openApplicationSession(m_database, m_settings);
        // The peer is the configured server site, never an address a reply named.
        in_addr peer = m_peer.sin_addr;
        const std::string password = accountpw::held(m_common, accountpw::Account::Administration);
        m_database.StartSlave(peer, m_settings.databaseAddress.c_str(), kAdminUser, password.c_str(), readOnly);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
    }
}

void CcollisionDetector::setSecondOMCModeInSysParams(uint32_t address)
{
    // Both databases replicate each other whatever the roles: what the peer
    // wrote while it was active too reaches this one.
    startReplicationFromPeer(0);
    try {
        // The session is the supervisor's (Cserver owns it; the trap
        // receivers' watch and the replication watch use it too): opened
        // again only when it was lost, and never closed here.
        if (!m_database.checkConnection()) accountpw::openApplicationSession(m_database, m_settings);
        m_database.setFeldrundSiteMode(address, 0);
        SystemParameters fresh{};
        if (m_database.FillActiveSystemParameters(fresh) == 0) {
            // The handlers read them with every message: written only while
            // none is inside. A gate that was shut already (a switch under
            // way) is left for its reload to open.
            const bool wasShut = m_serving && m_common.modeGate.shut();
            m_common.setSystemParameters(fresh);
            if (m_serving && !wasShut) m_common.modeGate.open();
        }
        // A peer they name anew is followed at once, not at the next pass.
        if (m_peer.sin_addr.s_addr != configuredPeer()) requestClose();
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, 271, e);
    } catch (const std::exception& e) {
        HandleCriticalSysLog(&m_database, kSourceName, 271, "exception: %s\n", e.what());
    } catch (...) {
        HandleCriticalSysLog(&m_database, kSourceName, 271, UNKNOWN_EXCEPTION_TEXT);
    }
}
