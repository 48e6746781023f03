#include "trapReceiverWatch.h"

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accountPasswords.h"
#include "log.h"

bool CtrapReceiverWatch::readDigest(size_t& digest, size_t& rows)
{
    if (m_database.getSnmpDefinitionsDigest(digest, &rows) == 0) return true;
    // The session may be gone (the database restarted, a timeout): opened
    // again, never closed here, and read once more at once.
    if (m_database.checkConnection()) return false;
    try {
        accountpw::openApplicationSession(m_database, m_common.confServerData);
    } catch (const Cerror& e) {
        m_why = e.getText();
        return false;
    }
    return m_database.getSnmpDefinitionsDigest(digest, &rows) == 0;
}

bool CtrapReceiverWatch::check(long long nowMs)
{
    if (m_read && nowMs - m_lastMs < m_gapMs) return false;
    m_lastMs = nowMs;
    size_t digest = 0;
    size_t rows = 0;
    m_why.clear();
    if (!readDigest(digest, rows)) {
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
    // The load drops every receiver before it reads the table: when its read
    // fails (the database went between the two reads) the receivers are
    // gone, so the table is taken again at the next check, not only at its
    // next change. A table without an enabled row loads as -2 too.
    if (m_database.LoadSnmpDefinitions(m_common) != 0 && rows != 0) {
        if (!m_loadFailed)
            _log_deb("the trap receivers could not be loaded from snmp_trap_manager: they are loaded again at the "
                     "next check");
        m_loadFailed = true;
        return false;
    }
    m_loadFailed = false;
    m_read = true;
    m_digest = digest;
    // The start-up's own read says nothing (a start is one line); a change
    // is one line.
    if (changed)
        _log_deb("the trap receivers changed in snmp_trap_manager: %u receivers now",
                 m_common.snmpHandler.trapSinkCount());
    return true;
}
