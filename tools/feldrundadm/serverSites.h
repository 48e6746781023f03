#pragma once
// The two server sites of the active system-parameters version, and which of
// them is this host.
#include <mysql++.h>

#include <cstdint>
#include <string>
#include <vector>

struct ServerSite { std::string ip; uint32_t address; int siteId; };   // address: INET_ATON, host order

// The rows of the site query on `connection` (wexl, as wexladmin), in the
// order the query returns them. Throws mysqlpp::Exception on a failure.
std::vector<ServerSite> readServerSites(mysqlpp::Connection& connection);
// Own and peer address of `sites` against this host's address (host order):
// true with `own` and `peer` set when exactly one row is this host's and one
// other row exists; else false with a one-line reason in `why`.
bool splitServerSites(const std::vector<ServerSite>& sites, uint32_t ownAddress, std::string& own, std::string& peer, std::string& why);
