#include "replicationWatch.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "Cerror.h"
#include "log.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "utilities.h"

namespace {

const char* const kSourceName = "server/redundancy/replicationWatch";

std::string threadText(const char* name, const std::string& running, unsigned int number, const std::string& error)
{
    std::string text = std::string(name) + " thread " + (running.empty() ? "?" : running);
    if (number != 0) text += " (error " + std::to_string(number) + ": " + error + ")";
    return text;
}

// A replica thread on its way up is no fault until it reports an error.
bool starting(const std::string& running, unsigned int error)
{
    return error == 0 && (running == "Connecting" || running == "Preparing");
}

// The line said when the role's read_only flag was set back.
const char* flagSetBack(int siteMode)
{
    return siteMode == 0 ? "the database of this standby server was writable (read_only 0): read_only is 1 again, "
                           "so that no write there is lost to the active server's clients"
                         : "the database of this active server was read-only (read_only 1): read_only is 0 again, "
                           "so that the clients' writes succeed";
}

std::string errorText(const Cerror& e)
{
    return e.getText() + " (" + std::to_string(e.getCode()) + ")";
}

}  // namespace

std::string CreplicationWatch::faultOf(const SqlFunctiond::ReplicaStatus& status, int siteMode)
{
    std::string fault;
    if (status.configured) {
        const bool ioUp = status.ioRunning == "Yes" || starting(status.ioRunning, status.ioErrno);
        const bool sqlUp = status.sqlRunning == "Yes" || starting(status.sqlRunning, status.sqlErrno);
        if (!ioUp || !sqlUp)
            fault = "replication from " + status.source + " stopped: " +
                    threadText("IO", status.ioRunning, ioUp ? 0 : status.ioErrno, status.ioError) + ", " +
                    threadText("SQL", status.sqlRunning, sqlUp ? 0 : status.sqlErrno, status.sqlError) +
                    "; the databases of the pair drift apart until it runs again";
    }
    std::string flag;
    if (siteMode == 0 && status.readOnly == 0)
        flag = "the database of this standby server is writable (read_only 0): a write there never reaches the "
               "active server's clients";
    else if (siteMode == 1 && status.readOnly == 1)
        flag = "the database of this active server is read-only (read_only 1): the clients' writes fail";
    if (!flag.empty()) fault += (fault.empty() ? "" : "; ") + flag;
    return fault;
}

std::vector<std::string> CreplicationWatch::differingTables(const SqlFunctiond::DatabaseSnapshot& here,
                                                            const SqlFunctiond::DatabaseSnapshot& there)
{
    std::vector<std::string> tables;
    using Figures = std::map<std::string, std::string>;
    const std::pair<const Figures*, const Figures*> compared[] = {{&here.checksums, &there.checksums},
                                                                  {&here.definitions, &there.definitions}};
    for (const auto& figures : compared) {
        const Figures& mine = *figures.first;
        const Figures& theirs = *figures.second;
        for (const auto& entry : mine) {
            const auto other = theirs.find(entry.first);
            if (other == theirs.end() || other->second != entry.second) tables.push_back(entry.first);
        }
        for (const auto& entry : theirs)
            if (mine.find(entry.first) == mine.end()) tables.push_back(entry.first);
    }
    std::sort(tables.begin(), tables.end());
    tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    return tables;
}

void CreplicationWatch::requestComparison()
{
    m_comparePending = true;
    m_compareTries = 0;
}

void CreplicationWatch::check(SqlFunctiond& database)
{
    // The pass may come round quickly (link events); the database is asked
    // at most every few seconds.
    const long long now = monotonicMs();
    if (m_checked && now - m_lastCheckMs < kMinimumGapMs) return;
    m_lastCheckMs = now;
    const CconfServerData& settings = m_common.confServerData;
    const std::string password = accountpw::held(m_common, accountpw::Account::Administration);
    // A copy: a handler lane may replace the parameters meanwhile.
    SystemParameters params = m_common.systemParametersCopy();
    const uint32_t peer = getSecondOmcIP(params, settings.ownIp);
    std::string fault;
    try {
        auto read = [&] {
            SqlFunctiond::ReplicaStatus status =
                database.getReplicaStatus(settings.databaseAddress.c_str(), "wexladmin", password.c_str());
            // A single server has no pair to drift apart from: a replica left
            // from a former peer (removed at the next start) is no fault.
            if (peer == 0) status.configured = false;
            return status;
        };
        SqlFunctiond::ReplicaStatus status = read();
        m_flagMissingSeen = false;
        noteUptime(status.uptime, now);
        const int mode = settings.siteMode;
        std::string notRestored;
        if (roleMissing(status, mode)) {
            // Set back once seen on two checks running (not a switch under
            // way); until then the flag is no fault of its own.
            if (m_roleMissingSeen) {
                // What was set is read back, also after a failure (the flag
                // is set before the replica is touched).
                notRestored = restoreRole(database, status, mode, peer, password);
                if (notRestored.empty()) m_roleMissingSeen = false;
                status = read();
            } else {
                m_roleMissingSeen = true;
                status.readOnly = flagOfRole(mode);
            }
        } else {
            m_roleMissingSeen = false;
            // A replica that runs (or none at all) is what the role wants:
            // a later stop is no loss to a restart.
            m_restarted = false;
        }
        fault = faultOf(status, mode);
        if (!notRestored.empty() && !fault.empty()) fault += "; it cannot be set back: " + notRestored;
        m_replicaConfigured = status.configured;
        if (status.configured && status.ioErrno == static_cast<unsigned int>(accountpw::kAccessDenied))
            givePeerPassword(database, settings.databaseAddress, password);
    } catch (const Cerror& e) {
        const std::string why = errorText(e);
        // The administration account refused (locked, or its password
        // changed on the database alone): the flag is read on the server's
        // own session, and one the role does not want is a fault of its own.
        const std::string flag = flagNotSettable(database, settings.siteMode, why);
        // A server with no replica (a single server) has no replication to
        // report on: a database it cannot reach is the database handler's
        // line, not a replication fault, and its return no "runs again".
        if (!m_replicaConfigured && flag.empty()) {
            TRACE_LOG(65, "CreplicationWatch::check: %s, %d", e.getText().c_str(), e.getCode());
            return;
        }
        if (m_replicaConfigured) fault = "the replica's state cannot be read: " + why;
        if (!flag.empty()) fault += (fault.empty() ? "" : "; ") + flag;
    }

    if (fault == m_lastFault) {
        m_pendingFault.clear();
    } else if (!fault.empty() && fault != m_pendingFault && m_checked) {
        // A new fault counts when the next check still sees it.
        m_pendingFault = fault;
    } else {
        m_pendingFault.clear();
        if (!fault.empty())
            HandleCriticalSysLog(&database, kSourceName, __LINE__, "%s", fault.c_str());
        else if (m_checked)
            _log_deb("replication runs again (was: %s)", m_lastFault.c_str());
        m_lastFault = fault;
    }
    m_checked = true;

    if (!m_comparePending) return;
    // The active server compares; there is nothing to compare without a peer.
    if (peer == 0) {
        m_comparePending = false;
        return;
    }
    if (settings.siteMode != 1) return;
    if (compareWithPeer(database, dottedAddress(peer), password)) m_comparePending = false;
}

void CreplicationWatch::noteUptime(long long uptime, long long nowMs)
{
    if (uptime < 0) return;
    // A database that kept running has been up at least as long as at the
    // last read plus the time since (give or take the seconds' rounding).
    if (m_uptime >= 0 && uptime + kUptimeSlackSeconds < m_uptime + (nowMs - m_uptimeReadMs) / 1000)
        m_restarted = true;
    m_uptime = uptime;
    m_uptimeReadMs = nowMs;
}

int CreplicationWatch::flagOfRole(int siteMode)
{
    if (siteMode == 1) return 0;
    if (siteMode == 0) return 1;
    return -1;
}

bool CreplicationWatch::replicaLost(const SqlFunctiond::ReplicaStatus& status) const
{
    // A restart with skip_slave_start leaves the replica configured but
    // stopped, without an error; a replica stopped by an error is the
    // fault line's to report, and starting it again would not mend it.
    return m_restarted && status.configured && status.ioRunning == "No" && status.sqlRunning == "No" &&
           status.ioErrno == 0 && status.sqlErrno == 0;
}

bool CreplicationWatch::roleMissing(const SqlFunctiond::ReplicaStatus& status, int siteMode) const
{
    const int wanted = flagOfRole(siteMode);
    if (wanted < 0) return false;
    return (status.readOnly >= 0 && status.readOnly != wanted) || replicaLost(status);
}

std::string CreplicationWatch::restoreRole(SqlFunctiond& database, const SqlFunctiond::ReplicaStatus& status,
                                           int siteMode, uint32_t peer, const std::string& password)
{
    const int wanted = flagOfRole(siteMode);
    CconfServerData& settings = m_common.confServerData;
    try {
        if (peer != 0) {
            // The replica follows only a server site the database knows,
            // read on the session (which a database restart ended).
            if (!database.checkConnection()) accountpw::openApplicationSession(database, settings);
            in_addr source{};
            source.s_addr = peer;
            database.StartSlave(source, settings.databaseAddress.c_str(), "wexladmin", password.c_str(), wanted);
        } else {
            database.StopStartReadOnly(settings.databaseAddress.c_str(), "wexladmin", password.c_str(), wanted);
        }
    } catch (const Cerror& e) {
        return errorText(e);
    }
    std::string said;
    if (status.readOnly >= 0 && status.readOnly != wanted)
        said = flagSetBack(siteMode);
    if (peer != 0 && (replicaLost(status) || !status.configured))
        said += std::string(said.empty() ? "" : "; ") + "replication from " + dottedAddress(peer) +
                (status.configured ? " was stopped since the database restarted: started again" : " set up again");
    m_restarted = false;
    if (!said.empty()) HandleCriticalSysLog(&database, kSourceName, __LINE__, "%s", said.c_str());
    return std::string();
}

std::string CreplicationWatch::flagNotSettable(SqlFunctiond& database, int siteMode, const std::string& why)
{
    const int wanted = flagOfRole(siteMode);
    if (wanted < 0) return std::string();
    int flag = -1;
    try {
        if (!database.checkConnection()) accountpw::openApplicationSession(database, m_common.confServerData);
        flag = database.globalReadOnly();
    } catch (const Cerror& e) {
        // The database is away: the database handler says so.
        TRACE_LOG(65, "CreplicationWatch::flagNotSettable: %s, %d", e.getText().c_str(), e.getCode());
        return std::string();
    }
    if (flag == wanted) {
        m_flagMissingSeen = false;
        return std::string();
    }
    // The account may still set the flag (only the replica's status was
    // refused to it): it is set once seen on two checks running, as above.
    std::string refused = why;
    if (m_flagMissingSeen) {
        try {
            const std::string password = accountpw::held(m_common, accountpw::Account::Administration);
            database.StopStartReadOnly(m_common.confServerData.databaseAddress.c_str(), "wexladmin", password.c_str(),
                                       wanted);
            m_flagMissingSeen = false;
            HandleCriticalSysLog(&database, kSourceName, __LINE__, "%s", flagSetBack(siteMode));
            return std::string();
        } catch (const Cerror& e) {
            refused = errorText(e);
        }
    } else {
        m_flagMissingSeen = true;
        return std::string();
    }
    return siteMode == 0 ? "the database of this standby server is writable (read_only 0) and cannot be made "
                           "read-only with the administration account: " + refused
                         : "the database of this active server is read-only (read_only 1) and cannot be made "
                           "writable with the administration account: " + refused;
}

void CreplicationWatch::givePeerPassword(SqlFunctiond& database, const std::string& host,
                                         const std::string& adminPassword)
{
    // The peer refuses the replica's password: feldrundadm db_pass_update
    // changed the replication account there, and the vault row with it. The
    // vault's value is given to the replica once per value, never in a loop.
    const std::string held = accountpw::held(m_common, accountpw::Account::Replication);
    const bool fresh = accountpw::takeVaultRow(m_common, database, accountpw::Account::Replication, held);
    if (!fresh && m_replicaGivenHeld) return;
    try {
        accountpw::giveReplicaPassword(database, host, adminPassword);
        m_replicaGivenHeld = true;
        _log_deb("the peer refused the replica's password for %s: the replica now uses the vault's",
                 accountpw::userOf(accountpw::Account::Replication));
    } catch (const Cerror& e) {
        HandleCriticalSysLog(&database, kSourceName, __LINE__, "the replica's password cannot be set: %s (%d)",
                             e.getText().c_str(), e.getCode());
    }
}

bool CreplicationWatch::compareWithPeer(SqlFunctiond& database, const std::string& peer, const std::string& password)
{
    const char* local = m_common.confServerData.databaseAddress.c_str();
    if (++m_compareTries > kCompareTries) {
        _log_deb("the databases of the pair were not compared: they did not hold the same transactions at any "
                 "check for %d checks (writes kept coming, or replication does not run)",
                 kCompareTries);
        return true;
    }
    try {
        // Both must hold the same transactions before and after the
        // checksums are read, or the figures would compare two moments.
        const SqlFunctiond::DatabaseSnapshot before = database.readDatabaseSnapshot(local, "wexladmin",
                                                                                    password.c_str(), false);
        const SqlFunctiond::DatabaseSnapshot peerBefore =
            database.readDatabaseSnapshot(peer.c_str(), "wexladmin", password.c_str(), false);
        if (before.transactions != peerBefore.transactions) return false;
        const SqlFunctiond::DatabaseSnapshot here =
            database.readDatabaseSnapshot(local, "wexladmin", password.c_str(), true);
        const SqlFunctiond::DatabaseSnapshot there =
            database.readDatabaseSnapshot(peer.c_str(), "wexladmin", password.c_str(), true);
        if (here.transactions != before.transactions || there.transactions != before.transactions) return false;

        const std::vector<std::string> differing = differingTables(here, there);
        for (const std::string& table : differing) {
            const auto mine = here.checksums.find(table);
            const auto theirs = there.checksums.find(table);
            const auto shapeHere = here.definitions.find(table);
            const auto shapeThere = there.definitions.find(table);
            const bool shapes = shapeHere != here.definitions.end() && shapeThere != there.definitions.end() &&
                                shapeHere->second != shapeThere->second;
            HandleCriticalSysLog(&database, kSourceName, __LINE__,
                                 "the databases of the pair differ in table %s (checksum %s here, %s on %s%s) "
                                 "although both hold the same transactions (%s)",
                                 table.c_str(), mine == here.checksums.end() ? "missing" : mine->second.c_str(),
                                 theirs == there.checksums.end() ? "missing" : theirs->second.c_str(), peer.c_str(),
                                 shapes ? "; its columns differ" : "", here.transactions.c_str());
        }
        if (differing.empty())
            _syslog_deb("the databases of the pair agree: %zu tables compared with %s, both at %s",
                        here.checksums.size(), peer.c_str(), here.transactions.c_str());
        return true;
    } catch (const Cerror& e) {
        // The peer's database may not answer yet; the next check tries again.
        TRACE_LOG(65, "CreplicationWatch::compareWithPeer: %s", e.getText().c_str());
        return false;
    }
}
