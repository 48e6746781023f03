// SIP proxy status rows: failure and success reports, rows keyed by the
// proxy's site address, the monitor's refresh and the status text.
#include <cstring>
#include <string>
#include <vector>

#include "networkTablesFixture.h"

namespace {

// Sends failure reports, success reports and monitor runs through db_ and reads the
// wexl_sip_proxy_status rows they leave back with SQL. The fail and succeed helpers turn an
// address into a ProxyInfo and pass its own proxyIp as the key, and state condenses the row into
// "count/status". What a report returns depends on the row it finds, so each test sets up its site
// or row, or leaves them out, before the first report.
class SipProxyStatus : public NetworkTablesTest {
protected:
    void SetUp() override
    {
        NetworkTablesTest::SetUp();
        territory();
    }
    ProxyInfo proxy(const char* address)
    {
        ProxyInfo p{};
        // Copying up to the full field size pads a short address with NULs but adds none to an
        // address that fills all 24 bytes.
        std::strncpy(p.proxyIp, address, sizeof(p.proxyIp));
        p.proxyPort = htons(5070);
        return p;
    }
    bool fail(const char* address)
    {
        const ProxyInfo p = proxy(address);
        return db_.incrementNumFailuresOfProxy(p.proxyIp, p);
    }
    bool succeed(const char* address)
    {
        const ProxyInfo p = proxy(address);
        return db_.updateOnProxyConSuccsess(p.proxyIp, p);
    }
    std::string state(const char* key)
    {
        return scalar(std::string("select concat(sip_proxy_alarm_num, '/', sip_proxy_status) from "
                                  "wexl_sip_proxy_status where sip_proxy_ip='") + key + "'");
    }
};

TEST_F(SipProxyStatus, OnlyTheTenthFailureInARowRaisesTheAlarm)
{
    site(1, "north", "10.5.5.5");
    // Seeded at status 1, because a row created by the first failure would already stand at 2 and
    // hide the change at report 10.
    exec("insert into wexl_sip_proxy_status (sip_proxy_ip, sip_proxy_alarm_num, sip_proxy_status) values "
         "('10.5.5.5', 0, 1)");
    for (int report = 1; report <= 11; ++report) {
        EXPECT_EQ(fail("10.5.5.5"), report == 10) << "report " << report;
        // Report 9 expects "9/1", report 10 "10/2" and report 11 "11/2": counting goes on after
        // the alarm, but true is returned once.
        EXPECT_EQ(state("10.5.5.5"), std::to_string(report) + (report < 10 ? "/1" : "/2")) << "report " << report;
    }
}

TEST_F(SipProxyStatus, ASuccessReportsTrueWhenFailuresWereCounted)
{
    site(1, "north", "10.5.5.5");
    exec("insert into wexl_sip_proxy_status (sip_proxy_ip, sip_proxy_alarm_num, sip_proxy_status) values "
         "('10.5.5.5', 0, 2)");
    // The seeded status is 2 but the count is 0, so the result follows the count and not the
    // status.
    EXPECT_FALSE(succeed("10.5.5.5"));
    for (int i = 0; i < 3; ++i) fail("10.5.5.5");
    EXPECT_TRUE(succeed("10.5.5.5"));
    EXPECT_EQ(state("10.5.5.5"), "0/1");
}

TEST_F(SipProxyStatus, AnAddressWithoutASiteKeepsTheRowItCreated)
{
    EXPECT_TRUE(succeed("192.0.2.7")) << "no row: created failing";
    EXPECT_EQ(state("192.0.2.7"), "1/2");
    EXPECT_TRUE(succeed("192.0.2.7"));
    EXPECT_EQ(state("192.0.2.7"), "0/1");
    for (int report = 1; report <= 10; ++report) EXPECT_EQ(fail("192.0.2.7"), report == 10) << "report " << report;
    EXPECT_EQ(state("192.0.2.7"), "10/2");
    // All twelve reports (two successes, ten failures) met in one row.
    EXPECT_EQ(number("select count(*) from wexl_sip_proxy_status"), 1);
}

TEST_F(SipProxyStatus, ADnsNameReachesTheRowOfItsSiteAddress)
{
    site(1, "north", "10.5.5.5", "sip.north.example");
    EXPECT_FALSE(fail("sip.north.example")) << "no row yet: created";
    EXPECT_EQ(scalar("select group_concat(sip_proxy_ip) from wexl_sip_proxy_status"), "10.5.5.5");
    EXPECT_FALSE(fail("sip.north.example"));
    EXPECT_FALSE(fail("10.5.5.5"));
    // Two reports by name and one by address share one counter; status 2 dates from the row's
    // creation, far below ten failures.
    EXPECT_EQ(state("10.5.5.5"), "3/2");
    EXPECT_EQ(fieldValue(number("select sip_proxy_port from wexl_sip_proxy_status")), 5070);
}

TEST_F(SipProxyStatus, TheAddressIsReadWithinItsTwentyFourBytes)
{
    ProxyInfo p = proxy("");
    std::memset(p.proxyIp, 'a', sizeof(p.proxyIp));  // no NUL; the port follows
    db_.incrementNumFailuresOfProxy(p.proxyIp, p);
    // A read past the field would append port bytes (5070 is 0x13CE) and the key would no longer
    // be 24 letters.
    EXPECT_EQ(scalar("select sip_proxy_ip from wexl_sip_proxy_status"), std::string(24, 'a'));
}

TEST_F(SipProxyStatus, TheMonitorCreatesAndRefreshesItsRegionsRow)
{
    site(1, "north", "10.5.5.5");
    exec("update system_parameters_versions set version_type='Active' where sys_params_version=1");
    db_.updateSIPServersStatus(1);
    EXPECT_EQ(scalar("select concat(sip_proxy_port, '/', sip_proxy_status) from wexl_sip_proxy_status where "
                     "sip_proxy_ip='10.5.5.5'"),
              "5060/2");
    db_.updateSIPServersStatus(1);  // same second: nothing changes, nothing is added
    EXPECT_EQ(number("select count(*) from wexl_sip_proxy_status"), 1);
    // Backdating makes the refresh visible without waiting for the clock to move on.
    exec("update wexl_sip_proxy_status set proxy_last_test_time='2020-01-01 00:00:00'");
    db_.updateSIPServersStatus(1);
    EXPECT_LT(number("select abs(timestampdiff(second, proxy_last_test_time, now())) from wexl_sip_proxy_status"), 5);
}

TEST_F(SipProxyStatus, TheStatusTextIsCutAt3999Characters)
{
    char text[4000];
    // Filled with a non-zero byte so that a missing terminator cannot pass unnoticed.
    std::memset(text, 'z', sizeof(text));
    const int empty = db_.getSIPServersStatus(text, 4.3f);
    EXPECT_EQ(std::string(text).substr(0, 3), "2\r\n");
    EXPECT_EQ(static_cast<size_t>(empty), std::strlen(text)) << "the header alone";

    // Regions 3 to 199 give 197 rows; at only 21 characters a row the text would already pass the
    // limit (4137).
    for (unsigned r = 3; r < 200; ++r) {
        exec("insert into region (region_id, region_name, state_id) values (" + std::to_string(r) + ", '" +
             std::string(40, 'r') + std::to_string(r) + "', 1)");
        site(r, "site" + std::to_string(r), "10.7." + std::to_string(r) + ".1");
        exec("insert into wexl_sip_proxy_status (sip_proxy_ip) values ('10.7." + std::to_string(r) + ".1')");
    }
    const int length = db_.getSIPServersStatus(text, 4.3f);
    // The returned length is that of the cut text, one less than the buffer, which leaves room for
    // the NUL.
    EXPECT_EQ(length, 3999);
    EXPECT_EQ(std::strlen(text), 3999u);
}

}  // namespace
