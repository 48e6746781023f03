// Backups and restores of the tool on the throwaway database with the real
// client programs: the slot rotation, a failing dump that keeps the older
// file, a restore from a file whose name would run commands in a shell, and
// the restore menu.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "admRunner.h"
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
    void writeFile(const std::string& name, const std::string& text)
    {
        std::string made;
        for (size_t i = 0; (i = std::string(kFolder).find('/', i + 1)) != std::string::npos;)
            mkdir(tree_.path(std::string(kFolder).substr(0, i)).c_str(), 0755);
        mkdir(folder_.c_str(), 0700);
        std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    }

    mysqlpp::Connection admin_{true};
    TempTree tree_;
    std::string folder_;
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
    const size_t at = menu.out.find(". " + hostile + "\n");
    ASSERT_NE(at, std::string::npos) << menu.out;
    const std::string number = menu.out.substr(menu.out.rfind('\n', at) + 1, at - menu.out.rfind('\n', at) - 1);

    const admtest::Outcome o = adm({"db_restore"}, "0\nnope\n" + number + "\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("Restoring database file " + hostile + ", Please wait ..."), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("IMPORTANT: Please restart the OMC server service"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("The Database has been restored"), std::string::npos) << o.out;
    EXPECT_EQ(scalar("select state_name from state where state_id=7"), "Marker");
    for (const char* made : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_NE(access((folder_ + "/" + made).c_str(), F_OK), 0) << made;
        EXPECT_NE(access(tree_.path(made).c_str(), F_OK), 0) << made;
        EXPECT_NE(access(made, F_OK), 0) << made;
    }
}

TEST_F(BackupTest, TheMenuOffersEveryFileButTheCounterAndTheEndOfInputFails)
{
    for (int i = 1; i <= 33; ++i) writeFile("file" + std::to_string(100 + i), "x");
    writeFile("counter_file", "3");
    const admtest::Outcome o = adm({"db_restore"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("\n33. file133\n"), std::string::npos) << o.out;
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

}  // namespace
