// Checks of the BSI messages (systems, resources, connections) and of the BSI
// repeater list request. Lists inside them are record lists, which the codecs
// bound; these checks look only at the fixed part and the counts.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

// A row gives the minimum length, the refusal text and the NUL offsets; the unused slots of the
// array are zero, which ends the loop in runFixedCheck. Keep each offset below the row's minimum,
// as 53 is below 342, so that the NUL is written in every message that passes.
const FixedCheck kAddModifyRemSystem{342, "Error AddModifyRemBSISystemMsg Message length", {53}};
const FixedCheck kAddRemResource{1297, "Error BSI Add Remove Resource Msg length", {1038}};
const FixedCheck kModifyResource{2322, "Error BSI Modify Resource Msg length", {1038, 2063}};

constexpr unsigned int kMaxBsiListItems = 4700;
constexpr unsigned int kMaxExposedResources = 650;

}  // namespace

void COMCMsgValidate::ValidateBSIConnectDisconnectOneFromOneMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    if (length < 310) REFUSE_MSG("Error BSI Connect Disconnect Msg length");
    // Both offsets lie beyond the 310-byte minimum, so terminate skips those that were not
    // received: a message of 1209 bytes gets the NUL at 1208 but none at 1225.
    bytes.terminate(1208);
    bytes.terminate(1225);
    // Offset 184 is inside the minimum length, so a 0 here was really sent and means an empty URI.
    if (bytes.u8(184) == 0) REFUSE_MSG("Invalid BSI Resource URI");
}

void COMCMsgValidate::ValidateBSIConDisconReportMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    if (length < 143) REFUSE_MSG("Error BSI Connect Disconnect Report Msg length");
    // Offset 134 is always present after the length check, while 1167 is written only in longer
    // messages.
    bytes.terminate(134);
    bytes.terminate(1167);
    // The URI starts at 143: a message of exactly 143 bytes carries none.
    if (!bytes.has(143) || bytes.u8(143) == 0) REFUSE_MSG("Invalid BSI Resource URI");
}

void COMCMsgValidate::ValidateAddModifyRemBSISystemMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    runFixedCheck(bytes, kAddModifyRemSystem);
}

void COMCMsgValidate::ValidateBSIAddRemMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    runFixedCheck(bytes, kAddRemResource);
}

void COMCMsgValidate::ValidateBSIModifyMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    runFixedCheck(bytes, kModifyResource);
}

void COMCMsgValidate::ValidateBSIAddResourceListMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    if (length < 120) REFUSE_MSG("Error BSI Resource List Msg length");
    // The 120-byte minimum covers both 16-bit counts, at 116 to 119, so neither is read as 0 for
    // lack of bytes.
    if (bytes.be16(116) == 0 || bytes.be16(118) > kMaxBsiListItems) REFUSE_MSG("Error BSI Add Resources Number ");
}

void COMCMsgValidate::ValidateBSITargetConListMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    if (length < 18) REFUSE_MSG("Error BSI Target Con List Msg length");
    if (bytes.be16(14) == 0 || bytes.be16(16) > kMaxBsiListItems) REFUSE_MSG("Error BSI Target Connections Number");
}

void COMCMsgValidate::ValidateSetBSIResourceExposedMsg(char* msg, unsigned short length)
{
    MsgBytes bytes(msg, length);
    if (length < 168) REFUSE_MSG("Error BSI Set Resource Exposed Msg length");
    // The count fills bytes 157 to 160, inside the 168-byte minimum; 1 and 650 pass, 0 and 651 are
    // refused.
    const uint32_t resources = bytes.be32(157);
    if (resources < 1 || resources > kMaxExposedResources) REFUSE_MSG("Error BSI Exposed Resources Number ");
}

void COMCMsgValidate::ValidateBSIRepeaterList(unsigned short length)
{
    // Only the length matters here, since no field is read and no NUL written.
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error BSI Repeater List Msg length");
}
