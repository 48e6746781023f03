#include "trapReceiverWatch.h"

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "log.h"

bool CtrapReceiverWatch::check(long long nowMs)
{
    if (m_read && nowMs - m_lastMs < m_gapMs) return false;
    m_lastMs = nowMs;
    size_t digest = 0;
    if (m_database.getSnmpDefinitionsDigest(digest) != 0) return false;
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
