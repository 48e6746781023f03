#pragma once
// A real snmptrapd for tests: started in the foreground on a free loopback UDP
// port with a configuration of its own (no authorisation, numeric OIDs, a
// private persistent folder), its printed traps collected from a pipe.
#include <sys/types.h>

#include <initializer_list>
#include <string>

namespace testsnmp {

class TrapReceiver {
public:
    TrapReceiver();
    ~TrapReceiver();
    TrapReceiver(const TrapReceiver&) = delete;
    TrapReceiver& operator=(const TrapReceiver&) = delete;

    // False when snmptrapd could not be started (message in error()).
    bool start();
    unsigned short port() const { return m_port; }
    const std::string& error() const { return m_error; }

    // Waits up to `seconds` for printed output containing every one of `needles`;
    // returns everything printed so far.
    std::string waitFor(const std::initializer_list<std::string>& needles, int seconds = 10);
    std::string output();

private:
    void drain(int timeoutMs);

    std::string m_dir;
    pid_t m_pid = -1;
    int m_out = -1;
    unsigned short m_port = 0;
    std::string m_output;
    std::string m_error;
};

}  // namespace testsnmp
