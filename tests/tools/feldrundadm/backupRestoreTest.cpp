// Backups and restores of the tool on the throwaway database with the real
// client programs: the slot rotation, a failing dump that keeps the older
// file, a restore from a file whose name would run commands in a shell, the
// restore menu (newest first, with dates; a wrong choice says why), links and
// other owners' files planted in the tool's folders, shell lines in a dump, a
// truncated dump (refused, nothing changed), a dump failing half-way (the
// database loaded back as it was), and backups run side by side.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admRunner.h"
#include "dbSession.h"
#include "privateDatabase.h"
#include "schemaHistory.h"
#include "schemaVersion.h"
#include "tempTree.h"
#include "testDatabase.h"

namespace {

constexpr const char* kFolder = "opt/Calvorin/tpw2600/feldrund/wexlDBbackups";

std::string today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[64];
    std::strftime(date, sizeof(date), "%b_%d_%Y", &local);
    return date;
}

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdb::connect(admin_, "wexladmin");
        testdb::resetDatabase(admin_);
        ASSERT_EQ(admtest::installTestVault(INSTALLVAULT_BIN), 0);
        folder_ = tree_.path(kFolder);
    }
    void TearDown() override { exec("drop view if exists h21_broken"); }

    void exec(const std::string& sql) { admin_.query(sql).exec(); }
    std::string scalar(const std::string& sql)
    {
        const mysqlpp::StoreQueryResult rows = admin_.query(sql).store();
        return rows.empty() || rows[0][0].is_null() ? std::string("<none>") : std::string(rows[0][0].c_str());
    }
    admtest::Outcome adm(const std::vector<std::string>& args, const std::string& input = "")
    {
        std::vector<std::string> command = {FELDRUNDADM_BIN};
        command.insert(command.end(), args.begin(), args.end());
        return admtest::run(command, input);
    }
    void makeParents(const std::string& relative)
    {
        for (size_t i = 0; (i = relative.find('/', i + 1)) != std::string::npos;)
            mkdir(tree_.path(relative.substr(0, i)).c_str(), 0755);
    }
    // A file as the tool writes its dumps: root's, 0600.
    void writeFile(const std::string& name, const std::string& text)
    {
        makeParents(kFolder);
        mkdir(folder_.c_str(), 0700);
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
        chmod((folder_ + "/" + name).c_str(), 0600);
    }
    // This host as the main site without a peer: a restore's synchronisation
    // ends at the restart notice. False when the host name does not resolve.
    bool aloneAsTheMainSite()
    {
        const std::string self = admtest::hostAddress();
        if (self.empty()) return false;
        exec("update omc_server_sites set omc_server_ip='" + self + "' where site_id=2000");
        exec("update omc_server_sites set omc_server_ip='0.0.0.0' where site_id=2001");
        return true;
    }

    mysqlpp::Connection admin_{true};
    TempTree tree_;
    std::string folder_;
    testdb::SiteSettingsKept siteSettings_;  // a restore's synchronisation sets the site's
};

struct CounterCase {
    const char* name;
    const char* counter;  // null: no counter file
    int slot;
};

class BackupSlot : public BackupTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(BackupSlot, GoesToTheNextSlotAndReplacesItsOlderDump)
{
    const CounterCase& c = GetParam();
    const std::string older = "wexldb_Jan_01_2000.sql." + std::to_string(c.slot);
    const std::string neighbour = "wexldb_Jan_01_2000.sql." + std::to_string(c.slot % 31 + 1) + "0";
    writeFile(older, "older");
    writeFile(neighbour, "kept");
    if (c.counter != nullptr) writeFile("counter_file", c.counter);
    else unlink((folder_ + "/counter_file").c_str());

    const admtest::Outcome o = adm({"db_backup"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string dump = folder_ + "/wexldb_" + today() + ".sql." + std::to_string(c.slot);
    EXPECT_NE(o.out.find("Database was backed up to file: " + dump), std::string::npos) << o.out;
    EXPECT_NE(admtest::content(dump).find("CREATE TABLE `wexl_config`"), std::string::npos);
    EXPECT_EQ(modeOf(dump), 0600u);
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_NE(access((folder_ + "/" + older).c_str(), F_OK), 0) << "the slot's older dump stayed";
    EXPECT_EQ(admtest::content(folder_ + "/" + neighbour), "kept");
    EXPECT_EQ(admtest::content(folder_ + "/counter_file"), std::to_string(c.slot));
    EXPECT_EQ(o.err.find(testdb::settings().adminPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Counters, BackupSlot,
                         ::testing::Values(CounterCase{"None", nullptr, 1}, CounterCase{"Thirty", "30", 31},
                                           CounterCase{"ThirtyOne", "31", 1}, CounterCase{"NoDigits", "abc", 1},
                                           CounterCase{"Negative", "-4", 1}, CounterCase{"Five", "5", 6}),
                         [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

TEST_F(BackupTest, AFailingDumpFailsAndKeepsTheSlotsFileAndCounter)
{
    exec("create table h21_gone (a int)");
    exec("create view h21_broken as select a from h21_gone");
    exec("drop table h21_gone");
    const std::string older = "wexldb_Jan_01_2000.sql.5";
    writeFile(older, "older");
    writeFile("counter_file", "4");
    const admtest::Outcome o = adm({"db_backup"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_EQ(o.out.find("Database was backed up"), std::string::npos) << o.out;
    EXPECT_EQ(admtest::content(folder_ + "/" + older), "older");
    EXPECT_EQ(admtest::content(folder_ + "/counter_file"), "4");
    EXPECT_NE(access((folder_ + "/wexldb_" + today() + ".sql.5").c_str(), F_OK), 0);
}

TEST_F(BackupTest, ARestoreFromAHostileFileNameLoadsItAndRunsNothing)
{
    const std::string self = admtest::hostAddress();
    if (self.empty()) GTEST_SKIP() << "the host name does not resolve";
    // This host is the main site and has no peer: the restore's
    // synchronisation ends at the restart notice.
    exec("update omc_server_sites set omc_server_ip='" + self + "' where site_id=2000");
    exec("update omc_server_sites set omc_server_ip='0.0.0.0' where site_id=2001");
    exec("insert into state (state_id, state_name, state_abbriviation) values (7, 'Marker', 'MK')");
    writeFile("counter_file", "0");
    ASSERT_EQ(adm({"db_backup"}).status, 0);
    const std::string hostile = "x'; touch pwned; $(touch pwned2) `touch pwned3`.sql";
    ASSERT_EQ(rename((folder_ + "/wexldb_" + today() + ".sql.1").c_str(), (folder_ + "/" + hostile).c_str()), 0);
    exec("delete from state where state_id=7");

    admtest::Outcome menu = adm({"db_restore"}, "q\n");
    ASSERT_EQ(menu.status, 0) << menu.err;
    const size_t at = menu.out.find(". " + hostile + "  (");
    ASSERT_NE(at, std::string::npos) << menu.out;
    const std::string number = menu.out.substr(menu.out.rfind('\n', at) + 1, at - menu.out.rfind('\n', at) - 1);

    const admtest::Outcome o = adm({"db_restore"}, "0\nnope\n" + number + "\n");
    EXPECT_EQ(o.status, 0) << o.err;
    for (const char* word : {"0", "nope"})
        EXPECT_NE(o.out.find("\"" + std::string(word) + "\" is no choice: enter a number from 1 to 1, or q to end"),
                  std::string::npos)
            << o.out;
    EXPECT_NE(o.out.find("Restoring database file " + hostile + ", Please wait ..."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("IMPORTANT: restart the server on this host for the change to take effect: ./scripts/run"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("The Database has been restored"), std::string::npos) << o.out;
    EXPECT_EQ(scalar("select state_name from state where state_id=7"), "Marker");
    for (const char* made : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_NE(access((folder_ + "/" + made).c_str(), F_OK), 0) << made;
        EXPECT_NE(access(tree_.path(made).c_str(), F_OK), 0) << made;
        EXPECT_NE(access(made, F_OK), 0) << made;
    }
}

// A dump of an earlier release (schema 2.2.0: the audio key column 64 bytes
// wide, no version record) is brought to this release's schema by the
// restore itself, before the server reads it.
TEST_F(BackupTest, ARestoredDumpOfAnEarlierReleaseIsMigrated)
{
    const std::string self = admtest::hostAddress();
    if (self.empty()) GTEST_SKIP() << "the host name does not resolve";
    exec("update omc_server_sites set omc_server_ip='" + self + "' where site_id=2000");
    exec("update omc_server_sites set omc_server_ip='0.0.0.0' where site_id=2001");
    const auto keyColumn = [this] {
        return scalar("select column_type from information_schema.columns where table_schema='wexl' and "
                      "table_name='audio_encryption_key' and column_name='audio_enc_key'");
    };
    exec("alter table audio_encryption_key modify audio_enc_key varbinary(64) not null default ''");
    exec("alter table wexl_sip_proxy_status drop key reported_by_card, drop column reported_by_card");
    exec("update wexl_config set db_version='2.2.0'");
    exec("delete from schema_migrations");
    writeFile("counter_file", "0");
    ASSERT_EQ(adm({"db_backup"}).status, 0);
    // This release's schema again, then the earlier release's dump restored.
    exec("alter table audio_encryption_key modify audio_enc_key varbinary(128) not null default ''");
    exec("update wexl_config set db_version='2.3.0'");
    // A password the tool changed since the backup: the account has it, and
    // so keeps the vault row after the restore.
    const std::string replicRow = "select hex(user_password) from vault where user_name='replicuser' and user_type=1";
    const std::string before = scalar(replicRow);
    exec("update vault v join (select user_password from vault where user_name='wexladmin' and user_type=1) a "
         "set v.user_password=a.user_password where v.user_name='replicuser' and v.user_type=1");
    const std::string changed = scalar(replicRow);
    ASSERT_NE(changed, before);

    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    for (const char* line : {"schema 2.2.0 → 2.3.0: audio key columns widened",
                             "schema 2.2.0 → 2.3.0: SIP proxy rows name the card that reported them"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
    EXPECT_EQ(keyColumn(), "varbinary(128)");
    EXPECT_EQ(scalar("select count(*) from information_schema.columns where table_schema='wexl' and "
                     "table_name='wexl_sip_proxy_status' and column_name='reported_by_card'"),
              "1");
    EXPECT_EQ(scalar("select db_version from wexl_config"), "2.3.0");
    std::set<int> ids;
    for (const auto& m : schemaversion::migrations()) ids.insert(m.id);
    std::string all;
    for (int id : ids) all += (all.empty() ? "" : ",") + std::to_string(id);
    EXPECT_EQ(scalar("select group_concat(migration_id order by migration_id) from schema_migrations"), all);
    EXPECT_EQ(scalar(replicRow), changed) << "the vault row as the account has it, not the dump's";
    // A stored key of 81 bytes (its IV and text) is kept whole, where the
    // dump's column cut it to 64.
    exec("delete from audio_encryption_key where audio_enc_key_id=77");
    exec("insert into audio_encryption_key (audio_enc_key_id, audio_enc_key, audio_key_type) values "
         "(77, repeat('k', 81), 'Older')");
    EXPECT_EQ(scalar("select length(audio_enc_key) from audio_encryption_key where audio_enc_key_id=77"), "81");
    exec("delete from audio_encryption_key where audio_enc_key_id=77");
    EXPECT_NE(o.out.find("The vault rows were kept as they were before the restore"), std::string::npos) << o.out;

    // The same dump restored again is migrated again; the current database
    // restored is left as it is.
    ASSERT_EQ(adm({"db_backup"}).status, 0);
    const admtest::Outcome again = adm({"db_restore"}, "1\n");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("schema "), std::string::npos) << again.out;
    EXPECT_EQ(scalar("select db_version from wexl_config"), "2.3.0");
}

// A backup of a later release is refused after the load: the database goes
// back to what it was (its own rows, its own version), and the restore fails.
TEST_F(BackupTest, ABackupOfALaterReleaseIsRefusedAndTheDatabaseLoadedBack)
{
    exec("update state set state_name='Later' where state_id=1");
    exec("update wexl_config set db_version='2.4.0'");
    writeFile("counter_file", "0");
    ASSERT_EQ(adm({"db_backup"}).status, 0);
    exec("update wexl_config set db_version='2.3.0'");
    exec("update state set state_name='Current' where state_id=1");

    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("refused: it holds schema 2.4.0, newer than this release's 2.3.0"), std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find(": it is as it was before the restore"), std::string::npos) << o.err;
    EXPECT_EQ(o.out.find("The Database has been restored"), std::string::npos) << o.out;
    EXPECT_EQ(scalar("select db_version from wexl_config"), "2.3.0");
    EXPECT_EQ(scalar("select state_name from state where state_id=1"), "Current");
}

// A backup an earlier release made of its own database (its schema and seed
// files from the project's history, on a MariaDB of the test's own, with a
// row of its own), restored by db_restore: the database then has exactly the
// tables of a new installation of this release, and the backup's rows.
struct OldBackup {
    const char* name;
    const char* revision;
    // A change the restore says it made; none when the backup's tables are
    // this release's but for tables it does not hold (the database keeps
    // its own of those).
    const char* said;
};

class OldBackupRestored : public BackupTest, public ::testing::WithParamInterface<OldBackup> {};

TEST_P(OldBackupRestored, HasTheTablesOfANewInstallation)
{
    const std::string self = admtest::hostAddress();
    if (self.empty()) GTEST_SKIP() << "the host name does not resolve";
    std::string history;
    if (!testdb::projectHistoryPresent(history)) GTEST_SKIP() << history;
    testdb::PrivateDatabase earlier;
    ASSERT_TRUE(earlier.start()) << earlier.error();
    const auto rootOf = [&earlier](mysqlpp::Connection& root) {
        wexldb::connectPinned(root, "", earlier.socket(), "root", "");
    };
    // This release's new installation, as the run makes it.
    ASSERT_TRUE(earlier.run("mariadb --no-defaults --socket=\"$1/mysqld.sock\" -uroot -e 'DROP DATABASE wexl'; "
                            "mdb_upgrade_schema \"$1\" \"$0\" '" MIGRATE_BIN "'"))
        << earlier.error();
    std::map<std::string, std::string> fresh;
    {
        mysqlpp::Connection root(true);
        rootOf(root);
        fresh = testdb::tablesOf(root);
    }
    // The earlier release's database, and its backup in the tool's folder.
    const std::string files = tree_.path(std::string("earlier-") + GetParam().name);
    std::string why;
    ASSERT_TRUE(testdb::fileAtRevision(GetParam().revision, "db/schema.sql", files + ".schema.sql", why)) << why;
    ASSERT_TRUE(testdb::fileAtRevision(GetParam().revision, "db/seed.sql", files + ".seed.sql", why)) << why;
    ASSERT_TRUE(earlier.run("mariadb --no-defaults --socket=\"$1/mysqld.sock\" -uroot -e 'DROP DATABASE wexl'; "
                            "mdb_load_file \"$1\" '" + files + ".schema.sql'; mdb_load_file \"$1\" '" + files +
                            ".seed.sql'"))
        << earlier.error();
    {
        mysqlpp::Connection root(true);
        rootOf(root);
        root.query("update wexl.state set state_name='Backup of " + std::string(GetParam().revision) +
                   "' where state_id=1")
            .execute();
        // This host alone as the main site: the restore's synchronisation
        // ends at the restart notice.
        root.query("update wexl.omc_server_sites set omc_server_ip='" + self + "' where site_id=2000").execute();
        root.query("update wexl.omc_server_sites set omc_server_ip='0.0.0.0' where site_id=2001").execute();
    }
    makeParents(kFolder);
    mkdir(folder_.c_str(), 0700);
    const std::string backup = folder_ + "/wexldb_Jan_01_2000.sql.1";
    ASSERT_TRUE(earlier.run("umask 077; mariadb-dump --no-defaults --socket=\"$1/mysqld.sock\" -uroot wexl >'" +
                            backup + "'"))
        << earlier.error();

    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    if (GetParam().said != nullptr)
        EXPECT_NE(o.out.find(std::string("schema 2.2.0 → ") + schemaversion::kCurrent + ": " + GetParam().said),
                  std::string::npos)
            << o.out;
    else
        EXPECT_EQ(o.out.find("schema "), std::string::npos) << o.out;
    mysqlpp::Connection root(true);
    testdb::connectAsRoot(root);
    std::map<std::string, std::string> restored = testdb::tablesOf(root);
    // A table no installation has is another test's, in the shared database.
    for (auto table = restored.begin(); table != restored.end();)
        table = fresh.count(table->first) != 0 ? std::next(table) : restored.erase(table);
    const std::string differences = testdb::tableDifferences(fresh, restored);
    EXPECT_TRUE(differences.empty()) << differences;
    EXPECT_EQ(scalar("select state_name from state where state_id=1"),
              "Backup of " + std::string(GetParam().revision));
    EXPECT_EQ(scalar("select db_version from wexl_config"), schemaversion::kCurrent);
}

// The release of the first upgrade statements in the schema file, the last
// one before the stored secrets' columns grew (the restore that narrowed
// them again), and the last one before schema versions.
INSTANTIATE_TEST_SUITE_P(Releases, OldBackupRestored,
                         ::testing::Values(OldBackup{"FirstUpgradable", "6efd4ee",
                                                     "cards keep the address an operator confirmed"},
                                           OldBackup{"NarrowSecrets", "ad41ef1",
                                                     "VOZO default password and quit-button PIN widened"},
                                           OldBackup{"LastUnversioned", "a69ee94", nullptr}),
                         [](const ::testing::TestParamInfo<OldBackup>& info) { return std::string(info.param.name); });

TEST_F(BackupTest, TheMenuOffersEveryFileButTheCounterNewestFirstAndTheEndOfInputFails)
{
    // Written a minute apart, the names against the times: slot numbers as
    // text would put .10 before .9.
    const std::time_t base = 946728000;  // 2000-01-01 12:00 UTC
    for (int i = 1; i <= 33; ++i) {
        const std::string name = "wexldb_Jan_01_2000.sql." + std::to_string(i);
        writeFile(name, "x");
        const timespec times[2] = {{base + 60 * i, 0}, {base + 60 * i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder_ + "/" + name).c_str(), times, 0), 0);
    }
    writeFile("counter_file", "3");
    const auto dated = [&](int i) {
        const std::time_t when = base + 60 * i;
        std::tm local{};
        localtime_r(&when, &local);
        char text[32];
        std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M", &local);
        return "wexldb_Jan_01_2000.sql." + std::to_string(i) + "  (" + text + ")\n";
    };
    const admtest::Outcome o = adm({"db_restore"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("\n1. " + dated(33)), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n24. " + dated(10)), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n25. " + dated(9)), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n33. " + dated(1)), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("34. "), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("counter_file"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Enter the backup file number which you want to restore (1-33,q):"), std::string::npos);
    EXPECT_EQ(o.out.find("Restoring"), std::string::npos);
}

TEST_F(BackupTest, ARestoreWithoutTheFolderSaysSo)
{
    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("Database backup directory doesn't exists"), std::string::npos) << o.out;
}

uid_t ownerOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What another account plants where the tool writes as root: a link to a
// file or folder of its choice, or a folder of its own.
enum class Planted { LinkToFile, LinkToFolder, ForeignFolder };

struct PlantCase {
    const char* name;
    const char* command;
    const char* path;  // below the root; "{slot1}" is today's dump name of slot 1 in the backup folder
    Planted planted;
    int status;
    const char* said;  // on standard error
};

class PlantedInToolFolder : public BackupTest, public ::testing::WithParamInterface<PlantCase> {};

// Whatever is planted, its target keeps its content, owner and mode, and a
// refused folder gets nothing written into it.
TEST_P(PlantedInToolFolder, LeavesTheTargetUntouched)
{
    const PlantCase& c = GetParam();
    if (std::string(c.command) == "db_synch" && !aloneAsTheMainSite()) GTEST_SKIP() << "the host name does not resolve";
    std::string path = c.path;
    const size_t slot = path.find("{slot1}");
    if (slot != std::string::npos) path.replace(slot, 7, "wexldb_" + today() + ".sql.1");
    const std::string planted = tree_.path(path);
    makeParents(path);
    const std::string target = tree_.path(c.planted == Planted::LinkToFile ? "elsewhere/precious" : "elsewhere/dir");
    makeParents("elsewhere/x");
    if (c.planted == Planted::LinkToFile) {
        std::ofstream(target, std::ios::binary) << "precious";
        chmod(target.c_str(), 0644);
    } else {
        mkdir(target.c_str(), 0755);
    }
    if (c.planted == Planted::ForeignFolder) {
        ASSERT_EQ(rename(target.c_str(), planted.c_str()), 0);
        ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    }
    const std::string watched = c.planted == Planted::ForeignFolder ? planted : target;

    const admtest::Outcome o = adm({c.command});
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    if (c.planted == Planted::LinkToFile) {
        EXPECT_EQ(admtest::content(watched), "precious");
        EXPECT_EQ(modeOf(watched), 0644u);
    } else {
        EXPECT_EQ(namesIn(watched), std::vector<std::string>{});
        EXPECT_EQ(modeOf(watched), 0755u);
    }
    EXPECT_EQ(ownerOf(watched), c.planted == Planted::ForeignFolder ? 65534u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedInToolFolder,
    ::testing::Values(
        PlantCase{"BackupFolderIsALink", "db_backup", kFolder, Planted::LinkToFolder, 1, "wexlDBbackups is a link"},
        PlantCase{"BackupFolderOfAnotherOwner", "db_backup", kFolder, Planted::ForeignFolder, 1,
                  "wexlDBbackups is owned by uid 65534, not root: refused"},
        PlantCase{"CounterIsALink", "db_backup", "opt/Calvorin/tpw2600/feldrund/wexlDBbackups/counter_file",
                  Planted::LinkToFile, 0, "counter_file is a link: not read, and replaced"},
        PlantCase{"LockIsALink", "db_backup", "opt/Calvorin/tpw2600/feldrund/wexlDBbackups/.backup.lock",
                  Planted::LinkToFile, 1, ".backup.lock"},
        PlantCase{"SlotDumpNameIsALink", "db_backup", "opt/Calvorin/tpw2600/feldrund/wexlDBbackups/{slot1}",
                  Planted::LinkToFile, 0, ""},
        PlantCase{"OldFixedTemporaryNameIsALink", "db_backup",
                  "opt/Calvorin/tpw2600/feldrund/wexlDBbackups/.wexldb.dump.tmp", Planted::LinkToFile, 0, ""},
        PlantCase{"SyncFolderIsALink", "db_synch", "opt/Calvorin/tpw2600/feldrund/DBSync", Planted::LinkToFolder, 1,
                  "DBSync is a link"},
        PlantCase{"SyncFolderOfAnotherOwner", "db_synch", "opt/Calvorin/tpw2600/feldrund/DBSync",
                  Planted::ForeignFolder, 1, "DBSync is owned by uid 65534, not root: refused"}),
    [](const ::testing::TestParamInfo<PlantCase>& info) { return std::string(info.param.name); });

// A file that is not as the tool writes its dumps (root's, 0600, regular) is
// neither offered nor loaded: the menu says why, the database keeps its rows.
enum class Unfit { OtherOwner, Mode0644, Link, Fifo };

struct UnfitCase {
    const char* name;
    Unfit unfit;
    const char* why;
};

class UnfitRestore : public BackupTest, public ::testing::WithParamInterface<UnfitCase> {};

TEST_P(UnfitRestore, IsNotOfferedAndChangesNothing)
{
    const UnfitCase& c = GetParam();
    const std::string sql = "insert into state (state_id, state_name, state_abbriviation) values (7, 'Marker', 'MK');\n";
    const std::string file = folder_ + "/wexldb_Jan_01_2000.sql.3";
    switch (c.unfit) {
    case Unfit::OtherOwner:
        writeFile("wexldb_Jan_01_2000.sql.3", sql);
        ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
        break;
    case Unfit::Mode0644:
        writeFile("wexldb_Jan_01_2000.sql.3", sql);
        ASSERT_EQ(chmod(file.c_str(), 0644), 0);
        break;
    case Unfit::Link: {
        writeFile("counter_file", "2");
        const std::string outside = tree_.path("outside.sql");
        std::ofstream(outside, std::ios::binary) << sql;
        chmod(outside.c_str(), 0600);
        ASSERT_EQ(symlink(outside.c_str(), file.c_str()), 0);
        break;
    }
    case Unfit::Fifo:
        writeFile("counter_file", "2");
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        break;
    }
    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("  wexldb_Jan_01_2000.sql.3: not offered (" + std::string(c.why) + ")"), std::string::npos)
        << o.out;
    EXPECT_EQ(o.out.find("1. wexldb_Jan_01_2000.sql.3"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("Restoring"), std::string::npos) << o.out;
    EXPECT_EQ(scalar("select state_name from state where state_id=7"), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Files, UnfitRestore,
                         ::testing::Values(UnfitCase{"OtherOwner", Unfit::OtherOwner, "owned by uid 65534, not root"},
                                           UnfitCase{"Mode0644", Unfit::Mode0644, "mode 0644, not 0600"},
                                           UnfitCase{"Link", Unfit::Link, "a link"},
                                           UnfitCase{"Fifo", Unfit::Fifo, "a FIFO"}),
                         [](const ::testing::TestParamInfo<UnfitCase>& info) { return std::string(info.param.name); });

// The restore's client runs no shell line a dump holds, as root or otherwise.
struct ShellLineCase {
    const char* name;
    const char* command;  // followed by the path it would create
};

class ShellLineInDump : public BackupTest, public ::testing::WithParamInterface<ShellLineCase> {};

TEST_P(ShellLineInDump, IsNotRun)
{
    if (!aloneAsTheMainSite()) GTEST_SKIP() << "the host name does not resolve";
    const std::string made = tree_.path("made-by-the-dump");
    // A whole dump by its last line: what the client makes of its lines is tested.
    writeFile("wexldb_Jan_01_2000.sql.4", "select 1;\n" + std::string(GetParam().command) + " " + made +
                                              "\n-- Dump completed on 2000-01-01 12:00:00\n");
    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_NE(o.out.find("Restoring database file wexldb_Jan_01_2000.sql.4"), std::string::npos) << o.out;
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("Database restore from wexldb_Jan_01_2000.sql.4 failed: ERROR"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("The database was loaded back from the safety dump"), std::string::npos) << o.err;
    EXPECT_NE(access(made.c_str(), F_OK), 0) << "the dump ran a command";
}

INSTANTIATE_TEST_SUITE_P(Lines, ShellLineInDump,
                         ::testing::Values(ShellLineCase{"Bang", "\\! touch"},
                                           ShellLineCase{"System", "system touch"}),
                         [](const ::testing::TestParamInfo<ShellLineCase>& info) { return std::string(info.param.name); });

// A restore from a dump of this database, made by db_backup and then spoilt.
class SpoiltDump : public BackupTest {
protected:
    // What the restore must keep or bring back: the rows of the tables a
    // dump drops and fills, the users the administrator logs in as first.
    std::string state()
    {
        return scalar("select group_concat(concat(state_id, ':', state_name) order by state_id) from state") + " / " +
               scalar("select count(*) from user") + " / " +
               scalar("select count(*) from information_schema.tables where table_schema='wexl'");
    }
    // Backs up the database with a marker row, then adds a second one (which
    // only the database, not the dump, holds). The dump's lines.
    std::vector<std::string> backupThenChange()
    {
        exec("insert into state (state_id, state_name, state_abbriviation) values (7, 'Marker', 'MK')");
        writeFile("counter_file", "0");
        EXPECT_EQ(adm({"db_backup"}).status, 0);
        exec("insert into state (state_id, state_name, state_abbriviation) values (8, 'After', 'AF')");
        std::vector<std::string> lines;
        std::istringstream text(admtest::content(folder_ + "/wexldb_" + today() + ".sql.1"));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }
    void writeDump(const std::string& name, const std::vector<std::string>& lines)
    {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        writeFile(name, text);
        // The newest: the menu's first entry.
        const std::time_t later = std::time(nullptr) + 3600;
        const timespec times[2] = {{later, 0}, {later, 0}};
        utimensat(AT_FDCWD, (folder_ + "/" + name).c_str(), times, 0);
    }
};

TEST_F(SpoiltDump, ATruncatedDumpIsRefusedBeforeAnythingIsDropped)
{
    if (!aloneAsTheMainSite()) GTEST_SKIP() << "the host name does not resolve";
    std::vector<std::string> lines = backupThenChange();
    ASSERT_GT(lines.size(), 100u);
    ASSERT_EQ(lines.back().rfind("-- Dump completed on ", 0), 0u) << lines.back();
    lines.resize(lines.size() / 2);  // cut in the middle, as a full disk would
    writeDump("wexldb_Jan_01_2000.sql.9", lines);
    const std::string before = state();

    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("Database restore from wexldb_Jan_01_2000.sql.9 refused: the dump is incomplete"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("Restoring"), std::string::npos) << o.out;
    EXPECT_EQ(state(), before);
    EXPECT_NE(before.find("8:After"), std::string::npos) << before;
    EXPECT_NE(access((folder_ + "/wexldb_before_restore.sql").c_str(), F_OK), 0) << "a safety dump was taken";
}

TEST_F(SpoiltDump, ADumpFailingHalfWayLeavesTheDatabaseAsItWas)
{
    if (!aloneAsTheMainSite()) GTEST_SKIP() << "the host name does not resolve";
    std::vector<std::string> lines = backupThenChange();
    // A bad statement right after the state table was dropped and filled
    // again from the dump (without the row added since).
    const auto created = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.rfind("CREATE TABLE `state` ", 0) == 0; });
    ASSERT_NE(created, lines.end());
    const auto next = std::find_if(created, lines.end(),
                                   [](const std::string& l) { return l.rfind("DROP TABLE IF EXISTS", 0) == 0; });
    ASSERT_NE(next, lines.end());
    const size_t failingLine = static_cast<size_t>(next - lines.begin()) + 1;
    lines.insert(next, "INSERT INTO no_such_table VALUES (1);");
    writeDump("wexldb_Jan_01_2000.sql.9", lines);
    const std::string before = state();

    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("Restoring database file wexldb_Jan_01_2000.sql.9"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("Database restore from wexldb_Jan_01_2000.sql.9 failed: ERROR 1146 (42S02) at line " +
                         std::to_string(failingLine) + ": Table 'wexl.no_such_table' doesn't exist"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("The database was loaded back from the safety dump " + folder_ +
                         "/wexldb_before_restore.sql: it is as it was before the restore"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("The Database has been restored"), std::string::npos) << o.out;
    EXPECT_EQ(state(), before);
    EXPECT_EQ(modeOf(folder_ + "/wexldb_before_restore.sql"), 0600u);
}

// The client echoes a failing statement before its own message; a dump's
// statement of a thousand rows is far longer than a screen. The restore
// shows MariaDB's own ERROR message, not a row of the echoed statement.
TEST_F(SpoiltDump, ABrokenRowShowsMariaDBsOwnErrorLine)
{
    if (!aloneAsTheMainSite()) GTEST_SKIP() << "the host name does not resolve";
    std::vector<std::string> lines = backupThenChange();
    const auto insert = std::find(lines.begin(), lines.end(), "INSERT INTO `sw_only_res_id` VALUES");
    ASSERT_NE(insert, lines.end());
    const auto row = std::find_if(insert, lines.end(),
                                  [](const std::string& l) { return l.rfind("(60138,", 0) == 0; });
    ASSERT_NE(row, lines.end());
    row->replace(0, 7, "(60138 ");  // a comma lost
    const size_t statementLine = static_cast<size_t>(insert - lines.begin()) + 1;
    writeDump("wexldb_Jan_01_2000.sql.9", lines);
    const std::string before = state();

    const admtest::Outcome o = adm({"db_restore"}, "1\n");
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("Database restore from wexldb_Jan_01_2000.sql.9 failed: ERROR 1064 (42000) at line " +
                         std::to_string(statementLine) + ": You have an error in your SQL syntax"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("failed: ("), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("it is as it was before the restore"), std::string::npos) << o.err;
    EXPECT_EQ(state(), before);
}

// A restore writes its safety dump, the newest file of the folder; it is
// listed after the backups, so the number chosen before is the same backup.
TEST_F(BackupTest, TheSameNumberTwiceRestoresTheSameBackup)
{
    if (!aloneAsTheMainSite()) GTEST_SKIP() << "the host name does not resolve";
    writeFile("counter_file", "0");
    exec("insert into state (state_id, state_name, state_abbriviation) values (7, 'Older', 'OL')");
    ASSERT_EQ(adm({"db_backup"}).status, 0);
    exec("update state set state_name='Newer' where state_id=7");
    ASSERT_EQ(adm({"db_backup"}).status, 0);
    const std::string older = "wexldb_" + today() + ".sql.1", newer = "wexldb_" + today() + ".sql.2";
    const std::time_t now = std::time(nullptr);
    for (const auto& [name, when] : {std::make_pair(older, now - 7200), std::make_pair(newer, now - 3600)}) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (folder_ + "/" + name).c_str(), times, 0), 0);
    }

    std::string menus;
    for (const char* label : {"Changed", "Again"}) {
        exec(std::string("update state set state_name='") + label + "' where state_id=7");
        const admtest::Outcome o = adm({"db_restore"}, "2\n");
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("\nPlease select one of the database backup files to restore:\n1. " + newer + "  ("),
                  std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("Restoring database file " + older + ", Please wait ..."), std::string::npos) << o.out;
        EXPECT_EQ(scalar("select state_name from state where state_id=7"), "Older") << label;
        menus += o.out;
    }
    // The second menu: the two backups as before, then the safety dump the
    // first restore wrote, under its heading.
    const std::string second = menus.substr(menus.rfind("Please select one"));
    EXPECT_NE(second.find("\n1. " + newer + "  ("), std::string::npos) << second;
    EXPECT_NE(second.find("\n2. " + older + "  ("), std::string::npos) << second;
    EXPECT_NE(second.find("\nSafety dumps, replaced by every restore (wexldb_before_restore.sql: "), std::string::npos)
        << second;
    EXPECT_NE(second.find("\n3. wexldb_before_restore.sql  ("), std::string::npos) << second;
    EXPECT_NE(second.find("(1-3,q):"), std::string::npos) << second;
}

// Three backups at once: three slots, three complete dumps, the counter at
// the last, no temporary file left.
TEST_F(BackupTest, BackupsSideBySideTakeTheirOwnSlots)
{
    writeFile("counter_file", "0");
    std::vector<admtest::Outcome> outcomes(3);
    std::vector<std::thread> runs;
    for (admtest::Outcome& outcome : outcomes)
        runs.emplace_back([this, &outcome] { outcome = adm({"db_backup"}); });
    for (std::thread& run : runs) run.join();
    for (const admtest::Outcome& o : outcomes) EXPECT_EQ(o.status, 0) << o.out << o.err;
    std::vector<std::string> expected = {".backup.lock", "counter_file"};
    for (int slot = 1; slot <= 3; ++slot) {
        const std::string name = "wexldb_" + today() + ".sql." + std::to_string(slot);
        expected.push_back(name);
        const std::string dump = admtest::content(folder_ + "/" + name);
        EXPECT_NE(dump.find("CREATE TABLE `wexl_config`"), std::string::npos) << name;
        EXPECT_NE(dump.find("-- Dump completed"), std::string::npos) << name;
        EXPECT_EQ(modeOf(folder_ + "/" + name), 0600u) << name;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder_), expected);
    EXPECT_EQ(admtest::content(folder_ + "/counter_file"), "3");
}

}  // namespace
