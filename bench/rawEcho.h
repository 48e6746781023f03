#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace benchroad {

// A raw frame echo: one thread, epoll; every whole frame goes back as it came.
class RawEcho {
public:
    RawEcho()
    {
        m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(m_listenFd, 65535);
        socklen_t length = sizeof(address);
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_thread = std::thread([this] { run(); });
    }
    ~RawEcho()
    {
        m_stop = true;
        m_thread.join();
        for (auto& c : m_pending) close(c.first);
        close(m_epoll);
        close(m_listenFd);
    }
    uint16_t port() const { return m_port; }

private:
    void run()
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_listenFd;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_listenFd, &ev);
        std::vector<epoll_event> ready(256);
        std::vector<char> buffer(1 << 16);
        while (!m_stop) {
            const int n = epoll_wait(m_epoll, ready.data(), static_cast<int>(ready.size()), 50);
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == m_listenFd) {
                    for (;;) {
                        const int c = accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                        if (c < 0) break;
                        m_pending[c];
                        epoll_event cev{};
                        cev.events = EPOLLIN;
                        cev.data.fd = c;
                        epoll_ctl(m_epoll, EPOLL_CTL_ADD, c, &cev);
                    }
                    continue;
                }
                const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
                        close(fd);
                        m_pending.erase(fd);
                    }
                    continue;
                }
                // Whole frames go back; a partial one waits for its rest.
                std::string& pending = m_pending[fd];
                pending.append(buffer.data(), static_cast<size_t>(got));
                size_t whole = 0;
                while (pending.size() - whole >= 2) {
                    const size_t length = (static_cast<unsigned char>(pending[whole]) << 8) |
                                          static_cast<unsigned char>(pending[whole + 1]);
                    if (pending.size() - whole < 2 + length) break;
                    whole += 2 + length;
                }
                if (whole == 0) continue;
                size_t sent = 0;
                while (sent < whole) {
                    const ssize_t w = send(fd, pending.data() + sent, whole - sent, MSG_NOSIGNAL);
                    if (w < 0) {
                        if (errno == EAGAIN || errno == EINTR) continue;
                        break;
                    }
                    sent += static_cast<size_t>(w);
                }
                pending.erase(0, whole);
            }
        }
    }
    int m_listenFd = -1;
    uint16_t m_port = 0;
    int m_epoll = -1;
    std::atomic<bool> m_stop{false};
    std::map<int, std::string> m_pending;
    std::thread m_thread;
};

}  // namespace benchroad
