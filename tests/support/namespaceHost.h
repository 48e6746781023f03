#pragma once
// A "namespace host" of tests/system/pairInstall.sh seen from the test
// program: the program's own host (whose network, mount and UTS namespaces
// it runs in), or another one, reached through the namespaces of a process
// living there. Commands run there as a root shell of that host would run
// them (nsenter into its three namespaces); sockets are made there by a
// thread that has entered its network namespace, so that loopback is that
// host's loopback.
#include <sys/types.h>

#include <functional>
#include <string>

class NamespaceHost {
public:
    struct Outcome {
        int status = -1;  // exit status; -1 when it did not start, ended by a signal or ran too long
        bool timedOut = false;
        std::string output;  // standard output and error together
    };

    // The host this program runs on.
    static NamespaceHost own(const std::string& name) { return NamespaceHost(name, 0); }
    // The host whose namespaces process `pid` lives in.
    static NamespaceHost of(const std::string& name, pid_t pid) { return NamespaceHost(name, pid); }

    const std::string& name() const { return m_name; }

    // Runs `command` with bash in `folder` on the host: standard input
    // `input`, standard output and error into `outputPath` (and the
    // outcome), this program's environment. The command's process group is
    // killed after `timeoutSeconds`; daemons it started in sessions of their
    // own stay.
    Outcome shell(const std::string& folder, const std::string& command, const std::string& outputPath,
                  int timeoutSeconds, const std::string& input = "") const;

    // Runs `work` on a thread inside the host's network namespace and waits
    // for it; false when the namespace could not be entered.
    bool inNetwork(const std::function<void()>& work) const;

private:
    NamespaceHost(std::string name, pid_t pid) : m_name(std::move(name)), m_pid(pid) {}

    std::string m_name;
    pid_t m_pid = 0;  // 0: this program's own host
};
