#pragma once
// A wake-up signal with the mutex that serialises its senders: a producer locks,
// sends one byte and unlocks; the consumer watches GetWaitFD() and takes the byte
// with wait(), without the mutex. A copy gets a channel and mutex of its own.
#include "Cmutex.h"
#include "Csignal.h"

class CMutexedSignal {
public:
    CMutexedSignal() = default;
    CMutexedSignal(const CMutexedSignal&) : CMutexedSignal() {}
    CMutexedSignal& operator=(const CMutexedSignal&) { return *this; }

    // Wakes the consumer: lock, one byte, unlock.
    void send()
    {
        CmutexLock lock(mutex);
        signal.send();
    }
    // Takes one wake-up byte.
    void wait() { signal.wait(); }
    int GetWaitFD() const { return signal.GetWaitFD(); }

    Csignal signal;
    Cmutex mutex;
};
