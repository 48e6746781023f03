// The sender against real peers and the throwaway database: broadcasts reach
// the clients over real TCP through the server's manager and transmit threads,
// and a session's logout is written for the connection's own user and socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "ClientData.h"
#include "SqlFunctiond.h"
#include "omcMsgSender.h"
#include "CTimedLock.h"
#include "serverThreadsFixture.h"
#include "sqlTestFixture.h"

namespace {

using threadsfixture::Bytes;
using threadsfixture::Connection;

// --- broadcasts on the wire ---

class SenderOnTheWire : public threadsfixture::ServerThreads {
protected:
    struct Client {
        Connection connection;
        int serverSocket = -1;
    };
    std::vector<Client> connectClients(int count)
    {
        std::vector<Client> clients(count);
        for (Client& c : clients) {
            c.connection = connectClient();
            c.serverSocket = serverSocketOf(c.connection);
        }
        return clients;
    }
    // Message `n` of a run: a 3/7 header and a body that names n.
    static Bytes numbered(unsigned n) { return threadsfixture::patterned(40, n); }
    void broadcast(const Bytes& message)
    {
        sender_.send2AllACPs(reinterpret_cast<const char*>(message.data()), static_cast<uint16_t>(message.size()),
                             -1);
    }

    SqlFunctiond database_{&common_};  // broadcasts never reach it
    COMCMsgSender sender_{common_, database_};
};

// The disconnect handling removes sockets while database handlers broadcast to
// the same set: a member that stays in the set gets every frame, whole and in
// order; one that comes and goes gets a subset of them, each whole, none twice.
TEST_F(SenderOnTheWire, EveryMemberGetsEveryFrameWhileOthersComeAndGo)
{
    constexpr unsigned kBroadcasts = 100;
    std::vector<Client> stable = connectClients(3);
    std::vector<Client> churned = connectClients(3);
    for (const Client& c : stable) sender_.insertOmcClientSock(c.serverSocket, sMsgsVer{});

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            for (const Client& c : churned) sender_.insertOmcClientSock(c.serverSocket, sMsgsVer{});
            for (const Client& c : churned) sender_.removeOmcClientSock(c.serverSocket);
        }
    });
    for (unsigned n = 0; n < kBroadcasts; ++n) broadcast(numbered(n));
    stop = true;
    churn.join();

    // A last frame to everybody closes each client's run.
    for (const Client& c : churned) sender_.insertOmcClientSock(c.serverSocket, sMsgsVer{});
    const Bytes last = numbered(kBroadcasts);
    broadcast(last);

    for (Client& c : stable) {
        for (unsigned n = 0; n <= kBroadcasts; ++n) {
            Bytes got;
            ASSERT_EQ(c.connection.readFrame(got, 10000), protoclient::ReadResult::Frame)
                << "socket " << c.serverSocket << " frame " << n;
            ASSERT_EQ(got, numbered(n)) << "socket " << c.serverSocket << " frame " << n;
        }
    }
    for (Client& c : churned) {
        long previous = -1;
        for (;;) {
            Bytes got;
            ASSERT_EQ(c.connection.readFrame(got, 10000), protoclient::ReadResult::Frame)
                << "socket " << c.serverSocket;
            if (got == last) break;
            long n = -1;
            for (unsigned i = 0; i < kBroadcasts && n < 0; ++i)
                if (got == numbered(i)) n = static_cast<long>(i);
            ASSERT_GT(n, previous) << "socket " << c.serverSocket << ": not one of the broadcasts, or out of order";
            previous = n;
        }
    }
}

TEST_F(SenderOnTheWire, TheOriginatorIsSkippedAndEveryOtherMemberGetsTheFrame)
{
    std::vector<Client> clients = connectClients(3);
    for (const Client& c : clients) sender_.insertOmcClientSock(c.serverSocket, sMsgsVer{});
    const Bytes message = numbered(7);
    sender_.send2AllACPs(reinterpret_cast<const char*>(message.data()), static_cast<uint16_t>(message.size()),
                         clients[1].serverSocket);
    // Then a frame to all, so the originator's next frame shows that it got nothing before.
    const Bytes after = numbered(8);
    broadcast(after);

    for (std::size_t i = 0; i < clients.size(); ++i) {
        Bytes got;
        ASSERT_EQ(clients[i].connection.readFrame(got, 10000), protoclient::ReadResult::Frame) << i;
        if (i != 1) {
            EXPECT_EQ(got, message) << i;
            ASSERT_EQ(clients[i].connection.readFrame(got, 10000), protoclient::ReadResult::Frame) << i;
        }
        EXPECT_EQ(got, after) << i;
    }
}

// --- the logout of a session ---

class SenderLogout : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        exec("insert into user (user_id, user_name, status) values (501, 'alice', 1), (502, 'bob', 1)");
        for (int i = 0; i < 3; ++i) {
            int pair[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            sockets_[i] = pair[0];
            peers_[i] = pair[1];
        }
    }
    void TearDown() override
    {
        for (int fd : sockets_) ::close(fd);
        for (int fd : peers_) ::close(fd);
        clear({"omc_registration", "omc_registration_history"});
        exec("delete from user where user_id in (501, 502)");
        SqlTest::TearDown();
    }
    // An ACP client logged in and registered on socket i.
    ClientData loggedIn(int i, const char* name, uint32_t userId)
    {
        ClientData client(sockets_[i], inet_addr("10.0.0.9"));
        client.connectedUser.setUserData(name, userId, 6);
        client.connectionId = 100 + static_cast<uint64_t>(i);
        {
            CTimedLockGuard guard(common_.clientMapLock);
            common_.clientMap[sockets_[i]].connectionId = client.connectionId;
        }
        EXPECT_EQ(db_.insertOmcRegistrationToDB(sockets_[i], client.clientIp, 6, static_cast<uint16_t>(userId), -1, 0),
                  0);
        sender_.insertOmcClientSock(sockets_[i], sMsgsVer{});
        return client;
    }
    std::string live() { return scalar("select group_concat(id order by id) from omc_registration"); }
    std::string socketList(std::initializer_list<int> indexes)
    {
        std::vector<int> fds;
        for (int i : indexes) fds.push_back(sockets_[i]);
        std::sort(fds.begin(), fds.end());
        std::string out;
        for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
        return out.empty() ? "<null>" : out;
    }

    int sockets_[3] = {-1, -1, -1};
    int peers_[3] = {-1, -1, -1};
    COMCMsgSender sender_{common_, db_};
};

// Alice is logged in on two connections and Bob on a third: logging out the
// first connection's session moves only the registration of that socket.
TEST_F(SenderLogout, WritesTheLogoutOfTheRecordsOwnUserAndSocketOnly)
{
    ClientData alice = loggedIn(0, "alice", 501);
    loggedIn(1, "bob", 502);
    loggedIn(2, "alice", 501);
    common_.omcRegistrationHistoryRows = 0;

    EXPECT_EQ(sender_.HandleUserLogout(alice), 0);

    EXPECT_EQ(scalar("select concat(status, '|', last_logout > now() - interval 1 hour) from user where user_id=501"),
              "2|1");
    EXPECT_EQ(scalar("select status from user where user_id=502"), "1");
    EXPECT_EQ(live(), socketList({1, 2}));
    EXPECT_EQ(scalar("select concat(id, '|', user_id) from omc_registration_history"),
              std::to_string(sockets_[0]) + "|501");
    EXPECT_EQ(common_.omcRegistrationHistoryRows, 1u);

    // The session ends, not the connection: the socket stays open and in its
    // set until the logout message handling or the disconnect handling removes it.
    EXPECT_NE(fcntl(sockets_[0], F_GETFD), -1);
    EXPECT_TRUE(common_.acpClientSockets.contains(sockets_[0]));
    EXPECT_EQ(alice.getUserName(), "alice");
}

TEST_F(SenderLogout, AConnectionWithoutAUserChangesNothing)
{
    loggedIn(0, "alice", 501);
    ClientData nobody(sockets_[0], inet_addr("10.0.0.9"));

    EXPECT_EQ(sender_.HandleUserLogout(nobody), 1);
    EXPECT_EQ(scalar("select status from user where user_id=501"), "1");
    EXPECT_EQ(live(), socketList({0}));
    EXPECT_EQ(number("select count(*) from omc_registration_history"), 0);
}

}  // namespace
