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

// One PSTN call on a phone line, with its radio patch while there is one
// (messages 8/13 and 8/14). Texts are NUL-terminated within their fields.
struct PstnConStat {
    uint8_t state;                          // 1 started, other values ended
    uint16_t conResUniqueId;                // the phone resource
    uint16_t patchResUniqueId;              // the patched radio, 0xFFFF when none
    uint8_t lineIx;
    char sipMemberName[20];                 // the SIP phone number
    char callId[30];
    char phoneCallInitiatorUserName[16];    // user of the call
    uint32_t phoneCallTimeStamp;            // big-endian seconds
    char pstn2RadioInitiatorUserName[16];   // user of the patch
    uint32_t pstn2RadioCallTimeStamp;       // big-endian seconds
    uint8_t radioLogicalIndex;              // of the patched radio
    uint8_t reserved[19];
};

constexpr unsigned int PSTN_CON_STAT_MAX_RECORDS = 41;

// The active-call list: up to 41 records, sent with the length
// 4829 - (41 - count) * 116.
struct PstnConStatMsg {
    WEXLCHeader header;
    uint8_t reserved[64];
    uint8_t count;
    PstnConStat records[PSTN_CON_STAT_MAX_RECORDS];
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
static_assert(offsetof(PstnConStat, conResUniqueId) == 1, "wire offset");
static_assert(offsetof(PstnConStat, patchResUniqueId) == 3, "wire offset");
static_assert(offsetof(PstnConStat, lineIx) == 5, "wire offset");
static_assert(offsetof(PstnConStat, sipMemberName) == 6, "wire offset");
static_assert(offsetof(PstnConStat, callId) == 26, "wire offset");
static_assert(offsetof(PstnConStat, phoneCallInitiatorUserName) == 56, "wire offset");
static_assert(offsetof(PstnConStat, phoneCallTimeStamp) == 72, "wire offset");
static_assert(offsetof(PstnConStat, pstn2RadioInitiatorUserName) == 76, "wire offset");
static_assert(offsetof(PstnConStat, pstn2RadioCallTimeStamp) == 92, "wire offset");
static_assert(offsetof(PstnConStat, radioLogicalIndex) == 96, "wire offset");
static_assert(sizeof(PstnConStat) == 116, "wire size");
static_assert(offsetof(PstnConStatMsg, count) == 72, "wire offset");
static_assert(offsetof(PstnConStatMsg, records) == 73, "wire offset");
static_assert(sizeof(PstnConStatMsg) == 4829, "wire size");
static_assert(sizeof(sFreeFormatMsgAddress) == 31, "wire size");
static_assert(offsetof(sFreeFormatMsgAddress, ip) == 7, "wire offset");
static_assert(offsetof(FreeFormatMsg, receiver) == 39, "wire offset");
static_assert(offsetof(FreeFormatMsg, command) == 70, "wire offset");
static_assert(offsetof(FreeFormatMsg, buffLength) == 74, "wire offset");
