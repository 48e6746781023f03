// "db_replic_status" with the real program on the throwaway database: this
// server site's stored role, read_only, the GTID domain and the offset come
// first, and a replica that is configured but not running has an unknown
// lag, never the text of a NULL.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "admRunner.h"
#include "tempTree.h"
#include "testDatabase.h"

namespace {

struct RoleCase {
    const char* name;
    bool ownSite;       // site 2000 has this host's address
    const char* status;  // stored status of site 2000
    int readOnly;
    const char* role;  // "ADDRESS" stands for this host's address
};

void PrintTo(const RoleCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReplicStatus : public ::testing::TestWithParam<RoleCase> {
protected:
    void SetUp() override
    {
        self_ = admtest::hostAddress();
        if (self_.empty()) GTEST_SKIP() << "the host name does not resolve";
        testdb::connect(admin_, "wexladmin");
        testdb::resetDatabase(admin_);
        ASSERT_EQ(admtest::installTestVault(INSTALLVAULT_BIN), 0);
        // A source that is never started: its lag is NULL.
        exec("change master to master_host='127.0.0.1', master_port=1, master_user='replicuser', "
             "master_password='unused', master_use_gtid=slave_pos");
    }
    void TearDown() override
    {
        if (self_.empty()) return;
        exec("reset slave all");
        exec("set global read_only = 0");
    }

    void exec(const std::string& sql) { admin_.query(sql).exec(); }
    std::string scalar(const std::string& sql) { return admin_.query(sql).store()[0][0].c_str(); }

    mysqlpp::Connection admin_{true};
    TempTree tree_;
    std::string self_;
};

TEST_P(ReplicStatus, ShowsTheStoredRoleReadOnlyDomainOffsetAndAnUnknownLag)
{
    const RoleCase& c = GetParam();
    mysqlpp::Query sites = admin_.query();
    sites << "update omc_server_sites set omc_server_ip=" << mysqlpp::quote << (c.ownSite ? self_ : "10.1.1.1")
          << ", omc_server_status=" << mysqlpp::quote << c.status << " where site_id=2000";
    sites.exec();
    exec("update omc_server_sites set omc_server_ip='10.1.1.2', omc_server_status='Idle' where site_id=2001");
    exec("set global read_only = " + std::to_string(c.readOnly));

    const admtest::Outcome o = admtest::run({FELDRUNDADM_BIN, "db_replic_status"}, "");
    ASSERT_EQ(o.status, 0) << o.err;
    std::string role = c.role;
    const size_t at = role.find("ADDRESS");
    if (at != std::string::npos) role.replace(at, 7, self_);
    // The running role follows the stored one: whatever answers on this
    // host's port 5062 (the tests bind none), one line, and one more when the
    // two differ (runningRoleLines, below).
    const std::string head = "this server:\n------------\nrole: " + role + "\nrunning role: ";
    ASSERT_EQ(o.out.substr(0, head.size()), head) << o.out;
    const size_t readOnlyAt = o.out.find("\nread_only: ");
    ASSERT_NE(readOnlyAt, std::string::npos) << o.out;
    const std::string expected = "this server:\n------------\nrole: " + role + "\nread_only: " +
                                 std::to_string(c.readOnly) +
                                 "\ngtid_domain_id: " + scalar("select @@global.gtid_domain_id") +
                                 "\nauto_increment_offset: " + scalar("select @@global.auto_increment_offset") +
                                 "\n\n\nreplica:\n--------\nsource: 127.0.0.1\nIO thread: No\nSQL thread: No\n"
                                 "lag: unknown\nIO error: none\nSQL error: none\n";
    const std::string shown = o.out.substr(0, head.size() - std::string("running role: ").size()) +
                              o.out.substr(readOnlyAt + 1);
    EXPECT_EQ(shown.substr(0, expected.size()), expected) << o.out;
    EXPECT_EQ(o.out.find("NULL s"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n\nshow slave status:\n------------------\n"), std::string::npos) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ReplicStatus,
    ::testing::Values(
        RoleCase{"Active", true, "Active", 0, "active (site 2000, ADDRESS, as the server sites record it)"},
        RoleCase{"Standby", true, "Idle", 1, "standby (site 2000, ADDRESS, as the server sites record it)"},
        RoleCase{"NoSite", false, "Active", 0, "unknown (no server site has this host's address)"}),
    [](const ::testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.name); });

}  // namespace
