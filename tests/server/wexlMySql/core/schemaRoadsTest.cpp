// One road to the schema. A new installation (db/schema.sql and the numbered
// changes, as scripts/run makes it) and the schema of every earlier release
// in the project's history (that commit's own db/schema.sql and db/seed.sql,
// from git) brought up to date, the way the run does it (as MariaDB's root,
// by feldrund-migrate) and the way the tool's restore does it (as the
// administration account, by schemaversion::migrate), end with the same
// tables, compared one by one as SHOW CREATE TABLE gives them. On a MariaDB
// of the test's own, whose database is dropped and made again for each case.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>

#include "dbSession.h"
#include "privateDatabase.h"
#include "schemaHistory.h"
#include "schemaVersion.h"

namespace {

// Each schema the main line of the project's history held, the last commit
// of each (a release's last schema), and what it lacks of the current one.
// Left out: the first commit (no table: a new installation) and a merge whose
// schema file did not load (corrected a minute later; no release had it).
struct Release {
    const char* revision;
    const char* lacks;
};

const Release kReleases[] = {
    {"9ee5cf6", "settings, sites and activity tables only"},
    {"5cded80", "the area's change time, user references; alarm, SMS and release tables"},
    {"0812fbe", "card names, hardware types and subnets (added at the table's end by later runs), voter topology"},
    {"6efd4ee", "the language pack table"},
    {"1ff1063", "the phone-to-radio tables"},
    {"ffec39b", "one row per logical index (the key), removed groups, resources and voter radios"},
    {"2e942bb", "radio settings for every byte value"},
    {"804d0ea", "the network tables"},
    {"2cf1c80", "card versions, corrupt voter radios"},
    {"440a9a4", "BSI removals, voter link types for every byte value; corrupt voter radios' keys in another order"},
    {"6ab5026", "VOZO configuration versions (the login settings' own columns)"},
    {"8e0dc27", "per-card configuration file versions, daily figures"},
    {"4f04b95", "drawer plans"},
    {"5f79f88", "the cards' confirmed address"},
    {"a0d8167", "the peer link's keep-alive settings"},
    {"89951ea", "the bound of a connection's unwritten output"},
    {"ad41ef1", "wide audio keys, VOZO default passwords and PINs (48 bytes)"},
    {"490d7af", "the SIP proxy rows' card"},
    {"a69ee94", "the record of schema changes"},
    {"9d0cf00", "nothing but the record of the changes made before versions (every ALTER in its file)"},
};

class SchemaRoads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        database_ = new testdb::PrivateDatabase();
        if (!database_->start()) {
            startError_ = database_->error();
            return;
        }
        // A new installation, as the run makes it.
        if (!database_->run("mariadb --no-defaults --socket=\"$1/mysqld.sock\" -uroot -e 'DROP DATABASE wexl'; "
                            "mdb_upgrade_schema \"$1\" \"$0\" '" MIGRATE_BIN "'")) {
            startError_ = database_->error();
            return;
        }
        mysqlpp::Connection root(true);
        wexldb::connectPinned(root, "", database_->socket(), "root", "");
        fresh_ = new std::map<std::string, std::string>(testdb::tablesOf(root));
    }
    static void TearDownTestSuite()
    {
        delete fresh_;
        fresh_ = nullptr;
        delete database_;
        database_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(startError_.empty()) << startError_; }

    // Database wexl made again from the schema and seed files of `revision`.
    void installRelease(const std::string& revision)
    {
        const std::string folder = work() + "/schema-" + revision;
        std::string why;
        ASSERT_TRUE(testdb::fileAtRevision(revision, "db/schema.sql", folder + ".schema.sql", why)) << why;
        ASSERT_TRUE(testdb::fileAtRevision(revision, "db/seed.sql", folder + ".seed.sql", why)) << why;
        ASSERT_TRUE(database_->run("mariadb --no-defaults --socket=\"$1/mysqld.sock\" -uroot -e 'DROP DATABASE "
                                   "IF EXISTS wexl'; mdb_load_file \"$1\" '" +
                                   folder + ".schema.sql'; mdb_load_file \"$1\" '" + folder + ".seed.sql'"))
            << database_->error();
        unlink((folder + ".schema.sql").c_str());
        unlink((folder + ".seed.sql").c_str());
    }
    std::map<std::string, std::string> tables()
    {
        mysqlpp::Connection root(true);
        wexldb::connectPinned(root, "", database_->socket(), "root", "");
        return testdb::tablesOf(root);
    }
    std::string scalar(const std::string& sql)
    {
        mysqlpp::Connection root(true);
        wexldb::connectPinned(root, "", database_->socket(), "root", "");
        const mysqlpp::StoreQueryResult rows = root.query(sql).store();
        return rows.empty() || rows[0][0].is_null() ? "<none>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    static std::string work()
    {
        const char* folder = std::getenv("FELDRUND_TEST_WORK");
        return folder != nullptr && *folder != '\0' ? folder : "/tmp";
    }

    static testdb::PrivateDatabase* database_;
    static std::map<std::string, std::string>* fresh_;
    static std::string startError_;
};

testdb::PrivateDatabase* SchemaRoads::database_ = nullptr;
std::map<std::string, std::string>* SchemaRoads::fresh_ = nullptr;
std::string SchemaRoads::startError_;

// The numbered changes version the schema; the last one's is this build's.
TEST_F(SchemaRoads, ANewInstallationHoldsEveryChangeAndRecordsThem)
{
    const auto& all = schemaversion::migrations();
    std::string newest = all.front().version;
    for (const auto& m : all)
        if (schemaversion::compare(m.version, newest) > 0) newest = m.version;
    EXPECT_EQ(newest, schemaversion::kCurrent);
    EXPECT_EQ(scalar("SELECT db_version FROM wexl.wexl_config"), schemaversion::kCurrent);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM wexl.schema_migrations"), std::to_string(all.size()));
    for (const auto& m : all)
        for (const char* table : m.tables) EXPECT_NE(schemaversion::createStatement(table), "") << table;
    EXPECT_EQ(fresh_->count("vozo_conf_quit_btn_pin"), 1u);
}

// The run's road: feldrund-migrate as MariaDB's root through the socket,
// after the version check the run makes first, then the seed rows.
TEST_F(SchemaRoads, EveryEarlierReleaseUpdatedByTheRunHasTheNewInstallationsTables)
{
    std::string why;
    if (!testdb::projectHistoryPresent(why)) GTEST_SKIP() << why;
    for (const Release& release : kReleases) {
        SCOPED_TRACE(std::string(release.revision) + " (lacks " + release.lacks + ")");
        installRelease(release.revision);
        ASSERT_TRUE(database_->run("mdb_upgrade_schema \"$1\" \"$0\" '" MIGRATE_BIN "'")) << database_->error();
        const std::string differences = testdb::tableDifferences(*fresh_, tables());
        EXPECT_TRUE(differences.empty()) << differences;
        EXPECT_EQ(scalar("SELECT db_version FROM wexl.wexl_config"), schemaversion::kCurrent);
        // Run again, nothing is left to do.
        ASSERT_TRUE(database_->run("test -z \"$(mdb_upgrade_schema \"$1\" \"$0\" '" MIGRATE_BIN "')\""))
            << database_->error();
    }
}

// The restore's road: the same changes as the administration account over
// the connection the tool has, without the run's privileges.
TEST_F(SchemaRoads, EveryEarlierReleaseMigratedAsTheToolDoesHasTheNewInstallationsTables)
{
    std::string why;
    if (!testdb::projectHistoryPresent(why)) GTEST_SKIP() << why;
    for (const Release& release : kReleases) {
        SCOPED_TRACE(std::string(release.revision) + " (lacks " + release.lacks + ")");
        installRelease(release.revision);
        mysqlpp::Connection admin(true);
        wexldb::connectPinned(admin, "wexl", database_->socket(), wexldb::kAdministrationUser,
                              database_->adminPassword());
        const std::string from = schemaversion::stored(admin);
        std::vector<std::string> lines;
        try {
            lines = schemaversion::migrate(admin);
        } catch (const mysqlpp::Exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        // A line for each change, under the version the database named; none
        // where its tables were this version's already.
        if (from == schemaversion::kCurrent) EXPECT_TRUE(lines.empty()) << lines.front();
        else EXPECT_FALSE(lines.empty()) << "an earlier release's database changed without a line";
        for (const std::string& line : lines)
            EXPECT_EQ(line.rfind("schema " + from + " → " + schemaversion::kCurrent + ": ", 0), 0u) << line;
        const std::string differences = testdb::tableDifferences(*fresh_, tables());
        EXPECT_TRUE(differences.empty()) << differences;
        EXPECT_TRUE(schemaversion::migrate(admin).empty()) << "a second pass changed the tables";
    }
}

// A database that names this version but lacks one of its changes (a dump
// of an earlier release restored by a build without that change) gets it,
// with a line, the next time any road passes.
TEST_F(SchemaRoads, AChangeADatabaseOfThisVersionLacksIsMadeAndSaid)
{
    ASSERT_TRUE(database_->run("mariadb --no-defaults --socket=\"$1/mysqld.sock\" -uroot -e 'DROP DATABASE wexl'; "
                               "mdb_upgrade_schema \"$1\" \"$0\" '" MIGRATE_BIN "'"))
        << database_->error();
    {
        mysqlpp::Connection root(true);
        wexldb::connectPinned(root, "wexl", database_->socket(), "root", "");
        root.query("ALTER TABLE vozo_conf_login_data MODIFY default_password VARBINARY(48) NOT NULL DEFAULT ''")
            .execute();
        root.query("ALTER TABLE vozo_conf_quit_btn_pin MODIFY quit_btn_pin VARBINARY(48) NOT NULL DEFAULT ''").execute();
        root.query("DELETE FROM schema_migrations WHERE migration_id = 19").execute();
    }
    mysqlpp::Connection admin(true);
    wexldb::connectPinned(admin, "wexl", database_->socket(), wexldb::kAdministrationUser, database_->adminPassword());
    const std::vector<std::string> lines = schemaversion::migrate(admin);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("schema ") + schemaversion::kCurrent +
                            ", a change it lacked: VOZO default password and quit-button PIN widened");
    const std::string differences = testdb::tableDifferences(*fresh_, tables());
    EXPECT_TRUE(differences.empty()) << differences;
}

// A version text no release wrote, even one that reads as this version,
// names no tables this build knows: every change is checked, the missing
// one is made, and the database then names this version.
TEST_F(SchemaRoads, AVersionNoReleaseWroteGetsEveryChange)
{
    for (const char* version : {"2.3.0.0", "02.3.0", "2.3", "2..3.0", ".", "2.3.0 ", "x"}) {
        SCOPED_TRACE(std::string("db_version '") + version + "'");
        ASSERT_TRUE(database_->run("mariadb --no-defaults --socket=\"$1/mysqld.sock\" -uroot -e 'DROP DATABASE wexl'; "
                                   "mdb_upgrade_schema \"$1\" \"$0\" '" MIGRATE_BIN "'"))
            << database_->error();
        {
            mysqlpp::Connection root(true);
            wexldb::connectPinned(root, "wexl", database_->socket(), "root", "");
            root.query("ALTER TABLE wexl_card DROP COLUMN confirmed_ip").execute();
            mysqlpp::Query set = root.query();
            set << "UPDATE wexl_config SET db_version=" << mysqlpp::quote << version;
            set.execute();
        }
        mysqlpp::Connection admin(true);
        wexldb::connectPinned(admin, "wexl", database_->socket(), wexldb::kAdministrationUser,
                              database_->adminPassword());
        EXPECT_EQ(schemaversion::stored(admin), schemaversion::kUnversioned);
        const std::vector<std::string> lines = schemaversion::migrate(admin);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::string("schema ") + schemaversion::kUnversioned + " → " + schemaversion::kCurrent +
                                ": cards keep the address an operator confirmed");
        EXPECT_EQ(scalar("SELECT db_version FROM wexl.wexl_config"), schemaversion::kCurrent);
        const std::string differences = testdb::tableDifferences(*fresh_, tables());
        EXPECT_TRUE(differences.empty()) << differences;
    }
}

}  // namespace
