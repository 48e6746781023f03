#include "transmitHandler.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "CMutexedSignal.h"
#include "CcollisionDetector.h"
#include "Cerror.h"
#include "FdBitset.h"
#include "log.h"
#include "threadFault.h"
#include "threadPriorities.h"
#include "utilities.h"

namespace {

// Each blocking send to the link returns within the socket's 5-second send
// time-out; a peer that takes a frame only byte by byte still gets no more
// than this.
constexpr long long kFrameDeadlineMs = 10000;
// Frames gathered into one write (two pieces each: length field and payload).
constexpr size_t kFramesPerWrite = 32;
constexpr int kEventsPerWait = 256;
constexpr int kSweepMs = 1000;
// Helper threads for the frames of one hand-over to many idle connections,
// and how many such frames a helper takes at a time; one part or less is
// written by the transmit thread alone. A round of a pass writes at most one
// part per thread of frames of messages to sets.
constexpr unsigned kWriteHelpers = 3;
constexpr size_t kDirectsPerPart = 64;
constexpr size_t kSetFramesPerRound = (kWriteHelpers + 1) * kDirectsPerPart;

int64_t monotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

size_t frameLengthOf(const msg& record) { return record.usableLength() + MSG_FRAME_PREFIX_LEN; }

}  // namespace

CtransmitHandler::CtransmitHandler(CMutexedSignal* finishedSignal, CCommonData& common,
                                   COMCPerformanceMonitor& monitor, CMutexedSignal& wakeUp)
    : CThread(finishedSignal), m_common(common), m_monitor(monitor), m_wakeUp(wakeUp),
      m_flushQueued(FdBitset::kMaxDescriptors, false),
      m_directOf(FdBitset::kMaxDescriptors, -1),
      m_helpers(kWriteHelpers, threadpriority::kFramePathPriority),
      m_pace(FdBitset::kMaxDescriptors)
{
    m_linkWriter = std::thread([this] { writeLink(); });
    {
        // What a transmit thread that ended on an exception left is taken
        // at the first turn, ahead of anything handed over since.
        CStdMutexLock lock(m_common.transmitHandoverLock);
        const CCommonData::TransmitHandover& left = m_common.transmitHandover;
        m_takeOver = !left.frames.empty() || !left.torn.empty() || !left.unrouted.empty();
    }
    if (m_takeOver) m_wakeUp.send();
    CreateThread(threadpriority::kFramePathPriority);
}

CtransmitHandler::~CtransmitHandler()
{
    if (!isEnded()) {
        stop();
        m_wakeUp.send();
    }
    WaitFor();
    {
        CStdMutexLock lock(m_linkLock);
        m_linkStop = true;
    }
    m_linkWake.notify_all();
    m_linkWriter.join();
    if (m_timer >= 0) close(m_timer);
    if (m_epoll >= 0) close(m_epoll);
}

void CtransmitHandler::Execute()
{
    try {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_epoll < 0 || m_timer < 0) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
        const int wakeFd = m_wakeUp.GetWaitFD();
        for (int fd : {wakeFd, m_timer}) {
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.fd = fd;
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &watch) != 0)
                throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
        }

        epoll_event events[kEventsPerWait];
        std::vector<int> writable;
        bool stopping = false;
        for (;;) {
            // Output left waiting has its connection checked now and then: a
            // connection that went while its peer read nothing leaves no event.
            // While frames of messages to sets wait for their round, nothing is waited for.
            const int ready = epoll_wait(m_epoll, events, kEventsPerWait,
                                         roundsPending() ? 0 : m_outputs.empty() ? -1 : kSweepMs);
            if (ready < 0) {
                if (errno == EINTR) continue;
                throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
            }
            bool woken = false, timerFired = false;
            writable.clear();
            for (int i = 0; i < ready; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wakeFd) woken = true;
                else if (fd == m_timer) timerFired = true;
                else writable.push_back(fd);
            }
            if (timerFired) {
                uint64_t expirations = 0;
                while (read(m_timer, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
                }
                m_timerArmedFor = 0;
            }
            if (!writable.empty()) flushAll(writable);
            if (woken) m_wakeUp.wait();
            if (woken || roundsPending()) takeHandedOver();
            pacingDue();
            armTimer();
            if (!m_outputs.empty() && monotonicMs() - m_lastSweepMs >= kSweepMs) sweep();
            if (woken && !m_running) stopping = true;
            if (stopping && !roundsPending()) {
                TRACE_LOG(30, "CtransmitHandler::Execute ended");
                return;
            }
        }
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
        TRACE_LOG(32, "CtransmitHandler::Execute catch");
    } catch (const std::exception& e) {
        _log_critical(__FILE__, __LINE__, "CtransmitHandler ended on an exception: %s", e.what());
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
        TRACE_LOG(32, "CtransmitHandler::Execute catch");
    }
    // Only an exception gets here: what was routed and not written is not
    // lost with the thread.
    handOver();
}

void CtransmitHandler::handOver()
{
    CCommonData::TransmitHandover left;
    // A connection has either a Direct not settled yet or an output, never
    // both: each one's frames stay in their order.
    for (size_t i = 0; i < m_directs.size(); ++i) {
        Direct& direct = m_directs[i];
        using Outcome = Direct::Outcome;
        if (direct.outcome == Outcome::Moved || direct.outcome == Outcome::Dropped) continue;
        const bool unsettled = FdBitset::inRange(direct.socket) &&
                               m_directOf[static_cast<size_t>(direct.socket)] == static_cast<int32_t>(i);
        if (!unsettled) continue;
        switch (direct.outcome) {
        case Outcome::Unwritten:
        case Outcome::WouldBlock:
        case Outcome::Paced:
            // Not a byte of it written.
            direct.record.connectionId = direct.connectionId;
            left.frames.emplace_back(direct.socket, std::move(direct.record));
            break;
        case Outcome::Partial:
        case Outcome::Failed:
            left.torn.push_back(ConnectionRef{direct.socket, direct.connectionId});
            break;
        default:
            break;  // written whole
        }
    }
    for (auto& entry : m_outputs) {
        Output& out = entry.second;
        if (out.frames.empty()) continue;
        if (out.frontWritten > 0) {
            // The peer has part of a frame: whatever followed would be read
            // as the rest of it.
            left.torn.push_back(ConnectionRef{entry.first, out.connectionId});
            continue;
        }
        for (msg& record : out.frames) {
            record.connectionId = out.connectionId;
            left.frames.emplace_back(entry.first, std::move(record));
        }
    }
    m_outputs.clear();
    m_directs.clear();
    left.unrouted.swap(m_routing);
    if (left.frames.empty() && left.torn.empty() && left.unrouted.empty()) return;
    _log_critical(__FILE__, __LINE__,
                  "CtransmitHandler ended with %u frames routed and not written, %u not routed yet, and %u "
                  "connections with a frame half written: the transmit thread made in its place writes the frames "
                  "and ends those connections",
                  static_cast<unsigned>(left.frames.size()), static_cast<unsigned>(left.unrouted.size()),
                  static_cast<unsigned>(left.torn.size()));
    CStdMutexLock lock(m_common.transmitHandoverLock);
    CCommonData::TransmitHandover& handover = m_common.transmitHandover;
    for (auto& frame : left.frames) handover.frames.push_back(std::move(frame));
    for (auto& item : left.unrouted) handover.unrouted.push_back(std::move(item));
    handover.torn.insert(handover.torn.end(), left.torn.begin(), left.torn.end());
}

void CtransmitHandler::takeOver(std::vector<int>& touched)
{
    CCommonData::TransmitHandover left;
    {
        CStdMutexLock lock(m_common.transmitHandoverLock);
        std::swap(left, m_common.transmitHandover);
    }
    m_takeOver = false;
    for (const ConnectionRef& torn : left.torn) {
        if (!stillConnected(torn.socket, torn.id) || shutForOutput(torn.socket, torn.id)) continue;
        _log_deb("CtransmitHandler: socket %d was left with a frame half written: connection closed", torn.socket);
        // Ended as for output it cannot take: the receive thread sees it end
        // and reports it lost; later frames for it are dropped.
        shutdown(torn.socket, SHUT_RDWR);
        m_closed[torn.socket] = torn.id;
    }
    for (auto& frame : left.frames) {
        const uint64_t connectionId = frame.second.connectionId;
        // Sealed already where it goes to the peer's link: routed as it is.
        if (stillConnected(frame.first, connectionId))
            route(frame.first, connectionId, std::move(frame.second), touched);
    }
    // Taken from the queue and not routed yet: routed as they were to be,
    // ahead of what was queued since.
    for (auto it = left.unrouted.rbegin(); it != left.unrouted.rend(); ++it) m_routing.push_front(std::move(*it));
}

void CtransmitHandler::takeHandedOver()
{
    std::vector<std::pair<int, msg>> toLink;
    std::vector<int> touched;
    {
        std::shared_lock<std::shared_mutex> descriptors(m_common.descriptorCloseLock);
        if (!routeHandedOver(touched, toLink) && !roundsPending()) return;
        threadfault::pass(threadfault::Site::TransmitTurn);
        for (int sock : touched) {
            if (!FdBitset::inRange(sock)) {
                m_toFlush.push_back(sock);  // never the case for a watched client descriptor
            } else if (!m_flushQueued[static_cast<size_t>(sock)]) {
                m_flushQueued[static_cast<size_t>(sock)] = true;
                m_toFlush.push_back(sock);
            }
        }
        writeRound();
    }
    for (auto& item : toLink) queueForLink(std::move(item));
}

bool CtransmitHandler::routeHandedOver(std::vector<int>& touched, std::vector<std::pair<int, msg>>& toLink)
{
    std::deque<std::pair<int, msg>>& items = m_routing;
    items.clear();
    m_common.outgoingMessageToClientQueue.popAll(items);
    if (items.empty() && !m_takeOver) return false;
    // The client map only tells who gets what; the writes run without it, so
    // the handlers are not held up by a long fan-out.
    CTimedLockGuard guard(m_common.clientMapLock);
    if (!guard.owns()) {
        // Without the map the owner of a descriptor cannot be told.
        _log_critical(__FILE__, __LINE__, "CtransmitHandler: client map locked, %u messages dropped",
                      static_cast<unsigned>(items.size()));
        items.clear();
        return false;
    }
    // What an ended transmit thread left goes first: it is older.
    if (m_takeOver) takeOver(touched);
    // Each item leaves the list as it is routed: should the thread end on
    // an exception, the rest goes to the next one.
    while (!items.empty()) {
        std::pair<int, msg> item = std::move(items.front());
        items.pop_front();
        const int sock = item.first;
        if (item.second.toLink) {
            toLink.push_back(std::move(item));
            continue;
        }
        uint64_t connectionId = 0;
        bool peerLink = false;
        switch (recipientOf(sock, item.second, connectionId, peerLink)) {
        case Recipient::Client: {
            // The peer's sealed link: sealed here, in the order the frames
            // leave, which is the order the peer opens them in.
            bool dropped = false;
            if (peerLink && m_common.acceptedLinks.seal(connectionId, item.second, dropped) && dropped) {
                _log_deb("CtransmitHandler: a frame of %u bytes for the peer's sealed link (socket %d) cannot be "
                         "sealed: the link is closed",
                         static_cast<unsigned>(item.second.usableLength()), sock);
                shutdown(sock, SHUT_RDWR);
                break;
            }
            route(sock, connectionId, std::move(item.second), touched);
            break;
        }
        case Recipient::Gone:
            break;
        }
    }
    return true;
}

void CtransmitHandler::queueForLink(std::pair<int, msg>&& item)
{
    const size_t bytes = frameLengthOf(item.second);
    const size_t bound = static_cast<size_t>(m_common.confServerData.maxQueuedOutputKb) * 1024;
    {
        CStdMutexLock lock(m_linkLock);
        if (m_linkQueuedBytes + bytes > bound) {
            if (!m_linkOverBound)
                _log_critical(__FILE__, __LINE__,
                              "CtransmitHandler: %u bytes wait for the link to the peer server, over the bound of "
                              "%u kB: later messages for it are dropped until it takes them",
                              static_cast<unsigned>(m_linkQueuedBytes),
                              static_cast<unsigned>(m_common.confServerData.maxQueuedOutputKb));
            m_linkOverBound = true;
            return;
        }
        m_linkQueuedBytes += bytes;
        m_linkQueue.push_back(std::move(item));
    }
    m_linkWake.notify_one();
}

void CtransmitHandler::writeLink()
{
    CStdMutexLock lock(m_linkLock);
    bool failed = false;
    for (;;) {
        m_linkWake.wait(lock.unique(), [this]() REQUIRES(m_linkLock) { return m_linkStop || !m_linkQueue.empty(); });
        // When stopped, what waits is still sent, up to the first failure.
        if (m_linkQueue.empty() || (m_linkStop && failed)) return;
        std::pair<int, msg> item = std::move(m_linkQueue.front());
        m_linkQueue.pop_front();
        lock.unlock();
        const int sock = item.first;
        int result = 0;
        failed = false;
        if (!sendToLink(sock, item.second, result)) {
            failed = true;
            TRACE_LOG(31, "CtransmitHandler client connected to socket %d has been disconnected", sock);
        } else if (result < 0) {
            failed = true;
            TRACE_LOG(1, "CtransmitHandler::Execute error %s socket %d", strerror(errno), sock);
        } else {
            TRACE_LOG(35, "CtransmitHandler - successful send to socket %d length %d", sock, result);
        }
        lock.lock();
        m_linkQueuedBytes -= frameLengthOf(item.second);
        if (m_linkQueue.empty()) m_linkOverBound = false;
    }
}

CtransmitHandler::Recipient CtransmitHandler::recipientOf(int sock, const msg& record, uint64_t& connectionId,
                                                          bool& peerLink)
{
    auto found = m_common.clientMap.find(sock);
    if (found != m_common.clientMap.end() && record.connectionId != 0 &&
        found->second.connectionId == record.connectionId) {
        connectionId = found->second.connectionId;
        peerLink = found->second.peerProven;
        return Recipient::Client;
    }
    TRACE_LOG(31,
              "CtransmitHandler: a frame of %u bytes for connection %llu on socket %d dropped: that connection has "
              "gone (the socket is %s)",
              static_cast<unsigned>(record.usableLength()), static_cast<unsigned long long>(record.connectionId),
              sock, found == m_common.clientMap.end() ? "no client's" : "another connection's");
    return Recipient::Gone;
}

bool CtransmitHandler::stillConnected(int sock, uint64_t connectionId) const
{
    auto found = m_common.clientMap.find(sock);
    return found != m_common.clientMap.end() && found->second.connectionId == connectionId;
}

bool CtransmitHandler::shutForOutput(int sock, uint64_t connectionId)
{
    auto closed = m_closed.find(sock);
    if (closed == m_closed.end()) return false;
    if (closed->second == connectionId) return true;  // shut down for its output, logged then
    m_closed.erase(closed);
    return false;
}

void CtransmitHandler::route(int sock, uint64_t connectionId, msg&& record, std::vector<int>& touched)
{
    if (shutForOutput(sock, connectionId)) return;
    if (FdBitset::inRange(sock)) {
        int32_t& direct = m_directOf[static_cast<size_t>(sock)];
        if (direct >= 0 && m_directs[static_cast<size_t>(direct)].connectionId != connectionId) {
            // Left unwritten for an earlier connection under the same number: it has gone.
            m_directs[static_cast<size_t>(direct)].outcome = Direct::Outcome::Dropped;
            direct = -1;
        }
        if (direct >= 0) {
            // A second frame for it before the first was written: both wait
            // in its output, in order.
            Direct& first = m_directs[static_cast<size_t>(direct)];
            first.outcome = Direct::Outcome::Moved;
            direct = -1;
            enqueue(sock, connectionId, std::move(first.record));
        } else {
            auto found = m_outputs.find(sock);
            const bool waiting = found != m_outputs.end() && found->second.connectionId == connectionId;
            const uint64_t bound = static_cast<uint64_t>(m_common.confServerData.maxQueuedOutputKb.load()) * 1024;
            if (!waiting && frameLengthOf(record) <= bound) {
                if (found != m_outputs.end()) {
                    // Left by an earlier connection under the same number: it has gone.
                    watchWritable(sock, found->second, false);
                    m_outputs.erase(found);
                }
                direct = static_cast<int32_t>(m_directs.size());
                m_directs.emplace_back();
                Direct& d = m_directs.back();
                d.socket = sock;
                d.connectionId = connectionId;
                d.record = std::move(record);
                return;
            }
        }
    }
    enqueue(sock, connectionId, std::move(record));
    touched.push_back(sock);
}

void CtransmitHandler::writeRound()
{
    m_round.clear();
    // First the frames for single connections handed over this turn, by
    // this thread: none of them waits for the frames of a message to a set
    // that go to other connections.
    for (; m_repliesAt < m_directs.size(); ++m_repliesAt) {
        Direct& direct = m_directs[m_repliesAt];
        if (direct.outcome != Direct::Outcome::Unwritten || direct.record.payload.isShared()) continue;
        writeDirect(direct);
        m_round.push_back(m_repliesAt);
    }

    // Then a round's share of the frames of messages to sets and of the
    // connections with output to write. They may have waited over turns of
    // the loop, with the descriptors let go: each is written only while its
    // socket still belongs to its connection.
    const size_t first = m_round.size();
    std::vector<int>& ready = m_ready;
    ready.clear();
    {
        CTimedLockGuard guard(m_common.clientMapLock);
        if (guard.owns()) {
            while (!m_toFlush.empty() && ready.size() < kDirectsPerPart) {
                const int sock = m_toFlush.front();
                m_toFlush.pop_front();
                if (FdBitset::inRange(sock)) m_flushQueued[static_cast<size_t>(sock)] = false;
                auto found = m_outputs.find(sock);
                if (found == m_outputs.end() || found->second.waitingWritable || found->second.paced) continue;
                if (!stillConnected(sock, found->second.connectionId)) {
                    watchWritable(sock, found->second, false);
                    m_outputs.erase(found);
                    continue;
                }
                ready.push_back(sock);
            }
            for (; m_setsAt < m_directs.size() && m_round.size() - first < kSetFramesPerRound; ++m_setsAt) {
                Direct& direct = m_directs[m_setsAt];
                if (direct.outcome != Direct::Outcome::Unwritten) continue;
                if (!stillConnected(direct.socket, direct.connectionId)) {
                    direct.outcome = Direct::Outcome::Dropped;
                    m_directOf[static_cast<size_t>(direct.socket)] = -1;
                    continue;
                }
                m_round.push_back(m_setsAt);
            }
        }
    }
    const size_t setFrames = m_round.size() - first;
    const size_t parts = (setFrames + kDirectsPerPart - 1) / kDirectsPerPart;
    auto writePart = [this, first, setFrames](size_t part) {
        const size_t end = first + std::min(setFrames, (part + 1) * kDirectsPerPart);
        for (size_t i = first + part * kDirectsPerPart; i < end; ++i) writeDirect(m_directs[m_round[i]]);
    };
    if (parts == 1) writePart(0);
    else if (parts > 1) m_helpers.run(parts, writePart);
    for (int sock : ready) flush(sock);
    // Settled before anything more is routed: a frame for the same
    // connection then follows what is left of this one in its output.
    for (size_t i : m_round) settleDirect(m_directs[i]);

    if (!setFramesPending()) {
        // An idle server keeps no room for the next fan-out.
        if (m_directs.capacity() > kDirectsPerPart) std::vector<Direct>().swap(m_directs);
        else m_directs.clear();
        m_repliesAt = m_setsAt = 0;
    } else if (m_setsAt >= kSetFramesPerRound * 4 && m_setsAt * 2 >= m_directs.size()) {
        // The written front goes; the Directs still to write keep their order.
        m_directs.erase(m_directs.begin(), m_directs.begin() + static_cast<std::ptrdiff_t>(m_setsAt));
        m_repliesAt -= m_setsAt;
        m_setsAt = 0;
        for (size_t i = 0; i < m_directs.size(); ++i)
            if (m_directs[i].outcome == Direct::Outcome::Unwritten)
                m_directOf[static_cast<size_t>(m_directs[i].socket)] = static_cast<int32_t>(i);
    }
}

void CtransmitHandler::writeDirect(Direct& direct)
{
    Pace& pace = m_pace[static_cast<size_t>(direct.socket)];
    const int64_t now = monotonicUs();
    if (now - pace.windowStartUs >= kPaceWindowUs) {
        pace.windowStartUs = now;
        pace.windowBytes = 0;
    }
    if (pace.windowBytes > kPaceBytes) {
        direct.outcome = Direct::Outcome::Paced;
        return;
    }
    const msg& record = direct.record;
    const uint16_t length = record.usableLength();
    unsigned char prefix[MSG_FRAME_PREFIX_LEN] = {static_cast<unsigned char>((length >> 8) & 0xff),
                                                  static_cast<unsigned char>(length & 0xff)};
    iovec pieces[2] = {{prefix, MSG_FRAME_PREFIX_LEN}, {const_cast<char*>(record.payload.data()), length}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = length > 0 ? 2 : 1;
    ssize_t sent;
    do {
        sent = sendmsg(direct.socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        direct.error = errno;
        direct.outcome = direct.error == EAGAIN || direct.error == EWOULDBLOCK ? Direct::Outcome::WouldBlock
                                                                              : Direct::Outcome::Failed;
        return;
    }
    pace.windowBytes += static_cast<uint32_t>(sent);
    direct.written = static_cast<size_t>(sent);
    direct.outcome =
        direct.written == frameLengthOf(record) ? Direct::Outcome::Written : Direct::Outcome::Partial;
}

void CtransmitHandler::settleDirect(Direct& direct)
{
    using Outcome = Direct::Outcome;
    if (direct.outcome == Outcome::Moved || direct.outcome == Outcome::Dropped) return;
    const int sock = direct.socket;
    m_directOf[static_cast<size_t>(sock)] = -1;
    const size_t frameLength = frameLengthOf(direct.record);
    if (direct.outcome == Outcome::Written) {
        countSent(direct.written);
        m_monitor.bytesSent += static_cast<uint32_t>(frameLength - MSG_FRAME_PREFIX_LEN);
        TRACE_LOG(35, "CtransmitHandler - successful send to socket %d numbytes %d", sock,
                  static_cast<int>(frameLength - MSG_FRAME_PREFIX_LEN));
        return;
    }
    if (direct.outcome == Outcome::Failed) {
        TRACE_LOG(1, "CtransmitHandler::sendMsg: error  %s in sending msg to %d numbytes=%d", strerror(direct.error),
                  sock, -1);
        // The peer is gone or the stream broken: nothing queued for it can arrive.
        shutdown(sock, SHUT_RDWR);
        m_closed[sock] = direct.connectionId;
        return;
    }
    // The rest waits in an output of its own (route left it none).
    Output& out = m_outputs[sock];
    out.connectionId = direct.connectionId;
    if (direct.outcome == Outcome::Partial) countSent(direct.written);
    out.frontWritten = direct.written;
    out.queuedBytes = frameLength - direct.written;
    out.frames.push_back(std::move(direct.record));
    if (direct.outcome == Outcome::Paced) {
        out.paced = true;
        m_due.emplace(m_pace[static_cast<size_t>(sock)].windowStartUs + kPaceWindowUs, sock);
    } else {
        // Partly written, or the socket's buffer is full: go on when it has room.
        watchWritable(sock, out, true);
    }
}

void CtransmitHandler::countSent(size_t bytes)
{
    m_bytesSent += static_cast<uint32_t>(bytes);
    m_bytesSincePause += static_cast<uint32_t>(bytes);
    if (m_bytesSincePause > kPaceBytes) {
        TRACE_LOG(36, "CtransmitHandler - tx_count=%d kb", static_cast<int>(m_bytesSent / 1024));
        m_bytesSincePause = 0;
    }
}

void CtransmitHandler::enqueue(int sock, uint64_t connectionId, msg&& record)
{
    if (shutForOutput(sock, connectionId)) return;
    auto found = m_outputs.find(sock);
    if (found != m_outputs.end() && found->second.connectionId != connectionId) {
        // Left by an earlier connection under the same number: it has gone.
        watchWritable(sock, found->second, false);
        m_outputs.erase(found);
        found = m_outputs.end();
    }
    if (found == m_outputs.end()) {
        found = m_outputs.emplace(sock, Output()).first;
        found->second.connectionId = connectionId;
    }
    Output& out = found->second;
    const size_t length = frameLengthOf(record);
    const uint64_t bound = static_cast<uint64_t>(m_common.confServerData.maxQueuedOutputKb.load()) * 1024;
    if (out.queuedBytes + length > bound) {
        _log_deb("CtransmitHandler: socket %d has %u bytes of output unread, over the bound of %u kB: "
                 "connection closed",
                 sock, static_cast<unsigned>(out.queuedBytes + length),
                 static_cast<unsigned>(m_common.confServerData.maxQueuedOutputKb.load()));
        closeConnection(sock, out);
        m_outputs.erase(sock);
        return;
    }
    out.queuedBytes += length;
    out.frames.push_back(std::move(record));
}

void CtransmitHandler::closeConnection(int sock, Output& out)
{
    shutdown(sock, SHUT_RDWR);
    watchWritable(sock, out, false);
    m_closed[sock] = out.connectionId;
}

void CtransmitHandler::watchWritable(int sock, Output& out, bool on)
{
    if (out.waitingWritable == on) return;
    epoll_event watch{};
    watch.events = EPOLLOUT;
    watch.data.fd = sock;
    if (on) {
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, sock, &watch) != 0 && errno == EEXIST)
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, sock, &watch);
    } else {
        // Gone already when the descriptor was closed.
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, sock, &watch);
    }
    out.waitingWritable = on;
}

void CtransmitHandler::flush(int sock)
{
    auto found = m_outputs.find(sock);
    if (found == m_outputs.end()) return;
    Output& out = found->second;
    Pace* pace = FdBitset::inRange(sock) ? &m_pace[static_cast<size_t>(sock)] : nullptr;

    while (!out.frames.empty()) {
        const int64_t now = monotonicUs();
        if (pace != nullptr) {
            if (now - pace->windowStartUs >= kPaceWindowUs) {
                pace->windowStartUs = now;
                pace->windowBytes = 0;
            }
            if (pace->windowBytes > kPaceBytes) {
                // Its window is used up: it goes on when the next one starts.
                out.paced = true;
                m_due.emplace(pace->windowStartUs + kPaceWindowUs, sock);
                if (out.waitingWritable) watchWritable(sock, out, false);
                return;
            }
        }
        // Whole frames up to and including the one that takes the window
        // past its bytes (the front one from where it stopped).
        iovec pieces[2 * kFramesPerWrite];
        unsigned char prefixes[kFramesPerWrite][MSG_FRAME_PREFIX_LEN];
        size_t count = 0, frames = 0, wanted = 0;
        uint32_t windowBytes = pace != nullptr ? pace->windowBytes : 0;
        for (auto it = out.frames.begin(); it != out.frames.end() && frames < kFramesPerWrite; ++it, ++frames) {
            if (frames > 0 && pace != nullptr && windowBytes > kPaceBytes) break;
            const uint16_t length = it->usableLength();
            prefixes[frames][0] = static_cast<unsigned char>((length >> 8) & 0xff);
            prefixes[frames][1] = static_cast<unsigned char>(length & 0xff);
            size_t skip = frames == 0 ? out.frontWritten : 0;
            if (skip < MSG_FRAME_PREFIX_LEN) {
                pieces[count++] = {prefixes[frames] + skip, MSG_FRAME_PREFIX_LEN - skip};
                wanted += MSG_FRAME_PREFIX_LEN - skip;
                skip = 0;
            } else {
                skip -= MSG_FRAME_PREFIX_LEN;
            }
            if (length > skip) {
                // Read through a const view: a payload shared with other records stays shared.
                pieces[count++] = {const_cast<char*>(std::as_const(it->payload).data()) + skip, length - skip};
                wanted += length - skip;
            }
            windowBytes += static_cast<uint32_t>(frameLengthOf(*it) - (frames == 0 ? out.frontWritten : 0));
        }

        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        const ssize_t sent = sendmsg(sock, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                watchWritable(sock, out, true);
                return;
            }
            TRACE_LOG(1, "CtransmitHandler::sendMsg: error  %s in sending msg to %d numbytes=%d", strerror(errno),
                      sock, -1);
            // The peer is gone or the stream broken: nothing queued for it can arrive.
            closeConnection(sock, out);
            m_outputs.erase(found);
            return;
        }

        // Account for the bytes written, frame by frame.
        size_t left = static_cast<size_t>(sent);
        if (pace != nullptr) pace->windowBytes += static_cast<uint32_t>(sent);
        out.queuedBytes -= std::min(out.queuedBytes, left);
        countSent(static_cast<size_t>(sent));
        while (left > 0 && !out.frames.empty()) {
            const size_t frameLength = frameLengthOf(out.frames.front());
            const size_t rest = frameLength - out.frontWritten;
            if (left < rest) {
                out.frontWritten += left;
                break;
            }
            left -= rest;
            out.frontWritten = 0;
            m_monitor.bytesSent += static_cast<uint32_t>(frameLength - MSG_FRAME_PREFIX_LEN);
            TRACE_LOG(35, "CtransmitHandler - successful send to socket %d numbytes %d", sock,
                      static_cast<int>(frameLength - MSG_FRAME_PREFIX_LEN));
            out.frames.pop_front();
        }
        if (static_cast<size_t>(sent) < wanted) {
            // The socket's buffer is full: go on when it has room.
            watchWritable(sock, out, true);
            return;
        }
    }
    watchWritable(sock, out, false);
    m_outputs.erase(found);
}

void CtransmitHandler::flushAll(const std::vector<int>& sockets)
{
    std::shared_lock<std::shared_mutex> descriptors(m_common.descriptorCloseLock);
    std::vector<int>& ready = m_ready;
    ready.clear();
    {
        CTimedLockGuard guard(m_common.clientMapLock);
        if (!guard.owns()) return;  // they stay registered and come back
        for (int sock : sockets) {
            auto found = m_outputs.find(sock);
            if (found == m_outputs.end()) continue;
            Output& out = found->second;
            if (!stillConnected(sock, out.connectionId)) {
                watchWritable(sock, out, false);
                m_outputs.erase(found);
                continue;
            }
            if (!out.paced) ready.push_back(sock);
        }
    }
    for (int sock : ready) flush(sock);
}

void CtransmitHandler::sweep()
{
    m_lastSweepMs = monotonicMs();
    CTimedLockGuard guard(m_common.clientMapLock);
    if (!guard.owns()) return;
    for (auto it = m_outputs.begin(); it != m_outputs.end();) {
        if (stillConnected(it->first, it->second.connectionId)) {
            ++it;
            continue;
        }
        watchWritable(it->first, it->second, false);
        it = m_outputs.erase(it);
    }
    for (auto it = m_closed.begin(); it != m_closed.end();)
        it = stillConnected(it->first, it->second) ? std::next(it) : m_closed.erase(it);
}

void CtransmitHandler::pacingDue()
{
    if (m_due.empty() || m_due.top().first > monotonicUs()) return;
    std::shared_lock<std::shared_mutex> descriptors(m_common.descriptorCloseLock);
    std::vector<int>& ready = m_ready;
    ready.clear();
    {
        CTimedLockGuard guard(m_common.clientMapLock);
        if (!guard.owns()) return;
        while (!m_due.empty() && m_due.top().first <= monotonicUs()) {
            const int sock = m_due.top().second;
            m_due.pop();
            auto found = m_outputs.find(sock);
            if (found == m_outputs.end() || !found->second.paced) continue;
            Output& out = found->second;
            out.paced = false;
            if (!stillConnected(sock, out.connectionId)) {
                m_outputs.erase(found);
                continue;
            }
            ready.push_back(sock);
        }
    }
    for (int sock : ready) flush(sock);
}

void CtransmitHandler::armTimer()
{
    if (m_due.empty()) return;
    const int64_t due = m_due.top().first;
    if (m_timerArmedFor != 0 && m_timerArmedFor <= due) return;
    itimerspec when{};
    when.it_value.tv_sec = due / 1000000;
    when.it_value.tv_nsec = (due % 1000000) * 1000;
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    timerfd_settime(m_timer, TFD_TIMER_ABSTIME, &when, nullptr);
    m_timerArmedFor = due;
}

bool CtransmitHandler::sendToLink(int sock, const msg& record, int& result)
{
    CcollisionDetector* link = m_common.collisionDetector.load(std::memory_order_acquire);
    if (link == nullptr || sock < 0) return false;
    // The check and the send are one step: the supervisor cannot close the
    // link (and its number go to another connection) in between.
    std::unique_lock<std::mutex> held = link->holdLinkSocket();
    if (sock != link->getSyncLinkSockfd() || record.connectionId == 0 ||
        record.connectionId != link->linkGeneration()) {
        TRACE_LOG(31,
                  "CtransmitHandler: a frame of %u bytes for the link to the peer server (socket %d, generation "
                  "%llu) dropped: that link has gone",
                  static_cast<unsigned>(record.usableLength()), sock,
                  static_cast<unsigned long long>(record.connectionId));
        return false;
    }
    // Sealed under the same hold: the frames' numbers follow the order they
    // are written in.
    msg sealed;
    if (!link->sealForLink(record.payload.data(), record.usableLength(), sealed)) {
        _log_deb("CtransmitHandler: a frame of %u bytes for the link to the peer server cannot be sealed: dropped",
                 static_cast<unsigned>(record.usableLength()));
        result = -2;
        return true;
    }
    result = sendMsg(sock, sealed);
    return true;
}

int CtransmitHandler::sendMsg(int sock, const msg& record)
{
    const unsigned int length = record.usableLength();
    // Length and payload in one buffer, so that one send usually carries the frame.
    char frame[MSG_FRAME_PREFIX_LEN + MAX_MSG_LEN];
    frame[0] = static_cast<char>((length >> 8) & 0xff);
    frame[1] = static_cast<char>(length & 0xff);
    std::memcpy(frame + MSG_FRAME_PREFIX_LEN, record.payload, length);
    const unsigned int frameLength = length + MSG_FRAME_PREFIX_LEN;

    const long long deadline = monotonicMs() + kFrameDeadlineMs;
    unsigned int written = 0;
    while (written < frameLength) {
        const ssize_t sent = send(sock, frame + written, frameLength - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<unsigned int>(sent);
            if (written < frameLength && monotonicMs() > deadline) break;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        TRACE_LOG(1, "CtransmitHandler::sendMsg: error  %s in sending msg to %d numbytes=%d", strerror(errno), sock,
                  -1);
        break;
    }

    const unsigned int payloadWritten = written > MSG_FRAME_PREFIX_LEN ? written - MSG_FRAME_PREFIX_LEN : 0;
    m_monitor.bytesSent += payloadWritten;
    if (written == 0) return -2;
    if (written < frameLength) {
        // The rest of the frame will never follow: whatever the peer reads
        // next would be taken for a length. End the connection instead.
        TRACE_LOG(1, "CtransmitHandler::error in sending msg to %d - didnt send all of the message error {%d}", sock,
                  -3);
        shutdown(sock, SHUT_RDWR);
        return -3;
    }
    TRACE_LOG(35, "CtransmitHandler - successful send to socket %d numbytes %d", sock, static_cast<int>(length));
    m_bytesSent += frameLength;
    return static_cast<int>(frameLength);
}
