// The alarm handlers of a message processor with the server's threads in this
// process: a gateway's alarm (11/14) and a WMS alarm (20/2) reach real ACP and
// CSC clients over TCP, the rows on the throwaway database, the trap a real
// snmptrapd; the radio state that alarms 84/85 carry; the alarm history
// (11/15) in pages; what a standby server relays to its peer.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CcollisionDetector.h"
#include "linkProof.h"
#include "tempTree.h"
#include "Cerror.h"
#include "handlerThreadsFixture.h"
#include "omcMsgHandler.h"
#include "snmpTrapReceiver.h"

namespace {

using namespace handlerfixture;

const std::string kTrapBase = ".1.3.6.1.4.1.32473.6253.1";
constexpr uint32_t kTime = 1700000000;
// The connection the gateway alarms come from, on socket 77.
constexpr uint64_t kSenderConnection = 77001;

struct Alarm {
    uint16_t code = 37;
    uint8_t source = 1;
    uint8_t level = 1;
    uint32_t time = kTime;
    uint16_t card = 7;
    uint16_t resource = 40;
};

// An alarm message as a peer sends it: the comment's bytes as given, its
// length field `commentLen` (default: the bytes and a NUL), the message
// 22 + commentLen long.
Bytes alarmMessage(uint8_t group, uint8_t id, const Alarm& a, const std::string& comment, int commentLen = -1)
{
    const unsigned field = commentLen < 0 ? static_cast<unsigned>(comment.size() + 1) : static_cast<unsigned>(commentLen);
    Bytes m(22 + field, 0);
    m[0] = group;
    m[1] = id;
    m[3] = 1;
    m[4] = 0x55;  // header bytes that are not passed on
    out(m).u16(8, a.code);
    m[10] = a.source;
    m[11] = a.level;
    out(m).u32(12, a.time);
    out(m).u16(16, a.card);
    out(m).u16(18, a.resource);
    out(m).u16(20, static_cast<uint16_t>(field));
    std::memcpy(m.data() + 22, comment.data(), std::min<size_t>(comment.size(), field));
    return m;
}

// The alarm as the clients receive it: 11/14 from the server (or `id` 28 to
// the peer server), the comment with its NUL.
Bytes alarmOut(const Alarm& a, const std::string& comment, uint8_t id = 14, uint8_t dest = 0)
{
    Bytes m = alarmMessage(11, id, a, comment);
    m[2] = 1;
    m[3] = dest;
    m[4] = 0;
    return m;
}

class AlarmHandlers : public HandlerThreads {
protected:
    void SetUp() override
    {
        HandlerThreads::SetUp();
        exec("insert into organization (org_id, org_name) values (3, 'Org')");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
        exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (7, '10.1.2.7', "
             "'Gateway North', 12, 3)");
        exec("insert into res_element (res_id, res_name, card_id) values (40, 'Fire Ops', 7)");
        exec("delete from radio_details");
        exec("insert into radio_details (res_id, radio_connected_flag) values (40, 1)");
        std::strcpy(common_.stateData.stateName, "Gulf Coast");
        CardData card;
        card.cardId = htons(7);
        std::strcpy(card.cardName, "Gateway North");
        common_.cardMap[htons(7)] = card;
        // Registered on socket 77 (the gateway alarms' sender), with its radio 40.
        CardData& registered = common_.cardMap[htons(7)];
        ResRecExt& radio = common_.resourceMap[htons(40)];
        radio.resId = htons(40);
        radio.card = &registered;
        registered.resources[htons(40)] = &radio;
        registered.socket = 77;
        registered.connectionId = kSenderConnection;
        common_.cardsBySocket[77] = &registered;

        database_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        processor_ = std::make_unique<COMCMsgHandler>(common_, database_, *monitor_);
        acp_ = connectClient();
        acpSocket_ = serverSocketOf(acp_);
        processor_->insertOmcClientSock(acpSocket_, sMsgsVer{});
        csc_ = connectClient();
        processor_->insertCSCSock(serverSocketOf(csc_));
    }
    void TearDown() override
    {
        common_.collisionDetector.store(nullptr);
        processor_.reset();
        exec("delete from radio_details");
        HandlerThreads::TearDown();
    }

    // The next frame a client receives; empty when none comes.
    static Bytes next(Connection& c, int ms = 10000)
    {
        Bytes got;
        if (c.readFrame(got, ms) != protoclient::ReadResult::Frame) got.clear();
        return got;
    }
    // A frame to every ACP: the next frame of an ACP client that got nothing
    // before it.
    Bytes marker()
    {
        const Bytes m = threadsfixture::patterned(12, 99);
        processor_->send2AllACPs(reinterpret_cast<const char*>(m.data()), static_cast<uint16_t>(m.size()), -1);
        return m;
    }
    int gatewayAlarm(Bytes m)
    {
        ClientData card(77, inet_addr("10.1.2.7"));
        card.connectionId = kSenderConnection;
        return processor_->HandleAlarmMsg(card, reinterpret_cast<char*>(m.data()), static_cast<uint16_t>(m.size()));
    }
    int wmsAlarm(Bytes m)
    {
        return processor_->notifyACPOfAlarm(reinterpret_cast<char*>(m.data()), static_cast<uint16_t>(m.size()));
    }
    std::string text(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    void addRadio(uint16_t id, uint8_t active)
    {
        ResRecExt radio;
        radio.resId = htons(id);
        radio.activeStatus = active;
        radio.readyFlag = 1;
        common_.resourceMap[htons(id)] = radio;
    }

    SqlFunctiond database_{&common_};
    std::unique_ptr<COMCMsgHandler> processor_;
    Connection acp_;
    Connection csc_;
    int acpSocket_ = -1;
};

// --- a gateway's alarm (11/14) ---

TEST_F(AlarmHandlers, AGatewayAlarmIsRewrittenStoredTrappedAndSentToEveryClient)
{
    testsnmp::TrapReceiver receiver;
    ASSERT_TRUE(receiver.start()) << receiver.error();
    ASSERT_NE(common_.snmpHandler.createTrapSession("127.0.0.1", receiver.port(), "public"), 0);

    const Alarm a;
    EXPECT_EQ(gatewayAlarm(alarmMessage(11, 14, a, "link lost")), 0);

    const std::string comment = "GU Name<Gateway North> GU Id<7>, PSAP<Gainesville> in Region<North>: link lost";
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 1);
    EXPECT_EQ(text("select concat_ws('|', alarm_type, card_id, res_id, alarm_level+0, alarm_source+0, psap_id, "
                   "organization_id, unix_timestamp(alarm_time), alarm_description) from wexl_alarms"),
              "37|7|40|2|2|12|3|1700000000|" + comment);

    const Bytes expected = alarmOut(a, comment);
    EXPECT_EQ(next(acp_), expected);
    EXPECT_EQ(next(csc_), expected);

    const std::string out = receiver.waitFor({kTrapBase + ".8 = "});
    for (const std::string& v :
         {kTrapBase + ".1 = INTEGER: 37", kTrapBase + ".2 = STRING: \"Warning\"", kTrapBase + ".3 = STRING: \"Resource\"",
          kTrapBase + ".4 = STRING: \"Fire Ops\"", kTrapBase + ".5 = INTEGER: 7",
          kTrapBase + ".6 = STRING: \"10.1.2.7\"", kTrapBase + ".8 = STRING: \"" + comment + "\""})
        EXPECT_NE(out.find(v), std::string::npos) << v << "\n" << out;
}

struct CommentCase {
    const char* name;
    uint16_t card;
    std::string cardName;  // copied into the 20-byte field without its NUL; "" keeps "Gateway North"
    std::string sent;      // the comment bytes
    int commentLen;        // -1: the bytes and a NUL
    std::string expected;
    const char* territory;  // psap_id|organization_id stored
    friend void PrintTo(const CommentCase& c, std::ostream* os) { *os << c.name; }
};

class GatewayAlarmComments : public AlarmHandlers, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(GatewayAlarmComments, AreBuiltWithinTheRecord)
{
    const CommentCase c = GetParam();
    if (!c.cardName.empty()) {
        CardData& card = common_.cardMap[htons(7)];
        std::memcpy(card.cardName, c.cardName.data(), std::min(c.cardName.size(), sizeof(card.cardName)));
        card.msgVersion = 0x4141;  // "AA" right behind the name field
    }
    Alarm a;
    a.card = c.card;
    EXPECT_EQ(gatewayAlarm(alarmMessage(11, 14, a, c.sent, c.commentLen)), 0);

    EXPECT_EQ(text("select alarm_description from wexl_alarms"), c.expected);
    EXPECT_EQ(text("select concat(psap_id, '|', organization_id) from wexl_alarms"), c.territory);
    const Bytes got = next(acp_);
    ASSERT_EQ(got.size(), 22 + c.expected.size() + 1);
    Alarm sent = a;
    sent.card = 7;  // the sender's own card, also for card id 0
    EXPECT_EQ(got, alarmOut(sent, c.expected));
}

// An alarm that names another card, or a resource that is not the sender's,
// is neither stored nor sent.
TEST_F(AlarmHandlers, AGatewayAlarmOfAnotherCardOrResourceIsLeftOut)
{
    exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (8, '10.1.2.8', "
         "'Gateway South', 12, 3)");
    exec("insert into res_element (res_id, res_name, card_id) values (41, 'South Ops', 8)");
    CardData other;
    other.cardId = htons(8);
    common_.cardMap[htons(8)] = other;
    ResRecExt& radio = common_.resourceMap[htons(41)];
    radio.resId = htons(41);
    radio.card = &common_.cardMap[htons(8)];
    common_.cardMap[htons(8)].resources[htons(41)] = &radio;
    struct Named {
        uint16_t card;
        uint16_t resource;
    };
    for (const Named& n : {Named{8, 0}, Named{8, 41}, Named{7, 41}, Named{99, 40}, Named{7, 500}, Named{0, 41}}) {
        Alarm a;
        a.card = n.card;
        a.resource = n.resource;
        EXPECT_EQ(gatewayAlarm(alarmMessage(11, 14, a, "not mine")), 0) << n.card << "/" << n.resource;
    }
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 0);
    const Bytes mark = marker();
    EXPECT_EQ(next(acp_), mark);
    exec("delete from res_element where res_id=41");
    exec("delete from wexl_card where card_id=8");
}

std::string repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const std::string kPrefix7 = "GU Name<Gateway North> GU Id<7>, PSAP<Gainesville> in Region<North>: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayAlarmComments,
    ::testing::Values(
        CommentCase{"cardZeroIsTheSenders", 0, "", "hello", -1, kPrefix7 + "hello", "12|3"},
        CommentCase{"nameFillsItsField", 7, "ABCDEFGHIJKLMNOPQRST", "hello", -1,
                    "GU Name<ABCDEFGHIJKLMNOPQRST> GU Id<7>, PSAP<Gainesville> in Region<North>: hello", "12|3"},
        CommentCase{"noComment", 7, "", "", 0, kPrefix7, "12|3"},
        CommentCase{"controlBytesEscaped", 7, "", "a\x01" "b\x1b[2J\x7f", -1, kPrefix7 + "a\\x01b\\x1b[2J\\x7f",
                    "12|3"},
        CommentCase{"printableUtf8Kept", 7, "", "Z\u00fcrich S\u00fcd", -1, kPrefix7 + "Z\u00fcrich S\u00fcd", "12|3"},
        CommentCase{"formatCharactersEscaped", 7, "", "a\u202e" "b\ufeff", -1,
                    kPrefix7 + "a\\xe2\\x80\\xaeb\\xef\\xbb\\xbf", "12|3"},
        // Cut to 199 bytes at a whole character: 43 of the 65 three-byte
        // characters fit behind the 69-byte prefix, none of the 44th.
        CommentCase{"longCommentCutAtACharacter", 7, "", repeated("\u20ac", 65), -1,
                    kPrefix7 + repeated("\u20ac", 43), "12|3"},
        CommentCase{"longComment", 7, "", std::string(199, 'x'), -1,
                    kPrefix7 + std::string(199 - kPrefix7.size(), 'x'), "12|3"},
        // A full comment field without its NUL: read within the record, cut with the rest.
        CommentCase{"fullFieldWithoutNul", 7, "", std::string(200, 'y'), 200,
                    kPrefix7 + std::string(199 - kPrefix7.size(), 'y'), "12|3"}));

struct RefusedCase {
    const char* name;
    size_t length;  // bytes handed to the handler
    int commentLen;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class RefusedAlarms : public AlarmHandlers, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedAlarms, AreNeitherStoredNorSent)
{
    const RefusedCase c = GetParam();
    Bytes m = alarmMessage(11, 14, Alarm{}, std::string(c.length > 22 ? c.length - 22 : 0, 'z'), c.commentLen);
    m.resize(c.length, 'z');
    EXPECT_THROW(gatewayAlarm(m), Cerror);
    EXPECT_THROW(wmsAlarm(m), Cerror);
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 0);
    const Bytes mark = marker();
    EXPECT_EQ(next(acp_), mark);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAlarms,
                         ::testing::Values(RefusedCase{"commentLengthBeyondTheRecord", 223, 201},
                                           RefusedCase{"lengthOtherThanTheField", 30, 5},
                                           RefusedCase{"shorterThanTheFixedPart", 21, 0}));

// --- a WMS alarm (20/2) ---

struct WmsCase {
    const char* name;
    std::string sent;
    int commentLen;
    std::string forwarded;  // the comment that goes out
    size_t length;
    friend void PrintTo(const WmsCase& c, std::ostream* os) { *os << c.name; }
};

class WmsAlarms : public AlarmHandlers, public ::testing::WithParamInterface<WmsCase> {};

TEST_P(WmsAlarms, GoToTheClientsAsTheServersOwnAndAreNotStored)
{
    const WmsCase c = GetParam();
    Alarm a;
    a.code = 7;
    a.source = 0;
    a.level = 0;
    EXPECT_EQ(wmsAlarm(alarmMessage(20, 2, a, c.sent, c.commentLen)), 0);

    Alarm own = a;
    own.source = 3;
    own.level = 2;
    own.card = 0;
    own.resource = 0;
    // The comment length is the comment's own, its NUL included.
    const Bytes expected = alarmOut(own, c.forwarded);
    const Bytes got = next(acp_);
    EXPECT_EQ(got.size(), c.length);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(next(csc_), expected);
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, WmsAlarms,
                         ::testing::Values(WmsCase{"withComment", "maintenance at 10", -1, "maintenance at 10", 40},
                                           WmsCase{"noComment", "", 0, "", 23},
                                           WmsCase{"lengthFieldTooLong", "short", 30, "short", 28},
                                           WmsCase{"fullFieldWithoutNul", std::string(200, 'w'), 200,
                                                   std::string(199, 'w'), 222}));

// --- the radio state of alarms 84 and 85 ---

Bytes radioStatus(uint16_t resource, uint8_t connected)
{
    Bytes m(150, 0);
    m[0] = 3;
    m[1] = 26;
    m[2] = 1;
    m[3] = 6;
    out(m).u16(8, 150);
    out(m).u16(10, 4);
    out(m).u16(12, 2);
    m[14] = 1;
    out(m).u16(115, resource);
    m[117] = connected;
    return m;
}

TEST_F(AlarmHandlers, AlarmsEightyFourAndFiveSwitchTheRadioEverywhere)
{
    common_.msgVersion = htons(4);
    common_.msgSubVersion = htons(2);
    addRadio(40, 1);
    // The radio is a resource of card 7, which speaks on the alarm's socket.
    CardData& card = common_.cardMap[htons(7)];
    card.resources[htons(40)] = &common_.resourceMap[htons(40)];
    card.socket = 77;
    card.connectionId = kSenderConnection;
    common_.cardsBySocket[77] = &card;
    const std::string flag = "select radio_connected_flag from radio_details where res_id = 40";

    for (const uint16_t code : {84, 85}) {
        const uint8_t connected = code == 85 ? 1 : 0;
        Alarm a;
        a.code = code;
        EXPECT_EQ(gatewayAlarm(alarmMessage(11, 14, a, "radio")), 0);
        EXPECT_EQ(number(flag), connected) << code;
        EXPECT_EQ(common_.resourceMap[htons(40)].readyFlag, connected) << code;

        const Bytes alarm = alarmOut(a, kPrefix7 + "radio");
        EXPECT_EQ(next(acp_), alarm) << code;
        EXPECT_EQ(next(acp_), radioStatus(40, connected)) << code;
        EXPECT_EQ(next(csc_), alarm) << code;
    }
    EXPECT_EQ(number("select count(*) from wexl_alarms"), 2);
}

TEST_F(AlarmHandlers, ARadioNotInServiceKeepsItsStateAndNobodyIsTold)
{
    addRadio(41, 0);
    struct Case {
        uint16_t resource;
        const char* what;
    };
    for (const Case& c : {Case{40, "unknown"}, Case{41, "inactive"}})
        EXPECT_EQ(processor_->handleConDisconResource(htons(c.resource), 0), -9) << c.what;
    EXPECT_EQ(number("select count(*) from radio_details where radio_connected_flag = 0"), 0);
    EXPECT_EQ(common_.resourceMap[htons(41)].readyFlag, 1);
    const Bytes mark = marker();
    EXPECT_EQ(next(acp_), mark);
}

// --- the alarm history (11/15) ---

Bytes historyRequest(size_t length)
{
    Bytes m(length, 0);
    m[0] = 11;
    m[1] = 15;
    m[2] = 6;
    m[3] = 1;
    m[4] = 0x55;  // header bytes the answer need not keep
    m[31] = 0x12;
    m[32] = 0x34;
    if (length > 33) m[33] = 0x77;
    return m;
}

TEST_F(AlarmHandlers, AHistoryWithoutAlarmsAnswersWithTheRequest)
{
    Bytes request = historyRequest(37);
    EXPECT_EQ(processor_->HandleGetAlarmHistoryMsg(acpSocket_, reinterpret_cast<char*>(request.data()),
                                                   static_cast<uint16_t>(request.size())),
              0);
    Bytes expected = historyRequest(37);
    expected[2] = 1;
    expected[3] = 0;
    expected[31] = 0;
    expected[32] = 0;
    EXPECT_EQ(next(acp_), expected);
}

TEST_F(AlarmHandlers, AHistoryGoesOutInPagesOfTwenty)
{
    exec("insert into wexl_alarms (alarm_type, alarm_description, alarm_time, card_id, res_id, alarm_level, "
         "alarm_source) select 62, concat('n', seq), from_unixtime(100000 + seq), 7, 40, 2, 3 from seq_1_to_45");
    Bytes request = historyRequest(33);
    EXPECT_EQ(processor_->HandleGetAlarmHistoryMsg(acpSocket_, reinterpret_cast<char*>(request.data()),
                                                   static_cast<uint16_t>(request.size())),
              0);

    const unsigned counts[] = {20, 20, 5};
    for (uint32_t page = 0; page < 3; ++page) {
        const Bytes got = next(acp_);
        ASSERT_EQ(got.size(), 33 + 214 * counts[page]) << page;
        EXPECT_EQ(got[0], 11);
        EXPECT_EQ(got[1], 15);
        EXPECT_EQ(got[2], 1);
        EXPECT_EQ(got[3], 1);  // the request's destination byte
        EXPECT_EQ(got[8], 0);
        EXPECT_EQ(in(got).u32(10), 3u) << page;
        EXPECT_EQ(in(got).u32(14), page);
        EXPECT_EQ(got[31], 0);
        EXPECT_EQ(got[32], counts[page]);
        // The first alarm of the page: code, source, level, time, card, resource, text.
        const size_t at = 33;
        EXPECT_EQ(in(got).u16(at), 62);
        EXPECT_EQ(got[at + 2], 2);
        EXPECT_EQ(got[at + 3], 1);
        EXPECT_EQ(in(got).u32(at + 4), 100001 + 20 * page);
        EXPECT_EQ(in(got).u16(at + 8), 7);
        EXPECT_EQ(in(got).u16(at + 10), 40);
        EXPECT_EQ(in(got).text(at + 14, kToFrameEnd), "n" + std::to_string(1 + 20 * page));
    }
    const Bytes mark = marker();
    EXPECT_EQ(next(acp_), mark);
}

// --- what a standby server relays to its peer ---

// A link to a peer played by a listener: the detector connects to the other
// server site of the system parameters on the listening port.
class AlarmRelay : public AlarmHandlers {
protected:
    void SetUp() override
    {
        AlarmHandlers::SetUp();
        common_.confServerData.ownIp = inet_addr("127.0.0.2");
        common_.systemParameters.sitesParameters.mainSite.omcIp = inet_addr("127.0.0.2");
        common_.systemParameters.sitesParameters.secondarySite.omcIp = inet_addr("127.0.0.1");
        protoclient::Listener listener = protoclient::Listener::listenOn("127.0.0.1", 0);
        ASSERT_TRUE(listener.open());
        const uint16_t serverPort = common_.confServerData.listeningPort;
        common_.confServerData.listeningPort = listener.port();
        detector_ = std::make_unique<CcollisionDetector>(database_, common_);
        // The peer proves itself with the pair's link key.
        linkproof::installKey(files_.root());
        std::thread answering([&] {
            peer_ = listener.accept(5000);
            linkproof::answer(peer_, linkproof::Answer::Right, &sealed_);
        });
        const int opened = detector_->openSyncLinkSockfd();
        answering.join();
        common_.confServerData.listeningPort = serverPort;
        ASSERT_EQ(opened, 0);
        ASSERT_TRUE(peer_.open());
        common_.collisionDetector.store(detector_.get());
    }
    void TearDown() override
    {
        common_.collisionDetector.store(nullptr);
        detector_.reset();
        AlarmHandlers::TearDown();
    }
    // A WMS alarm on a standby server, to every client and relayed to the
    // peer: once the peer has it, an earlier relayed alarm would be there too.
    Bytes standbyMarker()
    {
        common_.confServerData.siteMode = 0;
        Alarm a;
        a.code = 5;
        wmsAlarm(alarmMessage(20, 2, a, "marker"));
        a.source = 3;
        a.level = 2;
        a.card = 0;
        a.resource = 0;
        return alarmOut(a, "marker", 28, 1);
    }

    // The next frame the peer reads on the link, opened; empty when none.
    Bytes nextOnLink()
    {
        Bytes m;
        if (sealed_.read(peer_, m, 5000) != protoclient::ReadResult::Frame) m.clear();
        return m;
    }

    TempTree files_;  // the link key's file root
    std::unique_ptr<CcollisionDetector> detector_;
    Connection peer_;
    linkproof::Sealed sealed_;  // the peer's end of the link
};

struct RelayCase {
    const char* name;
    uint8_t siteMode;
    uint16_t code;
    bool relayed;
    friend void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmRelayCases : public AlarmRelay, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(AlarmRelayCases, OnlyAStandbyRelaysAndNeverCodeZero)
{
    const RelayCase c = GetParam();
    common_.confServerData.siteMode = c.siteMode;
    Alarm a;
    a.code = c.code;
    wmsAlarm(alarmMessage(20, 2, a, "relay me"));
    const Bytes mark = standbyMarker();

    a.source = 3;
    a.level = 2;
    a.card = 0;
    a.resource = 0;
    EXPECT_EQ(next(acp_), alarmOut(a, "relay me"));
    if (c.relayed) {
        EXPECT_EQ(nextOnLink(), alarmOut(a, "relay me", 28, 1));
    }
    EXPECT_EQ(nextOnLink(), mark);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmRelayCases,
                         ::testing::Values(RelayCase{"standby", 0, 63, true}, RelayCase{"standbyCodeZero", 0, 0, false},
                                           RelayCase{"active", 1, 63, false}));

TEST_F(AlarmRelay, AStandbyWithItsLinkClosedSendsToNoPeer)
{
    detector_->closeSyncLinkSockfd();
    common_.confServerData.siteMode = 0;
    Alarm a;
    a.code = 63;
    wmsAlarm(alarmMessage(20, 2, a, "not relayed"));
    ASSERT_FALSE(next(acp_).empty());
    ASSERT_FALSE(next(csc_).empty());
    // The peer sees its connection end and nothing before it.
    Bytes got;
    EXPECT_EQ(peer_.readFrame(got, 2000), protoclient::ReadResult::Closed);
}

}  // namespace
