#pragma once
// Login and server-mode messages (groups 12 and 18), the chat-dispatcher
// record (group 30) and a software-only position's login configuration.
// Integers are big-endian, IPv4 addresses in network byte order unless a field
// says otherwise.
#include <cstddef>
#include <cstdint>

#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

constexpr unsigned int USER_NAME_LEN = 16;
constexpr unsigned int USER_PASSWORD_LEN = 16;

#pragma pack(push, 1)
// A user's login (g12/0).
struct UserLoginMsg {
    WEXLCHeader header;
    char userName[USER_NAME_LEN];
    char password[USER_PASSWORD_LEN];  // never logged or dumped
    uint8_t reserved1[32];
    char loginInfo[17];
    uint8_t reserved2[42];
};

// The dispatch application's login of message version 2.
struct sUserLoginMsg_Ver2Sub0 {
    UserLoginMsg login;
    uint8_t reserved[5];
    uint32_t dispatcherIp;  // network order
    uint8_t reserved3[45];
    uint16_t consoleCardId;  // big-endian; the gateway card the client logs in through, 0 when none
    uint8_t reserved4[5];
    uint8_t daysToPasswordExpiry;  // written by the login check
};

// Site-mode query and answer between clients, the peer server and this server.
struct WEXLOMCSiteModeMsg {
    WEXLCHeader header;
    uint32_t serverIp;    // network order
    uint8_t siteType;     // 1 primary, 2 secondary
    uint8_t siteMode;     // 1 active, 0 standby
    uint8_t reserved;
    uint32_t switchTime;  // big-endian seconds
    int8_t result;
};

// The other server's mode as its site-mode reply carries it at bytes 8 to 18.
struct WEXLOMCMode {
    uint32_t serverIp;        // network order
    uint8_t siteType;         // 1 primary, 2 secondary
    uint8_t siteMode;         // 1 active, 0 standby
    uint8_t reserved;
    uint32_t lastSwitchTime;  // big-endian seconds
};
#pragma pack(pop)

static_assert(offsetof(UserLoginMsg, userName) == 8, "wire offset");
static_assert(offsetof(UserLoginMsg, password) == 24, "wire offset");
static_assert(offsetof(UserLoginMsg, loginInfo) + sizeof(UserLoginMsg::loginInfo) - 1 == 88, "wire offset");
static_assert(sizeof(UserLoginMsg) == 131, "wire size");
static_assert(offsetof(sUserLoginMsg_Ver2Sub0, dispatcherIp) == 136, "wire offset");
static_assert(offsetof(sUserLoginMsg_Ver2Sub0, consoleCardId) == 185, "wire offset");
static_assert(offsetof(sUserLoginMsg_Ver2Sub0, daysToPasswordExpiry) == 192, "wire offset");
static_assert(offsetof(WEXLOMCSiteModeMsg, siteMode) == 13, "wire offset");
static_assert(offsetof(WEXLOMCSiteModeMsg, switchTime) == 15, "wire offset");
static_assert(offsetof(WEXLOMCSiteModeMsg, result) == 19, "wire offset");
static_assert(sizeof(WEXLOMCSiteModeMsg) == 20, "wire size");
static_assert(sizeof(WEXLOMCMode) == 11, "wire size");
static_assert(offsetof(WEXLOMCMode, lastSwitchTime) == 7, "wire offset");
// Length of the answer to a site-mode request; its WEXLOMCMode starts at byte 8.
constexpr unsigned int OMC_SITE_MODE_REPLY_LEN = 56;

// --- connected users, chat dispatchers, software-only position profile ---

constexpr unsigned int CONNECTED_USERS_PER_MSG = 50;
constexpr unsigned int MAX_USER_GROUPS_ON_POSITION = 20;

#pragma pack(push, 1)
// One registered client of the connected-users answer.
struct ConnectedUserEntry {
    uint8_t address[4];  // the dotted address's 32-bit number, least significant byte first
    uint8_t appType;
    char userName[USER_NAME_LEN];
    uint32_t startTime;  // big-endian seconds
    uint16_t resourceId; // big-endian, 0 when none
    uint8_t reserved[62];
};

// The connected-users answer (g12/5 first, g12/6 further), sent cut to its count of entries.
struct ConnectedUsersMsg {
    WEXLCHeader header;
    uint8_t count;
    ConnectedUserEntry entries[CONNECTED_USERS_PER_MSG];
};

// One chat dispatcher (a remote or software-only dispatcher), sent in group 30.
struct CHAT_DISPATCHER_DETAILS {
    uint32_t address;  // network order; 0 when none
    uint8_t present;   // 1 present, 0 gone
    char userName[USER_NAME_LEN];
    uint8_t reserved[128];
};

// The configuration a software-only dispatch position receives at login.
struct sSWOnlyDispatchModifyParameters {
    uint16_t dbVersion;
    uint16_t dbRevision;
    uint32_t dbLastModified;  // big-endian seconds
    uint16_t positionId;
    char positionName[20];
    char psapName[20];
    uint16_t countyId;
    uint16_t regionId;
    uint16_t stateId;
    uint16_t orgId;
    double latitude;   // host byte order
    double longitude;  // host byte order
    uint32_t groupCount;
    uint32_t groupIds[MAX_USER_GROUPS_ON_POSITION];
    SystemParameters systemParameters;
    SystemParamsExtention_Ver4Sub0 systemParamsExtension;
    uint16_t wanJitter;
    uint8_t wsBsi;
    uint16_t positionIdAgain;
    char userName[20];
    uint8_t reserved1[20];
    uint8_t alwaysOne;
    uint8_t audioRecognitionMode;
    uint16_t voiceThreshold;
    uint16_t silenceMs;
    uint8_t micOnFlag;
    uint8_t alwaysZero;
    uint8_t standaloneMode;
    uint8_t connectThroughOmc;
    uint8_t connectThroughSip;
    uint16_t lanJitter;
    uint8_t userType;  // 0-based
    uint8_t pttPriority;
};
#pragma pack(pop)

static_assert(offsetof(ConnectedUserEntry, appType) == 4, "wire offset");
static_assert(offsetof(ConnectedUserEntry, startTime) == 21, "wire offset");
static_assert(offsetof(ConnectedUserEntry, resourceId) == 25, "wire offset");
static_assert(sizeof(ConnectedUserEntry) == 89, "wire size");
static_assert(offsetof(ConnectedUsersMsg, entries) == 9, "wire offset");
static_assert(sizeof(ConnectedUsersMsg) == 4459, "wire size");
static_assert(offsetof(CHAT_DISPATCHER_DETAILS, userName) == 5, "wire offset");
static_assert(sizeof(CHAT_DISPATCHER_DETAILS) == 149, "wire size");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, positionName) == 10, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, countyId) == 50, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, latitude) == 58, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, groupCount) == 74, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, systemParameters) == 158, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, systemParamsExtension) == 2404, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, wanJitter) == 3710, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, positionIdAgain) == 3713, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, userName) == 3715, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, alwaysOne) == 3755, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, voiceThreshold) == 3757, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, alwaysZero) == 3762, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, lanJitter) == 3766, "wire offset");
static_assert(offsetof(sSWOnlyDispatchModifyParameters, pttPriority) == 3769, "wire offset");
