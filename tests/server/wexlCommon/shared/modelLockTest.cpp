// The live model's lock between real threads: quick requests go before long
// work that waits beside them, each kind in the order it asked, long work is
// passed by a bounded number of later quick requests, and a stretch let go
// (ModelAside) is taken back.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modelLock.h"

namespace {

// Waits (bounded) until `done`; never a measured time.
template <class Done>
bool eventually(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Threads that each take the model once, in the order they come to wait,
// and note the order they got it in.
class Takers {
public:
    explicit Takers(ModelLock& lock) : m_lock(lock) {}
    ~Takers()
    {
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
    }
    // Starts one and returns once it waits.
    void add(const std::string& name, ModelTurn turn)
    {
        const size_t before = m_lock.waiting();
        m_threads.emplace_back([this, name, turn] {
            ModelHold hold(m_lock, turn);
            std::lock_guard<std::mutex> guard(m_orderLock);
            m_order.push_back(name);
        });
        ASSERT_TRUE(eventually([&] { return m_lock.waiting() == before + 1; })) << name << " waits";
    }
    std::vector<std::string> order()
    {
        for (std::thread& t : m_threads) t.join();
        m_threads.clear();
        std::lock_guard<std::mutex> guard(m_orderLock);
        return m_order;
    }

private:
    ModelLock& m_lock;
    std::vector<std::thread> m_threads;
    std::mutex m_orderLock;
    std::vector<std::string> m_order;
};

struct OrderCase {
    const char* name;
    std::vector<std::pair<std::string, ModelTurn>> arrivals;
    std::vector<std::string> taken;
};

class ModelLockOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ModelLockOrder, IsQuickFirstThenInTheOrderAsked)
{
    ModelLock lock;
    Takers takers(lock);
    lock.lock();
    for (const auto& [name, turn] : GetParam().arrivals) ASSERT_NO_FATAL_FAILURE(takers.add(name, turn));
    lock.unlock();
    EXPECT_EQ(takers.order(), GetParam().taken);
}

constexpr ModelTurn Q = ModelTurn::Quick;
constexpr ModelTurn L = ModelTurn::Long;

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelLockOrder,
    ::testing::Values(OrderCase{"quick_passes_waiting_long_work", {{"long", L}, {"quick", Q}}, {"quick", "long"}},
                      OrderCase{"long_work_in_the_order_asked",
                                {{"l1", L}, {"l2", L}, {"l3", L}},
                                {"l1", "l2", "l3"}},
                      OrderCase{"quick_in_the_order_asked_before_any_long",
                                {{"l1", L}, {"q1", Q}, {"l2", L}, {"q2", Q}},
                                {"q1", "q2", "l1", "l2"}}),
    [](const ::testing::TestParamInfo<OrderCase>& i) { return std::string(i.param.name); });

// A flood of quick requests passes waiting long work only so far: after
// kQuickPassing of them the long work goes, then the rest.
TEST(ModelLock, LongWorkIsPassedByABoundedNumberOfQuickRequests)
{
    ModelLock lock;
    Takers takers(lock);
    lock.lock();
    ASSERT_NO_FATAL_FAILURE(takers.add("long", L));
    const size_t quick = ModelLock::kQuickPassing + 4;
    for (size_t i = 0; i < quick; ++i) ASSERT_NO_FATAL_FAILURE(takers.add("q" + std::to_string(i), Q));
    lock.unlock();
    const std::vector<std::string> order = takers.order();
    ASSERT_EQ(order.size(), quick + 1);
    EXPECT_EQ(order[ModelLock::kQuickPassing], "long");
    for (size_t i = 0; i < order.size(); ++i)
        if (i != ModelLock::kQuickPassing)
            EXPECT_EQ(order[i], "q" + std::to_string(i < ModelLock::kQuickPassing ? i : i - 1)) << "place " << i;
}

// ModelAside lets another thread in for its stretch and takes the model back
// before its scope ends; on a thread that does not hold the model it does nothing.
TEST(ModelLock, AsideLetsOthersInAndTakesItBack)
{
    ModelLock lock;
    lock.lock();
    EXPECT_TRUE(lock.heldHere());
    bool otherRan = false;
    {
        ModelAside aside(lock);
        EXPECT_FALSE(lock.heldHere());
        std::thread other([&] {
            ModelHold hold(lock, Q);
            otherRan = true;
        });
        other.join();
    }
    EXPECT_TRUE(otherRan);
    EXPECT_TRUE(lock.heldHere());
    std::thread outsider([&] {
        ModelAside aside(lock);  // not held on this thread: nothing happens
        EXPECT_FALSE(lock.heldHere());
    });
    outsider.join();
    EXPECT_TRUE(lock.heldHere());
    lock.unlock();
}

}  // namespace
