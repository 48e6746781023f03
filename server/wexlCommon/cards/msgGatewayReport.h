#pragma once
// What the gateway units report: target configuration, versions and bandwidth.
// Integers are big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "msgActiveSysInfo.h"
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
// The check terminates every text of the fixed part (its last byte).
struct TCP_TARGET_CONFIG_MSG {
    WEXLCHeader header;
    uint16_t cardId;           // big-endian
    char psap_name[20];        // with locationRest, the card's location record (CardTerrLocationData)
    uint8_t locationRest[24];  // county, region, state and organization ids, 16 location bytes
    char cardTexts[3][24];
    char regionProxyName[24];
    char swVersion[20];           // the card's software release
    uint32_t paramsInstallTime;   // big-endian
    uint8_t textPairs[208];       // four pairs of a 20- and a 32-byte text
    uint16_t paramsVersionId;     // big-endian: the system-parameters version the card runs
    uint32_t releaseInstallTime;  // big-endian
    uint8_t reserved1;
    char otherText[20];
    uint8_t locationChangeValue[4];  // passed on unchanged in the location-change message
    uint16_t audioKeyId;             // big-endian: the audio-encryption key installed on the card
    char wsUserName[16];             // the user logged in at a workstation card
    uint8_t connectionState;
    uint16_t connectionsNum;  // big-endian
    uint8_t reserved2[4];
    uint8_t sessionParams[6];  // the card's DefaultSessionParam
    uint8_t connectionFlag444;
    uint8_t connectionFlag445;
    uint16_t msgVersion;     // big-endian: the message version the card speaks
    uint16_t msgSubVersion;  // big-endian
    uint8_t cardType;
    uint8_t radioBsiMask;    // BSI exposure, one bit per radio resource
    uint8_t workStationBsi;  // BSI exposure of the workstation resources
    uint8_t connectionFlag453;
    uint8_t reserved3[4];
    uint32_t netMask;  // network order
    uint8_t flags;     // bit 0: a report without resources is allowed
    uint8_t reserved4;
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

// The head shared by the GU versions report request and its replies (g11/21).
struct GUReportRequest {
    int8_t result;                 // replies: 0, or the refusal of the filter
    uint32_t msgSecNum;
    TerritorialResData filter;     // big-endian ids as received
};

// The release, system-parameters and audio-key part of a report record.
struct ReleaseVersAndAudioEncKeyInfo {
    char SwName[20];
    uint32_t SwDate;          // big-endian seconds
    int8_t SwErr;
    uint16_t SysParamsVerId;  // big-endian
    uint32_t SysParamsDate;   // big-endian seconds
    int8_t SysParamsErr;
    uint16_t audioKeyID;      // big-endian
    uint8_t encrypFlag;
    uint8_t reserved[4];
    int8_t audioErr;
};

// One card of the short report; every longer record starts with it.
struct GUShortReportCard {
    uint16_t cardID;          // big-endian
    uint8_t cardIP[4];        // the INET_ATON number, least significant byte first
    char psapName[44];        // at most 19 characters are written
    ReleaseVersAndAudioEncKeyInfo release;
    uint8_t hasResType2;
    uint8_t cardConnected;
    uint8_t reserved[6];
};

// GUReportMsg's record: adds the dispatch-application release.
struct GUReportCard {
    GUShortReportCard base;
    char DaSwName[20];
    uint32_t DaSwDate;        // big-endian seconds
    int8_t DaSwErr;
};

// GUReportMsg_Ver4Sub0's record: adds names and speed dial.
struct GUReportCardVer4Sub0 {
    GUReportCard base;
    char SysParamsName[20];
    char cardName[20];
    uint32_t speedDialDate;   // big-endian seconds
    uint16_t speedDialVerId;  // big-endian
    uint8_t reserved[6];
};

// GUReportMsg_Ver4Sub2's record: adds the configuration and language-pack files.
struct GUReportCardVer4Sub2 {
    GUReportCard base;
    char SysParamsName[20];
    char cardName[20];
    uint32_t speedDialDate;
    uint16_t speedDialVerId;
    uint8_t reserved1[20];
    uint16_t configFileId;     // big-endian
    uint8_t configFileVersion;
    uint32_t configFileDate;   // big-endian seconds
    uint8_t reserved2[5];
    sShortOneConfigFileInfo languagePackInfo;
    uint8_t reserved3[40];
};

constexpr unsigned int MAX_GU_SHORT_REPORT_CARDS = 40;
constexpr unsigned int MAX_GU_REPORT_CARDS = 40;
constexpr unsigned int MAX_GU_REPORT_VER4SUB0_CARDS = 27;
constexpr unsigned int MAX_GU_REPORT_VER4SUB2_CARDS = 16;

struct GUShortReportMsg {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;    // big-endian: records in this message
    uint16_t actualNum;  // big-endian: records of the whole report
    GUShortReportCard cards[MAX_GU_SHORT_REPORT_CARDS];
};
struct GUReportMsg {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
    GUReportCard cards[MAX_GU_REPORT_CARDS];
};
struct GUReportMsg_Ver4Sub0 {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
    GUReportCardVer4Sub0 cards[MAX_GU_REPORT_VER4SUB0_CARDS];
};
struct GUReportMsg_Ver4Sub2 {
    WEXLCHeader header;
    GUReportRequest request;
    uint16_t sentNum;
    uint16_t actualNum;
    GUReportCardVer4Sub2 cards[MAX_GU_REPORT_VER4SUB2_CARDS];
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
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, cardId) == 8, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, psap_name) == 10, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, locationRest) == 30, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, cardTexts) == 54, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, regionProxyName) == 126, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, swVersion) == 150, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, paramsInstallTime) == 170, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, textPairs) == 174, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, paramsVersionId) == 382, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, releaseInstallTime) == 384, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, otherText) == 389, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, locationChangeValue) == 409, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, audioKeyId) == 413, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, wsUserName) == 415, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, connectionState) == 431, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, connectionsNum) == 432, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, sessionParams) == 438, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, connectionFlag444) == 444, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, connectionFlag445) == 445, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, msgVersion) == 446, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, msgSubVersion) == 448, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, cardType) == 450, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, radioBsiMask) == 451, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, workStationBsi) == 452, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, connectionFlag453) == 453, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, netMask) == 458, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, flags) == 462, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, activeResourceNum) == 464, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources) == 465, "wire offset");
static_assert(sizeof(TCP_TARGET_CONFIG_MSG) == 465 + 58 * MAX_RESOURCE_ON_BOARD, "wire size");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources[0].name) + 19 == 486, "wire offset");
static_assert(offsetof(TCP_TARGET_CONFIG_MSG, resources[0].extraText) + 19 == 518, "wire offset");
static_assert(offsetof(TCPSWOnlyDispConfigMsg, cardId) == 14, "wire offset");
static_assert(offsetof(TCPSWOnlyDispConfigMsg, psap_name) == 58, "wire offset");
static_assert(offsetof(GUShortReportMsg, request.result) == 8, "wire offset");
static_assert(offsetof(GUShortReportMsg, request.msgSecNum) == 9, "wire offset");
static_assert(offsetof(GUShortReportMsg, request.filter) == 13, "wire offset");
static_assert(offsetof(GUShortReportMsg, sentNum) == 21, "wire offset");
static_assert(offsetof(GUShortReportMsg, actualNum) == 23, "wire offset");
static_assert(offsetof(GUShortReportMsg, cards) == 25, "wire offset");
static_assert(sizeof(ReleaseVersAndAudioEncKeyInfo) == 40, "wire size");
static_assert(offsetof(ReleaseVersAndAudioEncKeyInfo, SwErr) == 24, "wire offset");
static_assert(offsetof(ReleaseVersAndAudioEncKeyInfo, SysParamsErr) == 31, "wire offset");
static_assert(offsetof(GUShortReportCard, cardIP) == 2, "wire offset");
static_assert(offsetof(GUShortReportCard, psapName) == 6, "wire offset");
static_assert(offsetof(GUShortReportCard, release) == 50, "wire offset");
static_assert(offsetof(GUShortReportCard, release.SwDate) == 70, "wire offset");
static_assert(offsetof(GUShortReportCard, release.SysParamsVerId) == 75, "wire offset");
static_assert(offsetof(GUShortReportCard, release.SysParamsDate) == 77, "wire offset");
static_assert(offsetof(GUShortReportCard, release.audioKeyID) == 82, "wire offset");
static_assert(offsetof(GUShortReportCard, release.encrypFlag) == 84, "wire offset");
static_assert(offsetof(GUShortReportCard, release.audioErr) == 89, "wire offset");
static_assert(offsetof(GUShortReportCard, hasResType2) == 90, "wire offset");
static_assert(offsetof(GUShortReportCard, cardConnected) == 91, "wire offset");
static_assert(sizeof(GUShortReportCard) == 98, "wire size");
static_assert(offsetof(GUReportCard, DaSwName) == 98, "wire offset");
static_assert(offsetof(GUReportCard, DaSwDate) == 118, "wire offset");
static_assert(offsetof(GUReportCard, DaSwErr) == 122, "wire offset");
static_assert(sizeof(GUReportCard) == 123, "wire size");
static_assert(offsetof(GUReportCardVer4Sub0, SysParamsName) == 123, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub0, cardName) == 143, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub0, speedDialDate) == 163, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub0, speedDialVerId) == 167, "wire offset");
static_assert(sizeof(GUReportCardVer4Sub0) == 175, "wire size");
static_assert(offsetof(GUReportCardVer4Sub2, speedDialVerId) == 167, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub2, configFileId) == 189, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub2, configFileVersion) == 191, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub2, configFileDate) == 192, "wire offset");
static_assert(offsetof(GUReportCardVer4Sub2, languagePackInfo) == 201, "wire offset");
static_assert(sizeof(GUReportCardVer4Sub2) == 251, "wire size");
static_assert(sizeof(GUShortReportMsg) == 3945, "wire size");
static_assert(sizeof(GUReportMsg) == 4945, "wire size");
static_assert(sizeof(GUReportMsg_Ver4Sub0) == 4750, "wire size");
static_assert(sizeof(GUReportMsg_Ver4Sub2) == 4041, "wire size");
static_assert(sizeof(GUReportMsg) <= MAX_MSG_LEN, "fits a message");
static_assert(offsetof(BandwidthUsageReport, out_avg_per_sec) == 18, "wire offset");
static_assert(sizeof(BandwidthUsageReport) == 34, "wire size");
