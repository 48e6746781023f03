// Failed sends to one receiver: a line at once, then at most one a minute
// with the count of the failures since the last line.
#include <gtest/gtest.h>

#include "sendFailureLines.h"

namespace {

TEST(SendFailureLines, OneLinePerReceiverPerMinuteWithTheCount)
{
    CsendFailureLines lines;
    unsigned failures = 0;
    ASSERT_TRUE(lines.note("192.0.2.9:162", 1000, failures));
    EXPECT_EQ(failures, 1u);
    // 120 failures within the minute: counted, not logged.
    for (int i = 0; i < 120; ++i) ASSERT_FALSE(lines.note("192.0.2.9:162", 1000 + i * 100, failures));
    // Another receiver has a minute of its own.
    ASSERT_TRUE(lines.note("198.51.100.7:1162", 2000, failures));
    EXPECT_EQ(failures, 1u);

    ASSERT_FALSE(lines.note("192.0.2.9:162", 1000 + CsendFailureLines::kIntervalMs - 1, failures));
    ASSERT_TRUE(lines.note("192.0.2.9:162", 1000 + CsendFailureLines::kIntervalMs, failures));
    EXPECT_EQ(failures, 122u);
    ASSERT_FALSE(lines.note("192.0.2.9:162", 1000 + CsendFailureLines::kIntervalMs + 1, failures));

    // Receivers loaded anew start afresh.
    lines.clear();
    ASSERT_TRUE(lines.note("192.0.2.9:162", 1000 + CsendFailureLines::kIntervalMs + 2, failures));
    EXPECT_EQ(failures, 1u);
}

}  // namespace
