/*
 * Checks which class a database error number falls in and what the handler does for each class.
 * One suite maps numbers to classes and needs no database. The other runs classifyExeption and
 * tryRecover on a real session, and expects 0 where the caller may go on, 1 where its thread has
 * to end, and an exit of the process for a fatal error. The handler's counters are static and
 * outlast a test, so SetUp sets them to zero before each one.
 */
#include <gtest/gtest.h>

#include "Cerror.h"
#include "exceptionHandler.h"
#include "sqlTestFixture.h"

namespace {

struct ClassCase {
    int code;
    ErrorType type;
    // gtest finds this overload by the argument's type and shows the number in a failure instead
    // of the structure's raw bytes.
    friend void PrintTo(const ClassCase& c, std::ostream* os) { *os << "code " << c.code; }
};
class Classes : public ::testing::TestWithParam<ClassCase> {};

TEST_P(Classes, EachNumberFallsInItsClass)
{
    CDBExeptionHandler handler;
    handler.init();
    // Text, file and line are the same for each case, so the number alone decides the class here.
    Cerror e(GetParam().code, "x", "f", 1);
    EXPECT_EQ(handler.whichType(e), GetParam().type);
}
// The range of a number does not give its class: 2006, 2046 and 2048 lie close together and fall
// in three different ones. 0 is no server error and still counts as CHECK.
INSTANTIATE_TEST_SUITE_P(Numbers, Classes,
                         ::testing::Values(ClassCase{1146, FATAL}, ClassCase{2046, FATAL}, ClassCase{1049, THREAD_FATAL},
                                           ClassCase{1046, THREAD_FATAL}, ClassCase{2048, THREAD_FATAL},
                                           ClassCase{2006, RECOVERED}, ClassCase{2013, RECOVERED},
                                           ClassCase{1062, CHECK}, ClassCase{0, CHECK}, ClassCase{1452, CHECK}));

class Classifier : public SqlTest {
protected:
    void SetUp() override
    {
        SqlTest::SetUp();
        handler_.init();
        // A reconnect logs in with these settings, so the password must be the one db_ was opened
        // with; a test that wants the login refused changes it afterwards.
        settings_.databasePassword = testdb::settings().wexlPassword;
        for (std::atomic<int>& s : CDBExeptionHandler::statistics) s = 0;
        CDBExeptionHandler::faildReconnect = 0;
    }
    CDBExeptionHandler handler_;
    CconfServerData settings_;
};

TEST_F(Classifier, GoneAwayReopensTheSession)
{
    const std::string id = db_.connection().query("select connection_id()").store()[0][0].c_str();
    // The kill goes over the fixture's second connection, so the session of db_ is really dead
    // when the handler gets the error.
    exec("kill " + id);
    Cerror gone(2006, "MySQL server has gone away", SqlFunctiond::kErrorFile, 1);
    EXPECT_EQ(handler_.classifyExeption(gone, db_, settings_, 0), 0);
    EXPECT_EQ(CDBExeptionHandler::statistics[RECOVERED].load(), 1);
    EXPECT_EQ(CDBExeptionHandler::faildReconnect.load(), 0);
    EXPECT_TRUE(db_.checkConnection());
}

TEST_F(Classifier, AFailedReconnectEndsTheSeriesAsACheck)
{
    settings_.databasePassword = "wrong";
    set_log_level(1);
    ::testing::internal::CaptureStderr();
    Cerror gone(2006, "MySQL server has gone away", SqlFunctiond::kErrorFile, 1);
    // The series begins with 2006, but the new login fails with 1045, and that second error is the
    // one classed and counted: CHECK, hence 0.
    EXPECT_EQ(handler_.classifyExeption(gone, db_, settings_, 0), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Problems with database: Access denied for user 'wexl'"), std::string::npos) << err;
    EXPECT_NE(err.find("1045"), std::string::npos) << err;
    EXPECT_EQ(CDBExeptionHandler::statistics[CHECK].load(), 1);
}

TEST_F(Classifier, ThreadFatalAndGivingUp)
{
    Cerror unknownDb(1049, "Unknown database", "f", 1);
    EXPECT_EQ(handler_.classifyExeption(unknownDb, db_, settings_, 0), 1);
    EXPECT_EQ(CDBExeptionHandler::statistics[THREAD_FATAL].load(), 1);

    Cerror lost(2013, "Lost connection", "f", 1);
    const std::string before = db_.connection().query("select connection_id()").store()[0][0].c_str();
    // With five attempts already made the handler gives up: it returns 1 and adds to THREAD_FATAL,
    // which goes from 1 (the unknown database above) to 2.
    EXPECT_EQ(handler_.tryRecover(lost, db_, settings_, 5), 1);
    EXPECT_EQ(CDBExeptionHandler::faildReconnect.load(), 1);
    EXPECT_EQ(CDBExeptionHandler::statistics[THREAD_FATAL].load(), 2);
    const std::string after = db_.connection().query("select connection_id()").store()[0][0].c_str();
    EXPECT_EQ(before, after) << "no reconnect after the fifth attempt";

    Cerror duplicate(1062, "Duplicate entry", "f", 1);
    EXPECT_EQ(handler_.classifyExeption(duplicate, db_, settings_, 0), 0);
    EXPECT_EQ(CDBExeptionHandler::statistics[CHECK].load(), 1);
}

TEST_F(Classifier, StatisticsCountSeriesAndTheirSuccess)
{
    Cerror gone(2006, "gone", "f", 1);
    handler_.classifyExeption(gone, db_, settings_, 0);  // a series that succeeds
    handler_.classifyExeption(gone, db_, settings_, 0);
    handler_.tryRecover(gone, db_, settings_, 5);        // one given up
    set_log_level(8);
    ::testing::internal::CaptureStdout();
    handler_.showStatistics();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Number of recconect errors: 2"), std::string::npos) << out;
    EXPECT_NE(out.find("of them successed: 1"), std::string::npos) << out;
}

TEST_F(Classifier, AFatalErrorEndsTheProcessWithAFailureStatus)
{
    Cerror missing(1146, "Table doesn't exist", "f", 1);
    // The call runs in a child process, so its exit does not end the test program; the text is
    // matched against the child's standard error.
    EXPECT_EXIT(handler_.classifyExeption(missing, db_, settings_, 0), ::testing::ExitedWithCode(1),
                "Totally FATAL Error");
}

}  // namespace
