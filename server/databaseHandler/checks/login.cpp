// Checks of the login, user and server-mode messages.
#include "log.h"
#include "msgPeerProof.h"
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kWsDispatchersList{113, "Error in ValidateWsDispatchersList length",
                                    {128, 220, 312, 404, 496, 588, 680, 772}};
const FixedCheck kGetSingleUser{25, "Error Get Single User Conf Msg length", {23}};
const FixedCheck kRemoveUser{44, "Error Remove System User Msg length", {27}};
const FixedCheck kStateData{8, "Error StateDataMsg Message length", {}};

constexpr size_t kUserGroupsCount = 175;
constexpr size_t kUserGroupsFirstNul = 222;
constexpr size_t kUserGroupSize = 45;

}  // namespace

void COMCMsgValidate::ValidateUserLoginMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < sizeof(UserLoginMsg)) REFUSE_MSG("Error UserLoginMsg  Message Length");
    switch (bytes.u8(offsetof(WEXLCHeader, msgSrc))) {
    case MSG_PEER_DA_OR_GU:
    case MSG_PEER_CONFIG_TOOL:
    case MSG_PEER_ACP:
    case MSG_PEER_CSC:
    case MSG_PEER_WS:
    case MSG_PEER_SW_ONLY_GU:
        break;
    default:
        REFUSE_MSG("Error User Login  Message Source");
    }
    bytes.u8(offsetof(UserLoginMsg, userName) + USER_NAME_LEN - 1, 0);
    bytes.u8(offsetof(UserLoginMsg, password) + USER_PASSWORD_LEN - 1, 0);
    bytes.u8(offsetof(UserLoginMsg, loginInfo) + sizeof(UserLoginMsg::loginInfo) - 1, 0);
}

void COMCMsgValidate::ValidateConnectedUsers(unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error COMCMsgValidate::ValidateConnectedUsers length: too small");
}

void COMCMsgValidate::ValidateWsDispatchersList(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kWsDispatchersList);
}

void COMCMsgValidate::CheckGetSingleUserMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGetSingleUser);
}

void COMCMsgValidate::CheckRemoveUserConfigMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kRemoveUser);
}

void COMCMsgValidate::CheckAddModifyUserConfigMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 181) REFUSE_MSG("Error Add Modify System User Msg length");
    // The six texts are terminated before the group count is tested.
    for (size_t offset : {28, 44, 84, 124, 144, 164}) bytes.u8(offset, 0);
    const uint32_t groups = bytes.u32(kUserGroupsCount);
    if (groups > MAX_USER_GROUPS) REFUSE_MSG("Error User Groups # Out Of Range");
    for (uint32_t i = 0; i < groups; ++i) bytes.u8(kUserGroupsFirstNul + kUserGroupSize * i, 0);
}

void COMCMsgValidate::ValidateStateDataMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kStateData);
}

void COMCMsgValidate::CheckOMCSiteModeMsgValidity(unsigned short length)
{
    if (length < sizeof(WEXLOMCSiteModeMsg)) REFUSE_MSG("Error OMC Site Mode Msg length");
}

void COMCMsgValidate::ValidatePeerChallenge(unsigned short length)
{
    // An earlier release's challenge, or one that asks for sealed frames.
    if (length != sizeof(WEXLPeerChallengeMsg) && length != sizeof(WEXLPeerSealedChallengeMsg))
        REFUSE_MSG("Error Peer Challenge Msg length");
}

void COMCMsgValidate::ValidatePeerProof(unsigned short length)
{
    if (length != sizeof(WEXLPeerProofMsg)) REFUSE_MSG("Error Peer Proof Msg length");
}

int COMCMsgValidate::CheckOmcSwitchValidity(const WEXLOMCSiteModeMsg* msg, uint8_t presentSiteMode)
{
    if (msg->header.msgSrc != MSG_PEER_ACP) return ERROR_SWITCH_NOT_FROM_ACP;
    const uint8_t requested = msg->siteMode;
    if (requested > 1) {
        TRACE_LOG(17, "the requested mode is: %d", requested);
        REFUSE_MSG("ERROR Switch Message - Must be Active Or Standby");
    }
    if (msg->header.MsgID == 0 && requested == presentSiteMode) TRACE_LOG(11, "ERROR_SAME_STATUS");
    return 0;
}
