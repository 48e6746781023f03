// Checks of the BSI messages (systems, resources, connections) and of the BSI
// repeater list request. Lists inside them are record lists, which the codecs
// bound; these checks look only at the fixed part and the counts.
#include <algorithm>
#include <cstddef>

#include "msgBSI.h"
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kAddModifyRemSystem{342, "Error AddModifyRemBSISystemMsg Message length", {53}};
const FixedCheck kAddRemResource{1297, "Error BSI Add Remove Resource Msg length", {1038}};
const FixedCheck kModifyResource{2322, "Error BSI Modify Resource Msg length", {1038, 2063}};

// The most bytes a record list may take: the largest list message less its head.
constexpr unsigned int kMaxBsiListBytes = 4700;
constexpr unsigned int kMaxExposedResources = 650;

// A card's connection list (25/24): the count at 14, the list's bytes at 16,
// the elements from 18; an element is a 16-bit length and a connection record
// of at least its head and the URI's NUL.
constexpr size_t kConListCount = 14;
constexpr size_t kConListLength = 16;
constexpr size_t kConListRecords = 18;
constexpr size_t kConListMinElement = 2 + offsetof(sBSIConData, resourceUri) + 1;

}  // namespace

void COMCMsgValidate::ValidateBSIConnectDisconnectOneFromOneMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 310) REFUSE_MSG("Error BSI Connect Disconnect Msg length");
    bytes.u8(1208, 0);
    bytes.u8(1225, 0);
    if (bytes.u8(184) == 0) REFUSE_MSG("Invalid BSI Resource URI");
}

void COMCMsgValidate::ValidateBSIConDisconReportMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 143) REFUSE_MSG("Error BSI Connect Disconnect Report Msg length");
    bytes.u8(134, 0);
    bytes.u8(1167, 0);
    // The URI starts at 143: a message of exactly 143 bytes carries none.
    if (!bytes.has(143) || bytes.u8(143) == 0) REFUSE_MSG("Invalid BSI Resource URI");
}

void COMCMsgValidate::ValidateAddModifyRemBSISystemMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddModifyRemSystem);
}

void COMCMsgValidate::ValidateBSIAddRemMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddRemResource);
}

void COMCMsgValidate::ValidateBSIModifyMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kModifyResource);
}

void COMCMsgValidate::ValidateBSIAddResourceListMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 120) REFUSE_MSG("Error BSI Resource List Msg length");
    if (bytes.u16(116) == 0 || bytes.u16(118) > kMaxBsiListBytes) REFUSE_MSG("Error BSI Add Resources Number ");
}

void COMCMsgValidate::ValidateBSITargetConListMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < kConListRecords) REFUSE_MSG("Error BSI Target Con List Msg length");
    const unsigned int count = bytes.u16(kConListCount);
    const unsigned int listLength = bytes.u16(kConListLength);
    if (count == 0 || listLength > kMaxBsiListBytes) REFUSE_MSG("Error BSI Target Connections Number");
    // The handler reads the list within the bytes received: no more elements
    // are counted than those bytes can hold.
    const size_t held = std::min<size_t>(listLength, length - kConListRecords);
    if (count * kConListMinElement > held) REFUSE_MSG("Error BSI Target Connections Number");
}

void COMCMsgValidate::ValidateSetBSIResourceExposedMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 168) REFUSE_MSG("Error BSI Set Resource Exposed Msg length");
    const uint32_t resources = bytes.u32(157);
    if (resources < 1 || resources > kMaxExposedResources) REFUSE_MSG("Error BSI Exposed Resources Number ");
}

void COMCMsgValidate::ValidateBSIRepeaterList(unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error BSI Repeater List Msg length");
}
