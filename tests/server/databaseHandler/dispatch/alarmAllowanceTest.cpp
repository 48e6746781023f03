// A sender's alarm allowance over time given by the test: a burst passes
// whole, a flood stops at the allowance, the first drop is told once, the
// count once the sender has room again and a minute has passed, and each
// sender's bucket is its own.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "alarmAllowance.h"

namespace {

constexpr unsigned kBurst = AlarmAllowance::kBurst;
constexpr long long kTokenMs = 60000 / AlarmAllowance::kPerMinute;  // one alarm's refill

// Alarms a sender raises at one moment, and what the allowance must answer.
struct Step {
    long long atMs;
    unsigned alarms;
    unsigned admitted;
    unsigned firstDrops;  // verdicts saying "first dropped"
    unsigned told;        // the count told with the first admitted alarm, 0 when none
};

struct AllowanceCase {
    const char* name;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& out, const AllowanceCase& c) { return out << c.name; }

class Allowance : public ::testing::TestWithParam<AllowanceCase> {};

TEST_P(Allowance, AdmitsItsBurstAndRateAndTellsADropOnce)
{
    AlarmAllowance allowance;
    const uint64_t sender = AlarmAllowance::cardKey(7);
    size_t index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        unsigned admitted = 0, firstDrops = 0, told = 0;
        for (unsigned i = 0; i < step.alarms; ++i) {
            const AlarmAllowance::Verdict v = allowance.take(sender, step.atMs, 79);
            admitted += v.admit ? 1 : 0;
            firstDrops += v.firstDropped ? 1 : 0;
            if (v.droppedBefore != 0) {
                EXPECT_EQ(told, 0u) << "the count is told once";
                told = v.droppedBefore;
                EXPECT_EQ(v.droppedCode, 79);
            }
        }
        EXPECT_EQ(admitted, step.admitted);
        EXPECT_EQ(firstDrops, step.firstDrops);
        EXPECT_EQ(told, step.told);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, Allowance,
    ::testing::Values(
        // A working card's busiest minute: its largest reports back to back.
        AllowanceCase{"burstPassesWhole", {{0, kBurst, kBurst, 0, 0}}},
        AllowanceCase{"steadyRatePassesWhole",
                      {{0, kBurst, kBurst, 0, 0}, {kTokenMs, 1, 1, 0, 0}, {60000 + kTokenMs, 300, 300, 0, 0}}},
        // A flood: its burst passes, the rest is dropped and said once.
        AllowanceCase{"floodStopsAtTheAllowance", {{0, kBurst + 400, kBurst, 1, 0}, {10, 100, 0, 0, 0}}},
        // Room again before a minute: admitted, the count waits for the minute.
        AllowanceCase{"countWaitsForTheMinute",
                      {{0, kBurst + 400, kBurst, 1, 0}, {30000, 10, 10, 0, 0}, {60000, 1, 1, 0, 400}}},
        // Still flooding a minute on: the count of that minute, a new drop told again.
        AllowanceCase{"floodGoingOnToldEachMinute",
                      {{0, kBurst + 50, kBurst, 1, 0},
                       {60000, 400, 300, 1, 50},
                       {120000, 400, 300, 1, 100}}}),
    [](const ::testing::TestParamInfo<AllowanceCase>& info) { return std::string(info.param.name); });

TEST(AllowanceSenders, EachSendersBucketIsItsOwn)
{
    AlarmAllowance allowance;
    const uint64_t flooder = AlarmAllowance::cardKey(7);
    const uint64_t neighbour = AlarmAllowance::cardKey(8);
    const uint64_t connection = AlarmAllowance::connectionKey(7);
    for (unsigned i = 0; i < kBurst + 100; ++i) allowance.take(flooder, 0);
    EXPECT_FALSE(allowance.take(flooder, 0).admit);
    EXPECT_NE(flooder, connection) << "a card and a connection of the same number are two senders";
    for (const uint64_t other : {neighbour, connection}) {
        unsigned admitted = 0;
        for (unsigned i = 0; i < kBurst; ++i) admitted += allowance.take(other, 0).admit ? 1 : 0;
        EXPECT_EQ(admitted, kBurst);
    }
}

// Many senders come and go: those with a full bucket are forgotten, and one
// still owing a count keeps it.
TEST(AllowanceSenders, ForgottenSendersNeverLoseACount)
{
    AlarmAllowance allowance;
    const uint64_t flooder = AlarmAllowance::cardKey(7);
    for (unsigned i = 0; i < kBurst + 5; ++i) allowance.take(flooder, 0);
    for (uint64_t connection = 1; connection < 10000; ++connection)
        allowance.take(AlarmAllowance::connectionKey(connection), 1000 + static_cast<long long>(connection));
    const AlarmAllowance::Verdict v = allowance.take(flooder, 60000);
    EXPECT_TRUE(v.admit);
    EXPECT_EQ(v.droppedBefore, 5u);
}

}  // namespace
