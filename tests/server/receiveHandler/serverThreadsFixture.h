#pragma once
// The server's message road in this process: shared state, performance
// monitor, manager, transmit and receive threads on a free loopback port. The
// test plays the database handlers (it takes from the outgoing queues) and
// the disconnect handling (it closes what was reported lost, at the end).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "COMCPerformanceMonitor.h"
#include "ComcManager.h"
#include "protoClient.h"
#include "receiveHandler.h"
#include "testDatabase.h"
#include "transmitHandler.h"

namespace threadsfixture {

using protoclient::Bytes;
using protoclient::Connection;

// A port nothing listens on now; the receive thread binds it with SO_REUSEADDR.
// Taken at random below the kernel's range of ephemeral ports: a port the
// kernel handed out would go to the next outgoing connection of any process
// (tests run in parallel) between this check and the receive thread's bind.
inline uint16_t freePort()
{
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const uint16_t port = static_cast<uint16_t>(below(pick));
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) break;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        ::close(probe);
        if (free) return port;
    }
    protoclient::Listener probe = protoclient::Listener::listenOn("127.0.0.1", 0);
    return probe.port();
}

// Waits up to `ms` for `done`; bounded, never a measured time.
inline bool eventually(const std::function<bool()>& done, int ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// A message of `length` bytes: header 3/7 from a DA, then bytes derived from `tag`.
inline Bytes patterned(unsigned length, unsigned tag)
{
    Bytes m(length, 0);
    for (unsigned i = 0; i < length; ++i) m[i] = static_cast<uint8_t>((tag * 131 + i * 7) & 0xff);
    if (length >= 8) {
        m[0] = 3;
        m[1] = 7;
        m[2] = 0;
        m[3] = 1;
    }
    return m;
}

class ServerThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        common_.confServerData.databasePassword = testdb::settings().wexlPassword;
        common_.confServerData.listeningPort = freePort();
        monitor_ = std::make_unique<COMCPerformanceMonitor>(common_);
        manager_ = std::make_unique<ComcManager>(nullptr, common_, transmitSignal_);
        transmit_ = std::make_unique<CtransmitHandler>(nullptr, common_, *monitor_, transmitSignal_);
        receive_ = std::make_unique<CreceiveHandler>(nullptr, common_, *monitor_, common_.confServerData.listeningPort);
    }

    void TearDown() override
    {
        receive_.reset();
        transmit_.reset();
        manager_.reset();
        // What the disconnect handling would do with every accepted socket.
        for (auto& entry : common_.clientMap) ::close(entry.first);
        common_.clientMap.clear();
        monitor_.reset();
    }

    // A client connected and known to the server (its client record exists);
    // the first connect may race with the receive thread's bind.
    Connection connectClient(const std::string& source = "127.0.0.1", int receiveBuffer = 0)
    {
        Connection c;
        eventually([&] {
            c = Connection::connectTo("127.0.0.1", common_.confServerData.listeningPort, 2000, source, receiveBuffer);
            return c.open();
        });
        EXPECT_TRUE(c.open());
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length);
        EXPECT_TRUE(eventually([&] { return serverSocketOf(local) >= 0; }));
        return c;
    }

    // The server-side descriptor of a client, found by the client's port and
    // address; -1 while the server has not accepted it.
    int serverSocketOf(const sockaddr_in& clientSide)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        for (auto& entry : common_.clientMap) {
            sockaddr_in peer{};
            socklen_t length = sizeof(peer);
            if (getpeername(entry.first, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                peer.sin_port == clientSide.sin_port && peer.sin_addr.s_addr == clientSide.sin_addr.s_addr)
                return entry.first;
        }
        return -1;
    }
    int serverSocketOf(const Connection& c)
    {
        sockaddr_in local{};
        socklen_t length = sizeof(local);
        getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length);
        return serverSocketOf(local);
    }

    // Whether the server's client map holds a connection on `socket`.
    bool known(int socket)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap.count(socket) != 0;
    }
    static bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }
    // Ends the client connection `old` (the server's descriptor `sock`),
    // waits until the server has cleaned up after it (its record gone, its
    // descriptor closed) and connects `next` from `source` so that the server
    // hands it that same number: the free numbers below it are taken for the
    // moment, and the new client's own socket is put high. True only when
    // the server's client map holds the new connection on `sock`. For a test
    // whose database handlers handle the losses.
    bool reconnectOnSameNumber(Connection& old, int sock, Connection& next, const std::string& source = "127.0.0.1")
    {
        old.close();
        if (!eventually([&] { return !known(sock) && !isOpen(sock); })) {
            ADD_FAILURE() << "the server did not clean up after the connection on " << sock;
            return false;
        }
        std::vector<int> placeholders;
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) break;
            if (fd >= sock) {
                ::close(fd);
                break;
            }
            placeholders.push_back(fd);
        }
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        const int made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int high = made < 0 ? -1 : fcntl(made, F_DUPFD_CLOEXEC, static_cast<int>(files.rlim_cur / 2));
        if (made >= 0) ::close(made);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = inet_addr(source.c_str());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(common_.confServerData.listeningPort);
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        const bool connected = high >= 0 && ::bind(high, reinterpret_cast<sockaddr*>(&from), sizeof(from)) == 0 &&
                               ::connect(high, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
        next = Connection(high);
        const bool accepted = connected && eventually([&] { return serverSocketOf(next) >= 0; });
        for (int fd : placeholders) ::close(fd);
        if (!accepted) {
            ADD_FAILURE() << "the next connection was not accepted";
            return false;
        }
        const int got = serverSocketOf(next);
        if (got != sock) {
            ADD_FAILURE() << "the server handed the next connection " << got << ", not the earlier number " << sock;
            return false;
        }
        return true;
    }
    // The next received message, as a database handler takes it (and counts
    // it off its connection's queued frames).
    bool nextReceived(std::pair<int, msg>& item, int ms = 10000)
    {
        if (!eventually([&] { return common_.lane(0).messages.pop(item); }, ms)) return false;
        common_.frameDone(item.first);
        return true;
    }
    bool nextLost(std::pair<int, unsigned long>& item, int ms = 10000)
    {
        return eventually([&] { return common_.lane(0).lost.pop(item); }, ms);
    }
    static Bytes payloadOf(const msg& record) { return Bytes(record.payload.data(), record.payload.data() + record.length); }

    CCommonData common_;
    CMutexedSignal transmitSignal_;
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    std::unique_ptr<ComcManager> manager_;
    std::unique_ptr<CtransmitHandler> transmit_;
    std::unique_ptr<CreceiveHandler> receive_;
};

}  // namespace threadsfixture
