/*
 * Keeps database handlers out while a mode switch reloads the live data. Handlers pair enter with
 * leave, which maintain a count of those inside; shut closes the gate and waits for that count to
 * reach zero, and open lets the waiting handlers in. One lock and one condition variable serve
 * both sides, and long waits are logged at intervals.
 */
#include "modeGate.h"

#include <chrono>

#include "handlerActivity.h"
#include "log.h"
#include "sharedHelpers.h"

namespace {

using Clock = std::chrono::steady_clock;

long long secondsSince(Clock::time_point start)
{
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

}  // namespace

void ModeGate::enter()
{
    CStdMutexLock lock(m_lock);
    const auto start = Clock::now();
    auto nextLine = start + std::chrono::seconds(kEnterLogSeconds);
    while (m_shut) {
        // Only a timeout with the gate still shut goes on to log; any other wake-up tests the loop
        // condition again.
        if (m_changed.wait_until(lock.unique(), nextLine) != std::cv_status::timeout || !m_shut) continue;
        nextLine += std::chrono::seconds(kEnterLogSeconds);
        _log_critical(__FILE__, __LINE__,
                      "database handler: waits for the mode switch's reload of the live data (%lld s so far)",
                      secondsSince(start));
    }
    ++m_inside;
}

void ModeGate::leave()
{
    CStdMutexLock lock(m_lock);
    if (m_inside > 0) --m_inside;
    if (m_inside == 0) m_changed.notify_all();
}

// Closes the gate without waiting for those inside; a later shut does the waiting and returns
// true.
void ModeGate::shutSoon()
{
    CStdMutexLock lock(m_lock);
    m_shut = true;
}

// Must not be called by a thread that is itself inside, since its own count would keep the wait
// from ending. The gate closes before the wait, so the count can only fall.
bool ModeGate::shut()
{
    CStdMutexLock lock(m_lock);
    const bool wasShut = m_shut;
    m_shut = true;
    const auto start = Clock::now();
    auto nextLine = start + std::chrono::seconds(kShutLogSeconds);
    while (m_inside != 0) {
        if (m_changed.wait_until(lock.unique(), nextLine) != std::cv_status::timeout || m_inside == 0) continue;
        nextLine += std::chrono::seconds(kShutLogSeconds);
        // Read without the gate's lock: the activity has its own, and a
        // handler that leaves meanwhile waits only for that one line.
        lock.unlock();
        const std::string doing = handlerDoing();
        _log_critical(__FILE__, __LINE__,
                      "mode switch: waits %lld s so far for the database handler to finish %s before the live data "
                      "are reloaded",
                      secondsSince(start), doing.c_str());
        lock.lock();
    }
    return wasShut;
}

void ModeGate::open()
{
    CStdMutexLock lock(m_lock);
    m_shut = false;
    m_changed.notify_all();
}

bool ModeGate::isShut()
{
    CStdMutexLock lock(m_lock);
    return m_shut;
}

int ModeGate::inside()
{
    CStdMutexLock lock(m_lock);
    return m_inside;
}

// Joins the busy requests with commas. The fixed texts tell no registered activities from
// registered ones that are all idle.
std::string ModeGate::handlerDoing()
{
    std::string doing;
    for (size_t i = 0; i < m_count; ++i) {
        const ChandlerActivity::Request now = m_activities[i].current();
        if (!now.busy) continue;
        if (!doing.empty()) doing += ", ";
        doing += "the request group " + std::to_string(now.group) + " msg " + std::to_string(now.id) + " from " +
                 dottedAddress(now.peerIp) + " socket " + std::to_string(now.socket);
    }
    if (!doing.empty()) return doing;
    if (m_count == 0) return "its work";
    return "a lost connection, a drawer-plan step or a task run on its thread";
}
