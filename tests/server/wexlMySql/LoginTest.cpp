// The login check against the real database: password, lock-out, password
// age, console lock-out settings, the login mark and the gateway access check.
// Stored times are set in the rows; nothing waits.
#include <cstring>

#include "legacySecret.h"
#include "usersTestFixture.h"

namespace {

// Logs users in through verifyUserInfo on a real database and checks the return code, the filled
// record and the columns the call changed. A test first writes its user rows, often sets the
// failure series to a chosen state, then calls login() and reads the row back with SQL. In these
// tests 0 means accepted, -32 refused and -17 locked. SetUp turns the login check on and creates
// group 1, which the users then join, since a user without a group is refused. The parameterised
// classes reuse this fixture to run one test body over a table of cases.
class LoginTest : public UsersTest {
protected:
    void SetUp() override
    {
        UsersTest::SetUp();
        enableLoginCheck();
        addGroup(1, "dispatch");
    }
    void TearDown() override
    {
        // The global setting outlives the test that changed it, so it is put back here, which also
        // runs after a failed assertion.
        exec("set global read_only=0");
        UsersTest::TearDown();
    }
    // `card`: the console the login names; with `cardCounts` the caller
    // vouches that the login comes from that card, so its settings count.
    int login(const std::string& name, const std::string& password, bool checkOnly = false, unsigned short card = 0,
              bool cardCounts = true)
    {
        sUserLoginMsg_Ver2Sub0 m = loginMsg(name, password, card);
        // A fresh record for every attempt, so that nothing from an earlier login can satisfy a
        // later check.
        details_ = WexlUserDetails();
        // The card is named in the message in either case; the last argument is 0 when the caller
        // does not vouch for it, and then that console's settings have no say.
        const int result = db_.verifyUserInfo(m, details_, checkOnly, cardCounts ? card : 0);
        days_ = m.daysToPasswordExpiry;
        return result;
    }
    // `failedAt` is pasted in as an SQL expression, so "now() - interval 10 second" is worked out
    // by the database clock. A literal time must bring its own quotes.
    void setSeries(unsigned user, unsigned counter, const std::string& failedAt)
    {
        exec("update user set login_failed_counter=" + std::to_string(counter) +
             ", last_login_failed_time=" + failedAt + " where user_id=" + std::to_string(user));
    }
    long counter(unsigned user)
    {
        return number("select login_failed_counter from user where user_id=" + std::to_string(user));
    }
    // Seconds between the database clock and the recorded failure time.
    long failureAge(unsigned user)
    {
        return number("select timestampdiff(second, last_login_failed_time, now()) from user where user_id=" +
                      std::to_string(user));
    }
    WexlUserDetails details_;
    int days_ = -1;
};

TEST_F(LoginTest, RightPasswordLogsInAndFillsTheRecord)
{
    // The row has a hyphen where the login has a space, and the two must still find the same user.
    addUser(40001, "Jo-Smith", "Right1!", true, 40000, 33000);
    joinGroup(40001, 1, 3);
    // Two failures stay below the limit of three, so the login goes through and the reset of the
    // counter to 0 can be seen.
    setSeries(40001, 2, "now() - interval 10 second");
    ASSERT_EQ(login("Jo Smith", "Right1!"), 0);
    EXPECT_EQ(details_.getUserName(), "Jo Smith");  // the name as the client gave it
    EXPECT_EQ(ntohs(details_.psapId), 40000);
    EXPECT_EQ(ntohs(details_.organizationId), 33000);
    EXPECT_EQ(counter(40001), 0);
    EXPECT_EQ(number("select status from user where user_id=40001"), 1);
    // Five seconds leave room for the time between the login's write and this query.
    EXPECT_LE(number("select timestampdiff(second, last_login, now()) from user where user_id=40001"), 5);
}

struct AgeCase {
    const char* changed;  // SQL value of last_password_update_time
    int days;
    // GoogleTest finds this by the argument's type and uses it to show the case in its messages,
    // in place of a dump of the bytes.
    friend void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.changed << " -> " << c.days; }
};
// LoginTest is a test fixture already, so the class adds just the parameter interface;
// TestWithParam would bring in a second Test base.
class PasswordAge : public LoginTest, public ::testing::WithParamInterface<AgeCase> {};

// The count is 60 minus the days since the change, and stops at 0: 58 days ago gives 2, 61 days
// ago gives 0 and not -1. A zero date gives 0 as well. The login succeeds even at 0, so the count
// informs the client and does not refuse the user.
TEST_P(PasswordAge, DaysByteCountsToSixtyDaysAfterTheChange)
{
    addUser(30, "ageing", "Right1!");
    joinGroup(30, 1);
    exec(std::string("update user set last_password_update_time=") + GetParam().changed + " where user_id=30");
    ASSERT_EQ(login("ageing", "Right1!"), 0);
    EXPECT_EQ(days_, GetParam().days);
}

INSTANTIATE_TEST_SUITE_P(Ages, PasswordAge,
                         ::testing::Values(AgeCase{"now()", 60}, AgeCase{"now() - interval 58 day", 2},
                                           AgeCase{"now() - interval 60 day", 0},
                                           AgeCase{"now() - interval 61 day", 0},
                                           AgeCase{"'0000-00-00 00:00:00'", 0}));

struct FailureCase {
    const char* name;
    unsigned counterBefore;
    const char* failedAt;  // SQL value of last_login_failed_time
    long counterAfter;
    // True where the failure must write the current time, false where the stored time must stay as
    // it was.
    bool timeMoved;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};
class WrongPassword : public LoginTest, public ::testing::WithParamInterface<FailureCase> {};

// The time is written by the failure that starts a series and by the one that reaches the limit,
// so the lock runs from the latter. A failure in between raises the counter alone: 1 becomes 2 and
// the time stays. Once the recorded time is over an hour old, a new series starts: counter 2 at
// 3601 seconds becomes 1, not 3.
TEST_P(WrongPassword, CountsTheSeries)
{
    addUser(31, "miss", "Right1!");
    joinGroup(31, 1);
    setSeries(31, GetParam().counterBefore, GetParam().failedAt);
    // Kept as the stored text, because an age would grow while the test runs and could not prove
    // that the time was untouched.
    const std::string before = scalar("select last_login_failed_time from user where user_id=31");
    EXPECT_EQ(login("miss", "Wrong1!"), -32);
    EXPECT_EQ(counter(31), GetParam().counterAfter);
    if (GetParam().timeMoved)
        EXPECT_LE(failureAge(31), 5);
    else
        EXPECT_EQ(scalar("select last_login_failed_time from user where user_id=31"), before);
    EXPECT_EQ(number("select status from user where user_id=31"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Series, WrongPassword,
    ::testing::Values(FailureCase{"first_ever", 0, "'0000-00-00 00:00:00'", 1, true},
                      FailureCase{"second_within_the_hour", 1, "now() - interval 100 second", 2, false},
                      FailureCase{"third_reaches_the_limit", 2, "now() - interval 100 second", 3, true},
                      FailureCase{"after_the_hour_starts_again", 2, "now() - interval 3601 second", 1, true}));

TEST_F(LoginTest, ThreeWrongPasswordsLockForFiveMinutes)
{
    addUser(32, "locky", "Right1!");
    joinGroup(32, 1);
    // The third failure still answers -32; the lock shows from the next attempt on.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login("locky", "Wrong1!"), -32);
    EXPECT_EQ(counter(32), 3);
    // Even the right password gets -17 during the lock, and the refused attempt is not counted, so
    // the counter stays at 3.
    EXPECT_EQ(login("locky", "Right1!"), -17);
    EXPECT_EQ(counter(32), 3);
    EXPECT_EQ(number("select status from user where user_id=32"), 2);
    // The lock runs out 300 seconds after the recorded failure.
    setSeries(32, 3, "now() - interval 290 second");
    EXPECT_EQ(login("locky", "Right1!"), -17);
    // Ten seconds either side of 300 keep both checks clear of the time the queries take.
    setSeries(32, 3, "now() - interval 310 second");
    EXPECT_EQ(login("locky", "Right1!"), 0);
    EXPECT_EQ(counter(32), 0);
}

struct ConsoleCase {
    const char* name;
    bool withSettings;  // the console's configuration has lock-out settings
    int attempts;       // its login_attempts_number
    // Minutes, while the default lock is in seconds: 2 means 120 s and loses to 300 s, 10 means
    // 600 s and wins.
    int minutes;        // its error_lock_timeout
    // When false, login() passes card 0 to the check although the message still names the console.
    bool cardCounts;    // the login comes from the console's own connection
    unsigned counterBefore;
    int secondsAgo;
    int result;
    friend void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }
};
class ConsoleLockout : public LoginTest, public ::testing::WithParamInterface<ConsoleCase> {};

// The rule is the strictest of the defaults (3 attempts, 300 s) and the
// console's: fewer attempts, longer lock; 0 or less is no rule.
TEST_P(ConsoleLockout, TakesTheStrictestOfTheDefaultsAndTheConsole)
{
    const ConsoleCase& c = GetParam();
    addUser(33, "console", "Right1!");
    joinGroup(33, 1);
    // The settings hang on the configuration id, so this row is what leads from card 45000 to
    // configuration 12. It is there even in the cases without settings, which then fall back to
    // the defaults.
    exec("insert into vozo_conf_version_per_client (card_id, vozo_conf_id) values (45000, 12)");
    if (c.withSettings)
        exec("insert into vozo_conf_login_data (vozo_conf_id, login_attempts_number, error_lock_timeout) values "
             "(12, " + std::to_string(c.attempts) + ", " + std::to_string(c.minutes) + ")");
    setSeries(33, c.counterBefore, "now() - interval " + std::to_string(c.secondsAgo) + " second");
    // The password is right in all cases, so a refusal with -17 comes from the lock-out rule.
    EXPECT_EQ(login("console", "Right1!", false, 45000, c.cardCounts), c.result);
}

// Limit and lock time are chosen separately. With 5 attempts and 2 minutes the rule stays 3 and
// 300 s, so a failure 130 s ago still locks. With 2 attempts and 10 minutes it becomes 2 and 600
// s, so counter 2 locks at 590 s and is free at 610 s; from another card the same counter 2 is
// under the default 3 and passes.
INSTANTIATE_TEST_SUITE_P(
    Settings, ConsoleLockout,
    ::testing::Values(ConsoleCase{"defaults_lock_at_3", false, 0, 0, true, 3, 200, -17},
                      ConsoleCase{"defaults_free_after_300s", false, 0, 0, true, 3, 310, 0},
                      ConsoleCase{"five_attempts_do_not_loosen_3", true, 5, 2, true, 3, 10, -17},
                      ConsoleCase{"five_attempts_lock_at_5", true, 5, 2, true, 5, 100, -17},
                      ConsoleCase{"two_minutes_do_not_shorten_300s", true, 5, 2, true, 5, 130, -17},
                      ConsoleCase{"free_after_300s_despite_two_minutes", true, 5, 2, true, 5, 310, 0},
                      ConsoleCase{"no_lock_time_is_no_rule", true, 100, 0, true, 3, 10, -17},
                      ConsoleCase{"negative_values_are_no_rule", true, -1, -5, true, 3, 200, -17},
                      ConsoleCase{"negative_values_keep_2_free", true, -1, -5, true, 2, 10, 0},
                      ConsoleCase{"two_attempts_lock_at_2", true, 2, 10, true, 2, 10, -17},
                      ConsoleCase{"ten_minutes_lock_past_300s", true, 2, 10, true, 2, 590, -17},
                      ConsoleCase{"ten_minutes_free_after_600s", true, 2, 10, true, 2, 610, 0},
                      ConsoleCase{"one_attempt_free", true, 2, 10, true, 1, 10, 0},
                      ConsoleCase{"another_cards_login_keeps_2_free", true, 2, 10, false, 2, 10, 0},
                      ConsoleCase{"another_cards_login_free_after_300s", true, 2, 10, false, 3, 310, 0}));

TEST_F(LoginTest, UnknownUserChangesNothing)
{
    // Gives the sum below a row to add up, as SQL returns NULL for a sum over no rows.
    addUser(34, "known", "Right1!");
    EXPECT_EQ(login("unknown", "Right1!"), -32);
    EXPECT_EQ(number("select sum(login_failed_counter) from user"), 0);
}

// The password is right, yet the answer is -32 and the failure is counted, because the user row
// itself exists.
TEST_F(LoginTest, UserWithoutInfoRowNeverMatchesAndIsCounted)
{
    addUser(35, "noinfo", "Right1!", false);
    joinGroup(35, 1);
    EXPECT_EQ(login("noinfo", "Right1!"), -32);
    EXPECT_EQ(counter(35), 1);
}

// Both passwords' stored forms begin with a zero byte, and the second byte of
// pw69's is zero: a form cut at its first zero byte would be empty (or one
// byte) and match the others. Forms computed apart from this code.
struct ZeroByteCase {
    const char* name;
    const char* storedHex;
    const char* password;
    int result;
    friend void PrintTo(const ZeroByteCase& c, std::ostream* os) { *os << c.name; }
};
class ZeroByteForm : public LoginTest, public ::testing::WithParamInterface<ZeroByteCase> {};

TEST_P(ZeroByteForm, WholeCiphertextIsCompared)
{
    // Written as a hex literal so that the zero bytes reach the column unchanged; an empty string
    // gives an empty column.
    exec(std::string("insert into user (user_id, user_name, user_password, user_type, last_password_update_time) "
                     "values (36, 'zero', x'") +
         GetParam().storedHex + "', 2, now())");
    // Without this row no password would match, and the cases that expect 0 would fail for the
    // wrong reason.
    exec("insert into user_info (user_id) values (36)");
    joinGroup(36, 1);
    EXPECT_EQ(login("zero", GetParam().password), GetParam().result);
}

// Each non-empty form is tried with its own password and with another one, so a check that accepts
// or refuses everything fails. In the last case nothing is stored, and an empty login must not
// count as equal to it.
INSTANTIATE_TEST_SUITE_P(
    Forms, ZeroByteForm,
    ::testing::Values(ZeroByteCase{"leading_zero_right", "00db5f78c45394c4a936d4bbaf186e44", "pw501", 0},
                      ZeroByteCase{"leading_zero_other_password", "00db5f78c45394c4a936d4bbaf186e44", "pw656", -32},
                      ZeroByteCase{"second_byte_zero_right", "7b004eb97e4f9ba39525c1b923de4874", "pw69", 0},
                      ZeroByteCase{"second_byte_zero_other", "7b004eb97e4f9ba39525c1b923de4874", "pw501", -32},
                      ZeroByteCase{"unset_password_empty_login", "", "", -32}));

// A password stored by an older installation (fixed IV, the built-in key or
// this installation's material) logs in and is then stored in the new form;
// a wrong password leaves it as it was.
TEST_F(LoginTest, AnOldFormPasswordLogsInAndIsStoredAgainInTheNewForm)
{
    for (const char* material : {kBuiltInKeyMaterial, testdb::kKeyMaterial}) {
        // The first pass leaves the password in the new form, so the second key material needs a
        // new row.
        exec("delete from user where user_id=39");
        addUser(39, "legacy", "Right1!");
        joinGroup(39, 1);
        // The old form is raw bytes: `quote` escapes the item that follows it, and _binary keeps
        // the server from reading it as text in a character set.
        mysqlpp::Query q = raw_.query();
        q << "update user set user_password=_binary" << mysqlpp::quote
          << testsecret::oldStoredPassword("Right1!", material) << " where user_id=39";
        q.exec();
        const std::string old = scalar("select hex(user_password) from user where user_id=39");

        // The wrong password has to come first, while the old form is still there to be compared.
        EXPECT_EQ(login("legacy", "Wrong1!"), -32);
        EXPECT_EQ(scalar("select hex(user_password) from user where user_id=39"), old);

        EXPECT_EQ(login("legacy", "Right1!"), 0);
        EXPECT_EQ(number("select length(user_password) from user where user_id=39"), 33) << "the new form";
        // This login is checked against the new form, which shows that the rewritten value still
        // stands for the same password.
        EXPECT_EQ(login("legacy", "Right1!"), 0);
        EXPECT_EQ(login("legacy", "Wrong1!"), -32);
    }
}

TEST_F(LoginTest, CheckOnlyDoesNotMarkTheLogin)
{
    addUser(37, "probe", "Right1!");
    addUser(38, "groupless", "Right1!");
    joinGroup(37, 1);
    // One earlier failure makes visible that a check-only login still resets the counter, although
    // it leaves status and last_login alone.
    setSeries(37, 1, "now()");
    EXPECT_EQ(login("probe", "Right1!", true), 0);
    EXPECT_EQ(counter(37), 0);
    EXPECT_EQ(number("select status from user where user_id=37"), 2);
    EXPECT_EQ(scalar("select last_login from user where user_id=37"), "0000-00-00 00:00:00");
    EXPECT_EQ(details_.getUserID(), 37u);
    // A right password is not enough in check-only mode either: this user is in no group.
    EXPECT_EQ(login("groupless", "Right1!", true), -32);
}

TEST_F(LoginTest, ReadOnlyDatabaseStillCountsFailuresButDoesNotMarkLogins)
{
    addUser(39, "standby", "Right1!");
    joinGroup(39, 1);
    // From here the failure counter must still go from 0 to 1 and back, so the lock-out keeps
    // working on a read-only server, while the status stays at 2.
    exec("set global read_only=1");
    EXPECT_EQ(login("standby", "Wrong1!"), -32);
    EXPECT_EQ(counter(39), 1);
    EXPECT_EQ(login("standby", "Right1!"), 0);
    EXPECT_EQ(counter(39), 0);
    // The call reports success even though it marks nothing.
    EXPECT_EQ(db_.userLogIn("standby"), 0);
    EXPECT_EQ(number("select status from user where user_id=39"), 2);
}

TEST_F(LoginTest, InstallationPasswordOpensTheLogin)
{
    // The account starts with an empty password, which an empty login does not open; it becomes
    // usable once setInstallationPassword has stored one.
    exec("insert into user (user_id, user_name, user_password, user_type) values (40, 'chief', '', 1)");
    exec("insert into user_info (user_id) values (40)");
    joinGroup(40, 1);
    EXPECT_EQ(login("chief", ""), -32);
    ASSERT_EQ(db_.setInstallationPassword("chief", "Adm1n!pw"), 0);
    EXPECT_EQ(login("chief", "Adm1n!pw"), 0);
    // The row holds user_type 1 and the record reports 0, so the two values must not be compared
    // directly.
    EXPECT_EQ(details_.getUserType(), 0);  // state administrator
}

struct GatewayCase {
    const char* name;
    unsigned short card;
    const char* resType;
    unsigned resourceGroup;
    int result;
    friend void PrintTo(const GatewayCase& c, std::ostream* os) { *os << c.name; }
};
class GatewayAccess : public LoginTest, public ::testing::WithParamInterface<GatewayCase> {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // Rows left by an interrupted run would collide with the fixed ids inserted below.
        cleanTerritory();
        exec("insert into organization (org_id, org_name) values (901, 'gw-org')");
        // Parents go in first, since county, psap and card rows each name the id of a row above
        // them.
        exec("insert into region (region_id, region_name, state_id) values (901, 'gw-region', 1)");
        exec("insert into county (county_id, county_name, region_id) values (901, 'gw-county', 901)");
        exec("insert into psap (psap_id, psap_name, county_id) values (901, 'gw-psap', 901)");
        exec("insert into wexl_card (card_id, psap_id, organization_id) values (40100, 901, 901), (40200, 901, 901)");
    }
    void TearDown() override
    {
        // Resources name a card, so they go before the cards do.
        clear({"res_groups", "res_element"});
        cleanTerritory();
        LoginTest::TearDown();
    }
    void cleanTerritory()
    {
        // Removal runs from the card upwards, the reverse of the inserts.
        exec("delete from wexl_card where card_id in (40100, 40200)");
        exec("delete from psap where psap_id=901");
        exec("delete from county where county_id=901");
        exec("delete from region where region_id=901");
        exec("delete from organization where org_id=901");
    }
};

// Access needs three things at once: the resource is on the card asked about, its type is WS_GU,
// and its group is one the user belongs to. The user is in group 1 only, so a resource in group 2
// gives -84.
TEST_P(GatewayAccess, NeedsAWorkstationResourceOfTheCardInAUsersGroup)
{
    addUser(41, "da-user", "Right1!");
    joinGroup(41, 1);
    addGroup(2, "other");
    exec(std::string("insert into res_element (res_id, res_name, res_type, card_id) values (500, 'ws', '") +
         GetParam().resType + "', 40100)");
    exec("insert into res_groups (resource_id, last_modify, group_id) values (500, now(), " +
         std::to_string(GetParam().resourceGroup) + ")");
    EXPECT_EQ(db_.checkUserGUPriv(htons(GetParam().card), "da-user"), GetParam().result);
}

// Every refused case differs from the accepted first one in a single value, so each condition is
// tested by itself.
INSTANTIATE_TEST_SUITE_P(Cards, GatewayAccess,
                         ::testing::Values(GatewayCase{"ws_gu_shared_group", 40100, "WS_GU", 1, 0},
                                           GatewayCase{"radio_resource_only", 40100, "R_GU", 1, -84},
                                           GatewayCase{"group_not_the_users", 40100, "WS_GU", 2, -84},
                                           GatewayCase{"other_card", 40200, "WS_GU", 1, -84}));

}  // namespace
