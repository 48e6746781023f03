#include "receiveHandler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "CMutexedSignal.h"
#include "Cerror.h"
#include "localPeerOwner.h"
#include "log.h"
#include "sharedHelpers.h"
#include "threadPriorities.h"
#include "utilities.h"
#include "serverRole.h"

namespace {

constexpr int kSelectSeconds = 5;
// How often the accepted descriptors are checked for one closed under the thread.
constexpr long long kSweepMs = 1000;
constexpr int kSocketTimeoutSeconds = 5;
// The kernel caps the backlog at net.core.somaxconn: a burst of connects
// waits there instead of being dropped and retried a second later.
constexpr int kBacklog = 65535;
// Connections accepted in one pass before the sockets are read again.
constexpr int kAcceptsPerPass = 4096;
// Reads given to one socket per pass before the others get their turn.
constexpr int kReadsPerTurn = 4;
// How long the loop stops accepting after the process ran out of descriptors.
constexpr long long kAcceptPauseMs = 1000;

// A connection whose identity cannot be told yet is looked at again this much later.
constexpr long long kDeadlineRetryMs = 1000;
// A connection of the peer link's room whose frames are still on their way
// is looked at again this much later.
constexpr long long kLinkRoomRetryMs = 250;

// One line a peer caused, within its address's share of `limiter`: the count
// held back in its last window comes first, a notice when this is the last
// line of the window.
void logPeerLine(CrefusalLimiter& limiter, uint32_t peer, const char* what, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void logPeerLine(CrefusalLimiter& limiter, uint32_t peer, const char* what, const char* format, ...)
{
    const CrefusalLimiter::Verdict verdict = limiter.note(peer, monotonicMs());
    const std::string address = peer != 0 ? dottedAddress(peer) : std::string("any address");
    if (verdict.suppressedBefore != 0)
        _log_deb("%u more %s from %s were not logged", verdict.suppressedBefore, what, address.c_str());
    if (!verdict.log) return;
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    _log_deb("%s", text);
    if (verdict.lastLogged)
        _log_deb("further %s from %s are not logged for %lld seconds", what, address.c_str(),
                 CrefusalLimiter::kWindowMs / 1000);
}

// A connection from this host: a loopback address, or the server's own.
bool fromThisHost(uint32_t peer, uint32_t own)
{
    return (ntohl(peer) >> 24) == 127 || (own != 0 && peer == own);
}

bool isOpen(int fd)
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 || errno != EBADF;
}

}  // namespace

CreceiveHandler::CreceiveHandler(CMutexedSignal* finishedSignal, CCommonData& common, COMCPerformanceMonitor& monitor,
                                 uint16_t& port)
    : CThread(finishedSignal), m_common(common), m_port(port), m_monitor(monitor)
{
    m_running = 1;
    CreateThread(threadpriority::kFramePathPriority);
}

CreceiveHandler::~CreceiveHandler()
{
    stop();
    WaitFor();
    if (m_listeningSocket >= 0) close(m_listeningSocket);
    if (m_epoll >= 0) close(m_epoll);
}

void CreceiveHandler::stop()
{
    m_running = 0;
    const int listening = m_listeningSocket;
    if (listening >= 0) shutdown(listening, SHUT_RDWR);
    m_common.receiveSignal.send();
}

int CreceiveHandler::bindSocket(uint16_t port)
{
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        _log_deb("CreceiveHandler setsockopt SO_REUSEADDR faild");
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
        _log_deb("CreceiveHandler :could not set socket option SO_KEEPALIVE");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        const int error = errno;
        // A server without its port serves no one, and whoever holds the
        // port gets the clients' logins: one plain line, then the end.
        _syslog_deb("feldrund: TCP port %u cannot be bound (%s)%s; the server stops", static_cast<unsigned>(port),
                    strerror(error), error == EADDRINUSE ? ": another process holds it" : "");
        // _exit ends every thread at once with the failure status; exit()
        // would run, from this thread, the destructors of what the other
        // threads still use, and could hang or crash there.
        _exit(1);
    }
    return sock;
}

void CreceiveHandler::logStarted(const ConnectionLimits& limits)
{
    const CconfServerData& settings = m_common.confServerData;
    if (m_common.startLogged) {
        // A receive thread made anew after its predecessor ended.
        _syslog_deb("feldrund %s listening on TCP port %u again", settings.serverVersion.c_str(),
                    static_cast<unsigned>(m_port));
        return;
    }
    _syslog_deb("feldrund %s started: %s; TCP port %u; database %s on %s port %s as %s; descriptor limit %lu: at "
                "most %u connections, %u from one address (the last %u only for addresses holding fewer than %u); "
                "%d s to log in or register",
                settings.serverVersion.c_str(), roleDescription(m_common).c_str(), static_cast<unsigned>(m_port),
                settings.databaseName.c_str(), settings.databaseAddress.c_str(), settings.databasePortText.c_str(),
                settings.databaseUser.c_str(), descriptorLimit(), limits.total, limits.perAddress, limits.reserve,
                ConnectionLimits::kReserveShare, settings.loginTimeoutSeconds.load());
    m_common.startLogged = true;
}

void CreceiveHandler::Execute()
{
    try {
        m_clients.clear();
        const CconfServerData& settings = m_common.confServerData;
        ConnectionLimits limits = connectionLimitsFor(descriptorLimit());
        if (settings.maxConnections != 0) {
            limits.total = settings.maxConnections;
            limits.perAddress = settings.maxConnectionsPerAddress;
            limits.reserve = settings.connectionReserve;
        }
        m_count = CconnectionCount(limits);
        m_loginMs = static_cast<long long>(settings.loginTimeoutSeconds) * 1000;
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
        const int listening = bindSocket(m_port);
        if (listening == -1) {
            _log_critical(__FILE__, __LINE__, "CreceiveHandler::_listeningSockFd == -1 exiting");
            exit(1);
        }
        // Written before the port opens: whoever connects first finds it.
        logStarted(limits);
        if (listen(listening, kBacklog) != 0) {
            _log_critical(__FILE__, __LINE__, "CreceiveHandler listen faild %s", strerror(errno));
            exit(1);
        }
        // Non-blocking, so that each pass accepts until none is pending.
        fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
        m_listeningSocket = listening;
        watch(listening, EPOLL_CTL_ADD, true);
        watch(m_common.receiveSignal.GetWaitFD(), EPOLL_CTL_ADD, true);
        m_lastSweepMs = monotonicMs();

        while (m_running) {
            int ready = setSelect();
            for (const int sock : m_resumed) readClient(sock);
            m_resumed.clear();
            if (ready < 1 || !m_running) {
                flushPass();
                continue;
            }

            if (m_wakeUpReady) {
                // Paused connections are looked at again by the next setSelect.
                m_common.receiveSignal.wait();
            }
            if (m_listenReady) {
                for (int accepted = 0; accepted < kAcceptsPerPass && handleNewConnection(); ++accepted) {
                }
            }
            for (const int sock : m_ready) readClient(sock);
            flushPass();
        }
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
        TRACE_LOG(2, "CreceiveHandler::Execute CATCH_ALL_COUT");
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
        TRACE_LOG(2, "CreceiveHandler::Execute CATCH_ALL_COUT");
    }
}

int CreceiveHandler::setSelect()
{
    for (auto it = m_paused.begin(); it != m_paused.end();) {
        auto client = m_clients.find(*it);
        if (client == m_clients.end()) {
            it = m_paused.erase(it);
            continue;
        }
        if (m_common.queuedFramesOf(*it) <= CCommonData::kResumeQueuedFramesPerConnection) {
            // Bytes it left behind are taken without waiting for new ones.
            if (!client->second.stash.empty()) m_resumed.push_back(*it);
            watch(*it, EPOLL_CTL_MOD, true);
            it = m_paused.erase(it);
            continue;
        }
        ++it;
    }
    long long pauseLeft = 0;
    if (m_acceptPausedUntilMs != 0) {
        pauseLeft = m_acceptPausedUntilMs - monotonicMs();
        if (pauseLeft <= 0) {
            m_acceptPausedUntilMs = 0;
            watch(m_listeningSocket, EPOLL_CTL_MOD, true);
        }
    }
    int timeoutMs = kSelectSeconds * 1000;
    if (!m_resumed.empty())
        timeoutMs = 0;  // a look only: resumed connections have bytes to take
    else if (m_acceptPausedUntilMs != 0)
        timeoutMs = static_cast<int>(pauseLeft);
    rearmLost();
    timeoutMs = untilNextDeadline(timeoutMs);

    m_ready.clear();
    m_listenReady = false;
    m_wakeUpReady = false;
    const int result = epoll_wait(m_epoll, m_events.data(), static_cast<int>(m_events.size()), timeoutMs);
    if (result < 0) {
        _log_deb("CreceiveHandler::setSelect() <0 faild %s", strerror(errno));
        return result;
    }
    const int wakeUp = m_common.receiveSignal.GetWaitFD();
    for (int i = 0; i < result; ++i) {
        const int fd = m_events[i].data.fd;
        if (fd == m_listeningSocket)
            m_listenReady = true;
        else if (fd == wakeUp)
            m_wakeUpReady = true;
        else
            m_ready.push_back(fd);
    }
    // Served in ascending order, as the sockets were accepted.
    std::sort(m_ready.begin(), m_ready.end());
    sweepClosed();
    closeSilent();
    closeUnprovenLinks();
    return result;
}

int CreceiveHandler::untilNextDeadline(int ceilingMs) const
{
    long long next = m_deadlines.empty() ? 0 : m_deadlines.begin()->first;
    const long long room = m_linkRoom.nextDue();
    if (room != 0 && (next == 0 || room < next)) next = room;
    if (next == 0) return ceilingMs;
    const long long left = next - monotonicMs();
    if (left <= 0) return 0;
    return left < ceilingMs ? static_cast<int>(left) : ceilingMs;
}

CreceiveHandler::Identity CreceiveHandler::identify(int sock, uint64_t connectionId, bool waitForFrames)
{
    // Its frames decide once the handlers have served them.
    if (waitForFrames && m_common.queuedFramesOf(sock) != 0) return Identity::NotYet;
    {
        CTimedLockGuard guard(m_common.clientMapLock);
        if (!guard.owns()) return Identity::NotYet;
        // A connection whose record is gone is being ended already.
        auto found = m_common.clientMap.find(sock);
        if (found == m_common.clientMap.end() || found->second.connectionId != connectionId) return Identity::Known;
    }
    return m_common.identities.identified(sock, connectionId) ? Identity::Known : Identity::Unknown;
}

void CreceiveHandler::rearmLost()
{
    if (m_loginMs <= 0) return;
    for (const ConnectionIdentities::Lost& lost : m_common.identities.takeLost()) {
        auto found = m_clients.find(lost.socket);
        if (found == m_clients.end() || found->second.connectionId != lost.connectionId) continue;
        ClientState& state = found->second;
        // Its time to say who it is starts again from the loss.
        dropDeadline(state);
        state.framesPendingSinceMs = 0;
        state.loginDeadline = m_deadlines.emplace(lost.atMs + m_loginMs, lost.socket);
        state.waitsForLogin = true;
    }
}

void CreceiveHandler::dropDeadline(ClientState& state)
{
    if (!state.waitsForLogin) return;
    m_deadlines.erase(state.loginDeadline);
    state.waitsForLogin = false;
}

void CreceiveHandler::closeSilent()
{
    const long long now = monotonicMs();
    bool closed = false;
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
        const int sock = m_deadlines.begin()->second;
        ClientState& state = m_clients.at(sock);
        dropDeadline(state);
        // A connection that keeps frames on their way (a flood of refused
        // requests) puts the decision off by one login time at most.
        const bool waitForFrames =
            state.framesPendingSinceMs == 0 || now - state.framesPendingSinceMs < m_loginMs;
        const Identity identity = identify(sock, state.connectionId, waitForFrames);
        if (identity == Identity::Known) {
            state.framesPendingSinceMs = 0;
            continue;
        }
        if (identity == Identity::NotYet && m_common.queuedFramesOf(sock) != 0 && state.framesPendingSinceMs == 0)
            state.framesPendingSinceMs = now;
        if (identity == Identity::NotYet) {
            // Looked at again a little later; the others' turn comes first.
            state.loginDeadline = m_deadlines.emplace(now + kDeadlineRetryMs, sock);
            state.waitsForLogin = true;
            if (m_deadlines.begin()->first > now) break;
            continue;
        }
        const uint32_t peer = state.peerIp;
        logPeerLine(m_silentLines, peer, "closed connections",
                    "connection from %s socket %d closed: no login or registration within %lld s",
                    dottedAddress(peer).c_str(), sock, m_loginMs / 1000);
        endConnection(sock);
        closed = true;
    }
    if (closed) flushPass();
}

void CreceiveHandler::endConnection(int sock)
{
    // Reported lost first (it reads the peer's address), then ended at once
    // for the peer; the disconnect handling closes the descriptor after the
    // loss, which this pass queues only after the shutdown.
    reportLost(sock);
    shutdown(sock, SHUT_RDWR);
}

CreceiveHandler::LinkProof CreceiveHandler::linkProofOf(int sock, uint64_t connectionId)
{
    CTimedLockGuard guard(m_common.clientMapLock);
    if (!guard.owns()) return LinkProof::NotYet;
    auto found = m_common.clientMap.find(sock);
    if (found == m_common.clientMap.end() || found->second.connectionId != connectionId) return LinkProof::Unproven;
    // The proof marks the shared record before its answer leaves.
    if (found->second.peerProven) return LinkProof::Proven;
    return m_common.queuedFramesOf(sock) != 0 ? LinkProof::NotYet : LinkProof::Unproven;
}

void CreceiveHandler::noteProvenLinks()
{
    for (const int sock : m_linkRoom.due(std::numeric_limits<long long>::max())) {
        auto found = m_clients.find(sock);
        if (found != m_clients.end() && linkProofOf(sock, found->second.connectionId) == LinkProof::Proven)
            m_linkRoom.proven(sock);
    }
}

void CreceiveHandler::closeUnprovenLinks()
{
    const long long now = monotonicMs();
    bool closed = false;
    for (const int sock : m_linkRoom.due(now)) {
        auto found = m_clients.find(sock);
        if (found == m_clients.end()) {
            m_linkRoom.release(sock);
            continue;
        }
        const LinkProof proof = linkProofOf(sock, found->second.connectionId);
        if (proof == LinkProof::Proven) {
            m_linkRoom.proven(sock);
            continue;
        }
        // Frames of it the handlers have not served yet may hold the proof:
        // the server's own delay, given a little more time.
        if (proof == LinkProof::NotYet &&
            now - m_linkRoom.acceptedAt(sock) < CpeerLinkRoom::kProofMs + CpeerLinkRoom::kProofGraceMs) {
            m_linkRoom.lookAgainAt(sock, now + kLinkRoomRetryMs);
            continue;
        }
        const uint32_t peer = found->second.peerIp;
        logPeerLine(m_silentLines, peer, "closed connections",
                    "connection from %s socket %d closed: it came from a privileged port of the peer server's "
                    "address and did not prove itself the peer's link within %lld s",
                    dottedAddress(peer).c_str(), sock, CpeerLinkRoom::kProofMs / 1000);
        endConnection(sock);
        closed = true;
    }
    if (closed) flushPass();
}

void CreceiveHandler::sweepClosed()
{
    const long long now = monotonicMs();
    if (now - m_lastSweepMs < kSweepMs) return;
    m_lastSweepMs = now;
    // A descriptor that someone else closed leaves the event set without a
    // word: it is still a lost connection for the rest of the server,
    // reported once.
    for (auto it = m_clients.begin(); it != m_clients.end();) {
        const int sock = it->first;
        ++it;
        if (isOpen(sock)) continue;
        _log_deb("CreceiveHandler::setSelect bad socket:%d", sock);
        reportLost(sock);
    }
    flushPass();
}

void CreceiveHandler::watch(int fd, int operation, bool readable)
{
    epoll_event event{};
    event.events = readable ? static_cast<uint32_t>(EPOLLIN) : 0u;
    event.data.fd = fd;
    epoll_ctl(m_epoll, operation, fd, &event);
}

bool CreceiveHandler::handleNewConnection()
{
    sockaddr_in peer{};
    socklen_t length = sizeof(peer);
    const int sock = accept4(m_listeningSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (sock < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) return false;  // none pending
        logPeerLine(m_acceptLines, 0, "failed accepts", "CreceiveHandler handleNewConnection accept error : {%s}",
                    strerror(error));
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // Out of descriptors: the pending connection stays in the backlog
            // instead of waking this loop again at once.
            m_acceptPausedUntilMs = monotonicMs() + kAcceptPauseMs;
            watch(m_listeningSocket, EPOLL_CTL_MOD, false);
        }
        // A connection that died in the backlog: others may still be there.
        return error == ECONNABORTED || error == EINTR || error == EPROTO;
    }
    if (!FdBitset::inRange(sock)) {
        logPeerLine(m_refusedLines, peer.sin_addr.s_addr, "refused connections",
                    "CreceiveHandler : FD_SET overflow closing the connection this socket %d", sock);
        close(sock);
        return true;
    }
    if (m_clients.count(sock) != 0) {
        // The number came back from accept while this thread still held it:
        // someone closed the old connection's descriptor under this thread.
        _log_deb("CreceiveHandler::setSelect bad socket:%d", sock);
        m_paused.erase(sock);
        if (m_clients[sock].linkRoom)
            m_linkRoom.release(sock);
        else
            m_count.release(m_clients[sock].peerIp);
        dropDeadline(m_clients[sock]);
        m_clients.erase(sock);
    }
    // The peer server's link has room of its own: a connection from the
    // peer's address and a privileged port (only root binds one) is counted
    // there, so that strangers holding that address's whole share cannot
    // keep the link out. The room gives no right: the connection is a
    // stranger until it proves the pair's link key. The parameters are read
    // only for such a port.
    const uint16_t sourcePort = ntohs(peer.sin_port);
    const bool linkRoom =
        sourcePort < 1024 &&
        CpeerLinkRoom::belongs(peer.sin_addr.s_addr, sourcePort,
                               getSecondOmcIP(m_common.systemParameters, m_common.confServerData.ownIp));
    if (linkRoom && !admitToLinkRoom(sock, peer)) return true;
    // Over its limits a connection is taken from the backlog and closed at
    // once, so that the backlog never fills for the others.
    const CconnectionCount::Verdict verdict =
        linkRoom ? CconnectionCount::Verdict::Accepted : m_count.admit(peer.sin_addr.s_addr);
    if (verdict != CconnectionCount::Verdict::Accepted) {
        const ConnectionLimits& limits = m_count.limits();
        const std::string address = dottedAddress(peer.sin_addr.s_addr);
        if (verdict == CconnectionCount::Verdict::AddressFull)
            logPeerLine(m_refusedLines, peer.sin_addr.s_addr, "refused connections",
                        "connection from %s refused: it holds %u connections, the most one address may hold",
                        address.c_str(), m_count.of(peer.sin_addr.s_addr));
        else
            logPeerLine(m_refusedLines, peer.sin_addr.s_addr, "refused connections",
                        "connection from %s refused: %u connections held, at most %u (the last %u only for "
                        "addresses holding fewer than %u)",
                        address.c_str(), m_count.total(), limits.total, limits.reserve,
                        ConnectionLimits::kReserveShare);
        close(sock);
        return true;
    }

    ClientData client(sock, peer.sin_addr.s_addr);
    client.connectionId = ++m_common.nextConnectionId;
    // What waits for its logins is forgotten at each one's end.
    client.loginEnds = &m_common.awaitedAnswers;
    // Whether root holds the other end is asked of the kernel once, and only
    // for a connection from this host: a remote one costs nothing more.
    if (fromThisHost(peer.sin_addr.s_addr, m_common.confServerData.ownIp)) {
        const std::optional<uid_t> owner = localPeerOwner(sock, peer);
        client.localRoot = owner && *owner == 0;
    }
    // The lanes take the connections in turn; set before any of its frames
    // is queued, and the descriptor's earlier connection is all handled.
    m_common.assignLane(sock, client.connectionId);
    {
        CTimedLockGuard guard(m_common.clientMapLock);
        if (!guard.owns()) {
            // Without a client record no reply could ever reach this peer.
            _log_critical(__FILE__, __LINE__, "CreceiveHandler: client map locked, connection %d refused", sock);
            if (linkRoom)
                m_linkRoom.release(sock);
            else
                m_count.release(peer.sin_addr.s_addr);
            close(sock);
            return true;
        }
        m_common.clientMap[sock] = client;
    }

    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0)
        _log_deb("CreceiveHandler :could not set socket %d option SO_KEEPALIVE", sock);
    // Replies and downloads leave as the transmit side writes them: a frame
    // written while an earlier one is still unacknowledged is not held back
    // for the peer's delayed acknowledgement (tens of milliseconds a login).
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) != 0)
        _log_deb("CreceiveHandler::setsockopt TCP_NODELAY on socket %d faild", sock);
    timeval timeout{kSocketTimeoutSeconds, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0)
        _log_deb("CreceiveHandler::setsockopt SO_RCVTIMEO on socket %d faild", sock);
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0)
        _log_deb("CreceiveHandler::setsockopt SO_SNDTIMEO on socket %d faild", sock);

    ClientState& state = m_clients[sock];
    state = ClientState();
    state.peerIp = peer.sin_addr.s_addr;
    state.connectionId = client.connectionId;
    state.linkRoom = linkRoom;
    if (m_loginMs > 0) {
        state.loginDeadline = m_deadlines.emplace(monotonicMs() + m_loginMs, sock);
        state.waitsForLogin = true;
    }
    watch(sock, EPOLL_CTL_ADD, true);
    return true;
}

bool CreceiveHandler::admitToLinkRoom(int sock, const sockaddr_in& peer)
{
    const std::string address = dottedAddress(peer.sin_addr.s_addr);
    const unsigned port = ntohs(peer.sin_port);
    // A link that proved itself since last looked at is never the one to go.
    if (m_linkRoom.size() >= CpeerLinkRoom::kSlots) noteProvenLinks();
    const CpeerLinkRoom::Admission admission = m_linkRoom.admit(sock, monotonicMs());
    if (!admission.admitted) {
        logPeerLine(m_refusedLines, peer.sin_addr.s_addr, "refused connections",
                    "connection from %s port %u refused: the peer server's link room holds %u proven links",
                    address.c_str(), port, CpeerLinkRoom::kSlots);
        close(sock);
        return false;
    }
    if (admission.replaced >= 0 && m_clients.count(admission.replaced) != 0) {
        logPeerLine(m_silentLines, peer.sin_addr.s_addr, "closed connections",
                    "connection from %s socket %d closed: it had not proved itself the peer server's link and a "
                    "newer connection from a privileged port of that address (port %u) took its place",
                    address.c_str(), admission.replaced, port);
        endConnection(admission.replaced);
    }
    return true;
}

int CreceiveHandler::recvMsg(int sock)
{
    m_readErrno = 0;
    auto found = m_clients.find(sock);
    if (found == m_clients.end()) return -1;
    ClientState& state = found->second;
    int total = 0;

    // Bytes read past the bound last time come first.
    if (!state.stash.empty()) {
        size_t used = 0;
        if (!takeFrames(sock, state, state.stash.data(), state.stash.size(), used)) return -1;
        state.stash.erase(state.stash.begin(), state.stash.begin() + static_cast<std::ptrdiff_t>(used));
        if (!state.stash.empty()) {
            pause(sock);
            return total;
        }
        std::vector<char>().swap(state.stash);
    }

    // MSG_DONTWAIT, not O_NONBLOCK: the transmit thread writes to the same
    // socket and keeps its blocking sends.
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        if (isFull(sock)) {
            // Read again once the handlers have taken some of its frames.
            pause(sock);
            return total;
        }
        const ssize_t got = recv(sock, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return total;
        }
        if (got <= 0) {
            // A peer that closes is the ordinary end of a connection: its
            // line is a socket trace. A failed read keeps its own errno.
            if (got < 0) m_readErrno = errno;
            TRACE_LOG(1, "CreceiveHandler::receive message error numbytes==%d", static_cast<int>(got));
            return -1;
        }
        total += static_cast<int>(got);
        m_monitor.bytesReceived += static_cast<uint32_t>(got);

        size_t used = 0;
        if (!takeFrames(sock, state, m_buffer.data(), static_cast<size_t>(got), used)) return -1;
        if (used < static_cast<size_t>(got)) {
            // The bound was reached inside this read: the rest waits here
            // (at most one read's worth) until the handlers catch up.
            state.stash.assign(m_buffer.data() + used, m_buffer.data() + got);
            pause(sock);
            return total;
        }
        // A short read took what there was; select tells when more comes.
        if (static_cast<size_t>(got) < m_buffer.size()) return total;
    }
    return total;
}

bool CreceiveHandler::takeFrames(int sock, ClientState& state, const char* data, size_t size, size_t& used)
{
    while (used < size) {
        if (state.prefixGot < kHeaderSize) {
            if (state.prefixGot == 0) {
                if (isFull(sock)) return true;
                if (!state.record) state.record.reset(new std::pair<int, msg>());
                state.record->first = sock;
                state.record->second.connectionId = state.connectionId;
                stampNow(state.record->second.receiveTime);
            }
            state.prefix[state.prefixGot++] = static_cast<unsigned char>(data[used++]);
            if (state.prefixGot < kHeaderSize) continue;
            const uint16_t length = static_cast<uint16_t>((state.prefix[0] << 8) | state.prefix[1]);
            if (length == 0 || length > MAX_MSG_LEN) {
                logPeerLine(m_frameLines, state.peerIp, "bad frames and failed reads",
                            "CreceiveHandler::buffer overflow attack: frame length %u from %s socket %d",
                            static_cast<unsigned>(length), dottedAddress(state.peerIp).c_str(), sock);
                return false;
            }
            state.record->second.length = length;
            // A block of the frame's own size, zero-filled.
            state.record->second.payload.resize(length);
            state.payloadGot = 0;
            continue;
        }

        msg& record = state.record->second;
        const size_t take = std::min<size_t>(record.length - state.payloadGot, size - used);
        std::memcpy(record.payload + state.payloadGot, data + used, take);
        state.payloadGot += static_cast<unsigned int>(take);
        used += take;
        if (state.payloadGot < record.length) continue;

        // Handed over whole; the next frame gets a block of its own.
        m_frames.push_back(std::move(*state.record));
        m_common.frameQueued(sock);
        state.prefixGot = 0;
        state.payloadGot = 0;
    }
    return true;
}

void CreceiveHandler::readClient(int sock)
{
    if (m_clients.count(sock) == 0) return;  // lost earlier in this pass
    if (recvMsg(sock) == -1) {
        // Only a read that failed has an error to name; a closed peer or a
        // refused length has none (errno would be a stale one).
        if (m_readErrno != 0) {
            const uint32_t peer = m_clients.count(sock) != 0 ? m_clients[sock].peerIp : 0;
            logPeerLine(m_frameLines, peer, "bad frames and failed reads",
                        "CreceiveHandler::receive error %s socket %d from %s",
                        strerror(m_readErrno), sock, dottedAddress(peer).c_str());
        }
        reportLost(sock);
    }
}

void CreceiveHandler::pause(int sock)
{
    // Out of the event set until the handlers have caught up.
    if (m_paused.insert(sock).second) watch(sock, EPOLL_CTL_MOD, false);
}

bool CreceiveHandler::isFull(int sock) const
{
    return m_common.queuedFramesOf(sock) >= CCommonData::kMaxQueuedFramesPerConnection;
}

void CreceiveHandler::flushPass()
{
    if (m_frames.empty() && m_lost.empty()) return;
    // Frames first: a loss must never overtake a frame of its socket.
    if (!m_frames.empty() && !m_common.incomingMessageFromClientQueue.pushAll(m_frames)) {
        for (const auto& frame : m_frames) m_common.frameDone(frame.first);
        m_frames.clear();
    }
    // A loss is never dropped: its connection would stay open with every
    // relation it holds (this thread has already let go of it). One the
    // queue refused (its lock ran out) goes with the next pass.
    if (!m_lost.empty()) m_common.incomingDisconnectedClientQueue.pushAll(m_lost);
    m_common.managerSignal.send();
}

void CreceiveHandler::reportLost(int sock)
{
    auto found = m_clients.find(sock);
    uint32_t accepted = found != m_clients.end() ? found->second.peerIp : 0;
    if (found != m_clients.end()) {
        if (found->second.linkRoom)
            m_linkRoom.release(sock);
        else
            m_count.release(accepted);
        dropDeadline(found->second);
        m_clients.erase(found);
    }
    // Still open (closed by the disconnect handling later): out of the set now.
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, sock, nullptr);

    // The address as accepted when the socket can no longer name its peer
    // (reset, or closed under this thread).
    uint32_t peer = getSocketIP(sock);
    if (peer == 0) peer = accepted;
    m_paused.erase(sock);
    m_lost.emplace_back(sock, static_cast<unsigned long>(peer));
}
