// Checks of what the gateway units report: target and logical configuration,
// voters, cellular numbers, connection, version and bandwidth reports.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kVoterConnectionsReport{1221, "Error in Voter Connections Report Message length", {}};
const FixedCheck kGUShortReport{25, "Error GUShortReportMsg Message length", {}};
const FixedCheck kGUReport{25, "Error GUReportMsg Message length", {}};
const FixedCheck kGUReportVer4Sub0{25, "Error GUReportMsg_Ver4Sub0 Message length", {}};
const FixedCheck kGUReportVer4Sub2{25, "Error GUReportMsg_Ver4Sub2 Message length", {}};

constexpr size_t kTargetConfigFixed = offsetof(TCP_TARGET_CONFIG_MSG, resources);
constexpr size_t kTargetConfigResourceSize = sizeof(TargetConfigResource);
// The last byte of a text field of the fixed part.
#define TARGET_CONFIG_TEXT_END(field) \
    static_cast<uint16_t>(offsetof(TCP_TARGET_CONFIG_MSG, field) + sizeof(TCP_TARGET_CONFIG_MSG::field) - 1)
// clang-format off
const uint16_t kTargetConfigNuls[] = {
    TARGET_CONFIG_TEXT_END(psap_name),
    TARGET_CONFIG_TEXT_END(cardTexts[0]), TARGET_CONFIG_TEXT_END(cardTexts[1]), TARGET_CONFIG_TEXT_END(cardTexts[2]),
    TARGET_CONFIG_TEXT_END(regionProxyName),
    TARGET_CONFIG_TEXT_END(swVersion),
    193, 225, 245, 277, 297, 329, 349, 381,  // the four text pairs (20 and 32 bytes) from 174
    TARGET_CONFIG_TEXT_END(otherText),
    TARGET_CONFIG_TEXT_END(wsUserName)};
// clang-format on
#undef TARGET_CONFIG_TEXT_END

}  // namespace

int COMCMsgValidate::CheckTargetConfigMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < kTargetConfigFixed) REFUSE_MSG("Error Target Config Message length");
    const unsigned int resources = bytes.u8(offsetof(TCP_TARGET_CONFIG_MSG, activeResourceNum));
    if (resources > MAX_RESOURCE_ON_BOARD) REFUSE_MSG("Error MAX_RESOURCE_ON_BOARD overflow");
    if (length != kTargetConfigFixed + kTargetConfigResourceSize * resources)
        REFUSE_MSG("Error Target Config Message length1");
    for (uint16_t offset : kTargetConfigNuls) bytes.u8(offset, 0);
    for (unsigned int i = 0; i < resources; ++i) {
        bytes.u8(486 + kTargetConfigResourceSize * i, 0);
        bytes.u8(518 + kTargetConfigResourceSize * i, 0);
    }
    return 0;
}

int COMCMsgValidate::CheckTargetConfigLgclReportMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 113) REFUSE_MSG("Error Target Config LgcReportMessage length");
    const unsigned int resources = bytes.u8(112);
    if (resources > MAX_NUM_RADIO_RES_ON_BOARD) REFUSE_MSG("Error MAX_NUM_RADIO_RES_ON_BOARD overflow");
    // Every record counted must be in the message.
    if (length < 113 + 363 * resources) REFUSE_MSG("Error Target Config LgcReportMessage length");
    terminateLogicalConnections(bytes, resources, 115, 132);
    bytes.u8(31, 0);
    return 0;
}

void COMCMsgValidate::ValidateVotersTargetConfig(char* msg, unsigned short length)
{
    constexpr size_t kVoterSize = 655;
    wire::Writer bytes(msg, length);
    if (length < 115) REFUSE_MSG("Error in Voters Target Config Message length");
    const unsigned int voters = bytes.u8(114);
    if (voters > 4) REFUSE_MSG("Error in Voters Target Config Message - Voters Number");
    for (unsigned int i = 0; i < voters; ++i) {
        // A voter's texts are terminated before its counts are tested.
        bytes.u8(136 + kVoterSize * i, 0);
        bytes.u8(763 + kVoterSize * i, 0);
        if (bytes.u32(145 + kVoterSize * i) > 20)
            REFUSE_MSG("Error in Voters Target Config Message - Voter Groups Number");
        if (bytes.u8(230 + kVoterSize * i) > 64) REFUSE_MSG("Error in Voters Target Config Message - Voter Radio Number");
    }
}

void COMCMsgValidate::ValidateZantCellNumberReport(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 87) REFUSE_MSG("Error in Zant Cellular Number Report length");
    const unsigned int resources = bytes.u8(24);
    if (resources > MAX_NUM_RADIO_RES_ON_BOARD) REFUSE_MSG("Error resourc number in array > MAX_NUM_RADIO_RES_ON_BOARD");
    for (unsigned int i = 0; i < resources; ++i) bytes.u8(46 + 62 * i, 0);
}

void COMCMsgValidate::ValidateLgclConnectionsReport(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 1221) REFUSE_MSG("Error Target Logical Connections Report length");
    const unsigned int wsConnections = bytes.u16(639);
    if (wsConnections > 60)
        REFUSE_MSG("OMCMsgValidate::ValidateLgclConnectionsReport : Error  WS_connections.activeConnectionsNum out of "
                   "range");
    if (bytes.u8(334) > 4)
        REFUSE_MSG("OMCMsgValidate::ValidateLgclConnectionsReport : Error  _user_connections.numOfSipUsers out of range");
    bytes.u8(311, 0);
    for (unsigned int i = 0; i < wsConnections; ++i) bytes.u8(667 + 58 * i, 0);
}

void COMCMsgValidate::ValidateVoterConnectionsReport(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kVoterConnectionsReport);
}

void COMCMsgValidate::ValidateGUShortReportMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGUShortReport);
}

void COMCMsgValidate::ValidateGUReportMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGUReport);
}

void COMCMsgValidate::ValidateGUReportVer4Sub0Msg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGUReportVer4Sub0);
}

void COMCMsgValidate::ValidateGUReportVer4Sub2Msg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGUReportVer4Sub2);
}

void COMCMsgValidate::CheckVersionReportValidity(unsigned short length)
{
    if (length < 116) REFUSE_MSG("Error COMCMsgValidate::DAVersionReport length: too small");
}

void COMCMsgValidate::ValidateBandwidthUsageReport(unsigned short length)
{
    if (length < sizeof(BandwidthUsageReport)) REFUSE_MSG("Error BandwidthUsageReport length");
}
