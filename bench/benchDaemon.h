#pragma once
// The real feldrund daemon for benchmarks and tests, in a network namespace
// of its own (it binds the fixed port 5062), against the throwaway MariaDB of
// scripts/test or scripts/bench forwarded into that namespace, with a file
// root of its own holding the vault file. prepare() moves the calling thread
// into the namespace: the sockets it makes afterwards, and the threads it
// starts, are there too, on the daemon's loopback.
#include <sys/types.h>

#include <memory>
#include <string>

#include "netNamespace.h"
#include "protoClient.h"
#include "unixForwarder.h"

class BenchDaemon {
public:
    // binary: the feldrund program; installVault: feldrund-installvault.
    BenchDaemon(std::string binary, std::string installVault);
    ~BenchDaemon();
    BenchDaemon(const BenchDaemon&) = delete;
    BenchDaemon& operator=(const BenchDaemon&) = delete;

    // Namespace, database forwarder, file root and vault; false with the
    // reason when namespaces cannot be made here. The administration
    // account's password is cut to the 15 characters the vault holds until
    // the object goes.
    bool prepare(std::string& why);
    // Starts the daemon and waits up to `seconds` for its port; false (and
    // the log) when it ended or never listened.
    bool start(int seconds = 60);
    // The login time (FELDRUND_LOGIN_TIMEOUT) of the next start; a day by
    // default, so that connections that never log in stay while measured.
    void setLoginTimeout(int seconds) { m_loginTimeout = seconds; }
    // SIGABRT, as the server expects, then SIGKILL after 40 s; the exit status.
    int stop();

    // A connection to the daemon, from `sourceIp` (a loopback address) when given.
    protoclient::Connection connect(int timeoutMs = 5000, const std::string& sourceIp = "") const;
    bool alive();
    pid_t pid() const { return m_pid; }
    // Resident memory in kB and open descriptors of the daemon; -1 when gone.
    long residentKb() const;
    long openDescriptors() const;
    std::string log() const;
    // The daemon's file root (FELDRUND_ROOT), made by prepare().
    const std::string& root() const { return m_root; }

private:
    std::string m_binary, m_installVault, m_root;
    NetNamespace m_netns;
    std::unique_ptr<UnixForwarder> m_database;
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_passwordCut = false;
    int m_loginTimeout = 86400;
};

// Raises this process's descriptor limit to `want` (or the hard limit);
// children started afterwards inherit it.
void raiseDescriptorLimit(unsigned long want);

// The number of field `field` ("VmRSS", in kB; "Threads") of process `pid`'s
// /proc status; -1 when it cannot be read.
long processStatusField(pid_t pid, const char* field);
// How many descriptors process `pid` holds open; -1 when it cannot be read.
long processDescriptors(pid_t pid);
