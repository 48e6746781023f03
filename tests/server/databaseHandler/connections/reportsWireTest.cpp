// Gateways' connection reports and tables, and the connection part of a
// client's login download, with the server's threads in this process over
// real TCP and the throwaway database: two cards, a software-only position
// and ACP clients of message version 1 and 2.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "liveModel.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Ids are kept in host order here. The server's maps and the drawer plan are keyed in network
// order, so lookups convert with htons, while the expected ids in messages are compared as they
// stand.
constexpr uint16_t kCard1 = 41;
constexpr uint16_t kCard2 = 42;
constexpr uint16_t kRadio = 111;   // card 1, type 0
constexpr uint16_t kRadio9 = 112;  // card 1, type 9
constexpr uint16_t kWs = 211;      // card 2, workstation
constexpr uint16_t kWs1 = 212;     // card 1, workstation

// What the server builds carries source 1 (this server) and the receiver's kind.
void expectHeaded(const Bytes& m, uint8_t dest)
{
    // A short or empty message fails here before bytes 2 and 3 are read. ASSERT leaves just this
    // helper, so the calling test carries on after the failure.
    ASSERT_GE(m.size(), 8u);
    EXPECT_EQ(m[2], 1) << "source of " << int(m[0]) << "/" << int(m[1]);
    EXPECT_EQ(m[3], dest) << "destination of " << int(m[0]) << "/" << int(m[1]);
}

// Five TCP clients stand in for two gateways, a software-only position and two ACPs. SetUp writes
// their roles straight into the server's shared data instead of going through a login; the tests
// then send frames as one client and check what the others receive, the model and the stored rows.
class ConnReportsWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        // Rows left by an earlier run would upset the tests that expect a count of exactly 0 or 1,
        // so the tables are emptied before a client connects.
        clearActivity();
        card1_ = connectClient();
        // Both ends of a connection live in this process and have different descriptors. The
        // server's maps and sets are keyed by its own end, so that is the number kept for setup.
        card1Sock_ = serverSocketOf(card1_);
        card2_ = connectClient();
        card2Sock_ = serverSocketOf(card2_);
        sw_ = connectClient();
        swSock_ = serverSocketOf(sw_);
        acp1_ = connectClient();
        acp1Sock_ = serverSocketOf(acp1_);
        acp2_ = connectClient();
        acp2Sock_ = serverSocketOf(acp2_);
        // Kind 6 is the value expectHeaded later looks for as the destination of messages to an
        // ACP. The first ACP speaks version 1 and the second version 2, so one event can be
        // checked in both forms.
        setClient(acp1Sock_, 6, 1);
        setClient(acp2Sock_, 6, 2);
        setClient(swSock_, 9, 2);
        // The cards have no login kind, but their version still matters: card 1 sends its table
        // reports in the first layout and card 2 in the second.
        setClient(card1Sock_, ClientData::kNoLogin, 1);
        setClient(card2Sock_, ClientData::kNoLogin, 2);
        // Each ACP goes into the common set and into the set of its own version, in step with the
        // version given to setClient.
        common_.acpClientSockets.insert(acp1Sock_);
        common_.acpClientSockets.insert(acp2Sock_);
        common_.acpV1ClientSockets.insert(acp1Sock_);
        common_.acpV2ClientSockets.insert(acp2Sock_);
        common_.swOnlyGuSockets.insert(swSock_);

        CardData& c1 = card(kCard1, card1Sock_, "North GU");
        // The two cards get different regions, so a link between kRadio and kWs crosses regions
        // and raises alarm 76, while a link between card 1's two radios does not.
        c1.territory.regionID = htons(71);
        CardData& c2 = card(kCard2, card2Sock_, "South GU");
        c2.territory.regionID = htons(72);
        // Card 1 ends up with three resources and card 2 with one. The message sizes expected
        // below depend on these counts, so adding a resource here changes them.
        resource(kRadio, 0, &c1, "Fire Radio");
        resource(kRadio9, 9, &c1, "Voter Radio");
        resource(kWs, 1, &c2, "Desk South");
        resource(kWs1, 1, &c1, "Desk North");
    }
    void TearDown() override
    {
        // The rows go first, while the base fixture is still up.
        clearActivity();
        WireFixture::TearDown();
    }
    void clearActivity()
    {
        for (const char* t : {"wexl_active_connections", "wexl_connection_history", "wexl_alarms",
                              "active_pstn_connection", "pstn_connection_hist", "wexl_conference",
                              "wexl_conference_history"})
            exec(std::string("delete from ") + t);
    }
    void setClient(int sock, uint8_t kind, uint16_t version)
    {
        // The server's threads use the client map while a test runs, and one test calls this again
        // halfway through, so the whole change is made under the map's lock.
        CTimedLockGuard guard(common_.clientMapLock);
        ClientData& c = common_.clientMap[sock];
        c.loginKind = kind;
        if (kind != ClientData::kNoLogin) c.connectedUser.setUserData("alice", 501, 0);
        // The three message families get the same version, so a client never mixes layouts.
        c.ACPMsgVer.version = version;
        c.ReportMsgVer.version = version;
        c.DAMsgVer.version = version;
    }
    ResRecExt& res(uint16_t id) { return common_.resourceMap[htons(id)]; }
    static Bytes conReport(uint16_t src, uint16_t dst, uint8_t type, size_t length = 19, uint8_t result = 0)
    {
        // Builds the short report 0/10 by default: the two ends at 8 and 10, the type at 12, the
        // start time from 13 and the result at 18. Tests for ids 11 and 13 reuse it and overwrite
        // byte 1.
        Bytes m(length, 0);
        m[0] = 0;
        m[1] = 10;
        out(m).u16(8, src);
        out(m).u16(10, dst);
        m[12] = type;
        m[13] = 0x60;  // a start time
        m[18] = result;
        // The user field runs from byte 19 to 34. The 19-byte form has no room for it, the 93-byte
        // form does.
        if (length > 34) out(m).text(19, 16, "alice");
        return m;
    }
    // Looks in one direction only, for b among the links of a, with the other key fields zero.
    // Tests that care about both ends call it twice with the ids swapped.
    bool linked(uint16_t a, uint16_t b) { return res(a).connections.count(ConKey{{htons(b), 0}, 0}) != 0; }
    Connection card1_, card2_, sw_, acp1_, acp2_;
    int card1Sock_ = -1, card2Sock_ = -1, swSock_ = -1, acp1Sock_ = -1, acp2Sock_ = -1;
};

// --- single reports ---

TEST_F(ConnReportsWire, AReportAcrossRegionsEntersTheModelAndRaisesOneAlarm)
{
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kWs, 2)));
    const Bytes forward = nextOf(acp1_, 0, 10);
    ASSERT_EQ(forward.size(), 19u);
    expectHeaded(forward, 6);
    EXPECT_EQ(in(forward).u16(8), kRadio);
    EXPECT_EQ(nextOf(acp2_, 0, 10).size(), 19u);
    EXPECT_TRUE(linked(kRadio, kWs));
    EXPECT_TRUE(linked(kWs, kRadio));
    EXPECT_GE(number("select count(*) from wexl_active_connections"), 1);
    // The alarm may be written after the forward has reached the ACP, so it is polled for instead
    // of being read once.
    ASSERT_TRUE(eventually([&] { return alarms(76) == 1; }));
    EXPECT_EQ(alarms(77), 0);
    EXPECT_NE(alarmText(76).find("region<NA>"), std::string::npos) << alarmText(76);
    // Radio to workstation: the cards are not told.
    EXPECT_TRUE(quietOf(card2_, 0, 10));
}

TEST_F(ConnReportsWire, ARadioPairReachesCardsAndPositionsAsTheLongForm)
{
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kRadio9, 2)));
    // The reporting card gets a copy too, and the software-only position receives it with
    // destination 0 like a card, although its login kind is 9. The 19 bytes sent come back to them
    // as 67.
    for (Connection* c : {&card1_, &card2_, &sw_}) {
        const Bytes m = nextOf(*c, 0, 10);
        ASSERT_EQ(m.size(), 67u);
        expectHeaded(m, 0);
        EXPECT_EQ(m[38], 1);
        EXPECT_EQ(m[39], 1);
    }
    const Bytes toAcp = nextOf(acp1_, 0, 10);
    EXPECT_EQ(toAcp.size(), 19u);
    expectHeaded(toAcp, 6);
    EXPECT_EQ(alarms(76), 0);  // same card
}

TEST_F(ConnReportsWire, AFailedReportChangesNothingButMovesTheTracker)
{
    DrawerPlanConnStatus status;
    status.conType = 2;
    // The tracker finds a report by its pair of ends, so the pair has to be in the plan, and the
    // plan in its connecting phase, before the frame is sent.
    ASSERT_TRUE(common_.drawerPlan.addConnection(htons(kRadio), 0, htons(kWs), 0, status));
    ASSERT_TRUE(common_.drawerPlan.setPhase(CDrawerPlan::Connecting));
    // The last argument puts 5 into the result byte, where the successful reports carry 0. The
    // same 5 is expected back as the tracker's errorType.
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kWs, 2, 19, 5)));
    DrawerPlanConnStatus seen;
    bool found = false;
    // A failed report sends nothing that could be waited for, so the tracker is polled until it
    // has counted one report. Only then do the checks that nothing else changed mean something.
    ASSERT_TRUE(eventually([&] {
        return common_.drawerPlan.connectionStatus({{htons(kRadio), 0}, {htons(kWs), 0}}, seen, found) && found &&
               seen.reportCount == 1;
    }));
    EXPECT_EQ(seen.errorType, 5);
    EXPECT_TRUE(quietOf(acp1_, 0, 10));
    EXPECT_FALSE(linked(kRadio, kWs));
    EXPECT_EQ(number("select count(*) from wexl_active_connections"), 0);
}

TEST_F(ConnReportsWire, AConnectionTheRulesRefuseIsUndoneAtTheReportingCard)
{
    res(kRadio).voterId = htons(5);  // a voter's radio takes no connection of its own
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kWs, 2)));
    // The refusal comes back as a 0/0 message to the card that reported, naming the same two ends,
    // at bytes 11 and 95, so that card can undo the link.
    const Bytes undo = nextOf(card1_, 0, 0);
    ASSERT_EQ(undo.size(), 233u);
    expectHeaded(undo, 0);
    EXPECT_EQ(undo[10], 1);
    EXPECT_EQ(in(undo).u16(11), kRadio);
    EXPECT_EQ(in(undo).u16(95), kWs);
    EXPECT_EQ(undo[166], 1);
    EXPECT_EQ(undo[179], 1);
    EXPECT_TRUE(quietOf(acp1_, 0, 10));
    EXPECT_FALSE(linked(kRadio, kWs));
}

TEST_F(ConnReportsWire, AReportFromAnAcpIsDropped)
{
    ASSERT_TRUE(acp1_.sendFrame(conReport(kRadio, kWs, 2)));
    // Silence is checked on the other ACP, which does receive this same report when card 1 sends
    // it.
    EXPECT_TRUE(quietOf(acp2_, 0, 10));
    EXPECT_FALSE(linked(kRadio, kWs));
}

TEST_F(ConnReportsWire, ADisconnectionReportRemovesBothEndsAndIsForwarded)
{
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kWs, 2)));
    // Waiting for the forward makes sure the connection has been handled before its end is
    // reported; otherwise there might be nothing to remove.
    ASSERT_FALSE(nextOf(acp1_, 0, 10).empty());
    // A disconnection has its own layout: the ends are at 8 and 10 as before, but the type is at
    // 37 and the user at 45.
    Bytes discon(93, 0);
    discon[1] = 11;
    out(discon).u16(8, kRadio);
    out(discon).u16(10, kWs);
    discon[37] = 2;
    out(discon).text(45, 16, "alice");
    ASSERT_TRUE(card1_.sendFrame(discon));
    // This ACP still has the connection's 0/10 unread, so nextOf has to pass over it to reach the
    // 0/11.
    const Bytes forward = nextOf(acp2_, 0, 11);
    ASSERT_EQ(forward.size(), 67u);
    expectHeaded(forward, 6);
    EXPECT_EQ(in(forward).u16(10), kWs);
    EXPECT_FALSE(linked(kRadio, kWs));
    EXPECT_FALSE(linked(kWs, kRadio));
    EXPECT_EQ(number("select count(*) from wexl_active_connections"), 0);
    EXPECT_GE(number("select count(*) from wexl_connection_history"), 1);
}

TEST_F(ConnReportsWire, ANotExistReportReachesAcpsOnlyAsAShortDisconnection)
{
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kRadio9, 2)));
    ASSERT_FALSE(nextOf(acp1_, 0, 10).empty());
    // A radio pair is announced to the cards, so card 2 has seen the link. That gives its silence
    // at the end of the test a meaning: it knew of the link and is still not told.
    ASSERT_FALSE(nextOf(card2_, 0, 10).empty());
    Bytes gone = conReport(kRadio, kRadio9, 2);
    gone[1] = 13;
    ASSERT_TRUE(card1_.sendFrame(gone));
    // The report goes in with id 13 and comes out with id 11, at 19 bytes instead of the 67 of a
    // forwarded disconnection.
    const Bytes forward = nextOf(acp1_, 0, 11);
    ASSERT_EQ(forward.size(), 19u);
    expectHeaded(forward, 6);
    EXPECT_FALSE(linked(kRadio, kRadio9));
    EXPECT_TRUE(quietOf(card2_, 0, 11));
}

// A report naming no resource of the sender's card is dropped whole.
struct ForeignReportCase {
    const char* name;
    uint8_t id;          // 10, 11 or 13
    bool linkedBefore;   // card 1 reported the link first
    // Lets GoogleTest print the case's name in a failure instead of the raw bytes of the struct.
    friend void PrintTo(const ForeignReportCase& c, std::ostream* os) { *os << c.name; }
};
class ForeignReports : public ConnReportsWire, public ::testing::WithParamInterface<ForeignReportCase> {};

TEST_P(ForeignReports, ChangeNothingAndReachNobody)
{
    const ForeignReportCase& k = GetParam();
    // A disconnection needs something to leave standing, so card 1 first makes the link that card
    // 2 then tries to end.
    if (k.linkedBefore) {
        ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kRadio9, 2)));
        ASSERT_FALSE(nextOf(acp1_, 0, 10).empty());
        ASSERT_FALSE(nextOf(card2_, 0, 10).empty());
    }
    // Taken after the link is in place, so the same number must hold afterwards whether or not the
    // case starts with one.
    const long rows = number("select count(*) from wexl_active_connections");
    Bytes report = conReport(kRadio, kRadio9, 2, k.id == 11 ? 93 : 19);
    report[1] = k.id;
    if (k.id == 11) report[37] = 2;
    ASSERT_TRUE(card2_.sendFrame(report));  // both radios are card 1's
    // A report with id 13 would reach an ACP as 0/11, so 11 is the id to listen for; looking for
    // 13 there would pass whatever happened.
    EXPECT_TRUE(quietOf(acp1_, 0, k.id == 13 ? 11 : k.id));
    EXPECT_TRUE(quietOf(card2_, 0, k.id));
    EXPECT_EQ(linked(kRadio, kRadio9), k.linkedBefore);
    EXPECT_EQ(number("select count(*) from wexl_active_connections"), rows);
}

INSTANTIATE_TEST_SUITE_P(Reports, ForeignReports,
                         ::testing::Values(ForeignReportCase{"connection", 10, false},
                                           ForeignReportCase{"disconnection", 11, true},
                                           ForeignReportCase{"notExisting", 13, true}),
                         [](const ::testing::TestParamInfo<ForeignReportCase>& i) { return std::string(i.param.name); });

// --- the registration reset ---

TEST_F(ConnReportsWire, TheResetWithNothingReportedClearsTheCardAndSendsEmptyTables)
{
    ASSERT_TRUE(card1_.sendFrame(conReport(kRadio, kWs, 2)));
    ASSERT_FALSE(nextOf(acp1_, 0, 10).empty());
    // Both counts are narrowed to rows whose source is kRadio, because a row stored from the other
    // end is not part of this check.
    const std::string stored = "select count(*) from wexl_active_connections where src_res_id=" + std::to_string(kRadio);
    const std::string ended = "select count(*) from wexl_connection_history where src_res_id=" + std::to_string(kRadio);
    ASSERT_TRUE(eventually([&] { return number(stored) == 1; }));
    const long endedBefore = number(ended);
    char registration[460] = {};
    CardData& c1 = common_.cardMap[htons(kCard1)];
    ClientData client;
    client.socket = card1Sock_;
    // Called directly with a hand-made client in which just the socket is set, so the result does
    // not depend on a registration frame. With nothing reported the card is not asked for its
    // table; its links are dropped and empty tables go out.
    processor().CheckResConTbl(client, 0, 0, 0, 0, 0, registration, c1);
    EXPECT_TRUE(quietOf(card1_, 11, 9));
    // The card's own ends are gone; the other card reports its own.
    EXPECT_FALSE(linked(kRadio, kWs));
    EXPECT_TRUE(res(kRadio).connections.empty());
    // Its stored row is ended: moved to the history.
    EXPECT_EQ(number(stored), 0);
    EXPECT_EQ(number(ended), endedBefore + 1);
    const Bytes v1 = nextOf(acp1_, 3, 20);
    // Resources without links are still listed: card 1's three give 10 + 185 * 3 = 565 bytes here
    // and 46 + 12 * 3 = 82 in the version 2 status.
    ASSERT_EQ(v1.size(), 10u + 185u * 3);
    EXPECT_EQ(in(v1).u16(8), 3);
    expectHeaded(v1, 6);
    const Bytes v2 = nextOf(acp2_, 3, 28);
    ASSERT_EQ(v2.size(), 46u + 12u * 3);
    expectHeaded(v2, 6);
    const Bytes cards = nextOf(card2_, 25, 29);
    ASSERT_EQ(cards.size(), 46u + 12u * 3);
    expectHeaded(cards, 0);
    EXPECT_EQ(c1.totalConNum, 0);

    // Anything reported: the gateway is asked for its table.
    processor().CheckResConTbl(client, 1, 0, 0, 0, 0, registration, c1);
    const Bytes ask = nextOf(card1_, 11, 9);
    EXPECT_EQ(ask.size(), 8u);
    expectHeaded(ask, 0);
}

// The version-1 table holds 26 resources, the status message every one.
TEST_F(ConnReportsWire, ACardOfThirtyResourcesSendsTwoTablesAndOneStatus)
{
    CardData& c1 = common_.cardMap[htons(kCard1)];
    // Ids 400 to 426 add 27 resources to the three from SetUp, which makes 30. The version 1 table
    // then splits into 26 and 4, while the status stays one message of 46 + 12 * 30 = 406 bytes.
    for (uint16_t id = 400; id < 427; ++id) resource(id, 0, &c1, "Extra");
    ASSERT_EQ(c1.resources.size(), 30u);
    char registration[460] = {};
    ClientData client;
    client.socket = card1Sock_;
    processor().CheckResConTbl(client, 0, 0, 0, 0, 1, registration, c1);
    const Bytes first = nextOf(acp1_, 3, 20);
    const Bytes second = nextOf(acp1_, 3, 20);
    EXPECT_EQ(in(first).u16(8), 26);
    EXPECT_EQ(in(second).u16(8), 4);
    EXPECT_EQ(second.size(), 10u + 185u * 4);
    expectHeaded(second, 6);
    const Bytes status = nextOf(acp2_, 3, 28);
    ASSERT_EQ(status.size(), 46u + 12u * 30);
    EXPECT_TRUE(quietOf(acp2_, 3, 28));
    const Bytes cards = nextOf(card2_, 25, 29);
    ASSERT_EQ(cards.size(), 46u + 12u * 30);
    EXPECT_TRUE(quietOf(card2_, 25, 29));
}

// --- table reports ---

Bytes v1Report(uint16_t wsId, const std::vector<std::pair<uint16_t, unsigned>>& radios)
{
    // The radio count is at 739 and blocks of 64 bytes follow from 740: the id, the link count,
    // then 15 slots of 4 bytes, since 4 + 15 * 4 = 64. The links written all go to kRadio9.
    Bytes m(740 + 64 * radios.size(), 0);
    m[0] = 11;
    m[1] = 9;
    // Zero means no workstation: the flag at 8 stays clear and the id stays zero.
    if (wsId != 0) {
        m[8] = 1;
        out(m).u16(9, wsId);
    }
    m[739] = static_cast<uint8_t>(radios.size());
    for (size_t r = 0; r < radios.size(); ++r) {
        out(m).u16(740 + 64 * r, radios[r].first);
        out(m).u16(742 + 64 * r, static_cast<uint16_t>(radios[r].second));
        // The count is written as given but at most 15 slots are filled, so a test can claim 16
        // links without writing into the next block.
        for (unsigned k = 0; k < radios[r].second && k < 15; ++k) {
            out(m).u16(744 + 64 * r + 4 * k, kRadio9);
            m[747 + 64 * r + 4 * k] = 2;
        }
    }
    return m;
}

TEST_F(ConnReportsWire, AFirstVariantReportOverItsCountsChangesNothing)
{
    ASSERT_TRUE(card1_.sendFrame(conReport(kWs1, kWs, 2)));
    ASSERT_FALSE(nextOf(acp1_, 0, 10).empty());
    // The first radio's count of 1 is valid and the second's 16 is over the 15 slots. The report
    // must fail as a whole: kRadio gains no link and the workstation's earlier link stays.
    ASSERT_TRUE(card1_.sendFrame(v1Report(0, {{kRadio, 1}, {kRadio9, 16}})));
    EXPECT_TRUE(quietOf(acp1_, 3, 20));
    EXPECT_TRUE(linked(kWs1, kWs));
    EXPECT_FALSE(linked(kRadio, kRadio9));
}

TEST_F(ConnReportsWire, AFirstVariantReportOfTheWorkstationAloneSendsOneEntry)
{
    Bytes m = v1Report(kWs1, {});
    // The workstation's own links have their count at 12 and the first slot at 14, with the same
    // 4-byte form as a radio's slots, so the type lands at 17.
    out(m).u16(12, 1);
    out(m).u16(14, kWs);
    m[17] = 2;
    ASSERT_TRUE(card1_.sendFrame(m));
    const Bytes table = nextOf(acp1_, 3, 20);
    ASSERT_EQ(table.size(), 10u + 185u);
    expectHeaded(table, 6);
    EXPECT_EQ(in(table).u16(10), kWs1);
    EXPECT_EQ(table[14], 1);
    EXPECT_EQ(in(table).u16(15), kWs);
    EXPECT_TRUE(linked(kWs1, kWs));
}

TEST_F(ConnReportsWire, AFirstVariantReportNamingAnotherCardIsRefused)
{
    ASSERT_TRUE(card1_.sendFrame(v1Report(kWs, {})));
    EXPECT_TRUE(quietOf(acp1_, 3, 20));
}

Bytes v2Report(const std::vector<std::pair<uint16_t, uint16_t>>& links, size_t length = 0)
{
    // The body is never shorter than 1221 bytes, which is 641 + 58 * 10 and so holds ten links; an
    // eleventh makes it grow.
    Bytes m(std::max<size_t>(length, std::max<size_t>(1221, 641 + 58 * links.size())), 0);
    m[0] = 11;
    m[1] = 9;
    out(m).u16(639, static_cast<uint16_t>(links.size()));
    for (size_t k = 0; k < links.size(); ++k) {
        out(m).u16(641 + 58 * k, links[k].first);
        out(m).u16(644 + 58 * k, links[k].second);
        m[647 + 58 * k] = 2;
        out(m).text(652 + 58 * k, 16, "alice");
    }
    return m;
}

TEST_F(ConnReportsWire, ASecondVariantReportListsOnlyTheSendersResources)
{
    // The first link starts at card 1's radio and is left out, while the second, from card 2's own
    // workstation, still goes through. A first-variant report that names another card's
    // workstation is refused instead.
    ASSERT_TRUE(card2_.sendFrame(v2Report({{kRadio, kRadio9}, {kWs, kWs1}})));
    const Bytes table = nextOf(acp2_, 3, 32);
    ASSERT_EQ(table.size(), 10u + 38u);
    expectHeaded(table, 6);
    EXPECT_EQ(in(table).u16(8), 1);
    EXPECT_EQ(in(table).u16(10), kWs);
    EXPECT_EQ(in(table).u16(13), kWs1);
    const Bytes additions = nextOf(acp1_, 3, 25);
    ASSERT_EQ(additions.size(), 46u + 33u);
    expectHeaded(additions, 6);
    EXPECT_TRUE(linked(kWs, kWs1));
    EXPECT_FALSE(linked(kRadio, kRadio9));
}

// A table report's PSTN calls at `at` and, with `bridgeAt`, a conference on `bridge`.
void tableCallsAndConference(Bytes& m, uint16_t ws, size_t callsAt, size_t bridgeFlagAt, size_t bridgeAt)
{
    // Both variants keep the workstation id at 9; the call and conference fields differ in place,
    // so the caller passes their offsets.
    out(m).u16(9, ws);
    m[bridgeFlagAt] = 1;
    out(m).u16(bridgeAt, ws);
    out(m).text(bridgeAt + 2, 20, "Table Conf");
    m[callsAt] = 1;
    m[callsAt + 1] = 0;
    out(m).text(callsAt + 2, 20, "5550001");
    out(m).text(callsAt + 22, 30, "table-call");
}

TEST_F(ConnReportsWire, ATablesCallsAndConferenceCountOnlyOnTheSendersWorkstation)
{
    // Card 1 names card 2's workstation, in the first variant (beside its own
    // radio) and in the second.
    Bytes first = v1Report(0, {{kRadio, 0}});
    tableCallsAndConference(first, kWs, 534, 11, 254);
    ASSERT_TRUE(card1_.sendFrame(first));
    // The table for card 1's own radio shows that the report was taken, so the empty call and
    // conference tables below come from the foreign workstation and not from a report dropped
    // whole.
    EXPECT_FALSE(nextOf(acp1_, 3, 20).empty());
    Bytes second = v2Report({});
    tableCallsAndConference(second, kWs, 334, 11, 12);
    // The sender's version selects the layout its table is read in, so card 1 is switched to 2
    // before it sends the second variant.
    setClient(card1Sock_, ClientData::kNoLogin, 2);
    ASSERT_TRUE(card1_.sendFrame(second));
    EXPECT_TRUE(quietOf(acp2_, 8, 13));
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 0);
    EXPECT_EQ(number("select count(*) from wexl_conference"), 0);

    // These are the same bytes card 1 just sent. Only the sender differs, and now the call and the
    // conference are stored.
    ASSERT_TRUE(card2_.sendFrame(second));
    EXPECT_FALSE(nextOf(acp2_, 8, 13).empty());
    EXPECT_TRUE(eventually([&] { return number("select count(*) from active_pstn_connection") == 1; }));
    EXPECT_EQ(number("select count(*) from wexl_conference"), 1);
}

TEST_F(ConnReportsWire, AVoterReportWithACountPastItsBodyIsRefused)
{
    Bytes m = v2Report({{kWs, kWs1}});
    m[1] = 8;
    out(m).u16(639, 30);  // 641 + 58 * 30 is past the 1221 bytes sent
    ASSERT_TRUE(card2_.sendFrame(m));
    EXPECT_TRUE(quietOf(acp2_, 3, 46));
    EXPECT_FALSE(linked(kWs, kWs1));

    // The same frame with a count that fits is accepted, which shows that the count alone caused
    // the refusal.
    out(m).u16(639, 1);
    ASSERT_TRUE(card2_.sendFrame(m));
    const Bytes table = nextOf(acp2_, 3, 46);
    ASSERT_EQ(table.size(), 10u + 38u);
    expectHeaded(table, 6);
    EXPECT_TRUE(quietOf(acp1_, 3, 46));
}

TEST_F(ConnReportsWire, AnUpdateReportSetsTimeAndUserInModelAndRow)
{
    ASSERT_TRUE(card2_.sendFrame(v2Report({{kWs, kWs1}})));
    // These two messages come from setting up the link. They are read off here so that the 3/32
    // and 3/25 read later belong to the update.
    ASSERT_FALSE(nextOf(acp2_, 3, 32).empty());
    ASSERT_FALSE(nextOf(acp1_, 3, 25).empty());
    // The count is at 44 and one 33-byte entry follows from 46, which gives 79 bytes. The start
    // time's high byte is at 51 and the user at 55.
    Bytes m(46 + 33, 0);
    m[0] = 11;
    m[1] = 23;
    out(m).u16(44, 1);
    out(m).u16(46, kWs);
    out(m).u16(48, kWs1);
    m[51] = 0x61;  // start time 0x61000000
    out(m).text(55, 16, "bob");
    ASSERT_TRUE(card2_.sendFrame(m));
    const Bytes v1 = nextOf(acp1_, 3, 25);
    EXPECT_EQ(v1.size(), 79u);
    expectHeaded(v1, 6);
    const Bytes status = nextOf(acp2_, 3, 28);
    ASSERT_FALSE(status.empty());
    expectHeaded(status, 6);
    const Bytes v2 = nextOf(acp2_, 3, 32);
    EXPECT_EQ(v2.size(), 48u);
    expectHeaded(v2, 6);
    const ResConData& con = res(kWs).connections[ConKey{{htons(kWs1), 0}, 0}];
    EXPECT_EQ(ntohl(con.startTime), 0x61000000u);
    EXPECT_EQ(std::string(con.userId), "bob");

    // An entry naming another card's resource is refused whole.
    out(m).u16(46, kRadio);
    ASSERT_TRUE(card2_.sendFrame(m));
    EXPECT_TRUE(quietOf(acp1_, 3, 25));
}

// --- login tables ---

TEST_F(ConnReportsWire, TwentySevenListableResourcesGiveTablesOfTwentySixAndOne)
{
    CardData& c1 = common_.cardMap[htons(kCard1)];
    // Ids 500 to 522 add 23 resources to card 1's three, so 26 are ready. With kWs, which is down,
    // that makes 27, one more than a table holds.
    for (uint16_t id = 500; id < 523; ++id) resource(id, 0, &c1, "Extra").readyFlag = 1;
    for (uint16_t id : {kRadio, kRadio9, kWs1}) res(id).readyFlag = 1;
    res(kWs).readyFlag = 0;  // a radio reported down
    processor().UpdateAllConTblData(acp1Sock_);
    const Bytes first = nextOf(acp1_, 3, 20);
    const Bytes second = nextOf(acp1_, 3, 20);
    EXPECT_EQ(in(first).u16(8), 26);
    EXPECT_EQ(in(second).u16(8), 1);
    expectHeaded(first, 6);
    ASSERT_EQ(second.size(), 10u + 185u);
    // The one entry in the second table has no links, so everything after its link count at byte
    // 14 must be zero.
    for (size_t i = 15; i < second.size(); ++i) EXPECT_EQ(second[i], 0) << i;
    const Bytes down = nextOf(acp1_, 3, 26);
    ASSERT_EQ(down.size(), 115u + 35u);
    EXPECT_EQ(down[14], 1);
    expectHeaded(down, 6);
}

TEST_F(ConnReportsWire, TheSecondVersionLoginTablesAndTheAdditionsAreHeadedForTheAcp)
{
    ASSERT_TRUE(card2_.sendFrame(v2Report({{kWs, kWs1}})));
    ASSERT_FALSE(nextOf(acp2_, 3, 32).empty());
    ASSERT_FALSE(nextOf(acp1_, 3, 25).empty());

    // The number of links is taken from the model, counting both ends, so the expected sizes
    // follow whichever ends the report stored.
    const size_t links = res(kWs).connections.size() + res(kWs1).connections.size();
    ASSERT_GE(links, 1u);
    std::vector<CONN_TBL_MSG_Ver2Sub0> tables;
    // The vector handed to the first call is what the second one sends from, so the order matters.
    processor().UpdateAllConTblDataVer2(acp2Sock_, tables);
    processor().HandleSendResourceConMessage(tables, acp2Sock_);
    const Bytes status = nextOf(acp2_, 3, 28);
    // The status covers the four resources of both cards, linked or not, whereas the table after
    // it grows with the links.
    ASSERT_EQ(status.size(), 46u + 12u * 4);
    expectHeaded(status, 6);
    const Bytes table = nextOf(acp2_, 3, 20);
    ASSERT_EQ(table.size(), 10u + 38u * links);
    expectHeaded(table, 6);

    processor().UpdateConTblAdditionalData(acp1Sock_);
    const Bytes additions = nextOf(acp1_, 3, 25);
    ASSERT_EQ(additions.size(), 46u + 33u * links);
    expectHeaded(additions, 6);
}

TEST_F(ConnReportsWire, TwoHundredAliasesSendOneFullMessageAndNoPrivilegeNone)
{
    WexlUserDetails user;
    user.setUserName("alice");
    // The user belongs to no group yet, so there is nothing to send, and no empty message may go
    // out either.
    processor().UpdateExtLgclMsg(acp2Sock_, user, 0, 1000, 6);
    EXPECT_TRUE(quietOf(acp2_, 3, 27));  // no privilege on any resource

    // Resources of group 77, whose aliases the user may see.
    for (uint16_t id : {kRadio, kRadio9}) {
        res(id).groups.insert(77);
        res(id).lastModified = 10;
        // A hundred aliases on each of two radios make 200, exactly the count expected in a single
        // message.
        for (int ix = 0; ix < 100; ++ix) res(id).logicalIndexes[static_cast<uint8_t>(ix)] = "alias";
    }
    GroupData group{};
    group.groupId = 77;
    group.priv = 1;
    user.insertUserGroupData(group);
    processor().UpdateExtLgclMsg(acp2Sock_, user, 0, 1000, 6);
    const Bytes m = nextOf(acp2_, 3, 27);
    ASSERT_EQ(m.size(), 4932u);
    EXPECT_EQ(in(m).u16(130), 200);
    expectHeaded(m, 6);
    // With exactly 200 aliases the first message is full and nothing is left over, so an empty
    // second message must not follow.
    EXPECT_TRUE(quietOf(acp2_, 3, 27));
}

}  // namespace
