#pragma once
// Copies this host's database to the peer server and makes each database a
// replica of the other, then mirrors the system user's home folder; and the
// replication status of this host.
#include <cstdint>
#include <string>

#include "cmdValidator.h"

class COMCConfig;

constexpr const char* kSchemaVersion = "2.2.0";
constexpr const char* kSchemaUpgradeScript = "/opt/Calvorin/tpw2600/feldrund/scripts/wexldb_alter_2_2_0.sql";
constexpr const char* kSyncFolder = "/home/wexl/DBSync";
constexpr const char* kSyncDump = "/home/wexl/DBSync/wexldb.sql";
// The peer's own database before it was replaced (kept in its backup folder).
constexpr const char* kSafetyDump = "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups/sync_backup.sql";

// This host's IPv4 address from its host name (host order). Throws
// ToolFailure when the name does not resolve.
uint32_t GetTheIp();

// Upgrades the schema when needed, copies database wexl to the peer (keeping
// the peer's safety dump first), sets up replication both ways and mirrors
// /home/wexl. Stops at the first failure: 1 after saying why; 0 when done or
// when there is no peer (0.0.0.0). The peer's database is dropped only after
// the dump, its copy and the safety dump succeeded.
int syncDB(COMCConfig& config);

// Prints "show master status" and "show slave status" of this host (rows
// only when there are any). Throws mysqlpp::Exception on a database failure.
void DBReplicationStatus(COMCConfig& config);

class SyncDb : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};

class DbReplic : public CmdValidator {
public:
    using CmdValidator::CmdValidator;

protected:
    int Run() override;
};
