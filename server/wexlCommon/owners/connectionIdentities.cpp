/*
 * Keeps, for each descriptor number, a bit mask of the reasons its connection counts as
 * identified. When a clear removes the last bit, the entry leaves the map and joins a queue that
 * takeLost empties. One mutex guards both, and the wake-up is sent only after the lock's scope has
 * closed.
 */
#include "connectionIdentities.h"

#include "utilities.h"

void ConnectionIdentities::record(int socket, uint64_t connectionId, Reason reason, bool present)
{
    bool lost = false;
    {
        CmutexLock lock(m_mutex);
        auto found = m_entries.find(socket);
        if (found != m_entries.end() && found->second.connectionId != connectionId) {
            // The descriptor holds a new connection: nothing of the old one counts.
            m_entries.erase(found);
            // The erase invalidated the iterator. Resetting it lets a set start from an empty mask
            // and makes a clear do nothing, so a late clear cannot touch another connection's
            // reasons.
            found = m_entries.end();
        }
        if (present) {
            if (found == m_entries.end()) found = m_entries.emplace(socket, Entry{connectionId, 0}).first;
            found->second.reasons |= reason;
        } else if (found != m_entries.end()) {
            lost = clearLocked(found, reason);
        }
    }
    wake(lost);
}

void ConnectionIdentities::clear(int socket, Reason reason)
{
    bool lost = false;
    {
        CmutexLock lock(m_mutex);
        auto found = m_entries.find(socket);
        if (found != m_entries.end()) lost = clearLocked(found, reason);
    }
    wake(lost);
}

void ConnectionIdentities::keepOnly(Reason reason, const std::set<int>& keep)
{
    bool lost = false;
    {
        CmutexLock lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            // Step on first, because clearLocked may erase the current entry.
            auto current = it++;
            if (keep.count(current->first) == 0 && clearLocked(current, reason)) lost = true;
        }
    }
    wake(lost);
}

void ConnectionIdentities::forget(int socket)
{
    CmutexLock lock(m_mutex);
    m_entries.erase(socket);
}

bool ConnectionIdentities::identified(int socket, uint64_t connectionId)
{
    CmutexLock lock(m_mutex);
    auto found = m_entries.find(socket);
    return found != m_entries.end() && found->second.connectionId == connectionId && found->second.reasons != 0;
}

std::vector<ConnectionIdentities::Lost> ConnectionIdentities::takeLost()
{
    CmutexLock lock(m_mutex);
    std::vector<Lost> lost;
    lost.swap(m_lost);
    return lost;
}

bool ConnectionIdentities::clearLocked(std::map<int, Entry>::iterator entry, Reason reason)
{
    if ((entry->second.reasons & reason) == 0) return false;
    // With Login and Card set (3), clearing Card leaves 1 and the entry stays; clearing Login then
    // gives 0 and queues the loss.
    entry->second.reasons = static_cast<uint8_t>(entry->second.reasons & ~reason);
    if (entry->second.reasons != 0) return false;
    // Queue before erasing, since the values are read through the iterator.
    m_lost.push_back(Lost{entry->first, entry->second.connectionId, monotonicMs()});
    m_entries.erase(entry);
    return true;
}

void ConnectionIdentities::wake(bool lost)
{
    if (lost && m_wake != nullptr) m_wake->send();
}
