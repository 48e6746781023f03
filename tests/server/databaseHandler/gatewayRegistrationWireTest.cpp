// Gateway cards registering and reporting, and the resource lists and address
// updates clients and gateways get, with the server's threads in this process
// over real TCP and the throwaway database.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Cerror.h"
#include "accessTable.h"
#include "msgConnectionsReport.h"
#include "msgDevice.h"
#include "serverRole.h"
#include "startupLoad.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// How long a connection must stay silent before drain calls it quiet. Each frame restarts the
// wait, so a drain ends this long after the last frame, and a test that expects nothing always
// pays it once.
constexpr int kDrainMs = 400;
constexpr unsigned kCard = 7;
// Tests number resources as card * 16 + n, here 7 * 16 + 1. The SQL strings below spell the same
// values out as card_id=7 and res_id=113, so they must change together with these two constants.
constexpr unsigned kRadio = kCard * 16 + 1;  // 113

// Sets up one card with one radio in the database and gives the tests access to the live model
// beside it. Rows do nothing to the server until load() reads them into common_, so a test adds
// its own rows first, then loads, then connects. The handler thread works at the same time as the
// test, which is why results that no reply announces are polled with eventually.
class GatewayWire : public WireFixture {
protected:
    void SetUp() override
    {
        // The base opens the database, so it comes first. The rows then go in from the top down,
        // as each names the one before it: county 10 names region 1, psap 100 names county 10, and
        // the card names psap 100 and organization 5.
        WireFixture::SetUp();
        exec("delete from wexl_card_versions");
        exec("delete from removed_res_element");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        exec("insert into wexl_group (group_id, group_name) values (1, 'g1')");
        addCard(kCard);
        addResource(kRadio, kCard);
    }
    void TearDown() override
    {
        // Rows that name resources and cards are removed before the base tears down, while the
        // group goes last, after the rows that refer to it.
        exec("delete from res_groups");
        exec("delete from res_element_logical");
        exec("delete from wexl_card_versions");
        exec("delete from removed_res_element");
        WireFixture::TearDown();
        exec("delete from wexl_group where group_id = 1");
    }
    // A configured card that last registered from 10.0.0.<id>; an operator
    // confirmed the address the test's connections speak from.
    void addCard(unsigned id)
    {
        // The stored address differs from the one the test connects from, so registering counts as
        // an address change. The name is left empty on purpose: a registration then fills it in,
        // e.g. MB-Gainesville-7.
        exec("insert into wexl_card (card_id, card_ip, confirmed_ip, card_name, psap_id, organization_id) values (" +
             std::to_string(id) + ", '10.0.0." + std::to_string(id) + "', '127.0.0.1', '', 100, 5)");
    }
    void addResource(unsigned id, unsigned card)
    {
        exec("insert into res_element (res_id, res_name, res_type, card_id) values (" + std::to_string(id) +
             ", 'res" + std::to_string(id) + "', 1, " + std::to_string(card) + ")");
        // Membership in group 1 is what makes a resource visible to a user. The list tests hide
        // everything by giving the user group 2 instead.
        exec("insert into res_groups (resource_id, group_id) values (" + std::to_string(id) + ", 1)");
    }
    // Call it after the test's rows are written, since later rows are not seen by the live model.
    // A failed assertion here leaves this helper but not the calling test, which would then go on
    // with an unfilled model.
    void load() { ASSERT_GT(db_.FillResourceData(common_, CardMap(), false), 0); }
    // The live maps are keyed by ids in network byte order, hence htons here and in res(). at()
    // throws for an id that was not loaded instead of quietly adding an empty record, which could
    // hide a broken setup.
    CardData& card(unsigned id) { return common_.cardMap.at(htons(static_cast<uint16_t>(id))); }
    ResRecExt& res(unsigned id) { return common_.resourceMap.at(htons(static_cast<uint16_t>(id))); }

    // Every frame that arrives until the connection is quiet.
    static std::vector<Bytes> drain(Connection& c)
    {
        std::vector<Bytes> got;
        for (;;) {
            // An empty frame means that nothing came within the time, so it serves as the end mark
            // and is not stored.
            Bytes m = next(c, kDrainMs);
            if (m.empty()) return got;
            got.push_back(m);
        }
    }
    static bool has(const std::vector<Bytes>& frames, uint8_t group, uint8_t id)
    {
        // A message is told by its first two bytes, group and id, written 5/10 and the like in
        // these tests. Frames must hold at least two bytes.
        for (const Bytes& m : frames)
            if (m[0] == group && m[1] == id) return true;
        return false;
    }
    // A connected client the server treats as a logged-in ACP.
    int acp(Connection& c)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        // Entered directly in the processor, with no login message exchanged. The value returned
        // is the server's descriptor, not the test's own end. Call this before the action whose
        // announcements the client should see.
        processor().insertOmcClientSock(sock, sMsgsVer{});
        return sock;
    }
    // The handler thread fills this map, so a test that expects true polls with eventually, while
    // one that expects false first waits for a reply or for silence.
    bool mapped(int sock) { return common_.cardsBySocket.count(sock) != 0; }
};

TEST_F(GatewayWire, AKnownCardIsRegisteredAnsweredAndAnnounced)
{
    load();
    Connection watcher;
    acp(watcher);
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));

    std::vector<Bytes> got;
    // The first wait uses the default time of next, because the registration has to be handled
    // first. After that a pause of kDrainMs ends the loop.
    for (Bytes m = next(gu); !m.empty(); m = next(gu, kDrainMs)) got.push_back(m);
    EXPECT_TRUE(has(got, 18, 0)) << "the server mode";
    EXPECT_TRUE(has(got, 5, 0)) << "the time";
    EXPECT_FALSE(has(got, 5, 10));
    EXPECT_FALSE(has(got, 0, 34)) << "not a workstation card";

    // The card came from another address than it had: the clients learn it first.
    const Bytes address = nextOf(watcher, 23, 0);
    // 47 bytes are a head of 35 and one entry of 12: card id at 35, resource id at 37, address at
    // 39. The address is compared raw because inet_addr already gives network byte order.
    ASSERT_EQ(47u, address.size());
    EXPECT_EQ(kCard, in(address).u16(35));
    EXPECT_EQ(inet_addr("127.0.0.1"), in(address).raw32(39));
    // nextOf passes over frames of other kinds, so asking for 23/0 first and 11/14 second also
    // checks the order: an alarm sent before the address would already have been skipped.
    Bytes alarm = nextOf(watcher, 11, 14);
    ASSERT_FALSE(alarm.empty());

    EXPECT_TRUE(eventually([&] { return mapped(sock); }));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=73 and card_id=7"));
    // Adding 0 makes the database return the status as a number, which number() needs because it
    // parses the text with stol.
    EXPECT_EQ(1, number("select card_status+0 from wexl_card_status where card_id=7"));
    EXPECT_EQ("rel-1", text("select sw_ver_name from wexl_card_versions where card_id=7"));
    // The name was empty in the row, so it is built from the psap name and the card id. The live
    // record must carry the same name as the row.
    EXPECT_EQ("MB-Gainesville-7", text("select card_name from wexl_card where card_id=7"));
    EXPECT_STREQ("MB-Gainesville-7", card(kCard).cardName);
    EXPECT_EQ(4, card(kCard).msgVersion);
}

TEST_F(GatewayWire, ARegistrationsRowsAreCommittedTogetherBeforeItsFirstReplyLeaves)
{
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    // The first reply is the server mode; the registration wrote its rows in
    // one transaction, and they are seen by another session by then.
    const Bytes first = next(gu);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(18, first[0]);
    // These rows are read at once, without eventually, because the order is what is tested:
    // polling would also pass if the commit came after the reply.
    EXPECT_EQ(1, number("select card_status+0 from wexl_card_status where card_id=7"));
    EXPECT_EQ("rel-1", text("select sw_ver_name from wexl_card_versions where card_id=7"));
    EXPECT_EQ(1, number("select count(*) from wexl_alarms where alarm_type=73 and card_id=7"));
    EXPECT_EQ("MB-Gainesville-7", text("select card_name from wexl_card where card_id=7"));
}

// One registration that must be refused: a card id the model does not hold, or a loaded card that
// is marked deleted.
struct RefusedCase {
    const char* name;
    unsigned card;
    bool deleted;
};
class RefusedCard : public GatewayWire, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedCard, IsAnsweredWithTheRefusalAndLeftUnmapped)
{
    load();
    // Set in the live model after loading, while the card's row stays in the database. The refusal
    // therefore has to come from the state in memory.
    if (GetParam().deleted) card(kCard).onlineStatus = 2;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(registration(GetParam().card, {GetParam().card * 16 + 1})));
    const Bytes refusal = nextOf(gu, 5, 10);
    ASSERT_EQ(9u, refusal.size());
    // Once the refusal has arrived the decision is made, so the map and the status table can be
    // checked without polling.
    EXPECT_FALSE(mapped(sock));
    EXPECT_EQ(0, number("select count(*) from wexl_card_status"));
}
INSTANTIATE_TEST_SUITE_P(Cards, RefusedCard,
                         ::testing::Values(RefusedCase{"unknown", 9, false}, RefusedCase{"deleted", kCard, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayWire, AWorkstationCardGetsItsProxyTableAndNoLogin)
{
    // Unlike the empty name of the default card, a name that is already set must survive the
    // registration. The last line of the test checks this.
    exec("update wexl_card set card_name='Desk' where card_id=7");
    load();
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio}, true, "alice")));
    // The proxy table is asked for before the time message, and nextOf discards what it passes
    // over, so this order is part of the check.
    const Bytes proxy = nextOf(gu, 0, 34);
    EXPECT_EQ(119u, proxy.size());
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    ASSERT_TRUE(eventually([&] { return mapped(sock); }));
    // The registration row is keyed by the server's socket number and carries the id of the
    // reported user: 501 is alice, inserted by the fixture.
    EXPECT_EQ(1, number("select count(*) from omc_registration where id=" + std::to_string(sock) +
                        " and user_id=501"));
    // The name it reports is no password: it attributes rows, the connection
    // is a card with no user's rights.
    ASSERT_TRUE(eventually([&] {
        // The lock is taken anew for each attempt and released between them, so the server's
        // threads can get on with filling the entry that is being waited for.
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap[sock].reportedUser.getUserName() == "alice";
    }));
    // Held to the end of the test because client is a reference into the shared map.
    CTimedLockGuard guard(common_.clientMapLock);
    const ClientData& client = common_.clientMap[sock];
    EXPECT_EQ(ClientData::kNoLogin, client.loginKind);
    EXPECT_EQ("", client.getUserName());
    EXPECT_EQ(501u, client.attributedUserId());
    // The kinds of sender decide which messages are accepted. Being attributed to user 501 must
    // not widen them, so 13/0 stays refused to this card.
    const uint16_t kinds = accesstable::senderKinds(client, common_);
    EXPECT_FALSE(accesstable::mayAccept(13, 0, kinds));
    EXPECT_STREQ("Desk", card(kCard).cardName);
}

TEST_F(GatewayWire, ACardRegisteringAgainMovesItsSocket)
{
    load();
    Connection first = connectClient();
    const int oldSock = serverSocketOf(first);
    ASSERT_TRUE(first.sendFrame(registration(kCard, {kRadio}, true)));
    ASSERT_FALSE(nextOf(first, 5, 0).empty());
    // The first connection is still open here, so the old socket has to be unmapped by the second
    // registration itself and not by the handling of a lost connection.
    Connection second = connectClient();
    const int newSock = serverSocketOf(second);
    ASSERT_TRUE(second.sendFrame(registration(kCard, {kRadio}, true)));
    ASSERT_FALSE(nextOf(second, 5, 0).empty());
    EXPECT_TRUE(eventually([&] { return mapped(newSock) && !mapped(oldSock); }));
    // The set of card sockets is kept apart from cardsBySocket, and both must have moved: a stale
    // entry in either would leave the old connection counted as a card.
    EXPECT_EQ(0u, common_.cardSockets.snapshot().count(oldSock));
    EXPECT_EQ(1u, common_.cardSockets.snapshot().count(newSock));
}

// A switch to active reloads the live model: the card records of the
// registrations before it are freed. A card the reloaded model lacks is then
// refused with alarm 25, which names that card alone.
TEST_F(GatewayWire, AnUnknownCardAfterAModeSwitchReloadIsRefused)
{
    load();
    Connection known = connectClient();
    ASSERT_TRUE(known.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(known, 5, 0).empty());
    // Waits for the alarm row of the first registration, so that its records exist before the
    // reload frees them.
    ASSERT_TRUE(eventually([&] { return alarms(73) == 1; }));
    // This host is the active site of the parameters the reload reads.
    in_addr own{};
    own.s_addr = GetTheIp();
    exec(std::string("update omc_server_sites set omc_server_ip='") + inet_ntoa(own) +
         "', omc_server_status=2 where site_id=2000");
    // The switch shuts the gate; a loss queued behind the registration marks
    // the handler's end of it, so that the reload runs while it waits.
    ASSERT_TRUE(common_.switchGateLock.lock());
    common_.switchInProgress = 1;
    Connection other;
    // registeredClient connects other and gives its server socket before dropAndWait runs. When
    // the loss has been handled, so has everything queued ahead of it, including the registration
    // of card 7.
    dropAndWait(other, registeredClient(other));
    CstartupLoad reload(common_, db_);
    // The reload itself ends the switch: the test set switchInProgress to 1 and nowhere sets it
    // back, yet it must be 0 afterwards.
    ASSERT_EQ(reload.reloadForModeSwitch(), 1);
    ASSERT_EQ(common_.switchInProgress, 0);
    ASSERT_EQ(common_.confServerData.siteMode, 1);
    // Card 7 has to be in the new model, or the refusal of card 9 would prove nothing about an
    // unknown card.
    ASSERT_EQ(common_.cardMap.count(htons(kCard)), 1u);

    Connection unknown = connectClient();
    ASSERT_TRUE(unknown.sendFrame(registration(9, {9 * 16 + 1})));
    EXPECT_EQ(nextOf(unknown, 5, 10).size(), 9u);
    EXPECT_TRUE(eventually([&] { return alarms(25) == 1; }));
    EXPECT_NE(alarmText(25).find("GU Id<9>"), std::string::npos) << alarmText(25);
}

TEST_F(GatewayWire, AStandbyDropsATruncatedReport)
{
    load();
    common_.confServerData.siteMode = 0;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    Bytes report = registration(kCard, {kRadio});
    report.resize(465);  // counts one record, holds none
    ASSERT_TRUE(gu.sendFrame(report));
    // Silence is the expected result: a truncated report gets no refusal either.
    EXPECT_TRUE(drain(gu).empty());
    EXPECT_FALSE(mapped(sock));
    // A whole report is recorded.
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 18, 0).empty());
    EXPECT_TRUE(eventually([&] { return mapped(sock); }));
}

// A logical report of the card: one record for `radio` with the entries given.
Bytes logicalReport(unsigned cardId, unsigned radio, const std::vector<std::pair<uint8_t, std::string>>& entries)
{
    Bytes m(113 + 363, 0);
    m[0] = 5;
    m[1] = 35;
    out(m).u16(32, static_cast<uint16_t>(cardId));
    m[112] = 1;
    out(m).u16(113, static_cast<uint16_t>(radio));
    m[115] = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        m[116 + 24 * i] = entries[i].first;
        std::memcpy(m.data() + 117 + 24 * i, entries[i].second.data(), entries[i].second.size());
    }
    return m;
}

TEST_F(GatewayWire, ALogicalReportOutOfOrderKeepsEveryIndexAndARepeatChangesNothing)
{
    load();
    Connection watcher;
    acp(watcher);
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    // Clears away what the registration announced, so that a 3/31 seen later can only stem from
    // the logical report.
    drain(watcher);

    const Bytes report = logicalReport(kCard, kRadio, {{3, "gamma"}, {1, "alpha"}, {2, "beta"}});
    ASSERT_TRUE(gu.sendFrame(report));
    ASSERT_FALSE(nextOf(watcher, 3, 31).empty());
    EXPECT_EQ(3, number("select count(*) from res_element_logical where res_id=113"));
    EXPECT_EQ("alpha", text("select logical_alias from res_element_logical where res_id=113 and logical_index=1"));
    // The live model must agree with the table, as the repeat below is recognised as no change and
    // announces nothing.
    EXPECT_EQ(3u, res(kRadio).logicalIndexes.size());

    ASSERT_TRUE(gu.sendFrame(report));
    EXPECT_FALSE(has(drain(watcher), 3, 31));
    EXPECT_EQ(3, number("select count(*) from res_element_logical where res_id=113"));
}

TEST_F(GatewayWire, ALogicalReportMustHoldEveryRecordItCounts)
{
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    Bytes report = logicalReport(kCard, kRadio, {{1, "alpha"}});
    // Eight records would need 113 + 8 * 363 = 3017 bytes and the frame has 476. The one record
    // that is present must not be stored either.
    report[112] = 8;  // eight records counted, one there
    ASSERT_TRUE(gu.sendFrame(report));
    drain(gu);
    EXPECT_EQ(0, number("select count(*) from res_element_logical"));
}

TEST_F(GatewayWire, ACardReportsLogicalIndexesOfItselfOnly)
{
    // Card 8 and its resource 129 are loaded and valid, so the report can be rejected for one
    // reason: the connection registered as card 7.
    addCard(8);
    addResource(8 * 16 + 1, 8);
    load();
    Connection gu = connectClient();
    ASSERT_TRUE(gu.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(gu, 5, 0).empty());
    ASSERT_TRUE(gu.sendFrame(logicalReport(8, 8 * 16 + 1, {{1, "alpha"}})));
    drain(gu);
    EXPECT_EQ(0, number("select count(*) from res_element_logical"));
}

// How many resources the user may see and the exact length of each message that follows. A message
// is a head of 32 bytes plus 177 per resource, so 15 resources give 32 + 2655 = 2687, and none
// still gives one bare head.
struct ListCase {
    unsigned visible;
    std::vector<size_t> sizes;
};
class ResourceList : public GatewayWire, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ResourceList, IsSentInFullMessagesAndOneLast)
{
    // Starts at 2 because SetUp already added the first resource. That one exists even in the case
    // with none visible, where the group alone hides it.
    for (unsigned i = 2; i <= GetParam().visible; ++i) addResource(kCard * 16 + i, kCard);
    load();
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    WexlUserDetails user;
    user.setUserName("alice");
    GroupData group{};
    group.groupId = GetParam().visible == 0 ? 2 : 1;  // a group no resource is in
    group.priv = 1;
    user.insertUserGroupData(group);
    // Called directly on the test's thread with a user built by hand, so no request or login takes
    // part. The replies still travel through the transmit thread to the client.
    processor().UpdateResourceListOMC(sock, user, 0, 12, 1000, 4);
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().sizes.size(), got.size());
    unsigned total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(3, got[i][0]);
        EXPECT_EQ(12, got[i][1]);
        EXPECT_EQ(GetParam().sizes[i], got[i].size());
        total += in(got[i]).u32(28);
    }
    EXPECT_EQ(GetParam().visible, total);
    if (GetParam().visible > 0) {
        // The first record: card 7, resource 113 at 20 + 5.
        EXPECT_EQ(kCard, in(got[0]).u16(32));
        EXPECT_EQ(kRadio, in(got[0]).u16(32 + 20 + 5));
        EXPECT_EQ(1u, in(got[0]).u32(32 + 93));  // one group
    }
}
INSTANTIATE_TEST_SUITE_P(Counts, ResourceList,
                         ::testing::Values(ListCase{0, {32}}, ListCase{1, {32 + 177}}, ListCase{15, {2687}}));

TEST_F(GatewayWire, MoreRemovedIdsThanOneMessageHoldsGoInFurtherMessages)
{
    // seq_1_to_2500 is a virtual table of MariaDB's sequence engine that yields the numbers 1 to
    // 2500, which saves writing 2500 inserts.
    exec("insert into removed_res_element (rem_id, remove_time) select seq, now() from seq_1_to_2500");
    Connection client = connectClient();
    const int sock = serverSocketOf(client);
    WexlUserDetails user;
    user.setUserName("alice");
    processor().SendRemovedResourceMsg(sock, user, 1000, 6, 5);
    std::vector<Bytes> got = drain(client);
    ASSERT_EQ(2u, got.size());
    // The head has 32 bytes and each id 2, so a full message of 2400 ids is 32 + 4800 = 4832 long.
    // The other 100 ids follow, starting at 2401, so none is lost or repeated at the seam.
    EXPECT_EQ(4832u, got[0].size());
    EXPECT_EQ(2400u, in(got[0]).u32(28));
    EXPECT_EQ(1, in(got[0]).u16(32));
    EXPECT_EQ(32u + 200, got[1].size());
    EXPECT_EQ(100u, in(got[1]).u32(28));
    EXPECT_EQ(2401, in(got[1]).u16(32));
}

TEST_F(GatewayWire, AGatewayIsToldTheAddressOfItsPeersCard)
{
    addCard(8);
    load();
    // Card 8 never registers in this test, so the message version a registration would have set is
    // written by hand.
    card(8).msgVersion = 4;
    Connection gu = connectClient();
    const int sock = serverSocketOf(gu);
    auto report = std::make_unique<TargetConnectionsReportVer2Sub0>();
    std::memset(report.get(), 0, sizeof(*report));
    // The report is passed as if it came off the wire, so its count and ids must be in network
    // byte order. It counts two links, and the update must count one.
    report->connectionsNum = htons(2);
    report->connections[0].peerResId = htons(kRadio);
    report->connections[1].peerResId = htons(999);  // unknown: left out
    processor().FindAndSendIPUpdatesToGU(sock, report.get(), card(8));
    const Bytes update = nextOf(gu, 23, 0);
    ASSERT_EQ(35u + 12, update.size());
    EXPECT_EQ(1, in(update).u16(33));
    EXPECT_EQ(kCard, in(update).u16(35));
    EXPECT_EQ(kRadio, in(update).u16(37));
    // Card 7 has not registered here, so its address is still the stored one and not the loopback
    // address of the test.
    EXPECT_EQ(inet_addr("10.0.0.7"), in(update).raw32(39));

    card(8).msgVersion = 3;  // an older gateway is not told
    processor().FindAndSendIPUpdatesToGU(sock, report.get(), card(8));
    EXPECT_TRUE(drain(gu).empty());
}

// --- the remote users of the cards a changed card is connected to ---

// A second-variant connection report (11/9): each link own -> peer resource.
Bytes connectionReport(const std::vector<std::pair<unsigned, unsigned>>& links)
{
    Bytes m(std::max<size_t>(1221, 641 + 58 * links.size()), 0);
    m[0] = 11;
    m[1] = 9;
    out(m).u16(639, static_cast<uint16_t>(links.size()));
    for (size_t k = 0; k < links.size(); ++k) {
        out(m).u16(641 + 58 * k, static_cast<uint16_t>(links[k].first));
        out(m).u16(644 + 58 * k, static_cast<uint16_t>(links[k].second));
        m[647 + 58 * k] = 2;
        std::memcpy(m.data() + 652 + 58 * k, "alice", 5);
    }
    return m;
}

struct RemoteCase {
    const char* name;
    const char* storedIp;  // of the reporting card; 127.0.0.1 is where it connects from
    bool told;
};
class RemoteUsers : public GatewayWire, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteUsers, AreToldTheResourcesOfACardWhoseAddressChanged)
{
    constexpr unsigned kOther = 8;
    addCard(kOther);
    exec(std::string("update wexl_card set card_ip='") + GetParam().storedIp + "' where card_id=8");
    addResource(kOther * 16 + 1, kOther);
    addResource(kOther * 16 + 2, kOther);
    load();
    // The peer card, registered first: the remote users reached through it
    // are served over its connection.
    Connection peer = connectClient();
    ASSERT_TRUE(peer.sendFrame(registration(kCard, {kRadio})));
    ASSERT_FALSE(nextOf(peer, 5, 0).empty());
    ASSERT_TRUE(eventually([&] { return card(kCard).onlineStatus == 1; }));
    // Empties the peer's connection, so that a 23/0 found there later was caused by the reporting
    // card.
    drain(peer);

    Connection reporter = connectClient();
    ASSERT_TRUE(reporter.sendFrame(registration(kOther, {kOther * 16 + 1, kOther * 16 + 2})));
    ASSERT_FALSE(nextOf(reporter, 5, 0).empty());
    ASSERT_TRUE(reporter.sendFrame(connectionReport({{kOther * 16 + 1, kRadio}})));
    // The reporter learns its peer's address whatever its own did.
    const Bytes own = nextOf(reporter, 23, 0);
    ASSERT_EQ(35u + 12, own.size());
    EXPECT_EQ(kRadio, in(own).u16(37));

    if (!GetParam().told) {
        for (const Bytes& m : drain(peer)) EXPECT_FALSE(m[0] == 23 && m[1] == 0);
        return;
    }
    const Bytes update = nextOf(peer, 23, 0);
    // The report links one resource, 129, yet the update lists both resources of card 8, 129 and
    // 130: 35 + 2 * 12 = 59 bytes.
    ASSERT_EQ(35u + 2 * 12, update.size());
    EXPECT_EQ(0, update[3]) << "destination";
    EXPECT_EQ(1, update[12]);
    EXPECT_EQ(2, in(update).u16(33));
    // The address the live model now holds is compared byte for byte, as both sides are in network
    // order.
    const uint32_t address = card(kOther).cardIp;
    for (size_t i = 0; i < 2; ++i) {
        const size_t at = 35 + 12 * i;
        EXPECT_EQ(kOther, in(update).u16(at));
        EXPECT_EQ(kOther * 16 + 1 + i, in(update).u16(at + 2));
        EXPECT_EQ(0, std::memcmp(update.data() + at + 4, &address, 4));
        EXPECT_EQ(0u, in(update).u32(at + 8));
    }
}
INSTANTIATE_TEST_SUITE_P(Addresses, RemoteUsers,
                         ::testing::Values(RemoteCase{"changed", "10.0.0.8", true},
                                           RemoteCase{"unchanged", "127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- radio links, gateway names and the dispatch-client list ---

struct LinkCase {
    const char* name;
    unsigned radios;  // all linked with each other, both directions
    std::vector<std::pair<uint8_t, size_t>> frames;  // id and length, the 11/33 last
};
class RadioLinks : public GatewayWire, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Adds a resource to the live model without any row. Callers keep pointers to the records
    // while adding more, so the map must not move its elements when it grows.
    ResRecExt& addLive(unsigned id, uint8_t type)
    {
        ResRecExt& r = common_.resourceMap[htons(static_cast<uint16_t>(id))];
        r.resId = htons(static_cast<uint16_t>(id));
        r.deviceType = type;
        r.activeStatus = 1;
        return r;
    }
    // Stores the link on both sides, as the live model does for a pair that is connected. The
    // reply must still list it once, so the lower id decides which side reports it.
    static void link(ResRecExt& a, ResRecExt& b)
    {
        ResConData con;
        con.conType = 2;
        con.peer = &b;
        a.connections[ConKey{{b.resId, 0}, 0}] = con;
        con.peer = &a;
        b.connections[ConKey{{a.resId, 0}, 0}] = con;
    }
};

TEST_P(RadioLinks, EachLinkIsListedOnceUnderItsLowerId)
{
    common_.resourceMap.clear();
    std::vector<ResRecExt*> radios;
    // The device types alternate between 0 and 9, so both must be treated as radios, also when
    // linked with each other.
    for (unsigned i = 0; i < GetParam().radios; ++i) radios.push_back(&addLive(1000 + i, i % 2 == 0 ? 0 : 9));
    for (size_t i = 0; i < radios.size(); ++i)
        for (size_t j = i + 1; j < radios.size(); ++j) link(*radios[i], *radios[j]);
    // A workstation and an inactive radio link nothing.
    ResRecExt& ws = addLive(2000, 1);
    ResRecExt& idle = addLive(2001, 0);
    idle.activeStatus = 0;
    // These two links do not show up in the expected sizes: with two radios the list stays at 10 +
    // 32 = 42 bytes, one link.
    if (!radios.empty()) {
        link(*radios[0], ws);
        link(*radios[0], idle);
    }
    Connection client = connectClient();
    ClientData asker;
    asker.socket = serverSocketOf(client);
    processor().HandleUpdateRepeaterList(asker, 6, 8);
    const std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().frames.size(), got.size());
    size_t links = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(11, got[i][0]);
        EXPECT_EQ(GetParam().frames[i].first, got[i][1]) << "frame " << i;
        EXPECT_EQ(GetParam().frames[i].second, got[i].size()) << "frame " << i;
        EXPECT_EQ(6, got[i][3]);
        // The closing 11/33 is 8 bytes long and has no link count to read.
        if (got[i][1] == 33) continue;
        const size_t n = in(got[i]).u16(8);
        links += n;
        for (size_t k = 0; k < n; ++k) EXPECT_LT(in(got[i]).u16(10 + 32 * k), in(got[i]).u16(12 + 32 * k));
    }
    // Every radio is linked with every other, which makes n * (n - 1) / 2 links: 19 * 18 / 2 =
    // 171. The inner condition keeps the unsigned subtraction from wrapping when there are no
    // radios.
    EXPECT_EQ(radios.size() * (radios.size() - (radios.empty() ? 0 : 1)) / 2, links);
    if (radios.size() == 2) {
        EXPECT_EQ(1000, in(got[0]).u16(10));
        EXPECT_EQ(1001, in(got[0]).u16(12));
        EXPECT_EQ(2, got[0][14]);
    }
}
INSTANTIATE_TEST_SUITE_P(
    Counts, RadioLinks,
    ::testing::Values(LinkCase{"none", 0, {{12, 10}, {33, 8}}}, LinkCase{"one", 2, {{12, 42}, {33, 8}}},
                      // 19 radios: 171 links, 155 in the first message.
                      LinkCase{"two_messages", 19, {{12, 4970}, {13, 10 + 16 * 32}, {33, 8}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayWire, AShortRepeaterListRequestIsRefused)
{
    ClientData asker;
    asker.socket = -1;
    // One byte less than the length of 8 used above must throw. No client is connected, so the
    // length has to be checked before any reply is sent.
    EXPECT_THROW(processor().HandleUpdateRepeaterList(asker, 6, 7), Cerror);
}

// A message has a head of 50 bytes and 42 per card, so 116 cards fill one: 50 + 4872 = 4922. The
// 117th goes into a second message of 92 bytes. With no cards nothing is sent, unlike the resource
// list, which still sends its head.
struct NameCase {
    unsigned cards;
    std::vector<size_t> sizes;
};
class GatewayNames : public GatewayWire, public ::testing::WithParamInterface<NameCase> {};

TEST_P(GatewayNames, GoInMessagesOf116)
{
    common_.cardMap.clear();
    // Inserted from the highest id: the list is in ascending id order all the same.
    for (unsigned i = GetParam().cards; i > 0; --i) {
        CardData& c = insertCard(htons(static_cast<uint16_t>(300 + i)), common_.cardMap);
        std::snprintf(c.cardName, sizeof(c.cardName), "GU-%u", 300 + i);
    }
    Connection client = connectClient();
    processor().HandleUpdateGUNameMsg(serverSocketOf(client), 4242, 6);
    const std::vector<Bytes> got = drain(client);
    ASSERT_EQ(GetParam().sizes.size(), got.size());
    unsigned total = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(3, got[i][0]);
        EXPECT_EQ(33, got[i][1]);
        EXPECT_EQ(6, got[i][3]);
        EXPECT_EQ(GetParam().sizes[i], got[i].size());
        // The number given in the call comes back at offset 12 of each message, and the 6 at byte
        // 3.
        EXPECT_EQ(4242u, in(got[i]).u32(12));
        total += in(got[i]).u16(48);
    }
    EXPECT_EQ(GetParam().cards, total);
    // The checks below read two records from the first message, so a case that is not empty needs
    // at least two cards.
    if (!got.empty()) {
        EXPECT_EQ(301, in(got[0]).u16(50));
        EXPECT_EQ("GU-301", std::string(reinterpret_cast<const char*>(got[0].data()) + 52));
        EXPECT_EQ(302, in(got[0]).u16(50 + 42));
    }
}
INSTANTIATE_TEST_SUITE_P(Counts, GatewayNames,
                         ::testing::Values(NameCase{0, {}}, NameCase{2, {50 + 2 * 42}}, NameCase{116, {4922}},
                                           NameCase{117, {4922, 50 + 42}}),
                         [](const auto& info) { return "cards_" + std::to_string(info.param.cards); });

struct GuiListCase {
    const char* name;
    unsigned visible;
    uint16_t version;
    bool logical;                 // the first resource has a logical index
    std::vector<size_t> sizes;    // the 3/12 messages
    int idsLength;                // the 3/34 message, -1 none
};
class DispatchList : public GatewayWire, public ::testing::WithParamInterface<GuiListCase> {};

TEST_P(DispatchList, IsSentInFullMessagesAndOneLastWithTheLogicalIds)
{
    const GuiListCase& k = GetParam();
    for (unsigned i = 2; i <= std::max(k.visible, 1u); ++i) addResource(kCard * 16 + i, kCard);
    load();
    // Set in the live model after loading, with no row behind it. It makes this resource the one
    // whose id the 3/34 message lists.
    if (k.logical) res(kRadio).logicalIndexes[1] = "alpha";
    Connection client = connectClient();
    WexlUserDetails user;
    user.setUserName("alice");
    GroupData group{};
    group.groupId = k.visible == 0 ? 2 : 1;  // a group no resource is in
    group.priv = 1;
    user.insertUserGroupData(group);
    processor().UpdateResourceListGUI(serverSocketOf(client), user, 0, 12, 1000, k.version);
    std::vector<Bytes> lists;
    std::vector<Bytes> ids;
    for (const Bytes& m : drain(client)) {
        if (m[0] == 3 && (m[1] == 43 || m[1] == 44)) continue;  // the voter list
        ASSERT_EQ(3, m[0]);
        ASSERT_TRUE(m[1] == 12 || m[1] == 34) << int(m[1]);
        EXPECT_EQ(0, m[3]) << "destination";
        (m[1] == 12 ? lists : ids).push_back(m);
    }
    ASSERT_EQ(k.sizes.size(), lists.size());
    unsigned total = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        // The head has 32 bytes and each resource 157, so 15 make 32 + 2355 = 2387 and a sixteenth
        // opens a message of 189.
        EXPECT_EQ(k.sizes[i], lists[i].size());
        EXPECT_EQ(1000u, in(lists[i]).u32(8));
        EXPECT_EQ("alice", std::string(reinterpret_cast<const char*>(lists[i].data()) + 12));
        total += in(lists[i]).u32(28);
    }
    EXPECT_EQ(k.visible, total);
    if (k.visible > 0) {
        EXPECT_EQ(kRadio, in(lists[0]).u16(32 + 5));
        EXPECT_EQ(1u, in(lists[0]).u32(32 + 73));  // one group
    }
    // A client with message version 3 must get no 3/34 at all, which differs from version 4 with
    // nothing to list: that one gets the message with a count of 0.
    if (k.idsLength < 0) {
        EXPECT_TRUE(ids.empty());
        return;
    }
    ASSERT_EQ(1u, ids.size());
    EXPECT_EQ(static_cast<size_t>(k.idsLength), ids[0].size());
    const size_t count = in(ids[0]).u16(128);
    // The ids follow a head of 130 bytes, 2 bytes each: length 132 means one id, 130 none. With no
    // visible resource the list is empty although the hidden one has a logical index.
    EXPECT_EQ((static_cast<size_t>(k.idsLength) - 130) / 2, count);
    if (count > 0) {
        EXPECT_EQ(kRadio, in(ids[0]).u16(130));
    }
}
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchList,
    ::testing::Values(GuiListCase{"fifteen_visible", 15, 4, true, {2387}, 132},
                      GuiListCase{"none_visible", 0, 4, true, {32}, 130},
                      GuiListCase{"sixteen_visible", 16, 4, false, {2387, 32 + 157}, 130},
                      GuiListCase{"older_client", 15, 3, true, {2387}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
