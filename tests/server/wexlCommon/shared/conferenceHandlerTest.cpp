// Conference bridges over live tables built in memory, mirrored in the
// throwaway database: members, SIP calls, links between conferences and the
// sockets of the cards that must be told.
#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>

#include "CConferenceHandler.h"
#include "CDrawerPlan.h"
#include "ClientData.h"
#include "sqlTestFixture.h"

namespace {

constexpr uint8_t kRadio = 0;
constexpr uint8_t kWorkStation = 1;
constexpr uint32_t kStart = 1700000000;

// Card ids and sockets: card n is on socket 30 + n.
constexpr uint16_t kBridgeCard = 1;
constexpr uint16_t kMemberCard = 2;
constexpr uint16_t kOfflineCard = 3;
constexpr uint16_t kSecondBridgeCard = 4;

class Conferences : public SqlTest {
protected:
    // Cards go in before resources, because add() takes the address of the card's table entry.
    // Bridges 10 and 11 sit on different cards, so their sockets, 31 and 34, can be told apart in
    // the expected sets.
    void SetUp() override
    {
        SqlTest::SetUp();
        exec("insert into user (user_id, user_name) values (40, 'alice')");
        client_.connectedUser.setUserData("alice", 40, 1);
        card(kBridgeCard, true);
        card(kMemberCard, true);
        card(kOfflineCard, false);
        card(kSecondBridgeCard, true);
        add(10, kWorkStation, kBridgeCard);
        add(11, kWorkStation, kSecondBridgeCard);
        // Twenty members on one card are enough to pass the limit of fifteen, and they share
        // socket 32.
        for (uint16_t id = 20; id < 40; ++id) add(id, kWorkStation, kMemberCard);
        add(50, kRadio, kOfflineCard);
        add(60, kRadio, kMemberCard);
        // Resource 60 is inserted first and then removed, so its card is online and the refusal in
        // the creation test can come only from the resource itself.
        removeResource(resources_, htons(60));  // inactive
    }

    // Ids are table keys in network byte order. Card 2, for example, gets socket 32 and address
    // 10.0.0.2.
    void card(uint16_t id, bool online)
    {
        CardData& c = insertCard(htons(id), cards_);
        c.onlineStatus = online ? 1 : 0;
        c.socket = 30 + id;
        c.cardIp = htonl(0x0a000000u + id);
    }
    void add(uint16_t id, uint8_t type, uint16_t cardId)
    {
        ResRecExt r;
        r.resId = htons(id);
        r.deviceType = type;
        std::snprintf(r.resName, sizeof(r.resName), "res%u", id);
        ResourceMap::iterator where;
        insertResource(resources_, r, &cards_[htons(cardId)], where, &db_);
    }
    // at() throws for an id that was not added, so a mistyped id fails the test instead of
    // creating an empty record.
    ResRecExt& res(uint16_t id) { return resources_.at(htons(id)); }

    // The record is zeroed first, so the name copied with one byte less than its field keeps a
    // terminator. membersNum serves as the write index and ends as the number of members asked
    // for.
    CREATE_CONF request(uint16_t bridge, const char* name, std::initializer_list<uint16_t> members)
    {
        CREATE_CONF r;
        std::memset(&r, 0, sizeof(r));
        r.bridge.uniqueId = htons(bridge);
        std::strncpy(r.confName, name, sizeof(r.confName) - 1);
        std::strncpy(r.userName, "alice", sizeof(r.userName));
        for (uint16_t m : members) r.members[r.membersNum++].resData.uniqueId = htons(m);
        return r;
    }
    int create(uint16_t bridge, const char* name, std::initializer_list<uint16_t> members)
    {
        CREATE_CONF r = request(bridge, name, members);
        ConferenceInfoReportVer1Sub0 record;
        // Handler calls add to this set, so it is emptied here to hold the sockets of this
        // creation alone.
        sockets_.clear();
        return handler_.insertNewConference(&r, record, sockets_, client_);
    }
    ADD_REM_CONF_USER member(uint16_t bridge, const char* name, uint16_t id)
    {
        ADD_REM_CONF_USER m;
        std::memset(&m, 0, sizeof(m));
        m.bridgeUniqueId = htons(bridge);
        std::strncpy(m.confName, name, sizeof(m.confName) - 1);
        m.initiatorUniqueId = 40;
        m.resourceData.uniqueId = htons(id);
        return m;
    }
    // Returns the handler's code only; the reply and the member's socket are dropped, so tests
    // that need them call the handler directly.
    int addMember(uint16_t bridge, const char* name, uint16_t id)
    {
        ADD_REM_CONF_USER m = member(bridge, name, id);
        CREATE_CONF reply;
        std::memset(&reply, 0, sizeof(reply));
        int memberSocket = -1;
        sockets_.clear();
        return handler_.addRes2Conference(m, reply, memberSocket, sockets_, "alice", htonl(kStart));
    }
    // The member ids of the bridge's conference, in list order.
    std::string members(uint16_t bridge)
    {
        const ConferenceInfoReport& r = conferences_.at(htons(bridge)).report;
        std::string out;
        for (unsigned int i = 0; i < r.activeMembersNum; ++i) {
            uint16_t id;
            // The id is copied out as bytes from its offset, so the read does not rely on the
            // alignment of activeMembers within the report. Slot i starts 2 * i bytes into the
            // list.
            std::memcpy(&id, reinterpret_cast<const char*>(&r) + offsetof(ConferenceInfoReport, activeMembers) + 2 * i,
                        2);
            out += (out.empty() ? "" : " ") + std::to_string(ntohs(id));
        }
        return out;
    }
    std::string liveEnds()
    {
        // Rows read as source, destination and type, sorted so that the text does not depend on
        // insertion order. group_concat gives null over no rows, which ifnull turns into an empty
        // string.
        return scalar("select ifnull(group_concat(concat_ws(',', src_res_id, dest_res_id, connection_type+0) order by "
                      "src_res_id, dest_res_id separator ' '), '') from wexl_active_connections");
    }
    // Each call built here carries the same call id, so the line index is what tells two calls of
    // a test apart, besides the number.
    static CONNECT_SIP_DATA sip(uint8_t line, const char* number)
    {
        CONNECT_SIP_DATA call;
        std::memset(&call, 0, sizeof(call));
        call.lineIx = line;
        std::strncpy(call.sipPhoneNumber, number, sizeof(call.sipPhoneNumber) - 1);
        std::strncpy(call.callId, "call-1", sizeof(call.callId) - 1);
        return call;
    }

    CardMap cards_;
    ResourceMap resources_;
    ConferenceMap conferences_;
    SystemParameters params_{};
    CMutexedSignal wakeUp_;
    CDrawerPlan tracker_{wakeUp_};
    // Declared after the tables and the tracker it is built from, since members are constructed in
    // order of declaration.
    CConferenceHandler handler_{resources_, params_, db_, conferences_, tracker_};
    ClientData client_{99, htonl(0x7f000001)};
    std::set<int> sockets_;
};

TEST_F(Conferences, CreationJoinsTheReachableMembersAndRefusesTheOthers)
{
    // The two members to be refused stand between the good ones, so the test also shows that a
    // refusal does not stop the members after it.
    CREATE_CONF r = request(10, "Ops", {20, 60, 50, 21});
    ConferenceInfoReportVer1Sub0 record;
    ASSERT_EQ(0, handler_.insertNewConference(&r, record, sockets_, client_));

    EXPECT_EQ(0, fieldValue(r.result));
    // The request doubles as the reply: membersNum drops from 4 to the 2 that joined, while the
    // four slots keep the requested order with a result in each.
    EXPECT_EQ(2, fieldValue(r.membersNum));
    // The results are compared as unsigned bytes so that the signedness of the field does not
    // matter: -3 is 256 - 3 = 253 and -9 is 247.
    const int results[] = {r.members[0].result, r.members[1].result, r.members[2].result, r.members[3].result};
    EXPECT_EQ(0, results[0]);
    EXPECT_EQ(253, static_cast<uint8_t>(results[1]));  // inactive: -3
    EXPECT_EQ(247, static_cast<uint8_t>(results[2]));  // offline card: -9
    EXPECT_EQ(0, results[3]);
    // The request carried ids only; the addresses are filled in from the cards the resources sit
    // on.
    EXPECT_EQ(htonl(0x0a000002u), fieldValue(r.members[0].resData.ip));
    EXPECT_EQ(htonl(0x0a000001u), fieldValue(r.bridge.ip));

    EXPECT_EQ("20 21", members(10));
    EXPECT_EQ(1u, cards_.at(htons(kBridgeCard)).bridgeFlag);
    // Members 20 and 21 share card 2, so socket 32 appears once, and the offline card's socket 33
    // must not appear.
    EXPECT_EQ((std::set<int>{31, 32}), sockets_);
    EXPECT_EQ("10,20,2 10,21,2 20,10,3 21,10,3", liveEnds());  // stored as type + 1
    EXPECT_EQ("10,Ops,40", scalar("select concat_ws(',', bridge_id, conf_name, user_id) from wexl_conference"));
}

TEST_F(Conferences, ABusyBridgeKeepsItsConferenceAndTellsAConnectingPlan)
{
    ASSERT_EQ(0, create(10, "First", {20}));
    ASSERT_TRUE(tracker_.setPhase(CDrawerPlan::Connecting));
    // The plan must already be in the Connecting phase here, and both connections start with a
    // default status, so the error found later can only come from the refused creation.
    ASSERT_TRUE(tracker_.addConnection(htons(10), 0, htons(21), 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(tracker_.addConnection(htons(10), 0, htons(22), 0, DrawerPlanConnStatus{}));

    // The refusal has two effects to check: the first conference stays as it was, and each planned
    // connection from this bridge to a requested member gets the same code, stored as the byte 256
    // - 28 = 228.
    EXPECT_EQ(-28, create(10, "Second", {21, 22}));

    EXPECT_EQ("20", members(10));
    EXPECT_STREQ("First", conferences_.at(htons(10)).report.confName);
    for (uint16_t m : {21, 22}) {
        DrawerPlanConnStatus status;
        bool found = false;
        ASSERT_TRUE(tracker_.connectionStatus({{htons(10), 0}, {htons(m), 0}}, status, found));
        EXPECT_TRUE(found);
        EXPECT_EQ(static_cast<uint8_t>(-28), status.errorType) << m;
    }
    EXPECT_EQ("First", scalar("select group_concat(conf_name) from wexl_conference"));
}

TEST_F(Conferences, AddingStopsAtFifteenAndReAddingKeepsTheCount)
{
    ASSERT_EQ(0, create(10, "Ops", {20}));
    // Member 20 plus ids 21 to 34 make 1 + 14 = 15, so id 35 below would be the sixteenth.
    for (uint16_t id = 21; id < 35; ++id) ASSERT_EQ(0, addMember(10, "Ops", id)) << id;
    EXPECT_EQ(15, conferences_.at(htons(10)).report.activeMembersNum);
    EXPECT_EQ(-12, addMember(10, "Ops", 35));
    // At the limit even a member that is already listed gets -12, so the count decides before the
    // list does.
    EXPECT_EQ(-12, addMember(10, "Ops", 20));

    // Below the limit a member already listed is joined again, not counted twice.
    ADD_REM_CONF_USER leave = member(10, "Ops", 34);
    int memberSocket = -1;
    ASSERT_EQ(0, handler_.removeResFromConference(leave, memberSocket, sockets_, htonl(kStart)));
    EXPECT_EQ(0, addMember(10, "Ops", 20));
    // Fifteen less the one that left is 14, and joining 20 again does not raise it.
    EXPECT_EQ(14, conferences_.at(htons(10)).report.activeMembersNum);
    // A wrong name on a bridge with a conference and a bridge with none give the same code, -19.
    EXPECT_EQ(-19, addMember(10, "Other", 34));
    EXPECT_EQ(-19, addMember(11, "Ops", 34));
}

TEST_F(Conferences, RemovingAnOfflineMemberEndsOnlyTheBridgesEndAndCompacts)
{
    ASSERT_EQ(0, create(10, "Ops", {20, 21, 22}));
    // Member 21's card goes offline after it joined.
    res(21).card = &cards_.at(htons(kOfflineCard));
    // The card's own resource table is set as well, so that both directions of the link between
    // card and resource agree.
    cards_.at(htons(kOfflineCard)).resources[htons(21)] = &res(21);

    ADD_REM_CONF_USER leave = member(10, "Ops", 21);
    int memberSocket = -1;
    sockets_.clear();
    ASSERT_EQ(0, handler_.removeResFromConference(leave, memberSocket, sockets_, htonl(kStart)));
    // The socket stays at -1 because the member's card is offline, so there is no one to tell on
    // that side.
    EXPECT_EQ(-1, memberSocket);
    // The later member moves down into the freed slot. members() reads just the first
    // activeMembersNum slots, so a gap or a stale count would show here.
    EXPECT_EQ("20 22", members(10));
    // The row 10,21 is gone while 21,10 remains: the end on the unreachable card is not closed.
    EXPECT_EQ("10,20,2 10,22,2 20,10,3 21,10,3 22,10,3", liveEnds());
    EXPECT_EQ((std::set<int>{31, 32}), sockets_);
    EXPECT_EQ(1u, res(21).connections.size());  // its own end stays
}

TEST_F(Conferences, AConferenceWhoseBridgeWentInactiveStillEnds)
{
    ASSERT_EQ(0, create(10, "Ops", {20}));
    removeResource(resources_, htons(10));
    // A wrong name is refused and must leave the conference in place, since the next call ends it
    // under its right name.
    EXPECT_EQ(-19, handler_.removeConference(htons(10), "Other", sockets_, 40, htonl(kStart)));
    EXPECT_EQ(0, handler_.removeConference(htons(10), "Ops", sockets_, 40, htonl(kStart)));
    EXPECT_TRUE(conferences_.empty());
    EXPECT_EQ("0", scalar("select count(*) from wexl_conference"));
}

TEST_F(Conferences, EndingAConferenceEndsEveryMembersConnection)
{
    ASSERT_EQ(0, create(10, "Ops", {20, 21}));
    // Creation has already put 31 and 32 in the set; without this the check below would pass even
    // if ending reported no sockets.
    sockets_.clear();
    ASSERT_EQ(0, handler_.removeConference(htons(10), "Ops", sockets_, 40, htonl(kStart)));
    EXPECT_EQ("", liveEnds());
    EXPECT_EQ(0u, cards_.at(htons(kBridgeCard)).bridgeFlag);
    EXPECT_EQ((std::set<int>{31, 32}), sockets_);
}

struct SipCase {
    const char* name;
    // The cases use 15 to add a call and 16 to remove one.
    uint16_t messageId;
    uint8_t line;
    int result;
    // The code as written through the int8_t argument, compared as a byte: -35 becomes 256 - 35 =
    // 221.
    uint8_t resultByte;
    int callsAfter;
    int rowsAfter;
};

// The parameter comes in through WithParamInterface because Conferences already derives from the
// test base class, and TestWithParam would bring in a second one.
class SipCalls : public Conferences, public ::testing::WithParamInterface<SipCase> {};

TEST_P(SipCalls, ALineTakesOneCallAndOnlyAHeldLineGivesOneUp)
{
    const SipCase c = GetParam();
    ASSERT_EQ(0, create(10, "Ops", {20}));
    CONNECT_SIP_DATA first = sip(1, "5551000");
    int8_t result = 0;
    ASSERT_EQ(0, handler_.AddRemSIPConfData(htons(10), sockets_, 15, first, result, client_));

    CONNECT_SIP_DATA call = sip(c.line, "5552000");
    sockets_.clear();
    EXPECT_EQ(c.result, handler_.AddRemSIPConfData(htons(10), sockets_, c.messageId, call, result, client_));
    EXPECT_EQ(c.resultByte, static_cast<uint8_t>(result));
    EXPECT_EQ(c.callsAfter, conferences_.at(htons(10)).report.sipCalls.numOfSipUsers);
    EXPECT_EQ(std::to_string(c.rowsAfter), scalar("select count(*) from soft_phone_connections"));
    // The same two cards are expected in each case, so a refused request must name the sockets to
    // tell as well.
    EXPECT_EQ((std::set<int>{31, 32}), sockets_);
}

INSTANTIATE_TEST_SUITE_P(Lines, SipCalls,
                         ::testing::Values(SipCase{"addFreeLine", 15, 0, 0, 0, 2, 2},
                                           SipCase{"addLastLine", 15, 3, 0, 0, 2, 2},
                                           SipCase{"addLineFour", 15, 4, -35, 221, 1, 1},
                                           SipCase{"addLineFarOut", 15, 200, -35, 221, 1, 1},
                                           SipCase{"addBusyLine", 15, 1, -35, 221, 1, 1},
                                           SipCase{"removeHeldLine", 16, 1, 0, 0, 0, 0},
                                           SipCase{"removeFreeLine", 16, 2, -35, 221, 1, 1},
                                           SipCase{"removeLineFour", 16, 4, -35, 221, 1, 1}),
                         [](const ::testing::TestParamInfo<SipCase>& info) { return std::string(info.param.name); });

TEST_F(Conferences, TwoConferencesLinkOnceAndUnlink)
{
    ASSERT_EQ(0, create(10, "Ops", {20}));
    ASSERT_EQ(0, create(11, "Fire", {21}));
    BRIDGE2BRIDGE reply;
    std::memset(&reply, 0, sizeof(reply));
    sockets_.clear();

    // The last argument selects the action: 8 links the two conferences and 9 unlinks them.
    ASSERT_EQ(0, handler_.fillDataForAddRemBridge2Bridge(htons(10), htons(11), reply, sockets_, 8));
    EXPECT_EQ(htons(11), fieldValue(conferences_.at(htons(10)).report.neighborConf.bridgeUniqueId));
    EXPECT_STREQ("Fire", conferences_.at(htons(10)).report.neighborConf.confName);
    EXPECT_EQ(htons(10), fieldValue(conferences_.at(htons(11)).report.neighborConf.bridgeUniqueId));
    EXPECT_EQ(htons(11), fieldValue(reply.recipient.uniqueId));
    // Both bridge cards, 31 and 34, and the card of the members, 32, have to be told.
    EXPECT_EQ((std::set<int>{31, 32, 34}), sockets_);

    EXPECT_EQ(-7, handler_.fillDataForAddRemBridge2Bridge(htons(10), htons(11), reply, sockets_, 8));
    // The link is recorded in both conferences, so a repeat is refused from either side.
    EXPECT_EQ(-7, handler_.fillDataForAddRemBridge2Bridge(htons(11), htons(10), reply, sockets_, 8));

    ASSERT_EQ(0, handler_.fillDataForAddRemBridge2Bridge(htons(10), htons(11), reply, sockets_, 9));
    EXPECT_EQ(0, fieldValue(conferences_.at(htons(10)).report.neighborConf.bridgeUniqueId));
    EXPECT_STREQ("", conferences_.at(htons(11)).report.neighborConf.confName);
    // Linking again works only if the unlink cleared the neighbour on both sides.
    EXPECT_EQ(0, handler_.fillDataForAddRemBridge2Bridge(htons(10), htons(11), reply, sockets_, 8));
    // Bridge 12 has no conference. The answer is -19 although 10 is linked again by now, so a
    // partner without a conference is noticed before the existing link.
    EXPECT_EQ(-19, handler_.fillDataForAddRemBridge2Bridge(htons(10), htons(12), reply, sockets_, 8));
}

TEST_F(Conferences, TheListHoldsTenOfTwelve)
{
    for (uint16_t i = 0; i < 12; ++i) {
        ConferenceInfoReportVer1Sub0 record{};
        record.report.bridgeUniqueId = htons(100 + i);
        handler_.insertConference(record);
    }
    ConfListForTarget list;
    // A non-zero fill makes sure that the count and the records read below were written by the
    // call.
    std::memset(&list, 0xAB, sizeof(list));
    handler_.getConferenceList(list);
    EXPECT_EQ(10, list.confNum);
    uint16_t last;
    // A list record begins with the bridge id in network order. Slot 9 is the last of ten and
    // holds 100 + 9 = 109, so 110 and 111 are left out.
    std::memcpy(&last, list.records[9], 2);
    EXPECT_EQ(109, ntohs(last));
}

TEST_F(Conferences, AReportedConferenceIsStoredWithinItsSlots)
{
    ConferenceInfoReport report;
    std::memset(&report, 0, sizeof(report));
    report.bridgeUniqueId = htons(10);
    std::strcpy(report.confName, "Reported");
    // Both counts are larger than the record's slots and must be cut on storing: 200 members to 15
    // and 9 calls to 4. Later loops over the stored counts depend on that.
    report.activeMembersNum = 200;
    report.sipCalls.numOfSipUsers = 9;
    SessionParam params{3, 4};
    ASSERT_EQ(0, handler_.insertNewConference(report, params, "alice", htonl(kStart)));

    const ConferenceInfoReportVer1Sub0& stored = conferences_.at(htons(10));
    EXPECT_EQ(15, stored.report.activeMembersNum);
    EXPECT_EQ(4, stored.report.sipCalls.numOfSipUsers);
    EXPECT_EQ(3, stored.sessionFormat);
    EXPECT_EQ(htonl(kStart), fieldValue(stored.beginTime));
    EXPECT_STREQ("alice", stored.initiatorUserName);
    EXPECT_EQ(1u, cards_.at(htons(kBridgeCard)).bridgeFlag);
    // A second report for the same bridge is refused like a second creation, and does not
    // overwrite the stored one.
    EXPECT_EQ(-28, handler_.insertNewConference(report, params, "alice", htonl(kStart)));
    // Ending it walks the stored counts, which stay within the record.
    sockets_.clear();
    EXPECT_EQ(0, handler_.removeConference(htons(10), "Reported", sockets_, 40, htonl(kStart)));
    EXPECT_EQ("0", scalar("select count(*) from wexl_conference"));
}

TEST_F(Conferences, ALostCardTakesItsBridgesConferencesAlong)
{
    ASSERT_EQ(0, create(10, "Ops", {20}));
    // No bridge, name or socket set is passed: the card alone decides which conferences end.
    handler_.removeCardConferenceWithoutCheck(cards_.at(htons(kBridgeCard)), client_);
    EXPECT_TRUE(conferences_.empty());
    EXPECT_EQ(0u, cards_.at(htons(kBridgeCard)).bridgeFlag);
    EXPECT_EQ("0", scalar("select count(*) from wexl_conference"));
}

}  // namespace
