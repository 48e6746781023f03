/*
 * Runs dpkg-query as a child with its standard output on a pipe, reads the answer, reaps the child
 * and cuts the text down to one word. An answer counts only if the child exits normally with
 * status 0, so text printed before a failure is thrown away.
 */
#include "packageVersion.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

std::string installedPackageVersion(const char* package)
{
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string format = "${Version}";
    char* argv[] = {const_cast<char*>("dpkg-query"), const_cast<char*>("-W"), const_cast<char*>("-f"),
                    const_cast<char*>(format.c_str()), const_cast<char*>(package), nullptr};
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, "dpkg-query", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's own write end has to be closed before the read loop: while it stays open, read
    // would never report end of file.
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[256];
        ssize_t got;
        while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0 && output.size() < 4096)
            output.append(buffer, static_cast<size_t>(got));
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output.clear();
    }
    close(pipeEnds[0]);
    char word[20] = {};
    if (std::sscanf(output.c_str(), "%19s", word) != 1) return "";
    return word;
}

