#pragma once
// Connection commands and reports of the radio intercom (group 0), the PSTN
// connection status and free-format messages between applications. Integers
// are big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

#pragma pack(push, 1)
// Disconnect report, newer layout (93 bytes).
struct DisconTargetOMCReportVer1Sub0 {
    WEXLCHeader header;
    uint16_t sourceId;
    uint16_t destinationId;
    uint8_t reserved1[33];
    char userName[16];
    uint8_t reserved2[32];
};

// Connect or disconnect command, newer layout (233 bytes).
struct ConDisconOneToOneVer1Sub0 {
    WEXLCHeader header;
    uint8_t reserved1[3];
    uint16_t initiatorId;
    uint8_t reserved2[82];
    uint16_t recipientId;
    uint8_t reserved3[88];
    char userName[16];
    uint8_t reserved4[32];
};

// A PSTN call patched to a radio.
struct PstnConStat {
    uint8_t state;
    uint16_t conResUniqueId;
    uint16_t patchResUniqueId;
    char phoneCallInitiatorUserName[16];
    uint32_t phoneCallTimeStamp;  // big-endian seconds
    char pstn2RadioInitiatorUserName[16];
    uint32_t pstn2RadioCallTimeStamp;  // big-endian seconds
    uint8_t lineIx;
    char sipMemberName[20];
    char callId[64];
};

struct sFreeFormatMsgAddress {
    uint8_t appType;
    uint16_t id;
    uint8_t reserved[4];
    uint32_t ip;  // network order
    char userName[20];
};

// Free-format text between applications: addresses, command and text length.
struct FreeFormatMsg {
    WEXLCHeader header;
    sFreeFormatMsgAddress sender;
    sFreeFormatMsgAddress receiver;
    uint16_t command;
    uint16_t command2;
    uint16_t buffLength;
};
#pragma pack(pop)

static_assert(offsetof(DisconTargetOMCReportVer1Sub0, userName) == 45, "wire offset");
static_assert(sizeof(DisconTargetOMCReportVer1Sub0) == 93, "wire size");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, initiatorId) == 11, "wire offset");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, recipientId) == 95, "wire offset");
static_assert(offsetof(ConDisconOneToOneVer1Sub0, userName) == 185, "wire offset");
static_assert(sizeof(ConDisconOneToOneVer1Sub0) == 233, "wire size");
static_assert(sizeof(sFreeFormatMsgAddress) == 31, "wire size");
static_assert(offsetof(sFreeFormatMsgAddress, ip) == 7, "wire offset");
static_assert(offsetof(FreeFormatMsg, receiver) == 39, "wire offset");
static_assert(offsetof(FreeFormatMsg, command) == 70, "wire offset");
static_assert(offsetof(FreeFormatMsg, buffLength) == 74, "wire offset");
