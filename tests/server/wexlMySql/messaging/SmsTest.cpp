// SMS senders: authorisation, the command quota within its window, SMS logins
// checked like the login check, and the idle time-out of an SMS login. Times
// are set in the stored rows, relative to the database clock.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "Cerror.h"
#include "legacySecret.h"
#include "userReportsTestFixture.h"

namespace {

const char* const kNumber = "+15550100";
// A second number, whose rows show whether a call made for kNumber keeps to that number.
const char* const kOther = "+15550199";

class SmsTest : public UserReportsTest {
protected:
    // Stores a command as if it had been sent ageSeconds ago, so no test has to wait for a window
    // to pass. A negative age puts the row ahead of the database clock.
    void storeCommand(const std::string& mobile, long ageSeconds)
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into sms_credits (mobile_phone_number, time) values (" << mysqlpp::quote << mobile
          << ", now() - interval " << ageSeconds << " second)";
        q.exec();
    }
    long commandsOf(const std::string& mobile)
    {
        return number("select count(*) from sms_credits where mobile_phone_number='" + mobile + "'");
    }
    // Registers the number directly, without a password check; idleSeconds is how long ago its
    // last action was.
    void storeLogin(const std::string& mobile, unsigned userId, long idleSeconds)
    {
        exec("insert into sms_registration (mobile_phone_number, user_id, last_action_at) values ('" + mobile +
             "'," + std::to_string(userId) + ", now() - interval " + std::to_string(idleSeconds) + " second)");
    }
    // Returns the user id as text, or "<no row>" when the number has no login.
    std::string loginOf(const std::string& mobile)
    {
        return scalar("select user_id from sms_registration where mobile_phone_number='" + mobile + "'");
    }
};

struct SenderCase {
    const char* number;
    int result;
    friend void PrintTo(const SenderCase& c, std::ostream* os) { *os << c.number << " -> " << c.result; }
};

class SmsSender : public SmsTest, public ::testing::WithParamInterface<SenderCase> {};

TEST_P(SmsSender, OnlyListedNumbersMaySend)
{
    exec(std::string("insert into sms_authorized_mobiles values ('") + kNumber + "')");
    EXPECT_EQ(db_.isAuthrizedSMSSender(GetParam().number), GetParam().result);
}

// The number with quotes would turn the condition true for the listed row if it became part of the
// statement, and "%" would match it in a pattern comparison. Both must be compared as plain text
// and refused.
INSTANTIATE_TEST_SUITE_P(Numbers, SmsSender,
                         ::testing::Values(SenderCase{kNumber, 0}, SenderCase{kOther, -1}, SenderCase{"", -1},
                                           SenderCase{"x\" or \"1\"=\"1", -1}, SenderCase{"%", -1}));

struct QuotaCase {
    const char* label;
    unsigned actions;
    unsigned minutes;
    std::vector<long> ages;  // seconds; the number's stored commands
    int result;
    long wait;  // seconds, when refused
    friend void PrintTo(const QuotaCase& c, std::ostream* os) { *os << c.label; }
};

class SmsQuota : public SmsTest, public ::testing::WithParamInterface<QuotaCase> {};

TEST_P(SmsQuota, RefusedOnceTheWindowHoldsTheQuota)
{
    const QuotaCase& c = GetParam();
    // The quota and its window come from common_, so they have to be set before the check is
    // called.
    common_.sms_actions_quota = c.actions;
    common_.sms_minutes_quota = c.minutes;
    for (long age : c.ages) storeCommand(kNumber, age);
    for (int i = 0; i < 12; ++i) storeCommand(kOther, 1);  // another number's commands never count

    // A value that no case expects, so the test notices if the call leaves wait unwritten. An
    // accepted command must set it to 0.
    unsigned short wait = 12345;
    EXPECT_EQ(db_.validateSMSCredits(kNumber, wait), c.result);
    // The two clocks are read a moment apart, so a second's difference is allowed.
    if (c.result == 0) {
        EXPECT_EQ(wait, 0);
    } else {
        EXPECT_NEAR(static_cast<long>(wait), c.wait, 1);
    }
}

// The wait runs from the newest stored command, not the oldest: in ten_of_ten the newest is 10
// seconds old and the window 5 minutes, so 300 - 10 = 290. In three_in_one_minute it is 60 - 30 =
// 30. Ages of 302 and 62 fall just outside their windows, which leaves nine of ten and two of
// three, and the command is accepted. A command one day ahead would give 300 + 86400 = 86700
// seconds, more than the 16 bit wait can hold, so it is capped at 65535.
INSTANTIATE_TEST_SUITE_P(
    Window, SmsQuota,
    ::testing::Values(QuotaCase{"nine_of_ten", 10, 5, std::vector<long>(9, 10), 0, 0},
                      QuotaCase{"ten_of_ten", 10, 5, {200, 100, 60, 50, 40, 30, 20, 15, 12, 10}, -2, 290},
                      QuotaCase{"ten_all_near_the_edge", 10, 5, std::vector<long>(10, 297), -2, 3},
                      QuotaCase{"one_just_outside", 10, 5, {302, 5, 5, 5, 5, 5, 5, 5, 5, 5}, 0, 0},
                      QuotaCase{"three_in_one_minute", 3, 1, {50, 40, 30}, -2, 30},
                      QuotaCase{"three_one_outside", 3, 1, {62, 40, 30}, 0, 0},
                      // A command stored ahead of the clock: the wait is bounded, never wrapped round.
                      QuotaCase{"ahead_of_the_clock", 1, 5, {-86400}, -2, 65535}));

TEST_F(SmsTest, QuotaCheckPurgesOldCommandsOfEveryNumber)
{
    // Nothing sets the quota here, so the initial window applies. At 400 seconds a command is past
    // it and is deleted for both numbers, although the check only asks about kNumber; the one of
    // 10 seconds stays.
    storeCommand(kNumber, 400);
    storeCommand(kOther, 400);
    storeCommand(kOther, 10);
    unsigned short wait = 0;
    ASSERT_EQ(db_.validateSMSCredits(kNumber, wait), 0);
    EXPECT_EQ(commandsOf(kNumber), 0);
    EXPECT_EQ(commandsOf(kOther), 1);
}

TEST_F(SmsTest, FailedQuotaCheckRefusesTheCommand)
{
    db_.closeConnection();
    unsigned short wait = 7;
    // A check that cannot read the table gives the same code as a used-up quota, so a database
    // failure does not let commands through. The wait is set to 0 because no time can be worked
    // out.
    EXPECT_EQ(db_.validateSMSCredits(kNumber, wait), -2);
    EXPECT_EQ(wait, 0);
}

TEST_F(SmsTest, AcceptedCommandIsCountedAndTheEleventhRefused)
{
    unsigned short wait = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(db_.validateSMSCredits(kNumber, wait), 0) << "command " << i + 1;
        // The check itself stores nothing. An accepted command only counts once this second call
        // has recorded it, so a caller that left it out would never reach the quota.
        db_.updateUserSMSCredits(kNumber);
    }
    EXPECT_EQ(commandsOf(kNumber), 10);
    EXPECT_EQ(db_.validateSMSCredits(kNumber, wait), -2);
    // The newest command was stored a moment ago, so nearly the whole window of 300 seconds is
    // left.
    EXPECT_NEAR(static_cast<long>(wait), 300, 1);
}

struct LoginCase {
    const char* label;
    const char* user;
    const char* password;
    int result;
    friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.label; }
};

class SmsLogin : public SmsTest, public ::testing::WithParamInterface<LoginCase> {
protected:
    void SetUp() override
    {
        SmsTest::SetUp();
        addUser(60, "erik", "Right-pw1");
        addUser(61, "frida", "Other-pw2");
        addUser(62, "unset", "x");
        exec("update user set user_password='' where user_id=62");
        // A password stored by an older installation (fixed IV, built-in key).
        addUser(63, "olde", "x");
        mysqlpp::Query q = raw_.query();
        // The stored form is raw bytes. _binary keeps the server from treating them as text in the
        // connection's character set, and the quoting escapes bytes that would end the literal.
        q << "update user set user_password=_binary" << mysqlpp::quote << testsecret::oldStoredPassword("Old-pw3")
          << " where user_id=63";
        q.exec();
        storeLogin(kNumber, 61, 10);  // an earlier SMS login of the number
    }
};

TEST_P(SmsLogin, StoredPasswordDecidesAndAFailureKeepsTheEarlierLogin)
{
    const LoginCase& c = GetParam();
    EXPECT_EQ(db_.smsUserLogin(c.user, c.password, kNumber), c.result);
    // Success must put the id of the user who logged in on the number; a failure must leave user
    // 61 there.
    EXPECT_EQ(loginOf(kNumber), c.result == 0 ? scalar(std::string("select user_id from user where user_name='") +
                                                       c.user + "'")
                                              : "61");
    // A login replaces the row of its number and does not add a second one.
    EXPECT_EQ(number("select count(*) from sms_registration"), 1);
    // A wrong password leaves the failed-login counters of the user table alone here.
    EXPECT_EQ(number("select sum(login_failed_counter) from user"), 0);
}

// An unknown user and a wrong password give the same code, -41. The two old_form cases show that a
// password in the older stored form is still compared properly: the right one is accepted and a
// near miss is not.
INSTANTIATE_TEST_SUITE_P(Passwords, SmsLogin,
                         ::testing::Values(LoginCase{"right", "erik", "Right-pw1", 0},
                                           LoginCase{"wrong", "erik", "Right-pw2", -41},
                                           LoginCase{"other_users_password", "erik", "Other-pw2", -41},
                                           LoginCase{"unknown_user", "nobody", "Right-pw1", -41},
                                           LoginCase{"unset_password", "unset", "", -41},
                                           LoginCase{"quote_in_password", "erik", "' or '1'='1", -41},
                                           LoginCase{"old_form_right", "olde", "Old-pw3", 0},
                                           LoginCase{"old_form_wrong", "olde", "Old-pw4", -41}));

// The lock-out is the caller's: its question is asked with the user's id
// before the password is compared, and a locked user registers nothing.
TEST_F(SmsTest, TheLockQuestionComesBeforeThePassword)
{
    addUser(70, "gina", "Right-pw1");
    unsigned short known = 0;
    std::vector<unsigned short> asked;
    // Records every id it is asked about, so the test can check when the question is put and for
    // whom.
    auto locked = [&asked](unsigned short id) {
        asked.push_back(id);
        return true;
    };
    // The password is right, so -17 can only come from the lock question. The user's id is handed
    // back even though the login is refused.
    EXPECT_EQ(db_.smsUserLogin("gina", "Right-pw1", kNumber, locked, &known), -17);
    EXPECT_EQ(known, 70);
    EXPECT_EQ(loginOf(kNumber), "<no row>");
    // With no such user there is no id to ask about: the lock question is skipped, which is why
    // asked ends up with the single entry 70, and known goes back to 0.
    EXPECT_EQ(db_.smsUserLogin("nobody", "Right-pw1", kNumber, locked, &known), -41);
    EXPECT_EQ(known, 0);
    EXPECT_EQ(asked, (std::vector<unsigned short>{70}));
    // An empty function means that no lock question is asked, so the wrong password decides; known
    // still names the user.
    EXPECT_EQ(db_.smsUserLogin("gina", "wrong", kNumber, {}, &known), -41);
    EXPECT_EQ(known, 70);
    EXPECT_EQ(db_.smsUserLogin("gina", "Right-pw1", kNumber, [](unsigned short) { return false; }), 0);
    EXPECT_EQ(loginOf(kNumber), "70");
}

TEST_F(SmsTest, NewLoginReplacesTheNumbersLoginWhoeverItWasFor)
{
    addUser(71, "hans", "Hans-pw1");
    addUser(72, "ida", "Ida-pw1");
    ASSERT_EQ(db_.smsUserLogin("hans", "Hans-pw1", kNumber), 0);
    ASSERT_EQ(db_.smsUserLogin("ida", "Ida-pw1", kOther), 0);
    // This takes the number over from user 71. User 72 then has a login on both numbers, since a
    // login is tied to the number and not limited to one for each user.
    ASSERT_EQ(db_.smsUserLogin("ida", "Ida-pw1", kNumber), 0);
    EXPECT_EQ(loginOf(kNumber), "72");
    EXPECT_EQ(loginOf(kOther), "72");
    EXPECT_EQ(number("select count(*) from sms_registration"), 2);
}

struct IdleCase {
    const char* label;
    unsigned minutes;
    long idle;  // seconds since the last action
    int result;
    friend void PrintTo(const IdleCase& c, std::ostream* os) { *os << c.label; }
};

class SmsIdle : public SmsTest, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(SmsIdle, LoginLivesForTheWindowAfterTheLastAction)
{
    const IdleCase& c = GetParam();
    common_.sms_minutes_quota = c.minutes;
    addUser(80, "a-rather-long-name", "pw1");
    storeLogin(kNumber, 80, c.idle);
    // Idle for far longer than any window used here. Unlike the quota check, which purges old
    // commands of other numbers too, this check must not remove it.
    storeLogin(kOther, 80, 1000000);

    unsigned short userId = 0;
    // The buffer is too small for the user's name and is filled with 'x', so a copy that did not
    // end the text within the buffer would show. Seven characters and the NUL fit: "a-rathe".
    char name[8];
    std::memset(name, 'x', sizeof(name));
    EXPECT_EQ(db_.checkSMSRegistration(kNumber, userId, name, sizeof(name)), c.result);
    if (c.result == 0) {
        EXPECT_EQ(userId, 80);
        EXPECT_STREQ(name, "a-rathe");
        // The accepted command restarts the idle time-out.
        EXPECT_LE(number(std::string("select timestampdiff(second, last_action_at, now()) from sms_registration "
                                     "where mobile_phone_number='") + kNumber + "'"),
                  1);
    } else {
        // A login that has timed out yields no user id, and its row is deleted, so the number has
        // to log in again.
        EXPECT_EQ(userId, 0);
        EXPECT_EQ(loginOf(kNumber), "<no row>");
    }
    EXPECT_EQ(loginOf(kOther), "80");  // another number's login is left alone
}

// The window is in minutes and the idle time in seconds: 5 minutes are 300 seconds, 1 minute is
// 60. The edge cases stay two seconds off, so the moment between storing the row and checking it
// cannot tip the result.
INSTANTIATE_TEST_SUITE_P(Edges, SmsIdle,
                         ::testing::Values(IdleCase{"fresh", 5, 0, 0}, IdleCase{"just_inside", 5, 298, 0},
                                           IdleCase{"just_outside", 5, 302, -4},
                                           IdleCase{"one_minute_inside", 1, 58, 0},
                                           IdleCase{"one_minute_outside", 1, 62, -4}));

TEST_F(SmsTest, NumberWithoutLoginIsRefused)
{
    unsigned short userId = 0;
    char name[16] = {};
    // A number that never logged in gets the same code as one whose login has timed out.
    EXPECT_EQ(db_.checkSMSRegistration(kNumber, userId, name, sizeof(name)), -4);
}

}  // namespace
