#pragma once
// Who holds the other end of a TCP connection made on this host, as the
// kernel's socket table says (sock_diag): one exact look-up, no dump.
#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

// The uid owning the socket at the other end of `accepted`, an IPv4 TCP
// connection accepted from `peer`. None when the kernel knows no such socket
// in this network namespace (the other end is not on this host) or no
// process holds it any more (a closed end keeps no owner), or it cannot be
// asked.
std::optional<uid_t> localPeerOwner(int accepted, const sockaddr_in& peer);
