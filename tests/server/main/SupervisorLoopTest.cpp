// The supervisor's pass over real worker threads in the server's slot layout,
// a real mode-switch signal and a real socket as the link to the peer: what
// one pass handles and in which order, how a failed wait is retried, and how
// a readable link is closed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CMutexedSignal.h"
#include "supervisorLoop.h"
#include "threadSupervisor.h"
#include "workerThreads.h"

namespace {

using workers::Journal;
using workers::Worker;

enum Slot : size_t { kDatabaseHandler, kReceive, kManager, kTransmit, kSlotCount };
const char* const kKinds[kSlotCount] = {"database", "receive", "manager", "transmit"};

class SupervisorLoop : public ::testing::Test {
protected:
    void SetUp() override
    {
        using OnEnd = CthreadSupervisor::OnEnd;
        for (size_t slot = 0; slot < kSlotCount; ++slot) {
            const OnEnd onEnd = slot == kReceive ? OnEnd::Stop : OnEnd::Restart;
            threads_->addSlot("slot ended", onEnd, [this, slot](CMutexedSignal* ended) -> CThread* {
                return new Worker(ended, journal_, kKinds[slot] + std::string("#") + std::to_string(++made_[slot]));
            });
        }
        CsupervisorLoop::Hooks hooks;
        hooks.linkStep = [this] {
            journal_.add("link step");
            return link_;
        };
        hooks.closeLink = [this] {
            journal_.add("link closed");
            ::close(link_);
            link_ = -1;
        };
        hooks.modeSwitch = [this] { journal_.add("mode switch"); };
        hooks.signalsAskStop = [this] { return stopAsked_; };
        hooks.stopping = [this](const char* reason, long long) { journal_.add(std::string("stopping: ") + reason); };
        loop_ = std::make_unique<CsupervisorLoop>(modeSwitch_, *threads_, -1, hooks);
        loop_->prepare();
        journal_.take();
    }
    void TearDown() override
    {
        loop_.reset();
        threads_.reset();
        if (link_ >= 0) ::close(link_);
        if (linkPeer_ >= 0) ::close(linkPeer_);
    }

    Worker& worker(size_t slot) { return *static_cast<Worker*>(threads_->thread(slot)); }
    void endThread(size_t slot)
    {
        worker(slot).end();
        pollfd p{threads_->waitFD(slot), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1) << "the end of " << worker(slot).name() << " is reported on its slot";
    }
    void openLink()
    {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        link_ = ends[0];
        linkPeer_ = ends[1];
    }

    Journal journal_;
    unsigned made_[kSlotCount] = {};
    std::unique_ptr<CthreadSupervisor> threads_ = std::make_unique<CthreadSupervisor>();
    CMutexedSignal modeSwitch_;
    std::unique_ptr<CsupervisorLoop> loop_;
    int link_ = -1;
    int linkPeer_ = -1;
    bool stopAsked_ = false;
};

struct PassCase {
    const char* name;
    bool modeSwitch;
    std::vector<size_t> ended;
    bool stopAsked;
    bool goesOn;
    std::vector<std::string> events;  // of the pass, in order
    friend void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }
};
class OnePass : public SupervisorLoop, public ::testing::WithParamInterface<PassCase> {};

TEST_P(OnePass, HandlesTheModeSwitchThenTheSlotsThenTheStop)
{
    const PassCase& c = GetParam();
    if (c.modeSwitch) modeSwitch_.send();
    for (size_t slot : c.ended) endThread(slot);
    stopAsked_ = c.stopAsked;
    EXPECT_EQ(loop_->pass(2), c.goesOn);
    EXPECT_EQ(journal_.take(), c.events);

    // Everything was taken: the next pass waits out its time with nothing to do.
    stopAsked_ = false;
    EXPECT_TRUE(loop_->pass(0));
    EXPECT_EQ(journal_.take(), std::vector<std::string>{"link step"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OnePass,
    ::testing::Values(
        PassCase{"nothing", false, {}, false, true, {"link step"}},
        PassCase{"modeSwitchBeforeTheSlots",
                 true,
                 {kDatabaseHandler, kTransmit},
                 false,
                 true,
                 {"link step", "mode switch", "database#1 joined", "made database#2", "transmit#1 joined",
                  "made transmit#2"}},
        PassCase{"receiveEndStopsAfterThePass",
                 true,
                 {kReceive, kManager},
                 false,
                 false,
                 {"link step", "mode switch", "manager#1 joined", "made manager#2",
                  "stopping: the receive thread ended"}},
        PassCase{"signalStopStillHandlesThePass",
                 false,
                 {kManager},
                 true,
                 false,
                 {"link step", "stopping: SIGABRT received", "manager#1 joined", "made manager#2"}}),
    [](const ::testing::TestParamInfo<PassCase>& i) { return std::string(i.param.name); });

TEST_F(SupervisorLoop, AReadableLinkIsClosedAndANewOneWatched)
{
    openLink();
    const int first = link_;
    EXPECT_TRUE(loop_->pass(0));
    EXPECT_TRUE(loop_->watches(first));
    EXPECT_EQ(journal_.take(), std::vector<std::string>{"link step"});

    // The peer sends outside a request (or closes): the link is closed.
    ASSERT_EQ(::write(linkPeer_, "x", 1), 1);
    EXPECT_TRUE(loop_->pass(2));
    EXPECT_EQ(journal_.take(), (std::vector<std::string>{"link step", "link closed"}));
    EXPECT_FALSE(loop_->watches(first));

    // The detector opens a new link: the next pass watches it.
    ::close(linkPeer_);
    openLink();
    EXPECT_TRUE(loop_->pass(0));
    EXPECT_TRUE(loop_->watches(link_));
    EXPECT_EQ(journal_.take(), std::vector<std::string>{"link step"});
}

TEST_F(SupervisorLoop, AFailedWaitIsTriedOnceMoreWithoutTheLinkAndThePassGoesOn)
{
    // A link descriptor that was closed under the loop: the first select fails.
    openLink();
    ::close(link_);
    const int stale = link_;
    link_ = -1;
    ::close(linkPeer_);
    linkPeer_ = -1;
    auto step = [stale, this] {
        journal_.add("link step");
        return stale;
    };
    CsupervisorLoop::Hooks hooks;
    hooks.linkStep = step;
    hooks.closeLink = [this] { journal_.add("link closed"); };
    hooks.modeSwitch = [this] { journal_.add("mode switch"); };
    CsupervisorLoop loop(modeSwitch_, *threads_, -1, hooks);
    loop.prepare();

    modeSwitch_.send();
    endThread(kManager);
    EXPECT_TRUE(loop.pass(2));
    // The retry's set has no link: the mode switch and the slot are handled,
    // the stale descriptor is neither closed nor watched.
    EXPECT_EQ(journal_.take(), (std::vector<std::string>{"link step", "mode switch", "manager#1 joined", "made manager#2"}));
    EXPECT_FALSE(loop.watches(stale));
}

TEST_F(SupervisorLoop, ASecondFailedWaitInARowEndsTheProcessWithAFailure)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The mode-switch descriptor itself is gone: the rebuilt set fails too.
    EXPECT_EXIT(
        {
            ::close(modeSwitch_.GetWaitFD());
            loop_->select(0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
