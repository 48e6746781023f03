// The alarm builder on the throwaway database with a real snmptrapd, and the
// dispatcher entries' header check and refusal of unknown groups.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "CTargetConfigDetector.h"
#include "Cerror.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "liveModelTypes.h"
#include "msgGatewayReport.h"
#include "omcMsgHandler.h"
#include "snmpTrapReceiver.h"
#include "testDatabase.h"

namespace {

// Prefix of the variables in a trap. The tests append a number to it, such as .1 for the alarm
// code and .9 for the state name.
const std::string kBase = ".1.3.6.1.4.1.32473.6253.1";

// Gives each test an active server with one card: resource 40 belongs to card 7, which belongs to
// PSAP 12, county 10 and region 1. The builder works through db_, while raw_ is a separate
// connection that prepares the rows and reads the results back, so a check does not depend on the
// code under test.
class AlarmBuilder : public ::testing::Test {
protected:
    void SetUp() override
    {
        testdb::connectAsRoot(raw_);
        // From a fresh installation, whatever a test before this one left.
        testdb::resetDatabase(raw_);
        raw_.query("use wexl").exec();
        db_.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
        // The fixed ids inserted below must not meet existing rows, and the alarm queries expect
        // to find only what the test itself caused.
        clearRows();
        exec("insert into organization (org_id, org_name) values (3, 'Org')");
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
        exec("insert into wexl_card (card_id, card_ip, card_name, psap_id, organization_id) values (7, '10.1.2.7', "
             "'Gateway North', 12, 3)");
        exec("insert into res_element (res_id, res_name, card_id) values (40, 'Fire Ops', 7)");
        std::strcpy(common_.stateData.stateName, "Gulf Coast");
        // Mode 1 makes this the active server, which stores its alarms; the standby tests set 0
        // after this SetUp has run.
        common_.confServerData.siteMode = 1;
    }
    void TearDown() override
    {
        common_.snmpHandler.freeAllTrapSinks();
        clearRows();
    }
    void clearRows()
    {
        // Referring tables come before the ones they refer to: resources name a card, cards a PSAP
        // and an organization, PSAPs a county, counties a region. Keep this order when adding a
        // table, so that no row goes while another still names it.
        for (const char* t : {"wexl_alarms", "res_element", "wexl_card", "psap", "county", "region", "organization"})
            exec(std::string("delete from ") + t);
    }
    void exec(const std::string& sql) { raw_.query(sql).exec(); }
    std::string scalar(const std::string& sql)
    {
        mysqlpp::Query q = raw_.query(sql);
        mysqlpp::StoreQueryResult rows = q.store();
        // Only the first column of the first row is returned. The marker text keeps a query that
        // found nothing apart from one that found an empty string.
        return rows.empty() ? "<no row>" : std::string(rows[0][0].data(), rows[0][0].length());
    }
    bool listenForTraps()
    {
        // The receiver has to be started first, because the trap session is then opened to the
        // port it reports.
        if (!receiver_.start()) return false;
        return common_.snmpHandler.createTrapSession("127.0.0.1", receiver_.port(), "public") != 0;
    }

    // The order of these members matters: db_ is built from common_, and builder_ from both, so
    // they must be declared in this sequence. Destruction runs the other way round. The true given
    // to raw_ turns on exceptions, so a failed statement fails the test instead of passing
    // unnoticed.
    CCommonData common_;
    SqlFunctiond db_{&common_};
    mysqlpp::Connection raw_{true};
    CTargetConfigDetector builder_{common_, db_};
    testsnmp::TrapReceiver receiver_;
};

TEST_F(AlarmBuilder, AnActiveServerStoresKeepsAndNotifies)
{
    ASSERT_TRUE(listenForTraps()) << receiver_.error();
    // Card and resource ids go in network byte order, while the alarm code is a plain int. The
    // text is a printf-style format with its arguments.
    builder_.fillWEXLAlarm(37, htons(7), htons(40), 1, 1, "Resource <%s> lost its %s", "Fire Ops", "link");

    // PSAP 12 and organization 3 are not passed in; they have to be found through card 7. Adding 0
    // reads level and source as numbers, and those count from 1 in the table, so the two arguments
    // of 1 come back as 2.
    EXPECT_EQ(scalar("select concat_ws('|', alarm_type, card_id, res_id, alarm_level+0, alarm_source+0, psap_id, "
                     "organization_id, alarm_description) from wexl_alarms"),
              "37|7|40|2|2|12|3|Resource <Fire Ops> lost its link");
    ASSERT_EQ(builder_.detectedAlarms().size(), 1u);
    const WEXLAlarmsMsg& kept = builder_.detectedAlarms()[0];
    EXPECT_EQ(ntohs(kept.alarmNum), 37);
    // The length includes the closing NUL: the text has 33 characters, so the field holds 34, in
    // network byte order.
    EXPECT_EQ(ntohs(kept.commentLen), std::strlen("Resource <Fire Ops> lost its link") + 1);
    EXPECT_EQ(kept.header.groupID, 0);  // the sender fills the header

    const std::string out = receiver_.waitFor({kBase + ".9 = "});
    // The address in .6 is not an argument of the call either; it is the card_ip of the row for
    // card 7.
    for (const std::string& v : {kBase + ".1 = INTEGER: 37", kBase + ".2 = STRING: \"Warning\"",
                                 kBase + ".3 = STRING: \"Resource\"", kBase + ".4 = STRING: \"Fire Ops\"",
                                 kBase + ".5 = INTEGER: 7", kBase + ".6 = STRING: \"10.1.2.7\"",
                                 kBase + ".9 = STRING: \"Gulf Coast\""})
        EXPECT_NE(out.find(v), std::string::npos) << v << "\n" << out;

    // Alarms pile up in the list from one call to the next until this empties it.
    builder_.initDetectedAlarmsMap();
    EXPECT_TRUE(builder_.detectedAlarms().empty());
}

// relayedAs is the number the kept alarm carries on a standby; 0 means that no trap is sent for
// it.
struct StandbyCase {
    const char* name;
    int code;
    int relayedAs;
    friend void PrintTo(const StandbyCase& c, std::ostream* os) { *os << c.name; }
};

class StandbyAlarms : public AlarmBuilder, public ::testing::WithParamInterface<StandbyCase> {};

// A standby writes nothing to the alarm table but still keeps the alarm in its list, with a new
// number and a prefixed text. Code 63, for example, is kept as 133 and sent as a trap, while 24 is
// kept as 0 and not sent.
TEST_P(StandbyAlarms, AreRenumberedPrefixedAndNeverStored)
{
    const StandbyCase c = GetParam();
    common_.confServerData.siteMode = 0;
    ASSERT_TRUE(listenForTraps()) << receiver_.error();
    builder_.fillWEXLAlarm(c.code, htons(7), 0, 2, 0, "GU %d went away", 7);
    // A marker alarm afterwards: traps arrive in order, so once it is printed an
    // earlier trap of the case would have been printed too.
    builder_.fillWEXLAlarm(73, 0, 0, 2, 3, "marker");

    EXPECT_EQ(scalar("select count(*) from wexl_alarms"), "0");
    // The case's alarm and the marker are both in the list, so an alarm that is not relayed is
    // kept all the same.
    ASSERT_EQ(builder_.detectedAlarms().size(), 2u);
    const WEXLAlarmsMsg& kept = builder_.detectedAlarms()[0];
    EXPECT_EQ(ntohs(kept.alarmNum), c.relayedAs);
    EXPECT_STREQ(kept.comment, "Redundant OMC: GU 7 went away");
    EXPECT_EQ(ntohs(kept.commentLen), std::strlen(kept.comment) + 1);

    const std::string out = receiver_.waitFor({"STRING: \"Redundant OMC: marker\""});
    // Absence can be checked without a fixed delay because the wait above ends only when the later
    // marker has been printed.
    const bool trapped = out.find("Redundant OMC: GU 7 went away") != std::string::npos;
    EXPECT_EQ(trapped, c.relayedAs != 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, StandbyAlarms,
                         ::testing::Values(StandbyCase{"relayed63", 63, 133}, StandbyCase{"relayed67", 67, 134},
                                           StandbyCase{"notRelayed24", 24, 0}));

struct TextCase {
    const char* name;
    uint8_t siteMode;
    std::string text;
    size_t keptLength;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmTexts : public AlarmBuilder, public ::testing::WithParamInterface<TextCase> {};

TEST_P(AlarmTexts, AreCutToTheirRoom)
{
    const TextCase c = GetParam();
    common_.confServerData.siteMode = c.siteMode;
    builder_.fillWEXLAlarm(63, 0, 0, 2, 3, "%s", c.text.c_str());
    ASSERT_EQ(builder_.detectedAlarms().size(), 1u);
    const WEXLAlarmsMsg& kept = builder_.detectedAlarms()[0];
    // The measured length covers the whole comment, prefix included. Of 250 characters the active
    // server keeps 199. The standby keeps 198 in all, and the 15 characters of "Redundant OMC: "
    // leave 183 for the text itself.
    EXPECT_EQ(std::strlen(kept.comment), c.keptLength);
    EXPECT_EQ(ntohs(kept.commentLen), c.keptLength + 1);
    // The last byte of the field must be NUL even after a cut, so that the comment can be read as
    // a C string.
    EXPECT_EQ(kept.comment[sizeof(kept.comment) - 1], '\0');
    // Only the active server has a row to look at. Its description has the same length as the kept
    // comment, and an alarm raised with card id 0 is stored with PSAP 0 and organization 0.
    if (c.siteMode == 1) {
        EXPECT_EQ(scalar("select concat(length(alarm_description), '|', psap_id, '|', organization_id) from "
                         "wexl_alarms"),
                  std::to_string(c.keptLength) + "|0|0");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmTexts,
                         ::testing::Values(TextCase{"empty", 1, "", 0}, TextCase{"long", 1, std::string(250, 'a'), 199},
                                           TextCase{"longOnStandby", 0, std::string(250, 'a'), 198}));

struct ErrorCase {
    const char* name;
    int error;
    int code;
    std::string text;
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
};

class RegistrationErrors : public AlarmBuilder, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(RegistrationErrors, BecomeTheirAlarm)
{
    const ErrorCase c = GetParam();
    // The card as the live model holds it after the start-up load.
    ASSERT_EQ(db_.fillCardDataInStruct(common_, {}, false), 1);
    // The map is keyed by the card id in network byte order. at() throws if the load did not bring
    // in card 7, where operator[] would quietly add an empty card.
    builder_.setCurrentCard(&common_.cardMap.at(htons(7)));
    TCP_TARGET_CONFIG_MSG report;
    // Zeroing the report terminates its strings and gives the fields not set here a known value.
    std::memset(&report, 0, sizeof(report));
    report.cardId = htons(7);
    std::strcpy(report.psap_name, "Gainesville");
    ClientData client(9, inet_addr("10.1.2.7"));

    builder_.sendErrorAlarmMsgs(client, c.error, &report, "North");
    ASSERT_EQ(builder_.detectedAlarms().size(), 1u);
    EXPECT_EQ(ntohs(builder_.detectedAlarms()[0].alarmNum), c.code);
    EXPECT_EQ(std::string(builder_.detectedAlarms()[0].comment), c.text);
    // The plain conversion must agree with the number in the alarm just built; an error without an
    // alarm of its own, such as -99, gives 0.
    EXPECT_EQ(builder_.convertError2Alarm(c.error), c.code);
}

// Two wordings occur. Errors -73 and -45 describe the unit by its IP address, while -99 and -14
// use the name of the current card. Each text ends with the original error number in parentheses,
// and the alarm code differs from it: -73 becomes alarm 27.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationErrors,
    ::testing::Values(
        ErrorCase{"tooManyGus", -73, 27,
                  "GU IP<10.1.2.7> GU Id<7>, PSAP<Gainesville> in Region<North> failed to register: Too many GUs in "
                  "PSAP  (-73)"},
        ErrorCase{"notRegistered", -45, 25,
                  "GU IP<10.1.2.7> GU Id<7>, PSAP<Gainesville> in Region<North> GU was not registred in OMC. Please, "
                  "add the GU via ACP (-45)"},
        ErrorCase{"unknown", -99, 0,
                  "GU Name<Gateway North> GU Id<7>,PSAP<Gainesville> in Region<North>: Unknown alarm (-99)"},
        ErrorCase{"duplicateResourceName", -14, 10,
                  "GU Name<Gateway North> GU Id<7>,PSAP<Gainesville> in Region<North>: Failed to register resource "
                  "to OMC. Duplicate resource name (-14)"}));

struct CardNameCase {
    const char* name;
    bool withCard;
    std::string storedName;  // copied into the 20-byte field without its NUL
    std::string expected;
    friend void PrintTo(const CardNameCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmCardNames : public AlarmBuilder, public ::testing::WithParamInterface<CardNameCase> {};

// The name field of a card record need not hold a NUL: the text takes at most
// its 20 bytes and nothing of the fields behind it.
TEST_P(AlarmCardNames, TakeTheNameFromTheCardRecordWithinItsField)
{
    const CardNameCase c = GetParam();
    CardData card;
    card.cardId = htons(7);
    // The copy adds no NUL, so a 20-character name fills the field completely. After the four
    // characters of "GW 7" the field keeps what construction put there, and the expected text
    // needs a NUL to follow.
    std::memcpy(card.cardName, c.storedName.data(), std::min(c.storedName.size(), sizeof(card.cardName)));
    // Reading beyond the field would show as "AA" after the final T of the full name, which the
    // exact comparison catches.
    card.msgVersion = 0x4141;  // "AA" right behind the name field
    builder_.setCurrentCard(c.withCard ? &card : nullptr);

    // Without a report the PSAP and the region both stay empty in the text, even though "North" is
    // passed as the region.
    builder_.sendErrorAlarmMsgs(ClientData(9, inet_addr("10.1.2.7")), -99, nullptr, "North");
    ASSERT_EQ(builder_.detectedAlarms().size(), 1u);
    EXPECT_EQ(std::string(builder_.detectedAlarms()[0].comment), c.expected);
}

// With no current card the name is empty and the id is 0; the alarm is still raised.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmCardNames,
    ::testing::Values(CardNameCase{"noCurrentCard", false, "",
                                   "GU Name<> GU Id<0>,PSAP<> in Region<>: Unknown alarm (-99)"},
                      CardNameCase{"fullField", true, "ABCDEFGHIJKLMNOPQRST",
                                   "GU Name<ABCDEFGHIJKLMNOPQRST> GU Id<7>,PSAP<> in Region<>: Unknown alarm (-99)"},
                      CardNameCase{"shortName", true, "GW 7",
                                   "GU Name<GW 7> GU Id<7>,PSAP<> in Region<>: Unknown alarm (-99)"}));

// The function is called on the class itself, so this test needs no fixture and no database. Code
// 0, which unknown errors convert to, gets level 2, the same as code 62.
TEST(AlarmLevels, TheNotificationLevelComesFromTheCode)
{
    struct Case {
        int code;
        int level;
    };
    for (const Case& c : {Case{10, 0}, Case{35, 0}, Case{84, 0}, Case{31, 1}, Case{37, 1}, Case{57, 1}, Case{74, 1},
                          Case{62, 2}, Case{0, 2}})
        EXPECT_EQ(CTargetConfigDetector::transCSCLevel(c.code, 0), c.level) << c.code;
}

// --- the dispatcher entries ---

struct DispatchCase {
    // length is the size told to the dispatcher, not the size of the buffer, which is 64 bytes in
    // the test. No case may exceed that; territoryGap uses all of it.
    const char* name;
    unsigned short length;
    uint8_t group;
    uint8_t id;
    const char* refusal;  // nullptr: accepted
    // When the standby entry says otherwise; "" accepted there (a standby
    // turns most groups away with a reply of its own).
    const char* standbyRefusal = nullptr;
    friend void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }
};

class DispatcherEntries : public AlarmBuilder, public ::testing::WithParamInterface<DispatchCase> {
protected:
    void SetUp() override
    {
        // The base fixture has to prepare the database first, and the password must be set before
        // the monitor is built. The dispatcher comes last because it is given the monitor.
        AlarmBuilder::SetUp();
        common_.confServerData.databasePassword = testdb::settings().wexlPassword;  // the monitor's session
        monitor_ = std::make_unique<COMCPerformanceMonitor>(common_);
        dispatcher_ = std::make_unique<COMCMsgHandler>(common_, db_, *monitor_);
    }
    // Declared before the dispatcher and therefore destroyed after it, since the dispatcher was
    // constructed with a reference to this object.
    std::unique_ptr<COMCPerformanceMonitor> monitor_;
    std::unique_ptr<COMCMsgHandler> dispatcher_;
};

TEST_P(DispatcherEntries, CheckTheHeaderAndRefuseGroupsWithoutHandlers)
{
    const DispatchCase c = GetParam();
    // Group and id are the first two bytes; the rest stays zero, so a case differs from another
    // only in these two and in its length.
    char message[64] = {};
    message[0] = static_cast<char>(c.group);
    message[1] = static_cast<char>(c.id);
    // A logged-in ACP, so that the access table lets every case through.
    ClientData client(5, inet_addr("10.9.8.7"));
    client.loginKind = 6;
    // Every case runs through both entries, the active one first, with the same client and the
    // same message buffer.
    for (bool active : {true, false}) {
        // Three values are told apart: a null standbyRefusal means the standby answers like the
        // active server, an empty one means it accepts, and any other text is its own refusal. The
        // next line turns the empty string into a null pointer, so that below null alone stands
        // for accepted.
        const char* refusal = !active && c.standbyRefusal != nullptr ? c.standbyRefusal : c.refusal;
        if (refusal != nullptr && *refusal == '\0') refusal = nullptr;
        try {
            const int result = active ? dispatcher_->handleClientMessage(client, message, c.length)
                                      : dispatcher_->handleClientMessageForSecondary(client, message, c.length);
            // Getting here means that nothing was thrown, so the case must be one that is
            // accepted, and accepted messages return 0.
            EXPECT_EQ(refusal, nullptr) << (active ? "active" : "standby");
            EXPECT_EQ(result, 0);
        } catch (const Cerror& e) {
            // This has to be an ASSERT: it ends the test on an unexpected refusal and shows its
            // text, before the comparison below would use a null pointer as a string.
            ASSERT_NE(refusal, nullptr) << e.getText();
            EXPECT_EQ(e.getText(), refusal) << (active ? "active" : "standby");
        }
    }
}

// The header check turns on 8 bytes: group 26 with id 0 is refused at length 7 and accepted at
// length 8. The two cases of group 12 carry no standby text, so both entries must refuse them in
// the same words.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherEntries,
    ::testing::Values(DispatchCase{"shortHeader", 7, 26, 0, "Error in messages header length"},
                      DispatchCase{"swOnlyReport", 8, 26, 0, nullptr},
                      DispatchCase{"swOnlyOther", 8, 26, 1, "Unknown Message Type", ""},
                      DispatchCase{"conferenceApp", 20, 27, 4, nullptr},
                      DispatchCase{"chatHasNoHandler", 40, 30, 0, "Unknown Message Group Type", ""},
                      DispatchCase{"shortLogin", 40, 12, 0, "Error UserLoginMsg  Message Length"},
                      DispatchCase{"unknownGroup", 8, 200, 0, "Unknown Message Group Type", ""},
                      // Each group names its unknown ids in its own words; a
                      // standby turns the ACP away before any of them.
                      DispatchCase{"sipUnknown", 8, 8, 99, "Unknown SIP Message Type ", ""},
                      DispatchCase{"systemCallsUnknown", 8, 10, 99, "Unknown System Calls Message Type", ""},
                      DispatchCase{"sessionUnknown", 8, 12, 99, "Unknown Message Type"},
                      DispatchCase{"userConfigUnknown", 8, 13, 99, "Unknown User Config Message Type", ""},
                      DispatchCase{"configSysUnknown", 8, 15, 99, "Handle Config WEXL Sys Unknown Message Type", ""},
                      DispatchCase{"territoryGap", 64, 15, 13, "Unknown Message ID", ""},
                      DispatchCase{"sysParamsUnknown", 8, 17, 99, "Unknown GU Load System Parameters Type", ""},
                      DispatchCase{"drawerPlanUnknown", 8, 19, 99, "Unknown Message Type", ""},
                      DispatchCase{"systemUpdatesUnknown", 8, 23, 99, "Unknown System Updates Message", ""},
                      DispatchCase{"bsiUnknown", 8, 25, 99, "Unknown Message Group Type", ""}));

}  // namespace
