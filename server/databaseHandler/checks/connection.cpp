// Checks of the radio-intercom messages: connect and disconnect commands and
// reports, radio patch information and SMS commands.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

// Layouts told apart by their exact length.
constexpr unsigned short kOneToOneOld = 185;
constexpr unsigned short kOneToOneNew = 233;
constexpr unsigned short kOmcReportOld = 19;
constexpr unsigned short kOmcReportNew = 67;
constexpr unsigned short kDisconReportOld = 41;
constexpr unsigned short kDisconReportNew = sizeof(DisconTargetOMCReportVer1Sub0);

const FixedCheck kShortConnect{192, "Error ShortConDisconCmdmessage lenght", {30}};
const FixedCheck kRadioPatchInfo{156, "Error ConDisconnRadioPatchInfo Message length", {30}};
const FixedCheck kSmsCommand{281, "Error SMS Command Message length", {137, 277}};

}  // namespace

int COMCMsgValidate::ValidateConDisconOneToOneMsg(char* msg, unsigned short length)
{
    static_assert(kOneToOneNew == sizeof(ConDisconOneToOneVer1Sub0), "newer layout");
    wire::Writer bytes(msg, length);
    if (length != kOneToOneOld && length != kOneToOneNew) REFUSE_MSG("Error ConDisconOneToOne Message length");
    for (size_t offset : {33, 53, 77, 117, 137, 161}) bytes.u8(offset, 0);
    if (length == kOneToOneOld) return 0;
    bytes.u8(offsetof(ConDisconOneToOneVer1Sub0, userName) + sizeof(ConDisconOneToOneVer1Sub0::userName) - 1, 0);
    return 1;
}

int COMCMsgValidate::ValidateConDisconOMCReportMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length != kOmcReportOld && length != kOmcReportNew) REFUSE_MSG("Error ConDisconOMCReport Message length");
    if (length == kOmcReportOld) return 0;
    bytes.u8(34, 0);
    return 1;
}

int COMCMsgValidate::ValidateDisconTargetOMCReportMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length != kDisconReportOld && length != kDisconReportNew) REFUSE_MSG("Error DisconTargetOMCReport Message length");
    if (length == kDisconReportOld) return 0;
    bytes.u8(offsetof(DisconTargetOMCReportVer1Sub0, userName) + sizeof(DisconTargetOMCReportVer1Sub0::userName) - 1,
             0);
    return 1;
}

void COMCMsgValidate::validateShortConnectOneToOneMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kShortConnect);
}

void COMCMsgValidate::ValidateConDisconnRadioPatchInfo(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRadioPatchInfo);
}

void COMCMsgValidate::ValidateSMSCmd(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kSmsCommand);
}
