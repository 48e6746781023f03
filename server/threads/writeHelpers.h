#pragma once
// A few threads that run the parts of one job beside the thread that owns
// them (the transmit thread writing many connections at once): run() hands
// out parts 0..parts-1 one at a time to the helpers and to its caller, and
// returns once every part is done and no helper is still inside the job.
// One job at a time, from the one owning thread. A part must not throw.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "CStdMutex.h"

class WriteHelpers {
public:
    // The helpers ask for SCHED_RR at `priority` when it is above 0 (a
    // refusal leaves the default policy).
    explicit WriteHelpers(unsigned helpers, int priority = 0);
    // Ends and joins the helpers.
    ~WriteHelpers();
    WriteHelpers(const WriteHelpers&) = delete;
    WriteHelpers& operator=(const WriteHelpers&) = delete;

    void run(size_t parts, const std::function<void(size_t)>& part);

private:
    void serve();
    // Takes parts until none is left; the number taken.
    size_t takeParts(const std::function<void(size_t)>& part, size_t parts);

    CStdMutex m_lock;
    std::condition_variable m_wake;  // a job or the stop for the helpers
    std::condition_variable m_done;  // for run(): the last part or helper done
    const std::function<void(size_t)>* m_part GUARDED_BY(m_lock) = nullptr;  // the open job, if any
    size_t m_parts GUARDED_BY(m_lock) = 0;
    size_t m_finished GUARDED_BY(m_lock) = 0;  // parts done
    unsigned m_inside GUARDED_BY(m_lock) = 0;  // helpers working on the open job
    uint64_t m_job GUARDED_BY(m_lock) = 0;     // jobs opened so far
    bool m_stop GUARDED_BY(m_lock) = false;
    std::atomic<size_t> m_next{0};  // the next part of the open job to take
    std::vector<std::thread> m_threads;
};
