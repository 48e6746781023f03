#pragma once
// Watches the local database's part in the pair on the supervisor's periodic
// pass and logs each change of its health once: a stopped IO or SQL thread
// with its error (a conflict names the statement), or a read_only flag that
// does not match the server's role, as a critical line after it was seen on
// two checks running (a replica being re-pointed is not a fault); the return
// to health as a plain one. A read_only flag that differs from the role on two
// checks running (a MariaDB restart forgets it, a configuration file may set
// it), or a replica a restart left stopped, is set back to the role's, and
// that is said once. Both servers of a pair replicate each other, so
// on either role every replica thread has to run. After the link to the peer
// came back, the active server compares the two databases table by table once
// replication has caught up and logs every table that differs. Runs on the
// supervisor thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "SqlFunctiond.h"

class CCommonData;

class CreplicationWatch {
public:
    explicit CreplicationWatch(CCommonData& common) : m_common(common) {}

    // Reads the replica's status with the administration account and logs a
    // change; a database that cannot be asked is a change of its own once a
    // replica was seen configured (on a single server it is nothing to
    // report). Runs a pending comparison when its time has come.
    void check(SqlFunctiond& database);
    // The link to the peer is (back) up: compare the two databases once both
    // hold the same transactions.
    void requestComparison();
    // The health as last logged: "" while healthy, else the logged text.
    const std::string& lastFault() const { return m_lastFault; }
    bool comparisonPending() const { return m_comparePending; }

    // The fault text of `status` on a server in `siteMode`, "" when healthy.
    static std::string faultOf(const SqlFunctiond::ReplicaStatus& status, int siteMode);
    // The tables whose checksums or column definitions differ between two
    // snapshots, or that only one of them has, each once, in name order.
    static std::vector<std::string> differingTables(const SqlFunctiond::DatabaseSnapshot& here,
                                                    const SqlFunctiond::DatabaseSnapshot& there);

private:
    // The read_only flag of `siteMode`'s role: 0 active, 1 standby, -1 none.
    static int flagOfRole(int siteMode);
    // Notes the database's uptime of a read at `nowMs`: a smaller one than
    // the time since the last read allows means the database restarted.
    void noteUptime(long long uptime, long long nowMs);
    // The replica is configured but stopped without an error since the
    // database restarted (it starts no replica by itself).
    bool replicaLost(const SqlFunctiond::ReplicaStatus& status) const;
    // The database is not as the role wants it: its read_only flag differs,
    // or its replica was lost with a restart.
    bool roleMissing(const SqlFunctiond::ReplicaStatus& status, int siteMode) const;
    // Sets the role's read_only flag and replica again (StartSlave towards
    // the peer, the flag alone without one) and logs what was set back,
    // once; "" when done, else why it could not be.
    std::string restoreRole(SqlFunctiond& database, const SqlFunctiond::ReplicaStatus& status, int siteMode,
                            uint32_t peer, const std::string& password);
    // When the replica's status cannot be read (`why`): the flag as the
    // server's own session reads it; one that is not the role's on two
    // checks running is set, and a text says why it cannot be when it
    // cannot ("" when it is the role's, was set, or cannot be read either).
    std::string flagNotSettable(SqlFunctiond& database, int siteMode, const std::string& why);
    // One attempt at the comparison with the peer database at `peer`; true
    // when it is done (compared, or given up), false to try again later.
    bool compareWithPeer(SqlFunctiond& database, const std::string& peer, const std::string& password);
    void givePeerPassword(SqlFunctiond& database, const std::string& host, const std::string& adminPassword);

    CCommonData& m_common;
    std::string m_lastFault;
    std::string m_pendingFault;  // seen once, logged when seen again
    bool m_checked = false;
    // The last read showed a replica (Master_Host set); until one does, a
    // state that cannot be read is not reported.
    bool m_replicaConfigured = false;
    // Whether the replica was given the replication account's password the
    // server holds: done once per value, after the peer refused it.
    bool m_replicaGivenHeld = false;
    long long m_lastCheckMs = 0;
    // The role's flag or replica was found missing at the last check.
    bool m_roleMissingSeen = false;
    // The same, seen on the server's own session while the replica's status
    // could not be read.
    bool m_flagMissingSeen = false;
    // The database restarted since its replica was last seen as the role
    // wants it; its uptime at the last read, and when that was.
    bool m_restarted = false;
    long long m_uptime = -1;
    long long m_uptimeReadMs = 0;
    static constexpr long long kUptimeSlackSeconds = 2;
    bool m_comparePending = false;
    int m_compareTries = 0;
    static constexpr long long kMinimumGapMs = 3000;
    // A comparison waits this many checks at most for the two databases to
    // hold the same transactions and stand still while their checksums are
    // read (about ten minutes).
    static constexpr int kCompareTries = 200;
};
