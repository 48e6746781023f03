/*
 * Runs snmptrapd as a child process and gathers what it prints. start() makes a private folder,
 * picks a port, forks, and keeps the read end of a pipe that carries the child's output. waitFor()
 * and output() both read that pipe through drain(), which appends to m_output, so text that
 * arrived earlier still counts in a later search. The destructor ends the child before it removes
 * the folder the child writes to.
 */
#include "snmpTrapReceiver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace testsnmp {

namespace {

// Binding to port 0 makes the kernel pick a port, which getsockname then reads back. The socket is
// closed again, so the port was free a moment ago but is not reserved.
unsigned short freeUdpPort()
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    close(sock);
    return ntohs(address.sin_port);
}

}  // namespace

TrapReceiver::TrapReceiver() = default;

TrapReceiver::~TrapReceiver()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (!m_dir.empty()) {
        // snmptrapd leaves state files of its own in the folder.
        nftw(
            m_dir.c_str(),
            [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
}

bool TrapReceiver::start()
{
    char dir[] = "/tmp/snmptrapd.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        m_error = "mkdtemp failed";
        return false;
    }
    m_dir = dir;
    mkdir((m_dir + "/persist").c_str(), 0700);
    std::ofstream(m_dir + "/snmptrapd.conf") << "disableAuthorization yes\n";

    m_port = freeUdpPort();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        m_error = "pipe failed";
        return false;
    }
    const std::string listen = "udp:127.0.0.1:" + std::to_string(m_port);
    const std::string conf = m_dir + "/snmptrapd.conf";
    m_pid = fork();
    if (m_pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        // Child and parent each close the pipe ends they do not use. If the parent kept the write
        // end, its reads would never see end of file after the child is gone.
        close(pipeFds[1]);
        setenv("SNMP_PERSISTENT_DIR", (m_dir + "/persist").c_str(), 1);
        execlp("snmptrapd", "snmptrapd", "-f", "-Lo", "-On", "-C", "-c", conf.c_str(), listen.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when execlp failed. _exit skips the exit handlers and buffered output that
        // the fork copied from the test process.
        _exit(127);
    }
    close(pipeFds[1]);
    m_out = pipeFds[0];
    if (m_pid < 0) {
        m_error = "fork failed";
        return false;
    }
    // snmptrapd prints "NET-SNMP version ..." once it listens.
    waitFor({"NET-SNMP version"}, 10);
    // With WNOHANG, waitpid gives 0 while the child still runs. When it gives the pid, the child
    // is already reaped, so m_pid goes back to -1 and the destructor signals nobody.
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_error = "snmptrapd ended at once: " + m_output;
        return false;
    }
    return true;
}

void TrapReceiver::drain(int timeoutMs)
{
    pollfd p{m_out, POLLIN, 0};
    while (m_out >= 0 && poll(&p, 1, timeoutMs) == 1) {
        char buffer[4096];
        const ssize_t got = read(m_out, buffer, sizeof(buffer));
        if (got <= 0) break;
        m_output.append(buffer, static_cast<size_t>(got));
        // Only the first poll may wait; later rounds take what is already in the pipe.
        timeoutMs = 0;
    }
}

std::string TrapReceiver::waitFor(const std::initializer_list<std::string>& needles, int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        bool all = true;
        for (const std::string& n : needles)
            if (m_output.find(n) == std::string::npos) all = false;
        // A timeout returns the same way as success, so the caller has to check the text itself.
        if (all || std::chrono::steady_clock::now() > deadline) return m_output;
        drain(50);
    }
}

std::string TrapReceiver::output()
{
    drain(0);
    return m_output;
}

}  // namespace testsnmp
