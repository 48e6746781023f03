/*
 * Lays out one parameter version as two packed records that serve as both stored form and wire
 * form, so values stay in wire byte order in memory and are converted at the point of use. The
 * core record holds timers, session and QoS settings and the site tables; the extension adds
 * ports, timeouts, the version's descriptive texts and the DNS names of the sites. Both size their
 * regional tables by the same constant, and moving any field changes the shared state as well as
 * the messages.
 */
#pragma once
// The system parameters of one version as they are held in the shared state and
// copied byte for byte into messages: the core record and its version-4
// extension. Integers are big-endian, IPv4 addresses in network byte order, site
// locations little-endian floats; reserved bytes are zero.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The nine SIP timer intervals of a version, big-endian.
struct SipTimerInfo {
    // Convert each interval before doing arithmetic on it; on a little-endian host a stored 500
    // (0x000001F4) would otherwise read as 4093706240.
    uint32_t first_retransmit_intrv;
    uint32_t max_retransmit_intrv;
    uint32_t resp_tm_intrv;
    uint32_t resp_tm_after_prov_resp_intrv;
    uint32_t resp_tm_after_ring_resp_intrv;
    uint32_t live_after_intrv_invite;
    uint32_t live_after_completed_intrv;
    uint32_t max_live_intrv;
    uint32_t live_after_confirmed_intrv;
};

struct SessionParam {
    uint8_t sessionFormat;
    uint8_t frameDuration;
};

// Session parameters of session types 1, 2 and 3.
struct DefaultSessionParam {
    // Only types 1 to 3 are together. Type 4 stands alone in SystemParameters and type 5 in the
    // extension, so a lookup by type number needs a case for each place and cannot index onward
    // from here.
    SessionParam intercomCall;
    SessionParam radioCall;
    SessionParam conferenceCall;
};

struct sQOS_param {
    uint8_t audioTOS;
    uint8_t cmdTOS;
};

struct RegionalSiteParams {
    uint16_t regionId;  // big-endian site id
    char sipProxy[24];
    uint8_t reserved1[32];
    // The two floats are the exception to the big-endian rule: a little-endian host uses them as
    // they are, and swapping them along with the integers would corrupt the location.
    float latitude;     // little-endian
    float longitude;    // little-endian
    uint8_t reserved2[8];
    char name[20];
    uint8_t reserved3[4];
};

// A system site together with the server site of the same rank.
struct MainSecondarySiteParams {
    RegionalSiteParams site;
    uint8_t activestatus;
    // Zero means the site was never active, so test for it before showing the value as a time,
    // which would give 1 January 1970.
    uint32_t switchTime;  // big-endian Unix seconds, 0 when never active
    uint32_t omcIp;       // network byte order
    uint32_t sntpIp;      // network byte order
};

// Sizes the site table and the DNS table together. One more site would add 98 bytes to the core
// record and 36 to the extension, changing the wire format of both.
constexpr unsigned int MAX_REGIONAL_SITES = 20;

struct WEXLSitesParameters {
    MainSecondarySiteParams mainSite;
    MainSecondarySiteParams secondarySite;
    // Convert before using it as a loop bound: a stored 3 reads as 768 on a little-endian host
    // without conversion, far beyond the 20 slots.
    uint16_t regionsNum;  // big-endian, 0..20
    // The SNTP flag is the mask 0x80; test that bit instead of comparing the whole byte.
    uint8_t flags;        // bit 7: SNTP flag
    uint8_t reserved[3];
    RegionalSiteParams regionalSites[MAX_REGIONAL_SITES];
};

struct SystemParameters {
    uint16_t versionId;     // big-endian
    uint32_t creationTime;  // big-endian Unix seconds
    SipTimerInfo sipTimerInfo;
    DefaultSessionParam defaultSessionParam;
    uint8_t reserved[6];
    SessionParam sessionType4;
    sQOS_param qosParam;
    // Ends the core record at 58 + 2188 = 2246. The details message puts the record at 10, so its
    // extension begins at 2256.
    WEXLSitesParameters sitesParameters;
};

// A DNS name as carried by the extension: at most 31 characters, then 4 reserved bytes.
struct DnsNameEntry {
    // The 32nd byte is for the NUL, so a longer name has to be cut to 31 characters when it is
    // stored.
    char dnsName[32];
    uint8_t reserved[4];
};

struct SystemParamsExtention_Ver4Sub0 {
    uint8_t reserved1[226];
    uint16_t talkExtendTime;
    uint8_t tsgRetryConstant;
    uint8_t tsgLimitedPatienceSec;
    uint8_t reserved2[4];
    uint16_t audioPort;
    uint16_t dataPort;
    uint8_t reserved3;
    // Tells a record whose version row has been reached from one still zeroed, which the zero
    // values of other fields cannot show.
    uint8_t versionRowRead;  // 1 once a fill has reached the version row
    uint8_t disconSwOnlyNoAnswerTimeout;
    uint8_t disconGuNoAnswerPing;
    uint16_t disconGuNoAnswerPingTimeout;
    uint8_t reserved4[12];
    SessionParam sessionType5;
    uint16_t bsiRtcpKeepaliveInterval;
    uint16_t bsiRtcpKeepaliveTimeout;
    uint8_t rtpDtmfPayloadTypeFlag;
    uint8_t rtpDtmfPayloadType;
    char versionName[20];
    uint8_t versionType;
    char userName[16];
    // The creation time also stands in the core record at offset 2; code that changes one has to
    // keep the other in step.
    uint32_t creationTime;  // big-endian Unix seconds
    char versionDescription[128];
    uint8_t dnsEnabled;
    uint32_t dnsServerIp1;  // network byte order
    uint32_t dnsServerIp2;  // network byte order
    // Server sites come before system sites here, and the regional names follow from 586. Each
    // entry is 36 bytes, giving the offsets 442, 478, 514 and 550.
    DnsNameEntry firstServerSiteDns;
    DnsNameEntry secondServerSiteDns;
    DnsNameEntry mainSystemSiteDns;
    DnsNameEntry secondarySystemSiteDns;
    DnsNameEntry regionalSiteDns[MAX_REGIONAL_SITES];
};
#pragma pack(pop)

static_assert(sizeof(SipTimerInfo) == 36, "wire size");
static_assert(sizeof(DefaultSessionParam) == 6, "wire size");
static_assert(sizeof(RegionalSiteParams) == 98, "wire size");
static_assert(offsetof(RegionalSiteParams, latitude) == 58, "wire offset");
static_assert(offsetof(RegionalSiteParams, name) == 74, "wire offset");
static_assert(sizeof(MainSecondarySiteParams) == 111, "wire size");
// The 98-byte site record, the status byte and the 4-byte switch time put omcIp at 103. Through
// both site entries this offset carries into the checks at 161 and 272.
static_assert(offsetof(MainSecondarySiteParams, omcIp) == 103, "wire offset");
static_assert(sizeof(WEXLSitesParameters) == 2188, "wire size");
static_assert(offsetof(WEXLSitesParameters, regionsNum) == 222, "wire offset");
static_assert(offsetof(WEXLSitesParameters, regionalSites) == 228, "wire offset");

static_assert(sizeof(SystemParameters) == 2246, "wire size");
static_assert(offsetof(SystemParameters, sipTimerInfo) == 6, "wire offset");
static_assert(offsetof(SystemParameters, defaultSessionParam) == 42, "wire offset");
static_assert(offsetof(SystemParameters, sessionType4) == 54, "wire offset");
static_assert(offsetof(SystemParameters, qosParam) == 56, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters) == 58, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.mainSite.activestatus) == 156, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.mainSite.omcIp) == 161, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.secondarySite.activestatus) == 267, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.secondarySite.omcIp) == 272, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.regionsNum) == 280, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.flags) == 282, "wire offset");
static_assert(offsetof(SystemParameters, sitesParameters.regionalSites) == 286, "wire offset");

// Closes the sum: the regional names start at 586 and take 20 x 36 = 720 bytes, which gives 1306.
static_assert(sizeof(SystemParamsExtention_Ver4Sub0) == 1306, "wire size");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, talkExtendTime) == 226, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, audioPort) == 234, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, versionRowRead) == 239, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, disconGuNoAnswerPingTimeout) == 242, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, sessionType5) == 256, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, bsiRtcpKeepaliveInterval) == 258, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, rtpDtmfPayloadType) == 263, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, versionName) == 264, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, versionType) == 284, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, userName) == 285, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, creationTime) == 301, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, versionDescription) == 305, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, dnsEnabled) == 433, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, dnsServerIp1) == 434, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, firstServerSiteDns) == 442, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, mainSystemSiteDns) == 514, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, regionalSiteDns) == 586, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, tsgRetryConstant) == 228, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, dataPort) == 236, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, disconSwOnlyNoAnswerTimeout) == 240, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, dnsServerIp2) == 438, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, secondServerSiteDns) == 478, "wire offset");
static_assert(offsetof(SystemParamsExtention_Ver4Sub0, secondarySystemSiteDns) == 550, "wire offset");
static_assert(sizeof(DnsNameEntry) == 36, "wire size");
