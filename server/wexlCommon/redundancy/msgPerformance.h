#pragma once
// The server performance replies (g7/7, g7/12, g7/13). The body of 7/7 is 30
// words, then the versions: the counter words and the two counts are
// big-endian; the four figures are floats in the server's own byte order.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

#pragma pack(push, 1)
// One operation's counts: failed, passed, and total milliseconds of the passed ones.
struct PerformanceCounterTriple {
    uint32_t failed;
    uint32_t passed;
    uint32_t totalMs;
};

struct FeldrundPerfomance {
    PerformanceCounterTriple connect;
    PerformanceCounterTriple disconnect;
    PerformanceCounterTriple login;
    PerformanceCounterTriple updateData;
    PerformanceCounterTriple confCreate;
    PerformanceCounterTriple confDestroy;
    PerformanceCounterTriple confAdd;
    PerformanceCounterTriple confRemove;
    uint32_t connectedOmcClients;  // written by the reply's handler
    uint32_t connectedCards;       // written by the reply's handler
    float totalCpu;                // percent, host byte order
    float totalMemory;             // percent, host byte order
    float procCpu;                 // percent, host byte order
    float procMemory;              // percent, host byte order
};
#pragma pack(pop)

static_assert(sizeof(float) == 4, "wire float");
static_assert(sizeof(PerformanceCounterTriple) == 12, "wire size");
static_assert(offsetof(FeldrundPerfomance, disconnect) == 12, "wire offset");
static_assert(offsetof(FeldrundPerfomance, login) == 24, "wire offset");
static_assert(offsetof(FeldrundPerfomance, updateData) == 36, "wire offset");
static_assert(offsetof(FeldrundPerfomance, confCreate) == 48, "wire offset");
static_assert(offsetof(FeldrundPerfomance, confDestroy) == 60, "wire offset");
static_assert(offsetof(FeldrundPerfomance, confAdd) == 72, "wire offset");
static_assert(offsetof(FeldrundPerfomance, confRemove) == 84, "wire offset");
static_assert(offsetof(FeldrundPerfomance, connectedOmcClients) == 96, "wire offset");
static_assert(offsetof(FeldrundPerfomance, connectedCards) == 100, "wire offset");
static_assert(offsetof(FeldrundPerfomance, totalCpu) == 104, "wire offset");
static_assert(offsetof(FeldrundPerfomance, totalMemory) == 108, "wire offset");
static_assert(offsetof(FeldrundPerfomance, procCpu) == 112, "wire offset");
static_assert(offsetof(FeldrundPerfomance, procMemory) == 116, "wire offset");
static_assert(sizeof(FeldrundPerfomance) == 120, "wire size");

#pragma pack(push, 1)
// The installed package version and the build text (20 bytes each).
struct VersionData {
    char version[20];
    char build[20];
};

// 7/7 reply: the performance block, then the versions.
struct ServerPerformanceMsg {
    WEXLCHeader header;
    FeldrundPerfomance performance;
    VersionData versions;
    uint8_t reserved[12];
};

// The server status block of the 7/12 reply.
struct FeldrundData {
    float totalCpu;  // host byte order
    float totalMemory;
    float procCpu;
    float procMemory;
    VersionData versions;
    uint8_t reserved[12];
    uint32_t secondsSinceStart;  // big-endian
};

// The connection and user counters of the 7/12 reply, all big-endian.
struct ConResourcesInfo {
    uint16_t totalCurrConnNum;        // 0
    uint16_t currConnNumArr[4];       // 1-4
    uint16_t totalLastDayConnNum;     // 5
    uint16_t lastDayConnNumArr[4];    // 6-9
    uint16_t lastDayDisconNumArr[4];  // 10-13
    uint16_t daUsers;                 // 14
    uint16_t remoteDaUsers;           // 15
    uint16_t acpUsers;                // 16
    uint16_t totalGUs;                // 17
    uint16_t onlineGUs;               // 18
    uint16_t reserved[32];
};

// 7/12 and 7/13 reply.
struct SystemPerformanceMsg {
    WEXLCHeader header;
    uint32_t time;  // big-endian seconds
    ConResourcesInfo connections;
    FeldrundData server;
    char received[64];
    char sent[64];
    uint8_t reserved[160];
};
#pragma pack(pop)
static_assert(sizeof(ServerPerformanceMsg) == 180, "wire size");
static_assert(offsetof(ServerPerformanceMsg, versions) == 128, "wire offset");
static_assert(sizeof(FeldrundData) == 72, "wire size");
static_assert(offsetof(FeldrundData, secondsSinceStart) == 68, "wire offset");
static_assert(sizeof(ConResourcesInfo) == 102, "wire size");
static_assert(offsetof(ConResourcesInfo, daUsers) == 28, "wire offset");
static_assert(offsetof(SystemPerformanceMsg, connections) == 12, "wire offset");
static_assert(offsetof(SystemPerformanceMsg, server) == 114, "wire offset");
static_assert(offsetof(SystemPerformanceMsg, received) == 186, "wire offset");
static_assert(offsetof(SystemPerformanceMsg, sent) == 250, "wire offset");
static_assert(sizeof(SystemPerformanceMsg) == 474, "wire size");
