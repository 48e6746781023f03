// Orders fanned out to gateway cards and their answers, SIP proxy reports,
// the configuration tool's device messages and a software-only position's
// departure, with the server's threads in this process over real TCP and the
// throwaway database. ACPs, the configuration tool and CSCs log in through
// 12/0; cards are connections the card table maps.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "msgDevice.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Shared base for the suites below: it stores the group, region, PSAP and agency rows that users
// and cards refer to, and offers two ways to get a connection. loggedIn() goes through the real
// login exchange, while card() registers the socket straight in the card table.
class GatewayWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        // Group 901 is the one addUser() puts users in and record() assigns resources to. The rows
        // below go in parent first: county 10 names region 1 and PSAP 100 names county 10.
        // deviceMsg() relies on PSAP 100 and organization 5 being here.
        exec("insert into wexl_group (group_id, group_name) values (901, 'gw-tests')");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (100, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        // Tests compare alarm counts with exact numbers, so rows left from earlier would make them
        // fail.
        exec("delete from wexl_alarms");
    }
    void TearDown() override
    {
        // One test creates this trigger. Dropping it here also covers a test that stops early at a
        // failed ASSERT; left in place it would refuse deletes from radio_details in later tests.
        exec("drop trigger if exists radio_details_refuse");
        WireFixture::TearDown();
    }
    void addUser(unsigned id, const std::string& name, int type = 0)
    {
        WireFixture::addUser(id, name, "Secret1!", 901, type);
    }
    // A connection logged in with `source`, its download read; returns its socket.
    int loggedIn(Connection& c, unsigned userId, const std::string& name, uint8_t source)
    {
        addUser(userId, name);
        c = connectClient();
        const int sock = serverSocketOf(c);
        EXPECT_TRUE(c.sendFrame(protoclient::login(source, name, "Secret1!")));
        expectLoggedIn(c, source != 7);
        // The login answer alone does not end the wait: the helper returns once the server's
        // client map shows the login kind, so a test's next frame is not sent ahead of it. The map
        // belongs to the server's threads too, hence the lock around the read.
        EXPECT_TRUE(eventually([&] {
            CTimedLockGuard guard(common_.clientMapLock);
            return common_.clientMap[sock].loginKind == source;
        }));
        return sock;
    }
    // A card connection, online (or only known) in the card table.
    int card(Connection& c, uint16_t id, bool online = true)
    {
        c = connectClient();
        const int sock = serverSocketOf(c);
        // The qualified name is needed because this class's card() hides the base's.
        CardData& record = WireFixture::card(id, sock, "");
        if (!online) {
            // The record is first registered as online and then taken back to known but offline.
            // The TCP connection itself stays open, so a test can still listen on it to show that
            // nothing was sent there, and the returned socket number is a real one.
            onHandler([&] {
                record.onlineStatus = 0;
                record.socket = -1;
                common_.cardSockets.erase(sock);
            });
        }
        return sock;
    }
};

// --- orders fanned out ---

struct OrderLayout {
    // Offsets of one kind of order, so that one builder and one test body can serve several
    // messages. In the layouts used here the socket, the count and the entries follow each other
    // at steps of four bytes, as in 9, 13, 17.
    const char* name;
    uint8_t group;
    // Also the id under which a card's own answer is relayed to the ACP; answerId below marks the
    // per-card result list that comes back for the order itself.
    uint8_t orderId;
    uint8_t answerId;
    size_t socketAt;
    size_t countAt;
    size_t entriesAt;  // also the order's length at a card
    friend void PrintTo(const OrderLayout& c, std::ostream* os) { *os << c.name; }
};

// Builds an order for the given cards. An entry takes three bytes, a 16-bit card id and a result
// byte left at 0, so three cards in the reboot layout make 17 + 9 = 26 bytes. The socket field
// stays 0; a test that plays the card's answer fills it in afterwards.
Bytes listOrder(const OrderLayout& o, uint8_t source, const std::vector<uint16_t>& gus)
{
    Bytes m(o.entriesAt + 3 * gus.size(), 0);
    m[0] = o.group;
    m[1] = o.orderId;
    m[2] = source;
    m[3] = 1;
    out(m).u32(o.countAt, static_cast<uint32_t>(gus.size()));
    for (size_t i = 0; i < gus.size(); ++i) out(m).u16(o.entriesAt + 3 * i, gus[i]);
    return m;
}

// Runs the test once per layout given in the suite instantiation below.
class FanOut : public GatewayWire, public ::testing::WithParamInterface<OrderLayout> {};

// Sends one order to an online, an offline and an unknown card, then follows it in both
// directions: the result list to the ACP, the stripped order to the card, and the card's answer
// back by way of the socket number.
TEST_P(FanOut, ReachesOnlyOnlineCardsAndEachAnswerOnlyTheAskingAcp)
{
    const OrderLayout& o = GetParam();
    Connection acp;
    const int acpSock = loggedIn(acp, 601, "ada", 6);
    Connection online;
    Connection offline;
    card(online, 71);
    const int offlineSock = card(offline, 72, false);

    ASSERT_TRUE(acp.sendFrame(listOrder(o, 6, {71, 72, 99})));
    const Bytes list = nextOf(acp, o.group, o.answerId);
    ASSERT_EQ(list.size(), o.entriesAt + 9);
    EXPECT_EQ(list[3], 6);
    // The overall result is 0 although two of the three cards could not be reached; those refusals
    // show only in their own entries.
    EXPECT_EQ(list[8], 0);
    EXPECT_EQ(list[o.entriesAt + 2], 0) << "sent to 71";
    // Result bytes sit at entriesAt + 3 * i + 2. In the reboot layout that is 19 for card 71, 22
    // for card 72 and 25 for card 99.
    EXPECT_EQ(list[o.entriesAt + 5], 247) << "72 is offline";
    EXPECT_EQ(list[o.entriesAt + 8], 247) << "99 is unknown";

    const Bytes order = next(online);
    ASSERT_EQ(order.size(), o.entriesAt) << "the order alone";
    EXPECT_EQ(order[1], o.orderId);
    EXPECT_EQ(order[3], 0);
    // The order carries the asking ACP's socket, which the card must send back: that number is how
    // its answer finds the right ACP.
    EXPECT_EQ(in(order).u32(o.socketAt), static_cast<uint32_t>(acpSock));
    EXPECT_TRUE(quiet(online)) << "one order";
    EXPECT_TRUE(quiet(offline));

    // The card's answer goes back to the socket the order carried.
    Bytes answer = listOrder(o, 0, {71});
    out(answer).u32(o.socketAt, static_cast<uint32_t>(acpSock));
    answer[o.entriesAt + 2] = 3;
    ASSERT_TRUE(online.sendFrame(answer));
    const Bytes relayed = nextOf(acp, o.group, o.orderId);
    ASSERT_EQ(relayed.size(), answer.size());
    EXPECT_EQ(relayed[3], 6);
    EXPECT_EQ(relayed[o.entriesAt + 2], 3);

    // An answer naming a card's socket goes nowhere.
    out(answer).u32(o.socketAt, static_cast<uint32_t>(offlineSock));
    ASSERT_TRUE(online.sendFrame(answer));
    // The named socket is open and could take the frame, so silence here shows that the answer was
    // dropped and not merely undeliverable. The ACP must not get it either.
    EXPECT_TRUE(quiet(offline));
    EXPECT_TRUE(quietOf(acp, o.group, o.orderId));
}

INSTANTIATE_TEST_SUITE_P(Orders, FanOut,
                         ::testing::Values(OrderLayout{"reboot", 10, 5, 6, 9, 13, 17},
                                           OrderLayout{"routing", 10, 7, 8, 26, 30, 34}),
                         [](const ::testing::TestParamInfo<OrderLayout>& i) { return std::string(i.param.name); });

// The same path as FanOut with the fields at 8, 12 and 16. Two entries make 22 bytes, with result
// bytes at 18 and 21; the relayed answer with its single entry is 16 + 3 = 19 bytes.
TEST_F(GatewayWire, ASipRegistrationReachesTheOnlineCardAndItsAnswerTheAcp)
{
    const OrderLayout sip{"sip", 8, 20, 21, 8, 12, 16};
    Connection acp;
    const int acpSock = loggedIn(acp, 601, "ada", 6);
    Connection online;
    card(online, 71);

    ASSERT_TRUE(acp.sendFrame(listOrder(sip, 6, {71, 99})));
    const Bytes list = nextOf(acp, 8, 21);
    ASSERT_EQ(list.size(), 16u + 6);
    EXPECT_EQ(list[18], 0);
    EXPECT_EQ(list[21], 247);
    const Bytes order = next(online);
    ASSERT_EQ(order.size(), 16u);
    EXPECT_EQ(order[1], 20);
    EXPECT_EQ(order[3], 0);
    EXPECT_EQ(in(order).u32(8), static_cast<uint32_t>(acpSock));

    Bytes answer = listOrder(sip, 0, {71});
    out(answer).u32(8, static_cast<uint32_t>(acpSock));
    ASSERT_TRUE(online.sendFrame(answer));
    const Bytes relayed = nextOf(acp, 8, 20);
    ASSERT_EQ(relayed.size(), 19u);
    EXPECT_EQ(relayed[3], 6);
    EXPECT_EQ(in(relayed).u16(16), 71);
}

struct RefusedOrder {
    const char* name;
    int sender;  // 0 logged-in CSC, 1 a card, 2 a logged-in ACP
    // The sender kind written into the frame, chosen independently of how the connection logged
    // in, so that a row can claim to be something it is not.
    uint8_t source;
    friend void PrintTo(const RefusedOrder& c, std::ostream* os) { *os << c.name; }
};
class RefusedOrders : public GatewayWire, public ::testing::WithParamInterface<RefusedOrder> {};

// Card 71 is online and would get the order from a proper ACP, so its silence comes from the
// sender being refused. The sender does not even get a result list.
TEST_P(RefusedOrders, ReachNoCard)
{
    const RefusedOrder& r = GetParam();
    Connection target;
    card(target, 71);
    Connection sender;
    if (r.sender == 0) loggedIn(sender, 602, "cass", 7);
    if (r.sender == 1) card(sender, 73);
    if (r.sender == 2) loggedIn(sender, 601, "ada", 6);
    const OrderLayout reboot{"reboot", 10, 5, 6, 9, 13, 17};
    ASSERT_TRUE(sender.sendFrame(listOrder(reboot, r.source, {71})));
    EXPECT_TRUE(quiet(target));
    EXPECT_TRUE(quietOf(sender, 10, 6));
}

// Login kind and claimed source both have to be 6, the pair FanOut uses. csc_as_acp claims 6 on a
// login of kind 7, card_as_acp claims it with no login, and acp_as_card has the right login but
// claims 0.
INSTANTIATE_TEST_SUITE_P(Senders, RefusedOrders,
                         ::testing::Values(RefusedOrder{"csc", 0, 7}, RefusedOrder{"csc_as_acp", 0, 6},
                                           RefusedOrder{"card_as_acp", 1, 6},
                                           RefusedOrder{"acp_as_card", 2, 0}),
                         [](const ::testing::TestParamInfo<RefusedOrder>& i) { return std::string(i.param.name); });

// --- SIP proxy reports ---

Bytes proxyReport(uint8_t id, const std::string& address, uint8_t type)
{
    // The zeroed buffer ends the address for the reader. The type byte at 35 is written after the
    // copy, so an address may have at most 25 characters to keep its closing zero at byte 34. Byte
    // 2 stays 0, the source a card uses.
    Bytes m(165, 0);
    m[0] = 8;
    m[1] = id;
    m[3] = 1;
    std::memcpy(m.data() + 9, address.data(), address.size());
    m[35] = type;
    return m;
}

TEST_F(GatewayWire, TheTenthProxyFailureRaisesOneAlarmAndASuccessAnother)
{
    Connection gu;
    card(gu, 71);
    auto failures = [&] {
        return number("select sip_proxy_alarm_num from wexl_sip_proxy_status where sip_proxy_ip='10.9.8.7'");
    };
    for (int i = 0; i < 9; ++i) ASSERT_TRUE(gu.sendFrame(proxyReport(7, "10.9.8.7", 2)));
    // Waiting until the row counts nine makes the next check meaningful: without it, no alarm
    // could simply mean that the reports were not handled yet.
    ASSERT_TRUE(eventually([&] { return failures() == 9; }));
    EXPECT_EQ(alarms(31), 0);
    ASSERT_TRUE(gu.sendFrame(proxyReport(7, "10.9.8.7", 2)));
    EXPECT_TRUE(eventually([&] { return alarms(31) == 1; })) << "the tenth failure in a row";
    EXPECT_NE(number("select count(*) from wexl_alarms where alarm_type=31 and alarm_description like "
                     "'%failed to register at main proxy <10.9.8.7>%'"),
              0);
    // A single report with id 10 is enough for alarm 68; it does not wait for ten as the id 7
    // failures do.
    ASSERT_TRUE(gu.sendFrame(proxyReport(10, "10.9.8.7", 2)));
    EXPECT_TRUE(eventually([&] { return alarms(68) == 1; }));
}

// A card creates at most the rows of the proxies it can have; the names it
// sends are stored with their control bytes escaped, and a row the card has
// still takes its reports.
TEST_F(GatewayWire, ACardsProxyReportsCreateAtMostItsShareOfRowsWithCleanNames)
{
    Connection gu;
    card(gu, 72);
    auto rows = [&] { return number("select count(*) from wexl_sip_proxy_status where reported_by_card=72"); };
    auto failuresOf = [&](const std::string& key) {
        return number("select sip_proxy_alarm_num from wexl_sip_proxy_status where sip_proxy_ip='" + key + "'");
    };
    // The characters after the two hex escapes, o and [, are not hex digits, so each escape ends
    // where it should. Changing the text after them could silently change the byte sent.
    ASSERT_TRUE(gu.sendFrame(proxyReport(7, "pr\x01oxy\x1b[2J", 2)));
    ASSERT_TRUE(eventually([&] { return rows() == 1; }));
    // Four backslashes in the source are two in the SQL text and one in the compared value, so the
    // stored name holds a backslash, an x and two hex digits in place of the control byte.
    EXPECT_EQ(failuresOf("pr\\\\x01oxy\\\\x1b[2J"), 1) << "the name is stored escaped";
    for (const char* name : {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"})
        ASSERT_TRUE(gu.sendFrame(proxyReport(7, name, 2)));
    // Handled after the others: a second failure of the first row.
    ASSERT_TRUE(gu.sendFrame(proxyReport(7, "pr\x01oxy\x1b[2J", 2)));
    ASSERT_TRUE(eventually([&] { return failuresOf("pr\\\\x01oxy\\\\x1b[2J") == 2; }));
    EXPECT_EQ(rows(), 3) << "no more rows than the card's three proxies";
    EXPECT_EQ(number("select count(*) from wexl_sip_proxy_status where sip_proxy_ip in ('10.0.0.4','10.0.0.5')"), 0);
    // Another card has a share of its own.
    Connection other;
    card(other, 73);
    // The address refused to card 72 a moment ago gets a row here, because rows are counted by the
    // card that reported them.
    ASSERT_TRUE(other.sendFrame(proxyReport(10, "10.0.0.5", 2)));
    EXPECT_TRUE(eventually([&] {
        return number("select count(*) from wexl_sip_proxy_status where reported_by_card=73") == 1;
    }));
}

// The share bounds only addresses no site has: after its three, a card's
// reports of sites' proxies (by address or DNS name, in any parameter
// version) still get their rows and count, as when the operator moved the
// main proxy to a new address.
TEST_F(GatewayWire, ACardsReportsOfSitesProxiesAreStoredBeyondItsShare)
{
    exec("insert into wexl_system_sites (sys_params_version, site_id, site_name, sip_proxy_ip, dns_name) values "
         "(90, 2000, 'main', '10.20.0.1', 'proxy.main.example'), (91, 1, 'North', '10.20.0.2', '')");
    Connection gu;
    card(gu, 74);
    auto failuresOf = [&](const std::string& key) {
        // Gives -1 when the proxy has no row, which keeps a missing row apart from a stored count.
        return number("select ifnull(max(sip_proxy_alarm_num), -1) from wexl_sip_proxy_status where sip_proxy_ip='" +
                      key + "'");
    };
    // These use up the card's share of three, so a row created later can only come from the
    // address belonging to a site.
    for (const char* name : {"10.0.1.1", "10.0.1.2", "10.0.1.3"}) ASSERT_TRUE(gu.sendFrame(proxyReport(7, name, 2)));
    ASSERT_TRUE(eventually([&] { return failuresOf("10.0.1.3") == 1; }));

    struct Report {
        const char* name;
        const char* key;
        // The count expected after the report, or -1 where no row may exist.
        long failuresAfter;
    };
    const Report reports[] = {
        {"10.20.0.1", "10.20.0.1", 1},           // a site's proxy address: a row
        {"proxy.main.example", "10.20.0.1", 2},  // its DNS name: the same row counts
        {"10.20.0.2", "10.20.0.2", 1},           // a site of another version
        {"10.0.1.4", "10.0.1.4", -1},            // a fourth address no site has: no row
        {"10.0.1.1", "10.0.1.1", 2},             // a row the card has keeps counting
    };
    long marks = 1;  // failures of 10.0.1.2, the report sent after each to know it was handled
    for (const Report& r : reports) {
        ASSERT_TRUE(gu.sendFrame(proxyReport(7, r.name, 2)));
        ASSERT_TRUE(gu.sendFrame(proxyReport(7, "10.0.1.2", 2)));
        ++marks;
        ASSERT_TRUE(eventually([&] { return failuresOf("10.0.1.2") == marks; })) << r.name;
        EXPECT_EQ(failuresOf(r.key), r.failuresAfter) << r.name;
    }
    EXPECT_EQ(failuresOf("proxy.main.example"), -1) << "a DNS name is kept under its site's address";
}

// --- device configuration ---

AddModifyResourcesConfig record(uint16_t id, const std::string& name, uint8_t type)
{
    AddModifyResourcesConfig r;
    // deviceMsg() copies the struct byte for byte into the frame, so padding and unset fields must
    // be zero and the multi-byte fields below are stored in network order. The zeroing also leaves
    // the name terminated after strncpy.
    std::memset(&r, 0, sizeof(r));
    r.type = type;
    r.id = htons(id);
    std::strncpy(r.name, name.c_str(), sizeof(r.name) - 1);
    r.groups.groupsNum = htonl(1);
    r.groups.groupIds[0] = htonl(901);
    for (size_t i = 1; i < MAX_GROUPS_PER_RESOURCE; ++i) r.groups.groupIds[i] = 0xFFFFFFFFu;
    r.result = 77;
    return r;
}

// Builds the card message the tests send with id 2 to add, 1 to modify and 25 to replace. Records
// of 144 bytes start at 407 with room for nine, so the card name starts at 407 + 9 * 144 = 1703; a
// tenth record would run into it.
Bytes deviceMsg(uint8_t id, uint16_t cardId, uint32_t ip, const std::vector<AddModifyResourcesConfig>& records,
                int count = -1)
{
    Bytes m(407 + 144 * 9 + 20, 0);
    m[0] = 15;
    m[1] = id;
    m[2] = 3;
    m[3] = 1;
    out(m).u16(13, cardId);
    out(m).u32(131, ip);
    // PSAP 100 here and organization 5 below must match the rows made in GatewayWire::SetUp.
    out(m).u16(135, 100);
    out(m).u16(141, 5);
    // The count normally follows the records, but a caller can state a smaller one to carry
    // records the server must leave alone.
    m[406] = static_cast<uint8_t>(count < 0 ? records.size() : static_cast<size_t>(count));
    for (size_t i = 0; i < records.size(); ++i) std::memcpy(m.data() + 407 + 144 * i, &records[i], 144);
    const std::string name = "Unit-" + std::to_string(cardId);  // names are unique among cards
    std::memcpy(m.data() + 1703, name.data(), name.size());
    return m;
}

// The configuration tool's delete of card `cardId`.
Bytes cardDelete(uint16_t cardId)
{
    // Fourteen bytes is the shortest complete delete, since the card id takes bytes 12 and 13.
    Bytes m(14, 0);
    m[0] = 15;
    m[2] = 3;
    out(m).u16(12, cardId);
    return m;
}

// Adds a configuration tool connection, logged in with source 3, which the tests use through
// ask().
class DeviceWire : public GatewayWire {
protected:
    void SetUp() override
    {
        GatewayWire::SetUp();
        ctSock_ = loggedIn(ct_, 603, "cora", 3);
    }
    // False both for a resource not in memory and for one that is there but inactive. The live
    // maps are keyed by ids in network order, hence htons here and in the tests.
    bool active(uint16_t id)
    {
        return onHandler([&] {
            auto found = common_.resourceMap.find(htons(id));
            return found != common_.resourceMap.end() && found->second.activeStatus == 1;
        });
    }
    // An answer carries the group and id of its request, so this waits for that pair.
    Bytes ask(const Bytes& m)
    {
        EXPECT_TRUE(ct_.sendFrame(m));
        return nextOf(ct_, m[0], m[1]);
    }
    Connection ct_;
    int ctSock_ = -1;
};

// Takes card 7 through add, modify, delete and a second add, comparing the answer, the database
// rows and the live records after the steps.
TEST_F(DeviceWire, AddModifyAndDeleteAnswerAndKeepRowsAndTheLiveModelInStep)
{
    // Slot 2 is refused by its own check; slot 3 is carried past the count.
    Bytes add = deviceMsg(2, 7, 0x0A000107, {record(71, "r71", 0), record(72, "", 0), record(73, "w73", 1),
                                             record(74, "r74", 0)},
                          3);
    const Bytes added = ask(add);
    ASSERT_EQ(added.size(), add.size());
    EXPECT_EQ(added[3], 6);
    EXPECT_EQ(static_cast<int8_t>(added[8]), 0);
    // The second record starts at 407 + 144 = 551 and its result is the last of its 144 bytes, at
    // 694. The message as a whole still answers 0, so a refused record does not stop the others.
    EXPECT_EQ(static_cast<int8_t>(added[407 + 144 + 143]), -27) << "the nameless record";
    EXPECT_EQ(number("select count(*) from res_element where card_id=7"), 2);
    EXPECT_TRUE(active(71));
    EXPECT_TRUE(active(73));
    EXPECT_FALSE(active(72)) << "refused, so not in memory";
    EXPECT_FALSE(active(74)) << "past the count";
    ASSERT_EQ(onHandler([&] { return common_.cardMap.count(htons(7)); }), 1u);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(7)).cardIp; }), htonl(0x0A000107));
    EXPECT_EQ(onHandler([&] { return std::string(common_.cardMap.at(htons(7)).psapName); }), "Gainesville");
    // Polled, because the alarm row may follow the answer. Alarm 38 goes with the add, 39 with the
    // modify and 40 with the delete.
    EXPECT_TRUE(eventually([&] { return alarms(38) == 1; }));

    // A modify carries the complete list of resources: sending 71 alone removes 73.
    const Bytes modified = ask(deviceMsg(1, 7, 0x0A000107, {record(71, "r71", 0)}));
    EXPECT_EQ(modified[3], 6);
    EXPECT_EQ(static_cast<int8_t>(modified[8]), 0);
    EXPECT_EQ(number("select count(*) from res_element where card_id=7"), 1);
    EXPECT_TRUE(active(71));
    EXPECT_FALSE(active(73)) << "dropped by the modify";
    EXPECT_TRUE(eventually([&] { return alarms(39) == 1; }));

    // The card online: it is told it is gone.
    Connection unit;
    const int unitSock = card(unit, 7);
    // A card's resource table holds pointers to the records in resourceMap, not copies, so both
    // views show the same state.
    onHandler([&] { common_.cardMap[htons(7)].resources[htons(71)] = &common_.resourceMap[htons(71)]; });
    const Bytes deleted = ask(cardDelete(7));
    ASSERT_EQ(deleted.size(), 14u);
    EXPECT_EQ(deleted[8], 0);
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=7"), 0);
    // The database row is gone but the live record stays, marked with status 2 and without a
    // socket. The later add turns that same record back to 0, known but not online.
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(7)).onlineStatus; }), 2);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(7)).socket; }), -1);
    EXPECT_FALSE(active(71));
    const Bytes refusal = nextOf(unit, 5, 10);
    EXPECT_EQ(refusal.size(), 9u);
    EXPECT_TRUE(eventually([&] { return alarms(40) == 1; }));
    (void)unitSock;

    // A later add of the same id reuses the record.
    const Bytes again = ask(deviceMsg(2, 7, 0x0A000107, {record(75, "r75", 0)}));
    EXPECT_EQ(static_cast<int8_t>(again[8]), 0);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(7)).onlineStatus; }), 0);
    EXPECT_TRUE(active(75));
}

TEST_F(DeviceWire, ADeleteTheDatabaseRefusesAnswers254AndKeepsTheCard)
{
    ASSERT_EQ(static_cast<int8_t>(ask(deviceMsg(2, 8, 0x0A000108, {record(81, "r81", 0)}))[8]), 0);
    // The trigger below acts per row, so it can refuse the delete only if the resource has a row
    // in radio_details.
    ASSERT_EQ(number("select count(*) from radio_details where res_id=81"), 1);
    exec("create trigger radio_details_refuse before delete on radio_details for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    const Bytes reply = ask(cardDelete(8));
    ASSERT_EQ(reply.size(), 14u);
    EXPECT_EQ(reply[8], 254);
    // A refused delete must leave nothing half done: the card row is still stored, the live record
    // is not marked as deleted and the resource remains active.
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=8"), 1);
    EXPECT_NE(onHandler([&] { return common_.cardMap.at(htons(8)).onlineStatus; }), 2);
    EXPECT_TRUE(active(81));
    EXPECT_TRUE(quietOf(ct_, 11, 14));
    EXPECT_EQ(alarms(40), 0);
}

TEST_F(DeviceWire, AReplaceDeletesOnlyAnotherCardOnTheAddress)
{
    ASSERT_EQ(static_cast<int8_t>(ask(deviceMsg(2, 7, 0x0A000107, {record(71, "r71", 0)}))[8]), 0);
    ASSERT_EQ(static_cast<int8_t>(ask(deviceMsg(2, 9, 0x0A000109, {record(91, "r91", 0)}))[8]), 0);
    Connection unit;
    const int unitSock = card(unit, 7);
    onHandler([&] { common_.cardMap[htons(7)].resources[htons(71)] = &common_.resourceMap[htons(71)]; });

    // Card 7 replaced on its own address: it stays, connected.
    const Bytes own = ask(deviceMsg(25, 7, 0x0A000107, {record(71, "r71", 0), record(72, "r72", 0)}));
    EXPECT_EQ(static_cast<int8_t>(own[8]), 0);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(7)).onlineStatus; }), 1);
    // The same socket as before: the replace did not cut the card's connection, and the check
    // below shows it was not told to go either.
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(7)).socket; }), unitSock);
    EXPECT_TRUE(active(71));
    EXPECT_TRUE(active(72));
    EXPECT_TRUE(quietOf(unit, 5, 10));

    // Card 10 takes card 9's address: card 9 goes.
    const Bytes moved = ask(deviceMsg(25, 10, 0x0A000109, {record(101, "r101", 0)}));
    EXPECT_EQ(static_cast<int8_t>(moved[8]), 0);
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=9"), 0);
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=10"), 1);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(9)).onlineStatus; }), 2);
    EXPECT_FALSE(active(91));
    EXPECT_TRUE(active(101));
}

TEST_F(DeviceWire, LogicalIndexesReplaceTheLiveMapOrAreRefusedWhole)
{
    ASSERT_EQ(static_cast<int8_t>(ask(deviceMsg(2, 7, 0x0A000107, {record(71, "r71", 0)}))[8]), 0);
    auto lgcl = [](uint16_t resId) {
        // One 363-byte record follows the 114-byte head: a resource id, the number of indexes,
        // then entries of 24 bytes, an index and its name. The first entry is at 117 and the
        // second at 141; 3 + 15 * 24 = 363 leaves room for fifteen.
        Bytes m(114 + 363, 0);
        m[0] = 15;
        m[1] = 26;
        m[2] = 3;
        m[113] = 1;
        out(m).u16(114, resId);
        m[116] = 2;
        m[117] = 3;
        std::memcpy(m.data() + 118, "north", 5);
        m[141] = 5;
        std::memcpy(m.data() + 142, "south", 5);
        return m;
    };
    Bytes reply = ask(lgcl(71));
    ASSERT_EQ(reply.size(), 114u + 363);
    EXPECT_EQ(reply[112], 0);
    EXPECT_EQ(reply[3], 3) << "back to the asker's kind";
    // Copied out through the handler, so the checks below do not read the live map while the
    // server may be using it.
    const auto map = onHandler([&] { return common_.resourceMap.at(htons(71)).logicalIndexes; });
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(3), "north");
    EXPECT_EQ(map.at(5), "south");

    // Resource 4000 does not exist, so the request is refused with -3 and the two indexes stored
    // above remain.
    reply = ask(lgcl(4000));
    EXPECT_EQ(static_cast<int8_t>(reply[112]), -3);
    EXPECT_EQ(onHandler([&] { return common_.resourceMap.at(htons(71)).logicalIndexes.size(); }), 2u);
}

TEST_F(DeviceWire, TheFreeBoardIdAboveTwoHundredFiftyFiveArrivesWhole)
{
    // The insert below recurses 300 deep; the raised limit holds for the session and must be set
    // first.
    exec("set session max_recursive_iterations = 100000");
    exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) with recursive seq(n) as (select 1 "
         "union all select n + 1 from seq where n < 300) select n, concat('10.2.', n div 250, '.', n mod 250), "
         "100, 5 from seq");
    Bytes m(47, 0);
    m[0] = 15;
    m[1] = 53;
    m[2] = 3;
    // Starts as 9 so that the 0 in the answer is known to be written by the server.
    m[12] = 9;
    const Bytes reply = ask(m);
    ASSERT_EQ(reply.size(), 47u);
    EXPECT_EQ(reply[3], 6);
    EXPECT_EQ(reply[12], 0);
    // 301 needs both bytes of the field; cut to one byte it would read 45.
    EXPECT_EQ(in(reply).u16(13), 301);
}

// The answer is written into the request: a request longer than the answer
// comes back at its own length with its own bytes around the answer's fields,
// nothing of the server's memory behind them.
TEST_F(DeviceWire, ALongFreeBoardIdRequestComesBackWithItsOwnBytesAroundTheAnswer)
{
    Bytes m = header(5000, 15, 53, 3);
    // The pattern changes from byte to byte, so bytes that were shifted, cleared or replaced show
    // up. At byte 12, the result, it gives 14, so the 0 in the answer must come from the server.
    for (size_t i = 8; i < m.size(); ++i) m[i] = static_cast<uint8_t>(0x5a ^ (i * 7));
    const Bytes reply = ask(m);
    ASSERT_EQ(reply.size(), m.size());
    EXPECT_EQ(reply[12], 0);
    EXPECT_EQ(in(reply).u16(13), 1) << "no card is stored";
    EXPECT_TRUE(std::equal(m.begin() + 8, m.begin() + 12, reply.begin() + 8));
    // The answer's own fields end at byte 14. From 15 on the two messages must agree to the end;
    // std::mismatch then returns m.end(), and otherwise the failure prints the index of the first
    // differing byte.
    const auto firstChanged = std::mismatch(m.begin() + 15, m.end(), reply.begin() + 15).first;
    EXPECT_EQ(static_cast<size_t>(firstChanged - m.begin()), m.size()) << "the first byte that is not the request's";
}

TEST_F(DeviceWire, StateDataIsRepliedAndAFailedReadKeepsTheStoredState)
{
    std::memset(common_.stateData.stateName, 0, sizeof(common_.stateData.stateName));
    std::memcpy(common_.stateData.stateName, "Vermont", 7);
    // State 44 may already be stored, so the insert turns into an update of its name. Georgia,
    // Vermont in memory and the Florida expected below are three different names, which tells the
    // sources of a reply apart.
    exec("insert into state (state_id, state_name, l_latitude, l_longitude, r_latitude, r_longitude) values "
         "(44, 'Georgia', 35.0, -85.6, 30.3, -80.8) on duplicate key update state_name='Georgia'");
    exec("update wexl_config set state_id=44");
    Bytes ask8(8, 0);
    ask8[0] = 15;
    ask8[1] = 21;
    ask8[2] = 3;
    Bytes reply = ask(ask8);
    ASSERT_EQ(reply.size(), 126u);
    EXPECT_EQ(reply[3], 3);
    EXPECT_EQ(in(reply).u16(8), 44);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 10), "Georgia");

    // No state row is expected under 4444, so the read fails. The reply is still full length and
    // names Florida, while the name held in memory is not overwritten by it.
    exec("update wexl_config set state_id=4444");
    reply = ask(ask8);
    ASSERT_EQ(reply.size(), 126u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.data()) + 10), "Florida");
    EXPECT_EQ(onHandler([&] { return std::string(common_.stateData.stateName); }), "Vermont") << "the stored state stays";
}

// A radio on card 7 linked one-to-one to the workstation beside it and a
// member of voter 99; the card online on `unit`.
void linkRadioOnCard7(CCommonData& common)
{
    ResRecExt& radio = common.resourceMap[htons(71)];
    ResConData link;
    link.conType = 0;
    radio.connections[ConKey{{htons(73), 0}, 0}] = link;
    // A link is held at both ends, each under the other's id, so both records have to be written.
    common.resourceMap[htons(73)].connections[ConKey{{htons(71), 0}, 0}] = link;
    radio.voterId = htons(99);
}

TEST_F(DeviceWire, AModifyDroppingALinkedVoterRadioDisconnectsItAndTellsItsGateway)
{
    ASSERT_EQ(static_cast<int8_t>(ask(deviceMsg(2, 7, 0x0A000107, {record(71, "r71", 0), record(73, "w73", 1)}))[8]),
              0);
    Connection unit;
    card(unit, 7);
    // Sets up what the test relies on in one handler call: pointers from the card to its resources
    // and back, then the link and the voter membership.
    onHandler([&] {
        common_.cardMap[htons(7)].resources[htons(71)] = &common_.resourceMap[htons(71)];
        common_.cardMap[htons(7)].resources[htons(73)] = &common_.resourceMap[htons(73)];
        common_.resourceMap[htons(71)].card = &common_.cardMap[htons(7)];
        common_.resourceMap[htons(73)].card = &common_.cardMap[htons(7)];
        linkRadioOnCard7(common_);
    });

    EXPECT_EQ(static_cast<int8_t>(ask(deviceMsg(1, 7, 0x0A000107, {record(73, "w73", 1)}))[8]), 0);
    const Bytes discon = nextOf(unit, 0, 0);
    ASSERT_EQ(discon.size(), 233u);
    // Both ends of the dropped link are named: the radio at 11 and the workstation at 95. The
    // second message, 15/33, tells the gateway about the voter the radio belonged to.
    EXPECT_EQ(in(discon).u16(11), 71);
    EXPECT_EQ(in(discon).u16(95), 73);
    const Bytes voter = nextOf(unit, 15, 33);
    ASSERT_EQ(voter.size(), 127u);
    EXPECT_FALSE(active(71));
    EXPECT_TRUE(active(73));
}

TEST_F(DeviceWire, ADeleteDisconnectsTheCardsResourcesAndEndsItsVotersFirst)
{
    ASSERT_EQ(static_cast<int8_t>(ask(deviceMsg(2, 7, 0x0A000107, {record(71, "r71", 0), record(73, "w73", 1)}))[8]),
              0);
    Connection unit;
    card(unit, 7);
    onHandler([&] {
        for (uint16_t id : {71, 73}) {
            common_.cardMap[htons(7)].resources[htons(id)] = &common_.resourceMap[htons(id)];
            common_.resourceMap[htons(id)].card = &common_.cardMap[htons(7)];
        }
        linkRadioOnCard7(common_);
        // A voter of the card, linked to the workstation: ended with its links.
        ResRecExt& voter = common_.resourceMap[htons(70)];
        voter.resId = htons(70);
        voter.deviceType = 9;
        voter.activeStatus = 1;
        voter.card = &common_.cardMap[htons(7)];
        // The voter is linked from its own side only; the workstation gets no entry for it.
        voter.connections[ConKey{{htons(73), 0}, 0}] = ResConData{};
        common_.cardMap[htons(7)].resources[htons(70)] = &voter;
    });

    const Bytes deleted = ask(cardDelete(7));
    ASSERT_EQ(deleted.size(), 14u);
    EXPECT_EQ(deleted[8], 0);
    std::vector<Bytes> seen;
    // Collects what the card receives before the 5/10 that tells it it is gone, so whatever is
    // counted below came ahead of that message. An empty read ends the loop if 5/10 does not
    // arrive.
    for (;;) {
        Bytes m = next(unit, 2000);
        if (m.empty() || (m[0] == 5 && m[1] == 10)) break;
        seen.push_back(m);
    }
    int voterEnded = 0, radioDisconnected = 0, radioToldToVoter = 0;
    for (const Bytes& m : seen) {
        if (m[0] == 0 && m[1] == 0 && in(m).u16(11) == 70) ++voterEnded;
        if (m[0] == 0 && m[1] == 0 && in(m).u16(11) == 71) ++radioDisconnected;
        if (m[0] == 15 && m[1] == 33) ++radioToldToVoter;
    }
    // At least one of each is required and not an exact number; the order against 5/10 is what
    // matters here.
    EXPECT_GE(voterEnded, 1);
    EXPECT_GE(radioDisconnected, 1);
    EXPECT_GE(radioToldToVoter, 1);
    EXPECT_FALSE(active(71));
    EXPECT_FALSE(active(70));
}

TEST_F(DeviceWire, AConfigurationClientsDownloadStartsWithTheStateData)
{
    // Logs in by hand instead of through loggedIn(), which reads the download itself and would
    // swallow the very frame checked here.
    Connection tool;
    addUser(604, "dora");
    tool = connectClient();
    ASSERT_TRUE(tool.sendFrame(protoclient::login(3, "dora", "Secret1!")));
    ASSERT_EQ(nextOf(tool, 12, 0).size(), kLoginLen);
    const Bytes state = next(tool);
    ASSERT_EQ(state.size(), 126u);
    EXPECT_EQ(state[0], 15);
    EXPECT_EQ(state[1], 21);
    EXPECT_EQ(state[3], 3);
}

TEST_F(DeviceWire, AShortDeleteIsNotAnswered)
{
    // One byte short of a full delete: the card id at 12 and 13 is cut in half.
    Bytes del(13, 0);
    del[0] = 15;
    del[2] = 3;
    ASSERT_TRUE(ct_.sendFrame(del));
    EXPECT_TRUE(quietOf(ct_, 15, 0));
}

// --- a software-only position leaves ---

TEST_F(GatewayWire, ASoftwareOnlyPositionsCardGoesOfflineWithItsConnection)
{
    // Empties the range and stores one free id, so the position must be given 4090 and the checks
    // can name it.
    exec("delete from sw_only_res_id where res_id between 4090 and 4099");
    exec("insert into sw_only_res_id (res_id) values (4090)");
    Connection position;
    const int sock = [&] {
        addUser(640, "swp", kDispatcherType);
        // The position's card is stored under its user's PSAP and agency.
        exec("update user_info set psap_id=100, organization_id=5 where user_id=640");
        position = connectClient();
        const int s = serverSocketOf(position);
        Bytes m = protoclient::login(9, "swp", "Secret1!");
        m[186] = 44;
        EXPECT_TRUE(position.sendFrame(m));
        EXPECT_FALSE(nextOf(position, 3, 22).empty());
        return s;
    }();
    EXPECT_TRUE(eventually([&] {
        CTimedLockGuard guard(common_.clientMapLock);
        return common_.clientMap[sock].swOnlyPositionId == 4090;
    }));
    // The live card record is put in by the test. It carries the connection id beside the socket
    // because the system reuses socket numbers, so the number alone does not identify a
    // connection.
    CardData positionCard;
    positionCard.cardId = htons(4090);
    positionCard.onlineStatus = 1;
    positionCard.socket = sock;
    positionCard.connectionId = connectionOf(sock);
    onHandler([&] { common_.cardMap[htons(4090)] = positionCard; });

    dropAndWait(position, sock);
    // The live record stays, offline and without a socket, while the stored card row is removed
    // and the pool row's socket returns to 0.
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(4090)).onlineStatus; }), 0);
    EXPECT_EQ(onHandler([&] { return common_.cardMap.at(htons(4090)).socket; }), -1);
    EXPECT_FALSE(common_.swOnlyGuSockets.contains(sock));
    EXPECT_EQ(number("select socket from sw_only_res_id where res_id=4090"), 0) << "the pool row is released";
    EXPECT_EQ(number("select count(*) from wexl_card where card_id=4090"), 0) << "the position's card goes with it";
    exec("delete from sw_only_res_id where res_id between 4090 and 4099");
    exec("update user_info set psap_id=0, organization_id=0 where user_id=640");
}

}  // namespace
