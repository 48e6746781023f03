#include "namespaceHost.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

NamespaceHost::Outcome NamespaceHost::shell(const std::string& folder, const std::string& command,
                                            const std::string& outputPath, int timeoutSeconds,
                                            const std::string& input) const
{
    std::vector<std::string> args;
    if (m_pid > 0) {
        const std::string ns = "/proc/" + std::to_string(m_pid) + "/ns/";
        args = {"nsenter", "--net=" + ns + "net", "--mount=" + ns + "mnt", "--uts=" + ns + "uts", "--"};
    }
    // The folder is entered by its path inside the host's mount namespace
    // (nsenter --wd would open it in this one's, with this host's mounts
    // under it), then the command is read as a shell reads a typed line.
    args.insert(args.end(), {"bash", "-c", "cd -- \"$1\" && exec bash -c \"$2\"", "bash", folder, command});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome outcome;
    int in[2] = {-1, -1};
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (output < 0 || pipe2(in, O_CLOEXEC) != 0) {
        outcome.output = "cannot open " + outputPath + " or a pipe: " + std::strerror(errno);
        if (output >= 0) close(output);
        return outcome;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, so that a command that hangs goes as a whole.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(output, 1);
        dup2(output, 2);
        // The daemons it starts must not inherit this program's sockets.
        if (close_range(3, ~0U, 0) != 0)
            for (int fd = 3; fd < 4096; ++fd) close(fd);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(output);
    close(in[0]);
    if (pid < 0) {
        close(in[1]);
        outcome.output = std::string("fork failed: ") + std::strerror(errno);
        return outcome;
    }
    // The input is a few lines at most: it fits the pipe.
    size_t written = 0;
    while (written < input.size()) {
        const ssize_t n = write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    close(in[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (done == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
        outcome.timedOut = true;
        outcome.output = contentOf(outputPath) + "\n[did not end within " + std::to_string(timeoutSeconds) +
                         " s and was killed]";
        return outcome;
    }
    outcome.output = contentOf(outputPath);
    if (done == pid && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

bool NamespaceHost::inNetwork(const std::function<void()>& work) const
{
    bool entered = false;
    std::thread inside([&] {
        if (m_pid > 0) {
            const std::string path = "/proc/" + std::to_string(m_pid) + "/ns/net";
            const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0) return;
            const bool moved = setns(ns, CLONE_NEWNET) == 0;
            close(ns);
            if (!moved) return;
        }
        entered = true;
        work();
    });
    inside.join();
    return entered;
}
