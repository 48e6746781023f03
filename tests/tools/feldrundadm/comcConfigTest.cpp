// The tool's context object on the throwaway database: passwords from a vault
// file and vault rows written by feldrund-installvault (only when they
// change), connections as the administration account, and one clear failure
// without a vault file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "aesHelpers.h"
#include "comcConfig.h"
#include "legacySecret.h"
#include "secretCipher.h"
#include "tempTree.h"
#include "testDatabase.h"
#include "toolMain.h"
#include "vaultFile.h"

// Runs the installer and the tool's context object against one database and compares what comes
// out with the passwords put in. installVault feeds the passwords to the installer as a child
// process; runProbe then calls runTool in this process, where the probe command copies what
// COMCConfig gives it into g_seen. The tests read that copy, the error output, the binary log
// position or the stored rows. Vault rows outlive a test's TempTree, so a test that changes a
// password puts the old one back. The address cases at the end need neither database nor vault.
extern char** environ;

namespace {

// Fifteen characters: the ciphertext takes two blocks.
constexpr const char* kSystemPassword = "Sys-Pass-15char";

// An unset variable becomes an empty string, since building a std::string from a null pointer is
// undefined.
std::string env(const char* name)
{
    const char* value = getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Runs feldrund-installvault with the four lines on standard input.
int installVault(const TempTree& tree, const std::vector<std::string>& lines)
{
    const std::string input = tree.path("vault-input");
    {
        // The inner scope closes and so flushes the stream before the child opens the file;
        // otherwise the installer could read a cut input.
        std::ofstream out(input);
        for (const std::string& line : lines) out << line << "\n";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 0 is replaced in the child only; the test program keeps its own standard input.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    char* argv[] = {const_cast<char*>(INSTALLVAULT_BIN), nullptr};
    pid_t pid = -1;
    // Stays -1 when the spawn fails and nothing is waited for. That value doesn't count as a
    // normal exit, so the function returns -1, as it does for a child ended by a signal.
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    // The passwords stand in this file in clear, so it goes as soon as the child has ended.
    unlink(input.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the probe command saw of the context object.
struct Seen {
    // Global because runTool makes the command itself and hands back only a status. It isn't
    // cleared between runs, so read it only after a run that returned kExitDone.
    std::string primaryUser, primaryDatabase, secondaryDatabase;
    std::string application, admin, replication, system;
} g_seen;

class ProbeCommand : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override
    {
        COMCConfig& config = COMCConfig::Instance();
        // The result set is a temporary that lives to the end of the statement; assigning to a
        // std::string copies the text in time.
        g_seen.primaryUser = config.primary().query("select current_user()").store()[0][0].c_str();
        g_seen.primaryDatabase = config.primary().query("select database()").store()[0][0].c_str();
        // database() is null when the connection has chosen no default database; ifnull turns that
        // into "-", which can be compared as text.
        g_seen.secondaryDatabase = config.secondary().query("select ifnull(database(), '-')").store()[0][0].c_str();
        g_seen.application = config.applicationPassword();
        g_seen.admin = config.adminPassword();
        g_seen.replication = config.replicationPassword();
        g_seen.system = config.systemPassword();
        return 0;
    }
};

const std::vector<CommandRow>& probeTable()
{
    // Static because the table is returned by reference. Its word has to match the one runProbe
    // passes.
    static const std::vector<CommandRow> table = {
        {"db_replic_status", "probe", {}, {}, false, &makeCommand<ProbeCommand>}};
    return table;
}

int runProbe()
{
    // Arrays rather than literals, because argv takes pointers to writable characters. The count
    // of 2 leaves out the closing null pointer.
    char program[] = "feldrundadm";
    char word[] = "db_replic_status";
    char* argv[] = {program, word, nullptr};
    return runTool(2, argv, probeTable());
}

TEST(ToolContext, ReadsFifteenCharacterPasswordsWholeAndConnectsAsTheAdministrationAccount)
{
    TempTree tree;
    ASSERT_EQ(installVault(tree, {env("FELDRUND_TEST_WEXL_PASSWORD"), env("FELDRUND_TEST_ADMIN_PASSWORD"),
                                  env("FELDRUND_TEST_REPLIC_PASSWORD"), kSystemPassword}),
              0);
    ASSERT_EQ(env("FELDRUND_TEST_WEXL_PASSWORD").size(), 15u);
    testing::internal::CaptureStderr();
    const int status = runProbe();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, kExitDone) << err;
    // current_user() answers user@host: for "wexladmin@localhost" the sign is at position 9, which
    // leaves "wexladmin".
    EXPECT_EQ(g_seen.primaryUser.substr(0, g_seen.primaryUser.find('@')), "wexladmin");
    EXPECT_EQ(g_seen.primaryDatabase, "wexl");
    EXPECT_EQ(g_seen.secondaryDatabase, "-");
    EXPECT_EQ(g_seen.application, env("FELDRUND_TEST_WEXL_PASSWORD"));
    EXPECT_EQ(g_seen.admin, env("FELDRUND_TEST_ADMIN_PASSWORD"));
    EXPECT_EQ(g_seen.replication, env("FELDRUND_TEST_REPLIC_PASSWORD"));
    EXPECT_EQ(g_seen.system, kSystemPassword);
}

// Run again with the same passwords the installer writes no vault row, so a
// re-run on one server of a pair sends its peer nothing; a changed password
// is written.
TEST(ToolContext, TheInstallerWritesAVaultRowOnlyWhenItsPasswordChanges)
{
    TempTree tree;
    // With true the connection throws on errors, so a failed query fails the test instead of
    // giving an empty result.
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    // The position moves with each logged transaction on the server, whoever wrote it, so the
    // comparison holds only while nothing else writes.
    auto binlog = [&admin] {
        return std::string(admin.query("select @@global.gtid_binlog_pos").store()[0][0].c_str());
    };
    auto install = [&tree](const char* system) {
        return installVault(tree, {env("FELDRUND_TEST_WEXL_PASSWORD"), env("FELDRUND_TEST_ADMIN_PASSWORD"),
                                   env("FELDRUND_TEST_REPLIC_PASSWORD"), system});
    };
    // Brings the rows to a known state first, whatever an earlier test left; the position is taken
    // only after that.
    ASSERT_EQ(install(kSystemPassword), 0);
    const std::string before = binlog();
    ASSERT_EQ(install(kSystemPassword), 0);
    EXPECT_EQ(binlog(), before) << "nothing written";
    ASSERT_EQ(install("Other-Pass-15ch"), 0);
    EXPECT_NE(binlog(), before) << "the changed row written";
    // Puts the usual system password back for the tests that follow.
    ASSERT_EQ(install(kSystemPassword), 0);
}

// An installation of an older version stored its vault under the built-in key
// with the fixed IV. The first run with the installation's own key material
// stores every row and the file again in the new form (the passwords are the
// same: the rows are compared in clear); the run after it writes no row.
TEST(ToolContext, TheInstallerStoresOldFormRowsAndFileAgainInTheNewForm)
{
    const std::vector<std::string> lines = {env("FELDRUND_TEST_WEXL_PASSWORD"), env("FELDRUND_TEST_ADMIN_PASSWORD"),
                                            env("FELDRUND_TEST_REPLIC_PASSWORD"), kSystemPassword};
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    auto binlog = [&admin] {
        return std::string(admin.query("select @@global.gtid_binlog_pos").store()[0][0].c_str());
    };
    {
        // This first installation makes sure the three rows exist, as an update that matches no
        // row changes nothing and reports no error. The tree goes at the end of the scope, the
        // rows stay.
        TempTree tree;
        ASSERT_EQ(installVault(tree, lines), 0);
        for (const auto& [user, type, password] :
             {std::tuple<const char*, int, std::string>{"wexladmin", 1, lines[1]}, {"replicuser", 1, lines[2]},
              {"wexl", 2, lines[3]}}) {
            // The stored password is bytes, not text: _binary keeps the server from reading it in
            // the connection's character set, and quote escapes it.
            mysqlpp::Query q = admin.query();
            q << "update vault set user_password=_binary" << mysqlpp::quote << testsecret::oldStoredPassword(password)
              << " where user_name=" << mysqlpp::quote << user << " and user_type=" << type;
            q.exec();
        }
    }
    TempTree tree;
    // substr(1) cuts the leading character because tree paths are given without a slash in front.
    // The keys can be loaded only once this file is in place.
    tree.file(std::string(kKeyMaterialFile).substr(1), std::string(testdb::kKeyMaterial) + "\n");
    tree.file(std::string(kVaultFile).substr(1), testsecret::oldStoredPassword(lines[0]) + '\0');
    SecretKeys keys;
    ASSERT_TRUE(keys.load());

    const std::string before = binlog();
    ASSERT_EQ(installVault(tree, lines), 0);
    // The passwords are unchanged, so only the old form of the rows can have caused this write.
    EXPECT_NE(binlog(), before);
    mysqlpp::StoreQueryResult rows =
        admin.query("select user_password from vault order by user_type, user_name").store();
    // Has to stop the test: the loop below indexes three expected values by row number.
    ASSERT_EQ(rows.size(), 3u);
    const char* expected[] = {lines[2].c_str(), lines[1].c_str(), kSystemPassword};  // replicuser, wexladmin, wexl
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string text;
        // Starts as true, so a decryptSecret that never set the flag would fail the check.
        bool oldForm = true;
        EXPECT_TRUE(decryptSecret(keys, rows[i][0].data(), rows[i][0].length(), text, &oldForm)) << i;
        EXPECT_FALSE(oldForm) << i;
        EXPECT_EQ(text, expected[i]);
    }
    std::string application;
    bool oldFile = true;
    EXPECT_EQ(readVaultFile(keys, application, &oldFile), VaultFileRead::Read);
    EXPECT_FALSE(oldFile);
    EXPECT_EQ(application, lines[0]);

    const std::string after = binlog();
    ASSERT_EQ(installVault(tree, lines), 0);
    EXPECT_EQ(binlog(), after) << "nothing written the second time";
}

// Each case leaves the tool without one thing it needs: one ERROR line naming
// it, status 1, nothing after it.
struct MissingCase {
    // Becomes part of the test's name, so letters and digits only.
    const char* name;
    // When false the installer isn't run at all and applicationPassword goes unused.
    bool vaultFile;
    const char* applicationPassword;  // written into the vault file
    const char* expected;
};

class ToolContextFailure : public ::testing::TestWithParam<MissingCase> {};

TEST_P(ToolContextFailure, IsOneLineAndStatusOne)
{
    TempTree tree;
    const MissingCase& c = GetParam();
    if (c.vaultFile)
        ASSERT_EQ(installVault(tree, {c.applicationPassword, env("FELDRUND_TEST_ADMIN_PASSWORD"),
                                      env("FELDRUND_TEST_REPLIC_PASSWORD"), kSystemPassword}),
                  0);
    testing::internal::CaptureStderr();
    const int status = runProbe();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitFailed);
    // Position 0 means the output begins with the message; together with the single newline below,
    // nothing comes before or after it.
    EXPECT_EQ(err.find(std::string("ERROR: ") + c.expected), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find(env("FELDRUND_TEST_ADMIN_PASSWORD")), std::string::npos);
}

// In the second case the installer still ends with 0, as the ASSERT demands; the wrong password
// shows only when the probe connects.
INSTANTIATE_TEST_SUITE_P(
    Start, ToolContextFailure,
    ::testing::Values(MissingCase{"NoVaultFile", false, "", "vault file doesn't exist"},
                      MissingCase{"WrongApplicationPassword", true, "Not-the-Pass-1", "cannot connect to database wexl as wexl"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.name); });

struct AddressCase {
    const char* text;
    int expected;
};

// Found by GoogleTest through the argument's type; without it a failure would print the struct as
// raw bytes.
void PrintTo(const AddressCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class Ipv4Text : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Ipv4Text, IsAcceptedOnlyAsFourDecimalParts)
{
    EXPECT_EQ(COMCConfig::isIp_v4(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, Ipv4Text,
                         ::testing::Values(AddressCase{"10.0.0.1", 1}, AddressCase{"255.255.255.255", 1},
                                           AddressCase{"1..2.3.4", 0}, AddressCase{"1.2.3", 0},
                                           AddressCase{"1.2.3.4.5", 0}, AddressCase{"256.1.1.1", 0},
                                           AddressCase{".1.2.3", 0}, AddressCase{"1.2.3.", 0},
                                           AddressCase{"1.2.3.a", 0}, AddressCase{"", 0},
                                           AddressCase{"1.2.3.-4", 0}));

}  // namespace
