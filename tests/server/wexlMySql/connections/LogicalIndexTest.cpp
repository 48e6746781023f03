// Logical indexes of resources: replacing those of a device logical
// configuration in one transaction, removing one or all, touching a resource;
// the signalling settings and the connected flag of a radio; results on a
// closed session.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Cerror.h"
#include "msgDevice.h"
#include "resourceLoadFixture.h"

namespace {

// An SQL expression, spliced into statements without quotes. It lies years in the past, so a row
// touched during a test always has a later time.
constexpr const char* kOldTime = "from_unixtime(1600000000)";

// Builds a record as it arrives in a message, with the resource id in network byte order. The zero
// fill covers the unused entries, and the loop never writes more entries than the record can hold.
sOneResourceShortLgclDescr record(uint16_t resId, std::vector<std::pair<uint8_t, std::string>> entries)
{
    sOneResourceShortLgclDescr r;
    std::memset(&r, 0, sizeof(r));
    r.resId = htons(resId);
    r.entriesNum = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size() && i < MAX_LGCL_INDEXES_PER_RES; ++i) {
        r.entries[i].logicalIndex = entries[i].first;
        // The full field size is passed, so an alias that fills the field gets no terminator.
        std::strncpy(r.entries[i].alias, entries[i].second.c_str(), sizeof(r.entries[i].alias));
    }
    return r;
}

// Card 1 with radios 5 and 6 (and their details); 5 has indexes 1 to 3, 6 has
// index 1; both were last modified at kOldTime.
class LogicalIndexTest : public ResourceLoadTest {
protected:
    void SetUp() override
    {
        ResourceLoadTest::SetUp();
        addCard(1);
        addResource(5, 1);
        addResource(6, 1);
        exec("insert into radio_details (res_id) values (5), (6)");
        exec("insert into res_element_logical (res_id, logical_index, logical_alias) values "
             "(5, 1, 'one'), (5, 2, 'two'), (5, 3, 'three'), (6, 1, 'six')");
        // Comes after the inserts so that both resources start from the same old time, whatever
        // the inserts themselves set.
        exec(std::string("update res_element set last_modify = ") + kOldTime);
    }
    std::string indexesOf(unsigned res)
    {
        return scalar("select ifnull(group_concat(concat(logical_index, ':', logical_alias) order by logical_index), "
                      "'') from res_element_logical where res_id = " +
                      std::to_string(res));
    }
    // True only if the resource exists and its time is later than kOldTime. An unknown resource
    // gives false.
    bool touched(unsigned res)
    {
        return number("select count(*) from res_element where res_id = " + std::to_string(res) +
                      " and last_modify > " + kOldTime) == 1;
    }
};

TEST_F(LogicalIndexTest, ARecordReplacesTheIndexesOfItsResource)
{
    // Indexes 2 and 3 of resource 5 vanish because its record doesn't name them, index 1 gets a
    // new alias and 4 is added. The empty record removes the only index of resource 6.
    const sOneResourceShortLgclDescr records[] = {record(5, {{4, "four"}, {1, "uno"}}), record(6, {})};
    EXPECT_EQ(db_.AddModifyDeviceLgclConfToDB(records, 2), 0);
    EXPECT_EQ(indexesOf(5), "1:uno,4:four");
    EXPECT_EQ(indexesOf(6), "");
    EXPECT_TRUE(touched(5));
    EXPECT_TRUE(touched(6));
}

TEST_F(LogicalIndexTest, AnUnknownResourceRollsTheWholeMessageBack)
{
    // The valid record comes first, so its replacement has to be undone when the second one names
    // the unknown resource 7. This case returns -3, a repeated index -2.
    const sOneResourceShortLgclDescr records[] = {record(5, {{4, "four"}}), record(7, {{1, "ghost"}})};
    EXPECT_EQ(db_.AddModifyDeviceLgclConfToDB(records, 2), -3);
    EXPECT_EQ(indexesOf(5), "1:one,2:two,3:three");
    EXPECT_FALSE(touched(5));
    EXPECT_EQ(number("select count(*) from res_element_logical where res_id = 7"), 0);
}

// A record that repeats an index breaks the one-row-per-index rule: the whole
// message is rolled back.
TEST_F(LogicalIndexTest, ARepeatedIndexRollsTheWholeMessageBack)
{
    // Resource 6 is processed before the failing record, so its old alias and time show that the
    // rollback reaches back over finished records.
    const sOneResourceShortLgclDescr records[] = {record(6, {{2, "new"}}), record(5, {{4, "four"}, {4, "again"}})};
    EXPECT_EQ(db_.AddModifyDeviceLgclConfToDB(records, 2), -2);
    EXPECT_EQ(indexesOf(5), "1:one,2:two,3:three");
    EXPECT_EQ(indexesOf(6), "1:six");
    EXPECT_FALSE(touched(5));
    EXPECT_FALSE(touched(6));
}

struct AliasCase {
    const char* label;
    // The array may be filled to its last byte, in which case it holds no terminator.
    char alias[23];
    const char* stored;
    friend void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.label; }
};

class LogicalIndexAlias : public LogicalIndexTest, public ::testing::WithParamInterface<AliasCase> {};

TEST_P(LogicalIndexAlias, TheAliasIsStoredAsSentUpTo15Characters)
{
    sOneResourceShortLgclDescr r = record(5, {{9, ""}});
    // The raw bytes are copied over the empty alias, because passing them through a std::string
    // would need the terminator that one case lacks.
    std::memcpy(r.entries[0].alias, GetParam().alias, sizeof(r.entries[0].alias));
    ASSERT_EQ(db_.AddModifyDeviceLgclConfToDB(&r, 1), 0);
    EXPECT_EQ(scalar("select logical_alias from res_element_logical where res_id = 5 and logical_index = 9"),
              GetParam().stored);
}

// The unterminated case sends the 23 letters a to w and keeps the first 15, a to o. Quotes and
// backslashes must be stored literally.
INSTANTIATE_TEST_SUITE_P(Cases, LogicalIndexAlias,
                         ::testing::Values(AliasCase{"plain", "north", "north"},
                                           AliasCase{"quotes and backslash", "Say \"Hi\" \\ O'N", "Say \"Hi\" \\ O'N"},
                                           AliasCase{"unterminated",
                                                     {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l',
                                                      'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w'},
                                                     "abcdefghijklmno"}));

TEST_F(LogicalIndexTest, ACountAbove15ReadsOnlyTheEntriesTheRecordHolds)
{
    sOneResourceShortLgclDescr records[2];
    std::vector<std::pair<uint8_t, std::string>> fifteen;
    for (uint8_t i = 1; i <= 15; ++i) fifteen.emplace_back(i, "i" + std::to_string(i));
    records[0] = record(5, fifteen);
    // The count now claims 40 entries while the record holds 15. The second record follows
    // directly in the array, so reading on would take its bytes for further entries.
    records[0].entriesNum = 40;
    records[1] = record(6, {{2, "second"}});
    EXPECT_EQ(db_.AddModifyDeviceLgclConfToDB(records, 2), 0);
    EXPECT_EQ(number("select count(*) from res_element_logical where res_id = 5"), 15);
    EXPECT_EQ(number("select max(logical_index) from res_element_logical where res_id = 5"), 15);
    // The second record is still handled normally after the one with the excessive count.
    EXPECT_EQ(indexesOf(6), "2:second");
}

struct RemoveCase {
    int index;
    const char* remaining;
    friend void PrintTo(const RemoveCase& c, std::ostream* os) { *os << "index " << c.index; }
};

class LogicalIndexRemove : public LogicalIndexTest, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(LogicalIndexRemove, IndexZeroRemovesAllOthersOnlyTheirOwn)
{
    // Removing an index that doesn't exist, such as 4, also returns 0. Removal leaves the
    // last-modified time alone; a caller that wants it changed has to call updateResLastModified.
    EXPECT_EQ(db_.removeResLgclIndex(5, GetParam().index), 0);
    EXPECT_EQ(indexesOf(5), GetParam().remaining);
    EXPECT_EQ(indexesOf(6), "1:six");
    EXPECT_FALSE(touched(5));
}

INSTANTIATE_TEST_SUITE_P(Cases, LogicalIndexRemove,
                         ::testing::Values(RemoveCase{0, ""}, RemoveCase{3, "1:one,2:two"},
                                           RemoveCase{4, "1:one,2:two,3:three"}));

TEST_F(LogicalIndexTest, RemovingFromAResourceWithoutIndexesSucceeds)
{
    EXPECT_EQ(db_.removeResLgclIndex(40000, 0), 0);
    // Four is the number of rows seeded in SetUp, so nothing was removed from the other resources.
    EXPECT_EQ(number("select count(*) from res_element_logical"), 4);
}

TEST_F(LogicalIndexTest, UpdateResLastModifiedTouchesOnlyItsResource)
{
    EXPECT_EQ(db_.updateResLastModified(5), 0);
    EXPECT_TRUE(touched(5));
    EXPECT_FALSE(touched(6));
    // An unknown resource is not an error here: no row changes and the result is still 0.
    EXPECT_EQ(db_.updateResLastModified(40000), 0);
}

TEST_F(LogicalIndexTest, AdditionalSettingsAreWrittenToTheRadioOnly)
{
    db_.UpdateRadioAdditionalSettings(5, 40000, 200, 6);
    const std::string columns = "select concat(tsg_port_id, ',', rad_to_rad_con_limitation, ',', connectivity_masks) "
                                "from radio_details where res_id = ";
    EXPECT_EQ(scalar(columns + "5"), "40000,200,6");
    // Radio 6 was inserted with its id alone, so these are the column defaults and show that the
    // update didn't reach it.
    EXPECT_EQ(scalar(columns + "6"), "0,15,1");
}

TEST_F(LogicalIndexTest, TheConnectedFlagChangesOnlyItsRadio)
{
    const std::string flag = "select radio_connected_flag from radio_details where res_id = ";
    db_.updateRadioStatus(5, 0);
    EXPECT_EQ(scalar(flag + "5"), "0");
    EXPECT_EQ(scalar(flag + "6"), "1");
    db_.updateRadioStatus(5, 1);
    EXPECT_EQ(scalar(flag + "5"), "1");
    EXPECT_NO_THROW(db_.updateRadioStatus(7, 0));  // no row: nothing changes
    // Radio 5 is back at 1 and the call for radio 7 created no row, so no radio may be left
    // disconnected.
    EXPECT_EQ(number("select count(*) from radio_details where radio_connected_flag = 0"), 0);
}

TEST_F(LogicalIndexTest, OnAClosedSessionEachMethodFailsInItsOwnWay)
{
    // The methods differ in how they fail: some return -2 or -44, some throw Cerror, and the
    // settings update stays silent. setCardStatuesToConnected even returns 0, so its result
    // doesn't tell a caller that the session is closed.
    db_.closeConnection();
    const sOneResourceShortLgclDescr r = record(5, {{4, "four"}});
    EXPECT_EQ(db_.AddModifyDeviceLgclConfToDB(&r, 1), -2);
    EXPECT_EQ(db_.removeResLgclIndex(5, 0), -2);
    EXPECT_THROW(db_.updateResLastModified(5), Cerror);
    EXPECT_NO_THROW(db_.UpdateRadioAdditionalSettings(5, 1, 2, 3));
    EXPECT_THROW(db_.updateRadioStatus(5, 0), Cerror);
    EXPECT_EQ(db_.setCardStatuesToConnected(1, 0, 0), 0);
    ResRecExt radio;
    EXPECT_EQ(db_.getRadioDetails(radio, 5), -44);
    EXPECT_EQ(radio.readyFlag, 0);
    EXPECT_EQ(indexesOf(5), "1:one,2:two,3:three");
}

}  // namespace
