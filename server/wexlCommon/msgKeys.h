#pragma once
// The audio encryption key record as the key messages carry it. Integers are
// big-endian.
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct CurrentRpdflKey {
    char key[32];        // key text; not NUL-terminated when 32 long
    uint16_t keyId;
    uint16_t keyLength;  // bytes of `key` in use, at most 32
    uint32_t expiry;     // Unix seconds
};
#pragma pack(pop)

static_assert(offsetof(CurrentRpdflKey, key) == 0, "wire offset");
static_assert(offsetof(CurrentRpdflKey, keyId) == 32, "wire offset");
static_assert(offsetof(CurrentRpdflKey, keyLength) == 34, "wire offset");
static_assert(offsetof(CurrentRpdflKey, expiry) == 36, "wire offset");
static_assert(sizeof(CurrentRpdflKey) == 40, "wire size");
