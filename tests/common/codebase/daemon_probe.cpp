// A tiny program that daemonises like the server and reports what it became:
//   daemon_probe STATUS_FILE INHERITED_FD
// It writes "key=value" lines to STATUS_FILE, then waits up to 30 seconds for
// STATUS_FILE.stop to appear.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Cdaemon.h"
#include "log.h"

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string statusPath = argv[1];
    const int inheritedFd = atoi(argv[2]);
    set_log_level(11);

    Cdaemon daemon;

    int pair[2];
    bool epipe = false;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0) {
        close(pair[1]);
        char byte = 'x';
        epipe = write(pair[0], &byte, 1) == -1 && errno == EPIPE;
        close(pair[0]);
    }
    char stdoutTarget[PATH_MAX] = {};
    if (readlink("/proc/self/fd/1", stdoutTarget, sizeof(stdoutTarget) - 1) < 0) stdoutTarget[0] = '\0';

    const std::string tmp = statusPath + ".tmp";
    FILE* status = fopen(tmp.c_str(), "w");
    if (status == nullptr) return 3;
    fprintf(status, "pid=%d\nsid=%d\nppid=%d\ninherited_open=%d\nepipe=%d\nstdout=%s\n", getpid(), getsid(0),
            getppid(), fcntl(inheritedFd, F_GETFD) != -1 ? 1 : 0, epipe ? 1 : 0, stdoutTarget);
    fclose(status);
    rename(tmp.c_str(), statusPath.c_str());

    const std::string stopPath = statusPath + ".stop";
    for (int i = 0; i < 3000 && access(stopPath.c_str(), F_OK) != 0; ++i) usleep(10000);
    return 0;
}
