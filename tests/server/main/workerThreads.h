#pragma once
// Plain worker threads for the supervisor's tests: each runs until it is
// told to end, and a journal records what happened to them, in order.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "CThread.h"

namespace workers {

// What happened to the workers, in order.
class Journal {
public:
    void add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> events;
        events.swap(m_events);
        return events;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

// A thread that runs until it is told to end. Its destructor joins it, as
// the server's thread objects do, and writes down whether the join worked.
class Worker : public CThread {
public:
    Worker(CMutexedSignal* ended, Journal& journal, std::string name)
        : CThread(ended), m_journal(journal), m_name(std::move(name))
    {
        ++live;
        m_journal.add("made " + m_name);
        CreateThread(0);
    }
    ~Worker() override
    {
        end();
        m_journal.add(m_name + (WaitFor() == 0 ? " joined" : " join failed"));
        --live;
    }
    void Execute() override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_end; });
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_end = true;
        m_wake.notify_all();
    }
    const std::string& name() const { return m_name; }

    static inline std::atomic<int> live{0};

private:
    Journal& m_journal;
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_end = false;
};

}  // namespace workers
