#pragma once
// The rotating database backups on this host: the next of 31 slots per
// backup, and a restore of a file of the backup folder followed by the
// synchronisation of the peer. Dumps hold vault rows and password hashes:
// the folder is root's only (0700, never reached through a link), every dump
// 0600; only such files are loaded again.
#include <iosfwd>
#include <string>

#include "cmdValidator.h"

class COMCConfig;

constexpr const char* kBackupFolder = "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups";
constexpr int kBackupSlots = 31;

// The backup folder under the FELDRUND_ROOT prefix.
std::string backupFolder();
// The slot after the counter file's text: its leading decimal value plus one,
// or 1 when that value is outside 0-30 or there are no digits.
int nextBackupSlot(const std::string& counterText);
// "wexldb_<date>.sql.<slot>", the date as "%b_%d_%Y" of the local time.
std::string backupFileName(int slot);

// Dumps database wexl into the next slot: to a new temporary file first,
// which replaces the slot's older dump only when the dump succeeded. Runs
// beside one another take different slots (the counter moves under a lock
// when the slot is taken, and goes back when the dump fails and no later run
// moved it). 0 done; 1 (said why) when it failed, the older dump kept.
int DBBackup(COMCConfig& config);
// Offers the regular files of root's with mode 0600 in the backup folder but
// the counter file, newest first with the time each was written, the safety
// dumps that restores rewrite (wexldb_before_restore.sql, sync_backup.sql)
// after them in a fixed order so a restore moves no backup's number (and
// names why the others are left out), reads the choice from `in` ("q" ends; any
// other word that is no number of the menu is answered with why). The chosen
// dump must end with mariadb-dump's completion line, else nothing is changed.
// The database as it is goes into the safety dump (wexldb_before_restore.sql
// of the folder) first; the chosen file is loaded into wexl with a client that
// runs no shell line and reads no other file, and when that load fails the
// safety dump is loaded back. Then the peer is synchronised. 0 done or "q";
// 1 (said why, with the client's own ERROR message) on a failure, a file that is
// no longer such a file, or at the end of input.
int DBRestore(COMCConfig& config, std::istream& in);

class BackupDb : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};

class DbRestore : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};
