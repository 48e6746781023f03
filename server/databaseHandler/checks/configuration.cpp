// Checks of the configuration messages: territory, groups, devices, voters,
// network tables, speed dialling, routing data and radio alias books.
#include "log.h"
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kAddRegion{259, "Error AddModifyTerrConfig Message length", {30, 58, 126}};
const FixedCheck kAddModifyTerr{54, "Error AddModifyTerrConfig Message length", {33}};
const FixedCheck kAddRemoveGroup{58, "Error AddRemoveGroupConf Message length", {55}};
const FixedCheck kGetFreeBoardId{47, "Error in Get Free Board Id Message length", {}};
const FixedCheck kRemoveRadioFromVoter{127, "Error in Remove Radio From Voter Message length", {}};
const FixedCheck kVoterToRadioDetails{142, "Error in Voter To Radio Details Update Message length", {}};
// Up to the workstation id at 124, which both the request and the answer name.
const FixedCheck kOneWSNeighbours{124, "Error sOneWSNeighboursMsg length", {}};
const FixedCheck kActivateSpeedDialing{125, "Error ValidateActivateRadioSpeedDialingTableMsg Message length", {}};
const FixedCheck kReloadRoutingData{52, "Error ReloadRoutingData Message length", {23}};
const FixedCheck kGetGlobalAliasDBByRes{8, "Error in Get Global Alias DB By Resource Message length", {}};
const FixedCheck kGetRadioAliasDBList{8, "Error in Get Radio Alias DB List Message length", {}};
const FixedCheck kRemoveRadioAliasDB{314, "Error in Radio Alias DB Version Message length", {136}};
const FixedCheck kInstallRadioAliasDB{314, "Error in Radio Alias DB Version Message length", {136, 165, 297}};

}  // namespace

void COMCMsgValidate::ValidateAddRegionMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddRegion);
}

void COMCMsgValidate::ValidateAddModifyTerrMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddModifyTerr);
}

void COMCMsgValidate::ValidateMoveCounty(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    switch (bytes.u8(offsetof(WEXLCHeader, msgSrc))) {
    case MSG_PEER_ACP:
        if (length < sizeof(MoveCountyConfigMsg)) REFUSE_MSG("Error ValidateMoveCounty Message length");
        bytes.u8(offsetof(MoveCountyConfigMsg, terrData.terrName) + TERR_NAME_LEN - 1, 0);
        break;
    case MSG_PEER_DA_OR_GU:
        // The gateway's reply is short: 48 bytes at most.
        if (length > 48) REFUSE_MSG("Error ValidateMoveCounty Message length");
        break;
    default:
        REFUSE_MSG("Error ValidateMoveCounty MessageSrc Type");
    }
}

void COMCMsgValidate::ValidateAddRemoveGroupMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddRemoveGroup);
}

void COMCMsgValidate::CheckAddModifyDeviceMsgValidity(char* msg, unsigned short length,
                                                      unsigned short clientMsgVersion)
{
    wire::Writer bytes(msg, length);
    constexpr size_t kFixed = offsetof(AddModifyDeviceConfMsg, resources);
    constexpr size_t kResourceSize = sizeof(AddModifyResourcesConfig);
    if (length < kFixed) REFUSE_MSG("Error Add Device Message length");
    const unsigned int count = bytes.u8(offsetof(AddModifyDeviceConfMsg, resourcesAmount));
    if (clientMsgVersion < 4 && length < kFixed + kResourceSize * count) REFUSE_MSG("Error Add Device Message length");
    for (size_t offset : {38, 62, 86, 110, 186, 218, 238, 270, 290, 322, 401}) bytes.u8(offset, 0);
    for (unsigned int i = 0; i < count && i < MAX_RESOURCE_ON_BOARD; ++i) {
        bytes.u8(429 + kResourceSize * i, 0);
        bytes.u8(549 + kResourceSize * i, 0);
    }
    bytes.u8(1722, 0);
}

void COMCMsgValidate::ValidateAddModifyDeviceLgclConfMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 114) REFUSE_MSG("Error COMCMsgValidate::ValidateAddModifyDeviceLgclConfMsg length");
    const unsigned int resources = bytes.u8(113);
    if (resources > MAX_NUM_RADIO_RES_ON_BOARD)
        REFUSE_MSG("OMCMsgValidate::ValidateAddModifyDeviceLgclConfMsg : Error  resLgclDescr activeConnectionsNum out "
                   "of range");
    terminateLogicalConnections(bytes, resources, 116, 133);
}

void COMCMsgValidate::ValidateGetFreeBoardIdMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGetFreeBoardId);
}

void COMCMsgValidate::ValidateAddModifyDeviceVoterConfMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 115) REFUSE_MSG("Error in Update Device Voters Message length");
    const unsigned int voters = bytes.u8(114);
    if (voters > 4) REFUSE_MSG("Error in Update Device Voters Message - voters number");
    for (unsigned int i = 0; i < voters; ++i) {
        bytes.u8(136 + 142 * i, 0);
        bytes.u8(250 + 142 * i, 0);
    }
}

void COMCMsgValidate::ValidateUpdateVoterRadiosListMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 226) REFUSE_MSG("Error in Update Voter Radios List Message length");
    if (bytes.u8(225) > 64) REFUSE_MSG("Error in voter radios number");
}

void COMCMsgValidate::ValidateRemoveRadioFromVoterMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRemoveRadioFromVoter);
}

void COMCMsgValidate::ValidateVoterToRadioDetailsUpdateMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kVoterToRadioDetails);
}

void COMCMsgValidate::ValidateNetworkSegmentTblMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 115) REFUSE_MSG("Error in Set Network Segment Message length");
    const unsigned int segments = bytes.u8(114);
    if (segments > 64) REFUSE_MSG("Error in Set Network Segment Message: Segment number overflow");
    for (unsigned int i = 0; i < segments; ++i) bytes.u8(142 + 36 * i, 0);
}

void COMCMsgValidate::ValidateMcastProxyTblMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 4878) REFUSE_MSG("Error in Set Multicast Proxy table Message length");
    const unsigned int radios = bytes.u16(124);
    if (radios > 44) REFUSE_MSG("Error in Set  Multicast Proxy Message: radios number overflow");
    for (unsigned int i = 0; i < radios; ++i)
        if (bytes.u8(135 + 110 * i) > 10) REFUSE_MSG("Error in Set Multicast Proxy Message: proxy number pre radio overflow");
}

void COMCMsgValidate::ValidateOneWSNeighboursMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kOneWSNeighbours);
}

void COMCMsgValidate::ValidateSetRadioSpeedDialingMsg(char* msg, unsigned short length)
{
    constexpr unsigned int kFixed = 122;
    constexpr unsigned int kRecordSize = 109;
    // No table of more entries than a message can carry.
    constexpr unsigned int kMaxEntries = (MAX_MSG_LEN - kFixed) / kRecordSize;
    wire::Writer bytes(msg, length);
    TRACE_LOG(10, "COMCMsgValidate::ValidateSetRadioSpeedDialingMsg: msgMinSize=%d, len=%d", kFixed, length);
    if (length < kFixed) REFUSE_MSG("Error ValidateSetRadioSpeedDialingMsg Message length");
    const unsigned int entries = bytes.u16(120);
    if (entries > kMaxEntries) REFUSE_MSG("Error ValidateSetRadioSpeedDialingMsg entries number overflow");
    for (unsigned int i = 0; i < entries; ++i)
        for (size_t offset : {146, 149, 169, 193}) bytes.u8(offset + kRecordSize * i, 0);
}

void COMCMsgValidate::ValidateActivateRadioSpeedDialingTableMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kActivateSpeedDialing);
}

void COMCMsgValidate::ValidateReloadRoutingDataMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kReloadRoutingData);
}

void COMCMsgValidate::ValidateRadioAliasDBReport(char* msg, unsigned short length)
{
    constexpr size_t kEntrySize = 38;
    wire::Writer bytes(msg, length);
    if (length < 470) REFUSE_MSG("Error in GU Radio Alias DB Report Message length");
    const unsigned int first = bytes.u8(12);
    const unsigned int second = bytes.u8(317);
    // The two lists have room for 8 and 4 entries.
    if (first > 8 || second > 4) REFUSE_MSG("Error in GU Radio Alias DB Report Message - Alias DB Number");
    for (unsigned int i = 0; i < first; ++i) bytes.u8(38 + kEntrySize * i, 0);
    for (unsigned int i = 0; i < second; ++i) bytes.u8(343 + kEntrySize * i, 0);
}

void COMCMsgValidate::ValidateGlobalAliasDBDownloadMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 198) REFUSE_MSG("Error in Global Alias DB Download Message length");
    if (bytes.u32(94) > 1175) REFUSE_MSG("Error in Global Alias DB Resource Num Overflow");
}

void COMCMsgValidate::ValidateGetGlobalAliasDBByRes(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGetGlobalAliasDBByRes);
}

void COMCMsgValidate::ValidateGetRadioAliasDBListMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGetRadioAliasDBList);
}

void COMCMsgValidate::ValidateRemoveRadioAliasDBMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRemoveRadioAliasDB);
}

void COMCMsgValidate::ValidateInstallRadioAliasDBMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kInstallRadioAliasDB);
}
