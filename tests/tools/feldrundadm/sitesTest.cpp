// The server-site commands with the real program on the throwaway database,
// with the sites copied into a second (inactive) version: "setip" checks
// every address before it writes any, "update_omc_sites" asks until one
// answer is the main address and ends cleanly at the end of input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admRunner.h"
#include "tempTree.h"
#include "testDatabase.h"

namespace {

// Runs the administration program as a separate process against a freshly reset database and
// checks its exit status, its output and the rows it left. The fixture gives two parameter
// versions the same two server sites with fixed old times, so a write to either version shows.
// Tests feed the answers to the program's questions as its whole input and read the sites back
// through site(), which puts both versions into one string for a single comparison.
class SitesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdb::connect(admin_, "wexladmin");
        testdb::resetDatabase(admin_);
        ASSERT_EQ(admtest::installTestVault(INSTALLVAULT_BIN), 0);
        // Version 2 is of type 'Regular', so the tests can tell a command that writes every
        // version from one that touches the active version alone.
        exec("insert into system_parameters_versions (sys_params_version, version_creation_time, version_type, "
             "version_name) values (2, '2001-01-01', 'Regular', '2')");
        // No where clause: both versions get the same old time. A count of 2 rows still at
        // '2001-01-01' then means neither was touched, and 2 rows later than it means both were.
        exec("update system_parameters_versions set version_creation_time='2001-01-01'");
        // The switch time must not be zero here, or site() could not show that a command has
        // zeroed it.
        exec("update omc_server_sites set omc_server_ip='10.1.1.1', last_switch_time='2001-01-01' where site_id=2000");
        exec("update omc_server_sites set omc_server_ip='10.1.1.2', last_switch_time='2001-01-01' where site_id=2001");
        // Has to come after the two updates above, since version 2 takes over the addresses and
        // times they set.
        exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
             "last_switch_time) select site_id, 2, omc_server_ip, omc_server_status, last_switch_time from "
             "omc_server_sites where sys_params_version=1");
    }

    void exec(const std::string& sql) { admin_.query(sql).exec(); }
    // "ip status zero-time" of a site in each version, "|" between versions.
    std::string site(int id)
    {
        mysqlpp::Query q = admin_.query();
        q << "select concat(omc_server_ip,' ',omc_server_status,' ',last_switch_time=0) from omc_server_sites "
             "where site_id="
          << id << " order by sys_params_version";
        // A version without the site adds nothing, not even a separator, so a missing row shows as
        // a shorter string.
        std::string text;
        for (const mysqlpp::Row& row : q.store()) text += (text.empty() ? "" : "|") + std::string(row[0].c_str());
        return text;
    }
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

    // With true the connection throws on a failed query, so a broken setup statement fails the
    // test instead of passing unnoticed.
    mysqlpp::Connection admin_{true};
    TempTree tree_;
    testdb::SiteSettingsKept siteSettings_;  // the sites' synchronisation sets the site's
};

constexpr const char* kMainBefore = "10.1.1.1 Active 0|10.1.1.1 Active 0";
constexpr const char* kBackupBefore = "10.1.1.2 Idle 0|10.1.1.2 Idle 0";

// args follow "setip" on the command line; main and backup are the strings site() must give for
// 2000 and 2001 afterwards, and status 2 stands for a refused command line.
struct SetIpCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* main;
    const char* backup;
};

// SitesTest is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SetIp : public SitesTest, public ::testing::WithParamInterface<SetIpCase> {};

TEST_P(SetIp, WritesEveryVersionOrNothing)
{
    const SetIpCase& c = GetParam();
    std::vector<std::string> args = {"setip"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const admtest::Outcome o = adm(args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(site(2000), c.main);
    EXPECT_EQ(site(2001), c.backup);
    if (c.status == 2) EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
    // Neither version's time changes.
    EXPECT_EQ(scalar("select count(*) from system_parameters_versions where version_creation_time='2001-01-01'"), "2");
}

// The refused lines with two switches pair a good address with a bad one, in either order, or use
// one address twice: "EmptyPart" gives a valid -pip before the bad -bip, and the main site must
// still keep 10.1.1.1. "100.100.100.1000" is one character longer than the longest dotted IPv4
// address.
INSTANTIATE_TEST_SUITE_P(
    Lines, SetIp,
    ::testing::Values(
        SetIpCase{"Primary", {"-pip", "10.0.0.1"}, 0, "10.0.0.1 Active 1|10.0.0.1 Active 1", kBackupBefore},
        SetIpCase{"Backup", {"--bip", "10.0.0.2"}, 0, kMainBefore, "10.0.0.2 Idle 1|10.0.0.2 Idle 1"},
        SetIpCase{"Both", {"-bip", "10.0.0.2", "--pip", "10.0.0.1"}, 0, "10.0.0.1 Active 1|10.0.0.1 Active 1",
                  "10.0.0.2 Idle 1|10.0.0.2 Idle 1"},
        SetIpCase{"SixteenCharacters", {"-bip", "10.0.0.2", "-pip", "100.100.100.1000"}, 2, kMainBefore,
                  kBackupBefore},
        SetIpCase{"EmptyPart", {"-pip", "10.0.0.1", "-bip", "1..2.3.4"}, 2, kMainBefore, kBackupBefore},
        SetIpCase{"LeadingZeros", {"-bip", "10.0.0.2", "-pip", "010.000.000.001"}, 2, kMainBefore, kBackupBefore},
        SetIpCase{"OneAddressForBoth", {"-bip", "10.0.0.2", "-pip", "10.0.0.2"}, 2, kMainBefore, kBackupBefore},
        SetIpCase{"NoSwitchesIsNothingToDo", {}, 2, kMainBefore, kBackupBefore}),
    [](const ::testing::TestParamInfo<SetIpCase>& info) { return std::string(info.param.name); });

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // The search moves on by one character, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST_F(SitesTest, EnterTwiceWithoutTheMainAddressAsksAgainAndTheEndOfInputWritesNothing)
{
    const admtest::Outcome o = adm({"update_omc_sites", "-pip", "10.9.9.9"}, "\n\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(count(o.out, "At least one of the IPs must be equal 10.9.9.9 the main IP"), 1u) << o.out;
    EXPECT_EQ(count(o.out, "Main OMC server IP address [10.1.1.1]:"), 2u) << o.out;
    EXPECT_EQ(site(2000), "10.1.1.1 Active 0|10.1.1.1 Active 0");
    EXPECT_EQ(site(2001), "10.1.1.2 Idle 0|10.1.1.2 Idle 0");
    EXPECT_EQ(scalar("select count(*) from system_parameters_versions where version_creation_time='2001-01-01'"), "2");
}

TEST_F(SitesTest, ValidAnswersWriteEveryVersionAndSynchronise)
{
    const std::string self = admtest::hostAddress();
    if (self.empty()) GTEST_SKIP() << "the host name does not resolve";
    // Stored as Idle first, so the Active expected below proves that the command sets the status
    // as well as the address.
    exec("update omc_server_sites set omc_server_status='Idle' where site_id=2000");
    const admtest::Outcome o =
        adm({"update_omc_sites", "-pip", "10.9.9.9", "--pip", self}, "not.an.ip\n" + self + "\n0.0.0.0\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(count(o.out, "Not a valid IP (a dotted IPv4 address without leading zeros (as 10.0.0.1)), please "
                           "enter new IP or ENTER to use default one"),
              1u)
        << o.out;
    // Unlike after setip, the last field stays 0: the switch time is not zeroed here.
    EXPECT_EQ(site(2000), self + " Active 0|" + self + " Active 0");
    EXPECT_EQ(site(2001), "0.0.0.0 Idle 0|0.0.0.0 Idle 0");
    EXPECT_EQ(scalar("select count(*) from system_parameters_versions where version_creation_time>'2001-01-01'"), "2");
    // No peer: the synchronisation ends at its notice, which names the command.
    EXPECT_NE(o.out.find("IMPORTANT: restart the server on this host for the change to take effect: ./scripts/run"),
              std::string::npos)
        << o.out;
    // It says the accounts come in from this host only, and names no peer.
    EXPECT_NE(o.out.find("in from this host only (no peer server)"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("from this host and the peer server"), std::string::npos) << o.out;

    // db_synch itself has nothing to do on a single host, and says so.
    const admtest::Outcome alone = adm({"db_synch"});
    EXPECT_EQ(alone.status, 1) << alone.out << alone.err;
    EXPECT_NE(alone.out.find("Nothing to synchronise: the peer's server site has no address (0.0.0.0)"),
              std::string::npos)
        << alone.out;
    EXPECT_EQ(alone.out.find("IMPORTANT"), std::string::npos) << alone.out;
}

// A main address that is none is refused from the switch, before any
// question: no answer could ever equal it.
TEST_F(SitesTest, AMainAddressThatIsNoneIsRefusedWithoutAQuestion)
{
    for (const char* bad : {"notanip", "010.001.001.001", "10.1.1.1 "}) {
        // The input holds an answer that would be valid, so the refusal cannot be put down to
        // input that ran out. The last bad value differs from a good address only by its trailing
        // space.
        const admtest::Outcome o = adm({"update_omc_sites", "-pip", bad}, "10.1.1.1\n\n");
        EXPECT_EQ(o.status, 2) << bad << o.out << o.err;
        EXPECT_NE(o.err.find(std::string("ERROR: -pip must be a dotted IPv4 address without leading zeros (as "
                                         "10.0.0.1): ") + bad + "; nothing was written"),
                  std::string::npos)
            << o.err;
        EXPECT_EQ(o.out.find("Main OMC server IP address"), std::string::npos) << o.out;
        EXPECT_EQ(site(2000), kMainBefore);
        EXPECT_EQ(site(2001), kBackupBefore);
    }
}

// Answers that would be stored wrongly are said and asked again; here the
// input then ends, and nothing is written.
TEST_F(SitesTest, BadAnswersAreSaidAndAskedAgain)
{
    const admtest::Outcome o =
        adm({"update_omc_sites", "-pip", "10.1.1.1"}, "010.1.1.1\n\n10.1.1.1\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("Not a valid IP (a dotted IPv4 address without leading zeros (as 10.0.0.1)), please enter "
                         "new IP or ENTER to use default one"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("the main and the redundant server site cannot both be 10.1.1.1; enter them again"),
              std::string::npos)
        << o.out;
    EXPECT_EQ(site(2000), kMainBefore);
    EXPECT_EQ(site(2001), kBackupBefore);
}

TEST_F(SitesTest, AMissingSiteRowChangesNothing)
{
    // Only version 1 loses the row. The two ENTERs keep addresses that satisfy -pip, so the
    // missing row alone is what stops the command, and the main site must stay as it was in both
    // versions.
    exec("delete from omc_server_sites where site_id=2001 and sys_params_version=1");
    const admtest::Outcome o = adm({"update_omc_sites", "-pip", "10.1.1.1"}, "\n\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("lacks server site 2001"), std::string::npos) << o.err;
    EXPECT_EQ(site(2000), "10.1.1.1 Active 0|10.1.1.1 Active 0");
}

TEST_F(SitesTest, ShowListsTheActiveVersionsSitesOrTheEmptyResult)
{
    admtest::Outcome o = adm({"show_server_sites_table"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The status is what was stored; the header says so.
    EXPECT_NE(o.out.find("(stored status; the running server's role is in its log)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Main OMC server IP address [10.1.1.1], Status [Active]"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Redundant OMC server IP address [10.1.1.2], Status [Idle]"), std::string::npos) << o.out;
    // Leaves no version active, so the command finds no sites to list although their rows still
    // exist.
    exec("update system_parameters_versions set version_type='Regular'");
    o = adm({"show_server_sites_table"});
    EXPECT_EQ(o.out, "\nEmpty query result\n\n");
}

}  // namespace
