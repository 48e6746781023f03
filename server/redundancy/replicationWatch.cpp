#include "replicationWatch.h"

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
    const int siteMode = settings.siteMode;
    std::string fault;
    int wantedReadOnly = -1;  // the flag the role wants where the database has the other
    try {
        SqlFunctiond::ReplicaStatus status =
            database.getReplicaStatus(settings.databaseAddress.c_str(), "wexladmin", password.c_str());
        // A single server has no pair to drift apart from: a replica left
        // from a former peer (removed at the next start) is no fault.
        if (peer == 0) status.configured = false;
        fault = faultOf(status, siteMode);
        if (siteMode == 0 && status.readOnly == 0) wantedReadOnly = 1;
        if (siteMode == 1 && status.readOnly == 1) wantedReadOnly = 0;
        m_replicaConfigured = status.configured;
        if (status.configured && status.ioErrno == static_cast<unsigned int>(accountpw::kAccessDenied))
            givePeerPassword(database, settings.databaseAddress, password);
    } catch (const Cerror& e) {
        // A server with no replica (a single server) has no replication to
        // report on: a database it cannot reach is the database handler's
        // line, not a replication fault, and its return no "runs again".
        if (!m_replicaConfigured) {
            TRACE_LOG(65, "CreplicationWatch::check: %s, %d", e.getText().c_str(), e.getCode());
            return;
        }
        fault = "the replica's state cannot be read: " + e.getText() + " (" + std::to_string(e.getCode()) + ")";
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

    // A read_only flag the role does not want, seen on two checks running,
    // is set as the role wants: the database restarted under this server
    // (read_only is no option of its configuration, so it starts writable).
    if (wantedReadOnly >= 0 && fault == m_lastFault) {
        try {
            database.StopStartReadOnly(settings.databaseAddress.c_str(), "wexladmin", password.c_str(),
                                       wantedReadOnly);
            _log_deb("read_only set to %d, as this %s server's role wants", wantedReadOnly,
                     siteMode == 1 ? "active" : "standby");
        } catch (const Cerror& e) {
            TRACE_LOG(65, "CreplicationWatch::check: read_only: %s, %d", e.getText().c_str(), e.getCode());
        }
    }

    if (!m_comparePending) return;
    // The active server compares; there is nothing to compare without a peer.
    if (peer == 0) {
        m_comparePending = false;
        return;
    }
    if (settings.siteMode != 1) return;
    if (compareWithPeer(database, dottedAddress(peer), password)) m_comparePending = false;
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
