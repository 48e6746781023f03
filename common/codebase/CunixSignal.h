#pragma once
// Installation of one handler for every catchable signal, the default handler,
// and a SIGHUP flag that a main loop can poll.
#include <signal.h>

class CunixSignal {
public:
    virtual ~CunixSignal() = default;

    // Empties `set`, then adds signals 1 to 31 except SIGILL, SIGFPE, SIGKILL,
    // SIGSEGV and SIGSTOP.
    static void SetAllSignals(sigset_t* set);
    // SIGILL, SIGFPE and SIGSEGV get their default action; SIGKILL and SIGSTOP
    // are left alone; every other signal of 1 to 31 gets `handler`, with all
    // those signals blocked while it runs and SA_RESTART | SA_NOCLDSTOP. Throws
    // Cerror (errno) at the first failure.
    static void InstallSignals(void (*handler)(int));
    static void InstallSignals();
};

// Logs the signal (log flag 8); SIGINT ends the process with _exit(1).
void defaultSignalHandler(int sig);

extern volatile sig_atomic_t _hup_caught;
// Catches SIGHUP into _hup_caught.
void (*install_hup_handler())(int);
void __hup_handler(int sig);
// True once per caught SIGHUP: clears the flag.
bool is_hup_caught();
