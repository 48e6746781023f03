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
// db_pass_update: 0 when this host's MariaDB and the vault hold the new
// password; 1 otherwise, with both as they were. Works as MariaDB's root
// through its socket; the account's change stays out of the binary log (the
// peer's accounts change when it runs there), the vault row's reaches it.
// The current password is the vault's or the one this host's account has.
int databasePasswordUpdate(const std::string& user);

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
