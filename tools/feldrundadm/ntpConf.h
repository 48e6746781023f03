#pragma once
// The ntp command: one marked block per configured time source of the two
// server sites in the NTP daemon's configuration, every other server line but
// the local clock's dropped, and the daemon restarted when the file changed.
#include <string>

#include "cmdValidator.h"

class COMCConfig;

struct NtpRewrite {
    std::string text;      // the new configuration
    bool primaryFound;     // the current primary block was already there
    bool secondaryFound;
};

// The configuration `old` rewritten for the two sources (dotted IPv4 texts;
// "0.0.0.0" for none).
NtpRewrite rewriteNtpConf(const std::string& old, const std::string& primary, const std::string& secondary);

// 0 done (restarted when the file changed), 1 failed after one line saying why.
int NTPConf(COMCConfig& config);

class NtpCommand : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};
