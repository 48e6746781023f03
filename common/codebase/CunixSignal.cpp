/*
 * Installs signal handlers and carries what they catch to ordinary code. A handler bumps a counter
 * and writes one byte to a shared pipe; a loop sees the read end become readable, drains it, takes
 * the counts and does the logging there. SIGHUP also has a separate path through one polled flag.
 * Until openWakePipe() has run, record() counts but wakes nobody.
 */
#include "CunixSignal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Cerror.h"
#include "log.h"

volatile sig_atomic_t _hup_caught = 0;

namespace {

// A lock-based atomic could deadlock when a handler interrupts the thread that holds its lock.
static_assert(std::atomic<unsigned>::is_always_lock_free, "counts are bumped inside signal handlers");
static_assert(std::atomic<int>::is_always_lock_free, "the pipe is read inside signal handlers");

// The process's wake-up pipe; both ends -1 until it is made.
std::atomic<int> g_wakeRead{-1};
std::atomic<int> g_wakeWrite{-1};

CcaughtSignals g_defaultCaught;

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

bool CcaughtSignals::openWakePipe()
{
    if (g_wakeRead.load() >= 0) return true;
    int ends[2];
    if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    // The read end doubles as the mark that the pipe exists, so it is stored last.
    g_wakeWrite.store(ends[1]);
    g_wakeRead.store(ends[0]);
    return true;
}

int CcaughtSignals::wakeFD()
{
    return g_wakeRead.load();
}

// Call this before take(): draining afterwards could swallow the byte of a signal counted in
// between, leaving its count unseen until another wake-up.
void CcaughtSignals::drainWakeups()
{
    const int fd = g_wakeRead.load();
    if (fd < 0) return;
    char bytes[64];
    while (read(fd, bytes, sizeof(bytes)) > 0) {
    }
}

void CcaughtSignals::record(int sig)
{
    if (sig <= 0 || sig >= NSIG) return;
    // Counted before the byte is written, so a loop woken by that byte finds the count.
    m_counts[sig].fetch_add(1, std::memory_order_release);
    const int fd = g_wakeWrite.load(std::memory_order_relaxed);
    if (fd < 0) return;
    // A full pipe already wakes the loop; errno belongs to the interrupted code.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    const ssize_t written = write(fd, &byte, 1);
    (void)written;
    errno = saved;
}

unsigned CcaughtSignals::take(int sig)
{
    if (sig <= 0 || sig >= NSIG) return 0;
    return m_counts[sig].exchange(0, std::memory_order_acquire);
}

void defaultSignalHandler(int sig)
{
    if (sig != SIGINT) {
        g_defaultCaught.record(sig);
        return;
    }
    if (_log_flag[8]) {
        // No logger here: write(2) is the only output a handler may use.
        static const char kLines[] = ">>>> got signal 2\n>>>> _exit(1)\n";
        const ssize_t written = write(STDERR_FILENO, kLines, sizeof(kLines) - 1);
        (void)written;
    }
    // Unlike exit(), this runs no atexit handlers and flushes no stdio buffers, neither of which
    // is async-signal-safe.
    _exit(1);
}

// Counts are taken even with flag 8 off, so those signals are not logged later.
void logDefaultHandledSignals()
{
    for (int sig = 1; sig < NSIG; ++sig)
        for (unsigned count = g_defaultCaught.take(sig); count > 0; --count)
            if (_log_flag[8]) _log_deb(">>>> got signal %d", sig);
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
    // Several SIGHUPs between two polls yield a single true.
    if (_hup_caught) {
        _hup_caught = 0;
        return true;
    }
    return false;
}
