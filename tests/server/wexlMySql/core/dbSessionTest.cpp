#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dbSession.h"
#include "testDatabase.h"

namespace {

std::string scalar(mysqlpp::Connection& c, const char* sql)
{
    mysqlpp::Query q = c.query(sql);
    mysqlpp::StoreQueryResult rows = q.store();
    return rows.empty() ? std::string("<no row>") : std::string(rows[0][0].c_str());
}

TEST(DbSession, EveryConnectionPinsItsSessionSettings)
{
    mysqlpp::Connection c(true);
    testdb::connect(c);
    EXPECT_EQ(scalar(c, "select @@session.sql_mode"), "NO_ENGINE_SUBSTITUTION");
    EXPECT_EQ(scalar(c, "select @@session.time_zone"), "+00:00");
    EXPECT_EQ(scalar(c, "select @@character_set_client"), "utf8mb4");
    EXPECT_EQ(scalar(c, "select @@character_set_connection"), "utf8mb4");
    EXPECT_EQ(scalar(c, "select database()"), "wexl");
    // The zero date can be written and reads back as Unix time 0.
    EXPECT_EQ(scalar(c, "select ifnull(unix_timestamp(cast('0000-00-00 00:00:00' as datetime)),0)"), "0");
    EXPECT_EQ(scalar(c, "select unix_timestamp('1970-01-02 00:00:00')"), "86400") << "UTC session";
}

TEST(DbSession, AffectedRowsCountRowsChangedNotRowsFound)
{
    mysqlpp::Connection c(true);
    testdb::connect(c);  // the application account: rows only, no tables of its own
    mysqlpp::Query q = c.query();
    q.exec("delete from process_debug_priority where process_id = 990001");
    q.exec("insert into process_debug_priority (process_id, priority) values (990001, 5)");
    mysqlpp::SimpleResult same = q.execute("update process_debug_priority set priority = 5 where process_id = 990001");
    EXPECT_EQ(same.rows(), 0u);
    mysqlpp::SimpleResult changed =
        q.execute("update process_debug_priority set priority = 6 where process_id = 990001");
    EXPECT_EQ(changed.rows(), 1u);
    q.exec("delete from process_debug_priority where process_id = 990001");
}

TEST(DbSession, EscapingUsesTheConnectionsCharacterSet)
{
    mysqlpp::Connection c(true);
    testdb::connect(c);
    mysqlpp::Query q = c.query();
    const std::string hostile = "x' or '1'='1";
    q << "select " << mysqlpp::quote << hostile;
    EXPECT_EQ(std::string(q.store()[0][0].c_str()), hostile);
}

// Only a host reached without leaving this machine keeps a plain connection;
// any other is TLS with the pair's certificate authority.
TEST(DbSession, OnlyThisMachinesHostsAreLocal)
{
    const struct {
        const char* host;
        bool local;
    } cases[] = {
        {"", true},           {"localhost", true},        {"127.0.0.1", true},     {"127.0.1.1", true},
        {"::1", true},        {"/run/mysqld/mysqld.sock", true}, {"10.0.0.1", false},        {"128.0.0.1", false},    {"126.255.255.255", false},
        {"peer-host", false}, {"127.0.0.1.example", false}, {"0.0.0.0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wexldb::isLocalHost(c.host), c.local) << "'" << c.host << "'";
}

// Without the pair's certificate authority under the file root, a
// connection to another host is refused before anything is sent (here an
// address that never answers): no plain text instead.
TEST(DbSession, AnotherHostWithoutTheCertificateAuthorityIsRefusedAtOnce)
{
    char folder[] = "/tmp/feldrund-noca.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* before = std::getenv("FELDRUND_ROOT");
    const std::string kept = before ? before : "";
    setenv("FELDRUND_ROOT", folder, 1);
    mysqlpp::Connection c(true);
    try {
        wexldb::connectPinned(c, wexldb::kDatabaseName, "192.0.2.1", wexldb::kAdministrationUser, "any");
        ADD_FAILURE() << "connected without a certificate authority";
    } catch (const mysqlpp::ConnectionFailed& e) {
        EXPECT_NE(std::string(e.what()).find("certificate authority " + std::string(folder) + wexldb::kPairCaFile),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(c.connected());
    if (before) setenv("FELDRUND_ROOT", kept.c_str(), 1);
    else unsetenv("FELDRUND_ROOT");
    rmdir(folder);
}

TEST(DbSession, PortZeroFollowsTheEnvironment)
{
    // The system's own default port is 0: libmariadb takes MYSQL_TCP_PORT.
    ASSERT_EQ(std::getenv("MYSQL_TCP_PORT"), std::to_string(testdb::settings().port));
    mysqlpp::Connection c(true);
    wexldb::connectPinned(c, wexldb::kDatabaseName, wexldb::kDatabaseHost, wexldb::kApplicationUser,
                          testdb::settings().wexlPassword);
    EXPECT_EQ(scalar(c, "select @@port"), std::to_string(testdb::settings().port));
}

// A loopback port that refuses connections at once: bound, never listening,
// and held for the test so that nothing else takes it.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    unsigned int port() const { return port_; }

private:
    int fd_ = -1;
    unsigned int port_ = 0;
};

// Each failed attempt releases what the client library set up for it (a
// leak checker run of this test shows any that stays), and the object stays
// usable: the next good attempt gives a pinned session.
TEST(DbSession, FailedConnectsLeaveTheObjectReusable)
{
    RefusingPort refusing;
    mysqlpp::Connection c(true);
    for (int i = 0; i < 100; ++i) {
        EXPECT_THROW(wexldb::connectPinned(c, wexldb::kDatabaseName, wexldb::kDatabaseHost,
                                           wexldb::kApplicationUser, "any", refusing.port()),
                     mysqlpp::ConnectionFailed);
        ASSERT_FALSE(c.connected());
    }
    // Refused by the server itself, after the handshake.
    EXPECT_THROW(wexldb::connectPinned(c, wexldb::kDatabaseName, wexldb::kDatabaseHost, wexldb::kApplicationUser,
                                       "not-the-password", testdb::settings().port),
                 mysqlpp::ConnectionFailed);
    ASSERT_FALSE(c.connected());

    testdb::connect(c);
    EXPECT_EQ(scalar(c, "select @@session.time_zone"), "+00:00");
    EXPECT_EQ(scalar(c, "select @@character_set_client"), "utf8mb4");
}

struct AccountCase {
    const char* user;
    const char* probe;
    bool allowed;
    friend void PrintTo(const AccountCase& c, std::ostream* os) { *os << c.user << ": " << c.probe; }
};
class Accounts : public ::testing::TestWithParam<AccountCase> {};

// The application account reads and writes the rows of wexl.* and nothing
// else (no tables made or changed, no routines, triggers or events), so
// read_only protects a standby; the administration account may control
// replication, but neither writes files, reads or makes accounts, grants,
// nor sets what needs SUPER.
TEST_P(Accounts, RightsMatchTheirRole)
{
    const AccountCase a = GetParam();
    mysqlpp::Connection c(true);
    testdb::connect(c, a.user);
    mysqlpp::Query q = c.query();
    if (a.allowed)
        EXPECT_NO_THROW(q.exec(a.probe)) << a.user << ": " << a.probe;
    else
        EXPECT_THROW(q.exec(a.probe), mysqlpp::BadQuery) << a.user << ": " << a.probe;
}
INSTANTIATE_TEST_SUITE_P(
    Roles, Accounts,
    ::testing::Values(AccountCase{"wexl", "select count(*) from wexl.user", true},
                      AccountCase{"wexl", "update wexl.user set user_name = user_name where 0", true},
                      AccountCase{"wexl", "delete from wexl.process_debug_priority where 0", true},
                      AccountCase{"wexl", "create temporary table wexl.t1 (a int)", false},
                      AccountCase{"wexl", "create table wexl.t2 (a int)", false},
                      AccountCase{"wexl", "alter table wexl.user comment 'x'", false},
                      AccountCase{"wexl", "drop table wexl.process_debug_priority", false},
                      AccountCase{"wexl", "truncate table wexl.process_debug_priority", false},
                      AccountCase{"wexl", "create procedure wexl.p1() select 1", false},
                      AccountCase{"wexl", "create event wexl.e1 on schedule every 1 day do select 1", false},
                      AccountCase{"wexl", "create trigger wexl.t3 before insert on wexl.process_debug_priority "
                                          "for each row set new.priority = 1", false},
                      AccountCase{"wexl", "select count(*) from mysql.user", false},
                      AccountCase{"wexl", "set global read_only = 0", false},
                      AccountCase{"wexladmin", "set global read_only = 0", true},
                      AccountCase{"wexladmin", "show slave status", true},
                      AccountCase{"wexladmin", "show master status", true},
                      AccountCase{"wexladmin", "stop slave", true},
                      AccountCase{"wexladmin", "set global gtid_slave_pos = @@global.gtid_slave_pos", true},
                      AccountCase{"wexladmin", "select 1 into dumpfile '/tmp/feldrund-dumpfile-probe'", false},
                      AccountCase{"wexladmin", "select count(*) from mysql.user", false},
                      AccountCase{"wexladmin", "create user 'probe'@'localhost'", false},
                      AccountCase{"wexladmin", "grant select on wexl.* to 'wexl'@'localhost'", false},
                      AccountCase{"wexladmin", "set global auto_increment_offset = 1", false},
                      AccountCase{"wexl", "select 1 into dumpfile '/tmp/feldrund-dumpfile-probe'", false}));

// Where the server may write files at all: only its own folder
// (secure_file_priv), even for root, who holds FILE.
struct DumpfileCase {
    bool inside;
    bool written;
};
class Dumpfile : public ::testing::TestWithParam<DumpfileCase> {};

TEST_P(Dumpfile, OnlyTheServersOwnFolderTakesAFile)
{
    const DumpfileCase d = GetParam();
    const char* work = std::getenv("FELDRUND_TEST_WORK");
    ASSERT_NE(work, nullptr) << "run through scripts/test";
    const std::string name = "feldrund-dumpfile-" + std::to_string(getpid());
    const std::string path = d.inside ? std::string(work) + "/db/files/" + name : "/tmp/" + name;
    unlink(path.c_str());
    mysqlpp::Connection root(true);
    root.connect(nullptr, testdb::settings().socket.c_str(), "root", "");
    mysqlpp::Query q = root.query();
    q << "select 'planted' into dumpfile " << mysqlpp::quote << path;
    if (d.written) {
        EXPECT_NO_THROW(q.exec());
    } else {
        EXPECT_THROW(q.exec(), mysqlpp::BadQuery);
        EXPECT_EQ(root.errnum(), 1290u) << root.error();  // --secure-file-priv
    }
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, d.written) << path;
    unlink(path.c_str());
}
INSTANTIATE_TEST_SUITE_P(Folders, Dumpfile,
                         ::testing::Values(DumpfileCase{true, true}, DumpfileCase{false, false}));

// The replica's filter as the database shows it back: its own order, the
// tables each once; anything else is set again.
TEST(OwnSessionFilter, IsRecognisedInAnyOrderAndOnlyWhole)
{
    const std::string set = wexldb::ownSessionFilter();
    EXPECT_TRUE(wexldb::filtersOwnSessions(set));
    std::vector<std::string> names;
    for (size_t start = 0, comma; start < set.size(); start = comma + 1) {
        comma = set.find(',', start);
        if (comma == std::string::npos) comma = set.size();
        names.push_back(set.substr(start, comma - start));
    }
    ASSERT_GE(names.size(), 2u);
    std::string reversed;
    for (auto it = names.rbegin(); it != names.rend(); ++it) reversed += (reversed.empty() ? "" : ",") + *it;
    EXPECT_TRUE(wexldb::filtersOwnSessions(reversed));
    EXPECT_FALSE(wexldb::filtersOwnSessions(""));
    EXPECT_FALSE(wexldb::filtersOwnSessions(set.substr(set.find(',') + 1)));  // one missing
    EXPECT_FALSE(wexldb::filtersOwnSessions(set + ",wexl.user"));             // one more
    EXPECT_FALSE(wexldb::filtersOwnSessions(set + "," + names.front()));     // one twice
}

}  // namespace
