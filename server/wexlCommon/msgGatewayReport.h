#pragma once
// What the gateway units report: target configuration, versions and bandwidth.
// Integers are big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "msgDevice.h"
#include "wexlMsgHeader.h"

#pragma pack(push, 1)
// One resource of a gateway's target configuration.
struct TargetConfigResource {
    uint8_t reserved1[2];
    char name[20];        // last byte terminated by the check
    uint8_t reserved2[12];
    char extraText[20];   // last byte terminated by the check
    uint8_t reserved3[4];
};

// A gateway's target configuration (g5/1): a fixed part, then one entry per resource.
struct TCP_TARGET_CONFIG_MSG {
    WEXLCHeader header;
    uint16_t cardId;
    char psap_name[20];
    uint8_t cardData[434];  // further card fields; the check terminates their texts
    uint8_t activeResourceNum;
    TargetConfigResource resources[MAX_RESOURCE_ON_BOARD];
};

// A software-only GU's configuration.
struct TCPSWOnlyDispConfigMsg {
    WEXLCHeader header;
    uint8_t reserved1[6];
    uint16_t cardId;
    uint8_t reserved2[42];
    char psap_name[20];
};

// The request part shared by every layout of the GU versions report (g11/21).
struct GUReportRequest {
    uint8_t reserved;
    uint32_t msgSecNum;
    uint16_t psapId;
    uint16_t countyId;
    uint16_t regionId;
    uint16_t organizationId;
};

// One card of the short versions report.
struct GUShortReportCard {
    uint16_t cardID;
    uint32_t cardIP;  // network order
    char psapName[20];
    char swName[20];
    uint32_t swDate;  // big-endian seconds
    int8_t swErr;
    int8_t audioErr;
    uint16_t audioKeyID;
    uint8_t encrypFlag;
    int8_t sysParamsErr;
    uint16_t sysParamsVerId;
    uint32_t sysParamsDate;  // big-endian seconds
};

constexpr unsigned int MAX_GU_SHORT_REPORT_CARDS = 80;

struct GUShortReportMsg {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
    GUShortReportCard cards[MAX_GU_SHORT_REPORT_CARDS];
};

// The longer layouts; only the request part is read by this layer.
struct GUReportMsg {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
};
struct GUReportMsg_Ver4Sub0 {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
};
struct GUReportMsg_Ver4Sub2 {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
};

// A gateway's bandwidth usage (g7/8).
struct BandwidthUsageReport {
    WEXLCHeader header;
    uint16_t boardId;
    uint32_t sector_netmask;
    uint32_t out_max_per_sec;
    uint32_t out_avg_per_sec;
    uint8_t reserved[12];
};
#pragma pack(pop)

static_assert(sizeof(TargetConfigResource) == 58, "wire size");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, psap_name) == 10, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, activeResourceNum) == 464, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources) == 465, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources[0].name) + 19 == 486, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources[0].extraText) + 19 == 518, "wire offset");
static_assert(offsetof(TCPSWOnlyDispConfigMsg, cardId) == 14, "wire offset");
static_assert(offsetof(TCPSWOnlyDispConfigMsg, psap_name) == 58, "wire offset");
static_assert(offsetof(GUShortReportMsg, request.msgSecNum) == 9, "wire offset");
static_assert(offsetof(GUShortReportMsg, request.psapId) == 13, "wire offset");
static_assert(offsetof(GUShortReportMsg, request.organizationId) == 19, "wire offset");
static_assert(offsetof(GUShortReportMsg, sentNum) == 21, "wire offset");
static_assert(offsetof(GUShortReportMsg, cards) == 25, "wire offset");
static_assert(sizeof(GUShortReportMsg) <= MAX_MSG_LEN, "fits a message");
static_assert(sizeof(GUReportMsg) == 25, "wire size");
static_assert(offsetof(BandwidthUsageReport, out_avg_per_sec) == 18, "wire offset");
static_assert(sizeof(BandwidthUsageReport) == 34, "wire size");
