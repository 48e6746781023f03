// Conferences and disconnect commands over real TCP through the server's
// threads and the throwaway database: ACP and dispatch clients log in with
// 12/0, gateway cards are connections the card table names.
#include <arpa/inet.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <ostream>
#include <map>
#include <string>
#include <vector>

#include "liveConnections.h"
#include "liveModel.h"
#include "msgConference.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Length of the full 1/1 message. The short form stops at 1514, which is where the user name
// starts; the two card bytes follow it at 1530 and 1531.
constexpr size_t kCreateLen = 1562;

// Common ground for the conference tests: an ACP user and a dispatcher in group 902, builders for
// the raw messages, and readers that look at the live tables on the handler thread. Offsets are
// written out as numbers, so that a shifted field in the server's structs fails a test.
class ConfWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        // Also run before the inserts, because a run that stopped early leaves its rows behind.
        cleanRows();
        exec("insert into wexl_group (group_id, group_name) values (902, 'conf-tests')");
        addUser(651, "ann", "Secret1!", 902);
        addUser(652, "dan", "Secret2!", 902, kDispatcherType);
    }
    void TearDown() override
    {
        cleanRows();
        WireFixture::TearDown();
    }
    void cleanRows()
    {
        // The range covers 653 too, a user that one of the destroy cases adds. Users go before the
        // group they belong to.
        removeUsers(650, 659);
        exec("delete from wexl_group where group_id = 902");
        // Both tables are emptied whole, since the tests compare counts over the full table.
        exec("delete from wexl_conference");
        exec("delete from wexl_conference_history");
    }
    // A client logged in with 12/0 from `source`, its download read up to 3/22.
    // An ACP of message version `version` tells it first (11/24).
    Connection login(uint8_t source, const std::string& name, const std::string& password, uint16_t version = 1)
    {
        Connection c = connectClient();
        // Nothing is sent for version 1, so a default login also covers a client that never tells
        // its version.
        if (source == 6 && version != 1) {
            Bytes v(116, 0);
            v[0] = 11;
            v[1] = 24;
            v[2] = 6;
            out(v).u16(12, version);
            EXPECT_TRUE(c.sendFrame(v));
        }
        EXPECT_TRUE(c.sendFrame(protoclient::login(source, name, password)));
        expectLoggedIn(c);
        return c;
    }
    // A connected gateway card (host-order id) registered as a card client.
    CardData& card(uint16_t id, Connection& conn, bool connected = true)
    {
        const std::string name = "GU" + std::to_string(id);
        CardData* data = nullptr;
        if (connected) {
            conn = connectClient();
            // The card must be registered under the server's end of the connection; the test's own
            // descriptor means nothing to the server.
            const int sock = serverSocketOf(conn);
            data = &WireFixture::card(id, sock, name.c_str());
            processor().insertCardsClientSock(sock);
        } else {
            // The card is put in the map with no socket, and conn stays unconnected, so the caller
            // must not read from it. The key is in network byte order here.
            data = &insertCard(htons(id), common_.cardMap);
            std::strcpy(data->cardName, name.c_str());
        }
        // The id is added in network byte order and so lands in the last octet: card 70 gets
        // 10.0.0.71. This holds for ids up to 254; beyond that the octet overflows.
        data->cardIp = inet_addr("10.0.0.1") + htonl(id);
        std::strcpy(data->psapName, "Gainesville");
        return *data;
    }
    // An active resource (host-order id) of the card, in test group 902 with logical index 0.
    ResRecExt& resource(uint16_t id, CardData& cardData, uint8_t type = 0)
    {
        ResRecExt& rec = WireFixture::resource(id, type, &cardData, ("res" + std::to_string(id)).c_str());
        // 902 is also the group of both test users.
        rec.groups.insert(902);
        rec.logicalIndexes[0] = "main";
        return rec;
    }
    static Bytes createMsg(uint16_t bridge, const std::string& name, const std::vector<uint16_t>& members,
                           size_t length = kCreateLen, uint8_t source = 6)
    {
        // What is not set below stays zero. That includes the user name at 1514, which the tests
        // expect to come back as the login's name.
        Bytes m(length, 0);
        m[0] = 1;
        m[1] = 1;
        m[2] = source;
        out(m).u16(8, bridge);
        out(m).text(79, 21, name);
        m[100] = static_cast<uint8_t>(members.size());
        // Entries are 74 bytes apart, so the second id is at 175 and the third at 249. The rest of
        // an entry stays zero.
        for (size_t i = 0; i < members.size(); ++i) out(m).u16(101 + 74 * i, members[i]);
        return m;
    }
    // A conference entered straight into the live table.
    void tableConference(uint16_t bridge, const std::string& name, const std::vector<uint16_t>& members)
    {
        // Neither the database nor the resources learn of this conference: conferenceRows does not
        // count it and joined is false for its members. The name is copied without a terminator,
        // which the zeroed record supplies as long as the name is shorter than its field.
        ConferenceInfoReportVer1Sub0 rec{};
        rec.report.bridgeUniqueId = htons(bridge);
        std::memcpy(rec.report.confName, name.data(), name.size());
        rec.report.activeMembersNum = static_cast<uint8_t>(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const uint16_t id = htons(members[i]);
            // Ids are stored in network byte order and copied by byte offset, which works whatever
            // the alignment of the array in the record.
            std::memcpy(reinterpret_cast<char*>(&rec.report) + offsetof(ConferenceInfoReport, activeMembers) + 2 * i,
                        &id, 2);
        }
        // Assignment by key replaces a conference already on that bridge, which the unite test
        // uses to change its member list.
        onHandler([&] { common_.conferenceMap[htons(bridge)] = rec; });
    }
    long conferenceRows() { return number("select count(*) from wexl_conference"); }
    // A member request (1/6 add, 1/7 remove) from an ACP.
    static Bytes memberMsg(uint8_t id, uint16_t bridge, const std::string& name, uint16_t member)
    {
        // The answers use the same 154 bytes: the result comes back at 105 and the user name at
        // 106.
        Bytes m(154, 0);
        m[0] = 1;
        m[1] = id;
        m[2] = 6;
        out(m).u16(8, bridge);
        out(m).text(10, 20, name);
        out(m).u16(30, 0xFFFF);
        out(m).u16(32, member);
        m[34] = 2;
        return m;
    }
    // Byte 2 is the source, 1 for the server, and byte 3 the destination, 6 for an ACP and 0 for a
    // card. A fatal failure leaves this helper only; the calling test goes on.
    static void expectHeaded(const Bytes& m, uint8_t dest)
    {
        ASSERT_GE(m.size(), 8u);
        EXPECT_EQ(m[2], 1) << "source of " << int(m[0]) << "/" << int(m[1]);
        EXPECT_EQ(m[3], dest) << "destination of " << int(m[0]) << "/" << int(m[1]);
    }
    // The members of the bridge's conference in the live table (none when it
    // has no conference), read on the handler thread.
    std::vector<uint16_t> members(uint16_t bridge)
    {
        return onHandler([&] {
            std::vector<uint16_t> ids;
            const auto found = common_.conferenceMap.find(htons(bridge));
            if (found == common_.conferenceMap.end()) return ids;
            const ConferenceInfoReport& report = found->second.report;
            // The second bound keeps a count larger than the array from reading past it. Ids come
            // back in stored order, and callers compare that order too.
            for (unsigned i = 0; i < report.activeMembersNum && i < MAX_CONF_MEMBERS; ++i) {
                uint16_t id;
                std::memcpy(&id,
                            reinterpret_cast<const char*>(&report) + offsetof(ConferenceInfoReport, activeMembers) +
                                2 * i,
                            2);
                ids.push_back(ntohs(id));
            }
            return ids;
        });
    }
    // Looks at the resource's side of the membership, its connection to the bridge. The conference
    // table holds the other side, and a change has to reach both.
    bool joined(uint16_t member, uint16_t bridge)
    {
        return onHandler([&] {
            const auto found = common_.resourceMap.find(htons(member));
            return found != common_.resourceMap.end() &&
                   found->second.connections.count(ConKey{{htons(bridge), 0}, 0}) != 0;
        });
    }
    size_t conferences() { return onHandler([&] { return common_.conferenceMap.size(); }); }
    bool hasConference(uint16_t bridge)
    {
        return onHandler([&] { return common_.conferenceMap.count(htons(bridge)) != 0; });
    }
};

// --- create ---

TEST_F(ConfWire, AnAcpsCreateReachesTheCardsTheAcpsAndTheDatabase)
{
    Connection bridgeCard, memberCard;
    // The bridge sits on one card and both members on another, so the create has to reach two
    // cards.
    ResRecExt& bridge = resource(100, card(70, bridgeCard), 1);
    CardData& members = card(71, memberCard);
    resource(201, members);
    resource(202, members);
    (void)bridge;
    Connection acp = login(6, "ann", "Secret1!", 2);
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "ops1", {201, 202})));

    const Bytes echo = nextOf(acp, 1, 1);
    ASSERT_EQ(echo.size(), kCreateLen);
    // The answer is addressed to the ACP, while the copies sent to the cards below carry
    // destination 0.
    EXPECT_EQ(echo[3], 6);
    EXPECT_EQ(static_cast<int8_t>(echo[1513]), 0);
    // The create left this field empty; the name was filled in from the login.
    EXPECT_EQ(in(echo).text(1514, kToFrameEnd), "ann");
    // Members are 74 bytes apart: the second one's id and result are where it put them.
    EXPECT_EQ(in(echo).u16(101 + 74), 202);
    // The result is the last byte of an entry: 101 + 74 + 73 = 248.
    EXPECT_EQ(static_cast<int8_t>(echo[101 + 74 + 73]), 0);
    EXPECT_EQ(echo[100], 2);
    const Bytes notice = nextOf(acp, 1, 5);
    ASSERT_EQ(notice.size(), 341u);
    // One report follows this count. It starts at 9, so its bridge id is at 9, its name at 11 and
    // its member count at 31.
    EXPECT_EQ(notice[8], 1);
    EXPECT_EQ(in(notice).u16(9), 100);
    EXPECT_EQ(in(notice).text(11, kToFrameEnd), "ops1");
    EXPECT_EQ(notice[31], 2);

    for (Connection* c : {&bridgeCard, &memberCard}) {
        const Bytes got = nextOf(*c, 1, 1);
        ASSERT_EQ(got.size(), kCreateLen);
        EXPECT_EQ(got[3], 0);
        EXPECT_EQ(in(got).u16(8), 100);
    }
    // Polled, because the row may be written after the messages have gone out.
    EXPECT_TRUE(eventually([&] { return conferenceRows() == 1; }));
    EXPECT_EQ(number("select bridge_id from wexl_conference"), 100);
}

// A user name the create carries goes on to the cards as it is stored:
// control bytes escaped, never as sent.
TEST_F(ConfWire, ACreatesOwnUserNameReachesTheCardsEscaped)
{
    Connection bridgeCard, memberCard;
    resource(100, card(70, bridgeCard), 1);
    resource(201, card(71, memberCard));
    Connection acp = login(6, "ann", "Secret1!", 2);
    Bytes create = createMsg(100, "ops1", {201});
    // Ten bytes, of which three are control bytes that grow to four characters each when escaped.
    const std::string sentName = "ZQdC\x1b[2J\r\n";
    std::memcpy(create.data() + 1514, sentName.data(), sentName.size());
    ASSERT_TRUE(acp.sendFrame(create));
    for (Connection* c : {&bridgeCard, &memberCard}) {
        const Bytes got = nextOf(*c, 1, 1);
        ASSERT_EQ(got.size(), kCreateLen);
        // "ZQdC" is 4, "\x1b" 4, "[2J" 3 and "\x0d" 4, which makes 15. The escape for the line
        // feed would need 19, so it is left out whole and the last byte stays zero.
        EXPECT_EQ(in(got).text(1514, kToFrameEnd), "ZQdC\\x1b[2J\\x0d");  // cut at a whole escape to 16 bytes
        // Searches the 16 bytes of the field for a control byte; zeros are let through as padding.
        // Reaching the end of the field means none was found.
        EXPECT_EQ(std::find_if(got.begin() + 1514, got.begin() + 1530, [](uint8_t b) { return b != 0 && b < 0x20; }),
                  got.begin() + 1530);
    }
}

// The source is the one written in the message header. The sender is logged in as an ACP in both
// cases, so a refusal for the source rests on the header alone.
struct CreateRefusal {
    const char* name;
    uint8_t source;
    const char* confName;
    int8_t result;
    friend void PrintTo(const CreateRefusal& c, std::ostream* os) { *os << c.name; }
};
class CreateRefusals : public ConfWire, public ::testing::WithParamInterface<CreateRefusal> {};

TEST_P(CreateRefusals, AreAnsweredAndCreateNothing)
{
    const CreateRefusal& k = GetParam();
    Connection bridgeCard;
    CardData& cd = card(70, bridgeCard);
    resource(100, cd, 1);
    resource(201, cd);
    Connection acp = login(6, "ann", "Secret1!");
    // Bridge and member exist and are active, so the case's source or name is the one thing left
    // to refuse.
    ASSERT_TRUE(acp.sendFrame(createMsg(100, k.confName, {201}, kCreateLen, k.source)));
    const Bytes reply = nextOf(acp, 1, 1);
    ASSERT_EQ(reply.size(), kCreateLen);
    EXPECT_EQ(static_cast<int8_t>(reply[1513]), k.result);
    // No 1/5 notice follows the refusal, and the card hears nothing. The two counts below check
    // the database and the live table separately.
    EXPECT_TRUE(quiet(acp));
    EXPECT_TRUE(quiet(bridgeCard));
    EXPECT_EQ(conferenceRows(), 0);
    EXPECT_EQ(conferences(), 0u);
}

// The second name differs from the accepted "ops1" by its space and exclamation mark.
INSTANTIATE_TEST_SUITE_P(
    Table, CreateRefusals,
    ::testing::Values(CreateRefusal{"software_only_source", 9, "ops1", -120},
                      CreateRefusal{"illegal_name", 6, "ops 1!", -94}),
    [](const ::testing::TestParamInfo<CreateRefusal>& i) { return std::string(i.param.name); });

TEST_F(ConfWire, AShortCreateTakesTheCardBytesAFullOneKeepsItsOwn)
{
    Connection bridgeCard;
    CardData& cd = card(70, bridgeCard);
    // Values that differ from each other and from those the full create sends below, so each
    // byte's origin can be told.
    cd.registrationByte = 0x21;
    cd.hwType = 0x42;
    resource(100, cd, 1);
    resource(101, cd, 1);
    resource(201, cd);
    resource(202, cd);
    Connection acp = login(6, "ann", "Secret1!");

    // At 1514 bytes the message ends before the user name and the card bytes. The card still gets
    // the full length, with the name taken from the login and the two bytes from the card's
    // record.
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "short1", {201}, 1514)));
    Bytes got = nextOf(bridgeCard, 1, 1);
    ASSERT_EQ(got.size(), kCreateLen);
    EXPECT_EQ(got[1530], 0x21);
    EXPECT_EQ(got[1531], 0x42);
    EXPECT_EQ(in(got).text(1514, kToFrameEnd), "ann");

    // A second bridge and member are used, because 100 and 201 are already in the first
    // conference.
    Bytes full = createMsg(101, "full1", {202});
    full[1530] = 0x11;
    full[1531] = 0x12;
    ASSERT_TRUE(acp.sendFrame(full));
    got = nextOf(bridgeCard, 1, 1);
    ASSERT_EQ(got.size(), kCreateLen);
    // Makes sure that this is the second conference's message before its bytes are compared.
    EXPECT_EQ(in(got).u16(8), 101);
    EXPECT_EQ(got[1530], 0x11);
    EXPECT_EQ(got[1531], 0x12);
}

// --- move, unite, destroy ---

struct MoveCase {
    const char* name;
    uint16_t oldBridge;
    uint16_t newBridge;
    bool nameTaken;  // the database holds the conference's name under another bridge
    int8_t result;
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};
class Moves : public ConfWire, public ::testing::WithParamInterface<MoveCase> {};

// The same conference is created for each case; what differs is the pair of bridges asked for and
// whether the name is still free when the new conference is created.
TEST_P(Moves, AnswerTheirOutcome)
{
    const MoveCase& k = GetParam();
    Connection bridgeCard, newCard;
    CardData& cd = card(70, bridgeCard);
    resource(100, cd, 1);
    resource(201, cd);
    resource(110, card(72, newCard), 1);
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "mv1", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    // The row has to be there before the update below, which would otherwise match nothing and
    // leave the name free.
    ASSERT_TRUE(eventually([&] { return conferenceRows() == 1; }));
    if (k.nameTaken) {
        // The destroy finds no row of its own, so the create finds the name taken.
        exec("update wexl_conference set bridge_id=999 where bridge_id=100");
    }

    // A create's layout up to 1514, followed by the two bytes of the new bridge id. The result
    // keeps its place at 1513.
    Bytes move(1516, 0);
    move[0] = 1;
    move[1] = 11;
    move[2] = 6;
    out(move).u16(8, k.oldBridge);
    out(move).text(79, 21, "mv1");
    out(move).u16(1514, k.newBridge);
    ASSERT_TRUE(acp.sendFrame(move));
    const Bytes reply = nextOf(acp, 1, 11);
    ASSERT_EQ(reply.size(), 1516u);
    EXPECT_EQ(static_cast<int8_t>(reply[1513]), k.result);
    // A successful move is seen by the new bridge's card as an ordinary create, and the live table
    // then has the conference under 110.
    if (k.result == 0) {
        EXPECT_EQ(nextOf(newCard, 1, 1).size(), kCreateLen);
        EXPECT_TRUE(hasConference(110));
    }
}

// 555 is no resource at all, giving -3. 201 is a resource but no bridge with a conference, giving
// -19. In the last case the bridges are those of the successful move, so -13 comes from the taken
// name.
INSTANTIATE_TEST_SUITE_P(Table, Moves,
                         ::testing::Values(MoveCase{"moved", 100, 110, false, 0},
                                           MoveCase{"unknown_bridge", 100, 555, false, -3},
                                           MoveCase{"unknown_conference", 201, 110, false, -19},
                                           MoveCase{"create_fails_after_destroy", 100, 110, true, -13}),
                         [](const ::testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

TEST_F(ConfWire, UnitingTwoConferencesCountsSharedMembersOnce)
{
    Connection acp = login(6, "ann", "Secret1!");
    // 8 + 8 distinct, bridges included: too many.
    tableConference(300, "ini", {301, 302, 303, 304, 305, 306, 307});
    tableConference(400, "rec", {401, 402, 403, 404, 405, 406, 407});
    // The initiator's bridge is at 10 and the recipient's at 121; the result comes back in the
    // last byte, 194.
    Bytes unite(195, 0);
    unite[0] = 1;
    unite[1] = 10;
    unite[2] = 6;
    out(unite).u16(10, 300);
    out(unite).u16(121, 400);
    ASSERT_TRUE(acp.sendFrame(unite));
    Bytes reply = nextOf(acp, 1, 10);
    ASSERT_EQ(reply.size(), 195u);
    // Seven members and a bridge on each side make 16, which is refused, while the 15 below pass
    // this check.
    EXPECT_EQ(static_cast<int8_t>(reply[194]), -6);
    // The refusal comes before anything is changed, so both conferences are still there.
    EXPECT_EQ(conferences(), 2u);

    // One shared member: 15 in all, so the unite goes on (and fails on the
    // unknown resources it then adds).
    tableConference(400, "rec", {301, 402, 403, 404, 405, 406, 407});
    ASSERT_TRUE(acp.sendFrame(unite));
    reply = nextOf(acp, 1, 10);
    ASSERT_EQ(reply.size(), 195u);
    // A code other than -6 shows that the count was accepted; no resource was ever set up under
    // these ids.
    EXPECT_EQ(static_cast<int8_t>(reply[194]), -3);
}

TEST_F(ConfWire, ADestroyEndsTheConferenceEverywhere)
{
    Connection bridgeCard;
    CardData& cd = card(70, bridgeCard);
    resource(100, cd, 1);
    resource(201, cd);
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "gone1", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    ASSERT_FALSE(nextOf(bridgeCard, 1, 1).empty());

    Bytes destroy(78, 0);
    // The message is 1/0, so byte 1 is left at zero.
    destroy[0] = 1;
    destroy[2] = 6;
    out(destroy).u16(8, 100);
    out(destroy).text(10, 20, "gone1");
    ASSERT_TRUE(acp.sendFrame(destroy));
    const Bytes toCard = nextOf(bridgeCard, 1, 0);
    ASSERT_EQ(toCard.size(), 78u);
    EXPECT_EQ(toCard[3], 0);
    const Bytes toAcp = nextOf(acp, 1, 0);
    ASSERT_EQ(toAcp.size(), 78u);
    EXPECT_EQ(toAcp[3], 6);
    // The request named no user; the name at 30 was filled in from the login.
    EXPECT_EQ(in(toAcp).text(30, kToFrameEnd), "ann");
    EXPECT_TRUE(eventually([&] { return conferenceRows() == 0; }));
    // Ending a conference takes its row from wexl_conference and leaves one in the history table.
    EXPECT_EQ(number("select count(*) from wexl_conference_history where bridge_id=100"), 1);
}

// Who may end a conference: a login that may create one, and the bridge's own
// card; not another card, nor a software-only position.
enum class DestroyBy { BridgeCard, OtherCard, Acp, Dispatcher, Position };
// A row tells who sends the destroy and whether the conference must end by it. The message is the
// same but for the source byte.
struct DestroyCase {
    const char* name;
    DestroyBy by;
    bool ends;
    friend void PrintTo(const DestroyCase& c, std::ostream* os) { *os << c.name; }
};
class Destroys : public ConfWire, public ::testing::WithParamInterface<DestroyCase> {};

// Each run creates the conference as the ACP, picks the sender, sends one destroy, and then checks
// either the full ending or that nothing changed.
TEST_P(Destroys, EndTheConferenceOnlyForWhoMayRunIt)
{
    const DestroyCase& k = GetParam();
    Connection bridgeCard, otherCard;
    CardData& cd = card(70, bridgeCard);
    resource(100, cd, 1);
    resource(201, cd);
    resource(301, card(71, otherCard));
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "cfA", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    // The create's messages are read off here, and the row is awaited, so that later checks see
    // the effects of the destroy.
    ASSERT_FALSE(nextOf(bridgeCard, 1, 1).empty());
    ASSERT_TRUE(eventually([&] { return conferenceRows() == 1; }));

    // Declared outside the switch because sender may point to it after the case's block has ended.
    Connection other;
    Connection* sender = nullptr;
    uint8_t source = 0;
    switch (k.by) {
        case DestroyBy::BridgeCard: sender = &bridgeCard; break;
        case DestroyBy::OtherCard: sender = &otherCard; break;
        case DestroyBy::Acp: sender = &acp, source = 6; break;
        // The login has to finish before sender is set, and the comma operator guarantees that
        // order.
        case DestroyBy::Dispatcher: other = login(0, "dan", "Secret2!"), sender = &other; break;
        case DestroyBy::Position: {
            // The range is cleared first in case an earlier run stopped before the delete at the
            // end of this test.
            exec("delete from sw_only_res_id where res_id between 4090 and 4099");
            exec("insert into sw_only_res_id (res_id) values (4090)");
            addUser(653, "swp", "Secret3!", 902, kDispatcherType);
            other = connectClient();
            Bytes m = protoclient::login(9, "swp", "Secret3!");
            m[186] = 44;
            ASSERT_TRUE(other.sendFrame(m));
            // Reading up to 3/22 waits until the login is through; the destroy would otherwise be
            // sent by a connection with no login yet.
            ASSERT_FALSE(nextOf(other, 3, 22).empty());
            // Its header says what a dispatcher's says: the login decides.
            sender = &other;
            break;
        }
    }
    Bytes destroy(78, 0);
    destroy[0] = 1;
    destroy[2] = source;
    out(destroy).u16(8, 100);
    out(destroy).text(10, 20, "cfA");
    ASSERT_TRUE(sender->sendFrame(destroy));
    // When it ends, the bridge's card and the ACP are both told, whoever asked, and the row and
    // the live entry go.
    if (k.ends) {
        EXPECT_EQ(nextOf(bridgeCard, 1, 0).size(), 78u);
        const Bytes toAcp = nextOf(acp, 1, 0);
        ASSERT_EQ(toAcp.size(), 78u);
        EXPECT_EQ(toAcp[3], 6);
        EXPECT_TRUE(eventually([&] { return conferenceRows() == 0; }));
        EXPECT_FALSE(hasConference(100));
    } else {
        // The request comes back as a failed destroy does; nobody else hears of it.
        const Bytes back = nextOf(*sender, 1, 0);
        ASSERT_EQ(back.size(), 78u);
        EXPECT_EQ(back[3], 0);
        EXPECT_EQ(in(back).text(10, 20), "cfA");
        // These two checks are limited to 1/0, so other messages still on their way do not fail
        // them.
        EXPECT_TRUE(quietOf(acp, 1, 0));
        EXPECT_TRUE(quietOf(bridgeCard, 1, 0));
        EXPECT_TRUE(hasConference(100));
        EXPECT_EQ(conferenceRows(), 1);
    }
    // cleanRows does not touch this table, so the case removes its own id.
    if (k.by == DestroyBy::Position) exec("delete from sw_only_res_id where res_id between 4090 and 4099");
}

INSTANTIATE_TEST_SUITE_P(Table, Destroys,
                         ::testing::Values(DestroyCase{"bridges_own_card", DestroyBy::BridgeCard, true},
                                           DestroyCase{"another_card", DestroyBy::OtherCard, false},
                                           DestroyCase{"acp", DestroyBy::Acp, true},
                                           DestroyCase{"dispatcher", DestroyBy::Dispatcher, true},
                                           DestroyCase{"software_only_position", DestroyBy::Position, false}),
                         [](const ::testing::TestParamInfo<DestroyCase>& i) { return std::string(i.param.name); });

// A card holding no login acts on no conference of a bridge not its own: each
// message is refused as its failure is answered, and the conference stays.
TEST_F(ConfWire, AnotherCardActsOnNoConferenceOfABridgeNotItsOwn)
{
    // Card 70 owns bridge 100 and its members; card 71 owns bridge 110 and resource 301. Every
    // message below comes from card 71 and touches the conference on 100.
    Connection bridgeCard, otherCard;
    CardData& cd = card(70, bridgeCard);
    resource(100, cd, 1);
    resource(201, cd);
    resource(202, cd);
    CardData& od = card(71, otherCard);
    resource(110, od, 1);
    resource(301, od);
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "cfB", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    ASSERT_FALSE(nextOf(bridgeCard, 1, 1).empty());

    // One message with the id its answer carries and the offset of the result in that answer,
    // which differs from message to message.
    struct Refused {
        const char* name;
        Bytes message;
        uint8_t id;
        size_t resultAt;  // 0: not answered
    };
    Bytes add = memberMsg(6, 100, "cfB", 202);
    Bytes remove = memberMsg(7, 100, "cfB", 201);
    // A create on a bridge that already has a conference, asked for by a card that does not own
    // the bridge.
    Bytes create = createMsg(100, "cfC", {}, kCreateLen, 0);
    Bytes move(1516, 0);
    move[0] = 1;
    move[1] = 11;
    // The new bridge is the sender's own and the old one is not, so the refusal has to come from
    // the old bridge.
    out(move).u16(8, 100);
    out(move).text(79, 21, "cfB");
    out(move).u16(1514, 110);
    Bytes unite(195, 0);
    unite[0] = 1;
    unite[1] = 10;
    // The initiator, 110, is the sender's own; the recipient it would absorb is not.
    out(unite).u16(10, 110);
    out(unite).u16(121, 100);
    Bytes sip(82, 0);
    sip[0] = 1;
    sip[1] = 15;
    out(sip).u16(8, 100);
    out(sip).text(31, 20, "5551234");
    // Gives the unite an initiator that exists. It has no row in the database, so the row count
    // below stays 1.
    tableConference(110, "cfD", {301});
    // memberMsg writes an ACP's source; a card sends 0. This has to be done before the messages
    // are copied into the list.
    for (Bytes* m : {&add, &remove}) (*m)[2] = 0;
    const std::vector<Refused> cases{{"add", add, 6, 105},    {"remove", remove, 7, 0}, {"create", create, 1, 1513},
                                     {"move", move, 11, 1513}, {"unite", unite, 10, 194}, {"sip", sip, 15, 81}};
    for (const Refused& r : cases) {
        SCOPED_TRACE(r.name);
        // The count is taken before sending and awaited after it. The remove is not answered, and
        // without the wait the checks could pass before the server has read it.
        const uint64_t before = framesTaken();
        ASSERT_TRUE(otherCard.sendFrame(r.message));
        ASSERT_TRUE(tookFrames(before));
        if (r.resultAt != 0) {
            const Bytes back = nextOf(otherCard, 1, r.id);
            ASSERT_GT(back.size(), r.resultAt);
            EXPECT_EQ(static_cast<int8_t>(back[r.resultAt]), -3);
        }
        EXPECT_TRUE(quiet(acp));
        EXPECT_TRUE(quiet(bridgeCard));
        // The add would have made this 201 and 202, and the remove would have emptied it.
        EXPECT_EQ(members(100), std::vector<uint16_t>{201});
        EXPECT_TRUE(hasConference(110));
        EXPECT_EQ(conferenceRows(), 1);
    }
}

// --- members ---

TEST_F(ConfWire, AnAddedMemberReachesTheConferenceCardsItsOwnCardAndTheAcps)
{
    Connection bridgeCard, memberCard, newCard;
    // Bridge, old member and new member sit on three cards, so each card's message can be traced
    // to one role.
    resource(100, card(70, bridgeCard), 1);
    resource(201, card(71, memberCard));
    resource(202, card(72, newCard));
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "add1", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    // The create's own 1/1 is taken off both cards. The third card is not in the conference yet
    // and is not waited for here.
    ASSERT_FALSE(nextOf(bridgeCard, 1, 1).empty());
    ASSERT_FALSE(nextOf(memberCard, 1, 1).empty());

    ASSERT_TRUE(acp.sendFrame(memberMsg(6, 100, "add1", 202)));
    for (Connection* c : {&bridgeCard, &memberCard, &newCard}) {
        const Bytes told = nextOf(*c, 1, 6);
        ASSERT_EQ(told.size(), 154u);
        expectHeaded(told, 0);
        EXPECT_EQ(in(told).u16(32), 202);
        EXPECT_EQ(static_cast<int8_t>(told[105]), 0);
    }
    // The new member's card gets the whole conference.
    const Bytes record = nextOf(newCard, 1, 1);
    // Sent besides the 1/6, since this card never saw the create and holds nothing to add a member
    // to.
    ASSERT_EQ(record.size(), kCreateLen);
    expectHeaded(record, 0);
    EXPECT_EQ(in(record).u16(8), 100);
    EXPECT_EQ(in(record).text(79, 20), "add1");
    // The count already includes the new member, so the record was built after the add.
    EXPECT_EQ(record[100], 2);
    const Bytes toAcp = nextOf(acp, 1, 6);
    ASSERT_EQ(toAcp.size(), 154u);
    expectHeaded(toAcp, 6);
    EXPECT_EQ(in(toAcp).text(106, 16), "ann");
    // The live table and the resource's own connection are checked separately; a member present in
    // just one of them would be half added.
    EXPECT_EQ(members(100), (std::vector<uint16_t>{201, 202}));
    EXPECT_TRUE(joined(202, 100));
}

TEST_F(ConfWire, ARemovedMemberLeavesAndItsCardLearnsTheConferencesLeft)
{
    Connection bridgeCard, memberCard, leavingCard;
    resource(100, card(70, bridgeCard), 1);
    resource(201, card(71, memberCard));
    resource(202, card(72, leavingCard));
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "rem1", {201, 202})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    // The leaving card's create has to be read as well, because its next frames are compared in
    // strict order below.
    for (Connection* c : {&bridgeCard, &memberCard, &leavingCard}) ASSERT_FALSE(nextOf(*c, 1, 1).empty());

    ASSERT_TRUE(acp.sendFrame(memberMsg(7, 100, "rem1", 202)));
    // The cards that stay get the 1/7 itself. The leaving member's card is told in another way,
    // checked further down.
    for (Connection* c : {&bridgeCard, &memberCard}) {
        const Bytes told = nextOf(*c, 1, 7);
        ASSERT_EQ(told.size(), 154u);
        expectHeaded(told, 0);
        EXPECT_EQ(in(told).u16(32), 202);
    }
    const Bytes toAcp = nextOf(acp, 1, 7);
    ASSERT_EQ(toAcp.size(), 154u);
    expectHeaded(toAcp, 6);
    // The ACP that asked is told once; it does not get a separate answer as well.
    EXPECT_TRUE(quietOf(acp, 1, 7));
    // The member's card drops the conference, then gets the list as a dispatcher would.
    const Bytes destroy = next(leavingCard);
    // Read with next and not nextOf, so nothing may come between the remove and this 1/0, nor
    // between it and the list.
    ASSERT_EQ(destroy.size(), 78u);
    EXPECT_EQ(destroy[0], 1);
    EXPECT_EQ(destroy[1], 0);
    expectHeaded(destroy, 0);
    EXPECT_EQ(in(destroy).u16(8), 100);
    EXPECT_EQ(in(destroy).text(10, 20), "rem1");
    const Bytes list = next(leavingCard);
    // Nine bytes up to and including the count, then 280 for each conference. The list holds one
    // here, since the conference lives on with 201.
    ASSERT_EQ(list.size(), 9u + 280u);
    EXPECT_EQ(list[0], 11);
    EXPECT_EQ(list[1], 4);
    expectHeaded(list, 0);
    EXPECT_EQ(list[8], 1);
    EXPECT_EQ(members(100), (std::vector<uint16_t>{201}));
    EXPECT_FALSE(joined(202, 100));
    // The remaining member's connection to the bridge must not be cleared along with the other
    // one.
    EXPECT_TRUE(joined(201, 100));
}

TEST_F(ConfWire, UnitingMovesTheRecipientsMembersAndBridgeIntoTheInitiatorsConference)
{
    Connection iniCard, recCard, memberCard;
    resource(100, card(70, iniCard), 1);
    resource(110, card(71, recCard), 1);
    // Both members are on card 72, apart from the two bridge cards, so what iniCard receives comes
    // from its holding bridge 100.
    CardData& members70 = card(72, memberCard);
    resource(201, members70);
    resource(202, members70);
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "ini", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    ASSERT_TRUE(acp.sendFrame(createMsg(110, "rec", {202})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    ASSERT_TRUE(eventually([&] { return conferenceRows() == 2; }));
    // Takes the create off both bridge cards, so that the messages read later belong to the unite.
    for (Connection* c : {&iniCard, &recCard}) ASSERT_FALSE(nextOf(*c, 1, 1).empty());

    Bytes unite(195, 0);
    unite[0] = 1;
    unite[1] = 10;
    unite[2] = 6;
    out(unite).u16(10, 100);
    // The names go along with the ids: the initiator's at 81 and the recipient's at 101.
    out(unite).text(81, 20, "ini");
    out(unite).text(101, 20, "rec");
    out(unite).u16(121, 110);
    ASSERT_TRUE(acp.sendFrame(unite));

    // The recipient's conference ends first...
    const Bytes ended = nextOf(acp, 1, 0);
    ASSERT_EQ(ended.size(), 78u);
    expectHeaded(ended, 6);
    EXPECT_EQ(in(ended).u16(8), 110);
    // ...then its bridge and its member join the initiator's, lower id first.
    for (uint16_t id : {110, 202}) {
        const Bytes added = nextOf(acp, 1, 6);
        ASSERT_EQ(added.size(), 154u);
        expectHeaded(added, 6);
        EXPECT_EQ(in(added).u16(8), 100);
        EXPECT_EQ(in(added).u16(32), id);
        EXPECT_EQ(static_cast<int8_t>(added[105]), 0);
    }
    EXPECT_TRUE(quietOf(acp, 1, 10));  // a successful unite is not answered
    // The initiator's card is told of the same two additions in the same order.
    for (uint16_t id : {110, 202}) {
        const Bytes told = nextOf(iniCard, 1, 6);
        ASSERT_EQ(told.size(), 154u);
        expectHeaded(told, 0);
        EXPECT_EQ(in(told).u16(32), id);
    }
    EXPECT_FALSE(hasConference(110));
    // The initiator's own member keeps its place and the newcomers are appended in the order in
    // which they were added.
    EXPECT_EQ(members(100), (std::vector<uint16_t>{201, 110, 202}));
    // The former bridge is now a plain member of 100, and 202 has exchanged its connection to 110
    // for one to 100.
    EXPECT_TRUE(joined(110, 100));
    EXPECT_TRUE(joined(202, 100));
    EXPECT_FALSE(joined(202, 110));
    EXPECT_TRUE(eventually([&] { return conferenceRows() == 1; }));
    // The one row left must be the initiator's; the count alone would also be right if the wrong
    // conference had been ended.
    EXPECT_EQ(number("select bridge_id from wexl_conference"), 100);
}

// --- lists ---

TEST_F(ConfWire, TheListGoesTenAMessageAndADispatcherAlwaysGetsAClosingOne)
{
    Connection acp = login(6, "ann", "Secret1!");
    // Entered straight into the live table, as 25 real conferences would need bridges and cards
    // that the list does not look at here.
    for (uint16_t i = 0; i < 25; ++i) tableConference(500 + i, "c" + std::to_string(i), {});
    Bytes request(8, 0);
    request[0] = 11;
    request[1] = 5;
    request[2] = 6;
    ASSERT_TRUE(acp.sendFrame(request));
    // 25 go out as 10, 10 and 5. A full message is 9 + 10 * 280 = 2809 bytes and the last 9 + 5 *
    // 280 = 1409. The first is 11/4 and the following ones 11/5.
    const std::vector<std::pair<uint8_t, size_t>> expected = {{4, 2809}, {5, 2809}, {5, 1409}};
    for (const auto& e : expected) {
        const Bytes m = next(acp);
        ASSERT_EQ(m.size(), e.second);
        EXPECT_EQ(m[0], 11);
        EXPECT_EQ(m[1], e.first);
        EXPECT_EQ(m[3], 6);
    }
    EXPECT_TRUE(quiet(acp));

    // Leaves 20, an exact multiple of ten: the ACP gets two full messages and nothing more, while
    // the dispatcher below gets an empty third.
    onHandler([&] {
        for (uint16_t i = 20; i < 25; ++i) common_.conferenceMap.erase(htons(500 + i));
    });
    ASSERT_TRUE(acp.sendFrame(request));
    EXPECT_EQ(next(acp).size(), 2809u);
    EXPECT_EQ(next(acp).size(), 2809u);
    EXPECT_TRUE(quiet(acp));

    Bytes tooLong = request;
    tooLong.push_back(0);  // 9 bytes: refused, nothing answered
    ASSERT_TRUE(acp.sendFrame(tooLong));
    EXPECT_TRUE(quiet(acp));

    Connection da = login(0, "dan", "Secret2!");
    // The same request with a dispatcher's source byte.
    request[2] = 0;
    ASSERT_TRUE(da.sendFrame(request));
    EXPECT_EQ(nextOf(da, 11, 4).size(), 2809u);
    EXPECT_EQ(next(da).size(), 2809u);
    const Bytes closing = next(da);
    // Nine bytes are a message with no records, and its count at 8 is zero.
    ASSERT_EQ(closing.size(), 9u);
    EXPECT_EQ(closing[1], 5);
    EXPECT_EQ(closing[8], 0);

}

// --- SIP participants ---

TEST_F(ConfWire, ASipParticipantIsAddedAndOnlyACardsReportRemovesIt)
{
    Connection bridgeCard;
    CardData& cd = card(70, bridgeCard);
    resource(100, cd, 1);
    resource(201, cd);
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "sip1", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());

    // The number is at 31 and the text "call-1" at 51; the result comes back at 81, the last byte.
    Bytes add(82, 0);
    add[0] = 1;
    add[1] = 15;
    add[2] = 6;
    out(add).u16(8, 100);
    out(add).text(10, 20, "sip1");
    add[30] = 0;
    out(add).text(31, 20, "5551234");
    out(add).text(51, 30, "call-1");
    ASSERT_TRUE(acp.sendFrame(add));
    const Bytes toCard = nextOf(bridgeCard, 1, 15);
    ASSERT_EQ(toCard.size(), 82u);
    EXPECT_EQ(toCard[81], 0);
    EXPECT_EQ(nextOf(acp, 1, 15).size(), 82u);
    // -1 stands for no conference at all, so the final check for 0 also proves that the conference
    // outlives its SIP participant.
    auto sipCount = [&] {
        return onHandler([&] {
            const auto found = common_.conferenceMap.find(htons(100));
            return found == common_.conferenceMap.end() ? -1
                                                        : static_cast<int>(found->second.report.sipCalls.numOfSipUsers);
        });
    };
    EXPECT_EQ(sipCount(), 1);

    // A report, 8/1, carries the bridge at 8 and the number at 12; the number has to be the one
    // added above.
    Bytes report(83, 0);
    report[0] = 8;
    report[1] = 1;
    out(report).u16(8, 100);
    report[11] = 0;
    out(report).text(12, 20, "5551234");
    // Not from a client, nor from another card...
    Connection otherCard;
    card(71, otherCard);
    for (Connection* sender : {&acp, &otherCard}) {
        // The refused report is not answered, so the frame count is what shows that the server has
        // handled it before the checks run.
        const uint64_t before = framesTaken();
        ASSERT_TRUE(sender->sendFrame(report));
        ASSERT_TRUE(tookFrames(before));
        EXPECT_TRUE(quiet(acp));
        EXPECT_EQ(sipCount(), 1);
    }
    // ...from the bridge's card.
    ASSERT_TRUE(bridgeCard.sendFrame(report));
    // No answer is awaited here either, so the live count is polled until the participant is gone.
    EXPECT_TRUE(eventually([&] { return sipCount() == 0; }));
}

// --- disconnect commands ---

Bytes omcDisconnect(uint16_t source, uint16_t dest, uint8_t srcIx = 0, uint8_t dstIx = 0)
{
    // Bytes 0 and 1 stay zero, as the message is 0/0. The source id is at 8, the destination at
    // 10, and their indexes are at 35 and 36.
    Bytes m(67, 0);
    m[2] = 6;
    out(m).u16(8, source);
    out(m).u16(10, dest);
    m[35] = srcIx;
    m[36] = dstIx;
    return m;
}

TEST_F(ConfWire, AnAcpDisconnectReachesEachCardWithItsOwnTarget)
{
    Connection c1, c2;
    resource(201, card(71, c1));
    resource(301, card(72, c2), 1);
    Connection acp = login(6, "ann", "Secret1!", 2);
    ASSERT_TRUE(acp.sendFrame(omcDisconnect(201, 301, 0, 0)));
    const Bytes a = nextOf(c1, 0, 0);
    const Bytes b = nextOf(c2, 0, 0);
    ASSERT_EQ(a.size(), 233u);
    ASSERT_EQ(b.size(), 233u);
    // The id at 8 is the receiving card's own resource, 201 for one and 301 for the other. The
    // initiator at 11 and the recipient at 95 are the same in both.
    EXPECT_EQ(in(a).u16(8), 201);
    EXPECT_EQ(in(b).u16(8), 301);
    EXPECT_EQ(in(a).u16(11), 201);
    EXPECT_EQ(in(a).u16(95), 301);
    EXPECT_EQ(a[10], 1);
    EXPECT_EQ(a[166], 1);
    EXPECT_EQ(a[179], 1);
    EXPECT_EQ(in(a).text(185, kToFrameEnd), "ann");
    // The copies may differ in the header and in the id at 8; from byte 10 on they must be
    // identical.
    EXPECT_TRUE(std::equal(a.begin() + 10, a.end(), b.begin() + 10));
    // An ACP hears of failures only, so success is silence.
    EXPECT_TRUE(quiet(acp));
}

// The expected report and the expected command are separate columns, because the source's card can
// be sent its command even when a report goes back.
struct DisconRefusal {
    const char* name;
    uint16_t source;
    uint16_t dest;
    bool cardOffline;  // the destination's card has no socket
    int8_t result;
    uint16_t first;    // at 8 of the report
    uint16_t second;   // at 10
    bool sourceCardGetsCommand;
    friend void PrintTo(const DisconRefusal& c, std::ostream* os) { *os << c.name; }
};
class DisconRefusals : public ConfWire, public ::testing::WithParamInterface<DisconRefusal> {};

TEST_P(DisconRefusals, AreReportedWithTheirIds)
{
    const DisconRefusal& k = GetParam();
    Connection c1, c2;
    resource(201, card(71, c1));
    // When offline, the card is known and its resource active, but there is no socket to write to.
    resource(202, card(72, c2, !k.cardOffline));
    Connection acp = login(6, "ann", "Secret1!", 2);
    ASSERT_TRUE(acp.sendFrame(omcDisconnect(k.source, k.dest, 3, 4)));
    // A result of 0 in the table means that no report is expected, and first and second are then
    // not looked at.
    if (k.result != 0) {
        const Bytes report = nextOf(acp, 0, 0);
        ASSERT_EQ(report.size(), 67u);
        EXPECT_EQ(static_cast<int8_t>(report[18]), k.result);
        EXPECT_EQ(in(report).u16(8), k.first);
        EXPECT_EQ(in(report).u16(10), k.second);
        EXPECT_EQ(report[3], 6);
    } else {
        EXPECT_TRUE(quiet(acp));
    }
    if (k.sourceCardGetsCommand) {
        const Bytes command = nextOf(c1, 0, 0);
        ASSERT_EQ(command.size(), 233u);
        EXPECT_EQ(in(command).u16(8), 201);
    } else {
        EXPECT_TRUE(quiet(c1));
    }
}

// An unknown source stops the request before any card is told. An unknown destination is passed
// over without a report, and one that cannot be reached is reported with -9; in both of these
// cases the source's card still gets its command.
INSTANTIATE_TEST_SUITE_P(
    Table, DisconRefusals,
    ::testing::Values(DisconRefusal{"inactive_source", 999, 202, false, -3, 999, 202, false},
                      DisconRefusal{"missing_destination_goes_to_source_only", 201, 999, false, 0, 0, 0, true},
                      DisconRefusal{"card_without_socket", 201, 202, true, -9, 201, 202, true}),
    [](const ::testing::TestParamInfo<DisconRefusal>& i) { return std::string(i.param.name); });

Bytes targetDisconnect(uint16_t initiator, uint16_t recipient, size_t length = 233)
{
    // The header stays zero, which makes this a 0/0 from a dispatcher. The length must reach past
    // 96, where the recipient ends.
    Bytes m(length, 0);
    out(m).u16(11, initiator);
    out(m).u16(95, recipient);
    return m;
}

TEST_F(ConfWire, ADispatchersRadioDisconnectComesBackWithZero)
{
    Connection c1, c2;
    resource(201, card(71, c1));
    resource(202, card(72, c2));
    Connection da = login(0, "dan", "Secret2!");
    // 185 bytes end just before the user name. The cards still get the full 233, with the name
    // added from the login.
    ASSERT_TRUE(da.sendFrame(targetDisconnect(201, 202, 185)));
    for (Connection* c : {&c1, &c2}) {
        const Bytes command = nextOf(*c, 0, 0);
        ASSERT_EQ(command.size(), 233u);
        EXPECT_EQ(in(command).text(185, kToFrameEnd), "dan");
    }
    const Bytes echo = nextOf(da, 0, 0);
    // The answer keeps the length of the request, not that of the commands, and its last byte,
    // 184, holds the result.
    ASSERT_EQ(echo.size(), 185u);
    EXPECT_EQ(echo[184], 0);
    EXPECT_EQ(echo[10], 0);
}

TEST_F(ConfWire, ADispatchersMulticastWorkstationLinkIsLeftAlone)
{
    Connection c1, c2;
    ResRecExt& ws = resource(301, card(71, c1), 1);
    resource(202, card(72, c2));
    ResConData link;
    link.conType = 0;
    link.multicastConType = 3;
    // Entered on the workstation's side only, under the peer's id in network byte order.
    ws.connections[ConKey{{htons(202), 0}, 0}] = link;
    Connection da = login(0, "dan", "Secret2!");
    const uint64_t before = framesTaken();
    ASSERT_TRUE(da.sendFrame(targetDisconnect(301, 202)));
    // Silence is the expected outcome, so the test first makes sure that the request was handled.
    ASSERT_TRUE(tookFrames(before)) << "the disconnect was never handled";
    EXPECT_TRUE(quiet(c2));
    EXPECT_TRUE(quiet(da));

    // The counter-check: with the link gone the same request reaches the peer's card, so the link
    // is what held it back. The workstation's own card is told nothing even then.
    onHandler([&] { ws.connections.clear(); });
    ASSERT_TRUE(da.sendFrame(targetDisconnect(301, 202)));
    EXPECT_EQ(nextOf(c2, 0, 0).size(), 233u);
    EXPECT_TRUE(quiet(c1));
    EXPECT_TRUE(quiet(da));
}

Bytes shortDisconnect(const std::string& user, const std::string& password, const std::vector<uint16_t>& ids)
{
    Bytes m(192, 0);
    m[1] = 20;
    m[2] = 6;
    out(m).text(15, 16, user);
    out(m).text(31, 16, password);
    out(m).u16(47, static_cast<uint16_t>(ids.size()));
    // Entries are 8 bytes apart from 49, so the fifth starts at 81. A sixth id is written at 89
    // and 90, past the entries and onto the byte where the result comes back.
    for (size_t k = 0; k < ids.size(); ++k) out(m).u16(49 + 8 * k, ids[k]);
    return m;
}

TEST_F(ConfWire, AShortDisconnectActsOnlyForAProvenUser)
{
    Connection c1, c2;
    resource(201, card(71, c1));
    resource(202, card(72, c2));
    // The connection stays logged in as ann throughout, so each request below differs in the user
    // it names and the proof it brings.
    Connection acp = login(6, "ann", "Secret1!");

    // Another user's name without that user's password.
    ASSERT_TRUE(acp.sendFrame(shortDisconnect("dan", "wrong", {201, 202})));
    Bytes reply = nextOf(acp, 0, 20);
    ASSERT_EQ(reply.size(), 192u);
    EXPECT_EQ(static_cast<int8_t>(reply[90]), -32);
    EXPECT_TRUE(quiet(c1));

    // Anonymous.
    ASSERT_TRUE(acp.sendFrame(shortDisconnect("", "", {201, 202})));
    reply = nextOf(acp, 0, 20);
    // That it is refused is what counts; the test does not fix the code.
    EXPECT_NE(static_cast<int8_t>(reply[90]), 0);
    EXPECT_TRUE(quiet(c1));

    // More entries than the request holds.
    ASSERT_TRUE(acp.sendFrame(shortDisconnect("ann", "", {201, 202, 201, 202, 201, 202})));
    reply = nextOf(acp, 0, 20);
    EXPECT_EQ(static_cast<int8_t>(reply[90]), -3);
    EXPECT_TRUE(quiet(c1));

    // The logged-in user, no password needed; with the right password another user.
    for (const auto& who : {std::make_pair("ann", ""), std::make_pair("dan", "Secret2!")}) {
        ASSERT_TRUE(acp.sendFrame(shortDisconnect(who.first, who.second, {201, 202})));
        reply = nextOf(acp, 0, 20);
        ASSERT_EQ(reply.size(), 192u);
        EXPECT_EQ(static_cast<int8_t>(reply[90]), 0) << who.first;
        // The answer otherwise echoes the request, so the 16 password bytes have to be blanked
        // before it goes out.
        for (size_t i = 31; i < 47; ++i) EXPECT_EQ(reply[i], 0) << "password byte " << i;
        const Bytes a = nextOf(c1, 0, 0);
        ASSERT_EQ(a.size(), 233u);
        // The command carries the user named in the request, not the one logged in on the
        // connection.
        EXPECT_EQ(in(a).text(185, kToFrameEnd), who.first);
        EXPECT_EQ(nextOf(c2, 0, 0).size(), 233u);
        EXPECT_TRUE(quiet(c1));  // two entries: one pair
    }
}

// Three entries give the pairs first-second, first-third, second-third and
// third-second, each sent to both of its cards.
TEST_F(ConfWire, AShortDisconnectOfThreeSendsItsPairsInOrder)
{
    Connection c1, c2, c3;
    resource(201, card(71, c1));
    resource(202, card(72, c2));
    resource(203, card(73, c3));
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(shortDisconnect("ann", "", {201, 202, 203})));
    const Bytes reply = nextOf(acp, 0, 20);
    ASSERT_EQ(reply.size(), 192u);
    EXPECT_EQ(static_cast<int8_t>(reply[90]), 0);
    // The last pair is the third one turned round; the earlier pairs have no such reverse.
    const std::vector<std::pair<uint16_t, uint16_t>> pairs = {{201, 202}, {201, 203}, {202, 203}, {203, 202}};
    std::map<uint16_t, Connection*> cards = {{201, &c1}, {202, &c2}, {203, &c3}};
    // Works out per card which pairs it takes part in, keeping their order: two for 201, three
    // each for 202 and 203, which is eight commands for four pairs.
    std::map<uint16_t, std::vector<std::pair<uint16_t, uint16_t>>> expected;
    for (const auto& p : pairs) {
        expected[p.first].push_back(p);
        expected[p.second].push_back(p);
    }
    for (const auto& card : cards) {
        for (const auto& p : expected[card.first]) {
            const Bytes command = nextOf(*card.second, 0, 0);
            ASSERT_EQ(command.size(), 233u) << card.first;
            EXPECT_EQ(in(command).u16(11), p.first) << card.first;  // initiator
            EXPECT_EQ(in(command).u16(95), p.second) << card.first;  // recipient
        }
        // A pair sent too often, or the reverse of one of the first two pairs, would show up here.
        EXPECT_TRUE(quiet(*card.second)) << card.first;
    }
}

TEST_F(ConfWire, ClearingABridgeDestroysItsConferenceFirst)
{
    Connection bridgeCard, memberCard, peerCard;
    ResRecExt& bridge = resource(100, card(70, bridgeCard), 1);
    resource(201, card(71, memberCard));
    ResRecExt& peer = resource(202, card(72, peerCard));
    Connection acp = login(6, "ann", "Secret1!");
    ASSERT_TRUE(acp.sendFrame(createMsg(100, "clr1", {201})));
    ASSERT_FALSE(nextOf(acp, 1, 5).empty());
    ASSERT_FALSE(nextOf(bridgeCard, 1, 1).empty());
    ASSERT_FALSE(nextOf(memberCard, 1, 1).empty());
    // The connection is entered on both resources, so that the bridge has an ordinary peer to be
    // cleared besides its conference.
    insertConnection(bridge, peer, 0, db_, "ann", 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    insertConnection(peer, bridge, 0, db_, "ann", 0, 0, 0, 1, 1, 0, 0, 0, 0, 0);

    ClientData client;
    client.connectedUser.setUserData("ann", 651, 0);
    // Called directly instead of through a client's message, so the client is made up here with
    // ann's name and id.
    EXPECT_EQ(processor().DisconnetAllResConnections(htons(100), client), 0);

    // Taken with next, so a disconnect command sent ahead of the destroy would fail the test;
    // nextOf for the 0/0 comes after it.
    Bytes first = next(bridgeCard);
    ASSERT_EQ(first.size(), 78u);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[1], 0);
    const Bytes command = nextOf(bridgeCard, 0, 0);
    ASSERT_EQ(command.size(), 233u);
    EXPECT_EQ(in(command).u16(11), 100);
    EXPECT_EQ(in(command).u16(95), 202);
    // The peer is outside the conference and gets the disconnect command, while the member's card
    // gets the destroy.
    EXPECT_EQ(nextOf(peerCard, 0, 0).size(), 233u);
    EXPECT_EQ(nextOf(memberCard, 1, 0).size(), 78u);
    EXPECT_EQ(conferences(), 0u);
    EXPECT_EQ(nextOf(acp, 1, 0).size(), 78u);
}

}  // namespace
