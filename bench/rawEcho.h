#pragma once
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "rawLoopback.h"
#include "wireAccess.h"

namespace benchroad {

// A raw frame echo: one thread, epoll; every whole frame goes back as it came.
class RawEcho : public RawLoopback<RawEcho, std::string> {
public:
    RawEcho() { start(); }
    ~RawEcho() { stop(); }

    // Whole frames go back; a partial one waits for its rest.
    void received(std::string& pending, int fd, const char* data, size_t size)
    {
        pending.append(data, size);
        size_t whole = 0;
        while (pending.size() - whole >= 2) {
            const size_t length = wire::Reader(pending.data() + whole, pending.size() - whole).u16(0);
            if (pending.size() - whole < 2 + length) break;
            whole += 2 + length;
        }
        if (whole == 0) return;
        size_t sent = 0;
        while (sent < whole) {
            const ssize_t w = send(fd, pending.data() + sent, whole - sent, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                break;
            }
            sent += static_cast<size_t>(w);
        }
        pending.erase(0, whole);
    }
};

}  // namespace benchroad
