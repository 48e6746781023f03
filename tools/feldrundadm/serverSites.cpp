#include "serverSites.h"

std::vector<ServerSite> readServerSites(mysqlpp::Connection& connection)
{
    mysqlpp::Query query = connection.query(
        "SELECT omc_server_ip,INET_ATON(omc_server_ip),site_id FROM omc_server_sites,system_parameters_versions "
        "where omc_server_sites.sys_params_version=system_parameters_versions.sys_params_version and "
        "system_parameters_versions.version_type=1");
    mysqlpp::StoreQueryResult rows = query.store();
    std::vector<ServerSite> sites;
    for (const mysqlpp::Row& row : rows) {
        ServerSite site;
        site.ip = row[0].is_null() ? std::string() : std::string(row[0].data(), row[0].length());
        site.address = row[1].is_null() ? 0u : static_cast<uint32_t>(static_cast<unsigned long>(row[1]));
        site.siteId = static_cast<int>(row[2]);
        sites.push_back(site);
    }
    return sites;
}

bool splitServerSites(const std::vector<ServerSite>& sites, uint32_t ownAddress, std::string& own, std::string& peer,
                      std::string& why)
{
    own.clear();
    peer.clear();
    int owns = 0, others = 0;
    for (const ServerSite& site : sites) {
        if (site.address == ownAddress) {
            ++owns;
            own = site.ip;
        } else {
            ++others;
            peer = site.ip;
        }
    }
    if (sites.empty()) why = "System Parameters table is empty!!";
    else if (owns != 1) why = owns == 0 ? "no server site has this host's address" : "several server sites have this host's address";
    else if (others != 1) why = others == 0 ? "no server site for the peer" : "more than one peer server site";
    else return true;
    own.clear();
    peer.clear();
    return false;
}
