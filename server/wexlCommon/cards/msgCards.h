#pragma once
// Messages and records around gateway cards: the free-board-id request, the
// work-station gateway list, a card's short description and the login reply
// of a software-only position. Integers are big-endian unless noted.
#include <cstddef>
#include <cstdint>

#include "msgLogin.h"
#include "wexlMsgHeader.h"

constexpr unsigned int WS_GU_LIST_RECORDS = 85;
constexpr unsigned int CARD_INFO_RESOURCES = 13;

#pragma pack(push, 1)
// Free board id (g15/53), answered in place; a request has at least 47 bytes.
struct sFreeBoardIDMsg {
    WEXLCHeader header;
    uint8_t reserved1[4];
    int8_t result;
    uint16_t boardId;
    uint8_t reserved2[32];
};

// One work-station gateway of the list.
struct sWsGURecord {
    char resName[20];
    uint32_t cardIp;  // network order, 0 when the card has no address
    uint8_t reserved[32];
};

// The work-station gateways a user may reach (g3/29, 30); sent cut to its
// used records: sizeof - (85 - count) * sizeof(sWsGURecord).
struct sWsGUListMsg {
    WEXLCHeader header;
    uint8_t count;
    uint8_t reserved[100];
    sWsGURecord records[WS_GU_LIST_RECORDS];
};

// One resource of a card's short description.
struct CardResourceShortInfo {
    uint16_t resId;
    uint8_t resType;  // 0 radio, 1 workstation, 9 voter
    char resName[20];
};

// A card's short description: its territory with names and its resources.
struct CardInformation {
    uint8_t reserved;
    uint16_t cardId;
    uint32_t cardIp;  // network order
    uint16_t psapId;
    char psapName[20];
    uint16_t countyId;
    char countyName[20];
    uint16_t regionId;
    char regionName[20];
    uint16_t orgId;
    char orgName[20];
    uint8_t resCount;
    CardResourceShortInfo resources[CARD_INFO_RESOURCES];
};

// The login reply of a software-only position (g26/1), 3910 bytes. The
// position's card is stored from it: card id at 22 (the body's position id),
// GU name at 24, PSAP name at 44, organization id at 70.
struct TCPSWOnlyDispModifyParamsMsg {
    WEXLCHeader header;
    uint32_t serverValue;
    int16_t result;
    sSWOnlyDispatchModifyParameters params;
    uint8_t trailer[126];
};
#pragma pack(pop)

static_assert(offsetof(sFreeBoardIDMsg, result) == 12, "wire offset");
static_assert(offsetof(sFreeBoardIDMsg, boardId) == 13, "wire offset");
static_assert(sizeof(sFreeBoardIDMsg) == 47, "wire size");
static_assert(sizeof(sWsGURecord) == 56, "wire size");
static_assert(offsetof(sWsGUListMsg, count) == 8, "wire offset");
static_assert(offsetof(sWsGUListMsg, records) == 109, "wire offset");
static_assert(sizeof(sWsGUListMsg) == 4869, "wire size");
static_assert(sizeof(CardResourceShortInfo) == 23, "wire size");
static_assert(offsetof(CardInformation, resCount) == 95, "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, result) == 12, "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params.positionId) == 22, "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params.positionName) == 24, "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params.psapName) == 44, "wire offset");
static_assert(offsetof(TCPSWOnlyDispModifyParamsMsg, params.orgId) == 70, "wire offset");
static_assert(sizeof(TCPSWOnlyDispModifyParamsMsg) == 3910, "wire size");
