#pragma once
// A network of the size the system is built for, written straight into
// database wexl for benchmarks and tests that need volume: a territory tree
// (regions, counties, PSAPs), organizations, gateway cards with their
// resources (radios, work stations, voters with member radios), groups,
// logical indexes, radio details and users who may log in; this host is
// recorded as the active server site, as an installation does.
#include <mysql++.h>

#include <string>

namespace benchnet {

struct NetworkSize {
    unsigned regions = 4;
    unsigned countiesPerRegion = 5;
    unsigned psaps = 200;
    unsigned cards = 2000;  // card n stored at 127.(n / 250).(n % 250).1, a loopback source it can connect from
    // When set (three octets, "10.213.90"), card n is stored at
    // <cardSubnet>.(100 + n) instead: at most 150 cards.
    std::string cardSubnet;
    unsigned resources = 10000;  // five per card at most: resource r is on card 1 + (r - 1) / 5
    unsigned groups = 500;
    unsigned users = 100;
    unsigned groupsPerUser = 5;
};

// Every generated user's password.
constexpr const char* kUserPassword = "Bench1!pw";
// Users are "bench1" to "bench<users>", ids 100 + n, of a dispatcher type:
// they log in as dispatch applications.
std::string userName(unsigned n);
// An administrator (id 100, same password) for the ACP logins.
constexpr const char* kAdministratorName = "netadmin";

// The stored form of a password under the built-in key material, as the
// server compares it at login.
std::string storedPassword(const std::string& plain);

// The stored form of a password under `keyMaterial` (an installation's, from
// its secrets).
std::string storedPassword(const std::string& plain, const std::string& keyMaterial);

// The address card n of `size` is stored at and connects from.
std::string cardAddress(const NetworkSize& size, unsigned card);

// Empties wexl (the seed rows come back) and fills it with `size`, one
// set-based statement per table, in one transaction. `admin` is a connection
// of the administration account. Throws mysqlpp exceptions.
void fillNetwork(mysqlpp::Connection& admin, const NetworkSize& size = NetworkSize());
// Adds `size` to a wexl that holds the seed rows and what an installation
// adds to them (its administrator, vault and site), without emptying it;
// the users' passwords stored under `keyMaterial`.
void writeNetwork(mysqlpp::Connection& admin, const NetworkSize& size, const std::string& keyMaterial);

}  // namespace benchnet
