// The speed-dial table and its version ring: replace, append, read, and a
// replace that fails as a whole.
#include <cstring>
#include <vector>

#include "networkTablesFixture.h"

namespace {

// Later than the 1600000000 stored beforehand in some tests, so the date shows whether a replace
// wrote a new version. The expected version strings repeat it as a literal.
constexpr uint32_t kDate = 1700000000;

sSpeedDialingRecord resourceEntry(uint32_t number, uint16_t resId)
{
    sSpeedDialingRecord r{};
    r.speedDialNum = htonl(number);
    r.kind = 1;
    const uint16_t id = htons(resId);
    // The id fills the first two bytes of the character array in network order; copying bytes
    // avoids an unaligned write through a cast pointer.
    std::memcpy(r.target, &id, sizeof(id));
    return r;
}
sSpeedDialingRecord phoneEntry(uint32_t number, const char* phone)
{
    sSpeedDialingRecord r{};
    r.speedDialNum = htonl(number);
    r.kind = 5;
    // strncpy fills the remainder with zeros, but adds no end mark if the text fills the array, so
    // `phone` must be shorter than the target.
    std::strncpy(r.target, phone, sizeof(r.target));
    return r;
}

class SpeedDial : public NetworkTablesTest {
protected:
    // One string for the whole table, sorted by number, such as "11,300,;12,0,5551234". An empty
    // phone number leaves a trailing comma, whereas concat_ws would skip a NULL column entirely.
    std::string table() { return scalar("select group_concat(concat_ws(',', speed_dial_num, res_id, pstn_phone_num) "
                                        "order by speed_dial_num separator ';') from res_speed_dial"); }
    std::string version()
    {
        // Reads as index/id/date. The join has no condition between the two tables, so the result
        // is unambiguous only while a single version row is stored.
        return scalar("select concat(r.table_index, '/', v.version_id, '/', unix_timestamp(v.version_date)) from "
                      "table_rotate_index r, res_speed_dial_versions v where r.table_name='speed_dial_versions'");
    }
};

TEST_F(SpeedDial, TheFirstReplaceCreatesVersionOne)
{
    const std::vector<sSpeedDialingRecord> records{resourceEntry(11, 300), phoneEntry(12, "5551234")};
    uint16_t id = 0;
    db_.ReplaceAndSetSpeedDialingTable(2, records.data(), id, htonl(kDate));
    // The id comes back through the reference in network order, like the date passed in.
    EXPECT_EQ(id, htons(1));
    EXPECT_EQ(version(), "1/1/1700000000");
    EXPECT_EQ(table(), "11,300,;12,0,5551234");
    uint16_t readId = 0;
    uint32_t readDate = 0;
    db_.GetSpeedDialVersion(readId, readDate);
    EXPECT_EQ(readId, htons(1));
    EXPECT_EQ(readDate, htonl(kDate));
}

TEST_F(SpeedDial, VersionsWrapFrom65535ToOne)
{
    // The index and the version row are seeded together at the largest 16-bit value. The successor
    // must be 1, since 0 is what reading gives when no version exists.
    exec("insert into table_rotate_index values ('speed_dial_versions', 65535)");
    exec("insert into res_speed_dial_versions values (65535, from_unixtime(1600000000))");
    const sSpeedDialingRecord r = resourceEntry(11, 300);
    uint16_t id = 0;
    db_.ReplaceAndSetSpeedDialingTable(1, &r, id, htonl(kDate));
    EXPECT_EQ(id, htons(1));
    EXPECT_EQ(version(), "1/1/1700000000");
}

TEST_F(SpeedDial, ReplacingWithNoRecordsEmptiesTheTableAndKeepsTheVersion)
{
    exec("insert into table_rotate_index values ('speed_dial_versions', 7)");
    exec("insert into res_speed_dial_versions values (7, from_unixtime(1600000000))");
    exec("insert into res_speed_dial values (1, 300, ''), (2, 0, '555')");
    // Starts as the current version, so a call that touched the id would show.
    uint16_t id = htons(7);
    db_.ReplaceAndSetSpeedDialingTable(0, nullptr, id, htonl(kDate));
    EXPECT_EQ(id, htons(7));
    EXPECT_EQ(number("select count(*) from res_speed_dial"), 0);
    EXPECT_EQ(version(), "7/7/1600000000");
}

TEST_F(SpeedDial, AReplaceWhoseInsertFailsKeepsTheTableAndTheVersion)
{
    exec("insert into table_rotate_index values ('speed_dial_versions', 7)");
    exec("insert into res_speed_dial_versions values (7, from_unixtime(1600000000))");
    exec("insert into res_speed_dial values (1, 300, ''), (2, 0, '555')");
    // Only number 99 is refused, so the failure comes from the second record, after the old rows
    // were due for replacement. Both old rows must still be there afterwards.
    exec("create trigger refuse_entry before insert on res_speed_dial for each row "
         "begin if new.speed_dial_num = 99 then signal sqlstate '45000' set message_text = 'refused'; end if; end");
    const std::vector<sSpeedDialingRecord> records{resourceEntry(11, 300), resourceEntry(99, 301)};
    uint16_t id = htons(7);
    // The call is expected to return normally: an escaping exception would fail the test. The
    // caller sees the failure only by the id staying 7.
    db_.ReplaceAndSetSpeedDialingTable(2, records.data(), id, htonl(kDate));
    EXPECT_EQ(id, htons(7));
    EXPECT_EQ(table(), "1,300,;2,0,555");
    EXPECT_EQ(version(), "7/7/1600000000");
}

TEST_F(SpeedDial, TheTableReadsBackWithPhoneNumbersCutToNineteen)
{
    // A resource, a number of 25 digits with resource id 0, and a number with a NULL resource id:
    // both 0 and NULL must read back as a phone entry, kind 5.
    exec("insert into res_speed_dial values (1, 300, ''), (2, 0, '1234567890123456789012345'), (3, NULL, '77')");
    std::vector<sSpeedDialingRecord> records;
    db_.GetRadioSpeedDialingTable(records);
    ASSERT_EQ(records.size(), 3u);
    // Kind 0 on reading, although resourceEntry() sets 1 for writing; don't compare written and
    // read records byte by byte.
    EXPECT_EQ(records[0].kind, 0);
    uint16_t id;
    std::memcpy(&id, records[0].target, sizeof(id));
    EXPECT_EQ(id, htons(300));
    EXPECT_EQ(records[1].kind, 5);
    EXPECT_EQ(std::string(records[1].target), "1234567890123456789");
    EXPECT_EQ(records[2].kind, 5);
    EXPECT_EQ(fieldValue(records[2].speedDialNum), htonl(3));
}

TEST_F(SpeedDial, AnAppendAddsUnderTheCurrentVersionAndNothingWithoutRecords)
{
    uint16_t id = 0;
    uint32_t date = 0;
    // With no version stored, both values are 0 after the call.
    db_.GetSpeedDialVersion(id, date);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(date, 0u);
    // A count of 0 must be accepted with a null pointer; the table check below finds only the
    // later record.
    db_.AddToSpeedDialingTable(0, nullptr);
    const sSpeedDialingRecord r = phoneEntry(5, "123");
    db_.AddToSpeedDialingTable(1, &r);
    EXPECT_EQ(table(), "5,0,123");
    // An append must not start the version ring: the index row is still absent.
    EXPECT_EQ(scalar("select count(*) from table_rotate_index where table_name='speed_dial_versions'"), "0");
}

}  // namespace
