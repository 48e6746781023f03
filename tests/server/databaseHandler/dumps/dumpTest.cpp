/*
 * Calls COMCMsgDump's dump methods on messages built by hand and compares what they print with an
 * exact list of lines. Each row of the table at the end gives a call, the trace switches to turn
 * on, a log level and the expected lines, and one parameterized test runs them all. Switches and
 * log level are global to the process, so the test sets them before the call and puts them back
 * before it compares. Message numbers are mostly stored in network byte order, as the dump methods
 * convert them when printing.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "omcMsgDump.h"

namespace {

// One row of the table. The message is built inside `dump`, so a row holds no message data and the
// dumper is passed in only when the test runs.
struct DumpCase {
    const char* name;
    std::function<void(const COMCMsgDump&)> dump;
    // Indexes into printingArray that are set to 1 for the call; the others are 0. An empty list
    // means that only the log level can let output through.
    std::vector<int> switches;
    // True runs the call at log level 11, false at level 8. The alarm dumps depend on this and not
    // on the switches.
    bool logLevel11;
    std::vector<std::string> expected;  // every line, in order
};
// GoogleTest finds this by argument lookup and prints the row's name in a failure; otherwise it
// would fall back to dumping the struct's raw bytes.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class DumpOutput : public ::testing::TestWithParam<DumpCase> {};

TEST_P(DumpOutput, WritesExactlyTheseLines)
{
    const DumpCase& c = GetParam();
    // Starts from all switches off, so that one left on by an earlier test cannot add lines to
    // this row's output.
    setAllTraceSwitches(0);
    // Times are printed with ctime: pin the zone.
    setenv("TZ", "UTC", 1);
    // setenv changes only the environment; tzset makes the C library take up the new zone.
    tzset();
    std::vector<std::string> lines;
    {
        const int savedLevel = _log_level;
        set_log_level(c.logLevel11 ? 11 : 8);
        for (int index : c.switches) printingArray[index] = 1;
        // Built after the switches are set but before the capture starts, so anything printed
        // during construction stays out of the compared text.
        COMCMsgDump dumper;
        ::testing::internal::CaptureStdout();
        c.dump(dumper);
        // Ends the capture before any expectation is checked, so that a failure message reaches
        // the real stdout.
        const std::string out = ::testing::internal::GetCapturedStdout();
        set_log_level(savedLevel);
        setAllTraceSwitches(0);
        std::istringstream stream(out);
        std::string line;
        while (std::getline(stream, line)) {
            // A ctime text ends in a newline, so whatever the dumper prints after it lands on a
            // line without the prefix and is dropped. That is why an expected line can end in
            // "{Thu Jan  1 00:00:00 1970" with no closing brace.
            if (line.rfind("aaa [", 0) != 0) continue;  // a ctime text's own newline
            lines.push_back(line.substr(line.find("] ") + 2));
        }
    }
    // Compares count, order and text, so one extra line fails the row and an empty list demands
    // silence.
    EXPECT_EQ(lines, c.expected);
}

SystemParameters twoRegionParams()
{
    SystemParameters p{};
    p.sitesParameters.regionsNum = htons(1);
    p.sitesParameters.mainSite.omcIp = htonl(0x0a000001);
    p.sitesParameters.secondarySite.omcIp = htonl(0x0a000002);
    return p;
}

// `count` is stored as given while every slot of the array is filled, so the count alone decides
// how many resources are printed, and a count beyond the limit can be tried without writing past
// the array.
AddModifyDeviceConfMsg deviceWith(uint8_t count)
{
    AddModifyDeviceConfMsg m{};
    m.resourcesAmount = count;
    for (auto& r : m.resources) {
        r.id = htons(7);
        std::memcpy(r.name, "R", 2);
    }
    return m;
}

// The GU id and error are filled in for any count, yet the rows expect their line for a count of 1
// and not for 2.
WEXLGuSystemParamsActivateAck ackWith(uint32_t count)
{
    WEXLGuSystemParamsActivateAck m{};
    m.GusNum = htonl(count);
    m.GuId = htons(44);
    m.errorType = -3;
    return m;
}

std::vector<std::string> repeat(const std::string& line, size_t n) { return std::vector<std::string>(n, line); }
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DumpOutput,
    ::testing::Values(
        DumpCase{"systemParamsOnly57", [](const COMCMsgDump& d) { d.DumpSystemParameters(twoRegionParams()); }, {57},
                 false, {"omc ip: 10.0.0.1", "omc ip: 10.0.0.2"}},
        DumpCase{"deviceOver9Under57", [](const COMCMsgDump& d) { d.DumpAddDeviceMsg(deviceWith(12)); }, {57, 58}, false,
                 {"DumpAddDeviceMsg:Error device resourcesAmount 12 out of rang"}},
        DumpCase{"device9", [](const COMCMsgDump& d) { d.DumpAddDeviceMsg(deviceWith(9)); }, {57, 58}, false,
                 concat({"resourcesAmount 9"}, repeat("Resource Data: type: 0,ID: 7, Name: R,ptt: 0 Groups num:0", 9))},
        DumpCase{"ackCount2", [](const COMCMsgDump& d) { d.DumpActivateGUSysParamsAck(ackWith(2), "P"); }, {58}, false,
                 {"P : paramsVersionId: 0, GusNum: 2"}},
        DumpCase{"ackCount1", [](const COMCMsgDump& d) { d.DumpActivateGUSysParamsAck(ackWith(1), "P"); }, {58}, false,
                 {"P : paramsVersionId: 0, GusNum: 1", "P : GuId: 44, errorType: -3"}},
        DumpCase{"conDisconSilentUnder58",
                 [](const COMCMsgDump& d) { d.DumpConDisconOMCReportMsg(DisconTargetOMCReportVer1Sub0{}, "x"); }, {58},
                 false, {}},
        DumpCase{"conDisconUnder73",
                 [](const COMCMsgDump& d) {
                     DisconTargetOMCReportVer1Sub0 m{};
                     m.sourceId = htons(3);
                     m.destinationId = htons(4);
                     std::memcpy(m.userName, "bob", 4);
                     d.DumpConDisconOMCReportMsg(m, "Connect");
                 },
                 {73}, false, {" - Connect source Id: 3 destination Id: 4 by user {bob}"}},
        DumpCase{"sipConfUnknownId",
                 [](const COMCMsgDump& d) {
                     // 17 stands for no known message type: the dumper says so and still prints
                     // the conference line.
                     AddRemSipConfUserMsg m{};
                     m.confId = htons(9);
                     d.DumpAddRemSipConfUserMsg(m, 17);
                 },
                 {58}, false,
                 {"DumpAddRemSipConfUserMsg: unknown MsgType!!",
                  "DumpAddRemSipConf:Conf(id 9, {}) SIP:(line:0 phone#:{} call Id:{})"}},
        DumpCase{"alarmFollowsLogLevelNotSwitches",
                 [](const COMCMsgDump& d) { d.DumpAlarmMsg(WEXLAlarmsMsg{}); }, {58}, false, {}},
        DumpCase{"resourceAlarmsFollowLogLevelNotSwitches",
                 [](const COMCMsgDump& d) { d.DumpResourceAlarmsMsg(ResourceAlarmsMsg{}); }, {58}, false, {}},
        DumpCase{"alarmCommentUpToItsLength",
                 [](const COMCMsgDump& d) {
                     WEXLAlarmsMsg m{};
                     m.alarmNum = htons(5);
                     m.commentLen = htons(3);
                     // Fills the whole field with no terminator, so only commentLen, 3, can end
                     // the text at "ccc".
                     std::memset(m.comment, 'c', sizeof(m.comment));
                     d.DumpAlarmMsg(m);
                 },
                 {}, true,
                 {"DumpResourseAlarmsMsg", "Alarm number:5, alarm_level: 0, failure_src 0, from card 0, resource 0",
                  "timestamp: Thu Jan  1 00:00:00 1970", "comment: ccc"}},
        DumpCase{"loginPasswordMasked",
                 [](const COMCMsgDump& d) {
                     UserLoginMsg m{};
                     std::memcpy(m.userName, "alice", 6);
                     std::memcpy(m.password, "s3cret", 7);
                     d.DumpLoginMsg(m);
                 },
                 {58}, false, {"GuiLoginMsg Data Content: Username: alice password: ****"}},
        DumpCase{"userPasswordMaskedAndGroupsCappedAt20",
                 [](const COMCMsgDump& d) {
                     WexlConfigUser u{};
                     std::memcpy(u.userName, "alice", 6);
                     std::memcpy(u.passwd, "s3cret", 7);
                     // The total is printed as received, 25, but the group lines stop at 20.
                     u.totalGroups = htonl(25);
                     d.DumpAddModifyUserMsg(u);
                 },
                 {58}, false,
                 concat({"userName: {alice}, passwd: {****}, userFullName: {},userEmail:{},phone1:{},phone2:{}",
                         "pttPriority: 0, userType: 0, PSAPID: 0,countyID:0,regionID:0,orgID:0", "totalGroups:25"},
                        repeat("groupNum: 0, groupName: , priv:0", 20))},
        DumpCase{"unterminatedTextStopsAtItsField",
                 [](const COMCMsgDump& d) {
                     TCP_TARGET_CONFIG_MSG m{};
                     m.cardId = htons(12);
                     // The name has no terminator and the bytes after it become Q, so a read past
                     // the field would show up as Qs behind the 20 Ps.
                     std::memset(m.psap_name, 'P', sizeof(m.psap_name));
                     // Every byte from the end of the name to the resource count.
                     std::memset(reinterpret_cast<char*>(&m) + offsetof(TCP_TARGET_CONFIG_MSG, locationRest), 'Q',
                                 offsetof(TCP_TARGET_CONFIG_MSG, activeResourceNum) -
                                     offsetof(TCP_TARGET_CONFIG_MSG, locationRest));
                     m.activeResourceNum = 1;
                     d.DumpTCPTargetConfigMsg(m);
                 },
                 {58}, false,
                 {"COMCMsgDump::DumpTCPTargetConfigMsg :cardId = 12 psap_name={" + std::string(20, 'P') +
                  "} activeResourceNum=1"}},
        DumpCase{"shortReportCardAddressLeastSignificantByteFirst",
                 [](const COMCMsgDump& d) {
                     GUShortReportMsg m{};
                     m.sentNum = htons(1);
                     m.actualNum = htons(1);
                     m.cards[0].cardID = htons(5);
                     const uint8_t address[4] = {1, 0, 0, 10};  // 10.0.0.1
                     std::memcpy(m.cards[0].cardIP, address, sizeof(address));
                     d.DumpGUShortReportMsg2(m, "P");
                 },
                 {58}, false,
                 {"P : msgSecNum: 0, sentNum: 1, actualNum: 1",
                  "P: cardID:5,cardIP:10.0.0.1,psapName:,SwName:,SwDate:Thu Jan  1 00:00:00 1970",
                  "audioErr:0,audioKeyID:0,encrypFlag:0,SysParamsErr:0,SysParamsVerId:0,SysParamsDate:Thu Jan  1 "
                  "00:00:00 1970"}},
        DumpCase{"createConfMembersCappedAt15",
                 [](const COMCMsgDump& d) {
                     CreateConfMsg m{};
                     m.bridgeId = htons(2);
                     // The member lines stop at 15, numbered 0 to 14, although the message claims
                     // 200.
                     m.membersNum = 200;
                     d.DumpHandleCreateConf(m);
                 },
                 {58}, false,
                 [] {
                     std::vector<std::string> lines{"DumpHandleCreateConf: Conf(Bridge 2 {},Conf Name{})"};
                     for (int i = 0; i < 15; ++i)
                         lines.push_back("Conference member number " + std::to_string(i) +
                                         " data : Uniqe Id : 0 , member name : {} ,Resource IP : {0.0.0.0}");
                     return lines;
                 }()},
        DumpCase{"resourceRadioDetailsOnlyForRadioGu",
                 [](const COMCMsgDump& d) {
                     ResRecExt r;
                     // Stored without htons, as the dump prints this id unconverted: {3}.
                     r.resId = 3;
                     r.deviceType = 1;
                     r.groups = {4};
                     d.dumpResourceData(r);
                 },
                 {58}, false,
                 {"dumping resource data", "resource id is {3}", "resource belongs to card {0}", "active stuatus {0}",
                  "device is (WS-GU - 1 , R-GU - 0) {1}", "the resource name is {}", "the ptt priority is {0}",
                  "the  group privilige is {0}", "dumping resource groups", "the {0} group is {4}",
                  "the total group number is {1}", "dumping resource connections", "the total connection number is {0}",
                  "last modified time is {Thu Jan  1 00:00:00 1970"}},
        DumpCase{"everythingSilentWithSwitchesOff",
                 [](const COMCMsgDump& d) {
                     // Includes the count of 12, whose error line appears when 57 and 58 are on:
                     // with no switch set, even that stays silent.
                     d.DumpSystemParameters(twoRegionParams());
                     d.dumpCardData(CardData{});
                     d.dumpConferenceReportVer1Sub0(ConferenceInfoReportVer1Sub0{});
                     d.DumpAddDeviceMsg(deviceWith(12));
                 },
                 {}, false, {}}),
    [](const ::testing::TestParamInfo<DumpCase>& info) { return std::string(info.param.name); });

}  // namespace
