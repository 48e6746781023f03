/*
 * Tests the monitor's operation counters, its reply to clients, its CPU, memory and traffic
 * figures and the statistics row it writes. Each test builds its own monitor on the fixture's
 * shared state, which must hold a working database password first, because the constructor throws
 * without its database. Where exact milliseconds matter the monitor gets a fake clock that the
 * test moves by hand; the other figures come from the running machine, so they are checked by
 * range or against the test's own reading of /proc. Replies are read back as plain 32-bit words,
 * so the tests also fix the position and byte order of each value.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/times.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CCommonData.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "msgPerformance.h"
#include "testDatabase.h"

namespace {

using Monitor = COMCPerformanceMonitor;

// The time the fake clock gives. Nothing resets it between tests, so a test that uses the clock
// sets it before its first timed call.
timespec g_now{};
timespec fakeClock() { return g_now; }

// A shared state whose settings reach the throwaway database.
class PerformanceMonitor : public ::testing::Test {
protected:
    // Set in the constructor so that it is in place before a test body builds its monitor.
    PerformanceMonitor() { common_.confServerData.databasePassword = testdb::settings().wexlPassword; }
    // Outlives the monitors, which are locals of the test bodies. Some tests change its settings
    // after the monitor is built and expect the next call to use them.
    CCommonData common_;
};

// The reply as the 30 words a client reads.
struct Words {
    // Words 0 to 23 are eight triples of two counts and a millisecond total, in network order; 24
    // and 25 stay the caller's; 26 to 29 are floats.
    uint32_t word[30];
    uint32_t host(int i) const { return ntohl(word[i]); }
    float figure(int i) const
    {
        // The float's bits are taken without a byte swap, unlike the counters. Copying them avoids
        // reading an integer object through a float pointer.
        float f;
        std::memcpy(&f, &word[i], sizeof(f));
        return f;
    }
};
// The fill below hands this struct to the monitor as the message type, so a size difference would
// let it write past the end or leave words unread.
static_assert(sizeof(Words) == sizeof(FeldrundPerfomance), "30 words");

// Asks for one reply over words that all start as `preset`, so a word the monitor does not write
// can be told from one it does.
Words fill(Monitor& monitor, uint32_t preset = 0)
{
    Words w;
    for (uint32_t& x : w.word) x = preset;
    monitor.fillOMCPerfomanceMsg(reinterpret_cast<FeldrundPerfomance*>(&w));
    return w;
}

// --- operation counters ---

struct CounterCase {
    const char* name;
    // A pointer to the increment method lets one test body drive every operation.
    void (Monitor::*increment)(bool, const timespec&);
    Monitor::Operation operation;
    int firstWord;  // of its triple in the reply; -1 when not in the reply
    friend void PrintTo(const CounterCase& c, std::ostream* os) { *os << c.name; }
};

// One instance runs per operation, each with a monitor of its own, so that counts start from zero.
class PerformanceCounters : public PerformanceMonitor, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(PerformanceCounters, PassedAddsItsMillisecondsFailedOnlyItsCount)
{
    const CounterCase c = GetParam();
    Monitor monitor(common_, fakeClock);
    g_now = {1000, 900000000};
    timespec start{};
    monitor.getTime(start);
    // The nanoseconds are now below those of the start, so the difference needs a borrow: 1002150
    // ms - 1000900 ms = 1250 ms.
    g_now = {1002, 150000000};  // 1.250 s later

    (monitor.*c.increment)(true, start);
    Monitor::Counts counts = monitor.counts(c.operation);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.passed, 1u);
    EXPECT_EQ(counts.totalMs, 1250u);

    (monitor.*c.increment)(false, start);
    // The start and clock are the same as for the passed call, so a failure that added its time
    // would show 2500 here.
    counts = monitor.counts(c.operation);
    EXPECT_EQ(counts.failed, 1u);
    EXPECT_EQ(counts.passed, 1u);
    EXPECT_EQ(counts.totalMs, 1250u) << "a failed operation adds no time";

    const Words w = fill(monitor);
    // All 24 counter words are checked, so a count that lands in another operation's triple fails
    // too. For Login, words 6 and 7 must be 1, word 8 must be 1250 and the rest 0; for Logout all
    // are 0.
    for (int i = 0; i < 24; ++i) {
        const bool mine = c.firstWord >= 0 && i >= c.firstWord && i < c.firstWord + 3;
        const uint32_t expected = !mine ? 0 : i == c.firstWord ? 1 : i == c.firstWord + 1 ? 1 : 1250;
        EXPECT_EQ(w.host(i), expected) << "word " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachOperation, PerformanceCounters,
    ::testing::Values(CounterCase{"Connect", &Monitor::incConnect, Monitor::Connect, 0},
                      CounterCase{"Disconnect", &Monitor::incDisconnect, Monitor::Disconnect, 3},
                      CounterCase{"Login", &Monitor::incLogin, Monitor::Login, 6},
                      CounterCase{"UpdateData", &Monitor::incUpdateData, Monitor::UpdateData, 9},
                      CounterCase{"ConfCreate", &Monitor::incConfCreate, Monitor::ConfCreate, 12},
                      CounterCase{"ConfDestroy", &Monitor::incConfDestroy, Monitor::ConfDestroy, 15},
                      CounterCase{"ConfAdd", &Monitor::incConfAdd, Monitor::ConfAdd, 18},
                      CounterCase{"ConfRemove", &Monitor::incConfRemove, Monitor::ConfRemove, 21},
                      CounterCase{"Logout", &Monitor::incLogout, Monitor::Logout, -1}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return std::string(info.param.name); });

struct ElapsedCase {
    timespec start;
    timespec now;
    uint32_t expectedMs;
    friend void PrintTo(const ElapsedCase& c, std::ostream* os)
    {
        *os << c.start.tv_sec << "." << c.start.tv_nsec << " -> " << c.now.tv_sec << "." << c.now.tv_nsec;
    }
};

class PerformanceElapsed : public PerformanceMonitor, public ::testing::WithParamInterface<ElapsedCase> {};

// The start is passed in directly instead of coming from the monitor's clock, so that a case can
// hold any pair of stamps, even a start after the end.
TEST_P(PerformanceElapsed, WholeMillisecondsOfEachStampAreSubtracted)
{
    const ElapsedCase c = GetParam();
    Monitor monitor(common_, fakeClock);
    g_now = c.now;
    monitor.incLogin(true, c.start);
    EXPECT_EQ(monitor.counts(Monitor::Login).passed, 1u);
    EXPECT_EQ(monitor.counts(Monitor::Login).totalMs, c.expectedMs);
}

// Cutting each stamp to whole milliseconds first makes the third case 1 although only 0.2 ms
// passed, and the fourth 0 although almost 1 ms did. In the last case a plain unsigned subtraction
// would wrap to a huge total.
INSTANTIATE_TEST_SUITE_P(
    Cases, PerformanceElapsed,
    ::testing::Values(ElapsedCase{{50, 0}, {51, 250000000}, 1250},
                      ElapsedCase{{50, 999000000}, {52, 0}, 1001},       // borrow from the seconds
                      ElapsedCase{{50, 100900000}, {50, 101100000}, 1},  // 100 ms -> 101 ms stamps
                      ElapsedCase{{50, 400000000}, {50, 400999999}, 0},
                      ElapsedCase{{60, 0}, {59, 0}, 0}));                // a start in the future adds nothing

// Four threads of 20000 rounds must give exactly 80000 failures, 240000 bytes sent and 400000
// received; an increment that is not atomic would usually fall short.
TEST_F(PerformanceMonitor, CountersLoseNoUpdateAcrossThreads)
{
    Monitor monitor(common_);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    timespec start{};
    monitor.getTime(start);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                monitor.incConnect(false, start);
                monitor.bytesSent += 3;
                monitor.bytesReceived += 5;
            }
        });
    // The totals are final only after every thread has been joined.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(monitor.counts(Monitor::Connect).failed, uint32_t{kThreads * kRounds});
    EXPECT_EQ(monitor.bytesSent.load(), uint32_t{3 * kThreads * kRounds});
    EXPECT_EQ(monitor.bytesReceived.load(), uint32_t{5 * kThreads * kRounds});
}

// --- the reply and the figures ---

bool isPercent(float f) { return f >= 0.0f && f <= 100.0f; }

TEST_F(PerformanceMonitor, ReplyKeepsTheFirstFiguresAndLeavesTheCallersWords)
{
    Monitor monitor(common_);
    const Words first = fill(monitor, 0xA5A5A5A5);
    // The preset pattern must survive in these two words, which shows that the monitor leaves them
    // alone.
    EXPECT_EQ(first.word[24], 0xA5A5A5A5u);
    EXPECT_EQ(first.word[25], 0xA5A5A5A5u);
    for (int i = 26; i < 30; ++i) EXPECT_TRUE(isPercent(first.figure(i))) << "word " << i << " " << first.figure(i);
    EXPECT_GT(first.figure(27), 0.0f) << "a running machine uses some memory";
    EXPECT_GT(first.figure(29), 0.0f) << "this process has a size";

    // Work in between changes what a new measurement would give.
    std::vector<char> touched(32 << 20, 1);
    // The first reply's figures must come back bit for bit, although the 32 MiB just allocated and
    // written have changed the process's size. The bytes are compared, so even a tiny new
    // measurement shows.
    for (int call = 0; call < 2; ++call) {
        const Words later = fill(monitor);
        for (int i = 26; i < 30; ++i)
            EXPECT_EQ(std::memcmp(&later.word[i], &first.word[i], 4), 0) << "call " << call + 2 << " word " << i;
    }
}

// A separate memory reading must not pass for the first reply's measurement: that reply still has
// to fill in its own figures.
TEST_F(PerformanceMonitor, ReplyMeasuresEvenAfterAnEarlierMemoryReading)
{
    Monitor monitor(common_);
    ASSERT_GT(monitor.getProcMemory(), 0.0f);
    const Words w = fill(monitor);
    EXPECT_GT(w.figure(27), 0.0f);
    EXPECT_GT(w.figure(29), 0.0f);
}

TEST_F(PerformanceMonitor, TotalCpuIsAPercentageOfTheMachine)
{
    Monitor monitor(common_);
    const float sinceBoot = monitor.getTotalCPU();
    EXPECT_TRUE(isPercent(sinceBoot)) << sinceBoot;
    EXPECT_GT(sinceBoot, 0.0f) << "the machine has done work since it started";
    // Volatile keeps the compiler from dropping the loop, so there is real work between the two
    // readings.
    volatile double sink = 0;
    for (int i = 0; i < 20000000; ++i) sink = sink + i;
    const float interval = monitor.getTotalCPU();
    EXPECT_TRUE(isPercent(interval)) << interval;
}

// User plus system time of this process, in clock ticks; time of child processes is not included.
clock_t processTicks()
{
    tms t{};
    times(&t);
    return t.tms_utime + t.tms_stime;
}

TEST_F(PerformanceMonitor, ProcessCpuIsTheShareOfTheInterval)
{
    Monitor monitor(common_);
    // The result is dropped; the call only sets the point from which the next one measures.
    monitor.getProcCPU();  // the interval starts here
    const clock_t from = processTicks();
    volatile double sink = 0;
    // Spins until five ticks of CPU time are used, not for a fixed wall time, so the interval
    // holds measurable work even on a loaded machine.
    while (processTicks() - from < 5)
        for (int i = 0; i < 100000; ++i) sink = sink + i;
    const float busy = monitor.getProcCPU();
    EXPECT_GT(busy, 0.0f) << "the process spent ticks in the interval";
    EXPECT_LE(busy, 100.0f);
}

// kB values of /proc/meminfo or /proc/self/status.
std::map<std::string, double> kbTable(const char* path)
{
    std::map<std::string, double> table;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        // The key keeps its colon, as in "MemTotal:", and lookups must include it. Lines whose
        // second field is not a number are left out.
        std::string key;
        double value = 0;
        if (fields >> key >> value) table[key] = value;
    }
    return table;
}

TEST_F(PerformanceMonitor, MemoryFiguresArePercentagesOfMemTotal)
{
    Monitor monitor(common_);
    const float used = monitor.getTotalMemory();
    EXPECT_GT(used, 0.0f);
    EXPECT_LT(used, 100.0f);

    const float process = monitor.getProcMemory();
    auto status = kbTable("/proc/self/status");
    auto meminfo = kbTable("/proc/meminfo");
    ASSERT_GT(meminfo["MemTotal:"], 0.0);
    // The process's whole size (VmSize), not its resident part; a sanitizer's
    // reservations make it more than the machine has, which reads as 100.
    const double expected = std::min(100.0, status["VmSize:"] * 100.0 / meminfo["MemTotal:"]);
    EXPECT_GT(process, 0.0f);
    // The process may grow or shrink between the monitor's reading and the test's, hence the 25%
    // tolerance: an expected 2.5 accepts 1.875 to 3.125.
    EXPECT_NEAR(process, expected, expected * 0.25) << "process size over MemTotal";
}

TEST_F(PerformanceMonitor, UptimeIsInNetworkOrder)
{
    Monitor monitor(common_);
    // The start is put one hour back; the upper bound below leaves 100 seconds for a slow run.
    common_.serverStartTime = static_cast<uint32_t>(time(nullptr)) - 3600;
    const uint32_t up = ntohl(monitor.getTimeSinceLastOMCReboot());
    EXPECT_GE(up, 3600u);
    EXPECT_LE(up, 3700u);
}

TEST_F(PerformanceMonitor, WithoutItsDatabaseItThrows)
{
    common_.confServerData.databasePassword = "not-the-password";
    EXPECT_THROW(Monitor monitor(common_), Cerror);
}

// --- traffic ---

struct DeviceCounts {
    unsigned long long received = 0;
    unsigned long long sent = 0;
};

// The test's own reading of /proc/net/dev, by interface.
std::map<std::string, DeviceCounts> readNetDev()
{
    std::map<std::string, DeviceCounts> devices;
    std::ifstream in("/proc/net/dev");
    std::string line;
    while (std::getline(in, line)) {
        // The heading lines of the table have no colon and are skipped here.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream name(line.substr(0, colon));
        std::string device;
        name >> device;
        std::istringstream fields(line.substr(colon + 1));
        unsigned long long v[9] = {};
        for (unsigned long long& x : v) fields >> x;
        // The first number after the colon is the bytes received and the ninth the bytes sent. A
        // line with fewer than nine numbers is ignored.
        if (fields) devices[device] = DeviceCounts{v[0], v[8]};
    }
    return devices;
}

bool numeric(const char* text, unsigned long long& value)
{
    // Digits only, and at least one: std::stoull alone would also take leading spaces, a sign or
    // trailing text.
    if (text[0] == '\0' || std::strspn(text, "0123456789") != std::strlen(text)) return false;
    value = std::stoull(text);
    return true;
}

// True when both texts are counts of `device` between two readings.
bool within(const std::map<std::string, DeviceCounts>& before, const std::map<std::string, DeviceCounts>& after,
            const std::string& device, unsigned long long received, unsigned long long sent)
{
    // An interface missing from either reading cannot be compared, and the check keeps the lookups
    // below from throwing.
    if (!before.count(device) || !after.count(device)) return false;
    const DeviceCounts& b = before.at(device);
    const DeviceCounts& a = after.at(device);
    // The byte counts grow as traffic passes, so a value read in between lies between both
    // readings. The bounds are inclusive because an idle interface does not change.
    return b.received <= received && received <= a.received && b.sent <= sent && sent <= a.sent;
}

TEST_F(PerformanceMonitor, TrafficOfTheInterfaceCarryingTheOwnAddress)
{
    Monitor monitor(common_);
    common_.confServerData.ownIp = htonl(INADDR_LOOPBACK);
    char received[Monitor::kTrafficTextSize];
    char sent[Monitor::kTrafficTextSize];
    // With no zero byte beforehand, a terminator found later must have been written by the call;
    // it is looked for before the buffers are used as strings.
    std::memset(received, 'x', sizeof(received));
    std::memset(sent, 'x', sizeof(sent));
    // The monitor's call must stay between these two readings, or its counts could fall outside
    // them.
    const auto before = readNetDev();
    monitor.getBandwidthData(received, sent);
    const auto after = readNetDev();
    ASSERT_NE(std::memchr(received, '\0', sizeof(received)), nullptr);
    ASSERT_NE(std::memchr(sent, '\0', sizeof(sent)), nullptr);
    unsigned long long rx = 0, tx = 0;
    ASSERT_TRUE(numeric(received, rx)) << received;
    ASSERT_TRUE(numeric(sent, tx)) << sent;
    EXPECT_TRUE(within(before, after, "lo", rx, tx)) << rx << " " << tx;
}

class PerformanceTraffic : public PerformanceMonitor, public ::testing::WithParamInterface<const char*> {};

TEST_P(PerformanceTraffic, AnAddressNoInterfaceCarriesGivesANonLoopbackInterface)
{
    const auto devices = readNetDev();
    bool other = false;
    for (const auto& d : devices) other = other || d.first != "lo";
    if (!other) GTEST_SKIP() << "this machine has only the loopback interface";

    Monitor monitor(common_);
    common_.confServerData.ownIp = inet_addr(GetParam());
    // This text is not numeric, so a call that left the buffers alone would fail the checks below.
    char received[Monitor::kTrafficTextSize] = "untouched";
    char sent[Monitor::kTrafficTextSize] = "untouched";
    const auto before = readNetDev();
    monitor.getBandwidthData(received, sent);
    const auto after = readNetDev();
    unsigned long long rx = 0, tx = 0;
    ASSERT_TRUE(numeric(received, rx)) << received;
    ASSERT_TRUE(numeric(sent, tx)) << sent;
    // Any interface but loopback will do, since the test does not fix which one is chosen.
    bool matched = false;
    for (const auto& d : before)
        if (d.first != "lo" && within(before, after, d.first, rx, tx)) matched = true;
    EXPECT_TRUE(matched) << rx << " " << tx;
}

// The unspecified address, and one from a range reserved for documentation, which no interface
// should carry.
INSTANTIATE_TEST_SUITE_P(Addresses, PerformanceTraffic, ::testing::Values("0.0.0.0", "203.0.113.77"));

// --- the statistics row ---

TEST_F(PerformanceMonitor, TheRowCarriesTheCountersOfItsSevenOperations)
{
    mysqlpp::Connection raw(true);
    testdb::connect(raw, "wexladmin");
    // Emptied first because the test expects exactly one row, and a run that stopped early may
    // have left one behind.
    raw.query("delete from wexl.performance_monitor").exec();
    Monitor monitor(common_, fakeClock);
    g_now = {50, 0};
    timespec start{};
    monitor.getTime(start);
    g_now = {50, 400000000};  // 400 ms later
    monitor.incConnect(true, start);
    // Fails with the same 400 ms behind it, to show that the average below counts passed
    // operations only.
    monitor.incConnect(false, start);
    monitor.incLogout(true, start);
    monitor.incConfAdd(false, start);
    monitor.incUpdateData(true, start);  // not in the row
    monitor.insertIntoPerformenceMonitor();
    mysqlpp::StoreQueryResult rows =
        raw.query("select concat_ws(',', connect_pass, connect_fail, connect_avg_processing, discon_pass, "
                  "logout_pass, logout_avg_processing, add_res_2_conf, add_res_2_conf_fail, total_cpu >= 0, "
                  "omc_mem >= 0) from wexl.performance_monitor")
            .store();
    ASSERT_EQ(rows.num_rows(), 1u);
    // Connect gives 1 passed, 1 failed and an average of 400 / 1 = 400; disconnect 0; logout 1 and
    // 400; adding to a conference 0 passed and 1 failed. The last two ones are the comparisons
    // that came out true.
    EXPECT_EQ(std::string(rows[0][0].c_str()), "1,1,400,0,1,400,0,1,1,1");
    raw.query("delete from wexl.performance_monitor").exec();
}

}  // namespace
