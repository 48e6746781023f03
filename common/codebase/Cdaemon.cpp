#include "Cdaemon.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CunixSignal.h"
#include "environment.h"
#include "log.h"

namespace {

const int kIgnoredSignals[] = {SIGPIPE, SIGIO, SIGSYS, SIGURG, SIGALRM, SIGINT, SIGUSR1, SIGUSR2};

CcaughtSignals g_ignoredCaught;

// The parent leaves once the child exists; a failed fork must not look like a
// running daemon, so it ends the process with status 1.
void forkAndLeaveParent()
{
    const pid_t pid = fork();
    if (pid == -1) {
        _log_critical(__FILE__, __LINE__, "fork failed: %s", strerror(errno));
        exit(1);
    }
    if (pid != 0) exit(0);
}

// Points descriptors 0..2 and the three stdio streams at /dev/null, so that the
// daemon holds no terminal or pipe of the process that started it.
void detachStandardStreams()
{
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (devNull > STDERR_FILENO) close(devNull);
    }
    stdin = fopen("/dev/null", "w");
    stdout = fopen("/dev/null", "w");
    stderr = fopen("/dev/null", "w");
}

}  // namespace

Cdaemon::Cdaemon()
{
    for (int fd = 3; fd < 1000; ++fd) close(fd);

    if (!runInForeground()) {
        forkAndLeaveParent();
        setsid();
        forkAndLeaveParent();
        detachStandardStreams();
        m_detached = true;
    }

    // After the descriptors are closed, so that the pipe is not among them.
    if (!CcaughtSignals::openWakePipe())
        _log_critical(__FILE__, __LINE__, "Cdaemon: no wake-up pipe for caught signals: %s", strerror(errno));
    for (int sig : kIgnoredSignals) signal(sig, &Cdaemon::catchIgnoredSignal);
}

Cdaemon::~Cdaemon()
{
    if (m_detached) {
        if (stdin) fclose(stdin);
        if (stdout) fclose(stdout);
        if (stderr) fclose(stderr);
    }
}

void Cdaemon::catchIgnoredSignal(int sig)
{
    signal(sig, &Cdaemon::catchIgnoredSignal);
    g_ignoredCaught.record(sig);
}

void Cdaemon::logIgnoredSignals()
{
    for (int sig : kIgnoredSignals)
        for (unsigned count = g_ignoredCaught.take(sig); count > 0; --count)
            if (_log_flag[11]) _log_deb("Cdaemon::catchIgnoredSignal: signal #%d!!! (and ignored)", sig);
}
