// Wrong passwords per user and origin: a series locks the user at its origin
// only, for the lock time of the strictest rule seen in the series; it runs
// out, starts again after an hour, ends with a right password or a new one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accountLock.h"

namespace {

const std::string kHere = "address 10.0.0.2";
const std::string kThere = "address 10.0.0.3";
constexpr uint16_t kUser = 7;
constexpr uint16_t kOther = 8;
constexpr CaccountLock::Rule kDefaults = CaccountLock::kDefaultRule;
constexpr long long kLock = kDefaults.lockMs;
constexpr long long kHour = CaccountLock::kSeriesMs;

struct Step {
    long long atMs;
    char event;   // 'w' wrong password, 'r' right one, 'n' new password, '?' only asked
    bool locks;   // noteWrong's answer ('w' only)
    bool locked;  // lockedFor(kUser, kHere) > 0 right after
    CaccountLock::Rule rule = kDefaults;
};

struct SeriesCase {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }
};
class AccountLockSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(AccountLockSeries, Holds)
{
    CaccountLock lock;
    int i = 0;
    for (const Step& s : GetParam().steps) {
        if (s.event == 'w') {
            EXPECT_EQ(lock.noteWrong(kUser, kHere, s.rule, s.atMs), s.locks) << "step " << i;
        }
        if (s.event == 'r') lock.noteRight(kUser, kHere);
        if (s.event == 'n') lock.forgetUser(kUser);
        EXPECT_EQ(lock.lockedFor(kUser, kHere, s.atMs) > 0, s.locked) << "step " << i;
        // Nothing of it reaches another origin or another user.
        EXPECT_EQ(lock.lockedFor(kUser, kThere, s.atMs), 0) << "step " << i;
        EXPECT_EQ(lock.lockedFor(kOther, kHere, s.atMs), 0) << "step " << i;
        ++i;
    }
}

constexpr CaccountLock::Rule kOneTenMinutes{1, 600000};
constexpr CaccountLock::Rule kFiveTwoMinutes{5, 120000};

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountLockSeries,
    ::testing::Values(
        SeriesCase{"third_wrong_locks", {{0, 'w', false, false}, {10, 'w', false, false}, {20, 'w', true, true}}},
        SeriesCase{"lock_runs_out_after_the_lock_time",
                   {{0, 'w', false, false},
                    {10, 'w', false, false},
                    {20, 'w', true, true},
                    {20 + kLock - 1, '?', false, true},
                    {20 + kLock, '?', false, false},
                    {20 + kLock + 1, 'w', false, false}}},
        SeriesCase{"wrong_while_locked_keeps_the_lock_time",
                   {{0, 'w', false, false},
                    {0, 'w', false, false},
                    {0, 'w', true, true},
                    {kLock - 10, 'w', false, true},
                    {kLock, '?', false, false}}},
        SeriesCase{"series_starts_again_after_the_hour",
                   {{0, 'w', false, false}, {10, 'w', false, false}, {kHour + 11, 'w', false, false},
                    {kHour + 12, 'w', false, false}, {kHour + 13, 'w', true, true}}},
        SeriesCase{"right_password_ends_the_series",
                   {{0, 'w', false, false}, {10, 'w', false, false}, {20, 'r', false, false},
                    {30, 'w', false, false}, {40, 'w', false, false}}},
        SeriesCase{"new_password_ends_a_lock",
                   {{0, 'w', false, false}, {0, 'w', false, false}, {0, 'w', true, true}, {10, 'n', false, false}}},
        SeriesCase{"one_attempt_rule_locks_at_once_for_ten_minutes",
                   {{0, 'w', true, true, kOneTenMinutes}, {599999, '?', false, true}, {600000, '?', false, false}}},
        SeriesCase{"a_stricter_rule_later_in_the_series_tightens_it",
                   {{0, 'w', false, false}, {10, 'w', true, true, kOneTenMinutes}, {10 + kLock, '?', false, true}}},
        SeriesCase{"a_looser_rule_never_loosens",
                   {{0, 'w', false, false, kFiveTwoMinutes},
                    {1, 'w', false, false, kFiveTwoMinutes},
                    {2, 'w', true, true, kFiveTwoMinutes},
                    {2 + 120000, '?', false, true},
                    {2 + kLock, '?', false, false}}}),
    [](const ::testing::TestParamInfo<SeriesCase>& i) { return std::string(i.param.name); });

TEST(AccountLock, RaisesItsAlarmAtTheFirstRefusalOfEachLock)
{
    CaccountLock lock;
    EXPECT_FALSE(lock.firstRefusal(kUser, kHere));
    for (int i = 0; i < 3; ++i) lock.noteWrong(kUser, kHere, kDefaults, 0);
    EXPECT_TRUE(lock.firstRefusal(kUser, kHere));
    EXPECT_FALSE(lock.firstRefusal(kUser, kHere));
    EXPECT_EQ(lock.failures(kUser, kHere), 3u);
    // A new lock after the first has run out alarms again.
    EXPECT_EQ(lock.lockedFor(kUser, kHere, kLock), 0);
    for (int i = 0; i < 3; ++i) lock.noteWrong(kUser, kHere, kDefaults, kLock + 1);
    EXPECT_TRUE(lock.firstRefusal(kUser, kHere));
}

// Full of series, the finished ones go first, then the oldest that does not
// lock: a lock stays while anything else can go.
TEST(AccountLock, StaysBoundedAndKeepsItsLocksLongest)
{
    CaccountLock lock;
    for (int i = 0; i < 3; ++i) lock.noteWrong(kUser, kHere, kDefaults, 0);
    for (size_t i = 1; i < CaccountLock::kMaxEntries; ++i)
        lock.noteWrong(kOther, "address " + std::to_string(i), kDefaults, static_cast<long long>(i));
    ASSERT_EQ(lock.size(), CaccountLock::kMaxEntries);
    for (int i = 0; i < 100; ++i) lock.noteWrong(kOther, "mobile " + std::to_string(i), kDefaults, 5000 + i);
    EXPECT_EQ(lock.size(), CaccountLock::kMaxEntries);
    EXPECT_GT(lock.lockedFor(kUser, kHere, 6000), 0);
    EXPECT_EQ(lock.failures(kOther, "address 1"), 0u);
    EXPECT_EQ(lock.failures(kOther, "mobile 99"), 1u);
    // Past the hour, every open series is finished and makes room at once.
    lock.noteWrong(kOther, "late", kDefaults, kHour + 6000);
    EXPECT_LT(lock.size(), 10u);
}

}  // namespace
