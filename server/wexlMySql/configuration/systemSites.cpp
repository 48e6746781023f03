// System sites of a version: regional sites (site_id below 2000) and the main
// and secondary system sites (2000 and above).
#include <arpa/inet.h>

#include <cstring>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "log.h"
#include "systemParamsRecords.h"

namespace {

// The dividing line between the two kinds of site: 1999 is regional, 2000 is a system site.
constexpr unsigned int kFirstSystemSiteId = 2000;
// Returned, not thrown, so the store method can pass it to its caller as the result.
constexpr int ERROR_DUPLICATE_REGION_SITES = -61;

// Expects site_id as the first column, which getSystemDataPrimary selects and getSystemSitesData
// does not.
unsigned long siteIdOf(const mysqlpp::Row& row) { return static_cast<unsigned long>(row.at(0)); }

}  // namespace

// Takes the version in network order and returns the number of rows; judging an empty result is
// left to the caller. fillSitePart reads the five columns by position, so their order here must
// not change on its own. The sort by site_id is just as binding: fillRegionSystemDataInStruct
// expects regional rows first, then main, then secondary.
int SqlFunctiond::getSystemDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getSystemDataPrimary begin");
    try {
        const unsigned int id = ntohs(version);
        TRACE_LOG(25, "SqlFunctiond:: getting system parameters for version number {%d}", id);
        mysqlpp::Query query = newQuery();
        query << " select  site_id,site_name,sip_proxy_ip,latitude,longitude  from wexl_system_sites where "
                 "sys_params_version = "
              << id << " order by site_id;";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getSystemDataPrimary end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Returns the names alone, without ids, so the caller can tell regional from system sites only by
// position. That makes the ascending sort part of the contract.
int SqlFunctiond::getSystemSitesData(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getSystemSitesData begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select dns_name from wexl_system_sites where sys_params_version=" << ntohs(version)
              << " order by site_id asc;";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getSystemSitesData end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// Counts by fetching the matching ids and taking the number of rows. Together with
// getNumberOfSystemParametersForVersion it covers each site of the version exactly once, as one
// tests below the limit and the other at or above it.
int SqlFunctiond::getNumberOfRegionalSitesParametersForVersion(unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getNumberOfRegionalSitesParametersForVersion begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select site_id from wexl_system_sites where site_id < " << kFirstSystemSiteId
              << " AND sys_params_version = " << ntohs(version) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getNumberOfRegionalSitesParametersForVersion end");
        return static_cast<int>(rows.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

// A complete version gives 2 here, for sites 2000 and 2001. fillRegionSystemDataInStruct also
// copes with 0 and 1.
int SqlFunctiond::getNumberOfSystemParametersForVersion(unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getNumberOfSystemParametersForVersion begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select site_id from wexl_system_sites where site_id >= " << kFirstSystemSiteId
              << " AND sys_params_version = " << ntohs(version) << ";";
        mysqlpp::StoreQueryResult rows = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getNumberOfSystemParametersForVersion end");
        return static_cast<int>(rows.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

namespace {

// The site part shared by regional and system sites, from a getSystemDataPrimary row.
void fillSitePart(RegionalSiteParams& site, const mysqlpp::Row& row,
                  void (*copy)(char*, size_t, const mysqlpp::String&))
{
    // The id is cut to 16 bits and then swapped: 2000 is 0x07D0 and goes out as the bytes 07 and
    // D0.
    site.regionId = htons(static_cast<uint16_t>(siteIdOf(row) & 0xFFFF));
    // The copy function gets the size of the destination field along with the text, so it can keep
    // to the field.
    copy(site.name, sizeof(site.name), row.at(1));
    copy(site.sipProxy, sizeof(site.sipProxy), row.at(2));
    // The column is converted as a double and then narrowed, so about seven significant digits
    // remain.
    site.latitude = static_cast<float>(static_cast<double>(row.at(3)));
    site.longitude = static_cast<float>(static_cast<double>(row.at(4)));
}

}  // namespace

// Reads the row the iterator stands on and does not advance it, although it is passed by
// reference. Moving on is the caller's job.
int SqlFunctiond::fillRegionDataInStructUsingIter(RegionalSiteParams& site, mysqlpp::StoreQueryResult::iterator& row)
{
    TRACE_LOG(20, "SqlFunctiond::fillRegionDataInStructUsingIter begin");
    try {
        fillSitePart(site, *row, &SqlFunctiond::copyColumnText);
        TRACE_LOG(20, "SqlFunctiond::fillRegionDataInStructUsingIter end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Fills only the inner site part of the entry. The server rows are applied to the same entry
// afterwards, by fillOMCSystemDataInStructUsingIter. As with the regional variant, the iterator
// stays where it is.
int SqlFunctiond::fillSystemDataInStructUsingIter(MainSecondarySiteParams& site,
                                                  mysqlpp::StoreQueryResult::iterator& row)
{
    TRACE_LOG(20, "SqlFunctiond::fillSystemDataInStructUsingIter begin");
    try {
        fillSitePart(site.site, *row, &SqlFunctiond::copyColumnText);
        TRACE_LOG(20, "SqlFunctiond::fillSystemDataInStructUsingIter end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Walks the sorted site rows once: regional rows into the array, surplus regional rows skipped,
// then main and secondary. Entries without a row are left alone, so the caller must have cleared
// the structure first. The version is in network order and needed only for the two counts.
int SqlFunctiond::fillRegionSystemDataInStruct(WEXLSitesParameters& sites, mysqlpp::StoreQueryResult& siteRows,
                                               mysqlpp::StoreQueryResult& serverRows, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::fillRegionSystemDataInStruct begin");
    try {
        // The counts come from their own queries, not from siteRows, so the steps below also check
        // for the end of the rows instead of relying on the counts alone.
        const int systemCount = getNumberOfSystemParametersForVersion(version);
        const int regionCount = getNumberOfRegionalSitesParametersForVersion(version);
        TRACE_LOG(25, "SqlFunctiond:: numberOfSystemSites{%d},numberOfRegionSites{%d}", systemCount, regionCount);

        mysqlpp::StoreQueryResult::iterator row = siteRows.begin();
        int filled = 0;
        // Stops at whichever comes first: the counted regional sites, the end of the array or the
        // end of the rows.
        while (filled < regionCount && filled < static_cast<int>(MAX_REGIONAL_SITES) && row != siteRows.end()) {
            fillRegionDataInStructUsingIter(sites.regionalSites[filled], row);
            ++filled;
            ++row;
        }
        // Tells the receiver how many array slots are valid, so it is the number filled, not the
        // number stored in the table.
        sites.regionsNum = htons(static_cast<uint16_t>(filled));

        // Regional rows beyond the twentieth are not system sites.
        while (row != siteRows.end() && siteIdOf(*row) < kFirstSystemSiteId) ++row;
        // With three regional and two system sites, the row now stands at index 3, the main site,
        // and the step below moves it to index 4, the secondary.
        if (systemCount != 0 && row != siteRows.end()) {
            fillSystemDataInStructUsingIter(sites.mainSite, row);
            // The iterator advances inside the condition, and only if more than one system site
            // was counted. With a single one the secondary entry is not written.
            if (systemCount != 1 && ++row != siteRows.end()) fillSystemDataInStructUsingIter(sites.secondarySite, row);
        }

        // Server rows are matched by order alone: the first belongs to the main site, the second
        // to the secondary, and further rows are ignored.
        if (!serverRows.empty()) {
            mysqlpp::StoreQueryResult::iterator server = serverRows.begin();
            fillOMCSystemDataInStructUsingIter(sites.mainSite, server);
            if (++server != serverRows.end()) fillOMCSystemDataInStructUsingIter(sites.secondarySite, server);
        }
        TRACE_LOG(20, "SqlFunctiond::fillRegionSystemDataInStruct end");
        return filled;
    } catch (...) {
        translateException(__LINE__);
    }
}

// Serves regional, main and secondary sites alike, as the id alone tells them apart. The version
// is in host order but the id inside the site is in network order. dnsName must point to a field
// as large as DnsNameEntry::dnsName, because that size bounds the read.
int SqlFunctiond::insertWexlRegionSitesToDB(const RegionalSiteParams& site, const char* dnsName,
                                            unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::insertWexlRegionSitesToDB begin");
    try {
        mysqlpp::Query query = newQuery();
        // Every text value has its own escape in front, since the manipulator covers one item
        // only.
        query << "insert into wexl_system_sites set sys_params_version = " << version
              << ",site_id = " << ntohs(site.regionId) << ",site_name = \"" << mysqlpp::escape
              << fieldText(site.name, sizeof(site.name)) << "\",sip_proxy_ip = \"" << mysqlpp::escape
              << fieldText(site.sipProxy, sizeof(site.sipProxy)) << "\",dns_name=\"" << mysqlpp::escape
              << fieldText(dnsName, sizeof(DnsNameEntry::dnsName)) << "\";";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::insertWexlRegionSitesToDB end");
        return 0;
    } catch (const mysqlpp::BadQuery&) {
        // The error number belongs to the connection's last statement, so it has to be read before
        // anything else is run. A key collision becomes a return code; other failures go on to
        // translateException.
        if (dberr::isDuplicateKey(m_connection.errnum())) {
            TRACE_LOG(21, "SqlFunctiond::insertWexlRegionSitesToDB error - ERROR_DUPLICATE_REGION_SITES");
            return ERROR_DUPLICATE_REGION_SITES;
        }
        translateException(__LINE__);
    } catch (...) {
        translateException(__LINE__);
    }
}
