#pragma once
// The supervisor's wait and pass. Each pass lets the redundancy link act,
// then waits (select) for a mode-switch request, the end of a worker thread,
// a caught signal or data on the link to the peer server, and handles what
// came: the mode switch first, then the ended threads in slot order, then a
// readable link (closed, so the next pass connects anew). The server's
// pieces it acts on are given as hooks, so the loop runs the same in the
// server and in a test over real threads and sockets.
#include <functional>

#include "CMutexedSignal.h"
#include "FdBitset.h"
#include "threadSupervisor.h"

class CsupervisorLoop {
public:
    struct Hooks {
        // Lets the redundancy link act; the link socket afterwards (-1: none).
        std::function<int()> linkStep;
        // Closes the link socket that was found readable.
        std::function<void()> closeLink;
        // Reloads the live data for a mode switch (the handlers wait at the gate).
        std::function<void()> modeSwitch;
        // Looks at the signals caught since the last pass; true: stop.
        std::function<bool()> signalsAskStop;
        // Told why the loop ends (once per cause), with the monotonic time
        // the cause was seen.
        std::function<void(const char* reason, long long sinceMs)> stopping;
        // The pass's own look at the server (the handler watch, free space),
        // run at the start of every pass.
        std::function<void()> periodic;
    };

    // `signalWakeFd`: the descriptor the signal handlers wake the loop on
    // (-1: none).
    CsupervisorLoop(CMutexedSignal& modeSwitchSignal, CthreadSupervisor& threads, int signalWakeFd, Hooks hooks);

    // Rebuilds the watched set from the signals and the slots.
    void prepare();
    // One select over the watched set for up to `seconds`: the number of
    // ready descriptors (0 on time-out or an interrupted wait). An error is
    // logged and the select tried once more over a rebuilt set (the link
    // socket comes back on the next pass); a second error in a row ends the
    // process with a failure status.
    int select(int seconds);
    // One pass with a wait of up to `seconds`; false when the loop ends
    // after it (a signal asked to stop, or the receive thread ended).
    bool pass(int seconds);

    // The set handed to the last select, as select left it.
    const FdBitset& lastReady() const { return m_workSet; }
    bool watches(int fd) const { return m_readSet.isSet(fd); }

private:
    CMutexedSignal& m_modeSwitch;
    CthreadSupervisor& m_threads;
    int m_signalWakeFd;
    Hooks m_hooks;
    FdBitset m_readSet;
    FdBitset m_workSet;
    int m_maxFd = 0;
    // The link's descriptor in the watched set: the link may be closed and
    // opened anew between two passes.
    int m_watchedLink = -1;
};
