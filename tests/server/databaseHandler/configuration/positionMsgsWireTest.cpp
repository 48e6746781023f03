// Free-format texts, GU version reports, VOZO configuration versions and
// audio keys with the server's threads in this process over real TCP and the
// throwaway database: clients log in through 12/0, cards are connections the
// card map knows.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "msgKeys.h"
#include "wireFixture.h"

namespace {

using namespace wirefixture;

// Fixture for tests that talk to the server as ACP clients and as gateway cards. Its own users
// take ids 600 to 699 and group 901, so cleanRows can delete by those numbers without touching
// other rows. A client comes from acp, which goes through a real login. A card comes from card,
// which writes the server's card map directly, because a card has no 12/0 login here.
class PositionWire : public WireFixture {
protected:
    void SetUp() override
    {
        WireFixture::SetUp();
        // Cleaning first as well as in TearDown clears rows left by a run that stopped halfway,
        // before group 901 is inserted again.
        cleanRows();
        exec("insert into wexl_group (group_id, group_name) values (901, 'position-tests')");
    }
    void TearDown() override
    {
        // The rows go while the base fixture is still up, since exec and removeUsers come from it.
        cleanRows();
        WireFixture::TearDown();
    }
    void cleanRows()
    {
        // Users go before the group, because addUser makes them members of the group that the next
        // statement deletes.
        removeUsers(600, 699);
        exec("delete from wexl_group where group_id = 901");
    }
    void addUser(unsigned id, const std::string& name, const std::string& password)
    {
        // This three-argument form hides the base class's addUser by C++ name lookup. A test that
        // needs another user type has to call WireFixture::addUser by its qualified name.
        WireFixture::addUser(id, name, password, 901);
    }
    // Thirty gateway cards in PSAP 12 of county 10, region 1.
    void thirtyGusInOnePsap()
    {
        // The rows are inserted from the top down, so that each one names a parent that already
        // exists: region 1, county 10, PSAP 12, then the cards.
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
        exec("insert into organization (org_id, org_name) values (5, 'Fire')");
        // seq_1_to_30 is a virtual table of MariaDB's sequence engine with the numbers 1 to 30, so
        // this one statement stores cards 1001 to 1030. They exist as rows only; no connection and
        // no card map entry is made for them.
        exec("insert into wexl_card (card_id, card_name, psap_id, organization_id) select 1000 + seq, "
             "concat('c', seq), 12, 5 from seq_1_to_30");
    }
    // An ACP client of user `name` (id `userId`) logged in through 12/0 and
    // past its list download; `acpVersion` reported first through 11/26.
    Connection acp(unsigned userId, const std::string& name, uint16_t acpVersion = 1)
    {
        addUser(userId, name, "Secret1!");
        Connection c = connectClient();
        // The version report goes out before the login. Version 1 sends no report at all, so it
        // stands for a client that never told the server its version.
        if (acpVersion != 1) {
            Bytes version = header(116, 11, 26, 6);
            out(version).u16(12, acpVersion);
            // The checks in this helper are EXPECT_ and not ASSERT_, because ASSERT_ macros return
            // without a value and so compile only in void functions. A failure is recorded and the
            // helper still returns a connection.
            EXPECT_TRUE(c.sendFrame(version));
        }
        EXPECT_TRUE(c.sendFrame(protoclient::login(MSG_PEER_ACP, name, "Secret1!")));
        const Bytes reply = nextOf(c, 12, 0);
        EXPECT_EQ(reply.size(), kLoginLen);
        // The size check above does not stop the helper, so an empty reply has to be kept away
        // from the index. Byte 130 is the signed login result, with 0 for accepted.
        if (!reply.empty()) {
            EXPECT_EQ(static_cast<int8_t>(reply[130]), 0);
        }
        // Waiting for 3/22 puts the frames of the list download behind the connection, so that
        // later reads see what the test itself caused.
        EXPECT_FALSE(nextOf(c, 3, 22).empty());
        return c;
    }
    // A gateway card `id` connected and registered as a card client; stored
    // as the configuration tool stores a card, with the address it speaks
    // from confirmed.
    int card(Connection& c, uint16_t id)
    {
        storeCard(id);
        c = connectClient();
        // The server runs in this process, so its own descriptor for the connection can be looked
        // up. The same number travels in messages as the requester's socket.
        const int sock = serverSocketOf(c);
        CardData data;
        data.cardId = htons(id);
        data.onlineStatus = 1;
        data.socket = sock;
        data.connectionId = connectionOf(sock);
        data.cardIp = inet_addr("127.0.0.1");
        // The map is keyed by the card id in network byte order, so lookups need htons too.
        common_.cardMap[htons(id)] = data;
        // The socket index points at the entry inside the map and not at the local copy, which is
        // gone when this method returns.
        common_.cardsBySocket[sock] = &common_.cardMap[htons(id)];
        processor().insertCardsClientSock(sock);
        return sock;
    }
    // Puts a card into the map without socket or connection. With status 0 it is known but not
    // connected, which the server reports as -9, unlike an id that is missing from the map, which
    // an activation reports as -45.
    void knownCard(uint16_t id, uint8_t status)
    {
        CardData data;
        data.cardId = htons(id);
        data.onlineStatus = status;
        common_.cardMap[htons(id)] = data;
    }
};

// --- free-format texts (10/4) ---

Bytes freeFormat(uint8_t receiverType, uint16_t receiverId, uint16_t group, uint16_t type, size_t textLength = 0)
{
    // The text starts at byte 76 and its length stands at 74, so a text of 4 bytes makes a frame
    // of 80.
    Bytes m = header(76 + textLength, 10, 4, 6);
    m[39] = receiverType;
    out(m).u16(40, receiverId);
    out(m).u16(70, group);
    out(m).u16(72, type);
    out(m).u16(74, static_cast<uint16_t>(textLength));
    // The text runs through the alphabet and starts again after z. Four bytes give "abcd", which
    // the broadcast test compares, and long texts need no literal.
    for (size_t i = 0; i < textLength; ++i) m[76 + i] = static_cast<uint8_t>('a' + i % 26);
    return m;
}

// Card 5 is connected although the text names 999, so that a text delivered to the wrong gateway
// would be seen. The sender must stay quiet as well: it gets no refusal.
TEST_F(PositionWire, AForwardToAMissingResourceSendsNothing)
{
    Connection a = acp(601, "ann");
    Connection gw;
    card(gw, 5);
    ASSERT_TRUE(a.sendFrame(freeFormat(0, 999, 3, 1, 5)));
    EXPECT_TRUE(quietOf(gw, 10, 4));
    EXPECT_TRUE(quietOf(a, 10, 4));
}

TEST_F(PositionWire, ABroadcastReachesEveryOtherAcpEachCopyNamingItsReceiver)
{
    Connection a = acp(601, "ann");
    Connection b = acp(602, "bob");
    Connection c = acp(603, "carla");
    // Receiver type 6 with group 1 and no name addresses the other ACPs. The server fills in the
    // receiver's name at 50 for each copy, so the copies differ there.
    ASSERT_TRUE(a.sendFrame(freeFormat(6, 0, 1, 6, 4)));
    const Bytes toB = nextOf(b, 10, 4);
    const Bytes toC = nextOf(c, 10, 4);
    ASSERT_EQ(toB.size(), 80u);
    ASSERT_EQ(toC.size(), 80u);
    EXPECT_EQ(in(toB).text(50, 20), "bob");
    EXPECT_EQ(in(toC).text(50, 20), "carla");
    // inet_addr returns network byte order while u32 gives the decoded number, hence the ntohl.
    EXPECT_EQ(in(toB).u32(46), ntohl(inet_addr("127.0.0.1")));
    EXPECT_EQ(toB[3], 6);
    EXPECT_EQ(std::memcmp(toB.data() + 76, "abcd", 4), 0);
    EXPECT_TRUE(quietOf(a, 10, 4)) << "the sender gets no copy";

    // A text to one user by name.
    Bytes toBob = freeFormat(6, 0, 3, 1, 2);
    // The name at 50 now comes from the sender and selects the receiver. Carla's silence below
    // shows that this was no broadcast.
    out(toBob).text(50, 16, "bob");
    ASSERT_TRUE(a.sendFrame(toBob));
    EXPECT_EQ(nextOf(b, 10, 4).size(), 78u);
    EXPECT_TRUE(quietOf(c, 10, 4));
}

// The answer's length counts the request's text as well as the report and one closing byte, up to
// 4076. A report of 20 bytes gives 97 for an empty request and 3097 for one with 3000 bytes of
// text; with that text the limit is reached at a report of 999 bytes, as 76 + 3000 + 999 + 1 =
// 4076.
TEST_F(PositionWire, TheUsersQueryIsAnsweredWithinTheAnswerBuffer)
{
    Connection a = acp(601, "ann");
    struct Case {
        size_t text;
    };
    for (const Case& k : {Case{0}, Case{3000}}) {
        ASSERT_TRUE(a.sendFrame(freeFormat(1, 0, 0, 0, k.text)));
        const Bytes answer = nextOf(a, 10, 4);
        ASSERT_FALSE(answer.empty()) << k.text;
        const std::string report = in(answer).rawText(76, answer.size() - 76);
        EXPECT_FALSE(report.empty());
        EXPECT_LE(answer.size(), 4076u);
        // In a request this field counts the text alone; in the answer it covers the whole frame,
        // including the 76 bytes before the text.
        EXPECT_EQ(in(answer).u16(74), answer.size()) << "the field holds the answer's length";
        if (k.text == 0)
            EXPECT_EQ(answer.size(), 77 + report.size());
        else
            EXPECT_EQ(answer.size(), std::min<size_t>(76 + k.text + report.size() + 1, 4076));
        EXPECT_EQ(answer[3], 6);
    }
    ASSERT_TRUE(a.sendFrame(freeFormat(1, 0, 0, 2)));
    EXPECT_TRUE(quietOf(a, 10, 4)) << "an unknown query gets nothing";
}

// --- GU version reports (11/21) ---

TEST_F(PositionWire, ThirtyGusReachAVersion5ClientInTwoMessages)
{
    // Version 5 takes 27 records of 175 bytes in a message after 25 fixed bytes. The first message
    // is therefore 25 + 27 * 175 = 4750 bytes long and the second, with the remaining three, 25 +
    // 3 * 175 = 550.
    thirtyGusInOnePsap();
    Connection a = acp(601, "ann", 5);
    Bytes request = header(25, 11, 21, 6);
    out(request).u32(9, 0xA1B2C3D4);
    ASSERT_TRUE(a.sendFrame(request));
    const Bytes first = nextOf(a, 11, 21);
    const Bytes second = nextOf(a, 11, 21);
    ASSERT_EQ(first.size(), 4750u);
    ASSERT_EQ(second.size(), 550u);
    EXPECT_EQ(in(first).u16(21), 27);
    EXPECT_EQ(in(second).u16(21), 3);
    for (const Bytes* m : {&first, &second}) {
        // Field 23 is the total over both messages, while field 21 counts the records of the one
        // message.
        EXPECT_EQ(in(*m).u16(23), 30);
        EXPECT_EQ(in(*m).u32(9), 0xA1B2C3D4u);
        EXPECT_EQ((*m)[3], 6);
        EXPECT_EQ((*m)[8], 0);
    }
}

// Each client message version's layout of the report: messages of at most
// `limit` records, each as long as its records, the request's sequence number
// in each; a filter naming no territory gets one empty message with -47.
struct ReportLayout {
    uint16_t acpVersion;
    size_t full;  // a message of `limit` records
    size_t record;
    size_t limit;
};

// Runs the same request once for each layout below; the parameter alone decides which version the
// client reports and which sizes are expected.
class GuReportLayouts : public PositionWire, public ::testing::WithParamInterface<ReportLayout> {};

TEST_P(GuReportLayouts, ThirtyGusFillMessagesOfTheLayoutAndAnUnknownPsapOneEmptyRefusal)
{
    const ReportLayout k = GetParam();
    thirtyGusInOnePsap();
    Connection a = acp(601, "ann", k.acpVersion);
    Bytes request = header(25, 11, 21, 6);
    out(request).u32(9, 0xA1B2C3D4);
    ASSERT_TRUE(a.sendFrame(request));
    size_t received = 0;
    // The expected count per message is the limit or what is left of the 30. Version 7 gives 16
    // and then 14, the second message being 4041 - 2 * 251 = 3539 bytes long; version 1 gives a
    // single message of 30 records, 3945 - 10 * 98 = 2965 bytes.
    while (received < 30) {
        const Bytes m = nextOf(a, 11, 21);
        // Stopping here keeps the checks below from indexing an empty frame after a timeout.
        ASSERT_FALSE(m.empty()) << received;
        const size_t n = std::min<size_t>(k.limit, 30 - received);
        EXPECT_EQ(in(m).u16(21), n);
        EXPECT_EQ(m.size(), k.full - (k.limit - n) * k.record);
        EXPECT_EQ(in(m).u16(23), 30);
        EXPECT_EQ(in(m).u32(9), 0xA1B2C3D4u);
        EXPECT_EQ(m[3], 6);
        EXPECT_EQ(m[8], 0);
        received += n;
    }
    EXPECT_TRUE(quietOf(a, 11, 21)) << "no message past the last record";

    // The same request goes out again with a PSAP that has no row, so its sequence number has to
    // come back in the refusal too.
    out(request).u16(13, 999);
    ASSERT_TRUE(a.sendFrame(request));
    const Bytes refused = nextOf(a, 11, 21);
    // Taking the records off a full message leaves the fixed part, which is 25 bytes in each of
    // the four layouts.
    ASSERT_EQ(refused.size(), k.full - k.limit * k.record);
    EXPECT_EQ(static_cast<int8_t>(refused[8]), -47);
    EXPECT_EQ(in(refused).u16(21), 0);
    EXPECT_EQ(in(refused).u16(23), 0);
    EXPECT_EQ(in(refused).u32(9), 0xA1B2C3D4u);
}

// Each row obeys full = 25 + limit * record, for example 25 + 40 * 98 = 3945 and 25 + 16 * 251 =
// 4041. A new layout has to keep to this, since the test derives the lengths of partly filled and
// empty messages from it. With 30 records only versions 5 and 7 need a second message.
INSTANTIATE_TEST_SUITE_P(Versions, GuReportLayouts,
                         ::testing::Values(ReportLayout{1, 3945, 98, 40}, ReportLayout{2, 4945, 123, 40},
                                           ReportLayout{5, 4750, 175, 27}, ReportLayout{7, 4041, 251, 16}));

// --- VOZO configuration versions (group 32) ---

Bytes vozoVersion(const std::string& name, uint8_t id = 0)
{
    // One frame serves several requests, told apart by the id: 0 installs, 1 removes, 3 and 10
    // read. The name is written at 113 and at 1203; the tests read it back from 1203.
    Bytes m = header(1351, 32, id, 6);
    out(m).text(113, 20, name);
    out(m).text(1203, 20, name);
    return m;
}

// Adds an administrator who is already logged in, so a test starts with its first VOZO request.
// User id 601 is thereby taken in these tests.
class VozoWire : public PositionWire {
protected:
    void SetUp() override
    {
        PositionWire::SetUp();
        admin_ = acp(601, "ann");
    }
    // The ASSERT_ macros leave this helper only, not the test that called it; the test goes on
    // with the failure recorded.
    void install(const std::string& name)
    {
        ASSERT_TRUE(admin_.sendFrame(vozoVersion(name)));
        const Bytes reply = nextOf(admin_, 32, 0);
        ASSERT_EQ(reply.size(), 1351u);
        ASSERT_EQ(reply[12], 0);
    }
    // The version with one additional-language VOZO and radio key, so that
    // the consoles have everything an activation sends.
    void installActivatable(const std::string& name)
    {
        // The version has to be stored first, because the keys message refers to it by the name at
        // 113.
        install(name);
        Bytes keys = header(3172, 32, 16, 6);
        out(keys).text(113, 20, name);
        keys[299] = 1;
        out(keys).text(301, 20, "k1");
        keys[960] = 1;
        out(keys).text(962, 20, "r1");
        ASSERT_TRUE(admin_.sendFrame(keys));
        const Bytes reply = nextOf(admin_, 32, 16);
        ASSERT_EQ(reply.size(), 3172u);
        ASSERT_EQ(reply[12], 0);
    }
    Bytes activation(const std::string& name, const std::vector<uint16_t>& stations, uint32_t count)
    {
        // The station ids follow the 1179 fixed bytes, two bytes each. The count is a separate
        // argument, so that a test can announce more stations than the frame carries.
        Bytes m = header(1179 + 2 * stations.size(), 32, 4, 6);
        out(m).u32(8, 0x01020304);
        out(m).text(916, 20, name);
        m[1064] = 0x5A;
        out(m).u32(1175, count);
        for (size_t k = 0; k < stations.size(); ++k) out(m).u16(1179 + 2 * k, stations[k]);
        return m;
    }
    Connection admin_;
};

TEST_F(VozoWire, AnOlderClientsInstallIsStoredAndAnsweredInItsOwnLength)
{
    install("v6");
    EXPECT_EQ(number("select count(*) from vozo_conf where version_name='v6'"), 1);

    // Nothing stored is not answered as stored.
    exec("rename table vozo_conf_local to vozo_conf_local_away");
    // With vozo_conf_local renamed away, part of the install cannot be stored. The answer must
    // then be -2, which is 0xFE as a byte, and no row may remain in vozo_conf either.
    ASSERT_TRUE(admin_.sendFrame(vozoVersion("v7")));
    const Bytes reply = nextOf(admin_, 32, 0);
    exec("rename table vozo_conf_local_away to vozo_conf_local");
    ASSERT_EQ(reply.size(), 1351u);
    EXPECT_EQ(reply[12], 0xFE);
    EXPECT_EQ(number("select count(*) from vozo_conf where version_name='v7'"), 0);
}

TEST_F(VozoWire, AnInstallsAnswerCarriesNeitherPasswordNorPinButTheVersionKeepsThem)
{
    constexpr size_t kPassword = 1123;  // the default password, 16 bytes
    constexpr size_t kPin = 1284;       // the quit button's PIN, 16 bytes
    Bytes m = vozoVersion("secrets");
    out(m).text(kPassword, 16, "Pw0rd-vozo");
    out(m).text(kPin, 16, "4321");
    ASSERT_TRUE(admin_.sendFrame(m));
    const Bytes reply = nextOf(admin_, 32, 0);
    ASSERT_EQ(reply.size(), 1351u);
    EXPECT_EQ(reply[12], 0);
    // The raw bytes are compared and not the text, because text ends at the first zero byte and
    // would miss anything left behind it.
    for (size_t at : {kPassword, kPin})
        EXPECT_TRUE(std::all_of(reply.begin() + at, reply.begin() + at + 16, [](uint8_t b) { return b == 0; })) << at;

    // Reading the version back shows that the values were blanked in the answer only. A read also
    // sends 32/21 and 32/20, so the reply is picked by its id.
    ASSERT_TRUE(admin_.sendFrame(vozoVersion("secrets", 3)));
    const Bytes version = nextOf(admin_, 32, 3);
    ASSERT_EQ(version.size(), 1351u);
    EXPECT_EQ(in(version).text(kPassword, 16), "Pw0rd-vozo");
    EXPECT_EQ(in(version).text(kPin, 16), "4321");
}

// The stations' default password and quit-button PIN go to a logged-in
// administrator only: a dispatcher or a card reads the version without them.
TEST_F(VozoWire, OnlyAnAdministratorReadsTheDefaultPasswordAndPin)
{
    constexpr size_t kPassword = 1123;
    constexpr size_t kPin = 1284;
    Bytes m = vozoVersion("secrets");
    out(m).text(kPassword, 16, "Pw0rd-vozo");
    out(m).text(kPin, 16, "4321");
    ASSERT_TRUE(admin_.sendFrame(m));
    ASSERT_EQ(nextOf(admin_, 32, 0).size(), 1351u);

    WireFixture::addUser(602, "dora", "Secret1!", 901, 3);  // 0-based 3: a dispatcher type
    // The dispatcher logs in by hand, because acp would create an administrator and log in as
    // another kind of peer.
    Connection dispatcher = connectClient();
    ASSERT_TRUE(dispatcher.sendFrame(protoclient::login(MSG_PEER_DA_OR_GU, "dora", "Secret1!")));
    expectLoggedIn(dispatcher);
    Connection station;
    card(station, 5);
    struct Asker {
        const char* name;
        Connection& connection;
        uint8_t id;
        bool secrets;
    };
    // Both read requests, 3 and 10, are tried for the administrator and for the card, since a rule
    // kept in only one of them would let the other through. Asker holds a reference, so the
    // connections stay with the test.
    for (const Asker& a : {Asker{"acp", admin_, 3, true}, Asker{"acp 32/10", admin_, 10, true},
                           Asker{"dispatcher", dispatcher, 3, false}, Asker{"card", station, 3, false},
                           Asker{"card 32/10", station, 10, false}}) {
        ASSERT_TRUE(a.connection.sendFrame(vozoVersion("secrets", a.id)));
        const Bytes version = nextOf(a.connection, 32, a.id);
        ASSERT_EQ(version.size(), 1351u) << a.name;
        EXPECT_EQ(in(version).text(1203, 20), "secrets") << a.name << ": the rest of the version is read";
        EXPECT_EQ(in(version).text(kPassword, 16), a.secrets ? "Pw0rd-vozo" : "") << a.name;
        EXPECT_EQ(in(version).text(kPin, 16), a.secrets ? "4321" : "") << a.name;
    }
}

TEST_F(VozoWire, TwentyFiveVersionsListInTwoReplies)
{
    for (int i = 0; i < 25; ++i) install("list" + std::to_string(i));
    ASSERT_TRUE(admin_.sendFrame(header(8, 32, 2, 6)));
    const Bytes first = nextOf(admin_, 32, 2);
    const Bytes second = nextOf(admin_, 32, 2);
    // A reply has 66 bytes before its entries and 186 per entry: 66 + 24 * 186 = 4530 for the full
    // one and 66 + 186 = 252 for the rest.
    ASSERT_EQ(first.size(), 4530u);
    ASSERT_EQ(second.size(), 252u);
    // Byte 12 is 1 while another reply follows and 0 in the last one, byte 13 numbers the replies
    // from 0, and byte 65 counts the entries.
    EXPECT_EQ(first[12], 1);
    EXPECT_EQ(first[13], 0);
    EXPECT_EQ(first[65], 24);
    EXPECT_EQ(second[12], 0);
    EXPECT_EQ(second[13], 1);
    EXPECT_EQ(second[65], 1);
    EXPECT_EQ(in(second).text(66, 20), "list24");
}

TEST_F(VozoWire, ReadingAndRemovingAVersion)
{
    install("kept");
    Bytes read = vozoVersion("kept", 3);
    ASSERT_TRUE(admin_.sendFrame(read));
    // A read is answered by three frames, with the version itself last.
    const Bytes tetra = nextOf(admin_, 32, 21);
    const Bytes keys = nextOf(admin_, 32, 20);
    const Bytes version = nextOf(admin_, 32, 3);
    ASSERT_EQ(tetra.size(), 4439u);
    ASSERT_EQ(keys.size(), 3172u);
    ASSERT_EQ(version.size(), 1351u);
    EXPECT_EQ(version[12], 0);
    EXPECT_EQ(in(version).text(1203, 20), "kept");

    ASSERT_TRUE(admin_.sendFrame(vozoVersion("missing", 3)));
    // A missing name is already reported in the first of the three frames; 0xFF is -1 as a signed
    // byte.
    const Bytes missing = nextOf(admin_, 32, 21);
    ASSERT_EQ(missing.size(), 4439u);
    EXPECT_EQ(missing[12], 0xFF);

    ASSERT_TRUE(admin_.sendFrame(vozoVersion("kept", 1)));
    const Bytes removed = nextOf(admin_, 32, 1);
    ASSERT_EQ(removed.size(), 1351u);
    EXPECT_EQ(removed[12], 0);
    EXPECT_EQ(removed[3], 1);
    EXPECT_EQ(number("select count(*) from vozo_conf where version_name='kept'"), 0);
}

TEST_F(VozoWire, AnActivationReachesOnlyTheConnectedStationAndItsAckComesBack)
{
    installActivatable("act");
    Connection five;
    card(five, 5);
    // The three stations cover the three outcomes: 5 is connected, 6 is known but offline, and 7
    // is not in the card map.
    knownCard(6, 0);
    ASSERT_TRUE(admin_.sendFrame(activation("act", {5, 6, 7}, 3)));
    const Bytes ack = nextOf(admin_, 32, 5);
    ASSERT_EQ(ack.size(), 1242u + 3 * 3);
    EXPECT_EQ(in(ack).u16(32), 0);
    EXPECT_EQ(in(ack).u32(138), 3u);
    EXPECT_EQ(in(ack).u32(8), 0x01020304u);
    EXPECT_EQ(in(ack).text(12, 20), "act");
    const int requester = serverSocketOf(admin_);
    EXPECT_EQ(static_cast<int>(in(ack).u32(34)), requester);
    const struct {
        uint16_t id;
        int16_t result;
    } expected[] = {{5, 0}, {6, -9}, {7, -45}};
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(in(ack).u16(142 + 4 * k), expected[k].id);
        // The result is put together low byte first, unlike the id before it: -9 arrives as F7 FF
        // and -45 as D3 FF.
        EXPECT_EQ(static_cast<int16_t>(ack[144 + 4 * k] | (ack[145 + 4 * k] << 8)), expected[k].result) << k;
    }

    const struct {
        uint8_t id;
        size_t length;
        size_t socketAt;
    } order[] = {{15, 4268, 4160}, {14, 3505, 1397}, {13, 3111, 2303}, {4, 1179, 1071}};
    for (const auto& o : order) {
        // The next frame of the group is taken whatever its id, so the sequence 15, 14, 13, 4 is
        // checked too: the station has the configuration before the activation itself arrives.
        const Bytes m = nextOfGroup(five, 32);
        ASSERT_EQ(m.size(), o.length) << int(o.id);
        EXPECT_EQ(m[1], o.id);
        EXPECT_EQ(m[3], 0);
        EXPECT_EQ(static_cast<int>(in(m).u32(o.socketAt)), requester) << int(o.id);
        EXPECT_EQ(in(m).u32(8), 0x01020304u);
    }

    // The station's answer is recorded for it and reaches the requester.
    Bytes answer(146 + 4, 0);
    answer[0] = 32;
    answer[1] = 4;
    out(answer).text(12, 20, "act");
    out(answer).u32(34, static_cast<uint32_t>(requester));
    out(answer).u32(138, 1);
    out(answer).u16(142, 5);
    ASSERT_TRUE(five.sendFrame(answer));
    const Bytes relayed = nextOf(admin_, 32, 4);
    ASSERT_EQ(relayed.size(), answer.size());
    EXPECT_EQ(relayed[3], 6);
    EXPECT_EQ(number("select count(*) from vozo_conf_version_per_client where card_id=5"), 1);

    // An answer for another card is not recorded; one naming a card's
    // socket is not passed to it.
    out(answer).u16(142, 9);
    out(answer).u32(34, static_cast<uint32_t>(serverSocketOf(five)));
    // The quiet wait comes before the count, so the server has had time to handle the answer; a
    // count of 0 taken at once would prove nothing.
    ASSERT_TRUE(five.sendFrame(answer));
    EXPECT_TRUE(quietOf(five, 32, 4));
    EXPECT_EQ(number("select count(*) from vozo_conf_version_per_client where card_id=9"), 0);
}

TEST_F(VozoWire, AnActivationIsBoundedByTheStationsItCarries)
{
    installActivatable("bounded");
    Connection five;
    card(five, 5);
    // The frame announces 1100 stations and carries one. The acknowledgement has to be sized by
    // what arrived, so it holds one entry and a count of 1.
    ASSERT_TRUE(admin_.sendFrame(activation("bounded", {5}, 1100)));
    const Bytes ack = nextOf(admin_, 32, 5);
    ASSERT_EQ(ack.size(), 1242u + 3);
    EXPECT_EQ(in(ack).u32(138), 1u);
}

TEST_F(VozoWire, AnUnknownVersionIsRefusedBeforeTheFullAck)
{
    Connection five;
    card(five, 5);
    // An empty list with count 0 addresses the stations the server knows, here card 5. The short
    // refusal of 142 bytes has no entries, and the full acknowledgement that follows still lists
    // the station.
    ASSERT_TRUE(admin_.sendFrame(activation("nosuch", {}, 0)));
    const Bytes refusal = nextOf(admin_, 32, 5);
    const Bytes full = nextOf(admin_, 32, 5);
    ASSERT_EQ(refusal.size(), 142u);
    EXPECT_EQ(static_cast<int16_t>(in(refusal).u16(32)), -87);
    ASSERT_EQ(full.size(), 1242u + 3);
    EXPECT_EQ(in(full).u16(142), 5);
    for (uint8_t id : {13, 14, 15, 4}) EXPECT_TRUE(quietOf(five, 32, id)) << "no station gets anything";
}

// --- audio keys (group 14) ---

Bytes keyLoad(const std::string& key, uint8_t useEncryption, const std::vector<uint16_t>& gateways)
{
    // Each gateway takes three bytes from 69 on: its id and a result byte that the server fills in
    // for the answer. An empty list addresses every gateway.
    Bytes m = header(69 + 3 * gateways.size(), 14, 16, 6);
    out(m).text(8, 34, key);
    out(m).u16(42, static_cast<uint16_t>(key.size()));
    out(m).u32(44, 2000000000u);
    m[54] = useEncryption;
    out(m).u32(65, static_cast<uint32_t>(gateways.size()));
    for (size_t k = 0; k < gateways.size(); ++k) out(m).u16(69 + 3 * k, gateways[k]);
    return m;
}

TEST_F(PositionWire, AKeyLoadedForEveryGatewayIsFannedOutAcknowledgedAndRequested)
{
    Connection admin = acp(601, "ann");
    Connection gw[3];
    for (uint16_t i = 0; i < 3; ++i) card(gw[i], static_cast<uint16_t>(21 + i));
    // The key is 32 characters long, so it fills bytes 8 to 39 up to the key id at 40, and the
    // loop over the answer covers every byte of it.
    const std::string secret = "KeyMaterial-0123456789abcdefXYZ!";
    ASSERT_TRUE(admin.sendFrame(keyLoad(secret, 1, {})));
    const Bytes answer = nextOf(admin, 14, 17);
    ASSERT_EQ(answer.size(), 69u + 9);
    EXPECT_EQ(in(answer).u32(65), 3u);
    const uint16_t keyId = in(answer).u16(40);
    EXPECT_NE(keyId, 0);
    for (size_t i = 8; i < 40; ++i) EXPECT_EQ(answer[i], 0) << "no key bytes in the answer";
    const int requester = serverSocketOf(admin);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in(answer).u16(69 + 3 * i), 21 + i);
        EXPECT_EQ(answer[71 + 3 * i], 0);
        const Bytes toGw = nextOf(gw[i], 14, 16);
        // A gateway's copy ends at 69 with count 0: it carries the key but not the list of the
        // other gateways.
        ASSERT_EQ(toGw.size(), 69u) << i;
        EXPECT_EQ(static_cast<int>(in(toGw).u32(61)), requester);
        EXPECT_EQ(in(toGw).u32(65), 0u);
        EXPECT_EQ(std::memcmp(toGw.data() + 8, secret.data(), secret.size()), 0);
    }
    // The alarm is awaited, because it may be written after the answer has gone out.
    EXPECT_TRUE(eventually([&] { return alarms(56) == 1; }));
    EXPECT_EQ(number("select count(*) from audio_encryption_key where audio_enc_key_id=" + std::to_string(keyId) +
                     " and locate(" + "'KeyMaterial'" + ", audio_enc_key) = 0"),
              1)
        << "the row holds ciphertext";
    // The value is read on the handler's own thread, so that the test does not race with it.
    EXPECT_EQ(onHandler([&] { return ntohs(common_.confServerData.audioKeyId); }), keyId);

    // A gateway's acknowledgement is recorded on its card and passed on.
    exec("insert into wexl_card_versions (card_id, audio_enc_key_id) values (21, -1)");
    Bytes ack(72, 0);
    ack[0] = 14;
    ack[1] = 16;
    out(ack).u16(40, keyId);
    out(ack).u32(61, static_cast<uint32_t>(requester));
    out(ack).u32(65, 1);
    out(ack).u16(69, 21);
    ASSERT_TRUE(gw[0].sendFrame(ack));
    const Bytes relayed = nextOf(admin, 14, 16);
    ASSERT_EQ(relayed.size(), 72u);
    EXPECT_EQ(relayed[3], 6);
    EXPECT_EQ(number("select audio_enc_key_id from wexl_card_versions where card_id=21"), keyId);

    // The active key on request.
    Bytes request = header(60, 14, 19, 0);
    // Card 22 asks although card 21 sent the acknowledgement, so the key does not depend on having
    // confirmed it. The reply holds the plain key, while the stored row does not.
    ASSERT_TRUE(gw[1].sendFrame(request));
    const Bytes reply = nextOf(gw[1], 14, 19);
    ASSERT_EQ(reply.size(), 60u);
    EXPECT_EQ(reply[55], 0);
    EXPECT_EQ(reply[54], 1);
    EXPECT_EQ(in(reply).u16(40), keyId);
    EXPECT_EQ(std::memcmp(reply.data() + 8, secret.data(), secret.size()), 0);
    // cleanRows does not cover this table, so the test removes its own row.
    exec("delete from wexl_card_versions where card_id=21");
}

TEST_F(PositionWire, NamedGatewaysThatAreNotConnectedAreReportedAndGetNothing)
{
    Connection admin = acp(601, "ann");
    Connection nine;
    card(nine, 9);
    knownCard(12, 0);
    ASSERT_TRUE(admin.sendFrame(keyLoad("short-key", 1, {9, 12})));
    const Bytes answer = nextOf(admin, 14, 17);
    ASSERT_EQ(answer.size(), 69u + 6);
    EXPECT_EQ(in(answer).u16(69), 9);
    EXPECT_EQ(answer[71], 0);
    EXPECT_EQ(in(answer).u16(72), 12);
    // 247 is -9 as a signed byte: known but not connected.
    EXPECT_EQ(answer[74], 247);
    EXPECT_EQ(nextOf(nine, 14, 16).size(), 69u);
}

TEST_F(PositionWire, AKeyRequestWithoutAKeyIsRefusedAndAStrangerGetsNothing)
{
    Connection admin = acp(601, "ann");
    ASSERT_TRUE(admin.sendFrame(header(60, 14, 19, 6)));
    const Bytes reply = nextOf(admin, 14, 19);
    ASSERT_EQ(reply.size(), 60u);
    // 0x9E is -98 as a signed byte, the refusal while no key is active.
    EXPECT_EQ(reply[55], 0x9E);

    // This connection has neither logged in nor been registered as a card, so it gets silence
    // instead of a refusal code.
    Connection stranger = connectClient();
    ASSERT_TRUE(stranger.sendFrame(header(60, 14, 19, 0)));
    EXPECT_TRUE(quietOf(stranger, 14, 19));
    ASSERT_TRUE(stranger.sendFrame(keyLoad("x", 1, {})));
    EXPECT_TRUE(quietOf(stranger, 14, 17));
}

}  // namespace
