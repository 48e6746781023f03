// Which states of a pair's database the supervisor's watch reports as
// faults: both servers replicate each other, so a replica thread that does
// not run is one on either role unless it is on its way up; a read_only flag
// that does not match the role is one too. And which tables a comparison of
// the two databases names.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "replicationWatch.h"

namespace {

struct WatchCase {
    const char* name;
    bool configured;
    const char* io;
    const char* sql;
    unsigned int ioErrno, sqlErrno;
    int siteMode;
    int readOnly;
    const char* fault;  // a part of the text, "" for none
    friend void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }
};
class FaultOf : public ::testing::TestWithParam<WatchCase> {};

TEST_P(FaultOf, NamesOnlyRealFaults)
{
    const WatchCase c = GetParam();
    SqlFunctiond::ReplicaStatus s;
    s.configured = c.configured;
    s.source = "10.0.0.2";
    s.ioRunning = c.io;
    s.sqlRunning = c.sql;
    s.ioErrno = c.ioErrno;
    s.sqlErrno = c.sqlErrno;
    s.ioError = "io text";
    s.sqlError = "Error 'Duplicate entry '5' for key 'PRIMARY'' on query. Query: 'insert into user ...'";
    s.readOnly = c.readOnly;
    const std::string fault = CreplicationWatch::faultOf(s, c.siteMode);
    if (*c.fault == '\0')
        EXPECT_EQ(fault, "");
    else
        EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
}
INSTANTIATE_TEST_SUITE_P(
    Table, FaultOf,
    ::testing::Values(
        WatchCase{"NoReplicaSingleServer", false, "", "", 0, 0, 1, 0, ""},
        WatchCase{"StandbyRunning", true, "Yes", "Yes", 0, 0, 0, 1, ""},
        WatchCase{"ActiveRunning", true, "Yes", "Yes", 0, 0, 1, 0, ""},
        WatchCase{"Connecting", true, "Connecting", "Yes", 0, 0, 0, 1, ""},
        WatchCase{"Preparing", true, "Preparing", "Yes", 0, 0, 1, 0, ""},
        WatchCase{"CannotConnect", true, "Connecting", "Yes", 2003, 0, 0, 1,
                  "IO thread Connecting (error 2003: io text)"},
        WatchCase{"ConflictNamesTheStatement", true, "Yes", "No", 0, 1062, 0, 1,
                  "SQL thread No (error 1062: Error 'Duplicate entry '5' for key 'PRIMARY'' on query. Query: "
                  "'insert into user"},
        WatchCase{"StandbyStoppedByHand", true, "No", "No", 0, 0, 0, 1, "replication from 10.0.0.2 stopped"},
        WatchCase{"ActiveStoppedByHand", true, "No", "No", 0, 0, 1, 0, "replication from 10.0.0.2 stopped"},
        WatchCase{"StandbyWritable", true, "Yes", "Yes", 0, 0, 0, 0, "standby server is writable (read_only 0)"},
        WatchCase{"ActiveReadOnly", true, "Yes", "Yes", 0, 0, 1, 1, "active server is read-only (read_only 1)"},
        WatchCase{"NoSiteAnyFlag", false, "", "", 0, 0, 2, 1, ""},
        WatchCase{"StoppedAndWritable", true, "No", "Yes", 0, 0, 0, 0, "stopped: IO thread No, SQL thread Yes"}));

TEST(DifferingTables, NamesChangedAndOneSidedTablesInOrder)
{
    SqlFunctiond::DatabaseSnapshot here, there;
    here.checksums = {{"user", "11"}, {"alarms", "5"}, {"only_here", "1"}, {"same", "7"}};
    there.checksums = {{"user", "12"}, {"alarms", "5"}, {"only_there", "2"}, {"same", "7"}};
    EXPECT_EQ(CreplicationWatch::differingTables(here, there),
              (std::vector<std::string>{"only_here", "only_there", "user"}));
    EXPECT_TRUE(CreplicationWatch::differingTables(here, here).empty());
}

// A table whose rows agree but whose columns do not (an empty table, a type)
// differs; one that differs in both is named once.
TEST(DifferingTables, NamesATableWhoseColumnsDifferOnce)
{
    SqlFunctiond::DatabaseSnapshot here, there;
    here.checksums = {{"empty", "0/0"}, {"user", "3/9"}, {"same", "1/1"}};
    there.checksums = {{"empty", "0/0"}, {"user", "3/8"}, {"same", "1/1"}};
    here.definitions = {{"empty", "11"}, {"user", "21"}, {"same", "31"}, {"session_only", "41"}};
    there.definitions = {{"empty", "12"}, {"user", "22"}, {"same", "31"}, {"session_only", "42"}};
    EXPECT_EQ(CreplicationWatch::differingTables(here, there),
              (std::vector<std::string>{"empty", "session_only", "user"}));
}

}  // namespace
