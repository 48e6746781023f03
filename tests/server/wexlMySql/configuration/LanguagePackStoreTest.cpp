// The server's language pack and the cards' configuration-file rows on the
// throwaway database.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>

#include "Cerror.h"
#include "msgConfigFileRecords.h"
#include "sqlTestFixture.h"

namespace {

// Checks how the database object db_ installs, removes and reports the single language pack, and
// how it keeps configuration-file rows for each card. A test writes through db_ and then reads the
// tables back as one flat text through pack() or fileRows(), so a single comparison covers every
// selected column and the number of rows. The reading calls are also checked byte by byte, because
// they fill records in network byte order and must leave some bytes alone. Both tables are emptied
// before each test, so the expected texts hold only what the test itself wrote.
class LanguagePack : public SqlTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first; the tables are emptied after it so that rows of an
        // earlier test cannot enter the expected texts.
        SqlTest::SetUp();
        clear({"vozo_languages_pack", "wexl_card_config_file_versions"});
    }
    void install(uint32_t language, const char* version, const char* name, uint32_t when, const char* user)
    {
        // The time goes in as network order, while the language code is passed in host order.
        db_.updateOMCLanguaugePack(0, 0, language, version, name, htonl(when), user);
    }
    std::string pack()
    {
        // group_concat over no rows gives null, which ifnull turns into the empty text that stands
        // for "no pack". There is no order by, so exact comparisons rely on the table holding one
        // row at most.
        return scalar("select ifnull(group_concat(concat_ws(',', language_id, version, language, user_name, "
                      "unix_timestamp(install_modify_date), file_id)), '') from vozo_languages_pack");
    }
    std::string fileRows()
    {
        // Rows are sorted by number, so card 1 comes before card 256. concat_ws skips null
        // columns, so a null would shorten a row's text instead of showing as a gap.
        return scalar("select ifnull(group_concat(concat_ws(',', card_id, file_id, version_ix, "
                      "unix_timestamp(install_date), language_file_id) order by card_id, file_id separator ' '), '') "
                      "from wexl_card_config_file_versions");
    }
    static sSysOneConfigFileInfo file(uint16_t id, uint8_t version, uint32_t when, uint32_t language)
    {
        // Zero-initialised, so the fields not set below, the user name among them, are empty. The
        // version is one byte and needs no byte swap.
        sSysOneConfigFileInfo f{};
        f.fileId = htons(id);
        f.version = version;
        f.installTime = htonl(when);
        f.languageCode = htonl(language);
        return f;
    }
};

TEST_F(LanguagePack, InstallingTwiceLeavesTheSecond)
{
    install(7, "3", "English", 1000, "ann");
    install(9, "4", "Deutsch", 2000, "bob");
    // The last value, 6, is the file number under which the pack is stored; install() never passes
    // it.
    EXPECT_EQ(pack(), "9,4,Deutsch,bob,2000,6");
    EXPECT_EQ(db_.getLanguagePackID(), 9u);
    EXPECT_EQ(db_.getLanguagePackVersion(), 4);
}

TEST_F(LanguagePack, NamesAreStoredLiterally)
{
    // Pasted into a statement, the quote and bracket would end the value list and the rest would
    // run as a second statement. The user name below adds a quote and a final backslash, which
    // would escape a closing quote.
    const char* hostile = "'); drop table user; --";
    install(7, "5", hostile, 1000, "o'neil\\");
    EXPECT_EQ(pack(), std::string("7,5,") + hostile + ",o'neil\\,1000,6");
    EXPECT_EQ(number("select count(*) from information_schema.tables where table_schema='wexl' and table_name='user'"),
              1);
}

struct VersionCase {
    const char* text;
    bool accepted;
    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class PackVersions : public LanguagePack, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PackVersions, OnlyADecimalZeroTo255IsTaken)
{
    // An older pack is in place first, so a refused version can be seen to leave it untouched.
    install(7, "1", "old", 1000, "ann");
    const VersionCase& c = GetParam();
    if (c.accepted) {
        EXPECT_NO_THROW(install(9, c.text, "new", 2000, "bob"));
        // Compared as numbers, because "007" is accepted and has to equal 7.
        EXPECT_EQ(number("select version from vozo_languages_pack"), std::stol(c.text));
    } else {
        EXPECT_THROW(install(9, c.text, "new", 2000, "bob"), Cerror);
        EXPECT_EQ(pack(), "7,1,old,ann,1000,6");
    }
}

// "5;x" and "1 or 1" begin with a digit, so a conversion that stops at the first other character
// would wrongly take them. 256 and -1 lie one step outside the range, 0 and 255 on its edges.
INSTANTIATE_TEST_SUITE_P(Cases, PackVersions,
                         ::testing::Values(VersionCase{"5;x", false}, VersionCase{"", false},
                                           VersionCase{"256", false}, VersionCase{"-1", false},
                                           VersionCase{"1 or 1", false}, VersionCase{"0", true},
                                           VersionCase{"255", true}, VersionCase{"007", true}));

TEST_F(LanguagePack, AFailingInsertKeepsTheOldPack)
{
    install(7, "1", "old", 1000, "ann");
    // The trigger refuses only the insert, so whatever the call did to the old row beforehand must
    // be undone for that row to survive.
    exec("create trigger no_pack before insert on vozo_languages_pack for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    EXPECT_THROW(install(9, "2", "new", 2000, "bob"), Cerror);
    exec("drop trigger no_pack");
    EXPECT_EQ(pack(), "7,1,old,ann,1000,6");
}

TEST_F(LanguagePack, RemovingLeavesNoPackAndTheReadersSaySo)
{
    // Removing from an empty table must pass without an exception.
    db_.removeLangaugePackFromOMC(0, 0, nullptr);
    install(7, "1", "old", 1000, "ann");
    db_.removeLangaugePackFromOMC(0, 0, nullptr);
    EXPECT_EQ(pack(), "");
    EXPECT_EQ(db_.getLanguagePackID(), 0xFFFFFFFFu);
    // 255 is also a version that can be installed, so this value alone does not prove that there
    // is no pack.
    EXPECT_EQ(db_.getLanguagePackVersion(), 255);
    // Preset values show that the call writes nothing when there is no pack. The two overloads
    // report that differently: this one returns -1, the one for the file record 0.
    s_languagePackInfoStruct info{5, "keep"};
    EXPECT_EQ(db_.fillOMCLanguagePacksFileInfo(info), -1);
    EXPECT_EQ(info.version, 5);
    EXPECT_STREQ(info.language, "keep");
    sSysOneConfigFileInfo record;
    std::memset(&record, 0x5A, sizeof(record));
    EXPECT_EQ(db_.fillOMCLanguagePacksFileInfo(record), 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(record); ++i) EXPECT_EQ(bytes[i], 0x5A) << "byte " << i;
}

TEST_F(LanguagePack, ThePackReadsAsFileSix)
{
    // Every byte of the language code and of the time is different, so a wrong byte order would
    // show in the record.
    install(0x01020304, "5", "a language name longer than the field", 0x11223344, "a-user-name-longer");
    s_languagePackInfoStruct info{};
    ASSERT_EQ(db_.fillOMCLanguagePacksFileInfo(info), 0);
    EXPECT_EQ(info.version, 5);
    // 31 characters are kept, followed by the terminator.
    EXPECT_STREQ(info.language, "a language name longer than the");
    sSysOneConfigFileInfo record;
    std::memset(&record, 0x5A, sizeof(record));
    ASSERT_EQ(db_.fillOMCLanguagePacksFileInfo(record), 0);
    // The expected layout is file 6, version 5 and the time in 7 bytes, 15 characters of user name
    // with a terminator, 4 untouched bytes, the language code and 12 untouched bytes, 43 in all.
    // The explicit length 7 is needed because the literal starts with a zero byte.
    const std::string expected = std::string("\x00\x06\x05\x11\x22\x33\x44", 7) + "a-user-name-lon" +
                                 std::string(1, '\0') + std::string(4, '\x5A') + "\x01\x02\x03\x04" +
                                 std::string(12, '\x5A');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record), sizeof(record)), expected);
}

TEST_F(LanguagePack, AFileRecordedTwiceKeepsTheSecondAndCardsStayApart)
{
    // On a little-endian machine 256 and 1 are each other's byte-swapped form, so a forgotten or
    // doubled conversion would hit the other card's row.
    db_.UpdateConfigFileVersion(htons(256), file(2, 1, 1000, 0));
    db_.UpdateConfigFileVersion(htons(256), file(2, 3, 3000, 0));
    db_.UpdateConfigFileVersion(htons(1), file(2, 4, 4000, 0));
    EXPECT_EQ(fileRows(), "1,2,4,4000,0 256,2,3,3000,0");
    // Both take the id as the gateway report holds it (big-endian).
    db_.cleanConfigFilesTableForVOZOCard(htons(256));
    EXPECT_EQ(fileRows(), "1,2,4,4000,0");
}

TEST_F(LanguagePack, ACardsLanguagePackRowsAreItsFilesFromSix)
{
    install(17, "8", "lang", 5000, "ann");
    db_.UpdateConfigFileVersion(htons(300), file(1, 1, 100, 0));
    db_.UpdateConfigFileVersion(htons(300), file(2, 2, 200, 0));
    // The call is given only the file number and the card; version 8, time 5000 and language 17 in
    // the new row come from the installed pack.
    db_.setGuLanguagePackFileInfo(6, htons(300));
    db_.setGuLanguagePackFileInfo(5, htons(300));  // no pack of file 5: nothing written
    EXPECT_EQ(fileRows(), "300,1,1,100,0 300,2,2,200,0 300,6,8,5000,17");

    sOneGULanguagePackInfo info{};
    // The card number is an input: it selects whose rows are read into the rest of the structure.
    info.cardId = htons(300);
    db_.fillGuLanguagePackFileInfo(info);
    // The card has three rows, but files 1 and 2 lie below six and are not counted.
    EXPECT_EQ(ntohs(fieldValue(info.rowCount)), 1);
    // Time 5000 is 0x1388 and language 17 is 0x11, both with the high byte first.
    const std::string entry0 = std::string("\x00\x06\x08\x00\x00\x13\x88\x00\x00\x11", 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info.entries[0].file), 10), entry0);
    const std::string untouched(12, '\0');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&info.entries[1]), 12), untouched);

    sOneGULanguagePackInfo none{};
    none.cardId = htons(301);
    db_.fillGuLanguagePackFileInfo(none);
    EXPECT_EQ(fieldValue(none.rowCount), 0);
}

}  // namespace
