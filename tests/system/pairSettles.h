#pragma once
// Two real servers as a redundant pair, installed as the README tells an
// operator: the same passwords on both, both server sites set with
// "feldrundadm setip", "feldrundadm db_synch" from the main host to the other
// (a real sshd on port 22 of the second), then both daemons started. Runs
// inside the first of the two network namespaces of scripts/lib/pair.sh; the
// second daemon runs in the other, each beside its own MariaDB. The fixture
// starts both and reads what each server is and holds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "admRunner.h"
#include "childProcess.h"
#include "fileTree.h"
#include "pairSupport.h"
#include "clientMessages.h"
#include "sshdPeer.h"
#include "tempTree.h"
#include "wexlMsgHeader.h"

namespace {

using protoclient::Bytes;
using protoclient::Connection;
using Clock = std::chrono::steady_clock;

constexpr const char* kSystemPassword = "Wexl-Sys-Pw-15c";
constexpr const char* kLoginPassword = "Adm1n-Login-pw";
constexpr uint16_t kPort = 5062;  // inside the pair's namespaces only

// The 18/0 mode change.
Bytes modeChange(uint8_t mode)
{
    Bytes body(12, 0);
    body[5] = mode;
    return protoclient::message(MSG_GROUP_SWITCH, 0, MSG_PEER_ACP, MSG_PEER_SERVER, body.data(), body.size());
}

// The next frame of group/id within `ms`; empty when none.
Bytes nextOf(Connection& c, uint8_t group, uint8_t id, int ms = 5000)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        Bytes m;
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        if (c.readFrame(m, left > 0 ? left : 1) != protoclient::ReadResult::Frame) return {};
        if (m.size() >= 2 && m[0] == group && m[1] == id) return m;
    }
    return {};
}

class PairSettles : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        self_ = pairsupport::env("FELDRUND_PAIR_SELF");
        peer_ = pairsupport::env("FELDRUND_PAIR_PEER");
        peerNs_ = pairsupport::peerNamespace();
        if (peer_.empty() || peerNs_.empty() || geteuid() != 0 || access("/usr/sbin/sshd", X_OK) != 0)
            GTEST_SKIP() << "needs scripts/lib/pair.sh, root and /usr/sbin/sshd";
        adminPw_ = pairsupport::env("FELDRUND_TEST_ADMIN_PASSWORD");
        wexlPw_ = pairsupport::env("FELDRUND_TEST_WEXL_PASSWORD");
        replicPw_ = pairsupport::env("FELDRUND_TEST_REPLIC_PASSWORD");

        // The second host: its file root, the system user "wexl" and sshd.
        peerRoot_ = sshdpeer::makePeerRoot();
        ASSERT_FALSE(peerRoot_.empty());
        testfs::makeDirs(peerRoot_ + "/home/wexl");
        testfs::makeDirs(peerRoot_ + "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups");
        testfs::makeDirs(local_.path("home/wexl"));
        scratch_ = local_.root();
        admtest::run({"chown", "-R", "1000:1000", peerRoot_ + "/home/wexl", peerRoot_ + "/opt/Calvorin"}, "");
        // The pair's key pair on this host, root's only authorized key there.
        SshdPeer::Options options = sshdpeer::pairPeer(peerRoot_, peer_);
        options.binds.push_back("opt");
        const std::string why = sshdpeer::startPairPeer(sshd_, options, local_.root());
        if (!why.empty()) GTEST_SKIP() << why;
        // The pair's certificate authority on both hosts, as scripts/run leaves it.
        for (const std::string& root : {local_.root(), peerRoot_}) ASSERT_TRUE(pairsupport::installPairCa(root));

        // The same passwords on both hosts: each vault file, then the rows.
        ASSERT_EQ(admtest::installVault(INSTALLVAULT_BIN, wexlPw_, adminPw_, replicPw_, kSystemPassword), 0);
        setenv("FELDRUND_ROOT", peerRoot_.c_str(), 1);
        const int peerVault = admtest::installVault(INSTALLVAULT_BIN, wexlPw_, adminPw_, replicPw_,
                                                    kSystemPassword);
        setenv("FELDRUND_ROOT", local_.root().c_str(), 1);
        ASSERT_EQ(peerVault, 0);
        ASSERT_EQ(admtest::run({SETPASSWORD_BIN, "admin"}, adminPw_ + "\n" + kLoginPassword + "\n").status,
                  0);

        // The sites, then the copy to the second host and replication both ways.
        const admtest::Outcome setip = admtest::run({FELDRUNDADM_BIN, "setip", "-pip", self_, "-bip", peer_}, "");
        ASSERT_EQ(setip.status, 0) << setip.out << setip.err;
        testfs::writeFile(scratch_ + "/hosts", "127.0.0.1 localhost\n" + self_ + " feldrund-site-a\n");
        const std::string script = "hostname feldrund-site-a && mount --bind \"$1\" /etc/hosts && shift && exec \"$@\"";
        const admtest::Outcome synch = admtest::run({"unshare", "--uts", "--mount", "/bin/sh", "-c", script, "sh",
                                                     scratch_ + "/hosts", FELDRUNDADM_BIN, "db_synch"},
                                                    "");
        ASSERT_EQ(synch.status, 0) << synch.out << synch.err;

        startSelf();
        startPeer();
    }

    void TearDown() override
    {
        // Whatever happened, the link is up and both daemons end.
        if (!linkDevice_.empty()) testproc::runToEnd({"ip", "link", "set", "dev", linkDevice_, "up"}, "/dev/null");
        for (pid_t* pid : {&selfPid_, &peerPid_})
            if (*pid > 0) {
                kill(*pid, SIGKILL);
                waitpid(*pid, nullptr, 0);
                *pid = -1;
            }
        for (const char* socket : {"FELDRUND_PAIR_SELF_SOCKET", "FELDRUND_PAIR_PEER_SOCKET"})
            rootSql(pairsupport::env(socket), "stop slave; reset slave all; set global read_only=0;");
        sshd_.stop();
        if (!peerRoot_.empty()) admtest::run({"rm", "-rf", "--", peerRoot_}, "");
    }

    void startSelf()
    {
        setenv("FELDRUND_FOREGROUND", "1", 1);
        selfPid_ = testproc::spawn({FELDRUND_BIN}, selfLog());
        ASSERT_GT(selfPid_, 0);
    }
    void startPeer()
    {
        peerPid_ = testproc::spawn({"ip", "netns", "exec", peerNs_, "env", "FELDRUND_ROOT=" + peerRoot_,
                                    "FELDRUND_FOREGROUND=1", "MYSQL_TCP_PORT=3306", FELDRUND_BIN},
                                   peerLog());
        ASSERT_GT(peerPid_, 0);
    }
    std::string selfLog() const { return scratch_ + "/self.log"; }
    std::string peerLog() const { return peerRoot_ + "/peer.log"; }
    std::string logs() const
    {
        return "\n--- self log (tail) ---\n" + tail(selfLog()) + "\n--- peer log (tail) ---\n" + tail(peerLog());
    }
    static std::string tail(const std::string& path)
    {
        const std::string all = admtest::content(path);
        return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
    }

    // A connection to a server's port, made in its own namespace over
    // loopback, so that it works while the link is cut.
    Connection connectToSelf(int ms = 1000) { return Connection::connectTo("127.0.0.1", kPort, ms); }
    Connection connectToPeer(int ms = 1000)
    {
        Connection c;
        pairsupport::inPeerNamespace([&] { c = Connection::connectTo("127.0.0.1", kPort, ms); });
        return c;
    }
    // The site mode a server answers (1 active, 0 standby); -1 when it does not answer.
    int modeOf(bool peer)
    {
        Connection c = peer ? connectToPeer(300) : connectToSelf(300);
        if (!c.open() || !c.sendFrame(protoclient::modeQuery())) return -1;
        const Bytes reply = nextOf(c, MSG_GROUP_SWITCH, 1, 1000);
        return reply.size() > 13 ? reply[13] : -1;
    }
    // Samples both every 100 ms until `done` holds (or `ms` pass); counts
    // the samples in which both were active.
    bool sampleUntil(const std::function<bool(int, int)>& done, int ms, int* bothActive = nullptr)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            const int a = modeOf(false), b = modeOf(true);
            if (bothActive && a == 1 && b == 1) ++*bothActive;
            if (done(a, b)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // An administrator logged in as an ACP asks the server to become active; the result.
    int makeActive(bool peer) { return switchMode(peer, 1); }
    // An administrator logged in as an ACP asks the server for `mode` (1
    // active, 0 standby); the result.
    int switchMode(bool peer, uint8_t mode)
    {
        Connection acp = peer ? connectToPeer() : connectToSelf();
        if (!acp.open() || !acp.sendFrame(protoclient::login(MSG_PEER_ACP, "admin", kLoginPassword))) return -100;
        const Bytes login = nextOf(acp, MSG_GROUP_USER_LOGON, 0);
        if (login.size() <= 130 || login[130] != 0) return -101;
        if (!acp.sendFrame(modeChange(mode))) return -102;
        const Bytes reply = nextOf(acp, MSG_GROUP_SWITCH, 0);
        return reply.size() >= 20 ? static_cast<int8_t>(reply[19]) : -103;
    }

    // SQL as root on the database behind `socket`; its output, with column
    // names only for vertical (\\G) output.
    std::string rootSql(const std::string& socket, const std::string& sql)
    {
        const bool vertical = sql.find("\\G") != std::string::npos;
        std::vector<std::string> command = {"mariadb", "--no-defaults", "--socket=" + socket, "-uroot", "-B", "wexl"};
        if (!vertical) command.push_back("-N");
        return admtest::run(command, sql).out;
    }
    std::string selfSql(const std::string& sql) { return rootSql(pairsupport::env("FELDRUND_PAIR_SELF_SOCKET"), sql); }
    std::string peerSql(const std::string& sql) { return rootSql(pairsupport::env("FELDRUND_PAIR_PEER_SOCKET"), sql); }
    // A row written as the application account, as the server writes; its id.
    std::string writeTrapReceiver(bool peer, const std::string& address)
    {
        mysqlpp::Connection c(true);
        c.connect("wexl", "127.0.0.1", "wexl", wexlPw_.c_str(), 3306);
        (void)peer;
        c.query("set session sql_mode='NO_ENGINE_SUBSTITUTION'").exec();
        c.query("insert into snmp_trap_manager (snmp_trap_manager_ip) values ('" + address + "')").exec();
        const mysqlpp::StoreQueryResult r = c.query("select last_insert_id()").store();
        return std::string(r[0][0].data(), r[0][0].length());
    }
    std::string writeOnPeer(const std::string& address)
    {
        std::string id;
        std::string error;
        pairsupport::inPeerNamespace([&] {
            try {
                id = writeTrapReceiver(true, address);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        EXPECT_EQ(error, "");
        return id;
    }
    std::string slave(bool peer, const char* column)
    {
        const std::string sql = std::string("show slave status\\G");
        const std::string all = peer ? peerSql(sql) : selfSql(sql);
        const std::string key = std::string(column) + ": ";
        const size_t at = all.find(key);
        if (at == std::string::npos) return "";
        const size_t end = all.find('\n', at);
        return all.substr(at + key.size(), end - at - key.size());
    }
    // This side's end of the veth pair: the interface that carries `self`.
    std::string device()
    {
        const std::string out = admtest::run({"ip", "-o", "-4", "addr", "show"}, "").out;
        const size_t at = out.find("inet " + self_ + "/");
        if (at == std::string::npos) return "";
        const size_t lineStart = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
        std::string line = out.substr(lineStart, at - lineStart);
        // "N: name    inet ..."
        const size_t colon = line.find(": ");
        line = line.substr(colon + 2);
        return line.substr(0, line.find_first_of(" \t"));
    }

    TempTree local_;
    std::string scratch_, peerRoot_, self_, peer_, peerNs_, adminPw_, wexlPw_, replicPw_, linkDevice_;
    SshdPeer sshd_;
    pid_t selfPid_ = -1, peerPid_ = -1;
};

}  // namespace
