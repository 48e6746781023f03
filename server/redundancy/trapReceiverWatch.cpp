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
    m_read = true;
    m_digest = digest;
    m_database.LoadSnmpDefinitions(m_common);
    _log_deb("SNMP trap receivers read from snmp_trap_manager: %u", m_common.snmpHandler.trapSinkCount());
    return true;
}
