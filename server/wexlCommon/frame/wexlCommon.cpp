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
    const int code = errno;
    throw Cerror(code, strerror(code), kSourceName, line);
}

// The peer's IPv4 address in network byte order, 0 when it cannot be named.
uint32_t peerAddress(int socket)
{
    sockaddr_storage address{};
    socklen_t addressLength = sizeof(address);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0) return 0;
    if (address.ss_family != AF_INET) return 0;
    return reinterpret_cast<const sockaddr_in*>(&address)->sin_addr.s_addr;
}

// The replies held on this thread, if any.
thread_local HeldReplies* tHeld = nullptr;

}  // namespace

HeldReplies::HeldReplies(CCommonData& commonData) : m_commonData(commonData)
{
    if (tHeld == nullptr) tHeld = this;
    else m_holding = false;  // an outer one holds already
}

HeldReplies::HeldReplies(CCommonData& commonData, int requester) : HeldReplies(commonData)
{
    m_requester = requester;
    m_exceptionsAtStart = std::uncaught_exceptions();
}

HeldReplies::~HeldReplies()
{
    try {
        if (m_requester >= 0 && std::uncaught_exceptions() > m_exceptionsAtStart) dropFor(m_requester);
        release();
    } catch (...) {
        // Logged by the queue; nothing else can be done here.
    }
}

void HeldReplies::send(CCommonData& commonData, std::deque<std::pair<int, msg>>& items, HeldReplies* owner)
{
    HeldOutput& held = commonData.heldOutput;
    std::deque<std::pair<int, msg>> now;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        for (auto& item : items) {
            if (owner != nullptr) {
                std::deque<HeldOutput::Parked>& parked = held.bySocket[item.first];
                if (parked.empty() || parked.back().owner != owner) owner->m_sockets.push_back(item.first);
                parked.push_back({owner, owner->m_held++, std::move(item)});
                continue;
            }
            auto waiting = held.bySocket.find(item.first);
            if (waiting != held.bySocket.end()) waiting->second.push_back({nullptr, 0, std::move(item)});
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

std::vector<std::deque<HeldOutput::Parked>*> HeldReplies::parkedOf(HeldOutput& held, const std::vector<int>& sockets)
{
    std::vector<std::deque<HeldOutput::Parked>*> found;
    for (int socket : sockets) {
        auto waiting = held.bySocket.find(socket);
        if (waiting != held.bySocket.end()) found.push_back(&waiting->second);
    }
    return found;
}

void HeldReplies::takeReady(HeldOutput& held, const std::vector<int>& sockets, std::deque<std::pair<int, msg>>& out)
{
    for (int socket : sockets) {
        auto waiting = held.bySocket.find(socket);
        if (waiting == held.bySocket.end()) continue;
        std::deque<HeldOutput::Parked>& parked = waiting->second;
        while (!parked.empty() && parked.front().owner == nullptr) {
            out.push_back(std::move(parked.front().item));
            parked.pop_front();
        }
        if (parked.empty()) held.bySocket.erase(waiting);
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
    m_holding = false;
    tHeld = nullptr;
    if (m_sockets.empty()) return;
    HeldOutput& held = m_commonData.heldOutput;
    std::deque<std::pair<int, msg>> out;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        for (std::deque<HeldOutput::Parked>* parked : parkedOf(held, m_sockets))
            for (HeldOutput::Parked& frame : *parked)
                if (frame.owner == this) frame.owner = nullptr;
        takeReady(held, m_sockets, out);
        m_sockets.clear();
        queued = !out.empty();
        queue(m_commonData, out, "sendMessage_old : message not queued");
    }
    if (queued) m_commonData.managerSignal.send();
}

HeldReplies* HeldReplies::current()
{
    return tHeld;
}

void HeldReplies::dropFrom(size_t count)
{
    if (count >= m_held) return;
    HeldOutput& held = m_commonData.heldOutput;
    std::deque<std::pair<int, msg>> out;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        const auto forgotten = [&](const HeldOutput::Parked& p) { return p.owner == this && p.number >= count; };
        for (std::deque<HeldOutput::Parked>* parked : parkedOf(held, m_sockets))
            parked->erase(std::remove_if(parked->begin(), parked->end(), forgotten), parked->end());
        // What others sent behind the forgotten frames may now lead its connection.
        takeReady(held, m_sockets, out);
        queued = !out.empty();
        queue(m_commonData, out, "sendMessage_old : message not queued");
    }
    m_held = count;
    if (queued) m_commonData.managerSignal.send();
}

void HeldReplies::dropFor(int socket)
{
    HeldOutput& held = m_commonData.heldOutput;
    std::deque<std::pair<int, msg>> out;
    bool queued = false;
    {
        CStdMutexLock guard(held.lock);
        const std::vector<int> one{socket};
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

int recvMessage_old(int socket, char* buffer, unsigned int bufferSize)
{
    unsigned char prefix[MSG_FRAME_PREFIX_LEN];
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

int sendMessage_old(int socket, const char* message, uint16_t length, CCommonData& commonData)
{
    if (message == nullptr || length == 0)
        throw Cerror(EINVAL, "sendMessage_old : empty message", kSourceName, __LINE__);

    std::pair<int, msg> item;
    item.first = socket;
    msg& record = item.second;
    stampNow(record.receiveTime);
    record.peerIp = peerAddress(socket);
    record.length = length > MAX_MSG_LEN ? static_cast<uint16_t>(MAX_MSG_LEN) : length;
    record.payload.assign(message, record.length);
    commonData.awaitedAnswers.noteSent(socket, message, record.length);

    std::deque<std::pair<int, msg>> items;
    items.push_back(std::move(item));
    HeldReplies::send(commonData, items, tHeld != nullptr && &tHeld->m_commonData == &commonData ? tHeld : nullptr);
    return 0;
}

int sendMessageToAll(const std::vector<int>& sockets, const char* message, uint16_t length, CCommonData& commonData)
{
    if (sockets.empty()) return 0;
    if (message == nullptr || length == 0)
        throw Cerror(EINVAL, "sendMessageToAll : empty message", kSourceName, __LINE__);

    const uint16_t kept = length > MAX_MSG_LEN ? static_cast<uint16_t>(MAX_MSG_LEN) : length;
    const FramePayload bytes = FramePayload::shared(message, kept);
    commonData.awaitedAnswers.noteSent(sockets, message, kept);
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
    std::vector<size_t> unknown;  // sockets the client map does not hold
    {
        CTimedLockGuard guard(commonData.clientMapLock);
        if (guard.owns()) {
            for (size_t i = 0; i < sockets.size(); ++i) {
                const auto found = commonData.clientMap.find(sockets[i]);
                if (found != commonData.clientMap.end()) items[i].second.peerIp = found->second.clientIp;
                else unknown.push_back(i);
            }
        } else {
            for (size_t i = 0; i < sockets.size(); ++i) unknown.push_back(i);
        }
    }
    for (size_t i : unknown) items[i].second.peerIp = peerAddress(sockets[i]);

    HeldReplies::send(commonData, items, tHeld != nullptr && &tHeld->m_commonData == &commonData ? tHeld : nullptr);
    return 0;
}
