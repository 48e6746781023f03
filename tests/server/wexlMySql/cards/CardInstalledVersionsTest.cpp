// What each card has installed (wexl_card_versions) on the throwaway
// database: registration rows, the release update and acknowledged keys.
#include <arpa/inet.h>

#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "msgReleaseList.h"
#include "sqlTestFixture.h"

namespace {

// Gives the suites below two emptied tables and one way to read a card's row. KeyAcks and CardKeys
// inherit it, so their cases also start without any card or release rows.
class CardVersions : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"wexl_card_versions", "wexl_versions"});
    }
    // Joins the five columns into one text, so a single comparison covers a whole report.
    // concat_ws skips NULL arguments, which would shift the fields, so the two dates are turned
    // into '-' by ifnull first. Dates are read as Unix seconds, the same unit the insert takes.
    std::string row(int card)
    {
        return scalar("select concat_ws(',', audio_enc_key_id, system_parms_key_id, sw_ver_name, "
                      "ifnull(unix_timestamp(sw_ver_install_date),'-'), "
                      "ifnull(unix_timestamp(system_parms_install_date),'-')) from wexl_card_versions where card_id=" +
                      std::to_string(card));
    }
};

TEST_F(CardVersions, SecondReportOverwritesTheFiveColumns)
{
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(7, -1, 3, "GU_1", 1000, 2000), 0);
    EXPECT_EQ(row(7), "-1,3,GU_1,1000,2000");
    // Different values in all five columns show that none keeps its first value; the quotes in the
    // name would end the SQL text early if they were not escaped.
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(7, 4, 5, "GU \"2\"", 3000, 4000), 0);
    EXPECT_EQ(row(7), "4,5,GU \"2\",3000,4000");
    EXPECT_EQ(number("select count(*) from wexl_card_versions"), 1);
}

// A time FROM_UNIXTIME gives no date for (past 2^31-1): the first report's
// row takes the current time, a later report stores it as unknown (NULL).
TEST_F(CardVersions, ATimeWithoutADateIsNowOnTheFirstReportAndUnknownOnLaterOnes)
{
    // 0xFFFFFFFF is 4294967295, above the limit of 2147483647.
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(9, 1, 1, "r", 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
    // Both dates are tested in one where clause, so the count is 1 only if both were replaced by
    // the current time. The 120 seconds leave room for a slow run.
    EXPECT_EQ(number("select count(*) from wexl_card_versions where card_id=9 and "
                     "abs(timestampdiff(second, sw_ver_install_date, now())) < 120 and "
                     "abs(timestampdiff(second, system_parms_install_date, now())) < 120"),
              1);
    // 0x80000000 is 2147483648, the first second past the limit, so the boundary itself is covered
    // here.
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(9, 2, 2, "s", 0xFFFFFFFFu, 0x80000000u), 0);
    EXPECT_EQ(row(9), "2,2,s,-,-");
    // An unknown time is not final: the next report with a usable time fills both dates again.
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(9, 2, 2, "s", 5000, 6000), 0);
    EXPECT_EQ(row(9), "2,2,s,5000,6000");
}

TEST_F(CardVersions, CardsThatShareALowByteKeepTheirOwnRows)
{
    // 256 is 0x0100 and 1 is 0x0001, so the two ids are byte swaps of each other. An id stored in
    // the wrong byte order would put its values on the other card's row, and one cut to a byte
    // would lose row 256.
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(256, 1, 1, "a", 1, 1), 0);
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(1, 2, 2, "b", 2, 2), 0);
    EXPECT_EQ(row(256), "1,1,a,1,1");
    EXPECT_EQ(row(1), "2,2,b,2,2");
}

TEST_F(CardVersions, AFailureIsSwallowedAndTheResultStaysZero)
{
    // Taking the table away makes the statement fail while the session stays open. It has to be
    // renamed back before the test ends, because the next test's SetUp clears it; that is why the
    // check between is an EXPECT, which does not leave the function.
    exec("rename table wexl_card_versions to wexl_card_versions_away");
    EXPECT_EQ(db_.insertWexlCardVersionsIntoDB(7, 1, 1, "r", 1, 1), 0);
    exec("rename table wexl_card_versions_away to wexl_card_versions");
}

TEST_F(CardVersions, ReleaseUpdateTakesTheReleaseLoadDate)
{
    // The load date 5000 belongs to the release, and card 7 is expected to take it as its install
    // date.
    exec("insert into wexl_versions (version_name, version_type, load_date) values ('GU_9', 3, from_unixtime(5000))");
    exec("insert into wexl_card_versions (card_id, sw_ver_name) values (7, 'old'), (8, 'old')");
    const char known[20] = "GU_9";
    const char unknown[20] = "GU_none";
    EXPECT_EQ(db_.UpdateWexlCardVersionsTableWithSWVersion(7, known), 0);
    EXPECT_EQ(db_.UpdateWexlCardVersionsTableWithSWVersion(8, unknown), 0);
    EXPECT_EQ(scalar("select concat(sw_ver_name, ',', unix_timestamp(sw_ver_install_date)) from wexl_card_versions "
                     "where card_id=7"),
              "GU_9,5000");
    // A release without a row in wexl_versions still gives the card its name, but there is no load
    // date to copy, so the install date reads NULL.
    EXPECT_EQ(scalar("select concat(sw_ver_name, ',', ifnull(sw_ver_install_date, '-')) from wexl_card_versions "
                     "where card_id=8"),
              "GU_none,-");
}

TEST_F(CardVersions, ReleaseUpdateFailureCarriesTheMySqlErrorNumber)
{
    exec("rename table wexl_card_versions to wexl_card_versions_away");
    const char name[20] = "GU_9";
    // Stays 0 if nothing is thrown, so the final check fails in that case too. The exception is
    // caught here so that the table gets its name back before the code is compared.
    int code = 0;
    try {
        db_.UpdateWexlCardVersionsTableWithSWVersion(7, name);
    } catch (const Cerror& e) {
        code = e.getCode();
    }
    exec("rename table wexl_card_versions_away to wexl_card_versions");
    // 1146 is MySQL's error for a table that does not exist.
    EXPECT_EQ(code, 1146);
}

struct KeyAckCase {
    const char* name;
    // A card id in network byte order, then that card's result, where 0 means the key was loaded.
    std::vector<WEXLGuReleaseLoadDetails> entries;
    std::string keysAfter;  // card 7's key, card 8's key
    // GoogleTest finds this by argument lookup and prints the case name in its messages instead of
    // the raw bytes.
    friend void PrintTo(const KeyAckCase& c, std::ostream* os) { *os << c.name; }
};

class KeyAcks : public CardVersions, public ::testing::WithParamInterface<KeyAckCase> {};

TEST_P(KeyAcks, RecordTheKeyOfASingleLoadedCard)
{
    // Both cards start with -1, so a key written to the wrong card shows as clearly as one that is
    // missing.
    exec("insert into wexl_card_versions (card_id, audio_enc_key_id) values (7, -1), (8, -1)");
    const KeyAckCase& c = GetParam();
    // The call returns 0 in all four cases, also where no key is recorded; the result does not
    // tell whether a row changed.
    EXPECT_EQ(db_.UpdateWexlCardVersionsTableWithAudioKey(c.entries.data(), static_cast<uint32_t>(c.entries.size()), 3),
              0);
    EXPECT_EQ(scalar("select group_concat(audio_enc_key_id order by card_id) from wexl_card_versions"), c.keysAfter);
}

// Key 3 is recorded for one entry with result 0. A failed entry changes nothing, and two loaded
// entries together leave both cards at -1. Card 99 has no row and gets none, since a new row would
// add a third value to the list.
INSTANTIATE_TEST_SUITE_P(Cases, KeyAcks,
                         ::testing::Values(KeyAckCase{"oneLoaded", {{htons(7), 0}}, "3,-1"},
                                           KeyAckCase{"oneFailed", {{htons(7), -9}}, "-1,-1"},
                                           KeyAckCase{"twoEntries", {{htons(7), 0}, {htons(8), 0}}, "-1,-1"},
                                           KeyAckCase{"cardWithoutRow", {{htons(99), 0}}, "-1,-1"}));

struct CardKeyCase {
    const char* name;
    const char* setup;
    int expected;
    // What the output argument holds after the call; 12345 stands for "not written".
    int keyId;
    friend void PrintTo(const CardKeyCase& c, std::ostream* os) { *os << c.name; }
};

class CardKeys : public CardVersions, public ::testing::WithParamInterface<CardKeyCase> {};

TEST_P(CardKeys, GiveTheRecordedId)
{
    const CardKeyCase& c = GetParam();
    if (c.setup != nullptr) exec(c.setup);
    int keyId = 12345;
    EXPECT_EQ(db_.GetCardAudioKey(7, keyId), c.expected);
    EXPECT_EQ(keyId, c.keyId);
}

// A recorded -1 is a successful answer with result 0, while a card without a row gives -98 and
// leaves the argument alone. A caller therefore has to look at the result, not at the key, to tell
// the two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardKeys,
    ::testing::Values(CardKeyCase{"noRow", nullptr, -98, 12345},
                      CardKeyCase{"unknownKey", "insert into wexl_card_versions (card_id, audio_enc_key_id) values (7, -1)",
                                  0, -1},
                      CardKeyCase{"key5", "insert into wexl_card_versions (card_id, audio_enc_key_id) values (7, 5)", 0,
                                  5}));

}  // namespace
