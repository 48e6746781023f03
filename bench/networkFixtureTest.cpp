// The benchmark's generated network against the real daemon: the start-up
// load takes all of it, the daemon starts on it without a failure, and its
// users log in as dispatchers and administrators.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "benchDaemon.h"
#include "networkFixture.h"
#include "simPeers.h"
#include "startupLoad.h"
#include "testDatabase.h"

namespace {

// Gives the first column of the first row as a number. An empty result gives -1, so a query
// without rows can't pass for a count of 0.
long scalar(mysqlpp::Connection& db, const std::string& sql)
{
    mysqlpp::StoreQueryResult rows = db.query(sql).store();
    return rows.empty() ? -1 : static_cast<long>(rows[0][0]);
}

TEST(NetworkFixture, FillsTheFullNetworkAndTheStartUpLoadTakesAllOfIt)
{
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    // The size is left at its defaults, and the literal counts below are what those defaults must
    // produce. A change of a default needs the matching number changed here, and again at the two
    // map sizes.
    const benchnet::NetworkSize size;
    benchnet::fillNetwork(admin, size);
    EXPECT_EQ(scalar(admin, "select count(*) from wexl_card"), 2000);
    EXPECT_EQ(scalar(admin, "select count(*) from res_element"), 10000);
    EXPECT_EQ(scalar(admin, "select count(*) from res_element where res_type = 'VOTER'"), 500);
    EXPECT_EQ(scalar(admin, "select count(*) from voter_res"), 2000);
    EXPECT_EQ(scalar(admin, "select count(*) from psap"), 200);
    EXPECT_EQ(scalar(admin, "select count(*) from user where user_name like 'bench%'"), 100);
    // Counts users, not memberships: a user in two groups has two rows here but adds one to the
    // result.
    EXPECT_EQ(scalar(admin, "select count(distinct user_id) from user_groups where user_id > 100"), 100);

    CCommonData common;
    common.confServerData.databaseName = "wexl";
    common.confServerData.databaseAddress = "127.0.0.1";
    common.confServerData.databaseUser = "wexl";
    common.confServerData.databasePassword = testdb::settings().wexlPassword;
    // The bound is one short of the array, so the copy does not touch the last byte, however long
    // the password is.
    std::strncpy(common.adminPassword, testdb::settings().adminPassword.c_str(), sizeof(common.adminPassword) - 1);
    SqlFunctiond database(&common);
    CstartupLoad load(common, database);
    // An assertion, not an expectation: the map sizes below say nothing once the load has failed.
    ASSERT_EQ(load.initInternalData(false), 1);
    EXPECT_EQ(common.cardMap.size(), 2000u);
    EXPECT_EQ(common.resourceMap.size(), 10000u);
    testdb::resetDatabase(admin);
}

TEST(NetworkFixture, TheDaemonStartsOnItAndItsUsersLogIn)
{
    raiseDescriptorLimit(4096);
    mysqlpp::Connection admin(true);
    testdb::connect(admin, "wexladmin");
    benchnet::fillNetwork(admin);
    // The database layer's catch lines (switch 22) go to the log.
    admin.query("insert into process_debug_priority (process_id, priority) values (3, 3)").exec();

    BenchDaemon daemon(FELDRUND_BINARY, INSTALL_VAULT_BINARY);
    std::string why;
    // A host that can't give the daemon its namespace skips the test with the reason; it does not
    // count as a failure.
    if (!daemon.prepare(why)) GTEST_SKIP() << "the daemon runs only in a network namespace of its own: " << why;
    ASSERT_TRUE(daemon.start()) << daemon.log();

    simpeers::DispatchApp dispatcher(daemon.connect());
    ASSERT_TRUE(dispatcher.connection().open());
    EXPECT_TRUE(dispatcher.login(benchnet::userName(1), benchnet::kUserPassword)) << daemon.log();
    simpeers::AcpClient acp(daemon.connect());
    EXPECT_TRUE(acp.login(benchnet::kAdministratorName, benchnet::kUserPassword)) << daemon.log();
    EXPECT_TRUE(dispatcher.logout(benchnet::userName(1))) << daemon.log();
    // Two clients logged in and one logged out again, so a single registration is expected to be
    // left.
    EXPECT_EQ(scalar(admin, "select count(*) from omc_registration"), 1);

    // Checked before the stop, so a daemon that died while serving is told apart from one that
    // ends badly when asked to.
    EXPECT_TRUE(daemon.alive());
    EXPECT_EQ(daemon.stop(), 0) << daemon.log();
    // Read after the stop, so lines written during the shutdown are searched too.
    const std::string log = daemon.log();
    EXPECT_EQ(log.find("CRITICAL_ERROR"), std::string::npos) << log;
    EXPECT_EQ(log.find(" catch"), std::string::npos) << log;
    testdb::resetDatabase(admin);
}

}  // namespace
