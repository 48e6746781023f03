#pragma once
// The server process: one object built by main. Its constructor daemonises,
// builds the shared state, reads the database password from the vault file,
// connects, loads limits, trap receivers and the start-up data, starts the
// worker threads and the redundancy link and then supervises them until
// SIGABRT or the end of the receive thread. It owns every thread object, the
// redundancy link, the performance monitor and its own database object.
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "CCommonData.h"
#include "CMutexedSignal.h"
#include "Cdaemon.h"
#include "SqlFunctiond.h"
#include "handlerShared.h"
#include "replicationWatch.h"
#include "startupLoad.h"
#include "supervisorWatch.h"
#include "threadSupervisor.h"
#include "vaultFile.h"

class COMCPerformanceMonitor;

class Cserver : public Cdaemon {
public:
    // The vault file of the application database password (under FELDRUND_ROOT).
    static constexpr const char* kVaultFile = ::kVaultFile;
    static constexpr size_t kPasswordSize = 256;
    // The supervisor's pass: the link to the peer is asked again on each, so
    // the pair settles within seconds of any change on either side.
    static constexpr int kSuperviseSeconds = 2;

    explicit Cserver(const char* version);
    ~Cserver();
    Cserver(const Cserver&) = delete;
    Cserver& operator=(const Cserver&) = delete;

    // The SIGABRT handler. Async-signal-safe: it only records the signal and
    // wakes the supervisor loop, which acts on it (noticeCaughtSignals).
    static void sig_usr(int signal);
    // The supervisor's part of the signal handling: logs the ignored signals
    // and what sig_usr caught since the last call; after a SIGABRT calls
    // `stopping` (when given) at once, waits three seconds and returns true
    // (the loop ends after this pass).
    static bool noticeCaughtSignals(const std::function<void()>& stopping = nullptr);
    // Decrypts the vault file into `password` (kPasswordSize bytes); an empty
    // text when the file is missing or does not decrypt.
    char* GetDatabasePasswd(char* password);
    // Loads the start-up data; 1 on success, 0 when a step failed.
    int initInternalData(bool isSwitch);
    // The supervisor loop.
    void HandleThreads();

    void requestAllCardsConnectionsReport();
    void sendAllUnkownDevicesCloseCon(const std::map<uint16_t, CardData>& previousCards);
    void updateConnectedUserStatus();

    static volatile sig_atomic_t _cont;

private:
    // Makes the worker threads in their end-of-thread slots.
    void startThreads();
    void stopThreads();
    // Logs that the server stops and why; the time it took is logged when
    // the object is gone.
    void noteStop(const char* reason, long long sinceMs);
    // Ends the process, with one line, when the database's schema is not this build's.
    void refuseOtherSchema();
    // Raises the descriptor limit and sets the connection limits from it and
    // the environment; logs them.
    void applyConnectionLimits();
    // The file systems the supervisor's pass watches: the database's data
    // folder (asked of the database once) and the log's.
    std::vector<CdiskSpaceWatch::Place> spaceWatchPlaces();

    std::string m_stopReason;
    long long m_stopStartMs = 0;  // monotonic; 0 while no stop was decided

    CCommonData commonData;
    CMutexedSignal _switchOMCModeSignal;
    CMutexedSignal transmitSignal;
    // The limiters the handler lanes share.
    HandlerShared handlerShared;
    // The worker threads and their end-of-thread slots; declared after the
    // signals and the shared state the threads use, so it goes first.
    CthreadSupervisor threads;
    size_t receiveSlot = static_cast<size_t>(-1);
    COMCPerformanceMonitor* performanceMonitor = nullptr;
    SqlFunctiond database;
    CstartupLoad startupLoad;  // after the state and the database object it uses
    CreplicationWatch replicationWatch{commonData};
};
