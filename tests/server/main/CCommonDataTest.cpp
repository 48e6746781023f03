/*
 * Checks the two sets of values a CCommonData can start from: those its constructor gives and
 * those applyDefaultLimits() puts in place. They differ in places: the log levels are 16 and 11
 * after construction, but 11 and 8 once the defaults are applied.
 */
#include <gtest/gtest.h>

#include "CCommonData.h"

namespace {

// The values the database layer finds before any limits load, and after a load
// that found no row.
TEST(CCommonData, LimitsFallBackToTheirDefaults)
{
    CCommonData common;
    // Set to values other than the defaults, so that 100000, 3 and 5 below can only come from the
    // call.
    common.maxAlarms = 1;
    common.maxCSCClients = 1;
    common.sms_minutes_quota = 30;
    common.msgVersion = 0x0400;
    common.applyDefaultLimits();

    const uint32_t limits[] = {common.maxAlarms,        common.maxRegistrationHistory, common.maxBands,
                               common.maxRes,           common.maxGuInPsap,            common.maxPsapInCountry,
                               common.maxCountyInRegion, common.maxRegionInState,      common.maxActiveCons,
                               common.maxHistory,       common.maxUserLogIn,           common.maxACPClients,
                               common.maxCSCClients,    common.sms_actions_quota,      common.sms_minutes_quota};
    const uint32_t expected[] = {100000, 10000, 10000, 10000, 20, 40, 40, 20, 64000, 10000, 100, 20, 3, 10, 5};
    // The two arrays are matched by position, so a new limit needs its value at the same place in
    // both. A failure reported as "limit 12" is maxCSCClients, expected to be 3.
    for (std::size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(limits[i], expected[i]) << "limit " << i;
    EXPECT_EQ(common.dbVersion, "4.2");
    EXPECT_EQ(common.confServerData.DBVersion, "4.2");
    EXPECT_EQ(common.confServerData.logLevelVal, 11u);
    EXPECT_EQ(common.confServerData.dbLogLevelVal, 8u);
    EXPECT_EQ(common.msgVersion, 0x0400) << "the message version keeps its value";
}

TEST(CCommonData, BuiltWithServerSettingsAndEmptyState)
{
    CCommonData common;
    const CconfServerData& s = common.confServerData;
    EXPECT_EQ(s.listeningPort, 5062);
    EXPECT_EQ(s.databaseName, "wexl");
    EXPECT_EQ(s.databaseAddress, "127.0.0.1");
    EXPECT_EQ(s.databaseUser, "wexl");
    EXPECT_EQ(s.logLevelVal, 16u);
    EXPECT_EQ(s.dbLogLevelVal, 11u);
    EXPECT_EQ(common.maxRegistrationHistory, 10000u);
    EXPECT_FALSE(common.modeGate.isShut());
    EXPECT_EQ(common.modeGate.inside(), 0);
    EXPECT_EQ(common.collisionDetector, nullptr);
    EXPECT_FALSE(common.secrets.ready()) << "loaded at start-up, not before";
    // Each signal needs a descriptor of its own, or waking one waiter would wake the other too.
    EXPECT_NE(common.managerSignal.GetWaitFD(), common.databaseHandlerSignal.GetWaitFD());
}

}  // namespace
