#pragma once
// The SNMP trap receivers the server loads (table snmp_trap_manager): add,
// delete, update by a dialogue, list. Switch values are checked before any
// database work; a bad one refuses the command line. A change that was
// stored is said in one line (never the community string, the receivers'
// shared secret), and the server running on this host is then asked to read
// the table again, with one line on how that went (serverReload.h).
#include <string>

#include "cmdValidator.h"

class COMCConfig;

// 0 done; 1 the row exists (add) or is missing (update), the input ended, or
// the database failed. Throw CmdValidatorException for a bad switch value.
int setSnmpTrapTable(COMCConfig& config, const std::string& id, const std::string& ip, const std::string& community,
                     const std::string& port, const std::string& enable);
int deleteSnmpTrapTable(COMCConfig& config, const std::string& id);
int updateSnmpTrapTable(COMCConfig& config, const std::string& id);
int showSnmpTrapTable(COMCConfig& config);

class ShowSnmpTrap : public CmdValidator {
public:
    using CmdValidator::CmdValidator;
protected:
    int Run() override;
};

class DeleteSnmpTrap : public CmdValidator {
public:
    using CmdValidator::CmdValidator;
protected:
    int Run() override;
};

class AddSnmpTrap : public CmdValidator {
public:
    using CmdValidator::CmdValidator;
protected:
    int Run() override;
};

class UpdateSnmpTrap : public CmdValidator {
public:
    using CmdValidator::CmdValidator;
protected:
    int Run() override;
};
