// The login check against the real database: password, the lock question
// asked before it, password age, the console's lock-out rule, the login mark
// and the gateway access check. Stored times are set in the rows; nothing waits.
#include <cstring>

#include "legacySecret.h"
#include "usersTestFixture.h"

namespace {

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
        exec("set global read_only=0");
        UsersTest::TearDown();
    }
    // `locked`: the lock question, asked with a known user's id.
    int login(const std::string& name, const std::string& password, bool checkOnly = false,
              const SqlFunctiond::LoginLockCheck& locked = {})
    {
        sUserLoginMsg_Ver2Sub0 m = loginMsg(name, password, 0);
        details_ = WexlUserDetails();
        const int result = db_.verifyUserInfo(m, details_, checkOnly, locked, &known_);
        days_ = m.daysToPasswordExpiry;
        return result;
    }
    // The columns a login once wrote on every failure: nothing writes them now.
    std::string failureColumns(unsigned user)
    {
        return scalar("select concat_ws(',',login_failed_counter,last_login_failed_time,status) from user where "
                      "user_id=" + std::to_string(user));
    }
    WexlUserDetails details_;
    int days_ = -1;
    unsigned short known_ = 0;
};

TEST_F(LoginTest, RightPasswordLogsInAndFillsTheRecord)
{
    addUser(40001, "Jo-Smith", "Right1!", true, 40000, 33000);
    joinGroup(40001, 1, 3);
    ASSERT_EQ(login("Jo Smith", "Right1!"), 0);
    EXPECT_EQ(known_, 40001);
    EXPECT_EQ(details_.getUserName(), "Jo Smith");  // the name as the client gave it
    EXPECT_EQ(ntohs(details_.psapId), 40000);
    EXPECT_EQ(ntohs(details_.organizationId), 33000);
    EXPECT_EQ(number("select status from user where user_id=40001"), 1);
    EXPECT_LE(number("select timestampdiff(second, last_login, now()) from user where user_id=40001"), 5);
}

struct AgeCase {
    const char* changed;  // SQL value of last_password_update_time
    int days;
    friend void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.changed << " -> " << c.days; }
};
class PasswordAge : public LoginTest, public ::testing::WithParamInterface<AgeCase> {};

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

// A wrong password is only answered: the lock-out is counted by the caller
// per user and address, so nothing in the user's row moves.
TEST_F(LoginTest, AWrongPasswordNamesTheUserAndWritesNothing)
{
    addUser(31, "miss", "Right1!");
    joinGroup(31, 1);
    exec("update user set login_failed_counter=2, last_login_failed_time='2026-01-02 03:04:05' where user_id=31");
    const std::string before = failureColumns(31);
    EXPECT_EQ(login("miss", "Wrong1!"), -32);
    EXPECT_EQ(known_, 31);
    EXPECT_EQ(failureColumns(31), before);
    EXPECT_EQ(login("nobody-at-all", "Wrong1!"), -32);
    EXPECT_EQ(known_, 0);
}

// The lock question comes after the user is found and before its password
// is compared: a locked user is refused with its right password, and the
// refusal marks nothing; an unknown name never asks it.
TEST_F(LoginTest, TheLockQuestionComesBeforeThePassword)
{
    addUser(32, "locky", "Right1!");
    joinGroup(32, 1);
    std::vector<unsigned short> asked;
    auto lockedNow = [&asked](unsigned short id) {
        asked.push_back(id);
        return true;
    };
    EXPECT_EQ(login("locky", "Right1!", false, lockedNow), -17);
    EXPECT_EQ(login("locky", "Wrong1!", false, lockedNow), -17);
    EXPECT_EQ(number("select status from user where user_id=32"), 2);
    EXPECT_EQ(login("ghost", "Right1!", false, lockedNow), -32);
    EXPECT_EQ(asked, (std::vector<unsigned short>{32, 32}));
    EXPECT_EQ(login("locky", "Right1!", false, [](unsigned short) { return false; }), 0);
}

struct ConsoleCase {
    const char* name;
    bool withSettings;  // the console's configuration has lock-out settings
    int attempts;       // its login_attempts_number
    int minutes;        // its error_lock_timeout
    unsigned short console;  // the console the login may take its rule from (0: none)
    int ruleAttempts;
    int ruleSeconds;
    friend void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }
};
class ConsoleLockout : public LoginTest, public ::testing::WithParamInterface<ConsoleCase> {};

// The rule is the strictest of the defaults (3 attempts, 300 s) and the
// console's: fewer attempts, longer lock; 0 or less is no rule.
TEST_P(ConsoleLockout, TakesTheStrictestOfTheDefaultsAndTheConsole)
{
    const ConsoleCase& c = GetParam();
    exec("insert into vozo_conf_version_per_client (card_id, vozo_conf_id) values (45000, 12)");
    if (c.withSettings)
        exec("insert into vozo_conf_login_data (vozo_conf_id, login_attempts_number, error_lock_timeout) values "
             "(12, " + std::to_string(c.attempts) + ", " + std::to_string(c.minutes) + ")");
    int attempts = 3;
    int seconds = 300;
    db_.loginLockRule(c.console, attempts, seconds);
    EXPECT_EQ(attempts, c.ruleAttempts);
    EXPECT_EQ(seconds, c.ruleSeconds);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ConsoleLockout,
    ::testing::Values(ConsoleCase{"no_settings_keep_the_defaults", false, 0, 0, 45000, 3, 300},
                      ConsoleCase{"five_attempts_two_minutes_do_not_loosen", true, 5, 2, 45000, 3, 300},
                      ConsoleCase{"two_attempts_ten_minutes_tighten", true, 2, 10, 45000, 2, 600},
                      ConsoleCase{"no_lock_time_is_no_rule", true, 100, 0, 45000, 3, 300},
                      ConsoleCase{"negative_values_are_no_rule", true, -1, -5, 45000, 3, 300},
                      ConsoleCase{"one_attempt_tightens_alone", true, 1, 0, 45000, 1, 300},
                      ConsoleCase{"another_card_has_no_settings", true, 2, 10, 45001, 3, 300},
                      ConsoleCase{"no_console_no_rule", true, 2, 10, 0, 3, 300}));

TEST_F(LoginTest, UserWithoutInfoRowNeverMatchesAndIsNamed)
{
    addUser(35, "noinfo", "Right1!", false);
    joinGroup(35, 1);
    EXPECT_EQ(login("noinfo", "Right1!"), -32);
    EXPECT_EQ(known_, 35);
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
    exec(std::string("insert into user (user_id, user_name, user_password, user_type, last_password_update_time) "
                     "values (36, 'zero', x'") +
         GetParam().storedHex + "', 2, now())");
    exec("insert into user_info (user_id) values (36)");
    joinGroup(36, 1);
    EXPECT_EQ(login("zero", GetParam().password), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ZeroByteForm,
    ::testing::Values(ZeroByteCase{"leading_zero_right", "00cd6efb8d2f423133a34acc55ec343e", "pw501", 0},
                      ZeroByteCase{"leading_zero_other_password", "00cd6efb8d2f423133a34acc55ec343e", "pw656", -32},
                      ZeroByteCase{"second_byte_zero_right", "7b004eb97e4f9ba39525c1b923de4874", "pw69", 0},
                      ZeroByteCase{"second_byte_zero_other", "7b004eb97e4f9ba39525c1b923de4874", "pw501", -32},
                      ZeroByteCase{"unset_password_empty_login", "", "", -32}));

// A password stored by an older installation (fixed IV, the built-in key or
// this installation's material) logs in and is then stored in the new form;
// a wrong password leaves it as it was.
TEST_F(LoginTest, AnOldFormPasswordLogsInAndIsStoredAgainInTheNewForm)
{
    for (const char* material : {kBuiltInKeyMaterial, testdb::kKeyMaterial}) {
        exec("delete from user where user_id=39");
        addUser(39, "legacy", "Right1!");
        joinGroup(39, 1);
        mysqlpp::Query q = raw_.query();
        q << "update user set user_password=_binary" << mysqlpp::quote
          << testsecret::oldStoredPassword("Right1!", material) << " where user_id=39";
        q.exec();
        const std::string old = scalar("select hex(user_password) from user where user_id=39");

        EXPECT_EQ(login("legacy", "Wrong1!"), -32);
        EXPECT_EQ(scalar("select hex(user_password) from user where user_id=39"), old);

        EXPECT_EQ(login("legacy", "Right1!"), 0);
        EXPECT_EQ(number("select length(user_password) from user where user_id=39"), 33) << "the new form";
        EXPECT_EQ(login("legacy", "Right1!"), 0);
        EXPECT_EQ(login("legacy", "Wrong1!"), -32);
    }
}

TEST_F(LoginTest, CheckOnlyDoesNotMarkTheLogin)
{
    addUser(37, "probe", "Right1!");
    addUser(38, "groupless", "Right1!");
    joinGroup(37, 1);
    EXPECT_EQ(login("probe", "Right1!", true), 0);
    EXPECT_EQ(number("select status from user where user_id=37"), 2);
    EXPECT_EQ(scalar("select last_login from user where user_id=37"), "0000-00-00 00:00:00");
    EXPECT_EQ(details_.getUserID(), 37u);
    EXPECT_EQ(login("groupless", "Right1!", true), -32);
}

// A standby's database is read-only: a login there is checked, marks
// nothing, and a password in the old form logs in and stays as it is.
TEST_F(LoginTest, AReadOnlyDatabaseChecksLoginsAndWritesNothing)
{
    addUser(39, "standby", "Right1!");
    joinGroup(39, 1);
    addUser(42, "standby-old", "Right1!");
    joinGroup(42, 1);
    mysqlpp::Query q = raw_.query();
    q << "update user set user_password=_binary" << mysqlpp::quote
      << testsecret::oldStoredPassword("Right1!", testdb::kKeyMaterial) << " where user_id=42";
    q.exec();
    const std::string old = scalar("select hex(user_password) from user where user_id=42");
    exec("set global read_only=1");
    const std::string before = failureColumns(39);
    EXPECT_EQ(login("standby", "Wrong1!"), -32);
    EXPECT_EQ(login("standby", "Right1!"), 0);
    EXPECT_EQ(failureColumns(39), before);
    EXPECT_EQ(db_.userLogIn("standby"), 0);
    EXPECT_EQ(login("standby-old", "Right1!"), 0);
    EXPECT_EQ(scalar("select hex(user_password) from user where user_id=42"), old);
}

// The login's statements run on the object's own session: two thousand
// logins, right and wrong, open no connection to the database. The server's
// count is shared with the tests that run beside this one, so the bound is
// far below one per login, not zero.
TEST_F(LoginTest, LoginsOpenNoDatabaseConnection)
{
    addUser(43, "busy", "Right1!");
    joinGroup(43, 1);
    ASSERT_EQ(login("busy", "Right1!", true), 0);
    const std::string connections =
        "select variable_value from information_schema.global_status where variable_name='CONNECTIONS'";
    const long before = number(connections);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(login("busy", "Wrong1!", true), -32);
        ASSERT_EQ(login("busy", "Right1!", true), 0);
    }
    EXPECT_LT(number(connections) - before, 500);
}

TEST_F(LoginTest, InstallationPasswordOpensTheLogin)
{
    exec("insert into user (user_id, user_name, user_password, user_type) values (40, 'chief', '', 1)");
    exec("insert into user_info (user_id) values (40)");
    joinGroup(40, 1);
    EXPECT_EQ(login("chief", ""), -32);
    ASSERT_EQ(db_.setInstallationPassword("chief", "Adm1n!pw"), 0);
    EXPECT_EQ(login("chief", "Adm1n!pw"), 0);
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
        cleanTerritory();
        exec("insert into organization (org_id, org_name) values (901, 'gw-org')");
        exec("insert into region (region_id, region_name, state_id) values (901, 'gw-region', 1)");
        exec("insert into county (county_id, county_name, region_id) values (901, 'gw-county', 901)");
        exec("insert into psap (psap_id, psap_name, county_id) values (901, 'gw-psap', 901)");
        exec("insert into wexl_card (card_id, psap_id, organization_id) values (40100, 901, 901), (40200, 901, 901)");
    }
    void TearDown() override
    {
        clear({"res_groups", "res_element"});
        cleanTerritory();
        LoginTest::TearDown();
    }
    void cleanTerritory()
    {
        exec("delete from wexl_card where card_id in (40100, 40200)");
        exec("delete from psap where psap_id=901");
        exec("delete from county where county_id=901");
        exec("delete from region where region_id=901");
        exec("delete from organization where org_id=901");
    }
};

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

INSTANTIATE_TEST_SUITE_P(Cards, GatewayAccess,
                         ::testing::Values(GatewayCase{"ws_gu_shared_group", 40100, "WS_GU", 1, 0},
                                           GatewayCase{"radio_resource_only", 40100, "R_GU", 1, -84},
                                           GatewayCase{"group_not_the_users", 40100, "WS_GU", 2, -84},
                                           GatewayCase{"other_card", 40200, "WS_GU", 1, -84}));

}  // namespace
