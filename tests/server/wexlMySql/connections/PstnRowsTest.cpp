// PSTN calls and patches, phone-to-radio links, BSI connections and the
// removal of a resource with its card, ended into history, on the throwaway
// database.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "msgConference.h"
#include "sqlTestFixture.h"

namespace {

// Host-order Unix seconds. The move calls take it through htonl, and history() reads it back with
// unix_timestamp, so 1700000100 shows up unchanged in the expected rows.
constexpr uint32_t kEnd = 1700000100;
// 258 is 0x0102, so its two bytes differ and a missing or doubled swap gives another id. An id
// such as 257 (0x0101) would hide that mistake.
const uint16_t kRes258 = htons(258);  // message byte order: the bytes 1 and 2

// Base fixture for the PSTN tests. A test seeds rows with plain SQL, calls one db_ method, then
// compares the active and history tables as text. Resource 300 on the other card acts as the
// bystander that a move or delete must leave alone.
class PstnRows : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        // Card 5 holds resources 258 and 259, card 6 resource 300.
        exec("insert into res_element (res_id, res_name, card_id) values (258, 'phone', 5), (259, 'radio', 5), "
             "(300, 'other', 6)");
    }
    // Lines 1 and 2 of resource 258, line 2 patched to radio 4; resource 300 line 1.
    void twoLines()
    {
        exec("insert into active_pstn_connection (con_res_id, line_id, sip_phone_num, call_id, radio_patch_id, "
             "radio_logical_index, call_start_time, call_create_user_id, patch_start_time, patch_create_user_id) "
             "values (258, 1, '5551111', 'call-a', 0, 0, '2026-01-02 03:00:00', 4, 0, 0), "
             "(258, 2, '5552222', 'call-b', 4, 2, '2026-01-02 03:10:00', 5, '2026-01-02 03:20:00', 6), "
             "(300, 1, '5553333', 'call-c', 0, 0, '2026-01-02 03:00:00', 4, 0, 0)");
    }
    // Folds the selected history rows into one string. The argument is pasted in as a raw SQL
    // condition, and "1" selects every row. group_concat gives NULL for no rows, which ifnull
    // turns into an empty string. concat_ws skips NULL columns, so a NULL shortens the row instead
    // of leaving an empty field.
    std::string history(const std::string& where = "1")
    {
        return scalar("select ifnull(group_concat(concat_ws(',', connection_type, con_res_id, line_id, "
                      "sip_phone_num, call_id, radio_patch_id, radio_logical_index, start_time, create_user_id, "
                      "unix_timestamp(end_time), destroy_user_id) order by connection_type, line_id separator ' | "
                      "'), '') from pstn_connection_hist where " +
                      where);
    }
};

TEST_F(PstnRows, AResourcesMoveWritesOneCallRowPerLineKeepingThePatch)
{
    twoLines();
    // Starting at 3 shows that the move adds its two rows to the counter (3 + 2 = 5) and doesn't
    // replace it with the number of rows in the table, which is 2.
    common_.pstnConnectionHistRows = 3;
    EXPECT_EQ(db_.movePstnConnectionForResource(kRes258, 9, htonl(kEnd)), 2);
    EXPECT_EQ(history(), "1,258,1,5551111,call-a,0,0,2026-01-02 03:00:00,4,1700000100,9 | "
                         "1,258,2,5552222,call-b,4,2,2026-01-02 03:10:00,5,1700000100,9");
    EXPECT_EQ(scalar("select group_concat(con_res_id) from active_pstn_connection"), "300");
    EXPECT_EQ(common_.pstnConnectionHistRows, 5u);
}

TEST_F(PstnRows, APatchMoveEndsThePatchAndKeepsTheCall)
{
    twoLines();
    // The user comes before the line: 9 ends the patch, 2 is the line. The history row is type 2
    // and takes the patch's own start and creator.
    EXPECT_EQ(db_.movePstnPatchForResourceAndLine(kRes258, 9, 2, htonl(kEnd)), 1);
    EXPECT_EQ(history(), "2,258,2,5552222,call-b,4,2,2026-01-02 03:20:00,6,1700000100,9");
    // Ending a patch updates the active row in place: the four patch columns return to zero while
    // the call's start and creator stay.
    EXPECT_EQ(scalar("select concat_ws(',', radio_patch_id, radio_logical_index, patch_start_time, "
                     "patch_create_user_id, call_start_time, call_create_user_id) from active_pstn_connection "
                     "where con_res_id = 258 and line_id = 2"),
              "0,0,0000-00-00 00:00:00,0,2026-01-02 03:10:00,5");
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 3);
}

struct NothingToMoveCase {
    const char* name;
    // A plain function pointer, so each case can call a different method. The lambdas that fill it
    // must not capture anything.
    int (*move)(SqlFunctiond& db);
    friend void PrintTo(const NothingToMoveCase& c, std::ostream* os) { *os << c.name; }
};

class NothingToMove : public PstnRows, public ::testing::WithParamInterface<NothingToMoveCase> {};

TEST_P(NothingToMove, ReturnsZeroAndChangesNothing)
{
    twoLines();
    EXPECT_EQ(GetParam().move(db_), 0);
    EXPECT_EQ(history(), "");
    EXPECT_EQ(number("select count(*) from active_pstn_connection"), 3);
}

// The last argument turns the case name into the test's suffix, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, NothingToMove,
    ::testing::Values(
        NothingToMoveCase{"resourceWithoutCalls",
                          [](SqlFunctiond& db) { return db.movePstnConnectionForResource(htons(259), 0, htonl(kEnd)); }},
        // 258 in host order read as message order is 513: no such resource.
        NothingToMoveCase{"hostOrderIdIsAnotherResource",
                          [](SqlFunctiond& db) { return db.movePstnConnectionForResource(258, 0, htonl(kEnd)); }},
        NothingToMoveCase{"lineWithoutCall",
                          [](SqlFunctiond& db) { return db.movePstnPatchForResourceAndLine(kRes258, 0, 3, htonl(kEnd)); }}),
    [](const ::testing::TestParamInfo<NothingToMoveCase>& info) { return info.param.name; });

TEST_F(PstnRows, DeletesTakeTheIdInMessageOrder)
{
    twoLines();
    // Unlike the moves, the deletes return 0 for success and not a row count: here one row goes,
    // and the next delete removes the remaining one of resource 258.
    EXPECT_EQ(db_.deletePstnConnectionFromDBForResAndLine(kRes258, 2, 0), 0);
    EXPECT_EQ(number("select count(*) from active_pstn_connection where con_res_id = 258"), 1);
    EXPECT_EQ(db_.deletePstnConnectionFromDBForResOnly(kRes258, 0), 0);
    EXPECT_EQ(scalar("select group_concat(con_res_id) from active_pstn_connection"), "300");
    // A delete leaves no trace in the history; only the moves write there.
    EXPECT_EQ(history(), "");
}

// --- phone-to-radio links ---

class PhoneToRadio : public PstnRows {
protected:
    void links()
    {
        // The insert names no columns, so the values must follow the table's column order.
        exec("insert into pstn_to_radio_connection values (258, 0, 1, 'call-a', '5551111', 4, "
             "'2026-01-02 03:00:00'), (259, 0, 2, 'call-b', '5552222', 5, '2026-01-02 03:05:00'), "
             "(300, 0, 1, 'call-c', '5553333', 6, '2026-01-02 03:10:00')");
    }
    // The end time comes from the clock, so it is reduced to a flag: the last field is 1 if the
    // link ended within the past minute.
    std::string ended()
    {
        return scalar("select ifnull(group_concat(concat_ws(',', res_id, res_lgcl_index, line_ix, call_id, "
                      "phone_num, created_by, created_at, disconnected_by, disconnected_at > now() - interval 1 "
                      "minute) order by res_id separator ' | '), '') from pstn_to_radio_connection_history");
    }
    std::string live()
    {
        return scalar("select ifnull(group_concat(res_id order by res_id), '') from pstn_to_radio_connection");
    }
};

TEST_F(PhoneToRadio, AResourcesLinksEndInTheirColumns)
{
    links();
    db_.removeResPSTN2RadioConnections(kRes258);
    // The trailing "0,1" is the disconnecting user 0 followed by the recent-end flag.
    EXPECT_EQ(ended(), "258,0,1,call-a,5551111,4,2026-01-02 03:00:00,0,1");
    EXPECT_EQ(live(), "259,300");
}

TEST_F(PhoneToRadio, ACardsLinksEndTogether)
{
    links();
    // The card number goes in message order. Card 5 covers resources 258 and 259, so both links
    // end, while resource 300 on card 6 keeps its own.
    EXPECT_EQ(db_.DeleteAllPreviousRtpConnections(htons(5)), 0);
    EXPECT_EQ(ended(), "258,0,1,call-a,5551111,4,2026-01-02 03:00:00,0,1 | "
                       "259,0,2,call-b,5552222,5,2026-01-02 03:05:00,0,1");
    EXPECT_EQ(live(), "300");
}

// --- card-wide BSI move ---

class CardBsi : public PstnRows {
protected:
    // Sorting by disconnecting user as well gives the two rows of resource 258 a fixed order, 0
    // before 78.
    std::string ended()
    {
        return scalar("select ifnull(group_concat(concat_ws(',', res_id, res_logical_index, resource_uri, created_at, "
                      "creator_user_id, line_ix, disconnect_user_id, disconnected_at > now() - interval 1 minute) "
                      "order by res_id, disconnect_user_id separator ' | '), '') from bsi_connection_history");
    }
};

TEST_F(CardBsi, EveryConnectionOfTheCardEndsAndReplacesItsOldHistoryRow)
{
    // The doubled quote stores sip:b's@x, which shows that a URI containing a quote survives the
    // move into history.
    exec("insert into bsi_connections values (258, 1, 'sip:a@x', '2026-01-02 03:00:00', 4, 0), "
         "(259, 2, 'sip:b''s@x', '2026-01-02 03:05:00', 5, 1), (300, 0, 'sip:c@x', '2026-01-02 03:10:00', 6, 0)");
    // An earlier end of the first connection, and one of another start.
    exec("insert into bsi_connection_history values (258, 1, 'sip:a@x', '2026-01-02 03:00:00', 4, "
         "'2026-01-02 03:01:00', 77, 0), (258, 1, 'sip:old@x', '2025-01-01 00:00:00', 4, '2025-01-01 01:00:00', 78, 0)");

    EXPECT_EQ(db_.DeleteAllPreviousBSIConnections(htons(5)), 0);

    // The earlier end by user 77 has the same resource, index, URI and start as the live
    // connection, so the new end by user 0 takes its place. The row with another URI and start
    // stays, with flag 0 for its old end.
    EXPECT_EQ(ended(), "258,1,sip:a@x,2026-01-02 03:00:00,4,0,0,1 | "
                       "258,1,sip:old@x,2025-01-01 00:00:00,4,0,78,0 | "
                       "259,2,sip:b's@x,2026-01-02 03:05:00,5,1,0,1");
    EXPECT_EQ(scalar("select group_concat(res_id) from bsi_connections"), "300");
}

TEST_F(CardBsi, ACardWithoutConnectionsIsDone)
{
    exec("insert into bsi_connections values (300, 0, 'sip:c@x', '2026-01-02 03:10:00', 6, 0)");
    // Finding nothing to end is still a success, so the result is 0 here too.
    EXPECT_EQ(db_.DeleteAllPreviousBSIConnections(htons(5)), 0);
    EXPECT_EQ(ended(), "");
    EXPECT_EQ(number("select count(*) from bsi_connections"), 1);
}

// --- a resource removed with its card ---

TEST_F(PstnRows, ARemovedResourceEndsItsConferenceCallsAndPstnCalls)
{
    ASSERT_EQ(db_.insertWexlConferenceIntoDB(258, "ops", 4, htonl(1700000000)), 0);
    CONNECT_SIP_DATA call;
    std::memset(&call, 0, sizeof(call));
    std::strcpy(call.sipPhoneNumber, "5559999");
    // This call takes the resource in message order, while the conference insert above and the
    // removal below take plain 258.
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(kRes258, call, 0, 4), 0);
    exec("insert into active_pstn_connection (con_res_id, line_id, call_start_time, call_create_user_id) values "
         "(258, 1, '2026-01-02 03:00:00', 4)");

    EXPECT_EQ(db_.deleteResourceAdditionalDetails(258, 9), 0);

    // Each of the three tables must hold exactly one row ended by user 9, the user given to the
    // removal.
    for (const char* table : {"wexl_conference_history", "soft_phone_connection_hist", "pstn_connection_hist"})
        EXPECT_EQ(number(std::string("select count(*) from ") + table + " where destroy_user_id = 9"), 1) << table;
    for (const char* table : {"wexl_conference", "soft_phone_connections", "active_pstn_connection"})
        EXPECT_EQ(number(std::string("select count(*) from ") + table), 0) << table;
    // The removal is given no end time, so the stored one is compared with now(), allowing ten
    // seconds for a slow run.
    EXPECT_LE(number("select abs(timestampdiff(second, end_time, now())) from pstn_connection_hist"), 10)
        << "the database clock ends the call";
    // The name is free again at once.
    EXPECT_EQ(db_.insertWexlConferenceIntoDB(259, "ops", 4, htonl(1700000500)), 0);
}

}  // namespace
