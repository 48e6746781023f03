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
#include "utilities.h"

namespace {

const oid kTrapOid[] = {1, 3, 6, 1, 4, 1, 32473, 6253, 1};
const oid kSysUpTime[] = {1, 3, 6, 1, 2, 1, 1, 3, 0};
constexpr unsigned short kTrapPort = 162;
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

CSNMPHandler::~CSNMPHandler()
{
    freeAllTrapSinks();
}

int CSNMPHandler::createTrapSession(const char* host, unsigned short port, const char* community)
{
    CmutexLock hold(m_lock);
    initialiseAgent();
    Receiver receiver;
    receiver.name = std::string(host ? host : "") + ":" + std::to_string(port != 0 ? port : kTrapPort);
    std::string peer = receiver.name;
    std::string com = community ? community : "";
    netsnmp_session settings;
    snmp_sess_init(&settings);
    settings.version = SNMP_VERSION_2c;
    settings.peername = &peer[0];
    settings.community = reinterpret_cast<u_char*>(&com[0]);
    settings.community_len = com.size();
    receiver.session = snmp_sess_open(&settings);
    if (receiver.session == nullptr) {
        _log_deb("snmp: no session for trap receiver %s", receiver.name.c_str());
        return 0;
    }
    m_receivers.push_back(receiver);
    ++m_count;
    return 1;
}

void CSNMPHandler::freeAllTrapSinks()
{
    CmutexLock hold(m_lock);
    for (Receiver& receiver : m_receivers) snmp_sess_close(receiver.session);
    m_receivers.clear();
    m_failures.clear();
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

void CSNMPHandler::sendTo(Receiver& receiver, void* vars)
{
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_TRAP2);
    pdu->variables = snmp_clone_varbind(static_cast<netsnmp_variable_list*>(vars));
    if (snmp_sess_send(receiver.session, pdu) != 0) return;  // the library owns the PDU now
    snmp_free_pdu(pdu);
    int systemError = 0, libraryError = 0;
    char* text = nullptr;
    snmp_sess_error(receiver.session, &systemError, &libraryError, &text);
    unsigned failures = 0;
    if (m_failures.note(receiver.name, monotonicMs(), failures))
        _log_deb("snmp: trap to %s not sent: %s (%u failed since the last such line, at most one line a minute)",
                 receiver.name.c_str(), text != nullptr ? text : "unknown error", failures);
    free(text);
}

void CSNMPHandler::sendNotification(int alarmCode, const char* kind, const char* category, const char* objectName,
                                    int cardId, const char* cardIp, unsigned int time, const char* alarmText,
                                    const char* areaName)
{
    initialiseAgent();
    netsnmp_variable_list* vars = nullptr;
    const u_long upTime = netsnmp_get_agent_uptime();
    snmp_varlist_add_variable(&vars, kSysUpTime, OID_LENGTH(kSysUpTime), ASN_TIMETICKS,
                              reinterpret_cast<const u_char*>(&upTime), sizeof(upTime));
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
        for (Receiver& receiver : m_receivers) sendTo(receiver, vars);
    }
    snmp_free_varbind(vars);
}
