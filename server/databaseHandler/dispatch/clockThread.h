#pragma once
// A thread that calls one function every `interval` until it is destroyed.
// The destructor wakes it and joins it, so the function never runs after
// the object is gone and the thread never dies holding a lock (it is not
// cancelled). The first call comes one interval after start.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "CStdMutex.h"

class CclockThread {
public:
    CclockThread(std::chrono::milliseconds interval, std::function<void()> tick);
    ~CclockThread();
    CclockThread(const CclockThread&) = delete;
    CclockThread& operator=(const CclockThread&) = delete;

    unsigned long ticks() const;

private:
    void run();

    const std::chrono::milliseconds m_interval;
    const std::function<void()> m_tick;
    mutable CStdMutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping GUARDED_BY(m_lock) = false;
    unsigned long m_ticks GUARDED_BY(m_lock) = 0;
    std::thread m_thread;  // last: starts after the members it reads
};
