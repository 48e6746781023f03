#pragma once
// Base of the long-running worker threads. A derived class builds every member
// its Execute() uses, then calls CreateThread from its own constructor. When
// Execute() returns, the thread marks itself ended and sends its end-of-thread
// signal (not owned; may be null) so the supervisor can build a new one.
#include <pthread.h>

#include <atomic>

class CMutexedSignal;

// Asks for SCHED_RR at `priority` (Linux: 1 to 99; 0 keeps the default
// policy) for a running thread; false when refused (no privilege), which is
// not an error: the thread keeps the default policy.
bool askRoundRobin(pthread_t thread, int priority);

class CThread {
public:
    explicit CThread(CMutexedSignal* endSignal);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    virtual void Execute() = 0;

    // Starts the thread and asks for SCHED_RR at `priority`; a refused
    // priority leaves the default policy. Returns pthread_create's result.
    int CreateThread(int priority);
    void Terminate();
    int WaitFor();

    bool isEnded() const { return m_ended.load(); }
    pthread_t handle() const { return m_handle; }

private:
    static void* startRoutine(void* self);

    pthread_t m_handle;
    std::atomic<bool> m_ended;
    CMutexedSignal* m_endSignal;
};
