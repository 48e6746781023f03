/*
 * Decides for each alarm whether its sender may store it, with a token bucket refilled from the
 * time since the last call. The one entry point, take, finds or creates the bucket, refills it,
 * then either spends a token or counts a drop. Nothing runs on a timer, so a drop count is told
 * only along with a later admitted alarm.
 */
#include "alarmAllowance.h"

#include <algorithm>
#include <cstddef>

namespace {

// Senders whose bucket is full again and owe no count are forgotten once this
// many are known: a full bucket is what an unknown sender gets.
constexpr std::size_t kMaxSenders = 4096;

double refilled(double tokens, long long sinceMs, long long nowMs)
{
    // A time older than the last one counts as no time passed, so it cannot take tokens away. A
    // span of 200 ms gives 200 * 300 / 60000 = 1 token.
    const long long elapsed = std::max(0LL, nowMs - sinceMs);
    return std::min<double>(AlarmAllowance::kBurst,
                            tokens + static_cast<double>(elapsed) * AlarmAllowance::kPerMinute / 60000.0);
}

}  // namespace

AlarmAllowance::Verdict AlarmAllowance::take(uint64_t sender, long long nowMs, int alarmCode)
{
    Verdict verdict;
    CStdMutexLock lock(m_lock);
    auto found = m_buckets.find(sender);
    if (found == m_buckets.end()) {
        if (m_buckets.size() >= kMaxSenders) {
            for (auto it = m_buckets.begin(); it != m_buckets.end();) {
                if (it->second.dropped == 0 && refilled(it->second.tokens, it->second.lastMs, nowMs) >= kBurst)
                    it = m_buckets.erase(it);
                else
                    ++it;
            }
        }
        Bucket fresh;
        fresh.lastMs = nowMs;
        found = m_buckets.emplace(sender, fresh).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = refilled(bucket.tokens, bucket.lastMs, nowMs);
    bucket.lastMs = std::max(bucket.lastMs, nowMs);
    if (bucket.tokens < 1.0) {
        verdict.firstDropped = bucket.dropped == 0;
        if (bucket.dropped == 0) {
            bucket.droppingSinceMs = nowMs;
            bucket.firstDroppedCode = alarmCode;
        }
        ++bucket.dropped;
        return verdict;
    }
    bucket.tokens -= 1.0;
    verdict.admit = true;
    // A first drop at 10000 is told with the first alarm admitted from 70000 on; until then
    // further drops join the same count and firstDropped is not raised again.
    if (bucket.dropped != 0 && nowMs - bucket.droppingSinceMs >= kReportMs) {
        verdict.droppedBefore = bucket.dropped;
        verdict.droppedCode = bucket.firstDroppedCode;
        bucket.dropped = 0;
    }
    return verdict;
}
