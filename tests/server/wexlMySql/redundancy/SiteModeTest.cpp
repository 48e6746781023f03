/*
 * Runs the switching of a server site between active and standby against a real database, along
 * with the replication and read_only handling that goes with the switch. Each test starts from the
 * same two versions and four site rows, calls db_, and then reads the rows back with SQL of its
 * own instead of relying on the return code alone. The replication tests also change settings of
 * the whole database server, which clearing tables does not undo, so they put the read_only flag
 * and the replica settings back in their own bodies.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "Cerror.h"
#include "sqlTestFixture.h"

namespace {

// The result is in network byte order, the form in which db_ takes addresses here. Text that is no
// address gives INADDR_NONE instead of an error.
unsigned long ip(const char* text)
{
    return inet_addr(text);
}

// Version 1 active, version 2 older; servers 192.0.2.10 and 192.0.2.20.
class SiteMode : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"omc_server_sites", "system_parameters_versions"});
        exec("insert into system_parameters_versions (sys_params_version, version_type, version_name) values "
             "(1, 1, 'one'), (2, 3, 'two')");
        exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
             "last_switch_time) values "
             "(2000, 1, '192.0.2.10', 1, 0), (2001, 1, '192.0.2.20', 2, '2026-03-01 10:00:00'), "
             "(2000, 2, '192.0.2.10', 1, 0), (2001, 2, '192.0.2.30', 1, 0)");
    }
    void TearDown() override
    {
        clear({"omc_server_sites", "system_parameters_versions"});
        SqlTest::TearDown();
    }
    // Gives status number and switch time as one text: "1,0" for an idle row with the zero date,
    // "2,1772359200" for the active one. The ifnull is needed because concat with a NULL argument
    // is NULL as a whole.
    std::string row(const char* address, int version)
    {
        return scalar(std::string("select concat(omc_server_status+0, ',', ifnull(unix_timestamp(last_switch_time),0)) "
                                  "from omc_server_sites where omc_server_ip = '") +
                      address + "' and sys_params_version = " + std::to_string(version));
    }
};

TEST_F(SiteMode, ActiveModeIsStoredAsStatusTwoWithTheDatabaseTime)
{
    EXPECT_EQ(db_.setFeldrundSiteMode(ip("192.0.2.10"), 1), 0);
    EXPECT_EQ(scalar("select omc_server_status+0 from omc_server_sites where omc_server_ip='192.0.2.10' and "
                     "sys_params_version=1"),
              "2");
    // Both times come from the database, so the clock of the machine running the test does not
    // matter; ten seconds allow for a slow run.
    EXPECT_LE(number("select abs(timestampdiff(second, last_switch_time, now())) from omc_server_sites where "
                     "omc_server_ip='192.0.2.10' and sys_params_version=1"),
              10);
    EXPECT_EQ(row("192.0.2.10", 2), "1,0") << "other versions stay";

    // This row starts with status 2 and a real time, so the "1,0" below can only come from the
    // call.
    EXPECT_EQ(db_.setFeldrundSiteMode(ip("192.0.2.20"), 0), 0);
    EXPECT_EQ(row("192.0.2.20", 1), "1,0") << "standby: status 1, zero time";
}

TEST_F(SiteMode, UnchangedOrOtherVersionRowsAreFoundAndUnknownAddressesRefused)
{
    EXPECT_EQ(db_.setFeldrundSiteMode(ip("192.0.2.10"), 0), 0) << "already standby: no change needed";
    EXPECT_EQ(db_.setFeldrundSiteMode(ip("192.0.2.30"), 1), 0) << "only in an older version";
    // A return of 0 means that the address was found, not that a row changed: the version 2 row
    // stays idle although mode 1 was asked for.
    EXPECT_EQ(row("192.0.2.30", 2), "1,0");
    EXPECT_EQ(db_.setFeldrundSiteMode(ip("198.51.100.1"), 1), -24);
}

TEST_F(SiteMode, KeepActiveStateMarksEveryVersionAndRefusesForeignAddresses)
{
    const unsigned long when = htonl(1767225600);  // 2026-01-01 00:00:00
    EXPECT_EQ(db_.checkServerIPAndkeepActiveState(ip("192.0.2.30"), when, 1), -24);
    EXPECT_EQ(row("192.0.2.20", 1), "2," + std::to_string(1772359200)) << "no change after -24";

    EXPECT_EQ(db_.checkServerIPAndkeepActiveState(ip("192.0.2.10"), when, 1), 0);
    EXPECT_EQ(row("192.0.2.10", 1), "2,1767225600");
    EXPECT_EQ(row("192.0.2.10", 2), "2,1767225600");
    EXPECT_EQ(row("192.0.2.20", 1), "1,0");
    EXPECT_EQ(row("192.0.2.30", 2), "1,0");
    EXPECT_EQ(number("select count(*) from omc_server_sites where omc_server_status = 2"), 2);
}

TEST_F(SiteMode, KeepActiveStateIsAllOrNothing)
{
    // A trigger makes the second update fail: the first must not stay.
    exec("create trigger probe_block before update on omc_server_sites for each row begin "
         "if new.omc_server_status = 'Idle' and old.omc_server_ip = '192.0.2.20' then "
         "signal sqlstate '45000' set message_text = 'blocked'; end if; end");
    try {
        db_.checkServerIPAndkeepActiveState(ip("192.0.2.10"), htonl(1767225600), 1);
        // ADD_FAILURE lets the test run on, where FAIL would return at once and leave the trigger
        // in the table for later tests.
        ADD_FAILURE() << "the blocked update must fail";
    } catch (const Cerror&) {
    }
    exec("drop trigger probe_block");
    EXPECT_EQ(row("192.0.2.10", 1), "1,0") << "rolled back";
    EXPECT_EQ(row("192.0.2.20", 1), "2,1772359200");
}

TEST_F(SiteMode, SwitchTimeOfTheActiveVersionInNetworkOrder)
{
    EXPECT_EQ(ntohl(static_cast<uint32_t>(db_.getSwitchTime(ip("192.0.2.20")))), 1772359200u);
    // Zero stands for two cases, a site with the zero date and an address without a row in the
    // active version, so the value alone does not tell them apart.
    EXPECT_EQ(db_.getSwitchTime(ip("192.0.2.10")), 0u) << "zero date";
    EXPECT_EQ(db_.getSwitchTime(ip("192.0.2.30")), 0u) << "no row in the active version";
}

// Replication statements need a peer; here only their refusals are checked.
TEST_F(SiteMode, ReplicationFollowsOnlyStoredServerSites)
{
    in_addr stranger{};
    stranger.s_addr = ip("203.0.113.9");
    try {
        db_.StartSlave(stranger, "127.0.0.1", "wexladmin", testdb::settings().adminPassword.c_str());
        FAIL() << "a peer that is no server site";
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), -24);
    }
    EXPECT_EQ(scalar("show slave status"), "<no row>") << "nothing was changed";

    try {
        // The wrong password is refused by the database server, so the exception carries the
        // server's own code 1045 and text, not a negative code such as -24.
        db_.StopStartReadOnly("127.0.0.1", "wexladmin", "wrong", 1);
        FAIL();
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 1045);
        EXPECT_NE(e.getText().find("Access denied"), std::string::npos) << e.getText();
    }
    db_.StopStartReadOnly("127.0.0.1", "wexladmin", testdb::settings().adminPassword.c_str(), 1);
    EXPECT_EQ(scalar("select @@global.read_only"), "1");
    // Going back to 0 last also leaves the server writable for the tests that follow.
    db_.StopStartReadOnly("127.0.0.1", "wexladmin", testdb::settings().adminPassword.c_str(), 0);
    EXPECT_EQ(scalar("select @@global.read_only"), "0");
}

// The role's read_only flag is set before the replica is touched, so a
// replica that cannot be set up (here: a peer that is no server site) still
// leaves an active server's database writable and a standby's read-only.
TEST_F(SiteMode, ARefusedReplicaStillTakesTheRolesReadOnlyFlag)
{
    in_addr stranger{};
    stranger.s_addr = ip("203.0.113.9");
    for (const int readOnly : {0, 1}) {
        SCOPED_TRACE(readOnly == 0 ? "turning active" : "turning standby");
        // Starts from the opposite value, so the flag read after the refusal must have been set by
        // StartSlave.
        exec(std::string("set global read_only = ") + (readOnly == 0 ? "1" : "0"));
        try {
            db_.StartSlave(stranger, "127.0.0.1", "wexladmin", testdb::settings().adminPassword.c_str(), readOnly);
            ADD_FAILURE() << "a peer that is no server site";
        } catch (const Cerror& e) {
            EXPECT_EQ(e.getCode(), -24);
        }
        EXPECT_EQ(scalar("select @@global.read_only"), std::to_string(readOnly));
        EXPECT_EQ(scalar("show slave status"), "<no row>") << "no replica of it";
    }
    exec("set global read_only = 0");
}

// A replica left from a former peer goes only when the one active version's
// sites say there is no peer: without an active version, or with two, the
// role came from a fallback, and a pair's replica stays.
TEST_F(SiteMode, AFormerPeersReplicaGoesOnlyOnTheOneActiveVersionsWord)
{
    struct Case {
        const char* name;
        const char* versionTypes;  // statement that sets the versions' types
        bool removed;
    };
    const Case cases[] = {
        {"one active version", "update system_parameters_versions set version_type = if(sys_params_version = 1, 1, 3)",
         true},
        {"no active version", "update system_parameters_versions set version_type = 3", false},
        {"two active versions", "update system_parameters_versions set version_type = 1", false},
    };
    const std::string admin = testdb::settings().adminPassword;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This only records a source and starts no replication, so no server has to answer at that
        // address.
        exec("change master to master_host='192.0.2.99', master_user='replicuser', master_connect_retry=2");
        exec(c.versionTypes);
        const std::string source = db_.RemoveReplica("127.0.0.1", "wexladmin", admin.c_str());
        // The returned text is the former source's address when the replica was removed, and empty
        // when it was kept.
        EXPECT_EQ(source, c.removed ? "192.0.2.99" : "");
        EXPECT_EQ(scalar("show slave status") == "<no row>", c.removed);
        // Drops the replica in the cases that keep it, so that the next round starts clean and the
        // call after the loop finds none.
        exec("reset slave all");
    }
    EXPECT_EQ(db_.RemoveReplica("127.0.0.1", "wexladmin", admin.c_str()), "") << "no replica, nothing to say";
}

}  // namespace
