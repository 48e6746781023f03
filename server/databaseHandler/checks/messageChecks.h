#pragma once
// Every message check of COMCMsgValidate behind one signature, each under the
// name of its call: the rows of the message table name the check of their
// message from here, and the fuzz target and the tests run each check over
// any length. New checks go at the end (the fuzz corpus picks them by index).
#include <cstddef>
#include <cstring>
#include <string>

#include "omcmsgvalidate.h"

struct MessageCheck {
    const char* name;
    void (*run)(COMCMsgValidate& validator, char* msg, unsigned short length);
};

#define MESSAGE_CHECK(call) \
    { #call, [](COMCMsgValidate& v, char* m, unsigned short l) { (void)m; v.call; } }

inline const MessageCheck kMessageChecks[] = {
    MESSAGE_CHECK(ValidateMsgHeader(l)),
    MESSAGE_CHECK(ValidateUserLoginMsg(m, l)),
    MESSAGE_CHECK(ValidateConnectedUsers(l)),
    MESSAGE_CHECK(ValidateWsDispatchersList(m, l)),
    MESSAGE_CHECK(CheckGetSingleUserMsgValidity(m, l)),
    MESSAGE_CHECK(CheckRemoveUserConfigMsgValidity(m, l)),
    MESSAGE_CHECK(CheckAddModifyUserConfigMsgValidity(m, l)),
    MESSAGE_CHECK(ValidateStateDataMsg(m, l)),
    MESSAGE_CHECK(CheckOMCSiteModeMsgValidity(l)),
    {"CheckOmcSwitchValidity",
     [](COMCMsgValidate& v, char* m, unsigned short l) {
         v.CheckOMCSiteModeMsgValidity(l);
         v.CheckOmcSwitchValidity(reinterpret_cast<const WEXLOMCSiteModeMsg*>(m), 1);
     }},
    MESSAGE_CHECK(ValidateAddRegionMsg(m, l)),
    MESSAGE_CHECK(ValidateAddModifyTerrMsg(m, l)),
    MESSAGE_CHECK(ValidateMoveCounty(m, l)),
    MESSAGE_CHECK(ValidateAddRemoveGroupMsg(m, l)),
    MESSAGE_CHECK(CheckAddModifyDeviceMsgValidity(m, l, 3)),
    MESSAGE_CHECK(CheckAddModifyDeviceMsgValidity(m, l, 4)),
    MESSAGE_CHECK(ValidateAddModifyDeviceLgclConfMsg(m, l)),
    MESSAGE_CHECK(ValidateGetFreeBoardIdMsg(m, l)),
    MESSAGE_CHECK(ValidateAddModifyDeviceVoterConfMsg(m, l)),
    MESSAGE_CHECK(ValidateUpdateVoterRadiosListMsg(m, l)),
    MESSAGE_CHECK(ValidateRemoveRadioFromVoterMsg(m, l)),
    MESSAGE_CHECK(ValidateVoterToRadioDetailsUpdateMsg(m, l)),
    MESSAGE_CHECK(ValidateNetworkSegmentTblMsg(m, l)),
    MESSAGE_CHECK(ValidateMcastProxyTblMsg(m, l)),
    MESSAGE_CHECK(ValidateOneWSNeighboursMsg(m, l)),
    MESSAGE_CHECK(ValidateSetRadioSpeedDialingMsg(m, l)),
    MESSAGE_CHECK(ValidateActivateRadioSpeedDialingTableMsg(m, l)),
    MESSAGE_CHECK(ValidateReloadRoutingDataMsg(m, l)),
    MESSAGE_CHECK(ValidateRadioAliasDBReport(m, l)),
    MESSAGE_CHECK(ValidateGlobalAliasDBDownloadMsg(m, l)),
    MESSAGE_CHECK(ValidateGetGlobalAliasDBByRes(m, l)),
    MESSAGE_CHECK(ValidateGetRadioAliasDBListMsg(m, l)),
    MESSAGE_CHECK(ValidateRemoveRadioAliasDBMsg(m, l)),
    MESSAGE_CHECK(ValidateInstallRadioAliasDBMsg(m, l)),
    MESSAGE_CHECK(CheckTargetConfigMsgValidity(m, l)),
    MESSAGE_CHECK(CheckTargetConfigLgclReportMsgValidity(m, l)),
    MESSAGE_CHECK(ValidateVotersTargetConfig(m, l)),
    MESSAGE_CHECK(ValidateZantCellNumberReport(m, l)),
    MESSAGE_CHECK(ValidateLgclConnectionsReport(m, l)),
    MESSAGE_CHECK(ValidateVoterConnectionsReport(m, l)),
    MESSAGE_CHECK(ValidateGUShortReportMsg(m, l)),
    MESSAGE_CHECK(ValidateGUReportMsg(m, l)),
    MESSAGE_CHECK(ValidateGUReportVer4Sub0Msg(m, l)),
    MESSAGE_CHECK(ValidateGUReportVer4Sub2Msg(m, l)),
    MESSAGE_CHECK(CheckVersionReportValidity(l)),
    MESSAGE_CHECK(ValidateBandwidthUsageReport(l)),
    MESSAGE_CHECK(ValidateAlarmMsg(m, l)),
    MESSAGE_CHECK(ValidateResourceAlarmsMsg(l)),
    MESSAGE_CHECK(ValidateSipCallReport(m, l)),
    MESSAGE_CHECK(CheckSipStatusMessageValidity(m, l)),
    MESSAGE_CHECK(ValidateGUSipRegisterRqstMsg(m, l)),
    MESSAGE_CHECK(ValidateGuSipRegisterRqstAckMsg(m, l)),
    MESSAGE_CHECK(ValidateDirectPSTN2RadioConStatMsg(m, l)),
    MESSAGE_CHECK(ValidateConDisconOneToOneMsg(m, l)),
    MESSAGE_CHECK(ValidateConDisconOMCReportMsg(m, l)),
    MESSAGE_CHECK(ValidateDisconTargetOMCReportMsg(m, l)),
    MESSAGE_CHECK(validateShortConnectOneToOneMsg(m, l)),
    MESSAGE_CHECK(ValidateConDisconnRadioPatchInfo(m, l)),
    MESSAGE_CHECK(ValidateSMSCmd(m, l)),
    MESSAGE_CHECK(CheckCreateConfMsgValidity(m, l)),
    MESSAGE_CHECK(CheckDestroyConfMsgValidity(m, l)),
    MESSAGE_CHECK(CheckAddRemConfUserMsgValidity(m, l)),
    MESSAGE_CHECK(ValidateAddRemSipConfUserMsg(m, l)),
    MESSAGE_CHECK(ValidateHandleMoveConf(m, l)),
    MESSAGE_CHECK(ValidateUnite2ConfsMsg(m, l)),
    MESSAGE_CHECK(ValidateHandleAddBridgeToBridge(m, l)),
    MESSAGE_CHECK(ValidateHandleRemBridgeToBridge(m, l)),
    MESSAGE_CHECK(ValidateBSIConnectDisconnectOneFromOneMsg(m, l)),
    MESSAGE_CHECK(ValidateBSIConDisconReportMsg(m, l)),
    MESSAGE_CHECK(ValidateAddModifyRemBSISystemMsg(m, l)),
    MESSAGE_CHECK(ValidateBSIAddRemMsg(m, l)),
    MESSAGE_CHECK(ValidateBSIModifyMsg(m, l)),
    MESSAGE_CHECK(ValidateBSIAddResourceListMsg(m, l)),
    MESSAGE_CHECK(ValidateBSITargetConListMsg(m, l)),
    MESSAGE_CHECK(ValidateSetBSIResourceExposedMsg(m, l)),
    MESSAGE_CHECK(ValidateWEXLGetDrawerPlanListMsg(m, l)),
    MESSAGE_CHECK(ValidateWEXLDrawerPlanPropMsg(m, l)),
    MESSAGE_CHECK(ValidateWEXLDrawerPlanPropMsgVer2Sub0(m, l)),
    MESSAGE_CHECK(ValidateSetDrawerPlanListMsg(m, l)),
    MESSAGE_CHECK(ValidateSetDrawerPlanListMsgVer2Sub0(m, l)),
    MESSAGE_CHECK(ValidateWEXLDrawerPlanIdMsg(m, l)),
    MESSAGE_CHECK(ValidateGuReleaseDownloadMsg(m, l)),
    MESSAGE_CHECK(ValidateGuReleaseActivateMsg(m, l)),
    MESSAGE_CHECK(ValidateGuReleaseCancelMsg(m, l)),
    MESSAGE_CHECK(ValidateGUSystemReboot(m, l)),
    MESSAGE_CHECK(ValidateSysRoutingMsg(m, l)),
    MESSAGE_CHECK(ValidateLoadEncryptionKey(m, l)),
    MESSAGE_CHECK(ValidateLoadEncryptionKeyAck(m, l)),
    MESSAGE_CHECK(ValidateLoadActivateGuVersionAck(m, l)),
    MESSAGE_CHECK(ValidateLoadActivateDAVersionAck(m, l)),
    MESSAGE_CHECK(ValidateRemInstallOMCRelease(m, l)),
    MESSAGE_CHECK(ValidateInstallOMCReleaseVer4Sub0(m, l)),
    MESSAGE_CHECK(ValidateRemInstallOMCDARelease(m, l)),
    MESSAGE_CHECK(ValidateDaSwReleaseReportMsg(m, l)),
    MESSAGE_CHECK(ValidateFreeFormatMsg(m, l)),
    MESSAGE_CHECK(ValidateGuReleaseCancelMsgACk(m, l)),
    MESSAGE_CHECK(ValidateSystemParamsDetailsMsg(m, l)),
    MESSAGE_CHECK(ValidateActivateGUSysParams(m, l)),
    MESSAGE_CHECK(ValidateActivateGUSysParamsAck(m, l)),
    MESSAGE_CHECK(ValidateActiveSysInfoMsg(m, l)),
    MESSAGE_CHECK(ValidateVOZOConfVersionMsg(m, l)),
    MESSAGE_CHECK(ValidateVOZOConfVersionMsgVer2sub0(m, l)),
    MESSAGE_CHECK(ValidateVOZOSoftKeyInAdditionalLangMsg(m, l)),
    MESSAGE_CHECK(ValidateTetraSoftKeyInAdditionalLangMsg(m, l)),
    MESSAGE_CHECK(ValidateOMCActivateVOZOSystemParams(m, l)),
    MESSAGE_CHECK(ValidateActivateVOZOSystemParamsAck(m, l)),
    MESSAGE_CHECK(ValidateSysConfigFilesUpdatedToServerMsg(m, l)),
    MESSAGE_CHECK(ValidateSysConfigFilesListOnServer(m, l)),
    MESSAGE_CHECK(ValidateSysConfigFilesInfo(m, l)),
    MESSAGE_CHECK(ValidateSysConfigFilesListForDownload(m, l)),
    MESSAGE_CHECK(ValidateSysConfigFilesListForDLoadProgress(m, l)),
    MESSAGE_CHECK(ValidatesLanguagePackListOnDesksetMsg(m, l)),
    MESSAGE_CHECK(ValidateUserLogoutMsg(m, l)),
    MESSAGE_CHECK(ValidateFilteredUserShortMsg(m, l)),
    MESSAGE_CHECK(CheckTCPSWOnlyDispConfig(m, l)),
    MESSAGE_CHECK(ValidatePeerToPeerCall(m, l)),
    MESSAGE_CHECK(ValidateUnexpectedRPDFL(m, l)),
    MESSAGE_CHECK(ValidateConferenceAppLoginMsg(m, l)),
    MESSAGE_CHECK(ValidateConferenceAppLogout(m, l)),
    MESSAGE_CHECK(ValidateConferencePresenceMsg(m, l)),
    MESSAGE_CHECK(ValidateConfereceFilteredUserList(m, l)),
    MESSAGE_CHECK(ValidateAddContactMsg(m, l)),
    MESSAGE_CHECK(ValidateSetBlockedContactsList(m, l)),
    MESSAGE_CHECK(ValidateCheckConferencesToStart(m, l)),
    MESSAGE_CHECK(ValidateApproveParticipantInConf(m, l)),
    MESSAGE_CHECK(ValidateConferenceTCPTargetConfig(m, l)),
    MESSAGE_CHECK(ValidateSetConferenceList(m, l)),
    MESSAGE_CHECK(ValidateRemoveScheduleConference(m, l)),
    MESSAGE_CHECK(ValidateScheduleConference(m, l)),
    MESSAGE_CHECK(ValidateAddExternalParticipantMsg(m, l)),
    MESSAGE_CHECK(ValidateDisconnectExternalParticipantMsg(m, l)),
    MESSAGE_CHECK(ValidateGetConferenceParticipants(m, l)),
    MESSAGE_CHECK(ValidateBSIRepeaterList(l)),
    MESSAGE_CHECK(ValidateReportDownloadRelProgress(l)),
    MESSAGE_CHECK(ValidateGetOMCReleaseList(l)),
    MESSAGE_CHECK(ValidateGetOMCFTPParams(l)),
    MESSAGE_CHECK(ValidateSystemParamsMsg(l)),
    MESSAGE_CHECK(ValidateGetSystemParams(l)),
    MESSAGE_CHECK(ValidateGetOMCSysParamsList(l)),
    MESSAGE_CHECK(ValidateGetOMCSysParamsDetails(l)),
    MESSAGE_CHECK(ValidateUpdateDisplayRadio(l)),
    {"validateBridge2BridgeMsg",
     [](COMCMsgValidate& v, char* m, unsigned short l) {
         // Its callers hand it only a message that a bridge-to-bridge length check passed.
         v.ValidateHandleAddBridgeToBridge(m, l);
         v.validateBridge2BridgeMsg(m);
     }},
    {"IsValidConferenceName",
     [](COMCMsgValidate& v, char* m, unsigned short l) {
         std::string name(m, l);
         v.IsValidConferenceName(name.c_str());
     }},
    MESSAGE_CHECK(ValidatePeerChallenge(l)),
    MESSAGE_CHECK(ValidatePeerProof(l)),
};

#undef MESSAGE_CHECK

constexpr size_t kMessageCheckCount = sizeof(kMessageChecks) / sizeof(kMessageChecks[0]);

// The check of that name ("ValidateUserLoginMsg(m, l)"), or null.
inline const MessageCheck* messageCheckNamed(const char* name)
{
    for (const MessageCheck& check : kMessageChecks)
        if (std::strcmp(check.name, name) == 0) return &check;
    return nullptr;
}
