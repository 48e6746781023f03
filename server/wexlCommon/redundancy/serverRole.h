#pragma once
// Which server of the redundant pair this host is and in which state, this
// host's own address, a socket's peer address and the clock. Free functions
// without state; addresses are IPv4 in network byte order throughout.
#include <cstdint>
#include <string>

class CCommonData;
class SqlFunctiond;
struct SystemParameters;
struct RegionalSiteParams;

// Site type of an address that is neither server site.
constexpr int SITE_TYPE_UNKNOWN = -23;
// Role of an address that is neither server site.
constexpr int SITE_ROLE_NO_SITE = 2;

// The status byte (1 active, else standby) of the server site with `ip`, or
// SITE_ROLE_NO_SITE when neither site has it.
int checkActiveOrStandby(SystemParameters& params, uint32_t ip);
// 1 for the first site's address, 2 for the second's, else SITE_TYPE_UNKNOWN.
int checkPrimaryOrSecondary(SystemParameters& params, uint32_t ip);
// The other server site's address; 0 when `ip` is neither site's.
uint32_t getSecondOmcIP(SystemParameters& params, uint32_t ip);
// The status byte of the server site that is not this host (confServerData.ownIp).
int getOtherServerStatus(CCommonData& common);

// This host's first IPv4 address, looked up from its host name. When the name
// cannot be resolved the process cannot know which site it is: a critical line
// is written and the process ends with status 1. Called once, at start-up.
uint32_t GetTheIp();
// This host's address as the role decision must see it: the host name's
// address when a server site has it, else an address of one of this host's
// interfaces that a server site has (Debian maps the host name to 127.0.1.1,
// and an operator may record any of the host's addresses with setip), else the
// host name's address, which then matches no site.
uint32_t findOwnAddress(const SystemParameters& params);
// Whether `ip` is one of the two server sites' addresses (0 never is).
bool isServerSiteAddress(const SystemParameters& params, uint32_t ip);
// Seconds since 1970.
uint32_t GetTheTime();
// The peer's address of a connected socket; 0 when it cannot be read.
uint32_t getSocketIP(int socket);

// "address A, site type N (main), role R": what the start line and the role
// lines say of this server.
std::string roleDescription(CCommonData& common);
// The role line an operator reads in the log after every change of role, once
// the start line (which names the role it started in) is written:
// "feldrund VERSION: address A, site type N (main), role R".
void logServerRole(CCommonData& common);

// Start-up dumps: the limits, area and database version (trace switch 17), the
// server sites' addresses (trace switch 56). ShowRegionalSiteParams writes nothing.
void PrintCommonData(SqlFunctiond& database, CCommonData& common);
void ShowSystemParameters(SystemParameters& params);
void ShowRegionalSiteParams(const char* title, RegionalSiteParams& site);
