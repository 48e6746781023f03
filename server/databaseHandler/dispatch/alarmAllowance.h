#pragma once
// How many alarms one sender may store: a bucket per sender (a card by its
// id, any other connection by its connection id) that holds kBurst alarms and
// gains kPerMinute a minute, so a working sender's busiest moments pass whole
// and only a sender gone wrong meets it. A sender past it has its further
// alarms dropped and counted: the first one dropped is told once, and the
// count when the sender has room again and a minute has passed since its
// first drop. Shared by the handler lanes: it has its own lock.
#include <cstdint>
#include <unordered_map>

#include "CStdMutex.h"

class AlarmAllowance {
public:
    // The largest single message's records (a BSI resource list of up to 671
    // resources, twice over) pass at once.
    static constexpr unsigned kBurst = 1500;
    // Five a second for as long as it lasts.
    static constexpr unsigned kPerMinute = 300;
    static constexpr long long kReportMs = 60000;

    struct Verdict {
        bool admit = false;          // store and send this alarm
        bool firstDropped = false;   // this is the sender's first alarm dropped since it had room
        unsigned droppedBefore = 0;  // alarms dropped before this admitted one, to be told now
        int droppedCode = 0;         // ... the code of the first of them
    };

    // A sender's key: its card id, or the id of its connection.
    static uint64_t cardKey(uint16_t cardId) { return (uint64_t{1} << 63) | cardId; }
    static uint64_t connectionKey(uint64_t connectionId) { return connectionId & ~(uint64_t{1} << 63); }

    // One alarm (code `alarmCode`) of `sender` at monotonic time `nowMs`.
    Verdict take(uint64_t sender, long long nowMs, int alarmCode = 0) EXCLUDES(m_lock);

private:
    struct Bucket {
        double tokens = kBurst;
        long long lastMs = 0;
        long long droppingSinceMs = 0;  // the first drop not yet told with its count
        unsigned dropped = 0;
        int firstDroppedCode = 0;
    };
    CStdMutex m_lock;
    std::unordered_map<uint64_t, Bucket> m_buckets GUARDED_BY(m_lock);
};
