/*
 * Wraps the IPv4 socket calls: creating and binding sockets, setting their options, and moving
 * whole buffers over them. The transfer loops advance a cursor past partial results and retry
 * transient errors a limited number of times, while the timed variants first wait in select()
 * through waitForDescriptor(). Failures come back as a return code, as false or, in some timed
 * calls, as a thrown Cerror, so each caller must know which form its function uses. Byte order
 * differs between the overloads that take a numeric address and those that take text.
 */
#include "socketHelpers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Cerror.h"
#include "FdBitset.h"
#include "log.h"

namespace {

void logSystemCallError(const char* file, int line)
{
    if (_log_flag[5]) _log_deb("%s : %d Error in system call, %s %d", file, line, strerror(errno), errno);
}
// A macro, so that __FILE__ and __LINE__ name the place of the failed call and not the helper.
#define LOG_SYSCALL_ERROR() logSystemCallError(__FILE__, __LINE__)

// The line is a fixed label handed in by each loop, not __LINE__, so the traced text stays the
// same when code moves.
void loopTrace(int line, const char* function)
{
    if (_log_flag[15]) _log_deb("Loop in file ../common/codebase/common at line %d: %s", line, function);
}

bool retryable(int err)
{
    return err == EAGAIN || err == EINPROGRESS || err == EINTR;
}

// Waits up to `seconds` for `sock` to become readable (or writable). Returns
// select's result; -1 with EINVAL for a descriptor the set cannot hold.
int waitForDescriptor(int sock, long seconds, bool forWrite)
{
    FdBitset set;
    if (!set.set(sock)) {
        errno = EINVAL;
        return -1;
    }
    timeval timeout{seconds, 0};
    // The first argument is the highest descriptor plus one: descriptor 1500 gives 1501, which a
    // glibc fd_set could not hold but FdBitset can.
    return select(sock + 1, forWrite ? nullptr : set.native(), forWrite ? set.native() : nullptr, nullptr,
                  &timeout);
}

}  // namespace

int InitTcpKeepAliveOption(int sock, bool announce)
{
    if (announce && _log_flag[8]) _log_deb("InitTcpKeepAliveOption");
    const int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        if (_log_flag[8]) _log_deb(" could not set socket option SO_REUSEADDR");
        return -1;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
        if (_log_flag[8]) _log_deb(" could not set socket option SO_KEEPALIVE");
        return -1;
    }
    return 0;
}

// Keepalive probes cover an idle connection; TCP_USER_TIMEOUT covers one with unacknowledged data,
// where probes are not sent. Both get the same budget: idle 60, interval 10 and count 3 give 60 +
// 10 * 3 = 90 seconds, or 90000 ms. The first option that fails stops the chain, and those set
// before it stay in force.
int SetTcpKeepAliveTimers(int sock, int idleSeconds, int intervalSeconds, int count)
{
    // A dead peer is otherwise found only after the kernel's two hours.
    const unsigned int userTimeoutMs = static_cast<unsigned int>(idleSeconds + intervalSeconds * count) * 1000u;
    if (setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof(idleSeconds)) != 0 ||
        setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof(intervalSeconds)) != 0 ||
        setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0 ||
        setsockopt(sock, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof(userTimeoutMs)) != 0) {
        LOG_SYSCALL_ERROR();
        return -1;
    }
    return 0;
}

// A negative size leaves that buffer at its current setting, so two negative sizes succeed without
// a system call. A failure on the receive side returns before the send side is tried.
int SetBuffersSize(int sock, int receiveSize, int sendSize)
{
    int rc = 0;
    if (receiveSize >= 0) {
        rc = setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &receiveSize, sizeof(receiveSize));
        if (rc != 0) {
            LOG_SYSCALL_ERROR();
            return rc;
        }
    }
    if (sendSize >= 0) {
        rc = setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendSize, sizeof(sendSize));
        if (rc != 0) LOG_SYSCALL_ERROR();
    }
    return rc;
}

// Linux doubles a requested size for its own bookkeeping, so the values read here can be larger
// than those given to SetBuffersSize().
int GetBuffersSize(int sock, int* receiveSize, int* sendSize)
{
    socklen_t length = sizeof(int);
    int rc = getsockopt(sock, SOL_SOCKET, SO_RCVBUF, receiveSize, &length);
    if (rc != 0) {
        LOG_SYSCALL_ERROR();
        return rc;
    }
    length = sizeof(int);
    rc = getsockopt(sock, SOL_SOCKET, SO_SNDBUF, sendSize, &length);
    if (rc != 0) LOG_SYSCALL_ERROR();
    return rc;
}

// The address is expected in network byte order but the port in host order, which htons() converts
// here.
void InitSockaddrIn(sockaddr_in* address, unsigned int ip, unsigned short port)
{
    memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = ip;
    address->sin_port = htons(port);
}

// Here the port must already be in network byte order, as it is stored unconverted. Text that
// inet_addr() cannot parse becomes INADDR_NONE.
void InitSockaddrIn(sockaddr_in* address, const char* ip, unsigned short port)
{
    memset(address, 0, sizeof(*address));
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = inet_addr(ip);
    address->sin_port = port;
}

// On success the caller owns the returned descriptor; every failure after socket() closes it
// before returning -1. With keepOnBufferError the bound socket is returned even if its buffer
// sizes could not be set.
int GetBindedSocket(int type, unsigned int ip, unsigned short port, bool reuse, int receiveSize, int sendSize,
                    bool keepOnBufferError)
{
    errno = 0;
    const int sock = socket(AF_INET, type, 0);
    if (sock == -1) return -1;

    sockaddr_in address;
    InitSockaddrIn(&address, ip, port);

    if (reuse) {
        const int on = 1;
        // Has to come before bind(), which is where the kernel checks for address conflicts.
        if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
            close(sock);
            return -1;
        }
    }
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        if (_log_flag[8]) _log_deb("bind() failed -  ip: %x port: %hd", ip, static_cast<short>(address.sin_port));
        if (_log_flag[11]) _log_deb("bind errno %d", errno);
        close(sock);
        return -1;
    }
    if (SetBuffersSize(sock, receiveSize, sendSize) != 0 && !keepOnBufferError) {
        close(sock);
        return -1;
    }
    return sock;
}

int GetBindedSocket(int type, const char* ip, unsigned short port, bool reuse, int receiveSize, int sendSize,
                    bool keepOnBufferError)
{
    // This overload takes the port in network order while the one it calls applies htons(), so
    // ntohs() cancels that out: a caller's htons(8080) becomes 8080 here and htons(8080) again in
    // the address.
    return GetBindedSocket(type, inet_addr(ip), ntohs(port), reuse, receiveSize, sendSize, keepOnBufferError);
}

// Drops a UDP socket's peer by replacing the socket with a new one bound to the same local
// address. The old socket is closed first because it still holds the port. The descriptor number
// may change, so copies of the old value must not be used, and options set on the old socket are
// not carried over. If getsockname() fails, the original socket is left open.
int DisconnectUDPSocket(int& sock)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        LOG_SYSCALL_ERROR();
        return -1;
    }
    close(sock);
    sock = -1;
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1 || bind(sock, reinterpret_cast<sockaddr*>(&local), length) != 0) {
        LOG_SYSCALL_ERROR();
        return -1;
    }
    return 0;
}

// A failed ioctl looks the same as no waiting data. For a UDP socket, Linux reports the size of
// the next datagram, not of the whole queue.
int GetPendingDataSize(int sock)
{
    int pending = 0;
    if (ioctl(sock, FIONREAD, &pending) != 0) return 0;
    return pending;
}

bool GetBlockingMode(int sock, bool)
{
    fcntl(sock, F_GETFL);
    return true;
}

int SetBlockingMode(int sock, bool nonBlocking)
{
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    int flags = fcntl(sock, F_GETFL);
    if (flags == -1) flags = 0;
    if (nonBlocking)
        flags |= O_NONBLOCK;
    else
        flags &= ~O_NONBLOCK;
    fcntl(sock, F_SETFL, flags);
    return 0;
}

unsigned int NormalizeIP(unsigned int ip)
{
    return ip == INADDR_NONE ? 0 : ip;
}

// Returns true only once exactly `length` bytes have arrived; a length of 0 succeeds without
// reading. After false, the buffer may hold the first part of the data, and the caller is not told
// how much.
bool recv_count(int sock, void* buffer, unsigned int length, int flags)
{
    char* cursor = static_cast<char*>(buffer);
    unsigned int remaining = length;
    int retries = 0;
    // An orderly close makes recv() return 0 without setting errno, so a retryable value left from
    // before the call must not be there to be tested.
    errno = 0;
    while (remaining > 0) {
        loopTrace(1268, "recv_count");
        const ssize_t got = recv(sock, cursor, remaining, flags);
        if (got > 0) {
            cursor += got;
            remaining -= static_cast<unsigned int>(got);
            continue;
        }
        if (retryable(errno) && retries < 2) {
            ++retries;
            continue;
        }
        return false;
    }
    return true;
}

// Retries are counted over the whole call and not reset by progress. With maxRetries 3, the first
// three transient failures each pause and try again, and the fourth returns false, possibly after
// part of the buffer has gone out.
bool send_count_new(int sock, const void* buffer, unsigned int length, int flags, int maxRetries,
                    unsigned long pauseMicroseconds)
{
    const char* cursor = static_cast<const char*>(buffer);
    unsigned int remaining = length;
    int retries = 0;
    if (maxRetries < 0) maxRetries = 0;
    errno = 0;
    while (remaining > 0) {
        loopTrace(1536, "send_count_new");
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE.
        const ssize_t sent = send(sock, cursor, remaining, flags | MSG_NOSIGNAL);
        if (sent >= 0) {
            cursor += sent;
            remaining -= static_cast<unsigned int>(sent);
            continue;
        }
        if (retryable(errno) && retries < maxRetries) {
            errno = 0;
            ++retries;
            usleep(pauseMicroseconds);
            continue;
        }
        return false;
    }
    return true;
}

// The timeout applies to each wait for writability, not to the whole transfer, so a slow peer that
// keeps accepting a little can stretch the call well beyond it. A timeout of 0 skips the wait. A
// timeout or failed send returns false, whereas a failed wait throws.
bool send_count_old(int sock, const void* buffer, unsigned int length, int flags, unsigned long timeoutSeconds,
                    sockaddr* destination, unsigned int destinationLength)
{
    const char* cursor = static_cast<const char*>(buffer);
    unsigned int remaining = length;
    int retries = 0;
    errno = 0;
    while (remaining > 0) {
        if (timeoutSeconds != 0) {
            const int ready = waitForDescriptor(sock, static_cast<long>(timeoutSeconds), true);
            if (ready == 0) {
                if (_log_flag[8]) _log_deb("send_count_old() timed out");
                return false;
            }
            if (ready < 0) {
                LOG_SYSCALL_ERROR();
                throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
            }
        }
        loopTrace(1408, "send_count_old");
        const ssize_t sent = destination != nullptr
                                 ? sendto(sock, cursor, remaining, flags | MSG_NOSIGNAL, destination, destinationLength)
                                 : send(sock, cursor, remaining, flags | MSG_NOSIGNAL);
        if (sent >= 0) {
            cursor += sent;
            remaining -= static_cast<unsigned int>(sent);
            continue;
        }
        // Allows two retries in the whole call; the third transient failure returns false.
        if (retryable(errno) && retries <= 1) {
            ++retries;
            errno = 0;
            continue;
        }
        return false;
    }
    return true;
}

// The socket's blocking mode is left unchanged: select() provides the time limit, and recv() runs
// only once the socket is reported ready.
int recv_nonb(int sock, void* buffer, unsigned int length, int flags, int timeoutSeconds)
{
    errno = 0;
    const int ready = waitForDescriptor(sock, timeoutSeconds, false);
    if (ready > 0) return static_cast<int>(recv(sock, buffer, length, flags));
    if (ready == 0) {
        if (_log_flag[8]) _log_deb("recv_nonb timeout");
        return 2;
    }
    return 1;
}

// A timeout throws Cerror with code 0, which tells it apart from a failed receive that carries
// errno; a failed wait returns -1 instead.
int recvfrom_nonb(int sock, void* buffer, unsigned int length, int flags, sockaddr* source, int* sourceLength,
                  int timeoutSeconds)
{
    errno = 0;
    const int ready = waitForDescriptor(sock, timeoutSeconds, false);
    if (ready == 1) {
        // On entry *sourceLength is the room in `source`; after a successful receive it holds the
        // length the kernel reported.
        socklen_t addressLength = sourceLength ? static_cast<socklen_t>(*sourceLength) : 0;
        const ssize_t got = recvfrom(sock, buffer, length, flags, source, sourceLength ? &addressLength : nullptr);
        if (got < 1) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
        if (sourceLength) *sourceLength = static_cast<int>(addressLength);
        return static_cast<int>(got);
    }
    if (ready == 0) {
        if (_log_flag[8]) _log_deb("recvfrom_nonb timeout");
        throw Cerror(0, "recvfrom_nonb timeout", __FILE__, __LINE__);
    }
    LOG_SYSCALL_ERROR();
    return -1;
}
