// The connection limits: what they are for a descriptor limit and the
// settings, and who gets in once strangers hold what their limits allow.
#include <gtest/gtest.h>

#include <ostream>

#include "connectionLimits.h"

namespace {

struct DerivedCase {
    const char* name;
    unsigned long descriptors, total, perAddress;  // settings: 0 derived
    unsigned expectTotal, expectPerAddress, expectReserve;
    friend void PrintTo(const DerivedCase& c, std::ostream* os) { *os << c.name; }
};
class Derived : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(Derived, LeaveTheServerItsOwnShareAndKeepOneAddressOutOfTheReserve)
{
    const DerivedCase c = GetParam();
    const ConnectionLimits limits = connectionLimitsFor(c.descriptors, c.total, c.perAddress);
    EXPECT_EQ(limits.total, c.expectTotal);
    EXPECT_EQ(limits.perAddress, c.expectPerAddress);
    EXPECT_EQ(limits.reserve, c.expectReserve);
    EXPECT_LE(limits.perAddress, limits.total - limits.reserve);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, Derived,
    ::testing::Values(
        // Debian's default: 128 kept, 896 connections, 112 of them the reserve.
        DerivedCase{"debian_default", 1024, 0, 0, 896, 392, 112},
        // Beyond what the watched descriptor range holds nothing is gained.
        DerivedCase{"above_the_watched_range", 1048576, 0, 0, 8960, 3920, 1120},
        DerivedCase{"small_limit_keeps_64", 256, 0, 0, 192, 84, 24},
        DerivedCase{"settings_taken", 1024, 400, 50, 400, 50, 50},
        // A total beyond the descriptors is cut to them; an address never
        // reaches the reserve.
        DerivedCase{"settings_bounded", 1024, 5000, 5000, 896, 784, 112},
        DerivedCase{"tiny_total", 1024, 2, 0, 2, 1, 1}),
    [](const ::testing::TestParamInfo<DerivedCase>& info) { return std::string(info.param.name); });

constexpr uint32_t kStranger = 0x0100007f;  // 127.0.0.1, network order
constexpr uint32_t kOther = 0x0200007f;
constexpr uint32_t kAdministrator = 0x0300007f;

TEST(ConnectionCount, OneStrangerStopsAtItsAddressLimitAndAnotherAddressGetsIn)
{
    CconnectionCount count(ConnectionLimits{100, 40, 10});
    unsigned accepted = 0;
    for (int i = 0; i < 1100; ++i) accepted += count.admit(kStranger) == CconnectionCount::Verdict::Accepted;
    EXPECT_EQ(accepted, 40u);
    EXPECT_EQ(count.admit(kStranger), CconnectionCount::Verdict::AddressFull);
    EXPECT_EQ(count.admit(kAdministrator), CconnectionCount::Verdict::Accepted);
    // A connection that ends makes room for its address again.
    count.release(kStranger);
    EXPECT_EQ(count.of(kStranger), 39u);
    EXPECT_EQ(count.admit(kStranger), CconnectionCount::Verdict::Accepted);
}

TEST(ConnectionCount, TheReserveTakesOnlyAddressesHoldingAlmostNothing)
{
    CconnectionCount count(ConnectionLimits{100, 45, 10});
    // Two strangers fill what lies before the reserve.
    for (int i = 0; i < 45; ++i) ASSERT_EQ(count.admit(kStranger), CconnectionCount::Verdict::Accepted);
    for (int i = 0; i < 45; ++i) ASSERT_EQ(count.admit(kOther), CconnectionCount::Verdict::Accepted);
    EXPECT_EQ(count.admit(kOther), CconnectionCount::Verdict::AddressFull);
    // An address holding nothing gets its share of the reserve, and no more.
    for (unsigned i = 0; i < ConnectionLimits::kReserveShare; ++i)
        EXPECT_EQ(count.admit(kAdministrator), CconnectionCount::Verdict::Accepted);
    EXPECT_EQ(count.admit(kAdministrator), CconnectionCount::Verdict::ServerFull);
    EXPECT_EQ(count.total(), 92u);
    // The stranger under its own limit still finds the reserve closed.
    count.release(kStranger);
    count.release(kStranger);
    EXPECT_EQ(count.admit(kStranger), CconnectionCount::Verdict::ServerFull);
}

TEST(ConnectionCount, TheTotalIsNeverPassed)
{
    CconnectionCount count(ConnectionLimits{4, 3, 1});
    EXPECT_EQ(count.admit(1), CconnectionCount::Verdict::Accepted);
    EXPECT_EQ(count.admit(2), CconnectionCount::Verdict::Accepted);
    EXPECT_EQ(count.admit(3), CconnectionCount::Verdict::Accepted);
    EXPECT_EQ(count.admit(4), CconnectionCount::Verdict::Accepted);  // the reserve's slot
    EXPECT_EQ(count.admit(5), CconnectionCount::Verdict::ServerFull);
    // Releasing an address that holds nothing changes nothing.
    count.release(9);
    EXPECT_EQ(count.total(), 4u);
}

}  // namespace
