// Which replica states the supervisor's watch reports as faults: a standby's
// replica must run; on an active server only a thread stopped by an error is
// one (its replica is stopped on purpose).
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
    bool fault;
    friend void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }
};
class FaultOf : public ::testing::TestWithParam<WatchCase> {};

TEST_P(FaultOf, NamesOnlyRealStops)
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
    s.sqlError = "Duplicate entry '5' for key 'PRIMARY'";
    const std::string fault = CreplicationWatch::faultOf(s, c.siteMode);
    EXPECT_EQ(!fault.empty(), c.fault) << fault;
    if (c.fault) {
        EXPECT_NE(fault.find("replication from 10.0.0.2 stopped"), std::string::npos) << fault;
        if (c.sqlErrno != 0) {
            EXPECT_NE(fault.find("SQL thread No (error 1062: Duplicate entry"), std::string::npos) << fault;
        }
    }
}
INSTANTIATE_TEST_SUITE_P(
    Table, FaultOf,
    ::testing::Values(WatchCase{"NoReplica", false, "", "", 0, 0, 0, false},
                      WatchCase{"StandbyRunning", true, "Yes", "Yes", 0, 0, 0, false},
                      WatchCase{"StandbyConnecting", true, "Connecting", "Yes", 0, 0, 0, false},
                      WatchCase{"StandbyCannotConnect", true, "Connecting", "Yes", 2003, 0, 0, true},
                      WatchCase{"StandbyDuplicateKey", true, "Yes", "No", 0, 1062, 0, true},
                      WatchCase{"StandbyStoppedByHand", true, "No", "No", 0, 0, 0, true},
                      WatchCase{"ActiveStoppedOnPurpose", true, "No", "No", 0, 0, 1, false},
                      WatchCase{"ActiveStoppedByError", true, "No", "No", 0, 1062, 1, true}));

}  // namespace
