#pragma once
// The two password commands: the system user's password (/etc/shadow and its
// vault row) and a database account's (MariaDB and the vault file or row).
// Passwords are typed without echo on a terminal; nothing is shelled out.
#include <string>

#include "cmdValidator.h"

class COMCConfig;

// sys_pass_update: 0 when the new password is in both stores; 1 otherwise,
// with the stores as they were.
int sysPasswordUpdate(COMCConfig& config, const std::string& user);
// db_pass_update: 0 when MariaDB and the vault hold the new password; 1
// otherwise, with both as they were.
int databasePasswordUpdate(COMCConfig& config, const std::string& user);

class UpdateSysPassword : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};

class UpdateDbPassword : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};
