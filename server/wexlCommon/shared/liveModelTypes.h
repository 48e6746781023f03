#pragma once
// Value types of the live-model maps in CCommonData. The live model (cards,
// resources, conferences, configuration files) fills them in; the debug dumps
// print them. Card and resource ids stay in message byte order (big-endian);
// elsewhere ids are in host order unless noted, and times noted big-endian are
// Unix seconds in wire order, as the messages carry them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "msgConference.h"
#include "msgDevice.h"
#include "systemParamsRecords.h"

struct LocationData {
    double latitude = 0;
    double longitude = 0;
};

struct ResRecExt;

// A gateway card of the live model, keyed in the card map by its id. Ids and
// the address are in network byte order, times in host order.
struct CardData {
    uint16_t cardId = 0;
    uint8_t onlineStatus = 0;           // 0 not connected, 1 connected, 2 deleted
    int socket = -1;
    // Which accepted connection `socket` names (ClientData::connectionId): a
    // descriptor number is handed to the next connection once closed, this
    // id never. 0 while the card is on no connection.
    uint64_t connectionId = 0;
    // The connection whose registration from the confirmed address marked the
    // card's status row connected; -1 once the row says it is not. A card
    // away from its confirmed address never marks the row.
    int statusRowSocket = -1;
    uint32_t cardIp = 0;
    uint8_t ipChanged = 0;              // the unit connected from another address
    uint32_t bridgeFlag = 0;            // 1 while a conference runs on one of its resources
    uint8_t registrationByte = 0;
    uint8_t totalConNum = 0;            // connections counted against the card, 0 to 60
    LocationData location;
    TerritorialResData territory{};
    char psapName[20] = {};
    DefaultSessionParam sessionParams{};
    char proxyName[24] = {};
    uint32_t lastModified = 0;
    char sipPhoneName[20] = {};
    uint32_t registrationWord1 = 0;
    std::map<uint16_t, ResRecExt*> resources;  // the card's resources, by id
    char cardName[20] = {};             // GU name
    uint16_t msgVersion = 0;
    uint16_t msgSubVersion = 0;
    uint8_t connectedMark = 0;
    uint32_t registrationWord2 = 0;
    uint8_t hwType = 0;
    uint32_t netSubArea = 0;            // subnet word as stored, host reading
};

// Connection key: ((peer resource id, peer's logical index), own logical index).
using ConKey = std::pair<std::pair<uint16_t, uint8_t>, uint8_t>;
using ResConKey = ConKey;

// One end of a connection of a resource.
struct ResConData {
    uint8_t conType = 0;
    uint8_t multicastConType = 0;
    uint32_t callerValue = 0;
    uint32_t startTime = 0;
    char userId[16] = {};
    uint8_t flagA = 0;
    uint8_t flagB = 0;
    ResRecExt* peer = nullptr;
};

using ResConMap = std::map<ConKey, ResConData>;

// A resource of the live model, keyed in the resource map by its id (network
// byte order); times in host order.
struct ResRecExt {
    uint16_t resId = 0;
    uint8_t activeStatus = 0;           // 1 in service, 0 deactivated
    uint8_t attached = 0;
    uint8_t deviceType = 0;             // 0 radio (R-GU), 1 workstation (WS-GU), 9 voter
    char resName[20] = {};
    uint8_t pttPriority = 0;
    uint8_t groupPrivilege = 0;
    // Radio details (radios only).
    uint8_t radioType = 0;
    uint8_t radioInterface = 0;
    uint8_t pttMode = 0;
    uint8_t audioRecognitionMode = 0;
    uint8_t radioEncrypted = 0;
    uint8_t rfMode = 0;
    uint8_t radioFlags = 0;
    uint8_t silenceMs = 0;
    uint8_t crossMuteTableIdx = 0;
    uint16_t voterSampleDuration = 0;   // big-endian
    uint8_t voterMode = 0;
    uint16_t tsgPortId = 0;             // signalling port id, big-endian
    uint8_t radToRadLimit = 0;
    uint8_t connectivityFlags = 0;
    std::set<uint32_t> groups;
    ResConMap connections;
    std::map<uint8_t, std::string> logicalIndexes;
    uint32_t lastModified = 0;
    CardData* card = nullptr;
    uint8_t cardByte = 0;
    uint8_t keptByte = 0;               // survives re-insertion
    uint16_t voterId = 0;               // big-endian; nonzero for a voter member
    uint8_t voterType = 0;
    uint8_t broadcast = 0;
    uint16_t voterWord1 = 0;
    uint16_t voterWord2 = 0;
    uint16_t rxRelatedTransmitter = 0;  // big-endian
    std::map<uint16_t, ResRecExt*> voterRadios;  // of a voter: its member radios
    uint8_t privateFlag = 0;
    uint8_t parallelConFlag = 0;
    uint8_t bsiEnabled = 0;
    uint8_t voterTopology = 0;
    uint8_t readyFlag = 0;              // radio connected at its gateway (1), or down (0)
};

// A live conference, keyed by bridge id: the 332-byte record the conference
// notices carry.
#pragma pack(push, 1)
struct ConferenceInfoReportVer1Sub0 {
    ConferenceInfoReport report{};
    char initiatorUserName[16] = {};
    uint32_t beginTime = 0;             // big-endian seconds
    uint8_t sessionFormat = 0;
    uint8_t frameDuration = 0;
    uint8_t reserved[30] = {};
};
#pragma pack(pop)
static_assert(sizeof(ConferenceInfoReportVer1Sub0) == 332, "record size");

// One system configuration file: the run-time properties read from its header
// and the update lock that clients take on it. The first 43 bytes are the
// message record of one file.
#pragma pack(push, 1)
struct configFileInfo {
    uint16_t fileId = 0;                // big-endian
    uint8_t version = 0;
    uint32_t installTime = 0;           // big-endian seconds, as the file header holds it
    char installer[16] = {};            // user who installed the current version
    uint8_t reserved1[4] = {};
    uint32_t recordLanguageCode = 0;    // big-endian, language pack only
    uint8_t reserved2[12] = {};
    uint8_t updateInProgress = 0;       // 1 while a client holds the update lock
    char updater[16] = {};              // user holding the lock
    uint32_t updaterAddress = 0;        // network order
    uint32_t languageCode = 0;          // language pack only, as its file holds it
    char languageName[32] = {};         // language pack only
};
#pragma pack(pop)

static_assert(offsetof(configFileInfo, version) == 2, "record offset");
static_assert(offsetof(configFileInfo, installTime) == 3, "record offset");
static_assert(offsetof(configFileInfo, installer) == 7, "record offset");
static_assert(offsetof(configFileInfo, recordLanguageCode) == 27, "record offset");
static_assert(offsetof(configFileInfo, updateInProgress) == 43, "record offset");
static_assert(offsetof(configFileInfo, updater) == 44, "record offset");
static_assert(offsetof(configFileInfo, updaterAddress) == 60, "record offset");
static_assert(offsetof(configFileInfo, languageCode) == 64, "record offset");
static_assert(offsetof(configFileInfo, languageName) == 68, "record offset");
static_assert(sizeof(configFileInfo) == 100, "record size");
