#pragma once
// Value types of the live-model maps in CCommonData. The live model (cards,
// resources, conferences, configuration files) fills them in; the debug dumps
// print them. Ids are held in host order unless noted; times noted big-endian are
// Unix seconds in wire order, as the messages carry them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "msgConference.h"
#include "msgDevice.h"
#include "systemParamsRecords.h"

struct LocationData {
    double latitude = 0;
    double longitude = 0;
};

// A gateway card of the live model.
struct CardData {
    uint16_t cardId = 0;
    uint8_t onlineStatus = 0;
    int socket = -1;
    uint32_t cardIp = 0;                // network order
    uint8_t bridgeFlag = 0;
    uint32_t totalConnectionNum = 0;
    char proxyName[24] = {};
    uint32_t lastModifiedTime = 0;      // big-endian seconds
    char sipPhoneName[20] = {};
    TerritorialResData territorialData{};  // big-endian ids
    char psapName[20] = {};
    LocationData location;
    DefaultSessionParam defaultSessionParam{};
};

struct ResourceRadioDetails {
    uint8_t radioType = 0;
    uint8_t interfaceProtocol = 0;
    uint8_t netEncrypted = 0;
    uint8_t audioRecognitionMode = 0;
    uint8_t pttMode = 0;
    uint8_t rfMode = 0;
};

// One connection of a resource.
struct ResConData {
    uint16_t connectedResId = 0;
    uint8_t connectionType = 0;
    char initiatorUserName[16] = {};
    uint32_t beginTime = 0;             // big-endian seconds
};

// ((resource id, logical index), line) -> connection.
using ResConKey = std::pair<std::pair<uint16_t, uint8_t>, uint8_t>;
using ResConMap = std::map<ResConKey, ResConData>;

// A resource of the live model.
struct ResRecExt {
    uint16_t resourceId = 0;
    uint16_t cardId = 0;
    uint8_t activeStatus = 0;
    uint8_t device = 0;                 // 1 WS-GU, 0 R-GU
    char name[20] = {};
    uint8_t pttPriority = 0;
    uint8_t groupPrivilege = 0;
    uint32_t lastModifiedTime = 0;      // big-endian seconds
    std::set<uint16_t> groups;
    ResourceRadioDetails radioDetails;
    ResConMap connections;
};

// A live conference, keyed by bridge id.
struct ConferenceInfoReportVer1Sub0 {
    ConferenceInfoReport report{};
    char initiatorUserName[16] = {};
    uint32_t beginTime = 0;             // big-endian seconds
    uint8_t sessionFormat = 0;
    uint8_t frameDuration = 0;
};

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
