// Checks of the system-parameter messages: install, list, get, activate on the
// gateways and the gateways' acknowledgements, active system information.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const uint16_t kSysParamsNuls[] = {93, 161, 204, 272, 2539, 2556, 2688, 2729, 2765, 2801, 2837};
constexpr size_t kRegionsNum = 290;
constexpr unsigned int kMaxRegions = 20;
// Region i has its zero bytes at 321 + 98 * i, 389 + 98 * i and, in a second table with steps of
// 36, at 2873 + 36 * i. For the third region (i = 2) these are 517, 585 and 2945.
constexpr size_t kRegionSize = 98;
constexpr size_t kRegionDnsSize = 36;

// The 4-byte GU count at 2264 closes the fixed part, and each GU id adds 2 bytes after it. A
// message for 3 GUs is therefore 2268 + 2 * 3 = 2274 bytes long.
constexpr unsigned int kActivateFixed = 2268;
constexpr size_t kActivateGusNum = 2264;
constexpr unsigned int kActivateGuIdSize = 2;
constexpr uint32_t kMaxActivatedGus = 1100;

constexpr unsigned short kActivateAckLength = sizeof(WEXLGuSystemParamsActivateAck);

const FixedCheck kActiveSysInfo{313, "Error ActiveSysInfo Message length", {28}};

}  // namespace

void COMCMsgValidate::ValidateSystemParamsDetailsMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 394) REFUSE_MSG("Error ValidateInstallSysParams Msg length");
    const unsigned int regions = bytes.u16(kRegionsNum);
    // The count is tested before it becomes the bound of the loop, which so makes at most 20
    // rounds. With 0 regions only the fixed offsets are written.
    if (regions > kMaxRegions) REFUSE_MSG("Error SystemParams regionsNum overflow");
    for (uint16_t offset : kSysParamsNuls) bytes.u8(offset, 0);
    for (unsigned int i = 0; i < regions; ++i) {
        bytes.u8(321 + kRegionSize * i, 0);
        bytes.u8(389 + kRegionSize * i, 0);
        bytes.u8(2873 + kRegionDnsSize * i, 0);
    }
}

void COMCMsgValidate::ValidateSystemParamsMsg(unsigned short length)
{
    if (length < 11) REFUSE_MSG("Error System Params Msg length");
}

void COMCMsgValidate::ValidateGetSystemParams(unsigned short length)
{
    if (length < 10) REFUSE_MSG("Error GetSystemParams Msg length");
}

void COMCMsgValidate::ValidateGetOMCSysParamsList(unsigned short length)
{
    // A bare header is enough here. The method is not given the buffer, so it can judge nothing
    // but the length.
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error  GetOMCSysParamsList length");
}

void COMCMsgValidate::ValidateActivateGUSysParams(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < kActivateFixed) REFUSE_MSG("Error ValidateActivateGUSysParams length");
    const uint32_t gus = bytes.u32(kActivateGusNum);
    // The cap must come before the product below: a count of 0x80000000 doubled wraps to 0 in 32
    // bits, and a message of 2268 bytes would then match it.
    if (gus > kMaxActivatedGus) REFUSE_MSG("Error GUs # Out Of Range ");
    if (length != kActivateFixed + kActivateGuIdSize * gus) REFUSE_MSG("Error ValidateActivateGUSysParams Msg length");
}

void COMCMsgValidate::ValidateActivateGUSysParamsAck(char* msg, unsigned short length)
{
    // The length test compares with the size of the struct, so a change of its layout has to stop
    // the build rather than shift the accepted length.
    static_assert(kActivateAckLength == 22, "wire size");
    wire::Writer bytes(msg, length);
    if (length != kActivateAckLength) REFUSE_MSG("Error WEXL Device Versions Msg length");
    if (bytes.u32(offsetof(WEXLGuSystemParamsActivateAck, GusNum)) != 1) REFUSE_MSG("Error number of guIds is not 1");
}

void COMCMsgValidate::ValidateActiveSysInfoMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kActiveSysInfo);
}

void COMCMsgValidate::ValidateGetOMCSysParamsDetails(unsigned short length)
{
    if (length < 2256) REFUSE_MSG("Error  WEXLOmcSystemParamsDetailsMsg length");
}
