// "db_synch" between the two MariaDBs of scripts/lib/pair.sh: the tool runs
// in the first namespace with a host name that resolves to its site address,
// the peer's sshd on port 22 in the second with its own passwd, shadow, /home
// and /opt. The administration password holds ' " $ and \ on both sides.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admRunner.h"
#include "pairSupport.h"
#include "scpSend.h"
#include "tempTree.h"

namespace {

constexpr const char* kSystemPassword = "Wexl-Sys-Pw-15c";
constexpr const char* kAdminPassword = "Ad'\"$\\x1-pw";
constexpr uid_t kWexlUid = 1000;
constexpr const char* kSafety = "opt/Calvorin/tpw2600/feldrund/wexlDBbackups/sync_backup.sql";

void makeDirs(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); ++i)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void writeFile(const std::string& path, const std::string& data)
{
    makeDirs(path.substr(0, path.rfind('/')));
    std::ofstream(path, std::ios::binary) << data;
}

// `text` as an SQL string literal.
std::string literal(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

class SyncPair : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        signal(SIGPIPE, SIG_IGN);
        self_ = pairsupport::env("FELDRUND_PAIR_SELF");
        peer_ = pairsupport::env("FELDRUND_PAIR_PEER");
        if (peer_.empty() || pairsupport::peerNamespace().empty() || geteuid() != 0 ||
            access("/usr/sbin/sshd", X_OK) != 0 || access("/opt", F_OK) != 0) {
            skipReason_ = "needs scripts/lib/pair.sh, root, /opt and /usr/sbin/sshd";
            return;
        }
        mkdir("/run/sshd", 0755);
        local_ = new TempTree;
        char pattern[] = "/tmp/feldrund-peer-XXXXXX";
        peerRoot_ = mkdtemp(pattern);
        chmod(peerRoot_.c_str(), 0755);
        const std::string ssh = peerRoot_ + "/ssh";
        makeDirs(ssh);
        makeDirs(peerRoot_ + "/home/wexl");
        makeDirs(local_->path("home/wexl/.ssh"));
        makeDirs(peerRoot_ + "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups");
        const std::string scratch = local_->root();
        if (admtest::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", ssh + "/host"}, "", scratch).status != 0) {
            skipReason_ = "ssh-keygen failed";
            return;
        }
        admtest::run({"chown", "-R", "1000:1000", peerRoot_ + "/home/wexl", peerRoot_ + "/opt/Calvorin"}, "", scratch);
        writeFile(peerRoot_ + "/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"
                                             "sshd:x:101:65534::/run/sshd:/usr/sbin/nologin\n"
                                             "wexl:x:1000:1000:wexl:/home/wexl:/bin/sh\n");
        const std::string hash = crypt(kSystemPassword, "$6$feldrundtest$");
        writeFile(peerRoot_ + "/etc/shadow", "root:*:19000:0:99999:7:::\nsshd:*:19000:0:99999:7:::\nwexl:" + hash +
                                                 ":19000:0:99999:7:::\n");
        chmod((peerRoot_ + "/etc/shadow").c_str(), 0600);
        writeFile(ssh + "/sshd_config", "Port 22\nListenAddress " + peer_ + "\nHostKey " + ssh + "/host\nPidFile " +
                                            ssh + "/sshd.pid\nUsePAM no\nStrictModes no\nPasswordAuthentication yes\n"
                                            "KbdInteractiveAuthentication no\nPermitRootLogin no\n");
        const std::string script =
            "mount --bind \"$1/home\" /home && mount --bind \"$1/opt\" /opt && "
            "mount --bind \"$1/etc/passwd\" /etc/passwd && mount --bind \"$1/etc/shadow\" /etc/shadow && "
            "exec /usr/sbin/sshd -D -e -f \"$1/ssh/sshd_config\" >\"$1/ssh/sshd.log\" 2>&1";
        sshd_ = fork();
        if (sshd_ == 0) {
            execlp("ip", "ip", "netns", "exec", pairsupport::peerNamespace().c_str(), "unshare", "--mount", "/bin/sh",
                   "-c", script.c_str(), "sh", peerRoot_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        in_addr address{};
        inet_pton(AF_INET, peer_.c_str(), &address);
        bool up = false;
        for (int i = 0; i < 100 && sshd_ > 0 && !up; ++i) {
            int sock = -1;
            if (initsocket(sock, 22, address.s_addr) == 0) {
                close(sock);
                up = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!up) {
            skipReason_ = "sshd did not start: " + admtest::content(ssh + "/sshd.log");
            return;
        }
        // The host name of this side resolves to its site address.
        writeFile(scratch + "/hosts", "127.0.0.1 localhost\n" + self_ + " feldrund-site-a\n");
        // The same hostile administration password on both databases.
        for (const char* socket : {"FELDRUND_PAIR_SELF_SOCKET", "FELDRUND_PAIR_PEER_SOCKET"})
            rootSql(pairsupport::env(socket), "set session sql_log_bin=0; alter user 'wexladmin'@'%' identified by " +
                                                 literal(kAdminPassword) + ";");
        if (admtest::installVault(INSTALLVAULT_BIN, scratch, pairsupport::env("FELDRUND_TEST_WEXL_PASSWORD"),
                                  kAdminPassword, pairsupport::env("FELDRUND_TEST_REPLIC_PASSWORD"),
                                  kSystemPassword) != 0)
            skipReason_ = "feldrund-installvault failed";
    }
    static void TearDownTestSuite()
    {
        if (sshd_ > 0) {
            kill(sshd_, SIGTERM);
            waitpid(sshd_, nullptr, 0);
        }
        // Replication stops before the databases go.
        for (const char* socket : {"FELDRUND_PAIR_SELF_SOCKET", "FELDRUND_PAIR_PEER_SOCKET"})
            if (local_ != nullptr) rootSql(pairsupport::env(socket), "stop slave; reset slave all;");
        delete local_;
        if (!peerRoot_.empty()) admtest::run({"rm", "-rf", "--", peerRoot_}, "", "/tmp");
    }
    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    // Runs SQL as root on the database behind `socket`; its output.
    static std::string rootSql(const std::string& socket, const std::string& sql)
    {
        return admtest::run({"mariadb", "--no-defaults", "--socket=" + socket, "-uroot", "-N", "-B", "wexl"}, sql,
                            peerRoot_ + "/ssh")
            .out;
    }
    static std::string selfSql(const std::string& sql) { return rootSql(pairsupport::env("FELDRUND_PAIR_SELF_SOCKET"), sql); }
    static std::string peerSql(const std::string& sql) { return rootSql(pairsupport::env("FELDRUND_PAIR_PEER_SOCKET"), sql); }

    // Waits up to 30 s for `sql` on one side to answer `expected`.
    static bool arrives(bool onPeer, const std::string& sql, const std::string& expected)
    {
        for (int i = 0; i < 300; ++i) {
            if ((onPeer ? peerSql(sql) : selfSql(sql)) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    static admtest::Outcome synch()
    {
        const std::string script = "hostname feldrund-site-a && mount --bind \"$1\" /etc/hosts && shift && exec \"$@\"";
        return admtest::run({"unshare", "--uts", "--mount", "/bin/sh", "-c", script, "sh", local_->path("hosts"),
                             FELDRUNDADM_BIN, "db_synch"},
                            "", local_->root());
    }

    static void sites(const std::string& main)
    {
        selfSql("set session sql_log_bin=0; update omc_server_sites set omc_server_ip='" + main +
                "' where site_id=2000; update omc_server_sites set omc_server_ip='" + peer_ +
                "' where site_id=2001;");
    }

    static TempTree* local_;
    static std::string peerRoot_, self_, peer_, skipReason_;
    static pid_t sshd_;
};

TempTree* SyncPair::local_ = nullptr;
std::string SyncPair::peerRoot_, SyncPair::self_, SyncPair::peer_, SyncPair::skipReason_;
pid_t SyncPair::sshd_ = -1;

// Runs first: no replication yet.
TEST_F(SyncPair, AnOwnAddressThatIsNoSiteLeavesThePeerUntouched)
{
    sites("10.213.77.9");
    peerSql("insert into state (state_id, state_name) values (8, 'PeerOnly');");
    const admtest::Outcome o = synch();
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("no server site has this host's address"), std::string::npos) << o.err;
    EXPECT_EQ(peerSql("select state_name from state where state_id=8;"), "PeerOnly\n");
    EXPECT_NE(access((peerRoot_ + "/" + kSafety).c_str(), F_OK), 0);
}

TEST_F(SyncPair, CopiesThisDatabaseKeepsTheSafetyDumpReplicatesBothWaysAndMirrorsHome)
{
    sites(self_);
    selfSql("insert into state (state_id, state_name) values (7, 'Marker');");
    writeFile(local_->path("home/wexl/notes/today.txt"), "mirrored");
    for (int run = 1; run <= 2; ++run) {
        const admtest::Outcome o = synch();
        ASSERT_EQ(o.status, 0) << "run " << run << "\n" << o.out << o.err;
        EXPECT_NE(o.out.find("Database and Files synchronization process has been successfully completed."),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(o.err.find(kAdminPassword), std::string::npos);
        EXPECT_EQ(o.out.find(kAdminPassword), std::string::npos);
        EXPECT_EQ(peerSql("select state_name from state where state_id in (7, 8) order by state_id;"), "Marker\n");
        // The peer's own data before this run.
        EXPECT_NE(admtest::content(peerRoot_ + "/" + kSafety).find(run == 1 ? "PeerOnly" : "'fromPeer'"),
                  std::string::npos)
            << "run " << run;
        const std::string a = std::to_string(100 + run * 2), b = std::to_string(101 + run * 2);
        selfSql("insert into state (state_id, state_name) values (" + a + ", 'fromSelf');");
        EXPECT_TRUE(arrives(true, "select state_name from state where state_id=" + a + ";", "fromSelf\n"))
            << "run " << run << ": " << peerSql("show slave status\\G");
        peerSql("insert into state (state_id, state_name) values (" + b + ", 'fromPeer');");
        EXPECT_TRUE(arrives(false, "select state_name from state where state_id=" + b + ";", "fromPeer\n"))
            << "run " << run << ": " << selfSql("show slave status\\G");
    }
    EXPECT_EQ(admtest::content(peerRoot_ + "/home/wexl/notes/today.txt"), "mirrored");
    EXPECT_NE(access((peerRoot_ + "/home/wexl/DBSync/.wexladmin.cnf").c_str(), F_OK), 0);

    const admtest::Outcome status = admtest::run({FELDRUNDADM_BIN, "db_replic_status"}, "", local_->root());
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\n\nshow master status:\n-------------------\nFile: "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\n\nshow slave status:\n------------------\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\nMaster_Host: " + peer_ + "\n"), std::string::npos) << status.out;
}

}  // namespace
