#pragma once
// A connection named by what it is: its descriptor number together with the
// number the receive thread gave it when it was accepted
// (ClientData::connectionId), which is never given again. The kernel hands a
// freed descriptor number to the next connection, so whatever outlives one
// message (a queued frame, an awaited answer, a deferred job) names its
// connection this way, and is delivered only while that same connection
// holds the number.
#include <cstdint>
#include <functional>

struct ConnectionRef {
    int socket = -1;
    uint64_t id = 0;  // 0: no connection

    bool valid() const { return socket >= 0 && id != 0; }
    friend bool operator==(const ConnectionRef& a, const ConnectionRef& b)
    {
        return a.socket == b.socket && a.id == b.id;
    }
    friend bool operator!=(const ConnectionRef& a, const ConnectionRef& b) { return !(a == b); }
    friend bool operator<(const ConnectionRef& a, const ConnectionRef& b)
    {
        return a.socket != b.socket ? a.socket < b.socket : a.id < b.id;
    }
};

struct ConnectionRefHash {
    size_t operator()(const ConnectionRef& c) const
    {
        return std::hash<uint64_t>()(c.id ^ (static_cast<uint64_t>(static_cast<uint32_t>(c.socket)) << 40));
    }
};

// While one lives on a thread, the thread serves a message of `connection`:
// a frame the thread sends to that connection's descriptor number is made
// for that connection, even when the number has since passed to another.
// The handler lanes set it around each message; deferred work takes the one
// current when it was posted and sets it again while it runs. One inside
// another restores the outer one.
class ServingConnection {
public:
    explicit ServingConnection(ConnectionRef connection);
    ~ServingConnection();
    ServingConnection(const ServingConnection&) = delete;
    ServingConnection& operator=(const ServingConnection&) = delete;
    // The connection served on the calling thread; none (socket -1) outside.
    static ConnectionRef current();

private:
    ConnectionRef m_previous;
};
