#include "startupLoad.h"

#include <arpa/inet.h>

#include <exception>
#include <cstring>
#include <string>

#include "accountPasswords.h"
#include "CTimedLock.h"
#include "Cerror.h"
#include "aesHelpers.h"
#include "configFiles.h"
#include "log.h"
#include "msgKeys.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"

namespace {

// The history tables whose row counts the trimming writers keep, in load order.
struct HistoryCounter {
    const char* table;
    uint32_t CCommonData::*counter;
};
const HistoryCounter kHistoryCounters[] = {
    {"wexl_alarms", &CCommonData::wexlAlarmsRows},
    {"pstn_connection_hist", &CCommonData::pstnConnectionHistRows},
    {"wexl_gu_bandwidth_usage", &CCommonData::wexlGuBandwidthUsageRows},
    {"performance_monitor", &CCommonData::performanceMonitorRows},
    {"wexl_conference_history", &CCommonData::wexlConferenceHistoryRows},
    {"wexl_connection_history", &CCommonData::wexlConnectionHistoryRows},
    {"soft_phone_connection_hist", &CCommonData::softPhoneConnectionHistRows},
    {"active_talkpath_statistics", &CCommonData::activeTalkpathStatisticsRows},
    {"sys_log", &CCommonData::sysLogRows},
    {"omc_registration_history", &CCommonData::omcRegistrationHistoryRows},
    {"bsi_connection_history", &CCommonData::bsiConnectionHistoryRows},
};

constexpr uint8_t kGroupConnections = 11;
constexpr uint8_t kConnectionsReportRequest = 9;
constexpr uint8_t kGroupCards = 5;
constexpr uint8_t kCloseConnection = 10;

}  // namespace

void CstartupLoad::prepareCipher(CCommonData& common)
{
    // Once per process: the handler threads read the keys without a lock,
    // and the installation's key material does not change while it runs.
    if (common.secrets.ready()) return;
    if (!common.secrets.load() && _log_flag[1])
        _log_critical(__FILE__, __LINE__, "Cserver: the AES key cannot be derived");
}

int CstartupLoad::readStoredRole()
{
    try {
        openSession();
        readRole();
        m_roleRead = true;
        return 1;
    } catch (const Cerror& e) {
        HandleCriticalCerror(&database, __FILE__, __LINE__, e);
    } catch (const std::exception& e) {
        HandleCriticalSysLog(&database, __FILE__, __LINE__, "exception: %s\n", e.what());
    } catch (...) {
        HandleCriticalSysLog(&database, __FILE__, __LINE__, UNKNOWN_EXCEPTION_TEXT);
    }
    return 0;
}

void CstartupLoad::openSession()
{
    CconfServerData& settings = commonData.confServerData;
    prepareCipher(commonData);
    if (!database.checkConnection())
        accountpw::openApplicationSession(database, settings);
}

void CstartupLoad::readRole()
{
    CconfServerData& settings = commonData.confServerData;
    m_activeVersion = htons(database.getSystemParametersActiveVersion());
    SystemParameters params{};
    SystemParamsExtention_Ver4Sub0 extension{};
    m_filled = database.FillSystemParametersPrimary(params, m_activeVersion);
    database.FillSystemParamsDNSAndVersionExt(extension, m_activeVersion);
    commonData.setSystemParameters(params);
    commonData.systemParamsExtension = extension;
    settings.ownIp = findOwnAddress(commonData.systemParameters);
    settings.siteMode = static_cast<uint8_t>(checkActiveOrStandby(commonData.systemParameters, settings.ownIp));
    settings.switchTime = static_cast<uint32_t>(database.getSwitchTime(settings.ownIp));
}

void CstartupLoad::applyReplicationRole()
{
    const CconfServerData& settings = commonData.confServerData;
    if (settings.siteMode != 0 && settings.siteMode != 1) return;
    const int readOnly = settings.siteMode == 1 ? 0 : 1;
    const std::string password = accountpw::held(commonData, accountpw::Account::Administration);
    in_addr peer{};
    peer.s_addr = getSecondOmcIP(commonData.systemParameters, settings.ownIp);
    try {
        // The two databases of a pair replicate each other whatever the
        // roles; the role decides only who takes clients' writes.
        if (peer.s_addr != 0) {
            database.StartSlave(peer, settings.databaseAddress.c_str(), "wexladmin", password.c_str(), readOnly);
        } else {
            // A server whose peer was taken away (setip -bip 0.0.0.0) keeps
            // no replica of it.
            const std::string former = database.RemoveReplica(settings.databaseAddress.c_str(), "wexladmin",
                                                              password.c_str());
            if (!former.empty())
                _syslog_deb("feldrund %s: no peer server: replication from the former peer %s removed (STOP SLAVE; "
                            "RESET SLAVE ALL)",
                            settings.serverVersion.c_str(), former.c_str());
            database.StopStartReadOnly(settings.databaseAddress.c_str(), "wexladmin", password.c_str(), readOnly);
        }
    } catch (const Cerror& e) {
        // The load goes on: a database that cannot be switched is the
        // replication watch's to report, and the role stands.
        HandleCriticalCerror(&database, __FILE__, __LINE__, e);
    }
}

int CstartupLoad::initInternalData(bool isSwitch)
{
    TRACE_LOG(60, "Cserver::initInternalData. isSwitch=%d", isSwitch ? 1 : 0);
    CconfServerData& settings = commonData.confServerData;
    try {
        const std::map<uint16_t, CardData> previousCards = commonData.cardMap;
        commonData.conferenceMap.clear();
        commonData.resourceMap.clear();
        commonData.cardSockets.clear();
        commonData.cardMap.clear();
        commonData.cardsBySocket.clear();
        commonData.bsiCardSockets.clear();
        commonData.swOnlyGuSockets.clear();
        {
            CStdMutexLock guard(commonData.configFileLock);
            commonData.configFileMap.clear();
            commonData.configFileLockDeadline.clear();
            commonData.configFileLockHolder.clear();
        }

        openSession();
        // At start-up the role was read and settled with the peer before
        // anything was written; a switch reads it anew.
        if (isSwitch || !m_roleRead) readRole();
        m_roleRead = false;
        applyReplicationRole();
        // A standby leaves the live tables alone: the active server's reset
        // reaches them by replication, and its own database is read-only.
        if (settings.siteMode != 0) {
            database.initializations();
            database.clearResourcesForSWOnlyGU();
        } else {
            database.readStartupSettings();
        }

        // The result only tells how much was loaded; empty tables are no failure.
        database.FillResourceData(commonData, previousCards, isSwitch);
        keepRegisteredCards();
        logRole(ntohs(m_activeVersion), m_filled);

        CurrentRpdflKey key{};
        char useEncryption = 0;
        settings.audioKeyId = database.getAudioKey(key, useEncryption) == 0 ? key.keyId : 0;
        std::memset(&key, 0, sizeof(key));
        std::string name;
        if (database.getActiveVersionName(name, "wexl_versions") == 0) settings.activeSwVersion = name;
        name.clear();
        if (database.getActiveVersionName(name, "wexl_da_versions") == 0) settings.activeDaSwVersion = name;

        for (const HistoryCounter& h : kHistoryCounters) {
            const int rows = database.selectCountFromTable("*", h.table);
            commonData.*(h.counter) = rows > 0 ? static_cast<uint32_t>(rows) : 0;
        }
        commonData.swOnlyGusLoggedIn = 0;

        configFileInfo info{};
        for (unsigned short kind = 1; kind <= 6; ++kind) {
            if (getConfigFileInfo(kind, &info) == 0) {
                info.fileId = htons(kind);
                CStdMutexLock guard(commonData.configFileLock);
                commonData.configFileMap[htons(kind)] = info;
            }
        }
        const int pool = database.getNumberOfParallelSWGUs();
        commonData.maxParallelSwGus = pool > 0 ? static_cast<uint32_t>(pool) : 0;

        // A switch takes the trap receivers as the table now stands: on a
        // standby it changed by replication since they were read.
        if (isSwitch) database.LoadSnmpDefinitions(commonData);

        // They read the reloaded card and socket tables, so they run before
        // the handlers are let in again; they only queue messages and need
        // no handler.
        if (isSwitch) {
            requestAllCardsConnectionsReport();
            sendAllUnkownDevicesCloseCon(previousCards);
            updateConnectedUserStatus();
        }
        return 1;
    } catch (const Cerror& e) {
        HandleCriticalCerror(&database, __FILE__, __LINE__, e);
    } catch (const std::exception& e) {
        HandleCriticalSysLog(&database, __FILE__, __LINE__, "exception: %s\n", e.what());
    } catch (...) {
        HandleCriticalSysLog(&database, __FILE__, __LINE__, UNKNOWN_EXCEPTION_TEXT);
    }
    keepRegisteredCards();
    return 0;
}

void CstartupLoad::keepRegisteredCards()
{
    // Connections whose card was not kept on them by the reload have to
    // register again, within a fresh login time.
    std::set<int> kept;
    for (const auto& entry : commonData.cardsBySocket) kept.insert(entry.first);
    commonData.identities.keepOnly(ConnectionIdentities::Card, kept);
}

void CstartupLoad::logRole(unsigned version, int filled)
{
    const CconfServerData& settings = commonData.confServerData;
    const std::string own = dottedAddress(settings.ownIp);
    const int siteType = checkPrimaryOrSecondary(commonData.systemParameters, settings.ownIp);
    if (filled != 0)
        _log_critical(__FILE__, __LINE__,
                      "the active system-parameters version %u is incomplete (%d): its system sites, SIP timers, "
                      "five session types and two server sites are needed to find this server's role",
                      version, filled);
    if (siteType == SITE_TYPE_UNKNOWN) {
        _log_critical(__FILE__, __LINE__,
                      "this host's address %s is no server site of the active system-parameters version %u: the "
                      "server is neither active nor standby; record it with \"scripts/feldrundadm setip -pip %s\" (or "
                      "update_omc_sites) and restart the server",
                      own.c_str(), version, own.c_str());
    }
    logServerRole(commonData);
}

int CstartupLoad::reloadForModeSwitch()
{
    // A switch to active (18/0) or the link's turn to active shut the gate
    // already; shut() then only waits until the handler that shut it, or
    // the one still inside, has left. Whoever shut it, the reload opens it,
    // also after a failure: no handler is left waiting.
    commonData.modeGate.shut();
    const int result = initInternalData(true);
    commonData.modeGate.open();
    return result;
}

void CstartupLoad::requestAllCardsConnectionsReport()
{
    WEXLCHeader header{};
    FillMsgHeader(header, kGroupConnections, kConnectionsReportRequest, 0);
    for (const auto& entry : commonData.cardsBySocket) {
        try {
            sendMessage_old(entry.first, reinterpret_cast<const char*>(&header), sizeof(header), commonData);
        } catch (const Cerror& e) {
            LOG_CAUGHT_CERROR(e);
        }
    }
}

void CstartupLoad::sendAllUnkownDevicesCloseCon(const std::map<uint16_t, CardData>& previousCards)
{
    char message[sizeof(WEXLCHeader) + 1] = {};
    WEXLCHeader header{};
    FillMsgHeader(header, kGroupCards, kCloseConnection, 0);
    std::memcpy(message, &header, sizeof(header));
    for (const auto& entry : previousCards) {
        if (commonData.cardMap.count(entry.first)) continue;
        // A card that was not connected has no connection to close.
        if (entry.second.socket < 0) continue;
        TRACE_LOG(65, "Unknown WEXL device cardId");
        try {
            sendMessage_old(entry.second.socket, message, sizeof(message), commonData);
        } catch (const Cerror& e) {
            LOG_CAUGHT_CERROR(e);
        }
    }
}

void CstartupLoad::updateConnectedUserStatus()
{
    struct Kind {
        SocketSet* sockets;
        int appType;
    };
    const Kind kinds[] = {{&commonData.acpClientSockets, 6},
                          {&commonData.configMakerSockets, 3},
                          {&commonData.cscClientSockets, 7}};
    for (const Kind& kind : kinds) {
        for (int sock : kind.sockets->snapshot()) {
            ClientData client;
            {
                CTimedLockGuard guard(commonData.clientMapLock);
                if (!guard.owns()) continue;
                auto found = commonData.clientMap.find(sock);
                if (found == commonData.clientMap.end()) continue;
                client = found->second;
            }
            database.userLogIn(client.getUserName().c_str());
            database.insertOmcRegistrationToDB(sock, client.clientIp, kind.appType,
                                               static_cast<unsigned short>(client.connectedUser.getUserID() & 0xFFFF), -1, 0);
        }
    }
}
