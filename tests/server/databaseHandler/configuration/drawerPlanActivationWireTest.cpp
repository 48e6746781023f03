// Drawer-plan activation with the server's threads in this process over real
// TCP and the throwaway database: ACPs of both message forms logged in with
// 12/0, gateway cards as plain connections that receive the commands. The
// gateways' reports reach the tracker as their handlers pass them on; the
// phase time-out is shortened where a test waits for it.
#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "liveConnections.h"
#include "liveModel.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Resource and card ids are in host order here and in the plan rows; the live maps and the
// tracker's report calls take them through htons.
constexpr uint16_t kRadio = 101;  // card 70
constexpr uint16_t kDesk = 201;   // card 71
constexpr uint16_t kDesk2 = 202;  // card 70, linked to the radio before the activation
// The results' SQL checks, the alarm text and the generated batch rows spell 41 out, so a change
// here has to be made there too.
constexpr uint32_t kPlan = 41;
// Length in bytes of the 19/3 request and of its reply; that it equals the plan id is a
// coincidence.
constexpr size_t kRequestLen = 41;

// Plays both the operators and the cards. The cards are written straight into the live model, so
// no 5/1 is sent; a test reads the commands from the card sockets and then calls the tracker's
// report methods itself, which lets it decide which end answers, when, or not at all.
class ActivationWire : public WireFixture {
protected:
    void SetUp() override
    {
        // Cleaning before the inserts as well as in TearDown keeps rows left by an aborted run
        // from colliding with the fixed ids.
        WireFixture::SetUp();
        cleanRows();
        exec("insert into wexl_group (group_id, group_name) values (903, 'plan-tests')");
        addUser(651, "ann", "Secret1!", 903);  // user type 1: every plan
        exec("insert into drawer_plan_properties (plan_id, plan_name, last_modify_time) values (" +
             std::to_string(kPlan) + ", 'evening', '2024-05-06 07:08:09')");
        // Read back through the database, because unix_timestamp converts in the session's time
        // zone; a number written here would fit one zone only. Requests have to carry exactly this
        // value.
        modifyTime_ = static_cast<uint32_t>(
            number("select unix_timestamp(last_modify_time) from drawer_plan_properties where plan_id=41"));
    }
    void TearDown() override
    {
        cleanRows();
        WireFixture::TearDown();
    }
    // Empties whole tables, not just this fixture's rows, so it must run against the throwaway
    // database alone.
    void cleanRows()
    {
        removeUsers(650, 659);
        exec("delete from wexl_group where group_id = 903");
        for (const char* t : {"drawer_plan", "drawer_plan_properties", "drawer_plan_activate", "wexl_active_connections",
                              "wexl_connection_history", "wexl_alarms", "wexl_conference", "wexl_conference_history"})
            exec(std::string("delete from ") + t);
    }
    // A connect row names the two ends, a conference row the bridge as source and a member as
    // destination. The disconnect rows written through this helper name the same radio twice.
    void planRow(uint16_t src, uint16_t dst, const char* type, uint32_t plan = kPlan)
    {
        exec("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) values (" + std::to_string(plan) +
             "," + std::to_string(src) + "," + std::to_string(dst) + ",'" + type + "')");
    }
    // Returns once both the login reply and the 3/22 that follows it were read, so neither is
    // still queued when a test starts looking for its own messages.
    Connection login(uint16_t version)
    {
        Connection c = connectClient();
        // A client states its form with 11/24, version at byte 12, ahead of the login. Version 1
        // sends nothing and is served with the first form.
        if (version != 1) {
            Bytes v(116, 0);
            v[0] = 11;
            v[1] = 24;
            v[2] = 6;
            out(v).u16(12, version);
            EXPECT_TRUE(c.sendFrame(v));
        }
        EXPECT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_ACP, "ann", "Secret1!")));
        const Bytes reply = nextOf(c, 12, 0);
        // Without a reply there is no byte 130 to read; nextOf gives an empty buffer then, so the
        // index is guarded.
        if (!reply.empty()) {
            EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
        }
        EXPECT_FALSE(nextOf(c, 3, 22).empty());
        return c;
    }
    // Puts an online card into the model behind a real socket. The caller's connection is replaced
    // by the new one, and the returned reference is the map's own entry.
    CardData& card(uint16_t id, Connection& conn)
    {
        conn = connectClient();
        const int sock = serverSocketOf(conn);
        CardData& data = insertCard(htons(id), common_.cardMap);
        data.onlineStatus = 1;
        data.socket = sock;
        data.connectionId = connectionOf(sock);
        // Both operands are in network order, so on a little-endian host the id is added to the
        // last octet: card 70 ends in 71, card 71 in 72. This holds while 1 + id stays below 256.
        data.cardIp = inet_addr("10.0.0.1") + htonl(id);
        std::snprintf(data.cardName, sizeof(data.cardName), "GU%u", id);
        std::strcpy(data.psapName, "Gainesville");
        data.sessionParams.radioCall = SessionParam{3, 40};
        // The address of the map entry is stored, so the entry must stay in place for as long as
        // the socket is listed here.
        common_.cardsBySocket[sock] = &data;
        processor().insertCardsClientSock(sock);
        return data;
    }
    // Adds an active resource to the given card, in ann's group 903. The result refers to the
    // entry in the map, not to the local record, so links made through it change the live model.
    ResRecExt& resource(uint16_t id, CardData& cardData, uint8_t type)
    {
        ResRecExt rec;
        rec.resId = htons(id);
        rec.activeStatus = 1;
        rec.deviceType = type;
        std::snprintf(rec.resName, sizeof(rec.resName), "res%u", id);
        rec.groups.insert(903);
        rec.logicalIndexes[0] = "main";
        ResourceMap::iterator where;
        insertResource(common_.resourceMap, rec, &cardData, where, nullptr);
        return where->second;
    }
    // A radio on card 70 linked to a desk on the same card, a second desk on card 71.
    void liveModel()
    {
        CardData& c70 = card(70, card70_);
        CardData& c71 = card(71, card71_);
        ResRecExt& radio = resource(kRadio, c70, 0);
        ResRecExt& desk2 = resource(kDesk2, c70, 1);
        resource(kDesk, c71, 1);
        // Each end keeps its own record of the link, hence two calls with the ends swapped. Both
        // ends are on card 70, which is why dropping the link sends that card two 0/0 commands.
        insertConnection(radio, desk2, 0, db_, "ann", 1700000000, 0, 0, 1, 1, 0, 0, 0, 0, 0);
        insertConnection(desk2, radio, 0, db_, "ann", 1700000000, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    }
    // Plan id at 8, user name at 21 and the plan's modify time at 37, whose four bytes end the
    // 41-byte message.
    Bytes request(uint32_t plan = kPlan) const
    {
        Bytes m = header(kRequestLen, 19, 3, 6);
        out(m).u32(8, plan);
        out(m).text(21, 16, "ann");
        out(m).u32(37, modifyTime_);
        return m;
    }
    // Sends the request and returns the signed result in byte 12 of the reply: 0 is accepted, the
    // refusals are negative. A reply too short to hold it gives 99, which no test expects, so
    // silence cannot pass for an answer.
    int8_t activate(Connection& acp, uint32_t plan = kPlan)
    {
        EXPECT_TRUE(acp.sendFrame(request(plan)));
        const Bytes reply = nextOf(acp, 19, 3);
        EXPECT_EQ(reply.size(), kRequestLen);
        return reply.size() > 12 ? static_cast<int8_t>(reply[12]) : 99;
    }
    uint8_t phase()
    {
        uint8_t p = 255;
        common_.drawerPlan.phase(p);
        return p;
    }
    // Polls, because the tracker may still be finishing on a server thread when the last result
    // has already reached the client.
    bool idle()
    {
        return eventually([&] { return phase() == CDrawerPlan::Idle; });
    }

    // Held by the fixture because liveModel() fills them in and returns, while the tests go on
    // reading the cards' commands from them.
    Connection card70_, card71_;
    uint32_t modifyTime_ = 0;
};

// Follows one plan through: the drop commands, the radio's report, the disconnect result, the
// connect commands, a report from each end, the connection result. Every step waits for the one
// before, so the order of reads and reports matters.
TEST_F(ActivationWire, ReportsCloseBothPhasesAndTheFirstFormClientGetsItsResults)
{
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    planRow(kRadio, kDesk, "connect");
    Connection acp = login(1);
    ASSERT_EQ(activate(acp), 0);

    // The radio's link to the second desk is dropped at both ends (one card).
    const Bytes one = nextOf(card70_, 0, 0);
    const Bytes two = nextOf(card70_, 0, 0);
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(two.empty());
    // Sending the commands does not end the phase; it stays open, and the client hears nothing,
    // until the radio's report arrives.
    EXPECT_EQ(phase(), CDrawerPlan::Disconnecting);
    EXPECT_TRUE(quietOf(acp, 19, 13));

    common_.drawerPlan.resDisconReport(htons(kRadio), 0);
    const Bytes discon = nextOf(acp, 19, 13);
    // A first-form result is a 159-byte head with the record count at 155, then 6 bytes a record:
    // kind at +0, source at +1, destination at +3, signed error at +5. One record makes 165.
    ASSERT_EQ(discon.size(), 159u + 6u);
    EXPECT_EQ(in(discon).u32(8), kPlan);
    EXPECT_EQ(in(discon).text(13, 20), "evening");
    EXPECT_EQ(in(discon).u32(155), 1u);
    // The kind byte is 0xFF for a disconnection, 0 for a connection and 1 for a conference member.
    EXPECT_EQ(discon[159], 0xFF);
    EXPECT_EQ(in(discon).u16(160), kRadio);
    EXPECT_EQ(in(discon).u16(162), kRadio);
    EXPECT_EQ(static_cast<int8_t>(discon[164]), 0);

    // Then the connection is made on both cards.
    EXPECT_EQ(nextOf(card70_, 0, 1).size(), 233u);
    EXPECT_EQ(nextOf(card71_, 0, 1).size(), 233u);
    EXPECT_TRUE(eventually([&] { return phase() == CDrawerPlan::Connecting; }));
    // A connection counts as made when both ends have reported it. The radio's report alone leaves
    // the client without a result; the desk's closes the phase.
    common_.drawerPlan.conReport(htons(kRadio), 0, htons(kDesk), 0, 0, 0);
    EXPECT_TRUE(quietOf(acp, 19, 12));
    common_.drawerPlan.conReport(htons(kDesk), 0, htons(kRadio), 0, 0, 0);

    const Bytes con = nextOf(acp, 19, 12);
    ASSERT_EQ(con.size(), 159u + 6u);
    EXPECT_EQ(con[3], 6);  // to the ACP
    EXPECT_EQ(in(con).u32(155), 1u);
    EXPECT_EQ(con[159], 0);
    EXPECT_EQ(in(con).u16(160), kRadio);
    EXPECT_EQ(in(con).u16(162), kDesk);
    EXPECT_EQ(static_cast<int8_t>(con[164]), 0);
    const Bytes alarm = nextOf(acp, 11, 14);
    ASSERT_FALSE(alarm.empty());
    // The alarm row is polled for, since reading the 11/14 message does not prove that the row is
    // already written.
    EXPECT_TRUE(eventually([&] { return alarms(71) == 1; }));
    EXPECT_EQ(alarmText(71), "Drawer plan <evening> with id <41> was activated by user ann");
    EXPECT_TRUE(idle());
    // 651 is the id under which SetUp added ann.
    EXPECT_EQ(number("select last_activate_user from drawer_plan_properties where plan_id=41"), 651);
}

// No report comes in the first phase and one of two in the second, so both phases end through the
// time-out, and each record that lacks a report carries -110.
TEST_F(ActivationWire, SilentCardsTimeOutAndTheSecondFormReportsMissingReports)
{
    // Set before the activation, so that the first phase already runs with the short time-out.
    common_.drawerPlanWatch.setInterval(std::chrono::milliseconds(300));
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    planRow(kRadio, kDesk, "connect");
    Connection acp = login(2);
    ASSERT_EQ(activate(acp), 0);

    const Bytes discon = nextOf(acp, 19, 11);
    // The second form has a 275-byte head with the count at 271 and 20 bytes a record: kind at +0,
    // source at +3, destination at +11, signed error at +19. One record makes 295.
    ASSERT_EQ(discon.size(), 275u + 20u);
    EXPECT_EQ(in(discon).text(13, 16), "ann");
    EXPECT_EQ(in(discon).text(129, 20), "evening");
    EXPECT_EQ(in(discon).u32(271), 1u);
    EXPECT_EQ(discon[275], 0xFF);
    EXPECT_EQ(in(discon).u16(275 + 3), kRadio);
    EXPECT_EQ(in(discon).u16(275 + 11), kRadio);
    EXPECT_EQ(static_cast<int8_t>(discon[275 + 19]), -110);

    // One end reports; the other never does.
    EXPECT_TRUE(eventually([&] { return phase() == CDrawerPlan::Connecting; }));
    // The report must fall inside the connecting phase, hence the wait above it. It names the desk
    // first, yet the result below keeps the plan row's order, radio then desk.
    common_.drawerPlan.conReport(htons(kDesk), 0, htons(kRadio), 0, 0, 0);
    const Bytes con = nextOf(acp, 19, 10);
    ASSERT_EQ(con.size(), 275u + 20u);
    EXPECT_EQ(con[275], 0);
    EXPECT_EQ(in(con).u16(275 + 3), kRadio);
    EXPECT_EQ(in(con).u16(275 + 11), kDesk);
    // One good report is not enough: the radio's end stayed silent, so the whole connection is
    // reported as -110.
    EXPECT_EQ(static_cast<int8_t>(con[275 + 19]), -110);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(eventually([&] { return alarms(71) == 1; }));
}

// The time-out keeps its normal length at first, so that the first activation is surely still
// waiting when the second request comes in and is refused with -111.
TEST_F(ActivationWire, ASecondActivationIsRefusedWhileOneRunsAndAcceptedAfterItsResults)
{
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    Connection acp = login(2);
    ASSERT_EQ(activate(acp), 0);
    EXPECT_EQ(activate(acp), -111);
    // The activating user is on record while the plan is still running, before any result went
    // out.
    EXPECT_EQ(number("select last_activate_user from drawer_plan_properties where plan_id=41"), 651);

    common_.drawerPlan.resDisconReport(htons(kRadio), 0);
    const Bytes discon = nextOf(acp, 19, 11);
    ASSERT_EQ(discon.size(), 275u + 20u);
    EXPECT_EQ(static_cast<int8_t>(discon[275 + 19]), 0);
    // No connections: the phase has nothing to wait for.
    const Bytes con = nextOf(acp, 19, 10);
    // A phase without rows still sends its result, just the 275-byte head with a count of 0.
    ASSERT_EQ(con.size(), 275u);
    EXPECT_EQ(in(con).u32(271), 0u);
    EXPECT_TRUE(idle());

    // The cards never reported the link gone, so the next activation drops
    // it again and, with nothing more heard, times out.
    common_.drawerPlanWatch.setInterval(std::chrono::milliseconds(300));
    ASSERT_EQ(activate(acp), 0);
    EXPECT_FALSE(nextOf(acp, 19, 10).empty());
    EXPECT_TRUE(idle());
}

// The two phase lines of an activation are trace lines of switch 55: written
// with it on, not without it.
TEST_F(ActivationWire, ThePhaseLinesFollowTraceSwitch55)
{
    // Activates the same plan twice on one connection, with the switch off and then on; the wait
    // for idle inside the loop is what lets the second activation be accepted.
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    Connection acp = login(2);
    const int saved = printingArray[55];
    for (const int on : {0, 1}) {
        SCOPED_TRACE(on);
        printingArray[55] = on;
        ASSERT_EQ(activate(acp), 0);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Both lines are due after the disconnect phase closes, so the capture starts between the
        // accepted activation and this report.
        common_.drawerPlan.resDisconReport(htons(kRadio), 0);
        // Waiting for both results and for idle gives the server's threads time to write their
        // lines before the captured text is taken.
        const bool both = !nextOf(acp, 19, 11).empty() && !nextOf(acp, 19, 10).empty() && idle();
        const std::string log = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        // Checked after the capture has ended, because ASSERT leaves the test at once and would
        // otherwise leave stdout and stderr captured.
        ASSERT_TRUE(both);
        for (const char* line : {"DRAWER PLAN status = STATUS_WAIT_CON, clientData.ACPMsgVer.version=(2)",
                                 "DRAWER PLAN status = STATUS_AFTER_CON, clientData.ACPMsgVer.version=(2)"})
            EXPECT_EQ(log.find(line) != std::string::npos, on == 1) << line;
    }
    // The switch array is global to the process, so its value is put back for the tests that
    // follow.
    printingArray[55] = saved;
}

// With no thread to time the phase, nothing could end it if the cards stay silent. The tracker
// therefore closes each phase at once with -110, and the plan still runs through to idle.
TEST_F(ActivationWire, APhaseWhoseTimeOutCannotStartEndsAtOnce)
{
    // Stands in for thread creation and throws what std::thread throws when the system has no
    // thread to give.
    common_.drawerPlanWatch.setStarter(
        [](std::function<void()>) -> std::thread { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    planRow(kRadio, kDesk, "connect");
    Connection acp = login(1);
    ASSERT_EQ(activate(acp), 0);
    const Bytes discon = nextOf(acp, 19, 13);
    ASSERT_EQ(discon.size(), 165u);
    EXPECT_EQ(static_cast<int8_t>(discon[164]), -110);
    const Bytes con = nextOf(acp, 19, 12);
    ASSERT_EQ(con.size(), 165u);
    EXPECT_EQ(static_cast<int8_t>(con[164]), -110);
    EXPECT_TRUE(idle());
    // And the next one is accepted.
    EXPECT_EQ(activate(acp), 0);
    // The starter still throws, so this activation too ends by itself, without a card's report.
    EXPECT_FALSE(nextOf(acp, 19, 12).empty());
    EXPECT_TRUE(idle());
}

// Neither a stale modify time (-20) nor a plan without rows (-106) may start a phase or send a
// card a command.
TEST_F(ActivationWire, RefusedRequestsLeaveTheTrackerIdle)
{
    liveModel();
    planRow(kRadio, kDesk, "connect");
    Connection acp = login(1);
    Bytes stale = request();
    // One second off is enough to be refused: the client's copy of the plan must be the stored
    // one.
    out(stale).u32(37, modifyTime_ + 1);
    ASSERT_TRUE(acp.sendFrame(stale));
    const Bytes reply = nextOf(acp, 19, 3);
    ASSERT_EQ(reply.size(), kRequestLen);
    EXPECT_EQ(static_cast<int8_t>(reply[12]), -20);
    EXPECT_EQ(phase(), CDrawerPlan::Idle);
    EXPECT_EQ(activate(acp, 99), -106);
    EXPECT_EQ(phase(), CDrawerPlan::Idle);
    EXPECT_TRUE(quietOf(card70_, 0, 1));
}

// Seventeen members are planned for bridge 100 and two for bridge 999, which is not in the live
// model. The result has to account for all nineteen rows, including those that never got into a
// conference.
TEST_F(ActivationWire, APlansConferenceTakesFifteenMembersAndAnUnknownBridgeReportsItsMembers)
{
    // Members 315 and 316 are never reported, so the phase can end only by time-out; 1.5 seconds
    // leaves room for the thirty reports sent before that.
    common_.drawerPlanWatch.setInterval(std::chrono::milliseconds(1500));
    CardData& bridgeCard = card(70, card70_);
    CardData& memberCard = card(71, card71_);
    resource(100, bridgeCard, 1);
    for (uint16_t id = 301; id <= 317; ++id) {
        resource(id, memberCard, 0);
        planRow(100, id, "conference");
    }
    planRow(999, 301, "conference");
    planRow(999, 302, "conference");
    Connection acp = login(1);
    ASSERT_EQ(activate(acp), 0);

    const Bytes create = nextOf(card70_, 1, 1);
    ASSERT_EQ(create.size(), 1562u);
    EXPECT_EQ(in(create).u16(8), 100);
    EXPECT_EQ(in(create).text(79, 20), "drawerplan_100");
    EXPECT_EQ(create[100], 15);
    // Member records are 74 bytes apart from byte 101. Index 13 holds 301 + 13 = 314, the last one
    // in sequence.
    EXPECT_EQ(in(create).u16(101 + 13 * 74), 314);
    EXPECT_EQ(in(create).u16(101 + 14 * 74), 317);  // the last member named takes the 15th place
    EXPECT_FALSE(nextOf(acp, 1, 5).empty());
    std::vector<uint16_t> created;
    for (uint16_t id = 301; id <= 314; ++id) created.push_back(id);
    created.push_back(317);
    for (uint16_t id : created) {
        // Each of the fifteen members is reported from both ends, as a one-to-one connection is.
        common_.drawerPlan.conReport(htons(100), 0, htons(id), 0, 1, 0);
        common_.drawerPlan.conReport(htons(id), 0, htons(100), 0, 1, 0);
    }

    const Bytes con = nextOf(acp, 19, 12);
    // 17 + 2 = 19 records of 6 bytes after the head, 273 bytes in all.
    ASSERT_EQ(con.size(), 159u + 19u * 6u);
    for (size_t i = 0; i < 19; ++i) {
        const size_t at = 159 + 6 * i;
        const uint16_t src = in(con).u16(at + 1);
        const uint16_t dst = in(con).u16(at + 3);
        const int8_t error = static_cast<int8_t>(con[at + 5]);
        EXPECT_EQ(con[at], 1) << dst;
        // The unknown bridge fails both its rows with -3. 315 and 316 lost their place to 317, so
        // nobody reports them and they time out with -110; the other fifteen succeed.
        if (src == 999)
            EXPECT_EQ(error, -3) << dst;
        else if (dst == 315 || dst == 316)
            EXPECT_EQ(error, -110) << dst;
        else
            EXPECT_EQ(error, 0) << dst;
    }
    EXPECT_TRUE(idle());
    EXPECT_TRUE(eventually([&] { return number("select count(*) from wexl_conference where bridge_id=100") == 1; }));
}

// Results are bound to the client that activated, not to its socket number, which the system may
// hand out again after a close.
TEST_F(ActivationWire, NoResultsGoToAConnectionThatReplacedTheActivatingClient)
{
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    Connection acp = login(1);
    ASSERT_EQ(activate(acp), 0);
    const int old = serverSocketOf(acp);
    acp.close();
    // The new login waits until the server has dropped the old client, so that the descriptor can
    // be free for reuse. The map is changed by server threads, hence the lock.
    ASSERT_TRUE(eventually([&] {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap.count(old) == 0;
    }));
    // A new client, likely on the same descriptor, never hears of the plan.
    Connection next = login(1);
    common_.drawerPlan.resDisconReport(htons(kRadio), 0);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(quietOf(next, 19, 13));
    EXPECT_TRUE(quietOf(next, 19, 12));
    // The plan finishes and raises its alarm although nobody is left to receive its results.
    EXPECT_TRUE(eventually([&] { return alarms(71) == 1; }));
}

// The plan's results are the activating login's: a logout and a new login,
// or a second login over the session, on the same connection get none.
class ActivationLoginEnds : public ActivationWire, public ::testing::WithParamInterface<bool> {};

// Here the socket stays the same and only the login changes, so the tracker cannot tell the
// clients apart by connection alone.
TEST_P(ActivationLoginEnds, NoResultsGoToTheNextLoginOnTheActivatingConnection)
{
    const bool logoutFirst = GetParam();
    liveModel();
    planRow(kRadio, kRadio, "disconnect");
    Connection acp = login(1);
    ASSERT_EQ(activate(acp), 0);
    if (logoutFirst) {
        Bytes logout = header(44, 12, 1, 6);
        std::memcpy(logout.data() + 8, "ann", 3);
        ASSERT_TRUE(acp.sendFrame(logout));
    }
    ASSERT_TRUE(acp.sendFrame(protoclient::login(MSG_PEER_ACP, "ann", "Secret1!")));
    const Bytes reply = nextOf(acp, 12, 0);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
    // Reading the 3/22 makes sure the new login is in place before the report closes the phase;
    // otherwise the quiet checks could pass for the wrong reason.
    EXPECT_FALSE(nextOf(acp, 3, 22).empty());
    common_.drawerPlan.resDisconReport(htons(kRadio), 0);
    EXPECT_TRUE(idle());
    EXPECT_TRUE(quietOf(acp, 19, 13));
    EXPECT_TRUE(quietOf(acp, 19, 12));
    // The plan ran all the same.
    EXPECT_TRUE(eventually([&] { return alarms(71) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Ends, ActivationLoginEnds, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "logout_then_login" : "second_login");
                         });

// Results in batches: the first form carries 750 records a message, the
// second 200; unknown resources answer -3 without waiting for anything.
struct BatchCase {
    const char* name;
    uint16_t version;
    const char* rowType;
    int rows;
    // The expected results in order of arrival. The id may differ within one case: in the second
    // form's disconnections the full batches come as 13 and the last one as 11.
    std::vector<std::pair<uint8_t, size_t>> messages;  // (id, bytes)
};

class ActivationBatches : public ActivationWire, public ::testing::WithParamInterface<BatchCase> {};

// The live model is left without resources, so every generated row is unknown and the batches come
// without any card taking part.
TEST_P(ActivationBatches, ResultsComeInBatchesOfTheClientsForm)
{
    const BatchCase& c = GetParam();
    common_.drawerPlanWatch.setInterval(std::chrono::milliseconds(300));
    // The query below recurses once for each row, up to 1600 times, so the session's limit is
    // raised first.
    exec("set session max_recursive_iterations = 5000");
    exec(std::string("insert into drawer_plan (plan_id, src_res, dest_res, connection_type) with recursive n(i) as "
                     "(select 1 union all select i+1 from n where i < ") +
         std::to_string(c.rows) + ") select 41, 1000+i, 5000+i, '" + c.rowType + "' from n");
    Connection acp = login(c.version);
    ASSERT_EQ(activate(acp), 0);
    const uint8_t group = 19;
    std::vector<Bytes> got;
    while (got.size() < c.messages.size()) {
        Bytes m = nextOfGroup(acp, group);
        ASSERT_FALSE(m.empty()) << "message " << got.size();
        if (m[1] == 3) continue;
        // An empty result of the other kind comes between; skip it.
        const bool connections = m[1] == 10 || m[1] == 12;
        if (connections != (std::string(c.rowType) == "connect")) continue;
        got.push_back(m);
    }
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i][1], c.messages[i].first) << i;
        EXPECT_EQ(got[i].size(), c.messages[i].second) << i;
    }
    const Bytes& last = got.back();
    const size_t recordLen = c.version == 1 ? 6 : 20;
    // The last byte of the first record: 159 + 5 = 164 in the first form, 275 + 19 = 294 in the
    // second.
    const size_t errorAt = (c.version == 1 ? 159 : 275) + recordLen - 1;
    EXPECT_EQ(static_cast<int8_t>(last[errorAt]), -3);
    EXPECT_TRUE(idle());
}

// 1600 rows split into 750, 750 and 100: 159 + 750 * 6 = 4659 bytes twice, then 159 + 600 = 759.
// 450 rows split into 200, 200 and 50: 275 + 200 * 20 = 4275 twice, then 275 + 1000 = 1275.
INSTANTIATE_TEST_SUITE_P(
    Forms, ActivationBatches,
    ::testing::Values(BatchCase{"connections_first_form", 1, "connect", 1600, {{12, 4659}, {12, 4659}, {12, 759}}},
                      BatchCase{"disconnections_second_form", 2, "disconnect", 450,
                                {{13, 4275}, {13, 4275}, {11, 1275}}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace
