#include "netNamespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace {

// Sets IFF_UP on `lo` of the calling thread's namespace; 0 or an errno.
int bringLoopbackUp()
{
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return errno;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    int result = 0;
    if (ioctl(sock, SIOCGIFFLAGS, &request) != 0) {
        result = errno;
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(sock, SIOCSIFFLAGS, &request) != 0) result = errno;
    }
    close(sock);
    return result;
}

}  // namespace

NetNamespace::~NetNamespace()
{
    if (m_fd >= 0) close(m_fd);
}

NetNamespace::NetNamespace(NetNamespace&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

NetNamespace& NetNamespace::operator=(NetNamespace&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

NetNamespace NetNamespace::create(std::string& why)
{
    // The namespace is made by a thread of its own, which ends afterwards:
    // unshare moves only the calling thread, and the test's threads stay where
    // they are. The descriptor keeps the namespace once that thread is gone.
    int fd = -1;
    std::thread maker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        fd = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            why = std::string("open /proc/thread-self/ns/net: ") + std::strerror(errno);
            return;
        }
        const int failed = bringLoopbackUp();
        if (failed != 0) {
            why = std::string("bringing lo up: ") + std::strerror(failed);
            close(fd);
            fd = -1;
        }
    });
    maker.join();
    return NetNamespace(fd);
}

bool NetNamespace::run(const std::function<void()>& work) const
{
    if (m_fd < 0) return false;
    bool entered = false;
    std::thread inside([&] {
        if (setns(m_fd, CLONE_NEWNET) != 0) return;
        entered = true;
        work();
    });
    inside.join();
    return entered;
}
