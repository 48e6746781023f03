#pragma once
// The manager thread: the one switch between the producers and the consumers
// of the server's queues. Each wake-up on managerSignal moves every waiting
// item from each incoming queue to its outgoing queue, in order, and wakes
// that queue's consumer (the lane of the connection's descriptor, whose
// handler serves it, or the transmit thread through
// the transmit wake-up, which the server object owns). The lost connections
// taken in a pass are handed on after the frames taken in it.
#include <atomic>
#include <deque>
#include <utility>

#include "CCommonData.h"
#include "CThread.h"
#include "msg.h"

class CMutexedSignal;

class ComcManager : public CThread {
public:
    // Starts the thread.
    ComcManager(CMutexedSignal* finishedSignal, CCommonData& common, CMutexedSignal& transmitSignal);

    // Ends the loop at its next wake-up (sent here) and waits for the thread.
    ~ComcManager() override;

    void Execute() override;

private:
    // One pass after a wake-up: moves every waiting item.
    void moveOnce();
    static void stampAll(std::deque<std::pair<int, msg>>& records);

    CCommonData& m_common;
    CMutexedSignal& m_transmitSignal;
    std::deque<std::pair<int, msg>> m_records;
    std::deque<std::pair<int, unsigned long>> m_lost;
    std::deque<std::pair<int, unsigned long>> m_refusedLost;  // a lane's queue refused them: the next pass
    // The frames and losses of one pass, by lane.
    std::deque<std::pair<int, msg>> m_laneRecords[CCommonData::kMaxLanes];
    std::deque<std::pair<int, unsigned long>> m_laneLost[CCommonData::kMaxLanes];
    std::atomic<bool> m_running{true};
};
