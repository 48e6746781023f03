#pragma once
// Wake-up channel over a local socket pair. A send never blocks and wake-ups
// merge: while one is pending (sent and not yet taken) further sends write
// nothing, and a full channel already means "woken". wait() blocks until a
// wake-up is pending and takes all of them, so a consumer empties its whole
// queue after each wait(). The waiting end can be watched in select() through
// GetWaitFD(). Owns both descriptors.
#include <atomic>

class Csignal {
public:
    Csignal();
    virtual ~Csignal();
    Csignal(const Csignal&) = delete;
    Csignal& operator=(const Csignal&) = delete;

    void InitSignal();
    // Wakes the waiting side; true also when a wake-up was already pending.
    // Throws Cerror only when the channel itself is broken.
    bool send();
    // Blocks until a wake-up is pending, then takes every pending one; retries
    // twice on EAGAIN, EINPROGRESS or EINTR, else throws Cerror.
    bool wait();
    int GetWaitFD() const { return m_waitFd; }

private:
    int m_sendFd = -1;
    int m_waitFd = -1;
    char m_byte = '*';
    // Set by the first send after a wait; the byte of that send is in the channel.
    std::atomic<bool> m_pending{false};
};
