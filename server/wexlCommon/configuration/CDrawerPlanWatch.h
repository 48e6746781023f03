#pragma once
// The time-out of a drawer-plan activation phase: a thread per started phase
// that watches the phase's outstanding-report counter and, when it reaches 0
// or stops falling for one interval, moves the tracker from the phase's
// waiting state to the next and wakes the database handlers. A newer start
// for the same phase supersedes the older thread, which then changes nothing.
// Threads are joined here: finished ones at the next start, the rest (woken
// at once) when the watch goes, so none outlives the shared state.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "CStdMutex.h"
#include "CDrawerPlan.h"

class CDrawerPlanWatch {
public:
    enum Phase { Disconnections = 0, Connections = 1 };
    using Starter = std::function<std::thread(std::function<void()>)>;

    CDrawerPlanWatch(CDrawerPlan& tracker, CMutexedSignal& wakeUp);
    ~CDrawerPlanWatch();
    CDrawerPlanWatch(const CDrawerPlanWatch&) = delete;
    CDrawerPlanWatch& operator=(const CDrawerPlanWatch&) = delete;

    // Starts the watch of a phase. False when its thread could not be made:
    // the phase has then been ended at once (and the handlers woken).
    bool start(Phase phase);

    // A new activation begins: every running watch is superseded (it wakes
    // the handlers and changes nothing).
    void supersede();

    // The interval without progress after which a phase ends (10 s), and how
    // threads are made; tests shorten the one and make the other fail.
    void setInterval(std::chrono::milliseconds interval);
    void setStarter(Starter starter);

private:
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    void run(Phase phase, uint64_t token, Worker* self);
    // Moves the phase on when it is still waiting and `token` is current.
    void finish(Phase phase, uint64_t token);
    int32_t counter(Phase phase) const;
    void joinFinished() REQUIRES(m_mutex);

    CDrawerPlan& m_tracker;
    CMutexedSignal& m_wakeUp;
    CStdMutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::milliseconds m_interval GUARDED_BY(m_mutex){10000};
    Starter m_starter GUARDED_BY(m_mutex);
    uint64_t m_current[2] GUARDED_BY(m_mutex) = {0, 0};
    uint64_t m_nextToken GUARDED_BY(m_mutex) = 0;
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::list<Worker> m_workers GUARDED_BY(m_mutex);
};
