#pragma once
// The project's own client of the message protocol, for tests, benchmarks and
// tools that play dispatch applications, gateways or the peer server against
// a real server over real TCP: frames (2-byte big-endian length + message),
// the 8-byte header, the message structures of server/wexlCommon, one
// connection or many at once, and a listener for playing the peer server.
// Every wait takes a time-out in milliseconds; nothing blocks without one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "msgLogin.h"
#include "wexlMsgHeader.h"

namespace protoclient {

using Bytes = std::vector<uint8_t>;

// The frame of a message: its length, big-endian, then the message.
Bytes frame(const Bytes& message);
// A message of `header` and `bodyLength` bytes of `body` (may be null: zeros).
Bytes message(uint8_t group, uint8_t id, uint8_t source, uint8_t destination, const void* body = nullptr,
              size_t bodyLength = 0);
// The bytes of a wire structure, as it stands.
template <class T>
Bytes bytesOf(const T& structure)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&structure);
    return Bytes(p, p + sizeof(T));
}
// The header of a message; zeros when it is shorter than a header.
WEXLCHeader headerOf(const Bytes& message);

// The peer server's answer to a site-mode request: 56 bytes, group 18, the
// mode record at byte 8. Addresses in network order, the time in host order.
Bytes siteModeReply(uint32_t serverIp, uint8_t siteType, uint8_t siteMode, uint32_t switchTime);
bool isSiteModeRequest(const Bytes& message);

// IPv4 text to network order, and back.
uint32_t address(const std::string& dotted);
std::string dotted(uint32_t address);

enum class ReadResult { Frame, Closed, Timeout, Error };

// One TCP connection; owns its descriptor.
class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : m_fd(fd) {}
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to ip:port within timeoutMs, from `sourceIp` when given (any
    // 127.x.y.z address works on loopback), with a kernel receive buffer of
    // `receiveBuffer` bytes when not 0. Not open() on failure.
    static Connection connectTo(const std::string& ip, uint16_t port, int timeoutMs = 5000,
                                const std::string& sourceIp = "", int receiveBuffer = 0);

    bool open() const { return m_fd >= 0; }
    // True once the other side has ended the connection.
    bool closed() const { return m_closed; }
    int fd() const { return m_fd; }
    void close();
    // Gives up the descriptor, unclosed, to the caller.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Sends the whole frame of `message`; false when the connection failed.
    bool sendFrame(const Bytes& message);
    // Sends bytes as they are: half frames, bad lengths.
    bool sendRaw(const void* data, size_t length);
    bool sendRaw(const Bytes& data) { return sendRaw(data.data(), data.size()); }

    // The next whole message, within timeoutMs.
    ReadResult readFrame(Bytes& message, int timeoutMs);
    // Waits up to timeoutMs for the other side to end the connection; frames
    // that arrive meanwhile are kept for readFrame. True when it ended.
    bool waitClosed(int timeoutMs);

private:
    // Moves one whole frame out of the input buffer, if there is one.
    bool takeFrame(Bytes& message);
    // One read into the input buffer: 1 data, 0 closed, -1 error, -2 time-out.
    int fill(int timeoutMs);

    int m_fd = -1;
    Bytes m_input;
    bool m_closed = false;
};

// A listening socket, for playing the server side (the peer server).
class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Listens on ip:port (port 0: any free one). Not open() on failure.
    static Listener listenOn(const std::string& ip, uint16_t port);
    bool open() const { return m_fd >= 0; }
    uint16_t port() const;
    // The next connection within timeoutMs; not open() when none came.
    Connection accept(int timeoutMs);

private:
    int m_fd = -1;
};

// Many connections at once, read as they become ready.
class Pool {
public:
    struct Arrival {
        size_t index;
        Bytes message;
    };

    size_t add(Connection connection);
    // Connects `count` clients; the number that connected.
    size_t connectMany(const std::string& ip, uint16_t port, size_t count, int timeoutMs = 5000);
    Connection& at(size_t index) { return m_connections[index]; }
    size_t size() const { return m_connections.size(); }
    // The next message from any connection within timeoutMs; false on time-out.
    bool readAny(Arrival& arrival, int timeoutMs);

private:
    std::vector<Connection> m_connections;
    size_t m_next = 0;  // where the next scan starts, for fairness
};

}  // namespace protoclient
