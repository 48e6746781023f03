/*
 * Runs the reset that initializations() does when the server starts: open registrations,
 * connections, conferences and phone calls move from the live tables to their histories, and
 * cards, users, proxies and radios are marked as down. The tests fill the live tables with known
 * rows, call the reset once and compare both sides. Two further tests break it, one in the middle
 * through a missing table and one before its first statement through a lost connection, to fix how
 * much is done in each case. They read the captured output too, since the call reports failures
 * there and not by an exception.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "sqlTestFixture.h"

namespace {

// Holds the live tables and their histories together, so that the counts and the single-row
// selects in the tests see rows of the running test only.
const std::initializer_list<const char*> kResetTables = {
    "omc_registration",     "omc_registration_history", "sms_credits",        "wexl_card_status",
    "user",                 "wexl_sip_proxy_status",    "radio_details",      "soft_phone_connections",
    "soft_phone_connection_hist", "wexl_active_connections", "wexl_connection_history", "wexl_conference",
    "wexl_conference_history", "active_pstn_connection", "pstn_connection_hist"};

class StartupReset : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear(kResetTables);
    }
    void TearDown() override
    {
        // Must come before clear, which names sms_credits. One test renames that table away; after
        // the others "if exists" makes this do nothing.
        exec("rename table if exists sms_credits_away to sms_credits");
        clear(kResetTables);
        SqlTest::TearDown();
    }
    long count(const char* table) { return number(std::string("select count(*) from ") + table); }
    // The second argument is pasted after "from" and may carry a where clause, which should pick a
    // single row. Both times are the database's, so only its own clock counts.
    bool recent(const std::string& column, const std::string& from)
    {
        return number("select abs(timestampdiff(second, " + column + ", now())) from " + from) <= 10;
    }
    void fillLiveTables()
    {
        exec("insert into omc_registration (id, host, da_sub_type, remote_da_ip, app_type, user_id, card_id, "
             "start_time, session_id) values (12, '10.0.0.5', 3, '10.9.9.9', 6, 4, 0, '2026-01-02 03:04:05', 77)");
        exec("insert into sms_credits (mobile_phone_number) values ('5551234')");
        // Cards and users get one row that is up and one that is already down. The second shows
        // that the reset leaves an old disconnect or logout time alone.
        exec("insert into wexl_card_status (card_id, card_status, last_disconnect_time) values "
             "(1, 'Connected', '2020-01-01 00:00:00'), (2, 'Disconnected', '2020-01-01 00:00:00')");
        exec("insert into user (user_name, status, last_logout) values "
             "('online', 1, '2020-01-01 00:00:00'), ('offline', 2, '2020-01-01 00:00:00')");
        exec("insert into wexl_sip_proxy_status (sip_proxy_ip, sip_proxy_status) values ('10.1.1.1', 1)");
        exec("insert into radio_details (res_id, radio_connected_flag) values (5, 0)");
        exec("insert into soft_phone_connections (src_res_id, dest_sip_phone, call_id, line_id, connection_type, "
             "user_id, start_time) values (5, '5550000', 'c-1', 2, 3, 4, '2026-01-02 03:04:05')");
        exec("insert into wexl_active_connections (src_res_id, src_res_logical_index, dest_res_id, "
             "dest_res_logical_index, connection_type, user_id, start_time) values "
             "(5, 1, 6, 2, 3, 4, '2026-01-02 03:04:05')");
        exec("insert into wexl_conference (bridge_id, conf_name, start_time, user_id) values "
             "(9, 'ops', '2026-01-02 03:04:05', 4)");
        // Call-a has no patch (patch id 0), call-b is patched to radio 5 by another user and half
        // an hour after the call began, so the two start times and users can be told apart in the
        // history.
        exec("insert into active_pstn_connection (con_res_id, line_id, sip_phone_num, call_id, radio_patch_id, "
             "radio_logical_index, call_start_time, call_create_user_id, patch_start_time, patch_create_user_id) "
             "values (20, 1, '5551111', 'call-a', 0, 0, '2026-01-02 03:00:00', 4, 0, 0), "
             "(21, 1, '5552222', 'call-b', 5, 1, '2026-01-02 03:00:00', 4, '2026-01-02 03:30:00', 8)");
    }
};

TEST_F(StartupReset, OpenActivityMovesToHistoryAndEverythingIsMarkedDown)
{
    fillLiveTables();
    db_.initializations();

    for (const char* live : {"omc_registration", "sms_credits", "soft_phone_connections", "wexl_active_connections",
                             "wexl_conference", "active_pstn_connection"})
        EXPECT_EQ(count(live), 0) << live;

    EXPECT_EQ(scalar("select concat_ws(',', id, host, da_sub_type, remote_da_ip, app_type, user_id, card_id, "
                     "start_time, session_id) from omc_registration_history"),
              "12,10.0.0.5,3,10.9.9.9,6,4,0,2026-01-02 03:04:05,77");
    EXPECT_TRUE(recent("end_time", "omc_registration_history"));

    // Read as number and as text, because the tests fill this column by name while other code may
    // compare its number.
    EXPECT_EQ(scalar("select card_status+0 from wexl_card_status where card_id = 1"), "2");
    EXPECT_EQ(scalar("select card_status from wexl_card_status where card_id = 1"), "Disconnected");
    EXPECT_TRUE(recent("last_disconnect_time", "wexl_card_status where card_id = 1"));
    EXPECT_EQ(scalar("select last_disconnect_time from wexl_card_status where card_id = 2"), "2020-01-01 00:00:00")
        << "a card already down keeps its time";

    EXPECT_EQ(scalar("select status from user where user_name = 'online'"), "2");
    EXPECT_TRUE(recent("last_logout", "user where user_name = 'online'"));
    EXPECT_EQ(scalar("select last_logout from user where user_name = 'offline'"), "2020-01-01 00:00:00");

    EXPECT_EQ(scalar("select sip_proxy_status from wexl_sip_proxy_status"), "2");
    // The row was filled with 0, so the 1 must come from the reset.
    EXPECT_EQ(scalar("select radio_connected_flag from radio_details"), "1");

    // The live row's user 4 arrives as create_user_id, and destroy_user_id is 0 because no user
    // ended the connection. The start time is carried over unchanged.
    EXPECT_EQ(scalar("select concat_ws(',', src_res_id, dest_sip_phone, call_id, line_id, connection_type+0, "
                     "create_user_id, destroy_user_id, start_time) from soft_phone_connection_hist"),
              "5,5550000,c-1,2,3,4,0,2026-01-02 03:04:05");
    EXPECT_EQ(scalar("select concat_ws(',', src_res_id, src_res_logical_index, dest_res_id, dest_res_logical_index, "
                     "connection_type+0, create_user_id, start_time) from wexl_connection_history"),
              "5,1,6,2,3,4,2026-01-02 03:04:05");
    EXPECT_EQ(scalar("select concat_ws(',', bridge_id, conf_name, create_user_id, start_time, destroy_user_id) "
                     "from wexl_conference_history"),
              "9,ops,4,2026-01-02 03:04:05,0");

    // Every call becomes a type-1 row (a patched one keeps its patch id); a patch also a type-2 row.
    EXPECT_EQ(count("pstn_connection_hist"), 3);
    EXPECT_EQ(scalar("select group_concat(concat_ws(',', con_res_id, line_id, sip_phone_num, call_id, radio_patch_id, "
                     "start_time, create_user_id, destroy_user_id) order by con_res_id separator ' | ') from "
                     "pstn_connection_hist where connection_type = 1"),
              "20,1,5551111,call-a,0,2026-01-02 03:00:00,4,0 | 21,1,5552222,call-b,5,2026-01-02 03:00:00,4,0");
    // The patch row takes the patch's own start 03:30 and user 8, not the call's 03:00 and user 4.
    // With the two call rows this makes the three rows counted above.
    EXPECT_EQ(scalar("select concat_ws(',', con_res_id, radio_patch_id, start_time, create_user_id) "
                     "from pstn_connection_hist where connection_type = 2"),
              "21,5,2026-01-02 03:30:00,8");

    // The value arrives in network byte order. It is compared with the clock of this process,
    // unlike in recent(), so that clock and the database's have to agree within ten seconds.
    const long since = static_cast<long>(ntohl(static_cast<uint32_t>(db_.getStatisticsSince())));
    EXPECT_LE(std::labs(since - static_cast<long>(time(nullptr))), 10L) << "the statistics window starts now";
}

TEST_F(StartupReset, EmptyTablesAreFine)
{
    // Switch 20 has to be on before the call for the begin line to be printed.
    printingArray[20] = 1;
    ::testing::internal::CaptureStdout();
    db_.initializations();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The reload of the switches (empty table) turns switch 20 off before the end line.
    EXPECT_NE(out.find("SqlFunctiond::initializations begin"), std::string::npos);
    // Moving from an empty live table must not leave a blank row in the history.
    for (const char* table : {"omc_registration_history", "pstn_connection_hist", "wexl_connection_history"})
        EXPECT_EQ(count(table), 0) << table;
}

TEST_F(StartupReset, AFailingStatementStopsTheRestButKeepsWhatWasDone)
{
    fillLiveTables();
    // The statement on sms_credits now fails for want of its table. The registrations are handled
    // before it, the cards and connections after it, so the checks below see both sides of the
    // break.
    exec("rename table sms_credits to sms_credits_away");
    set_log_level(1);
    ::testing::internal::CaptureStderr();
    // Returns normally despite the failure; the error line on stderr is the sign of it that is
    // checked here.
    db_.initializations();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The line names what the database refused, not an unknown exception.
    EXPECT_NE(err.find("the database refused a statement: "), std::string::npos) << err;
    EXPECT_NE(err.find("sms_credits"), std::string::npos) << err;
    EXPECT_EQ(err.find("Unknown exception"), std::string::npos) << err;
    EXPECT_EQ(count("omc_registration"), 0) << "statements 1 and 2 stay done";
    EXPECT_EQ(count("omc_registration_history"), 1);
    EXPECT_EQ(scalar("select card_status from wexl_card_status where card_id = 1"), "Connected") << "not reached";
    EXPECT_EQ(count("wexl_active_connections"), 1);
}

// Without the database's clock the reset stops before its statements, with
// the one critical line of the failure: nothing of the live tables is moved
// or marked, and no statement is even tried.
TEST_F(StartupReset, AnUnreadableClockStopsTheResetBeforeItsStatements)
{
    fillLiveTables();
    // Kept to show at the end that a reset which stops early does not move the start of the
    // statistics window.
    const int since = db_.getStatisticsSince();
    // Kills the session of db_ only. The fixture's statements run on another one, so the counts at
    // the end of the test still work.
    exec("kill connection " + std::to_string(db_.connection().thread_id()));
    set_log_level(1);
    printingArray[20] = 1;
    printingArray[29] = 1;  // every statement the reset sends is traced
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    db_.initializations();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Got an exception \""), std::string::npos) << err;
    // Searches again from one character past the first hit. Without a first hit npos + 1 wraps to
    // 0 and this check would pass, so the one above is needed to prove that the line is there at
    // all.
    EXPECT_EQ(err.find("Got an exception", err.find("Got an exception") + 1), std::string::npos) << "one line: " << err;
    EXPECT_EQ(err.find("refused a statement"), std::string::npos) << err;
    // With the statement trace switched on, a name missing from the output means that the
    // statement was not sent, not merely that it failed.
    for (const char* statement : {"omc_registration", "sms_credits", "wexl_card_status", "update user",
                                  "wexl_sip_proxy_status", "radio_details"})
        EXPECT_EQ(out.find(statement), std::string::npos) << statement << " was tried:\n" << out;
    EXPECT_EQ(out.find("SqlFunctiond::initializations end"), std::string::npos) << out;
    EXPECT_EQ(db_.getStatisticsSince(), since);
    EXPECT_EQ(count("omc_registration"), 1);
    EXPECT_EQ(count("omc_registration_history"), 0);
    EXPECT_EQ(scalar("select card_status from wexl_card_status where card_id = 1"), "Connected");
    EXPECT_EQ(count("wexl_active_connections"), 1);
}

}  // namespace
