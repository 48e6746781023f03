#pragma once
// The audio encryption key record as the key messages carry it, and the
// active key's information as the active-system information shows it (never
// the key itself). Integers are big-endian.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct CurrentRpdflKey {
    char key[32];        // key text; not NUL-terminated when 32 long
    uint16_t keyId;
    uint16_t keyLength;  // bytes of `key` in use, at most 32
    uint32_t expiry;     // Unix seconds
};

struct AudioKeyInfo {
    uint16_t keyId;
    uint8_t useEncryption;  // 1 when the key id is not 0
    uint32_t installDate;   // Unix seconds
    int8_t status;          // 0, or -98 when no key is active
};
#pragma pack(pop)

static_assert(offsetof(CurrentRpdflKey, key) == 0, "wire offset");
static_assert(offsetof(CurrentRpdflKey, keyId) == 32, "wire offset");
static_assert(offsetof(CurrentRpdflKey, keyLength) == 34, "wire offset");
static_assert(offsetof(CurrentRpdflKey, expiry) == 36, "wire offset");
static_assert(sizeof(CurrentRpdflKey) == 40, "wire size");
static_assert(offsetof(AudioKeyInfo, installDate) == 3, "wire offset");
static_assert(offsetof(AudioKeyInfo, status) == 7, "wire offset");
static_assert(sizeof(AudioKeyInfo) == 8, "wire size");
