#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "Cerror.h"
#include "log.h"
#include "omcmsgvalidate.h"
#include "validateCheckTable.h"

#include "validateTestHarness.h"

namespace {

using namespace validatetest;



const Prepare fromAcp = [](std::vector<char>& m) { m[2] = 6; };

INSTANTIATE_TEST_SUITE_P(
    Rows, MinimumLength,
    ::testing::Values(
        LengthCase{"header", CHECK_OF(ValidateMsgHeader(l)), 8, "Error in messages header length", {}},
        LengthCase{"login", CHECK_OF(ValidateUserLoginMsg(m, l)), 131, "Error UserLoginMsg  Message Length", {}},
        LengthCase{"connectedUsers", CHECK_OF(ValidateConnectedUsers(l)), 8,
                   "Error COMCMsgValidate::ValidateConnectedUsers length: too small", {}},
        LengthCase{"wsDispatchers", CHECK_OF(ValidateWsDispatchersList(m, l)), 113,
                   "Error in ValidateWsDispatchersList length", {}},
        LengthCase{"getSingleUser", CHECK_OF(CheckGetSingleUserMsgValidity(m, l)), 25,
                   "Error Get Single User Conf Msg length", {}},
        LengthCase{"removeUser", CHECK_OF(CheckRemoveUserConfigMsgValidity(m, l)), 44,
                   "Error Remove System User Msg length", {}},
        LengthCase{"addModifyUser", CHECK_OF(CheckAddModifyUserConfigMsgValidity(m, l)), 181,
                   "Error Add Modify System User Msg length", {}},
        LengthCase{"stateData", CHECK_OF(ValidateStateDataMsg(m, l)), 8, "Error StateDataMsg Message length", {}},
        LengthCase{"siteMode", CHECK_OF(CheckOMCSiteModeMsgValidity(l)), 20, "Error OMC Site Mode Msg length", {}},
        LengthCase{"addRegion", CHECK_OF(ValidateAddRegionMsg(m, l)), 259, "Error AddModifyTerrConfig Message length", {}},
        LengthCase{"addModifyTerr", CHECK_OF(ValidateAddModifyTerrMsg(m, l)), 54,
                   "Error AddModifyTerrConfig Message length", {}},
        LengthCase{"moveCountyAcp", CHECK_OF(ValidateMoveCounty(m, l)), 76, "Error ValidateMoveCounty Message length",
                   fromAcp},
        LengthCase{"addRemoveGroup", CHECK_OF(ValidateAddRemoveGroupMsg(m, l)), 58,
                   "Error AddRemoveGroupConf Message length", {}},
        LengthCase{"device", CHECK_OF(CheckAddModifyDeviceMsgValidity(m, l, 3)), 407, "Error Add Device Message length",
                   {}},
        LengthCase{"deviceLogical", CHECK_OF(ValidateAddModifyDeviceLgclConfMsg(m, l)), 114,
                   "Error COMCMsgValidate::ValidateAddModifyDeviceLgclConfMsg length", {}},
        LengthCase{"freeBoardId", CHECK_OF(ValidateGetFreeBoardIdMsg(m, l)), 47,
                   "Error in Get Free Board Id Message length", {}},
        LengthCase{"deviceVoters", CHECK_OF(ValidateAddModifyDeviceVoterConfMsg(m, l)), 115,
                   "Error in Update Device Voters Message length", {}},
        LengthCase{"voterRadios", CHECK_OF(ValidateUpdateVoterRadiosListMsg(m, l)), 226,
                   "Error in Update Voter Radios List Message length", {}},
        LengthCase{"removeRadioFromVoter", CHECK_OF(ValidateRemoveRadioFromVoterMsg(m, l)), 127,
                   "Error in Remove Radio From Voter Message length", {}},
        LengthCase{"voterToRadioDetails", CHECK_OF(ValidateVoterToRadioDetailsUpdateMsg(m, l)), 142,
                   "Error in Voter To Radio Details Update Message length", {}},
        LengthCase{"networkSegments", CHECK_OF(ValidateNetworkSegmentTblMsg(m, l)), 115,
                   "Error in Set Network Segment Message length", {}},
        LengthCase{"mcastProxy", CHECK_OF(ValidateMcastProxyTblMsg(m, l)), 4878,
                   "Error in Set Multicast Proxy table Message length", {}},
        LengthCase{"wsNeighbours", CHECK_OF(ValidateOneWSNeighboursMsg(m, l)), 124, "Error sOneWSNeighboursMsg length",
                   {}},
        LengthCase{"speedDialing", CHECK_OF(ValidateSetRadioSpeedDialingMsg(m, l)), 122,
                   "Error ValidateSetRadioSpeedDialingMsg Message length", {}},
        LengthCase{"activateSpeedDialing", CHECK_OF(ValidateActivateRadioSpeedDialingTableMsg(m, l)), 125,
                   "Error ValidateActivateRadioSpeedDialingTableMsg Message length", {}},
        LengthCase{"reloadRouting", CHECK_OF(ValidateReloadRoutingDataMsg(m, l)), 52,
                   "Error ReloadRoutingData Message length", {}},
        LengthCase{"aliasReport", CHECK_OF(ValidateRadioAliasDBReport(m, l)), 470,
                   "Error in GU Radio Alias DB Report Message length", {}},
        LengthCase{"globalAliasDownload", CHECK_OF(ValidateGlobalAliasDBDownloadMsg(m, l)), 198,
                   "Error in Global Alias DB Download Message length", {}},
        LengthCase{"globalAliasByRes", CHECK_OF(ValidateGetGlobalAliasDBByRes(m, l)), 8,
                   "Error in Get Global Alias DB By Resource Message length", {}},
        LengthCase{"aliasList", CHECK_OF(ValidateGetRadioAliasDBListMsg(m, l)), 8,
                   "Error in Get Radio Alias DB List Message length", {}},
        LengthCase{"removeAlias", CHECK_OF(ValidateRemoveRadioAliasDBMsg(m, l)), 314,
                   "Error in Radio Alias DB Version Message length", {}},
        LengthCase{"installAlias", CHECK_OF(ValidateInstallRadioAliasDBMsg(m, l)), 314,
                   "Error in Radio Alias DB Version Message length", {}},
        LengthCase{"targetConfig", CHECK_OF(CheckTargetConfigMsgValidity(m, l)), 465, "Error Target Config Message length",
                   {}},
        LengthCase{"targetLogical", CHECK_OF(CheckTargetConfigLgclReportMsgValidity(m, l)), 113,
                   "Error Target Config LgcReportMessage length", {}},
        LengthCase{"votersTarget", CHECK_OF(ValidateVotersTargetConfig(m, l)), 115,
                   "Error in Voters Target Config Message length", {}},
        LengthCase{"cellNumbers", CHECK_OF(ValidateZantCellNumberReport(m, l)), 87,
                   "Error in Zant Cellular Number Report length", {}},
        LengthCase{"logicalConnections", CHECK_OF(ValidateLgclConnectionsReport(m, l)), 1221,
                   "Error Target Logical Connections Report length", {}},
        LengthCase{"voterConnections", CHECK_OF(ValidateVoterConnectionsReport(m, l)), 1221,
                   "Error in Voter Connections Report Message length", {}},
        LengthCase{"guShortReport", CHECK_OF(ValidateGUShortReportMsg(m, l)), 25, "Error GUShortReportMsg Message length",
                   {}},
        LengthCase{"guReport", CHECK_OF(ValidateGUReportMsg(m, l)), 25, "Error GUReportMsg Message length", {}},
        LengthCase{"guReport40", CHECK_OF(ValidateGUReportVer4Sub0Msg(m, l)), 25,
                   "Error GUReportMsg_Ver4Sub0 Message length", {}},
        LengthCase{"guReport42", CHECK_OF(ValidateGUReportVer4Sub2Msg(m, l)), 25,
                   "Error GUReportMsg_Ver4Sub2 Message length", {}},
        LengthCase{"versionReport", CHECK_OF(CheckVersionReportValidity(l)), 116,
                   "Error COMCMsgValidate::DAVersionReport length: too small", {}},
        LengthCase{"bandwidth", CHECK_OF(ValidateBandwidthUsageReport(l)), 34, "Error BandwidthUsageReport length", {}},
        LengthCase{"resourceAlarms", CHECK_OF(ValidateResourceAlarmsMsg(l)), 33, "Error ResourceAlarmsMsg length", {}},
        LengthCase{"sipCall", CHECK_OF(ValidateSipCallReport(m, l)), 83, "Error SIP Call Report Msg length", {}},
        LengthCase{"sipStatus", CHECK_OF(CheckSipStatusMessageValidity(m, l)), 165, "Error SIP Proxy Failure Msg length",
                   {}},
        LengthCase{"sipRegister", CHECK_OF(ValidateGUSipRegisterRqstMsg(m, l)), 16, "Error GUSipRegisterMsg length", {}},
        LengthCase{"sipRegisterAckHoldsOneGu", CHECK_OF(ValidateGuSipRegisterRqstAckMsg(m, l)), 19,
                   "Error WEXL Gu Sip Registration Request Ack length", {}},
        LengthCase{"directPstn", CHECK_OF(ValidateDirectPSTN2RadioConStatMsg(m, l)), 82,
                   "Error Direct PSTN To Radio Con Stat Msg length", [](std::vector<char>& m) { out(m).u16(78, 1); }}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });


std::set<size_t> range(size_t first, size_t step, size_t count)
{
    std::set<size_t> out;
    for (size_t i = 0; i < count; ++i) out.insert(first + step * i);
    return out;
}
std::set<size_t> join(std::initializer_list<std::set<size_t>> parts)
{
    std::set<size_t> out;
    for (const auto& part : parts) out.insert(part.begin(), part.end());
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Termination,
    ::testing::Values(
        NulCase{"login", CHECK_OF(ValidateUserLoginMsg(m, l)), 131, fromAcp, {23, 39, 88}},
        NulCase{"wsDispatchersAlwaysEight", CHECK_OF(ValidateWsDispatchersList(m, l)), 800, {}, range(128, 92, 8)},
        NulCase{"getSingleUser", CHECK_OF(CheckGetSingleUserMsgValidity(m, l)), 25, {}, {23}},
        NulCase{"removeUser", CHECK_OF(CheckRemoveUserConfigMsgValidity(m, l)), 44, {}, {27}},
        NulCase{"addModifyUserTwoGroups", CHECK_OF(CheckAddModifyUserConfigMsgValidity(m, l)), 269,
                [](std::vector<char>& m) { out(m).u32(175, 2); }, {28, 44, 84, 124, 144, 164, 222, 267}},
        NulCase{"addRegion", CHECK_OF(ValidateAddRegionMsg(m, l)), 259, {}, {30, 58, 126}},
        NulCase{"addModifyTerr", CHECK_OF(ValidateAddModifyTerrMsg(m, l)), 54, {}, {33}},
        NulCase{"moveCountyAcp", CHECK_OF(ValidateMoveCounty(m, l)), 76, fromAcp, {53}},
        NulCase{"moveCountyReplyNone", CHECK_OF(ValidateMoveCounty(m, l)), 48, {}, {}},
        NulCase{"addRemoveGroup", CHECK_OF(ValidateAddRemoveGroupMsg(m, l)), 58, {}, {55}},
        NulCase{"deviceTwoResources", CHECK_OF(CheckAddModifyDeviceMsgValidity(m, l, 3)), 1723,
                [](std::vector<char>& m) { m[406] = 2; },
                {38, 62, 86, 110, 186, 218, 238, 270, 290, 322, 401, 429, 549, 573, 693, 1722}},
        NulCase{"deviceCountUnboundedTermination", CHECK_OF(CheckAddModifyDeviceMsgValidity(m, l, 4)), 1723,
                [](std::vector<char>& m) { m[406] = 12; },
                join({{38, 62, 86, 110, 186, 218, 238, 270, 290, 322, 401, 1722}, range(429, 144, 9),
                      range(549, 144, 9)})},
        NulCase{"deviceLogicalConnectionsCutAt15", CHECK_OF(ValidateAddModifyDeviceLgclConfMsg(m, l)), 1000,
                [](std::vector<char>& m) {
                    m[113] = 2;
                    m[116] = 2;
                    m[116 + 363] = 20;
                },
                join({{133, 157}, range(133 + 363, 24, 15)})},
        NulCase{"deviceVoters", CHECK_OF(ValidateAddModifyDeviceVoterConfMsg(m, l)), 450,
                [](std::vector<char>& m) { m[114] = 2; }, {136, 250, 278, 392}},
        NulCase{"networkSegments", CHECK_OF(ValidateNetworkSegmentTblMsg(m, l)), 300,
                [](std::vector<char>& m) { m[114] = 3; }, {142, 178, 214}},
        NulCase{"speedDialing", CHECK_OF(ValidateSetRadioSpeedDialingMsg(m, l)), 340,
                [](std::vector<char>& m) { out(m).u16(120, 2); }, {146, 149, 169, 193, 255, 258, 278, 302}},
        NulCase{"reloadRouting", CHECK_OF(ValidateReloadRoutingDataMsg(m, l)), 52, {}, {23}},
        NulCase{"aliasReport", CHECK_OF(ValidateRadioAliasDBReport(m, l)), 470,
                [](std::vector<char>& m) {
                    m[12] = 2;
                    m[317] = 1;
                },
                {38, 76, 343}},
        NulCase{"removeAlias", CHECK_OF(ValidateRemoveRadioAliasDBMsg(m, l)), 314, {}, {136}},
        NulCase{"installAlias", CHECK_OF(ValidateInstallRadioAliasDBMsg(m, l)), 314, {}, {136, 165, 297}},
        NulCase{"targetConfigTwoResources", CHECK_OF(CheckTargetConfigMsgValidity(m, l)), 581,
                [](std::vector<char>& m) { m[464] = 2; },
                {29, 77, 101, 125, 149, 169, 193, 225, 245, 277, 297, 329, 349, 381, 408, 430, 486, 518, 544, 576}},
        NulCase{"targetLogical", CHECK_OF(CheckTargetConfigLgclReportMsgValidity(m, l)), 113 + 363,
                [](std::vector<char>& m) {
                    m[112] = 1;
                    m[115] = 2;
                },
                {31, 132, 156}},
        NulCase{"votersTarget", CHECK_OF(ValidateVotersTargetConfig(m, l)), 800,
                [](std::vector<char>& m) {
                    m[114] = 1;
                    out(m).u32(145, 20);
                    m[230] = 64;
                },
                {136, 763}},
        NulCase{"cellNumbers", CHECK_OF(ValidateZantCellNumberReport(m, l)), 150,
                [](std::vector<char>& m) { m[24] = 2; }, {46, 108}},
        NulCase{"logicalConnections", CHECK_OF(ValidateLgclConnectionsReport(m, l)), 1221,
                [](std::vector<char>& m) {
                    out(m).u16(639, 2);
                    m[334] = 4;
                },
                {311, 667, 725}},
        NulCase{"alarmComment5", CHECK_OF(ValidateAlarmMsg(m, l)), 27, [](std::vector<char>& m) { out(m).u16(20, 5); },
                {26}},
        NulCase{"alarmNoComment", CHECK_OF(ValidateAlarmMsg(m, l)), 22, [](std::vector<char>& m) { out(m).u16(20, 0); },
                {}},
        NulCase{"alarmFullComment", CHECK_OF(ValidateAlarmMsg(m, l)), 222,
                [](std::vector<char>& m) { out(m).u16(20, 200); }, {}},
        NulCase{"sipCall", CHECK_OF(ValidateSipCallReport(m, l)), 83, {}, {31, 61}},
        NulCase{"sipStatus", CHECK_OF(CheckSipStatusMessageValidity(m, l)), 165, {}, {32, 100, 164}}),
    [](const ::testing::TestParamInfo<NulCase>& info) { return std::string(info.param.name); });



const char* const kMcastRadios = "Error in Set  Multicast Proxy Message: radios number overflow";
const char* const kMcastProxies = "Error in Set Multicast Proxy Message: proxy number pre radio overflow";

INSTANTIATE_TEST_SUITE_P(
    Rows, Rules,
    ::testing::Values(
        RuleCase{"loginFromServer", CHECK_OF(ValidateUserLoginMsg(m, l)), 131, source(1), "Error User Login  Message Source"},
        RuleCase{"loginFromSource2", CHECK_OF(ValidateUserLoginMsg(m, l)), 131, source(2), "Error User Login  Message Source"},
        RuleCase{"loginFromSwOnlyGu", CHECK_OF(ValidateUserLoginMsg(m, l)), 131, source(9), ""},
        RuleCase{"shortLoginLengthBeforeSource", CHECK_OF(ValidateUserLoginMsg(m, l)), 130, source(1),
                 "Error UserLoginMsg  Message Length"},
        RuleCase{"userGroups20", CHECK_OF(CheckAddModifyUserConfigMsgValidity(m, l)), 181, word32(175, 20), ""},
        RuleCase{"userGroups21", CHECK_OF(CheckAddModifyUserConfigMsgValidity(m, l)), 181, word32(175, 21),
                 "Error User Groups # Out Of Range"},
        RuleCase{"moveCountyReply48", CHECK_OF(ValidateMoveCounty(m, l)), 48, source(0), ""},
        RuleCase{"moveCountyReplyHeaderOnly", CHECK_OF(ValidateMoveCounty(m, l)), 8, source(0), ""},
        RuleCase{"moveCountyReply49", CHECK_OF(ValidateMoveCounty(m, l)), 49, source(0),
                 "Error ValidateMoveCounty Message length"},
        RuleCase{"moveCountyFromCt", CHECK_OF(ValidateMoveCounty(m, l)), 76, source(3),
                 "Error ValidateMoveCounty MessageSrc Type"},
        RuleCase{"moveCountyFromCtShort", CHECK_OF(ValidateMoveCounty(m, l)), 20, source(3),
                 "Error ValidateMoveCounty MessageSrc Type"},
        RuleCase{"deviceV3NeedsAllResources", CHECK_OF(CheckAddModifyDeviceMsgValidity(m, l, 3)), 407, byteAt(406, 2),
                 "Error Add Device Message length"},
        RuleCase{"deviceV3WithAllResources", CHECK_OF(CheckAddModifyDeviceMsgValidity(m, l, 3)), 695, byteAt(406, 2), ""},
        RuleCase{"deviceV4", CHECK_OF(CheckAddModifyDeviceMsgValidity(m, l, 4)), 407, byteAt(406, 2), ""},
        RuleCase{"deviceLogical9", CHECK_OF(ValidateAddModifyDeviceLgclConfMsg(m, l)), 114, byteAt(113, 9),
                 "OMCMsgValidate::ValidateAddModifyDeviceLgclConfMsg : Error  resLgclDescr activeConnectionsNum out of "
                 "range"},
        RuleCase{"deviceVoters5", CHECK_OF(ValidateAddModifyDeviceVoterConfMsg(m, l)), 115, byteAt(114, 5),
                 "Error in Update Device Voters Message - voters number"},
        RuleCase{"voterRadios64", CHECK_OF(ValidateUpdateVoterRadiosListMsg(m, l)), 226, byteAt(225, 64), ""},
        RuleCase{"voterRadios65", CHECK_OF(ValidateUpdateVoterRadiosListMsg(m, l)), 226, byteAt(225, 65),
                 "Error in voter radios number"},
        RuleCase{"segments65", CHECK_OF(ValidateNetworkSegmentTblMsg(m, l)), 115, byteAt(114, 65),
                 "Error in Set Network Segment Message: Segment number overflow"},
        RuleCase{"mcast44Radios", CHECK_OF(ValidateMcastProxyTblMsg(m, l)), 4878, word16(124, 44), ""},
        RuleCase{"mcast45Radios", CHECK_OF(ValidateMcastProxyTblMsg(m, l)), 4878, word16(124, 45), kMcastRadios},
        RuleCase{"mcastRadioWith11Proxies", CHECK_OF(ValidateMcastProxyTblMsg(m, l)), 4878,
                 [](std::vector<char>& m) {
                     out(m).u16(124, 2);
                     m[135 + 110] = 11;
                 },
                 kMcastProxies},
        RuleCase{"mcastZeroRadiosIgnoresProxyCounts", CHECK_OF(ValidateMcastProxyTblMsg(m, l)), 4878, byteAt(135, 99), ""},
        RuleCase{"speedDialing44", CHECK_OF(ValidateSetRadioSpeedDialingMsg(m, l)), 122, word16(120, 44), ""},
        RuleCase{"speedDialingBeyondAnyMessage", CHECK_OF(ValidateSetRadioSpeedDialingMsg(m, l)), 122, word16(120, 45),
                 "Error ValidateSetRadioSpeedDialingMsg entries number overflow"},
        RuleCase{"aliasReportFirstListOverRoom", CHECK_OF(ValidateRadioAliasDBReport(m, l)), 470, byteAt(12, 9),
                 "Error in GU Radio Alias DB Report Message - Alias DB Number"},
        RuleCase{"aliasReportSecondListOverRoom", CHECK_OF(ValidateRadioAliasDBReport(m, l)), 470, byteAt(317, 5),
                 "Error in GU Radio Alias DB Report Message - Alias DB Number"},
        RuleCase{"globalAlias1175", CHECK_OF(ValidateGlobalAliasDBDownloadMsg(m, l)), 198, word32(94, 1175), ""},
        RuleCase{"globalAlias1176", CHECK_OF(ValidateGlobalAliasDBDownloadMsg(m, l)), 198, word32(94, 1176),
                 "Error in Global Alias DB Resource Num Overflow"},
        RuleCase{"targetConfig580", CHECK_OF(CheckTargetConfigMsgValidity(m, l)), 580, byteAt(464, 2),
                 "Error Target Config Message length1"},
        RuleCase{"targetConfig582", CHECK_OF(CheckTargetConfigMsgValidity(m, l)), 582, byteAt(464, 2),
                 "Error Target Config Message length1"},
        RuleCase{"targetConfig10Resources", CHECK_OF(CheckTargetConfigMsgValidity(m, l)), 1045, byteAt(464, 10),
                 "Error MAX_RESOURCE_ON_BOARD overflow"},
        RuleCase{"targetConfig464BeforeCount", CHECK_OF(CheckTargetConfigMsgValidity(m, l)), 464, byteAt(464, 10),
                 "Error Target Config Message length"},
        RuleCase{"targetLogical9", CHECK_OF(CheckTargetConfigLgclReportMsgValidity(m, l)), 113, byteAt(112, 9),
                 "Error MAX_NUM_RADIO_RES_ON_BOARD overflow"},
        RuleCase{"votersTarget5", CHECK_OF(ValidateVotersTargetConfig(m, l)), 115, byteAt(114, 5),
                 "Error in Voters Target Config Message - Voters Number"},
        RuleCase{"voterRadios65InVoter2", CHECK_OF(ValidateVotersTargetConfig(m, l)), 1500,
                 [](std::vector<char>& m) {
                     m[114] = 2;
                     m[230 + 655] = 65;
                 },
                 "Error in Voters Target Config Message - Voter Radio Number"},
        RuleCase{"cellNumbers9", CHECK_OF(ValidateZantCellNumberReport(m, l)), 87, byteAt(24, 9),
                 "Error resourc number in array > MAX_NUM_RADIO_RES_ON_BOARD"},
        RuleCase{"wsConnections61", CHECK_OF(ValidateLgclConnectionsReport(m, l)), 1221, word16(639, 61),
                 "OMCMsgValidate::ValidateLgclConnectionsReport : Error  WS_connections.activeConnectionsNum out of range"},
        RuleCase{"sipUsers5", CHECK_OF(ValidateLgclConnectionsReport(m, l)), 1221, byteAt(334, 5),
                 "OMCMsgValidate::ValidateLgclConnectionsReport : Error  _user_connections.numOfSipUsers out of range"},
        RuleCase{"alarmComment5Needs27", CHECK_OF(ValidateAlarmMsg(m, l)), 28, word16(20, 5), "Error AlarmMsg length1"},
        RuleCase{"alarmComment201", CHECK_OF(ValidateAlarmMsg(m, l)), 223, word16(20, 201), "Error AlarmMsg comment size"},
        RuleCase{"sipRegister1500", CHECK_OF(ValidateGUSipRegisterRqstMsg(m, l)), 16, word32(12, 1500), ""},
        RuleCase{"sipRegister1501", CHECK_OF(ValidateGUSipRegisterRqstMsg(m, l)), 16, word32(12, 1501),
                 "Error GUs # Out Of Range"},
        RuleCase{"directPstnZeroWord", CHECK_OF(ValidateDirectPSTN2RadioConStatMsg(m, l)), 82, word16(80, 3),
                 "Error Direct PSTN To Radio Connections Number "},
        RuleCase{"directPstn4700", CHECK_OF(ValidateDirectPSTN2RadioConStatMsg(m, l)), 4782,
                 [](std::vector<char>& m) {
                     out(m).u16(78, 1);
                     out(m).u16(80, 4700);
                 },
                 ""},
        RuleCase{"directPstnDataPastTheMessage", CHECK_OF(ValidateDirectPSTN2RadioConStatMsg(m, l)), 4781,
                 [](std::vector<char>& m) {
                     out(m).u16(78, 1);
                     out(m).u16(80, 4700);
                 },
                 "Error Direct PSTN To Radio Con Stat Msg length"},
        RuleCase{"directPstn4701", CHECK_OF(ValidateDirectPSTN2RadioConStatMsg(m, l)), 82,
                 [](std::vector<char>& m) {
                     out(m).u16(78, 1);
                     out(m).u16(80, 4701);
                 },
                 "Error Direct PSTN To Radio Connections Number "}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// NULs written before a refusal stay in the dropped buffer.
TEST(ValidateWritesBeforeRefusal, UserTextsAreTerminatedWhenGroupsOverflow)
{
    std::vector<char> m(MAX_MSG_LEN, 'A');
    out(m).u32(175, 21);
    EXPECT_EQ(refusal(CHECK_OF(CheckAddModifyUserConfigMsgValidity(m, l)), m, 181), "Error User Groups # Out Of Range");
    for (size_t offset : {28, 44, 84, 124, 144, 164}) EXPECT_EQ(m[offset], 0) << offset;
}

TEST(ValidateWritesBeforeRefusal, VotersBeforeTheFailingOneAreTerminated)
{
    std::vector<char> m(MAX_MSG_LEN, 0);
    m[114] = 4;
    out(m).u32(145 + 655, 21);
    for (size_t offset : {136, 763, 136 + 655, 763 + 655, 136 + 1310}) m[offset] = 'A';
    EXPECT_EQ(refusal(CHECK_OF(ValidateVotersTargetConfig(m, l)), m, 3000),
              "Error in Voters Target Config Message - Voter Groups Number");
    for (size_t offset : {136, 763, 136 + 655, 763 + 655}) EXPECT_EQ(m[offset], 0) << offset;
    EXPECT_EQ(m[136 + 1310], 'A');
}

// The acknowledgement of a SIP registration names exactly one GU.
struct AckCase {
    uint32_t count;
};
void PrintTo(const AckCase& c, std::ostream* os) { *os << "count " << c.count; }
class SipRegistrationAck : public ::testing::TestWithParam<AckCase> {};

TEST_P(SipRegistrationAck, CountIsRewrittenToOne)
{
    std::vector<char> m(MAX_MSG_LEN, 0);
    out(m).u32(12, GetParam().count);
    EXPECT_EQ(refusal(CHECK_OF(ValidateGuSipRegisterRqstAckMsg(m, l)), m, 19), "");
    EXPECT_EQ(std::vector<char>(m.begin() + 12, m.begin() + 16), (std::vector<char>{0, 0, 0, 1}));
}
INSTANTIATE_TEST_SUITE_P(Counts, SipRegistrationAck, ::testing::Values(AckCase{0}, AckCase{1}, AckCase{3}, AckCase{0xffffffffu}));

// The site-mode change request.
struct SwitchCase {
    const char* name;
    uint8_t source;
    uint8_t msgId;
    uint8_t requested;
    uint8_t present;
    int result;          // when no exception
    bool throws;
    bool sameStatusLine;  // "ERROR_SAME_STATUS" under trace switch 11
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }
class SiteSwitch : public ::testing::TestWithParam<SwitchCase> {
protected:
    void TearDown() override { setAllTraceSwitches(0); }
};

TEST_P(SiteSwitch, ResultAndLines)
{
    const SwitchCase& c = GetParam();
    WEXLOMCSiteModeMsg msg{};
    msg.header.MsgID = c.msgId;
    msg.header.msgSrc = c.source;
    msg.siteMode = c.requested;
    printingArray[11] = 1;
    COMCMsgValidate validator;
    ::testing::internal::CaptureStdout();
    int result = 12345;
    bool threw = false;
    try {
        result = validator.CheckOmcSwitchValidity(&msg, c.present);
    } catch (const Cerror& e) {
        threw = true;
        EXPECT_EQ(e.getText(), "ERROR Switch Message - Must be Active Or Standby");
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(threw, c.throws);
    if (!c.throws) {
        EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(out.find("ERROR_SAME_STATUS") != std::string::npos, c.sameStatusLine) << out;
}
INSTANTIATE_TEST_SUITE_P(
    Rows, SiteSwitch,
    ::testing::Values(SwitchCase{"fromCt", 3, 0, 1, 0, -84, false, false},
                      SwitchCase{"fromCtInvalidModeStillMinus84", 3, 0, 7, 0, -84, false, false},
                      SwitchCase{"mode2", 6, 0, 2, 0, 0, true, false},
                      SwitchCase{"sameMode", 6, 0, 1, 1, 0, false, true},
                      SwitchCase{"sameModePeerMessage", 6, 2, 1, 1, 0, false, false},
                      SwitchCase{"change", 6, 0, 0, 1, 0, false, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// No check reads or writes beyond the received length, whatever that length
// and whatever the bytes: a guard pattern behind the message stays intact.
TEST(ValidateBounds, NoCheckTouchesBytesBeyondTheReceivedLength)
{
    std::vector<unsigned> lengths;
    for (unsigned length = 0; length <= 2000; ++length) lengths.push_back(length);
    for (unsigned length = 4870; length <= MAX_MSG_LEN; ++length) lengths.push_back(length);
    const std::vector<char> guard(MAX_MSG_LEN, '\x5a');
    for (const char fill : {'\x01', '\x02', '\xee', '\0'}) {
        for (size_t index = 0; index < kValidateCheckCount; ++index) {
            const ValidateCheckEntry& entry = kValidateChecks[index];
            for (unsigned length : lengths) {
                std::vector<char> m(guard);
                std::memset(m.data(), fill, length);
                COMCMsgValidate validator;
                try {
                    entry.run(validator, m.data(), static_cast<unsigned short>(length));
                } catch (const Cerror&) {
                }
                ASSERT_EQ(std::memcmp(m.data() + length, guard.data(), MAX_MSG_LEN - length), 0)
                    << entry.name << " length " << length;
            }
        }
    }
}

}  // namespace
