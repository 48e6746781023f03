#pragma once
// One thread that runs posted jobs one after the other, in the order they were
// posted; started with the first job and joined when the object goes (jobs
// still queued then are dropped). A job runs serving the connection that was
// served where it was posted (ServingConnection), so what it sends to that
// connection's number is for that connection alone.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "CStdMutex.h"
#include "connectionRef.h"

class OrderedWorker {
public:
    OrderedWorker() = default;
    ~OrderedWorker();
    OrderedWorker(const OrderedWorker&) = delete;
    OrderedWorker& operator=(const OrderedWorker&) = delete;

    void post(std::function<void()> job);
    // Waits until every job posted so far has ended; false after `timeoutMs`.
    bool waitIdle(int timeoutMs);

private:
    void work();

    CStdMutex m_lock;
    std::condition_variable m_changed;
    struct Job {
        std::function<void()> run;
        ConnectionRef serving;
    };
    std::deque<Job> m_jobs GUARDED_BY(m_lock);
    bool m_busy GUARDED_BY(m_lock) = false;
    bool m_stop GUARDED_BY(m_lock) = false;
    std::thread m_worker;
};
