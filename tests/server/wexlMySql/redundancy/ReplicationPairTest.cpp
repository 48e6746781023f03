// Runs inside the first of two network namespaces (scripts/lib/pair.sh), each
// with its own MariaDB on port 3306 and its certificate of the pair's
// certificate authority: "self" here, "peer" across a veth pair.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "childProcess.h"
#include "dbSession.h"
#include "fileTree.h"
#include "pairSupport.h"
#include "testDatabase.h"

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Holds both sides: an administration connection for checks and a database
// object of the system on each.
class ReplicationPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        self_ = env("FELDRUND_PAIR_SELF");
        peer_ = env("FELDRUND_PAIR_PEER");
        ASSERT_FALSE(self_.empty()) << "run through scripts/lib/pair.sh";
        adminPw_ = env("FELDRUND_TEST_ADMIN_PASSWORD");
        wexlPw_ = env("FELDRUND_TEST_WEXL_PASSWORD");

        // The test's own checks and set-up run as each database's root (the
        // code under test logs in as wexladmin).
        wexldb::connectPinned(adminSelf_, "wexl", env("FELDRUND_PAIR_SELF_SOCKET"), "root", "");
        wexldb::connectPinned(adminPeer_, "wexl", env("FELDRUND_PAIR_PEER_SOCKET"), "root", "");
        // Both databases know both server sites; the password of the
        // replication account carries characters that need escaping.
        for (const char* socket : {"FELDRUND_PAIR_SELF_SOCKET", "FELDRUND_PAIR_PEER_SOCKET"})
            testdb::setAccountPassword(env(socket), "replicuser", kReplicationPassword);
        for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
            run(*c, "set session sql_log_bin = 0");
            run(*c, "delete from omc_server_sites");
            run(*c, "insert into omc_server_sites (site_id, sys_params_version, omc_server_ip) values (2000, 1, '" +
                        self_ + "'), (2001, 1, '" + peer_ + "')");
            run(*c, "create table if not exists replication_probe (id int primary key, origin varchar(16))");
            run(*c, "delete from replication_probe");
            run(*c, "set session sql_log_bin = 1");
        }
        strncpy(common_.replicationPassword, kReplicationPassword, sizeof(common_.replicationPassword) - 1);
        dbSelf_.OpenDBConnection("wexl", "127.0.0.1", "wexl", wexlPw_.c_str());
        // The application account is the peer's own server's: it gets in
        // there from that host only (here through its socket).
        dbPeer_.OpenDBConnection("wexl", env("FELDRUND_PAIR_PEER_SOCKET").c_str(), "wexl", wexlPw_.c_str());
    }

    static void run(mysqlpp::Connection& c, const std::string& sql) { c.query(sql).exec(); }
    static std::string quoted(mysqlpp::Connection& c, const std::string& text)
    {
        mysqlpp::Query q = c.query();
        q << mysqlpp::quote << text;
        return q.str();
    }
    static std::string value(mysqlpp::Connection& c, const std::string& sql)
    {
        mysqlpp::StoreQueryResult r = c.query(sql).store();
        return r.empty() || r[0][0].is_null() ? "" : std::string(r[0][0].c_str());
    }
    static std::string slaveColumn(mysqlpp::Connection& c, const char* column)
    {
        mysqlpp::StoreQueryResult r = c.query("show slave status").store();
        return r.empty() ? "" : std::string(r[0][column].c_str());
    }
    // Waits up to 20 seconds for `sql` on `c` to give `expected`.
    static bool eventually(mysqlpp::Connection& c, const std::string& sql, const std::string& expected)
    {
        for (int i = 0; i < 200; ++i) {
            if (value(c, sql) == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    in_addr address(const std::string& text)
    {
        in_addr a{};
        inet_pton(AF_INET, text.c_str(), &a);
        return a;
    }
    // `master` writes as the application account; the row must reach `replica`.
    void expectReplicates(SqlFunctiond& master, mysqlpp::Connection& replica, int id, const char* origin)
    {
        master.connection().query("insert into replication_probe values (" + std::to_string(id) + ", '" + origin +
                                  "')").exec();
        EXPECT_TRUE(eventually(replica, "select origin from replication_probe where id = " + std::to_string(id),
                               origin))
            << "slave error: " << slaveColumn(replica, "Last_Error") << " / "
            << slaveColumn(replica, "Last_IO_Error");
    }
    // The replica of `c` connects to its source by TLS and accepts only a
    // certificate of the pair's authority (the one its database has).
    static void expectTlsReplica(mysqlpp::Connection& c, const std::string& when)
    {
        const std::string ca = value(c, "select @@global.ssl_ca");
        EXPECT_FALSE(ca.empty()) << when;
        EXPECT_EQ(slaveColumn(c, "Master_SSL_Allowed"), "Yes") << when;
        EXPECT_EQ(slaveColumn(c, "Master_SSL_Verify_Server_Cert"), "Yes") << when;
        EXPECT_EQ(slaveColumn(c, "Master_SSL_CA_File"), ca) << when;
    }
    static std::string sslCipher(mysqlpp::Connection& c)
    {
        mysqlpp::StoreQueryResult r = c.query("show session status like 'Ssl_cipher'").store();
        return r.empty() ? "" : std::string(r[0][1].c_str());
    }
    void expectReadOnlyForTheApplication(SqlFunctiond& replica, int id)
    {
        try {
            replica.connection().query("insert into replication_probe values (" + std::to_string(id) + ", 'x')").exec();
            ADD_FAILURE() << "the standby database accepted an application write";
        } catch (const mysqlpp::BadQuery&) {
            EXPECT_EQ(replica.connection().errnum(), 1290u);
        }
    }

    // Both databases with no replica, no binary log and no remembered
    // position, each writing in a GTID domain of its own (1 here, 2 there);
    // the system's sessions opened again to take their domain.
    void replicateFromNothing()
    {
        int domain = 1;
        for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
            run(*c, "stop slave");
            run(*c, "reset slave all");
            run(*c, "reset master");
            run(*c, "set global gtid_slave_pos = ''");
            run(*c, "set global gtid_domain_id = " + std::to_string(domain));
            run(*c, "set session gtid_domain_id = " + std::to_string(domain++));
        }
        dbSelf_.OpenDBConnection("wexl", "127.0.0.1", "wexl", wexlPw_.c_str());
        dbPeer_.OpenDBConnection("wexl", env("FELDRUND_PAIR_PEER_SOCKET").c_str(), "wexl", wexlPw_.c_str());
    }

    static constexpr const char* kReplicationPassword = "r'pl\\ic-9";
    std::string self_, peer_, adminPw_, wexlPw_;
    mysqlpp::Connection adminSelf_{true}, adminPeer_{true};
    CCommonData common_;
    SqlFunctiond dbSelf_{&common_}, dbPeer_{&common_};
};

TEST_F(ReplicationPair, MasterAndSlaveSwapRoles)
{
    // Self is master, peer replicates from it.
    dbSelf_.StopSlave("127.0.0.1", "wexladmin", adminPw_.c_str());
    in_addr selfAddress = address(self_);
    dbPeer_.StartSlave(selfAddress, peer_.c_str(), "wexladmin", adminPw_.c_str());
    EXPECT_EQ(slaveColumn(adminPeer_, "Master_Host"), self_);
    expectTlsReplica(adminPeer_, "a new replica");
    EXPECT_EQ(value(adminPeer_, "select @@global.read_only"), "1");
    EXPECT_EQ(value(adminSelf_, "select @@global.read_only"), "0");
    expectReplicates(dbSelf_, adminPeer_, 1, "self");
    expectReadOnlyForTheApplication(dbPeer_, 2);

    // Asking again changes nothing: the slave keeps pointing at self.
    dbPeer_.StartSlave(selfAddress, peer_.c_str(), "wexladmin", adminPw_.c_str());
    EXPECT_EQ(slaveColumn(adminPeer_, "Master_Host"), self_);
    expectReplicates(dbSelf_, adminPeer_, 3, "self");

    // Swap: the peer becomes master, self replicates from it.
    dbPeer_.StopSlave(peer_.c_str(), "wexladmin", adminPw_.c_str());
    in_addr peerAddress = address(peer_);
    dbSelf_.StartSlave(peerAddress, "127.0.0.1", "wexladmin", adminPw_.c_str());
    EXPECT_EQ(slaveColumn(adminSelf_, "Master_Host"), peer_);
    EXPECT_EQ(value(adminPeer_, "select @@global.read_only"), "0");
    expectReplicates(dbPeer_, adminSelf_, 4, "peer");
    expectReadOnlyForTheApplication(dbSelf_, 5);

    // Leave both as masters for the next run.
    dbSelf_.StopSlave("127.0.0.1", "wexladmin", adminPw_.c_str());
}

// Both ways at once, as a pair runs: each database a replica of the other
// with the short timing, the active one writable, the standby read-only; a
// replica set up elsewhere with the default timing keeps its source and gets
// the short one. Then the two compare equal, until a row changes on one side
// only; what a server records of its own sessions is no difference.
TEST_F(ReplicationPair, BothWaysWithShortTimingAndComparedAlike)
{
    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        // The two databases were loaded apart: their seed rows' times differ
        // (db_synch makes one the copy of the other).
        run(*c, "set session sql_log_bin = 0");
        run(*c, "update system_parameters_versions set version_creation_time = '2026-01-01 00:00:00'");
        run(*c, "update user set last_modify = '2026-01-01 00:00:00'");
        run(*c, "update state set last_modify = '2026-01-01 00:00:00'");
        run(*c, "set session sql_log_bin = 1");
    }
    replicateFromNothing();
    run(adminPeer_, "change master to master_host='" + self_ + "', master_user='replicuser', master_password=" +
                        quoted(adminPeer_, kReplicationPassword) + ", master_use_gtid=slave_pos, master_connect_retry=60");
    ASSERT_EQ(slaveColumn(adminPeer_, "Connect_Retry"), "60");

    in_addr selfAddress = address(self_);
    in_addr peerAddress = address(peer_);
    dbSelf_.StartSlave(peerAddress, "127.0.0.1", "wexladmin", adminPw_.c_str(), 0);
    dbPeer_.StartSlave(selfAddress, peer_.c_str(), "wexladmin", adminPw_.c_str(), 1);
    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        EXPECT_EQ(slaveColumn(*c, "Connect_Retry"), "2");
        EXPECT_EQ(value(*c, "select variable_value from information_schema.global_status where "
                            "variable_name = 'SLAVE_HEARTBEAT_PERIOD'"),
                  "2.000");
    }
    EXPECT_EQ(slaveColumn(adminPeer_, "Master_Host"), self_);
    EXPECT_EQ(slaveColumn(adminSelf_, "Master_Host"), peer_);
    expectTlsReplica(adminPeer_, "a replica set up without TLS");
    expectTlsReplica(adminSelf_, "a new replica");
    EXPECT_EQ(value(adminSelf_, "select @@global.read_only"), "0");
    EXPECT_EQ(value(adminPeer_, "select @@global.read_only"), "1");
    expectReplicates(dbSelf_, adminPeer_, 11, "self");
    expectReadOnlyForTheApplication(dbPeer_, 12);
    // What the peer wrote while it was writable reaches this side.
    run(adminPeer_, "insert into replication_probe values (13, 'peer')");
    EXPECT_TRUE(eventually(adminSelf_, "select origin from replication_probe where id = 13", "peer"));

    SqlFunctiond::DatabaseSnapshot here, there;
    for (int i = 0; i < 100; ++i) {
        here = dbSelf_.readDatabaseSnapshot("127.0.0.1", "wexladmin", adminPw_.c_str(), true);
        there = dbSelf_.readDatabaseSnapshot(peer_.c_str(), "wexladmin", adminPw_.c_str(), true);
        if (here.transactions == there.transactions) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(here.transactions, there.transactions);
    EXPECT_NE(here.transactions.find("1-"), std::string::npos) << here.transactions;
    EXPECT_NE(here.transactions.find("2-"), std::string::npos) << here.transactions;
    ASSERT_EQ(here.checksums.count("replication_probe"), 1u);
    for (const auto& table : here.checksums) EXPECT_EQ(there.checksums[table.first], table.second) << table.first;

    run(adminPeer_, "set session sql_log_bin = 0");
    run(adminPeer_, "update replication_probe set origin = 'changed' where id = 13");
    run(adminPeer_, "update user set status = 1, last_login = now(), login_failed_counter = 3");
    run(adminPeer_, "insert into omc_registration (id, host, app_type, user_id) values (9001, '192.0.2.9', 6, 1)");
    run(adminPeer_, "set session sql_log_bin = 1");
    there = dbSelf_.readDatabaseSnapshot(peer_.c_str(), "wexladmin", adminPw_.c_str(), true);
    EXPECT_EQ(here.transactions, there.transactions);
    for (const auto& table : here.checksums)
        EXPECT_EQ(there.checksums[table.first] != table.second, table.first == "replication_probe") << table.first;

    // Each host records the schema changes its own run applied, at its own
    // time (and a release may reword a change's description): the record
    // agrees by change and version. A version that differs is a difference,
    // and so is a column only one side's table has, though the table is empty.
    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        run(*c, "set session sql_log_bin = 0");
        run(*c, "create table if not exists replication_shape (id int primary key)");
        run(*c, "replace into schema_migrations values (9999, '2.3.0', 'probe change', '2026-01-01 00:00:00')");
        run(*c, "set session sql_log_bin = 1");
    }
    run(adminPeer_, "set session sql_log_bin = 0");
    run(adminPeer_, "update schema_migrations set applied_at = '2026-02-02 02:02:02', description = 'probe change, "
                    "reworded' where migration_id = 9999");
    here = dbSelf_.readDatabaseSnapshot("127.0.0.1", "wexladmin", adminPw_.c_str(), true);
    there = dbSelf_.readDatabaseSnapshot(peer_.c_str(), "wexladmin", adminPw_.c_str(), true);
    ASSERT_EQ(here.checksums.count("schema_migrations"), 1u);
    EXPECT_EQ(here.checksums["schema_migrations"], there.checksums["schema_migrations"]);
    ASSERT_EQ(here.definitions.count("replication_shape"), 1u);
    EXPECT_EQ(here.definitions, there.definitions);
    run(adminPeer_, "update schema_migrations set version = '2.2.9' where migration_id = 9999");
    run(adminPeer_, "alter table replication_shape add column extra int null");
    run(adminPeer_, "set session sql_log_bin = 1");
    there = dbSelf_.readDatabaseSnapshot(peer_.c_str(), "wexladmin", adminPw_.c_str(), true);
    EXPECT_NE(here.checksums["schema_migrations"], there.checksums["schema_migrations"]);
    // The rows' figures of an empty table cannot tell; its columns' can.
    EXPECT_EQ(here.checksums["replication_shape"], there.checksums["replication_shape"]);
    for (const auto& table : here.definitions)
        EXPECT_EQ(there.definitions[table.first] != table.second, table.first == "replication_shape") << table.first;

    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        run(*c, "stop slave");
        run(*c, "reset slave all");
        run(*c, "set global read_only = 0");
        run(*c, "set global gtid_domain_id = 0");
        run(*c, "set session sql_log_bin = 0");
        run(*c, "delete from omc_registration");
        run(*c, "update user set status = 2, login_failed_counter = 0");
        run(*c, "drop table if exists replication_shape");
        run(*c, "delete from schema_migrations where migration_id = 9999");
        run(*c, "set session sql_log_bin = 1");
    }
}

// Both servers active (a partition, or the moment before the rule settles
// it): each records its own sessions with keys of its own (socket numbers,
// bridges), which the other may use too, and each empties them when it turns
// active. Neither stops the other's replica: those live tables stay each
// server's own, and what else both write keeps reaching the other. A replica
// that did not leave them out (set up before) is made to.
TEST_F(ReplicationPair, BothActiveKeepTheirOwnSessionRowsAndReplicationRuns)
{
    replicateFromNothing();
    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        run(*c, "set global replicate_ignore_table = ''");
        run(*c, "set session sql_log_bin = 0");
        run(*c, "delete from omc_registration");
        run(*c, "delete from wexl_conference");
        run(*c, "set session sql_log_bin = 1");
    }
    in_addr selfAddress = address(self_);
    in_addr peerAddress = address(peer_);
    dbSelf_.StartSlave(peerAddress, "127.0.0.1", "wexladmin", adminPw_.c_str(), 0);
    dbPeer_.StartSlave(selfAddress, peer_.c_str(), "wexladmin", adminPw_.c_str(), 0);
    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_})
        EXPECT_TRUE(wexldb::filtersOwnSessions(slaveColumn(*c, "Replicate_Ignore_Table")))
            << slaveColumn(*c, "Replicate_Ignore_Table");

    // A row each side had before, then the same keys written on both sides,
    // and each side's reset of its live tables.
    expectReplicates(dbSelf_, adminPeer_, 31, "self");
    expectReplicates(dbPeer_, adminSelf_, 32, "peer");
    const char* sessionRows[] = {
        "insert into omc_registration (id, host, app_type, user_id) values (60, '192.0.2.60', 6, 1)",
        "insert into wexl_conference (bridge_id, conf_name, start_time) values (7, 'conference 7', now())",
        "update omc_registration set session_id = 5 where id = 60",
        "delete from omc_registration",
        "insert into omc_registration (id, host, app_type, user_id) values (60, '192.0.2.61', 6, 1)",
        "delete from wexl_conference",
    };
    for (const char* sql : sessionRows)
        for (SqlFunctiond* side : {&dbSelf_, &dbPeer_}) side->connection().query(sql).exec();
    expectReplicates(dbSelf_, adminPeer_, 33, "self");
    expectReplicates(dbPeer_, adminSelf_, 34, "peer");
    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        EXPECT_EQ(slaveColumn(*c, "Slave_SQL_Running"), "Yes") << slaveColumn(*c, "Last_SQL_Error");
        EXPECT_EQ(value(*c, "select host from omc_registration where id = 60"), "192.0.2.61");
    }

    for (mysqlpp::Connection* c : {&adminSelf_, &adminPeer_}) {
        run(*c, "stop slave");
        run(*c, "reset slave all");
        run(*c, "set global gtid_domain_id = 0");
        run(*c, "set session sql_log_bin = 0");
        run(*c, "delete from omc_registration");
        run(*c, "set session sql_log_bin = 1");
    }
}

// A replica that already follows the peer but without TLS (set up by hand or
// by an older installation), with the default or the short timing: it is
// made TLS with the pair's authority and keeps its source and position.
TEST_F(ReplicationPair, AReplicaOfThePeerWithoutTlsIsMadeTlsAndKeepsItsPosition)
{
    dbSelf_.StopSlave("127.0.0.1", "wexladmin", adminPw_.c_str());
    in_addr selfAddress = address(self_);
    int id = 20;
    for (const char* retry : {"60", "2"}) {
        run(adminPeer_, "stop slave");
        run(adminPeer_, "reset slave all");
        run(adminPeer_, "change master to master_host='" + self_ + "', master_user='replicuser', master_password=" +
                            quoted(adminPeer_, kReplicationPassword) +
                            ", master_use_gtid=slave_pos, master_heartbeat_period=2, master_ssl=0, "
                            "master_ssl_ca='', master_ssl_verify_server_cert=0, master_connect_retry=" +
                            retry);
        ASSERT_EQ(slaveColumn(adminPeer_, "Master_SSL_Allowed"), "No") << retry;
        // (The source lets the replication account in by TLS only: the
        // plain replica never got in.)
        const std::string position = value(adminPeer_, "select @@global.gtid_slave_pos");

        dbPeer_.StartSlave(selfAddress, peer_.c_str(), "wexladmin", adminPw_.c_str());
        const std::string when = std::string("connect retry ") + retry;
        EXPECT_EQ(slaveColumn(adminPeer_, "Master_Host"), self_) << when;
        EXPECT_EQ(slaveColumn(adminPeer_, "Connect_Retry"), "2") << when;
        expectTlsReplica(adminPeer_, when);
        EXPECT_EQ(value(adminPeer_, "select @@global.gtid_slave_pos"), position) << when;
        expectReplicates(dbSelf_, adminPeer_, ++id, "tls");
    }
    run(adminPeer_, "stop slave");
    run(adminPeer_, "reset slave all");
    run(adminPeer_, "set global read_only = 0");
}

// Every connection to another host's database is TLS and accepts only a
// certificate of the pair's authority for the address it connects to; no
// certificate authority means no connection at all (never plain text). A
// connection on this host stays as it was.
TEST_F(ReplicationPair, PeerConnectionsAcceptOnlyThePairsCertificateForTheirAddress)
{
    // A connection on this host (here through the socket) stays plain.
    EXPECT_TRUE(sslCipher(adminSelf_).empty());

    const std::string pairRoot = env("FELDRUND_ROOT");
    ASSERT_FALSE(pairRoot.empty());
    const std::string scratch = pairRoot + "/../tls-cases";
    const std::string stranger = scratch + "/stranger";
    ASSERT_FALSE(pairsupport::makeStrangerCa(scratch + "/stranger-ca").empty());
    ASSERT_TRUE(pairsupport::installPairCa(stranger));
    testfs::writeFile(stranger + wexldb::kPairCaFile, testfs::content(scratch + "/stranger-ca/ca.pem"));
    // The peer's database answers at a second address, which its
    // certificate does not name.
    const std::string unnamed = "10.213.77.12";
    const std::vector<std::string> peerLoopback = {"ip", "-n", pairsupport::peerNamespace(), "addr"};
    std::vector<std::string> add = peerLoopback, del = peerLoopback;
    for (const char* word : {"add", "10.213.77.12/32", "dev", "lo"}) add.push_back(word);
    for (const char* word : {"del", "10.213.77.12/32", "dev", "lo"}) del.push_back(word);
    ASSERT_EQ(testproc::runToEnd(add, scratch + "/ip.log"), 0);

    struct Case {
        const char* what;
        std::string root;
        std::string host;
        bool accepted;
    };
    const Case cases[] = {
        {"the pair's authority, the peer's address", pairRoot, peer_, true},
        {"an address the certificate does not name", pairRoot, unnamed, false},
        {"an authority of no pair", stranger, peer_, false},
        {"no authority at all", scratch + "/empty", peer_, false},
    };
    for (const Case& c : cases) {
        setenv("FELDRUND_ROOT", c.root.c_str(), 1);
        mysqlpp::Connection connection(true);
        try {
            wexldb::connectPinned(connection, "wexl", c.host, "wexladmin", adminPw_);
            EXPECT_TRUE(c.accepted) << c.what;
            EXPECT_FALSE(sslCipher(connection).empty()) << c.what;
        } catch (const mysqlpp::Exception& e) {
            EXPECT_FALSE(c.accepted) << c.what << ": " << e.what();
            EXPECT_FALSE(connection.connected()) << c.what;
        }
    }
    setenv("FELDRUND_ROOT", pairRoot.c_str(), 1);
    testproc::runToEnd(del, scratch + "/ip.log");

    // The replica checks its source the same way: with an authority of no
    // pair it does not connect.
    run(adminSelf_, "stop slave");
    run(adminSelf_, "reset slave all");
    run(adminSelf_, "change master to master_host='" + peer_ + "', master_user='replicuser', master_password=" +
                        quoted(adminSelf_, kReplicationPassword) +
                        ", master_use_gtid=slave_pos, master_connect_retry=2, master_ssl=1, master_ssl_ca=" +
                        quoted(adminSelf_, scratch + "/stranger-ca/ca.pem") + ", master_ssl_verify_server_cert=1");
    run(adminSelf_, "start slave");
    for (int i = 0; i < 200 && slaveColumn(adminSelf_, "Last_IO_Errno") == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(slaveColumn(adminSelf_, "Slave_IO_Running"), "Yes");
    EXPECT_EQ(slaveColumn(adminSelf_, "Last_IO_Errno"), "2026") << slaveColumn(adminSelf_, "Last_IO_Error");
    run(adminSelf_, "stop slave");
    run(adminSelf_, "reset slave all");
}

TEST_F(ReplicationPair, AnUnreachableHostIsAConnectErrorWithItsNumberAndText)
{
    try {
        dbSelf_.StopStartReadOnly("10.213.77.99", "wexladmin", adminPw_.c_str(), 1);
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_TRUE(e.getCode() == 2002 || e.getCode() == 2003) << e.getCode() << " " << e.getText();
        EXPECT_NE(e.getText().find("10.213.77.99"), std::string::npos) << e.getText();
    }
}

}  // namespace
