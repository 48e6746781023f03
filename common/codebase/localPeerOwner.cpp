#include "localPeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Closes the netlink socket on every way out.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::optional<uid_t> localPeerOwner(int accepted, const sockaddr_in& peer)
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    const Descriptor diag{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
    if (diag.fd < 0) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;  // one socket by its addresses, not a dump
    ask.header.nlmsg_seq = 1;
    ask.request.sdiag_family = AF_INET;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0U;
    // The socket at the other end: its own side is the peer, its far side
    // this end (the address the peer reached and the listening port).
    inet_diag_sockid& id = ask.request.id;
    id.idiag_sport = peer.sin_port;
    id.idiag_src[0] = peer.sin_addr.s_addr;
    id.idiag_dport = local.sin_port;
    id.idiag_dst[0] = local.sin_addr.s_addr;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.fd, &ask, sizeof(ask), 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel)) !=
        static_cast<ssize_t>(sizeof(ask)))
        return std::nullopt;
    // The kernel answers within the send: the answer (or its error) is
    // already queued, and the read never waits.
    alignas(nlmsghdr) char answer[2048];
    const ssize_t got = recv(diag.fd, answer, sizeof(answer), MSG_DONTWAIT);
    if (got <= 0) return std::nullopt;
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    if (!NLMSG_OK(header, static_cast<unsigned>(got)) || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;  // NLMSG_ERROR: no such socket
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    if (found->idiag_family != AF_INET || found->id.idiag_sport != peer.sin_port ||
        found->id.idiag_src[0] != peer.sin_addr.s_addr || found->id.idiag_dport != local.sin_port ||
        found->id.idiag_dst[0] != local.sin_addr.s_addr)
        return std::nullopt;
    // A closed end (an orphan, or a time-wait entry, which the kernel reports
    // as uid 0) has no inode: its owner is not known.
    if (found->idiag_inode == 0) return std::nullopt;
    return static_cast<uid_t>(found->idiag_uid);
}
