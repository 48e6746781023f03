// The log limit on failing messages: per peer, ten lines per ten seconds,
// then a count of what was left out when the peer's next window begins; and
// the same count as a bound per key and window of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// The same count as a bound per key in windows of a length of their own (a
// card's reports per minute): the first `perWindow` of a window pass, the
// first one held says so once, and the count held is given once, with the
// key's first note of its next window; another key is not touched.
struct WindowCase {
    unsigned perWindow;
    long long windowMs;
    unsigned sent;  // within one window
};

class LimiterWindows : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LimiterWindows, EachKeyPassesItsBoundPerWindowAndTheRestIsCountedOnce)
{
    const WindowCase c = GetParam();
    CrefusalLimiter limiter(c.windowMs);
    const uint32_t key = 7u << 16 | 7u << 8 | 8u;
    const long long start = 5000;
    unsigned passed = 0, firstHeld = 0, lastPassed = 0;
    for (unsigned i = 0; i < c.sent; ++i) {
        // Spread over the window, its last note just inside it.
        const long long at = start + (c.windowMs - 1) * i / std::max(1u, c.sent - 1);
        const CrefusalLimiter::Verdict v = limiter.note(key, at, c.perWindow);
        passed += v.log;
        firstHeld += v.firstHeld;
        lastPassed += v.lastLogged;
        EXPECT_EQ(v.suppressedBefore, 0u) << i;
    }
    EXPECT_EQ(passed, std::min(c.sent, c.perWindow));
    EXPECT_EQ(firstHeld, c.sent > c.perWindow ? 1u : 0u);
    EXPECT_EQ(lastPassed, c.sent >= c.perWindow ? 1u : 0u);
    EXPECT_TRUE(limiter.note(key + 1, start + 1, c.perWindow).log);

    const CrefusalLimiter::Verdict next = limiter.note(key, start + c.windowMs, c.perWindow);
    EXPECT_TRUE(next.log);
    EXPECT_EQ(next.suppressedBefore, c.sent > c.perWindow ? c.sent - c.perWindow : 0u);
    EXPECT_EQ(limiter.note(key, start + c.windowMs, c.perWindow).suppressedBefore, 0u);
}

INSTANTIATE_TEST_SUITE_P(Bounds, LimiterWindows,
                         ::testing::Values(WindowCase{10, 10000, 100}, WindowCase{30, 60000, 672},
                                           WindowCase{60, 60000, 60}, WindowCase{60, 60000, 61},
                                           WindowCase{60, 60000, 12}),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             return std::to_string(info.param.perWindow) + "per" +
                                    std::to_string(info.param.windowMs / 1000) + "s_sent" +
                                    std::to_string(info.param.sent);
                         });

}  // namespace
