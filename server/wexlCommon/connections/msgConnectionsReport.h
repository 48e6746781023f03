#pragma once
// A gateway's connection report, second variant (g11/9): the workstation's
// part, then up to 60 connection records. Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr unsigned int MAX_REPORTED_CONNECTIONS = 60;

#pragma pack(push, 1)
// One reported connection.
struct ReportedConnectionVer2 {
    uint16_t ownResId;
    uint8_t ownLogicalIndex;
    uint16_t peerResId;
    uint8_t peerLogicalIndex;
    uint8_t conType;
    uint32_t startTime;
    char userName[16];  // last byte terminated by the check
    uint8_t byte27;
    uint8_t firstSide;
    uint8_t secondSide;
    uint8_t multicastConType;
    uint32_t firstValue;
    uint16_t value16;
    uint8_t byte37;
    uint32_t secondValue;
    uint8_t reserved[16];
};

// The report; only the records the received length holds are present.
struct TargetConnectionsReportVer2Sub0 {
    WEXLCHeader header;
    uint8_t wsFlag;
    uint16_t wsResId;
    uint8_t activeCallMode;
    uint8_t wsPart[627];  // conference report, session and PSTN parts
    uint16_t connectionsNum;
    ReportedConnectionVer2 connections[MAX_REPORTED_CONNECTIONS];
};
#pragma pack(pop)

static_assert(sizeof(ReportedConnectionVer2) == 58, "wire size");
static_assert(offsetof(ReportedConnectionVer2, peerResId) == 3, "wire offset");
static_assert(offsetof(ReportedConnectionVer2, value16) == 35, "wire offset");
static_assert(offsetof(TargetConnectionsReportVer2Sub0, wsResId) == 9, "wire offset");
static_assert(offsetof(TargetConnectionsReportVer2Sub0, connectionsNum) == 639, "wire offset");
static_assert(offsetof(TargetConnectionsReportVer2Sub0, connections) == 641, "wire offset");
