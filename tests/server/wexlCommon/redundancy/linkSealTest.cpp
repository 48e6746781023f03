// The sealed frames of the pair's link, one connection's two directions: a
// frame opens only with its direction's key, at its place in the order, with
// its length as sealed; one that fails leaves the direction dead.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "linkSeal.h"
#include "peerProof.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Ends {
    linkseal::Direction openerSends, acceptorReads, acceptorSends, openerReads;
};

Ends connection(const peerproof::Key& linkKey, uint8_t nonceByte = 1)
{
    peerproof::Nonce opener{}, acceptor{};
    opener.fill(nonceByte);
    acceptor.fill(static_cast<uint8_t>(nonceByte + 1));
    linkseal::Keys keys;
    EXPECT_TRUE(linkseal::derive(linkKey, opener, acceptor, 0x0100000a, 0x0200000a, keys));
    return {linkseal::Direction(keys.openerToAcceptor), linkseal::Direction(keys.openerToAcceptor),
            linkseal::Direction(keys.acceptorToOpener), linkseal::Direction(keys.acceptorToOpener)};
}

Bytes seal(linkseal::Direction& d, const Bytes& plain)
{
    Bytes out(plain.size() + linkseal::kTagLen);
    EXPECT_TRUE(d.seal(plain.data(), plain.size(), out.data()));
    return out;
}

bool open(linkseal::Direction& d, Bytes frame, Bytes* plain = nullptr)
{
    if (!d.open(frame.data(), frame.size())) return false;
    frame.resize(frame.size() - linkseal::kTagLen);
    if (plain != nullptr) *plain = frame;
    return true;
}

peerproof::Key someKey(uint8_t b)
{
    peerproof::Key k{};
    k.fill(b);
    return k;
}

TEST(LinkSeal, FramesOpenInOrderWithTheirDirectionsKeyOnly)
{
    Ends e = connection(someKey(7));
    const Bytes first{18, 1, 0, 1, 0, 0, 0, 0}, second(linkseal::kMaxPlain, 0x5a);
    const Bytes a = seal(e.openerSends, first), b = seal(e.openerSends, second);
    EXPECT_NE(Bytes(a.begin(), a.begin() + 8), first) << "the message does not cross in the clear";
    Bytes got;
    ASSERT_TRUE(open(e.acceptorReads, a, &got));
    EXPECT_EQ(got, first);
    ASSERT_TRUE(open(e.acceptorReads, b, &got));
    EXPECT_EQ(got, second);
    // The other direction has its own key and numbers.
    const Bytes back = seal(e.acceptorSends, first);
    EXPECT_NE(back, a) << "one message, two directions, two frames";
    EXPECT_TRUE(open(e.openerReads, back));
    // Nothing longer than the frame allows once sealed.
    Bytes tooLong(linkseal::kMaxPlain + 1), out(tooLong.size() + linkseal::kTagLen);
    EXPECT_FALSE(e.openerSends.seal(tooLong.data(), tooLong.size(), out.data()));
}

TEST(LinkSeal, AFrameOutOfPlaceOrChangedFailsAndEndsTheDirection)
{
    const struct {
        const char* name;
        int frame;          // which of the three sealed frames is offered first
        int flipAt;         // a byte changed, -1 none
        bool otherLink;     // sealed on another connection of the same pair
        bool otherDirection;
    } cases[] = {
        {"the second first (one left out)", 1, -1, false, false},
        {"an altered byte", 0, 3, false, false},
        {"an altered tag", 0, 9, false, false},
        {"another connection's frame", 0, -1, true, false},
        {"the frame of the other direction", 0, -1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ends e = connection(someKey(7));
        Ends other = connection(someKey(7), 9);
        const Bytes m{11, 28, 1, 1, 0, 0, 0, 0, 1, 2};
        std::vector<Bytes> frames;
        for (int i = 0; i < 3; ++i) frames.push_back(seal(c.otherLink ? other.openerSends : e.openerSends, m));
        Bytes offered = c.otherDirection ? seal(e.acceptorSends, m) : frames[static_cast<size_t>(c.frame)];
        if (c.flipAt >= 0) offered[static_cast<size_t>(c.flipAt)] ^= 0x10;
        EXPECT_FALSE(open(e.acceptorReads, offered));
        // Dead from then on: not even the right next frame opens.
        EXPECT_FALSE(open(e.acceptorReads, seal(other.openerSends, m)));
        EXPECT_FALSE(e.acceptorReads.armed());
    }
    // A repeated frame: the first is taken, the copy fails.
    Ends e = connection(someKey(7));
    const Bytes once = seal(e.openerSends, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(open(e.acceptorReads, once));
    EXPECT_FALSE(open(e.acceptorReads, once));
    // Cut short: the length is part of what is checked.
    Ends f = connection(someKey(7));
    Bytes cut = seal(f.openerSends, Bytes(40, 1));
    cut.erase(cut.begin() + 20);
    EXPECT_FALSE(open(f.acceptorReads, cut));
}

TEST(LinkSeal, AnotherPairsKeyOpensNothing)
{
    Ends ours = connection(someKey(7));
    Ends theirs = connection(someKey(8));
    EXPECT_FALSE(open(ours.acceptorReads, seal(theirs.openerSends, Bytes{18, 1, 0, 1, 0, 0, 0, 0})));
}

}  // namespace
