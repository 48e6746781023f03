/*
 * Fills the wexl database with a generated network whose ids and links all follow from a row
 * number. fillNetwork resets the database first and then calls writeNetwork, which can also be
 * called alone to add to existing rows. Each table is written from a recursive number series, with
 * division and remainder choosing the parent row, so the links stay in range as long as the sizes
 * fit together. Parent tables are written before the tables that refer to them, all in one
 * transaction. The address and password helpers give callers the same values that the rows hold.
 */
#include "networkFixture.h"

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "aesHelpers.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "testDatabase.h"

namespace benchnet {

namespace {

std::string str(unsigned value) { return std::to_string(value); }

// The numbers 1..count as rows n, for INSERT ... SELECT.
std::string upTo(unsigned count)
{
    // Goes between an INSERT's column list and its SELECT, which reads n from s. The first row
    // does not depend on the count, so a count of 0 still gives the row n = 1.
    return "with recursive s(n) as (select 1 union all select n + 1 from s where n < " + str(count) + ") ";
}

}  // namespace

std::string userName(unsigned n) { return "bench" + str(n); }

std::string storedPassword(const std::string& plain) { return storedPassword(plain, testdb::kKeyMaterial); }

std::string storedPassword(const std::string& plain, const std::string& keyMaterial)
{
    // A fresh common object carries just the key material. No database connection is opened for
    // this computation.
    CCommonData common;
    common.secrets.useMaterial(keyMaterial);
    SqlFunctiond db(&common);
    return db.storedPasswordForm(plain.c_str(), plain.size());
}

std::string cardAddress(const NetworkSize& size, unsigned card)
{
    if (!size.cardSubnet.empty()) return size.cardSubnet + "." + str(100 + card);
    return "127." + str(card / 250) + "." + str(card % 250) + ".1";
}

void fillNetwork(mysqlpp::Connection& admin, const NetworkSize& size)
{
    testdb::resetDatabase(admin);
    writeNetwork(admin, size, testdb::kKeyMaterial);
}

void writeNetwork(mysqlpp::Connection& admin, const NetworkSize& size, const std::string& keyMaterial)
{
    auto exec = [&admin](const std::string& sql) { admin.query(sql).exec(); };
    exec("use wexl");
    // Bounds each number series below, so no size may exceed a million rows.
    exec("set session max_recursive_iterations = 1000000");
    // Nothing is committed until the last statement. If one throws, the transaction is left open
    // on the caller's connection, uncommitted.
    exec("start transaction");
    const unsigned counties = size.regions * size.countiesPerRegion;

    exec("insert into organization (org_id, org_name) " + upTo(4) + "select n, concat('org', n) from s");
    exec("insert into region (region_id, region_name, state_id) " + upTo(size.regions) +
         "select n, concat('region', n), 1 from s");
    // Counties fill one region after another: with five per region, counties 1 to 5 go to region 1
    // and county 6 starts region 2.
    exec("insert into county (county_id, county_name, region_id) " + upTo(counties) +
         "select n, concat('county', n), 1 + (n - 1) div " + str(size.countiesPerRegion) + " from s");
    // PSAPs are dealt round the counties in turn: with 20 counties, PSAP 20 is in county 20 and
    // PSAP 21 in county 1 again.
    exec("insert into psap (psap_id, psap_name, county_id, latitude, longitude) " + upTo(size.psaps) +
         "select n, concat('psap', n), 1 + (n - 1) % " + str(counties) +
         ", 25.5 + n % 6, -80.25 - n % 7 from s");
    exec("insert into wexl_group (group_id, group_name) " + upTo(size.groups) +
         "select n, concat('group', n) from s");

    // As the configuration tool stores a card: its address confirmed.
    const std::string address = size.cardSubnet.empty()
                                    ? std::string("concat('127.', n div 250, '.', n % 250, '.1')")
                                    : "concat('" + size.cardSubnet + ".', 100 + n)";
    // Organizations come from 1 + n % 4, so they stay within the four rows written above.
    exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, card_hw_type, psap_id, organization_id) " +
         upTo(size.cards) + "select n, " + address + ", " + address +
         ", concat('gateway', n), concat('hw_', n % 3), 1 + (n - 1) % " + str(size.psaps) + ", 1 + n % 4 from s");
    exec("insert into wexl_card_status (card_id, card_status) " + upTo(size.cards) +
         "select n, 'Disconnected' from s");

    // Blocks of 20: positions 4, 9 and 14 work stations, 19 a voter over the
    // radios at 15 to 18, the rest radios.
    const std::string position = "(n - 1) % 20";
    // Five consecutive resources share a card: 1 to 5 are on card 1, and 10,000 is on card 2000.
    // Resource 5 stands at position 4, so it is a work station with phone number 55; resource 20
    // stands at 19 and is a voter.
    exec("insert into res_element (res_id, res_name, res_type, card_id, sip_phone_num) " + upTo(size.resources) +
         "select n, concat('res', n), case when " + position + " = 19 then 'VOTER' when " + position +
         " in (4, 9, 14) then 'WS_GU' else 'R_GU' end, 1 + (n - 1) div 5, case when " + position +
         " in (4, 9, 14) then concat('5', n) else '' end from s");
    // Two formulas give each resource two groups: with 500 groups, resource 1 joins groups 2 and
    // 11. For some group counts both can give the same one (with 9 groups, resource 1 gets group 2
    // twice), and IGNORE lets a duplicate key pass.
    exec("insert ignore into res_groups (resource_id, last_modify, group_id) " + upTo(size.resources) +
         "select n, now(), 1 + n % " + str(size.groups) + " from s union all select n, now(), 1 + (n * 7 + 3) % " +
         str(size.groups) + " from s");
    exec("insert into res_element_logical (res_id, logical_index, logical_alias) " + upTo(size.resources) +
         "select n, 1, concat('res', n, ' line 1') from s union all select n, 2, concat('res', n, ' line 2') from s");
    // Only radio positions get details; work stations and voters are left out.
    exec("insert into radio_details (res_id, radio_ptt_priority, radio_type, radio_interface, radio_rf_mode, "
         "full_duplex_flag, silence_ms) " +
         upTo(size.resources) + "select n, n % 8, concat('v', n % 4), concat('v', n % 3), concat('v', n % 2), n % 2, " +
         "n % 200 from s where " + position + " not in (4, 9, 14, 19)");
    // A second series k = 1 to 4 reaches back from each voter to its radios: voter 20 gets 19, 18,
    // 17 and 16. The odd ids are marked broadcast and name themselves as the related transmitter;
    // the even ones get 0 for both.
    exec("insert into voter_res (voter_id, res_id, type, broadcast, rx_related_transmitter) " + upTo(size.resources) +
         ", m(k) as (select 1 union all select k + 1 from m where k < 4) "
         "select n, n - k, concat('v', (n - k) % 2), (n - k) % 2, if((n - k) % 2, n - k, 0) from s, m where " +
         position + " = 19");

    // Computed once and shared by all generated users and the administrator, under the key
    // material of the server that will check it.
    const std::string stored = storedPassword(kUserPassword, keyMaterial);
    mysqlpp::Query users = admin.query();
    users << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
             "last_password_update_time) "
          << upTo(size.users) << "select 100 + n, concat('bench', n), _binary" << mysqlpp::quote << stored
          << ", 4, 1 + n % 7, now(), now() from s";
    users.exec();
    mysqlpp::Query administrator = admin.query();
    // The administrator takes id 100, just below the generated users, whose ids start at 101, and
    // has type 1 where they have type 4.
    administrator << "insert into user (user_id, user_name, user_password, user_type, ptt_priority, last_modify, "
                     "last_password_update_time) values (100, "
                  << mysqlpp::quote << kAdministratorName << ", _binary" << mysqlpp::quote << stored
                  << ", 1, 1, now(), now())";
    administrator.exec();
    exec("insert into user_info (user_id, psap_id, organization_id) " + upTo(size.users) +
         "select 100 + n, 1 + (n - 1) % " + str(size.psaps) + ", 1 + n % 4 from s");
    exec("insert into user_info (user_id, psap_id, organization_id) values (100, 1, 1)");
    // Each user takes a run of consecutive groups: with 5 per user and 500 groups, user 1 gets 6
    // to 10, user 2 gets 11 to 15, and user 100 wraps round to 1 to 5. IGNORE covers repeats when
    // there are fewer groups than groupsPerUser.
    exec("insert ignore into user_groups (user_id, group_id, user_priv, last_modify) " + upTo(size.users) +
         ", g(k) as (select 0 union all select k + 1 from g where k + 1 < " + str(size.groupsPerUser) +
         ") select 100 + n, 1 + (n * " + str(size.groupsPerUser) + " + k) % " + str(size.groups) +
         ", 1, now() from s, g");
    // The factory version's sites, SIP timers and session parameters: a
    // version without them loads no server sites.
    exec("insert ignore into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
         "longitude) values (1, 2000, 'main', '10.9.0.1', 0, 0), (1, 2001, 'backup', '10.9.0.2', 0, 0)");
    // One site per region, with the region number as id and as third address octet. The ids must
    // stay below 2000, which the two main sites use.
    exec("insert ignore into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, "
         "longitude) " + upTo(size.regions) + "select 1, n, concat('site', n), concat('10.9.', n, '.1'), 0, 0 from s");
    // IGNORE keeps timer rows that are already there, so an existing installation's values are not
    // overwritten.
    exec("insert ignore into system_sip_timer (sys_params_version, first_retransmit_intrv, max_retransmit_intrv, "
         "resp_tm_intrv, resp_tm_after_prov_resp_intrv, resp_tm_after_ring_resp_intrv, live_after_intrv_invite, "
         "live_after_completed_intrv, max_live_intrv, live_after_confirmed_intrv) values "
         "(1, 500, 4000, 32000, 180000, 180000, 32000, 5000, 64000, 9000)");
    exec("insert ignore into system_session_parm (sys_params_version, sessionType, session_format, frame_duration) "
         "values (1, 1, 1, 20), (1, 2, 2, 20), (1, 3, 3, 20), (1, 4, 4, 20), (1, 5, 5, 20)");
    // This host is the active server site of the factory version, as an
    // installation records it: a server outside its sites is no active one.
    mysqlpp::Query site = admin.query();
    site << "update omc_server_sites set omc_server_ip = " << mysqlpp::quote << dottedAddress(GetTheIp())
         << " where site_id = 2000 and sys_params_version = 1 and omc_server_ip = '0.0.0.0'";
    site.exec();
    exec("commit");
}

}  // namespace benchnet
