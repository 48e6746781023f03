// The supervisor's end-of-thread slots with real threads laid out as the
// server lays them out (database handler, receive, manager, transmit): an
// ended thread is joined and made anew in its slot, the receive thread's end
// stops the supervision, and no ended thread is left unjoined.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CThread.h"
#include "FdBitset.h"
#include "threadSupervisor.h"
#include "workerThreads.h"

namespace {

using workers::Journal;
using workers::Worker;

// The values double as slot indices of the supervisor, so their order must match the order in
// which SetUp adds the slots and the order of the names below.
enum Slot : size_t { kDatabaseHandler, kReceive, kManager, kTransmit, kSlotCount };
const char* const kKinds[kSlotCount] = {"database", "receive", "manager", "transmit"};

class Supervised : public ::testing::Test {
protected:
    // Fills the four slots in enum order. Adding a slot also starts its first thread, so each test
    // begins with four running workers.
    void SetUp() override
    {
        using OnEnd = CthreadSupervisor::OnEnd;
        for (size_t slot = 0; slot < kSlotCount; ++slot) {
            const OnEnd onEnd = slot == kReceive ? OnEnd::Stop : OnEnd::Restart;
            // Called for the first thread of a slot and again for each replacement. The counter is
            // raised before use, so the names run "manager#1", "manager#2" and so on; the slot is
            // captured by value because the loop variable is gone by the time of a restart.
            supervisor_->addSlot("slot ended", onEnd, [this, slot](CMutexedSignal* ended) -> CThread* {
                return new Worker(ended, journal_, kKinds[slot] + std::string("#") + std::to_string(++made_[slot]));
            });
        }
        // Drops what starting the first threads recorded, so that the tests compare only the
        // events they cause themselves.
        journal_.take();
    }
    void TearDown() override
    {
        // Released here rather than by the destructor, so that the count of live workers can be
        // checked afterwards. A test that has already reset it does no harm, as resetting an empty
        // pointer does nothing.
        supervisor_.reset();
        EXPECT_EQ(Worker::live, 0) << "every thread object is released with the supervisor";
    }

    // The cast holds because the factory in SetUp makes nothing but workers. Not to be used on a
    // released slot, whose thread is null.
    Worker& worker(size_t slot) { return *static_cast<Worker*>(supervisor_->thread(slot)); }

    // Ends the slot's thread and waits (bounded) until its end is reported.
    void endThread(size_t slot)
    {
        worker(slot).end();
        // Polling only looks at the descriptor and doesn't take the signal, so the end is still
        // there for the select that follows.
        pollfd p{supervisor_->waitFD(slot), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "the end of " << worker(slot).name() << " is reported on its slot";
    }

    // The select of the supervisor loop over the slots, without waiting.
    int selectEnded(FdBitset& ready)
    {
        // Starts at -1 so that any watched descriptor is higher; select wants the highest one plus
        // one.
        int maxFd = -1;
        ready.clear();
        supervisor_->watch(ready, maxFd);
        timeval none{0, 0};
        // Select overwrites the set with the descriptors that are ready, which is why it is
        // cleared and filled anew on each call. The result is their number.
        return select(maxFd + 1, ready.native(), nullptr, nullptr, &none);
    }

    // Declared before the supervisor, and so destroyed after it: the workers write to the journal
    // while they are being joined.
    Journal journal_;
    unsigned made_[kSlotCount] = {};
    std::unique_ptr<CthreadSupervisor> supervisor_ = std::make_unique<CthreadSupervisor>();
};

struct PassCase {
    const char* name;
    std::vector<size_t> ended;
    // The expected result of handleEnded: true when the receive thread is among those ended.
    bool stops;
    std::vector<std::string> events;  // of the pass, in order
    friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};

class SupervisorPass : public Supervised, public ::testing::WithParamInterface<PassCase> {};

TEST_P(SupervisorPass, EndedThreadsAreJoinedThenMadeAnewInTheirSlots)
{
    const PassCase c = GetParam();
    // Each end is awaited before the next, so all of them are ready when the single select below
    // looks.
    for (size_t slot : c.ended) endThread(slot);
    FdBitset ready;
    int count = selectEnded(ready);
    ASSERT_EQ(count, static_cast<int>(c.ended.size()));

    // The count is passed by reference and lowered for each slot handled, the receive slot
    // included.
    EXPECT_EQ(supervisor_->handleEnded(ready, count), c.stops);
    EXPECT_EQ(count, 0) << "one ready descriptor taken per slot handled";
    // Events follow slot order, and the receive thread's end doesn't cut the pass short: the
    // transmit slot behind it is still handled. The receive thread itself leaves no event, as it
    // isn't joined here.
    EXPECT_EQ(journal_.take(), c.events);

    for (size_t slot = 0; slot < kSlotCount; ++slot) {
        const bool ended = std::find(c.ended.begin(), c.ended.end(), slot) != c.ended.end();
        // The receive slot keeps its ended thread, so it still shows "#1" and reports itself
        // ended; other ended slots hold a running "#2".
        const bool remade = ended && slot != kReceive;
        EXPECT_EQ(worker(slot).name(), kKinds[slot] + std::string(remade ? "#2" : "#1"));
        EXPECT_EQ(worker(slot).isEnded(), ended && !remade) << "slot " << slot;
    }
    EXPECT_EQ(Worker::live, static_cast<int>(kSlotCount)) << "the replaced objects are gone";
    // Holds for the receive slot too: its signal was taken although no new thread was made.
    EXPECT_EQ(selectEnded(ready), 0) << "each end was reported once and taken";
}

INSTANTIATE_TEST_SUITE_P(
    Slots, SupervisorPass,
    ::testing::Values(
        PassCase{"DatabaseHandler", {kDatabaseHandler}, false, {"database#1 joined", "made database#2"}},
        PassCase{"Manager", {kManager}, false, {"manager#1 joined", "made manager#2"}},
        PassCase{"Transmit", {kTransmit}, false, {"transmit#1 joined", "made transmit#2"}},
        PassCase{"ReceiveStops", {kReceive}, true, {}},
        PassCase{"ReceiveWithOthersInOnePass",
                 {kDatabaseHandler, kReceive, kTransmit},
                 true,
                 {"database#1 joined", "made database#2", "transmit#1 joined", "made transmit#2"}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST_F(Supervised, AThreadMadeAnewReportsItsOwnEndOnTheSameSlot)
{
    // The round is the number of the worker expected after the restart: ending manager#1 in round
    // 2 leaves manager#2, and the last round leaves manager#4.
    for (unsigned round = 2; round <= 4; ++round) {
        endThread(kManager);
        FdBitset ready;
        int count = selectEnded(ready);
        ASSERT_EQ(count, 1);
        EXPECT_FALSE(supervisor_->handleEnded(ready, count));
        EXPECT_EQ(worker(kManager).name(), "manager#" + std::to_string(round));
    }
    // Three replacements later there are still four workers, so each replaced object was deleted.
    EXPECT_EQ(Worker::live, static_cast<int>(kSlotCount));
}

TEST_F(Supervised, OnlyAsManySlotsAsReadyAreHandledInOnePass)
{
    // The loop's count also covers the mode-switch descriptor, which it takes
    // first; slots beyond the count wait for the next pass.
    endThread(kDatabaseHandler);
    endThread(kManager);
    FdBitset ready;
    int count = selectEnded(ready);
    ASSERT_EQ(count, 2);
    // Pretends that only one ready descriptor is left for the slots, though both are set in the
    // ready set.
    count = 1;
    EXPECT_FALSE(supervisor_->handleEnded(ready, count));
    EXPECT_EQ(journal_.take(), (std::vector<std::string>{"database#1 joined", "made database#2"}));
    // The manager's signal was not taken in the first pass, so a fresh select finds it again.
    count = selectEnded(ready);
    ASSERT_EQ(count, 1) << "the manager's end is still reported";
    EXPECT_FALSE(supervisor_->handleEnded(ready, count));
    EXPECT_EQ(journal_.take(), (std::vector<std::string>{"manager#1 joined", "made manager#2"}));
}

TEST_F(Supervised, ReleasingJoinsRunningAndEndedThreads)
{
    // The end is reported but not handled, so releasing meets a thread that has ended and is not
    // yet joined.
    endThread(kReceive);
    supervisor_->release(kReceive);
    EXPECT_EQ(supervisor_->thread(kReceive), nullptr);
    supervisor_->release(kReceive);  // a released slot is left as it is
    // Joins the three workers still running; the receive slot is empty by now and must not add a
    // second join.
    supervisor_.reset();
    std::vector<std::string> events = journal_.take();
    // The order in which the slots are released is not part of what is tested, so the events are
    // sorted before comparing.
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"database#1 joined", "manager#1 joined", "receive#1 joined",
                                                 "transmit#1 joined"}));
}

}  // namespace
