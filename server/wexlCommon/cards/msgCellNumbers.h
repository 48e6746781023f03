#pragma once
// A gateway's report of the cell numbers of its cellular and SMS gateway
// radios (g5/36). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#include "msgDevice.h"
#include "wexlMsgHeader.h"

constexpr unsigned int CELL_NUMBER_LEN = 20;  // bytes of a number field, its terminator included

#pragma pack(push, 1)
struct ZantCellNumberEntry {
    uint16_t resId;
    char number[CELL_NUMBER_LEN];  // last byte terminated by the check
    uint8_t reserved[40];
};

// Only the entries the received length holds are present: a report may be
// shorter than this structure.
struct ZantCellNumberReport {
    WEXLCHeader header;
    uint8_t reserved[16];
    uint8_t entriesNum;  // as sent; at most MAX_NUM_RADIO_RES_ON_BOARD after the check
    ZantCellNumberEntry entries[MAX_NUM_RADIO_RES_ON_BOARD];
};
#pragma pack(pop)

static_assert(sizeof(ZantCellNumberEntry) == 62, "wire size");
static_assert(offsetof(ZantCellNumberReport, entriesNum) == 24, "wire offset");
static_assert(offsetof(ZantCellNumberReport, entries) == 25, "wire offset");
