// The live card and resource tables: what a (re-)insertion keeps and resets.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "liveModel.h"

namespace {

// Tests how the in-memory card and resource tables treat first and repeated insertions. The
// fixture owns both maps and an iterator; a test makes a card, passes resource records to
// insertResource, and reads the stored entry through the iterator that the call leaves on it. What
// a second insertion of the same resource keeps depends on the card's onlineStatus at that moment,
// so that status must be right before the call. The helpers take ids in host order and store them
// in network order.
ResRecExt radio(uint16_t id)
{
    ResRecExt r;
    r.resId = htons(id);
    r.deviceType = 0;
    std::strcpy(r.resName, "radio");
    return r;
}

struct LiveTables : ::testing::Test {
    CardMap cards;
    ResourceMap resources;
    ResourceMap::iterator where;

    CardData& card(uint16_t id, uint8_t state)
    {
        // insertCard puts an existing card back to status 0 and socket -1, so both fields are set
        // after it.
        CardData& c = insertCard(htons(id), cards);
        c.onlineStatus = state;
        if (state == 1) c.socket = 30;
        return c;
    }

    // A radio of `c` with a live connection, voter membership and its own settings.
    ResRecExt& liveRadio(CardData& c, uint16_t id)
    {
        ResRecExt r = radio(id);
        insertResource(resources, r, &c, where, nullptr);
        // The test's values go into the stored entry, because inserting a new radio overwrites the
        // signalling settings given in `r`.
        ResRecExt& live = where->second;
        live.connections[ConKey{{htons(99), 0}, 0}].conType = 2;
        live.voterId = htons(50);
        live.voterType = 3;
        live.tsgPortId = htons(7);
        live.radToRadLimit = 4;
        live.connectivityFlags = 0;
        live.privateFlag = 1;
        return live;
    }
};

TEST_F(LiveTables, InsertCardResetsAnExistingCard)
{
    CardData& c = card(5, 1);
    ResRecExt r = radio(1);
    insertResource(resources, r, &c, where, nullptr);
    // Without a resource attached here, the empty list checked at the end would prove nothing.
    ASSERT_EQ(c.resources.size(), 1u);

    CardData& again = insertCard(htons(5), cards);
    EXPECT_EQ(&again, &c);
    EXPECT_EQ(again.cardId, htons(5));
    EXPECT_EQ(again.onlineStatus, 0);
    EXPECT_EQ(again.socket, -1);
    EXPECT_TRUE(again.resources.empty());
}

TEST_F(LiveTables, ANewRadioGetsTheDefaultSignallingSettings)
{
    CardData& c = card(5, 0);
    ResRecExt r = radio(1);
    // These three differ from the defaults 0, 15 and 1, so a value copied from the incoming record
    // would show.
    r.tsgPortId = htons(9);
    r.radToRadLimit = 2;
    r.connectivityFlags = 0;
    insertResource(resources, r, &c, where, nullptr);

    const ResRecExt& stored = where->second;
    EXPECT_EQ(stored.tsgPortId, 0);
    EXPECT_EQ(stored.radToRadLimit, 15);
    EXPECT_EQ(stored.connectivityFlags, 1);
    EXPECT_EQ(stored.activeStatus, 1);
    EXPECT_EQ(stored.card, &c);
    EXPECT_EQ(c.resources.at(htons(1)), &stored);
}

TEST_F(LiveTables, ReinsertionOnAConnectedCardKeepsTheLiveState)
{
    CardData& c = card(5, 1);
    ResRecExt& live = liveRadio(c, 1);

    ResRecExt incoming = radio(1);
    std::strcpy(incoming.resName, "renamed");
    insertResource(resources, incoming, &c, where, nullptr);

    EXPECT_EQ(&where->second, &live) << "the record must not move: cards point at it";
    EXPECT_STREQ(live.resName, "renamed");
    EXPECT_EQ(live.connections.size(), 1u);
    EXPECT_EQ(live.voterId, htons(50));
    EXPECT_EQ(live.voterType, 3);
    EXPECT_EQ(live.tsgPortId, htons(7));
    EXPECT_EQ(live.radToRadLimit, 4);
    EXPECT_EQ(live.connectivityFlags, 0);
    EXPECT_EQ(live.privateFlag, 1);
}

TEST_F(LiveTables, ReinsertionOnACardNotConnectedReplacesEverything)
{
    CardData& c = card(5, 1);
    ResRecExt& live = liveRadio(c, 1);
    // Compared with the connected case, the status alone decides that the live state is dropped.
    c.onlineStatus = 0;

    ResRecExt incoming = radio(1);
    insertResource(resources, incoming, &c, where, nullptr);

    EXPECT_TRUE(live.connections.empty());
    EXPECT_EQ(live.voterId, 0);
    EXPECT_EQ(live.radToRadLimit, 0) << "only a new radio gets the defaults";
    EXPECT_EQ(live.privateFlag, 0);
}

TEST_F(LiveTables, AResourceMovedToAnotherCardLeavesTheOldCard)
{
    // `first` is still used after the second card goes in, so the map must not move its entries.
    CardData& first = card(5, 0);
    CardData& second = card(6, 0);
    ResRecExt r = radio(1);
    insertResource(resources, r, &first, where, nullptr);
    ResRecExt moved = radio(1);
    insertResource(resources, moved, &second, where, nullptr);

    EXPECT_TRUE(first.resources.empty());
    EXPECT_EQ(second.resources.at(htons(1)), &where->second);
    EXPECT_EQ(where->second.card, &second);
}

TEST_F(LiveTables, FindResourceIterActiveOnly)
{
    CardData& c = card(5, 0);
    ResRecExt r = radio(1);
    insertResource(resources, r, &c, where, nullptr);
    where->second.activeStatus = 0;

    ResourceMap::iterator found;
    EXPECT_TRUE(findResourceIter(resources, htons(1), found, 0));
    EXPECT_FALSE(findResourceIter(resources, htons(1), found, 1));
    EXPECT_EQ(found, resources.find(htons(1))) << "an inactive entry is still pointed at";
    // Both misses return false; the iterator tells an inactive entry from an absent id.
    EXPECT_FALSE(findResourceIter(resources, htons(2), found, 0));
    EXPECT_EQ(found, resources.end());
}

}  // namespace
