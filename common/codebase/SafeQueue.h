#pragma once
// A first-in-first-out queue of values shared between threads, every access
// under a timed lock (5 seconds). Items are copied or moved in and moved out. The wake-up
// of the consumer is the producer's business, sent after push() has returned.
#include <cstddef>
#include <deque>
#include <utility>

#include "CTimedLock.h"
#include "log.h"

template <class T>
class SafeQueue {
public:
    static constexpr unsigned int kLockTimeoutSeconds = 5;

    explicit SafeQueue(CTimedLock::Clock clock = CTimedLock::systemClock) : m_lock(kLockTimeoutSeconds, clock) {}
    SafeQueue(const SafeQueue&) = delete;
    SafeQueue& operator=(const SafeQueue&) = delete;

    // Appends a copy at the back. False when the lock ran out: the item is
    // dropped with a critical line and the queue is left untouched.
    bool push(const T& item)
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            _log_critical(__FILE__, __LINE__, "SafeQueue::push: queue lock timed out, item dropped\n");
            return false;
        }
        m_items.push_back(item);
        return true;
    }
    // The same, moving the item in; when the lock runs out it is left as it was.
    bool push(T&& item)
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            _log_critical(__FILE__, __LINE__, "SafeQueue::push: queue lock timed out, item dropped\n");
            return false;
        }
        m_items.push_back(std::move(item));
        return true;
    }

    // Moves the front item into `item`. False when the queue is empty or the
    // lock ran out; `item` is then unchanged.
    bool pop(T& item)
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns() || m_items.empty()) return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        return true;
    }

    // Moves every item, oldest first, to the back of `items` under one
    // holding of the lock. False when the lock ran out (nothing moved).
    bool popAll(std::deque<T>& items)
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) return false;
        appendAll(m_items, items);
        return true;
    }

    // Appends `items` in their order under one holding of the lock and empties
    // it. False when the lock ran out: the queue is untouched, `items` keeps
    // the items (for the caller to account for) and a critical line is logged.
    bool pushAll(std::deque<T>& items)
    {
        if (items.empty()) return true;
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) {
            _log_critical(__FILE__, __LINE__, "SafeQueue::push: queue lock timed out, %u items dropped\n",
                          static_cast<unsigned>(items.size()));
            return false;
        }
        appendAll(items, m_items);
        return true;
    }

    // 0 when the lock ran out.
    std::size_t size()
    {
        CTimedLockGuard guard(m_lock);
        if (!guard.owns()) return 0;
        return m_items.size();
    }

    // The queue's lock, for tests that hold it to make a push run out.
    CTimedLock& timedLock() { return m_lock; }

private:
    // Moves every item of `from` to the back of `to`, leaving `from` empty;
    // a swap when `to` is empty.
    static void appendAll(std::deque<T>& from, std::deque<T>& to)
    {
        if (to.empty()) {
            to.swap(from);
            return;
        }
        for (auto& item : from) to.push_back(std::move(item));
        from.clear();
    }

    CTimedLock m_lock;
    std::deque<T> m_items GUARDED_BY(m_lock);
};
