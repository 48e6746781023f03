/*
 * Runs a server program as a child process in a network namespace of its own and watches it
 * through waitpid and /proc. prepare() must succeed before start(), because the child relies on
 * the directory, the forwarder and the vault made there; start() then forks and polls the port
 * until a connection opens. m_pid is the state the rest hangs on: alive() reaps an ended child,
 * keeps its status and sets m_pid to -1, and stop() and the memory and descriptor readings go by
 * it. The destructor ends the child first and then takes back what prepare() set up.
 */
#include "benchDaemon.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "aesHelpers.h"
#include "dbSession.h"
#include "testDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

// The vault keeps at most 15 characters of the administration password.
std::string vaultAdminPassword() { return testdb::settings().adminPassword.substr(0, 15); }

void setAdminPassword(const std::string& password)
{
    testdb::setAccountPassword(testdb::settings().socket, "wexladmin", password);
}

}  // namespace

void raiseDescriptorLimit(unsigned long want)
{
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // A soft limit cannot go above the hard one: with a hard limit of 4096, a want of 10240 gives
    // 4096.
    files.rlim_cur = files.rlim_max < want ? files.rlim_max : want;
    setrlimit(RLIMIT_NOFILE, &files);
}

BenchDaemon::BenchDaemon(std::string binary, std::string installVault)
    : m_binary(std::move(binary)), m_installVault(std::move(installVault))
{
}

BenchDaemon::~BenchDaemon()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        // Waits until the child is really gone, so that it neither stays a zombie nor uses the
        // forwarder and the files while they are taken down.
        waitpid(m_pid, nullptr, 0);
    }
    if (m_passwordCut) {
        // A destructor that lets an exception out ends the program, so a failed restore is
        // reported and the clean-up goes on.
        try {
            setAdminPassword(testdb::settings().adminPassword);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "BenchDaemon: the administration password was not restored: %s\n", e.what());
        }
    }
    m_database.reset();
    // Still empty when prepare() gave up before making the directory.
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

bool BenchDaemon::prepare(std::string& why)
{
    m_netns = NetNamespace::create(why);
    if (!m_netns.valid()) return false;
    if (setns(m_netns.fd(), CLONE_NEWNET) != 0) {
        why = "setns failed";
        return false;
    }
    // Inside the namespace 127.0.0.1 at the database's port leads to its unix socket.
    m_database = std::make_unique<UnixForwarder>("127.0.0.1", testdb::settings().port, testdb::settings().socket);
    if (!m_database->listening()) {
        why = "database forwarder: " + m_database->error();
        return false;
    }
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/feldrund-bench-daemon.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        why = "mkdtemp failed";
        return false;
    }
    m_root = dir;
    // The installation's key material, as scripts/run writes it: the daemon
    // reads the passwords the bench stores in process with the same key.
    const std::filesystem::path keyFile = m_root + kKeyMaterialFile;
    // Not looked at: if the directory could not be made, opening the file below fails and gives
    // the reason.
    std::error_code made;
    std::filesystem::create_directories(keyFile.parent_path(), made);
    // The stream is a temporary, so the file is closed and its text written out before the
    // installer starts.
    if (!(std::ofstream(keyFile) << testdb::kKeyMaterial << "\n")) {
        why = "cannot write " + keyFile.string();
        return false;
    }
    // The account must have the same shortened password that goes into the vault below. The flag
    // follows at once, so the destructor restores the password even if a later step fails.
    setAdminPassword(vaultAdminPassword());
    m_passwordCut = true;
    const std::string command = "FELDRUND_ROOT=" + m_root + " " + m_installVault;
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) {
        why = "cannot run " + m_installVault;
        return false;
    }
    std::fprintf(pipe, "%s\n%s\n%s\n%s\n", testdb::settings().wexlPassword.c_str(), vaultAdminPassword().c_str(),
                 testdb::settings().replicationPassword.c_str(), "system-pw");
    // pclose sends what is still buffered, waits for the installer and returns its exit status, so
    // this is where a failed installation shows.
    if (pclose(pipe) != 0) {
        why = "the vault was not installed";
        return false;
    }
    return true;
}

bool BenchDaemon::start(int seconds)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // rfind with position 0 is a test for a prefix. Inherited values are dropped because a
        // second entry of the same name could hide the one added below.
        if (entry.rfind("FELDRUND_FOREGROUND=", 0) != 0 && entry.rfind("FELDRUND_ROOT=", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("FELDRUND_FOREGROUND=1");
    environment.push_back("FELDRUND_ROOT=" + m_root);
    // The benchmarks hold thousands of connections from loopback that never
    // log in (mode queries, idle ones): the limits for strangers stay out of
    // the way of what is measured, unless a benchmark sets a login time.
    environment.push_back("FELDRUND_LOGIN_TIMEOUT=" + std::to_string(m_loginTimeout));
    environment.push_back("FELDRUND_MAX_CONNECTIONS_PER_ADDRESS=10240");
    std::vector<char*> envp;
    // These pointers lead into the strings of environment, which must not grow or change from here
    // until the fork.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string logPath = m_root + "/feldrund.log";
    char* const argv[] = {m_binary.data(), nullptr};
    m_pid = fork();
    if (m_pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execve(m_binary.c_str(), argv, envp.data());
        // Reached only if execve failed. _exit leaves the parent's exit handlers and buffered
        // output alone; alive() later reads the 127 and start() returns false without waiting out
        // its time.
        _exit(127);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < deadline) {
        if (!alive()) return false;
        protoclient::Connection probe = connect(200);
        if (probe.open()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int BenchDaemon::stop()
{
    // The status of a daemon that has already ended, or -1 if none was started.
    if (!alive()) return m_status;
    kill(m_pid, SIGABRT);
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (Clock::now() < deadline && alive()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (alive()) {
        kill(m_pid, SIGKILL);
        while (alive()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_status;
}

protoclient::Connection BenchDaemon::connect(int timeoutMs, const std::string& sourceIp) const
{
    return protoclient::Connection::connectTo("127.0.0.1", 5062, timeoutMs, sourceIp);
}

bool BenchDaemon::alive()
{
    if (m_pid <= 0) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Shell convention for signals: an end by SIGABRT (6) gives 134, by SIGKILL (9) gives 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once reaped, the number may go to another process, so it must not be signalled or read
        // again.
        m_pid = -1;
    }
    return m_pid > 0;
}

long BenchDaemon::residentKb() const
{
    return m_pid <= 0 ? -1 : processStatusField(m_pid, "VmRSS");
}

long BenchDaemon::openDescriptors() const
{
    return m_pid <= 0 ? -1 : processDescriptors(m_pid);
}

long processStatusField(pid_t pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon keeps a field from matching a longer name. atol then skips the blanks and stops at
    // the unit: "VmRSS:   5120 kB" gives 5120.
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return -1;
}

long processDescriptors(pid_t pid)
{
    DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr) return -1;
    long count = 0;
    // Skips "." and "..". When a process counts itself, the descriptor opendir holds is in the
    // sum.
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}

std::string BenchDaemon::log() const
{
    std::ifstream in(m_root + "/feldrund.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
