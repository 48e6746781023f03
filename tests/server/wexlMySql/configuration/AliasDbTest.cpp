// Radio alias database versions and the alias database active on each resource.
#include <cstring>
#include <vector>

#include "networkTablesFixture.h"

namespace {

// Kept in host byte order, so the helpers below convert it with htonl. The stored-row check in the
// install test spells the same value out as 1700000000, so the two must change together.
constexpr uint32_t kTime = 1700000000;

class AliasDb : public NetworkTablesTest {
protected:
    // Builds an install message with every byte zeroed first. The copies stop one byte short of
    // each field, so a name that is too long still ends in a NUL. The type -3 is there to show
    // that a negative value survives storage and listing.
    WEXLOmcRadioAliasDBVersionMsg install(const char* name, const char* user, uint32_t time = kTime)
    {
        WEXLOmcRadioAliasDBVersionMsg m{};
        std::strncpy(m.verName, name, sizeof(m.verName) - 1);
        std::strncpy(m.userName, user, sizeof(m.userName) - 1);
        std::strncpy(m.description, "phone book", sizeof(m.description) - 1);
        m.lastModified = htonl(time);
        m.hexTypeFlag = 1;
        m.radioType = -3;
        return m;
    }
    // Reads the rotating counter of the version table. After a successful install it equals the
    // new row's ver_id, which lets the tests check both against one expected number.
    long ring() { return number("select table_index from table_rotate_index where table_name='radio_alias_db_versions'"); }
    static sRadioPhBookInfoPerResource entry(unsigned res, const char* name)
    {
        sRadioPhBookInfoPerResource e{};
        e.resId = htons(static_cast<uint16_t>(res));
        e.fileTimeStamp = htonl(kTime);
        std::strncpy(e.name, name, sizeof(e.name) - 1);
        return e;
    }
    // Flattens the table into one string ordered by resource, such as "7=e,8=b", so a single
    // comparison covers the row count, the names and the resources.
    std::string active()
    {
        return scalar("select group_concat(concat(res_id, '=', adbname) order by res_id) from radio_active_alias_db");
    }
};

struct InstallCase {
    const char* name;
    long ringBefore;      // -1: no ring row
    // Puts a row called "book" in place first, so that the install collides on the name.
    bool nameTaken;
    uint32_t time;
    int result;
    // The counter value expected after the attempt. It is also the ver_id of the new row when the
    // result is 0.
    long idAfter;
};
class AliasInstall : public AliasDb, public ::testing::WithParamInterface<InstallCase> {};

// The counter moves before the outcome is known: with 41 stored and the name taken, the install
// returns -86 and the counter still reads 42. Ids can therefore have gaps.
TEST_P(AliasInstall, TheRingAdvancesOnEveryAttempt)
{
    const InstallCase& c = GetParam();
    if (c.ringBefore >= 0)
        exec("insert into table_rotate_index values ('radio_alias_db_versions', " + std::to_string(c.ringBefore) + ")");
    // Id 500 is clear of the ids these cases hand out (1 and 42), so the name is what collides and
    // not the id.
    if (c.nameTaken)
        exec("insert into radio_alias_db_versions (ver_id, ver_name, last_modified_at) values (500, 'book', now())");
    WEXLOmcRadioAliasDBVersionMsg m = install("book", "admin", c.time);
    db_.AddRadioAliasDBVersion(m);
    EXPECT_EQ(m.result, c.result);
    EXPECT_EQ(ring(), c.idAfter);
    // After a refusal there is no new row to compare; in the name-taken case "book" is still the
    // row inserted by hand.
    if (c.result == 0)
        EXPECT_EQ(scalar("select concat_ws(',', ver_id, created_by, unix_timestamp(last_modified_at), hex_type_flag, "
                         "radio_type, ver_description) from radio_alias_db_versions where ver_name='book'"),
                  std::to_string(c.idAfter) + ",1,1700000000,1,-3,phone book");
}

// The cases cover a missing counter row (starts at 1), a plain step (41 to 42) and the end of the
// range, where 65535 is followed by 1 and not by 0. The last time, 0x90000000, is 2415919104 and
// lies above the signed 32-bit limit of 2147483647; the install then returns -2.
INSTANTIATE_TEST_SUITE_P(
    Installs, AliasInstall,
    ::testing::Values(InstallCase{"First", -1, false, kTime, 0, 1}, InstallCase{"Next", 41, false, kTime, 0, 42},
                      InstallCase{"Wraps", 65535, false, kTime, 0, 1},
                      InstallCase{"NameTaken", 41, true, kTime, -86, 42},
                      InstallCase{"TimeBeyondTheDatabase", 41, false, 0x90000000u, -2, 42}),
    [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

TEST_F(AliasDb, AnUnknownInstallerIsStoredAsZeroAndListedAsNA)
{
    // No user has this name. The install still succeeds and stores creator 0, which the listing
    // turns into "N/A".
    WEXLOmcRadioAliasDBVersionMsg m = install("book", "nobody");
    db_.AddRadioAliasDBVersion(m);
    EXPECT_EQ(m.result, 0);
    EXPECT_EQ(number("select created_by from radio_alias_db_versions"), 0);
    exec("insert into radio_alias_db_versions (ver_id, ver_name, created_by, last_modified_at) values "
         "(9, 'other', 1, from_unixtime(1600000000))");
    exec("insert into radio_alias_db_versions (ver_id, ver_name, last_modified_at) values "
         "(10, 'zero', '0000-00-00 00:00:00')");
    std::vector<RadioAliasDBVersionInfo> list;
    db_.GetRadioAliasDBList(list);
    ASSERT_EQ(list.size(), 3u) << "a zero time reads as 0 and ends nothing";
    // The row with the zero time is expected last. The order of the other two is left open, which
    // is why they are picked by name below. Zero reads the same in either byte order, so no
    // conversion is needed.
    EXPECT_EQ(fieldValue(list[2].lastModified), 0u);
    const RadioAliasDBVersionInfo& book = std::string(list[0].verName) == "book" ? list[0] : list[1];
    const RadioAliasDBVersionInfo& other = std::string(list[0].verName) == "book" ? list[1] : list[0];
    EXPECT_STREQ(book.createdBy, "N/A");
    EXPECT_STREQ(book.description, "phone book");
    // -3 read back through an unsigned byte is 256 - 3 = 253, or 0xFD.
    EXPECT_EQ(book.radioType, 0xFD);
    EXPECT_STREQ(other.createdBy, "admin");
    EXPECT_STREQ(other.description, "") << "no description";
    EXPECT_EQ(fieldValue(other.lastModified), htonl(1600000000));
}

TEST_F(AliasDb, ModifyAndRemoveWorkByName)
{
    WEXLOmcRadioAliasDBVersionMsg m = install("book", "admin");
    db_.AddRadioAliasDBVersion(m);
    std::strcpy(m.description, "new text");
    m.radioType = 4;
    // The row is found by verName and changed in place, so ver_id keeps the 1 it got from the
    // first install.
    db_.UpdateRadioAliasDBVersion(m);
    EXPECT_EQ(scalar("select concat_ws(',', ver_id, ver_description, radio_type) from radio_alias_db_versions"),
              "1,new text,4");
    db_.RemoveRadioAliasDBVersion(m);
    EXPECT_EQ(number("select count(*) from radio_alias_db_versions"), 0);
}

TEST_F(AliasDb, AReportStoresBothListsInOrderAndTheLastOfARepeatedResource)
{
    sGuRadioAliasDbRprtMsg r{};
    r.firstNum = 3;
    r.first[0] = entry(7, "a");
    r.first[1] = entry(8, "b");
    r.first[2] = entry(9, "c");
    r.secondNum = 2;
    r.second[0] = entry(10, "d");
    // Resource 7 is already in the first list with "a". The second list is stored after the first,
    // so "e" replaces it and four rows remain from five entries.
    r.second[1] = entry(7, "e");
    db_.SetGUResActiveAliasDB(r);
    EXPECT_EQ(active(), "7=e,8=b,9=c,10=d");
    std::vector<sRadioPhBookInfoPerResource> rows;
    db_.GetRadioActiveAliasDBInfo(rows);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(fieldValue(rows[0].fileTimeStamp), htonl(kTime));
}

TEST_F(AliasDb, AReportWithoutEntriesStoresNothing)
{
    sGuRadioAliasDbRprtMsg r{};
    // Both counts are zero, so this filled slot lies beyond the end of its list and must not be
    // read.
    r.second[0] = entry(7, "stale");
    db_.SetGUResActiveAliasDB(r);
    EXPECT_EQ(number("select count(*) from radio_active_alias_db"), 0);
}

TEST_F(AliasDb, ADownloadAnswerStoresItsNameBoundedAndReadsBackNineteen)
{
    sGlobalAliasDBDownloadMsg a{};
    std::memset(a.name, 'x', sizeof(a.name));  // no NUL before the next field
    // These bytes are all the letter 'A' with no zero among them. A read that ran past the name
    // would leave letters in the stored value instead of stopping unnoticed.
    a.resNum = htonl(0x41414141);
    a.resId = htons(12);
    a.fileTimeStamp = htonl(kTime);
    db_.SetRadioActiveAliasDB(a);
    EXPECT_EQ(scalar("select adbname from radio_active_alias_db where res_id=12"), std::string(77, 'x'));

    std::memset(a.name, 0, sizeof(a.name));
    std::strcpy(a.name, "abcdefghijklmnopqrstuvwxy");  // 25 characters
    // Same resource 12 as before, so the row is replaced and the list below has one entry. The 25
    // characters come back cut to 19, ending at 's'.
    db_.SetRadioActiveAliasDB(a);
    std::vector<sRadioPhBookInfoPerResource> rows;
    db_.GetRadioActiveAliasDBInfo(rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(rows[0].name), "abcdefghijklmnopqrs");
}

TEST_F(AliasDb, APhoneBookRequestNamesTheCardsInstalledVersion)
{
    exec("insert into radio_alias_db_versions (ver_id, ver_name, last_modified_at) values "
         "(3, 'book3', from_unixtime(1600000000))");
    // Card 5 points to the version inserted above, while card 6 points to id 4, which has no row.
    // The second request must then keep its empty name.
    exec("insert into wexl_card_versions (card_id, radio_alias_db_ver_id) values (5, 3), (6, 4)");
    sPhoneBookRequest request{};
    db_.GetAliasDBData(5, request);
    EXPECT_STREQ(request.path, "/home/wexl/RadioAliasDb/");
    EXPECT_STREQ(request.verName, "book3");
    EXPECT_EQ(fieldValue(request.modifiedTime), htonl(1600000000));
    sPhoneBookRequest untouched{};
    db_.GetAliasDBData(6, untouched);
    EXPECT_STREQ(untouched.verName, "");
}

}  // namespace
