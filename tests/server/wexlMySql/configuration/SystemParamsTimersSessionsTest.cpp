/*
 * Checks that the SIP timers and session parameters of a system parameters version survive the
 * trip through MySQL. The fixture empties both tables before each test. The usual path is an
 * insert, a select into a StoreQueryResult, then a fill method that copies that result into a
 * message struct, so the select has to come before its fill. Inserts take the version number in
 * host order while the selects take it in network order, hence 3 on one side and htons(3) on the
 * other. Selects answer with the row count, fills with 0 or a negative code.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "Cerror.h"
#include "sqlTestFixture.h"
#include "systemParamsRecords.h"

namespace {

class TimersSessions : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"system_sip_timer", "system_session_parm"});
    }
    // Lays nine host-order values over the struct in network order. The copy takes sizeof(t) bytes
    // out of a 36-byte array and expectTimers copies 36 bytes back out, so the pair relies on
    // SipTimerInfo being exactly nine 4-byte fields without padding.
    static SipTimerInfo timersFrom(const uint32_t (&values)[9])
    {
        SipTimerInfo t{};
        uint32_t wire[9];
        for (int i = 0; i < 9; ++i) wire[i] = htonl(values[i]);
        std::memcpy(&t, wire, sizeof(t));
        return t;
    }
    static void expectTimers(const SipTimerInfo& t, const uint32_t (&values)[9])
    {
        uint32_t wire[9];
        std::memcpy(wire, &t, sizeof(wire));
        for (int i = 0; i < 9; ++i) EXPECT_EQ(ntohl(wire[i]), values[i]) << "interval " << i;
    }
};

// ---- SIP timers ----

struct TimerCase {
    const char* label;
    uint32_t values[9];
    // gtest finds this by argument lookup and prints the label instead of the raw bytes of the
    // case.
    friend void PrintTo(const TimerCase& c, std::ostream* os) { *os << c.label; }
};
class SipTimers : public TimersSessions, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(SipTimers, IntervalsReadBackUnchanged)
{
    const TimerCase& c = GetParam();
    ASSERT_EQ(db_.insertSipTimerInfoToDB(timersFrom(c.values), 3), 0);
    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getTimerDataPrimary(rows, htons(3)), 1);
    SipTimerInfo read{};
    ASSERT_EQ(db_.fillSipTimerParametersDataInStruct(read, rows), 0);
    expectTimers(read, c.values);
}
// 4294967295 fills all 32 bits but reads the same in either byte order, so the second case gives
// each interval its own value to expose swapped bytes or columns; 2147483648 is the first value
// that no longer fits a signed 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    Values, SipTimers,
    ::testing::Values(TimerCase{"largest", {4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u,
                                            4294967295u, 4294967295u, 4294967295u, 4294967295u}},
                      TimerCase{"each its own", {500, 4000, 32000, 180000, 2, 3, 4, 5, 2147483648u}}));

TEST_F(TimersSessions, InsertingAnExistingVersionUpdatesItsRow)
{
    const uint32_t first[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The first set reversed: every interval but the middle one, 5 in both, tells an updated row
    // from one left alone.
    const uint32_t second[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(db_.insertSipTimerInfoToDB(timersFrom(first), 3), 0);
    ASSERT_EQ(db_.insertSipTimerInfoToDB(timersFrom(second), 3), 0);
    EXPECT_EQ(number("select count(*) from system_sip_timer where sys_params_version=3"), 1);
    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getTimerDataPrimary(rows, htons(3)), 1);
    SipTimerInfo read{};
    db_.fillSipTimerParametersDataInStruct(read, rows);
    expectTimers(read, second);
}

TEST_F(TimersSessions, AVersionWithoutTimersHasNoRowToFill)
{
    mysqlpp::StoreQueryResult rows;
    EXPECT_EQ(db_.getTimerDataPrimary(rows, htons(3)), 0);
    SipTimerInfo read{};
    // Filling from an empty result must give its own code and leave the zeroed struct as it was.
    EXPECT_EQ(db_.fillSipTimerParametersDataInStruct(read, rows), -57);
    expectTimers(read, {0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST_F(TimersSessions, TimerInsertOnAClosedObjectIsACerror)
{
    // Shares the common data with db_ but is never connected, so the insert has to throw instead
    // of returning a code.
    SqlFunctiond closed(&common_);
    EXPECT_THROW(closed.insertSipTimerInfoToDB(SipTimerInfo{}, 3), Cerror);
}

// ---- session parameters ----

TEST_F(TimersSessions, SessionRowsFillTheirTypesWhateverTheInsertOrder)
{
    // Type t is stored as format 10t and duration 10t + 1, so type 3 gives 30 and 31 and no two
    // rows share a value. The scrambled order shows that the select does the sorting.
    for (int type : {5, 3, 1, 4, 2})
        ASSERT_EQ(db_.insertSessionParamsToDB(SessionParam{uint8_t(10 * type), uint8_t(10 * type + 1)}, type, 3), 0);
    mysqlpp::StoreQueryResult rows;
    ASSERT_EQ(db_.getsessionParamsDataPrimary(rows, htons(3)), 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(static_cast<long>(rows[i][2]), i + 1);

    SystemParameters p{};
    // Four of the five rows go into the struct by position; the fifth must neither fail the call
    // nor reach the reserved bytes checked below.
    ASSERT_EQ(db_.fillSessionParametesInStruct(p, rows), 0);
    const SessionParam* got[] = {&p.defaultSessionParam.intercomCall, &p.defaultSessionParam.radioCall,
                                 &p.defaultSessionParam.conferenceCall, &p.sessionType4};
    for (int type = 1; type <= 4; ++type) {
        EXPECT_EQ(got[type - 1]->sessionFormat, 10 * type) << "type " << type;
        EXPECT_EQ(got[type - 1]->frameDuration, 10 * type + 1) << "type " << type;
    }
    EXPECT_EQ(static_cast<long>(rows[4][0]), 50) << "type 5 stays for the extension";
    uint8_t untouched[6];
    std::memcpy(untouched, p.reserved, sizeof(untouched));
    for (uint8_t b : untouched) EXPECT_EQ(b, 0);

    mysqlpp::StoreQueryResult::iterator row = rows.begin();
    // The iterator is taken by reference and advanced three times for four rows, so a caller that
    // wants the type 5 row has to step once more.
    ASSERT_EQ(db_.fillSessionParametesInStructUsingIter(p, row), 0);
    EXPECT_TRUE(row == rows.begin() + 3) << "left on the fourth row";
}

struct SessionRowsCase {
    const char* label;
    const char* rows;  // values of (sessionType, session_format, frame_duration)
    int result;
    uint8_t radioFormat, radioDuration;
    friend void PrintTo(const SessionRowsCase& c, std::ostream* os) { *os << c.label; }
};
class SessionRows : public TimersSessions, public ::testing::WithParamInterface<SessionRowsCase> {};

TEST_P(SessionRows, FillGoesByPosition)
{
    const SessionRowsCase c = GetParam();
    exec(std::string("insert into system_session_parm (sys_params_version, sessionType, session_format, "
                     "frame_duration) values ") + c.rows);
    // The row count is left unchecked here because it differs from case to case.
    mysqlpp::StoreQueryResult rows;
    db_.getsessionParamsDataPrimary(rows, htons(3));
    SystemParameters p{};
    EXPECT_EQ(db_.fillSessionParametesInStruct(p, rows), c.result);
    EXPECT_EQ(p.defaultSessionParam.radioCall.sessionFormat, c.radioFormat);
    EXPECT_EQ(p.defaultSessionParam.radioCall.frameDuration, c.radioDuration);
}
// The second row read always lands in radioCall. 300 becomes 44 and 511 becomes 255 in a byte;
// with type 2 absent, type 3 moves up and delivers 33 and 34; with three rows nothing is copied,
// not even the 7 and 8 that are present.
INSTANTIATE_TEST_SUITE_P(
    Tables, SessionRows,
    ::testing::Values(
        SessionRowsCase{"values above a byte keep their low byte",
                        "(3,1,1,1),(3,2,300,511),(3,3,1,1),(3,4,1,1),(3,5,1,1)", 0, 300 & 0xFF, 511 & 0xFF},
        SessionRowsCase{"a missing type shifts the later rows", "(3,1,1,1),(3,3,33,34),(3,4,1,1),(3,5,1,1)", 0, 33,
                        34},
        SessionRowsCase{"fewer than four rows are not filled", "(3,1,1,1),(3,2,7,8),(3,3,1,1)", -59, 0, 0}));

TEST_F(TimersSessions, InsertingAnExistingTypeUpdatesItsRow)
{
    ASSERT_EQ(db_.insertSessionParamsToDB(SessionParam{1, 2}, 2, 3), 0);
    ASSERT_EQ(db_.insertSessionParamsToDB(SessionParam{7, 9}, 2, 3), 0);
    // The same type under version 4 must get a row of its own, as version and type together
    // identify a row.
    ASSERT_EQ(db_.insertSessionParamsToDB(SessionParam{5, 5}, 2, 4), 0);
    EXPECT_EQ(scalar("select group_concat(concat(sys_params_version,':',sessionType,'=',session_format,'/',"
                     "frame_duration) order by sys_params_version) from system_session_parm"),
              "3:2=7/9,4:2=5/5");
}

}  // namespace
