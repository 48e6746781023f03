#include "Csignal.h"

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
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
    m_sendFd = fds[0];
    m_waitFd = fds[1];
}

bool Csignal::send()
{
    errno = 0;
    if (::send(m_sendFd, &m_byte, 1, MSG_NOSIGNAL) != 1) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
    return true;
}

bool Csignal::wait()
{
    int retries = 0;
    errno = 0;
    char byte;
    for (;;) {
        if (_log_flag[15]) _log_deb("Loop in file ../common/codebase/common at line %d: %s", 1268, "recv_count");
        const ssize_t got = recv(m_waitFd, &byte, 1, 0);
        if (got == 1) return true;
        const int err = errno;
        if ((err == EAGAIN || err == EINPROGRESS || err == EINTR) && retries <= 1) {
            ++retries;
            continue;
        }
        throw Cerror(err, strerror(err), __FILE__, __LINE__);
    }
}
