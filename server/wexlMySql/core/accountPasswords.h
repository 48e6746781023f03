#pragma once
// The passwords the server logs in to MariaDB with, as feldrundadm
// db_pass_update changes them while the server runs: the application
// account's (the vault file's, held in CconfServerData::databasePassword),
// the administration account's and the replication account's (the vault
// table's, held in CCommonData::adminPassword and replicationPassword).
//
// A held password is read and replaced only through these functions, under
// one lock, so a thread that takes a new value never races one that reads
// the old. A connect refused with "access denied" reads the stored value
// again; when it differs from the refused one it is held from then on and
// the connect is tried once more with it: one more attempt per new value,
// never a loop. Nothing here logs a password.
#include <string>

#include "Cerror.h"

class CCommonData;
class CconfServerData;
class SecretKeys;
class SqlFunctiond;

namespace accountpw {

// MariaDB's "Access denied for user" (a wrong password, or an unknown account).
constexpr int kAccessDenied = 1045;

enum class Account { Administration, Replication };

// The account's user name in MariaDB.
const char* userOf(Account account);

// Copies of the held passwords.
std::string held(const CCommonData& common, Account account);
std::string heldApplication(const CconfServerData& settings);

// Holds `password` for `account`.
void hold(CCommonData& common, Account account, const std::string& password);

// Reads the account's vault row again through `session`. True when it was
// read and differs from `refused`: it is held from now on, and one line says
// so (without the password).
bool takeVaultRow(CCommonData& common, SqlFunctiond& session, Account account, const std::string& refused);

// The same for the application account: the vault file, read with `keys`,
// into `settings`.
bool takeVaultFile(const SecretKeys& keys, CconfServerData& settings, const std::string& refused);

// Opens `database`'s own session to database `settings.databaseName` as
// `settings.databaseUser` with the held password; refused with access
// denied, once more with the vault file's password when that one is new (a
// change by feldrundadm db_pass_update). Throws the Cerror of the last
// attempt. Without shared data (no keys) the vault file is not read.
void openApplicationSession(SqlFunctiond& database, CconfServerData& settings);

// Gives the replica of the database at `host` the replication account's
// held password (stop, change master_password, start), on a short-lived
// session as the administration account. Throws Cerror.
void giveReplicaPassword(SqlFunctiond& database, const std::string& host, const std::string& adminPassword);

inline bool refusedAccess(const Cerror& error) { return error.getCode() == kAccessDenied; }

}  // namespace accountpw
