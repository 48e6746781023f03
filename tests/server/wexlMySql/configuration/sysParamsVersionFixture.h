/*
 * Tests write a version with addKnownVersion and can compare snapshot texts taken before and after
 * the code under test runs. differingOffsets serves the other kind of check, where a whole message
 * is compared byte by byte. The rotate index row is state shared with the version tables, but it
 * is reset by an update instead of being cleared, so both SetUp and TearDown set it to 0. TearDown
 * does its own writing before it calls the base class.
 */
#pragma once
// Database tests of whole system-parameter versions: the five version tables
// start empty, a known version can be written with plain SQL, and the factory
// rows of the seed are put back afterwards.
#include <arpa/inet.h>

#include <string>
#include <vector>

#include "sqlTestFixture.h"

class SysParamsTest : public SqlTest {
public:
    // The two times lie 100 seconds apart, so a creation time returned in place of a switch time
    // shows up in a comparison.
    static constexpr long kCreated = 1700000000;
    static constexpr long kSwitched = 1700000100;

protected:

    void SetUp() override
    {
        SqlTest::SetUp();
        clearVersions();
        exec("update table_rotate_index set table_index=0 where table_name='system_parameters_versions'");
    }
    void TearDown() override
    {
        // Clearing first removes whatever versions the test left, so the version 1 written below
        // stands alone.
        clearVersions();
        // Matches no row when a test never added user 5, which is not an error.
        exec("delete from user where user_id=5");
        // Restores the index row if a test removed it; an existing row is left as it is, which is
        // why the update that follows is still needed.
        exec("insert ignore into table_rotate_index (table_name, table_index) values ('system_parameters_versions', 0)");
        exec("update table_rotate_index set table_index=0 where table_name='system_parameters_versions'");
        exec("insert into system_parameters_versions (sys_params_version, version_creation_time, user_id, "
             "version_type, version_name) values (1, now(), 0, 1, '1')");
        // Only the version row and these two server sites go back in here; the system sites, SIP
        // timer and session tables are left empty.
        exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
             "last_switch_time, sntp_ip) values (2000, 1, '0.0.0.0', 2, 0, '0.0.0.0'), "
             "(2001, 1, '0.0.0.0', 1, 0, '0.0.0.0')");
        SqlTest::TearDown();
    }
    void clearVersions()
    {
        clear({"system_parameters_versions", "wexl_system_sites", "omc_server_sites", "system_sip_timer",
               "system_session_parm"});
    }

    // Version `v` with two regions (5 and 9), both system sites, both server
    // sites, one SIP timer row and five session types; stored as 'Standby'.
    void addKnownVersion(int v, const std::string& name = "spring")
    {
        // The same id goes into all five tables and ties the rows together as one version.
        const std::string id = std::to_string(v);
        // The name is pasted between single quotes, so it must not contain one. dns_server_ip2 is
        // NULL while dns_server_ip1 is set, which gives readers both a filled and a NULL address
        // to handle.
        exec("insert into system_parameters_versions set sys_params_version=" + id +
             ", version_creation_time=from_unixtime(" + std::to_string(kCreated) +
             "), user_id=77, QOS_audioTOS=184, QOS_cmdTOS=104, version_type=2, version_name='" + name +
             "', version_description='north and south', bsi_rtcp_keepalive_interval=300, "
             "bsi_rtcp_keepalive_timeout=301, rtp_dtmf_payload_type_flag=1, rtp_dtmf_payload_type=101, "
             "dns_enabled=1, dns_server_ip1='10.1.2.3', dns_server_ip2=NULL, discon_swonly_no_answer_timeout=7, "
             "discon_gu_no_answer_ping=3, discon_gu_no_answer_ping_timeout=500, audio_port=5004, data_port=5005, "
             "sntp_flag=1, tsg_retry_constant=4, tsg_limited_patience_sec=9, talk_extend_time=1234");
        // The sites go in as 2001, 9, 2000, 5, neither rising nor falling, so sorted output cannot
        // be owed to the order of insertion.
        exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
             "longitude, dns_name) values "
             "(" + id + ", 2001, 'backup', '10.0.0.2', 0, 0, 's.example'),"
             "(" + id + ", 9, 'south', '10.0.9.1', 30.0, -80.5, 's9.example'),"
             "(" + id + ", 2000, 'main', '10.0.0.1', 0, 0, 'm.example'),"
             "(" + id + ", 5, 'north', '10.0.5.1', 32.5, -81.25, 'n.example')");
        // Only site 2000 has a real switch time, kSwitched; site 2001 keeps 0.
        exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, omc_server_status, "
             "last_switch_time, dns_name, sntp_ip) values "
             "(2001, " + id + ", '192.168.1.11', 1, 0, 'omc2.example', '192.168.1.2'),"
             "(2000, " + id + ", '192.168.1.10', 2, from_unixtime(" + std::to_string(kSwitched) +
             "), 'omc1.example', '192.168.1.1')");
        // The value 4000000000 is above 2147483647 but fits in 32 unsigned bits, so handling it as
        // a signed 32-bit number would change it.
        exec("insert into system_sip_timer (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, "
             "resp_tm_intrv, resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite, "
             "live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv) values "
             "(" + id + ", 500, 4000, 32000, 4000000000, 180000, 32000, 5000, 64000, 9000)");
        // Format 258 is 0x0102: cut to one byte it would become 2, and with its two bytes swapped
        // 513, so either mistake is visible. The session types are again inserted out of order.
        exec("insert into system_session_parm (sys_params_version, sessionType, session_format, frame_duration) "
             "values (" + id + ", 5, 5, 60), (" + id + ", 1, 1, 20), (" + id + ", 2, 2, 30), (" + id +
             ", 3, 258, 40), (" + id + ", 4, 4, 50)");
    }

    // One text line per table: the rows of every version, for before/after comparisons.
    std::string snapshot()
    {
        std::string all;
        // Every group_concat has an explicit order, so equal contents give equal text. concat_ws
        // skips NULL values instead of dropping the row, and unix_timestamp undoes the
        // from_unixtime of the insert, so kCreated reads 1700000000. The last query adds the
        // rotate index, so a change there shows too.
        const char* queries[] = {
            "select group_concat(concat_ws('/', sys_params_version, version_type+0, version_name, user_id, "
            "QOS_audioTOS, sntp_flag, unix_timestamp(version_creation_time)) order by sys_params_version) "
            "from system_parameters_versions",
            "select group_concat(concat_ws('/', sys_params_version, site_id, site_name, sip_proxy_ip, dns_name) "
            "order by sys_params_version, site_id) from wexl_system_sites",
            "select group_concat(concat_ws('/', sys_params_version, site_id, omc_server_ip, omc_server_status+0, "
            "dns_name) order by sys_params_version, site_id) from omc_server_sites",
            "select group_concat(concat_ws('/', sys_params_version, first_retransmit_intrv, max_live_intrv) "
            "order by sys_params_version) from system_sip_timer",
            "select group_concat(concat_ws('/', sys_params_version, sessionType, session_format, frame_duration) "
            "order by sys_params_version, sessionType) from system_session_parm",
            "select table_index from table_rotate_index where table_name='system_parameters_versions'"};
        for (const char* q : queries) all += scalar(q) + "\n";
        return all;
    }
};

// Offsets (at most ten) where two byte images differ, as text; empty when equal.
inline std::string differingOffsets(const std::vector<unsigned char>& expected, const void* actual)
{
    // No length comes with actual, so the caller must supply at least expected.size() readable
    // bytes. Expected bytes 1, 2, 3 against 1, 9, 3 give "@1 expected 2 got 9; ".
    const unsigned char* a = static_cast<const unsigned char*>(actual);
    std::string out;
    int shown = 0;
    for (size_t i = 0; i < expected.size() && shown < 10; ++i) {
        if (expected[i] == a[i]) continue;
        out += "@" + std::to_string(i) + " expected " + std::to_string(expected[i]) + " got " +
               std::to_string(a[i]) + "; ";
        // Only differences count towards the ten, so equal bytes in between do not use up the
        // limit.
        ++shown;
    }
    return out;
}
