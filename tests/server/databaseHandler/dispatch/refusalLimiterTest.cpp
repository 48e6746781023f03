// The log limit on failing messages: per peer, ten lines per ten seconds,
// then a count of what was left out when the peer's next window begins.
#include <gtest/gtest.h>

#include "refusalLimiter.h"

namespace {

TEST(RefusalLimiter, AFloodFromOnePeerIsLoggedTenTimesPerWindowAndCountedAfter)
{
    CrefusalLimiter limiter;
    unsigned logged = 0, lastMarks = 0;
    for (int i = 0; i < 100000; ++i) {
        const CrefusalLimiter::Verdict v = limiter.note(0x0100007f, 1000 + i / 100);  // within 1 s
        logged += v.log;
        lastMarks += v.lastLogged;
        ASSERT_EQ(v.suppressedBefore, 0u);
    }
    EXPECT_EQ(logged, CrefusalLimiter::kLinesPerWindow);
    EXPECT_EQ(lastMarks, 1u);

    // Another peer has a window of its own.
    EXPECT_TRUE(limiter.note(0x0200007f, 1500).log);

    const CrefusalLimiter::Verdict next = limiter.note(0x0100007f, 1000 + CrefusalLimiter::kWindowMs);
    EXPECT_TRUE(next.log);
    EXPECT_EQ(next.suppressedBefore, 100000u - CrefusalLimiter::kLinesPerWindow);
    // Counted once only.
    EXPECT_EQ(limiter.note(0x0100007f, 1000 + CrefusalLimiter::kWindowMs).suppressedBefore, 0u);
}

TEST(RefusalLimiter, OccasionalFailuresAreAllLogged)
{
    CrefusalLimiter limiter;
    for (int i = 0; i < 50; ++i) {
        const CrefusalLimiter::Verdict v = limiter.note(0x0100007f, i * 2000LL);
        EXPECT_TRUE(v.log) << i;
        EXPECT_FALSE(v.lastLogged) << i;
        EXPECT_EQ(v.suppressedBefore, 0u) << i;
    }
}

}  // namespace
