#include "replicationWatch.h"

#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "log.h"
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

}  // namespace

std::string CreplicationWatch::faultOf(const SqlFunctiond::ReplicaStatus& status, int siteMode)
{
    if (!status.configured) return "";
    // "Connecting" without an error is a replica on its way up.
    const bool ioUp = status.ioRunning == "Yes" || (status.ioRunning == "Connecting" && status.ioErrno == 0);
    const bool sqlUp = status.sqlRunning == "Yes";
    if (ioUp && sqlUp) return "";
    const bool failed = (!ioUp && status.ioErrno != 0) || (!sqlUp && status.sqlErrno != 0);
    if (!failed && siteMode != 0) return "";
    return "replication from " + status.source + " stopped: " +
           threadText("IO", status.ioRunning, ioUp ? 0 : status.ioErrno, status.ioError) + ", " +
           threadText("SQL", status.sqlRunning, sqlUp ? 0 : status.sqlErrno, status.sqlError) +
           "; the databases of the pair drift apart until it runs again";
}

void CreplicationWatch::check(SqlFunctiond& database)
{
    // The pass may come round quickly (link events); the database is asked
    // at most every few seconds.
    const long long now = monotonicMs();
    if (m_checked && now - m_lastCheckMs < kMinimumGapMs) return;
    m_lastCheckMs = now;
    const CconfServerData& settings = m_common.confServerData;
    const std::string password(m_common.adminPassword, strnlen(m_common.adminPassword, sizeof(m_common.adminPassword)));
    std::string fault;
    try {
        const SqlFunctiond::ReplicaStatus status =
            database.getReplicaStatus(settings.databaseAddress.c_str(), "wexladmin", password.c_str());
        fault = faultOf(status, settings.siteMode);
    } catch (const Cerror& e) {
        fault = "the replica's state cannot be read: " + e.getText();
    }
    if (m_checked && fault == m_lastFault) return;
    if (!fault.empty())
        HandleCriticalSysLog(&database, kSourceName, __LINE__, "%s", fault.c_str());
    else if (m_checked)
        _log_deb("replication runs again (was: %s)", m_lastFault.c_str());
    m_lastFault = fault;
    m_checked = true;
}
