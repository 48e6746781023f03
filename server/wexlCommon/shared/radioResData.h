#pragma once
// The run-time values of a card's radios that a device update would lose
// (its rows are deleted and inserted again): saved before, written back after.
#include <cstdint>

constexpr unsigned int RADIO_RES_DATA_ENTRIES = 8;

struct RadioResData {
    uint16_t resId;             // host order; 0 ends the list
    char cellPhoneNumber[20];   // always terminated
    uint8_t connectedFlag;
};
