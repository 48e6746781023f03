// Fuzz target of the frame reader: the input is the byte stream a peer sends,
// fed through a socket pair whose sending end is then shut down; frames are read
// until the reader refuses or the stream ends.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Cerror.h"
#include "wexlCommon.h"

namespace {

// Writes all of `data`; the socket buffer holds far more than one input.
bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024) return 0;
    // The first byte picks the reader's buffer: the full 5000 bytes or a smaller one.
    const unsigned int bufferSize = data[0] & 1 ? MAX_MSG_LEN : 1u + data[0];
    ++data;
    --size;

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    const int bigBuffer = 256 * 1024;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &bigBuffer, sizeof(bigBuffer));
    setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof(bigBuffer));
    if (writeAll(fds[0], data, size)) {
        shutdown(fds[0], SHUT_WR);
        std::unique_ptr<char[]> buffer(new char[bufferSize]);
        try {
            for (int frame = 0; frame < 64; ++frame) recvMessage_old(fds[1], buffer.get(), bufferSize);
        } catch (const Cerror&) {
            // The stream ended or a frame was refused.
        }
    }
    close(fds[0]);
    close(fds[1]);
    return 0;
}
