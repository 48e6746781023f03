// The connection rules over live tables built in memory: capacity, voter,
// privacy, logical-index pairing (scanned from either side), session
// parameters and the audio loops of work-station resources; and a user's
// privilege on a resource.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "WexlUserDetails.h"
#include "connectionRules.h"

namespace {

// The cases below tie the limits to these types: a radio is refused at 15 connections, a work
// station passes with 30, and a voter passes on a card that refuses both others.
constexpr uint8_t kRadio = 0;
constexpr uint8_t kWorkStation = 1;
constexpr uint8_t kVoter = 9;

// Cases keep the references from card() and add() while they insert more, so both maps must leave
// their elements in place as they grow. Neither link() nor pad() touches a card's totalConNum; a
// case that needs it sets it.
struct Tables {
    CardMap cards;
    ResourceMap resources;

    CardData& card(uint16_t id)
    {
        CardData& c = insertCard(htons(id), cards);
        c.onlineStatus = 1;
        return c;
    }
    ResRecExt& add(uint16_t id, uint8_t type, CardData* c)
    {
        ResRecExt r;
        // Ids are held in network byte order. link() copies resId as it stands into the keys, so
        // converting it again there would give keys that match no resource.
        r.resId = htons(id);
        r.deviceType = type;
        ResourceMap::iterator where;
        insertResource(resources, r, c, where, nullptr);
        // The stored element is returned, not the local r: later changes and the peer pointers set
        // by link() must reach what the table holds.
        return where->second;
    }
    // Both ends of a link between a (index ai) and b (index bi), in memory.
    static void link(ResRecExt& a, int ai, ResRecExt& b, int bi, uint8_t type)
    {
        // A key holds the peer's id, the peer's index, then the own index. Linking resource 1 on
        // index 1 with resource 2 on index 2 gives {{2, 2}, 1} in the first table and {{1, 1}, 2}
        // in the second. Both are needed, as the index step may scan either side.
        ResConData ab;
        ab.conType = type;
        ab.peer = &b;
        a.connections[ConKey{{b.resId, static_cast<uint8_t>(bi)}, static_cast<uint8_t>(ai)}] = ab;
        ResConData ba = ab;
        ba.peer = &a;
        b.connections[ConKey{{a.resId, static_cast<uint8_t>(ai)}, static_cast<uint8_t>(bi)}] = ba;
    }
    // Ends towards resources the table does not hold, until `res` has `count`.
    static void pad(ResRecExt& res, size_t count)
    {
        // Numbers from 2000 stay clear of the ids used in the cases. A second call starts at 2000
        // again and rewrites the ends already there without growing the map, then goes on until
        // the size fits; a table that is large enough is left alone.
        for (uint16_t peer = 2000; res.connections.size() < count; ++peer)
            res.connections[ConKey{{htons(peer), 0}, 0}].conType = 1;
    }
};

// One request of the full check, src to dst, in a scene the case builds.
struct Scene {
    // src and dst point into t, so a scene is built in place and passed by reference; a copy would
    // still point into the tables of the first one.
    Tables t;
    ResRecExt* src = nullptr;
    ResRecExt* dst = nullptr;
    int srcIndex = 0;
    int dstIndex = 0;
    int conType = 1;
};

// Two radios on cards of their own, linked on indexes (1, 2).
void linkedRadios(Scene& s, int srcIndex, int dstIndex)
{
    s.src = &s.t.add(1, kRadio, &s.t.card(10));
    s.dst = &s.t.add(2, kRadio, &s.t.card(11));
    s.src->logicalIndexes[1] = "one";
    Tables::link(*s.src, 1, *s.dst, 2, 1);
    // The link stays on 1 and 2 and only the request varies, which the case names spell out:
    // link12Against32 asks for index 3 to index 2.
    s.srcIndex = srcIndex;
    s.dstIndex = dstIndex;
}

struct RuleCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and must put all they
    // build into the scene.
    void (*build)(Scene&);
    int expected;
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

const RuleCase kRuleCases[] = {
    {"radioWith14", [](Scene& s) {
         s.src = &s.t.add(1, kRadio, &s.t.card(10));
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
         // The highest count that still passes: the new connection becomes the fifteenth.
         Tables::pad(*s.src, 14);
     }, 0},
    {"radioWith15", [](Scene& s) {
         s.src = &s.t.add(1, kRadio, &s.t.card(10));
         // 200 lies far above the 15 connections, so the -48 comes from the plain count and not
         // from this limit.
         s.src->radToRadLimit = 200;
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
         Tables::pad(*s.src, 15);
     }, -48},
    {"limitationTwoWithTwoRadioPeers", [](Scene& s) {
         CardData& c = s.t.card(10);
         s.src = &s.t.add(1, kRadio, &c);
         // The source has just two connections, well below 15, so only this limit can refuse it.
         // The peers are a radio and a voter, and both have to count to reach 2.
         s.src->radToRadLimit = 2;
         Tables::link(*s.src, 0, s.t.add(3, kRadio, &c), 0, 1);
         Tables::link(*s.src, 0, s.t.add(4, kVoter, &c), 0, 1);
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, -48},
    {"voterOnAFullCard", [](Scene& s) {
         CardData& c = s.t.card(10);
         s.src = &s.t.add(1, kVoter, &c);
         Tables::pad(*s.src, 3);
         // The same 60 gives a work station and a radio -49, while a voter is let through.
         c.totalConNum = 60;
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, 0},
    {"workStationOnAFullCard", [](Scene& s) {
         CardData& c = s.t.card(10);
         s.src = &s.t.add(1, kWorkStation, &c);
         c.totalConNum = 60;
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, -49},
    {"workStationWithManyConnections", [](Scene& s) {
         CardData& c = s.t.card(10);
         s.src = &s.t.add(1, kWorkStation, &c);
         Tables::pad(*s.src, 30);
         // One below the 60 that is refused, so the last free place on a card can still be used.
         c.totalConNum = 59;
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, 0},
    {"radioOnAFullCard", [](Scene& s) {
         CardData& c = s.t.card(10);
         s.src = &s.t.add(1, kRadio, &c);
         c.totalConNum = 60;
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, -49},
    {"privateRadioInUse", [](Scene& s) {
         s.src = &s.t.add(1, kRadio, &s.t.card(10));
         s.src->privateFlag = 1;
         Tables::pad(*s.src, 1);
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, -6},
    {"voterMember", [](Scene& s) {
         s.src = &s.t.add(1, kRadio, &s.t.card(10));
         // The tables hold no resource 77, so the refusal rests on the id alone.
         s.src->voterId = htons(77);
         s.dst = &s.t.add(2, kRadio, &s.t.card(11));
     }, -121},
    {"existingLinkOfTheSameType", [](Scene& s) {
         linkedRadios(s, 1, 2);
         Tables::pad(*s.src, 15);  // a new link would be refused with -48
     }, 0},
    {"existingLinkOfAnotherType", [](Scene& s) {
         linkedRadios(s, 1, 2);
         Tables::pad(*s.src, 15);
         // The link in the table has type 1. It is still recognised as the same link by its ends
         // and indexes; taken as a new one, it would meet the 15 connections and give -48.
         s.conType = 2;
     }, 0},
    {"link12Against34", [](Scene& s) { linkedRadios(s, 3, 4); }, 0},
    {"link12Against14", [](Scene& s) { linkedRadios(s, 1, 4); }, -16},
    {"link12Against32", [](Scene& s) { linkedRadios(s, 3, 2); }, -16},
    {"link12Against02", [](Scene& s) { linkedRadios(s, 0, 2); }, -16},
    {"link12Against30", [](Scene& s) { linkedRadios(s, 3, 0); }, -16},
    {"link12Against12", [](Scene& s) { linkedRadios(s, 1, 2); }, 0},
    {"link10Against34", [](Scene& s) {
         // The request for 3 to 4 passes beside a link on 1 and 2, but not beside one that uses
         // index 0 at an end. Both tables are cleared first, because a leftover end on either side
         // could be scanned.
         linkedRadios(s, 3, 4);
         s.src->connections.clear();
         s.dst->connections.clear();
         Tables::link(*s.src, 1, *s.dst, 0, 1);
     }, -16},
    {"sameResource", [](Scene& s) {
         s.src = &s.t.add(1, kRadio, &s.t.card(10));
         s.dst = s.src;
     }, -21},
};

enum class Fewer { Source, Destination };

class RuleTable : public ::testing::TestWithParam<std::tuple<RuleCase, Fewer>> {};

// Every case twice: once with the source holding fewer connections, once
// with the destination holding fewer (padding goes to the other side), so
// that the index step is seen scanning either table.
TEST_P(RuleTable, AnswersTheSameWhicheverSideHasFewerConnections)
{
    const RuleCase& c = std::get<0>(GetParam());
    Scene s;
    c.build(s);
    if (s.src != s.dst) {
        if (std::get<1>(GetParam()) == Fewer::Source) {
            // This may take the destination past 15, as in radioWith14, and 0 is still expected:
            // the one-way check applies the count limit to its first argument only.
            if (s.dst->connections.size() <= s.src->connections.size())
                Tables::pad(*s.dst, s.src->connections.size() + 1);
        } else if (s.src->connections.size() <= s.dst->connections.size()) {
            // With at most 13 on the destination the source ends at 14 or fewer, the highest count
            // a radio passes with.
            ASSERT_LT(s.dst->connections.size(), 14u) << "padding the source must not reach its limit";
            Tables::pad(*s.src, s.dst->connections.size() + 1);
        }
        ASSERT_NE(s.src->connections.size(), s.dst->connections.size());
    }
    EXPECT_EQ(checkIfConnectionIsValid(*s.src, s.srcIndex, *s.dst, s.dstIndex, s.t.resources, s.conType), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleTable,
                         ::testing::Combine(::testing::ValuesIn(kRuleCases),
                                            ::testing::Values(Fewer::Source, Fewer::Destination)),
                         [](const ::testing::TestParamInfo<RuleTable::ParamType>& info) {
                             // GoogleTest wants unique names of letters, digits and underscores,
                             // so the side is added to tell the two runs of a case apart, as in
                             // radioWith14_sourceFewer.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Fewer::Source ? "_sourceFewer" : "_destFewer");
                         });

// This cannot be a row of the table: the run with fewer destination connections would pad the
// source, and a single connection turns the 0 into -6.
TEST(ConnectionRules, APrivateRadioWithoutConnectionsPasses)
{
    Tables t;
    ResRecExt& r = t.add(1, kRadio, &t.card(10));
    r.privateFlag = 1;
    EXPECT_EQ(checkIfConnectionIsValid(r), 0);
}

TEST(ConnectionRules, AResourceWithoutACardIsNeverRefusedByACard)
{
    Tables t;
    ResRecExt& ws = t.add(1, kWorkStation, nullptr);
    ResRecExt& radio = t.add(2, kRadio, nullptr);
    ResRecExt& other = t.add(3, kRadio, &t.card(10));
    EXPECT_EQ(checkIfConnectionIsValid(ws), 0);
    EXPECT_EQ(checkIfConnectionIsValid(radio), 0);
    EXPECT_EQ(CheckConSessionParams(radio, other), 0);
    EXPECT_EQ(checkIfP2PConnectionIsValid(radio, 0, other, 0, t.resources, 1, 1), 0);
}

TEST(ConnectionRules, RadiosOnCardsWithOtherRadioSessionParametersAreRefused)
{
    Tables t;
    CardData& a = t.card(10);
    CardData& b = t.card(11);
    a.sessionParams.radioCall = SessionParam{1, 20};
    b.sessionParams.radioCall = SessionParam{1, 30};
    ResRecExt& ra = t.add(1, kRadio, &a);
    ResRecExt& rb = t.add(2, kRadio, &b);
    EXPECT_EQ(checkIfP2PConnectionIsValid(ra, 0, rb, 0, t.resources, 1, 1), -36);
    // The card is changed after the resources were added, and the check must see it: resources
    // refer to the card in the table and keep no copy of its parameters.
    b.sessionParams.radioCall = SessionParam{1, 20};
    EXPECT_EQ(checkIfP2PConnectionIsValid(ra, 0, rb, 0, t.resources, 1, 1), 0);
}

TEST(ConnectionRules, ThePointToPointCheckLooksAtBothDirections)
{
    Tables t;
    ResRecExt& a = t.add(1, kRadio, &t.card(10));
    ResRecExt& b = t.add(2, kRadio, &t.card(11));
    // Only the second argument carries a voter id, so the -121 comes from looking at b as well as
    // a.
    b.voterId = htons(5);
    EXPECT_EQ(checkIfP2PConnectionIsValid(a, 0, b, 0, t.resources, 1, 1), -121);
}

TEST(ConnectionRules, TheHopPairTableHoldsTheSevenPairs)
{
    const AudioRepeaterMap& pairs = audioRepeaterPairs();
    EXPECT_EQ(&pairs, &audioRepeaterPairs()) << "built once";
    // The pairs are ordered: {3, 1} is present and {1, 3} is not. The value is the weight of the
    // hop pair, 1 or 0.
    const AudioRepeaterMap expected{{{1, 2}, 1}, {{2, 1}, 1}, {{3, 1}, 1}, {{2, 3}, 0},
                                    {{3, 3}, 0}, {{0, 3}, 0}, {{0, 2}, 1}};
    EXPECT_EQ(pairs, expected);
}

struct Ring : ::testing::Test {
    // The members below are initialised in this order and each uses the ones before it, so t has
    // to stay first and c second.
    Tables t;
    CardData* c = &t.card(10);
    ResRecExt& r1 = t.add(1, kWorkStation, c);
    ResRecExt& r2 = t.add(2, kWorkStation, c);
    ResRecExt& r3 = t.add(3, kWorkStation, c);
};

TEST_F(Ring, AConnectionClosingAShortLoopIsRefused)
{
    // The request closes the circle r3 to r1 (type 1), r1 to r2 (2), r2 to r3 (1). The type pairs
    // on the way, (1, 2) and (2, 1), both weigh 1 in the hop-pair table.
    Tables::link(r1, 0, r2, 0, 2);
    Tables::link(r2, 0, r3, 0, 1);
    EXPECT_EQ(checkIfConnectionIsValid(r3, 0, r1, 0, t.resources, 1), -15);
    EXPECT_EQ(checkIfP2PConnectionIsValid(r3, 0, r1, 0, t.resources, 1, 1), -15);
}

TEST_F(Ring, TwoResourcesNeverLoop)
{
    Tables::link(r1, 0, r2, 0, 1);
    // Type 2 beside the type 1 link makes a pair that weighs 1, yet there is no third resource to
    // lead back another way.
    EXPECT_EQ(checkIfConnectionIsValid(r2, 0, r1, 0, t.resources, 2), 0);
    EXPECT_EQ(checkIfConnectionIsValid(r2, 0, r1, 0, t.resources, 1), 0);
}

TEST_F(Ring, AnInactiveResourceOnTheWayBreaksTheLoop)
{
    Tables::link(r1, 0, r2, 0, 2);
    Tables::link(r2, 0, r3, 0, 1);
    // Links and request equal those of the refused short loop; this line alone turns -15 into 0.
    r2.activeStatus = 0;
    EXPECT_EQ(checkIfConnectionIsValid(r3, 0, r1, 0, t.resources, 1), 0);
}

TEST_F(Ring, ACircleOfWeightlessHopsElsewhereEndsTheWalk)
{
    // r1, r2 and r3 in a circle of type-3 links: every hop pair weighs 0, so
    // the walk must notice that it goes round.
    Tables::link(r1, 0, r2, 0, 3);
    Tables::link(r2, 0, r3, 0, 3);
    Tables::link(r3, 0, r1, 0, 3);
    // r4 stands outside the circle, so a walk entering at r1 does not come back to its start. If
    // going round went unnoticed, the test would hang instead of failing.
    ResRecExt& r4 = t.add(4, kWorkStation, c);
    EXPECT_EQ(checkIfConnectionIsValid(r4, 0, r1, 0, t.resources, 3), 0);
}

struct PrivCase {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> userGroups;  // (group, privilege) in ascending id
    std::vector<uint32_t> resourceGroups;
    // The first non-zero privilege among the shared groups, in ascending id, not the highest:
    // zeroOneThree gives 1 and not 3. It is 0 if the shared groups hold only 0, and -1 if none is
    // shared.
    int expected;
    friend void PrintTo(const PrivCase& c, std::ostream* os) { *os << c.name; }
};

class ResPriv : public ::testing::TestWithParam<PrivCase> {};

TEST_P(ResPriv, IsTheSharedGroupsPrivilege)
{
    WexlUserDetails user;
    for (const auto& g : GetParam().userGroups) {
        GroupData group{};
        group.groupId = g.first;
        group.priv = g.second;
        user.insertUserGroupData(group);
    }
    ResRecExt res;
    for (uint32_t g : GetParam().resourceGroups) res.groups.insert(g);
    EXPECT_EQ(user.CalculateResPriv(res), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResPriv,
    ::testing::Values(PrivCase{"zeroOneThree", {{1, 0}, {2, 1}, {3, 3}}, {1, 2, 3}, 1},
                      PrivCase{"threeOne", {{1, 3}, {2, 1}}, {1, 2}, 3},
                      PrivCase{"onlyUnsharedGroupsSkipped", {{1, 5}, {2, 2}, {3, 0}}, {2, 3}, 2},
                      PrivCase{"sharedAtZero", {{4, 0}}, {4}, 0},
                      PrivCase{"noSharedGroup", {{1, 3}, {2, 1}}, {7}, -1},
                      PrivCase{"userWithoutGroups", {}, {1}, -1}),
    [](const ::testing::TestParamInfo<PrivCase>& info) { return info.param.name; });

}  // namespace
