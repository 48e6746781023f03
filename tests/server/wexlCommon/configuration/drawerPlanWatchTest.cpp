// The phase time-out of a drawer-plan activation on a real tracker and wake-up
// signal: a phase that hears nothing ends, progress keeps it waiting, a
// superseded watch changes nothing, a thread that cannot start ends the phase,
// and a watch still waiting is woken and joined when it goes.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "CDrawerPlanWatch.h"

namespace {

using namespace std::chrono_literals;

struct Watch : ::testing::Test {
    CMutexedSignal wakeUp;
    CDrawerPlan plan{wakeUp};
    std::unique_ptr<CDrawerPlanWatch> watch = std::make_unique<CDrawerPlanWatch>(plan, wakeUp);

    uint8_t phase()
    {
        uint8_t p = 0xff;
        EXPECT_TRUE(plan.phase(p));
        return p;
    }
    bool phaseBecomes(uint8_t wanted)
    {
        for (int i = 0; i < 1000; ++i) {
            if (phase() == wanted) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    int pendingBytes()
    {
        int bytes = 0;
        ioctl(wakeUp.GetWaitFD(), FIONREAD, &bytes);
        return bytes;
    }
};

TEST_F(Watch, APhaseThatHearsNothingEndsAfterOneIntervalAndWakesTheHandlers)
{
    ASSERT_TRUE(plan.addDisconnection(7, 0, 2));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Disconnecting));
    watch->setInterval(50ms);
    ASSERT_TRUE(watch->start(CDrawerPlanWatch::Disconnections));
    EXPECT_TRUE(phaseBecomes(CDrawerPlan::DisconnectionsDone));
    EXPECT_GE(pendingBytes(), 1);
    EXPECT_EQ(plan.pendingDisconnections(), 2);
}

TEST_F(Watch, ANothingToWaitForPhaseEndsAtOnce)
{
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    ASSERT_TRUE(watch->start(CDrawerPlanWatch::Connections));  // 10 s interval: never reached
    EXPECT_TRUE(phaseBecomes(CDrawerPlan::ConnectionsDone));
}

TEST_F(Watch, ASupersededWatchChangesNothing)
{
    ASSERT_TRUE(plan.addDisconnection(7, 0, 1));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Disconnecting));
    ASSERT_TRUE(watch->start(CDrawerPlanWatch::Disconnections));
    watch->supersede();
    // The old watch wakes at once and only sends the wake-up.
    for (int i = 0; i < 1000 && pendingBytes() == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(pendingBytes(), 1);
    EXPECT_EQ(phase(), CDrawerPlan::Disconnecting);
}

TEST_F(Watch, AThreadThatCannotStartEndsThePhase)
{
    ASSERT_TRUE(plan.addConnection(1, 0, 2, 0, DrawerPlanConnStatus{}));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Connecting));
    watch->setStarter([](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_FALSE(watch->start(CDrawerPlanWatch::Connections));
    EXPECT_EQ(phase(), CDrawerPlan::ConnectionsDone);
    EXPECT_GE(pendingBytes(), 1);
}

TEST_F(Watch, AWaitingWatchIsJoinedWhenTheWatchGoes)
{
    ASSERT_TRUE(plan.addDisconnection(7, 0, 1));
    ASSERT_TRUE(plan.setPhase(CDrawerPlan::Disconnecting));
    ASSERT_TRUE(watch->start(CDrawerPlanWatch::Disconnections));  // would wait 10 s
    watch.reset();
    // Gone without moving the phase: the activation is not ended by a shutdown.
    EXPECT_EQ(phase(), CDrawerPlan::Disconnecting);
}

}  // namespace
