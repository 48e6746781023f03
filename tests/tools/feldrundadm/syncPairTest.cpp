// "db_synch" between the two MariaDBs of scripts/lib/pair.sh: the tool runs
// in the first namespace with a host name that resolves to its site address,
// the peer's sshd on port 22 in the second with its own passwd, shadow, /home
// and /opt, which lets root in by the pair's key pair only. The
// administration password holds ' " $ and \ on both sides.
#include <arpa/inet.h>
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
#include "dbSession.h"
#include "fileTree.h"
#include "pairSupport.h"
#include "scpSend.h"
#include "sshdPeer.h"
#include "testDatabase.h"
#include "tempTree.h"

namespace {

constexpr const char* kSystemPassword = "Wexl-Sys-Pw-15c";
constexpr const char* kAdminPassword = "Ad'\"$\\x1-pw";
constexpr uid_t kWexlUid = 1000;
constexpr const char* kSafety = "opt/Calvorin/tpw2600/feldrund/wexlDBbackups/sync_backup.sql";
// The transfer folder on both sides, and the one older installations used.
constexpr const char* kSyncFolder = "opt/Calvorin/tpw2600/feldrund/DBSync";
constexpr const char* kOldSyncFolder = "home/wexl/DBSync";

using testfs::makeDirs;
using testfs::writeFile;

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
        local_ = new TempTree;
        peerRoot_ = sshdpeer::makePeerRoot();
        if (peerRoot_.empty()) {
            skipReason_ = "no peer root";
            return;
        }
        makeDirs(peerRoot_ + "/home/wexl");
        makeDirs(peerRoot_ + "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups");
        const std::string scratch = local_->root();
        admtest::run({"chown", "-R", "1000:1000", peerRoot_ + "/home/wexl"}, "");
        SshdPeer::Options options = sshdpeer::pairPeer(peerRoot_, peer_);
        options.binds.push_back("opt");
        sshd_ = new SshdPeer;
        skipReason_ = sshdpeer::startPairPeer(*sshd_, options, local_->root());
        if (!skipReason_.empty()) return;
        // The pair's certificate authority on both hosts, as scripts/run leaves it.
        for (const std::string& root : {local_->root(), peerRoot_})
            if (!pairsupport::installPairCa(root)) skipReason_ = "no certificate authority of pair.sh to install";
        if (!skipReason_.empty()) return;
        // The host name of this side resolves to its site address.
        writeFile(scratch + "/hosts", "127.0.0.1 localhost\n" + self_ + " feldrund-site-a\n");
        // The same hostile administration password on both databases.
        for (const char* socket : {"FELDRUND_PAIR_SELF_SOCKET", "FELDRUND_PAIR_PEER_SOCKET"})
            testdb::setAccountPassword(pairsupport::env(socket), "wexladmin", kAdminPassword);
        if (admtest::installVault(INSTALLVAULT_BIN, pairsupport::env("FELDRUND_TEST_WEXL_PASSWORD"),
                                  kAdminPassword, pairsupport::env("FELDRUND_TEST_REPLIC_PASSWORD"),
                                  kSystemPassword) != 0)
            skipReason_ = "feldrund-installvault failed";
    }
    static void TearDownTestSuite()
    {
        delete sshd_;
        sshd_ = nullptr;
        // Replication stops before the databases go.
        for (const char* socket : {"FELDRUND_PAIR_SELF_SOCKET", "FELDRUND_PAIR_PEER_SOCKET"})
            if (local_ != nullptr) rootSql(pairsupport::env(socket), "stop slave; reset slave all;");
        delete local_;
        if (!peerRoot_.empty()) admtest::run({"rm", "-rf", "--", peerRoot_}, "");
    }
    void SetUp() override
    {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
    }

    // Runs SQL as root on the database behind `socket`; its output.
    static std::string rootSql(const std::string& socket, const std::string& sql)
    {
        return admtest::run({"mariadb", "--no-defaults", "--socket=" + socket, "-uroot", "-N", "-B", "wexl"}, sql).out;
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
                            "");
    }

    static void sites(const std::string& main)
    {
        selfSql("set session sql_log_bin=0; update omc_server_sites set omc_server_ip='" + main +
                "' where site_id=2000; update omc_server_sites set omc_server_ip='" + peer_ +
                "' where site_id=2001;");
    }

    // What a folder holds (names, sorted); "absent" when it is not there.
    static std::string listing(const std::string& folder)
    {
        if (access(folder.c_str(), F_OK) != 0) return "absent";
        return admtest::run({"ls", "-A", folder}, "").out;
    }
    // The dump and option files of db_synch are gone on both sides, from the
    // transfer folders (root's only) and from the download account's home.
    static void expectNoTransferFiles(const std::string& when)
    {
        for (const std::string& root : {local_->root(), peerRoot_}) {
            const std::string folder = root + "/" + kSyncFolder;
            const std::string held = listing(folder);
            EXPECT_TRUE(held == "" || held == "absent") << when << ": " << folder << " holds " << held;
            struct stat st;
            if (held != "absent" && stat(folder.c_str(), &st) == 0)
                EXPECT_EQ(st.st_mode & 07777, 0700u) << when << ": " << folder;
            EXPECT_EQ(listing(root + "/" + kOldSyncFolder), "absent") << when << ": " << root;
            const std::string found = admtest::run({"find", root + "/home/wexl", "-name", "*.sql", "-o", "-name",
                                                    ".wexladmin.cnf", "-o", "-name", ".client-*"},
                                                   "")
                                          .out;
            EXPECT_EQ(found, "") << when;
        }
    }

    static TempTree* local_;
    static std::string peerRoot_, self_, peer_, skipReason_;
    static SshdPeer* sshd_;
};

TempTree* SyncPair::local_ = nullptr;
std::string SyncPair::peerRoot_, SyncPair::self_, SyncPair::peer_, SyncPair::skipReason_;
SshdPeer* SyncPair::sshd_ = nullptr;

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

    // No replica yet: the status says so instead of printing nothing.
    const admtest::Outcome status = admtest::run({FELDRUNDADM_BIN, "db_replic_status"}, "");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\nreplica:\n--------\nno replica is configured"), std::string::npos) << status.out;
}

// An unknown or changed host key of the peer stops db_synch before anything
// is sent: the peer's database, files and transfer folder stay as they were.
TEST_F(SyncPair, AnUnknownOrChangedPeerHostKeyStopsBeforeAnythingIsSent)
{
    sites(self_);
    const std::string known = sshdpeer::knownHostsFile(local_->root());
    const std::string line = sshd_->knownHostsLine();
    ASSERT_TRUE(sshdpeer::makeKey(peerRoot_ + "/ssh/other"));  // a host key sshd never serves
    for (const std::string& held : {std::string(), peer_ + " " + admtest::content(peerRoot_ + "/ssh/other.pub")}) {
        writeFile(known, held);
        const admtest::Outcome o = synch();
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(known), std::string::npos) << o.err;
        EXPECT_NE(o.err.find(held.empty() ? " is not in " : " differs from "), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("Starting databases synchronization"), std::string::npos) << o.out;
        EXPECT_EQ(peerSql("select state_name from state where state_id=8;"), "PeerOnly\n");
        EXPECT_NE(access((peerRoot_ + "/" + kSafety).c_str(), F_OK), 0);
        EXPECT_EQ(listing(peerRoot_ + "/" + kSyncFolder), "absent");
        EXPECT_EQ(admtest::content(known), held);  // nothing recorded on the way
        expectNoTransferFiles(held.empty() ? "unknown host" : "changed host key");
    }
    writeFile(known, line);
}

// A peer database whose certificate is not of the authority this side holds
// (here this side holds another one) stops db_synch before anything is sent:
// no connection in plain text instead, the peer's database as it was.
TEST_F(SyncPair, APeerCertificateOfAnotherAuthorityStopsBeforeAnythingIsSent)
{
    sites(self_);
    const std::string held = local_->root() + wexldb::kPairCaFile;
    const std::string pairCa = admtest::content(held);
    const std::string stranger = pairsupport::makeStrangerCa(local_->path("stranger-ca"));
    ASSERT_FALSE(stranger.empty());
    writeFile(held, admtest::content(stranger));
    const admtest::Outcome o = synch();
    writeFile(held, pairCa);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("TLS/SSL error"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("certificate of the pair's certificate authority"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("Starting databases synchronization"), std::string::npos) << o.out;
    EXPECT_EQ(peerSql("select state_name from state where state_id=8;"), "PeerOnly\n");
    EXPECT_NE(access((peerRoot_ + "/" + kSafety).c_str(), F_OK), 0);
    EXPECT_EQ(listing(peerRoot_ + "/" + kSyncFolder), "absent");
    expectNoTransferFiles("a certificate of another authority");
}

// A failure after the dump and the login reached the peer (here its safety
// dump cannot be written) leaves neither on either side, and the peer's
// database as it was.
TEST_F(SyncPair, AFailedRunLeavesNoDumpOrLoginOnEitherSide)
{
    sites(self_);
    const std::string backups = peerRoot_ + "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups";
    admtest::run({"rm", "-rf", "--", backups}, "");
    writeFile(backups, "a file where the backup folder belongs");
    const admtest::Outcome o = synch();
    unlink(backups.c_str());
    makeDirs(backups);
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("The safety dump failed on the peer server"), std::string::npos) << o.err;
    EXPECT_EQ(peerSql("select state_name from state where state_id=8;"), "PeerOnly\n");
    EXPECT_EQ(listing(peerRoot_ + "/" + kSyncFolder), "");  // made, then emptied
    expectNoTransferFiles("failed run");
}

TEST_F(SyncPair, CopiesThisDatabaseKeepsTheSafetyDumpReplicatesBothWaysAndMirrorsHome)
{
    sites(self_);
    selfSql("insert into state (state_id, state_name) values (7, 'Marker');");
    writeFile(local_->path("home/wexl/notes/today.txt"), "mirrored");
    // What older installations kept in the download account's home: their
    // transfer files go, their SSH folder is not mirrored, the peer's stays.
    for (const std::string& root : {local_->root(), peerRoot_}) {
        writeFile(root + "/" + kOldSyncFolder + "/wexldb.sql", "-- an old dump");
        writeFile(root + "/" + kOldSyncFolder + "/.wexladmin.cnf", "[client]\npassword=old\n");
    }
    writeFile(local_->path("home/wexl/.ssh/id_ed25519"), "an old key of this side");
    writeFile(peerRoot_ + "/home/wexl/.ssh/authorized_keys", "the peer's own");
    for (int run = 1; run <= 2; ++run) {
        // Before the second run the peer writes a row this side never gets.
        std::string unreplicated;
        if (run == 2) {
            selfSql("stop slave;");
            peerSql("insert into state (state_id, state_name) values (150, 'peerAlone');");
            unreplicated = peerSql("select @@global.gtid_binlog_pos;");
            unreplicated.pop_back();
        }
        const admtest::Outcome o = synch();
        ASSERT_EQ(o.status, 0) << "run " << run << "\n" << o.out << o.err;
        const std::string replaced = "\nThe database of " + peer_ + " is replaced by this one. ";
        EXPECT_NE(o.out.find(replaced), std::string::npos) << o.out;
        if (run == 2) {
            EXPECT_NE(o.out.find(replaced + "1 of its own transactions never reached this database (GTID " +
                                 unreplicated + "); they are kept, with all its data, in " + peer_ + ":/" + kSafety +
                                 "\n"),
                      std::string::npos)
                << o.out;
        }
        EXPECT_NE(o.out.find("Database and Files synchronization process has been successfully completed."),
                  std::string::npos)
            << o.out;
        EXPECT_EQ(o.err.find(kAdminPassword), std::string::npos);
        EXPECT_EQ(o.out.find(kAdminPassword), std::string::npos);
        EXPECT_EQ(peerSql("select state_name from state where state_id in (7, 8) order by state_id;"), "Marker\n");
        // The peer's own data before this run.
        EXPECT_NE(admtest::content(peerRoot_ + "/" + kSafety).find(run == 1 ? "PeerOnly" : "'peerAlone'"),
                  std::string::npos)
            << "run " << run;
        const std::string a = std::to_string(100 + run * 2), b = std::to_string(101 + run * 2);
        selfSql("insert into state (state_id, state_name) values (" + a + ", 'fromSelf');");
        EXPECT_TRUE(arrives(true, "select state_name from state where state_id=" + a + ";", "fromSelf\n"))
            << "run " << run << ": " << peerSql("show slave status\\G");
        peerSql("insert into state (state_id, state_name) values (" + b + ", 'fromPeer');");
        EXPECT_TRUE(arrives(false, "select state_name from state where state_id=" + b + ";", "fromPeer\n"))
            << "run " << run << ": " << selfSql("show slave status\\G");
        expectNoTransferFiles("run " + std::to_string(run));
    }
    EXPECT_EQ(admtest::content(peerRoot_ + "/home/wexl/notes/today.txt"), "mirrored");
    EXPECT_NE(access((peerRoot_ + "/home/wexl/.ssh/id_ed25519").c_str(), F_OK), 0);
    EXPECT_EQ(admtest::content(peerRoot_ + "/home/wexl/.ssh/authorized_keys"), "the peer's own");

    const admtest::Outcome status = admtest::run({FELDRUNDADM_BIN, "db_replic_status"}, "");
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("\n\nshow master status:\n-------------------\nFile: "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\n\nshow slave status:\n------------------\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\nMaster_Host: " + peer_ + "\n"), std::string::npos) << status.out;
    // The summary: source, both threads, lag and errors.
    EXPECT_NE(status.out.find("\nreplica:\n--------\nsource: " + peer_ + "\nIO thread: "), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find("\nSQL thread: Yes\nlag: "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\nSQL error: none\n"), std::string::npos) << status.out;

    // Each side hands out its own ids (site 2000 odd, 2001 even) and writes
    // in its own GTID domain, and each replica resumes by GTID and retries
    // every 2 s.
    const char* settings = "select @@global.auto_increment_increment, @@global.auto_increment_offset, "
                           "@@global.gtid_domain_id;";
    EXPECT_EQ(selfSql(settings), "2\t1\t1\n");
    EXPECT_EQ(peerSql(settings), "2\t2\t2\n");
    for (bool onPeer : {false, true}) {
        const std::string slave = onPeer ? peerSql("show slave status\\G") : selfSql("show slave status\\G");
        EXPECT_NE(slave.find("\nSlave_Pos\n"), std::string::npos) << slave;  // Using_Gtid
        const std::string socket =
            pairsupport::env(onPeer ? "FELDRUND_PAIR_PEER_SOCKET" : "FELDRUND_PAIR_SELF_SOCKET");
        const std::string named =
            admtest::run({"mariadb", "--no-defaults", "--socket=" + socket, "-uroot", "-E"}, "show slave status;").out;
        EXPECT_NE(named.find(" Connect_Retry: 2\n"), std::string::npos) << named;
    }
}

}  // namespace
