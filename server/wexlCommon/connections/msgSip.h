#pragma once
// SIP messages (group 8): proxy and call status, SIP registration of GUs.
// Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int MAX_SIP_REGISTRATION_GUS = 1500;

#pragma pack(push, 1)
// SIP call status (g8/7, g8/10).
struct ProxyFailReportMsg {
    WEXLCHeader header;
    uint8_t action;
    char proxyIp[24];
    uint16_t proxyPort;
    uint8_t proxyType;
    uint8_t error;
    char sourceUser[64];
    char destinationUser[64];
};

struct GuIdResult {
    uint16_t guId;
    int8_t errorType;
};

// SIP registration request of an ACP client (source 6) and a GU's answer
// (source 0), g8/20.
struct WEXLGuSIPRegistrationMsg {
    WEXLCHeader header;
    uint8_t reserved[4];
    uint32_t gusNum;
    GuIdResult gus[MAX_SIP_REGISTRATION_GUS];
};
#pragma pack(pop)

static_assert(offsetof(ProxyFailReportMsg, proxyIp) == 9, "wire offset");
static_assert(offsetof(ProxyFailReportMsg, proxyPort) == 33, "wire offset");
static_assert(offsetof(ProxyFailReportMsg, sourceUser) == 37, "wire offset");
static_assert(offsetof(ProxyFailReportMsg, destinationUser) == 101, "wire offset");
static_assert(sizeof(ProxyFailReportMsg) == 165, "wire size");
static_assert(offsetof(WEXLGuSIPRegistrationMsg, gusNum) == 12, "wire offset");
static_assert(offsetof(WEXLGuSIPRegistrationMsg, gus) == 16, "wire offset");
static_assert(sizeof(WEXLGuSIPRegistrationMsg) <= MAX_MSG_LEN, "fits a message");
