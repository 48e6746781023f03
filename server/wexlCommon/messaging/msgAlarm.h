#pragma once
// Alarm messages: a gateway's or the peer server's alarm, and the alarm history
// request. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int MAX_ALARM_COMMENT_LEN = 200;
constexpr unsigned int ALARM_FIXED_LEN = 22;

#pragma pack(push, 1)
// An alarm (g11/14, g11/28, g20/2): a fixed part, then commentLen bytes of
// comment whose last byte is its NUL.
struct WEXLAlarmsMsg {
    WEXLCHeader header;
    uint16_t alarmNum;
    uint8_t failureSrc;
    uint8_t alarmLevel;
    uint32_t timeStamp;  // big-endian seconds
    uint16_t cardId;
    uint16_t resourceId;
    uint16_t commentLen;
    char comment[MAX_ALARM_COMMENT_LEN];
};

// An alarm without its header: what the alarm store takes and what the alarm
// history replies carry (214 bytes). Same fields as WEXLAlarmsMsg.
struct WEXLAlarmData {
    uint16_t alarmNum;
    uint8_t failureSrc;
    uint8_t alarmLevel;
    uint32_t timeStamp;  // big-endian seconds
    uint16_t cardId;
    uint16_t resourceId;
    uint16_t commentLen;
    char comment[MAX_ALARM_COMMENT_LEN];
};

// An alarm history request with its filters (g11/15).
struct ResourceAlarmsMsg {
    WEXLCHeader header;
    uint8_t reserved1;
    int8_t timeFilterOn;
    uint32_t fromTime;  // big-endian seconds
    uint32_t toTime;    // big-endian seconds
    int8_t levelFilterOn;
    uint8_t levelFilter;
    int8_t failureSrcFilterOn;
    uint8_t failureSrcFilter;
    int8_t territoryFilterOn;
    int8_t territoryType;   // 1 region, 2 county, 3 PSAP
    uint16_t territoryId;
    uint16_t organizationId;  // 0: any
    uint8_t deviceSelector;   // 1 resource, 2 card; other: any
    uint16_t deviceId;
    uint16_t alarmsNum;       // 0 in the answer that finds nothing
};

constexpr unsigned int MAX_ALARMS_IN_REPLY = 20;
constexpr unsigned int ALARM_REPLY_FIXED_LEN = 33;

// A reply to an alarm history request (4313 bytes when full): one page of
// the history, the number of alarms (1 to 20), then the alarms.
struct ResourceAlarmsReplyMsg {
    WEXLCHeader header;
    uint8_t reserved1[2];
    uint32_t pagesNum;   // big-endian
    uint32_t pageIndex;  // big-endian, from 0
    uint8_t reserved2[13];
    uint16_t alarmsNum;  // host order as packed; big-endian on the wire
    WEXLAlarmData alarms[MAX_ALARMS_IN_REPLY];
};
#pragma pack(pop)

static_assert(offsetof(WEXLAlarmsMsg, commentLen) == 20, "wire offset");
static_assert(offsetof(WEXLAlarmsMsg, comment) == ALARM_FIXED_LEN, "wire offset");
static_assert(sizeof(WEXLAlarmsMsg) == 222, "wire size");
static_assert(offsetof(ResourceAlarmsMsg, timeFilterOn) == 9, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, levelFilterOn) == 18, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, failureSrcFilter) == 21, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, territoryId) == 24, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, organizationId) == 26, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, deviceSelector) == 28, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, deviceId) == 29, "wire offset");
static_assert(offsetof(ResourceAlarmsMsg, alarmsNum) == 31, "wire offset");
static_assert(sizeof(ResourceAlarmsMsg) == 33, "wire size");
static_assert(sizeof(WEXLAlarmData) == 214, "wire size");
static_assert(offsetof(WEXLAlarmsMsg, alarmNum) + sizeof(WEXLAlarmData) == sizeof(WEXLAlarmsMsg), "wire layout");
static_assert(offsetof(ResourceAlarmsReplyMsg, pagesNum) == 10, "wire offset");
static_assert(offsetof(ResourceAlarmsReplyMsg, pageIndex) == 14, "wire offset");
static_assert(offsetof(ResourceAlarmsReplyMsg, alarmsNum) == 31, "wire offset");
static_assert(offsetof(ResourceAlarmsReplyMsg, alarms) == ALARM_REPLY_FIXED_LEN, "wire offset");
static_assert(sizeof(ResourceAlarmsReplyMsg) == 4313, "wire size");
