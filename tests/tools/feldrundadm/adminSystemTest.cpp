// Password changes and the NTP configuration through the real program, run
// by privateEtc.sh: /etc is a private copy holding fixture passwd, shadow and
// NTP files, and /usr/sbin/service records its calls in /etc/service-calls.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mysql++.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "admRunner.h"
#include "aesHelpers.h"
#include "dbSession.h"
#include "environment.h"
#include "testDatabase.h"
#include "toolRun.h"
#include "vaultFile.h"

using tooltest::adm;
using tooltest::env;
using tooltest::slurp;

namespace {

// Quote, double quote, dollar, backslash and backtick: what a shell would change.
constexpr const char* kNewPassword = "Aa1'\"$\\`x";

void write(const std::string& path, const std::string& content, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    chmod(path.c_str(), mode);
}

bool canLogIn(const std::string& user, const std::string& password)
{
    mysqlpp::Connection connection(false);
    // No database: the replication account has rights on none. A refused
    // attempt releases the client library's handle.
    wexldb::connectPinned(connection, "", "127.0.0.1", user, password);
    return connection.connected();
}

// The vault row's password, through the server's own reader.
std::string vaultRow(const std::string& user, int type)
{
    CCommonData common;
    common.secrets.load();
    SqlFunctiond db(&common);
    db.OpenDBConnection("wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD").c_str());
    char password[16] = {};
    db.GetVaultPassword(user.c_str(), type, password);
    return password;
}

std::string vaultFilePassword()
{
    CCommonData common;
    common.secrets.load();
    std::string password;
    readVaultFile(common.secrets, password);
    return password;
}

// Sets a database account's password back (as MariaDB's root).
void resetAccount(const std::string& user, const std::string& password)
{
    testdb::setAccountPassword(env("FELDRUND_TEST_DB_SOCKET"), user, password);
}

// The vault table as MariaDB's root through the socket: it reads and writes
// whatever password the administration account has at the time.
class RootVault {
public:
    RootVault()
    {
        m_common.secrets.load();
        m_db.OpenDBConnection("wexl", env("FELDRUND_TEST_DB_SOCKET").c_str(), "root", "");
    }
    std::string get(const std::string& user)
    {
        char password[16] = {};
        m_db.GetVaultPassword(user.c_str(), 1, password);
        return password;
    }
    int set(const std::string& user, const std::string& password)
    {
        return m_db.SetVaultPassword(user.c_str(), 1, password.c_str());
    }

private:
    CCommonData m_common;
    SqlFunctiond m_db{&m_common};
};

// Where the binary log ends now (SHOW MASTER STATUS); an empty file when the
// database writes none.
struct BinlogEnd {
    std::string file;
    unsigned long long position = 0;
};

BinlogEnd binlogEnd()
{
    mysqlpp::Connection db(true);
    testdb::connectAsRoot(db);
    const mysqlpp::StoreQueryResult rows = db.query("show master status").store();
    if (rows.empty()) return {};
    return {rows[0]["File"].c_str(), std::strtoull(rows[0]["Position"].c_str(), nullptr, 10)};
}

// The Info text of every binary log event written since `from`, one a line:
// each statement as the peer's replica would read it.
std::string binlogSince(const BinlogEnd& from)
{
    mysqlpp::Connection db(true);
    testdb::connectAsRoot(db);
    std::string text;
    for (const mysqlpp::Row& log : db.query("show binary logs").store()) {
        const std::string file(log[0].data(), log[0].length());
        if (file < from.file) continue;
        mysqlpp::Query query = db.query();
        query << "show binlog events in " << mysqlpp::quote << file;
        if (file == from.file) query << " from " << from.position;
        for (const mysqlpp::Row& event : query.store())
            text += std::string(event["Info"].data(), event["Info"].length()) + "\n";
    }
    return text;
}

// Neither `password` (as typed, as a statement would quote it, as MariaDB
// hashes it) nor any account statement is in `events`.
void expectNoPasswordIn(const std::string& events, const std::string& password)
{
    mysqlpp::Connection db(true);
    testdb::connectAsRoot(db);
    mysqlpp::Query escaped = db.query();
    escaped << mysqlpp::escape << password;
    mysqlpp::Query hash = db.query();
    hash << "select PASSWORD(" << mysqlpp::quote << password << ")";
    for (const std::string& form : {password, escaped.str(), std::string(hash.store()[0][0].c_str())})
        EXPECT_EQ(events.find(form), std::string::npos) << "the binary log holds " << form << ":\n" << events;
    std::string lower = events;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("alter user"), std::string::npos) << events;
}

// The active version's two server sites for a test, this host's address for
// the main one, `peer` for the other; set back as they were when it ends.
class ServerSites {
public:
    explicit ServerSites(const std::string& peer)
    {
        testdb::connectAsRoot(m_db);
        m_saved = m_db.query("select site_id, sys_params_version, omc_server_ip from omc_server_sites").store();
        mysqlpp::Query main = m_db.query();
        main << "update omc_server_sites set omc_server_ip=" << mysqlpp::quote << admtest::hostAddress()
             << " where site_id=2000";
        main.execute();
        mysqlpp::Query other = m_db.query();
        other << "update omc_server_sites set omc_server_ip=" << mysqlpp::quote << peer << " where site_id=2001";
        other.execute();
    }
    ~ServerSites()
    {
        for (const mysqlpp::Row& row : m_saved) {
            mysqlpp::Query query = m_db.query();
            query << "update omc_server_sites set omc_server_ip=" << mysqlpp::quote << row[2]
                  << " where site_id=" << row[0] << " and sys_params_version=" << row[1];
            query.execute();
        }
    }

private:
    mysqlpp::Connection m_db{true};
    mysqlpp::StoreQueryResult m_saved;
};

// The line that tells the operator to run the same change on the peer host.
std::string peerNotice(const std::string& peer)
{
    return "IMPORTANT: the peer server's accounts keep the old password until the same command, with the same new "
           "password, is run on the peer host (" +
           peer + ")\n";
}

std::string md5Crypt(const char* password, const char* salt)
{
    return crypt(password, salt);
}

class AdminSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixtures overwrite /etc: only ever inside privateEtc.sh's namespace.
        if (env("FELDRUND_PRIVATE_ETC") != "1") GTEST_SKIP() << "needs privateEtc.sh";
        ASSERT_TRUE(tooltest::installVault(tree));
        std::string passwd = slurp("/etc/passwd"), kept;
        std::istringstream lines(passwd);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("wexl:", 0) != 0 && line.rfind("wexl2:", 0) != 0) kept += line + "\n";
        write("/etc/passwd", kept + "wexl:x:4242:4242::/home/wexl:/bin/sh\nwexl2:x:4243:4243::/home/wexl2:/bin/sh\n");
        const std::string yescrypt = crypt("Old-pw-1", crypt_gensalt("$y$", 0, nullptr, 0));
        ASSERT_EQ(yescrypt.rfind("$y$", 0), 0u);
        shadow = "root:*:19000:0:99999:7:::\nwexl:" + yescrypt + ":19000:0:99999:7:::\nwexl2:" +
                 md5Crypt("Other-pw-2", "$1$abcdefgh") + ":19000:0:99999:7:::\n";
        write("/etc/shadow", shadow, 0640);
    }

    TempTree tree;
    std::string shadow;
};

std::string hashOf(const std::string& content, const std::string& user)
{
    const size_t line = content.find("\n" + user + ":");
    const size_t start = (line == std::string::npos ? content.find(user + ":") : line + 1) + user.size() + 1;
    return content.substr(start, content.find(':', start) - start);
}

TEST_F(AdminSystem, WrongSystemPasswordChangesNothing)
{
    const auto outcome = adm(tree, {"sys_pass_update", "-uname", "wexl"}, "Wrong-pw-1\nNew-pw-9\nNew-pw-9\n");
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_EQ(slurp("/etc/shadow"), shadow);
    EXPECT_EQ(vaultRow("wexl", 2), tooltest::kSystemPassword);
}

// A user the system does not know is named once; there is no password to be
// wrong.
TEST_F(AdminSystem, AnUnknownSystemUserIsNamedAndNothingElseSaid)
{
    const auto outcome = adm(tree, {"sys_pass_update", "-uname", "nosuchuser"}, "Old-pw-1\nNew-pw-9\nNew-pw-9\n");
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("user-name: nosuchuser not found\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("password is wrong"), std::string::npos) << outcome.out;
    EXPECT_EQ(slurp("/etc/shadow"), shadow);
}

// The old password is checked whatever the entry's method (the system
// writes yescrypt); the new hash is MD5-crypt with a fresh 8-character salt.
struct SystemPasswordCase {
    const char* user;
    const char* current;
};

class SystemPassword : public AdminSystem, public ::testing::WithParamInterface<SystemPasswordCase> {};

TEST_P(SystemPassword, ReplacesOnlyThatHashByAnMd5CryptOne)
{
    const SystemPasswordCase& c = GetParam();
    const auto outcome =
        adm(tree, {"sys_pass_update", "-uname", c.user}, std::string(c.current) + "\nNew-pw-9\nNew-pw-9\n");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const std::string now = slurp("/etc/shadow");
    const std::string hash = hashOf(now, c.user);
    EXPECT_EQ(hash.rfind("$1$", 0), 0u) << hash;
    EXPECT_EQ(hash.size(), 34u) << hash;
    EXPECT_EQ(std::string(crypt("New-pw-9", hash.c_str())), hash);
    EXPECT_NE(hash, hashOf(shadow, c.user));
    std::string expected = shadow;
    const std::string old = hashOf(shadow, c.user);
    expected.replace(expected.find(old), old.size(), hash);
    EXPECT_EQ(now, expected);
    struct stat st;
    ASSERT_EQ(stat("/etc/shadow", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Entries, SystemPassword,
                         ::testing::Values(SystemPasswordCase{"wexl", "Old-pw-1"},
                                           SystemPasswordCase{"wexl2", "Other-pw-2"}),
                         [](const ::testing::TestParamInfo<SystemPasswordCase>& info) {
                             return std::string(info.param.user);
                         });

TEST_F(AdminSystem, TheSystemUsersVaultRowFollowsItsNewPassword)
{
    const auto outcome = adm(tree, {"sys_pass_update", "-uname", "wexl"}, "Old-pw-1\nNew-pw-9\nNew-pw-9\n");
    ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(vaultRow("wexl", 2), "New-pw-9");
}

TEST_F(AdminSystem, EndOfInputAtTheNewPasswordChangesNothing)
{
    const auto outcome = adm(tree, {"sys_pass_update", "-uname", "wexl2"}, "Other-pw-2\nabc1\n");
    EXPECT_EQ(outcome.status, 1) << outcome.out;
    EXPECT_NE(outcome.out.find("password minimum length is four characters."), std::string::npos);
    EXPECT_EQ(slurp("/etc/shadow"), shadow);
}

struct AccountCase {
    const char* user;
    const char* passwordVariable;
    const char* peer;  // the other server site's address; 0.0.0.0: none
};

class DatabasePassword : public AdminSystem, public ::testing::WithParamInterface<AccountCase> {};

// No password reaches the binary log, which the replication account reads:
// the peer's accounts change when the tool runs there. The vault row, which
// both servers read, does replicate.
TEST_P(DatabasePassword, NewPasswordWithShellCharactersLogsInAndIsInTheVault)
{
    const AccountCase& c = GetParam();
    if (admtest::hostAddress().empty()) GTEST_SKIP() << "the host name does not resolve";
    const ServerSites sites(c.peer);
    const std::string old = env(c.passwordVariable);
    const std::string input = old + "\nAb1-\nAb1+\n" + kNewPassword + "\n" + kNewPassword + "\n";
    const auto gtid = [] {
        mysqlpp::Connection db(true);
        wexldb::connectPinned(db, "", env("FELDRUND_TEST_DB_SOCKET"), "root", "");
        return std::string(db.query("select @@global.gtid_binlog_pos").store()[0][0].c_str());
    };
    const BinlogEnd mark = binlogEnd();
    ASSERT_FALSE(mark.file.empty()) << "the throwaway database writes no binary log";
    const std::string before = gtid();
    const auto outcome = adm(tree, {"db_pass_update", "-uname", c.user}, input);
    const bool admin = std::string(c.user) == "wexladmin";
    const bool local = std::string(c.user) == "wexl";
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const std::string events = binlogSince(mark);
    expectNoPasswordIn(events, kNewPassword);
    // The application account is each host's own, beside its own vault
    // file: nothing of its change replicates.
    if (local) EXPECT_EQ(gtid(), before) << "the change reached the binary log:\n" << events;
    else EXPECT_NE(events.find("vault"), std::string::npos) << "the vault row is not in the binary log:\n" << events;
    EXPECT_NE(outcome.out.find("New password validation failed."), std::string::npos);
    // After the success line, what a running server does with the new
    // password; no restart is asked for. Other tests' sessions as wexl may
    // stand for a running server, or none.
    const size_t done = outcome.out.find("Database user update process has been successfully completed.\n");
    ASSERT_NE(done, std::string::npos) << outcome.out;
    const std::string taken = outcome.out.substr(done);
    const std::string running = local ? "takes the new password from the vault file at its next connect"
                                      : "takes the new password from the vault at its next connect as wexladmin";
    if (std::string(c.user) == "replicuser")
        EXPECT_NE(taken.find("The peer server takes the new password from the vault when this database refuses its "
                             "replica's old one: no restart is needed."),
                  std::string::npos)
            << outcome.out;
    else
        EXPECT_TRUE(taken.find(running) != std::string::npos ||
                    taken.find("No server is connected to this database now: it takes the new password when it "
                               "starts.") != std::string::npos)
            << outcome.out;
    EXPECT_EQ(outcome.out.find("restart the server"), std::string::npos) << outcome.out;
    const bool pair = !local && std::string(c.peer) != "0.0.0.0";
    EXPECT_EQ(outcome.out.find(peerNotice(c.peer)) != std::string::npos, pair) << outcome.out;
    EXPECT_EQ(outcome.out.find("peer server's accounts") != std::string::npos, pair) << outcome.out;
    EXPECT_TRUE(canLogIn(c.user, kNewPassword));
    EXPECT_FALSE(canLogIn(c.user, old));
    if (local) {
        EXPECT_EQ(vaultFilePassword(), kNewPassword);
        struct stat st;
        ASSERT_EQ(stat(feldrundPath(kVaultFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
        if (admin) resetAccount("wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD"));
        EXPECT_EQ(vaultRow(c.user, 1), kNewPassword);
    }
    resetAccount(c.user, old);
    EXPECT_TRUE(canLogIn(c.user, old));
}

INSTANTIATE_TEST_SUITE_P(Accounts, DatabasePassword,
                         ::testing::Values(AccountCase{"replicuser", "FELDRUND_TEST_REPLIC_PASSWORD", "10.1.1.2"},
                                           AccountCase{"wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD", "0.0.0.0"},
                                           AccountCase{"wexl", "FELDRUND_TEST_WEXL_PASSWORD", "10.1.1.2"}),
                         [](const ::testing::TestParamInfo<AccountCase>& info) { return std::string(info.param.user); });

// The second host of a pair: the vault row, shared, already holds the new
// password the first host's tool set, while this host's account still has
// the old one. Either is taken for the current password; the same new
// password then reaches this host's account.
enum class Typed { VaultsNew, AccountsOld, Wrong };

struct SecondHostCase {
    const char* name;
    const char* user;
    const char* passwordVariable;
    Typed current;
    bool vaultWritable;  // false: a trigger refuses the vault row's write
    int status;
    const char* text;
    bool accountNew;  // the account has the new password afterwards (else its old one)
};

class DatabasePasswordSecondHost : public AdminSystem, public ::testing::WithParamInterface<SecondHostCase> {};

TEST_P(DatabasePasswordSecondHost, TakesTheVaultsOrTheAccountsPassword)
{
    const SecondHostCase& c = GetParam();
    if (admtest::hostAddress().empty()) GTEST_SKIP() << "the host name does not resolve";
    const std::string fresh = "Second-pw-7";
    const std::string old = env(c.passwordVariable);
    const ServerSites sites("10.1.1.2");
    // The account's and the vault row's first passwords back, whatever happens.
    struct Restore {
        std::string user, old;
        ~Restore()
        {
            mysqlpp::Connection db(true);
            testdb::connectAsRoot(db);
            db.query("drop trigger if exists vault_refused").execute();
            resetAccount(user, old);
            RootVault().set(user, old);
        }
    } restore{c.user, old};
    ASSERT_EQ(RootVault().set(c.user, fresh), 0);
    if (!c.vaultWritable) {
        mysqlpp::Connection db(true);
        testdb::connectAsRoot(db);
        db.query("create trigger vault_refused before insert on vault for each row "
                 "signal sqlstate '45000' set message_text = 'refused by the test'")
            .execute();
    }
    const std::string typed = c.current == Typed::VaultsNew     ? fresh
                              : c.current == Typed::AccountsOld ? old
                                                                : std::string("Wrong-pw-1");
    const BinlogEnd mark = binlogEnd();
    ASSERT_FALSE(mark.file.empty()) << "the throwaway database writes no binary log";

    const auto outcome = adm(tree, {"db_pass_update", "-uname", c.user}, typed + "\n" + fresh + "\n" + fresh + "\n");

    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.text), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find(peerNotice("10.1.1.2")) != std::string::npos, c.status == 0) << outcome.out;
    EXPECT_EQ(canLogIn(c.user, fresh), c.accountNew);
    EXPECT_EQ(canLogIn(c.user, old), !c.accountNew);
    EXPECT_EQ(RootVault().get(c.user), fresh);
    expectNoPasswordIn(binlogSince(mark), fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabasePasswordSecondHost,
    ::testing::Values(
        SecondHostCase{"AdminGivesTheVaultsNewPassword", "wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD", Typed::VaultsNew,
                       true, 0, "successfully completed", true},
        SecondHostCase{"AdminGivesItsAccountsOldPassword", "wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD",
                       Typed::AccountsOld, true, 0, "successfully completed", true},
        SecondHostCase{"AdminGivesAWrongPassword", "wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD", Typed::Wrong, true, 1,
                       "Password is wrong", false},
        SecondHostCase{"ReplicationGivesTheVaultsNewPassword", "replicuser", "FELDRUND_TEST_REPLIC_PASSWORD",
                       Typed::VaultsNew, true, 0, "successfully completed", true},
        SecondHostCase{"ReplicationGivesItsAccountsOldPassword", "replicuser", "FELDRUND_TEST_REPLIC_PASSWORD",
                       Typed::AccountsOld, true, 0, "successfully completed", true},
        SecondHostCase{"ReplicationGivesAWrongPassword", "replicuser", "FELDRUND_TEST_REPLIC_PASSWORD", Typed::Wrong,
                       true, 1, "Password is wrong", false},
        // The account gets back the password it had, not the typed one.
        SecondHostCase{"AnUnwritableVaultSetsTheAccountsOldPasswordBack", "wexladmin", "FELDRUND_TEST_ADMIN_PASSWORD",
                       Typed::VaultsNew, false, 1, "the vault cannot be written; the account keeps its old password",
                       false}),
    [](const ::testing::TestParamInfo<SecondHostCase>& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    const char* user;
    const char* current;
    const char* text;
};

class DatabasePasswordRefused : public AdminSystem, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(DatabasePasswordRefused, IsStatusOneAndTheAccountKeepsItsPassword)
{
    const RefusedCase& c = GetParam();
    const std::string current = c.current[0] == '$' ? env(c.current + 1) : std::string(c.current);
    const std::string input = c.current[0] == '\0' ? std::string() : current + "\nNew-pw-9\nNew-pw-9\n";
    const auto outcome = adm(tree, {"db_pass_update", "-uname", c.user}, input);
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(c.text), std::string::npos) << outcome.out;
    EXPECT_TRUE(canLogIn("replicuser", env("FELDRUND_TEST_REPLIC_PASSWORD")));
    EXPECT_TRUE(canLogIn("wexl", env("FELDRUND_TEST_WEXL_PASSWORD")));
    EXPECT_EQ(vaultFilePassword(), env("FELDRUND_TEST_WEXL_PASSWORD"));
    EXPECT_EQ(vaultRow("replicuser", 1), env("FELDRUND_TEST_REPLIC_PASSWORD"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabasePasswordRefused,
    ::testing::Values(RefusedCase{"WrongReplication", "replicuser", "Wrong-pw-1", "Password is wrong"},
                      RefusedCase{"WrongApplication", "wexl", "Wrong-pw-1", "wexl password is wrong"},
                      RefusedCase{"UnknownUser", "nobody", "Wrong-pw-1", "Unrecognized user-name: nobody"},
                      RefusedCase{"OverlongCurrent", "replicuser", "0123456789abcdefXYZ", "Password is wrong"},
                      RefusedCase{"EndOfInput", "replicuser", "", "no password given"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A vault row that exists but cannot be read leaves nothing to compare the
// typed password with: an empty answer must not pass for it. The row holds
// a password longer than the tool reads (one that does not fit its buffer).
TEST_F(AdminSystem, AnUnreadableVaultRowRefusesAnEmptyCurrentPassword)
{
    const std::string replication = env("FELDRUND_TEST_REPLIC_PASSWORD");
    CCommonData common;
    common.secrets.load();
    SqlFunctiond db(&common);
    db.OpenDBConnection("wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD").c_str());
    ASSERT_EQ(db.SetVaultPassword("replicuser", 1, "Longer-than-15-chars"), 0);

    const auto outcome = adm(tree, {"db_pass_update", "-uname", "replicuser"}, "\nNew-pw-9\nNew-pw-9\n");

    ASSERT_EQ(db.SetVaultPassword("replicuser", 1, replication.c_str()), 0);
    EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
    EXPECT_FALSE(canLogIn("replicuser", "New-pw-9"));
    if (!canLogIn("replicuser", replication))
        resetAccount("replicuser", replication);
    EXPECT_TRUE(canLogIn("replicuser", replication));
}

// The NTP configuration over fixture files.
struct NtpCase {
    const char* name;
    const char* primary;
    const char* secondary;
    const char* before;
    const char* after;
    bool restart;
};

const char* const kBlock1 =
    "#PRIMARY_SOURCE 10.0.0.1\nrestrict 10.0.0.1 noquery nopeer notrap nomodify\n"
    "server 10.0.0.1 maxpoll 12 version 3 prefer\n#END_PRIMARY_SOURCE 10.0.0.1\n";
const char* const kBlock10 =
    "#PRIMARY_SOURCE 10.0.0.10\nrestrict 10.0.0.10 noquery nopeer notrap nomodify\n"
    "server 10.0.0.10 maxpoll 12 version 3 prefer\n#END_PRIMARY_SOURCE 10.0.0.10\n";
const char* const kSecond2 =
    "#SECONDARY_SOURCE 10.0.0.2\nrestrict 10.0.0.2 noquery nopeer notrap nomodify\n"
    "server 10.0.0.2 maxpoll 12 version 3 prefer\n#END_SECONDARY_SOURCE 10.0.0.2\n";

const std::string kBoth = std::string(kBlock1) + kSecond2;

// Neither configuration file of the NTP daemons nor ntpsec's folder, no
// service failure set up and no restart marked as pending.
void clearNtpFiles()
{
    for (const char* path : {"/etc/ntp.conf", "/etc/ntp.conf.save", "/etc/ntp.conf.restart-pending",
                             "/etc/ntpsec/ntp.conf", "/etc/ntpsec/ntp.conf.save",
                             "/etc/ntpsec/ntp.conf.restart-pending", "/etc/service-fails", "/etc/service-calls"})
        unlink(path);
    rmdir("/etc/ntpsec");
}

bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The time sources of server sites 2000 and 2001 of the active version.
void setSources(const std::string& primary, const std::string& secondary)
{
    mysqlpp::Connection db(true);
    wexldb::connectPinned(db, "wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD"));
    mysqlpp::Query q = db.query();
    q << "update omc_server_sites set sntp_ip=" << mysqlpp::quote << primary
      << " where sys_params_version=1 and site_id=2000";
    q.execute();
    q.reset();
    q << "update omc_server_sites set sntp_ip=" << mysqlpp::quote << secondary
      << " where sys_params_version=1 and site_id=2001";
    q.execute();
}

// A test of the NTP files: no sources and none of its files left behind.
class NtpFiles : public AdminSystem {
protected:
    void TearDown() override
    {
        setSources("0.0.0.0", "0.0.0.0");
        clearNtpFiles();
    }
};

class NtpConfiguration : public NtpFiles, public ::testing::WithParamInterface<NtpCase> {};

TEST_P(NtpConfiguration, RewritesTheBlocksAndRestartsWhenTheFileChanged)
{
    const NtpCase& c = GetParam();
    // The operator's other time sources go while a source is configured (the
    // copy keeps them); the local clock's line and the rest stay.
    const std::string kept = "driftfile /var/lib/ntp/drift\nserver 127.127.1.0\n";
    const std::string header = kept + "server 0.debian.pool.ntp.org iburst\n";
    clearNtpFiles();
    write("/etc/ntp.conf", header + c.before);
    setSources(c.primary, c.secondary);
    const auto outcome = adm(tree, {"ntp"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    const bool unchanged = std::string(c.after) == "=";
    const bool sources = std::string(c.primary) != "0.0.0.0" || std::string(c.secondary) != "0.0.0.0";
    EXPECT_EQ(slurp("/etc/ntp.conf"), unchanged ? header + c.before : (sources ? kept : header) + c.after);
    EXPECT_EQ(slurp("/etc/ntp.conf.save"), header + c.before);
    EXPECT_EQ(outcome.out.find("Left out, not a configured time source (/etc/ntp.conf.save keeps it): "
                               "server 0.debian.pool.ntp.org iburst\n") != std::string::npos,
              sources)
        << outcome.out;
    EXPECT_EQ(slurp("/etc/service-calls"), c.restart ? "ntp restart\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, NtpConfiguration,
    ::testing::Values(
        NtpCase{"BlockAddedOtherSourcesLeftOut", "10.0.0.1", "0.0.0.0", "", kBlock1, true},
        NtpCase{"StaleBlockReplaced", "10.0.0.1", "0.0.0.0", kBlock10, kBlock1, true},
        NtpCase{"BothBlocksCurrent", "10.0.0.1", "10.0.0.2", "", kBoth.c_str(), true},
        NtpCase{"BothNoneWithoutBlocksKeepsTheFile", "0.0.0.0", "0.0.0.0", "#END\n", "=", false},
        NtpCase{"BothNoneRemovesTheBlocks", "0.0.0.0", "0.0.0.0", kBoth.c_str(), "", true},
        NtpCase{"SecondaryNoneRemovesItsBlock", "10.0.0.1", "0.0.0.0", kBoth.c_str(),
                kBlock1, true}),
    [](const ::testing::TestParamInfo<NtpCase>& info) { return std::string(info.param.name); });

TEST_F(AdminSystem, NtpWithCurrentBlocksDoesNotRestart)
{
    mysqlpp::Connection db(true);
    wexldb::connectPinned(db, "wexl", "127.0.0.1", "wexladmin", env("FELDRUND_TEST_ADMIN_PASSWORD"));
    db.query("update omc_server_sites set sntp_ip='10.0.0.1' where sys_params_version=1 and site_id=2000").execute();
    db.query("update omc_server_sites set sntp_ip='10.0.0.2' where sys_params_version=1 and site_id=2001").execute();
    mkdir("/etc/ntpsec", 0755);
    const std::string current = std::string("server 127.127.1.0\n") + kBlock1 + kSecond2;
    write("/etc/ntpsec/ntp.conf", current);
    unlink("/etc/service-calls");
    const auto outcome = adm(tree, {"ntp"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(slurp("/etc/ntpsec/ntp.conf"), current);
    EXPECT_EQ(slurp("/etc/service-calls"), "");
    // The ntpsec file is the one read when it exists: a stale block there is replaced and ntpsec restarted.
    db.query("update omc_server_sites set sntp_ip='10.0.0.3' where sys_params_version=1 and site_id=2001").execute();
    EXPECT_EQ(adm(tree, {"ntp"}).status, 0);
    EXPECT_NE(slurp("/etc/ntpsec/ntp.conf").find("#SECONDARY_SOURCE 10.0.0.3\n"), std::string::npos);
    EXPECT_EQ(slurp("/etc/service-calls"), "ntpsec restart\n");
    // A source that is no address never reaches the file (the column keeps its first 15 characters).
    db.query("update omc_server_sites set sntp_ip='1.2.3.4\\nserver x' where sys_params_version=1 and site_id=2001")
        .execute();
    const std::string before = slurp("/etc/ntpsec/ntp.conf");
    const auto refused = adm(tree, {"ntp"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("The time source of server site 2001 is not a dotted IPv4 address without leading "
                               "zeros (as 10.0.0.1): 1.2.3.4\\nserver ; nothing changed"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(slurp("/etc/ntpsec/ntp.conf"), before);
    // A block without its end line: whatever follows may be the operator's, so nothing changes.
    db.query("update omc_server_sites set sntp_ip='10.0.0.2' where sys_params_version=1 and site_id=2001").execute();
    const std::string cut = "server 127.127.1.0\n#PRIMARY_SOURCE 10.0.0.1\nserver 10.0.0.1\nserver mine.example.org\n";
    write("/etc/ntpsec/ntp.conf", cut);
    unlink("/etc/service-calls");
    const auto unended = adm(tree, {"ntp"});
    EXPECT_EQ(unended.status, 1);
    EXPECT_NE(unended.out.find("Cannot rewrite /etc/ntpsec/ntp.conf: the block begun on line 2 has no "
                               "#END_PRIMARY_SOURCE line; nothing changed"),
              std::string::npos)
        << unended.out;
    EXPECT_EQ(slurp("/etc/ntpsec/ntp.conf"), cut);
    EXPECT_EQ(slurp("/etc/service-calls"), "");
    db.query("update omc_server_sites set sntp_ip='0.0.0.0' where sys_params_version=1").execute();
    clearNtpFiles();
}

// Without a configuration file the daemon's file is made with the blocks,
// as from an empty one; the copy of the file before says there was none.
struct MissingFileCase {
    const char* name;
    bool ntpsec;  // ntpsec's folder is there
    const char* path;
    const char* unit;
};

class NtpWithoutAFile : public NtpFiles, public ::testing::WithParamInterface<MissingFileCase> {};

TEST_P(NtpWithoutAFile, MakesItWithTheBlocksListsTheSourcesAndRestarts)
{
    const MissingFileCase& c = GetParam();
    clearNtpFiles();
    if (c.ntpsec) {
        ASSERT_EQ(mkdir("/etc/ntpsec", 0755), 0);
    }
    setSources("10.0.0.1", "10.0.0.2");
    const std::string path = c.path;

    const auto outcome = adm(tree, {"ntp"});

    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_EQ(slurp(path), kBoth);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(slurp(path + ".save"), "# " + path + " did not exist before this run of feldrundadm ntp\n");
    for (const std::string& line :
         {"Created " + path + " (the file before this run: " + path + ".save)\n",
          std::string("Time source of server site 2000: 10.0.0.1\nTime source of server site 2001: 10.0.0.2\n"),
          std::string("  ") + c.unit + " restarted\n", "The " + std::string(c.unit) + " service was restarted.\n"})
        EXPECT_NE(outcome.out.find(line), std::string::npos) << line << outcome.out;
    EXPECT_EQ(slurp("/etc/service-calls"), std::string(c.unit) + " restart\n");
    EXPECT_FALSE(exists(path + ".restart-pending"));
    EXPECT_FALSE(exists(c.ntpsec ? "/etc/ntp.conf" : "/etc/ntpsec/ntp.conf"));
}

INSTANTIATE_TEST_SUITE_P(
    Daemons, NtpWithoutAFile,
    ::testing::Values(MissingFileCase{"Ntp", false, "/etc/ntp.conf", "ntp"},
                      MissingFileCase{"Ntpsec", true, "/etc/ntpsec/ntp.conf", "ntpsec"}),
    [](const ::testing::TestParamInfo<MissingFileCase>& info) { return std::string(info.param.name); });

// A restart that fails is the command's failure, with the service's own
// words; the file stays written, and until a restart succeeds every run
// restarts again instead of finding nothing to change.
TEST_F(NtpFiles, AFailedRestartFailsAndTheNextRunRestartsAgain)
{
    clearNtpFiles();
    const std::string header = "server 127.127.1.0\n";
    write("/etc/ntp.conf", header);
    setSources("10.0.0.1", "10.0.0.2");
    write("/etc/service-fails", "Job for ntp failed: the test says no\n");
    const std::string pending = "/etc/ntp.conf.restart-pending";

    const auto failed = adm(tree, {"ntp"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("Rewrote /etc/ntp.conf"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("\n  Job for ntp failed: the test says no\nThe ntp service did not restart (status 3): "
                              "it does not use /etc/ntp.conf yet; the next run of ntp restarts it again\n"),
              std::string::npos)
        << failed.out;
    EXPECT_EQ(failed.out.find("was restarted"), std::string::npos) << failed.out;
    EXPECT_EQ(slurp("/etc/ntp.conf"), header + kBoth);
    EXPECT_TRUE(exists(pending));

    const auto again = adm(tree, {"ntp"});
    EXPECT_EQ(again.status, 1) << again.out << again.err;
    EXPECT_NE(again.out.find("/etc/ntp.conf already names the time sources, but ntp was not restarted with it (its "
                             "last restart failed): restarting it now\n"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(again.out.find("nothing changed"), std::string::npos) << again.out;
    EXPECT_EQ(slurp("/etc/service-calls"), "ntp restart\nntp restart\n");

    unlink("/etc/service-fails");
    const auto restarted = adm(tree, {"ntp"});
    EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
    EXPECT_NE(restarted.out.find("  ntp restarted\nThe ntp service was restarted.\n"), std::string::npos)
        << restarted.out;
    EXPECT_FALSE(exists(pending));

    const auto quiet = adm(tree, {"ntp"});
    EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    EXPECT_NE(quiet.out.find("/etc/ntp.conf already names the time sources; nothing changed, ntp not restarted\n"
                             "Time source of server site 2000: 10.0.0.1\n"),
              std::string::npos)
        << quiet.out;
    EXPECT_EQ(slurp("/etc/service-calls"), "ntp restart\nntp restart\nntp restart\n");
    EXPECT_EQ(slurp("/etc/ntp.conf"), header + kBoth);
}

}  // namespace
