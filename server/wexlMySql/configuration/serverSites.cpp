// Server sites of a version: the main (2000) and secondary (2001) server of the pair.
#include <arpa/inet.h>
#include <netinet/in.h>

#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "systemParamsRecords.h"

// Reads and stores the rows that describe the server sites of one parameter version. Two selects
// return raw rows sorted by site id, one with addresses and status, the other with DNS names, so
// the two results line up by position. The fill method turns one address row into a network-order
// record, and the insert writes such a record as a new row. The selects take the version in
// network order, whereas the insert puts it into the statement as given, so it needs host order.
int SqlFunctiond::getOmcDataPrimary(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getOmcDataPrimary begin");
    try {
        mysqlpp::Query query = newQuery();
        // Ordered so that the reader's first row is the main site.
        query << "select site_id, ifnull(INET_ATON(omc_server_ip),0), omc_server_port , omc_server_status+0 "
                 ",ifnull(unix_timestamp(last_switch_time),0),ifnull(INET_ATON(sntp_ip),0) from omc_server_sites "
                 "where sys_params_version = "
              << ntohs(version) << " order by site_id;";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getOmcDataPrimary end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        // No value is returned after this call, so the method counts on translateException leaving
        // by an exception.
        translateException(__LINE__);
    }
}

// Converts the row the iterator points at and does not advance it; stepping to the next site is up
// to the caller. The site id and port, columns 0 and 2, are not copied.
int SqlFunctiond::fillOMCSystemDataInStructUsingIter(MainSecondarySiteParams& site,
                                                     mysqlpp::StoreQueryResult::iterator& row)
{
    TRACE_LOG(20, "SqlFunctiond::fillOMCSystemDataInStructUsingIter begin");
    try {
        const mysqlpp::Row& r = *row;
        // All four columns are converted before the first assignment, so a value that cannot be
        // converted throws while the record is still untouched.
        const uint32_t omcIp = static_cast<uint32_t>(static_cast<unsigned long>(r.at(1)));
        const long status = static_cast<long>(r.at(3));
        const uint32_t switchTime = static_cast<uint32_t>(static_cast<unsigned long>(r.at(4)));
        const uint32_t sntpIp = static_cast<uint32_t>(static_cast<unsigned long>(r.at(5)));
        site.omcIp = htonl(omcIp);
        // The column counts from 1 and the record from 0: a stored 1 becomes 0 here, and the
        // insert adds the 1 back.
        site.activestatus = static_cast<uint8_t>(status - 1);
        site.switchTime = htonl(switchTime);
        site.sntpIp = htonl(sntpIp);
        if (printingArray[25]) {
            char dotted[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &site.omcIp, dotted, sizeof(dotted));
            TRACE_LOG(25, "SqlFunctiond:: omcIp{%s},activestatus{%d},switchTime{%d}", dotted,
                      static_cast<int>(site.activestatus), switchTime);
        }
        TRACE_LOG(20, "SqlFunctiond::fillOMCSystemDataInStructUsingIter end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::getFeldrundsData(mysqlpp::StoreQueryResult& result, unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::getFeldrundsData begin");
    try {
        mysqlpp::Query query = newQuery();
        query << "select dns_name from omc_server_sites where sys_params_version=" << ntohs(version)
              << " order by site_id asc;";
        result = runStored(query);
        TRACE_LOG(20, "SqlFunctiond::getFeldrundsData end");
        return static_cast<int>(result.num_rows());
    } catch (...) {
        translateException(__LINE__);
    }
}

int SqlFunctiond::insertFeldrundSitesToDB(const MainSecondarySiteParams& site, const char* dnsName,
                                          unsigned short version)
{
    TRACE_LOG(20, "SqlFunctiond::insertFeldrundSitesToDB begin");
    try {
        mysqlpp::Query query = newQuery();
        // The record's switch time is not stored; a new row starts at 0.
        query << "insert into omc_server_sites set site_id = " << ntohs(site.site.regionId)
              << ", omc_server_ip = INET_NTOA(" << ntohl(site.omcIp)
              << "),omc_server_status = " << static_cast<unsigned int>(site.activestatus) + 1
              << ",last_switch_time = 0 , sys_params_version = " << version << ",dns_name=\"" << mysqlpp::escape
              << fieldText(dnsName, sizeof(DnsNameEntry::dnsName)) << "\",sntp_ip=INET_NTOA(" << ntohl(site.sntpIp)
              << ");";
        runStored(query);
        TRACE_LOG(20, "SqlFunctiond::insertFeldrundSitesToDB end");
        return 0;
    } catch (...) {
        translateException(__LINE__);
    }
}
