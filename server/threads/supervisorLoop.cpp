/*
 * Waits with select on the mode switch signal, the signal wake descriptor, the supervised threads'
 * descriptors and the current link socket, and turns what became ready into hook calls. prepare
 * builds the lasting read set and belongs before the first pass, since the constructor adds
 * nothing to it. Each pass refreshes the link socket in that set, waits on a copy, and returns
 * false once the loop should end.
 */
#include "supervisorLoop.h"

#include <sys/select.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "log.h"
#include "utilities.h"

CsupervisorLoop::CsupervisorLoop(CMutexedSignal& modeSwitchSignal, CthreadSupervisor& threads, int signalWakeFd,
                                 Hooks hooks)
    : m_modeSwitch(modeSwitchSignal), m_threads(threads), m_signalWakeFd(signalWakeFd), m_hooks(std::move(hooks))
{
}

void CsupervisorLoop::prepare()
{
    m_readSet.clear();
    m_readSet.set(m_modeSwitch.GetWaitFD());
    m_maxFd = m_modeSwitch.GetWaitFD();
    if (m_signalWakeFd >= 0) {
        m_readSet.set(m_signalWakeFd);
        if (m_signalWakeFd > m_maxFd) m_maxFd = m_signalWakeFd;
    }
    m_threads.watch(m_readSet, m_maxFd);
    m_watchedLink = -1;
}

int CsupervisorLoop::select(int seconds)
{
    // select overwrites the set it is given with the ready descriptors, so the wait works on a
    // copy.
    m_workSet = m_readSet;
    timeval timeout{seconds, 0};
    int ready = ::select(m_maxFd + 1, m_workSet.native(), nullptr, nullptr, &timeout);
    if (ready >= 0) return ready;
    if (errno == EINTR) return 0;  // a signal during the wait: the next pass looks at it
    TRACE_LOG(61, "Cserver::setSelect error in select exiting");
    // Rebuilding from the current descriptors drops a stale one that made the first wait fail. The
    // link socket goes too, and the next pass adds it again.
    prepare();
    m_workSet = m_readSet;
    timeout = timeval{seconds, 0};
    ready = ::select(m_maxFd + 1, m_workSet.native(), nullptr, nullptr, &timeout);
    if (ready < 0 && errno != EINTR) {
        TRACE_LOG(61, "Cserver::setSelect error in select second time exiting");
        if (_log_flag[1]) _log_critical(__FILE__, __LINE__, "Cserver::setSelect select failed twice: %s", strerror(errno));
        exit(1);
    }
    TRACE_LOG(60, "Cserver::setSelect select 2 res=%d", ready);
    if (ready < 0) {
        // After an interrupted retry the copy still holds every watched descriptor, which would
        // read as all ready.
        m_workSet.clear();
        return 0;
    }
    return ready;
}

bool CsupervisorLoop::pass(int seconds)
{
    bool goOn = true;
    if (m_hooks.periodic) m_hooks.periodic();
    const int linkSocket = m_hooks.linkStep ? m_hooks.linkStep() : -1;
    // If the link moves from descriptor 9 to 12, 9 leaves the set and 12 enters. m_maxFd only
    // rises here, which is harmless because it is just an upper bound.
    if (m_watchedLink >= 0 && m_watchedLink != linkSocket) m_readSet.unset(m_watchedLink);
    m_watchedLink = -1;
    if (linkSocket > 0) {
        TRACE_LOG(66, "Cserver::HandleThreads SyncLinkSockfd %d", linkSocket);
        m_readSet.set(linkSocket);
        if (linkSocket > m_maxFd) m_maxFd = linkSocket;
        m_watchedLink = linkSocket;
    }
    // Each descriptor dealt with is taken off this count, so handleEnded gets the number still
    // unexplained.
    int ready = select(seconds);
    // The signal handlers only record; their lines and the stop are done here.
    if (ready > 0 && m_signalWakeFd >= 0 && m_workSet.isSet(m_signalWakeFd)) --ready;
    const long long signalsLookedAt = monotonicMs();
    if (m_hooks.signalsAskStop && m_hooks.signalsAskStop()) {
        goOn = false;
        if (m_hooks.stopping) m_hooks.stopping("SIGABRT received", signalsLookedAt);
    }
    if (ready > 0 && m_workSet.isSet(m_modeSwitch.GetWaitFD())) {
        TRACE_LOG(66, "Cserver::HandleThreads _switchOMCModeSignal");
        if (m_hooks.modeSwitch) m_hooks.modeSwitch();
        m_modeSwitch.wait();
        --ready;
    }
    // Ended threads are made anew in their slots; the end of the receive
    // thread ends the loop after this pass.
    if (m_threads.handleEnded(m_workSet, ready)) {
        goOn = false;
        if (m_hooks.stopping) m_hooks.stopping("the receive thread ended", monotonicMs());
    }
    if (ready > 0 && m_watchedLink > 0 && m_workSet.isSet(m_watchedLink)) {
        TRACE_LOG(66, "Cserver::HandleThreads FD_ISSET(SyncLinkSockfd,&rfds)");
        // Unwatched before the hook runs, because a closed descriptor left in the set would fail
        // the next select.
        m_readSet.unset(m_watchedLink);
        m_watchedLink = -1;
        if (m_hooks.closeLink) m_hooks.closeLink();
    }
    return goOn;
}
