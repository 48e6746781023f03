// Wrong logins per origin: an origin is held back only for what a guesser
// does (wrong logins for five names, or thirty wrong logins, within ten
// minutes), never for people who each mistype and then log in; the hold
// runs out, and the table stays bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loginLimiter.h"

namespace {

using Hold = CloginLimiter::Hold;

const std::string kA = "address 127.0.0.2";
const std::string kB = "address 127.0.0.3";
constexpr long long W = CloginLimiter::kWindowMs;
constexpr long long H = CloginLimiter::kHoldMs;

struct Step {
    std::string origin;
    long long atMs;
    char event;        // 'w' wrong login, 'r' right login, '?' only asked
    std::string name;  // a name key
    Hold hold;         // noteWrong's answer ('w' only)
    bool held;         // heldBack() asked right after
};
using Steps = std::vector<Step>;

std::string user(int id) { return CloginLimiter::nameKey(static_cast<uint16_t>(id), "ignored"); }
std::string unknown(const std::string& name) { return CloginLimiter::nameKey(0, name); }

Steps operator+(Steps a, const Steps& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` wrong logins for `name` at A, 10 ms apart from `fromMs`, none holding.
Steps wrongs(int count, const std::string& name, long long fromMs)
{
    Steps steps;
    for (int i = 0; i < count; ++i) steps.push_back({kA, fromMs + 10 * i, 'w', name, Hold::kNone, false});
    return steps;
}

// Users 1..`users` at A one after another: two typos each, then the right password.
Steps typosThenRight(int users)
{
    Steps steps;
    for (int u = 1; u <= users; ++u) {
        const long long at = 100 * u;
        steps = steps + wrongs(2, user(u), at) + Steps{{kA, at + 50, 'r', user(u), Hold::kNone, false}};
    }
    return steps;
}

// Wrong logins at A for `count` distinct unknown names from `fromMs`, none holding.
Steps names(int count, long long fromMs)
{
    Steps steps;
    for (int i = 0; i < count; ++i)
        steps.push_back({kA, fromMs + i, 'w', unknown("guess" + std::to_string(i)), Hold::kNone, false});
    return steps;
}

struct SeriesCase {
    const char* name;
    Steps steps;
    friend void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }
};
class LoginLimiterSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(LoginLimiterSeries, HoldsOnlyAGuesser)
{
    CloginLimiter limiter;
    int i = 0;
    for (const Step& s : GetParam().steps) {
        if (s.event == 'w') {
            EXPECT_EQ(limiter.noteWrong(s.origin, s.name, s.atMs), s.hold) << "step " << i;
        }
        if (s.event == 'r') limiter.noteRight(s.origin, s.name);
        EXPECT_EQ(limiter.heldBack(s.origin, s.atMs), s.held) << "step " << i;
        ++i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginLimiterSeries,
    ::testing::Values(
        SeriesCase{"ten_users_mistype_twice_and_log_in", typosThenRight(10) + wrongs(1, user(11), 5000)},
        SeriesCase{"the_fifth_distinct_name_holds",
                   names(4, 0) + Steps{{kA, 10, 'w', user(7), Hold::kNames, true},
                                       {kA, 11, '?', "", Hold::kNone, true}}},
        SeriesCase{"unknown_and_known_names_count_alike",
                   wrongs(2, user(1), 0) + wrongs(2, user(2), 100) + names(2, 200) +
                       Steps{{kA, 300, 'w', unknown("nobody"), Hold::kNames, true}}},
        SeriesCase{"one_name_again_and_again_is_one_name",
                   wrongs(4, user(1), 0) + wrongs(4, unknown("kim "), 100) + wrongs(4, user(2), 200) +
                       wrongs(4, user(3), 300)},
        SeriesCase{"a_right_login_takes_its_name_out",
                   wrongs(1, user(1), 0) + names(3, 10) +
                       Steps{{kA, 20, 'r', user(1), Hold::kNone, false},
                             {kA, 30, 'w', user(2), Hold::kNone, false},
                             {kA, 40, 'w', user(3), Hold::kNames, true}}},
        SeriesCase{"a_right_login_never_takes_an_unknown_name_out",
                   names(4, 0) + Steps{{kA, 20, 'r', user(1), Hold::kNone, false},
                                       {kA, 30, 'w', user(1), Hold::kNames, true}}},
        SeriesCase{"thirty_wrong_logins_hold",
                   wrongs(29, user(1), 0) + Steps{{kA, 290, 'w', user(2), Hold::kVolume, true}}},
        SeriesCase{"a_right_login_does_not_forget_the_volume",
                   wrongs(29, user(1), 0) + Steps{{kA, 290, 'r', user(1), Hold::kNone, false},
                                                  {kA, 300, 'w', user(1), Hold::kVolume, true}}},
        SeriesCase{"names_older_than_the_window_drop_out",
                   names(4, 0) + Steps{{kA, W + 3, 'w', user(1), Hold::kNone, false},
                                       {kA, W + 4, 'w', user(2), Hold::kNone, false}}},
        SeriesCase{"names_within_the_window_hold",
                   names(4, 0) + Steps{{kA, W - 1, 'w', user(1), Hold::kNames, true}}},
        SeriesCase{"the_window_slides_for_the_volume",
                   wrongs(29, user(1), 0) + Steps{{kA, W + 5, 'w', user(1), Hold::kNone, false},
                                                  {kA, W + 6, 'w', user(1), Hold::kVolume, true}}},
        SeriesCase{"the_hold_runs_out_and_a_new_series_starts",
                   names(4, 0) + Steps{{kA, 4, 'w', user(1), Hold::kNames, true},
                                       {kA, 4 + H - 1, '?', "", Hold::kNone, true},
                                       {kA, 4 + H, '?', "", Hold::kNone, false},
                                       {kA, 4 + H + 1, 'w', unknown("guess0"), Hold::kNone, false}}},
        SeriesCase{"wrong_logins_while_held_do_not_lengthen_it",
                   names(4, 0) + Steps{{kA, 4, 'w', user(1), Hold::kNames, true},
                                       {kA, 5, 'w', user(2), Hold::kNone, true},
                                       {kA, H + 3, 'w', user(3), Hold::kNone, true},
                                       {kA, H + 4, '?', "", Hold::kNone, false}}},
        SeriesCase{"another_origin_is_not_held",
                   names(4, 0) + Steps{{kA, 4, 'w', user(1), Hold::kNames, true},
                                       {kB, 5, '?', "", Hold::kNone, false},
                                       {kB, 6, 'w', user(1), Hold::kNone, false},
                                       {kB, 7, 'r', user(1), Hold::kNone, false}}}),
    [](const ::testing::TestParamInfo<SeriesCase>& i) { return std::string(i.param.name); });

std::string origin(unsigned n)
{
    return "address 10." + std::to_string(n >> 16) + "." + std::to_string((n >> 8) & 255) + "." +
           std::to_string(n & 255);
}

// Guessers on ever new addresses: the table keeps its bound, and the newest hold stays.
TEST(LoginLimiter, ManyOriginsStayWithinTheBoundAndTheNewestHoldIsKept)
{
    CloginLimiter limiter;
    const unsigned last = 3 * CloginLimiter::kMaxOrigins;
    for (unsigned n = 1; n <= last; ++n) {
        for (unsigned k = 0; k < CloginLimiter::kNamesPerWindow; ++k)
            limiter.noteWrong(origin(n), user(static_cast<int>(k + 1)), n);
        ASSERT_LE(limiter.size(), CloginLimiter::kMaxOrigins);
    }
    EXPECT_TRUE(limiter.heldBack(origin(last), last));
}

// A held origin stays held however many other origins fail once: the table
// makes room from the series that hold nothing.
TEST(LoginLimiter, OriginsThatFailOnceCannotPushAHoldOut)
{
    CloginLimiter limiter;
    for (int k = 1; k < 5; ++k) limiter.noteWrong(kA, user(k), k);
    ASSERT_EQ(limiter.noteWrong(kA, user(5), 5), Hold::kNames);
    for (unsigned n = 1; n <= 2 * CloginLimiter::kMaxOrigins; ++n) {
        limiter.noteWrong(origin(n), user(1), 10 + n);
        ASSERT_LE(limiter.size(), CloginLimiter::kMaxOrigins);
    }
    EXPECT_TRUE(limiter.heldBack(kA, 20000));
}

}  // namespace
