/*
 * Tells which of the two server sites an address belongs to by comparing it with the omcIp of each
 * site in the system parameters, the main site first. The active or standby state is the status
 * byte of the matching site, while the role text for the log takes it from
 * confServerData.siteMode. findOwnAddress tries the host name's address before those of the
 * interfaces. The remaining functions read the clock or a socket's peer, or write trace dumps that
 * stay silent unless their switch is on.
 */
#include "serverRole.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CCommonData.h"
#include "log.h"
#include "sharedHelpers.h"
#include "systemParamsRecords.h"

namespace {

constexpr size_t kHostNameChars = 30;

const MainSecondarySiteParams& firstSite(const SystemParameters& p) { return p.sitesParameters.mainSite; }
const MainSecondarySiteParams& secondSite(const SystemParameters& p) { return p.sitesParameters.secondarySite; }

}  // namespace

int checkActiveOrStandby(SystemParameters& params, uint32_t ip)
{
    // siteType serves only the trace line; the caller gets the status alone. SITE_ROLE_NO_SITE is
    // 2, so callers must compare with 1: a test for nonzero would take an address of neither site
    // for active.
    int siteType = SITE_TYPE_UNKNOWN;
    int status = SITE_ROLE_NO_SITE;
    if (firstSite(params).omcIp == ip) {
        siteType = 1;
        status = firstSite(params).activestatus;
    } else if (secondSite(params).omcIp == ip) {
        siteType = 2;
        status = secondSite(params).activestatus;
    }
    TRACE_LOG(56, "checkActiveOrStandby siteType = %d status = %d", siteType, status);
    return status;
}

int checkPrimaryOrSecondary(SystemParameters& params, uint32_t ip)
{
    if (firstSite(params).omcIp == ip) return 1;
    if (secondSite(params).omcIp == ip) return 2;
    return SITE_TYPE_UNKNOWN;
}

uint32_t getSecondOmcIP(SystemParameters& params, uint32_t ip)
{
    // The result is also 0 when the address matches one site but the other has none recorded.
    if (firstSite(params).omcIp == ip) return secondSite(params).omcIp;
    if (secondSite(params).omcIp == ip) return firstSite(params).omcIp;
    return 0;
}

int getOtherServerStatus(CCommonData& common)
{
    const SystemParameters& p = common.systemParameters;
    // Every ownIp other than the first site's, even one that matches neither site, yields the
    // first site's status.
    if (firstSite(p).omcIp == common.confServerData.ownIp) return secondSite(p).activestatus;
    return firstSite(p).activestatus;
}

uint32_t GetTheIp()
{
    // One byte more than gethostname may fill, and zeroed, so the name stays terminated at full
    // length.
    char name[kHostNameChars + 1] = {};
    uint32_t address = 0;
    if (gethostname(name, kHostNameChars) == 0) {
        addrinfo hints{};
        // Only IPv4 results are asked for, which makes the cast to sockaddr_in below valid.
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &found) == 0 && found != nullptr) {
            // The address is copied out before the list that holds it is freed.
            address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
            freeaddrinfo(found);
            return address;
        }
    }
    // Without its own address the server cannot tell which site it is.
    _log_critical(__FILE__, __LINE__, "Error in gethostbyname please check /etc/hosts config file");
    exit(1);
}

bool isServerSiteAddress(const SystemParameters& params, uint32_t ip)
{
    // A site without a recorded address holds 0, so without the first test an ip of 0 would match
    // it.
    return ip != 0 && (firstSite(params).omcIp == ip || secondSite(params).omcIp == ip);
}

uint32_t findOwnAddress(const SystemParameters& params)
{
    const uint32_t named = GetTheIp();
    if (isServerSiteAddress(params, named)) return named;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
        uint32_t found = 0;
        // Stops at the first interface address that a site has; if the host carries both sites'
        // addresses, the order of the list decides.
        for (const ifaddrs* i = interfaces; i != nullptr && found == 0; i = i->ifa_next) {
            // An interface may have no address at all, so the null test has to come before the
            // family is read.
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            const uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
            if (isServerSiteAddress(params, address)) found = address;
        }
        freeifaddrs(interfaces);
        if (found != 0) return found;
    }
    return named;
}

std::string roleDescription(CCommonData& common)
{
    const CconfServerData& settings = common.confServerData;
    // A copy: the supervisor logs the role while a lane may replace them.
    SystemParameters params = common.systemParametersCopy();
    // The type comes from the address and the role from siteMode, independently of each other.
    // Type 1 with mode 1 reads "site type 1 (main), role active"; an address of neither site reads
    // "site type -23 (no server site)", and a mode other than 0 or 1 reads "none".
    const int siteType = checkPrimaryOrSecondary(params, settings.ownIp);
    const uint8_t mode = settings.siteMode;
    return "address " + dottedAddress(settings.ownIp) + ", site type " + std::to_string(siteType) + " (" +
           (siteType == 1 ? "main" : siteType == 2 ? "redundant" : "no server site") + "), role " +
           (mode == 1 ? "active" : mode == 0 ? "standby" : "none");
}

void logServerRole(CCommonData& common)
{
    // Until the start line is written, the role it will name is still being settled.
    if (!common.startLogged) return;
    _syslog_deb("feldrund %s: %s", common.confServerData.serverVersion.c_str(), roleDescription(common).c_str());
}

uint32_t GetTheTime()
{
    return static_cast<uint32_t>(time(nullptr));
}

uint32_t getSocketIP(int socket)
{
    // Large enough for an address of any family, so the family can be checked before the cast. An
    // IPv4 peer on an IPv6 socket is reported as AF_INET6 and therefore gives 0.
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
    if (peer.ss_family != AF_INET) return 0;
    return reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr;
}

void PrintCommonData(SqlFunctiond& /*database*/, CCommonData& c)
{
    if (!printingArray[17]) return;
    TRACE_LOG(17,
              "logLevelVal:%u, dbLogLevelVal:%u, maxAlarms:%u, maxBands:%u, maxRes:%u, maxGuInPsap:%u, "
              "maxPsapInCountry:%u, maxCountyInRegion:%u, maxRegionInState:%u",
              c.confServerData.logLevelVal, c.confServerData.dbLogLevelVal, c.maxAlarms, c.maxBands, c.maxRes,
              c.maxGuInPsap, c.maxPsapInCountry, c.maxCountyInRegion, c.maxRegionInState);
    // The copy is one byte longer than the field and zeroed, so a name that fills the field
    // without a terminator still prints correctly.
    char stateName[sizeof(c.stateData.stateName) + 1] = {};
    std::memcpy(stateName, c.stateData.stateName, sizeof(c.stateData.stateName));
    TRACE_LOG(17, "StateName:%s, UpperLeft- latitude:%lf, longitude:%lf, LowRight- latitude:%lf, longitude:%lf",
              stateName, c.stateData.l_latitude, c.stateData.l_longitude, c.stateData.r_latitude,
              c.stateData.r_longitude);
    TRACE_LOG(17, "DBVersion:%s, maxActiveCons:%u, maxHistory:%u, maxUserLogIn:%u, maxACPClients:%u, maxCSCClients:%u",
              c.dbVersion.c_str(), c.maxActiveCons, c.maxHistory, c.maxUserLogIn, c.maxACPClients, c.maxCSCClients);
}

void ShowSystemParameters(SystemParameters& params)
{
    if (!printingArray[56]) return;
    for (const MainSecondarySiteParams* site : {&firstSite(params), &secondSite(params)}) {
        in_addr address{};
        address.s_addr = site->omcIp;
        // Zeroed, so a failed conversion would print an empty address; INET_ADDRSTRLEN includes
        // room for the terminator.
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, text, sizeof(text));
        TRACE_LOG(56, "OMC Server (%s:)", text);
    }
}

void ShowRegionalSiteParams(const char* /*title*/, RegionalSiteParams& /*site*/) {}
