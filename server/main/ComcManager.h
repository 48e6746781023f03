#pragma once
// The manager thread: the one switch between the producers and the consumers
// of the server's queues. Each wake-up byte on managerSignal moves at most one
// item from each incoming queue to its outgoing queue and wakes that queue's
// consumer (the database handlers, or the transmit thread through the
// transmit wake-up, which the server object owns).
#include <atomic>
#include <utility>

#include "CThread.h"
#include "msg.h"

class CCommonData;
class CMutexedSignal;

class ComcManager : public CThread {
public:
    // Starts the thread.
    ComcManager(CMutexedSignal* finishedSignal, CCommonData& common, CMutexedSignal& transmitSignal);

    // Ends the loop at its next wake-up (sent here) and waits for the thread.
    ~ComcManager() override;

    void Execute() override;

private:
    // One pass after a wake-up byte: moves at most one item of each queue.
    void moveOnce();

    CCommonData& m_common;
    CMutexedSignal& m_transmitSignal;
    std::pair<int, msg> m_record;
    std::atomic<bool> m_running{true};
};
