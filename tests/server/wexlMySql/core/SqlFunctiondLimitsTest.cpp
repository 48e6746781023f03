/*
 * Checks how SqlFunctiond turns configuration tables into in-memory settings: system limits and
 * the state rectangle, the trace switches, and the SNMP trap sinks. Each test writes rows through
 * the fixture's sessions, calls one loader on db_, then looks at common_, a StateData or the
 * global switch array. The main interest is in bad input: values out of range, missing rows, a
 * table that cannot be read, and reloads over older settings. The fixtures put the shared tables
 * back in a known state, since the tests change rows that other tests rely on.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "CCommonData.h"
#include "snmpTrapReceiver.h"
#include "sqlTestFixture.h"
#include "stateDataRecord.h"

namespace {

// A complete row with every limit in range. A test changes single columns of it, so whatever else
// the loader reads stays valid and cannot disturb the result.
const char* const kDefaultConfig =
    "insert into wexl_config (config_id, db_version, db_log_level, sys_log_level, max_alarms_num, max_bands_num, "
    "max_res_in_system, max_gus_in_psap, max_psap_in_county, max_county_in_region, max_region_in_state, "
    "max_active_cons_num, max_history_num, max_user_login, max_acp_clients, max_csc_clients, msg_version, "
    "msg_sub_version, sms_actions_quota, sms_minutes_quota, state_id) values "
    "(1, '2.2.0', 8, 11, 100000, 10000, 10000, 20, 40, 40, 20, 64000, 10000, 100, 20, 3, 4, 1, 10, 5, 1)";

class Limits : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"wexl_config", "state"});
        exec(kDefaultConfig);
        exec("insert into state (state_id, state_name, l_latitude, l_longitude, r_latitude, r_longitude) values "
             "(1, 'Florida', 31.3, -87.7, 23.0, -79.5)");
    }
    void TearDown() override
    {
        // The baseline rows go back in while the session is still up; the base class teardown
        // comes last for that reason.
        clear({"wexl_config", "state"});
        exec(kDefaultConfig);
        exec("insert into state (state_id, state_name, l_latitude, l_longitude, r_latitude, r_longitude) values "
             "(1, 'Florida', 31.3, -87.7, 23.0, -79.5)");
        SqlTest::TearDown();
    }
};

struct ClampCase {
    const char* column;
    long stored;
    // A pointer to member lets one test body read whichever limit the case names, as the column
    // and field names follow no common rule.
    unsigned int CCommonData::*limit;
    unsigned int expected;
    friend void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.column << "=" << c.stored; }
};

class LimitClamp : public Limits, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(LimitClamp, OutOfRangeValuesTakeTheirFallback)
{
    const ClampCase c = GetParam();
    exec(std::string("update wexl_config set ") + c.column + " = " + std::to_string(c.stored));
    // A value out of range is no error: the load still returns 0 and only the field shows the
    // replacement.
    ASSERT_EQ(db_.LoadLimitDefinitions(common_), 0);
    EXPECT_EQ(common_.*c.limit, c.expected);
}

// Zero, negative and too large values are replaced by a fixed fallback, not moved to the nearest
// bound. For many limits the fallback equals the maximum, so 100001 alarms becoming 100000 looks
// the same either way. sms_minutes_quota tells them apart: 30 is accepted, yet 31 gives 5.
// Likewise 0 for max_csc_clients gives 3, not 1.
INSTANTIATE_TEST_SUITE_P(
    Ranges, LimitClamp,
    ::testing::Values(ClampCase{"max_csc_clients", 5, &CCommonData::maxCSCClients, 3},
                      ClampCase{"max_csc_clients", 0, &CCommonData::maxCSCClients, 3},
                      ClampCase{"max_csc_clients", 1, &CCommonData::maxCSCClients, 1},
                      ClampCase{"max_csc_clients", 2, &CCommonData::maxCSCClients, 2},
                      ClampCase{"max_csc_clients", -1, &CCommonData::maxCSCClients, 3},
                      ClampCase{"max_alarms_num", 100000, &CCommonData::maxAlarms, 100000},
                      ClampCase{"max_alarms_num", 100001, &CCommonData::maxAlarms, 100000},
                      ClampCase{"max_alarms_num", 1, &CCommonData::maxAlarms, 1},
                      ClampCase{"max_bands_num", 0, &CCommonData::maxBands, 10000},
                      ClampCase{"max_res_in_system", 500, &CCommonData::maxRes, 500},
                      ClampCase{"max_gus_in_psap", 21, &CCommonData::maxGuInPsap, 20},
                      ClampCase{"max_psap_in_county", 41, &CCommonData::maxPsapInCountry, 40},
                      ClampCase{"max_county_in_region", 12, &CCommonData::maxCountyInRegion, 12},
                      ClampCase{"max_region_in_state", 25, &CCommonData::maxRegionInState, 20},
                      ClampCase{"max_active_cons_num", 64001, &CCommonData::maxActiveCons, 64000},
                      ClampCase{"max_history_num", 0, &CCommonData::maxHistory, 10000},
                      ClampCase{"max_user_login", 101, &CCommonData::maxUserLogIn, 100},
                      ClampCase{"max_acp_clients", 7, &CCommonData::maxACPClients, 7},
                      ClampCase{"sms_actions_quota", 0, &CCommonData::sms_actions_quota, 10},
                      ClampCase{"sms_minutes_quota", 31, &CCommonData::sms_minutes_quota, 5},
                      ClampCase{"sms_minutes_quota", 30, &CCommonData::sms_minutes_quota, 30}));

TEST_F(Limits, LevelsVersionsAndTheStateAreLoaded)
{
    // The two levels sit on either side of the upper bound: 16 is kept, while 17 falls back to 8.
    // 65537 is 65536 + 1, so a 16-bit field keeps 1.
    exec("update wexl_config set db_log_level = 17, sys_log_level = 16, msg_version = 4, msg_sub_version = 65537, "
         "db_version = '2.2.0'");
    common_.maxRegistrationHistory = 10000;
    ASSERT_EQ(db_.LoadLimitDefinitions(common_), 0);
    EXPECT_EQ(common_.confServerData.dbLogLevelVal, 8u) << "17 is out of range";
    EXPECT_EQ(common_.confServerData.logLevelVal, 16u);
    EXPECT_EQ(_log_level, 16) << "the system level is applied";
    EXPECT_EQ(_task_log_level, 8);
    // Message versions and the state id are stored in network order, ready for ntohs, while the
    // limits are plain host integers.
    EXPECT_EQ(ntohs(common_.msgVersion), 4);
    EXPECT_EQ(ntohs(common_.msgSubVersion), 1) << "the low 16 bits";
    EXPECT_EQ(common_.dbVersion, "2.2.0");
    EXPECT_EQ(common_.confServerData.DBVersion, "2.2.0");
    EXPECT_EQ(common_.maxRegistrationHistory, 10000u);
    EXPECT_EQ(ntohs(common_.stateData.stateId), 1);
    EXPECT_STREQ(common_.stateData.stateName, "Florida");
    EXPECT_DOUBLE_EQ(common_.stateData.l_latitude, 31.3);
}

TEST_F(Limits, MissingRowChangesNothing)
{
    clear({"wexl_config"});
    // Both markers differ from the fallback 3 and the usual version 2.2.0, so a loader that wrote
    // defaults before finding the row missing would be caught.
    common_.maxCSCClients = 2;
    common_.dbVersion = "before";
    EXPECT_EQ(db_.LoadLimitDefinitions(common_), -2);
    EXPECT_EQ(common_.maxCSCClients, 2u);
    EXPECT_EQ(common_.dbVersion, "before");
}

TEST_F(Limits, AStateIdWithoutStateRowGivesTheBuiltInState)
{
    exec("update wexl_config set state_id = 42");
    // Filling the name with x leaves no terminator, so stale bytes would show. The comparison
    // takes the whole field by length, 7 letters plus 13 zero bytes, because a plain C string
    // would stop at the first zero.
    std::memset(common_.stateData.stateName, 'x', sizeof(common_.stateData.stateName));
    common_.stateData.stateId = htons(9);
    common_.stateData.r_longitude = 12.5;
    ASSERT_EQ(db_.LoadLimitDefinitions(common_), 0);
    EXPECT_EQ(std::string(common_.stateData.stateName, sizeof(common_.stateData.stateName)),
              std::string("Florida") + std::string(13, '\0'));
    // The built-in state has zero coordinates, unlike a state row with an invalid rectangle, which
    // gets the default rectangle instead.
    EXPECT_EQ(fieldValue(common_.stateData.l_latitude), 0.0);
    EXPECT_EQ(fieldValue(common_.stateData.r_longitude), 0.0);
    EXPECT_EQ(ntohs(common_.stateData.stateId), 9) << "the id stays as it was";
}

// --- state rectangle ---

struct StateCase {
    const char* name;
    const char* stateName;
    // The l pair is the north-west corner and the r pair the south-east one, so a valid case has
    // lLat above rLat and lLon below rLon.
    double lLat, lLon, rLat, rLon;
    bool keepsRectangle;
    friend void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }
};
class StateRectangle : public Limits, public ::testing::WithParamInterface<StateCase> {};

TEST_P(StateRectangle, InvalidRectanglesTakeTheDefault)
{
    const StateCase c = GetParam();
    mysqlpp::Query q = raw_.query();
    q << "update state set state_name = " << mysqlpp::quote << c.stateName << ", l_latitude = " << c.lLat
      << ", l_longitude = " << c.lLon << ", r_latitude = " << c.rLat << ", r_longitude = " << c.rLon
      << " where state_id = 1";
    q.exec();
    StateData state{};
    ASSERT_EQ(db_.FillStateData(state), 0);
    EXPECT_EQ(ntohs(state.stateId), 1);
    // The name field holds 19 characters and a terminator: the 25-letter case is cut after S. The
    // name is kept even when the rectangle is rejected.
    EXPECT_EQ(std::string(state.stateName), std::string(c.stateName).substr(0, 19));
    EXPECT_EQ(state.stateName[19], '\0');
    if (c.keepsRectangle) {
        EXPECT_DOUBLE_EQ(state.l_latitude, c.lLat);
        EXPECT_DOUBLE_EQ(state.r_longitude, c.rLon);
    } else {
        // The update has already overwritten these four numbers in the row, so they can only come
        // from the loader's own default.
        EXPECT_DOUBLE_EQ(state.l_latitude, 31.3);
        EXPECT_DOUBLE_EQ(state.l_longitude, -87.7);
        EXPECT_DOUBLE_EQ(state.r_latitude, 23.0);
        EXPECT_DOUBLE_EQ(state.r_longitude, -79.5);
    }
}

// The bounds themselves, 90 and 180 degrees, are allowed, but the corners must differ in latitude:
// 30.0 for both is rejected. One bad coordinate replaces the whole rectangle, as beyondThePole
// shows with 91.0.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, StateRectangle,
    ::testing::Values(StateCase{"valid", "Texas", 36.5, -106.6, 25.8, -93.5, true},
                      StateCase{"onTheBounds", "World", 90, -180, -90, 180, true},
                      StateCase{"latitudesSwapped", "Texas", 25.8, -106.6, 36.5, -93.5, false},
                      StateCase{"longitudesSwapped", "Texas", 36.5, -93.5, 25.8, -106.6, false},
                      StateCase{"flat", "Texas", 30.0, -106.6, 30.0, -93.5, false},
                      StateCase{"beyondThePole", "Texas", 91.0, -106.6, 25.8, -93.5, false},
                      StateCase{"longName", "ABCDEFGHIJKLMNOPQRSTUVWXY", 36.5, -106.6, 25.8, -93.5, true}));

TEST_F(Limits, FillStateDataWithoutAStateLeavesTheRecord)
{
    exec("update wexl_config set state_id = 42");
    StateData state{};
    state.stateName[0] = 'q';
    // Called directly, FillStateData reports the missing state with -1 and writes nothing; the
    // built-in state appears only when LoadLimitDefinitions is the caller.
    EXPECT_EQ(db_.FillStateData(state), -1);
    EXPECT_EQ(state.stateName[0], 'q');
}

// --- trace switches ---

class TraceSwitches : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"process_debug_priority"});
    }
    void TearDown() override
    {
        clear({"process_debug_priority"});
        exec("rename table if exists process_debug_priority_away to process_debug_priority");
        SqlTest::TearDown();
    }
    // Lists the indexes that are on, in rising order, so comparing with a literal list also proves
    // that the others are off.
    std::vector<int> onSwitches()
    {
        std::vector<int> on;
        for (int i = 0; i < PRINTING_ARRAY_SIZE; ++i)
            if (printingArray[i]) on.push_back(i);
        return on;
    }
};

TEST_F(TraceSwitches, RowsTurnOnTheirSwitchAndNothingElse)
{
    // Starting with all switches on shows that the load clears the ones without a row.
    setAllTraceSwitches(1);
    // Each process has a block of ten switches: index = (process_id - 1) * 10 + priority - 1. So
    // (1, 1) gives 0, (3, 10) gives 29 and (8, 6) gives 75.
    exec("insert into process_debug_priority (process_id, priority) values (1, 1), (3, 10), (8, 6)");
    db_.initializationsAndReadingFromDB();
    EXPECT_EQ(onSwitches(), (std::vector<int>{0, 29, 75}));
}

TEST_F(TraceSwitches, RowsOutsideTheBlocksAreIgnored)
{
    // Id and priority must each lie in 1 to 10; checking the computed index alone is not enough.
    // (1, 11) would give 10, a valid index that belongs to process 2. Only (10, 10) counts, as 99.
    exec("insert into process_debug_priority (process_id, priority) values (0, 1), (11, 1), (1, 11), (10, 11), "
         "(-3, 2), (1, 0), (10, 10)");
    db_.initializationsAndReadingFromDB();
    EXPECT_EQ(onSwitches(), (std::vector<int>{99}));
}

TEST_F(TraceSwitches, EmptyTableTurnsEverySwitchOff)
{
    setAllTraceSwitches(1);
    ::testing::internal::CaptureStdout();
    db_.initializationsAndReadingFromDB();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(onSwitches().empty());
    EXPECT_EQ(out.find("initializationsAndReadingFromDB end"), std::string::npos) << "switch 20 is off by then";
}

TEST_F(TraceSwitches, UnreadableTableTurnsEverySwitchOn)
{
    // Moving the table away makes the read fail without losing its definition. A failed read turns
    // everything on, the opposite of an empty table.
    exec("rename table process_debug_priority to process_debug_priority_away");
    ::testing::internal::CaptureStdout();
    db_.initializationsAndReadingFromDB();
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(onSwitches().size(), static_cast<size_t>(PRINTING_ARRAY_SIZE));
    exec("rename table process_debug_priority_away to process_debug_priority");
}

// --- SNMP trap receivers ---

class TrapReceivers : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        clear({"snmp_trap_manager"});
    }
    void TearDown() override
    {
        clear({"snmp_trap_manager"});
        // The sinks live in the handler, not in the table, so clearing the rows does not release
        // them.
        common_.snmpHandler.freeAllTrapSinks();
        SqlTest::TearDown();
    }
    void addReceiver(const char* community, const char* ip, unsigned short port, int enabled)
    {
        mysqlpp::Query q = raw_.query();
        q << "insert into snmp_trap_manager (snmp_trap_manager_community_string, snmp_trap_manager_ip, "
             "snmp_trap_manager_port, snmp_trap_manager_enable) values ("
          << mysqlpp::quote << community << ", " << mysqlpp::quote << ip << ", " << port << ", " << enabled << ")";
        q.exec();
    }
};

TEST_F(TrapReceivers, EnabledRowsBecomeSinksAndAReloadReplacesThem)
{
    addReceiver("public", "127.0.0.1", 16201, 1);
    addReceiver("public", "127.0.0.1", 16202, 0);
    addReceiver("ops", "127.0.0.1", 16203, 1);
    EXPECT_EQ(db_.LoadSnmpDefinitions(common_), 0);
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 2u);

    EXPECT_EQ(db_.LoadSnmpDefinitions(common_), 0);
    EXPECT_EQ(common_.snmpHandler.trapSinkCount(), 2u) << "a reload does not add to the old sinks";

    clear({"snmp_trap_manager"});
    // With no rows the result is -2, but the old sinks are dropped all the same: the return value
    // does not mean that nothing changed.
    EXPECT_EQ(db_.LoadSnmpDefinitions(common_), -2);
    EXPECT_TRUE(common_.snmpHandler.isTrapSinksEmpty());
}

TEST_F(TrapReceivers, ARealReceiverGetsTheNotification)
{
    testsnmp::TrapReceiver receiver;
    // The receiver has to run first, because its port goes into the row that the loader reads.
    ASSERT_TRUE(receiver.start()) << receiver.error();
    addReceiver("public", "127.0.0.1", receiver.port(), 1);
    ASSERT_EQ(db_.LoadSnmpDefinitions(common_), 0);
    // Without a sink nothing would be sent, so the test stops here and does not go on to wait.
    ASSERT_FALSE(common_.snmpHandler.isTrapSinksEmpty());

    common_.snmpHandler.sendNotification(62, "Notification", "Board", "GU-7", 7, "10.0.0.7", 1700000000,
                                         "GU offline", "Florida");
    // The arguments come out under .1 to .9 by position: 62 is .1, the 7 is .5 and Florida is .9.
    // Waiting for the last one gives the others time to arrive.
    const std::string out = receiver.waitFor({".1.3.6.1.4.1.32473.6253.1.9"});
    // This standard object, snmpTrapOID.0, says which notification was sent; the values below are
    // numbered under that same identifier.
    EXPECT_NE(out.find(".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.32473.6253.1"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.32473.6253.1.1 = INTEGER: 62"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.32473.6253.1.2 = STRING: \"Notification\""), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.32473.6253.1.3 = STRING: \"Board\""), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.32473.6253.1.5 = INTEGER: 7"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.32473.6253.1.7 = INTEGER: 1700000000"), std::string::npos) << out;
    EXPECT_NE(out.find(".1.3.6.1.4.1.32473.6253.1.9 = STRING: \"Florida\""), std::string::npos) << out;
}

}  // namespace
