// What the supervisor's pass watches besides the threads: a request that
// holds the database handler (reported once when held past the bound, once
// when it ends) and the free space of a file system (one critical line and
// one alarm below the bound, one line above it again), with the bound taken
// from the environment.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "environment.h"
#include "snmpTrapReceiver.h"
#include "supervisorWatch.h"

namespace {

// Counts matches that don't overlap: after a hit the search resumes behind it, so "aa" is found
// twice in "aaaa". The part must hold at least one character, since its length is what moves the
// search on.
size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(HandlerWatch, AHeldRequestIsReportedOnceAndItsEndOnce)
{
    ChandlerActivity activity;
    // The bound is in milliseconds and the test hands in all times as plain numbers, so nothing
    // here sleeps or depends on the clock.
    ChandlerWatch watch(activity, 5000);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    // The address is in network byte order as a little-endian machine reads it, so the low byte
    // 0x7f is the leading 127. Begun at 1000 with a bound of 5000, the request is due for a report
    // from 6000 on.
    activity.begin(12, 0, 0x0100007f, 17, 1000);  // 127.0.0.1, socket 17
    watch.check(5999);                               // not yet held long enough
    // States are sampled into variables and compared later, because a failing expectation prints
    // to stdout, which is being captured here.
    const bool earlyReport = watch.reporting();
    // 6000 - 1000 is exactly the bound: a request held for just that long already counts, and the
    // line says 5.0 s.
    watch.check(6000);
    watch.check(9000);  // still the same request: said once
    const bool held = watch.reporting();
    activity.end();
    // end() carries no time, so the length is taken up to the check that notices the end: 9500 -
    // 1000 gives the 8.5 s expected below.
    watch.check(9500);
    // A quick request after it is no concern of the watch.
    activity.begin(18, 1, 0x0100007f, 18, 9600);
    // Only 100 ms into the second request, far below the bound, so neither this check nor the one
    // after its end may write a line about it.
    watch.check(9700);
    activity.end();
    watch.check(9800);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(earlyReport);
    EXPECT_TRUE(held);
    EXPECT_FALSE(watch.reporting());
    // The report of a held request goes to stderr, the notice of its end to stdout; each text is
    // therefore counted in its own stream.
    EXPECT_EQ(occurrences(err, "database handler: held for 5.0 s by the request group 12 msg 0 from 127.0.0.1 socket 17"),
              1u)
        << err;
    EXPECT_EQ(occurrences(out, "the request group 12 msg 0 from 127.0.0.1 socket 17 that held it since"), 1u) << out;
    EXPECT_EQ(occurrences(out, "ended after 8.5 s"), 1u) << out;
    // The quick request is the only one with msg 1, so this text in either stream would mean it
    // had been reported.
    EXPECT_EQ(out.find("msg 1"), std::string::npos) << out;
    EXPECT_EQ(err.find("msg 1"), std::string::npos) << err;
}

TEST(HandlerWatch, TheNextRequestHeldRightAfterIsANewReport)
{
    ChandlerActivity activity;
    ChandlerWatch watch(activity, 1000);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    activity.begin(12, 0, 0x0100007f, 17, 0);
    watch.check(2000);
    activity.end();
    // No check falls between the two requests, so the watch doesn't see the handler idle. It has
    // to notice that the request differs from the one it reported, or the first end would be lost
    // and the second request taken for the first.
    activity.begin(5, 1, 0x0100007f, 19, 2100);  // begun before the watch looked again
    // Closes the report of the first request; the second has been held for 100 ms of the 1000
    // allowed and is not reported yet.
    watch.check(2200);
    // 3200 - 2100 is 1100 ms, past the bound, so the second request gets a report of its own.
    watch.check(3200);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(out, "group 12 msg 0 from 127.0.0.1 socket 17 that held it"), 1u) << out;
    EXPECT_EQ(occurrences(err, "by the request group 5 msg 1 from 127.0.0.1 socket 19"), 1u) << err;
    // The second request was not ended, so its report is still open.
    EXPECT_TRUE(watch.reporting());
}

struct SpaceCase {
    const char* name;
    bool byDescriptor;  // the place is an open file (the log), not a path
    friend void PrintTo(const SpaceCase& c, std::ostream* os) { *os << c.name; }
};
class SpaceWatch : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceWatch, BelowTheBoundIsOneLineAndOneAlarmAndAboveItAgainOneLine)
{
    const std::string folder = ::testing::TempDir();
    // A place is a label for the messages, a path and a descriptor; -1 as descriptor means that
    // the path is used.
    CdiskSpaceWatch::Place place{"the test folder", folder, -1};
    FILE* file = nullptr;
    if (GetParam().byDescriptor) {
        // The temporary file has no name to look up and vanishes when closed, so its file system
        // can be reached through the descriptor alone.
        file = tmpfile();
        ASSERT_NE(file, nullptr);
        place = CdiskSpaceWatch::Place{"the test file", "", fileno(file)};
    }
    // Declared before the watch, whose callback holds a reference to it and appends one entry for
    // each alarm.
    std::vector<std::string> alarms;
    // A bound above any free space: never fills the disk.
    CdiskSpaceWatch watch({place}, ~0ULL, [&](int code, const std::string& text) {
        alarms.push_back(std::to_string(code) + " " + text);
    });
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    watch.check();
    // Still below the bound: the state has not changed, so this check must add neither a line nor
    // an alarm.
    watch.check();
    // Read before the bound is changed; the index is the position of the place in the list given
    // to the watch.
    const bool low = watch.low(0);
    // No amount of free space is below zero, so the next check finds the place recovered without
    // any space having been freed.
    watch.setMinimumFreeBytes(0);
    watch.check();
    watch.check();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Closed only after the last check, since the watch reads the file system through this
    // descriptor.
    if (file != nullptr) fclose(file);

    EXPECT_TRUE(low);
    EXPECT_FALSE(watch.low(0));
    EXPECT_EQ(occurrences(err, "MiB free, below"), 1u) << err;
    // A place given by path is named with its path in the line, one given by descriptor with its
    // label.
    EXPECT_NE(err.find(GetParam().byDescriptor ? "the file system of the test file has" : folder), std::string::npos)
        << err;
    // Must stop the test on failure, as the next line reads the first element.
    ASSERT_EQ(alarms.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text stops at "test" to fit both labels.
    EXPECT_EQ(alarms[0].rfind("201 the file system of the test", 0), 0u) << alarms[0];
    EXPECT_EQ(occurrences(out, "MiB free again"), 1u) << out;
}
INSTANTIATE_TEST_SUITE_P(Places, SpaceWatch,
                         ::testing::Values(SpaceCase{"Folder", false}, SpaceCase{"OpenFile", true}));

TEST(SpaceWatchPlaces, AMissingFolderIsPassedOverAndEnoughSpaceSaysNothing)
{
    std::vector<std::string> alarms;
    // With a bound of 0 the existing folder can't be low, and the missing one must not be taken
    // for a full disk.
    CdiskSpaceWatch watch({{"nothing", "/no/such/folder/here", -1}, {"the test folder", ::testing::TempDir(), -1}}, 0,
                          [&](int, const std::string& text) { alarms.push_back(text); });
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    watch.check();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(alarms.empty());
    // Only lines about free space are ruled out; other output would not fail the test.
    EXPECT_EQ(out.find("MiB"), std::string::npos) << out;
    EXPECT_EQ(err.find("MiB"), std::string::npos) << err;
}

TEST(SpaceWatchAlarm, IsOneTrapOfAlarm201WithTheText)
{
    testsnmp::TrapReceiver receiver;
    ASSERT_TRUE(receiver.start()) << receiver.error();
    CCommonData common;
    // A result of 0 means that no session was made, and then no trap could arrive.
    ASSERT_NE(common.snmpHandler.createTrapSession("127.0.0.1", receiver.port(), "public"), 0);
    CdiskSpaceWatch watch({{"the test folder", ::testing::TempDir(), -1}}, ~0ULL,
                          [&](int code, const std::string& text) { sendSpaceAlarm(common, code, text); });
    ::testing::internal::CaptureStderr();
    watch.check();
    // The space is still low, so this second check must not send another trap.
    watch.check();
    ::testing::internal::GetCapturedStderr();
    const std::string base = ".1.3.6.1.4.1.32473.6253.1";
    // Returns what the receiver has printed once the field ending in .8 shows up; the other fields
    // are then looked up in the same text.
    const std::string out = receiver.waitFor({base + ".8 = "});
    common.snmpHandler.freeAllTrapSinks();
    EXPECT_NE(out.find(base + ".1 = INTEGER: 201"), std::string::npos) << out;
    EXPECT_NE(out.find(base + ".2 = STRING: \"Error\""), std::string::npos) << out;
    EXPECT_NE(out.find("STRING: \"the file system of the test folder"), std::string::npos) << out;
    // Each trap carries the alarm code once, so counting that field counts the traps.
    EXPECT_EQ(occurrences(out, base + ".1 = "), 1u) << "one trap for two checks\n" << out;
}

struct BoundCase {
    const char* value;  // null: unset
    // The bound expected in megabytes; for values that can't be used it is the default.
    unsigned long long megabytes;
};
class FreeSpaceSetting : public ::testing::TestWithParam<BoundCase> {};

TEST_P(FreeSpaceSetting, IsReadFromTheEnvironmentOrDefaults)
{
    const BoundCase c = GetParam();
    if (c.value == nullptr)
        unsetenv("FELDRUND_MIN_FREE_MB");
    else
        setenv("FELDRUND_MIN_FREE_MB", c.value, 1);
    // Shifting by 20 turns megabytes into bytes: 5 becomes 5242880.
    EXPECT_EQ(minimumFreeBytes(), c.megabytes << 20);
    // The environment belongs to the whole process, so the value is removed before other tests
    // run.
    unsetenv("FELDRUND_MIN_FREE_MB");
}
// Zero is a valid bound and differs from the default. Empty text, letters, trailing characters, a
// negative number and one too large for 64 bits fall back to the default.
INSTANTIATE_TEST_SUITE_P(Values, FreeSpaceSetting,
                         ::testing::Values(BoundCase{nullptr, kDefaultMinimumFreeMegabytes},
                                           BoundCase{"", kDefaultMinimumFreeMegabytes}, BoundCase{"0", 0},
                                           BoundCase{"5", 5}, BoundCase{"250000", 250000},
                                           BoundCase{"abc", kDefaultMinimumFreeMegabytes},
                                           BoundCase{"7x", kDefaultMinimumFreeMegabytes},
                                           BoundCase{"-3", kDefaultMinimumFreeMegabytes},
                                           BoundCase{"99999999999999999999", kDefaultMinimumFreeMegabytes}));

}  // namespace
