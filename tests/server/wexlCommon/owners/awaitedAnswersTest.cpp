// The orders awaited from gateways as their owners live: an order is its
// card's across the card's connections, names the login it was made for,
// is forgotten with the card's deletion, and runs out of time (each progress
// report gives it its time again). A clock of the test's own stands in for
// the steady clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "awaitedAnswers.h"
#include "wexlMsgHeader.h"

namespace {

constexpr uint16_t kCard = 0x4700;  // card 71, network order

// A frame of group/id to or from a gateway, `length` bytes, header filled.
std::vector<char> frame(uint8_t group, uint8_t id, size_t length = 44)
{
    std::vector<char> m(length, 0);
    auto* header = reinterpret_cast<WEXLCHeader*>(m.data());
    header->groupID = group;
    header->MsgID = id;
    header->msgSrc = 1;
    header->msgDest = MSG_PEER_DA_OR_GU;
    return m;
}

class AwaitedAnswersTest : public ::testing::Test {
protected:
    AwaitedAnswers awaited_{[this] { return now_; }};
    int64_t now_ = 1000;
    const ConnectionRef first_{31, 7};
    const ConnectionRef second_{32, 8};
    const LoginRef adm1_{ConnectionRef{40, 9}, 100};
    const LoginRef adm2_{ConnectionRef{40, 9}, 102};

    void order(ConnectionRef gateway, uint8_t group, uint8_t id, LoginRef by)
    {
        const AwaitedAnswers::OrderingClient ordering(by);
        const std::vector<char> m = frame(group, id);
        awaited_.noteSent(gateway, m.data(), static_cast<uint16_t>(m.size()));
    }
    std::optional<AwaitedAnswers::Order> answer(ConnectionRef gateway, uint8_t group, uint8_t id)
    {
        const std::vector<char> m = frame(group, id);
        return awaited_.take(gateway, m.data(), static_cast<uint16_t>(m.size()));
    }
    std::optional<std::set<LoginRef>> progress(ConnectionRef gateway, uint8_t group, uint8_t id)
    {
        const std::vector<char> m = frame(group, id);
        return awaited_.followsOrder(gateway, m.data(), static_cast<uint16_t>(m.size()));
    }
};

TEST_F(AwaitedAnswersTest, ACardsOrderIsAnsweredFromItsNextConnectionOnly)
{
    awaited_.bindCard(first_, kCard);
    order(first_, 10, 5, adm1_);
    awaited_.forget(first_);  // the card's connection drops
    EXPECT_EQ(awaited_.awaitedOfCard(kCard), 1u);
    EXPECT_FALSE(answer(second_, 10, 5)) << "a connection no card registered on";
    awaited_.bindCard(second_, kCard);
    EXPECT_FALSE(answer(first_, 10, 5)) << "the connection the card left";
    const auto taken = answer(second_, 10, 5);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->requester, adm1_);
    EXPECT_FALSE(answer(second_, 10, 5)) << "one answer per order";
}

TEST_F(AwaitedAnswersTest, AnEndedLoginIsNoRequesterAndItsConnectionIsLeftToTell)
{
    awaited_.bindCard(first_, kCard);
    order(first_, 10, 5, adm1_);
    order(first_, 14, 5, adm1_);
    awaited_.loginEnded(adm1_);
    order(first_, 14, 5, adm2_);
    const auto taken = answer(first_, 10, 5);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->requester, adm1_.ended());
    const auto following = progress(first_, 14, 24);
    ASSERT_TRUE(following);
    EXPECT_EQ(*following, (std::set<LoginRef>{adm1_.ended(), adm2_}));
    // The requester's connection ends: nothing of it is left.
    awaited_.forget(adm1_.connection);
    EXPECT_TRUE(progress(first_, 14, 24)->empty());
}

TEST_F(AwaitedAnswersTest, AnOrderRunsOutOfTimeUnlessItsProgressComes)
{
    awaited_.bindCard(first_, kCard);
    order(first_, 10, 5, adm1_);
    order(first_, 14, 5, adm1_);
    now_ += AwaitedAnswers::kLifetimeMs - 1;
    ASSERT_TRUE(progress(first_, 14, 24));  // the download goes on
    now_ += 2;
    EXPECT_FALSE(answer(first_, 10, 5)) << "past its time";
    now_ += AwaitedAnswers::kLifetimeMs - 10;
    EXPECT_TRUE(progress(first_, 14, 24)) << "its progress gave it its time again";
    EXPECT_TRUE(answer(first_, 14, 5));
    now_ += AwaitedAnswers::kLifetimeMs + 1;
    EXPECT_FALSE(progress(first_, 14, 24));
    // What ran out is swept away with the next order.
    order(second_, 10, 7, adm1_);
    EXPECT_EQ(awaited_.awaitedOfCard(kCard), 0u);
}

TEST_F(AwaitedAnswersTest, ADeletedCardsOrdersAreForgottenAndTheBoundHolds)
{
    awaited_.bindCard(first_, kCard);
    for (size_t i = 0; i < AwaitedAnswers::kPerConnection + 5; ++i) order(first_, 10, 5, adm1_);
    EXPECT_EQ(awaited_.awaitedOfCard(kCard), AwaitedAnswers::kPerConnection);
    awaited_.forgetCard(kCard);
    EXPECT_EQ(awaited_.awaitedOfCard(kCard), 0u);
    EXPECT_FALSE(answer(first_, 10, 5));
    EXPECT_FALSE(progress(first_, 14, 24));
}

}  // namespace
