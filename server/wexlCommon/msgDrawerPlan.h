/*
 * Lays drawer-plan lists, plan ids and plan properties over raw message bytes, so the structs are
 * packed and their field order is the wire format. Each message starts with the WEXLCHeader; the
 * list and property messages then carry a count just ahead of a fixed-capacity array. Plan
 * properties exist in two layouts that differ in the padding before the name and in the connection
 * record. The assertions at the end stop the build when an edit moves a checked field or outgrows
 * MAX_MSG_LEN.
 */
#pragma once
// Drawer-plan messages (group 19). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

#pragma pack(push, 1)
struct DrawerPlanConnectionProp {
    int8_t connectionType;
    uint16_t srcId;
    uint16_t destId;
};

struct DrawerPlanConnectionPropVer2Sub0 {
    int8_t connectionType;
    uint16_t srcId;
    uint8_t srcLogicalIndex;
    uint16_t destId;
    uint8_t destLogicalIndex;
};

struct DrawerPlanListEntry {
    uint32_t drawerPlanId;
    char drawerPlanName[20];
    char comments[100];
    uint32_t activateTime;
    char activator[16];
    uint32_t modifiedTime;
    char modifier[16];
};

constexpr unsigned int MAX_DRAWER_PLAN_LIST = 30;
// 960 records of 5 bytes after 159 fixed bytes make 4959; 670 records of 7 after 275 make 4965. A
// higher limit must still pass the size assertions below.
constexpr unsigned int MAX_DRAWER_PLAN_CONNECTIONS = 960;
constexpr unsigned int MAX_DRAWER_PLAN_CONNECTIONS_VER2 = 670;

struct WEXLGetDrawerPlanListExtMsg {
    WEXLCHeader header;
    uint32_t drawerPlanNum;
    DrawerPlanListEntry plans[MAX_DRAWER_PLAN_LIST];
};

struct WEXLDrawerPlanIdMsgVer2Sub0 {
    WEXLCHeader header;
    uint32_t planId;
};

struct WEXLDrawerPlanPropExtMsg {
    WEXLCHeader header;
    uint32_t planId;
    uint8_t reserved1;
    char planName[20];
    uint32_t modifyTime;  // big-endian seconds
    char modifyUser[16];
    uint8_t reserved2[102];
    uint32_t connectionsNum;
    DrawerPlanConnectionProp connections[MAX_DRAWER_PLAN_CONNECTIONS];
};

struct WEXLDrawerPlanPropExtMsgVer2Sub0 {
    WEXLCHeader header;
    uint32_t planId;
    // These 117 bytes stand where the other layout has 1, so planName to connectionsNum all sit
    // 116 bytes later.
    uint8_t reserved1[117];
    char planName[20];
    uint32_t modifyTime;  // big-endian seconds
    char modifyUser[16];
    uint8_t reserved2[102];
    uint32_t connectionsNum;
    DrawerPlanConnectionPropVer2Sub0 connections[MAX_DRAWER_PLAN_CONNECTIONS_VER2];
};
#pragma pack(pop)

static_assert(sizeof(DrawerPlanConnectionProp) == 5, "wire size");
static_assert(sizeof(DrawerPlanConnectionPropVer2Sub0) == 7, "wire size");
static_assert(sizeof(WEXLGetDrawerPlanListExtMsg) <= MAX_MSG_LEN, "fits a message");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, planName) == 13, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, modifyTime) == 33, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, modifyUser) == 37, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, connectionsNum) == 155, "wire offset");
static_assert(sizeof(WEXLDrawerPlanPropExtMsg) <= MAX_MSG_LEN, "fits a message");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, planName) == 129, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, modifyTime) == 149, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, modifyUser) == 153, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, connectionsNum) == 271, "wire offset");
static_assert(sizeof(WEXLDrawerPlanPropExtMsgVer2Sub0) <= MAX_MSG_LEN, "fits a message");
