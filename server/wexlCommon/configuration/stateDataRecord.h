#pragma once
// The geographic area of the installation, as held in the shared state and sent
// in the state-data reply. The coordinates are doubles in this host's byte order.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct StateData {
    uint16_t stateId;   // big-endian
    char stateName[20];
    double l_latitude;  // left-upper corner
    double l_longitude;
    double r_latitude;  // right-lower corner
    double r_longitude;
};
#pragma pack(pop)

static_assert(sizeof(StateData) == 54, "wire size");
static_assert(offsetof(StateData, l_latitude) == 22, "wire offset");
static_assert(offsetof(StateData, l_longitude) == 30, "wire offset");
static_assert(offsetof(StateData, r_latitude) == 38, "wire offset");
static_assert(offsetof(StateData, r_longitude) == 46, "wire offset");
