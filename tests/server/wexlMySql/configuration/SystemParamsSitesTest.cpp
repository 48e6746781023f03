/*
 * Exercises the rows behind the site part of a version: system sites with their regions, and
 * server sites. Each test starts with both tables empty, inserts rows through the database layer
 * or by plain SQL, and reads them back into wire records. Site ids below 2000 are regions, 2000 is
 * the main site and 2001 the secondary one, and this split runs through the counts, the order of
 * rows and the filled records. Inserts take the version in host order, while the reading methods
 * take it in network order.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "sqlTestFixture.h"
#include "systemParamsRecords.h"

namespace {

class Sites : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The tests count rows and depend on their order, so rows left from elsewhere would change
        // the results.
        clear({"wexl_system_sites", "omc_server_sites"});
    }

    static RegionalSiteParams site(unsigned id, const char* name, const char* proxy)
    {
        RegionalSiteParams s{};
        s.regionId = htons(static_cast<uint16_t>(id));
        // The record is zeroed first and the copy stops one byte short, so the text ends with a
        // NUL even when the source is too long.
        std::strncpy(s.name, name, sizeof(s.name) - 1);
        std::strncpy(s.sipProxy, proxy, sizeof(s.sipProxy) - 1);
        return s;
    }
    int addSite(unsigned short version, unsigned id, const char* dns = "")
    {
        // The name is derived from the id because two sites of one version may not share a name.
        const std::string name = "site " + std::to_string(id);
        return db_.insertWexlRegionSitesToDB(site(id, name.c_str(), "10.0.0.1"), dns, version);
    }
    static MainSecondarySiteParams server(unsigned id, const char* ip, uint8_t status, const char* sntp)
    {
        MainSecondarySiteParams s{};
        s.site.regionId = htons(static_cast<uint16_t>(id));
        // inet_addr() already gives network byte order, so the address goes into the record
        // without a swap.
        s.omcIp = inet_addr(ip);
        s.activestatus = status;
        s.sntpIp = inet_addr(sntp);
        return s;
    }
    // Taking the length from the column keeps the exact bytes, which matters for names with quotes
    // and backslashes.
    std::string text(const mysqlpp::String& s) { return std::string(s.data(), s.length()); }
};

// ---- system sites ----

struct LayoutCase {
    const char* label;
    std::vector<unsigned> ids;  // site rows of version 3, in insertion order
    int serverRows;
    // This can be smaller than the number of regional ids in the case, because the record has room
    // for twenty.
    unsigned regions;           // regionsNum expected
    unsigned mainId, secondaryId;  // 0: that site part stays zero
    friend void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }
};
class SiteLayout : public Sites, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(SiteLayout, RowsSplitIntoRegionsAndSystemSites)
{
    const LayoutCase c = GetParam();
    for (unsigned id : c.ids) ASSERT_EQ(addSite(3, id), 0);
    if (c.serverRows > 0) db_.insertFeldrundSitesToDB(server(2000, "192.168.1.10", 1, "192.168.1.1"), "", 3);
    if (c.serverRows > 1) db_.insertFeldrundSitesToDB(server(2001, "192.168.1.11", 0, "192.168.1.2"), "", 3);

    mysqlpp::StoreQueryResult siteRows, serverRows;
    // The id is passed big-endian here, while addSite() above got a plain 3 for the same version.
    ASSERT_EQ(db_.getSystemDataPrimary(siteRows, htons(3)), static_cast<int>(c.ids.size()));
    db_.getOmcDataPrimary(serverRows, htons(3));
    WEXLSitesParameters sites{};
    // The return value is the region count in host order; the field regionsNum holds the same
    // number in network order.
    EXPECT_EQ(db_.fillRegionSystemDataInStruct(sites, siteRows, serverRows, htons(3)), static_cast<int>(c.regions));

    EXPECT_EQ(ntohs(sites.regionsNum), c.regions);
    std::vector<unsigned> regional;
    for (unsigned id : c.ids)
        if (id < 2000) regional.push_back(id);
    // Regions must come out in ascending id order whatever the insertion order, so the expected
    // list is sorted.
    std::sort(regional.begin(), regional.end());
    // The loop runs to the expected count, not to the size of the list: with 22 regional ids, 1 to
    // 20 are compared and 21 and 22 are left out of the record.
    for (unsigned i = 0; i < c.regions; ++i) {
        EXPECT_EQ(ntohs(sites.regionalSites[i].regionId), regional[i]);
        EXPECT_EQ(sites.regionalSites[i].name, "site " + std::to_string(regional[i]));
    }
    for (unsigned i = c.regions; i < MAX_REGIONAL_SITES; ++i) EXPECT_EQ(sites.regionalSites[i].regionId, 0);
    EXPECT_EQ(ntohs(sites.mainSite.site.regionId), c.mainId);
    EXPECT_EQ(ntohs(sites.secondarySite.site.regionId), c.secondaryId);
    // Server addresses follow the server rows and not the site rows. In the case with ids 4 and
    // 2000 the secondary site id stays 0, yet its address is still 192.168.1.11.
    EXPECT_EQ(fieldValue(sites.mainSite.omcIp), c.serverRows > 0 ? inet_addr("192.168.1.10") : 0u);
    EXPECT_EQ(fieldValue(sites.secondarySite.omcIp), c.serverRows > 1 ? inet_addr("192.168.1.11") : 0u);
}

std::vector<unsigned> manyRegions()
{
    std::vector<unsigned> ids;
    // Ids go in from 22 down to 1, with the system sites last and also reversed, so an unsorted
    // query would fill the record in the wrong order.
    for (unsigned id = 22; id >= 1; --id) ids.push_back(id);
    ids.push_back(2001);
    ids.push_back(2000);
    return ids;
}

// The cases differ in which half is short: a missing site row leaves that site id at 0, while a
// missing server row leaves its address at 0.
INSTANTIATE_TEST_SUITE_P(
    Versions, SiteLayout,
    ::testing::Values(LayoutCase{"three regions", {2001, 12, 5, 2000, 9}, 2, 3, 2000, 2001},
                      LayoutCase{"system sites only", {2001, 2000}, 2, 0, 2000, 2001},
                      LayoutCase{"one system site", {4, 2000}, 2, 1, 2000, 0},
                      LayoutCase{"one server site", {4, 2000, 2001}, 1, 1, 2000, 2001},
                      LayoutCase{"more than twenty regions", manyRegions(), 2, 20, 2000, 2001}));

TEST_F(Sites, SiteRowFillsTheRecordWithBoundedTextsAndHostOrderFloats)
{
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, latitude, longitude) "
         "values (258, 70000, repeat('n', 30), repeat('p', 40), 32.5, -81.25)");
    mysqlpp::StoreQueryResult rows;
    // 258 is 0x0102. Read in the wrong byte order it would be version 513, which has no rows.
    ASSERT_EQ(db_.getSystemDataPrimary(rows, htons(258)), 1) << "the version argument is big-endian";
    mysqlpp::StoreQueryResult::iterator row = rows.begin();
    RegionalSiteParams region{};
    MainSecondarySiteParams system{};
    ASSERT_EQ(db_.fillRegionDataInStructUsingIter(region, row), 0);
    ASSERT_EQ(db_.fillSystemDataInStructUsingIter(system, row), 0);
    // Both fill calls must leave the iterator where it was, so the caller decides when to move to
    // the next row.
    EXPECT_TRUE(row == rows.begin());
    for (const RegionalSiteParams* s : {&region, &system.site}) {
        // The id field has 16 bits, so 70000 is stored as 70000 - 65536 = 4464.
        EXPECT_EQ(ntohs(s->regionId), 70000u & 0xFFFF);
        // The 20-byte name keeps 19 of 30 characters and the 24-byte proxy 23 of 40, each followed
        // by a NUL.
        EXPECT_EQ(std::string(s->name), std::string(19, 'n'));
        EXPECT_EQ(std::string(s->sipProxy), std::string(23, 'p'));
        const unsigned char* lat = reinterpret_cast<const unsigned char*>(&s->latitude);
        // 32.5 is 0x42020000 as a float, and the bytes appear lowest first. Unlike the integer
        // fields, locations are not turned into network order.
        EXPECT_EQ(std::vector<int>(lat, lat + 4), (std::vector<int>{0, 0, 2, 66}));
        EXPECT_EQ(fieldValue(s->longitude), -81.25f);
    }
}

TEST_F(Sites, CountsAndDnsNamesFollowTheSiteIds)
{
    ASSERT_EQ(addSite(3, 2001, "b.example"), 0);
    // The quote and the backslash must survive the insert; wrong escaping would break the
    // statement or change the name.
    ASSERT_EQ(addSite(3, 7, "r\"7\\x"), 0);
    ASSERT_EQ(addSite(3, 2000, "a.example"), 0);
    ASSERT_EQ(addSite(4, 8), 0);
    // Version 3 has one region (7) and two system sites (2000 and 2001). Site 8 belongs to version
    // 4 and must not be counted.
    EXPECT_EQ(db_.getNumberOfRegionalSitesParametersForVersion(htons(3)), 1);
    EXPECT_EQ(db_.getNumberOfSystemParametersForVersion(htons(3)), 2);
    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getSystemSitesData(rows, htons(3)), 3);
    // Rows were inserted as 2001, 7, 2000 but come back by site id, so the DNS names match the
    // order of the site records.
    EXPECT_EQ(text(rows[0][0]), "r\"7\\x");
    EXPECT_EQ(text(rows[1][0]), "a.example");
    EXPECT_EQ(text(rows[2][0]), "b.example");
    EXPECT_EQ(db_.getSystemDataPrimary(rows, htons(9)), 0);
}

TEST_F(Sites, InsertStoresTheSiteButNotItsLocation)
{
    RegionalSiteParams s = site(5, "O'Hara \"north\"", "10.9.8.7");
    s.latitude = 12.5f;
    char dns[36];
    std::memset(dns, 'd', sizeof(dns));  // no NUL inside the 32-byte field
    ASSERT_EQ(db_.insertWexlRegionSitesToDB(s, dns, 3), 0);
    // The latitude reads 0 although 12.5 was sent, and the DNS name stops at 32 characters
    // although the buffer holds 36 without a NUL, so the insert must limit its read by size.
    EXPECT_EQ(scalar("select concat_ws('|', site_name, sip_proxy_ip, latitude, dns_name) from wexl_system_sites "
                     "where sys_params_version=3 and site_id=5"),
              "O'Hara \"north\"|10.9.8.7|0|" + std::string(32, 'd'));
}

struct DuplicateCase {
    const char* label;
    unsigned secondId;
    const char* secondName;
    friend void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.label; }
};
class DuplicateSite : public Sites, public ::testing::WithParamInterface<DuplicateCase> {};

TEST_P(DuplicateSite, IsRefusedWithItsResultCode)
{
    const DuplicateCase c = GetParam();
    ASSERT_EQ(db_.insertWexlRegionSitesToDB(site(5, "North", "0.0.0.0"), "", 3), 0);
    // A site id and a site name are each unique within a version, and either clash gives the same
    // code, -61.
    EXPECT_EQ(db_.insertWexlRegionSitesToDB(site(c.secondId, c.secondName, "0.0.0.0"), "", 3), -61);
    EXPECT_EQ(db_.insertWexlRegionSitesToDB(site(c.secondId, c.secondName, "0.0.0.0"), "", 4), 0)
        << "another version has its own sites";
}
INSTANTIATE_TEST_SUITE_P(Keys, DuplicateSite,
                         ::testing::Values(DuplicateCase{"same site id", 5, "South"},
                                           DuplicateCase{"same name", 6, "North"}));

// ---- server sites ----

struct StatusCase {
    uint8_t activestatus;
    // The stored number is one above the wire value, because the numbering of the column's values
    // starts at 1: status 0 is stored as 1, and status 1 as 2.
    int statusIndex;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << int(c.activestatus); }
};
class ServerStatus : public Sites, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ServerStatus, ServerSiteReadsBackAsStored)
{
    const StatusCase c = GetParam();
    ASSERT_EQ(db_.insertFeldrundSitesToDB(server(2000, "172.16.0.5", c.activestatus, "172.16.0.1"), "omc1", 3), 0);
    EXPECT_EQ(number("select omc_server_status+0 from omc_server_sites where site_id=2000"), c.statusIndex);

    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getOmcDataPrimary(rows, htons(3)), 1);
    MainSecondarySiteParams s{};
    // The pattern would reveal a write to the site part, which a zeroed record could hide.
    std::memset(&s.site, 0x5A, sizeof(s.site));
    const RegionalSiteParams before = s.site;
    mysqlpp::StoreQueryResult::iterator row = rows.begin();
    db_.fillOMCSystemDataInStructUsingIter(s, row);
    EXPECT_EQ(s.activestatus, c.activestatus);
    EXPECT_EQ(fieldValue(s.omcIp), inet_addr("172.16.0.5"));
    EXPECT_EQ(fieldValue(s.sntpIp), inet_addr("172.16.0.1"));
    // A server site inserted this way has not been switched yet, and its zero date must read as 0
    // and not as some time value.
    EXPECT_EQ(fieldValue(s.switchTime), 0u) << "stored with the zero date";
    EXPECT_EQ(std::memcmp(&s.site, &before, sizeof(before)), 0) << "the site part is not touched";
}
INSTANTIATE_TEST_SUITE_P(Modes, ServerStatus, ::testing::Values(StatusCase{0, 1}, StatusCase{1, 2}));

TEST_F(Sites, ServerSitesComeMainFirstWithTheirDnsNames)
{
    // The secondary site goes in first, so the order checked below must come from the query.
    ASSERT_EQ(db_.insertFeldrundSitesToDB(server(2001, "10.0.0.2", 0, "0.0.0.0"), "b\"\\'.example", 3), 0);
    ASSERT_EQ(db_.insertFeldrundSitesToDB(server(2000, "10.0.0.1", 1, "0.0.0.0"), "a.example", 3), 0);
    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getOmcDataPrimary(rows, htons(3)), 2);
    EXPECT_EQ(static_cast<unsigned long>(rows[0][0]), 2000ul);
    ASSERT_EQ(db_.getFeldrundsData(rows, htons(3)), 2);
    EXPECT_EQ(text(rows[0][0]), "a.example");
    EXPECT_EQ(text(rows[1][0]), "b\"\\'.example");
    EXPECT_EQ(db_.getOmcDataPrimary(rows, htons(4)), 0);
    EXPECT_EQ(db_.getFeldrundsData(rows, htons(4)), 0);
    // rows still held two entries from the earlier call; a query without a match has to empty it.
    EXPECT_TRUE(rows.empty());
}

TEST_F(Sites, MissingServerAddressesReadAsZero)
{
    exec("insert into omc_server_sites (site_id, sys_params_version, omc_server_ip, sntp_ip, last_switch_time) "
         "values (2000, 3, NULL, NULL, '2024-01-02 03:04:05')");
    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getOmcDataPrimary(rows, htons(3)), 1);
    MainSecondarySiteParams s{};
    // Both addresses start with all bits set, so a fill that merely skipped NULL columns would
    // leave them and fail the test.
    s.omcIp = s.sntpIp = 0xFFFFFFFF;
    mysqlpp::StoreQueryResult::iterator row = rows.begin();
    db_.fillOMCSystemDataInStructUsingIter(s, row);
    EXPECT_EQ(fieldValue(s.omcIp), 0u);
    EXPECT_EQ(fieldValue(s.sntpIp), 0u);
    // The value is 2024-01-02 03:04:05 taken as UTC, so it also depends on the session's time
    // zone.
    EXPECT_EQ(ntohl(s.switchTime), 1704164645u);
}

TEST_F(Sites, ASecondServerRowWithTheSameKeyIsACerror)
{
    ASSERT_EQ(db_.insertFeldrundSitesToDB(server(2000, "10.0.0.1", 1, "0.0.0.0"), "", 3), 0);
    try {
        // The address differs but site id and version are the same, and these form the key.
        db_.insertFeldrundSitesToDB(server(2000, "10.0.0.9", 1, "0.0.0.0"), "", 3);
        FAIL() << "no error";
    } catch (const Cerror& e) {
        // 1062 is MySQL's duplicate-entry error. Server sites pass it on in a Cerror, while a
        // duplicate system site is reported as -61.
        EXPECT_EQ(e.getCode(), 1062);
    }
}

}  // namespace
