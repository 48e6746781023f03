#include "server.h"

#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <vector>

#include "CcollisionDetector.h"
#include "Cerror.h"
#include "COMCPerformanceMonitor.h"
#include "ComcManager.h"
#include "CunixSignal.h"
#include "aesHelpers.h"
#include "connectionLimits.h"
#include "databaseHandler.h"
#include "FdBitset.h"
#include "environment.h"
#include "log.h"
#include "receiveHandler.h"
#include "serverRole.h"
#include "sharedHelpers.h"
#include "schemaVersion.h"
#include "startupLoad.h"
#include "supervisorLoop.h"
#include "supervisorWatch.h"
#include "threadSupervisor.h"
#include "trapReceiverWatch.h"
#include "transmitHandler.h"
#include "utilities.h"
#include "vaultFile.h"

volatile sig_atomic_t Cserver::_cont = 1;

namespace {

// Handler lanes: connections are served side by side on this many handler
// threads (home lanes), each with its own database session, and beside them
// the quick lane (CCommonData::quickLane), which takes an idle connection's
// quick request so that it never waits behind a login or registration
// queued on its home lane. Work that holds the live model still goes one
// unit at a time; a login's download lists and a registration's first read
// and commit are read with the model let go.
constexpr size_t kHandlerLanes = 4;
constexpr bool kQuickLane = true;

// What sig_usr caught, for the supervisor loop.
CcaughtSignals g_serverCaught;

}  // namespace

Cserver::Cserver(const char* version) : database(&commonData), startupLoad(commonData, database)
{
    CstartupLoad::prepareCipher(commonData);

    CconfServerData& settings = commonData.confServerData;
    settings.databaseUser = "wexl";
    char password[kPasswordSize] = {};
    settings.databasePassword = GetDatabasePasswd(password);
    std::memset(password, 0, sizeof(password));
    settings.serverVersion = version;
    commonData.serverStartTime = GetTheTime();
    commonData.quickLane = kQuickLane && kHandlerLanes > 1;
    commonData.laneCount = kHandlerLanes + (commonData.quickLane ? 1 : 0);
    settings.numberOfDatabaseHandlers = static_cast<uint32_t>(commonData.laneCount);
    settings.numberOfReceiveHandlers = 1;
    settings.listeningPort = 5062;
    settings.databaseAddress = "127.0.0.1";
    settings.databasePort = 5063;
    settings.databaseName = "wexl";
    settings.dbLogLevelVal = 11;
    settings.logLevelVal = 16;

    // A failure here leaves the constructor: main logs it and ends with a
    // failure status.
    try {
        database.OpenDBConnection(settings.databaseName.c_str(), settings.databaseAddress.c_str(),
                                  settings.databaseUser.c_str(), settings.databasePassword.c_str());
    } catch (const Cerror&) {
        // The database layer reports any failed connect as unknown; the
        // operator needs the client library's reason (refused, denied, ...).
        if (_log_flag[1])
            _log_critical(__FILE__, __LINE__, "Cserver: cannot connect to database %s on %s as %s: %s",
                          settings.databaseName.c_str(), settings.databaseAddress.c_str(),
                          settings.databaseUser.c_str(), database.connection().error());
        throw;
    }
    {
        // Where the server's data live, for the start line: the client
        // library takes the port from MYSQL_TCP_PORT when none is set.
        const char* port = getenv("MYSQL_TCP_PORT");
        settings.databasePortText = port != nullptr && *port != '\0' ? port : "3306";
        TRACE_LOG(60, "feldrund %s: connected to database %s on %s port %s as %s", settings.serverVersion.c_str(),
                  settings.databaseName.c_str(), settings.databaseAddress.c_str(), settings.databasePortText.c_str(),
                  settings.databaseUser.c_str());
    }
    refuseOtherSchema();
    applyConnectionLimits();
    database.GetVaultPassword("wexladmin", 1, commonData.adminPassword);
    database.GetVaultPassword("replicuser", 1, commonData.replicationPassword);
    database.GetVaultPassword("wexl", 2, commonData.systemUserPassword);
    if (database.GetVaultPassword("wexlupload", 2, commonData.uploadUserPassword) != 0)
        _syslog_deb("feldrund %s: the vault holds no password of the upload account wexlupload: configuration "
                    "clients get the download account, which cannot upload (scripts/run writes it)",
                    settings.serverVersion.c_str());

    try {
        if (database.LoadLimitDefinitions(commonData) != 0) {
            commonData.applyDefaultLimits();
            set_log_level(11);
            set_task_log_level(8);
        }
        commonData.maxRegistrationHistory = 10000;
        database.LoadConnectionSettings(settings);
        database.LoadSnmpDefinitions(commonData);
        performanceMonitor = new COMCPerformanceMonitor(commonData);
        PrintCommonData(database, commonData);

        // The role is settled with the peer server before anything is written
        // or anyone can connect: a server that starts while its peer is active
        // must never answer, reset or write as active, not even for the
        // moment before its first link attempt. The link needs no thread; it
        // is in place before any thread that reaches it through the shared
        // state starts.
        if (startupLoad.readStoredRole() == 0) {
            if (_log_flag[1]) _log_critical(__FILE__, __LINE__, "Cserver: the start-up data could not be loaded");
            exit(1);
        }
        CcollisionDetector* link = new CcollisionDetector(database, commonData);
        commonData.collisionDetector.store(link, std::memory_order_release);
        if (link->handleLinkBetweenServers() & CcollisionDetector::kLinkOpened) replicationWatch.requestComparison();

        if (initInternalData(false) == 0) {
            if (_log_flag[1]) _log_critical(__FILE__, __LINE__, "Cserver: the start-up data could not be loaded");
            exit(1);
        }
        TRACE_LOG(66, "the active SW version is : {%s}", settings.activeSwVersion.c_str());

        startThreads();
        link->setInterruptFds(_switchOMCModeSignal.GetWaitFD(), CcaughtSignals::wakeFD());
        link->setServing(true);
        HandleThreads();
    } catch (const Cerror& e) {
        HandleCriticalCerror(&database, __FILE__, __LINE__, e);
    } catch (const std::exception& e) {
        HandleCriticalSysLog(&database, __FILE__, __LINE__, "exception: %s\n", e.what());
    } catch (...) {
        HandleCriticalSysLog(&database, __FILE__, __LINE__, UNKNOWN_EXCEPTION_TEXT);
    }
}

void Cserver::refuseOtherSchema()
{
    // Before anything is written: a database a later release changed may
    // hold what this build would damage, and one an earlier release left
    // (a dump loaded by hand) lacks what this build writes.
    std::string schema;
    try {
        schema = schemaversion::stored(database.connection());
    } catch (const mysqlpp::Exception& e) {
        if (_log_flag[1])
            _log_critical(__FILE__, __LINE__, "Cserver: the schema version of database wexl cannot be read: %s",
                          e.what());
        exit(1);
    }
    const int order = schemaversion::compare(schema, schemaversion::kCurrent);
    if (order == 0) return;
    if (_log_flag[1]) {
        if (order > 0)
            _log_critical(__FILE__, __LINE__,
                          "Cserver: database wexl holds schema %s, newer than this server's %s: refused, nothing "
                          "written. Run the release that wrote it, or roll back (docs/server.md, Rolling back: stop, "
                          "restore the safety dump taken before the update, run this release)",
                          schema.c_str(), schemaversion::kCurrent);
        else
            _log_critical(__FILE__, __LINE__,
                          "Cserver: database wexl holds schema %s, older than this server's %s: refused, nothing "
                          "written. Bring it up to date with scripts/run (or feldrund-migrate --socket PATH)",
                          schema.empty() ? "none" : schema.c_str(), schemaversion::kCurrent);
    }
    exit(1);
}

Cserver::~Cserver()
{
    TRACE_LOG(60, "Cserver::~Cserver()");
    // Threads end before their objects go: nothing runs on a released object.
    stopThreads();
    delete commonData.collisionDetector.exchange(nullptr);
    delete performanceMonitor;
    performanceMonitor = nullptr;
    try {
        database.closeConnection();
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
    }
    if (m_stopStartMs != 0)
        _syslog_deb("feldrund %s stopped (%s) in %.1f s", commonData.confServerData.serverVersion.c_str(),
                    m_stopReason.c_str(), static_cast<double>(monotonicMs() - m_stopStartMs) / 1000.0);
}

void Cserver::noteStop(const char* reason, long long sinceMs)
{
    if (m_stopStartMs != 0) return;  // the first reason is the one
    m_stopReason = reason;
    m_stopStartMs = sinceMs;
    // The stop's one line comes when it is done; this one only for a trace.
    TRACE_LOG(66, "feldrund %s stopping: %s", commonData.confServerData.serverVersion.c_str(), reason);
}

void Cserver::startThreads()
{
    // Slots 0..N-1 the database handlers (slot i serves lane i), N the
    // manager, N+1 the transmit thread, N+2 the receive thread; each thread
    // reports its end on its slot.
    using OnEnd = CthreadSupervisor::OnEnd;
    const size_t handlers = commonData.laneCount;
    for (size_t i = 0; i < handlers; ++i)
        threads.addSlot("Cserver::HandleThreads DatabseHandler thread is dead creating a new one", OnEnd::Restart,
                        [this, i](CMutexedSignal* ended) -> CThread* {
                            return new CdatabaseHandler(ended, &_switchOMCModeSignal, commonData, *performanceMonitor,
                                                        i, &handlerShared);
                        });
    sleep(1);
    threads.addSlot("Cserver::HandleThreads OmcManager thread is dead creating a new one", OnEnd::Restart,
                    [this](CMutexedSignal* ended) -> CThread* {
                        return new ComcManager(ended, commonData, transmitSignal);
                    });
    threads.addSlot("Cserver::HandleThreads Transmit thread is dead creating a new one", OnEnd::Restart,
                    [this](CMutexedSignal* ended) -> CThread* {
                        return new CtransmitHandler(ended, commonData, *performanceMonitor, transmitSignal);
                    });
    receiveSlot = threads.addSlot("Cserver::HandleThreads receiver thread is dead killing the server", OnEnd::Stop,
                                  [this](CMutexedSignal* ended) -> CThread* {
                                      return new CreceiveHandler(ended, commonData, *performanceMonitor,
                                                                 commonData.confServerData.listeningPort);
                                  });
}

void Cserver::stopThreads()
{
    // The receive thread first, so that nothing new arrives, then the others
    // in slot order; each destructor ends and joins its own thread.
    if (receiveSlot < threads.size()) threads.release(receiveSlot);
    // A switch to active whose reload the stop came before leaves the mode
    // gate shut: no reload opens it any more, and a handler waiting there
    // could not end.
    commonData.modeGate.open();
    for (size_t slot = 0; slot < threads.size(); ++slot) threads.release(slot);
}

void Cserver::sig_usr(int signal)
{
    g_serverCaught.record(signal);
}

void Cserver::applyConnectionLimits()
{
    CconfServerData& settings = commonData.confServerData;
    const unsigned long descriptors = raiseDescriptorLimit();
    struct Setting {
        const char* name;
        long fallback, minimum, maximum;
        long value;
    } read[] = {
        {"FELDRUND_LOGIN_TIMEOUT", 60, 1, 86400, 0},
        {"FELDRUND_MAX_CONNECTIONS", 0, 2, FdBitset::kMaxDescriptors, 0},
        {"FELDRUND_MAX_CONNECTIONS_PER_ADDRESS", 0, 1, FdBitset::kMaxDescriptors, 0},
    };
    for (Setting& setting : read) {
        bool refused = false;
        setting.value = environmentNumber(setting.name, setting.fallback, setting.minimum, setting.maximum, &refused);
        if (refused)
            _syslog_deb("%s is not a whole number from %ld to %ld: ignored", setting.name, setting.minimum,
                        setting.maximum);
    }
    const ConnectionLimits limits = connectionLimitsFor(descriptors, static_cast<unsigned long>(read[1].value),
                                                        static_cast<unsigned long>(read[2].value));
    settings.loginTimeoutSeconds = static_cast<int>(read[0].value);
    settings.maxConnectionsPerAddress = limits.perAddress;
    settings.connectionReserve = limits.reserve;
    settings.maxConnections = limits.total;
    // The start line (logServerStarted) says what they allow.
}

bool Cserver::noticeCaughtSignals(const std::function<void()>& stopping)
{
    CcaughtSignals::drainWakeups();
    Cdaemon::logIgnoredSignals();
    bool stop = false;
    for (int sig = 1; sig < NSIG; ++sig) {
        unsigned count = g_serverCaught.take(sig);
        if (count == 0) continue;
        if (sig == SIGABRT) {
            TRACE_LOG(66, "in sig_usr got SIGABRT, exiting....");
            stop = true;
            continue;
        }
        for (; count > 0; --count) TRACE_LOG(66, "in sig_usr got unknown");
    }
    if (stop) {
        // Said when the signal is seen, not after the wait.
        if (stopping) stopping();
        sleep(3);
    }
    return stop;
}

char* Cserver::GetDatabasePasswd(char* password)
{
    password[0] = '\0';
    TRACE_LOG(50, "Cserver::GetDatabasePasswd");
    std::string text;
    switch (readVaultFile(commonData.secrets, text)) {
    case VaultFileRead::Missing:
        TRACE_LOG(51, "Cserver::GetDatabasePasswd vault file doesn't exist");
        return password;
    case VaultFileRead::Undecryptable:
        TRACE_LOG(51, "Cserver::GetDatabasePasswd vault file doesn't decrypt");
        return password;
    case VaultFileRead::Read:
        break;
    }
    if (text.size() < kPasswordSize) {
        std::memcpy(password, text.data(), text.size());
        password[text.size()] = '\0';
    }
    OPENSSL_cleanse(&text[0], text.size());
    return password;
}

// The load itself lives in CstartupLoad, which tests can build without the daemon.
int Cserver::initInternalData(bool isSwitch)
{
    return startupLoad.initInternalData(isSwitch);
}

void Cserver::requestAllCardsConnectionsReport()
{
    startupLoad.requestAllCardsConnectionsReport();
}

void Cserver::sendAllUnkownDevicesCloseCon(const std::map<uint16_t, CardData>& previousCards)
{
    startupLoad.sendAllUnkownDevicesCloseCon(previousCards);
}

void Cserver::updateConnectedUserStatus()
{
    startupLoad.updateConnectedUserStatus();
}

void Cserver::HandleThreads()
{
    CsupervisorLoop::Hooks hooks;
    // The link object of the pass: the detector may close the link and open
    // a new one between two passes.
    CcollisionDetector* link = nullptr;
    hooks.linkStep = [this, &link] {
        link = commonData.collisionDetector.load(std::memory_order_acquire);
        int linkSocket = -1;
        if (link) {
            const int events = link->handleLinkBetweenServers();
            // After the link came back the two databases are compared once
            // replication has caught up.
            if (events & CcollisionDetector::kLinkOpened) replicationWatch.requestComparison();
            // Turned active by the rule: the live data are loaded as after an
            // operator's switch (the database handlers wait at the gate).
            if (events & CcollisionDetector::kTurnedActive) startupLoad.reloadForModeSwitch();
            linkSocket = link->getSyncLinkSockfd();
        }
        replicationWatch.check(database);
        return linkSocket;
    };
    hooks.closeLink = [&link] {
        if (link) link->closeSyncLinkSockfd();
    };
    hooks.modeSwitch = [this] { startupLoad.reloadForModeSwitch(); };
    hooks.signalsAskStop = [this] {
        return noticeCaughtSignals([this] { noteStop("SIGABRT received", monotonicMs()); });
    };
    hooks.stopping = [this](const char* reason, long long sinceMs) { noteStop(reason, sinceMs); };
    // A request that holds a handler lane, and the free space of the
    // database's and the log's file systems, are looked at on every pass.
    std::vector<std::unique_ptr<ChandlerWatch>> handlerWatches;
    for (size_t lane = 0; lane < commonData.laneCount; ++lane)
        handlerWatches.push_back(std::make_unique<ChandlerWatch>(commonData.handlerActivity[lane]));
    CdiskSpaceWatch spaceWatch(spaceWatchPlaces(), minimumFreeBytes(),
                               [this](int code, const std::string& text) { sendSpaceAlarm(commonData, code, text); });
    // The trap receivers follow their table, which replication may change.
    CtrapReceiverWatch receiverWatch(commonData, database);
    hooks.periodic = [&handlerWatches, &spaceWatch, &receiverWatch] {
        for (auto& watch : handlerWatches) watch->check(monotonicMs());
        spaceWatch.check();
        receiverWatch.check(monotonicMs());
    };

    CsupervisorLoop loop(_switchOMCModeSignal, threads, CcaughtSignals::wakeFD(), std::move(hooks));
    loop.prepare();
    _cont = 1;
    do {
        if (!loop.pass(kSuperviseSeconds)) _cont = 0;
    } while (_cont);
}

std::vector<CdiskSpaceWatch::Place> Cserver::spaceWatchPlaces()
{
    std::vector<CdiskSpaceWatch::Place> places;
    // Asked once: the supervisor's pass must not wait on the database.
    try {
        const std::string folder = database.dataFolder();
        if (!folder.empty()) places.push_back({"the database's data folder", folder, -1});
    } catch (const Cerror& e) {
        LOG_CAUGHT_CERROR(e);
    }
    // In the foreground the log is standard error, often a file; a daemon's
    // lines go to syslog, which writes under /var/log.
    struct stat st {};
    if (fstat(STDERR_FILENO, &st) == 0 && S_ISREG(st.st_mode))
        places.push_back({"the log file", "", STDERR_FILENO});
    else
        places.push_back({"the system log's folder", "/var/log", -1});
    return places;
}

