#pragma once
// The checks every incoming message passes before a handler reads a field of it.
// A check takes the received message in place (pointer to the first header
// byte, length including the header) and either returns, after writing the NULs
// that terminate the text fields the handler will use, or throws Cerror with
// code 0 and a fixed text; the message is then dropped.
//
// Every check holds against any length: it reads and writes only the first
// `length` bytes. A byte the peer did not send reads as 0 and receives no NUL
// (the queue record behind it is zero-filled). Counts are bounded by the room
// of their arrays before any loop uses them.
#include <cstdint>

#include "omcMsgDump.h"

class COMCMsgValidate : public COMCMsgDump {
public:
    COMCMsgValidate() = default;
    ~COMCMsgValidate() = default;

    // --- header, login, users, server mode ---
    void ValidateMsgHeader(unsigned short length);
    void ValidateUserLoginMsg(char* msg, unsigned short length);
    void ValidateConnectedUsers(unsigned short length);
    void ValidateWsDispatchersList(char* msg, unsigned short length);
    void CheckGetSingleUserMsgValidity(char* msg, unsigned short length);
    void CheckRemoveUserConfigMsgValidity(char* msg, unsigned short length);
    void CheckAddModifyUserConfigMsgValidity(char* msg, unsigned short length);
    void ValidateStateDataMsg(char* msg, unsigned short length);
    void CheckOMCSiteModeMsgValidity(unsigned short length);
    // Call after CheckOMCSiteModeMsgValidity. Returns -84 when the request does
    // not come from an ACP client, else 0; throws for a mode other than 0 or 1.
    int CheckOmcSwitchValidity(const WEXLOMCSiteModeMsg* msg, uint8_t presentSiteMode);
    // The link's proof, 18/5 and 18/6: exactly their length.
    void ValidatePeerChallenge(unsigned short length);
    void ValidatePeerProof(unsigned short length);

    // --- territory, groups, devices, voters, network tables, alias books ---
    void ValidateAddRegionMsg(char* msg, unsigned short length);
    void ValidateAddModifyTerrMsg(char* msg, unsigned short length);
    void ValidateMoveCounty(char* msg, unsigned short length);
    void ValidateAddRemoveGroupMsg(char* msg, unsigned short length);
    // `clientMsgVersion`: the sender's message version; below 4 the message must
    // hold every resource it counts.
    void CheckAddModifyDeviceMsgValidity(char* msg, unsigned short length, unsigned short clientMsgVersion);
    void ValidateAddModifyDeviceLgclConfMsg(char* msg, unsigned short length);
    void ValidateGetFreeBoardIdMsg(char* msg, unsigned short length);
    void ValidateAddModifyDeviceVoterConfMsg(char* msg, unsigned short length);
    void ValidateUpdateVoterRadiosListMsg(char* msg, unsigned short length);
    void ValidateRemoveRadioFromVoterMsg(char* msg, unsigned short length);
    void ValidateVoterToRadioDetailsUpdateMsg(char* msg, unsigned short length);
    void ValidateNetworkSegmentTblMsg(char* msg, unsigned short length);
    void ValidateMcastProxyTblMsg(char* msg, unsigned short length);
    void ValidateOneWSNeighboursMsg(char* msg, unsigned short length);
    void ValidateSetRadioSpeedDialingMsg(char* msg, unsigned short length);
    void ValidateActivateRadioSpeedDialingTableMsg(char* msg, unsigned short length);
    void ValidateReloadRoutingDataMsg(char* msg, unsigned short length);
    void ValidateRadioAliasDBReport(char* msg, unsigned short length);
    void ValidateGlobalAliasDBDownloadMsg(char* msg, unsigned short length);
    void ValidateGetGlobalAliasDBByRes(char* msg, unsigned short length);
    void ValidateGetRadioAliasDBListMsg(char* msg, unsigned short length);
    void ValidateRemoveRadioAliasDBMsg(char* msg, unsigned short length);
    void ValidateInstallRadioAliasDBMsg(char* msg, unsigned short length);

    // --- gateway reports, alarms, SIP ---
    // Both return 0 whenever they return.
    int CheckTargetConfigMsgValidity(char* msg, unsigned short length);
    int CheckTargetConfigLgclReportMsgValidity(char* msg, unsigned short length);
    void ValidateVotersTargetConfig(char* msg, unsigned short length);
    void ValidateZantCellNumberReport(char* msg, unsigned short length);
    void ValidateLgclConnectionsReport(char* msg, unsigned short length);
    void ValidateVoterConnectionsReport(char* msg, unsigned short length);
    void ValidateGUShortReportMsg(char* msg, unsigned short length);
    void ValidateGUReportMsg(char* msg, unsigned short length);
    void ValidateGUReportVer4Sub0Msg(char* msg, unsigned short length);
    void ValidateGUReportVer4Sub2Msg(char* msg, unsigned short length);
    void CheckVersionReportValidity(unsigned short length);
    void ValidateBandwidthUsageReport(unsigned short length);
    void ValidateAlarmMsg(char* msg, unsigned short length);
    void ValidateResourceAlarmsMsg(unsigned short length);
    void ValidateSipCallReport(char* msg, unsigned short length);
    void CheckSipStatusMessageValidity(char* msg, unsigned short length);
    void ValidateGUSipRegisterRqstMsg(char* msg, unsigned short length);
    // Rewrites a GU count other than 1 to 1.
    void ValidateGuSipRegisterRqstAckMsg(char* msg, unsigned short length);
    void ValidateDirectPSTN2RadioConStatMsg(char* msg, unsigned short length);

    // --- radio intercom connections, SMS ---
    // The three two-layout checks accept exactly two lengths and return 0 for
    // the older (shorter) layout, 1 for the newer (longer) one.
    int ValidateConDisconOneToOneMsg(char* msg, unsigned short length);
    int ValidateConDisconOMCReportMsg(char* msg, unsigned short length);
    int ValidateDisconTargetOMCReportMsg(char* msg, unsigned short length);
    void validateShortConnectOneToOneMsg(char* msg, unsigned short length);
    void ValidateConDisconnRadioPatchInfo(char* msg, unsigned short length);
    void ValidateSMSCmd(char* msg, unsigned short length);

    // --- conferences ---
    void CheckCreateConfMsgValidity(char* msg, unsigned short length);
    void CheckDestroyConfMsgValidity(char* msg, unsigned short length);
    void CheckAddRemConfUserMsgValidity(char* msg, unsigned short length);
    void ValidateAddRemSipConfUserMsg(char* msg, unsigned short length);
    void ValidateHandleMoveConf(char* msg, unsigned short length);
    void ValidateUnite2ConfsMsg(char* msg, unsigned short length);
    void ValidateHandleAddBridgeToBridge(char* msg, unsigned short length);
    void ValidateHandleRemBridgeToBridge(char* msg, unsigned short length);
    // Terminates the texts of a bridge-to-bridge message. `msg` must hold a whole
    // message (BRIDGE2BRIDGE_MSG_LEN bytes): run one of the bridge-to-bridge
    // length checks on it first.
    void validateBridge2BridgeMsg(char* msg);
    // 0 when every character of the NUL-terminated name is an ASCII letter or
    // digit, '-', '_' or an ISO 8859-8 Hebrew letter (0xE0-0xFA), else
    // ERROR_INVALID_CONF_NAME. The empty name is valid.
    int IsValidConferenceName(const char* name);

    // --- BSI ---
    void ValidateBSIConnectDisconnectOneFromOneMsg(char* msg, unsigned short length);
    void ValidateBSIConDisconReportMsg(char* msg, unsigned short length);
    void ValidateAddModifyRemBSISystemMsg(char* msg, unsigned short length);
    void ValidateBSIAddRemMsg(char* msg, unsigned short length);
    void ValidateBSIModifyMsg(char* msg, unsigned short length);
    void ValidateBSIAddResourceListMsg(char* msg, unsigned short length);
    void ValidateBSITargetConListMsg(char* msg, unsigned short length);
    void ValidateSetBSIResourceExposedMsg(char* msg, unsigned short length);
    void ValidateBSIRepeaterList(unsigned short length);

    // --- drawer plans ---
    void ValidateWEXLGetDrawerPlanListMsg(char* msg, unsigned short length);
    void ValidateWEXLDrawerPlanPropMsg(char* msg, unsigned short length);
    void ValidateWEXLDrawerPlanPropMsgVer2Sub0(char* msg, unsigned short length);
    void ValidateSetDrawerPlanListMsg(char* msg, unsigned short length);
    void ValidateSetDrawerPlanListMsgVer2Sub0(char* msg, unsigned short length);
    void ValidateWEXLDrawerPlanIdMsg(char* msg, unsigned short length);

    // --- releases, keys, system commands ---
    void ValidateGuReleaseDownloadMsg(char* msg, unsigned short length);
    void ValidateGuReleaseActivateMsg(char* msg, unsigned short length);
    void ValidateGuReleaseCancelMsg(char* msg, unsigned short length);
    void ValidateGUSystemReboot(char* msg, unsigned short length);
    void ValidateSysRoutingMsg(char* msg, unsigned short length);
    void ValidateLoadEncryptionKey(char* msg, unsigned short length);
    void ValidateLoadEncryptionKeyAck(char* msg, unsigned short length);
    // Both acknowledgements answer for one GU: a different count is rewritten to 1.
    void ValidateLoadActivateGuVersionAck(char* msg, unsigned short length);
    void ValidateLoadActivateDAVersionAck(char* msg, unsigned short length);
    void ValidateReportDownloadRelProgress(unsigned short length);
    void ValidateRemInstallOMCRelease(char* msg, unsigned short length);
    void ValidateInstallOMCReleaseVer4Sub0(char* msg, unsigned short length);
    void ValidateRemInstallOMCDARelease(char* msg, unsigned short length);
    void ValidateGetOMCReleaseList(unsigned short length);
    void ValidateGetOMCFTPParams(unsigned short length);
    void ValidateDaSwReleaseReportMsg(char* msg, unsigned short length);
    void ValidateFreeFormatMsg(char* msg, unsigned short length);
    void ValidateGuReleaseCancelMsgACk(char* msg, unsigned short length);

    // --- system parameters ---
    void ValidateSystemParamsDetailsMsg(char* msg, unsigned short length);
    void ValidateSystemParamsMsg(unsigned short length);
    void ValidateGetSystemParams(unsigned short length);
    void ValidateGetOMCSysParamsList(unsigned short length);
    void ValidateActivateGUSysParams(char* msg, unsigned short length);
    void ValidateActivateGUSysParamsAck(char* msg, unsigned short length);
    void ValidateActiveSysInfoMsg(char* msg, unsigned short length);
    void ValidateGetOMCSysParamsDetails(unsigned short length);

    // --- VOZO configuration versions ---
    void ValidateVOZOConfVersionMsg(char* msg, unsigned short length);
    void ValidateVOZOConfVersionMsgVer2sub0(char* msg, unsigned short length);
    void ValidateVOZOSoftKeyInAdditionalLangMsg(char* msg, unsigned short length);
    void ValidateTetraSoftKeyInAdditionalLangMsg(char* msg, unsigned short length);
    void ValidateOMCActivateVOZOSystemParams(char* msg, unsigned short length);
    void ValidateActivateVOZOSystemParamsAck(char* msg, unsigned short length);

    // --- configuration files and language packs ---
    void ValidateSysConfigFilesUpdatedToServerMsg(char* msg, unsigned short length);
    void ValidateSysConfigFilesListOnServer(char* msg, unsigned short length);
    void ValidateSysConfigFilesInfo(char* msg, unsigned short length);
    void ValidateSysConfigFilesListForDownload(char* msg, unsigned short length);
    void ValidateSysConfigFilesListForDLoadProgress(char* msg, unsigned short length);
    // Also refuses a null message.
    void ValidatesLanguagePackListOnDesksetMsg(char* msg, unsigned short length);

    // --- sessions: logout, user lists, displayed radios, software-only positions ---
    void ValidateUserLogoutMsg(char* msg, unsigned short length);
    void ValidateFilteredUserShortMsg(char* msg, unsigned short length);
    void ValidateUpdateDisplayRadio(unsigned short length);
    // Returns 0 whenever it returns; more than 20 groups is answered through the
    // message's result field (ERROR_MAX_GROUPS_REACHED), not refused.
    int CheckTCPSWOnlyDispConfig(char* msg, unsigned short length);

    // --- conference application, peer-to-peer calls ---
    void ValidatePeerToPeerCall(char* msg, unsigned short length);
    void ValidateUnexpectedRPDFL(char* msg, unsigned short length);
    void ValidateConferenceAppLoginMsg(char* msg, unsigned short length);
    void ValidateConferenceAppLogout(char* msg, unsigned short length);
    void ValidateConferencePresenceMsg(char* msg, unsigned short length);
    void ValidateConfereceFilteredUserList(char* msg, unsigned short length);
    void ValidateAddContactMsg(char* msg, unsigned short length);
    void ValidateSetBlockedContactsList(char* msg, unsigned short length);
    void ValidateCheckConferencesToStart(char* msg, unsigned short length);
    void ValidateApproveParticipantInConf(char* msg, unsigned short length);
    void ValidateConferenceTCPTargetConfig(char* msg, unsigned short length);
    void ValidateSetConferenceList(char* msg, unsigned short length);
    void ValidateRemoveScheduleConference(char* msg, unsigned short length);
    void ValidateScheduleConference(char* msg, unsigned short length);
    void ValidateAddExternalParticipantMsg(char* msg, unsigned short length);
    void ValidateDisconnectExternalParticipantMsg(char* msg, unsigned short length);
    // Accepts every message.
    void ValidateGetConferenceParticipants(char* msg, unsigned short length);
};

// Result of CheckOmcSwitchValidity for a mode request from anyone but an ACP client.
constexpr int ERROR_SWITCH_NOT_FROM_ACP = -84;
// Result of IsValidConferenceName for a name with a character outside its alphabet.
constexpr int ERROR_INVALID_CONF_NAME = -94;
// Written into a software-only position's configuration that names too many groups.
constexpr int16_t ERROR_MAX_GROUPS_REACHED = -30;
// Length of a bridge-to-bridge message as its checks require it.
constexpr unsigned short BRIDGE2BRIDGE_MSG_LEN = 195;
