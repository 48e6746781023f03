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

// The peer link's room: which connections belong there, and who makes room.
constexpr uint32_t kPeer = 0x02004d0a;  // 10.77.0.2, network order

struct BelongsCase {
    const char* name;
    uint32_t address;
    uint16_t port;
    uint32_t peer;
    bool belongs;
    friend void PrintTo(const BelongsCase& c, std::ostream* os) { *os << c.name; }
};
class LinkRoomBelongs : public ::testing::TestWithParam<BelongsCase> {};

TEST_P(LinkRoomBelongs, OnlyThePeersAddressFromAPrivilegedPort)
{
    const BelongsCase c = GetParam();
    EXPECT_EQ(CpeerLinkRoom::belongs(c.address, c.port, c.peer), c.belongs);
}

INSTANTIATE_TEST_SUITE_P(
    Room, LinkRoomBelongs,
    ::testing::Values(BelongsCase{"peer_lowest_link_port", kPeer, 600, kPeer, true},
                      BelongsCase{"peer_port_1023", kPeer, 1023, kPeer, true},
                      BelongsCase{"peer_port_1", kPeer, 1, kPeer, true},
                      // Any account binds these: the address's ordinary share.
                      BelongsCase{"peer_port_1024", kPeer, 1024, kPeer, false},
                      BelongsCase{"peer_ephemeral_port", kPeer, 40000, kPeer, false},
                      BelongsCase{"peer_port_0", kPeer, 0, kPeer, false},
                      BelongsCase{"another_address_privileged_port", kStranger, 700, kPeer, false},
                      BelongsCase{"no_peer_configured", kPeer, 700, 0, false}),
    [](const ::testing::TestParamInfo<BelongsCase>& info) { return std::string(info.param.name); });

TEST(LinkRoom, ANewerConnectionReplacesTheOldestUnprovenAndAProvenLinkStays)
{
    CpeerLinkRoom room;
    for (int sock = 10; sock < 10 + static_cast<int>(CpeerLinkRoom::kSlots); ++sock) {
        const CpeerLinkRoom::Admission a = room.admit(sock, 1000 + sock);
        EXPECT_TRUE(a.admitted);
        EXPECT_EQ(a.replaced, -1);
    }
    EXPECT_EQ(room.size(), CpeerLinkRoom::kSlots);
    room.proven(11);
    // Full: each newer one takes the place of the oldest that did not prove itself.
    struct Step {
        int sock, replaced;
    } steps[] = {{20, 10}, {21, 12}, {22, 13}, {23, 20}, {24, 21}};
    for (const Step& step : steps) {
        const CpeerLinkRoom::Admission a = room.admit(step.sock, 2000);
        EXPECT_TRUE(a.admitted) << step.sock;
        EXPECT_EQ(a.replaced, step.replaced) << step.sock;
        EXPECT_TRUE(room.holds(11)) << "the proven link stays";
    }
    EXPECT_EQ(room.size(), CpeerLinkRoom::kSlots);
    // Only proven links left: a newer one is refused and replaces nothing.
    room.proven(22);
    room.proven(23);
    room.proven(24);
    const CpeerLinkRoom::Admission refused = room.admit(30, 3000);
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.replaced, -1);
    EXPECT_FALSE(room.holds(30));
    // An ended one frees its slot.
    room.release(23);
    EXPECT_TRUE(room.admit(30, 3000).admitted);
    EXPECT_TRUE(room.holds(30));
}

TEST(LinkRoom, AnUnprovenConnectionIsDueAfterItsProofTime)
{
    CpeerLinkRoom room;
    room.admit(5, 10000);
    room.admit(6, 11000);
    room.admit(7, 12000);
    room.proven(6);
    EXPECT_EQ(room.nextDue(), 10000 + CpeerLinkRoom::kProofMs);
    EXPECT_TRUE(room.due(10000 + CpeerLinkRoom::kProofMs - 1).empty());
    EXPECT_EQ(room.due(10000 + CpeerLinkRoom::kProofMs), std::vector<int>{5});
    // A proven one is never due.
    EXPECT_EQ(room.due(100000), (std::vector<int>{5, 7}));
    room.lookAgainAt(5, 20000);
    EXPECT_EQ(room.due(17000), std::vector<int>{7});
    EXPECT_EQ(room.acceptedAt(5), 10000);
    EXPECT_EQ(room.acceptedAt(9), 0);
    room.release(5);
    room.release(7);
    EXPECT_EQ(room.nextDue(), 0);
    EXPECT_TRUE(room.isProven(6));
}

}  // namespace
