/*
 * Makes TCP connections that the kernel attributes to another account and hands their descriptors
 * to the calling process. A forked child gives up its groups and ids, connects one socket after
 * another and sends them over a local socket pair in batches, each with a report of how far it
 * got. The parent collects batches until it has the wanted count, a report names a failed step, or
 * the child falls silent, then reaps the child. Connections made before a failure are still
 * returned, and the single-connection call is the batch call with a count of one.
 */
#include "otherAccount.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace testaccount {
namespace {

// What the child says with each batch of descriptors it hands back: the
// step that failed (0: none), its errno, and how many descriptors come along.
struct Report {
    int step;
    int error;
    int count;
};
// Indexed by Report::step, so the order must match the numbers the child assigns: a failed connect
// reports 6, which reads "connect" here.
const char* const kSteps[] = {"", "setgroups", "setgid", "setuid", "socket", "bind", "connect"};
constexpr int kWaitMs = 10000;
// Descriptors per message (a message carries at most 253), and the longest
// the child keeps what it made before handing it back.
constexpr int kBatch = 200;
constexpr long long kFlushMs = 1000;

long long monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Sends `report` with the descriptors in `fds` (report.count of them), then
// closes them in the child.
bool handBack(int channel, Report report, const int* fds)
{
    iovec part{&report, sizeof(report)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (report.count > 0) {
        const size_t bytes = sizeof(int) * static_cast<size_t>(report.count);
        // The buffer length counts the padding after the descriptors, while cmsg_len below leaves
        // it out, because the receiver works out the number of descriptors from cmsg_len.
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(bytes);
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(bytes);
        std::memcpy(CMSG_DATA(rights), fds, bytes);
    }
    const bool sent = sendmsg(channel, &message, 0) == static_cast<ssize_t>(sizeof(report));
    // Descriptors in a sent message hold their own references, so closing here does not end the
    // connections; it keeps the child from holding more than about one batch open.
    for (int i = 0; i < report.count; ++i) close(fds[i]);
    return sent;
}

}  // namespace

std::vector<int> connectManyAs(uid_t uid, gid_t gid, const std::string& ip, uint16_t port,
                               const std::string& sourceIp, size_t count, std::string& why)
{
    std::vector<int> connected;
    // Everything the child needs is made before fork (the test may have
    // threads): the child makes system calls only.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (inet_pton(AF_INET, ip.c_str(), &to.sin_addr) != 1 ||
        (!sourceIp.empty() && inet_pton(AF_INET, sourceIp.c_str(), &from.sin_addr) != 1)) {
        why = "not an IPv4 address: " + ip + " " + sourceIp;
        return connected;
    }
    const bool bindFirst = !sourceIp.empty();
    const timeval limit{kWaitMs / 1000, 0};
    int channel[2];
    // SOCK_SEQPACKET keeps message boundaries, so one receive yields exactly one report with its
    // own descriptors.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        why = std::string("socketpair: ") + std::strerror(errno);
        return connected;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        close(channel[0]);
        close(channel[1]);
        return connected;
    }
    if (pid == 0) {
        int step = 0;
        // The user id goes last: once it is no longer root, the process may not change its groups
        // or group id.
        if (setgroups(0, nullptr) != 0)
            step = 1;
        else if (setgid(gid) != 0)
            step = 2;
        else if (setuid(uid) != 0)
            step = 3;
        // _exit skips the exit handlers and stdio buffers copied from the test program.
        if (step != 0) _exit(handBack(channel[1], Report{step, errno, 0}, nullptr) ? 0 : 1);
        int batch[kBatch];
        int inBatch = 0;
        long long flushedMs = monotonicMs();
        for (size_t made = 0; made < count; ++made) {
            Report report{0, 0, 0};
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                report = {4, errno, 0};
            else if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0 ||
                     (bindFirst && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0))
                report = {5, errno, 0};
            else if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0)
                report = {6, errno, 0};
            if (report.step != 0) {
                if (fd >= 0) close(fd);
                // The failing socket is not in the batch, but those connected since the last flush
                // travel with the error.
                report.count = inBatch;
                _exit(handBack(channel[1], report, batch) ? 0 : 1);
            }
            batch[inBatch++] = fd;
            // Handed back at least every second, so that the parent hears
            // from a child whose connects are slow (a server that does not
            // accept for a while).
            const long long nowMs = monotonicMs();
            // With 450 quick connects the batches are 200, 200 and 50.
            if (inBatch == kBatch || made + 1 == count || nowMs - flushedMs >= kFlushMs) {
                if (!handBack(channel[1], Report{0, 0, inBatch}, batch)) _exit(1);
                inBatch = 0;
                flushedMs = nowMs;
            }
        }
        _exit(0);
    }
    // With the parent's copy closed, the child's exit shows up at once as end of file instead of
    // after the full poll timeout.
    close(channel[1]);
    Report report{0, 0, 0};
    bool answered = true;
    while (connected.size() < count) {
        pollfd ready{channel[0], POLLIN, 0};
        // One connect may take kWaitMs (SO_SNDTIMEO), then its batch comes.
        if (poll(&ready, 1, kWaitMs + 2 * kFlushMs) != 1) {
            answered = false;
            break;
        }
        iovec part{&report, sizeof(report)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kBatch)] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        // Set anew for each message, since recvmsg overwrites it with the length received.
        message.msg_controllen = sizeof(control);
        if (recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof(report))) {
            answered = false;
            break;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            // With 4-byte ints, a cmsg_len 12 bytes above CMSG_LEN(0) means 3 descriptors.
            const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                connected.push_back(fd);
            }
        }
        if (report.step != 0) break;
    }
    // A child that went silent may still be blocked, and the waitpid below would wait for it.
    if (!answered) kill(pid, SIGKILL);
    close(channel[0]);
    waitpid(pid, nullptr, 0);
    // Step 0 here means the child stopped without naming a failure, so the message gives the
    // counts instead.
    if (connected.size() < count)
        why = report.step > 0 ? std::string(kSteps[report.step]) + " as uid " + std::to_string(uid) + ": " +
                                    std::strerror(report.error)
                              : "the child handed back " + std::to_string(connected.size()) + " of " +
                                    std::to_string(count) + " connections";
    return connected;
}

int connectAs(uid_t uid, gid_t gid, const std::string& ip, uint16_t port, const std::string& sourceIp,
              std::string& why)
{
    const std::vector<int> connected = connectManyAs(uid, gid, ip, port, sourceIp, 1, why);
    return connected.empty() ? -1 : connected.front();
}

}  // namespace testaccount
