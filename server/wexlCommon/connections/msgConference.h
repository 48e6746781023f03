#pragma once
// Conference messages (group 1) and the conference records the live model keeps.
// Integers are big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

constexpr unsigned int CONF_NAME_LEN = 20;
constexpr unsigned int MAX_CONF_MEMBERS = 15;
constexpr unsigned int MAX_CONF_SIP_USERS = 4;

#pragma pack(push, 1)
struct NeighborConfDataForList {
    uint16_t bridgeUniqueId;
    char confName[CONF_NAME_LEN];
};

// One SIP participant as the SIP participant list of a conference carries it.
struct SIPCallData {
    uint8_t lineIx;
    char sipPhoneName[20];
    char callId[64];
};

// One SIP call of a conference bridge as the SIP participant messages carry it.
struct CONNECT_SIP_DATA {
    uint8_t lineIx;             // counted from 0
    char sipPhoneNumber[20];    // at most 19 characters and a NUL; empty: the slot is free
    char callId[30];            // at most 29 characters and a NUL
};

// A conference's SIP calls: the count, then one slot per line 0 to 3.
struct SIPCallsDataList {
    uint8_t numOfSipUsers;
    CONNECT_SIP_DATA calls[MAX_CONF_SIP_USERS];
};

struct ConferenceInfoReport {
    uint16_t bridgeUniqueId;
    char confName[CONF_NAME_LEN];
    uint8_t activeMembersNum;
    uint16_t activeMembers[MAX_CONF_MEMBERS];
    NeighborConfDataForList neighborConf;
    SIPCallsDataList sipCalls;
};

// Move a conference to another bridge.
struct MoveConfMsg {
    WEXLCHeader header;
    uint16_t oldBridgeId;
    uint8_t reserved1[69];
    char confName[CONF_NAME_LEN];
    uint8_t membersNum;
    uint8_t reserved2[1414];
    uint16_t newBridgeId;
};

// Add a SIP participant to a conference (g1/15) or remove one (g1/16).
struct AddRemSipConfUserMsg {
    WEXLCHeader header;
    uint16_t confId;
    char confName[CONF_NAME_LEN];
    CONNECT_SIP_DATA call;
    int8_t result;
};

struct CreateConfMember {
    uint16_t uniqueId;
    uint8_t reserved;
    char name[64];
    uint32_t resourceIp;  // network order
    uint8_t reserved2[3];
};

struct CreateConfMsg {
    WEXLCHeader header;
    uint16_t bridgeId;
    uint8_t reserved1;
    char bridgeName[64];
    uint8_t reserved2[4];
    char confName[CONF_NAME_LEN];
    uint8_t reserved3;
    uint8_t membersNum;
    CreateConfMember members[MAX_CONF_MEMBERS];
};

// A resource as a conference names it.
struct resourceDataForConf {
    uint16_t uniqueId;
    uint8_t mode;
    char name[20];
    char psapName[20];
    char nameExtension[24];
    uint32_t ip;  // network order
};

struct AddRemConfUserMsgVer1Sub0 {
    WEXLCHeader header;
    uint16_t bridgeUniqueId;
    char confName[CONF_NAME_LEN];
    uint16_t initiatorUniqueId;  // printed as stored
    resourceDataForConf resourceData;
    SessionParam sessionParam;
    int8_t result;
    char userName[16];
    uint8_t reserved[32];
};
using ADD_REM_CONF_USER = AddRemConfUserMsgVer1Sub0;

// One member of a create-conference record: its description, the session
// parameters of its conference and its outcome (a signed code).
struct ConnectResourceData {
    resourceDataForConf resData;
    SessionParam sessionParam;
    int8_t result;
};

// A SIP call of a create-conference record, with its outcome.
struct SipCallSlot {
    CONNECT_SIP_DATA call;
    int8_t result;
};

// The full create-conference record (g1/1, also sent to a bridge's card).
struct CreateConfMsgVer1Sub0 {
    WEXLCHeader header;
    resourceDataForConf bridge;
    char confName[CONF_NAME_LEN];
    uint8_t runningMemberIx;
    uint8_t membersNum;
    ConnectResourceData members[MAX_CONF_MEMBERS];
    char neighborConfName[CONF_NAME_LEN];
    resourceDataForConf neighborBridge;
    uint8_t reserved1;
    uint8_t sipCallsNum;
    SipCallSlot sipCalls[MAX_CONF_SIP_USERS];
    uint8_t flagByte;
    int8_t result;
    char userName[16];
    uint8_t cardBytes[2];
    uint8_t reserved2[30];
};
using CREATE_CONF = CreateConfMsgVer1Sub0;

// Link (g1/8), unlink (g1/9) or unite (g1/10) two conferences.
struct Bridge2BridgeMsg {
    WEXLCHeader header;
    SessionParam initiatorSession;
    resourceDataForConf initiator;
    char initiatorConfName[CONF_NAME_LEN];
    char recipientConfName[CONF_NAME_LEN];
    resourceDataForConf recipient;
    SessionParam recipientSession;
    int8_t result;
};
using BRIDGE2BRIDGE = Bridge2BridgeMsg;

constexpr unsigned int MAX_CONF_IN_LIST = 10;
constexpr unsigned int CONF_REPORT_LEN = 280;

// The body of a conference list (g11/4, 11/5): the count, then the first 280
// bytes of each conference record.
struct ConfListForTarget {
    uint8_t confNum;
    uint8_t records[MAX_CONF_IN_LIST][CONF_REPORT_LEN];
};
#pragma pack(pop)

static_assert(sizeof(CONNECT_SIP_DATA) == 51, "wire size");
static_assert(sizeof(SIPCallData) == 85, "wire size");
static_assert(sizeof(SIPCallsDataList) == 205, "wire size");
static_assert(sizeof(ConferenceInfoReport) == CONF_REPORT_LEN, "wire size");
static_assert(offsetof(ConferenceInfoReport, neighborConf) == 53, "wire offset");
static_assert(offsetof(ConferenceInfoReport, sipCalls) == 75, "wire offset");
static_assert(sizeof(AddRemSipConfUserMsg) == 82, "wire size");
static_assert(offsetof(AddRemSipConfUserMsg, result) == 81, "wire offset");
static_assert(sizeof(CreateConfMember) == 74, "wire size");
static_assert(sizeof(resourceDataForConf) == 71, "wire size");
static_assert(sizeof(ConnectResourceData) == 74, "wire size");
static_assert(offsetof(AddRemConfUserMsgVer1Sub0, result) == 105, "wire offset");
static_assert(offsetof(AddRemConfUserMsgVer1Sub0, userName) == 106, "wire offset");
static_assert(sizeof(AddRemConfUserMsgVer1Sub0) == 154, "wire size");
static_assert(offsetof(CreateConfMsgVer1Sub0, confName) == 79, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, runningMemberIx) == 99, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, members) == 101, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, neighborConfName) == 1211, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, neighborBridge.name) + 19 == 1253, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, sipCalls[0].call.callId) + 29 == 1354, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, sipCalls[3].call.callId) + 29 == 1510, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, flagByte) == 1512, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, result) == 1513, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, userName) == 1514, "wire offset");
static_assert(offsetof(CreateConfMsgVer1Sub0, cardBytes) == 1530, "wire offset");
static_assert(sizeof(CreateConfMsgVer1Sub0) == 1562, "wire size");
static_assert(offsetof(Bridge2BridgeMsg, initiator.name) + 19 == 32, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, recipient.nameExtension) + 23 == 187, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, result) == 194, "wire offset");
static_assert(sizeof(Bridge2BridgeMsg) == 195, "wire size");
static_assert(sizeof(ConfListForTarget) == 2801, "wire size");
static_assert(offsetof(CONNECT_SIP_DATA, callId) == 21, "wire offset");
static_assert(offsetof(MoveConfMsg, confName) == 79, "wire offset");
static_assert(offsetof(MoveConfMsg, membersNum) == 99, "wire offset");
static_assert(offsetof(MoveConfMsg, newBridgeId) == 1514, "wire offset");
static_assert(offsetof(AddRemSipConfUserMsg, call) == 30, "wire offset");
static_assert(offsetof(AddRemSipConfUserMsg, call.sipPhoneNumber) == 31, "wire offset");
static_assert(offsetof(AddRemSipConfUserMsg, call.callId) == 51, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, initiator) == 10, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, initiatorConfName) == 81, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, recipientConfName) == 101, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, recipient) == 121, "wire offset");
static_assert(offsetof(CreateConfMember, name) == 3, "wire offset");
static_assert(offsetof(CreateConfMember, resourceIp) == 67, "wire offset");
static_assert(offsetof(CreateConfMsg, bridgeName) == 11, "wire offset");
static_assert(offsetof(CreateConfMsg, confName) == 79, "wire offset");
static_assert(offsetof(CreateConfMsg, membersNum) == 100, "wire offset");
static_assert(offsetof(CreateConfMsg, members) == 101, "wire offset");
static_assert(offsetof(resourceDataForConf, psapName) == 23, "wire offset");
static_assert(offsetof(resourceDataForConf, nameExtension) == 43, "wire offset");
static_assert(offsetof(resourceDataForConf, ip) == 67, "wire offset");
static_assert(offsetof(AddRemConfUserMsgVer1Sub0, initiatorUniqueId) == 30, "wire offset");
static_assert(offsetof(AddRemConfUserMsgVer1Sub0, resourceData) == 32, "wire offset");
static_assert(offsetof(AddRemConfUserMsgVer1Sub0, sessionParam) == 103, "wire offset");
