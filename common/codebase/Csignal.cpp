#include "Csignal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Cerror.h"
#include "log.h"

Csignal::Csignal()
{
    InitSignal();
    m_byte = '*';
}

Csignal::~Csignal()
{
    if (m_sendFd != -1) {
        close(m_sendFd);
        m_sendFd = -1;
    }
    if (m_waitFd != -1) {
        close(m_waitFd);
        m_waitFd = -1;
    }
}

void Csignal::InitSignal()
{
    errno = 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
    m_sendFd = fds[0];
    m_waitFd = fds[1];
    // The sending end never blocks: a producer must not wait for its consumer.
    fcntl(m_sendFd, F_SETFL, fcntl(m_sendFd, F_GETFL) | O_NONBLOCK);
}

bool Csignal::send()
{
    // One byte stands for every wake-up until the consumer takes it.
    if (m_pending.exchange(true)) return true;
    for (;;) {
        errno = 0;
        if (::send(m_sendFd, &m_byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) return true;
        const int err = errno;
        if (err == EINTR) continue;
        // Full: the consumer has bytes enough to wake up.
        if (err == EAGAIN || err == EWOULDBLOCK) return true;
        m_pending = false;
        throw Cerror(err, strerror(err), __FILE__, __LINE__);
    }
}

bool Csignal::wait()
{
    int retries = 0;
    errno = 0;
    char bytes[256];
    for (;;) {
        if (_log_flag[15]) _log_deb("Loop in file ../common/codebase/common at line %d: %s", 1268, "recv_count");
        const ssize_t got = recv(m_waitFd, bytes, 1, 0);
        if (got == 1) break;
        const int err = errno;
        if ((err == EAGAIN || err == EINPROGRESS || err == EINTR) && retries <= 1) {
            ++retries;
            continue;
        }
        throw Cerror(err, strerror(err), __FILE__, __LINE__);
    }
    // Every byte still there is taken first, then the flag cleared: a send
    // that saw the flag set pushed its item before this point, so the caller's
    // next look at its queue finds it; a send from now on writes a new byte.
    while (recv(m_waitFd, bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
    }
    m_pending = false;
    return true;
}
