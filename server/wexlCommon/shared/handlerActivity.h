#pragma once
// What the database-handler thread is serving: the message (group, id), the
// connection it came on and since when. The handler thread writes it around
// each message; the supervisor's pass reads it to tell a request that holds
// the thread (a lock wait, a full disk inside the database) from one that
// ended. A number per message tells two requests of the same kind apart.
#include <cstdint>
#include <ctime>

#include "CStdMutex.h"

class ChandlerActivity {
public:
    struct Request {
        bool busy = false;
        uint8_t group = 0;
        uint8_t id = 0;
        uint32_t peerIp = 0;  // network order
        int socket = -1;
        long long sinceMs = 0;  // monotonic
        time_t since = 0;       // wall clock, for the log line
        uint64_t number = 0;    // counts the messages begun
    };

    void begin(uint8_t group, uint8_t id, uint32_t peerIp, int socket, long long nowMs)
    {
        CStdMutexLock lock(m_lock);
        m_request.busy = true;
        m_request.group = group;
        m_request.id = id;
        m_request.peerIp = peerIp;
        m_request.socket = socket;
        m_request.sinceMs = nowMs;
        m_request.since = time(nullptr);
        ++m_request.number;
    }
    void end()
    {
        CStdMutexLock lock(m_lock);
        m_request.busy = false;
    }
    Request current()
    {
        CStdMutexLock lock(m_lock);
        return m_request;
    }

private:
    CStdMutex m_lock;
    Request m_request GUARDED_BY(m_lock);
};
