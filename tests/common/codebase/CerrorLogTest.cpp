/*
 * Covers the Cerror exception and the logging functions that report it. The Cerror tests check
 * that code, text, file and line survive construction, copying and a throw. The log tests set a
 * level, task level or trace switch, capture standard output or standard error, and compare the
 * text written. These settings are process-wide, so tests that change them use a fixture that puts
 * them back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Cerror.h"
#include "log.h"

namespace {

// Restores the global log switches after each test.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override { savedLevel_ = _log_level; }
    void TearDown() override
    {
        // Goes through the setter instead of assigning the variable, so that the flags derived
        // from the level are restored as well.
        set_log_level(savedLevel_);
        set_task_log_level(2);
        setAllTraceSwitches(0);
    }
    int savedLevel_ = 8;
};

TEST(Cerror, CarriesCodeTextFileAndLineOfTheThrow)
{
    int line = 0;
    try {
        // The throw has to stay on the line directly below, since this is how its line number is
        // predicted.
        line = __LINE__ + 1;
        throw Cerror(42, "Error UserLoginMsg  Message Length", __FILE__, __LINE__);
    } catch (const Cerror& e) {
        EXPECT_EQ(e.getCode(), 42);
        EXPECT_EQ(e.getText(), "Error UserLoginMsg  Message Length");
        EXPECT_EQ(e.getLine(), line);
        // Paths are relative to the project root.
        EXPECT_EQ(e.getFile(), "tests/common/codebase/CerrorLogTest.cpp");
    }
}

TEST(Cerror, ConstructorsAndCopies)
{
    const Cerror empty;
    EXPECT_EQ(empty.getCode(), 0);
    EXPECT_TRUE(empty.getText().empty());
    EXPECT_EQ(empty.getLine(), 0);
    EXPECT_TRUE(empty.getFile().empty());

    const Cerror fromErrno(ENOENT, "f.cpp", 7);
    // Built without a text, the error takes the system's message for its code.
    EXPECT_EQ(fromErrno.getText(), strerror(ENOENT));

    std::string text = "Unknown DB ERROR ", file = "server/wexlMySql/SqlFunctiond";
    const Cerror byRef(1146, text, file, 9);
    const Cerror byValue(1146, std::string("t"), std::string("f"), 10);
    EXPECT_EQ(byRef.getText(), text);
    EXPECT_EQ(byValue.getFile(), "f");

    Cerror copy = byRef;
    copy = copy;  // self-assignment keeps the value
    EXPECT_EQ(copy.getCode(), 1146);
    EXPECT_EQ(copy.getText(), text);
    // A full assignment replaces every field, so the 1146 and its text from byRef are gone
    // afterwards.
    copy = fromErrno;
    EXPECT_EQ(copy.getCode(), ENOENT);
    EXPECT_EQ(copy.getLine(), 7);
}

// Expected outcome for one requested level. Levels are clamped to 0 to 16, so -5 is stored as 0
// and 20 as 16. The level line is expected only with switch 17 on and a stored level of at least
// 10: 9 stays silent, 10 writes, and 16 with the switch off is silent again.
struct LevelCase {
    int requested;
    int stored;
    bool traced;  // trace switch 17, the limits' dump
    bool writesLevelLine;
    friend void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.requested; }
};

class LogLevel : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevel, ClampsAndDerivesFlags)
{
    const LevelCase c = GetParam();
    const int traced = printingArray[17];
    printingArray[17] = c.traced ? 1 : 0;
    ::testing::internal::CaptureStdout();
    set_log_level(c.requested);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Put back before TearDown, which calls set_log_level again before it clears the switches.
    printingArray[17] = traced;
    EXPECT_EQ(_log_level, c.stored);
    // Flag i is 1 for each i up to the stored level. At level 8, flag 8 is 1 and flag 9 is 0.
    for (int i = 0; i < LOG_FLAG_COUNT; ++i) EXPECT_EQ(_log_flag[i], c.stored >= i ? 1 : 0) << "flag " << i;
    const std::string line = "log level is " + std::to_string(c.stored);
    EXPECT_EQ(out.find(line) != std::string::npos, c.writesLevelLine) << out;
}

INSTANTIATE_TEST_SUITE_P(Levels, LogLevel,
                         ::testing::Values(LevelCase{-5, 0, true, false}, LevelCase{0, 0, true, false},
                                           LevelCase{8, 8, true, false}, LevelCase{9, 9, true, false},
                                           LevelCase{10, 10, true, true}, LevelCase{16, 16, true, true},
                                           LevelCase{20, 16, true, true}, LevelCase{11, 11, false, false},
                                           LevelCase{16, 16, false, false}));

TEST_F(LogTest, LoadTimeLevelIsEight)
{
    // Nothing in this binary changes the level before this test's fixture
    // saved it, so the saved value is the static initialiser's.
    EXPECT_EQ(savedLevel_, 8);
}

TEST_F(LogTest, TaskFlagsHoldTheBitValues)
{
    set_task_log_level(5);
    // Each entry holds the value of its bit, not just 1: 5 is 4 + 1, so entry 0 holds 1 and entry
    // 2 holds 4.
    const int five[TASK_FLAG_COUNT] = {1, 0, 4, 0, 0};
    for (int k = 0; k < TASK_FLAG_COUNT; ++k) EXPECT_EQ(_task_flag[k], five[k]) << k;

    // 17 is clamped, not masked. Taken as bits it would be 16 + 1 and entry 0 would hold 1, but
    // the level becomes 16 and only entry 4 is set.
    set_task_log_level(17);
    EXPECT_EQ(_task_log_level, 16);
    const int sixteen[TASK_FLAG_COUNT] = {0, 0, 0, 0, 16};
    for (int k = 0; k < TASK_FLAG_COUNT; ++k) EXPECT_EQ(_task_flag[k], sixteen[k]) << k;

    set_task_log_level(-3);
    EXPECT_EQ(_task_log_level, 0);
}

TEST_F(LogTest, DebugLineIsCutAt511CharactersAndCarriesTheThreadNumber)
{
    const std::string longText(600, 'x');
    ::testing::internal::CaptureStdout();
    _log_deb("%s", longText.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();

    unsigned long tid = 0;
    char rest[1024] = {};
    // The scan width of 1000 exceeds the 600 characters sent and fits into rest with its
    // terminator, so any shortening seen below was done by the logger.
    ASSERT_EQ(sscanf(out.c_str(), "aaa [%lu] %1000[^\n]", &tid, rest), 2) << out;
    EXPECT_EQ(tid, __t_id());
    EXPECT_LT(tid, 60000UL);
    EXPECT_EQ(std::string(rest), longText.substr(0, 511));
}

TEST_F(LogTest, CriticalLineGoesToStandardError)
{
    ::testing::internal::CaptureStderr();
    _log_critical("server/main/server.cpp", 77, "Got %s", "lost");
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string expected =
        "[" + std::to_string(__t_id()) + "] CRITICAL_ERROR in \"server/main/server.cpp\" at 77: Got lost\n";
    // Searching instead of comparing whole strings allows other output around the expected line.
    EXPECT_NE(err.find(expected), std::string::npos) << err;
}

TEST_F(LogTest, TracePointsFollowTheirSwitch)
{
    ::testing::internal::CaptureStdout();
    // Switch 29 is still off here, so this call must leave no trace; the same call after switching
    // it on must. TearDown clears the switch again.
    TRACE_LOG(29, "select %d", 1);
    printingArray[29] = 1;
    TRACE_LOG(29, "select %d", 2);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("select 1"), std::string::npos);
    EXPECT_NE(out.find("select 2"), std::string::npos);
}

TEST_F(LogTest, LogErrorFollowsFlagFour)
{
    const Cerror e(5, "boom", "a.cpp", 3);
    // Level 3 leaves flag 4 at 0, so the first logError writes nothing and the one at level 4
    // writes the text.
    set_log_level(3);
    ::testing::internal::CaptureStdout();
    e.logError();
    set_log_level(4);
    e.logError();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string line = "Error Details : Error Code = 5 : boom \r\n thrown from line 3 at file a.cpp";
    const size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out;
    // The second search starts one character past the first match, so it finds only a further
    // copy.
    EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "written once, at level 4";
}

TEST_F(LogTest, CatchSiteFormat)
{
    const Cerror e(2006, "MySQL server has gone away", "server/wexlMySql/SqlFunctiond", 12);
    ::testing::internal::CaptureStderr();
    // The macro writes to standard error, with the text first and the code after it inside the
    // quotes.
    LOG_CAUGHT_CERROR(e);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Got an exception \"MySQL server has gone away, 2006\",  (thrown from file "
                       "\"server/wexlMySql/SqlFunctiond\", line 12)\n"),
              std::string::npos)
        << err;
}

}  // namespace
