// Checks of session messages that no dispatched handler runs: user logout, the
// filtered short user list, a displayed radio's update and the target
// configuration of a software-only dispatch position.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kUserLogout{24, "Error UserLogoutMsg  Message Length", {23}};
const FixedCheck kFilteredUserShort{89, "Error FilteredUserShortMsg length", {29, 70}};
const FixedCheck kSwOnlyDispConfig{
    635, "Error SW Only Target Config Message length",
    {35, 57, 77, 229, 253, 285, 305, 337, 357, 389, 409, 441, 468, 506}};

constexpr size_t kSwOnlyResult = 12;
constexpr size_t kSwOnlyGroupsNum = 102;
constexpr uint32_t kSwOnlyMaxGroups = 20;

}  // namespace

void COMCMsgValidate::ValidateUserLogoutMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kUserLogout);
}

void COMCMsgValidate::ValidateFilteredUserShortMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kFilteredUserShort);
}

void COMCMsgValidate::ValidateUpdateDisplayRadio(unsigned short length)
{
    if (length < 78) REFUSE_MSG("Error COMCMsgValidate::ValidateUpdateDisplayRadio length: too small");
}

int COMCMsgValidate::CheckTCPSWOnlyDispConfig(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kSwOnlyDispConfig);
    if (bytes.u32(kSwOnlyGroupsNum) > kSwOnlyMaxGroups) {
        // The position is told through the result field (big-endian), not refused.
        const uint16_t result = static_cast<uint16_t>(ERROR_MAX_GROUPS_REACHED);
        msg[kSwOnlyResult] = static_cast<char>(result >> 8);
        msg[kSwOnlyResult + 1] = static_cast<char>(result & 0xff);
    }
    return 0;
}
