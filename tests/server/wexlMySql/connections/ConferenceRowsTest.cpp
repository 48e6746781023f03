// Conference and soft-phone rows and their history, on the throwaway database.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "msgConference.h"
#include "sqlTestFixture.h"

namespace {

// Checks how conferences and soft-phone calls are recorded, ended and moved to history, by calling
// db_ and reading the tables back with SQL. Most groups are parameter tables: a case struct holds
// the rows before, the call and the rows expected after, and one test body runs them all. The
// fixture's conference() plants a running conference directly, while conferences() flattens the
// live table for comparison. The last two groups use start and end times the database cannot
// represent, which must come back as the zero date instead of losing the row.
constexpr uint32_t kStart = 1700000000;
// 4294967280, well above 2147483647, the largest signed 32-bit time.
constexpr uint32_t kBeyondTimeRange = 0xFFFFFFF0u;  // FROM_UNIXTIME gives NULL

// The line is a single byte and needs no swap. It counts from 0 here, while the tables show it
// plus one. Both texts are cut to leave the zero from memset at their end.
CONNECT_SIP_DATA sipCall(uint8_t line, const char* number, const char* callId)
{
    CONNECT_SIP_DATA call;
    std::memset(&call, 0, sizeof(call));
    call.lineIx = line;
    std::strncpy(call.sipPhoneNumber, number, sizeof(call.sipPhoneNumber) - 1);
    std::strncpy(call.callId, callId, sizeof(call.callId) - 1);
    return call;
}

class ConferenceRows : public SqlTest {
protected:
    // Plants the row without going through db_, as user 4; the calls under test mostly pass user
    // 9, so the user in a row shows who wrote it last. The name goes into the SQL as it is and
    // must not contain a quote.
    void conference(int bridge, const char* name, const char* start = "2026-01-02 03:04:05")
    {
        exec("insert into wexl_conference (bridge_id, conf_name, start_time, user_id) values (" +
             std::to_string(bridge) + ", '" + name + "', '" + start + "', 4)");
    }
    // Leaves out the start time, which the tests that care about it read on their own. An empty
    // table gives an empty string.
    std::string conferences()
    {
        return scalar("select ifnull(group_concat(concat_ws(',', bridge_id, conf_name, user_id) order by bridge_id "
                      "separator ' | '), '') from wexl_conference");
    }
};

// --- recording a conference: names and the bridge's own row ---

struct NameCase {
    const char* name;
    const char* existing;   // "bridge:name" rows before, space-separated
    int bridge;
    const char* confName;
    // 0 when the conference was stored, -13 when a running conference already has the name.
    int result;
    // The text conferences() must give after the call.
    const char* rowsAfter;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class ConferenceNames : public ConferenceRows, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ConferenceNames, ANameIsTakenByAnyBridgeAndABridgeTakesAFreeName)
{
    const NameCase c = GetParam();
    std::string existing = c.existing;
    // Cuts one "bridge:name" entry off the front per round. For "7:old 9:other" the colon is at 1
    // and the space at 5, giving bridge 7 and the three characters "old"; "9:other" is left for
    // the next round. Names planted this way cannot contain a space.
    while (!existing.empty()) {
        const size_t colon = existing.find(':');
        // No space means this is the last entry, which then reaches to the end of the string.
        const size_t end = existing.find(' ') == std::string::npos ? existing.size() : existing.find(' ');
        conference(std::stoi(existing.substr(0, colon)), existing.substr(colon + 1, end - colon - 1).c_str());
        existing = end == existing.size() ? "" : existing.substr(end + 1);
    }

    EXPECT_EQ(db_.insertWexlConferenceIntoDB(c.bridge, c.confName, 9, htonl(kStart)), c.result);
    EXPECT_EQ(conferences(), c.rowsAfter);
    // Only a stored conference has the new start; after a refusal the planted row keeps its own.
    if (c.result == 0) {
        EXPECT_EQ(scalar("select unix_timestamp(start_time) from wexl_conference where bridge_id = " +
                         std::to_string(c.bridge)),
                  std::to_string(kStart));
    }
}

// A refused name leaves the planted row with user 4, even when the bridge asks for the name it
// already has. A free name overwrites the bridge's own row, so "7:old" becomes "7,new,9" and no
// second row appears. The Hebrew names arrive as one byte per letter but take two bytes each in
// UTF-8, so a limit counted in bytes would cut the nineteen-letter name short. An escape byte is
// stored as the four visible characters \x1b.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConferenceNames,
    ::testing::Values(NameCase{"newBridge", "", 7, "ops", 0, "7,ops,9"},
                      NameCase{"nameOfAnotherBridge", "9:ops", 7, "ops", -13, "9,ops,4"},
                      NameCase{"sameBridgeSameName", "7:ops", 7, "ops", -13, "7,ops,4"},
                      NameCase{"bridgeTakesAFreeName", "7:old 9:other", 7, "new", 0, "7,new,9 | 9,other,4"},
                      NameCase{"quotesAreText", "", 7, "a\"b' or '1'='1", 0, "7,a\"b' or '1'='1,9"},
                      // ISO 8859-8 letters are stored as the Hebrew letters
                      // they are: all of them, and names that share their
                      // first letters stay two names.
                      NameCase{"hebrewLettersStoredAsLetters", "", 7, "\xe0\xe1\xe2\xe3\xe4\xe5", 0,
                               "7,\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5,9"},
                      NameCase{"hebrewNamesSharingTheirStartAreTwo", "9:\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5", 7,
                               "\xe0\xe1\xe2\xe3\xe4\xfa", 0,
                               "7,\u05d0\u05d1\u05d2\u05d3\u05d4\u05ea,9 | 9,\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5,4"},
                      NameCase{"nineteenHebrewLettersFit", "", 7,
                               "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2",
                               0,
                               "7,\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\u05d6\u05d7\u05d8\u05d9\u05da\u05db\u05dc"
                               "\u05dd\u05de\u05df\u05e0\u05e1\u05e2,9"},
                      NameCase{"controlBytesEscaped", "", 7, "a\x1b[2J", 0, "7,a\\x1b[2J,9"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A start time FROM_UNIXTIME cannot give means now, for a new row and for a
// bridge that takes a new name alike.
struct FallbackCase {
    const char* name;
    // True plants an older conference on the bridge first, so the call changes a row instead of
    // adding one.
    bool bridgeHasConference;
    friend void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }
};

class ConferenceTimeFallback : public ConferenceRows, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(ConferenceTimeFallback, AnUnusableStartTimeIsNow)
{
    // The old start lies years back, so a rename that kept it would fail the time check below.
    if (GetParam().bridgeHasConference) conference(7, "old", "2020-01-01 00:00:00");
    EXPECT_EQ(db_.insertWexlConferenceIntoDB(7, "new", 9, htonl(kBeyondTimeRange)), 0);
    EXPECT_EQ(conferences(), "7,new,9");
    // Ten seconds leave room for the time that passes between the call and this select.
    EXPECT_LE(number("select abs(timestampdiff(second, start_time, now())) from wexl_conference"), 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConferenceTimeFallback,
                         ::testing::Values(FallbackCase{"newRow", false}, FallbackCase{"rename", true}),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

// A conference reported running again removes its history row within 5 s.
struct SameConferenceCase {
    const char* name;
    // Seconds between the history row's start and kStart; negative means earlier.
    int offset;
    long historyLeft;
    friend void PrintTo(const SameConferenceCase& c, std::ostream* os) { *os << c.name; }
};

class SameConference : public ConferenceRows, public ::testing::WithParamInterface<SameConferenceCase> {};

TEST_P(SameConference, HistoryRowWithinFiveSecondsGoes)
{
    const SameConferenceCase c = GetParam();
    // Bridge 8 gets a row with the same name and exactly the reported start, so it would go too if
    // the bridge were not part of the match.
    exec("insert into wexl_conference_history (bridge_id, conf_name, start_time, end_time) values (7, 'ops', "
         "from_unixtime(" + std::to_string(static_cast<long>(kStart) + c.offset) + "), now()), "
         "(8, 'ops', from_unixtime(" + std::to_string(kStart) + "), now())");
    EXPECT_EQ(db_.insertWexlConferenceIntoDB(7, "ops", 9, htonl(kStart)), 0);
    EXPECT_EQ(number("select count(*) from wexl_conference_history where bridge_id = 7"), c.historyLeft);
    EXPECT_EQ(number("select count(*) from wexl_conference_history where bridge_id = 8"), 1) << "another bridge";
}

// The limit is inclusive: a row five seconds after the reported start goes, while six seconds on
// either side stays.
INSTANTIATE_TEST_SUITE_P(Cases, SameConference,
                         ::testing::Values(SameConferenceCase{"fourBefore", -4, 0}, SameConferenceCase{"fourAfter", 4, 0},
                                           SameConferenceCase{"fiveAfter", 5, 0}, SameConferenceCase{"sixAfter", 6, 1},
                                           SameConferenceCase{"sixBefore", -6, 1}),
                         [](const ::testing::TestParamInfo<SameConferenceCase>& info) { return info.param.name; });

// --- removing a conference with its SIP calls ---

TEST_F(ConferenceRows, RemovingAConferenceEndsItAndItsTwoSipCalls)
{
    ASSERT_EQ(db_.insertWexlConferenceIntoDB(7, "ops", 4, htonl(kStart)), 0);
    // The calls belong to the conference through their source id, which equals the bridge number.
    // It is passed in network order here, while the conference calls take the bridge in host
    // order.
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(7), sipCall(0, "5551111", "call-a"), 0, 4), 0);
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(7), sipCall(1, "5552222", "call-b"), 2, 4), 0);
    // A call of another bridge, which must survive the removal.
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(8), sipCall(0, "5553333", "call-c"), 0, 4), 0);
    // Set after the inserts above, so the checks at the end see only what the removal adds.
    common_.wexlConferenceHistoryRows = 10;
    common_.softPhoneConnectionHistRows = 20;

    EXPECT_EQ(db_.deleteWexlConferenceFromDB(7, 9), 0);

    EXPECT_EQ(conferences(), "");
    EXPECT_EQ(scalar("select concat_ws(',', bridge_id, conf_name, unix_timestamp(start_time), create_user_id, "
                     "destroy_user_id) from wexl_conference_history"),
              "7,ops," + std::to_string(kStart) + ",4,9");
    EXPECT_EQ(scalar("select group_concat(concat_ws(',', src_res_id, dest_sip_phone, call_id, line_id, "
                     "connection_type+0, create_user_id, destroy_user_id) order by line_id separator ' | ') from "
                     "soft_phone_connection_hist"),
              "7,5551111,call-a,1,1,4,9 | 7,5552222,call-b,2,3,4,9");
    EXPECT_EQ(scalar("select group_concat(src_res_id) from soft_phone_connections"), "8");
    EXPECT_EQ(common_.wexlConferenceHistoryRows, 11u);
    // One conference raises its counter from 10 to 11, and its two calls raise theirs from 20 to
    // 22.
    EXPECT_EQ(common_.softPhoneConnectionHistRows, 22u);
}

// A name moves to history as the conference row holds it: every letter of a
// nineteen-letter Hebrew name.
TEST_F(ConferenceRows, AHebrewNameEndsInHistoryWithAllItsLetters)
{
    // Nineteen bytes, 0xe0 to 0xf2, one for each letter.
    const char* sent = "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf0\xf1\xf2";
    ASSERT_EQ(db_.insertWexlConferenceIntoDB(7, sent, 4, htonl(kStart)), 0);
    const std::string stored = scalar("select conf_name from wexl_conference where bridge_id = 7");
    // char_length counts letters, not bytes, so it gives 19 whatever each letter takes to store.
    EXPECT_EQ(number("select char_length(conf_name) from wexl_conference where bridge_id = 7"), 19);
    EXPECT_EQ(db_.deleteWexlConferenceFromDB(7, 9), 0);
    EXPECT_EQ(scalar("select conf_name from wexl_conference_history where bridge_id = 7"), stored);
}

TEST_F(ConferenceRows, MovingABridgesConferenceKeepsItsRow)
{
    conference(7, "ops");
    // The result is the number of rows moved, so bridge 8, which has no conference, gives 0. For a
    // conference the move only writes history; the live row stays.
    EXPECT_EQ(db_.moveConferenceForSource(7, 9), 1);
    EXPECT_EQ(db_.moveConferenceForSource(8, 9), 0);
    EXPECT_EQ(conferences(), "7,ops,4");
    EXPECT_EQ(number("select count(*) from wexl_conference_history where destroy_user_id = 9"), 1);
}

TEST_F(ConferenceRows, OneDestinationEndsOnlyThatCall)
{
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(7), sipCall(0, "5551111", "call-a"), 0, 4), 0);
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(7), sipCall(1, "5552222", "call-b"), 0, 4), 0);

    // The destination is compared as text. Were it pasted into the statement, the condition would
    // hold for both calls and move them; as text it matches none.
    EXPECT_EQ(db_.moveSoftPhoneConnectionForSourceAndDestination(htons(7), 9, "x' or '1'='1"), 0);
    // Unlike the conference move above, this one also takes the call out of the live table.
    EXPECT_EQ(db_.moveSoftPhoneConnectionForSourceAndDestination(htons(7), 9, "5552222"), 1);
    EXPECT_EQ(scalar("select group_concat(dest_sip_phone) from soft_phone_connections"), "5551111");
    EXPECT_EQ(scalar("select group_concat(dest_sip_phone) from soft_phone_connection_hist"), "5552222");
    // Here 0 means success and not a count: the call is gone afterwards.
    EXPECT_EQ(db_.deleteSoftPhoneConnectionForSourceAndDestination(htons(7), "5551111"), 0);
    EXPECT_EQ(number("select count(*) from soft_phone_connections"), 0);
}

TEST_F(ConferenceRows, LineAndTypeAreStoredPlusOneAndMovedUnchanged)
{
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(258), sipCall(0, "5551111", "call-a"), 0, 4), 0);
    EXPECT_EQ(scalar("select concat_ws(',', src_res_id, line_id, connection_type+0) from soft_phone_connections"),
              "258,1,1");
    // The row already holds the values plus one, so the move must copy them as they are; adding
    // one again would give 2,2.
    EXPECT_EQ(db_.moveSoftPhoneConnectionForSource(htons(258), 0), 1);
    EXPECT_EQ(scalar("select concat_ws(',', src_res_id, line_id, connection_type+0) from soft_phone_connection_hist"),
              "258,1,1");
}

// Texts from the wire are read within their fields even without a NUL.
TEST_F(ConferenceRows, FieldsWithoutANulAreReadWithinTheirBounds)
{
    char name[CONF_NAME_LEN];
    std::memset(name, 'n', sizeof(name));
    CONNECT_SIP_DATA call;
    // The whole record is filled, so whatever follows the phone number is not zero either, and
    // reading past a field would give a longer or mixed text.
    std::memset(&call, 'p', sizeof(call));
    std::memset(call.callId, 'c', sizeof(call.callId));
    // Otherwise the line would be the fill byte, 'p', which is 112.
    call.lineIx = 0;

    ASSERT_EQ(db_.insertWexlConferenceIntoDB(7, name, 4, htonl(kStart)), 0);
    ASSERT_EQ(db_.insertSoftPhonesConnectiontoDB(htons(7), call, 0, 4), 0);
    // Nineteen letters come back although the field is full.
    EXPECT_EQ(scalar("select conf_name from wexl_conference"), std::string(19, 'n'));
    EXPECT_EQ(scalar("select concat_ws(',', dest_sip_phone, call_id) from soft_phone_connections"),
              std::string(19, 'p') + "," + std::string(29, 'c'));
}

// --- times that MariaDB cannot take or give back ---

// A history insert whose time FROM_UNIXTIME cannot give keeps its row, with
// the zero date ("unknown") for that time.
struct UnusableTimeCase {
    const char* name;
    // Takes the database as an argument because the cases are built before there is a fixture
    // whose db_ they could use. Lambdas without captures convert to this pointer.
    void (*insert)(SqlFunctiond& db);
    const char* table;
    const char* column;
    friend void PrintTo(const UnusableTimeCase& c, std::ostream* os) { *os << c.name; }
};

class UnusableHistoryTime : public ConferenceRows, public ::testing::WithParamInterface<UnusableTimeCase> {};

TEST_P(UnusableHistoryTime, TheRowIsStoredWithTheZeroDate)
{
    const UnusableTimeCase c = GetParam();
    c.insert(db_);
    // There is no where clause: the select relies on the call having written the table's only row.
    EXPECT_EQ(scalar(std::string("select ") + c.column + " from " + c.table), "0000-00-00 00:00:00");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableHistoryTime,
    ::testing::Values(
        UnusableTimeCase{"conferenceStart",
                         [](SqlFunctiond& db) { db.insertWexlConferenceHistoryIntoDB(7, "ops", kBeyondTimeRange, 4, 9); },
                         "wexl_conference_history", "start_time"},
        UnusableTimeCase{"sipCallStart",
                         [](SqlFunctiond& db) {
                             db.insertSoftPhonesConnectionHistoryToDB(7, sipCall(1, "555", "c"), 1, 4, 9,
                                                                      kBeyondTimeRange);
                         },
                         "soft_phone_connection_hist", "start_time"},
        UnusableTimeCase{"pstnStart",
                         [](SqlFunctiond& db) {
                             // The start is passed in host order but the end, the last argument,
                             // in network order.
                             db.insertPstnHistoryToDataBase(7, 1, 1, "555", "c", 0, 0, kBeyondTimeRange, 4, 9,
                                                            htonl(kStart));
                         },
                         "pstn_connection_hist", "start_time"},
        UnusableTimeCase{"pstnEnd",
                         [](SqlFunctiond& db) {
                             db.insertPstnHistoryToDataBase(7, 1, 1, "555", "c", 0, 0, kStart, 4, 9,
                                                            htonl(kBeyondTimeRange));
                         },
                         "pstn_connection_hist", "end_time"}),
    [](const ::testing::TestParamInfo<UnusableTimeCase>& info) { return info.param.name; });

// An active row whose start is the zero date (unknown) ends like any other:
// its history row keeps the zero date.
struct ZeroStartCase {
    const char* name;
    // The statement that plants the active row, with the zero date as its start.
    const char* activeRow;
    // Ends that row through db_ and returns the number of rows moved.
    int (*move)(SqlFunctiond& db);
    const char* historyStart;   // select of the history row's start
    friend void PrintTo(const ZeroStartCase& c, std::ostream* os) { *os << c.name; }
};

class ZeroStart : public ConferenceRows, public ::testing::WithParamInterface<ZeroStartCase> {};

TEST_P(ZeroStart, MovesWithTheZeroDate)
{
    const ZeroStartCase c = GetParam();
    exec(c.activeRow);
    // A result of 1 shows that the row was found and moved despite its unknown start.
    EXPECT_EQ(c.move(db_), 1);
    EXPECT_EQ(scalar(c.historyStart), "0000-00-00 00:00:00");
}

// The last two cases use the same active table but different start columns: a call has
// call_start_time, a patch has patch_start_time and a patch id. Both must arrive in start_time of
// the one history table.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZeroStart,
    ::testing::Values(
        ZeroStartCase{"conference",
                      "insert into wexl_conference (bridge_id, conf_name, start_time, user_id) values "
                      "(7, 'ops', '0000-00-00 00:00:00', 4)",
                      [](SqlFunctiond& db) { return db.moveConferenceForSource(7, 0); },
                      "select start_time from wexl_conference_history"},
        ZeroStartCase{"sipCall",
                      "insert into soft_phone_connections (src_res_id, dest_sip_phone, start_time) values "
                      "(7, '555', '0000-00-00 00:00:00')",
                      [](SqlFunctiond& db) { return db.moveSoftPhoneConnectionForSource(htons(7), 0); },
                      "select start_time from soft_phone_connection_hist"},
        ZeroStartCase{"pstnCall",
                      "insert into active_pstn_connection (con_res_id, line_id, call_start_time) values "
                      "(7, 1, '0000-00-00 00:00:00')",
                      [](SqlFunctiond& db) { return db.movePstnConnectionForResource(htons(7), 0, htonl(kStart)); },
                      "select start_time from pstn_connection_hist"},
        ZeroStartCase{"pstnPatch",
                      "insert into active_pstn_connection (con_res_id, line_id, radio_patch_id, patch_start_time) "
                      "values (7, 1, 4, '0000-00-00 00:00:00')",
                      [](SqlFunctiond& db) { return db.movePstnPatchForResourceAndLine(htons(7), 0, 1, htonl(kStart)); },
                      "select start_time from pstn_connection_hist"}),
    [](const ::testing::TestParamInfo<ZeroStartCase>& info) { return info.param.name; });

}  // namespace
