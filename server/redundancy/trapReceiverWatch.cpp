#include "trapReceiverWatch.h"

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accountPasswords.h"
#include "log.h"

bool CtrapReceiverWatch::readDigest(size_t& digest)
{
    if (m_database.getSnmpDefinitionsDigest(digest) == 0) return true;
    // The session may be gone (the database restarted, a timeout): opened
    // again, never closed here, and read once more at once.
    if (m_database.checkConnection()) return false;
    try {
        accountpw::openApplicationSession(m_database, m_common.confServerData);
    } catch (const Cerror& e) {
        m_why = e.getText();
        return false;
    }
    return m_database.getSnmpDefinitionsDigest(digest) == 0;
}

bool CtrapReceiverWatch::check(long long nowMs)
{
    if (m_read && nowMs - m_lastMs < m_gapMs) return false;
    m_lastMs = nowMs;
    size_t digest = 0;
    m_why.clear();
    if (!readDigest(digest)) {
        // One line until it can be read again; tried at every check.
        if (!m_failing)
            _log_deb("the trap receivers cannot be read from snmp_trap_manager (%s): the server keeps the %u it has "
                     "and tries again every %lld s",
                     m_why.empty() ? "the statement failed" : m_why.c_str(), m_common.snmpHandler.trapSinkCount(),
                     m_gapMs / 1000);
        m_failing = true;
        return false;
    }
    if (m_failing) _log_deb("the trap receivers can be read from snmp_trap_manager again");
    m_failing = false;
    if (m_read && digest == m_digest) return false;
    const bool changed = m_read;
    m_read = true;
    m_digest = digest;
    m_database.LoadSnmpDefinitions(m_common);
    // The first read and every change are one line each: what the server
    // sends its traps to.
    if (changed)
        _log_deb("the trap receivers changed in snmp_trap_manager: %u receivers now",
                 m_common.snmpHandler.trapSinkCount());
    else
        _log_deb("the trap receivers read from snmp_trap_manager: %u receivers now",
                 m_common.snmpHandler.trapSinkCount());
    return true;
}
