// The password rules and the password change on the throwaway database.
#include <ostream>

#include "legacySecret.h"
#include "userEditTestFixture.h"

namespace {

// Client kinds as they are passed to UpdateUserPassword. The once-a-day cases also write the
// numbers 3 and 6 into the message header, to show that only the kind passed as an argument
// counts.
constexpr int kConfigTool = 3;
constexpr int kAcp = 6;
constexpr const char* kOld = "Abcd1234";

}  // namespace

// Each test starts with one user, "Changer", whose password is kOld. The tests then move the time
// of the last change, fill the history or send a change, and compare the rows with a snapshot
// taken just before the call.
class PasswordTest : public UserEditTest {
protected:
    void SetUp() override
    {
        UserEditTest::SetUp();
        userId_ = std::to_string(addThroughWriter("Changer", kOld, 2));
        // Two days is past the one-day limit, so a test that is not about that limit can change
        // the password with kConfigTool straight away.
        changedAgo(2 * 86400);
        // Starts the failure counter above zero, so that a change which resets it can be told from
        // one that leaves it alone.
        exec("update user set login_failed_counter=2 where user_id=" + userId_);
    }
    void changedAgo(unsigned seconds)
    {
        exec("update user set last_password_update_time=now() - interval " + std::to_string(seconds) +
             " second where user_id=" + userId_);
    }
    // A change request for "Changer" as a client of the given kind sends it.
    int change(const std::string& password, int kind, unsigned type = 2, uint8_t headerSource = 0)
    {
        // The message is built afresh on each call, so result and time never carry over from an
        // earlier change; tests read them from msg_ afterwards.
        msg_ = userMsg("Changer", password, type, {{kGroupA, 0}});
        msg_.header.msgSrc = headerSource;
        return db_.UpdateUserPassword(newClient_, msg_, kind);
    }
    // Fills the history with the given passwords, oldest first, a day apart;
    // `oldForm`: as an older installation stored them (fixed IV).
    void setHistory(const std::vector<std::string>& passwords, bool oldForm = false)
    {
        exec("delete from user_password where user_id=" + userId_);
        for (size_t i = 0; i < passwords.size(); ++i) {
            const std::string stored = oldForm ? testsecret::oldStoredPassword(passwords[i])
                                               : db_.storedPasswordForm(passwords[i].c_str(), passwords[i].size());
            mysqlpp::Query q = raw_.query();
            // The age is size - i + 2 days: of ten passwords the first is 12 days old and the last
            // 3, so a change made now is the newest entry. The stored form is binary, hence the
            // _binary prefix and the quoting of the value.
            q << "insert into user_password (user_id, user_password, update_time) values (" << userId_
              << ", _binary" << mysqlpp::quote << stored << ", now() - interval " << (passwords.size() - i + 2)
              << " day)";
            q.exec();
        }
    }
    std::string userId_;
    AddModifyUserConfigMsg msg_{};
};

TEST_F(PasswordTest, AChangeStoresThePasswordItsHistoryAndEndsALockOutSeries)
{
    ASSERT_EQ(change("Wxyz9876", kConfigTool), 0);

    EXPECT_EQ(msg_.result, 99);  // left as it was
    EXPECT_NE(msg_.time, 0u);
    // SetUp left the counter at 2 and the change time 48 hours back, so "0,0" needs both columns
    // to have been written.
    EXPECT_EQ(scalar("select concat_ws(',',login_failed_counter,timestampdiff(hour,last_password_update_time,now())) "
                     "from user where user_id=" + userId_),
              "0,0");
    EXPECT_EQ(number("select count(*) from user_password where user_id=" + userId_), 2);
    // Joins on the stored bytes. Each encoding has its own IV, so encoding the password once for
    // the user row and again for the history would give two different values and no match.
    EXPECT_EQ(number("select count(*) from user_password p join user u on u.user_id=p.user_id and "
                     "u.user_password=p.user_password where u.user_id=" + userId_),
              1);
    enableLoginCheck();
    EXPECT_EQ(loginResult("Changer", kOld), -32) << "the old password is refused";
    EXPECT_EQ(loginResult("Changer", "Wxyz9876"), 0);
}

// secondsAgo sets the age of the last change. 86400 is the first age allowed to a kConfigTool
// client; 86390 is refused and leaves ten seconds for the test to run before the day is full.
struct OnceADayCase {
    const char* name;
    int kind;             // as recorded at login
    uint8_t headerSource; // what the sender wrote; never trusted
    unsigned secondsAgo;
    int expected;
    friend void PrintTo(const OnceADayCase& c, std::ostream* os) { *os << c.name; }
};

class PasswordOnceADay : public PasswordTest, public ::testing::WithParamInterface<OnceADayCase> {};

TEST_P(PasswordOnceADay, OnlyAcpClientsMayChangeAgainWithinADay)
{
    const OnceADayCase& c = GetParam();
    changedAgo(c.secondsAgo);
    // Taken after changedAgo, which itself writes to the user row; taken earlier, it would differ
    // even when the change is refused.
    const std::string before = snapshot();

    EXPECT_EQ(change("Wxyz9876", c.kind, 2, c.headerSource), c.expected);

    if (c.expected != 0) {
        EXPECT_EQ(msg_.result, c.expected);
        EXPECT_EQ(snapshot(), before);
    }
    EXPECT_FALSE(inTransaction());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordOnceADay,
    ::testing::Values(OnceADayCase{"toolWithinTheDay", kConfigTool, 0, 86390, -120},
                      OnceADayCase{"toolAfterADay", kConfigTool, 0, 86400, 0},
                      OnceADayCase{"toolClaimingAcpInTheHeader", kConfigTool, 6, 10, -120},
                      OnceADayCase{"acpAtOnce", kAcp, 0, 0, 0},
                      OnceADayCase{"acpAtOnceWhateverTheHeader", kAcp, 3, 10, 0}));

struct SimilarityCase {
    const char* name;
    std::string newPassword;
    std::string oldPassword;
    int expected;
    friend void PrintTo(const SimilarityCase& c, std::ostream* os) { *os << c.name; }
};

class PasswordSimilarity : public ::testing::TestWithParam<SimilarityCase> {};

// Counts the characters of the new password that the old one lacks; fewer than four gives -94.
// "Abcdwxyz" brings w, x, y, z and passes, "Abcd1239" brings only the 9.
TEST_P(PasswordSimilarity, FourCharactersMustBeNew)
{
    CCommonData common;
    SqlFunctiond db(&common);
    const SimilarityCase& c = GetParam();
    EXPECT_EQ(db.isNewPasswodChangeFromLastOne(c.newPassword.c_str(), c.oldPassword.c_str()), c.expected);
}

// "aaaawxy" against "a" is refused because all four a's occur in the old password, leaving three
// new characters; comparing position by position would find six changed. An empty new password
// passes here and is refused by checkUserNameAndPasswdValidity with -70.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordSimilarity,
    ::testing::Values(SimilarityCase{"keepsFourAddsFour", "Abcdwxyz", "Abcd1234", 0},
                      SimilarityCase{"onePositionChanged", "Abcd1239", "Abcd1234", -94},
                      SimilarityCase{"threeCharacters", "xyz", "Abcd1234", -94},
                      SimilarityCase{"repeatsCountAtEachPosition", "aaaawxy", "a", -94},
                      SimilarityCase{"fourAgainstEmpty", "wxyz", "", 0},
                      SimilarityCase{"emptyNew", "", "Abcd1234", 0}));

struct TypeRuleCase {
    const char* name;
    unsigned userType;
    std::string newPassword;
    int expected;
    friend void PrintTo(const TypeRuleCase& c, std::ostream* os) { *os << c.name; }
};

class PasswordTypeRule : public PasswordTest, public ::testing::WithParamInterface<TypeRuleCase> {};

// The stored user is the same in all cases and only the type in the request varies, so the
// exemption follows the request. "xyz" passes with type 3, so no minimum length is applied to it
// either.
TEST_P(PasswordTypeRule, TypesThreeToFiveAreExemptFromTheFourCharacterRule)
{
    const TypeRuleCase& c = GetParam();
    const std::string before = snapshot();
    EXPECT_EQ(change(c.newPassword, kConfigTool, c.userType), c.expected);
    if (c.expected != 0) {
        EXPECT_EQ(snapshot(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PasswordTypeRule,
                         ::testing::Values(TypeRuleCase{"type0Similar", 0, "Abcd1239", -94},
                                           TypeRuleCase{"type0Short", 0, "xyz", -94},
                                           TypeRuleCase{"type2DifferentEnough", 2, "Abcdwxyz", 0},
                                           TypeRuleCase{"type4Similar", 4, "Abcd1239", 0},
                                           TypeRuleCase{"type3Short", 3, "xyz", 0},
                                           TypeRuleCase{"type6Similar", 6, "Abcd1239", -94}));

TEST_F(PasswordTest, AnyOfTheLastTenIsRefused)
{
    const std::vector<std::string> history = {"Hist0000", "Hist1111", "Hist2222", "Hist3333", "Hist4444",
                                              "Hist5555", "Hist6666", "Hist7777", "Hist8888", kOld};
    // Stored now (each with its own IV) or by an older installation (fixed IV).
    for (const bool oldForm : {false, true}) {
        setHistory(history, oldForm);
        const std::string before = snapshot();
        // Tries the oldest, a middle and the newest entry. One snapshot serves all three, since a
        // refused change writes nothing.
        for (const char* reused : {"Hist0000", "Hist5555", kOld}) {
            EXPECT_EQ(change(reused, kConfigTool, 3), -28) << reused;  // type 3: the history alone decides
            EXPECT_EQ(msg_.result, -28);
        }
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(PasswordTest, TheEleventhEntryPushesOutExactlyTheOldest)
{
    setHistory({"Hist0000", "Hist1111", "Hist2222", "Hist3333", "Hist4444", "Hist5555", "Hist6666", "Hist7777",
                "Hist8888", kOld});
    // The two oldest entries share their second: one of them goes, not both.
    exec("update user_password set update_time='2020-01-01 00:00:00' where user_id=" + userId_ +
         " and update_time < now() - interval 10 day");

    ASSERT_EQ(change("Wxyz9876", kConfigTool), 0);

    const std::vector<std::string> after = historyTexts(userId_);
    // Ten entries plus the new one less one removed. Had both entries with the equal time been
    // deleted, nine would be left.
    ASSERT_EQ(after.size(), 10u);
    // Nothing orders two entries of the same second, so either may be the one removed; the other
    // nine are fixed.
    EXPECT_TRUE(after[0] == "Hist0000" || after[0] == "Hist1111") << "one of the two oldest stays: " << after[0];
    EXPECT_EQ(std::vector<std::string>(after.begin() + 1, after.end()),
              (std::vector<std::string>{"Hist2222", "Hist3333", "Hist4444", "Hist5555", "Hist6666", "Hist7777",
                                        "Hist8888", kOld, "Wxyz9876"}));
}

TEST_F(PasswordTest, AnUnknownUserIsRefusedBeforeTheClockIsRead)
{
    msg_ = userMsg("Nobody", "Wxyz9876", 2, {{kGroupA, 0}});
    EXPECT_EQ(db_.UpdateUserPassword(newClient_, msg_, kConfigTool), -41);
    EXPECT_EQ(msg_.result, -41);
    // Still zero, whereas a successful change fills it in.
    EXPECT_EQ(msg_.time, 0u);
}

TEST_F(PasswordTest, AFailureAfterTheHistoryRowUndoesItAndIsReported)
{
    // Makes the update of the user row fail. The history row is written before it, so an unchanged
    // snapshot shows that the insert was rolled back.
    failOn("before update", "user");
    const std::string before = snapshot();

    EXPECT_EQ(change("Wxyz9876", kConfigTool), -2);

    EXPECT_EQ(msg_.result, -2);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(inTransaction());
}

TEST(PasswordValidity, NameFirstThenPassword)
{
    CCommonData common;
    SqlFunctiond db(&common);
    EXPECT_EQ(db.checkUserNameAndPasswdValidity("", ""), -69);
    EXPECT_EQ(db.checkUserNameAndPasswdValidity("a", ""), -70);
    EXPECT_EQ(db.checkUserNameAndPasswdValidity("a", "b"), 0);
}

// Runs the three ways a password is written, insert, change and modify, with tracing on, and
// searches the captured output for the plain texts and the stored forms.
TEST_F(PasswordTest, NoPasswordNorItsStoredFormReachesTheTrace)
{
    for (int i = 20; i <= 29; ++i) printingArray[i] = 1;
    ::testing::internal::CaptureStdout();
    AddModifyUserConfigMsg added = userMsg("Traced", "Secret77", 2, {{kGroupA, 0}});
    db_.insertUserToDB(newClient_, added);
    changedAgo(2 * 86400);
    const int changed = change("Hidden55", kConfigTool);
    AddModifyUserConfigMsg modified = userMsg("Changer", "Masked33", 2, {{kGroupA, 0}}, 0, 0, {}, 5);
    // The change just made set the time to now; moving it back keeps the once-a-day limit out of
    // the modification.
    changedAgo(2 * 86400);
    db_.ModifyUserToDB(newClient_, modified, kConfigTool);
    // The capture ends before the first ASSERT, which would otherwise return from the test with
    // the output still being captured.
    const std::string trace = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(added.result, 0);
    ASSERT_EQ(changed, 0);
    ASSERT_EQ(modified.result, 0);
    // Without this, an empty trace would pass the searches below.
    EXPECT_NE(trace.find("insert into user_password"), std::string::npos) << "the statements were traced";
    for (const char* secret : {"Secret77", "Hidden55", "Masked33"})
        EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
    mysqlpp::Query stored =
        raw_.query("select user_password from user union all select user_password from user_password");
    // Empty stored values are skipped because a search for an empty string succeeds in any text.
    // The length is given explicitly, as a stored form may contain zero bytes.
    for (const mysqlpp::Row& row : stored.store())
        if (row[0].length() > 0)
            EXPECT_EQ(trace.find(std::string(row[0].data(), row[0].length())), std::string::npos) << "a stored form";
}
