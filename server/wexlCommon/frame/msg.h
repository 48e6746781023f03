#pragma once
// The queue record of one message between threads, paired with its socket.
// A record holds only its own message's bytes, so no byte of an earlier
// message can reach another peer; the transmit side reads only length and
// payload.
#include <sys/timeb.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "wexlMsgHeader.h"

// The bytes of one message, held in a block of exactly their size (a queue
// record costs its frame, not the largest frame there can be). Copies copy
// the bytes; a moved-from payload is empty. Converts to a pointer to the
// bytes, so it reads like the array it replaces.
// A message queued for many connections is held once: the payload made by
// shared() lends its block to each sharedCopy(). Shared bytes are read-only:
// the non-const accessors first give a sharing payload a block of its own.
class FramePayload {
public:
    FramePayload() = default;
    FramePayload(const FramePayload& other) { assign(other.data(), other.m_size); }
    FramePayload& operator=(const FramePayload& other)
    {
        if (this != &other) assign(other.data(), other.m_size);
        return *this;
    }
    FramePayload(FramePayload&& other) noexcept
        : m_bytes(std::move(other.m_bytes)), m_shared(std::move(other.m_shared)), m_size(other.m_size)
    {
        other.m_size = 0;
    }
    FramePayload& operator=(FramePayload&& other) noexcept
    {
        m_bytes = std::move(other.m_bytes);
        m_shared = std::move(other.m_shared);
        m_size = other.m_size;
        other.m_size = 0;
        return *this;
    }

    // Holds `size` zero bytes (at most MAX_MSG_LEN; more is cut).
    void resize(size_t size)
    {
        if (size > MAX_MSG_LEN) size = MAX_MSG_LEN;
        m_bytes.reset(size == 0 ? nullptr : new char[size]());
        m_shared.reset();
        m_size = static_cast<uint16_t>(size);
    }
    // Holds a copy of `size` bytes (at most MAX_MSG_LEN; more is cut).
    void assign(const char* bytes, size_t size)
    {
        if (size > MAX_MSG_LEN) size = MAX_MSG_LEN;
        std::unique_ptr<char[]> copy(size == 0 ? nullptr : new char[size]);
        if (size != 0) std::memcpy(copy.get(), bytes, size);
        m_bytes = std::move(copy);
        m_shared.reset();
        m_size = static_cast<uint16_t>(size);
    }
    // A copy of `size` bytes (at most MAX_MSG_LEN) in a block that
    // sharedCopy() lends.
    static FramePayload shared(const char* bytes, size_t size)
    {
        FramePayload payload;
        payload.assign(bytes, size);
        if (payload.m_size != 0) payload.m_shared.reset(payload.m_bytes.release());
        return payload;
    }
    // The same bytes: the same block when this payload lends one, else a copy.
    FramePayload sharedCopy() const
    {
        if (!m_shared) return *this;
        FramePayload copy;
        copy.m_shared = m_shared;
        copy.m_size = m_size;
        return copy;
    }
    bool isShared() const { return m_shared != nullptr; }

    size_t size() const { return m_size; }
    char* data()
    {
        if (m_shared) assign(m_shared.get(), m_size);
        return m_bytes.get();
    }
    const char* data() const { return m_shared ? m_shared.get() : m_bytes.get(); }
    operator char*() { return data(); }
    operator const char*() const { return data(); }

private:
    std::unique_ptr<char[]> m_bytes;
    std::shared_ptr<const char[]> m_shared;  // instead of m_bytes, read-only
    uint16_t m_size = 0;
};

struct msg {
    struct timeb receiveTime {};   // when the record was built
    struct timeb handOverTime {};  // when the manager thread moved it on
    // Received: the connection it came on (ClientData::connectionId). To be
    // sent: the connection it was made for, the only one it is delivered
    // to (0: none, dropped); for the link to the peer server (toLink) the
    // link's generation (CcollisionDetector::linkGeneration).
    uint64_t connectionId = 0;
    uint32_t peerIp = 0;           // network byte order; 0 when unknown or received
    bool toLink = false;           // to be sent on the link this server opened to its peer
    uint16_t length = 0;           // host byte order, 1..5000; payload.size() when built
    FramePayload payload;          // header and body, without the frame length

    // The bytes to send or handle: `length` of them, never more than the
    // payload holds.
    uint16_t usableLength() const
    {
        return static_cast<uint16_t>(length < payload.size() ? length : payload.size());
    }
};

// Stamps a record time with the current wall-clock time (ftime is deprecated).
inline void stampNow(struct timeb& stamp)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    stamp.time = now.tv_sec;
    stamp.millitm = static_cast<unsigned short>(now.tv_nsec / 1000000);
    stamp.timezone = 0;
    stamp.dstflag = 0;
}
