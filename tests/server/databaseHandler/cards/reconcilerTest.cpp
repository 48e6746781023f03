// A registering gateway's report reconciled with its card and resources as the
// start-up load placed them from the throwaway database: alarms read back,
// rows checked and the location message taken from the outgoing queue.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "CTargetConfigDetector.h"
#include "ClientData.h"
#include "msgDevice.h"
#include "msgGatewayReport.h"
#include "msgNetworkTables.h"
#include "resourceLoadFixture.h"
#include "wireAccess.h"

namespace {

// The tests also write this id out as a literal: the SQL in SetUp, the expected "res42,7" and the
// alarm text "GU Id<7>". Changing it here means changing those too.
constexpr unsigned kCard = 7;
constexpr int kGatewaySocket = 77;
constexpr uint32_t kGatewayIp = 0x0a000007u;  // 10.0.0.7, as the card row holds it
constexpr uint8_t kRadioRecord = 0;
constexpr uint8_t kWorkStationRecord = 1;

// A report built field by field at the offsets the gateways send.
class Report {
public:
    // The whole message is zeroed first, so whatever a test does not set is reported as 0. The
    // radio cases rely on this: their expected texts start from values such as <0>, <Half Duplex>
    // or <OFF>.
    Report()
    {
        std::memset(&msg_, 0, sizeof(msg_));
        msg_.cardId = htons(kCard);
        std::strcpy(msg_.psap_name, "Gainesville");
        out().u16(30, 10);  // county
        out().u16(32, 1);   // region
        out().u16(36, 5);   // organization
        // The byte that KrxRadios overwrites with the card type of its case.
        bytes()[450] = 2;
        out().u32(458, 0xffffff00u);  // net mask
    }
    Report& resource(unsigned id, uint8_t type = kRadioRecord)
    {
        // Byte 464 is the record count, and its old value is the index of the new record: the
        // first call writes at 465 and leaves the count at 1, the second writes at 465 + 58 = 523
        // and leaves it at 2.
        const unsigned i = bytes()[464]++;
        ResourceDetailsForOMC r;
        // Cleared so that the radio details and the unused tail of the name go out as zeros rather
        // than stack contents.
        std::memset(&r, 0, sizeof(r));
        r.resourceUniqueId = htons(static_cast<uint16_t>(id));
        std::snprintf(r.resourceName, sizeof(r.resourceName), "res%u", id);
        r.resourceType = type;
        std::memcpy(bytes() + 465 + 58 * i, &r, sizeof(r));
        return *this;
    }
    // Points into the report itself, so a change made through it is seen by the next reconcile.
    // The index must be that of a record already added with resource(), in the order of those
    // calls.
    ResourceDetailsForOMC* record(unsigned i) { return reinterpret_cast<ResourceDetailsForOMC*>(bytes() + 465 + 58 * i); }
    // The report's bytes, for fields its structure keeps opaque.
    wire::Writer out() { return wire::Writer(&msg_, sizeof(msg_)); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(&msg_); }
    const TCP_TARGET_CONFIG_MSG& msg() const { return msg_; }

private:
    TCP_TARGET_CONFIG_MSG msg_;
};

class Reconciler : public ResourceLoadTest {
protected:
    // The base fixture goes first, and the card must exist before its row can be updated. The name
    // set here is the one RadioDetails looks for in the alarm texts as "GU Name<Gateway North>".
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        common_.confServerData.siteMode = 1;
        addCard(kCard);
        exec("update wexl_card set card_name = 'Gateway North', card_hw_type = 3 where card_id = 7");
    }
    // Rows must be added before this call, as the load places what the database holds at that
    // moment. A failed assertion here leaves only this function; the calling test runs on.
    void loadTables() { ASSERT_GT(load(), 0); }
    // Each call makes a new client, but the detector and the live card stay the same, so a second
    // call in one test compares the report with what the first one left behind.
    int reconcile(const Report& report, bool& changed)
    {
        ClientData client(kGatewaySocket, htonl(kGatewayIp));
        return detector_.DetectCardResUpdate(client, report.msg(), card(kCard), "North", changed);
    }
    // Alarm numbers are held in network order and returned in host order, in the order of the
    // list. The tests expect that list to hold only the alarms of the latest reconcile; reading it
    // does not empty it.
    std::vector<int> alarmCodes()
    {
        std::vector<int> codes;
        for (const WEXLAlarmsMsg& a : detector_.detectedAlarms()) codes.push_back(ntohs(a.alarmNum));
        return codes;
    }
    // An index past the end throws from at() and so fails the test.
    std::string alarmText(size_t i) { return detector_.detectedAlarms().at(i).comment; }

    // Built with the fixture, before SetUp runs; the base class members it is given are already
    // constructed by then. Every test gets a detector of its own, so nothing carries over between
    // tests.
    CTargetConfigDetector detector_{common_, db_};
};

TEST_F(Reconciler, AnUnchangedReportRaisesNothing)
{
    for (unsigned id : {40, 41}) addResource(id, kCard);
    loadTables();
    Report report;
    report.resource(40).resource(41);
    // Starts as true so that the false expected below has to be written by the detector.
    bool changed = true;
    ASSERT_EQ(0, reconcile(report, changed));  // the first registration settles the card

    ASSERT_EQ(0, reconcile(report, changed));
    // The streamed text is evaluated only when the expectation fails, so alarmText(0) is not
    // called on the empty list.
    EXPECT_TRUE(alarmCodes().empty()) << alarmText(0);
    EXPECT_FALSE(changed);
    EXPECT_EQ(2u, card(kCard).resources.size());
    EXPECT_EQ(1, card(kCard).onlineStatus);
    EXPECT_EQ(kGatewaySocket, card(kCard).socket);
}

TEST_F(Reconciler, ANewResourceIsStoredPlacedAndAnnounced)
{
    addResource(40, kCard);
    loadTables();
    Report report;
    report.resource(40).resource(42, kWorkStationRecord);
    bool changed = false;
    const uint32_t before = static_cast<uint32_t>(time(nullptr));
    ASSERT_EQ(0, reconcile(report, changed));
    const uint32_t after = static_cast<uint32_t>(time(nullptr));

    EXPECT_TRUE(changed);
    const std::vector<int> codes = alarmCodes();
    // Counted rather than compared with the whole list, since other alarms may come with it. It
    // has to be an ASSERT: without a 4 in the list, the find below would give an index one past
    // the end.
    ASSERT_EQ(1, std::count(codes.begin(), codes.end(), 4));
    EXPECT_NE(std::string::npos,
              alarmText(std::find(codes.begin(), codes.end(), 4) - codes.begin()).find("New resource <res42> was added"));
    EXPECT_EQ("res42,7", scalar("select concat_ws(',', res_name, card_id) from res_element where res_id = 42"));
    ASSERT_TRUE(hasResource(42));
    EXPECT_EQ(1, res(42).activeStatus);
    // The card's set of resources is keyed by the id in network order, while hasResource() and
    // res() take it in host order.
    EXPECT_EQ(1u, card(kCard).resources.count(htons(42)));
    // Change times in host order, as the live records hold them.
    EXPECT_GE(res(42).lastModified, before - 5);
    EXPECT_LE(res(42).lastModified, after + 5);
    EXPECT_GE(card(kCard).lastModified, before - 5);
    EXPECT_LE(card(kCard).lastModified, after + 5);
}

// The names a card reports go on to the clients from the live records: they
// hold them as the database does, control bytes and format characters
// escaped, cut at a whole character to the field.
TEST_F(Reconciler, ReportedNamesAreKeptAsTheDatabaseKeepsThem)
{
    addResource(40, kCard);
    loadTables();
    Report report;
    // Resource 40 is already stored and takes the path of a changed name; 42 and 43 are new and
    // take the path of an added resource.
    report.resource(40).resource(42, kWorkStationRecord).resource(43);
    std::strcpy(report.record(0)->resourceName, "a\x1b[2J\x1b[31m");
    std::strcpy(report.record(1)->resourceName, "b\r\nFAKE: x");
    // A bell character followed by the three UTF-8 bytes of U+202E, the right-to-left override.
    // The number is set on a resource record but is expected in the card's sipPhoneName.
    std::strcpy(report.record(1)->sipPhoneNum, "555\x07\xe2\x80\xae");
    // Ten two-byte characters fill the 20-byte field with no terminating NUL, hence memcpy. With
    // 19 bytes usable in the live record, a plain cut would split the tenth character, so nine of
    // them, 18 bytes, are expected.
    std::memcpy(report.record(2)->resourceName, "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc", 20);
    bool changed = false;
    ASSERT_EQ(0, reconcile(report, changed));

    struct Expected {
        unsigned id;
        std::string name;
    };
    // Each escaped byte grows to four characters, yet the first two names still fit whole: "b",
    // two escapes and "FAKE: x" make 1 + 8 + 7 = 16.
    for (const Expected& e : {Expected{40, "a\\x1b[2J\\x1b[31m"}, Expected{42, "b\\x0d\\x0aFAKE: x"},
                              Expected{43, "\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"}}) {
        ASSERT_TRUE(hasResource(e.id)) << e.id;
        EXPECT_EQ(std::string(res(e.id).resName), e.name) << e.id;
        // The row holds the whole 20-byte field; the record keeps a NUL after 19.
        if (e.id != 43)
            EXPECT_EQ(scalar("select res_name from res_element where res_id = " + std::to_string(e.id)), e.name)
                << e.id;
    }
    EXPECT_EQ(std::string(card(kCard).sipPhoneName), "555\\x07\\xe2\\x80\\xae");
}

TEST_F(Reconciler, ResourcesTheReportLacksAreDeletedButVotersStay)
{
    addResource(40, kCard);
    addResource(41, kCard);
    addResource(42, kCard);
    // Type 10 is what sets this resource apart: the report lacks it just as it lacks 41 and 42,
    // but only those two are deleted.
    addResource(44, kCard, 10);
    loadTables();
    Report report;
    report.resource(40);
    bool changed = false;
    ASSERT_EQ(0, reconcile(report, changed));

    EXPECT_TRUE(changed);
    const std::vector<int> codes = alarmCodes();
    EXPECT_EQ(2, std::count(codes.begin(), codes.end(), 24));
    EXPECT_EQ(0u, card(kCard).resources.count(htons(41)));
    EXPECT_EQ(0u, card(kCard).resources.count(htons(42)));
    EXPECT_EQ(1u, card(kCard).resources.count(htons(44)));
    // Deletion takes the row out of the database and the id out of the card's set, while the live
    // record remains and is only marked inactive.
    EXPECT_EQ(0, res(41).activeStatus);
    EXPECT_EQ("40,44", scalar("select group_concat(res_id order by res_id) from res_element"));
}

TEST_F(Reconciler, AReportWithoutResourcesNeedsItsFlag)
{
    addResource(40, kCard);
    addResource(44, kCard, 10);
    loadTables();
    Report report;
    bool changed = false;
    // The refusal shows in three ways: the return value, exactly these two alarms in this order,
    // and rows left as they were. The -85 appears only in the alarm text; the caller gets -1.
    EXPECT_EQ(-1, reconcile(report, changed));
    EXPECT_EQ((std::vector<int>{30, 0}), alarmCodes());
    EXPECT_NE(std::string::npos, alarmText(0).find("failed to register: GU with no resources (-85)"));
    EXPECT_EQ("40,44", scalar("select group_concat(res_id order by res_id) from res_element"));

    // Byte 462 is the flag that lets a report come without resources. The same report is now
    // accepted and resource 40 is deleted, while 44, of type 10, stays again.
    report.bytes()[462] = 1;
    EXPECT_EQ(0, reconcile(report, changed));
    EXPECT_EQ("44", scalar("select group_concat(res_id order by res_id) from res_element"));
}

struct KrxCase {
    const char* name;
    uint8_t cardType;
    unsigned radios;
    unsigned workStations;
    bool alarm;
};

class KrxRadios : public Reconciler, public ::testing::WithParamInterface<KrxCase> {};

TEST_P(KrxRadios, AKrx40CarriesAtMostFourRadios)
{
    const KrxCase c = GetParam();
    addResource(40, kCard);
    loadTables();
    Report report;
    report.bytes()[450] = c.cardType;
    // Ids run on from the one stored resource, radios first: four radios and two work stations
    // become 40 to 43 and 44 to 45. All but 40 are new to the card.
    unsigned id = 40;
    for (unsigned i = 0; i < c.radios; ++i) report.resource(id++);
    for (unsigned i = 0; i < c.workStations; ++i) report.resource(id++, kWorkStationRecord);
    bool changed = false;
    // Five radios on the limited type are still accepted with 0; the excess is only reported, by
    // alarm 136.
    ASSERT_EQ(0, reconcile(report, changed));
    const std::vector<int> codes = alarmCodes();
    EXPECT_EQ(c.alarm ? 1 : 0, std::count(codes.begin(), codes.end(), 136));
}

// The cases fix both sides of the limit for type 6, show that six resources are fine while only
// four are radios, and that type 2 has no such limit. The names become part of the test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cards, KrxRadios,
                         ::testing::Values(KrxCase{"fiveRadios", 6, 5, 0, true}, KrxCase{"fourRadios", 6, 4, 0, false},
                                           KrxCase{"fourRadiosTwoStations", 6, 4, 2, false},
                                           KrxCase{"fiveRadiosOtherType", 2, 5, 0, false}),
                         [](const ::testing::TestParamInfo<KrxCase>& info) { return std::string(info.param.name); });

// The location message queued for the gateway.
std::vector<uint8_t> takeLocationMessage(CCommonData& common, int& socket)
{
    std::pair<int, msg> queued;
    // With nothing queued the socket is left untouched and the result is empty, so the callers'
    // check of the size fails before any offset is read.
    if (!common.incomingMessageToClientQueue.pop(queued)) return {};
    socket = queued.first;
    const uint8_t* data = reinterpret_cast<const uint8_t*>(queued.second.payload.data());
    // Copied out because the queued message is local to this function.
    return std::vector<uint8_t>(data, data + queued.second.usableLength());
}

struct RegionCase {
    const char* name;
    uint16_t storedCount;  // as the record claims
    unsigned northSlot;    // where region 1 sits
};

class RegionChange : public Reconciler, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(RegionChange, AGatewayInTheWrongRegionHearsOfItsOwnFirst)
{
    const RegionCase c = GetParam();
    addResource(40, kCard);
    loadTables();
    WEXLSitesParameters& sites = common_.systemParameters.sitesParameters;
    // Every slot is given region 2 and then one slot region 1, so a message that starts with
    // region 1 shows that the right slot was found. The DNS names sit in a separate table under
    // the same index and have to follow the region.
    sites.regionsNum = htons(c.storedCount);
    for (unsigned i = 0; i < MAX_REGIONAL_SITES; ++i) sites.regionalSites[i].regionId = htons(2);
    sites.regionalSites[c.northSlot].regionId = htons(1);
    std::strcpy(common_.systemParamsExtension.regionalSiteDns[c.northSlot].dnsName, "north.example");

    Report report;
    report.out().u16(30, 20);  // county and region of the south, for a PSAP of the north
    report.out().u16(32, 2);
    report.resource(40);
    bool changed = false;
    ASSERT_EQ(0, reconcile(report, changed));
    EXPECT_TRUE(changed);
    const std::vector<int> codes = alarmCodes();
    ASSERT_EQ(1, std::count(codes.begin(), codes.end(), 13));
    EXPECT_NE(std::string::npos,
              alarmText(std::find(codes.begin(), codes.end(), 13) - codes.begin()).find("Region is <South> should be <North>"));

    int socket = -1;
    const std::vector<uint8_t> m = takeLocationMessage(common_, socket);
    // Must stop the test on failure, as the checks below read at fixed offsets up to 2935.
    ASSERT_EQ(2971u, m.size());
    const wire::Reader in(m.data(), m.size());
    EXPECT_EQ(kGatewaySocket, socket);
    EXPECT_EQ(15, m[0]);
    EXPECT_EQ(24, m[1]);
    EXPECT_EQ(0, m[3]);
    EXPECT_EQ(15, m[24]);
    EXPECT_EQ(22, m[25]);
    EXPECT_EQ(kCard, in.u16(42));
    EXPECT_EQ(100, in.u16(48));
    EXPECT_EQ(1, in.u16(58 + 22));  // corrected region of the location block
    EXPECT_EQ(1, m[102]);
    // The stored count, 2 or 300, goes out as 1, and the first entry is region 1 whichever slot it
    // was stored in. The DNS name at 2935 must belong to that same entry.
    EXPECT_EQ(1, in.u16(383));
    EXPECT_EQ(1, in.u16(389));
    EXPECT_STREQ("north.example", reinterpret_cast<const char*>(m.data() + 2935));
    // A second pop finding nothing shows that a single message was queued.
    std::pair<int, msg> more;
    EXPECT_FALSE(common_.incomingMessageToClientQueue.pop(more));
    // The live card keeps its region in network order, unlike its change time.
    EXPECT_EQ(htons(1), card(kCard).territory.regionID);
}

// In the last case the count claims 300 entries and the region sits in slot 19: the search must be
// bounded by the array and not by the count, yet still reach the final slot.
INSTANTIATE_TEST_SUITE_P(Records, RegionChange,
                         ::testing::Values(RegionCase{"firstOfTwo", 2, 0}, RegionCase{"secondOfTwo", 2, 1},
                                           RegionCase{"lastSlotCountBeyondRoom", 300, 19}),
                         [](const ::testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

// The counterpart of RegionChange: no slot holds region 1, so there is nothing to put first. The
// message is still sent, with the count of 300 and the first entry's region 2 unaltered.
TEST_F(Reconciler, WithoutItsRegionListedTheParametersGoAsTheyAre)
{
    addResource(40, kCard);
    loadTables();
    WEXLSitesParameters& sites = common_.systemParameters.sitesParameters;
    sites.regionsNum = htons(300);  // more than the record has room for
    for (unsigned i = 0; i < MAX_REGIONAL_SITES; ++i) sites.regionalSites[i].regionId = htons(2);

    Report report;
    report.out().u16(30, 20);
    report.out().u16(32, 2);
    report.resource(40);
    bool changed = false;
    ASSERT_EQ(0, reconcile(report, changed));
    int socket = -1;
    const std::vector<uint8_t> m = takeLocationMessage(common_, socket);
    ASSERT_EQ(2971u, m.size());
    const wire::Reader in(m.data(), m.size());
    EXPECT_EQ(300, in.u16(383));
    EXPECT_EQ(2, in.u16(389));
    EXPECT_EQ(0, m[2935]);
}

struct RadioCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table below cannot capture anything.
    void (*change)(ResourceDetailsForOMC&);
    int alarm;
    const char* text;
};

class RadioDetails : public Reconciler, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(RadioDetails, EachDifferenceRaisesItsAlarmAndIsStored)
{
    const RadioCase c = GetParam();
    addResource(40, kCard);
    loadTables();
    Report report;
    report.resource(40);
    bool changed = false;
    // Settles the card first, so that the next call sees the one changed field and nothing else.
    ASSERT_EQ(0, reconcile(report, changed));

    c.change(*report.record(0));
    ASSERT_EQ(0, reconcile(report, changed));
    EXPECT_TRUE(changed);
    // Compared with the whole list: one changed field must raise one alarm and no other.
    ASSERT_EQ((std::vector<int>{c.alarm}), alarmCodes());
    EXPECT_NE(std::string::npos, alarmText(0).find(c.text)) << alarmText(0);
    EXPECT_NE(std::string::npos, alarmText(0).find("GU Name<Gateway North> GU Id<7>")) << alarmText(0);

    // Stored in memory: the same report again is quiet.
    ASSERT_EQ(0, reconcile(report, changed));
    EXPECT_TRUE(alarmCodes().empty());
    EXPECT_FALSE(changed);
}

// Each case changes one field from the zeroed report, and the text shows old and new value. Types
// and interfaces appear by name and not by raw value: 50 reads <Radio type 2> and 23 reads
// <Interface 1>. The cases that write flags set a single bit each, so every bit is checked for its
// own text. Only the priority raises alarm 22; the radio details share 23 and are told apart by
// the text.
INSTANTIATE_TEST_SUITE_P(
    Fields, RadioDetails,
    ::testing::Values(
        RadioCase{"pttPriority", [](ResourceDetailsForOMC& r) { r.WS_GU_priority = 3; }, 22,
                  "Resource<res40> PTT radio priority was updated from <0> to <3>"},
        RadioCase{"radioType", [](ResourceDetailsForOMC& r) { r.radioDetails.radioType = 50; }, 23,
                  "Radio Type details were updated from <Radio type 0> to <Radio type 2>"},
        RadioCase{"radioInterface", [](ResourceDetailsForOMC& r) { r.radioDetails.radioInterface = 23; }, 23,
                  "Radio Interface was updated from <Interface 0> to <Interface 1>"},
        RadioCase{"duplex", [](ResourceDetailsForOMC& r) { r.radioDetails.flags = 0x04; }, 23,
                  "Radio updated from <Half Duplex> to <Full Duplex>"},
        RadioCase{"netEncrypted", [](ResourceDetailsForOMC& r) { r.radioDetails.radioNetEncrypted = 1; }, 23,
                  "Radio Net Encrypted radio details were updated from <OFF> to <ON>"},
        RadioCase{"rfMode", [](ResourceDetailsForOMC& r) { r.radioDetails.rfMode = 1; }, 23,
                  "Radio RF Mode details were updated from <CONVENTIONAL> to <TRUNKED>"},
        RadioCase{"audioRecognition", [](ResourceDetailsForOMC& r) { r.radioDetails.audioRecognitionMode = 1; }, 23,
                  "Audio Recognition Mode was updated from <Direct COR> to <VAD>"},
        RadioCase{"pttMode", [](ResourceDetailsForOMC& r) { r.radioDetails.pttMode = 3; }, 23,
                  "PTT Mode was updated from <Direct> to <No PTT>"},
        RadioCase{"smsGateway", [](ResourceDetailsForOMC& r) { r.radioDetails.flags = 0x02; }, 23,
                  "SMS gateway flag was set to <On>"},
        RadioCase{"cellularGateway", [](ResourceDetailsForOMC& r) { r.radioDetails.flags = 0x01; }, 23,
                  "cellular gateway flag was set to <On>"},
        RadioCase{"tsgUsed", [](ResourceDetailsForOMC& r) { r.radioDetails.flags = 0x40; }, 23,
                  "selected TSG 1200 Used flag was set to <On>"},
        RadioCase{"selectedCall", [](ResourceDetailsForOMC& r) { r.radioDetails.flags = 0x10; }, 23,
                  "selected call flag was set to <On>"},
        RadioCase{"receiveOnly", [](ResourceDetailsForOMC& r) { r.radioDetails.flags = 0x80; }, 23,
                  "receive only flag was set to <On>"},
        RadioCase{"crossMuteGroup", [](ResourceDetailsForOMC& r) { r.radioDetails.crossMuteTableIdx = 7; }, 23,
                  "cross mute table group id was set to <7>"}),
    [](const ::testing::TestParamInfo<RadioCase>& info) { return std::string(info.param.name); });

}  // namespace
