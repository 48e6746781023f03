// Who owns the other end of a connection made on this host, asked of the
// kernel as the server asks at accept: a connection root made says uid 0, one
// that `nobody` made says its uid, and an end already closed says nothing
// (the kernel lists a closed end it keeps for time-wait as uid 0).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "localPeerOwner.h"
#include "otherAccount.h"

namespace {

using testaccount::kNobody;
using testaccount::kNogroup;

constexpr const char* kListenAddress = "127.0.0.2";
constexpr const char* kClientAddress = "127.0.0.5";

// What /proc/net/tcp lists for the socket bound to `local`: its state (the
// kernel's TCP state number) and inode; state -1 while it lists none.
struct Listed {
    int state = -1;
    unsigned long inode = 0;
};
Listed listed(const sockaddr_in& local)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the titles
    while (std::getline(table, line)) {
        unsigned address = 0, port = 0, remote = 0, remotePort = 0, state = 0, uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), " %*u: %X:%X %X:%X %X %*X:%*X %*X:%*X %*X %u %*d %lu", &address, &port, &remote,
                        &remotePort, &state, &uid, &inode) != 7)
            continue;
        // The address is the word as it lies in memory, the port in host order.
        if (address == local.sin_addr.s_addr && port == ntohs(local.sin_port))
            return Listed{static_cast<int>(state), inode};
    }
    return Listed{};
}

bool eventually(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A listening socket on kListenAddress, port chosen by the kernel; the
// connections come from kClientAddress, so that the look-up must take both
// ends' addresses from the connection rather than assume 127.0.0.1.
class LocalPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "only root can make a connection as another account";
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, kListenAddress, &address.sin_addr);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listener_, 8), 0);
        socklen_t length = sizeof(address);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        for (int fd : {client_, accepted_, listener_})
            if (fd >= 0) close(fd);
    }
    // A connection made by uid/gid, accepted here: peer_ is its other end.
    void connectAs(uid_t uid, gid_t gid)
    {
        std::string why;
        client_ = testaccount::connectAs(uid, gid, kListenAddress, port_, kClientAddress, why);
        ASSERT_GE(client_, 0) << why;
        socklen_t length = sizeof(peer_);
        accepted_ = accept4(listener_, reinterpret_cast<sockaddr*>(&peer_), &length, SOCK_CLOEXEC);
        ASSERT_GE(accepted_, 0);
    }

    int listener_ = -1;
    int client_ = -1;
    int accepted_ = -1;
    uint16_t port_ = 0;
    sockaddr_in peer_{};
};

struct OwnerCase {
    const char* name;
    uid_t uid;
    gid_t gid;
    bool closedFirst;  // the other end closed before the look-up
    std::optional<uid_t> expected;
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class LocalPeerOwner : public LocalPeer, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(LocalPeerOwner, IsTheAccountHoldingTheOtherEnd)
{
    const OwnerCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(connectAs(c.uid, c.gid));
    if (c.closedFirst) {
        sockaddr_in end{};
        socklen_t length = sizeof(end);
        ASSERT_EQ(getsockname(client_, reinterpret_cast<sockaddr*>(&end), &length), 0);
        close(client_);
        client_ = -1;
        // Once this end acknowledged the close, the kernel keeps the other as
        // a time-wait entry (FIN-WAIT-2 or TIME-WAIT, no inode).
        ASSERT_TRUE(eventually([&] {
            const Listed l = listed(end);
            return (l.state == 5 || l.state == 6) && l.inode == 0;
        })) << "state " << listed(end).state;
    }
    EXPECT_EQ(localPeerOwner(accepted_, peer_), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalPeerOwner,
    ::testing::Values(OwnerCase{"root", 0, 0, false, 0u}, OwnerCase{"nobody", kNobody, kNogroup, false, kNobody},
                      OwnerCase{"rootClosedFirst", 0, 0, true, std::nullopt},
                      OwnerCase{"nobodyClosedFirst", kNobody, kNogroup, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The look-up is of the one socket whose addresses the connection has: a
// port of another connection names no owner.
TEST_F(LocalPeer, APeerThatIsNotTheOtherEndHasNoOwner)
{
    ASSERT_NO_FATAL_FAILURE(connectAs(0, 0));
    sockaddr_in other = peer_;
    other.sin_port = htons(static_cast<uint16_t>(ntohs(peer_.sin_port) ^ 1));
    EXPECT_EQ(localPeerOwner(accepted_, other), std::nullopt);
    EXPECT_EQ(localPeerOwner(accepted_, peer_), std::optional<uid_t>(0));
}

}  // namespace
