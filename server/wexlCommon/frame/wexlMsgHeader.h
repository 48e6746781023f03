#pragma once
// The 8-byte header that starts every message, its group and peer-kind codes,
// and the frame bounds. Integers in message bodies are big-endian on the wire
// and converted where they are read.
#include <cstddef>
#include <cstdint>

// A frame is a big-endian u16 length N followed by N message bytes, 1 <= N <= 5000.
constexpr unsigned int MAX_MSG_LEN = 5000;
constexpr unsigned int MSG_FRAME_PREFIX_LEN = 2;

#pragma pack(push, 1)
struct WEXLCHeader {
    uint8_t groupID;      // message group (WEXLMsgGroup)
    uint8_t MsgID;        // message within the group
    uint8_t msgSrc;       // sender kind (WEXLMsgPeer)
    uint8_t msgDest;      // receiver kind (WEXLMsgPeer)
    uint8_t reserved[4];  // read by no receiver; kept as they stand by FillMsgHeader
};
#pragma pack(pop)
static_assert(sizeof(WEXLCHeader) == 8, "wire size");
static_assert(offsetof(WEXLCHeader, msgDest) == 3, "wire offset");

// Values of msgSrc and msgDest.
enum WEXLMsgPeer : uint8_t {
    MSG_PEER_DA_OR_GU = 0,
    MSG_PEER_SERVER = 1,
    MSG_PEER_CONFIG_TOOL = 3,
    MSG_PEER_ACP = 6,
    MSG_PEER_CSC = 7,
    MSG_PEER_WS = 8,
    MSG_PEER_SW_ONLY_GU = 9,
};

// Values of groupID.
enum WEXLMsgGroup : uint8_t {
    MSG_GROUP_RADIO_INTERCOM = 0,
    MSG_GROUP_CONFERENCE = 1,
    MSG_GROUP_ROUTING_DATA = 3,
    MSG_GROUP_BOARD_CONTROL = 5,
    MSG_GROUP_BOARD_STATISTICS = 7,
    MSG_GROUP_SIP = 8,
    MSG_GROUP_SYSTEM_CALLS = 10,
    MSG_GROUP_INDICATIONS = 11,
    MSG_GROUP_USER_LOGON = 12,
    MSG_GROUP_USER_CONFIG = 13,
    MSG_GROUP_GU_LOAD_RELEASE = 14,
    MSG_GROUP_CONFIG_WEXL_SYS = 15,
    MSG_GROUP_GU_LOAD_SYS_PARAMS = 17,
    MSG_GROUP_SWITCH = 18,
    MSG_GROUP_DRAWER_PLANS = 19,
    MSG_GROUP_WMS = 20,
    MSG_GROUP_DA_LOAD_RELEASE = 22,
    MSG_GROUP_SYSTEM_UPDATES = 23,
    MSG_GROUP_BSI = 25,
    MSG_GROUP_SW_ONLY_DISP = 26,
    MSG_GROUP_CONFERENCE_APP = 27,
    MSG_GROUP_CHAT = 30,
    MSG_GROUP_VOZO_SYSTEM_CONFIG = 32,
};

// Writes group, message id, source 1 (this server) and destination into the
// first four bytes; bytes 4-7 are left as they are.
void FillMsgHeader(WEXLCHeader& header, uint8_t group, uint8_t msgId, uint8_t dest);
