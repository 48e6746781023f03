// The mode gate between the database handlers and a mode switch's reload, as
// sequences of steps by real threads: handlers H and T and the supervisor S.
// After each step the test waits until every call that should have returned
// has, and checks that the others still wait.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "modeGate.h"

namespace {

// One thread that runs the calls handed to it, one after the other.
class Actor {
public:
    Actor() : m_thread([this] { run(); }) {}
    ~Actor()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // Hands `call` to the actor's thread and waits until the thread has
    // begun it, so that a busy machine cannot let a later step overtake it.
    void start(std::function<void()> call)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_call = std::move(call);
        m_busy = true;
        m_begun = false;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_begun; });
    }
    // True once the call handed over has returned (within `ms`).
    bool returned(int ms = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !m_busy; });
    }
    bool busy()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_busy;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_busy; });
            if (m_stop) return;
            std::function<void()> call = std::move(m_call);
            m_begun = true;
            m_changed.notify_all();
            lock.unlock();
            call();
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_call;
    bool m_begun = false;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

enum class Op { Enter, Leave, ShutSoon, Shut, Open };

struct Step {
    char who;             // 'H', 'T' (handlers) or 'S' (supervisor)
    Op op;
    const char* waiting;  // who still waits in a call after this step, e.g. "S" or ""
};

struct GateSequence {
    const char* name;
    std::vector<Step> steps;
    const char* shutResults;  // what each shut() returned, in order: '1' it was shut already
    bool shutAtEnd;
    friend void PrintTo(const GateSequence& c, std::ostream* os) { *os << c.name; }
};

class ModeGateSequences : public ::testing::TestWithParam<GateSequence> {};

TEST_P(ModeGateSequences, EachCallWaitsExactlyAsLongAsItShould)
{
    const GateSequence& c = GetParam();
    ModeGate gate;
    std::string shutResults;
    std::mutex resultsMutex;
    {
        Actor h, t, s;
        auto actor = [&](char who) -> Actor& { return who == 'H' ? h : who == 'T' ? t : s; };
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.op) {
            case Op::Enter: actor(step.who).start([&] { gate.enter(); }); break;
            case Op::Leave: actor(step.who).start([&] { gate.leave(); }); break;
            case Op::ShutSoon: actor(step.who).start([&] { gate.shutSoon(); }); break;
            case Op::Open: actor(step.who).start([&] { gate.open(); }); break;
            case Op::Shut:
                actor(step.who).start([&] {
                    const bool was = gate.shut();
                    std::lock_guard<std::mutex> lock(resultsMutex);
                    shutResults += was ? '1' : '0';
                });
                break;
            }
            const std::string waiting = step.waiting;
            for (char who : std::string("HTS")) {
                if (waiting.find(who) == std::string::npos)
                    EXPECT_TRUE(actor(who).returned()) << "step " << i << ": " << who << " should have gone on";
            }
            // The others had the time of the ones that returned and a little more.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (char who : waiting)
                EXPECT_TRUE(actor(who).busy()) << "step " << i << ": " << who << " should still wait";
            if (::testing::Test::HasFailure()) {
                // Let every waiting thread go, so that the actors can end.
                gate.open();
                while (gate.inside() > 0) gate.leave();
                return;
            }
        }
    }
    EXPECT_EQ(shutResults, c.shutResults);
    EXPECT_EQ(gate.isShut(), c.shutAtEnd);
    EXPECT_EQ(gate.inside(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ModeGateSequences,
    ::testing::Values(
        GateSequence{"ShutWaitsUntilTheOneInsideLeaves",
                     {{'H', Op::Enter, ""}, {'S', Op::Shut, "S"}, {'H', Op::Leave, ""}, {'S', Op::Open, ""}},
                     "0",
                     false},
        GateSequence{"EnterWaitsWhileShutAndGoesOnAfterOpen",
                     {{'S', Op::Shut, ""}, {'H', Op::Enter, "H"}, {'S', Op::Open, ""}, {'H', Op::Leave, ""}},
                     "0",
                     false},
        // A switch to active (18/0) from inside a message: the supervisor's
        // shut returns once that message is done, and finds the gate shut.
        GateSequence{"ShutSoonFromInsideThenLeaveLetsAWaitingShutReturn",
                     {{'H', Op::Enter, ""},
                      {'H', Op::ShutSoon, ""},
                      {'S', Op::Shut, "S"},
                      {'H', Op::Leave, ""},
                      {'H', Op::Enter, "H"},
                      {'S', Op::Open, ""},
                      {'H', Op::Leave, ""}},
                     "1",
                     false},
        // A shut gate wins: a second handler does not get in while the
        // supervisor waits for the first to leave.
        GateSequence{"AShutWaitingForOneHandlerKeepsTheNextOut",
                     {{'H', Op::Enter, ""},
                      {'S', Op::Shut, "S"},
                      {'T', Op::Enter, "ST"},
                      {'H', Op::Leave, "T"},
                      {'S', Op::Open, ""},
                      {'T', Op::Leave, ""}},
                     "0",
                     false},
        GateSequence{"OpenTwiceIsHarmless",
                     {{'S', Op::Open, ""},
                      {'S', Op::Open, ""},
                      {'H', Op::Enter, ""},
                      {'H', Op::Leave, ""},
                      {'S', Op::Shut, ""},
                      {'S', Op::Open, ""},
                      {'S', Op::Open, ""},
                      {'H', Op::Enter, ""},
                      {'T', Op::Enter, ""},
                      {'H', Op::Leave, ""},
                      {'T', Op::Leave, ""},
                      {'S', Op::Shut, ""}},
                     "00",
                     true}),
    [](const ::testing::TestParamInfo<GateSequence>& info) { return std::string(info.param.name); });

}  // namespace
