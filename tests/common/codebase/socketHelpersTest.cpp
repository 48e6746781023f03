/*
 * Exercises the socket helpers against real kernel sockets: setting options and buffer sizes,
 * filling addresses, binding, and moving a whole buffer or waiting for data with a time-out. Unix
 * stream pairs stand in for a connection where only the flow of bytes matters, and loopback
 * sockets with kernel-chosen ports serve where addresses count. Several tests act through a helper
 * and read the outcome back with a plain system call, so that the helper is not judged by its own
 * report alone.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "Cerror.h"
#include "FdBitset.h"
#include "socketHelpers.h"

namespace {

// Holds both ends of a connected stream pair and closes on destruction whatever is still open; -1
// marks an end that is not. It must not be copied, as two copies would close the same descriptors.
struct SocketPair {
    SocketPair()
    {
        // With both ends at -1 the destructor has nothing to close, and calls on them fail in the
        // test that uses them.
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fd) != 0) fd[0] = fd[1] = -1;
    }
    ~SocketPair()
    {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    void closeEnd(int i)
    {
        close(fd[i]);
        // Forgetting the number keeps the destructor from closing it again, when the kernel may
        // already have given it to another file.
        fd[i] = -1;
    }
    int fd[2];
};

int intOption(int sock, int name)
{
    // Stays 0 when getsockopt fails, so a failed read cannot pass for an option that is set.
    int value = 0;
    socklen_t length = sizeof(value);
    getsockopt(sock, SOL_SOCKET, name, &value, &length);
    return value;
}

TEST(SocketSetUp, KeepAliveSetsBothOptionsAndFailsOnAClosedDescriptor)
{
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    EXPECT_EQ(InitTcpKeepAliveOption(sock), 0);
    EXPECT_EQ(intOption(sock, SO_REUSEADDR), 1);
    EXPECT_EQ(intOption(sock, SO_KEEPALIVE), 1);
    close(sock);
    // Checked straight after the close, while the number is still free; a socket opened in between
    // could take it over.
    EXPECT_EQ(InitTcpKeepAliveOption(sock), -1);
}

TEST(SocketSetUp, BufferSizes)
{
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    int receive = 0, send = 0;
    // The kernel picks the initial sizes, so they are read first and serve as the baseline for the
    // call that must change nothing.
    ASSERT_EQ(GetBuffersSize(sock, &receive, &send), 0);
    EXPECT_EQ(SetBuffersSize(sock, -1, -1), 0);
    int receiveAfter = 0, sendAfter = 0;
    GetBuffersSize(sock, &receiveAfter, &sendAfter);
    EXPECT_EQ(receiveAfter, receive) << "negative sizes change nothing";
    EXPECT_EQ(sendAfter, send);

    EXPECT_EQ(SetBuffersSize(sock, 65536, 32768), 0);
    GetBuffersSize(sock, &receiveAfter, &sendAfter);
    EXPECT_GE(receiveAfter, 65536);  // the kernel doubles what it is given
    EXPECT_GE(sendAfter, 32768);
    close(sock);
    // One size is not negative, so there is an option to set and the closed descriptor shows up as
    // a failure.
    EXPECT_NE(SetBuffersSize(sock, 65536, -1), 0);
}

TEST(SocketSetUp, AddressesAndPortsKeepTheirByteOrders)
{
    sockaddr_in a;
    // The numeric form takes the address in network order but the port in host order, and swaps
    // the port itself.
    InitSockaddrIn(&a, inet_addr("10.1.2.3"), 5062);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_addr.s_addr, inet_addr("10.1.2.3"));
    EXPECT_EQ(a.sin_port, htons(5062));

    sockaddr_in b;
    InitSockaddrIn(&b, "10.1.2.3", htons(5062));
    EXPECT_EQ(b.sin_addr.s_addr, inet_addr("10.1.2.3"));
    EXPECT_EQ(b.sin_port, htons(5062)) << "the text form takes the port already in network order";

    // INADDR_NONE is what inet_addr returns for text it cannot parse, so this line and the next
    // give the same input; both become 0.
    EXPECT_EQ(NormalizeIP(INADDR_NONE), 0u);
    EXPECT_EQ(NormalizeIP(inet_addr("bad address")), 0u);
    EXPECT_EQ(NormalizeIP(inet_addr("192.0.2.7")), inet_addr("192.0.2.7"));
}

TEST(SocketSetUp, BoundSocketAndBindFailure)
{
    // Port 0 lets the kernel choose a free one; getsockname then tells which, already in network
    // order as the text form below wants it.
    const int first = GetBindedSocket(SOCK_STREAM, inet_addr("127.0.0.1"), 0, true, -1, -1, false);
    ASSERT_GE(first, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    getsockname(first, reinterpret_cast<sockaddr*>(&bound), &length);
    EXPECT_EQ(bound.sin_addr.s_addr, inet_addr("127.0.0.1"));
    ASSERT_EQ(listen(first, 1), 0);

    // The same port again, while the first listens: bind fails and nothing leaks.
    const int second = GetBindedSocket(SOCK_STREAM, "127.0.0.1", bound.sin_port, false, -1, -1, false);
    EXPECT_EQ(second, -1);
    close(first);

    const int udp = GetBindedSocket(SOCK_DGRAM, "127.0.0.1", 0, false, 8192, 8192, true);
    EXPECT_GE(udp, 0);
    close(udp);
}

TEST(SocketSetUp, DisconnectUDPSocketKeepsTheLocalAddressAndDropsThePeer)
{
    int sock = GetBindedSocket(SOCK_DGRAM, inet_addr("127.0.0.1"), 0, false, -1, -1, false);
    ASSERT_GE(sock, 0);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(sock, reinterpret_cast<sockaddr*>(&local), &length);
    sockaddr_in peer;
    InitSockaddrIn(&peer, inet_addr("127.0.0.1"), 9);
    // Connecting a datagram socket sends nothing and only records the peer, so nobody has to
    // listen on that port.
    ASSERT_EQ(connect(sock, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)), 0);

    ASSERT_EQ(DisconnectUDPSocket(sock), 0);
    sockaddr_in after{};
    length = sizeof(after);
    getsockname(sock, reinterpret_cast<sockaddr*>(&after), &length);
    EXPECT_EQ(after.sin_port, local.sin_port);
    EXPECT_EQ(after.sin_addr.s_addr, local.sin_addr.s_addr);
    sockaddr_in none{};
    length = sizeof(none);
    // A socket without a peer shows itself by getpeername failing with ENOTCONN.
    EXPECT_EQ(getpeername(sock, reinterpret_cast<sockaddr*>(&none), &length), -1);
    EXPECT_EQ(errno, ENOTCONN);
    close(sock);
}

TEST(SocketSetUp, BlockingModeAndPendingData)
{
    SocketPair p;
    // Passing true sets O_NONBLOCK and false clears it, the reverse of what the function's name
    // suggests.
    EXPECT_EQ(SetBlockingMode(p.fd[0], true), 0);
    EXPECT_TRUE(fcntl(p.fd[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(SetBlockingMode(p.fd[0], false), 0);
    EXPECT_FALSE(fcntl(p.fd[0], F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(GetBlockingMode(p.fd[0], false));

    EXPECT_EQ(GetPendingDataSize(p.fd[1]), 0);
    ASSERT_EQ(write(p.fd[0], "abcde", 5), 5);
    EXPECT_EQ(GetPendingDataSize(p.fd[1]), 5);
    // An invalid descriptor also gives 0, so a caller cannot tell it from a socket with nothing to
    // read.
    EXPECT_EQ(GetPendingDataSize(-1), 0);
}

TEST(WholeBufferTransfer, RecvCountGathersPiecesAndStopsOnAClosedPeer)
{
    SocketPair p;
    // The pauses make the pieces arrive separately (3 + 4 + 4 = 11 bytes), so a single recv would
    // come back short and the helper has to keep reading.
    std::thread writer([&] {
        for (const char* piece : {"hel", "lo w", "orld"}) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)!write(p.fd[1], piece, strlen(piece));
        }
    });
    // One byte more than is received, and zeroed, so that the text ends in a terminator for the
    // comparison.
    char buffer[12] = {};
    EXPECT_TRUE(recv_count(p.fd[0], buffer, 11, 0));
    writer.join();
    EXPECT_STREQ(buffer, "hello world");

    ASSERT_EQ(write(p.fd[1], "ab", 2), 2);
    p.closeEnd(1);
    char rest[8];
    EXPECT_FALSE(recv_count(p.fd[0], rest, 8, 0)) << "two bytes, then the peer closed";
}

TEST(WholeBufferTransfer, SendCountNewGivesUpAtTheFirstEagainWithoutRetries)
{
    SocketPair p;
    SetBlockingMode(p.fd[0], true);
    // One mebibyte is meant to exceed what the pair buffers while nobody reads, so the
    // non-blocking send must run into EAGAIN.
    std::string block(1 << 20, 'x');
    EXPECT_FALSE(send_count_new(p.fd[0], block.data(), block.size(), 0, 0, 1000));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_FALSE(send_count_new(p.fd[0], block.data(), block.size(), 0, -4, 1000)) << "negative acts as 0";

    // A fresh pair, because the first is still clogged with unread data.
    SocketPair q;
    EXPECT_TRUE(send_count_new(q.fd[0], "0123456789", 10, 0, 3, 1000));
    char got[10];
    EXPECT_TRUE(recv_count(q.fd[1], got, 10, 0));
    EXPECT_EQ(std::string(got, 10), "0123456789");
}

TEST(WholeBufferTransfer, SendCountOldTimesOutOnAFullSocket)
{
    SocketPair p;
    SetBlockingMode(p.fd[0], true);
    std::string block(1 << 16, 'x');
    // Fills the socket until the kernel refuses more; nothing reads the other end, so it stays
    // full.
    while (send(p.fd[0], block.data(), block.size(), MSG_DONTWAIT) > 0) {
    }
    // Back in blocking mode a plain send would now hang, so the helper has to give up by its own
    // time-out.
    SetBlockingMode(p.fd[0], false);
    EXPECT_FALSE(send_count_old(p.fd[0], "x", 1, 0, 1, nullptr, 0));

    SocketPair q;
    EXPECT_TRUE(send_count_old(q.fd[0], "abc", 3, 0, 1, nullptr, 0));
    // A time-out of 0 still sends when there is room.
    EXPECT_TRUE(send_count_old(q.fd[0], "def", 3, 0, 0, nullptr, 0));
    char got[6];
    EXPECT_TRUE(recv_count(q.fd[1], got, 6, 0));
    EXPECT_EQ(std::string(got, 6), "abcdef");
}

TEST(WholeBufferTransfer, RecvNonbTimesOutWithTwo)
{
    SocketPair p;
    char buffer[16];
    EXPECT_EQ(recv_nonb(p.fd[0], buffer, sizeof(buffer), 0, 1), 2);
    ASSERT_EQ(write(p.fd[1], "data!", 5), 5);
    // Returns with the five bytes that are there instead of waiting for sixteen. Five also cannot
    // be mistaken for the 2 that stands for a time-out.
    EXPECT_EQ(recv_nonb(p.fd[0], buffer, sizeof(buffer), 0, 1), 5);
}

TEST(WholeBufferTransfer, RecvfromNonbReturnsTheDatagramOrThrowsOnTimeOut)
{
    const int receiver = GetBindedSocket(SOCK_DGRAM, inet_addr("127.0.0.1"), 0, false, -1, -1, false);
    const int sender = GetBindedSocket(SOCK_DGRAM, inet_addr("127.0.0.1"), 0, false, -1, -1, false);
    ASSERT_GE(receiver, 0);
    ASSERT_GE(sender, 0);
    sockaddr_in to{};
    socklen_t length = sizeof(to);
    getsockname(receiver, reinterpret_cast<sockaddr*>(&to), &length);

    char buffer[32];
    sockaddr_in from{};
    int fromLength = sizeof(from);
    try {
        // Nothing has been sent yet, so the call can only end by its time-out.
        recvfrom_nonb(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength, 1);
        ADD_FAILURE() << "a time-out throws";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 0);
        EXPECT_EQ(e.getText(), "recvfrom_nonb timeout");
    }

    ASSERT_EQ(sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 4);
    EXPECT_EQ(recvfrom_nonb(receiver, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength, 1),
              4);
    sockaddr_in senderAddress{};
    length = sizeof(senderAddress);
    getsockname(sender, reinterpret_cast<sockaddr*>(&senderAddress), &length);
    // The sender's bound port must come back in the address the helper filled in.
    EXPECT_EQ(from.sin_port, senderAddress.sin_port);
    close(receiver);
    close(sender);
}

// Descriptors above glibc's 1023 are watched through the project's own set.
TEST(WholeBufferTransfer, HighDescriptorsCanBeWatched)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The limit holds for the whole process, so the old one is kept to be restored at the end.
    const rlimit saved = limit;
    if (limit.rlim_cur < 6000) {
        // The soft limit cannot go above the hard one: with a hard limit of 4096 it becomes 4096,
        // and the test is skipped.
        limit.rlim_cur = limit.rlim_max < 6000 ? limit.rlim_max : 6000;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 6000) GTEST_SKIP() << "cannot open descriptor 5000 here";

    SocketPair p;
    // A second descriptor for the same socket; the pair's destructor does not know it, hence the
    // separate close below.
    ASSERT_EQ(dup2(p.fd[0], 5000), 5000);
    ASSERT_EQ(write(p.fd[1], "hey", 3), 3);
    char buffer[4];
    EXPECT_EQ(recv_nonb(5000, buffer, sizeof(buffer), 0, 1), 3);
    EXPECT_EQ(recv_nonb(5000, buffer, sizeof(buffer), 0, 0), 2) << "time-out: nothing left";
    close(5000);

    FdBitset set;
    // The set takes 0 to 10239 and refuses a number on either side by returning false.
    EXPECT_TRUE(set.set(10239));
    EXPECT_TRUE(set.isSet(10239));
    EXPECT_FALSE(set.set(10240));
    EXPECT_FALSE(set.set(-1));
    set.unset(10239);
    EXPECT_FALSE(set.isSet(10239));
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
