#pragma once
// The body of the server performance reply (g7/7): 30 words. The counter words
// and the two counts are big-endian; the four figures are floats in the
// server's own byte order.
#include <cstddef>
#include <cstdint>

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
