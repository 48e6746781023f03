/*
 * Reads the site rows of the active parameters version and sorts them into this host's and its
 * peer's by comparing numeric addresses. The two steps are separate: the split needs no database,
 * just the rows and this host's address in host order.
 */
#include "serverSites.h"

std::vector<ServerSite> readServerSites(mysqlpp::Connection& connection)
{
    mysqlpp::Query query = connection.query(
        "SELECT omc_server_ip,INET_ATON(omc_server_ip),site_id FROM omc_server_sites,system_parameters_versions "
        "where omc_server_sites.sys_params_version=system_parameters_versions.sys_params_version and "
        "system_parameters_versions.version_type=1");
    const mysqlpp::StoreQueryResult rows = query.store();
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
    const ServerSite* ownSite = nullptr;
    const ServerSite* peerSite = nullptr;
    // Both counts must end at exactly 1, so the pointers, which keep the last match, are then
    // unambiguous. One own row and two others end in the "more than one peer address" reason.
    int ownRows = 0, otherRows = 0;
    for (const ServerSite& site : sites) {
        if (site.address == ownAddress) {
            ++ownRows;
            ownSite = &site;
        } else {
            ++otherRows;
            peerSite = &site;
        }
    }
    // With no own row every row would count as the peer, maybe this host
    // itself; with two, the peer would be this host.
    if (ownRows != 1 || otherRows != 1) {
        why = ownRows == 0 ? "none of the server sites is this host's address"
              : ownRows > 1 ? "more than one server site has this host's address"
                            : "the server sites hold no peer address";
        if (ownRows == 1 && otherRows > 1) why = "the server sites hold more than one peer address";
        return false;
    }
    own = ownSite->ip;
    peer = peerSite->ip;
    return true;
}
