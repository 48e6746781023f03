#include "scpSend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "log.h"

namespace {

constexpr size_t kScpBlock = 1024;

// Waits for the session's socket after a would-block answer; false when the
// wait ran out (or failed) without the socket becoming ready.
bool waitForProgress(int sock, LIBSSH2_SESSION* session, int waitMs)
{
    for (;;) {
        const int rc = Waitsocket(sock, session, waitMs);
        if (rc > 0) return true;
        if (rc < 0 && errno == EINTR) continue;
        return false;
    }
}

// A blocking session waits inside libssh2: bound its waits the same way for
// the send, and give the caller back its own setting afterwards.
class SessionTimeout {
public:
    SessionTimeout(LIBSSH2_SESSION* session, int waitMs) : session_(session), saved_(libssh2_session_get_timeout(session))
    {
        if (libssh2_session_get_blocking(session)) libssh2_session_set_timeout(session, waitMs);
    }
    ~SessionTimeout() { libssh2_session_set_timeout(session_, saved_); }
    SessionTimeout(const SessionTimeout&) = delete;
    SessionTimeout& operator=(const SessionTimeout&) = delete;

private:
    LIBSSH2_SESSION* session_;
    long saved_;
};

// Runs a channel step until it no longer would block. Its result, or
// LIBSSH2_ERROR_TIMEOUT when a wait ran out.
template <typename Step>
int untilDone(int sock, LIBSSH2_SESSION* session, int waitMs, Step step)
{
    for (;;) {
        const int rc = step();
        if (rc != LIBSSH2_ERROR_EAGAIN) return rc;
        if (!waitForProgress(sock, session, waitMs)) return LIBSSH2_ERROR_TIMEOUT;
    }
}

}  // namespace

int initsocket(int& sock, int port, unsigned long address)
{
    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        sock = -1;
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr.s_addr = static_cast<in_addr_t>(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    TRACE_LOG(56, "initsocket - connecting to {%s}", text);
    if (connect(sock, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) != 0) {
        const int saved = errno;
        close(sock);
        sock = -1;
        errno = saved;
        return -1;
    }
    return 0;
}

int Waitsocket(int sock, LIBSSH2_SESSION* session, int timeoutMs)
{
    pollfd entry{};
    entry.fd = sock;
    const int directions = libssh2_session_block_directions(session);
    if (directions & LIBSSH2_SESSION_BLOCK_INBOUND) entry.events |= POLLIN;
    if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND) entry.events |= POLLOUT;
    TRACE_LOG(50, "Waitsocket - added socket_fd %d to fd set\n", sock);
    return poll(&entry, 1, timeoutMs);
}

int SCPSend(int sock, LIBSSH2_SESSION* session, const char* remotePath, const char* localPath, FILE* file, int waitMs)
{
    struct stat st;
    if (file == nullptr || fstat(fileno(file), &st) != 0) {
        TRACE_LOG(51, "SCPSend can't stat {%s}", localPath == nullptr ? "" : localPath);
        return -1;
    }
    SessionTimeout bound(session, waitMs);

    LIBSSH2_CHANNEL* channel = nullptr;
    while (channel == nullptr) {
        channel = libssh2_scp_send64(session, remotePath, static_cast<int>(st.st_mode & 0777), st.st_size, 0, 0);
        if (channel != nullptr) break;
        const int err = libssh2_session_last_errno(session);
        if (err == LIBSSH2_ERROR_EAGAIN && waitForProgress(sock, session, waitMs)) continue;
        char* message = nullptr;
        libssh2_session_last_error(session, &message, nullptr, 0);
        fprintf(stderr, "Unable to open a session: %d %s\n", err == LIBSSH2_ERROR_EAGAIN ? LIBSSH2_ERROR_TIMEOUT : err,
                message == nullptr ? "" : message);
        return -1;
    }

    int result = 0;
    char block[kScpBlock];
    bool failed = false;
    while (!failed) {
        const size_t got = fread(block, 1, sizeof(block), file);
        if (got == 0) {
            if (ferror(file)) {
                TRACE_LOG(51, "SCPSend read error on {%s}", localPath == nullptr ? "" : localPath);
                result = -1;
                failed = true;
            }
            break;
        }
        size_t done = 0;
        while (done < got) {
            const int rc = untilDone(sock, session, waitMs, [&] {
                return static_cast<int>(libssh2_channel_write_ex(channel, 0, block + done, got - done));
            });
            if (rc < 0) {
                // The peer would get a file with a hole: stop here.
                fprintf(stderr, "ERROR %d\n", rc);
                result = rc;
                failed = true;
                break;
            }
            done += static_cast<size_t>(rc);
            result = rc;
        }
    }

    if (!failed) {
        // The zero byte that ends a file in the copy protocol: without it the
        // peer's scp sees the end of input mid-file and exits with an error.
        const char end = '\0';
        const int rc = untilDone(sock, session, waitMs,
                                 [&] { return static_cast<int>(libssh2_channel_write_ex(channel, 0, &end, 1)); });
        if (rc < 0) {
            fprintf(stderr, "ERROR %d\n", rc);
            result = rc;
            failed = true;
        }
    }
    if (!failed) {
        for (auto step : {libssh2_channel_send_eof, libssh2_channel_wait_eof, libssh2_channel_wait_closed}) {
            if (untilDone(sock, session, waitMs, [&] { return step(channel); }) == LIBSSH2_ERROR_TIMEOUT) {
                result = LIBSSH2_ERROR_TIMEOUT;
                failed = true;
                break;
            }
        }
    }
    if (!failed) {
        // The peer's verdict: a file it could not write is a failed send.
        const int status = libssh2_channel_get_exit_status(channel);
        if (status != 0) {
            TRACE_LOG(51, "SCPSend {%s}: the peer's scp ended with status %d", localPath == nullptr ? "" : localPath,
                      status);
            result = -1;
        }
    }
    // A peer that stopped answering would hold the free for another wait: the
    // channel then goes with the session.
    if (result != LIBSSH2_ERROR_TIMEOUT) untilDone(sock, session, waitMs, [&] { return libssh2_channel_free(channel); });
    return result;
}
