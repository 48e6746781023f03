/*
 * Drains a queue of messages and writes them to sockets as length-prefixed frames. Execute sleeps
 * on m_wakeUp, pops until the queue is empty and asks recipientOf about the socket of each
 * message; a socket without a client is offered to sendToLink. Both routes end in sendMsg, whose
 * negative results are only logged, so a failed message is not queued again. The stop flag is read
 * after a drain, so stop() needs a wake-up after it to take effect.
 */
#include "transmitHandler.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "CMutexedSignal.h"
#include "CcollisionDetector.h"
#include "Cerror.h"
#include "log.h"
#include "utilities.h"

namespace {

constexpr uint32_t kPauseAfterBytes = 2000;
constexpr useconds_t kPauseMicroseconds = 1000;
// Each blocking send returns within the socket's 5-second send time-out; a
// peer that takes a frame only byte by byte still gets no more than this.
constexpr long long kFrameDeadlineMs = 10000;

}  // namespace

CtransmitHandler::CtransmitHandler(CMutexedSignal* finishedSignal, CCommonData& common,
                                   COMCPerformanceMonitor& monitor, CMutexedSignal& wakeUp)
    : CThread(finishedSignal), m_common(common), m_monitor(monitor), m_wakeUp(wakeUp)
{
    CreateThread(0);
}

CtransmitHandler::~CtransmitHandler()
{
    // The order matters: with the flag cleared before the wake-up, the thread drains the queue
    // once more and then finds that it must end. The other way round it could go back to waiting
    // with nobody left to wake it.
    if (!isEnded()) {
        stop();
        m_wakeUp.send();
    }
    WaitFor();
}

void CtransmitHandler::Execute()
{
    // The try encloses the whole loop, so an exception caught below ends Execute instead of
    // skipping one message.
    try {
        for (;;) {
            m_wakeUp.wait();
            std::pair<int, msg> item;
            while (m_common.outgoingMessageToClientQueue.pop(item)) {
                const int sock = item.first;
                int result = 0;
                switch (recipientOf(sock, item.second)) {
                case Recipient::Client:
                    result = sendMsg(sock, item.second);
                    break;
                case Recipient::Gone:
                    // Inside the switch, continue goes on with the next queued message and skips
                    // the result logging below.
                    continue;
                case Recipient::NoClient:
                    if (!sendToLink(sock, item.second, result)) {
                        TRACE_LOG(31, "CtransmitHandler client connected to socket %d has been disconnected", sock);
                        continue;
                    }
                    break;
                }
                if (result < 0)
                    TRACE_LOG(1, "CtransmitHandler::Execute error %s socket %d", strerror(errno), sock);
                else
                    TRACE_LOG(35, "CtransmitHandler - successful send to socket %d length %d", sock, result);
            }
            if (!m_running) {
                TRACE_LOG(30, "CtransmitHandler::Execute ended");
                return;
            }
        }
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
        TRACE_LOG(32, "CtransmitHandler::Execute catch");
    } catch (...) {
        LOG_UNKNOWN_EXCEPTION();
        TRACE_LOG(32, "CtransmitHandler::Execute catch");
    }
}

CtransmitHandler::Recipient CtransmitHandler::recipientOf(int sock, const msg& record)
{
    CTimedLockGuard guard(m_common.clientMapLock);
    if (!guard.owns()) {
        // Without the map the owner of the descriptor cannot be told.
        _log_critical(__FILE__, __LINE__, "CtransmitHandler: client map locked, message to socket %d dropped", sock);
        return Recipient::Gone;
    }
    auto found = m_common.clientMap.find(sock);
    if (found == m_common.clientMap.end()) return Recipient::NoClient;
    // A descriptor number can be given to a new connection while a message for the old one is
    // still queued; the address tells the two apart.
    if (found->second.clientIp == record.peerIp) return Recipient::Client;
    TRACE_LOG(31, "CtransmitHandler msg recipeint has been disconnected, socket %d", sock);
    return Recipient::Gone;
}

bool CtransmitHandler::sendToLink(int sock, const msg& record, int& result)
{
    CcollisionDetector* link = m_common.collisionDetector.load(std::memory_order_acquire);
    if (link == nullptr || sock < 0) return false;
    // The check and the send are one step: the supervisor cannot close the
    // link (and its number go to another connection) in between.
    std::unique_lock<std::mutex> held = link->holdLinkSocket();
    // Compared only once the link is held. On a false return result stays untouched and nothing
    // has been sent.
    if (sock != link->getSyncLinkSockfd()) return false;
    result = sendMsg(sock, record);
    return true;
}

int CtransmitHandler::sendMsg(int sock, const msg& record)
{
    const unsigned int length = record.usableLength();
    // Length and payload in one buffer, so that one send usually carries the frame.
    char frame[MSG_FRAME_PREFIX_LEN + MAX_MSG_LEN];
    // The length goes out high byte first and leaves out the two prefix bytes: a payload of 300
    // bytes starts with 1 and 44, and the whole frame is 302 bytes.
    frame[0] = static_cast<char>((length >> 8) & 0xff);
    frame[1] = static_cast<char>(length & 0xff);
    std::memcpy(frame + MSG_FRAME_PREFIX_LEN, record.payload, length);
    const unsigned int frameLength = length + MSG_FRAME_PREFIX_LEN;

    const long long deadline = monotonicMs() + kFrameDeadlineMs;
    unsigned int written = 0;
    while (written < frameLength) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the process.
        const ssize_t sent = send(sock, frame + written, frameLength - written, MSG_NOSIGNAL);
        if (sent > 0) {
            written += static_cast<unsigned int>(sent);
            // The deadline is tested only after a send that made progress but left a remainder, so
            // a frame completed late still counts as sent.
            if (written < frameLength && monotonicMs() > deadline) break;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        TRACE_LOG(1, "CtransmitHandler::sendMsg: error  %s in sending msg to %d numbytes=%d", strerror(errno), sock,
                  -1);
        break;
    }

    // Only payload counts for the monitor: 10 bytes written add 8, while 1 or 2 bytes are just
    // prefix and add 0.
    const unsigned int payloadWritten = written > MSG_FRAME_PREFIX_LEN ? written - MSG_FRAME_PREFIX_LEN : 0;
    m_monitor.bytesSent += payloadWritten;
    if (written == 0) return -2;
    if (written < frameLength) {
        // The rest of the frame will never follow: whatever the peer reads
        // next would be taken for a length. End the connection instead.
        TRACE_LOG(1, "CtransmitHandler::error in sending msg to %d - didnt send all of the message error {%d}", sock,
                  -3);
        // shutdown ends the stream but keeps the descriptor open, so its number cannot pass to
        // another connection here.
        shutdown(sock, SHUT_RDWR);
        return -3;
    }
    TRACE_LOG(35, "CtransmitHandler - successful send to socket %d numbytes %d", sock, static_cast<int>(length));

    m_bytesSent += frameLength;
    m_bytesSincePause += frameLength;
    // The pause comes once the total exceeds the limit, counting whole frames to all sockets
    // together: frames of 900 bytes give 900, 1800, 2700, so the third one triggers it and the
    // count restarts at 0.
    if (m_bytesSincePause > kPauseAfterBytes) {
        TRACE_LOG(36, "CtransmitHandler - tx_count=%d kb", static_cast<int>(m_bytesSent / 1024));
        m_bytesSincePause = 0;
        usleep(kPauseMicroseconds);
    }
    return static_cast<int>(frameLength);
}
