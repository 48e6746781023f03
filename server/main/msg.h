#pragma once
// The queue record of one message between threads, paired with its socket.
// Builders start from a zero-filled record, so no byte of an earlier message can
// reach another peer; the transmit side reads only length and payload.
#include <sys/timeb.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "wexlMsgHeader.h"

struct msg {
    struct timeb receiveTime;   // when the record was built
    struct timeb handOverTime;  // when the manager thread moved it on
    uint64_t connectionId;      // received: the connection it came on (ClientData::connectionId)
    uint32_t peerIp;            // network byte order; 0 when unknown or received
    uint16_t length;            // host byte order, 1..5000
    char payload[MAX_MSG_LEN];  // header and body, without the frame length
};
static_assert(sizeof(msg) == 5048, "record size");
static_assert(offsetof(msg, connectionId) == 32, "record layout");
static_assert(offsetof(msg, peerIp) == 40, "record layout");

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
