// The rule both servers of a pair apply to what they see of each other. It
// must give both the same answer from their two points of view, so that a
// pair never rests with two actives or none, and keep the operator's latest
// switch.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "CcollisionDetector.h"

namespace {

using Decision = CcollisionDetector::Decision;
using State = CcollisionDetector::SiteState;

State site(const char* ip, int type, uint8_t mode, uint32_t switchTime)
{
    State s;
    s.ip = inet_addr(ip);
    s.siteType = type;
    s.mode = mode;
    s.switchTime = switchTime;
    return s;
}

struct RuleCase {
    const char* name;
    State own, peer;
    Decision own_, peer_;  // what this server and what the peer decide
    friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};
class Rule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rule, BothServersReachOneAnswer)
{
    const RuleCase& c = GetParam();
    std::string why;
    EXPECT_EQ(CcollisionDetector::decide(c.own, c.peer, why), c.own_) << why;
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(CcollisionDetector::decide(c.peer, c.own, why), c.peer_) << why;
}

const State mainActive = site("10.0.0.1", 1, 1, 1000);
const State secondStandby = site("10.0.0.2", 2, 0, 0);

INSTANTIATE_TEST_SUITE_P(
    Table, Rule,
    ::testing::Values(
        RuleCase{"OneActiveOneStandby", mainActive, secondStandby, Decision::StayActive, Decision::FollowPeer},
        RuleCase{"BothActiveLaterSwitchStays", site("10.0.0.1", 1, 1, 1000), site("10.0.0.2", 2, 1, 2000),
                 Decision::TurnStandby, Decision::StayActive},
        // Both started active from stored rows with no switch time: the
        // main site stays, whoever asks first.
        RuleCase{"BothActiveEqualTimesMainStays", site("10.0.0.1", 1, 1, 0), site("10.0.0.2", 2, 1, 0),
                 Decision::StayActive, Decision::TurnStandby},
        RuleCase{"BothStandbyEqualTimesMainTurnsActive", site("10.0.0.1", 1, 0, 0), site("10.0.0.2", 2, 0, 0),
                 Decision::TurnActive, Decision::Nothing},
        // An operator made the active one standby: the other takes over.
        RuleCase{"BothStandbyLongerStandbyTurnsActive", site("10.0.0.1", 1, 0, 5000), site("10.0.0.2", 2, 0, 0),
                 Decision::Nothing, Decision::TurnActive},
        RuleCase{"TwoMainSitesLowerAddressWins", site("10.0.0.9", 1, 1, 7), site("10.0.0.3", 1, 1, 7),
                 Decision::TurnStandby, Decision::StayActive},
        RuleCase{"NoServerSiteDecidesNothing", site("10.0.0.1", -23, 2, 0), secondStandby, Decision::Nothing,
                 Decision::Nothing}));

}  // namespace
