#pragma once
// Drawer-plan messages (group 19). Integers are big-endian; texts are
// fixed-size NUL-terminated arrays.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int MAX_DRAWER_PLAN_LIST = 25;                 // plans per list record
constexpr unsigned int MAX_DRAWER_PLAN_CONNECTIONS = 900;         // slots of a first-generation record
constexpr unsigned int MAX_DRAWER_PLAN_CONNECTIONS_FILLED = 750;  // of which a record carries at most
constexpr unsigned int MAX_DRAWER_PLAN_CONNECTIONS_VER2 = 200;    // slots with logical indexes

#pragma pack(push, 1)
// One entry of the first generation: type -1 disconnect the source, 0 one-to-one, 1 conference member.
struct DrawerPlanConnectionProp {
    int8_t connectionType;
    uint16_t srcId;
    uint16_t destId;
};

// One entry with logical indexes; the bytes between the fields are not read.
struct DrawerPlanConnectionPropVer2Sub0 {
    int8_t connectionType;
    uint8_t reserved1[3];
    uint16_t srcId;
    uint8_t srcLogicalIndex;
    uint8_t reserved2[5];
    uint16_t destId;
    uint8_t destLogicalIndex;
    uint8_t reserved3[5];
};

// A plan's general properties.
struct DrawerPlanGeneralPropExt {
    char planName[20];
    uint32_t modifyTime;  // Unix seconds
    char modifyUser[16];
    char comment[80];
    uint8_t reserved[22];
};

// A plan as stored: general properties, count, entries.
struct DrawerPlanPropExt {
    DrawerPlanGeneralPropExt general;
    uint32_t connectionsNum;
    DrawerPlanConnectionProp connections[MAX_DRAWER_PLAN_CONNECTIONS];
};

struct DrawerPlanPropExtVer2Sub0 {
    DrawerPlanGeneralPropExt general;
    uint32_t connectionsNum;
    DrawerPlanConnectionPropVer2Sub0 connections[MAX_DRAWER_PLAN_CONNECTIONS_VER2];
};

// One plan of the list reply.
struct DrawerPlanListEntry {
    uint32_t drawerPlanId;
    char drawerPlanName[20];
    uint32_t activateTime;
    char activator[16];
    uint32_t modifiedTime;
    char modifier[16];
    char comments[80];
    uint8_t terrType;  // 0 none, 1 region, 2 county, 3 PSAP
    uint16_t terrId;
    uint8_t reserved[19];
};

// The list reply; bytes 12 to 127 belong to the handler (a user name).
struct WEXLGetDrawerPlanListExtMsgVer2Sub0 {
    WEXLCHeader header;
    uint32_t drawerPlanNum;
    char userName[116];
    DrawerPlanListEntry plans[MAX_DRAWER_PLAN_LIST];
};

// The territory restriction of a list request.
struct AlarmTerritoryFilter {
    uint8_t filterOn;
    uint8_t terrType;  // 1 region, 2 county, 3 PSAP
    uint16_t terrId;
    uint8_t reserved[2];
};

struct WEXLDrawerPlanIdMsgVer2Sub0 {
    WEXLCHeader header;
    uint32_t planId;
};

// Properties request and reply, and the set request, of the first generation.
struct WEXLDrawerPlanPropExtMsg {
    WEXLCHeader header;
    uint32_t planId;
    int8_t result;
    DrawerPlanPropExt plan;
};

// The same with logical indexes; bytes 13 to 128 carry a user name.
struct WEXLDrawerPlanPropExtMsgVer2Sub0 {
    WEXLCHeader header;
    uint32_t planId;
    int8_t result;
    char userName[116];
    DrawerPlanPropExtVer2Sub0 plan;
};
// Activation results: one record per disconnection or connection of the plan.
// First form: kind 0xFF for a disconnection (the resource twice) or the
// connection type, the two ids, the outcome (signed code).
struct DrawerPlanActivationResult {
    uint8_t kind;
    uint16_t srcId;
    uint16_t destId;
    int8_t error;
};

// The same with logical indexes; other bytes 0.
struct DrawerPlanActivationResultVer2Sub0 {
    uint8_t kind;
    uint8_t reserved1[2];
    uint16_t srcId;
    uint8_t srcLogicalIndex;
    uint8_t reserved2[5];
    uint16_t destId;
    uint8_t destLogicalIndex;
    uint8_t reserved3[5];
    int8_t error;
};

#pragma pack(pop)

static_assert(sizeof(DrawerPlanConnectionProp) == 5, "wire size");
static_assert(sizeof(DrawerPlanConnectionPropVer2Sub0) == 20, "wire size");
static_assert(offsetof(DrawerPlanConnectionPropVer2Sub0, srcId) == 4, "wire offset");
static_assert(offsetof(DrawerPlanConnectionPropVer2Sub0, srcLogicalIndex) == 6, "wire offset");
static_assert(offsetof(DrawerPlanConnectionPropVer2Sub0, destId) == 12, "wire offset");
static_assert(offsetof(DrawerPlanConnectionPropVer2Sub0, destLogicalIndex) == 14, "wire offset");
static_assert(sizeof(DrawerPlanGeneralPropExt) == 142, "wire size");
static_assert(offsetof(DrawerPlanGeneralPropExt, modifyTime) == 20, "wire offset");
static_assert(offsetof(DrawerPlanGeneralPropExt, modifyUser) == 24, "wire offset");
static_assert(offsetof(DrawerPlanGeneralPropExt, comment) == 40, "wire offset");
static_assert(offsetof(DrawerPlanPropExt, connectionsNum) == 142, "wire offset");
static_assert(offsetof(DrawerPlanPropExt, connections) == 146, "wire offset");
static_assert(offsetof(DrawerPlanPropExtVer2Sub0, connections) == 146, "wire offset");
static_assert(sizeof(DrawerPlanListEntry) == 166, "wire size");
static_assert(offsetof(DrawerPlanListEntry, activateTime) == 24, "wire offset");
static_assert(offsetof(DrawerPlanListEntry, activator) == 28, "wire offset");
static_assert(offsetof(DrawerPlanListEntry, modifiedTime) == 44, "wire offset");
static_assert(offsetof(DrawerPlanListEntry, modifier) == 48, "wire offset");
static_assert(offsetof(DrawerPlanListEntry, comments) == 64, "wire offset");
static_assert(offsetof(DrawerPlanListEntry, terrType) == 144, "wire offset");
static_assert(offsetof(DrawerPlanListEntry, terrId) == 145, "wire offset");
static_assert(offsetof(WEXLGetDrawerPlanListExtMsgVer2Sub0, drawerPlanNum) == 8, "wire offset");
static_assert(offsetof(WEXLGetDrawerPlanListExtMsgVer2Sub0, plans) == 128, "wire offset");
static_assert(sizeof(WEXLGetDrawerPlanListExtMsgVer2Sub0) == 4278, "wire size");
static_assert(sizeof(AlarmTerritoryFilter) == 6, "wire size");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, result) == 12, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, plan) == 13, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, plan.connectionsNum) == 155, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsg, plan.connections) == 159, "wire offset");
static_assert(sizeof(WEXLDrawerPlanPropExtMsg) == 4659, "wire size");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan) == 129, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan.connectionsNum) == 271, "wire offset");
static_assert(offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan.connections) == 275, "wire offset");
static_assert(sizeof(WEXLDrawerPlanPropExtMsgVer2Sub0) == 4275, "wire size");
static_assert(sizeof(WEXLDrawerPlanPropExtMsg) <= MAX_MSG_LEN, "fits a message");
static_assert(sizeof(WEXLGetDrawerPlanListExtMsgVer2Sub0) <= MAX_MSG_LEN, "fits a message");
static_assert(sizeof(DrawerPlanActivationResult) == 6, "wire size");
static_assert(offsetof(DrawerPlanActivationResult, destId) == 3, "wire offset");
static_assert(offsetof(DrawerPlanActivationResult, error) == 5, "wire offset");
static_assert(sizeof(DrawerPlanActivationResultVer2Sub0) == 20, "wire size");
static_assert(offsetof(DrawerPlanActivationResultVer2Sub0, srcId) == 3, "wire offset");
static_assert(offsetof(DrawerPlanActivationResultVer2Sub0, srcLogicalIndex) == 5, "wire offset");
static_assert(offsetof(DrawerPlanActivationResultVer2Sub0, destId) == 11, "wire offset");
static_assert(offsetof(DrawerPlanActivationResultVer2Sub0, destLogicalIndex) == 13, "wire offset");
static_assert(offsetof(DrawerPlanActivationResultVer2Sub0, error) == 19, "wire offset");
