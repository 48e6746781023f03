#pragma once
// Database tests of the live-model load: a small territory (regions 1 and 2,
// one county and one PSAP in each, organization 5) and groups 1 to 3, with
// helpers that add cards, resources and their rows. Ids are host order.
#include <arpa/inet.h>

#include <string>
#include <utility>

#include "liveModel.h"
#include "sqlTestFixture.h"

class ResourceLoadTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1), (2, 'South', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1), (20, 'Dade', 2)");
        exec("insert into psap (psap_id, psap_name, county_id, latitude, longitude) values "
             "(100, 'Gainesville', 10, 29.65, -82.32), (200, 'Miami', 20, 25.5, -80.25)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1'), (2, 'g2'), (3, 'g3')");
    }

    // A card in PSAP 100 (region 1) or 200 (region 2).
    void addCard(unsigned id, unsigned psap = 100)
    {
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (" + std::to_string(id) +
             ", '10.0.0." + std::to_string(id % 250) + "', " + std::to_string(psap) + ", 5)");
    }
    // typeIndex: 1 R_GU (radio), 2 WS_GU, 10 VOTER. Every resource gets group 1
    // unless told otherwise.
    void addResource(unsigned id, unsigned card, int typeIndex = 1, const std::string& sip = "", bool group = true)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id, sip_phone_num) values (" +
             std::to_string(id) + ", 'res" + std::to_string(id) + "', " + std::to_string(typeIndex) + ", " +
             std::to_string(card) + ", '" + sip + "')");
        if (group) addGroup(id, 1);
    }
    void addGroup(unsigned res, unsigned group)
    {
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(res) + ", " +
             std::to_string(group) + ")");
    }
    // Rows the database would refuse (a resource that does not exist), as an
    // older installation may hold them.
    void execUnchecked(const std::string& sql)
    {
        exec("set foreign_key_checks = 0");
        exec(sql);
        exec("set foreign_key_checks = 1");
    }

    // Renames a table away for the life of the guard, so that reading it fails.
    class TableAway {
    public:
        TableAway(ResourceLoadTest& test, std::string table) : test_(test), table_(std::move(table))
        {
            test_.exec("rename table " + table_ + " to " + table_ + "_away");
        }
        ~TableAway() { test_.exec("rename table " + table_ + "_away to " + table_); }
        TableAway(const TableAway&) = delete;
        TableAway& operator=(const TableAway&) = delete;

    private:
        ResourceLoadTest& test_;
        std::string table_;
    };

    int load(bool isSwitch = false, const CardMap& previous = CardMap())
    {
        return db_.FillResourceData(common_, previous, isSwitch);
    }
    CardData& card(unsigned id) { return common_.cardMap.at(htons(static_cast<uint16_t>(id))); }
    ResRecExt& res(unsigned id) { return common_.resourceMap.at(htons(static_cast<uint16_t>(id))); }
    bool hasResource(unsigned id) { return common_.resourceMap.count(htons(static_cast<uint16_t>(id))) != 0; }
};
