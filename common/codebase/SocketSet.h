#pragma once
// An ordered set of client sockets of one kind, shared between threads. Every
// access takes the set's own mutex; a broadcast walks a snapshot, so a socket
// removed meanwhile by the disconnect handling never invalidates the walk.
#include <cstddef>
#include <set>
#include <vector>

#include "Cmutex.h"

class SocketSet {
public:
    SocketSet() = default;
    SocketSet(const SocketSet&) = delete;
    SocketSet& operator=(const SocketSet&) = delete;

    void insert(int sock)
    {
        CmutexLock lock(m_mutex);
        m_sockets.insert(sock);
    }
    void erase(int sock)
    {
        CmutexLock lock(m_mutex);
        m_sockets.erase(sock);
    }
    bool contains(int sock)
    {
        CmutexLock lock(m_mutex);
        return m_sockets.count(sock) != 0;
    }
    std::size_t size()
    {
        CmutexLock lock(m_mutex);
        return m_sockets.size();
    }
    void clear()
    {
        CmutexLock lock(m_mutex);
        m_sockets.clear();
    }
    // A copy of the members, ascending.
    std::set<int> snapshot()
    {
        CmutexLock lock(m_mutex);
        return m_sockets;
    }
    // The same as a vector (one block, for a broadcast).
    std::vector<int> members()
    {
        CmutexLock lock(m_mutex);
        return std::vector<int>(m_sockets.begin(), m_sockets.end());
    }

private:
    Cmutex m_mutex;
    std::set<int> m_sockets GUARDED_BY(m_mutex);
};
