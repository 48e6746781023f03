#pragma once
// Every message check of COMCMsgValidate behind one signature, for the fuzz
// target and the tests that run each check over any length.
#include <cstddef>

#include "omcmsgvalidate.h"

struct ValidateCheckEntry {
    const char* name;
    void (*run)(COMCMsgValidate& validator, char* msg, unsigned short length);
};

#define VALIDATE_CHECK(call) \
    { #call, [](COMCMsgValidate& v, char* m, unsigned short l) { (void)m; v.call; } }

inline const ValidateCheckEntry kValidateChecks[] = {
    VALIDATE_CHECK(ValidateMsgHeader(l)),
    VALIDATE_CHECK(ValidateUserLoginMsg(m, l)),
    VALIDATE_CHECK(ValidateConnectedUsers(l)),
    VALIDATE_CHECK(ValidateWsDispatchersList(m, l)),
    VALIDATE_CHECK(CheckGetSingleUserMsgValidity(m, l)),
    VALIDATE_CHECK(CheckRemoveUserConfigMsgValidity(m, l)),
    VALIDATE_CHECK(CheckAddModifyUserConfigMsgValidity(m, l)),
    VALIDATE_CHECK(ValidateStateDataMsg(m, l)),
    VALIDATE_CHECK(CheckOMCSiteModeMsgValidity(l)),
    {"CheckOmcSwitchValidity",
     [](COMCMsgValidate& v, char* m, unsigned short l) {
         v.CheckOMCSiteModeMsgValidity(l);
         v.CheckOmcSwitchValidity(reinterpret_cast<const WEXLOMCSiteModeMsg*>(m), 1);
     }},
    VALIDATE_CHECK(ValidateAddRegionMsg(m, l)),
    VALIDATE_CHECK(ValidateAddModifyTerrMsg(m, l)),
    VALIDATE_CHECK(ValidateMoveCounty(m, l)),
    VALIDATE_CHECK(ValidateAddRemoveGroupMsg(m, l)),
    VALIDATE_CHECK(CheckAddModifyDeviceMsgValidity(m, l, 3)),
    VALIDATE_CHECK(CheckAddModifyDeviceMsgValidity(m, l, 4)),
    VALIDATE_CHECK(ValidateAddModifyDeviceLgclConfMsg(m, l)),
    VALIDATE_CHECK(ValidateGetFreeBoardIdMsg(m, l)),
    VALIDATE_CHECK(ValidateAddModifyDeviceVoterConfMsg(m, l)),
    VALIDATE_CHECK(ValidateUpdateVoterRadiosListMsg(m, l)),
    VALIDATE_CHECK(ValidateRemoveRadioFromVoterMsg(m, l)),
    VALIDATE_CHECK(ValidateVoterToRadioDetailsUpdateMsg(m, l)),
    VALIDATE_CHECK(ValidateNetworkSegmentTblMsg(m, l)),
    VALIDATE_CHECK(ValidateMcastProxyTblMsg(m, l)),
    VALIDATE_CHECK(ValidateOneWSNeighboursMsg(m, l)),
    VALIDATE_CHECK(ValidateSetRadioSpeedDialingMsg(m, l)),
    VALIDATE_CHECK(ValidateActivateRadioSpeedDialingTableMsg(m, l)),
    VALIDATE_CHECK(ValidateReloadRoutingDataMsg(m, l)),
    VALIDATE_CHECK(ValidateRadioAliasDBReport(m, l)),
    VALIDATE_CHECK(ValidateGlobalAliasDBDownloadMsg(m, l)),
    VALIDATE_CHECK(ValidateGetGlobalAliasDBByRes(m, l)),
    VALIDATE_CHECK(ValidateGetRadioAliasDBListMsg(m, l)),
    VALIDATE_CHECK(ValidateRemoveRadioAliasDBMsg(m, l)),
    VALIDATE_CHECK(ValidateInstallRadioAliasDBMsg(m, l)),
    VALIDATE_CHECK(CheckTargetConfigMsgValidity(m, l)),
    VALIDATE_CHECK(CheckTargetConfigLgclReportMsgValidity(m, l)),
    VALIDATE_CHECK(ValidateVotersTargetConfig(m, l)),
    VALIDATE_CHECK(ValidateZantCellNumberReport(m, l)),
    VALIDATE_CHECK(ValidateLgclConnectionsReport(m, l)),
    VALIDATE_CHECK(ValidateVoterConnectionsReport(m, l)),
    VALIDATE_CHECK(ValidateGUShortReportMsg(m, l)),
    VALIDATE_CHECK(ValidateGUReportMsg(m, l)),
    VALIDATE_CHECK(ValidateGUReportVer4Sub0Msg(m, l)),
    VALIDATE_CHECK(ValidateGUReportVer4Sub2Msg(m, l)),
    VALIDATE_CHECK(CheckVersionReportValidity(l)),
    VALIDATE_CHECK(ValidateBandwidthUsageReport(l)),
    VALIDATE_CHECK(ValidateAlarmMsg(m, l)),
    VALIDATE_CHECK(ValidateResourceAlarmsMsg(l)),
    VALIDATE_CHECK(ValidateSipCallReport(m, l)),
    VALIDATE_CHECK(CheckSipStatusMessageValidity(m, l)),
    VALIDATE_CHECK(ValidateGUSipRegisterRqstMsg(m, l)),
    VALIDATE_CHECK(ValidateGuSipRegisterRqstAckMsg(m, l)),
    VALIDATE_CHECK(ValidateDirectPSTN2RadioConStatMsg(m, l)),
};

#undef VALIDATE_CHECK

constexpr size_t kValidateCheckCount = sizeof(kValidateChecks) / sizeof(kValidateChecks[0]);
