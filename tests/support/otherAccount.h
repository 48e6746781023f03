#pragma once
// TCP connections made by another account of this host, as its own programs
// make them: a child process drops to the account (no supplementary groups)
// before it makes its socket and connects, then hands the connected
// descriptor back and ends. The kernel keeps naming that account as the
// socket's owner while the test uses it. Only root can drop to another
// account: the tests that use this run as root.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testaccount {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A connection to ip:port made by uid/gid, from `sourceIp` when not empty;
// its descriptor (the caller's to close), or -1 with `why` set.
int connectAs(uid_t uid, gid_t gid, const std::string& ip, uint16_t port, const std::string& sourceIp,
              std::string& why);

// `count` such connections made by one child of that account, one after
// another; their descriptors (the caller's to close). Fewer when a connect
// failed, with `why` set.
std::vector<int> connectManyAs(uid_t uid, gid_t gid, const std::string& ip, uint16_t port,
                               const std::string& sourceIp, size_t count, std::string& why);

}  // namespace testaccount
