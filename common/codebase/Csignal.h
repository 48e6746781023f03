#pragma once
// One-byte wake-up channel over a local socket pair. Each send adds one byte and
// each wait takes one, so wake-ups count; the waiting end can be watched in
// select() through GetWaitFD(). Owns both descriptors.

class Csignal {
public:
    Csignal();
    virtual ~Csignal();
    Csignal(const Csignal&) = delete;
    Csignal& operator=(const Csignal&) = delete;

    void InitSignal();
    // Writes the wake-up byte; throws Cerror unless exactly one byte went.
    bool send();
    // Takes one byte, blocking until one is there; retries twice on EAGAIN,
    // EINPROGRESS or EINTR, else throws Cerror.
    bool wait();
    int GetWaitFD() const { return m_waitFd; }

private:
    int m_sendFd = -1;
    int m_waitFd = -1;
    char m_byte = '*';
};
