/*
 * Gives territory tests a known starting state, request messages to pass in and plain SQL to
 * arrange and inspect rows. The message builders zero the whole structure, then fill in names and
 * network-order ids. The SQL helpers insert rows directly, so a test can set up parents without
 * relying on the methods it examines. Rows refer to their parent by id: a psap to a county, a
 * county to a region and a region to state 1. Site and version rows are cleared both before and
 * after each test, so leftovers from an aborted run do no harm.
 */
#pragma once
// Database tests of adding, editing, deleting and reporting territory entries:
// the territory tables start empty (the seeded state stays), the region site
// rows are cleared and the seeded system-parameters version 1 is put back.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "msgTerritory.h"
#include "territoryTestFixture.h"

class TerritoryEditTest : public TerritoryTest {
protected:
    // Message ids of the configuration group.
    static constexpr unsigned char kAddPsap = 3, kDeletePsap = 4, kEditPsap = 5;
    static constexpr unsigned char kAddCounty = 6, kDeleteCounty = 7, kEditCounty = 8;
    static constexpr unsigned char kDeleteRegion = 10, kEditRegion = 11;
    static constexpr unsigned char kAddOrganization = 15, kDeleteOrganization = 16, kEditOrganization = 17;

    void SetUp() override
    {
        TerritoryTest::SetUp();
        clearSites();
    }
    void TearDown() override
    {
        clearSites();
        // A test may have deleted version 1, which clearSites never removes itself. "insert
        // ignore" restores it when missing and changes nothing when it is still there.
        exec("insert ignore into system_parameters_versions (sys_params_version, version_creation_time, user_id, "
             "version_type, version_name) values (1, now(), 0, 1, '1')");
        TerritoryTest::TearDown();
    }
    // Sites with ids from 2000 up and version 1 are kept; other site and version rows are removed.
    void clearSites()
    {
        exec("delete from wexl_system_sites where site_id < 2000");
        exec("delete from system_parameters_versions where sys_params_version <> 1");
    }

    // Serves adding, editing and deleting alike; msgId takes one of the constants above. Ids are
    // converted to network byte order, while latitude, longitude and bandwidth are stored as
    // given.
    static AddModifyTerrConfigMsg terrMsg(unsigned char msgId, unsigned short id, const std::string& name,
                                          unsigned short parent = 0, double latitude = 0, double longitude = 0,
                                          unsigned char bandwidth = 0)
    {
        AddModifyTerrConfigMsg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.header.groupID = 15;
        msg.header.MsgID = msgId;
        msg.terr.item.terrID = htons(id);
        // The copy stops one byte short of the zeroed field, so a name that is too long is cut and
        // stays terminated.
        std::strncpy(msg.terr.item.terrName, name.c_str(), sizeof(msg.terr.item.terrName) - 1);
        msg.terr.item.belongs2terrID = htons(parent);
        msg.terr.latitude = latitude;
        msg.terr.longitude = longitude;
        msg.terr.bandwidth = bandwidth;
        msg.result = 99;  // a stale result, which every method clears
        return msg;
    }

    // Builds only the message that adds a region, hence the fixed id 9. Without a site name the
    // site is named after the region: "North" gets "North site".
    static AddRegionDataMsg regionMsg(const std::string& name, unsigned short state = 1,
                                      const std::string& siteName = "", const std::string& dns = "region.example")
    {
        AddRegionDataMsg msg;
        std::memset(&msg, 0, sizeof(msg));
        msg.header.groupID = 15;
        msg.header.MsgID = 9;
        msg.result = 99;
        std::strncpy(msg.region.regionName, name.c_str(), sizeof(msg.region.regionName) - 1);
        msg.region.belongs2terrID = htons(state);
        const std::string site = siteName.empty() ? name + " site" : siteName;
        std::strncpy(msg.region.siteParams.name, site.c_str(), sizeof(msg.region.siteParams.name) - 1);
        std::strncpy(msg.region.siteParams.sipProxy, "10.1.1.1", sizeof(msg.region.siteParams.sipProxy) - 1);
        std::strncpy(msg.dnsName, dns.c_str(), sizeof(msg.dnsName) - 1);
        return msg;
    }

    // Plain-SQL set-up of the hierarchy.
    void region(int id, const std::string& name = "")
    {
        // An omitted name is derived from the id, so region(4) creates 'R4'. The county, psap and
        // organization helpers do the same with C, P and O.
        exec("insert into region (region_id, region_name, state_id) values (" + std::to_string(id) + ", '" +
             (name.empty() ? "R" + std::to_string(id) : name) + "', 1)");
    }
    void county(int id, int regionId, const std::string& name = "")
    {
        exec("insert into county (county_id, county_name, region_id) values (" + std::to_string(id) + ", '" +
             (name.empty() ? "C" + std::to_string(id) : name) + "', " + std::to_string(regionId) + ")");
    }
    void psap(int id, int countyId, const std::string& name = "")
    {
        exec("insert into psap (psap_id, psap_name, county_id) values (" + std::to_string(id) + ", '" +
             (name.empty() ? "P" + std::to_string(id) : name) + "', " + std::to_string(countyId) + ")");
    }
    void organization(int id, const std::string& name = "")
    {
        exec("insert into organization (org_id, org_name) values (" + std::to_string(id) + ", '" +
             (name.empty() ? "O" + std::to_string(id) : name) + "')");
    }
    void version(int id)
    {
        // version(7) creates a row named 'v7'; clearSites removes it again after the test.
        exec("insert into system_parameters_versions (sys_params_version, version_name) values (" +
             std::to_string(id) + ", 'v" + std::to_string(id) + "')");
    }

    // Returns the rem_id values as one ascending, comma-separated string, such as "3,7", so a test
    // can compare a whole table at once. group_concat gives NULL for an empty table, which ifnull
    // turns into an empty string.
    std::string pool(const std::string& table)
    {
        return scalar("select ifnull(group_concat(rem_id order by rem_id),'') from " + table);
    }
    // The argument is placed straight after "from", so it may include a where clause as well as a
    // table name.
    long count(const std::string& from) { return number("select count(*) from " + from); }
};
