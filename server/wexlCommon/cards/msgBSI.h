#pragma once
// Fixed in-memory forms of the BSI records that travel in record lists
// (recordListCodecs.h). Their heads hold integers already in wire order and are
// copied byte for byte; each ends in a 1025-byte NUL-terminated text.
#include <cstddef>
#include <cstdint>

constexpr unsigned int BSI_URI_LEN = 1025;

#pragma pack(push, 1)
// One resource of the add/replace BSI resource list.
struct BSIResourceData {
    int16_t result;        // big-endian, written by the handler
    uint8_t reserved[2];
    char uri[BSI_URI_LEN];
};

// One resource of the BSI resource list messages sent to clients and cards.
struct BSIExternalResourceData {
    uint16_t bsiSystemId;  // big-endian
    uint8_t reserved[8];
    char uri[BSI_URI_LEN];
};

// One active BSI connection.
struct sBSIConData {
    uint16_t resId;        // big-endian
    uint8_t logicalIndex;
    uint32_t creationTime; // big-endian Unix seconds
    char userName[16];
    uint8_t reserved[7];
    uint8_t lineIx;
    char resourceUri[BSI_URI_LEN];
};

// One patch of a BSI patch list.
struct BSIPatchMinInfoData {
    uint8_t head;
    char uri[BSI_URI_LEN];
};
#pragma pack(pop)

static_assert(sizeof(BSIResourceData) == 1029, "wire size");
static_assert(offsetof(BSIResourceData, uri) == 4, "wire offset");
static_assert(sizeof(BSIExternalResourceData) == 1035, "wire size");
static_assert(offsetof(BSIExternalResourceData, uri) == 10, "wire offset");
static_assert(sizeof(sBSIConData) == 1056, "wire size");
static_assert(offsetof(sBSIConData, creationTime) == 3, "wire offset");
static_assert(offsetof(sBSIConData, userName) == 7, "wire offset");
static_assert(offsetof(sBSIConData, lineIx) == 30, "wire offset");
static_assert(offsetof(sBSIConData, resourceUri) == 31, "wire offset");
static_assert(sizeof(BSIPatchMinInfoData) == 1026, "wire size");
static_assert(offsetof(BSIPatchMinInfoData, uri) == 1, "wire offset");
