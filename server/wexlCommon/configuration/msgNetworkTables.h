#pragma once
// Network configuration records the devices database reads and fills: a
// card's reported location, the multicast proxy table and the records built
// from it, network segments, workstation neighbours, speed-dial entries, radio
// alias databases and the proxy record of a SIP registration report.
// Integers are big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int MAX_MCAST_RADIOS_PER_PART = 44;
constexpr unsigned int MAX_MCAST_PROXIES_PER_RADIO = 10;
constexpr unsigned int MAX_MCAST_STATIC_ENTRIES = 60;
constexpr unsigned int MAX_NET_SEGMENTS_PER_PART = 64;
constexpr unsigned int MAX_WS_NEIGHBOURS = 10;
constexpr unsigned int ALIAS_REPORT_FIRST_LIST = 8;
constexpr unsigned int ALIAS_REPORT_SECOND_LIST = 4;

#pragma pack(push, 1)
// A card's location inside a gateway's target-configuration report.
struct CardTerrLocationData {
    char psap_name[20];
    uint16_t countyID;
    uint16_t regionID;
    uint16_t stateID;
    uint16_t organizationID;
    uint8_t location[16];
};

// One proxy of a radio in the set multicast proxy table message.
struct sMcastProxyEntry {
    uint16_t proxyResId;
    uint8_t reserved1[4];
    uint8_t flags;  // bit 7: logger
    uint8_t reserved2[3];
};

// One radio (and logical index) with its proxies.
struct sMcastRadioRecord {
    uint16_t resId;
    uint8_t logicalIndex;
    uint32_t mcastGroupIp;
    int16_t result;  // written by the server
    uint8_t proxyNum;
    sMcastProxyEntry proxies[MAX_MCAST_PROXIES_PER_RADIO];
};

// The set multicast proxy table message (g15/45), one part of a table.
struct sMcastProxyTableMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    uint8_t firstPart;
    uint8_t lastPart;
    uint8_t reserved2[110];
    uint16_t radioNum;
    sMcastRadioRecord radios[MAX_MCAST_RADIOS_PER_PART];
};

// One radio served by a proxy, as the proxy's card is told.
struct sMcastStaticProxyEntry {
    uint32_t mcastGroupIp;
    uint8_t loggerFlag;  // 0x80 logger
    uint8_t reserved[3];
    uint16_t resId;
    uint8_t logicalIndex;
    char resName[20];
    char psapName[20];
    char sipProxyIp[24];
    uint32_t cardIp;
};

// The configuration of one proxy (or of all proxies of a card); sent with
// length 119 + 79 x entriesNum.
struct sMcastStaticProxyConfig {
    WEXLCHeader header;
    uint16_t msgVersion;
    uint16_t msgSubVersion;
    uint16_t proxyId;
    uint8_t one;
    uint8_t flags;
    uint8_t reserved[102];
    uint8_t entriesNum;
    sMcastStaticProxyEntry entries[MAX_MCAST_STATIC_ENTRIES];
};

// One live proxy row for a dispatch client.
struct sProxyToRadioData {
    uint16_t resId;
    uint8_t logicalIndex;
    uint16_t proxyResId;
    uint32_t proxyCardIp;
    uint32_t mcastGroupIp;
    uint8_t reserved[4];
};

// One proxy of a record of the multicast proxy list.
struct sOneMcastProxyEntry {
    uint16_t proxyResId;
    uint32_t cardIp;
    uint8_t flags;  // bit 7: logger
    uint8_t reserved[3];
};

// One (resource, logical index) of the multicast proxy list (g15/46).
struct sOneMcastProxyList {
    uint16_t resId;
    uint8_t logicalIndex;
    uint32_t mcastGroupIp;
    uint8_t reserved[2];
    uint8_t proxyNum;
    sOneMcastProxyEntry proxies[MAX_MCAST_PROXIES_PER_RADIO];
};

// A network segment; the name holds at most 19 characters when read from the database.
struct sNetSegmentDefs {
    uint32_t startIp;
    uint32_t endIp;
    char name[28];
};

// The set network segment table message, one part of a table.
struct sNetworkSegmentsTableMsg {
    WEXLCHeader header;
    uint8_t reserved1[6];
    uint8_t firstPart;
    uint8_t reserved2[99];
    uint8_t segmentsNum;
    sNetSegmentDefs segments[MAX_NET_SEGMENTS_PER_PART];
};

struct sWSNeighbourEntry {
    uint16_t resId;
    uint32_t cardIp;  // filled on reading
    uint8_t reserved[4];
};

// A workstation's neighbour list.
struct sOneWSNeghboursList {
    uint16_t wsId;
    uint8_t neighboursNum;
    sWSNeighbourEntry neighbours[MAX_WS_NEIGHBOURS];
};

// One speed-dial entry; kind 5 dials the phone number in `target`, any other
// kind the resource whose big-endian id is in its first two bytes.
struct sSpeedDialingRecord {
    uint32_t speedDialNum;
    uint8_t kind;
    char target[20];
    uint8_t display[84];  // texts filled by message handling
};

// Install, modify and remove a radio alias database version.
struct WEXLOmcRadioAliasDBVersionMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    int8_t result;
    uint8_t reserved2[100];
    uint32_t lastModified;
    char verName[20];
    int8_t hexTypeFlag;
    int8_t radioType;
    uint8_t reserved3[11];
    char userName[16];
    uint8_t reserved4[4];
    char description[128];
    uint8_t reserved5[16];
};

// One resource's active alias database.
struct sRadioPhBookInfoPerResource {
    uint16_t resId;
    uint32_t fileTimeStamp;
    char name[20];
    uint8_t reserved[12];
};

// A gateway's report of the alias databases active on its resources.
struct sGuRadioAliasDbRprtMsg {
    WEXLCHeader header;
    uint8_t reserved[4];
    uint8_t firstNum;
    sRadioPhBookInfoPerResource first[ALIAS_REPORT_FIRST_LIST];
    uint8_t secondNum;
    sRadioPhBookInfoPerResource second[ALIAS_REPORT_SECOND_LIST];
};

// A global alias database download and a gateway's answer to it.
struct sGlobalAliasDBDownloadMsg {
    WEXLCHeader header;
    uint8_t reserved1[5];
    uint32_t fileTimeStamp;
    char name[77];  // not terminated by the check
    uint32_t resNum;
    uint8_t reserved2[100];
    uint16_t resId;
    int16_t result;
};

// A phone-book request for one card.
struct sPhoneBookRequest {
    WEXLCHeader header;
    uint8_t reserved[21];
    char path[256];
    char verName[100];
    uint32_t modifiedTime;
};

// One radio alias database version of the version list (g23/8).
struct RadioAliasDBVersionInfo {
    uint32_t lastModified;
    char verName[20];
    uint8_t hexTypeFlag;
    uint8_t radioType;
    uint8_t reserved1[11];
    char createdBy[16];
    uint8_t reserved2[4];
    char description[128];
    uint8_t reserved3[16];
};

// The proxy record of a SIP registration report (from byte 9 of ProxyFailReportMsg).
struct ProxyInfo {
    char proxyIp[24];
    uint16_t proxyPort;
    uint8_t proxyType;
    uint8_t error;
    char sourceUser[64];
    char destinationUser[64];
};
#pragma pack(pop)

static_assert(sizeof(CardTerrLocationData) == 44, "wire size");
static_assert(offsetof(CardTerrLocationData, organizationID) == 26, "wire offset");
static_assert(sizeof(sMcastProxyEntry) == 10, "wire size");
static_assert(sizeof(sMcastRadioRecord) == 110, "wire size");
static_assert(offsetof(sMcastRadioRecord, result) == 7, "wire offset");
static_assert(offsetof(sMcastRadioRecord, proxyNum) == 9, "wire offset");
static_assert(offsetof(sMcastProxyTableMsg, firstPart) == 12, "wire offset");
static_assert(offsetof(sMcastProxyTableMsg, radioNum) == 124, "wire offset");
static_assert(offsetof(sMcastProxyTableMsg, radios) == 126, "wire offset");
static_assert(sizeof(sMcastStaticProxyEntry) == 79, "wire size");
static_assert(offsetof(sMcastStaticProxyEntry, cardIp) == 75, "wire offset");
static_assert(offsetof(sMcastStaticProxyConfig, proxyId) == 12, "wire offset");
static_assert(offsetof(sMcastStaticProxyConfig, entriesNum) == 118, "wire offset");
static_assert(sizeof(sMcastStaticProxyConfig) == 4859, "wire size");
static_assert(sizeof(sProxyToRadioData) == 17, "wire size");
static_assert(sizeof(sOneMcastProxyList) == 110, "wire size");
static_assert(sizeof(sNetSegmentDefs) == 36, "wire size");
static_assert(offsetof(sNetworkSegmentsTableMsg, firstPart) == 14, "wire offset");
static_assert(offsetof(sNetworkSegmentsTableMsg, segments) == 115, "wire offset");
static_assert(sizeof(sOneWSNeghboursList) == 103, "wire size");
static_assert(sizeof(sSpeedDialingRecord) == 109, "wire size");
static_assert(offsetof(WEXLOmcRadioAliasDBVersionMsg, result) == 12, "wire offset");
static_assert(offsetof(WEXLOmcRadioAliasDBVersionMsg, lastModified) == 113, "wire offset");
static_assert(offsetof(WEXLOmcRadioAliasDBVersionMsg, userName) == 150, "wire offset");
static_assert(offsetof(WEXLOmcRadioAliasDBVersionMsg, description) == 170, "wire offset");
static_assert(sizeof(WEXLOmcRadioAliasDBVersionMsg) == 314, "wire size");
static_assert(sizeof(sRadioPhBookInfoPerResource) == 38, "wire size");
static_assert(offsetof(sGuRadioAliasDbRprtMsg, secondNum) == 317, "wire offset");
static_assert(sizeof(sGuRadioAliasDbRprtMsg) == 470, "wire size");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, name) == 17, "wire offset");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, resNum) == 94, "wire offset");
static_assert(offsetof(sGlobalAliasDBDownloadMsg, resId) == 198, "wire offset");
static_assert(offsetof(sPhoneBookRequest, path) == 29, "wire offset");
static_assert(offsetof(sPhoneBookRequest, verName) == 285, "wire offset");
static_assert(offsetof(sPhoneBookRequest, modifiedTime) == 385, "wire offset");
static_assert(offsetof(RadioAliasDBVersionInfo, createdBy) == 37, "wire offset");
static_assert(offsetof(RadioAliasDBVersionInfo, description) == 57, "wire offset");
static_assert(sizeof(RadioAliasDBVersionInfo) == 201, "wire size");
static_assert(sizeof(ProxyInfo) == 156, "wire size");
