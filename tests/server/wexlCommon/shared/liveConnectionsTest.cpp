// Connection ends in the live tables, mirrored in the throwaway database:
// active rows for both ends, history on removal, the card counters, and what
// a re-inserted resource keeps of its live state.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "liveConnections.h"
#include "liveModel.h"
#include "sqlTestFixture.h"

namespace {

constexpr uint32_t kStart = 1700000000;
// Ten minutes after the start, so a history row with the two times swapped or repeated would not
// match.
constexpr uint32_t kEnd = 1700000600;
constexpr uint8_t kRadio = 0;
constexpr uint8_t kWorkStation = 1;
constexpr uint8_t kVoter = 9;

class LiveConnections : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The third name is exactly fifteen letters long, so a longer name cut to fifteen finds
        // user 42.
        exec("insert into user (user_id, user_name) values (40, 'alice'), (41, 'bob'), (42, 'abcdefghijklmno')");
    }

    CardData& card(uint16_t id)
    {
        CardData& c = insertCard(htons(id), cards);
        c.onlineStatus = 1;
        c.socket = 30 + id;
        return c;
    }
    // Returns the record inside the table. Tests hold such references while adding more resources,
    // so the table must not move its records.
    ResRecExt& add(uint16_t id, uint8_t type, CardData* c)
    {
        ResRecExt r;
        r.resId = htons(id);
        r.deviceType = type;
        ResourceMap::iterator where;
        insertResource(resources, r, c, where, &db_);
        return where->second;
    }
    // Both ends of a connection a(ai) - b(bi) of `type`, made by `user`.
    void connect(ResRecExt& a, int ai, ResRecExt& b, int bi, uint8_t type, const char* user = "alice")
    {
        // The second call swaps the indexes and the flags 1 and 2, so each end describes the
        // connection from its own side.
        insertConnection(a, b, type, db_, user, htonl(kStart), ai, bi, 1, 2, 0, 0, 0, 0, 0);
        insertConnection(b, a, type, db_, user, htonl(kStart), bi, ai, 2, 1, 0, 0, 0, 0, 0);
    }
    std::string live()
    {
        // Each row reads source, its index, destination, its index, type, user and start time. The
        // type column shows one more than the type passed in, so type 2 reads as 3.
        return scalar("select ifnull(group_concat(concat_ws(',', src_res_id, src_res_logical_index, dest_res_id, "
                      "dest_res_logical_index, connection_type+0, user_id, unix_timestamp(start_time)) "
                      "order by src_res_id, src_res_logical_index separator ' | '), '') from wexl_active_connections");
    }
    std::string history()
    {
        // Here a row carries two users and two times: who made the connection and when, then who
        // ended it and when.
        return scalar("select ifnull(group_concat(concat_ws(',', src_res_id, src_res_logical_index, dest_res_id, "
                      "dest_res_logical_index, connection_type+0, create_user_id, unix_timestamp(start_time), "
                      "destroy_user_id, unix_timestamp(end_time)) order by src_res_id, src_res_logical_index "
                      "separator ' | '), '') from wexl_connection_history");
    }

    CardMap cards;
    ResourceMap resources;
};

TEST_F(LiveConnections, BothEndsAreActiveRowsAndCountOnTheirCards)
{
    CardData& a = card(1);
    CardData& b = card(2);
    // Ids above 255 with two different bytes expose a forgotten byte swap: 258 is 0x0102 and would
    // turn into 0x0201, which is 513.
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& ws = add(259, kWorkStation, &b);

    connect(radio, 1, ws, 2, 2);

    EXPECT_EQ(live(), "258,1,259,2,3,40,1700000000 | 259,2,258,1,3,40,1700000000");
    // Each end counts on the card of its own resource, so one connection between two cards adds
    // one to both.
    EXPECT_EQ(a.totalConNum, 1);
    EXPECT_EQ(b.totalConNum, 1);
    // The key is the peer's id and index followed by the own index, so the radio's end at 1
    // towards index 2 is {{ws, 2}, 1}. The type is not part of it.
    const ResConData& end = radio.connections.at(ConKey{{ws.resId, 2}, 1});
    EXPECT_EQ(end.peer, &ws);
    EXPECT_EQ(end.conType, 2);
    EXPECT_EQ(end.flagA, 1);
    EXPECT_EQ(end.flagB, 2);
    EXPECT_STREQ(end.userId, "alice");
}

TEST_F(LiveConnections, RemovalMovesTheRowToHistoryWithTheEndingUserAndTime)
{
    CardData& a = card(1);
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& ws = add(259, kWorkStation, &card(2));
    connect(radio, 1, ws, 2, 2);

    // The arguments after the time are the own index and then the peer's, in the same order as for
    // connect().
    EXPECT_EQ(removeConnection(resources, radio.resId, ws.resId, db_, 2, 41, htonl(kEnd), 1, 2, 0), 0);

    EXPECT_EQ(history(), "258,1,259,2,3,40,1700000000,41,1700000600");
    // Removal works on one direction: the peer's row stays live until its own end is removed.
    EXPECT_EQ(live(), "259,2,258,1,3,40,1700000000");
    EXPECT_TRUE(radio.connections.empty());
    EXPECT_EQ(a.totalConNum, 0);
}

struct RemovalCase {
    const char* name;
    uint8_t ownType;
    uint8_t peerType;
    uint8_t conType;
    uint8_t askedType;
    int recordResult;  // removeConnection on the record
    int mapResult;     // removeConnection on the table
    friend void PrintTo(const RemovalCase& c, std::ostream* os) { *os << c.name; }
};

class Removal : public LiveConnections, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(Removal, AnswersByTheTypesOfBothSides)
{
    const RemovalCase& c = GetParam();
    ResRecExt& own = add(258, c.ownType, &card(1));
    ResRecExt& peer = add(259, c.peerType, &card(2));
    connect(own, 0, peer, 0, c.conType);
    // The first removal below takes the connection at index 0, so the second needs one of its own
    // at index 1.
    connect(own, 1, peer, 1, c.conType);
    EXPECT_EQ(removeConnection(own, peer.resId, db_, c.askedType, 41, htonl(kEnd), 0, 0, 0), c.recordResult);
    EXPECT_EQ(removeConnection(resources, own.resId, peer.resId, db_, c.askedType, 41, htonl(kEnd), 1, 1, 0),
              c.mapResult);
}

// When both sides are a radio or a voter, both overloads answer 10. Otherwise the record overload
// returns the connection type and the table overload 0. A type other than the stored one matches
// nothing and gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Removal,
    ::testing::Values(RemovalCase{"radioToRadio", kRadio, kRadio, 1, 1, 10, 10},
                      RemovalCase{"radioToVoter", kRadio, kVoter, 3, 3, 10, 10},
                      RemovalCase{"voterToRadio", kVoter, kRadio, 0, 0, 10, 10},
                      RemovalCase{"radioToWorkStation", kRadio, kWorkStation, 3, 3, 3, 0},
                      RemovalCase{"workStations", kWorkStation, kWorkStation, 2, 2, 2, 0},
                      RemovalCase{"otherType", kRadio, kRadio, 1, 2, -1, -1}),
    [](const ::testing::TestParamInfo<RemovalCase>& info) { return info.param.name; });

TEST_F(LiveConnections, ARemovalOfAnEndThatIsNotThereChangesNothing)
{
    CardData& a = card(1);
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& ws = add(259, kWorkStation, &card(2));
    connect(radio, 0, ws, 0, 2);
    // The connection exists at index 0, so asking for own index 1 must miss although peer and type
    // match.
    EXPECT_EQ(removeConnection(radio, ws.resId, db_, 2, 41, htonl(kEnd), 1, 0, 0), -1);
    // The table overload gives the same -1 when the own resource is unknown.
    EXPECT_EQ(removeConnection(resources, htons(999), ws.resId, db_, 2, 41, htonl(kEnd), 0, 0, 0), -1);
    EXPECT_EQ(radio.connections.size(), 1u);
    EXPECT_EQ(a.totalConNum, 1);
    EXPECT_EQ(history(), "");
}

TEST_F(LiveConnections, ARepeatedKeyOverwritesWithoutCountingTwice)
{
    CardData& a = card(1);
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& ws = add(259, kWorkStation, &card(2));
    connect(radio, 0, ws, 0, 1);
    // Type and user differ but the key is the same, so the end is replaced in memory and in its
    // row, and the counter stays at 1.
    connect(radio, 0, ws, 0, 2, "bob");

    EXPECT_EQ(a.totalConNum, 1);
    EXPECT_EQ(radio.connections.size(), 1u);
    EXPECT_EQ(radio.connections.begin()->second.conType, 2);
    EXPECT_EQ(number("select count(*) from wexl_active_connections where src_res_id=258"), 1);
}

TEST_F(LiveConnections, VoterEndsNeverCount)
{
    CardData& a = card(1);
    ResRecExt& voter = add(258, kVoter, &a);
    ResRecExt& radio = add(259, kRadio, &a);
    // Both resources sit on the same card, so the counter would reach 2 if the voter's end
    // counted.
    connect(voter, 0, radio, 0, 1);
    EXPECT_EQ(a.totalConNum, 1) << "only the radio's end";
    // A value well above zero makes an unwanted decrement visible, since the counter does not go
    // below zero anyway.
    a.totalConNum = 5;
    EXPECT_EQ(removeConnection(voter, radio.resId, db_, 1, 41, htonl(kEnd), 0, 0, 0), 10);
    EXPECT_EQ(a.totalConNum, 5);
    // The voter's one connection is already gone, and removing all of none still answers 0.
    EXPECT_EQ(removeAllResConnections(voter, db_), 0);
    EXPECT_EQ(a.totalConNum, 5);
}

TEST_F(LiveConnections, TheCardCounterSaturatesAtZeroAndSixty)
{
    CardData& a = card(1);
    // One step more than the limit, so the last increment must have no effect.
    for (int i = 0; i < 61; ++i) incCardTotalConNum(a);
    EXPECT_EQ(a.totalConNum, 60);
    a.totalConNum = 0;
    // Counting down from zero must stay at zero; an unsigned counter would otherwise wrap to its
    // largest value.
    decCardTotalConNum(a);
    EXPECT_EQ(a.totalConNum, 0);

    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& ws = add(259, kWorkStation, &card(2));
    connect(radio, 0, ws, 0, 1);
    a.totalConNum = 0;  // the unit reconnected meanwhile
    // The result is still the connection type, 1: a counter that is already zero does not make the
    // removal fail.
    EXPECT_EQ(removeConnection(radio, ws.resId, db_, 1, 41, htonl(kEnd), 0, 0, 0), 1);
    EXPECT_EQ(a.totalConNum, 0);
}

TEST_F(LiveConnections, RemovingAllOfAResourcesConnectionsFreesItsCard)
{
    CardData& a = card(1);
    ResRecExt& ws = add(258, kWorkStation, &a);
    // The three connections share own index 0 and differ in the peer's id, which is enough to make
    // three keys.
    for (uint16_t peer = 300; peer < 303; ++peer) connect(ws, 0, add(peer, kRadio, &card(2)), 0, 1);
    a.totalConNum = 60;  // three ends of its own and other resources' ends

    EXPECT_EQ(removeAllResConnections(ws, db_), 0);

    EXPECT_TRUE(ws.connections.empty());
    // The counter drops by the ends actually removed, 60 - 3 = 57, and is not reset, because it
    // also covers other resources on the card.
    EXPECT_EQ(a.totalConNum, 57);
    EXPECT_EQ(number("select count(*) from wexl_active_connections where src_res_id=258"), 0);
    // No ending user is passed to the call, so the history rows carry 0 for it.
    EXPECT_EQ(number("select count(*) from wexl_connection_history where src_res_id=258 and destroy_user_id=0"), 3);
}

TEST_F(LiveConnections, AnUnknownPeerIsRecordedWithoutIt)
{
    CardData& a = card(1);
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& gone = add(259, kRadio, &card(2));
    // The record stays readable after removal, so its id can be used below for a peer that is
    // known but inactive; 777 was never added at all.
    removeResource(gone);

    // The -3 reports the peer but does not undo anything: the own end is stored with a null peer,
    // gets its row and counts on the card. Code that walks connections must therefore expect a
    // null peer.
    EXPECT_EQ(insertConnection(resources, radio, gone.resId, 1, db_, "alice", htonl(kStart), 0, 0, 0, 0, 0, 0, 0, 0,
                               0),
              -3);
    EXPECT_EQ(insertConnection(resources, radio, htons(777), 1, db_, "alice", htonl(kStart), 1, 0, 0, 0, 0, 0, 0, 0,
                               0),
              -3);
    EXPECT_EQ(radio.connections.size(), 2u);
    for (const auto& end : radio.connections) EXPECT_EQ(end.second.peer, nullptr);
    EXPECT_EQ(a.totalConNum, 2);
    EXPECT_EQ(number("select count(*) from wexl_active_connections where src_res_id=258"), 2);
    EXPECT_EQ(removeConnection(radio, gone.resId, db_, 1, 41, htonl(kEnd), 0, 0, 0), 1)
        << "without its peer the end is not radio-to-radio";
}

TEST_F(LiveConnections, BothUserIdCopiesStopAtFifteenCharacters)
{
    ResRecExt& radio = add(258, kRadio, &card(1));
    ResRecExt& ws = add(259, kWorkStation, &card(2));
    // The peer's end first, without a user: the second call fills it in.
    insertConnection(ws, radio, 1, db_, "", htonl(kStart), 0, 0, 7, 8, 0, 0, 0, 0, 0);
    // The second insertion finds the peer's end already there with an empty user and copies the
    // name into it too, so both copies need the same bound.
    insertConnection(radio, ws, 1, db_, "abcdefghijklmnopqrstuvwxyz", htonl(kStart), 0, 0, 7, 8, 0, 0, 0, 0, 0);

    const ResConData& own = radio.connections.begin()->second;
    const ResConData& reverse = ws.connections.begin()->second;
    // strnlen keeps the read inside the field even if the terminator were overwritten.
    EXPECT_EQ(std::string(own.userId, strnlen(own.userId, sizeof(own.userId))), "abcdefghijklmno");
    EXPECT_EQ(std::string(reverse.userId, strnlen(reverse.userId, sizeof(reverse.userId))), "abcdefghijklmno");
    // Fifteen characters occupy positions 0 to 14, and position 15 holds the terminator.
    EXPECT_EQ(own.userId[15], 0);
    EXPECT_EQ(reverse.userId[15], 0);
    EXPECT_EQ(own.flagA, 7) << "the bytes behind the user id stay";
    EXPECT_EQ(reverse.flagA, 7);
    EXPECT_EQ(number("select user_id from wexl_active_connections where src_res_id=258"), 42);
}

TEST_F(LiveConnections, ACardsCounterRestartsAndItsConnectionsEnd)
{
    CardData& a = card(1);
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& ws = add(259, kWorkStation, &a);
    connect(radio, 0, add(300, kRadio, &card(2)), 0, 1);
    // The workstation has no connection in the live tables, only this row, so the clean-up must
    // also cover telephone rows of the card's resources.
    exec("insert into active_pstn_connection (con_res_id, line_id) values (259, 1)");
    EXPECT_EQ(a.totalConNum, 1);

    // The answer is 0 when there was something to end; the repeat at the bottom gives 1.
    EXPECT_EQ(initCardTotalConNum(a, db_), 0);
    EXPECT_EQ(a.totalConNum, 0);
    EXPECT_TRUE(radio.connections.empty());
    EXPECT_TRUE(ws.connections.empty());
    EXPECT_EQ(number("select count(*) from wexl_active_connections where src_res_id=258"), 0);
    EXPECT_EQ(number("select count(*) from active_pstn_connection where con_res_id=259"), 0);
    EXPECT_EQ(initCardTotalConNum(a, db_), 1) << "nothing left to end";
}

class Reinsert : public LiveConnections, public ::testing::WithParamInterface<uint8_t> {};

// A re-reported radio of a connected card keeps its live state and writes its
// own signalling settings back; on a card that is not connected it is replaced.
TEST_P(Reinsert, KeepsTheLiveStateOnlyOnAConnectedCard)
{
    const uint8_t state = GetParam();
    CardData& a = card(1);
    ResRecExt& radio = add(258, kRadio, &a);
    ResRecExt& peer = add(259, kRadio, &card(2));
    connect(radio, 0, peer, 0, 1);
    radio.voterId = htons(50);
    radio.tsgPortId = htons(7);
    radio.radToRadLimit = 4;
    radio.connectivityFlags = 0;
    radio.privateFlag = 1;
    // The resource has no details row yet, and the settings checked at the end are read from one.
    exec("insert into radio_details (res_id) values (258)");
    // Set only now, because card() marks the card online and the connection is made in that state.
    a.onlineStatus = state;

    ResRecExt incoming;
    incoming.resId = htons(258);
    incoming.deviceType = kRadio;
    ResourceMap::iterator where;
    insertResource(resources, incoming, &a, where, &db_);

    const bool keeps = state == 1;
    // In both outcomes the record is reused in place, so references and peer pointers to it remain
    // valid.
    EXPECT_EQ(&where->second, &radio);
    EXPECT_EQ(radio.connections.size(), keeps ? 1u : 0u);
    EXPECT_EQ(radio.voterId, keeps ? htons(50) : 0);
    EXPECT_EQ(radio.radToRadLimit, keeps ? 4 : 0);
    EXPECT_EQ(radio.privateFlag, keeps ? 1 : 0);
    // When the state is kept, the row takes port 7, limit 4 and mask 0 from the live record, not
    // from the incoming one. Otherwise the old values must not reach it, and it reads 0,15,1.
    EXPECT_EQ(scalar("select concat_ws(',', tsg_port_id, rad_to_rad_con_limitation, connectivity_masks) "
                     "from radio_details where res_id=258"),
              keeps ? "7,4,0" : "0,15,1");
}

// Only 1 means connected; 2 must behave like 0, so a plain test for non-zero would fail here.
INSTANTIATE_TEST_SUITE_P(CardStates, Reinsert, ::testing::Values(0, 1, 2));

}  // namespace
