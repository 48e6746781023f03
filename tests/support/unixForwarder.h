#pragma once
// Forwards every TCP connection made to ip:port on to a unix-domain socket,
// byte for byte both ways, on threads of its own. It makes the throwaway
// database, reached through its unix socket, answer on 127.0.0.1 inside a
// network namespace. The listening socket belongs to the namespace of the
// thread that constructs the forwarder. Destruction ends every connection.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UnixForwarder {
public:
    // Listens on ip:port at once (connections made after the constructor
    // returns are taken); not listening() on failure, with the reason in error().
    UnixForwarder(const std::string& ip, uint16_t port, std::string unixPath);
    ~UnixForwarder();
    UnixForwarder(const UnixForwarder&) = delete;
    UnixForwarder& operator=(const UnixForwarder&) = delete;

    bool listening() const { return m_listening >= 0; }
    const std::string& error() const { return m_error; }

private:
    // One forwarded connection; its descriptors are closed by the direction
    // that ends last, under m_mutex, so that stopping never touches a reused one.
    struct Link {
        int tcp = -1;
        int local = -1;
        int ended = 0;
        std::thread up, down;
    };

    void acceptLoop();
    void pump(Link& link, int from, int to);
    void endDirection(Link& link);
    void reapEnded();

    std::string m_path;
    std::string m_error;
    int m_listening = -1;
    std::thread m_acceptor;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::vector<std::unique_ptr<Link>> m_links;
};
