#pragma once
// Connection-table notices that tell the ACP clients which resources changed
// state (group 3): the first layout (3/20) for older clients, the second
// (3/28) for clients of message version 2 and later; the radios that are down
// or up again at their gateways (3/26). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int CONN_TBL_MAX_ENTRIES = 26;
constexpr unsigned int CONN_TBL_VER2_MAX_ENTRIES = 407;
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

struct CONN_ENTITY_Ver2Sub0 {
    uint16_t resourceId;
    uint8_t status;
    uint8_t reserved;
    uint8_t cardByte;
    uint8_t resourceFlags;  // bit value 4: the resource has connections counted
    uint8_t details[6];
};

struct CONN_TBL_MSG_Ver2Sub0 {
    WEXLCHeader header;
    uint8_t reserved[36];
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
static_assert(sizeof(CONN_ENTITY_Ver2Sub0) == 12, "wire size");
static_assert(offsetof(CONN_TBL_MSG_Ver2Sub0, count) == 44, "wire offset");
static_assert(offsetof(CONN_TBL_MSG_Ver2Sub0, entries) == 46, "wire offset");
static_assert(sizeof(CONN_TBL_MSG_Ver2Sub0) == 4930, "wire size");
static_assert(sizeof(RadioDeviceStatusEntry) == 35, "wire size");
static_assert(offsetof(UpdateRadioDeviceStatusMsg, count) == 14, "wire offset");
static_assert(offsetof(UpdateRadioDeviceStatusMsg, entries) == 115, "wire offset");
static_assert(sizeof(UpdateRadioDeviceStatusMsg) == 4665, "wire size");
