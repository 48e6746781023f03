/*
 * Builds and parses length-prefixed protocol messages and carries them over TCP sockets. Outgoing
 * messages are framed and sent in a loop. Incoming bytes collect in each connection's input
 * buffer, from which whole frames are cut, so a frame may arrive in pieces or several may come in
 * one read. Waits are measured against a steady-clock deadline taken on entry, so repeated partial
 * reads don't extend them. A pool scans its connections in turn and polls them together when none
 * has a frame ready.
 */
#include "protoClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "wireAccess.h"

namespace protoclient {

namespace {

constexpr size_t kFrameLengthBytes = 2;  // the big-endian length ahead of each message

using Clock = std::chrono::steady_clock;

// Never below 0, because poll takes a negative time-out as "wait for ever". Part of a millisecond
// is cut off, so 0.4 ms left counts as 0.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// An empty `ip` means every local interface. address() already returns network order, so only the
// port and INADDR_ANY are converted here.
sockaddr_in socketAddress(const std::string& ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = ip.empty() ? htonl(INADDR_ANY) : address(ip);
    return a;
}

}  // namespace

// A 194-byte message becomes 196 bytes, starting 00 C2.
Bytes frame(const Bytes& message)
{
    Bytes out(kFrameLengthBytes);
    out.reserve(kFrameLengthBytes + message.size());
    // The length's low 16 bits, as the frame has room for.
    wire::Writer(out.data(), out.size()).u16(0, static_cast<uint16_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
    return out;
}

// The first four header bytes are set here and the rest of the header stays zero. A null `body`
// with a length leaves that many zero bytes.
Bytes message(uint8_t group, uint8_t id, uint8_t source, uint8_t destination, const void* body, size_t bodyLength)
{
    Bytes out(sizeof(WEXLCHeader) + bodyLength, 0);
    out[0] = group;
    out[1] = id;
    out[2] = source;
    out[3] = destination;
    if (body != nullptr && bodyLength != 0) std::memcpy(out.data() + sizeof(WEXLCHeader), body, bodyLength);
    return out;
}

WEXLCHeader headerOf(const Bytes& message)
{
    WEXLCHeader h{};
    if (message.size() >= sizeof(h)) std::memcpy(&h, message.data(), sizeof(h));
    return h;
}

// `serverIp` is copied unchanged, so it must already be in network order, as address() returns it,
// while `switchTime` is converted here. Bytes past the structure stay zero up to the reply's full
// length.
Bytes siteModeReply(uint32_t serverIp, uint8_t siteType, uint8_t siteMode, uint32_t switchTime)
{
    Bytes out(OMC_SITE_MODE_REPLY_LEN, 0);
    WEXLOMCSiteModeMsg reply{};
    reply.header.groupID = MSG_GROUP_SWITCH;
    reply.header.MsgID = 1;
    reply.header.msgSrc = MSG_PEER_SERVER;
    reply.header.msgDest = MSG_PEER_SERVER;
    reply.serverIp = serverIp;
    reply.siteType = siteType;
    reply.siteMode = siteMode;
    reply.switchTime = htonl(switchTime);
    std::memcpy(out.data(), &reply, sizeof(reply));
    return out;
}

// Group and id are the same in the reply, so what siteModeReply() builds passes this test too; the
// caller has to know which direction a message travels.
bool isSiteModeRequest(const Bytes& message)
{
    const WEXLCHeader h = headerOf(message);
    return message.size() >= sizeof(WEXLOMCSiteModeMsg) && h.groupID == MSG_GROUP_SWITCH && h.MsgID == 1;
}

uint32_t address(const std::string& text)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

std::string dotted(uint32_t networkAddress)
{
    in_addr a{};
    a.s_addr = networkAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof(text));
    return text;
}

// ---- Connection ----

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : m_fd(other.m_fd), m_input(std::move(other.m_input)), m_closed(other.m_closed)
{
    // Leaves one owner; otherwise the destructor of `other` would close the descriptor now held
    // here.
    other.m_fd = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept
{
    // Moving onto itself would otherwise close the descriptor and lose it.
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_input = std::move(other.m_input);
        m_closed = other.m_closed;
        other.m_fd = -1;
    }
    return *this;
}

// May be called repeatedly. Buffered input is kept, so readFrame still hands out whole frames
// already received before it reports Closed.
void Connection::close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

Connection Connection::connectTo(const std::string& ip, uint16_t port, int timeoutMs, const std::string& sourceIp,
                                 int receiveBuffer)
{
    // Non-blocking, so that connect returns at once and poll can bound the wait.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Connection();
    // From here `c` owns the descriptor, and each early return below closes it through the
    // destructor.
    Connection c(fd);
    // Before the connect, so that the window the peer sees is the small one.
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    if (!sourceIp.empty()) {
        // Port 0 lets the kernel choose the local port.
        sockaddr_in local = socketAddress(sourceIp, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return Connection();
    }
    sockaddr_in remote = socketAddress(ip, port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        if (errno != EINPROGRESS) return Connection();
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, timeoutMs) != 1) return Connection();
        // Writable only means the attempt has finished; SO_ERROR tells whether it succeeded.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return Connection();
    }
    // Back to blocking, since sendRaw takes EAGAIN as failure and could otherwise stop in the
    // middle of a frame when the send buffer is full.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) & ~O_NONBLOCK);
    return c;
}

bool Connection::sendFrame(const Bytes& message)
{
    const Bytes f = frame(message);
    return sendRaw(f.data(), f.size());
}

bool Connection::sendRaw(const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // broken connection into an error instead of a SIGPIPE that would end the process.
        const ssize_t n = send(m_fd, p + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// With 00 03 A B C 00 buffered, the length is 3 and the end 5: A B C is handed out and the last 00
// stays as the start of the next frame. An incomplete frame leaves the buffer untouched.
bool Connection::takeFrame(Bytes& message)
{
    if (m_input.size() < kFrameLengthBytes) return false;
    const size_t length = wire::Reader(m_input.data(), m_input.size()).u16(0);
    const size_t end = kFrameLengthBytes + length;
    if (m_input.size() < end) return false;
    message.assign(m_input.begin() + kFrameLengthBytes, m_input.begin() + static_cast<std::ptrdiff_t>(end));
    m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

int Connection::fill(int timeoutMs)
{
    if (m_closed || m_fd < 0) return 0;
    pollfd p{m_fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready == 0) return -2;
    // An interrupted wait returns 1 although nothing was read, so 1 means "check the buffer and
    // the deadline again".
    if (ready < 0) return errno == EINTR ? 1 : -1;
    uint8_t chunk[16384];
    // The descriptor is normally blocking; MSG_DONTWAIT keeps a readiness report with nothing
    // behind it from hanging the read past the deadline.
    const ssize_t n = recv(m_fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        m_closed = true;
        return 0;
    }
    if (n < 0) return (errno == EAGAIN || errno == EINTR) ? 1 : -1;
    m_input.insert(m_input.end(), chunk, chunk + n);
    return 1;
}

ReadResult Connection::readFrame(Bytes& message, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Looking in the buffer before the socket delivers frames that came ahead of a close
        // before Closed is reported.
        if (takeFrame(message)) return ReadResult::Frame;
        const int r = fill(remainingMs(deadline));
        if (r == 0) return ReadResult::Closed;
        if (r == -1) return ReadResult::Error;
        if (r == -2 || remainingMs(deadline) == 0) {
            // The last fill may have completed a frame just as time ran out. With a time-out of 0
            // this is how newly arrived data is returned: one poll, one read, one more look.
            if (takeFrame(message)) return ReadResult::Frame;
            return ReadResult::Timeout;
        }
    }
}

// A read error counts as ended, and a connection that isn't open returns true at once.
bool Connection::waitClosed(int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int r = fill(remainingMs(deadline));
        if (r == 0 || r == -1) return true;
        if (r == -2 || remainingMs(deadline) == 0) return false;
    }
}

// ---- Listener ----

Listener::~Listener()
{
    if (m_fd >= 0) ::close(m_fd);
}

Listener::Listener(Listener&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

Listener& Listener::operator=(Listener&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

Listener Listener::listenOn(const std::string& ip, uint16_t port)
{
    Listener l;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return l;
    int on = 1;
    // Lets a restarted listener bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in local = socketAddress(ip, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 || listen(fd, 64) != 0) {
        ::close(fd);
        return l;
    }
    // Ownership passes only once bind and listen have succeeded, which is why the failure path
    // closes `fd` itself.
    l.m_fd = fd;
    return l;
}

// Asks the socket, so after listening on port 0 this gives the port the kernel picked; 0 when not
// open.
uint16_t Listener::port() const
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    return ntohs(local.sin_port);
}

Connection Listener::accept(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&p, 1, timeoutMs) != 1) return Connection();
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    return fd >= 0 ? Connection(fd) : Connection();
}

// ---- Pool ----

size_t Pool::add(Connection connection)
{
    m_connections.push_back(std::move(connection));
    return m_connections.size() - 1;
}

// Connects one after another with `timeoutMs` for each, so 10 clients at 5000 ms can take 50
// seconds. Failed attempts add no entry, so pool indexes needn't match attempt numbers.
size_t Pool::connectMany(const std::string& ip, uint16_t port, size_t count, int timeoutMs)
{
    size_t connected = 0;
    for (size_t i = 0; i < count; ++i) {
        Connection c = Connection::connectTo(ip, port, timeoutMs);
        if (!c.open()) continue;
        add(std::move(c));
        ++connected;
    }
    return connected;
}

bool Pool::readAny(Arrival& arrival, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const size_t n = m_connections.size();
    // Also protects the modulo below from a zero divisor.
    if (n == 0) return false;
    for (;;) {
        // Frames already buffered first, starting after the last one served.
        for (size_t k = 0; k < n; ++k) {
            // With 4 connections and number 2 served last, the scan goes 3, 0, 1, 2, so a busy
            // connection can't starve the others.
            const size_t i = (m_next + k) % n;
            Bytes message;
            if (m_connections[i].open() && m_connections[i].readFrame(message, 0) == ReadResult::Frame) {
                arrival.index = i;
                arrival.message = std::move(message);
                m_next = (i + 1) % n;
                return true;
            }
        }
        // poll skips negative descriptors. A connection the peer has ended would stay readable and
        // make this loop spin, so it is masked, while the scan above still serves its buffered
        // frames.
        std::vector<pollfd> fds(n);
        for (size_t i = 0; i < n; ++i)
            fds[i] = pollfd{m_connections[i].closed() ? -1 : m_connections[i].fd(), POLLIN, 0};
        const int ready = poll(fds.data(), fds.size(), remainingMs(deadline));
        if (ready <= 0) return false;
    }
}

}  // namespace protoclient
