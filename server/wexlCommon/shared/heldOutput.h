#pragma once
// The frames that wait for a unit of work's commit, kept per connection.
// A unit that writes rows holds what it sends (HeldReplies, wexlCommon.h)
// until its transaction is committed; a unit may commit with the live model
// let go, while another lane's work sends to the same connections. What that
// other work sends to a connection with frames held comes after them: it was
// decided after them. So while a connection has frames held, every frame
// for it waits here behind them, in the order sent, and leaves once every
// holder ahead of it has released its own. Frames for connections with none
// held are queued at once.
// Only wexlCommon.cpp's senders and HeldReplies use it, under its lock.
#include <cstddef>
#include <deque>
#include <unordered_map>
#include <utility>

#include "CStdMutex.h"
#include "connectionRef.h"
#include "msg.h"
#include "threadAnnotations.h"

class HeldReplies;

struct HeldOutput {
    struct Parked {
        const HeldReplies* owner;  // null: ready to leave once nothing held is ahead of it
        size_t number;             // the owner's count of held frames when this one was held
        std::pair<int, msg> item;
    };
    CStdMutex lock;
    // Only connections with frames waiting; the first of each is held. By
    // connection, not by descriptor number: what waits for one connection
    // never waits for, nor holds up, the next one on its number.
    std::unordered_map<ConnectionRef, std::deque<Parked>, ConnectionRefHash> byConnection GUARDED_BY(lock);
};
