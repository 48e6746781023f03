#pragma once
// Turns the process into a background daemon when constructed: closes inherited
// descriptors 3..999, forks, starts a session, forks again, sends the standard
// streams to /dev/null and ignores eight signals that could stop it. In
// foreground mode (FELDRUND_FOREGROUND) it stays in the calling process and keeps
// the standard streams, for tests and service managers. The handler of the
// ignored signals only records them (CcaughtSignals, which wakes the process's
// loop); the loop writes their log lines with logIgnoredSignals().

class Cdaemon {
public:
    Cdaemon();
    ~Cdaemon();
    Cdaemon(const Cdaemon&) = delete;
    Cdaemon& operator=(const Cdaemon&) = delete;

    // Async-signal-safe: installs itself again and records `sig`.
    static void catchIgnoredSignal(int sig);
    // Logs "Cdaemon::catchIgnoredSignal: signal #%d!!! (and ignored)" (log
    // flag 11) once per ignored signal caught since the last call.
    static void logIgnoredSignals();

private:
    bool m_detached = false;
};
