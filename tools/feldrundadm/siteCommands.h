#pragma once
// The two server sites (2000 main, 2001 redundant): shown, asked for and
// written followed by the peer's synchronisation, or written as given on the
// command line.
#include <iosfwd>
#include <string>

#include "cmdValidator.h"

class COMCConfig;

constexpr int kMainSite = 2000;
constexpr int kRedundantSite = 2001;

// Prints the sites of the active version. 0 done; 1 on a database failure.
int showServerSites(COMCConfig& config);
// Asks on `in` for both addresses of the active version's sites (ENTER keeps
// the current one) until one of them equals `mainIp`, writes them in every
// version, renews every version's creation time and synchronises the peer.
// 1 (nothing written) when a site row is missing or the input ends.
int updateServerSites(COMCConfig& config, const std::string& mainIp, std::istream& in);
// Writes `ip` and status mode + 1 (1 main, 0 redundant) into every version's
// row of `site`. Throws mysqlpp::Exception.
void insertServerSite(COMCConfig& config, unsigned char mode, unsigned short site, const std::string& ip);

class ShowFeldrundSites : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};

class UpdateFeldrundSites : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};

// Every address is checked before any is written: a bad one refuses the
// whole command line (CmdValidatorException).
class SetIpValidator : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};
