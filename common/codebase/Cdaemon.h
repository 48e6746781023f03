#pragma once
// Turns the process into a background daemon when constructed: closes inherited
// descriptors 3..999, forks, starts a session, forks again, sends the standard
// streams to /dev/null and ignores eight signals that could stop it. In
// foreground mode (FELDRUND_FOREGROUND) it stays in the calling process and keeps
// the standard streams, for tests and service managers.

class Cdaemon {
public:
    Cdaemon();
    ~Cdaemon();
    Cdaemon(const Cdaemon&) = delete;
    Cdaemon& operator=(const Cdaemon&) = delete;

    static void catchIgnoredSignal(int sig);

private:
    bool m_detached = false;
};
