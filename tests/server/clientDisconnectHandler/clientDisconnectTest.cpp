// Lost connections handled the whole way, with the server's threads and one
// database-handler thread in this process over real TCP: a client's socket
// leaves every set and table and its registration moves to the history; a
// gateway card's loss is stored as alarm 62, told to the ACP clients and sent
// as an SNMP notification to a real snmptrapd. Descriptors are closed once,
// and only while they still belong to the client that was lost.
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "handlerThreadsFixture.h"
#include "msgAlarm.h"
#include "msgConnTable.h"
#include "snmpTrapReceiver.h"

namespace {

using namespace handlerfixture;

const std::string kBase = ".1.3.6.1.4.1.32473.6253.1";

using ClientDisconnect = HandlerThreads;

TEST_F(ClientDisconnect, ARegisteredClientThatDropsLeavesOnlyItsHistory)
{
    Connection c;
    const int sock = registeredClient(c);
    for (SocketSet* set : {&common_.acpClientSockets, &common_.acpV2ClientSockets, &common_.configMakerSockets,
                           &common_.cscClientSockets})
        set->insert(sock);

    dropAndWait(c, sock);
    EXPECT_EQ(liveRows(sock), 0);
    EXPECT_EQ(historyRows(sock), 1);
    for (SocketSet* set : {&common_.acpClientSockets, &common_.acpV2ClientSockets, &common_.configMakerSockets,
                           &common_.cscClientSockets})
        EXPECT_FALSE(set->contains(sock));
    EXPECT_FALSE(isOpen(sock));
}

TEST_F(ClientDisconnect, ALossReportedFromAnotherAddressLeavesTheClientAlone)
{
    Connection c;
    const int sock = registeredClient(c);
    ASSERT_TRUE(common_.lane(0).lost.push({sock, inet_addr("10.9.9.9")}));
    common_.databaseHandlerSignal.send();

    Connection sentinel;
    const int other = registeredClient(sentinel);
    dropAndWait(sentinel, other);
    EXPECT_TRUE(known(sock));
    EXPECT_TRUE(isOpen(sock));
    EXPECT_EQ(liveRows(sock), 1);
}

TEST_F(ClientDisconnect, ADescriptorClosedAndReusedElsewhereIsNotClosedAgain)
{
    Connection c;
    const int sock = registeredClient(c);
    // Someone else closed the client's descriptor and the number now names a
    // pipe; the loss of the client is reported for that number.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(dup2(pipeEnds[0], sock), sock);
    ASSERT_TRUE(common_.lane(0).lost.push({sock, inet_addr("127.0.0.1")}));
    common_.databaseHandlerSignal.send();

    ASSERT_TRUE(eventually([&] { return !known(sock); }));
    EXPECT_EQ(historyRows(sock), 1);
    EXPECT_TRUE(isOpen(sock));  // the pipe is still there
    ::close(sock);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

struct CardCase {
    const char* name;
    std::vector<uint8_t> resourceStates;  // resources 40, 41, ... of card 7
    unsigned activeCount;
    bool fromConfirmedAddress = true;  // its registration marked the status row connected
    friend void PrintTo(const CardCase& c, std::ostream* os) { *os << c.name; }
};

// Card 7 of PSAP Gainesville in the database; addCard puts it in the live model.
class CardFixture : public HandlerThreads {
protected:
    static constexpr uint8_t kCardByte = 0x5A;
    // The flags addCard gives resource 40 + i: i % 4, +4 for the voter member 42.
    static uint8_t flagsOf(int resourceId) { return static_cast<uint8_t>((resourceId - 40) % 4 | (resourceId == 42 ? 4 : 0)); }

    void SetUp() override
    {
        HandlerThreads::SetUp();
        exec("insert into organization (org_id, org_name) values (3, 'Org')");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
        exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (7, '127.0.0.1', 12, 3)");
        exec("insert into wexl_card_status (card_id, card_status, connected_user_id) values (7, 'Connected', 501)");
        std::strcpy(common_.stateData.stateName, "Gulf Coast");
    }

    // Card 7 on `sock` with resources 40, 41, ... in the given states, and an
    // active resource of another card; `fromConfirmedAddress`: registered
    // there, so that its registration marked the status row connected.
    void addCard(int sock, const std::vector<uint8_t>& states, bool fromConfirmedAddress = true)
    {
        CTimedLockGuard guard(common_.clientMapLock);
        CardData& card = common_.cardMap[htons(7)];
        card.cardId = htons(7);
        card.onlineStatus = 1;
        card.socket = sock;
        card.connectionId = common_.clientMap[sock].connectionId;
        card.statusRowSocket = fromConfirmedAddress ? sock : -1;
        card.registrationByte = kCardByte;
        common_.cardsBySocket[sock] = &card;
        for (size_t i = 0; i < states.size(); ++i) {
            ResRecExt& r = common_.resourceMap[htons(static_cast<uint16_t>(40 + i))];
            r.resId = htons(static_cast<uint16_t>(40 + i));
            r.card = &card;
            r.activeStatus = states[i];
            r.connectivityFlags = static_cast<uint8_t>(i % 4);
            r.voterId = i == 2 ? 5 : 0;
        }
        ResRecExt& foreign = common_.resourceMap[htons(90)];
        CardData& other = common_.cardMap[htons(8)];
        other.cardId = htons(8);
        foreign.resId = htons(90);
        foreign.card = &other;
        foreign.activeStatus = 1;
        common_.cardSockets.insert(sock);
        common_.bsiCardSockets.insert(sock);
    }
};
class CardLoss : public CardFixture, public ::testing::WithParamInterface<CardCase> {};

TEST_P(CardLoss, IsToldStoredAndNotifiedWhenResourcesWereActive)
{
    const CardCase c = GetParam();
    testsnmp::TrapReceiver traps;
    ASSERT_TRUE(traps.start()) << traps.error();
    ASSERT_NE(common_.snmpHandler.createTrapSession("127.0.0.1", traps.port(), "public"), 0);

    Connection acpV1 = connectClient();
    Connection acpV2 = connectClient();
    const int v1 = serverSocketOf(acpV1);
    const int v2 = serverSocketOf(acpV2);
    common_.acpClientSockets.insert(v1);
    common_.acpClientSockets.insert(v2);
    common_.acpV1ClientSockets.insert(v1);
    common_.acpV2ClientSockets.insert(v2);

    Connection gateway;
    const int sock = registeredClient(gateway);
    addCard(sock, c.resourceStates, c.fromConfirmedAddress);
    dropAndWait(gateway, sock);

    EXPECT_FALSE(isOpen(sock));
    EXPECT_FALSE(common_.cardSockets.contains(sock));
    EXPECT_FALSE(common_.bsiCardSockets.contains(sock));
    EXPECT_EQ(common_.cardMap[htons(7)].socket, -1);
    EXPECT_EQ(common_.cardMap[htons(7)].onlineStatus, 0);
    {
        CTimedLockGuard guard(common_.clientMapLock);
        EXPECT_EQ(common_.cardsBySocket.count(sock), 0u);
    }
    EXPECT_EQ(liveRows(sock), 0);
    EXPECT_EQ(historyRows(sock), 1);

    // A card away from its confirmed address never marked the row: its
    // connection ends leaving the row and no alarm.
    if (c.activeCount == 0 || !c.fromConfirmedAddress) {
        EXPECT_EQ(number("select count(*) from wexl_alarms"), 0);
        EXPECT_EQ(number("select card_status+0 from wexl_card_status where card_id=7"), 1);
        return;
    }

    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type=62 and card_id=7 and psap_id=12 and "
                     "organization_id=3 and alarm_level+0=3 and alarm_source+0=1"),
              1);
    EXPECT_EQ(number("select card_status+0 from wexl_card_status where card_id=7"), 2);
    const std::string text = "GU Name<> GU Id<7>, PSAP<Gainesville> in Region<North> is offline";

    // Each ACP client: its connection-table notice, then the alarm.
    struct Expect {
        Connection* client;
        uint8_t id;
        size_t length;
    };
    for (const Expect& e : {Expect{&acpV1, 20, 10 + 185 * c.activeCount}, Expect{&acpV2, 28, 46 + 12 * c.activeCount}}) {
        Bytes notice;
        ASSERT_EQ(e.client->readFrame(notice, 10000), protoclient::ReadResult::Frame);
        ASSERT_EQ(notice.size(), e.length);
        EXPECT_EQ(notice[0], 3);
        EXPECT_EQ(notice[1], e.id);
        const size_t countAt = e.id == 20 ? 8 : 44;
        const size_t entry = e.id == 20 ? 185 : 12;
        const wire::Reader list = in(notice);
        EXPECT_EQ(list.u16(countAt), static_cast<int>(c.activeCount));
        std::vector<int> ids;
        for (unsigned i = 0; i < c.activeCount; ++i) ids.push_back(list.u16(countAt + 2 + i * entry));
        if (e.id == 28) {
            for (size_t at = 8; at < 44; ++at) EXPECT_EQ(notice[at], 0) << "header byte " << at;
            // Every byte of every entry: id, state 0, bridge 0, the card's
            // byte, the resource's flags, six zero bytes.
            for (unsigned i = 0; i < c.activeCount; ++i) {
                const size_t at = countAt + 2 + i * entry;
                const int id = list.u16(at);
                EXPECT_EQ(notice[at + 2], 0) << "state of " << id;
                EXPECT_EQ(notice[at + 3], 0) << "bridge of " << id;
                EXPECT_EQ(notice[at + 4], kCardByte) << "card byte of " << id;
                EXPECT_EQ(notice[at + 5], flagsOf(id)) << "flags of " << id;
                for (size_t b = 6; b < entry; ++b) EXPECT_EQ(notice[at + b], 0) << "byte " << b << " of " << id;
            }
        }
        EXPECT_EQ(ids, (c.activeCount == 2 ? std::vector<int>{40, 42} : std::vector<int>{40, 41, 42, 43, 44, 45, 46,
                                                                                         47, 48}));

        Bytes alarm;
        ASSERT_EQ(e.client->readFrame(alarm, 10000), protoclient::ReadResult::Frame);
        ASSERT_EQ(alarm.size(), ALARM_FIXED_LEN + text.size() + 1);
        WEXLAlarmsMsg m{};
        std::memcpy(&m, alarm.data(), alarm.size());
        EXPECT_EQ(m.header.groupID, 11);
        EXPECT_EQ(m.header.MsgID, 14);
        EXPECT_EQ(ntohs(m.alarmNum), 62);
        EXPECT_EQ(ntohs(m.cardId), 7);
        EXPECT_EQ(m.alarmLevel, 2);
        EXPECT_EQ(std::string(m.comment), text);
    }

    const std::string out = traps.waitFor({kBase + ".9 = "});
    for (const std::string& v : {kBase + ".1 = INTEGER: 62", kBase + ".2 = STRING: \"Notification\"",
                                 kBase + ".3 = STRING: \"Board\"", kBase + ".5 = INTEGER: 7",
                                 kBase + ".6 = STRING: \"127.0.0.1\"", kBase + ".8 = STRING: \"" + text + "\"",
                                 kBase + ".9 = STRING: \"Gulf Coast\""})
        EXPECT_NE(out.find(v), std::string::npos) << v << "\n" << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, CardLoss,
                         ::testing::Values(CardCase{"twoActive", {1, 0, 1}, 2}, CardCase{"allIdle", {0, 0}, 0},
                                           CardCase{"atMostNineCounted", std::vector<uint8_t>(11, 1), 9},
                                           CardCase{"awayFromItsConfirmedAddress", {1, 0, 1}, 2, false}));

// The cards hear of the dispatchers reached through a card (30/1) when that
// card goes offline; not when the lost socket's card has registered again on
// another socket, and not for a connection that was no card.
struct DepartureCase {
    const char* name;
    bool card;             // the lost socket was registered as card 7
    bool registeredAgain;  // card 7 has a newer socket by the time the loss is handled
    bool listSent;
    friend void PrintTo(const DepartureCase& c, std::ostream* os) { *os << c.name; }
};
class DepartureRule : public CardFixture, public ::testing::WithParamInterface<DepartureCase> {};

TEST_P(DepartureRule, FollowsTheCardGoingOffline)
{
    const DepartureCase& c = GetParam();
    exec("insert into user (user_id, user_name, user_type) values (612, 'remoteda', 'type_4')");
    Connection listener = connectClient();
    const int listenerSock = serverSocketOf(listener);
    common_.cardSockets.insert(listenerSock);

    Connection lost;
    const int sock = registeredClient(lost);
    // A remote dispatcher at 10.9.8.7 reached through the lost socket.
    ASSERT_EQ(db_.insertOmcRegistrationToDB(sock, inet_addr("127.0.0.1"), 8, 612, 0, inet_addr("10.9.8.7")), 0);
    Connection newer;
    if (c.card) addCard(sock, {1});
    if (c.registeredAgain) {
        newer = connectClient();
        const int newerSock = serverSocketOf(newer);
        CTimedLockGuard guard(common_.clientMapLock);
        CardData& card = common_.cardMap[htons(7)];
        card.socket = newerSock;
        card.connectionId = common_.clientMap[newerSock].connectionId;
        common_.cardsBySocket[newerSock] = &card;
    }
    dropAndWait(lost, sock);

    Bytes got;
    const protoclient::ReadResult read = listener.readFrame(got, c.listSent ? 10000 : 500);
    exec("delete from omc_registration where id=" + std::to_string(sock));
    if (!c.listSent) {
        EXPECT_NE(read, protoclient::ReadResult::Frame) << "frame " << int(got[0]) << "/" << int(got[1]);
        return;
    }
    ASSERT_EQ(read, protoclient::ReadResult::Frame);
    ASSERT_EQ(got.size(), 434u);
    EXPECT_EQ(got[0], 30);
    EXPECT_EQ(got[1], 1);
    EXPECT_EQ(got[28], 1);
    EXPECT_EQ(got[33], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data()) + 34), "remoteda");
}

INSTANTIATE_TEST_SUITE_P(Cases, DepartureRule,
                         ::testing::Values(DepartureCase{"cardOffline", true, false, true},
                                           DepartureCase{"cardRegisteredAgain", true, true, false},
                                           DepartureCase{"notACard", false, false, false}),
                         [](const ::testing::TestParamInfo<DepartureCase>& i) { return std::string(i.param.name); });

}  // namespace
