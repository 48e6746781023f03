// Stored password form, the logged-in user's details, the installation
// password and the vault table.
#include <cstring>
#include <vector>

#include "Cerror.h"

#include "usersTestFixture.h"

namespace {

// Two users share one password, so equal stored values would mean a repeated IV. The length of 33
// is 1 format byte, a 16-byte IV and one 16-byte block.
TEST_F(UsersTest, EveryStoredFormHasItsOwnIvAndNeverTheClearText)
{
    addUser(10, "anna", "Secret1!");
    addUser(11, "bert", "Secret1!");
    EXPECT_NE(scalar("select hex(user_password) from user where user_id=10"),
              scalar("select hex(user_password) from user where user_id=11"));
    // Format byte, IV, and the 9 bytes of the password and its NUL in one block.
    EXPECT_EQ(number("select length(user_password) from user where user_id=10"), 33);
    EXPECT_EQ(number("select count(*) from user where user_id=10 and user_password like '%Secret1!%'"), 0);
    mysqlpp::Query q = raw_.query("select user_password from user where user_id in (10, 11)");
    // The length is passed along with the pointer because the stored value is binary and may
    // contain zero bytes.
    for (const mysqlpp::Row& row : q.store()) {
        std::string text;
        EXPECT_TRUE(decryptSecret(common_.secrets, row[0].data(), row[0].length(), text));
        EXPECT_EQ(text, "Secret1!");
    }
}

// The record starts with groups 3 and 7, while the database has the user in 7 and 9. The fill
// merges by id: 3 stays as it was, 7 is overwritten and 9 is added, which makes three.
TEST_F(UsersTest, FilledRecordTakesIdTypePriorityTimeAndGroups)
{
    // Id above 32767: read unsigned.
    addUser(40000, "dora", "pw");
    addGroup(3, "three");
    addGroup(7, "seven-new");
    addGroup(9, "nine");
    joinGroup(40000, 7, 2);
    joinGroup(40000, 9, 1);
    WexlUserDetails details;
    // The name is the lookup key; the id, type and remaining fields are filled from the row it
    // finds.
    details.setUserName("dora");
    GroupData old3{3, "three-old", 4};
    GroupData old7{7, "seven-old", 4};
    details.insertUserGroupData(old3);
    details.insertUserGroupData(old7);

    ASSERT_EQ(db_.FillUserDataOfOneUser(details), 0);
    EXPECT_EQ(details.getUserID(), 40000u);
    EXPECT_EQ(details.getUserType(), 1);  // ENUM index 2
    EXPECT_EQ(details.pttPriority, 7);
    // The server converts the expected time itself, so no time zone is built into the test.
    EXPECT_EQ(static_cast<long>(details.lastModifyTime), number("select unix_timestamp('2024-05-06 07:08:09')"));
    const auto& groups = details.getGroups();
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_STREQ(groups.at(3).groupName, "three-old");
    EXPECT_STREQ(groups.at(7).groupName, "seven-new");
    // Privileges are reported one lower than they are stored: joinGroup was given 2 for group 7
    // and 1 for group 9.
    EXPECT_EQ(groups.at(7).priv, 1);
    EXPECT_EQ(groups.at(9).priv, 0);
}

// With 25 memberships the call still returns 0; the surplus groups are dropped without an error.
TEST_F(UsersTest, AtMostTwentyGroupsAreTaken)
{
    addUser(12, "many", "pw");
    for (unsigned g = 1; g <= 25; ++g) {
        addGroup(g, "g" + std::to_string(g));
        joinGroup(12, g);
    }
    WexlUserDetails details;
    details.setUserName("many");
    ASSERT_EQ(db_.FillUserDataOfOneUser(details), 0);
    EXPECT_EQ(details.getGroups().size(), 20u);
}

struct UnfilledCase {
    const char* name;
    const char* lookup;
    friend void PrintTo(const UnfilledCase& c, std::ostream* os) { *os << c.name; }
};
class UnfilledRecord : public UsersTest, public ::testing::WithParamInterface<UnfilledCase> {};

// A user without groups and an unknown name give the same -32. The id 77, type 3 and group 5 are
// set beforehand, so a partial write before the failure would show.
TEST_P(UnfilledRecord, GivesMinus32AndKeepsTheRecord)
{
    addUser(13, "lonely", "pw");        // no group
    addUser(14, "qu\"o\\te", "pw");     // in a group; only its exact name matches
    addGroup(1, "one");
    joinGroup(14, 1);
    WexlUserDetails details;
    details.setUserData(GetParam().lookup, 77, 3);
    GroupData kept{5, "kept", 0};
    details.insertUserGroupData(kept);
    EXPECT_EQ(db_.FillUserDataOfOneUser(details), -32);
    EXPECT_EQ(details.getUserID(), 77u);
    EXPECT_EQ(details.getUserType(), 3);
    EXPECT_EQ(details.getGroups().size(), 1u);
}

// The lookup qu"o is only the beginning of a stored name and must not match it. The last case
// would select every user if its quotes ended the string in the query.
INSTANTIATE_TEST_SUITE_P(Users, UnfilledRecord,
                         ::testing::Values(UnfilledCase{"no_groups", "lonely"}, UnfilledCase{"unknown", "nobody"},
                                           UnfilledCase{"quote_prefix", "qu\"o"},
                                           UnfilledCase{"injection", "x\" or \"1\"=\"1"}));

// The stored name is qu"o\te. Without escaping, the quote would end an SQL string and MySQL would
// read \t as a tab, so the lookup would miss the row.
TEST_F(UsersTest, NameWithQuoteAndBackslashMatchesExactly)
{
    addUser(14, "qu\"o\\te", "pw");
    addGroup(1, "one");
    joinGroup(14, 1);
    WexlUserDetails details;
    details.setUserName("qu\"o\\te");
    EXPECT_EQ(db_.FillUserDataOfOneUser(details), 0);
    EXPECT_EQ(details.getUserID(), 14u);
}

// alreadySet gives the user a stored password before the call; result is the expected return
// value.
struct InstallCase {
    const char* name;
    const char* user;
    const char* password;
    bool alreadySet;
    int result;
    friend void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }
};
class InstallationPassword : public UsersTest, public ::testing::WithParamInterface<InstallCase> {};

// On success the new password must appear in both user and user_password, and it must work at
// login. On a refusal neither table may change.
TEST_P(InstallationPassword, SetsOnlyAnUnsetPassword)
{
    exec("insert into user (user_id, user_name, user_password, user_type) values (20, 'chief', '', 1)");
    exec("insert into user_info (user_id) values (20)");
    // Two arbitrary bytes are enough here: the check is whether something is stored, not whether
    // it decrypts.
    if (GetParam().alreadySet) exec("update user set user_password=x'0102' where user_id=20");
    const std::string before = scalar("select hex(user_password) from user where user_id=20");

    EXPECT_EQ(db_.setInstallationPassword(GetParam().user, GetParam().password), GetParam().result);
    const std::string after = scalar("select hex(user_password) from user where user_id=20");
    if (GetParam().result == 0) {
        EXPECT_NE(after, before);
        EXPECT_EQ(number("select count(*) from user_password p join user u on u.user_id=p.user_id and "
                         "u.user_password=p.user_password where u.user_id=20"),
                  1);
        // datediff compares calendar dates, so 0 means the update time was set today.
        EXPECT_EQ(number("select datediff(now(), last_password_update_time) from user where user_id=20"), 0);
        enableLoginCheck();
        // This attempt lacks the last character of the real password. Its rejection shows that the
        // whole password is compared, and one failed attempt must not block the correct login
        // after it.
        EXPECT_EQ(loginResult("chief", "Adm1n!p"), -32);
        EXPECT_EQ(loginResult("chief", GetParam().password), 0);
    } else {
        EXPECT_EQ(after, before);
        EXPECT_EQ(number("select count(*) from user_password"), 0);
    }
}

// Return values: 1 for a password already present, -41 for an unknown user and -70 for a bad
// length. Here 8 characters are accepted, while 3 and 16 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallationPassword,
    ::testing::Values(InstallCase{"unset", "chief", "Adm1n!pw", false, 0},
                      InstallCase{"already_set", "chief", "Adm1n!pw", true, 1},
                      InstallCase{"unknown_user", "nobody", "Adm1n!pw", false, -41},
                      InstallCase{"too_short", "chief", "abc", false, -70},
                      InstallCase{"too_long", "chief", "0123456789abcdef", false, -70}));

// --- vault ---

struct VaultCase {
    const char* name;
    const char* account;
    int type;
    const char* password;
    friend void PrintTo(const VaultCase& c, std::ostream* os) { *os << c.name; }
};
class VaultRoundTrip : public UsersTest, public ::testing::WithParamInterface<VaultCase> {};

// The same account and type are written twice. The second write must replace the first, so the
// table ends with one row.
TEST_P(VaultRoundTrip, ReadingGivesBackWhatWasWritten)
{
    const VaultCase& c = GetParam();
    ASSERT_EQ(db_.SetVaultPassword(c.account, c.type, "to-be-replaced"), 0);
    ASSERT_EQ(db_.SetVaultPassword(c.account, c.type, c.password), 0);
    char out[16];
    // Filling the buffer with 'x' leaves no NUL in it, so the terminator must come from the read.
    // The 15-character case uses all 16 bytes.
    std::memset(out, 'x', sizeof(out));
    db_.GetVaultPassword(c.account, c.type, out);
    EXPECT_STREQ(out, c.password);
    EXPECT_EQ(number("select count(*) from vault"), 1);
    // A random IV and ciphertext may hold a character or two of any text by
    // chance; five never (the stored form has 33 or 49 bytes).
    if (std::strlen(c.password) >= 5) {
        // The quote manipulator escapes the password, which in one case holds quotes and a
        // backslash. The _binary prefix makes instr compare bytes, without character set or case
        // rules.
        mysqlpp::Query clear = raw_.query();
        clear << "select count(*) from vault where instr(user_password, _binary" << mysqlpp::quote
              << std::string(c.password) << ") > 0";
        EXPECT_EQ(static_cast<long>(clear.store()[0][0]), 0) << "the clear text is not stored";
    }
}

INSTANTIATE_TEST_SUITE_P(Accounts, VaultRoundTrip,
                         ::testing::Values(VaultCase{"admin", "wexladmin", 1, "Adm1n"},
                                           VaultCase{"replication_15_chars", "replicuser", 1, "abcdefghijklmno"},
                                           VaultCase{"system_user", "wexl", 2, "p@ss'\"\\w"},
                                           VaultCase{"one_char", "wexl", 2, "z"}));

// expected is the buffer's content after the read. A run of 'x' means the call left the buffer
// alone.
struct VaultMissCase {
    const char* name;
    const char* setup;  // SQL run before the read, may be empty
    size_t bufferSize;
    const char* expected;
    friend void PrintTo(const VaultMissCase& c, std::ostream* os) { *os << c.name; }
};
class VaultRead : public UsersTest, public ::testing::WithParamInterface<VaultMissCase> {};

// The stored password has 16 characters and needs 17 bytes with its NUL. A 16-byte buffer must
// therefore stay untouched rather than receive a shortened password, while 32 bytes are enough.
TEST_P(VaultRead, NeverWritesWhatDoesNotDecryptOrFit)
{
    ASSERT_EQ(db_.SetVaultPassword("wexladmin", 1, "0123456789abcdef"), 0);  // 16 characters
    if (*GetParam().setup) exec(GetParam().setup);
    std::vector<char> out(GetParam().bufferSize, 'x');
    // The terminator keeps the string comparison inside the buffer when nothing is written, which
    // leaves 15 or 31 visible 'x' characters.
    out.back() = '\0';
    db_.GetVaultPassword("wexladmin", 1, out.data(), out.size());
    EXPECT_STREQ(out.data(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, VaultRead,
    ::testing::Values(VaultMissCase{"no_row", "delete from vault", 16, ""},
                      VaultMissCase{"other_type", "update vault set user_type=2", 16, ""},
                      VaultMissCase{"too_long_for_16", "", 16, "xxxxxxxxxxxxxxx"},
                      VaultMissCase{"fits_32", "", 32, "0123456789abcdef"},
                      VaultMissCase{"damaged", "update vault set user_password=x'00112233445566778899aabbccddeeff'", 32,
                                    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}));

// The methods report a lost session differently: FillUserDataOfOneUser and userLogIn throw Cerror,
// SetVaultPassword returns -2, and GetVaultPassword just leaves the buffer as it was.
TEST_F(UsersTest, ClosedSessionFailsCleanly)
{
    db_.closeConnection();
    WexlUserDetails details;
    details.setUserName("anyone");
    try {
        db_.FillUserDataOfOneUser(details);
        ADD_FAILURE() << "no error";
    } catch (const Cerror& e) {
        // 2006 is the MySQL client error for a server connection that has gone away. The explicit
        // try block is there because EXPECT_THROW alone would not check the code.
        EXPECT_EQ(e.getCode(), 2006);
    }
    EXPECT_THROW(db_.userLogIn("anyone"), Cerror);
    char out[16] = "kept";
    db_.GetVaultPassword("wexladmin", 1, out);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(db_.SetVaultPassword("wexladmin", 1, "Adm1n"), -2);
}

}  // namespace
