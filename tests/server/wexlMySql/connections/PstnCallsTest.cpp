// PSTN calls and patches as they start and end, the active calls read back as
// 8/13 messages, and direct phone-to-radio links, on the throwaway database.
#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgConnection.h"
#include "msgPhToRadio.h"
#include "sqlTestFixture.h"

namespace {

constexpr uint32_t kStart = 1700000000;
// Ten minutes after kStart. The expected texts below spell both times out as digits, so a change
// here means changing them as well.
constexpr uint32_t kEnd = 1700000600;

// Builds a started call without a patch, with ids and times in network byte order. Copying one
// byte less than each field holds keeps the texts terminated in the zeroed record.
PstnConStat callRecord(uint16_t resId, uint8_t line, const char* number, const char* callId, const char* user,
                       uint32_t start)
{
    PstnConStat r;
    std::memset(&r, 0, sizeof(r));
    r.state = 1;
    r.conResUniqueId = htons(resId);
    // 0xFFFF means no patch, and it reads the same in either byte order.
    r.patchResUniqueId = 0xFFFF;
    r.lineIx = line;
    std::strncpy(r.sipMemberName, number, sizeof(r.sipMemberName) - 1);
    std::strncpy(r.callId, callId, sizeof(r.callId) - 1);
    std::strncpy(r.phoneCallInitiatorUserName, user, sizeof(r.phoneCallInitiatorUserName) - 1);
    r.phoneCallTimeStamp = htonl(start);
    return r;
}

// A patch record carries a call part too: here always by alice at kStart, with an empty number and
// call id. Those values appear in the row when a patch arrives for a line that has no call.
PstnConStat patchRecord(uint16_t resId, uint8_t line, uint16_t radio, uint8_t radioIndex, const char* user,
                        uint32_t start)
{
    PstnConStat r = callRecord(resId, line, "", "", "alice", kStart);
    r.patchResUniqueId = htons(radio);
    r.radioLogicalIndex = radioIndex;
    std::strncpy(r.pstn2RadioInitiatorUserName, user, sizeof(r.pstn2RadioInitiatorUserName) - 1);
    r.pstn2RadioCallTimeStamp = htonl(start);
    return r;
}

class PstnCalls : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // The name of user 42 is longer than the message field for it and is used to test cutting.
        exec("insert into user (user_id, user_name) values (40, 'alice'), (41, 'bob'), "
             "(42, 'a-user-name-of-twenty')");
    }
    // The dates go through ifnull because concat_ws leaves NULL values out, which would shift the
    // later fields in the text. Resource 259 is 0x0103, so a forgotten byte swap would turn it
    // into 769 and the row would not be found.
    std::string row(int line)
    {
        return scalar("select concat_ws(',', sip_phone_num, call_id, radio_patch_id, radio_logical_index, "
                      "ifnull(unix_timestamp(call_start_time),0), call_create_user_id, "
                      "ifnull(unix_timestamp(patch_start_time),0), patch_create_user_id) from active_pstn_connection "
                      "where con_res_id = 259 and line_id = " +
                      std::to_string(line));
    }
};

// --- the active calls as messages ---

struct FillCase {
    int calls;
    // The expected number of records in each message, in order. The size of the list is the
    // expected number of messages.
    std::vector<int> counts;
};

class FillMessages : public PstnCalls, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillMessages, FortyOneCallsToAMessage)
{
    const FillCase c = GetParam();
    // The recursive query counts i from 1 up to the number of calls and writes one line for each.
    // For zero calls it is skipped, since its first row would be inserted regardless.
    if (c.calls > 0)
        exec("insert into active_pstn_connection (con_res_id, line_id, call_start_time) with recursive n (i) as "
             "(select 1 union all select i + 1 from n where i < " +
             std::to_string(c.calls) + ") select 259, i, from_unixtime(1700000000) from n");
    std::vector<PstnConStatMsg> messages;
    // Having no active calls is reported as -2 with an empty vector, not as success.
    EXPECT_EQ(db_.FillPstnConnectionsVector(messages), c.calls == 0 ? -2 : 0);
    ASSERT_EQ(messages.size(), c.counts.size());
    for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(messages[i].count, c.counts[i]) << i;
}

// The cases sit on the limit of 41: 41 calls fill one message without an empty one after it, 42
// open a second, and 83 split into 41 + 41 + 1.
INSTANTIATE_TEST_SUITE_P(Counts, FillMessages,
                         ::testing::Values(FillCase{0, {}}, FillCase{1, {1}}, FillCase{41, {41}},
                                           FillCase{42, {41, 1}}, FillCase{83, {41, 41, 1}}));

TEST_F(PstnCalls, AnUnpatchedCallReadsNoPatchAndAPatchedOneItsPatch)
{
    ASSERT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 1, "5551111", "call-a", "alice", kStart)), 0);
    ASSERT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 2, "5552222", "call-b", "alice", kStart)), 0);
    ASSERT_EQ(db_.insertPstnPatchesToDB(patchRecord(259, 2, 300, 3, "bob", kStart + 60)), 0);

    std::vector<PstnConStatMsg> messages;
    ASSERT_EQ(db_.FillPstnConnectionsVector(messages), 0);
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0].count, 2);
    // The two records are told apart by line index, because the order in which the calls are read
    // is not part of the test.
    const PstnConStat& plain = messages[0].records[0].lineIx == 1 ? messages[0].records[0] : messages[0].records[1];
    const PstnConStat& patched = messages[0].records[0].lineIx == 1 ? messages[0].records[1] : messages[0].records[0];

    EXPECT_EQ(plain.state, 1);
    EXPECT_EQ(fieldValue(plain.conResUniqueId), htons(259));
    // An unpatched row holds patch id 0 in the table, and reading it back must turn that into
    // 0xFFFF.
    EXPECT_EQ(fieldValue(plain.patchResUniqueId), 0xFFFF);
    EXPECT_STREQ(plain.pstn2RadioInitiatorUserName, "");
    EXPECT_EQ(fieldValue(plain.pstn2RadioCallTimeStamp), 0u);
    EXPECT_STREQ(plain.sipMemberName, "5551111");
    EXPECT_STREQ(plain.callId, "call-a");
    EXPECT_STREQ(plain.phoneCallInitiatorUserName, "alice");
    EXPECT_EQ(fieldValue(plain.phoneCallTimeStamp), htonl(kStart));

    EXPECT_EQ(fieldValue(patched.patchResUniqueId), htons(300));
    EXPECT_EQ(patched.radioLogicalIndex, 3);
    EXPECT_STREQ(patched.pstn2RadioInitiatorUserName, "bob");
    EXPECT_EQ(fieldValue(patched.pstn2RadioCallTimeStamp), htonl(kStart + 60));
    const char zeros[19] = {};
    // The reserved bytes must be zero in the patched record as well.
    EXPECT_EQ(std::memcmp(patched.reserved, zeros, sizeof(zeros)), 0);
}

TEST_F(PstnCalls, TextsAreCutInsideTheirFields)
{
    // The row is inserted directly because the texts are longer than a call record could carry: 25
    // digits, 40 letters and a name of 21 characters.
    exec("insert into active_pstn_connection (con_res_id, line_id, sip_phone_num, call_id, call_create_user_id, "
         "call_start_time) values (259, 1, repeat('5', 25), repeat('c', 40), 42, from_unixtime(1700000000))");
    std::vector<PstnConStatMsg> messages;
    ASSERT_EQ(db_.FillPstnConnectionsVector(messages), 0);
    const PstnConStat& r = messages.at(0).records[0];
    // Each text loses what doesn't fit and one byte stays for the terminator, which leaves 19, 29
    // and 15 characters.
    EXPECT_EQ(std::string(r.sipMemberName), std::string(19, '5'));
    EXPECT_EQ(std::string(r.callId), std::string(29, 'c'));
    EXPECT_EQ(std::string(r.phoneCallInitiatorUserName), "a-user-name-of-");
}

TEST_F(PstnCalls, ZeroDatesReadAsTimeZero)
{
    // A row written without times holds the zero date, which UNIX_TIMESTAMP gives as NULL.
    exec("insert into active_pstn_connection (con_res_id, line_id, radio_patch_id) values (259, 1, 300)");
    std::vector<PstnConStatMsg> messages;
    ASSERT_EQ(db_.FillPstnConnectionsVector(messages), 0);
    const PstnConStat& r = messages.at(0).records[0];
    // The patch id alone decides that a call counts as patched. A missing patch time doesn't turn
    // it back into 0xFFFF.
    EXPECT_EQ(fieldValue(r.patchResUniqueId), htons(300));
    EXPECT_EQ(fieldValue(r.phoneCallTimeStamp), 0u);
    EXPECT_EQ(fieldValue(r.pstn2RadioCallTimeStamp), 0u);
}

// --- starts and ends ---

TEST_F(PstnCalls, ACallStartStoresEscapedTextsAndDropsTheSameStartsHistory)
{
    // The two history rows share resource and line and differ only in start time. The new call
    // begins at 1700000000, so only the first may be dropped.
    exec("insert into pstn_connection_hist (con_res_id, line_id, start_time) values (259, 1, "
         "from_unixtime(1700000000)), (259, 1, from_unixtime(1600000000))");
    EXPECT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 1, "55\"5'1", "id\\x", "alice", kStart)), 0);
    // Quote characters and the backslash must reach the table unchanged, without escape characters
    // added to them.
    EXPECT_EQ(row(1), "55\"5'1,id\\x,0,0,1700000000,40,0,0");
    EXPECT_EQ(number("select count(*) from pstn_connection_hist"), 1);
}

TEST_F(PstnCalls, ACallFieldWithoutItsNulIsReadWithinTheField)
{
    PstnConStat r = callRecord(259, 1, "", "", "alice", kStart);
    // Both texts are filled to the last byte, so a read that looked for a terminator would run
    // into the next field. All 20 and 30 characters must be stored.
    std::memset(r.sipMemberName, '7', sizeof(r.sipMemberName));
    std::memset(r.callId, 'k', sizeof(r.callId));
    EXPECT_EQ(db_.insertPstnConnectionToDB(r), 0);
    EXPECT_EQ(row(1), std::string(20, '7') + "," + std::string(30, 'k') + ",0,0,1700000000,40,0,0");
}

TEST_F(PstnCalls, ACallStartOnAPatchedLineOverwritesItAndClearsThePatch)
{
    ASSERT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 1, "5551111", "call-a", "alice", kStart)), 0);
    ASSERT_EQ(db_.insertPstnPatchesToDB(patchRecord(259, 1, 300, 3, "bob", kStart + 60)), 0);
    ASSERT_EQ(row(1), "5551111,call-a,300,3,1700000000,40,1700000060,41");

    EXPECT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 1, "5559999", "call-z", "bob", kStart + 120)), 0);

    // The new call replaces the number, call id, start and creator. The patch id, time and user go
    // to 0, but the radio index keeps its old 3, so that index means nothing while the patch id is
    // 0.
    EXPECT_EQ(row(1), "5559999,call-z,0,3,1700000120,41,0,0");
}

TEST_F(PstnCalls, APatchWithoutACallCreatesTheRow)
{
    EXPECT_EQ(db_.insertPstnPatchesToDB(patchRecord(259, 4, 300, 2, "bob", kStart + 60)), 0);
    // The number and call id are empty, while start time and creator 40 come from the call part
    // that patchRecord fills in.
    EXPECT_EQ(row(4), ",,300,2,1700000000,40,1700000060,41");
}

TEST_F(PstnCalls, APatchThatChangesNothingIsRefused)
{
    ASSERT_EQ(db_.insertPstnPatchesToDB(patchRecord(259, 4, 300, 2, "bob", kStart + 60)), 0);
    // An identical repeat returns -2 although the row is present and correct, so -2 doesn't mean
    // that the patch is absent.
    EXPECT_EQ(db_.insertPstnPatchesToDB(patchRecord(259, 4, 300, 2, "bob", kStart + 60)), -2);
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 1);
}

TEST_F(PstnCalls, ACallEndMovesTheLinesCallOnly)
{
    ASSERT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 1, "5551111", "call-a", "alice", kStart)), 0);
    ASSERT_EQ(db_.insertPstnConnectionToDB(callRecord(259, 2, "5552222", "call-b", "alice", kStart)), 0);
    // Starting from 3 shows that the counter is raised by one and not set: one call is moved, and
    // the attempt on the idle line adds nothing.
    common_.pstnConnectionHistRows = 3;

    // The result is the number of calls moved, so an idle line gives 0. The resource id and end
    // time are in network byte order, the user id in host order.
    EXPECT_EQ(db_.movePstnConnectionForResourceAndLine(htons(259), 41, 2, htonl(kEnd)), 1);
    EXPECT_EQ(db_.movePstnConnectionForResourceAndLine(htons(259), 41, 3, htonl(kEnd)), 0);

    EXPECT_EQ(scalar("select concat_ws(',', connection_type, line_id, sip_phone_num, call_id, "
                     "unix_timestamp(start_time), create_user_id, unix_timestamp(end_time), destroy_user_id) from "
                     "pstn_connection_hist"),
              "1,2,5552222,call-b,1700000000,40,1700000600,41");
    EXPECT_EQ(scalar("select group_concat(line_id) from active_pstn_connection"), "1");
    EXPECT_EQ(common_.pstnConnectionHistRows, 4u);
}

// --- direct phone-to-radio links ---

sPhToRadioConData link(uint16_t resId, uint8_t line, const char* callId, const char* number, const char* user,
                       uint32_t time)
{
    sPhToRadioConData r;
    std::memset(&r, 0, sizeof(r));
    r.entryFlag = 1;
    r.resId = htons(resId);
    r.lineIndex = line;
    std::strncpy(r.callId, callId, sizeof(r.callId) - 1);
    std::strncpy(r.phoneNumber, number, sizeof(r.phoneNumber) - 1);
    std::strncpy(r.userName, user, sizeof(r.userName) - 1);
    r.creationTime = htonl(time);
    return r;
}

class PhoneRadioLinks : public PstnCalls {
protected:
    // Shows all live links as one text, or "" when there are none.
    std::string live()
    {
        return scalar("select ifnull(group_concat(concat_ws(',', res_id, line_ix, call_id, phone_num, created_by, "
                      "unix_timestamp(created_at))), '') from pstn_to_radio_connection");
    }
    // Shows the links that have ended, each with the live columns first and then who ended it and
    // when.
    std::string ended()
    {
        return scalar("select ifnull(group_concat(concat_ws(',', res_id, line_ix, call_id, phone_num, created_by, "
                      "unix_timestamp(created_at), disconnected_by, unix_timestamp(disconnected_at))), '') from "
                      "pstn_to_radio_connection_history");
    }
};

TEST_F(PhoneRadioLinks, StartRepeatedStartAndEnd)
{
    // This row has the same resource, line and start time as the link made next, whose start must
    // remove it from the history.
    exec("insert into pstn_to_radio_connection_history (res_id, line_ix, created_by, created_at) values "
         "(259, 1, 40, from_unixtime(1700000000))");
    sPhToRadioConData made = link(259, 1, "call-'a", "5551111", "alice", kStart);
    EXPECT_EQ(db_.AddToRtpConnections(made), 0);
    EXPECT_EQ(live(), "259,1,call-'a,5551111,40,1700000000");
    EXPECT_EQ(ended(), "") << "the same start's history row goes";

    sPhToRadioConData again = link(259, 1, "call-b", "5552222", "bob", kStart + 60);
    // A second start on an occupied line returns -2 even though it overwrites the call id, number,
    // creator and time. The caller can't read -2 as "nothing was written".
    EXPECT_EQ(db_.AddToRtpConnections(again), -2);
    EXPECT_EQ(live(), "259,1,call-b,5552222,41,1700000060");

    sPhToRadioConData end = link(259, 1, "call-b", "5552222", "alice", kEnd);
    EXPECT_EQ(db_.DeleteResConnections(end), 0);
    EXPECT_EQ(live(), "");
    // The history keeps bob (41) as creator from the overwritten row and takes alice (40) and the
    // end time from the closing record.
    EXPECT_EQ(ended(), "259,1,call-b,5552222,41,1700000060,40,1700000600");
}

TEST_F(PhoneRadioLinks, AnEndWithoutALinkWritesNoHistory)
{
    sPhToRadioConData end = link(259, 1, "call-b", "5552222", "alice", kEnd);
    // With no live link to copy, the end returns -2 and must not invent a history row from the
    // record's own data.
    EXPECT_EQ(db_.DeleteResConnections(end), -2);
    EXPECT_EQ(ended(), "");
}

TEST_F(PhoneRadioLinks, ALinkWhoseHistoryCannotBeWrittenStaysLive)
{
    sPhToRadioConData made = link(259, 1, "call-a", "5551111", "alice", kStart);
    ASSERT_EQ(db_.AddToRtpConnections(made), 0);
    // The trigger makes each insert into the history fail on the server, which stands for an
    // archive that can't be written.
    exec("create trigger refuse_link_history before insert on pstn_to_radio_connection_history for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    sPhToRadioConData end = link(259, 1, "call-a", "5551111", "alice", kEnd);
    EXPECT_EQ(db_.DeleteResConnections(end), -2);
    // The live row may only go once its history is written, so after the failure it must still be
    // there unchanged.
    EXPECT_EQ(live(), "259,1,call-a,5551111,40,1700000000");
}

TEST_F(PhoneRadioLinks, AFailedUpdateOfARepeatedStartIsReportedNotThrown)
{
    sPhToRadioConData made = link(259, 1, "call-a", "5551111", "alice", kStart);
    ASSERT_EQ(db_.AddToRtpConnections(made), 0);
    // Only updates are refused, so the first start above went through and the repeated one fails
    // when it tries to overwrite the row.
    exec("create trigger refuse_link_update before update on pstn_to_radio_connection for each row "
         "signal sqlstate '45000' set message_text = 'refused'");
    sPhToRadioConData again = link(259, 1, "call-b", "5552222", "bob", kStart + 60);
    int result = 0;
    EXPECT_NO_THROW(result = db_.AddToRtpConnections(again));
    EXPECT_EQ(result, -2);
    // The result is -2 here as for a successful overwrite, so the unchanged row is what shows that
    // the update failed.
    EXPECT_EQ(live(), "259,1,call-a,5551111,40,1700000000");
}

}  // namespace
