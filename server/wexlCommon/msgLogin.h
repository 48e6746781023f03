#pragma once
// Login and server-mode messages (groups 12 and 18). Integers are big-endian,
// IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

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
