// Connect commands, PSTN calls, phone-to-radio links and radio patch notices
// with the server's threads in this process over real TCP and the throwaway
// database: an ACP, a dispatch position and two gateway cards connected as
// they are in the field, each with the kind the server recorded for it.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "liveModel.h"
#include "msgPhToRadio.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Ids are in host order here. Keys of cardMap and resourceMap are in network order, so lookups in
// the live model wrap these in htons(), while the message builders take them as they are.
constexpr uint16_t kCard1 = 31;
constexpr uint16_t kCard2 = 32;
constexpr uint16_t kRadio = 101;       // on card 1, type 0
constexpr uint16_t kRadio9 = 102;      // on card 1, type 9
constexpr uint16_t kWs = 201;          // on card 2
constexpr uint16_t kWs2 = 202;         // on card 1
constexpr uint16_t kOrphan = 301;      // on card 3, which has no socket
constexpr uint16_t kCard3 = 33;

// The tests drive the real server over sockets and also read or change its shared state through
// common_. Activity tables are emptied before and after each test, because many checks compare
// exact row and alarm counts.
class ConnectWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        clearActivity();

        // Each client end is paired with the server's own descriptor for the same connection. That
        // descriptor, not the client's, is the key in clientMap and the socket stored in a card.
        acp_ = connectClient();
        acpSock_ = serverSocketOf(acp_);
        card1_ = connectClient();
        card1Sock_ = serverSocketOf(card1_);
        card2_ = connectClient();
        card2Sock_ = serverSocketOf(card2_);
        da_ = connectClient();
        daSock_ = serverSocketOf(da_);
        // Kind 6 marks the ACP session and kind 0 the dispatch position. Both start as alice, and
        // tests call setClient again when they need another user or message version.
        setClient(acpSock_, 6, "alice");
        setClient(daSock_, 0, "alice");
        // No login is played out here, so the ACP's socket has to be put into this set by hand.
        common_.acpClientSockets.insert(acpSock_);

        CardData& c1 = card(kCard1, card1Sock_, "North GU", "Psap One");
        // The cards' radio parameters (3, 40) differ on purpose from the system's intercom
        // parameters (5, 60) set below. Bytes 181 and 182 of a command then show which source the
        // server used.
        c1.sessionParams.radioCall = SessionParam{3, 40};
        CardData& c2 = card(kCard2, card2Sock_, "South GU", "Psap Two");
        c2.sessionParams.radioCall = SessionParam{3, 40};
        // Card 3 is online but never gets a socket, so a connect to its desk 301 must fail with -9
        // and not as an unknown resource.
        CardData& c3 = insertCard(htons(kCard3), common_.cardMap);
        c3.onlineStatus = 1;
        common_.systemParameters.defaultSessionParam.intercomCall = SessionParam{5, 60};

        ResRecExt& radio = resource(kRadio, 0, &c1, "Fire Radio");
        // Three different values, so that a swap among bytes 83, 84 and 85 of the connect command
        // would show up.
        radio.radioType = 7;
        radio.radioInterface = 8;
        radio.pttMode = 9;
        // Group 901 is the one the test users are created in. Desk 301 is left without a group.
        radio.groups.insert(901);
        resource(kRadio9, 9, &c1, "Voter Radio").groups.insert(901);
        resource(kWs, 1, &c2, "Desk South").groups.insert(901);
        resource(kWs2, 1, &c1, "Desk North").groups.insert(901);
        resource(kOrphan, 1, &c3, "Desk Far");
        common_.resourceMap[htons(kRadio)].logicalIndexes[0] = "";
        // The radio knows the logical indexes 0 and 2 only. A request with index 2 passes and
        // yields the name Channel B in alarms, while index 5 is refused with -3.
        common_.resourceMap[htons(kRadio)].logicalIndexes[2] = "Channel B";
        common_.resourceMap[htons(kWs)].logicalIndexes[0] = "";
        common_.resourceMap[htons(kWs2)].logicalIndexes[0] = "";
    }
    void TearDown() override
    {
        clearActivity();
        // Users go before the group they belong to. The range covers the fixed id 651 of addUser
        // and the ids 652 and 653 that one test inserts itself.
        removeUsers(651, 653);
        exec("delete from wexl_group where group_id = 901");
        exec("delete from radio_details where res_id = " + std::to_string(kRadio));
        WireFixture::TearDown();
    }
    // Runs at both ends of a test, so neither rows left by an earlier run nor rows of this test
    // can distort a count.
    void clearActivity()
    {
        for (const char* t : {"wexl_active_connections", "wexl_connection_history", "active_pstn_connection",
                              "pstn_connection_hist", "pstn_to_radio_connection", "pstn_to_radio_connection_history",
                              "wexl_alarms"})
            exec(std::string("delete from ") + t);
    }
    // Writes the session record that a login would otherwise leave for this socket. Calling it
    // again overwrites the record, which is how tests move the ACP from version 1 to 2 (long
    // connect with logical indexes) or to 4 (phone-to-radio list).
    void setClient(int sock, uint8_t kind, const std::string& user, uint16_t acpVersion = 1)
    {
        // The server's threads use the same map while the test runs, so the entry is changed under
        // the map's lock.
        CTimedLockGuard guard(common_.clientMapLock);
        ClientData& c = common_.clientMap[sock];
        c.loginKind = kind;
        c.connectedUser.setUserData(user, 501, 0);
        c.ACPMsgVer.version = acpVersion;
        c.ReportMsgVer.version = 2;
    }
    // A card of the fixture with its own address and PSAP.
    CardData& card(uint16_t id, int sock, const char* name, const char* psap)
    {
        CardData& c = WireFixture::card(id, sock, name);
        // Both terms are in network order, so the id is added to the last byte of the address: for
        // card 31 the last byte becomes 1 + 31 = 32. This gives each card of the fixture a
        // different address.
        c.cardIp = inet_addr("10.0.0.1") + htonl(id);
        std::strcpy(c.psapName, psap);
        return c;
    }
    void addUser(const std::string& name, const std::string& password)
    {
        // The group must exist before the user is put into it. Group 901 and user id 651 are
        // fixed, so a test calls this once; one that needs two users inserts them itself.
        exec("insert into wexl_group (group_id, group_name) values (901, 'connect-tests')");
        WireFixture::addUser(651, name, password, 901);
    }
    // The short ACP request: 19 bytes, or 67 with logical indexes.
    static Bytes acpConnect(uint16_t source, uint16_t dest, size_t length = 19, uint8_t srcIx = 0, uint8_t dstIx = 0)
    {
        // Bytes 0 and 1 are the message's group and id, byte 2 is the sender's kind and the two
        // resource ids stand at 8 and 10. All other bytes stay zero.
        Bytes m(length, 0);
        m[0] = 0;
        m[1] = 1;
        m[2] = 6;
        m[3] = 1;
        out(m).u16(8, source);
        out(m).u16(10, dest);
        // The 19-byte form ends before bytes 35 and 36, so the index arguments take effect only in
        // the long form. With length 67 and srcIx 2, byte 35 becomes 2.
        if (length > 36) {
            m[35] = srcIx;
            m[36] = dstIx;
        }
        return m;
    }
    // The full command of a dispatch position.
    static Bytes daConnect(uint16_t initiator, uint16_t recipient, uint8_t serverFlag)
    {
        // The user is always alice here; a test that wants another name overwrites bytes 185 to
        // 200. With serverFlag 0 the requester is answered on success too, with 1 it hears only of
        // a refusal.
        return protoclient::connectCommand(1, initiator, recipient, "alice", serverFlag);
    }
    std::string alarmText(int code)
    {
        // Returns the newest alarm of this type. The alarm id breaks the tie when two alarms carry
        // the same time, which is likely in a quick test.
        return text("select alarm_description from wexl_alarms where alarm_type=" + std::to_string(code) +
                    " order by alarm_time desc, alarm_id desc limit 1");
    }

    Connection acp_, card1_, card2_, da_;
    // Server-side descriptors of the four connections above, -1 until SetUp has filled them.
    int acpSock_ = -1, card1Sock_ = -1, card2Sock_ = -1, daSock_ = -1;
};

// --- connect commands ---

TEST_F(ConnectWire, ARadioToWorkstationCommandReachesBothCardsWithTheirOwnTarget)
{
    // The ACP sends 19 bytes and the cards get the full 233-byte command, so the names, radio
    // settings and session parameters checked below are filled in by the server from its live
    // model.
    ASSERT_TRUE(acp_.sendFrame(acpConnect(kRadio, kWs)));
    const Bytes one = next(card1_);
    const Bytes two = next(card2_);
    ASSERT_EQ(one.size(), 233u);
    ASSERT_EQ(two.size(), 233u);
    EXPECT_EQ(in(one).u16(8), kRadio);
    EXPECT_EQ(in(two).u16(8), kWs);
    // The two commands may differ only in bytes 8 and 9, the resource of the receiving card.
    // Everything else describes the same connection and must match byte for byte.
    for (size_t i = 0; i < 233; ++i) {
        if (i == 8 || i == 9) continue;
        EXPECT_EQ(one[i], two[i]) << "byte " << i;
    }
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(one[1], 1);
    EXPECT_EQ(one[2], 1);
    EXPECT_EQ(one[3], 0);
    EXPECT_EQ(one[10], 1);
    EXPECT_EQ(in(one).u16(11), kRadio);
    EXPECT_EQ(one[13], 1);  // radio initiator
    EXPECT_EQ(in(one).text(14, 20), "Fire Radio");
    EXPECT_EQ(in(one).text(34, 20), "Psap One");
    EXPECT_EQ(in(one).text(54, 24), "North GU");
    EXPECT_EQ(one[82], 0);
    EXPECT_EQ(one[83], 7);
    EXPECT_EQ(one[84], 8);
    EXPECT_EQ(one[85], 9);
    EXPECT_EQ(in(one).u16(95), kWs);
    EXPECT_EQ(one[97], 2);  // workstation recipient of a radio
    EXPECT_EQ(in(one).text(98, 20), "Desk South");
    EXPECT_EQ(one[166], 1);
    EXPECT_EQ(one[179], 1);
    // One radio end is enough to select the radio call parameters of the card, here 3 and 40,
    // although the other end is a workstation.
    EXPECT_EQ(one[181], 3);
    EXPECT_EQ(one[182], 40);
    // The same byte carries the negative result code when a full command is refused and sent back,
    // so zero here means no error.
    EXPECT_EQ(static_cast<int8_t>(one[184]), 0);
    EXPECT_EQ(in(one).text(185, 16), "alice");
    EXPECT_EQ(one[204], 1);
    EXPECT_EQ(one[205], 1);
    EXPECT_NE(in(one).u16(206), 0);
    // An ACP is not told about success. It gets an answer only when its request is refused.
    EXPECT_TRUE(quiet(acp_));
    // A radio connect waits for the cards' reports.
    EXPECT_TRUE(onHandler([&] { return common_.resourceMap.at(htons(kRadio)).connections.empty(); }));
}

TEST_F(ConnectWire, TwoWorkstationsAreLinkedBeforeAnyCardReport)
{
    ASSERT_TRUE(acp_.sendFrame(acpConnect(kWs2, kWs)));
    const Bytes one = next(card1_);
    const Bytes two = next(card2_);
    ASSERT_EQ(one.size(), 233u);
    ASSERT_EQ(two.size(), 233u);
    // With a workstation at both ends the system-wide intercom parameters apply, not the radio
    // call values of the cards.
    EXPECT_EQ(one[181], 5);  // the system's intercom parameters
    EXPECT_EQ(one[182], 60);
    EXPECT_EQ(one[13], 2);
    EXPECT_EQ(one[97], 2);
    // The link is kept at both ends, each entry keyed by the other end's id in network order.
    // Checking both catches a link that was entered on one side only.
    EXPECT_EQ(onHandler([&] { return common_.resourceMap.at(htons(kWs2)).connections.count(ConKey{{htons(kWs), 0}, 0}); }), 1u);
    EXPECT_EQ(onHandler([&] { return common_.resourceMap.at(htons(kWs)).connections.count(ConKey{{htons(kWs2), 0}, 0}); }), 1u);
    EXPECT_GE(number("select count(*) from wexl_active_connections"), 1);
    EXPECT_TRUE(quiet(acp_));
}

// One refused or silent request. The setup word picks a change to the live model, or to the
// request's flag, that is made just before sending; sourceIndex matters only for requests from the
// ACP.
struct RefusalCase {
    const char* name;
    bool fromDispatcher;
    uint16_t source;
    uint16_t dest;
    uint8_t sourceIndex;
    const char* setup;  // "inactive", "flagClear", "" or "serverFlag0"
    // Signed, since the answer carries the code in one byte: -125 travels as 131 and is cast back
    // before the comparison.
    int8_t result;
    bool commandSent;
    // GoogleTest uses this to print the parameter when a case fails; the name is more useful than
    // the raw bytes of the struct.
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};
class ConnectRefusals : public ConnectWire, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ConnectRefusals, AnswerTheirCodeAndSendNothing)
{
    const RefusalCase& k = GetParam();
    const std::string setup = k.setup;
    if (setup == "inactive") common_.resourceMap[htons(kWs)].activeStatus = 0;
    if (setup == "flagClear") common_.resourceMap[htons(kRadio)].connectivityFlags = 0;
    if (setup == "flag9Clear") common_.resourceMap[htons(kRadio9)].connectivityFlags = 0;
    Connection& requester = k.fromDispatcher ? da_ : acp_;
    // Version 2 is needed because the ACP cases send the 67-byte form with logical indexes, while
    // SetUp leaves the session at version 1.
    if (!k.fromDispatcher) setClient(acpSock_, 6, "alice", 2);
    const Bytes request = k.fromDispatcher ? daConnect(k.source, k.dest, setup == "serverFlag0" ? 0 : 1)
                                           : acpConnect(k.source, k.dest, 67, k.sourceIndex, 0);
    ASSERT_TRUE(requester.sendFrame(request));
    // Card 1 alone is read, which suffices because the cases that send a command all start at the
    // radio on card 1.
    if (k.commandSent) {
        EXPECT_EQ(next(card1_).size(), 233u);
    }
    // A dispatcher that set the server flag and succeeded gets no answer, so waiting for one below
    // would fail.
    if (k.fromDispatcher && setup != "serverFlag0" && k.result == 0) {
        EXPECT_TRUE(quiet(requester));
        return;
    }
    // The answer is the request sent back at its own length with the code filled in: byte 184 of
    // the full command, byte 18 of the ACP's form. Byte 3 then names the receiver's kind, 6 for
    // the ACP and 0 for the dispatcher.
    const Bytes answer = nextOf(requester, 0, 1);
    ASSERT_EQ(answer.size(), request.size());
    EXPECT_EQ(static_cast<int8_t>(answer[k.fromDispatcher ? 184 : 18]), k.result);
    EXPECT_EQ(answer[2], 1);
    EXPECT_EQ(answer[3], k.fromDispatcher ? 0 : 6);
    if (!k.commandSent) {
        EXPECT_TRUE(quiet(card1_));
        EXPECT_TRUE(quiet(card2_));
    }
}

// Radio 101 has no index 5, desk 301 sits on the card without a socket, and 999 is no resource at
// all. The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Codes, ConnectRefusals,
    ::testing::Values(RefusalCase{"inactiveResource", false, kRadio, kWs, 0, "inactive", -3, false},
                      RefusalCase{"unknownLogicalIndex", false, kRadio, kWs, 5, "", -3, false},
                      RefusalCase{"cardWithoutSocket", false, kRadio, kOrphan, 0, "", -9, false},
                      RefusalCase{"radioRefusesWorkstation", false, kWs, kRadio, 0, "flagClear", -125, false},
                      RefusalCase{"dispatcherUnknownResource", true, kRadio, 999, 0, "", -3, false},
                      RefusalCase{"dispatcherAsksForTheAnswer", true, kRadio, kRadio9, 0, "serverFlag0", 0, true},
                      RefusalCase{"dispatcherConnectsSilently", true, kRadio, kWs, 0, "", 0, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(ConnectWire, ATypeNineRadioSkipsTheWorkstationFlagAndAKnownIndexPasses)
{
    // The same cleared flags make the type 0 radio refuse a workstation with -125. For type 9 the
    // command must go out to both cards regardless.
    common_.resourceMap[htons(kRadio9)].connectivityFlags = 0;
    ASSERT_TRUE(acp_.sendFrame(acpConnect(kWs, kRadio9)));
    EXPECT_EQ(next(card1_).size(), 233u);
    EXPECT_EQ(next(card2_).size(), 233u);
    EXPECT_TRUE(quiet(acp_));

    setClient(acpSock_, 6, "alice", 2);
    ASSERT_TRUE(acp_.sendFrame(acpConnect(kRadio, kWs, 67, 2, 0)));
    const Bytes one = next(card1_);
    ASSERT_EQ(one.size(), 233u);
    // The source index from byte 35 of the request must arrive in byte 89 of the command.
    EXPECT_EQ(one[89], 2);
    EXPECT_TRUE(quiet(acp_));
}

TEST_F(ConnectWire, AConnectTakesItsFormAndItsUserFromTheSessionNotFromTheMessage)
{
    exec("insert into wexl_group (group_id, group_name) values (901, 'connect-tests')");
    // The qualified call is needed because this fixture's own addUser hides the base one, and that
    // one would use id 651 for both users.
    WireFixture::addUser(652, "dora", "Secret1!", 901);
    WireFixture::addUser(653, "mallory", "Secret1!", 901);
    setClient(daSock_, 0, "dora");

    // The short form with the ACP's source byte, from a dispatcher: not the ACP's form.
    const uint64_t before = framesTaken();
    ASSERT_TRUE(da_.sendFrame(acpConnect(kWs2, kWs)));
    // Waits until the server has taken the frame. Without this, silent cards could simply mean
    // that the request had not been read yet.
    ASSERT_TRUE(tookFrames(before));
    EXPECT_TRUE(quiet(card1_));
    EXPECT_TRUE(quiet(card2_));
    EXPECT_TRUE(onHandler([&] { return common_.resourceMap.at(htons(kWs2)).connections.empty(); }));

    // The full command naming another user: the session's user acts.
    Bytes command = daConnect(kWs2, kWs, 1);
    // The name field is cleared first so that nothing of the earlier name can remain behind the
    // new one.
    std::fill(command.begin() + 185, command.begin() + 201, 0);
    out(command).text(185, 16, "mallory");
    ASSERT_TRUE(da_.sendFrame(command));
    for (Connection* c : {&card1_, &card2_}) {
        const Bytes sent = next(*c);
        ASSERT_EQ(sent.size(), 233u);
        EXPECT_EQ(in(sent).text(185, 16), "dora");
    }
    // The row may appear after the cards have their commands. Without this wait the next check,
    // which expects zero foreign rows, would also pass on an empty table. The expected id 652 is
    // dora's in the database, not the 501 that setClient stores.
    ASSERT_TRUE(eventually([&] { return number("select count(*) from wexl_active_connections") >= 1; }));
    EXPECT_EQ(number("select count(*) from wexl_active_connections where user_id <> 652"), 0);
}

// --- live-model queries ---

TEST_F(ConnectWire, ARadioDispatchLinkCountsOnceFromTheLowerIdAndOnlyToAnActiveRadio)
{
    // A link between two radios is seen from both ends, so counting it from the lower id avoids
    // doubles: 101 to 102 counts, 102 to 101 does not. A workstation peer or an inactive radio
    // does not count either.
    struct Case {
        uint16_t own;
        uint16_t peer;
        bool inactivePeer;
        bool expected;
    } cases[] = {{kRadio, kRadio9, false, true},
                 {kRadio9, kRadio, false, false},
                 {kRadio, kWs2, false, false},
                 {kRadio, kRadio9, true, false}};
    for (const Case& c : cases) {
        // Set in each round, so that the inactive state of one case cannot carry over into
        // another.
        common_.resourceMap[htons(kRadio9)].activeStatus = c.inactivePeer ? 0 : 1;
        ResRecExt& own = common_.resourceMap[htons(c.own)];
        own.connections.clear();
        // The fresh entry has no peer filled in by the test. The call must set it to the peer's
        // record even when its result is false, as the last check in the loop requires.
        own.connections[ConKey{{htons(c.peer), 0}, 0}] = ResConData{};
        auto& entry = *own.connections.begin();
        EXPECT_EQ(processor().IsRadioDispatchConnection(htons(c.own), entry), c.expected)
            << c.own << " to " << c.peer;
        EXPECT_EQ(entry.second.peer, &common_.resourceMap[htons(c.peer)]) << "the peer is kept";
    }
}

TEST_F(ConnectWire, ThePlansDisconnectionsAreCheckedAgainstTheLiveModel)
{
    // Taking card 3 offline is what gives desk 301 its error 247 further down.
    common_.cardMap[htons(kCard3)].onlineStatus = 0;
    ResRecExt& radio = common_.resourceMap[htons(kRadio)];
    radio.connections[ConKey{{htons(kWs), 0}, 0}] = ResConData{};
    radio.connections[ConKey{{htons(kWs2), 0}, 0}] = ResConData{};
    // Same peer as the entry above but a different last key field, so it is a link of its own and
    // the radio has three in total.
    radio.connections[ConKey{{htons(kWs2), 0}, 2}] = ResConData{};
    CDrawerPlan& plan = common_.drawerPlan;
    // The plan belongs to the shared state, so it is emptied before use and again at the end.
    plan.initData();
    ASSERT_TRUE(plan.addDisconnection(htons(kRadio), 0, 1));
    ASSERT_TRUE(plan.addDisconnection(htons(999), 0, 4));
    ASSERT_TRUE(plan.addDisconnection(htons(kOrphan), 0, 5));
    EXPECT_EQ(processor().getResourcesConnections(), 3);

    std::map<uint16_t, std::pair<uint16_t, uint8_t>> seen;
    int32_t total = 0;
    ASSERT_TRUE(plan.checkDisconnections(
        [&seen](const CDrawerPlan::ResEnd& end, DisconStatus& status) {
            // Results are copied out under host-order ids, since the plan reports the ids in
            // network order as they were added.
            seen[ntohs(end.first)] = {status.count, status.error};
            return false;
        },
        total));
    EXPECT_EQ(seen[kRadio], std::make_pair(uint16_t{3}, uint8_t{0}));
    // The error is an unsigned byte here: 253 is -3, the code for an unknown resource, and 247 is
    // -9, the code for a card that cannot be reached.
    EXPECT_EQ(seen[999].second, 253);
    EXPECT_EQ(seen[kOrphan].second, 247);
    plan.initData();
}

// --- 0/21 ---

Bytes shortConnect(const std::string& user, const std::string& password, const std::vector<uint16_t>& ids)
{
    // Credentials travel in the message itself, at bytes 15 and 31, and the entry count at 47.
    // Byte 90 is where the answer carries its result.
    Bytes m(192, 0);
    m[1] = 21;
    m[2] = 0;
    m[3] = 1;
    out(m).text(15, 16, user);
    out(m).text(31, 16, password);
    out(m).u16(47, static_cast<uint16_t>(ids.size()));
    // Entries are eight bytes apart from byte 49 and must end before byte 90, so five fit: the
    // fifth starts at 81, a sixth would start at 89. The count above still gives the full size of
    // the list, which lets a test claim more than was written.
    for (size_t k = 0; k < ids.size() && 49 + 8 * k + 2 < 90; ++k) out(m).u16(49 + 8 * k, ids[k]);
    return m;
}

// True when the answer's password field (bytes 31 to 46) is all zero.
bool noPassword(const Bytes& answer)
{
    // The size is tested first so that a short or empty answer yields false and is not read past
    // its end.
    return answer.size() >= 47 && std::all_of(answer.begin() + 31, answer.begin() + 47, [](uint8_t b) { return b == 0; });
}

TEST_F(ConnectWire, ShortConnectChecksTheCredentialsAndConnectsEachGoodPairOnce)
{
    addUser("shorty", "Secret1!");
    ASSERT_TRUE(da_.sendFrame(shortConnect("shorty", "Wrong1!!", {kWs2, kWs})));
    Bytes answer = nextOf(da_, 0, 21);
    ASSERT_EQ(answer.size(), 192u);
    // A wrong password is refused with -32, although the session on this connection is already set
    // up for alice. The password must not come back, whatever the result.
    EXPECT_EQ(static_cast<int8_t>(answer[90]), -32);
    EXPECT_TRUE(noPassword(answer));
    EXPECT_TRUE(quiet(card1_));
    EXPECT_TRUE(quiet(card2_));

    // One unknown entry among three: the two good ones are connected once.
    ASSERT_TRUE(da_.sendFrame(shortConnect("shorty", "Secret1!", {kWs2, 999, kWs})));
    answer = nextOf(da_, 0, 21);
    ASSERT_EQ(answer.size(), 192u);
    // The unknown 999 does not spoil the request: the result is 0 as long as the other entries can
    // be connected.
    EXPECT_EQ(static_cast<int8_t>(answer[90]), 0);
    EXPECT_TRUE(noPassword(answer));
    EXPECT_EQ(answer[2], 1);
    EXPECT_EQ(answer[3], 0);
    EXPECT_EQ(next(card1_).size(), 233u);
    EXPECT_EQ(next(card2_).size(), 233u);
    EXPECT_TRUE(quiet(card1_));
    EXPECT_TRUE(quiet(card2_));
    // One link after the call, not two, shows that the pair was not connected again for the
    // skipped entry.
    EXPECT_EQ(onHandler([&] { return common_.resourceMap.at(htons(kWs2)).connections.size(); }), 1u);

    // More entries than the request holds: refused whole.
    ASSERT_TRUE(da_.sendFrame(shortConnect("shorty", "Secret1!", {kWs2, kWs, kRadio, kRadio9, kWs2, kWs})));
    // Six ids are claimed where five fit, so the answer is -3 and not even the valid pairs are
    // connected.
    answer = nextOf(da_, 0, 21);
    ASSERT_EQ(answer.size(), 192u);
    EXPECT_EQ(static_cast<int8_t>(answer[90]), -3);
    EXPECT_TRUE(noPassword(answer));
    EXPECT_TRUE(quiet(card1_));
    EXPECT_TRUE(quiet(card2_));
}

// --- PSTN calls ---

Bytes pstnMsg(uint8_t id, uint8_t count, const std::vector<uint8_t>& states, uint16_t res, const std::string& user)
{
    // A 73-byte header is followed by 116 bytes per record, so two states give 305 bytes. The
    // count is a separate argument so that a test can claim more records than it sends.
    Bytes m(73 + 116 * states.size(), 0);
    m[0] = 8;
    m[1] = id;
    m[72] = count;
    for (size_t i = 0; i < states.size(); ++i) {
        const size_t r = 73 + 116 * i;
        m[r] = states[i];
        out(m).u16(r + 1, res);
        // Message 14 is a patch and names a radio next to the resource. Message 13 is a plain
        // call, where 0xFFFF means that there is no radio.
        out(m).u16(r + 3, id == 14 ? kRadio : 0xFFFF);
        m[r + 5] = static_cast<uint8_t>(i + 1);
        out(m).text(r + 6, 20, "5551234");
        out(m).text(r + 26, 30, "call-" + std::to_string(i));
        out(m).text(r + 56, 16, user);
        out(m).u32(r + 72, 1700000000 + static_cast<uint32_t>(i));
        out(m).text(r + 76, 16, user);
        out(m).u32(r + 92, 1700000100);
    }
    return m;
}

TEST_F(ConnectWire, APstnCallIsStoredAlarmedForwardedAndEndsIntoHistory)
{
    // State 1 starts the call and state 2, sent below with otherwise identical fields, ends it.
    // The end must find the stored row, move it to history and raise a second alarm of type 79.
    Bytes call = pstnMsg(13, 1, {1}, kWs, "alice");
    ASSERT_TRUE(card2_.sendFrame(call));
    Bytes forwarded = nextOf(acp_, 8, 13);
    ASSERT_EQ(forwarded.size(), call.size());
    EXPECT_EQ(forwarded[3], 6);
    EXPECT_TRUE(eventually([&] { return number("select count(*) from active_pstn_connection") == 1; }));
    EXPECT_EQ(alarms(79), 1);
    EXPECT_EQ(alarmText(79),
              "PSTN connection created for resource <Desk South> on line <1>, SIP phone number <5551234> ,call id "
              "<call-0>");

    call = pstnMsg(13, 1, {2}, kWs, "alice");
    ASSERT_TRUE(card2_.sendFrame(call));
    forwarded = nextOf(acp_, 8, 13);
    ASSERT_EQ(forwarded.size(), call.size());
    EXPECT_TRUE(eventually([&] { return number("select count(*) from active_pstn_connection") == 0; }));
    EXPECT_EQ(number("select count(*) from pstn_connection_hist"), 1);
    EXPECT_EQ(alarms(79), 2);
}

TEST_F(ConnectWire, APstnListHandlesOnlyTheRecordsItCarries)
{
    // The count claims five; two records were sent.
    const Bytes list = pstnMsg(13, 5, {1, 1}, kWs, "alice");
    ASSERT_TRUE(card2_.sendFrame(list));
    const Bytes forwarded = nextOf(acp_, 8, 13);
    // The copy for the ACP has the length of what was received, 73 + 2 * 116 = 305 bytes, and two
    // rows and two alarms follow. The claimed five must not lead the server beyond the end of the
    // message.
    ASSERT_EQ(forwarded.size(), list.size());
    EXPECT_TRUE(eventually([&] { return number("select count(*) from active_pstn_connection") == 2; }));
    EXPECT_EQ(alarms(79), 2);
}

TEST_F(ConnectWire, APstnPatchRaisesAlarmEightyWithTheRadioName)
{
    // The record carries two ids: the workstation that holds the call and, because this is message
    // 14, radio 101. Both names must show up in the alarm text.
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(14, 1, {1}, kWs, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 14).empty());
    EXPECT_TRUE(eventually([&] { return alarms(80) == 1; }));
    EXPECT_EQ(alarmText(80),
              "PSTN patch created between resource <Desk South> and radio <Fire Radio> on line <1> , SIP phone number "
              "<5551234> ,call id <call-0>");
}

// --- phone-to-radio links ---

// One link element as the record list carries it.
void appendLink(Bytes& data, uint8_t flag, uint16_t res, uint8_t line, const std::string& callId,
                const std::string& number)
{
    // An element is flag, resource, line, three texts and a four-byte time. For link-call and
    // 5559876 that makes 4 + 12 + 10 + 8 + 4 = 38 bytes.
    Bytes e;
    e.push_back(flag);
    e.push_back(static_cast<uint8_t>(res >> 8));
    e.push_back(static_cast<uint8_t>(res));
    e.push_back(line);
    for (const std::string* t : {&callId, &number}) {
        // The length in front of each text counts its closing zero, so the nine characters of
        // link-call are announced as 10.
        const size_t n = t->size() + 1;
        e.push_back(static_cast<uint8_t>(n >> 8));
        e.push_back(static_cast<uint8_t>(n));
        e.insert(e.end(), t->begin(), t->end());
        e.push_back(0);
    }
    const std::string user = "alice";
    e.push_back(0);
    e.push_back(static_cast<uint8_t>(user.size() + 1));
    e.insert(e.end(), user.begin(), user.end());
    e.push_back(0);
    for (int i = 0; i < 4; ++i) e.push_back(i == 3 ? 1 : 0x65);
    // The element's own length goes in front and does not include these two bytes, so the 38 bytes
    // above take 40 in the list.
    data.push_back(static_cast<uint8_t>(e.size() >> 8));
    data.push_back(static_cast<uint8_t>(e.size()));
    data.insert(data.end(), e.begin(), e.end());
}

Bytes linkMsg(uint16_t count, const Bytes& data, int claimedLength = -1)
{
    // The element data starts at byte 82, after the count at 78 and the data length at 80. A
    // claimedLength of zero or more replaces the true length, so that a test can send a message
    // that contradicts itself.
    Bytes m(82 + data.size(), 0);
    m[0] = 8;
    m[1] = 17;
    out(m).u16(78, count);
    out(m).u16(80, static_cast<uint16_t>(claimedLength < 0 ? data.size() : claimedLength));
    std::copy(data.begin(), data.end(), m.begin() + 82);
    return m;
}

Bytes linkListRequest()
{
    Bytes m(82, 0);
    m[0] = 11;
    m[1] = 30;
    return m;
}

TEST_F(ConnectWire, LinksAreStoredForwardedToCardsAndAcpsAndListedOnRequest)
{
    // Nothing stored yet: one empty answer that ends the list.
    ASSERT_TRUE(card1_.sendFrame(linkListRequest()));
    Bytes answer = nextOf(card1_, 11, 30);
    ASSERT_EQ(answer.size(), 82u);
    EXPECT_EQ(answer[3], 0);
    EXPECT_EQ(answer[12], 0);
    EXPECT_EQ(answer[13], 1);

    Bytes data;
    appendLink(data, 1, kWs, 2, "link-call", "5559876");
    const Bytes added = linkMsg(1, data);
    ASSERT_TRUE(card2_.sendFrame(added));
    // The sender gets the notice as well as the other card. It arrives as 8/18, not as the 8/17
    // that was sent, with byte 3 set for the kind of receiver: 0 for cards, 6 for the ACP.
    for (Connection* c : {&card1_, &card2_}) {
        const Bytes out = nextOf(*c, 8, 18);
        ASSERT_EQ(out.size(), added.size());
        EXPECT_EQ(out[3], 0);
        EXPECT_EQ(out[12], 1);
    }
    const Bytes toAcp = nextOf(acp_, 8, 18);
    ASSERT_EQ(toAcp.size(), added.size());
    EXPECT_EQ(toAcp[3], 6);
    // Read without waiting, so the test relies on the row being stored by the time the ACP has its
    // notice.
    EXPECT_EQ(number("select count(*) from pstn_to_radio_connection"), 1);

    ASSERT_TRUE(card1_.sendFrame(linkListRequest()));
    answer = nextOf(card1_, 11, 30);
    ASSERT_GT(answer.size(), 82u);
    EXPECT_EQ(in(answer).u16(78), 1);
    // The length field must cover exactly the data behind the 82-byte header, or a reader would
    // split the elements wrongly.
    EXPECT_EQ(in(answer).u16(80) + 82u, answer.size());
    EXPECT_EQ(answer[12], 0);
    EXPECT_EQ(answer[13], 0);

    // A data length beyond the received message is dropped.
    Bytes removed;
    appendLink(removed, 0, kWs, 2, "link-call", "5559876");
    // Flag 0 would remove the link. The claimed length runs 50 bytes past the data, so the whole
    // message is ignored and the row must still be there afterwards.
    ASSERT_TRUE(card2_.sendFrame(linkMsg(1, removed, static_cast<int>(removed.size()) + 50)));
    EXPECT_TRUE(quiet(acp_));
    EXPECT_EQ(number("select count(*) from pstn_to_radio_connection"), 1);
}

TEST_F(ConnectWire, ALongLinkListGoesOutInPagesWithItsFlags)
{
    constexpr int kLinks = 60;  // about forty fit one message
    for (int line = 1; line <= kLinks; ++line) {
        // The struct starts zeroed, so the texts filled with memset below stay terminated. Ids and
        // times are stored in network order.
        sPhToRadioConData link{};
        link.entryFlag = 1;
        link.resId = htons(kWs);
        link.lineIndex = static_cast<uint8_t>(line);
        std::memset(link.callId, 'c', 60);
        std::memset(link.phoneNumber, '7', 30);
        std::strcpy(link.userName, "alice");
        link.creationTime = htonl(1700000000 + line);
        // Written straight to the database, so no notices go out and the request below is the
        // first traffic on the cards' connections.
        ASSERT_EQ(db_.AddToRtpConnections(link), 0);
    }
    ASSERT_TRUE(card1_.sendFrame(linkListRequest()));
    const Bytes first = nextOf(card1_, 11, 30);
    const Bytes second = nextOf(card1_, 11, 30);
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The limit is the 82-byte header plus 4700 bytes of data. In the layout of appendLink such a
    // link takes 114 bytes, so 41 fit the first page and 19 are left for the second.
    EXPECT_LE(first.size(), 4782u);
    EXPECT_EQ(in(first).u16(80) + 82u, first.size());
    EXPECT_EQ(in(first).u16(78) + in(second).u16(78), kLinks);
    EXPECT_EQ(first[12], 0);
    EXPECT_EQ(first[13], 0);
    // Byte 12 is 0 on the first page and 1 on the second; byte 13 is 1 on the page that ends the
    // list. The check after it makes sure that no third page follows.
    EXPECT_EQ(second[12], 1);
    EXPECT_EQ(second[13], 1);
    EXPECT_TRUE(quiet(card1_));
}

TEST_F(ConnectWire, AnAcpReloadStreamsThePstnCallsAndTheLinkList)
{
    // Puts one active call into the database so that the reload has something to list. No link is
    // stored, so the link list is expected to be empty.
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(13, 1, {1}, kWs, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 13).empty());
    addUser("shorty", "Secret1!");
    // The phone-to-radio list goes only to ACPs that know it (version 4 on).
    for (const uint16_t version : {uint16_t{1}, uint16_t{4}}) {
        SCOPED_TRACE(version);
        setClient(acpSock_, 6, "shorty", version);
        Bytes reload(52, 0);
        reload[0] = 3;
        reload[1] = 21;
        reload[2] = 6;
        out(reload).text(8, 16, "shorty");
        ASSERT_TRUE(acp_.sendFrame(reload));
        bool calls = false;
        bool links = false;
        // Reads until 3/22 ends the reload and picks out the two lists on the way, wherever they
        // come. An empty result means that nothing arrived, and the assertion then leaves the test
        // instead of looping on.
        for (;;) {
            const Bytes m = next(acp_);
            ASSERT_FALSE(m.empty());
            // One call record makes 73 + 116 = 189 bytes. The empty link list on the next line is
            // a bare 82-byte header with the end flag in byte 13.
            if (m[0] == 8 && m[1] == 13) calls = m.size() == 73u + 116u && m[72] == 1;
            if (m[0] == 8 && m[1] == 18) links = m.size() == 82u && m[13] == 1 && m[3] == 6;
            if (m[0] == 3 && m[1] == 22) break;
        }
        EXPECT_TRUE(calls);
        EXPECT_EQ(version >= 4, links);
    }
}

// --- a card reports on its own resources only ---

// A gateway's alarm 84/85 (11/14) on the radio `res` of card `card`.
Bytes radioAlarm(uint16_t code, uint16_t card, uint16_t res)
{
    // The message names a card and a resource itself, independently of the connection it is sent
    // on. That is what lets a test send a report about another card's radio.
    Bytes m(22 + 6, 0);
    m[0] = 11;
    m[1] = 14;
    out(m).u16(8, code);
    m[10] = 1;
    m[11] = 2;
    out(m).u32(12, 1700000000);
    out(m).u16(16, card);
    out(m).u16(18, res);
    out(m).u16(20, 6);
    out(m).text(22, 20, "radio");
    return m;
}

Bytes oneLink(uint16_t res)
{
    Bytes data;
    appendLink(data, 1, res, 2, "link-call", "5559876");
    return linkMsg(1, data);
}

// The report is built before any fixture exists, so it can use only the free builder functions and
// constants of this file, not the state that SetUp creates.
struct OwnReportCase {
    const char* name;
    Bytes report;           // names a resource of the owner's card
    bool ownerIsCard1;      // else card 2 owns it; the other card sends it first
    uint8_t group, id;      // what reaches the ACP once the report counts
    const char* effect;     // a count that is 1 once the report counted
    friend void PrintTo(const OwnReportCase& c, std::ostream* os) { *os << c.name; }
};
class OwnReports : public ConnectWire, public ::testing::WithParamInterface<OwnReportCase> {};

TEST_P(OwnReports, AnotherCardsReportChangesNothingAndTheOwnersCounts)
{
    const OwnReportCase& k = GetParam();
    // The radio starts as connected, so the count of disconnected radios is 0 at first and becomes
    // 1 only through the owner's alarm.
    exec("insert into radio_details (res_id, radio_connected_flag) values (" + std::to_string(kRadio) + ", 1)");
    Connection& owner = k.ownerIsCard1 ? card1_ : card2_;
    Connection& other = k.ownerIsCard1 ? card2_ : card1_;

    // The wrong card goes first with the very same bytes. If its report had any effect, the count
    // of 0 would fail before the owner sends.
    ASSERT_TRUE(other.sendFrame(k.report));
    EXPECT_TRUE(quietOf(acp_, k.group, k.id));
    EXPECT_EQ(number(k.effect), 0);

    ASSERT_TRUE(owner.sendFrame(k.report));
    EXPECT_FALSE(nextOf(acp_, k.group, k.id).empty());
    EXPECT_TRUE(eventually([&] { return number(k.effect) == 1; }));
}

// The patch names desk 201 on card 2 and radio 101 on card 1, yet card 2 counts as the owner: the
// record's first id decides, not the radio.
INSTANTIATE_TEST_SUITE_P(
    Reports, OwnReports,
    ::testing::Values(
        OwnReportCase{"radioDown", radioAlarm(84, kCard1, kRadio), true, 3, 26,
                      "select count(*) from radio_details where radio_connected_flag = 0"},
        OwnReportCase{"pstnCall", pstnMsg(13, 1, {1}, kWs, "alice"), false, 8, 13,
                      "select count(*) from active_pstn_connection"},
        OwnReportCase{"pstnPatch", pstnMsg(14, 1, {1}, kWs, "alice"), false, 8, 14,
                      "select count(*) from active_pstn_connection"},
        OwnReportCase{"phoneToRadioLink", oneLink(kWs), false, 8, 18,
                      "select count(*) from pstn_to_radio_connection"}),
    [](const ::testing::TestParamInfo<OwnReportCase>& i) { return std::string(i.param.name); });

TEST_F(ConnectWire, AnAlarmOnAnotherCardsRadioIsLeftOutAndSwitchesNothing)
{
    exec("insert into radio_details (res_id, radio_connected_flag) values (" + std::to_string(kRadio) + ", 0)");
    // Both the flag in the database and the one in the live model start at 0, so a wrongly
    // accepted alarm 85 has something to switch.
    common_.resourceMap[htons(kRadio)].readyFlag = 0;
    ASSERT_TRUE(card2_.sendFrame(radioAlarm(85, kCard1, kRadio)));
    EXPECT_TRUE(quietOf(acp_, 11, 14));
    EXPECT_TRUE(quietOf(acp_, 3, 26));
    EXPECT_EQ(alarms(85), 0);
    EXPECT_EQ(number("select radio_connected_flag from radio_details where res_id = " + std::to_string(kRadio)), 0);
}

TEST_F(ConnectWire, ASoftwareOnlyPositionReportsOnTheResourceOfTheCardItLoggedInWith)
{
    // The position's card is on its connection in the card table, not registered.
    Connection position = connectClient();
    const int sock = serverSocketOf(position);
    setClient(sock, 9, "alice");
    CardData& own = insertCard(htons(34), common_.cardMap);
    own.onlineStatus = 1;
    // The server must find the position's card by the connection, so socket and connection id have
    // to match the session. This card is entered directly and not through the card() helper that
    // the gateways use.
    own.socket = sock;
    own.connectionId = connectionOf(sock);
    resource(401, 1, &own, "Soft Desk");

    // Desk 201 belongs to card 2, so this report is ignored. The next one, on the position's own
    // desk 401, counts.
    ASSERT_TRUE(position.sendFrame(pstnMsg(13, 1, {1}, kWs, "alice")));
    EXPECT_TRUE(quietOf(acp_, 8, 13));
    ASSERT_TRUE(position.sendFrame(pstnMsg(13, 1, {1}, 401, "alice")));
    EXPECT_FALSE(nextOf(acp_, 8, 13).empty());
    EXPECT_TRUE(eventually([&] { return number("select count(*) from active_pstn_connection") == 1; }));
    EXPECT_EQ(number("select count(*) from active_pstn_connection where con_res_id = 401"), 1);
}

TEST_F(ConnectWire, APstnListGoesOnWithTheSendersRecordsOnly)
{
    Bytes list = pstnMsg(13, 3, {1, 1, 1}, kWs, "alice");
    // Record two starts at 73 + 116 = 189 and its resource id one byte later.
    out(list).u16(73 + 116 + 1, kRadio);  // the second record names card 1's radio
    ASSERT_TRUE(card2_.sendFrame(list));
    const Bytes forwarded = nextOf(acp_, 8, 13);
    ASSERT_EQ(forwarded.size(), 73u + 2 * 116u);
    // The foreign record is cut out and the count rewritten from 3 to 2. The third record moves up
    // into its place and keeps its line number 3, which the check on byte 5 of that record shows.
    EXPECT_EQ(forwarded[72], 2);
    EXPECT_EQ(in(forwarded).u16(73 + 1), kWs);
    EXPECT_EQ(forwarded[73 + 5], 1);
    EXPECT_EQ(in(forwarded).u16(73 + 116 + 1), kWs);
    EXPECT_EQ(forwarded[73 + 116 + 5], 3);
    EXPECT_TRUE(eventually([&] { return number("select count(*) from active_pstn_connection") == 2; }));
    EXPECT_EQ(number("select count(*) from active_pstn_connection where con_res_id <> " + std::to_string(kWs)), 0);
    EXPECT_EQ(alarms(79), 2);
}

// --- radio patch notices ---

Bytes patchNotice(uint8_t action, uint16_t card, uint16_t first, uint16_t second, uint8_t firstIx)
{
    // Action 1 reports a new patch and 0 its end. The sender states its card id in the message, so
    // the server has to compare it with the connection's card.
    Bytes m(156, 0);
    m[1] = 19;
    m[8] = action;
    out(m).u16(9, card);
    out(m).u16(11, first);
    out(m).u16(13, second);
    out(m).text(15, 16, "alice");
    m[31] = firstIx;
    return m;
}

TEST_F(ConnectWire, RadioPatchNoticesRaiseTheirAlarms)
{
    // Logical index 2 adds the name Channel B behind the radio's name in the alarm; with index 0,
    // as in the later notices, the radio's name stands alone.
    ASSERT_TRUE(card1_.sendFrame(patchNotice(1, kCard1, kRadio, kRadio9, 2)));
    EXPECT_TRUE(eventually([&] { return alarms(82) == 1; }));
    EXPECT_EQ(alarmText(82),
              "Radio <Fire Radio, Channel B> connection to Radio <Voter Radio> was requested by user <alice> from GU "
              "Name <North GU> in PSAP <Psap One>");

    // A notice under another card's id, or naming a radio that does not
    // exist, raises nothing.
    ASSERT_TRUE(card1_.sendFrame(patchNotice(0, 77, kRadio, kRadio9, 0)));
    ASSERT_TRUE(card1_.sendFrame(patchNotice(0, kCard2, kRadio, kRadio9, 0)));
    ASSERT_TRUE(card1_.sendFrame(patchNotice(0, kCard1, kRadio, 999, 0)));
    // The valid notice goes last on the same connection. Once its alarm is there the three before
    // it have been handled too, so exactly one alarm proves that they raised none.
    ASSERT_TRUE(card1_.sendFrame(patchNotice(0, kCard1, kRadio, kRadio9, 0)));
    EXPECT_TRUE(eventually([&] { return alarms(83) == 1; }));
    EXPECT_EQ(alarmText(83),
              "Radio <Fire Radio> was disconnected from Radio <Voter Radio> by user <alice> from GU Name <North GU> in "
              "PSAP <Psap One> connection lasted <0> seconds");
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type in (82, 83) and card_id != " +
                     std::to_string(kCard1)),
              0);
}

TEST_F(ConnectWire, OnlyGatewaysMayReportPstnCallsAndPatches)
{
    ASSERT_TRUE(acp_.sendFrame(pstnMsg(13, 1, {1}, kWs, "alice")));
    ASSERT_TRUE(acp_.sendFrame(patchNotice(1, kCard1, kRadio, kRadio9, 0)));
    // The ACP is also the one that receives forwarded calls, so its silence shows that its own
    // report was neither answered nor passed on.
    EXPECT_TRUE(quiet(acp_));
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 0);
    EXPECT_EQ(alarms(82), 0);
}

TEST_F(ConnectWire, TheInternalConnectUsesTheCallersNameAndSides)
{
    // The direct call takes ids in network order. The name is 24 characters long and the field
    // holds 16 bytes, so 15 characters and the closing zero remain. The last two arguments arrive
    // in bytes 204 and 205.
    EXPECT_EQ(processor().HandleConnectionOneToOne("planner-with-a-long-name", htons(kWs2), 0, htons(kWs), 0, 3, 4), 0);
    const Bytes one = next(card1_);
    const Bytes two = next(card2_);
    ASSERT_EQ(one.size(), 233u);
    ASSERT_EQ(two.size(), 233u);
    EXPECT_EQ(in(one).u16(8), kWs2);
    EXPECT_EQ(in(two).u16(8), kWs);
    EXPECT_EQ(in(one).text(185, 16), "planner-with-a-");
    EXPECT_EQ(one[204], 3);
    EXPECT_EQ(one[205], 4);
    // An unknown end gives the caller the same -3 that a remote requester would get, and no
    // command goes to the card of the known end.
    EXPECT_EQ(processor().HandleConnectionOneToOne("planner", htons(kWs2), 0, htons(999), 0, 1, 1), -3);
    EXPECT_TRUE(quiet(card1_));
}

TEST_F(ConnectWire, ATablesSipCallsBecomeAtMostFourPstnCalls)
{
    SIPCallsDataList calls{};
    // The count must be cut to the table's size, or the loop over the calls would read past the
    // array. Four records remain, 73 + 4 * 116 = 537 bytes.
    calls.numOfSipUsers = 9;  // more than the table holds
    for (uint8_t i = 0; i < MAX_CONF_SIP_USERS; ++i) {
        calls.calls[i].lineIx = i;
        std::snprintf(calls.calls[i].sipPhoneNumber, sizeof(calls.calls[i].sipPhoneNumber), "55500%u", i);
        std::snprintf(calls.calls[i].callId, sizeof(calls.calls[i].callId), "table-%u", i);
    }
    processor().UpdatePstnConnection(calls, htons(kWs));
    const Bytes list = nextOf(acp_, 8, 13);
    ASSERT_EQ(list.size(), 73u + 4 * 116u);
    EXPECT_EQ(list[72], 4);
    EXPECT_EQ(list[3], 6);
    EXPECT_EQ(in(list).u16(73 + 3), 0xFFFF);
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 4);
    EXPECT_EQ(alarms(79), 4);
}

TEST_F(ConnectWire, AnEndedPatchGoesToHistoryAndTheCallStays)
{
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(13, 1, {1}, kWs, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 13).empty());
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(14, 1, {1}, kWs, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 14).empty());
    // A patch ends with state 0, unlike a call, which ends with 2. The patch goes to history and
    // raises the second alarm of type 80, while the call's row stays active.
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(14, 1, {0}, kWs, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 14).empty());
    EXPECT_TRUE(eventually([&] { return alarms(80) == 2; }));
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 1);
    EXPECT_EQ(number("select count(*) from pstn_connection_hist"), 1);
    EXPECT_NE(alarmText(80).find("has been disconnected"), std::string::npos);
}

TEST_F(ConnectWire, APstnAlarmNamesAResourceGoneFromTheLiveModelFromTheDatabase)
{
    // Rows are inserted from parent to child, as each refers to the one before. Resource 260 hangs
    // on card 7 here and on card 32 in the live model, so the name can only be found by the
    // resource id.
    exec("insert into organization (org_id, org_name) values (3, 'Org')");
    exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
    exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
    exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
    exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (7, '10.1.2.7', "
         "'Gateway North', 12, 3)");
    exec("insert into res_element (res_id, res_name, card_id) values (260, 'Phone Room', 7)");
    // Card 2's resources, out of service in the live model.
    CardData& c2 = common_.cardMap[htons(kCard2)];
    // The live records must exist, since they tie the resources to the sending card and let the
    // reports count. Being inactive, they must not supply the name, so a stale name in the alarm
    // would be a failure.
    resource(260, 1, &c2, "Stale Name").activeStatus = 0;
    resource(261, 1, &c2, "Stale Too").activeStatus = 0;
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(13, 1, {1}, 260, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 13).empty());
    EXPECT_TRUE(eventually([&] { return alarms(79) == 1; }));
    EXPECT_NE(alarmText(79).find("resource <Phone Room> on line <1>"), std::string::npos) << alarmText(79);
    // No active record in the live model, and no row in the database.
    ASSERT_TRUE(card2_.sendFrame(pstnMsg(13, 1, {1}, 261, "alice")));
    ASSERT_FALSE(nextOf(acp_, 8, 13).empty());
    EXPECT_TRUE(eventually([&] { return alarms(79) == 2; }));
    // Resource 261 has no row in the database either, so its alarm is still raised, with NA in
    // place of the name.
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type=79 and alarm_description like '%resource <NA>%'"),
              1);
}

}  // namespace
