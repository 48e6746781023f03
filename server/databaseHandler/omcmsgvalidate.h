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
};

// Result of CheckOmcSwitchValidity for a mode request from anyone but an ACP client.
constexpr int ERROR_SWITCH_NOT_FROM_ACP = -84;
