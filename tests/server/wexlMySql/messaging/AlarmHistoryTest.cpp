// The alarm history query: each filter of the request alone and together,
// the order of the alarms and the pages they are packed into.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgAlarm.h"
#include "sqlTestFixture.h"

namespace {

// What a request asks for; everything off by default.
struct Filters {
    int device = 0;  // selector: 1 resource, 2 card
    // Numbers are in host byte order here; requestOf turns them into network order.
    uint16_t deviceId = 0;
    bool territory = false;
    int territoryType = 0;
    uint16_t territoryId = 0;
    uint16_t organization = 0;
    bool source = false;
    // Zero is a real value for source and level (the first of the enumeration), which is why each
    // has a switch of its own beside it.
    uint8_t sourceValue = 0;
    bool level = false;
    uint8_t levelValue = 0;
    bool time = false;
    uint32_t from = 0;
    uint32_t to = 0;
};

// Builds the request as it arrives from the network, with fields of more than one byte in network
// order. A value is copied even when its switch is off, so a case can show that the query then
// ignores it.
ResourceAlarmsMsg requestOf(const Filters& f)
{
    ResourceAlarmsMsg r;
    // Fields not set below are zero and not whatever was on the stack.
    std::memset(&r, 0, sizeof(r));
    r.header.groupID = 11;
    r.header.MsgID = 15;
    r.deviceSelector = static_cast<uint8_t>(f.device);
    r.deviceId = htons(f.deviceId);
    r.territoryFilterOn = f.territory ? 1 : 0;
    r.territoryType = static_cast<int8_t>(f.territoryType);
    r.territoryId = htons(f.territoryId);
    r.organizationId = htons(f.organization);
    r.failureSrcFilterOn = f.source ? 1 : 0;
    r.failureSrcFilter = f.sourceValue;
    r.levelFilterOn = f.level ? 1 : 0;
    r.levelFilter = f.levelValue;
    r.timeFilterOn = f.time ? 1 : 0;
    r.fromTime = htonl(f.from);
    r.toTime = htonl(f.to);
    return r;
}

// Region 1 (county 10: PSAPs 12 and 13) and region 2 (county 20: PSAP 22),
// and five alarms told apart by their text. Levels and sources are stored
// by index (0-based value + 1).
class AlarmHistory : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // Must follow the base SetUp, which connects raw_. Rows left by an earlier test would show
        // up in the expected lists.
        clearAll();
        exec("insert into region (region_id, region_name, state_id) values (1, 'North', 1), (2, 'South', 1)");
        exec("insert into county (county_id, county_name, region_id) values (10, 'Alachua', 1), (20, 'Bay', 2)");
        exec("insert into psap (psap_id, psap_name, county_id) values (12, 'Gainesville', 10), (13, 'Archer', 10), "
             "(22, 'Panama', 20)");
        //   text  type card res level source time  psap org
        alarm("a1", 1, 7, 40, 1, 1, 1000, 12, 3);
        alarm("a2", 2, 7, 41, 2, 2, 2000, 13, 4);
        alarm("a3", 3, 8, 40, 3, 4, 3000, 22, 3);
        // Without a PSAP or an organization this alarm is in no territory, so choosing a place or
        // an organization leaves it out.
        alarm("a4", 4, 9, 50, 3, 7, 4000, 0, 0);
        // Card 40 and resource 7 are a1's numbers the other way round (card 7, resource 40): a
        // filter that looked in the wrong column would return the wrong one of the two.
        alarm("a5", 62, 40, 7, 1, 1, 5000, 12, 4);
    }
    void TearDown() override
    {
        clearAll();
        SqlTest::TearDown();
    }
    // Rows that refer to others go first: psap holds a county_id and county a region_id.
    void clearAll() { clear({"wexl_alarms", "psap", "county", "region"}); }
    void alarm(const char* text, int type, int card, int res, int level, int source, long time, int psap, int org)
    {
        // Level and source are written without quotes, so an enumeration column takes them as an
        // index and not as a label. The time is in seconds since the epoch.
        exec("insert into wexl_alarms (alarm_description, alarm_type, card_id, res_id, alarm_level, alarm_source, "
             "alarm_time, psap_id, organization_id) values ('" + std::string(text) + "', " + std::to_string(type) +
             ", " + std::to_string(card) + ", " + std::to_string(res) + ", " + std::to_string(level) + ", " +
             std::to_string(source) + ", from_unixtime(" + std::to_string(time) + "), " + std::to_string(psap) +
             ", " + std::to_string(org) + ")");
    }
    // The texts of every alarm in the replies, in order.
    static std::string texts(const std::vector<ResourceAlarmsReplyMsg>& replies)
    {
        std::string out;
        // The array's size bounds the loop as well as alarmsNum, so a wrong count cannot read past
        // a page. Pages are joined without a mark between them: the text shows which alarms came
        // and in what order, not where a page ended.
        for (const ResourceAlarmsReplyMsg& r : replies)
            for (unsigned i = 0; i < r.alarmsNum && i < MAX_ALARMS_IN_REPLY; ++i)
                out += (out.empty() ? "" : ",") + std::string(r.alarms[i].comment);
        return out;
    }
};

struct FilterCase {
    const char* name;
    Filters filters;
    const char* expected;  // texts in order; "" for none
    friend void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }
};

// The parameter is mixed into the same fixture the plain tests use, so the table below and those
// tests share the five alarms.
class AlarmHistoryFilters : public AlarmHistory, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(AlarmHistoryFilters, SelectTheirAlarmsOldestFirst)
{
    const FilterCase c = GetParam();
    std::vector<ResourceAlarmsReplyMsg> replies;
    const int pages = db_.getAlarmsFromDB(requestOf(c.filters), replies);
    EXPECT_EQ(texts(replies), c.expected);
    // Five alarms at most fit in one page of twenty, so the call returns 1 when something matches
    // and 0 when nothing does.
    EXPECT_EQ(pages, std::string(c.expected).empty() ? 0 : 1);
    EXPECT_EQ(replies.size(), static_cast<size_t>(pages));
}

// Lets a row of the table name only the fields it sets; the rest keep their defaults, which is
// everything off.
template <typename Step>
Filters filtersWith(Step step)
{
    Filters f;
    step(f);
    return f;
}

// Filters narrow each other. Territory type 1 is a region, 2 a county and 3 a PSAP; another type
// chooses no place, and the organization counts only with the territory switch on. County 10 holds
// PSAPs 12 and 13, which gives a1, a2 and a5. Level and source values are one below the stored
// index: level 2 finds the rows stored with 3, a3 and a4, and source 6 finds the one stored with
// 7, a4.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlarmHistoryFilters,
    ::testing::Values(
        FilterCase{"none", Filters{}, "a1,a2,a3,a4,a5"},
        FilterCase{"resource", filtersWith([](Filters& f) { f.device = 1; f.deviceId = 40; }), "a1,a3"},
        FilterCase{"card", filtersWith([](Filters& f) { f.device = 2; f.deviceId = 40; }), "a5"},
        FilterCase{"otherSelector", filtersWith([](Filters& f) { f.device = 3; f.deviceId = 40; }), "a1,a2,a3,a4,a5"},
        FilterCase{"territoryOffIgnoresItsFields",
                   filtersWith([](Filters& f) { f.territoryType = 3; f.territoryId = 12; f.organization = 3; }),
                   "a1,a2,a3,a4,a5"},
        FilterCase{"territoryOnNoLevelNoOrganization",
                   filtersWith([](Filters& f) { f.territory = true; f.territoryType = 5; f.territoryId = 12; }),
                   "a1,a2,a3,a4,a5"},
        FilterCase{"psap", filtersWith([](Filters& f) { f.territory = true; f.territoryType = 3; f.territoryId = 12; }),
                   "a1,a5"},
        FilterCase{"psapAndOrganization",
                   filtersWith([](Filters& f) {
                       // PSAP 12 alone gives a1 and a5; organization 3 leaves a1, as a5 belongs to
                       // 4.
                       f.territory = true; f.territoryType = 3; f.territoryId = 12; f.organization = 3;
                   }),
                   "a1"},
        FilterCase{"county", filtersWith([](Filters& f) { f.territory = true; f.territoryType = 2; f.territoryId = 10; }),
                   "a1,a2,a5"},
        FilterCase{"region", filtersWith([](Filters& f) { f.territory = true; f.territoryType = 1; f.territoryId = 2; }),
                   "a3"},
        FilterCase{"organizationOnly", filtersWith([](Filters& f) { f.territory = true; f.organization = 4; }), "a2,a5"},
        FilterCase{"firstSource", filtersWith([](Filters& f) { f.source = true; f.sourceValue = 0; }), "a1,a5"},
        FilterCase{"lastSource", filtersWith([](Filters& f) { f.source = true; f.sourceValue = 6; }), "a4"},
        FilterCase{"notificationLevel", filtersWith([](Filters& f) { f.level = true; f.levelValue = 2; }), "a3,a4"},
        FilterCase{"errorLevel", filtersWith([](Filters& f) { f.level = true; f.levelValue = 0; }), "a1,a5"},
        // 38 + 1 is a quote character: the value must reach the statement as a number.
        FilterCase{"levelBeyondTheEnumeration", filtersWith([](Filters& f) { f.level = true; f.levelValue = 38; }), ""},
        FilterCase{"sourceBeyondTheEnumeration", filtersWith([](Filters& f) { f.source = true; f.sourceValue = 33; }),
                   ""},
        FilterCase{"oneSecond", filtersWith([](Filters& f) { f.time = true; f.from = 3000; f.to = 3000; }), "a3"},
        FilterCase{"bothEndsIncluded", filtersWith([](Filters& f) { f.time = true; f.from = 2000; f.to = 4000; }),
                   "a2,a3,a4"},
        FilterCase{"timeOffIgnoresItsFields", filtersWith([](Filters& f) { f.from = 3000; f.to = 3000; }),
                   "a1,a2,a3,a4,a5"},
        FilterCase{"together",
                   filtersWith([](Filters& f) {
                       // Resource 40 gives a1 and a3, level 0 (stored as 1) leaves a1, and the
                       // time range takes in all five.
                       f.device = 1; f.deviceId = 40; f.level = true; f.levelValue = 0; f.time = true; f.from = 0,
                       f.to = 9999;
                   }),
                   "a1"},
        FilterCase{"nothingMatches", filtersWith([](Filters& f) { f.device = 2; f.deviceId = 999; }), ""}));

TEST_F(AlarmHistory, NothingMatchingLeavesTheListAsItWas)
{
    // One element is there beforehand, so a list that was cleared can be told from one that was
    // not touched.
    std::vector<ResourceAlarmsReplyMsg> replies(1);
    std::memset(&replies[0], 0, sizeof(replies[0]));
    Filters f;
    f.device = 1;
    f.deviceId = 999;
    EXPECT_EQ(db_.getAlarmsFromDB(requestOf(f), replies), 0);
    EXPECT_EQ(replies.size(), 1u);
}

struct PageCase {
    const char* name;
    int alarms;
    // The number of alarms expected on each page, in order; its length is also the return value
    // expected.
    std::vector<int> counts;
    friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class AlarmHistoryPages : public AlarmHistory, public ::testing::WithParamInterface<PageCase> {};

// The oldest alarms fill the pages; past 1000 the newest are left out.
TEST_P(AlarmHistoryPages, HoldTwentyEachAndAtMostAThousand)
{
    const PageCase c = GetParam();
    // The five alarms of SetUp would otherwise be counted with the generated ones.
    clear({"wexl_alarms"});
    // Ten rows, 0 to 9. Joined with itself four times, one digit for each decimal place, it gives
    // the numbers 1 to 10000 after the 1 is added: digits 0, 2, 0, 0 make 0 + 20 + 0 + 0 + 1 = 21.
    // The condition on n then keeps as many as the case wants.
    const std::string digits = "(select 0 n union all select 1 union all select 2 union all select 3 union all "
                               "select 4 union all select 5 union all select 6 union all select 7 union all select 8 "
                               "union all select 9)";
    // The time grows with n, so the order by age is the order of the numbers and n1 is the oldest.
    exec("insert into wexl_alarms (alarm_type, alarm_description, alarm_time) select 1, concat('n', n), "
         "from_unixtime(100000 + n) from (select a.n + 10 * b.n + 100 * c.n + 1000 * d.n + 1 as n from " +
         digits + " a, " + digits + " b, " + digits + " c, " + digits + " d) s where n <= " +
         std::to_string(c.alarms));
    std::vector<ResourceAlarmsReplyMsg> replies;
    EXPECT_EQ(db_.getAlarmsFromDB(requestOf(Filters{}), replies), static_cast<int>(c.counts.size()));
    // Stops the test on a difference, since the loop indexes counts by page and front() and back()
    // need a page to be there.
    ASSERT_EQ(replies.size(), c.counts.size());
    for (size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(fieldValue(replies[i].alarmsNum), c.counts[i]) << i;
    EXPECT_STREQ(replies.front().alarms[0].comment, "n1");
    const ResourceAlarmsReplyMsg& last = replies.back();
    // With 21 alarms the last is n21, alone on the second page. With 1001 the fifty pages end at
    // n1000 and n1001, the newest, is not sent.
    const int lastIndex = static_cast<int>(c.alarms < 1000 ? c.alarms : 1000);
    EXPECT_EQ(std::string(last.alarms[last.alarmsNum - 1].comment), "n" + std::to_string(lastIndex));
}

INSTANTIATE_TEST_SUITE_P(Cases, AlarmHistoryPages,
                         ::testing::Values(PageCase{"twentyOne", 21, {20, 1}},
                                           PageCase{"thousandAndOne", 1001, std::vector<int>(50, 20)}));

TEST_F(AlarmHistory, AFailedQueryThrowsWithTheServersErrorNumber)
{
    // A table left by a run that was broken off would make the rename fail.
    exec("drop table if exists wexl_alarms_saved");
    exec("rename table wexl_alarms to wexl_alarms_saved");
    std::vector<ResourceAlarmsReplyMsg> replies;
    // Stays 0 if nothing is thrown, and the comparison with 1146 then fails.
    int code = 0;
    try {
        db_.getAlarmsFromDB(requestOf(Filters{}), replies);
    } catch (const Cerror& e) {
        code = e.getCode();
    }
    // The name is put back before the checks, because TearDown deletes from wexl_alarms and later
    // tests fill it.
    exec("rename table wexl_alarms_saved to wexl_alarms");
    EXPECT_EQ(code, 1146);  // no such table
    EXPECT_TRUE(replies.empty());
}

}  // namespace
