// Wrong logins per source address: refused for a while after the second
// wrong one of a window, the series ended by a right login, bounded in size.
#include <gtest/gtest.h>

#include <vector>

#include "loginLimiter.h"

namespace {

constexpr uint32_t kA = 0x0200007f;
constexpr uint32_t kB = 0x0300007f;

struct Step {
    uint32_t peer;
    long long atMs;
    char event;     // 'w' wrong login, 'r' right login, '?' only asked
    bool starts;    // noteWrong's answer ('w' only)
    bool refused;   // refused() asked right after
};

struct SeriesCase {
    const char* name;
    std::vector<Step> steps;
    friend void PrintTo(const SeriesCase& c, std::ostream* os) { *os << c.name; }
};
class LoginLimiterSeries : public ::testing::TestWithParam<SeriesCase> {};

TEST_P(LoginLimiterSeries, Holds)
{
    CloginLimiter limiter;
    int i = 0;
    for (const Step& s : GetParam().steps) {
        if (s.event == 'w') {
            EXPECT_EQ(limiter.noteWrong(s.peer, s.atMs), s.starts) << "step " << i;
        }
        if (s.event == 'r') limiter.noteRight(s.peer);
        EXPECT_EQ(limiter.refused(s.peer, s.atMs), s.refused) << "step " << i;
        ++i;
    }
}

constexpr long long W = CloginLimiter::kWindowMs;
constexpr long long R = CloginLimiter::kRefusalMs;

INSTANTIATE_TEST_SUITE_P(
    Cases, LoginLimiterSeries,
    ::testing::Values(
        SeriesCase{"second_wrong_refuses", {{kA, 0, 'w', false, false}, {kA, 10, 'w', true, true}}},
        SeriesCase{"other_address_unaffected",
                   {{kA, 0, 'w', false, false}, {kA, 10, 'w', true, true}, {kB, 20, '?', false, false},
                    {kB, 30, 'w', false, false}}},
        SeriesCase{"window_ends_the_series",
                   {{kA, 0, 'w', false, false}, {kA, W, 'w', false, false}, {kA, W + 1, 'w', true, true}}},
        SeriesCase{"right_login_ends_the_series",
                   {{kA, 0, 'w', false, false}, {kA, 5, 'r', false, false}, {kA, 10, 'w', false, false}}},
        SeriesCase{"refusal_runs_out",
                   {{kA, 0, 'w', false, false}, {kA, 10, 'w', true, true}, {kA, 10 + R - 1, '?', false, true},
                    {kA, 10 + R, '?', false, false}, {kA, 10 + R + 1, 'w', false, false}}},
        SeriesCase{"wrong_while_refused_does_not_restart",
                   {{kA, 0, 'w', false, false}, {kA, 10, 'w', true, true}, {kA, 20, 'w', false, true}}}),
    [](const ::testing::TestParamInfo<SeriesCase>& i) { return std::string(i.param.name); });

TEST(LoginLimiter, ManyAddressesStayWithinTheBoundAndTheNewestAreKept)
{
    CloginLimiter limiter;
    for (uint32_t peer = 1; peer <= 3 * CloginLimiter::kMaxAddresses; ++peer) {
        limiter.noteWrong(peer, peer);
        limiter.noteWrong(peer, peer);
        ASSERT_LE(limiter.size(), CloginLimiter::kMaxAddresses);
    }
    EXPECT_TRUE(limiter.refused(3 * CloginLimiter::kMaxAddresses, 3 * CloginLimiter::kMaxAddresses));
}

// A refused address stays refused however many other addresses fail once:
// the table makes room from the series that refuse nothing.
TEST(LoginLimiter, AddressesThatFailOnceCannotPushARefusalOut)
{
    CloginLimiter limiter;
    limiter.noteWrong(kA, 0);
    ASSERT_TRUE(limiter.noteWrong(kA, 1));
    for (uint32_t peer = 1; peer <= 2 * CloginLimiter::kMaxAddresses; ++peer) {
        limiter.noteWrong(0x0a000000 + peer, 10 + peer);
        ASSERT_LE(limiter.size(), CloginLimiter::kMaxAddresses);
    }
    EXPECT_TRUE(limiter.refused(kA, 20000));
}

}  // namespace
