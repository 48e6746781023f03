/*
 * Reads frames from a socket and puts outgoing ones on incomingMessageToClientQueue. The send
 * functions settle which connection a record is for and pass it through queueRecords to
 * HeldReplies::send, which queues it or, while this thread holds its replies, parks it in
 * commonData.heldOutput. Both happen under held.lock, which keeps one connection's frames in order
 * across threads. The holder and the served connection are thread-local, so the scope objects that
 * set them must end on the thread that made them.
 */
#include "wexlCommon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <exception>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "CCommonData.h"
#include "Cerror.h"
#include "log.h"

namespace {

const char* const kSourceName = "../server/wexlCommon/wexlCommon";

[[noreturn]] void throwErrno(int line)
{
    // Copied first, because strerror may itself change errno.
    const int code = errno;
    throw Cerror(code, strerror(code), kSourceName, line);
}

// The replies held on this thread, if any.
thread_local HeldReplies* tHeld = nullptr;
// The connection whose message this thread serves, if any.
thread_local ConnectionRef tServing;

ConnectionRef connectionOf(const std::pair<int, msg>& item)
{
    return ConnectionRef{item.first, item.second.connectionId};
}

}  // namespace

ServingConnection::ServingConnection(ConnectionRef connection) : m_previous(tServing)
{
    tServing = connection;
}

ServingConnection::~ServingConnection()
{
    tServing = m_previous;
}

ConnectionRef ServingConnection::current()
{
    return tServing;
}

// Only the outermost object on a thread becomes its holder. A nested one never appears as the
// owner of a frame, so its release and its drops leave the outer one's frames alone.
HeldReplies::HeldReplies(CCommonData& commonData) : m_commonData(commonData)
{
    if (tHeld == nullptr) tHeld = this;
    else m_holding = false;  // an outer one holds already
}

HeldReplies::HeldReplies(CCommonData& commonData, ConnectionRef requester) : HeldReplies(commonData)
{
    m_requester = requester;
    // Compared again in the destructor: only a higher count means that this scope is being left by
    // an exception, as the object may have been made while another was already unwinding.
    m_exceptionsAtStart = std::uncaught_exceptions();
}

HeldReplies::~HeldReplies()
{
    try {
        // When the request failed, its requester gets none of the replies this object holds for
        // it; those for other connections still go out with release().
        if (m_requester.socket >= 0 && std::uncaught_exceptions() > m_exceptionsAtStart) dropFor(m_requester);
        release();
    } catch (...) {
        // Logged by the queue; nothing else can be done here.
    }
}

// With an owner each frame is parked. Without one, a frame goes straight out unless others already
// wait for its connection; then it joins them ownerless, so it cannot overtake them. If A's frame,
// B's frame and an ownerless one wait in that order, releasing A sends only the first.
void HeldReplies::send(CCommonData& commonData, std::deque<std::pair<int, msg>>& items, HeldReplies* owner)
{
    HeldOutput& held = commonData.heldOutput;
    std::deque<std::pair<int, msg>> now;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        for (auto& item : items) {
            const ConnectionRef connection = connectionOf(item);
            if (owner != nullptr) {
                std::deque<HeldOutput::Parked>& parked = held.byConnection[connection];
                // Lists the connection once per unbroken run of this owner's frames. A repeat
                // after another sender's frame does no harm, since marking or forgetting the same
                // frames twice changes nothing.
                if (parked.empty() || parked.back().owner != owner) owner->m_connections.push_back(connection);
                parked.push_back({owner, owner->m_held++, std::move(item)});
                continue;
            }
            auto waiting = held.byConnection.find(connection);
            if (waiting != held.byConnection.end()) waiting->second.push_back({nullptr, 0, std::move(item)});
            else now.push_back(std::move(item));
        }
        items.clear();
        // Queued under the lock: a frame parked by another thread cannot
        // leave ahead of one queued here before it was parked.
        queued = !now.empty();
        queue(commonData, now, "sendMessage_old : message not queued");
    }
    // One wake-up byte per hand-over, sent after the queue lock is released.
    if (queued) commonData.managerSignal.send();
}

std::vector<std::deque<HeldOutput::Parked>*> HeldReplies::parkedOf(HeldOutput& held,
                                                                   const std::vector<ConnectionRef>& connections)
{
    std::vector<std::deque<HeldOutput::Parked>*> found;
    for (const ConnectionRef& connection : connections) {
        auto waiting = held.byConnection.find(connection);
        if (waiting != held.byConnection.end()) found.push_back(&waiting->second);
    }
    return found;
}

// Moves out each connection's leading ownerless frames, up to the first one still held. Emptied
// entries must be erased: send() takes the mere presence of an entry as a sign that frames wait,
// and would park behind it with nobody left to release them.
void HeldReplies::takeReady(HeldOutput& held, const std::vector<ConnectionRef>& connections,
                            std::deque<std::pair<int, msg>>& out)
{
    for (const ConnectionRef& connection : connections) {
        auto waiting = held.byConnection.find(connection);
        if (waiting == held.byConnection.end()) continue;
        std::deque<HeldOutput::Parked>& parked = waiting->second;
        while (!parked.empty() && parked.front().owner == nullptr) {
            out.push_back(std::move(parked.front().item));
            parked.pop_front();
        }
        if (parked.empty()) held.byConnection.erase(waiting);
    }
}

void HeldReplies::queue(CCommonData& commonData, std::deque<std::pair<int, msg>>& out, const char* what)
{
    if (out.empty()) return;
    if (!commonData.incomingMessageToClientQueue.pushAll(out)) throw Cerror(ETIMEDOUT, what, kSourceName, __LINE__);
}

void HeldReplies::release()
{
    if (!m_holding) return;
    // Cleared before anything can throw: a second call returns at once, and later sends on this
    // thread no longer name this object as owner.
    m_holding = false;
    tHeld = nullptr;
    if (m_connections.empty()) return;
    HeldOutput& held = m_commonData.heldOutput;
    std::deque<std::pair<int, msg>> out;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        for (std::deque<HeldOutput::Parked>* parked : parkedOf(held, m_connections))
            for (HeldOutput::Parked& frame : *parked)
                if (frame.owner == this) frame.owner = nullptr;
        takeReady(held, m_connections, out);
        m_connections.clear();
        queued = !out.empty();
        queue(m_commonData, out, "sendMessage_old : message not queued");
    }
    if (queued) m_commonData.managerSignal.send();
}

HeldReplies* HeldReplies::current()
{
    return tHeld;
}

// Rolls back to an earlier point: `count` is how many frames were held then. With frames 0 to 4
// held, dropFrom(3) forgets 3 and 4, and the next frame is numbered 3.
void HeldReplies::dropFrom(size_t count)
{
    if (count >= m_held) return;
    HeldOutput& held = m_commonData.heldOutput;
    std::deque<std::pair<int, msg>> out;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        const auto forgotten = [&](const HeldOutput::Parked& p) { return p.owner == this && p.number >= count; };
        for (std::deque<HeldOutput::Parked>* parked : parkedOf(held, m_connections))
            parked->erase(std::remove_if(parked->begin(), parked->end(), forgotten), parked->end());
        // What others sent behind the forgotten frames may now lead its connection.
        takeReady(held, m_connections, out);
        queued = !out.empty();
        queue(m_commonData, out, "sendMessage_old : message not queued");
    }
    m_held = count;
    if (queued) m_commonData.managerSignal.send();
}

// m_held stays as it is, so the remaining frames keep their numbers and a count taken earlier
// still works with dropFrom.
void HeldReplies::dropFor(ConnectionRef connection)
{
    HeldOutput& held = m_commonData.heldOutput;
    std::deque<std::pair<int, msg>> out;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        const std::vector<ConnectionRef> one{connection};
        const auto forgotten = [&](const HeldOutput::Parked& p) { return p.owner == this; };
        for (std::deque<HeldOutput::Parked>* parked : parkedOf(held, one))
            parked->erase(std::remove_if(parked->begin(), parked->end(), forgotten), parked->end());
        // What others sent behind the forgotten frames may now lead the connection.
        takeReady(held, one, out);
        queued = !out.empty();
        queue(m_commonData, out, "sendMessage_old : message not queued");
    }
    if (queued) m_commonData.managerSignal.send();
}

// Reads one frame: a big-endian length, then that many bytes to the start of `buffer`. The prefix
// bytes 0x01 0x2C give 256 + 44 = 300. Returns the length, 0 for an empty frame, and throws when
// the frame is too long or cannot be read whole.
int recvMessage_old(int socket, char* buffer, unsigned int bufferSize)
{
    unsigned char prefix[MSG_FRAME_PREFIX_LEN];
    // recv leaves errno alone when the peer closes or too few bytes arrive; cleared, it makes
    // throwErrno report 0 instead of an older error.
    errno = 0;
    // The length is taken in one call, never in pieces.
    if (recv(socket, prefix, sizeof(prefix), 0) != static_cast<ssize_t>(sizeof(prefix))) throwErrno(1270);

    const uint16_t length = static_cast<uint16_t>((prefix[0] << 8) | prefix[1]);
    if (_log_flag[12]) _log_deb("recvMessage_old : recvClientMessagen len=%d", length);

    if (bufferSize >= sizeof(length)) std::memcpy(buffer, &length, sizeof(length));
    if (length == 0) return 0;
    // A frame never carries more than 5000 bytes; nor may it pass the caller's buffer.
    if (length > MAX_MSG_LEN || length > bufferSize)
        throw Cerror(EMSGSIZE, strerror(EMSGSIZE), kSourceName, 1280);

    unsigned int received = 0;
    while (received < length) {
        errno = 0;
        const ssize_t got = recv(socket, buffer + received, length - received, 0);
        // 0 is the peer closing: the rest can never come.
        if (got <= 0) throwErrno(1280);
        received += static_cast<unsigned int>(got);
    }
    return static_cast<int>(received);
}

namespace {

// The connection the client map holds on `socket` now and its address; none
// when it holds none there (or its lock could not be had).
ConnectionRef holderOf(int socket, CCommonData& commonData, uint32_t& peerIp)
{
    CTimedLockGuard guard(commonData.clientMapLock);
    if (!guard.owns()) return ConnectionRef{socket, 0};
    const auto found = commonData.clientMap.find(socket);
    if (found == commonData.clientMap.end()) return ConnectionRef{socket, 0};
    peerIp = found->second.clientIp;
    return ConnectionRef{socket, found->second.connectionId};
}

std::pair<int, msg> recordFor(ConnectionRef connection, uint32_t peerIp, const char* message, uint16_t length)
{
    std::pair<int, msg> item;
    item.first = connection.socket;
    msg& record = item.second;
    stampNow(record.receiveTime);
    record.connectionId = connection.id;
    record.peerIp = peerIp;
    record.length = length > MAX_MSG_LEN ? static_cast<uint16_t>(MAX_MSG_LEN) : length;
    record.payload.assign(message, record.length);
    return item;
}

void checkMessage(const char* message, uint16_t length, const char* what)
{
    if (message == nullptr || length == 0) throw Cerror(EINVAL, what, kSourceName, __LINE__);
}

}  // namespace

void queueRecords(std::deque<std::pair<int, msg>>& items, CCommonData& commonData)
{
    // A holder made for another CCommonData is passed over, since its frames are parked and
    // released in that object's heldOutput.
    HeldReplies::send(commonData, items, tHeld != nullptr && &tHeld->m_commonData == &commonData ? tHeld : nullptr);
}

static int sendOne(ConnectionRef connection, const char* message, uint16_t length, CCommonData& commonData,
                   uint32_t peerIp);

int sendMessage_old(int socket, const char* message, uint16_t length, CCommonData& commonData)
{
    checkMessage(message, length, "sendMessage_old : empty message");
    // The answer to the connection served here needs no look-up: what
    // delivers it is its connection, not its address.
    uint32_t peerIp = 0;
    ConnectionRef connection = tServing;
    // The served connection is used only when it is on this very socket; its id then binds the
    // answer to it even if the socket number has since gone to another connection.
    if (connection.socket != socket || connection.id == 0) connection = holderOf(socket, commonData, peerIp);
    return sendOne(connection, message, length, commonData, peerIp);
}

int sendMessage_old(ConnectionRef connection, const char* message, uint16_t length, CCommonData& commonData)
{
    checkMessage(message, length, "sendMessage_old : empty message");
    return sendOne(connection, message, length, commonData, 0);
}

// Returns -1 without queueing anything once the login no longer holds. The length test in the log
// line keeps a one-byte message from being read past its end.
int sendToLogin(const LoginRef& login, const char* message, uint16_t length, CCommonData& commonData)
{
    checkMessage(message, length, "sendToLogin : empty message");
    if (!commonData.loginHolds(login)) {
        TRACE_LOG(51, "message %u/%u for socket %d dropped: the login it was made for has ended",
                  static_cast<unsigned char>(message[0]), length >= 2 ? static_cast<unsigned char>(message[1]) : 0u,
                  login.connection.socket);
        return -1;
    }
    return sendOne(login.connection, message, length, commonData, 0);
}

static int sendOne(ConnectionRef connection, const char* message, uint16_t length, CCommonData& commonData,
                   uint32_t peerIp)
{
    std::deque<std::pair<int, msg>> items;
    items.push_back(recordFor(connection, peerIp, message, length));
    // Noted with the length that is really kept, and before queueing, so the note is made before
    // another thread can take the frame.
    commonData.awaitedAnswers.noteSent(connection, message, items.back().second.length);
    queueRecords(items, commonData);
    return 0;
}

int sendMessageToLink(const char* message, uint16_t length, CCommonData& commonData)
{
    checkMessage(message, length, "sendMessageToLink : empty message");
    const ConnectionRef now = commonData.outboundLink.get();
    if (!now.valid()) return -1;
    std::deque<std::pair<int, msg>> items;
    // The id of `now` goes into connectionId as the link's generation; toLink marks the record so
    // that it is not taken for a client's.
    items.push_back(recordFor(now, 0, message, length));
    items.back().second.toLink = true;
    queueRecords(items, commonData);
    return 0;
}

// Builds one record per socket around a single copy of the bytes: for three sockets one block is
// lent three times. Sockets that the map does not know keep connectionId 0. An empty list returns
// before the message is checked, so even a null message is accepted with it.
int sendMessageToAll(const std::vector<int>& sockets, const char* message, uint16_t length, CCommonData& commonData)
{
    if (sockets.empty()) return 0;
    checkMessage(message, length, "sendMessageToAll : empty message");

    const uint16_t kept = length > MAX_MSG_LEN ? static_cast<uint16_t>(MAX_MSG_LEN) : length;
    const FramePayload bytes = FramePayload::shared(message, kept);
    timeb now{};
    stampNow(now);
    std::deque<std::pair<int, msg>> items(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) {
        std::pair<int, msg>& item = items[i];
        item.first = sockets[i];
        item.second.receiveTime = now;
        item.second.length = kept;
        item.second.payload = bytes.sharedCopy();
    }
    const ConnectionRef serving = tServing;
    {
        CTimedLockGuard guard(commonData.clientMapLock);
        // Without the map no connection can be named: the frames are dropped.
        if (guard.owns()) {
            for (size_t i = 0; i < sockets.size(); ++i) {
                const auto found = commonData.clientMap.find(sockets[i]);
                if (found == commonData.clientMap.end()) continue;
                items[i].second.peerIp = found->second.clientIp;
                items[i].second.connectionId = found->second.connectionId;
            }
        }
    }
    std::vector<ConnectionRef> connections(sockets.size());
    for (size_t i = 0; i < sockets.size(); ++i) {
        // As in sendMessage_old, the served connection wins over what the map says for its socket
        // now.
        if (serving.id != 0 && sockets[i] == serving.socket) items[i].second.connectionId = serving.id;
        connections[i] = connectionOf(items[i]);
    }
    commonData.awaitedAnswers.noteSent(connections, message, kept);
    queueRecords(items, commonData);
    return 0;
}
