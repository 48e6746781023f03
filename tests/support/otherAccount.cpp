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

namespace testaccount {
namespace {

// What the child says: the step that failed (0: none) and its errno.
struct Report {
    int step;
    int error;
};
const char* const kSteps[] = {"", "setgroups", "setgid", "setuid", "socket", "bind", "connect"};
constexpr int kWaitMs = 10000;

}  // namespace

int connectAs(uid_t uid, gid_t gid, const std::string& ip, uint16_t port, const std::string& sourceIp,
              std::string& why)
{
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
        return -1;
    }
    const bool bindFirst = !sourceIp.empty();
    const timeval limit{kWaitMs / 1000, 0};
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) != 0) {
        why = std::string("socketpair: ") + std::strerror(errno);
        return -1;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    if (pid == 0) {
        Report report{0, 0};
        int fd = -1;
        if (setgroups(0, nullptr) != 0)
            report = {1, errno};
        else if (setgid(gid) != 0)
            report = {2, errno};
        else if (setuid(uid) != 0)
            report = {3, errno};
        else if ((fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
            report = {4, errno};
        else if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit)) != 0 ||
                 (bindFirst && bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof(from)) != 0))
            report = {5, errno};
        else if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0)
            report = {6, errno};
        iovec part{&report, sizeof(report)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        if (report.step == 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* rights = CMSG_FIRSTHDR(&message);
            rights->cmsg_level = SOL_SOCKET;
            rights->cmsg_type = SCM_RIGHTS;
            rights->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(rights), &fd, sizeof(int));
        }
        _exit(sendmsg(channel[1], &message, 0) < 0 ? 1 : 0);
    }
    close(channel[1]);
    Report report{-1, 0};
    int fd = -1;
    pollfd ready{channel[0], POLLIN, 0};
    if (poll(&ready, 1, kWaitMs) == 1) {
        iovec part{&report, sizeof(report)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        if (recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC) == static_cast<ssize_t>(sizeof(report))) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
        } else {
            report = {-1, errno};
        }
    } else {
        kill(pid, SIGKILL);
    }
    close(channel[0]);
    waitpid(pid, nullptr, 0);
    if (report.step == 0 && fd >= 0) return fd;
    if (fd >= 0) close(fd);
    why = report.step > 0 ? std::string(kSteps[report.step]) + " as uid " + std::to_string(uid) + ": " +
                                std::strerror(report.error)
                          : "the child handed back no connection";
    return -1;
}

}  // namespace testaccount
