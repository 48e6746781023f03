// Checks of SIP call, proxy and registration messages and of the direct
// phone-to-radio connection status.
#include "log.h"
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {
const FixedCheck kSipCallReport{83, "Error SIP Call Report Msg length", {31, 61}};
const FixedCheck kSipStatus{sizeof(ProxyFailReportMsg), "Error SIP Proxy Failure Msg length", {32, 100, 164}};
constexpr size_t kGusNum = offsetof(WEXLGuSIPRegistrationMsg, gusNum);
}  // namespace

void COMCMsgValidate::ValidateSipCallReport(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kSipCallReport);
}

void COMCMsgValidate::CheckSipStatusMessageValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kSipStatus);
}

void COMCMsgValidate::ValidateGUSipRegisterRqstMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < offsetof(WEXLGuSIPRegistrationMsg, gus)) REFUSE_MSG("Error GUSipRegisterMsg length");
    if (bytes.u32(kGusNum) > MAX_SIP_REGISTRATION_GUS) REFUSE_MSG("Error GUs # Out Of Range");
}

void COMCMsgValidate::ValidateGuSipRegisterRqstAckMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    // An acknowledgement answers for exactly one GU, whose entry must have been
    // received: the handler reads it whatever count the GU sent.
    if (length < offsetof(WEXLGuSIPRegistrationMsg, gus) + sizeof(GuIdResult))
        REFUSE_MSG("Error WEXL Gu Sip Registration Request Ack length");
    if (bytes.u32(kGusNum) != 1) {
        TRACE_LOG(11, "Error WEXLGuSIPRegistrationMsg number of guIds is bigger then 1");
        bytes.u32(kGusNum, 1);
    }
}

void COMCMsgValidate::ValidateDirectPSTN2RadioConStatMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 82) REFUSE_MSG("Error Direct PSTN To Radio Con Stat Msg length");
    if (bytes.u16(78) == 0 || bytes.u16(80) > 4700) REFUSE_MSG("Error Direct PSTN To Radio Connections Number ");
    // The records must lie inside what was received.
    if (82u + bytes.u16(80) > length) REFUSE_MSG("Error Direct PSTN To Radio Con Stat Msg length");
}
