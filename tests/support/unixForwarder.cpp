/*
 * Listens on an IPv4 address and forwards each accepted connection to a unix socket. One thread
 * accepts; each connection becomes a Link with two pump threads, one per direction. m_mutex guards
 * the list of links, their descriptors and end counts, and the stop flag. The destructor wakes the
 * blocked threads by shutting the sockets down, joins them and only then closes the listening
 * socket.
 */
#include "unixForwarder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

int connectUnix(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating zero: where sun_path has 108 bytes, as on Linux, 107
    // characters still fit.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return -1;
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// Writes all of data; false when the connection failed.
bool sendAll(int sock, const char* data, size_t length)
{
    while (length > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        const ssize_t sent = send(sock, data, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

UnixForwarder::UnixForwarder(const std::string& ip, uint16_t port, std::string unixPath) : m_path(std::move(unixPath))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
        m_error = "not an IPv4 address: " + ip;
        return;
    }
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        return;
    }
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(sock, 64) != 0) {
        m_error = "listening on " + ip + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(sock);
        return;
    }
    // Set before the thread starts, because acceptLoop reads it without the lock. On the failed
    // paths above it is not set and no thread runs.
    m_listening = sock;
    m_acceptor = std::thread([this] { acceptLoop(); });
}

UnixForwarder::~UnixForwarder()
{
    {
        // acceptLoop adds links under this same lock. A new connection is therefore either in the
        // list and shut down here, or it sees m_stopping and is closed there.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Wakes the blocked accept and every blocked read.
        if (m_listening >= 0) shutdown(m_listening, SHUT_RDWR);
        for (const auto& link : m_links) {
            if (link->tcp >= 0) shutdown(link->tcp, SHUT_RDWR);
            if (link->local >= 0) shutdown(link->local, SHUT_RDWR);
        }
    }
    // The lock is released by now, since the acceptor and the pumps need it to finish. The
    // acceptor is joined first, so the list no longer changes while its links are walked.
    if (m_acceptor.joinable()) m_acceptor.join();
    for (const auto& link : m_links) {
        if (link->up.joinable()) link->up.join();
        if (link->down.joinable()) link->down.join();
    }
    if (m_listening >= 0) close(m_listening);
}

void UnixForwarder::acceptLoop()
{
    for (;;) {
        const int tcp = accept4(m_listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (tcp < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // shut down
        }
        const int local = connectUnix(m_path);
        // Takes the mutex itself, so it has to run before the lock below; the mutex is not
        // recursive.
        reapEnded();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (local < 0 || m_stopping) {
            close(tcp);  // the client sees the connection end, as with a server that is down
            if (local >= 0) close(local);
            if (m_stopping) return;
            continue;
        }
        // Held by pointer so that the Link keeps its address when the vector grows; both threads
        // hold a reference to it.
        m_links.push_back(std::make_unique<Link>());
        Link& link = *m_links.back();
        link.tcp = tcp;
        link.local = local;
        link.up = std::thread([this, &link, tcp, local] { pump(link, tcp, local); });
        link.down = std::thread([this, &link, tcp, local] { pump(link, local, tcp); });
    }
}

void UnixForwarder::reapEnded()
{
    // A long run opens many connections: the threads of those that ended are
    // joined, or their stacks would stay mapped until the forwarder goes.
    std::vector<std::unique_ptr<Link>> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Links still in use move to the front in their old order. A count of 2 means that both
        // pumps have been through endDirection.
        auto done = std::stable_partition(m_links.begin(), m_links.end(),
                                          [](const std::unique_ptr<Link>& link) { return link->ended < 2; });
        std::move(done, m_links.end(), std::back_inserter(ended));
        m_links.erase(done, m_links.end());
    }
    for (const auto& link : ended) {
        link->up.join();
        link->down.join();
    }
}

// Copies one direction until the sender closes or an error occurs. Only the write side of the
// target is shut at the end, so a client that has finished sending can still receive the rest of
// the answer.
void UnixForwarder::pump(Link& link, int from, int to)
{
    char buffer[16384];
    for (;;) {
        const ssize_t got = recv(from, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (!sendAll(to, buffer, static_cast<size_t>(got))) {
            // The other side is gone: end this side too, so that its peer learns it.
            shutdown(from, SHUT_RDWR);
            break;
        }
    }
    // Passes the end on: the other direction ends when its sender closes.
    shutdown(to, SHUT_WR);
    endDirection(link);
}

void UnixForwarder::endDirection(Link& link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both pumps use both descriptors, so the first to finish only counts and the second closes
    // them. The -1 keeps the destructor from shutting down a number that the process may have
    // reused since.
    if (++link.ended < 2) return;
    close(link.tcp);
    close(link.local);
    link.tcp = -1;
    link.local = -1;
}
