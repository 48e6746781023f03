// The replication watch of a pair after this side's MariaDB restarts: the
// restart forgets read_only and leaves the replica stopped (skip_slave_start,
// as scripts/run and scripts/lib/pair.sh start it). Runs inside the first of
// two network namespaces (scripts/lib/pair.sh), whose MariaDB the test stops
// and starts again with pair.sh's options.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "accountPasswords.h"
#include "dbSession.h"
#include "pairSupport.h"
#include "replicationWatch.h"

namespace {

using pairsupport::env;
using pairsupport::kAdminPassword;

// Log lines are copied to standard error, where the tests read them.
const bool g_foreground = setenv("FELDRUND_FOREGROUND", "1", 1) == 0;

// googletest takes ownership of the registered environment and deletes it itself, so nothing here
// may delete it. Registering during static initialisation puts it in place before the tests run.
const ::testing::Environment* const g_adminPassword =
    ::testing::AddGlobalTestEnvironment(new pairsupport::AdminPassword);

// Counts matches that do not overlap, since each search resumes behind the last match: "aa" is
// found twice in "aaaa". The part must not be empty, or the search would never advance.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

struct RestartCase {
    const char* name;
    // 1 is the active side, which wants read_only 0; 0 is the standby, which wants read_only 1.
    uint8_t siteMode;
    const char* readOnly;  // the role's flag
    bool flagSaid;         // the restart left the flag otherwise
    // googletest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }
};

class WatchAfterRestart : public ::testing::TestWithParam<RestartCase> {
protected:
    void SetUp() override
    {
        self_ = env("FELDRUND_PAIR_SELF");
        peer_ = env("FELDRUND_PAIR_PEER");
        socket_ = env("FELDRUND_PAIR_SELF_SOCKET");
        // A fatal failure here skips the test body but not TearDown, which therefore checks that
        // admin_ was connected at all.
        ASSERT_FALSE(self_.empty()) << "run through scripts/lib/pair.sh";
        connectRoot();
        pairsupport::resetReplication(admin_);

        CconfServerData& s = common_.confServerData;
        s.databaseName = "wexl";
        s.databaseAddress = "127.0.0.1";
        s.databaseUser = "wexl";
        s.databasePassword = env("FELDRUND_TEST_WEXL_PASSWORD");
        s.ownIp = inet_addr(self_.c_str());
        accountpw::hold(common_, accountpw::Account::Administration, kAdminPassword);
        accountpw::hold(common_, accountpw::Account::Replication, env("FELDRUND_TEST_REPLIC_PASSWORD"));
        db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", s.databasePassword.c_str());
        pairsupport::storeActiveVersion(db_, admin_, self_, peer_);
        ASSERT_EQ(db_.FillActiveSystemParameters(common_.systemParameters), 0);
    }
    void TearDown() override
    {
        if (admin_.connected()) pairsupport::resetReplication(admin_);
    }

    void connectRoot()
    {
        wexldb::connectPinned(admin_, "wexl", socket_, "root", "");
        // Keeps this connection's statements out of the binary log, so that they do not replicate
        // to the peer. The setting belongs to the session, so each new connection has to make it
        // again.
        admin_.query("set session sql_log_bin = 0").exec();
    }
    // First column of the first row; both no row and NULL come back as "".
    std::string value(const std::string& sql)
    {
        mysqlpp::StoreQueryResult r = admin_.query(sql).store();
        return r.empty() || r[0][0].is_null() ? "" : std::string(r[0][0].c_str());
    }
    // Gives "" when no replica is configured, so a "No" from a thread's column also shows that the
    // replica's configuration is still there.
    std::string replicaField(const char* name)
    {
        mysqlpp::StoreQueryResult r = admin_.query("show slave status").store();
        return r.empty() ? "" : std::string(r[0][name].c_str());
    }
    // Stops this side's MariaDB and starts it again as scripts/lib/pair.sh did.
    bool restartDatabase()
    {
        admin_.disconnect();
        const std::string dir = socket_.substr(0, socket_.rfind('/'));
        // The steps are joined with &&, so a failure to load the library, stop or start gives a
        // nonzero status and the function returns false. The options are passed again because a
        // server does not remember its command line; --skip-slave-start is what leaves the replica
        // stopped for the watch to find.
        const std::string script = std::string(". '") + FELDRUND_SOURCE_DIR + "/scripts/lib/mariadb.sh' && mdb_stop '" +
                                   dir + "' && MDB_BIND_ADDRESS=0.0.0.0 mdb_start '" + dir +
                                   "' 3306 --server-id=1 --log-bin='" + dir + "/binlog' --relay-log='" + dir +
                                   "/relay' --skip-slave-start --ssl-ca='" + env("FELDRUND_PAIR_TLS_CA") +
                                   "' --ssl-cert='" + dir + "/tls/server.pem' --ssl-key='" + dir + "/tls/server.key'";
        const std::string command = "bash -c \"" + script + "\" >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return false;
        connectRoot();
        return true;
    }

    CCommonData common_;
    // Takes the address of common_, which must stay declared before it.
    SqlFunctiond db_{&common_};
    // true makes mysql++ throw on errors, so a failed query ends the test instead of passing as an
    // empty result.
    mysqlpp::Connection admin_{true};
    std::string self_, peer_, socket_;
};

TEST_P(WatchAfterRestart, SetsTheRolesFlagAndReplicaBackAndSaysSoOnce)
{
    const RestartCase c = GetParam();
    common_.confServerData.siteMode = c.siteMode;
    in_addr peer{};
    peer.s_addr = inet_addr(peer_.c_str());
    // The last argument is the read_only flag of the role: 0 for site mode 1, otherwise 1. The
    // next assertion confirms it took effect before the restart wipes it.
    db_.StartSlave(peer, "127.0.0.1", "wexladmin", kAdminPassword, c.siteMode == 1 ? 0 : 1);
    ASSERT_EQ(value("select @@global.read_only"), c.readOnly);

    CreplicationWatch watch(common_);
    watch.check(db_);  // as the role wants it
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));
    ASSERT_TRUE(restartDatabase());
    ASSERT_EQ(value("select @@global.read_only"), "0") << "a restart forgets the flag";
    ASSERT_EQ(replicaField("Slave_SQL_Running"), "No") << "and starts no replica";

    ::testing::internal::CaptureStderr();
    // More passes than the repair needs: the later ones would repeat a line that is not said just
    // once.
    for (int check = 0; check < 3; ++check) {
        watch.check(db_);
        std::this_thread::sleep_for(std::chrono::milliseconds(3100));  // the watch's own gap
    }
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(value("select @@global.read_only"), c.readOnly) << log;
    EXPECT_EQ(replicaField("Master_Host"), peer_);
    EXPECT_EQ(replicaField("Slave_SQL_Running"), "Yes") << log;
    // Only "No" is wrong here: the thread that reads from the peer may still be connecting, while
    // the SQL thread works locally and must already run.
    EXPECT_NE(replicaField("Slave_IO_Running"), "No") << log;
    EXPECT_EQ(occurrences(log, "replication from " + peer_ + " was stopped since the database restarted: started again"),
              1u)
        << log;
    // After the restart the flag is 0. The standby wants 1, so one line reports the correction;
    // the active side already has its 0, so none appears.
    EXPECT_EQ(occurrences(log, "server was "), c.flagSaid ? 1u : 0u) << log;
    // The colon matters: the expected line says "was stopped since" and must not match.
    EXPECT_EQ(log.find(" stopped: "), std::string::npos) << "no fault line: " << log;
    EXPECT_EQ(watch.lastFault(), "");
}
// The case's name becomes the test's suffix, so it has to be unique and made of characters
// googletest accepts in a name.
INSTANTIATE_TEST_SUITE_P(Roles, WatchAfterRestart,
                         ::testing::Values(RestartCase{"Standby", 0, "1", true}, RestartCase{"Active", 1, "0", false}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return std::string(info.param.name); });

}  // namespace
