// The drawer-plan activation tracker with a real wake-up signal: reports
// counted against a plan, phase moves, errors kept or overwritten, and what
// a report does when the tracker's lock cannot be taken in time.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <thread>
#include <vector>

#include "CDrawerPlan.h"

namespace {

// Given to the tracker in the TrackerLock test so that an attempt on a held lock gives up at once
// instead of making the test wait.
time_t longAgo()
{
    return 0;  // every deadline computed from it has passed
}

struct Tracker : ::testing::Test {
    // Must stay declared before plan, which is constructed with a reference to it and is destroyed
    // first.
    CMutexedSignal wakeUp;
    CDrawerPlan plan{wakeUp};

    // FIONREAD counts the unread bytes without consuming them, so a wake-up stays pending after
    // the check.
    int pendingBytes()
    {
        int bytes = 0;
        ioctl(wakeUp.GetWaitFD(), FIONREAD, &bytes);
        return bytes;
    }
    uint8_t phase()
    {
        // EXPECT_TRUE does not leave the function, so if a failed read leaves p untouched the
        // caller sees 0xff. The ASSERT macros cannot be used here because they need a void
        // function.
        uint8_t p = 0xff;
        EXPECT_TRUE(plan.phase(p));
        return p;
    }
    int32_t outstandingConnections()
    {
        int32_t con = 0, discon = 0;
        EXPECT_TRUE(plan.outstanding(con, discon));
        return con;
    }
    int32_t outstandingDisconnections()
    {
        int32_t con = 0, discon = 0;
        EXPECT_TRUE(plan.outstanding(con, discon));
        return discon;
    }
    DrawerPlanConnStatus status(uint16_t src, uint16_t dst)
    {
        // The pair is looked up in plan order, source first, with both indexes 0. The return value
        // and found are checked separately.
        DrawerPlanConnStatus s;
        bool found = false;
        EXPECT_TRUE(plan.connectionStatus({{src, 0}, {dst, 0}}, s, found));
        EXPECT_TRUE(found);
        return s;
    }
    // A plan of one connection 1 -> 2 (indexes 0), connecting.
    void oneConnection()
    {
        // A failing ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(plan.addConnection(1, 0, 2, 0, DrawerPlanConnStatus{}));
        ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    }
};

TEST_F(Tracker, OneConnectionNeedsTwoReportsAndTheSecondWakesTheActivationOnce)
{
    oneConnection();
    // One connection counts as 2 outstanding reports, one from each end. This takes it to 1, so
    // the phase must hold and no signal may go yet.
    EXPECT_EQ(plan.conReport(1, 0, 2, 0, 1, 0), 1);
    EXPECT_EQ(phase(), CDrawerPlan::Connecting);
    EXPECT_EQ(pendingBytes(), 0);

    EXPECT_EQ(plan.conReport(2, 0, 1, 0, 1, 0), 1) << "the reversed pair is found by the exchanged lookup";
    EXPECT_EQ(phase(), CDrawerPlan::ConnectionsDone);
    EXPECT_EQ(pendingBytes(), 1);
    EXPECT_EQ(status(1, 2).reportCount, 2u);
    EXPECT_EQ(outstandingConnections(), 0);
}

TEST_F(Tracker, AReportOutsideThePlanChangesNothing)
{
    oneConnection();
    EXPECT_EQ(plan.conReport(1, 0, 3, 0, 1, 0), 0);
    // The right pair with a wrong source index is refused too, so the index is part of the match.
    EXPECT_EQ(plan.conReport(1, 1, 2, 0, 1, 0), 0);
    EXPECT_EQ(outstandingConnections(), 2);
    EXPECT_EQ(pendingBytes(), 0);
}

TEST_F(Tracker, TheFirstErrorStaysAndAConferenceErrorOverwritesIt)
{
    ASSERT_TRUE(plan.addConnection(1, 0, 2, 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(plan.addConnection(5, 0, 6, 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    plan.conReport(1, 0, 2, 0, 1, 7);
    // Error 9 arrives second and is dropped in favour of 7, but the report itself is still
    // counted.
    plan.conReport(2, 0, 1, 0, 1, 9);
    EXPECT_EQ(status(1, 2).errorType, 7);
    EXPECT_EQ(phase(), CDrawerPlan::Connecting);

    // Two connections start the count at 4 and the two reports bring it to 2. The conference error
    // takes off 2 more, reaching 0 and ending the phase.
    plan.conferenceConError(1, 2, 11);
    EXPECT_EQ(status(1, 2).errorType, 11);
    EXPECT_EQ(outstandingConnections(), 0) << "two reports, then two more that will never come";
    EXPECT_EQ(phase(), CDrawerPlan::ConnectionsDone);
    EXPECT_EQ(pendingBytes(), 1);
}

TEST_F(Tracker, AConferenceErrorAloneCompletesAOneConnectionPlan)
{
    ASSERT_TRUE(plan.addConnection(5, 0, 6, 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    plan.conferenceConError(5, 6, 4);
    EXPECT_EQ(phase(), CDrawerPlan::ConnectionsDone);
    EXPECT_EQ(pendingBytes(), 1);
}

TEST_F(Tracker, TheLastDisconnectionMovesOneToTwo)
{
    ASSERT_TRUE(plan.addDisconnection(1, 0, 1));
    ASSERT_TRUE(plan.addDisconnection(2, 3, 1));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Disconnecting));
    plan.resDisconReport(1, 0);
    // Node 9 is not in the plan. Were it counted, the total of 2 would reach 0 here and the phase
    // would move early.
    plan.resDisconReport(9, 0);
    EXPECT_EQ(phase(), CDrawerPlan::Disconnecting);
    EXPECT_EQ(pendingBytes(), 0);
    // 3 + 256 is 259, which as a byte is 3 again, so it matches the second entry.
    plan.resDisconReport(2, 3 + 256);  // the index is taken as a byte
    EXPECT_EQ(phase(), CDrawerPlan::DisconnectionsDone);
    EXPECT_EQ(pendingBytes(), 1);
}

TEST_F(Tracker, ADisconnectionWhileConnectingLowersOnlyTheCounter)
{
    ASSERT_TRUE(plan.addDisconnection(1, 0, 1));
    oneConnection();
    // The disconnection count reaches 0, but the phase is Connecting, not Disconnecting, so it
    // must not move.
    plan.resDisconReport(1, 0);
    EXPECT_EQ(outstandingDisconnections(), 0);
    EXPECT_EQ(phase(), CDrawerPlan::Connecting);
    EXPECT_EQ(outstandingConnections(), 2);
}

TEST_F(Tracker, InitDataEmptiesThePlan)
{
    oneConnection();
    ASSERT_TRUE(plan.addDisconnection(1, 0, 2));
    plan.initData();
    EXPECT_EQ(phase(), CDrawerPlan::Idle);
    EXPECT_EQ(outstandingConnections(), 0);
    EXPECT_EQ(outstandingDisconnections(), 0);
    // A refused report shows that the planned entries are gone, not just the counters.
    EXPECT_EQ(plan.conReport(1, 0, 2, 0, 1, 0), 0);
}

TEST_F(Tracker, ReportsFromSeveralThreadsAreAllCounted)
{
    constexpr uint16_t kLinks = 400;
    // Sources are 0 to 399 and destinations 1000 to 1399, so no reversed pair can equal another
    // planned one.
    for (uint16_t i = 0; i < kLinks; ++i) ASSERT_TRUE(plan.addConnection(i, 0, i + 1000, 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    std::vector<std::thread> gateways;
    for (int side = 0; side < 2; ++side)
        gateways.emplace_back([&, side] {
            for (uint16_t i = 0; i < kLinks; ++i) {
                if (side == 0) plan.conReport(i, 0, i + 1000, 0, 1, 0);
                else plan.conReport(i + 1000, 0, i, 0, 1, 0);
            }
        });
    // Reads the phase only to compete for the lock while reports arrive.
    std::thread reader([&] {
        uint8_t p = 0;
        for (int i = 0; i < 200; ++i) plan.phase(p);
    });
    for (auto& g : gateways) g.join();
    reader.join();
    // All 800 reports must land; a single lost one would leave the count above 0 and the phase at
    // Connecting.
    EXPECT_EQ(outstandingConnections(), 0);
    EXPECT_EQ(phase(), CDrawerPlan::ConnectionsDone);
}

TEST(TrackerLock, PastTheDeadlineNothingChangesButTheSignalGoes)
{
    CMutexedSignal wakeUp;
    CDrawerPlan plan(wakeUp, longAgo);
    // The setup succeeds with the same expired clock, so the deadline matters only while the lock
    // is held.
    ASSERT_TRUE(plan.addConnection(1, 0, 2, 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(plan.addDisconnection(4, 0, 1));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    ASSERT_EQ(plan.conReport(1, 0, 2, 0, 1, 0), 1);

    ASSERT_TRUE(plan.lock().lock());  // another thread holds the tracker
    EXPECT_EQ(plan.conReport(2, 0, 1, 0, 1, 5), 0);
    plan.conferenceConError(1, 2, 6);
    plan.resDisconReport(4, 0);
    plan.initData();
    EXPECT_FALSE(plan.setPhase(CDrawerPlan::Idle));
    uint8_t p = 0;
    EXPECT_FALSE(plan.phase(p));
    int bytes = 0;
    ioctl(wakeUp.GetWaitFD(), FIONREAD, &bytes);
    // Several calls were refused, yet just one byte is pending although nobody has read the
    // signal.
    EXPECT_EQ(bytes, 1) << "the activation is woken to look again";
    plan.lock().unlock();

    ASSERT_TRUE(plan.phase(p));
    EXPECT_EQ(p, CDrawerPlan::Connecting);
    int32_t con = 0, discon = 0;
    ASSERT_TRUE(plan.outstanding(con, discon));
    // Still 1, from the single report counted before the lock was held; the refused report and
    // conference error took nothing off.
    EXPECT_EQ(con, 1);
    EXPECT_EQ(discon, 1);
    DrawerPlanConnStatus s;
    bool found = false;
    ASSERT_TRUE(plan.connectionStatus({{1, 0}, {2, 0}}, s, found));
    EXPECT_EQ(s.errorType, 0);
    EXPECT_EQ(s.reportCount, 1u);
}

}  // namespace
