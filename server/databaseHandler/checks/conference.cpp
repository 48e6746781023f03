// Checks of the conference messages: create, destroy, members, SIP
// participants, move, unite, bridges between conferences; the name rule.
#include "log.h"
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"
#include "sharedHelpers.h"

namespace {

const FixedCheck kDestroyConf{30, "Error Destroy Conference Message length", {29}};
const FixedCheck kAddRemConfUser{106, "Error Add Remove Conference Resource Msg length", {29, 54, 74, 98}};
const FixedCheck kAddRemSipConfUser{
    82, "ValidateAddRemSipConfUserMsg : Wrong length of message: len != sizeof(AddRemSipConfUserMsg)", {29, 50, 80}};

// Create and move share one layout: four texts of the conference, up to 15
// members of 74 bytes with three texts each, then two blocks of texts.
const uint16_t kConfHeadNuls[] = {30, 50, 74, 98};
const uint16_t kConfMemberNuls[] = {123, 143, 167};
constexpr size_t kConfMemberSize = 74;
const uint16_t kConfTailNuls[] = {1230, 1253, 1273, 1297, 1324, 1354, 1376, 1406, 1428, 1458, 1480, 1510};
constexpr size_t kConfMembersCount = 99;

const uint16_t kBridge2BridgeNuls[] = {32, 52, 76, 100, 120, 143, 163, 187};

void terminateConfMembers(wire::Writer& bytes, unsigned int members)
{
    for (unsigned int i = 0; i < members; ++i)
        for (uint16_t offset : kConfMemberNuls) bytes.u8(offset + kConfMemberSize * i, 0);
}

void checkBridge2Bridge(wire::Writer& bytes, const char* lengthText)
{
    if (bytes.size() < BRIDGE2BRIDGE_MSG_LEN) REFUSE_MSG(lengthText);
    for (uint16_t offset : kBridge2BridgeNuls) bytes.u8(offset, 0);
}

bool isConferenceNameChar(unsigned char c)
{
    // ASCII letters and digits as the POSIX locale classifies them, whatever
    // locale the process runs in.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    if (c == '-' || c == '_') return true;
    return c >= 0xE0 && c <= 0xFA;  // ISO 8859-8 Hebrew letters
}

}  // namespace

void COMCMsgValidate::CheckCreateConfMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < 1514) REFUSE_MSG("Error Create Conference Message length");
    // The conference texts are terminated before the member count is tested.
    for (uint16_t offset : kConfHeadNuls) bytes.u8(offset, 0);
    const unsigned int members = bytes.u8(kConfMembersCount);
    if (members > MAX_CONF_MEMBERS) REFUSE_MSG("Error Requested Conference Memebers # Out Of Range");
    terminateConfMembers(bytes, members);
    for (uint16_t offset : kConfTailNuls) bytes.u8(offset, 0);
}

void COMCMsgValidate::CheckDestroyConfMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kDestroyConf);
}

void COMCMsgValidate::CheckAddRemConfUserMsgValidity(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddRemConfUser);
}

void COMCMsgValidate::ValidateAddRemSipConfUserMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kAddRemSipConfUser);
}

void COMCMsgValidate::ValidateHandleMoveConf(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < sizeof(MoveConfMsg))
        REFUSE_MSG("ValidateHandleMoveConf: Wrong length of message: len != sizeof(Bridge2BridgeMsg)");
    for (uint16_t offset : kConfHeadNuls) bytes.u8(offset, 0);
    // Every member slot, whatever the count says.
    terminateConfMembers(bytes, MAX_CONF_MEMBERS);
    for (uint16_t offset : kConfTailNuls) bytes.u8(offset, 0);
}

void COMCMsgValidate::ValidateUnite2ConfsMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkBridge2Bridge(bytes, "ValidateUnite2ConfsMsg : Wrong length of message: len != sizeof(Bridge2BridgeMsg)");
}

void COMCMsgValidate::ValidateHandleAddBridgeToBridge(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkBridge2Bridge(bytes, "ValidateHandleAddBridgeToBridge : Wrong length of message: len != sizeof(Bridge2BridgeMsg)");
}

void COMCMsgValidate::ValidateHandleRemBridgeToBridge(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkBridge2Bridge(bytes, "ValidateHandleRemBridgeToBridge : Wrong length of message: len != sizeof(Bridge2BridgeMsg)");
}

void COMCMsgValidate::validateBridge2BridgeMsg(char* msg)
{
    wire::Writer bytes(msg, BRIDGE2BRIDGE_MSG_LEN);
    for (uint16_t offset : kBridge2BridgeNuls) bytes.u8(offset, 0);
}

int COMCMsgValidate::IsValidConferenceName(const char* name)
{
    for (const char* c = name; *c != '\0'; ++c) {
        if (!isConferenceNameChar(static_cast<unsigned char>(*c))) {
            TRACE_LOG(11, "invalid conference name:%s", storedText(name, CONF_NAME_LEN).c_str());
            return ERROR_INVALID_CONF_NAME;
        }
    }
    return 0;
}
