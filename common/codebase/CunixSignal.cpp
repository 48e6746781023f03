#include "CunixSignal.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Cerror.h"
#include "log.h"

volatile sig_atomic_t _hup_caught = 0;

namespace {

bool keepsDefaultAction(int sig)
{
    return sig == SIGILL || sig == SIGFPE || sig == SIGSEGV;
}

bool cannotBeCaught(int sig)
{
    return sig == SIGKILL || sig == SIGSTOP;
}

}  // namespace

void CunixSignal::SetAllSignals(sigset_t* set)
{
    sigemptyset(set);
    for (int sig = 1; sig <= 31; ++sig)
        if (!keepsDefaultAction(sig) && !cannotBeCaught(sig)) sigaddset(set, sig);
}

void CunixSignal::InstallSignals(void (*handler)(int))
{
    sigset_t mask;
    SetAllSignals(&mask);
    for (int sig = 1; sig <= 31; ++sig) {
        if (cannotBeCaught(sig)) continue;
        if (keepsDefaultAction(sig)) {
            if (signal(sig, SIG_DFL) == SIG_ERR) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
            continue;
        }
        struct sigaction action {};
        action.sa_handler = handler;
        action.sa_mask = mask;
        action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
        if (sigaction(sig, &action, nullptr) != 0) throw Cerror(errno, strerror(errno), __FILE__, __LINE__);
    }
}

void CunixSignal::InstallSignals()
{
    InstallSignals(defaultSignalHandler);
}

void defaultSignalHandler(int sig)
{
    if (_log_flag[8]) _log_deb(">>>> got signal %d", sig);
    if (sig == SIGINT) {
        if (_log_flag[8]) _log_deb(">>>> _exit(1)");
        _exit(1);
    }
}

void (*install_hup_handler())(int)
{
    return signal(SIGHUP, __hup_handler);
}

void __hup_handler(int)
{
    _hup_caught = 1;
    signal(SIGHUP, __hup_handler);
}

bool is_hup_caught()
{
    if (_hup_caught) {
        _hup_caught = 0;
        return true;
    }
    return false;
}
