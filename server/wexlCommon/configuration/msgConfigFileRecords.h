#pragma once
// Records of the configuration files a card or the server holds: one file as
// the configuration-file messages carry it, a card's language-pack rows for the
// gateway report, and the installed pack's version and language. Integers are
// big-endian except in s_languagePackInfoStruct (in memory only).
#include <cstddef>
#include <cstdint>

#include "msgActiveSysInfo.h"

#pragma pack(push, 1)
// One configuration file as the configuration-file messages carry it.
struct sSysOneConfigFileInfo {
    uint16_t fileId;
    uint8_t version;
    uint32_t installTime;  // Unix seconds
    char userName[16];     // installer, at most 15 characters
    uint8_t reserved1[4];
    uint32_t languageCode;  // language-pack file only
    uint8_t reserved2[12];
};

// A card's language-pack rows: the card is the input, the count and up to two
// entries the output.
struct sOneGULanguagePackInfo {
    uint16_t cardId;
    uint16_t rowCount;  // rows found, also those not copied
    struct Entry {
        sShortOneConfigFileInfo file;
        uint8_t unused[2];
    } entries[2];
};
#pragma pack(pop)

// The installed pack's version and language name.
struct s_languagePackInfoStruct {
    int32_t version;
    char language[32];  // at most 31 characters, terminated
};

static_assert(offsetof(sSysOneConfigFileInfo, installTime) == 3, "wire offset");
static_assert(offsetof(sSysOneConfigFileInfo, userName) == 7, "wire offset");
static_assert(offsetof(sSysOneConfigFileInfo, languageCode) == 27, "wire offset");
static_assert(sizeof(sSysOneConfigFileInfo) == 43, "wire size");
static_assert(offsetof(sOneGULanguagePackInfo, entries) == 4, "wire offset");
static_assert(sizeof(sOneGULanguagePackInfo) == 28, "wire size");
