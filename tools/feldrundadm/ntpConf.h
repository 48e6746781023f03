#pragma once
// The ntp command: one marked block per configured time source of the two
// server sites in the NTP daemon's configuration, and the daemon restarted
// when the file changed. With a source configured the host follows the
// configured sources only: every other server, pool, peer and many-, broad-
// or multicast client line goes (the local clock's server line stays); every
// other line stays as it is.
#include <string>
#include <vector>

#include "cmdValidator.h"

class COMCConfig;

struct NtpRewrite {
    std::string text;      // the new configuration
    bool primaryFound;     // the current primary block was already there
    bool secondaryFound;
    std::string fault;     // not empty: `old` cannot be rewritten (text is then `old`)
    std::vector<std::string> dropped;  // the time source lines left out
};

// The configuration `old` rewritten for the two sources (dotted IPv4 texts;
// "0.0.0.0" for none): the tool's blocks that are not exactly the current
// ones removed, the missing ones appended; a source of "0.0.0.0" has no
// block. Unless both sources are "0.0.0.0", every time source line (server,
// pool, peer, manycastclient, broadcastclient, multicastclient) outside the
// tool's blocks is left out, but the local clock's ("server 127.127.1.0").
// `dropped` names those and the sources of the blocks removed. A block
// without its end line is a fault: whatever follows it may be the operator's.
NtpRewrite rewriteNtpConf(const std::string& old, const std::string& primary, const std::string& secondary);

// Writes the blocks into /etc/ntpsec/ntp.conf where ntpsec is installed (its
// folder exists), else into /etc/ntp.conf; a missing file is made (the
// ".save" copy then says it did not exist). Lists the two sources and, when
// the file changed, runs "/usr/sbin/service <ntpsec|ntp> restart", waits and
// shows what the service said. A restart that failed leaves
// "<file>.restart-pending", so the next run restarts again even when the
// file needs no change. 0 done; 1 failed (the restart too) after the lines
// saying why.
int NTPConf(COMCConfig& config);

class NtpCommand : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};
