// Alarm rows: the store with its trim, the packing of history rows into
// replies and the names an alarm notification carries.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgAlarm.h"
#include "sqlTestFixture.h"

namespace {

// The numbers 1 to 10000 as rows of column n.
const std::string kDigits = "(select 0 n union all select 1 union all select 2 union all select 3 union all select 4 union all select 5 union all select 6 union all select 7 union all select 8 union all select 9)";
// Each copy of the digits supplies one decimal place: a=2, b=0, c=0, d=2 gives 2002 + 1 = 2003. A
// filter beyond 10000 would simply yield fewer rows than asked, without an error.
const std::string kNumbers = "select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " + kDigits + " a, " +
                             kDigits + " b, " + kDigits + " c, " + kDigits + " d";

// Builds an alarm in message form: the 16 and 32 bit fields go into network order, the single-byte
// level and source stay as given. Text that does not fit the comment field is cut.
WEXLAlarmData alarmOf(uint16_t code, const std::string& text, uint32_t time = 1700000000, uint16_t card = 0,
                      uint16_t resource = 0, uint8_t level = 2, uint8_t source = 0)
{
    WEXLAlarmData a;
    std::memset(&a, 0, sizeof(a));
    a.alarmNum = htons(code);
    a.failureSrc = source;
    a.alarmLevel = level;
    a.timeStamp = htonl(time);
    a.cardId = htons(card);
    a.resourceId = htons(resource);
    // The copy stops one byte short of the field and the struct was zeroed before, so the comment
    // ends in a NUL even when the text is cut. The strlen below relies on that.
    std::strncpy(a.comment, text.c_str(), sizeof(a.comment) - 1);
    // The length counts the NUL, so "epoch" gives 6.
    a.commentLen = htons(static_cast<uint16_t>(std::strlen(a.comment) + 1));
    return a;
}

class AlarmRows : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"wexl_alarms", "res_element", "wexl_card", "psap", "county", "region", "organization"});
        // The number of stored alarms is also kept in memory, apart from the table. Emptying the
        // table does not change it, so it has to be zeroed here or the next insert would count on
        // from an earlier test.
        common_.wexlAlarmsRows = 0;
    }
    void TearDown() override
    {
        clear({"wexl_alarms", "res_element", "wexl_card", "psap", "county", "region", "organization"});
        SqlTest::TearDown();
    }
    // `rows` alarms of code 1 with times one second apart, oldest first.
    void fillAlarms(int rows)
    {
        // The rows go straight into the table, past the store, so common_.wexlAlarmsRows does not
        // move and a test that depends on it must set it. Row n is called "old n" and has the time
        // 1000000 + n, which makes the age readable from the text.
        exec("insert into wexl_alarms (alarm_type, alarm_description, alarm_time) select 1, concat('old ', n), "
             "from_unixtime(1000000 + n) from (" + kNumbers + ") s where n <= " + std::to_string(rows));
    }
    mysqlpp::StoreQueryResult history()
    {
        // Adding 0 asks for the numeric form of level and source. alarm_id settles the order of
        // alarms with the same time, so the packing tests see a fixed sequence.
        mysqlpp::Query q = raw_.query(
            "select alarm_type, alarm_description, card_id, res_id, unix_timestamp(alarm_time), alarm_level+0, "
            "alarm_source+0 from wexl_alarms order by alarm_time, alarm_id");
        return q.store();
    }
};

TEST_F(AlarmRows, StoresEveryFieldAndTheTextUnchanged)
{
    // Both kinds of quote and the backslashes would break or change an insert that took the text
    // in unescaped.
    const std::string text = "GU \"North\" said C:\\dir\\ and 'quoted'";
    db_.insertAlarmsToDataBase(alarmOf(62, text, 1700000123, 7, 40, 1, 5), 12, 3);
    // Level 1 and source 5 are read back as 2 and 6: the numbers in the table are one above those
    // in the message.
    EXPECT_EQ(scalar("select concat_ws('|', psap_id, organization_id, alarm_type, card_id, alarm_level+0, "
                     "alarm_source+0, res_id, unix_timestamp(alarm_time)) from wexl_alarms"),
              "12|3|62|7|2|6|40|1700000123");
    EXPECT_EQ(scalar("select alarm_description from wexl_alarms"), text);
    EXPECT_EQ(common_.wexlAlarmsRows, 1u);
}

TEST_F(AlarmRows, TimesOutsideTheConvertibleRangeTakeTheDatabaseClock)
{
    db_.insertAlarmsToDataBase(alarmOf(1, "epoch", 0), 0, 0);
    db_.insertAlarmsToDataBase(alarmOf(2, "beyond", 0xffffffffu), 0, 0);
    // Zero lies within the range, so the epoch is stored as it is and not taken for a missing
    // time.
    EXPECT_EQ(scalar("select unix_timestamp(alarm_time) from wexl_alarms where alarm_type=1"), "0");
    EXPECT_EQ(number("select alarm_time >= now() - interval 1 day from wexl_alarms where alarm_type=2"), 1);
}

// countBefore is what the in-memory counter says before the insert, whatever the table holds. Both
// cases start with the same 2002 rows, which shows that the counter decides on the trim and not a
// count of the table.
struct TrimCase {
    const char* name;
    uint32_t countBefore;
    long rowsAfter;
    uint32_t countAfter;
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmTrim : public AlarmRows, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(AlarmTrim, OldestTwoThousandGoOncePastLimitPlusTwoThousand)
{
    const TrimCase c = GetParam();
    // With a limit of 1 the trim needs a counter above 1 + 2000 = 2001 before the insert. At 2001
    // nothing goes: 2002 + 1 = 2003 rows, counter 2002. At 2002 the oldest 2000 go: 2003 - 2000 =
    // 3 rows remain, "old 2001", "old 2002" and the new one, and the counter drops to 3 as well.
    common_.maxAlarms = 1;
    fillAlarms(2002);
    common_.wexlAlarmsRows = c.countBefore;
    db_.insertAlarmsToDataBase(alarmOf(62, "new"), 0, 0);
    EXPECT_EQ(number("select count(*) from wexl_alarms"), c.rowsAfter);
    EXPECT_EQ(common_.wexlAlarmsRows, c.countAfter);
    // The new alarm has a far later time than the filled rows, so a trim by age must spare it.
    EXPECT_EQ(number("select count(*) from wexl_alarms where alarm_type=62"), 1);
    if (c.rowsAfter < 2002) {
        EXPECT_EQ(scalar("select min(alarm_description) from wexl_alarms where alarm_type=1"), "old 2001");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmTrim,
                         ::testing::Values(TrimCase{"atLimitPlusMargin", 2001, 2003, 2002},
                                           TrimCase{"pastLimitPlusMargin", 2002, 3, 3}));

// counts holds the expected number of alarms in each reply, in order; its length is the expected
// number of replies.
struct PackCase {
    const char* name;
    int rows;
    std::vector<int> counts;
    friend void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmPacking : public AlarmRows, public ::testing::WithParamInterface<PackCase> {};

TEST_P(AlarmPacking, TwentyAlarmsAReplyAtMostFiftyReplies)
{
    const PackCase c = GetParam();
    if (c.rows > 0) fillAlarms(c.rows);
    mysqlpp::StoreQueryResult rows = history();
    std::vector<ResourceAlarmsReplyMsg> out;
    EXPECT_EQ(db_.devideAlarmsToMsgs(out, rows), static_cast<int>(c.counts.size()));
    ASSERT_EQ(out.size(), c.counts.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(fieldValue(out[i].alarmsNum), c.counts[i]) << "reply " << i;
    if (!out.empty()) {
        const ResourceAlarmsReplyMsg& last = out.back();
        const unsigned n = last.alarmsNum;
        // A full reply has no entry after its last alarm, and alarms[n] would then lie past the
        // array.
        if (n < MAX_ALARMS_IN_REPLY) {
            EXPECT_EQ(fieldValue(last.alarms[n].alarmNum), 0);  // entries past the count stay zero
        }
        EXPECT_STREQ(out[0].alarms[0].comment, "old 1");
    }
}

// 45 rows split into 20 + 20 + 5. 1500 rows would need 75 replies, but packing stops at 50, so
// 1000 alarms are sent and the other 500 are left out.
INSTANTIATE_TEST_SUITE_P(Cases, AlarmPacking,
                         ::testing::Values(PackCase{"none", 0, {}}, PackCase{"fortyFive", 45, {20, 20, 5}},
                                           PackCase{"fifteenHundred", 1500, std::vector<int>(50, 20)}));

TEST_F(AlarmRows, AHistoryEntryCarriesTheRowInWireOrder)
{
    db_.insertAlarmsToDataBase(alarmOf(62, std::string(250, 'x'), 1700000123, 7, 40, 1, 5), 0, 0);
    mysqlpp::StoreQueryResult rows = history();
    std::vector<ResourceAlarmsReplyMsg> out;
    ASSERT_EQ(db_.devideAlarmsToMsgs(out, rows), 1);
    const WEXLAlarmData& e = out[0].alarms[0];
    EXPECT_EQ(ntohs(e.alarmNum), 62);
    EXPECT_EQ(ntohs(e.cardId), 7);
    EXPECT_EQ(ntohs(e.resourceId), 40);
    EXPECT_EQ(ntohl(e.timeStamp), 1700000123u);
    // The table holds 2 and 6 for these two; packing takes the one off again, so an entry carries
    // the same values as the alarm that was stored.
    EXPECT_EQ(e.alarmLevel, 1);
    EXPECT_EQ(e.failureSrc, 5);
    EXPECT_EQ(ntohs(e.commentLen), 199);  // the text without its NUL
    EXPECT_EQ(std::string(e.comment), std::string(199, 'x'));
}

TEST_F(AlarmRows, NotificationNamesComeFromTheCardAndTheResource)
{
    exec("insert into organization (org_id, org_name) values (3, 'Org')");
    exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1)");
    exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1)");
    exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10)");
    exec("insert into wexl_card (card_id, card_ip, psap_id, organization_id) values (7, '10.1.2.7', 12, 3)");
    exec("insert into res_element (res_id, res_name, card_id) values (40, 'Fire Ops', 7)");

    struct Case {
        unsigned short card, resource;
        const char* ip;
        const char* name;
    };
    // No card 12 exists. With resource 40 the address still comes from card 7, the card that the
    // resource belongs to. Card 0 leaves both defaults in place, even though resource 40 is known.
    for (const Case& c : {Case{12, 0, "0", "N/A"}, Case{12, 40, "10.1.2.7", "Fire Ops"}, Case{7, 0, "10.1.2.7", "N/A"},
                          Case{0, 40, "0", "N/A"}}) {
        // The starting texts differ from the defaults "0" and "N/A", so a field that the call
        // failed to write would show.
        SnmpAlarmData out{"unset", "unset"};
        EXPECT_EQ(db_.getIPAndName(c.card, c.resource, out), 0);
        EXPECT_EQ(out.cardIp, c.ip) << c.card << "/" << c.resource;
        EXPECT_EQ(out.resourceName, c.name) << c.card << "/" << c.resource;
    }
}

}  // namespace
