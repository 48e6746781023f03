#pragma once
// Connection tables (group 3): the first variant (3/20) for older clients, the
// second (3/32) for clients of message version 2 and later (the resource
// status 3/28 is in msgResourceTables.h); the radios that are down
// or up again at their gateways (3/26). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int CONN_TBL_MAX_ENTRIES = 26;
constexpr unsigned int CONN_TBL_VER2_MAX_ENTRIES = 128;
constexpr unsigned int RADIO_DEVICE_STATUS_MAX_ENTRIES = 130;

#pragma pack(push, 1)
struct CONN_ENTITY {
    uint16_t resourceId;
    uint8_t status;
    uint8_t details[182];
};

struct CONN_TBL_MSG {
    WEXLCHeader header;
    uint16_t count;
    CONN_ENTITY entries[CONN_TBL_MAX_ENTRIES];
};

// One connection end of the second-variant table (3/32, 3/46, and 3/20 in the
// login stream): the first 38 bytes of a gateway's reported record.
struct CONN_ENTITY_Ver2Sub0 {
    uint16_t resId;
    uint8_t ownLogicalIndex;
    uint16_t peerResId;
    uint8_t peerLogicalIndex;
    uint8_t conType;
    uint32_t startTime;
    char userName[16];
    uint8_t isConference;
    uint8_t firstSide;
    uint8_t secondSide;
    uint8_t multicastConType;
    uint32_t firstValue;
    uint16_t value16;
    uint8_t byte37;
};

// Sent with 4874 - (128 - count) * 38 bytes.
struct CONN_TBL_MSG_Ver2Sub0 {
    WEXLCHeader header;
    uint16_t count;
    CONN_ENTITY_Ver2Sub0 entries[CONN_TBL_VER2_MAX_ENTRIES];
};

struct RadioDeviceStatusEntry {
    uint16_t resourceId;
    uint8_t status;  // the radio's connected flag: 0 down, 1 connected
    uint8_t reserved[32];
};

// Sent with its length field's length: 115 bytes and the entries in use.
struct UpdateRadioDeviceStatusMsg {
    WEXLCHeader header;
    uint16_t length;
    uint16_t msgVersion;     // the server's, as its settings hold them
    uint16_t msgSubVersion;
    uint8_t count;
    uint8_t reserved[100];
    RadioDeviceStatusEntry entries[RADIO_DEVICE_STATUS_MAX_ENTRIES];
};
#pragma pack(pop)

static_assert(sizeof(CONN_ENTITY) == 185, "wire size");
static_assert(offsetof(CONN_TBL_MSG, entries) == 10, "wire offset");
static_assert(sizeof(CONN_TBL_MSG) == 4820, "wire size");
static_assert(sizeof(CONN_ENTITY_Ver2Sub0) == 38, "wire size");
static_assert(offsetof(CONN_ENTITY_Ver2Sub0, peerResId) == 3, "wire offset");
static_assert(offsetof(CONN_ENTITY_Ver2Sub0, startTime) == 7, "wire offset");
static_assert(offsetof(CONN_ENTITY_Ver2Sub0, isConference) == 27, "wire offset");
static_assert(offsetof(CONN_ENTITY_Ver2Sub0, firstValue) == 31, "wire offset");
static_assert(offsetof(CONN_ENTITY_Ver2Sub0, value16) == 35, "wire offset");
static_assert(offsetof(CONN_TBL_MSG_Ver2Sub0, count) == 8, "wire offset");
static_assert(offsetof(CONN_TBL_MSG_Ver2Sub0, entries) == 10, "wire offset");
static_assert(sizeof(CONN_TBL_MSG_Ver2Sub0) == 4874, "wire size");
static_assert(sizeof(RadioDeviceStatusEntry) == 35, "wire size");
static_assert(offsetof(UpdateRadioDeviceStatusMsg, count) == 14, "wire offset");
static_assert(offsetof(UpdateRadioDeviceStatusMsg, entries) == 115, "wire offset");
static_assert(sizeof(UpdateRadioDeviceStatusMsg) == 4665, "wire size");
