/*
 * Runs a small TCP server whose worker thread accepts connections and passes each received chunk
 * to the derived class through a static cast, without a virtual call. The constructor already
 * binds and listens, so the port is known and clients can connect before the worker runs. While it
 * runs, the connection map belongs to the worker alone; the destructor touches it only after the
 * join, so it needs no lock.
 */
#pragma once
// The raw loopback server under the raw baselines: one thread, epoll, a
// listening socket on a free loopback port. `Self::received(state, fd, data,
// size)` sees what each connection sends, `State` is a connection's own
// (made at accept, dropped at close). Self calls start() when it is whole
// and stop() first in its destructor.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

namespace benchroad {

template <class Self, class State>
class RawLoopback {
public:
    RawLoopback(const RawLoopback&) = delete;
    RawLoopback& operator=(const RawLoopback&) = delete;
    uint16_t port() const { return m_port; }

protected:
    RawLoopback()
    {
        m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the kernel choose a free one; getsockname reads the
        // choice back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listenFd, 65535);
        socklen_t length = sizeof(address);
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
    }
    ~RawLoopback()
    {
        stop();
        for (auto& c : m_conns) close(c.first);
        close(m_epoll);
        close(m_listenFd);
    }
    void start() { m_thread = std::thread([this] { run(); }); }
    // Sets the flag and waits for the worker; a second call finds nothing to join. The derived
    // destructor has to call it, because the worker uses that object's members, which are gone
    // when the base destructor runs.
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void run()
    {
        const int lfd = m_listenFd;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = lfd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, lfd, &ev);
        std::vector<epoll_event> ready(256);
        std::vector<char> buffer(1 << 16);
        while (!m_stop) {
            // The 50 ms limit bounds how long an idle worker takes to see the stop flag. A failed
            // wait gives -1, and the loop below is passed over.
            const int n = epoll_wait(m_epoll, ready.data(), static_cast<int>(ready.size()), 50);
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == lfd) {
                    for (;;) {
                        const int c = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (c < 0) break;
                        m_conns[c] = State();
                        epoll_event cev{};
                        cev.events = EPOLLIN;
                        cev.data.fd = c;
                        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c, &cev);
                    }
                    continue;
                }
                // One read per event is enough: the polling is level-triggered, so bytes beyond 64
                // KiB are reported again.
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                        close(fd);
                        // The kernel reuses descriptor numbers, so the old state must go before a
                        // new connection gets this one.
                        m_conns.erase(fd);
                    }
                    continue;
                }
                static_cast<Self*>(this)->received(m_conns[fd], fd, buffer.data(), static_cast<size_t>(got));
            }
        }
    }

    int m_listenFd = -1;
    uint16_t m_port = 0;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::map<int, State> m_conns;
    std::thread m_thread;
};

}  // namespace benchroad
