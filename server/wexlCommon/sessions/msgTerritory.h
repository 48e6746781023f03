#pragma once
// Territory messages (group 15): regions, territory items, the state record and
// the move of a county with its fan-out to the gateways. Integers are
// big-endian, IPv4 addresses in network byte order.
#include <cstddef>
#include <cstdint>

#include "systemParamsRecords.h"
#include "wexlMsgHeader.h"

constexpr unsigned int TERR_NAME_LEN = 20;

#pragma pack(push, 1)
// One territory item (state, region, county, PSAP or organization).
struct ExtTerrData {
    uint16_t terrID;
    char terrName[TERR_NAME_LEN];
    uint16_t belongs2terrID;
};

struct RegionData {
    uint16_t regionID;
    char regionName[TERR_NAME_LEN];
    uint16_t belongs2terrID;
    RegionalSiteParams siteParams;
};

// Add a region (g15/9).
struct RegionDataMsg {
    WEXLCHeader header;
    uint8_t reserved1;
    RegionData region;
    uint8_t reserved2[128];
};

// The state-data answer (g15/21). The doubles are in this host's byte order.
struct StateDataMsg {
    WEXLCHeader header;
    uint16_t stateId;
    char stateName[20];
    double l_latitude;
    double l_longitude;
    double r_latitude;
    double r_longitude;
};

// Move a county to another region (g15/22): the request and its reply.
struct MoveCountyConfigMsg {
    WEXLCHeader header;
    uint8_t reserved1[16];
    uint32_t secNum;
    uint32_t processId;
    ExtTerrData terrData;
    uint8_t reserved2[17];
    uint16_t old_belongs2_regionID;
    int8_t errorType;
};

// One gateway's part in a county move.
struct ChangeGULocationCard {
    uint16_t cardID;
    uint32_t cardIP;  // network order
    uint16_t psapId;
    int8_t errorType;
};

constexpr unsigned int MAX_MOVE_COUNTY_CARDS = 540;

struct MoveCountyConfigReportMsg {
    MoveCountyConfigMsg request;
    uint16_t sentGUNum;
    uint16_t actualGUNum;
    ChangeGULocationCard cards[MAX_MOVE_COUNTY_CARDS];
};

struct NewLocationData {
    char psapName[TERR_NAME_LEN];
    uint16_t countyID;
    uint16_t regionID;
    uint16_t stateID;
    uint16_t organizationID;
    int32_t latitude;
    int32_t longitude;
};

// The new location of one gateway, sent to it by the county move.
struct ChangeGULocationMsg {
    WEXLCHeader header;
    uint32_t secNum;
    uint32_t processId;
    uint8_t changeSysParam;
    NewLocationData newLocationData;
    ChangeGULocationCard card;
    uint16_t regionsNum;
    uint16_t regionId;
};

// A gateway's answer to ChangeGULocationMsg.
struct ChangeGULocationReplyMsg {
    WEXLCHeader header;
    uint32_t secNum;
    uint32_t processId;
    ChangeGULocationCard card;
};
#pragma pack(pop)

static_assert(sizeof(ExtTerrData) == 24, "wire size");
static_assert(sizeof(RegionData) == 122, "wire size");
static_assert(offsetof(RegionDataMsg, region) == 9, "wire offset");
static_assert(offsetof(RegionDataMsg, region.siteParams.sipProxy) == 35, "wire offset");
static_assert(offsetof(RegionDataMsg, region.siteParams.name) == 107, "wire offset");
static_assert(offsetof(StateDataMsg, l_latitude) == 30, "wire offset");
static_assert(offsetof(StateDataMsg, r_longitude) == 54, "wire offset");
static_assert(offsetof(MoveCountyConfigMsg, secNum) == 24, "wire offset");
static_assert(offsetof(MoveCountyConfigMsg, terrData.terrName) == 34, "wire offset");
static_assert(offsetof(MoveCountyConfigMsg, terrData.belongs2terrID) == 54, "wire offset");
static_assert(offsetof(MoveCountyConfigMsg, old_belongs2_regionID) == 73, "wire offset");
static_assert(sizeof(MoveCountyConfigMsg) == 76, "wire size");
static_assert(offsetof(MoveCountyConfigReportMsg, sentGUNum) == 76, "wire offset");
static_assert(offsetof(MoveCountyConfigReportMsg, cards) == 80, "wire offset");
static_assert(sizeof(MoveCountyConfigReportMsg) <= MAX_MSG_LEN, "fits a message");

#pragma pack(push, 1)
// The whole territory record: the item above with a PSAP's position (doubles in
// this host's byte order, not swapped) and bandwidth (units of 64); kinds
// other than PSAP carry zeros there.
struct ExtTerrRecord {
    ExtTerrData item;
    double latitude;
    double longitude;
    uint8_t bandwidth;
};

// Add, edit or delete one organization, county or PSAP, and edit or delete a
// region (g15/3..17). The reply is the same message with result, id and time.
struct AddModifyTerrConfigMsg {
    WEXLCHeader header;
    uint32_t time;  // big-endian Unix seconds of the database clock
    ExtTerrRecord terr;
    int8_t result;
};

// Add a region with its site (g15/9); the reply carries result and region id.
struct AddRegionDataMsg {
    WEXLCHeader header;
    int8_t result;
    RegionData region;
    char dnsName[128];
};

constexpr unsigned int MAX_EXT_TERR_RECORDS = 120;

// A list of territory items of one kind (g15/6..19); only the first `count`
// records are meaningful.
struct ExtTerritoryMsg {
    WEXLCHeader header;
    uint32_t time;
    uint16_t count;  // big-endian
    ExtTerrRecord records[MAX_EXT_TERR_RECORDS];
};
#pragma pack(pop)

static_assert(sizeof(ExtTerrRecord) == 41, "wire size");
static_assert(offsetof(AddModifyTerrConfigMsg, terr.item.terrID) == 12, "wire offset");
static_assert(offsetof(AddModifyTerrConfigMsg, terr.item.terrName) == 14, "wire offset");
static_assert(offsetof(AddModifyTerrConfigMsg, terr.item.belongs2terrID) == 34, "wire offset");
static_assert(offsetof(AddModifyTerrConfigMsg, terr.latitude) == 36, "wire offset");
static_assert(offsetof(AddModifyTerrConfigMsg, terr.longitude) == 44, "wire offset");
static_assert(offsetof(AddModifyTerrConfigMsg, terr.bandwidth) == 52, "wire offset");
static_assert(offsetof(AddModifyTerrConfigMsg, result) == 53, "wire offset");
static_assert(sizeof(AddModifyTerrConfigMsg) == 54, "wire size");
static_assert(offsetof(AddRegionDataMsg, region.regionID) == 9, "wire offset");
static_assert(offsetof(AddRegionDataMsg, region.belongs2terrID) == 31, "wire offset");
static_assert(offsetof(AddRegionDataMsg, region.siteParams) == 33, "wire offset");
static_assert(offsetof(AddRegionDataMsg, dnsName) == 131, "wire offset");
static_assert(sizeof(AddRegionDataMsg) == 259, "wire size");
static_assert(offsetof(ExtTerritoryMsg, count) == 12, "wire offset");
static_assert(offsetof(ExtTerritoryMsg, records) == 14, "wire offset");
static_assert(sizeof(ExtTerritoryMsg) == 4934, "wire size");
