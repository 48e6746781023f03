// What the server loads from the database at start-up: the active releases,
// the active audio key, the software-only id pool and its clean-up.
#include <arpa/inet.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "aesHelpers.h"
#include "msgKeys.h"
#include "legacySecret.h"
#include "sqlTestFixture.h"
#include "testDatabase.h"

namespace {

// ---------------------------------------------------------------------------
// Active release names
// ---------------------------------------------------------------------------

struct ReleaseCase {
    // Becomes part of the test's name, so it has to be unique in the suite and made of letters,
    // digits and underscores.
    const char* name;
    const char* table;
    const char* rows;      // values for (version_name, version_type); "" for none
    // 0 when an active row was found, -87 when there is none.
    int result;
    const char* expected;  // the name afterwards
    // googletest finds this by argument lookup and prints the case's name; without it a failure
    // would show the struct as raw bytes.
    friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class ActiveReleaseName : public SqlTest, public ::testing::WithParamInterface<ReleaseCase> {
protected:
    void SetUp() override
    {
        // Both version tables are emptied, since each case fills one and puts a decoy into the
        // other.
        SqlTest::SetUp();
        clear({"wexl_versions", "wexl_da_versions"});
    }
    void TearDown() override
    {
        clear({"wexl_versions", "wexl_da_versions"});
        SqlTest::TearDown();
    }
};

TEST_P(ActiveReleaseName, ReadsTheActiveRowOfItsTable)
{
    const ReleaseCase& c = GetParam();
    // A case without rows must skip the insert, because "values" with nothing after it is no valid
    // statement.
    if (*c.rows != '\0')
        exec(std::string("insert into ") + c.table + " (version_name, version_type, load_date) values " + c.rows);
    // The other table's active release must not be seen.
    const std::string other = std::strcmp(c.table, "wexl_versions") == 0 ? "wexl_da_versions" : "wexl_versions";
    exec("insert into " + other + " (version_name, version_type) values ('other-active', 1)");
    // A marker that is no release name: with -87 it has to survive, which shows that the caller's
    // string is written only on success.
    std::string name = "before";
    EXPECT_EQ(db_.getActiveVersionName(name, c.table), c.result);
    EXPECT_EQ(name, c.expected);
}

// The type is given as a number in some rows and as text in others: 1 and 'active' mark the row
// that is found, while 2, 'Standby' and 'Regular' do not. In daThreeGenerations the active row is
// in the middle, so taking the first or the last row would give a wrong name.
INSTANTIATE_TEST_SUITE_P(
    Tables, ActiveReleaseName,
    ::testing::Values(
        ReleaseCase{"guEmpty", "wexl_versions", "", -87, "before"},
        ReleaseCase{"guThreeGenerations", "wexl_versions",
                    "('r1', 1, now()), ('r2', 2, now()), ('r3', 3, now())", 0, "r1"},
        ReleaseCase{"guNoActive", "wexl_versions", "('r2', 2, now()), ('r3', 'Regular', now())", -87, "before"},
        ReleaseCase{"guActiveByText", "wexl_versions", "('GU_5.1.0', 'active', now())", 0, "GU_5.1.0"},
        ReleaseCase{"daEmpty", "wexl_da_versions", "", -87, "before"},
        ReleaseCase{"daThreeGenerations", "wexl_da_versions",
                    "('da-3', 3, now()), ('da-1', 1, now()), ('da-2', 2, now())", 0, "da-1"},
        ReleaseCase{"daNoActive", "wexl_da_versions", "('da-2', 'Standby', now())", -87, "before"}),
    [](const ::testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

struct RefusedTableCase {
    const char* name;
    const char* table;
    friend void PrintTo(const RefusedTableCase& c, std::ostream* os) { *os << c.name; }
};

// Needs no set-up of its own; the test empties the one table it fills, before and after.
class RefusedReleaseTable : public SqlTest, public ::testing::WithParamInterface<RefusedTableCase> {};

TEST_P(RefusedReleaseTable, ThrowsBeforeAnyStatement)
{
    clear({"wexl_versions"});
    // One row that the "injected" case would delete if its text reached the database. The user
    // count serves the same purpose for the case that names that table.
    exec("insert into wexl_versions (version_name, version_type) values ('kept', 1)");
    const long users = number("select count(*) from user");
    std::string name = "before";
    // The table may be a null pointer here, and that too has to end in a Cerror.
    EXPECT_THROW(db_.getActiveVersionName(name, GetParam().table), Cerror);
    EXPECT_EQ(name, "before");
    EXPECT_EQ(number("select count(*) from wexl_versions"), 1);
    EXPECT_EQ(number("select count(*) from user"), users);
    clear({"wexl_versions"});
}

// Only the exact spelling of a table name is accepted: other letter case or a single trailing
// space is refused like a foreign table.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedReleaseTable,
    ::testing::Values(RefusedTableCase{"otherTable", "user"}, RefusedTableCase{"null", nullptr},
                      RefusedTableCase{"empty", ""}, RefusedTableCase{"upperCase", "WEXL_VERSIONS"},
                      RefusedTableCase{"injected", "wexl_versions; delete from wexl_versions"},
                      RefusedTableCase{"prefixOnly", "wexl_versions "}),
    [](const ::testing::TestParamInfo<RefusedTableCase>& info) { return std::string(info.param.name); });

TEST_F(SqlTest, ActiveReleaseNameOnAClosedSessionThrows)
{
    db_.closeConnection();
    std::string name = "before";
    // A lost session is told by an exception, so it cannot be mistaken for the -87 of a table
    // without an active release.
    EXPECT_THROW(db_.getActiveVersionName(name, "wexl_versions"), Cerror);
    EXPECT_EQ(name, "before");
}

// ---------------------------------------------------------------------------
// The active audio key
// ---------------------------------------------------------------------------

class AudioKeyTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The key material has to be in place before a key row can be encrypted or read. A failed
        // ASSERT in SetUp makes googletest skip the test body, while TearDown still runs.
        ASSERT_TRUE(common_.secrets.useMaterial(testdb::kKeyMaterial));
        clear({"audio_encryption_key"});
    }
    void TearDown() override
    {
        clear({"audio_encryption_key"});
        SqlTest::TearDown();
    }

    // A key stored by an older installation: the bare AES text of `plain`
    // (its bytes as given) under this installation's material.
    std::string encrypted(const std::string& plain) { return testsecret::oldStoredForm(plain, testdb::kKeyMaterial); }
    // A key stored now: its text (up to the first NUL) in the current form.
    std::string storedNow(const std::string& plain)
    {
        std::string stored;
        EXPECT_TRUE(encryptSecret(common_.secrets, plain.c_str(), plain.size(), stored));
        return stored;
    }

    // A key row with the given stored bytes; expiry "NULL" or a number of seconds.
    void addKey(unsigned id, const std::string& stored, int type, const std::string& expiry)
    {
        // The stored bytes are cipher text and can hold quotes or NULs. The quote manipulator
        // escapes them, and _binary keeps the server from treating them as text in the session's
        // character set.
        mysqlpp::Query q = raw_.query();
        q << "insert into audio_encryption_key (audio_enc_key_id, audio_enc_key, audio_key_type, user_id, "
             "install_date, expiration_date) values ("
          << id << ", _binary" << mysqlpp::quote << stored << ", " << type << ", 1, now(), "
          << (expiry == "NULL" ? std::string("NULL") : "from_unixtime(" + expiry + ")") << ")";
        q.exec();
    }

    // A record as a message brought it in: every byte set.
    static CurrentRpdflKey dirtyRecord()
    {
        CurrentRpdflKey key;
        // With 0x5A everywhere, a byte that getAudioKey should have zeroed shows up, and so does
        // one that it should have left alone.
        std::memset(&key, 0x5A, sizeof(key));
        return key;
    }
};

struct KeyCase {
    const char* name;
    unsigned id;
    std::string plain;     // bytes encrypted into the row (the key text and its NUL)
    const char* expiry;    // "NULL" or seconds
    std::string key;       // key text read back
    // 1 when the key has text, 0 when the active key is empty.
    char flag;
    // In host byte order; the record holds it in network order.
    uint32_t expirySeconds;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

// Runs once per KeyCase, on the emptied key table and loaded key material that AudioKeyTest
// provides.
class ActiveAudioKey : public AudioKeyTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ActiveAudioKey, IsDecryptedIntoTheRecord)
{
    const KeyCase& c = GetParam();
    // The old form (bytes as given) and the current one (the text up to its NUL).
    for (const std::string& stored : {encrypted(c.plain), storedNow(c.plain)}) {
        // Needed in each round, as both store their row under the same id.
        clear({"audio_encryption_key"});
        addKey(c.id, stored, 1, c.expiry);
        // A key of type 2 with a higher id and its own expiry must not be picked instead of the
        // active one.
        addKey(c.id + 1, storedNow("previous-key"), 2, "1900000000");
        CurrentRpdflKey key = dirtyRecord();
        // Neither 0 nor 1, so each expected flag proves that it was written.
        char flag = 7;
        ASSERT_EQ(db_.getAudioKey(key, flag), 0);
        EXPECT_EQ(ntohs(key.keyId), c.id);
        EXPECT_EQ(ntohs(key.keyLength), c.key.size());
        // Built with an explicit length, because a key of the full 32 bytes need not have a NUL
        // behind it.
        EXPECT_EQ(std::string(key.key, c.key.size()), c.key);
        // For "abc" the bytes from index 3 on must be zero, so nothing of the 0x5A filling stays
        // in the record.
        for (size_t i = c.key.size(); i < sizeof(key.key); ++i) EXPECT_EQ(key.key[i], 0) << "key byte " << i;
        EXPECT_EQ(flag, c.flag);
        EXPECT_EQ(ntohl(key.expiry), c.expirySeconds);
    }
}

// The edges are in the lengths: 32 characters come back whole, 40 are cut to 32, and a lone NUL is
// an active key without text, with length 0 and flag 0 but its expiry still delivered. "abc\0def"
// is given with its size 7, since a plain C string would end at the NUL before reaching the row.
INSTANTIATE_TEST_SUITE_P(
    Keys, ActiveAudioKey,
    ::testing::Values(
        KeyCase{"plainKey", 7, std::string("secret-key-1") + '\0', "1800000000", "secret-key-1", 1, 1800000000u},
        KeyCase{"thirtyTwoBytesWhole", 100, std::string(32, 'K') + '\0', "2000000000", std::string(32, 'K'), 1,
                2000000000u},
        KeyCase{"longerTextCutTo32", 3, std::string(40, 'L') + '\0', "1", std::string(32, 'L'), 1, 1u},
        KeyCase{"encryptionOff", 0, std::string(1, '\0'), "1700000000", "", 0, 1700000000u},
        KeyCase{"textEndsAtFirstNul", 9, std::string("abc\0def", 7) + '\0', "5", "abc", 1, 5u},
        KeyCase{"expiryWithoutDateReadsZero", 11, std::string("k") + '\0', "NULL", "k", 1, 0u}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(AudioKeyTest, NoActiveKeyLeavesRecordAndFlag)
{
    for (const int type : {0, 2, 3}) {
        // Type 0 stands for the empty table. Rows are not cleared between rounds, so the last
        // round holds a key of type 2 and one of type 3, and still none is active.
        if (type != 0) addKey(static_cast<unsigned>(type), encrypted(std::string("old") + '\0'), type, "10");
        const CurrentRpdflKey before = dirtyRecord();
        // A copy of the filled record, so that the memcmp below notices a change in any of its
        // fields.
        CurrentRpdflKey key = before;
        char flag = 0;
        EXPECT_EQ(db_.getAudioKey(key, flag), -98) << "with a key of type " << type;
        EXPECT_EQ(std::memcmp(&key, &before, sizeof(key)), 0);
        EXPECT_EQ(flag, 0);
    }
}

TEST_F(AudioKeyTest, DamagedCipherTextGivesNoMoreThan32BytesOfText)
{
    // Not a whole number of blocks: it does not decrypt.
    addKey(4, std::string(21, '\x13'), 1, "10");
    CurrentRpdflKey key = dirtyRecord();
    char flag = 9;
    // A damaged value is not reported as an error. What text comes out is left open, so only the
    // limits are checked: at most 32 bytes, a flag that agrees with the length, and zeros behind
    // the text.
    ASSERT_EQ(db_.getAudioKey(key, flag), 0);
    EXPECT_EQ(ntohs(key.keyId), 4);
    EXPECT_LE(ntohs(key.keyLength), 32);
    EXPECT_EQ(flag, ntohs(key.keyLength) != 0 ? 1 : 0);
    for (size_t i = ntohs(key.keyLength); i < sizeof(key.key); ++i) EXPECT_EQ(key.key[i], 0);
}

TEST_F(AudioKeyTest, EmptyStoredValueIsAnEmptyKey)
{
    addKey(0, "", 1, "10");
    CurrentRpdflKey key = dirtyRecord();
    // Starts at 1, so the 0 at the end must have been written by the call.
    char flag = 1;
    ASSERT_EQ(db_.getAudioKey(key, flag), 0);
    EXPECT_EQ(ntohs(key.keyId), 0);
    EXPECT_EQ(ntohs(key.keyLength), 0);
    EXPECT_EQ(flag, 0);
}

TEST_F(AudioKeyTest, WithoutKeysThrows)
{
    // The active row exists, so the exception below comes from the missing key material and not
    // from a missing key.
    addKey(5, encrypted(std::string("x") + '\0'), 1, "10");
    CCommonData bare;  // no keys loaded
    // Takes a pointer to bare, which is declared first and so is destroyed after it. It has no
    // connection yet and opens its own in the next line.
    SqlFunctiond other(&bare);
    other.OpenDBConnection("wexl", "127.0.0.1", "wexl", testdb::settings().wexlPassword.c_str());
    const CurrentRpdflKey before = dirtyRecord();
    CurrentRpdflKey key = before;
    char flag = 3;
    EXPECT_THROW(other.getAudioKey(key, flag), Cerror);
    EXPECT_EQ(std::memcmp(&key, &before, sizeof(key)), 0);
    EXPECT_EQ(flag, 3);
}

TEST_F(AudioKeyTest, ClosedSessionThrows)
{
    db_.closeConnection();
    CurrentRpdflKey key = dirtyRecord();
    char flag = 0;
    // No return code here, so a lost session cannot be taken for the -98 that means no active key.
    EXPECT_THROW(db_.getAudioKey(key, flag), Cerror);
}

// ---------------------------------------------------------------------------
// Software-only id pool
// ---------------------------------------------------------------------------

class SwOnlyPoolTest : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The rows below use fixed ids, so leftovers of a run that broke off have to go first.
        cleanUp();
        exec("insert into organization (org_id, org_name) values (902, 'pool-org')");
        exec("insert into region (region_id, region_name, state_id) values (902, 'pool-region', 1)");
        // The county names region 902 and the psap names county 902, so the parents are inserted
        // first; cleanUp deletes them in the opposite order.
        exec("insert into county (county_id, county_name, region_id) values (902, 'pool-county', 902)");
        exec("insert into psap (psap_id, psap_name, county_id) values (902, 'pool-psap', 902)");
        exec("insert into wexl_group (group_id, group_name) values (902, 'pool-group')");
    }
    void TearDown() override
    {
        cleanUp();
        SqlTest::TearDown();
    }
    void cleanUp()
    {
        // Only the pool table is emptied as a whole. The others may hold rows of the installation,
        // so just the ids used by these tests are deleted, links and resources before cards and
        // groups.
        clear({"sw_only_res_id"});
        exec("delete from res_groups where group_id = 902");
        exec("delete from res_element where res_id in (100, 101, 4095, 4096, 4097, 4200)");
        exec("delete from wexl_card where card_id in (100, 4095, 4096, 4097, 5000)");
        exec("delete from wexl_group where group_id = 902");
        exec("delete from psap where psap_id = 902");
        exec("delete from county where county_id = 902");
        exec("delete from region where region_id = 902");
        exec("delete from organization where org_id = 902");
    }
    std::string row(unsigned resId)
    {
        // The last column is 1 while end_at is the zero date and 0 once a time is set, so a
        // released row can be compared without knowing its time: "5,0,2,0000-00-00 00:00:00,0".
        return scalar("select concat_ws(',', user_id, socket, sub_type, start_at, end_at = '0000-00-00 00:00:00') "
                      "from sw_only_res_id where res_id = " +
                      std::to_string(resId));
    }
};

TEST_F(SwOnlyPoolTest, PoolSizeIsTheRowCount)
{
    EXPECT_EQ(db_.getNumberOfParallelSWGUs(), 0);
    exec("insert into sw_only_res_id (res_id) values (4096), (4097), (4098)");
    // A held row counts like a free one: three free and this one give 4.
    exec("insert into sw_only_res_id (res_id, user_id, socket, start_at) values (4099, 5, 12, now())");
    EXPECT_EQ(db_.getNumberOfParallelSWGUs(), 4);
}

TEST_F(SwOnlyPoolTest, PoolSizeOnAClosedSessionIsMinusTwo)
{
    db_.closeConnection();
    // This call answers a lost session with a negative number, not with an exception, so a caller
    // must check for it before using the value as a size.
    EXPECT_EQ(db_.getNumberOfParallelSWGUs(), -2);
}

TEST_F(SwOnlyPoolTest, CleanUpReleasesEveryUsedRowAtOneTime)
{
    exec("insert into sw_only_res_id (res_id) values (4096)");  // never used
    exec("insert into sw_only_res_id (res_id, user_id, socket, sub_type, start_at) values "
         "(4097, 5, 12, 2, '2026-01-02 03:04:05'), (4098, 6, 13, 4, '2026-01-03 03:04:05')");  // held
    exec("insert into sw_only_res_id (res_id, user_id, sub_type, end_at) values "
         "(4099, 7, 1, '2020-05-05 05:05:05')");  // released long ago
    db_.clearResourcesForSWOnlyGU();

    // A row without a user stays as it was, its end time still the zero date.
    EXPECT_EQ(row(4096), "0,0,0,0000-00-00 00:00:00,1");
    // Users and sub types stay; held rows are released.
    EXPECT_EQ(row(4097), "5,0,2,0000-00-00 00:00:00,0");
    EXPECT_EQ(row(4098), "6,0,4,0000-00-00 00:00:00,0");
    EXPECT_EQ(row(4099), "7,0,1,0000-00-00 00:00:00,0");
    // A single end time over 4097, 4098 and 4099 means that the 2020 time of 4099 was replaced as
    // well, although that row was no longer held.
    EXPECT_EQ(number("select count(distinct end_at) from sw_only_res_id where user_id > 0"), 1);
    EXPECT_EQ(number("select count(*) from sw_only_res_id where user_id > 0 and "
                     "end_at between now() - interval 1 hour and now()"),
              3);
    // Releasing keeps the rows, so the pool size is the same afterwards.
    EXPECT_EQ(number("select count(*) from sw_only_res_id"), 4);
}

TEST_F(SwOnlyPoolTest, CleanUpDeletesSoftwareOnlyCardsWithTheirResourcesAndGroupLinks)
{
    // Cards 4095 and 4096 mark the border: up to 4095 a card stays, from 4096 on it is deleted as
    // software-only.
    exec("insert into wexl_card (card_id, psap_id, organization_id) values "
         "(100, 902, 902), (4095, 902, 902), (4096, 902, 902), (4097, 902, 902), (5000, 902, 902)");
    // Resources 101 and 4200 have other ids than their cards, 4095 and 5000, and each must share
    // the fate of its card.
    exec("insert into res_element (res_id, res_name, res_type, card_id) values "
         "(100, 'gw-radio', 1, 100), (101, 'gw-ws', 2, 4095), (4096, 'sw-pos-1', 2, 4096), "
         "(4097, 'sw-pos-2', 2, 4097), (4200, 'sw-pos-3', 2, 5000)");
    exec("insert into res_groups (resource_id, group_id) values (100, 902), (101, 902), (4096, 902), (4097, 902), "
         "(4200, 902)");
    // A group link of a resource id that has no resource row stays.
    exec("insert into res_groups (resource_id, group_id) values (4500, 902)");

    db_.clearResourcesForSWOnlyGU();

    EXPECT_EQ(scalar("select group_concat(card_id order by card_id) from wexl_card where card_id in "
                     "(100, 4095, 4096, 4097, 5000)"),
              "100,4095");
    EXPECT_EQ(scalar("select group_concat(res_id order by res_id) from res_element where res_id in "
                     "(100, 101, 4096, 4097, 4200)"),
              "100,101");
    // The link of 4500 stays although its number lies above the border, so links are removed by
    // way of an existing resource and not by their number.
    EXPECT_EQ(scalar("select group_concat(resource_id order by resource_id) from res_groups where group_id = 902"),
              "100,101,4500");
}

TEST_F(SwOnlyPoolTest, CleanUpOnAClosedSessionChangesNothing)
{
    exec("insert into sw_only_res_id (res_id, user_id, socket, start_at) values (4097, 5, 12, '2026-01-02 03:04:05')");
    db_.closeConnection();
    // Returns nothing and throws nothing, so a caller does not learn from the call that the
    // clean-up was left out.
    EXPECT_NO_THROW(db_.clearResourcesForSWOnlyGU());
    // Read over the fixture's own session. User, socket and start time are unchanged, and the
    // final 1 says that no end time was set.
    EXPECT_EQ(row(4097), "5,12,0,2026-01-02 03:04:05,1");
}

}  // namespace
