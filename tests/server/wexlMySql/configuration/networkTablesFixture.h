#pragma once
// Territory, cards, resources and sites that the network-table tests build on.
#include <arpa/inet.h>

#include <string>

#include "liveModelTypes.h"
#include "msgNetworkTables.h"
#include "sqlTestFixture.h"

class NetworkTablesTest : public SqlTest {
protected:
    // Regions 1 (North) and 2 (South), counties 1 and 2, PSAPs 1 'Alpha' (county
    // 1) and 2 'Beta' (county 2), organization 1.
    void territory()
    {
        exec("insert into organization (org_id, org_name) values (1, 'org1')");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1), (2, 'South', 1)");
        exec("insert into county (county_id, county_name, region_id) values (1, 'c1', 1), (2, 'c2', 2)");
        exec("insert into psap (psap_id, psap_name, county_id) values (1, 'Alpha', 1), (2, 'Beta', 2)");
    }
    void card(unsigned id, const std::string& ip, unsigned psap)
    {
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (" + std::to_string(id) +
             ", '" + ip + "', " + std::to_string(psap) + ", 1)");
    }
    void resource(unsigned id, const std::string& name, unsigned cardId)
    {
        exec("insert into res_element (res_id, res_name, card_id) values (" + std::to_string(id) + ", '" + name +
             "', " + std::to_string(cardId) + ")");
    }
    // A site of the active version 1.
    void site(unsigned siteId, const std::string& name, const std::string& proxyIp, const std::string& dns = "")
    {
        exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, dns_name) values "
             "(1, " + std::to_string(siteId) + ", '" + name + "', '" + proxyIp + "', '" + dns + "')");
    }
    // An active resource of the live model.
    void liveResource(unsigned id)
    {
        ResRecExt rec;
        rec.resId = htons(static_cast<uint16_t>(id));
        rec.activeStatus = 1;
        common_.resourceMap[rec.resId] = rec;
    }
    static uint32_t ip(const char* text)
    {
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return a.s_addr;  // network order
    }
};
