#include "CSNMPHandler.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "environment.h"
#include "log.h"

namespace {

const oid kTrapOid[] = {1, 3, 6, 1, 4, 1, 32473, 6253, 1};
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

void addInteger(netsnmp_variable_list** vars, oid last, long value)
{
    oid name[] = {1, 3, 6, 1, 4, 1, 32473, 6253, 1, last};
    snmp_varlist_add_variable(vars, name, OID_LENGTH(name), ASN_INTEGER, reinterpret_cast<const u_char*>(&value),
                              sizeof(value));
}

void addText(netsnmp_variable_list** vars, oid last, const char* text)
{
    oid name[] = {1, 3, 6, 1, 4, 1, 32473, 6253, 1, last};
    const char* value = text ? text : "";
    snmp_varlist_add_variable(vars, name, OID_LENGTH(name), ASN_OCTET_STR, reinterpret_cast<const u_char*>(value),
                              strlen(value));
}

}  // namespace

namespace {

// Passes a message of the SNMP library on to the log. Only traps are sent:
// no request is ever served, so the warning about missing access control
// for requests does not apply and is left out.
int forwardLibraryLog(int, int, void* serverArgument, void*)
{
    const auto* message = static_cast<const snmp_log_message*>(serverArgument);
    if (message == nullptr || message->msg == nullptr) return 1;
    if (std::strstr(message->msg, "no access control information configured") != nullptr ||
        std::strstr(message->msg, "serve any useful purpose") != nullptr ||
        std::strstr(message->msg, "snmpconf -g basic_setup") != nullptr || std::strstr(message->msg, "Config search path") != nullptr ||
        // Its state folder made on first use: an ordinary event.
        std::strncmp(message->msg, "Created directory:", 18) == 0)
        return 1;
    std::string text(message->msg);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) _log_deb("snmp: %s", text.c_str());
    return 1;
}

// The agent library is process-wide: it is set up once, on first use, so that
// programs that never send a trap (installation tools) never start it.
void initialiseAgent()
{
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        // The library's messages go to the server's log, not to standard error.
        snmp_disable_stderrlog();
        snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, forwardLibraryLog, nullptr);
        snmp_enable_calllog();
        // The library keeps state files (cert_indexes, ...) in its persistent
        // folder: under the root prefix, like every file of the system, unless
        // the operator named one.
        const char* named = getenv("SNMP_PERSISTENT_DIR");
        if (named == nullptr || *named == '\0') set_persistent_directory(feldrundPath("/var/lib/snmp").c_str());
        init_agent("snmpapp");
        init_snmp("snmpapp");
    });
}

}  // namespace

CSNMPHandler::CSNMPHandler() : m_count(0) {}

int CSNMPHandler::createTrapSession(const char* host, unsigned short port, const char* community)
{
    CmutexLock hold(m_lock);
    initialiseAgent();
    // The library takes the port inside the sink text ("host:port"); a
    // separate port argument is refused.
    std::string sink = host ? host : "";
    if (port != 0) sink += ":" + std::to_string(port);
    std::string com = community ? community : "";
    const int rc = create_trap_session(&sink[0], 0, &com[0], SNMP_VERSION_2c, SNMP_MSG_TRAP2);
    if (rc != 0) ++m_count;
    return rc;
}

void CSNMPHandler::freeAllTrapSinks()
{
    CmutexLock hold(m_lock);
    initialiseAgent();
    snmpd_free_trapsinks();
    m_count = 0;
}

bool CSNMPHandler::isTrapSinksEmpty()
{
    CmutexLock hold(m_lock);
    return m_count == 0;
}

unsigned int CSNMPHandler::trapSinkCount()
{
    CmutexLock hold(m_lock);
    return m_count;
}

void CSNMPHandler::sendNotification(int alarmCode, const char* kind, const char* category, const char* objectName,
                                    int cardId, const char* cardIp, unsigned int time, const char* alarmText,
                                    const char* areaName)
{
    initialiseAgent();
    netsnmp_variable_list* vars = nullptr;
    snmp_varlist_add_variable(&vars, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                              reinterpret_cast<const u_char*>(kTrapOid), sizeof(kTrapOid));
    addInteger(&vars, 1, alarmCode);
    addText(&vars, 2, kind);
    addText(&vars, 3, category);
    addText(&vars, 4, objectName);
    addInteger(&vars, 5, cardId);
    addText(&vars, 6, cardIp);
    addInteger(&vars, 7, static_cast<long>(time));
    addText(&vars, 8, alarmText);
    addText(&vars, 9, areaName);
    {
        CmutexLock hold(m_lock);
        send_v2trap(vars);
    }
    snmp_free_varbind(vars);
}
