/*
 * Lays out conference messages and records byte for byte, with packing that removes padding
 * between fields. The messages start with a WEXLCHeader, which takes 8 bytes in these offsets, and
 * nest the smaller records behind it. Lists are arrays of fixed capacity with a separate one-byte
 * count, so unused entries still take up space in the struct. The assertions at the end stop the
 * build when a checked field moves.
 */
#pragma once
// Conference messages (group 1) and the conference records the live model keeps.
// Integers are big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

// Names are embedded in the layouts, so a change here shifts what follows them: in MoveConfMsg the
// name starts at 79 and membersNum sits at 79 + 20 = 99.
constexpr unsigned int CONF_NAME_LEN = 20;
// The counts beside the member arrays are single bytes and can express up to 255, so compare a
// count with this capacity before using it as a loop bound.
constexpr unsigned int MAX_CONF_MEMBERS = 15;
constexpr unsigned int MAX_CONF_SIP_USERS = 4;

#pragma pack(push, 1)
struct NeighborConfDataForList {
    uint16_t bridgeUniqueId;
    char confName[CONF_NAME_LEN];
};

// Takes 1 + 20 + 64 = 85 bytes. Its callId is longer than the one in CONNECT_SIP_DATA, so a copy
// to that record has to be cut to 29 characters and a NUL.
struct SIPCallData {
    uint8_t lineIx;
    char sipPhoneName[20];
    char callId[64];
};

// Occupies 1 + 4 * 85 = 341 bytes however many calls are in use.
struct SIPCallsDataList {
    uint8_t numOfSipUsers;
    SIPCallData calls[MAX_CONF_SIP_USERS];
};

// One SIP call of a conference bridge as the SIP participant messages carry it.
struct CONNECT_SIP_DATA {
    uint8_t lineIx;             // counted from 0
    char sipPhoneNumber[20];    // at most 19 characters and a NUL
    char callId[30];            // at most 29 characters and a NUL
};

// Full size is 2 + 20 + 1 + 30 + 22 + 341 = 416 bytes, whatever the two counts say.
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
    // Holds newBridgeId in place: these bytes start at 100, and 100 + 1414 = 1514.
    uint8_t reserved2[1414];
    uint16_t newBridgeId;
};

// Add a SIP participant to a conference (g1/15) or remove one (g1/16).
struct AddRemSipConfUserMsg {
    WEXLCHeader header;
    uint16_t confId;
    char confName[CONF_NAME_LEN];
    uint8_t lineIx;
    char phoneNumber[20];
    char callId[64];
};

// Bridge-to-bridge operations (g1/8, 9, 10).
struct Bridge2BridgeMsg {
    WEXLCHeader header;
    uint8_t reserved1[2];
    uint16_t initiatorBridgeId;
    // Follows initiatorBridgeId, which ends at 12, and brings the first name to 12 + 69 = 81.
    uint8_t reserved2[69];
    char initiatorConfName[CONF_NAME_LEN];
    char recipientConfName[CONF_NAME_LEN];
    uint16_t recipientBridgeId;
};

// Takes 71 bytes, like resourceDataForConf, with the id at 0 and the address at 67 in both. The 64
// bytes of name here are split there into texts of 20, 20 and 24 bytes, so the two are not
// interchangeable.
struct CreateConfMember {
    uint16_t uniqueId;
    uint8_t reserved;
    char name[64];
    uint32_t resourceIp;  // network order
};

// Member i starts at 101 + i * 71, so three members end at byte 314 and all fifteen at 1166.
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

// The resource record starts at 32 and takes 71 bytes, which puts sessionParam at 103; resizing
// resourceDataForConf would move it.
struct AddRemConfUserMsgVer1Sub0 {
    WEXLCHeader header;
    uint16_t bridgeUniqueId;
    char confName[CONF_NAME_LEN];
    uint16_t initiatorUniqueId;  // printed as stored
    resourceDataForConf resourceData;
    SessionParam sessionParam;
};
#pragma pack(pop)

// Message offsets count from the first header byte, while those of nested records count from the
// record's own start.
static_assert(sizeof(CONNECT_SIP_DATA) == 51, "wire size");
static_assert(offsetof(CONNECT_SIP_DATA, callId) == 21, "wire offset");
static_assert(offsetof(MoveConfMsg, confName) == 79, "wire offset");
static_assert(offsetof(MoveConfMsg, membersNum) == 99, "wire offset");
static_assert(offsetof(MoveConfMsg, newBridgeId) == 1514, "wire offset");
static_assert(offsetof(AddRemSipConfUserMsg, lineIx) == 30, "wire offset");
static_assert(offsetof(AddRemSipConfUserMsg, phoneNumber) == 31, "wire offset");
static_assert(offsetof(AddRemSipConfUserMsg, callId) == 51, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, initiatorBridgeId) == 10, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, initiatorConfName) == 81, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, recipientConfName) == 101, "wire offset");
static_assert(offsetof(Bridge2BridgeMsg, recipientBridgeId) == 121, "wire offset");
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
