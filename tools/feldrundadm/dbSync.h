#pragma once
// Copies this host's database to the peer server and makes each database a
// replica of the other, then mirrors the system user's home folder; and the
// replication status of this host.
#include <cstdint>
#include <map>
#include <string>

#include "cmdValidator.h"

class COMCConfig;

// The transfer folder of db_synch on both hosts: root's only (0700), outside
// the home of the download account. Its dump and option file are removed on
// both sides after use.
constexpr const char* kSyncFolder = "/opt/Calvorin/tpw2600/feldrund/DBSync";
constexpr const char* kSyncDumpName = "wexldb.sql";
constexpr const char* kSyncDump = "/opt/Calvorin/tpw2600/feldrund/DBSync/wexldb.sql";
// The transfer folder of older installations, in the home of the download
// account; what db_synch left there is removed on both sides.
constexpr const char* kOldSyncFolder = "/home/wexl/DBSync";
// The peer's own database before it was replaced (kept in its backup folder).
constexpr const char* kSafetyDump = "/opt/Calvorin/tpw2600/feldrund/wexlDBbackups/sync_backup.sql";

// The last transaction of one GTID domain: the server that wrote it and its
// sequence number.
struct GtidPosition {
    uint32_t server = 0;
    uint64_t sequence = 0;
};
// A GTID list as MariaDB prints its positions ("0-1-5,2-167772162-57"; empty:
// none) by domain; a domain named twice keeps its higher sequence number.
// False, with `positions` empty, when `text` is no such list.
bool parseGtidList(const std::string& text, std::map<uint32_t, GtidPosition>& positions);

// What the peer's database held that db_synch replaces: its binary log
// position, its own domain and this database's replica position.
struct PeerLogState {
    bool binaryLog = true;  // @@log_bin of the peer
    uint32_t domain = 0;    // @@gtid_domain_id of the peer
    std::string binlogPos;  // @@gtid_binlog_pos of the peer
    std::string slavePos;   // @@gtid_slave_pos of this host
};
// The one line db_synch prints before it replaces `peer`'s database: how many
// of the peer's own transactions never reached this database (those of its
// domain past this database's replica position there), or why that cannot
// be told.
std::string discardedLine(const std::string& peer, const PeerLogState& state);

// How the replica summary shows the IO thread (Slave_IO_Running with
// Last_IO_Errno): a thread still connecting without an error is "starting".
std::string ioThreadShown(const std::string& running, const std::string& lastErrno);

// This host's IPv4 address from its host name (host order). Throws
// ToolFailure when the name does not resolve.
uint32_t GetTheIp();

// Makes this host's database follow the server sites of the active version:
// the peer's accounts for the peer's address (none while it is 0.0.0.0) and
// this site's auto-increment offset and GTID domain (allowPeerAccounts,
// siteSettingStatements), as MariaDB's root; without a peer, no replica
// either (STOP SLAVE; RESET SLAVE ALL). Prints what it did, or why it left the accounts as
// they are (this host is no server site); false after a line on standard
// error when the database refused.
bool followServerSites(COMCConfig& config);

// Upgrades the schema when needed, copies database wexl to the peer (keeping
// the peer's safety dump first), sets up replication both ways and mirrors
// /home/wexl (without its .ssh and DBSync folders). This database lets the
// peer in first (followServerSites); the peer must let this host in, which
// the same setip on the peer does. Stops at the first failure: 1 after saying why; 0 when done. The peer's database is dropped only after
// the dump, its copy and the safety dump succeeded, and after saying what of
// the peer's own writes this database lacks (discardedLine).
// `alone`: what no peer (0.0.0.0) is: the end of a command that changed this
// database (Done: a restart notice, 0), or for db_synch itself nothing to do
// (NothingToDo: says so, 1).
enum class SyncAlone { Done, NothingToDo };
int syncDB(COMCConfig& config, SyncAlone alone = SyncAlone::Done);

struct RunningRole;
// The lines of db_replic_status on the role the server running on this host
// answers (`running`), beside the role the server sites record (`recorded`:
// "active", "standby", or empty when not known): one line of the running
// role, and one more when the two differ.
std::string runningRoleLines(const RunningRole& running, const std::string& recorded);

// Prints this server site's stored role, the role the server running on this
// host answers, read_only, the GTID domain and the
// auto-increment offset, a summary of the replica, then "show master status"
// and "show slave status" of this host (rows only when there are any).
// Throws mysqlpp::Exception on a database failure.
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
