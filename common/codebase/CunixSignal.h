#pragma once
// Installation of one handler for every catchable signal, the default handler,
// a SIGHUP flag that a main loop can poll, and the record through which
// handlers hand what they caught to a loop.
#include <signal.h>

#include <atomic>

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

// Signals caught by one handler, for a loop to act on outside the handler. A
// handler only calls record(), which bumps a per-signal count and writes one
// byte to the process's non-blocking wake-up pipe: both are async-signal-safe,
// so a signal that lands while its thread holds the allocator, stdio or
// syslog lock cannot deadlock the process. The loop watches wakeFD(), empties
// the pipe with drainWakeups() and takes the counts; it does the logging.
class CcaughtSignals {
public:
    // Makes the wake-up pipe once per process (non-blocking, close-on-exec).
    // A daemon calls it after closing inherited descriptors. False on failure.
    static bool openWakePipe();
    // The pipe's read end; -1 before openWakePipe().
    static int wakeFD();
    // Reads every waiting byte.
    static void drainWakeups();

    // Async-signal-safe: counts `sig` (1 .. NSIG-1) and wakes the loop.
    void record(int sig);
    // How often `sig` was recorded since the last take; the count restarts at 0.
    unsigned take(int sig);

private:
    std::atomic<unsigned> m_counts[NSIG] = {};
};

// Records the signal for logDefaultHandledSignals(); SIGINT ends the process
// with _exit(1), writing its two lines (log flag 8) straight to standard error.
void defaultSignalHandler(int sig);
// Logs ">>>> got signal %d" (log flag 8) once per signal that
// defaultSignalHandler recorded since the last call.
void logDefaultHandledSignals();

extern volatile sig_atomic_t _hup_caught;
// Catches SIGHUP into _hup_caught.
void (*install_hup_handler())(int);
void __hup_handler(int sig);
// True once per caught SIGHUP: clears the flag.
bool is_hup_caught();
