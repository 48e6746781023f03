/*
 * Places each member of the configuration messages at a fixed wire offset by one-byte packing and
 * checks the layout at compile time. The version and its two additional-language messages begin
 * with one shared 299-byte envelope, so the name a version is found by lies at offset 113 in each
 * of them. The two console messages have no envelope: they carry the two-byte key and alias tables
 * behind the header and four request bytes, and repeat a request byte and a client socket near the
 * end.
 */
#pragma once
// VOZO configuration versions on the wire: the version as the configuration
// tool sends it (settings body and TETRA body), its additional-language soft
// keys and TETRA texts, the two additional-language messages to the consoles
// and one entry of the version list. Integers are big-endian; texts are
// fixed-size fields, NUL-terminated unless they fill the field. The
// additional-language texts are raw two-byte characters that may hold NULs.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

#pragma pack(push, 1)

// --- the version (layout 2.0: 3635 bytes; the older layout is its first 1351) ---

struct sVOZOSoftKey {
    int8_t buttonId;
    // A text of 16 characters leaves no room for a NUL, so reading it needs the field width as a
    // limit and a copy as a C string needs 17 bytes.
    char text[16];
};

struct sVOZOConfigFromCT {
    // The key counts are signed here but unsigned in the console message: the byte 0xFF reads as
    // -1 here and as 255 there, so a range check on this field has to cover both ends.
    int8_t vozoKeysNum;  // at most 20
    // The table takes its full 20 slots on the wire however few are used, which keeps radioKeysNum
    // at 1 + 20 x 17 = 341.
    sVOZOSoftKey vozoKeys[20];
    int8_t radioKeysNum;  // at most 20
    sVOZOSoftKey radioKeys[20];
    int8_t radioLedsFlag;
    uint8_t reserved1[33];
    int8_t packetLossAlertMedium;
    int8_t packetLossAlertHigh;
    uint8_t reserved2[8];
    int8_t cpuUsageAlertMedium;
    int8_t cpuUsageAlertHigh;
    uint8_t reserved3[10];
    int8_t timeZone;
    uint8_t reserved4[64];
    int8_t authenticationFlag;
    int8_t loginAttemptsNumber;
    int8_t errorLockTimeout;
    uint8_t reserved5[2];
    char defaultUsername[16];
    char defaultPassword[16];
    uint8_t reserved6[64];
    // Second place for a version name, at message offset 299 + 904 = 1203. Stored versions are
    // looked up by the envelope's name at 113, not by this one.
    char versionName[20];
    uint16_t turnOffLcdTimeout;
    uint8_t reserved7[2];
    int8_t showActivityLog;
    int8_t effectiveConnFlag;
    int8_t debugLevel;
    uint8_t qrvRevertUseFlag;
    // Two-byte value among single-byte settings, so it needs byte-order conversion while its
    // neighbours do not.
    uint16_t qrvRevertTimeout;
    uint8_t reserved8[29];
    uint8_t emergencyMode;  // counted from 0
    uint8_t emergencyVolume;
    uint8_t reserved9[2];
    uint8_t minSpeakerVolume;
    uint8_t isMuteButtonDisabled;
    uint8_t reserved10[10];
    uint8_t disableConnectBtn;
    uint8_t disableActHistBtn;
    uint8_t disableQuitBtn;
    uint8_t disableResetBtn;
    uint8_t disableStoreBtn;
    uint8_t disableUpdateBtn;
    char quitBtnPin[16];
    uint8_t reserved11[51];
};

struct sTetraSdsAlias {
    uint8_t onFlag;
    char aliasName[16];
    uint8_t spare1;
    char message[141];
    uint8_t spare2;
};

struct sTetraStatusAlias {
    uint8_t onFlag;
    char aliasName[16];
    uint8_t spare;
    // Numeric and big-endian, unlike tetraIssi behind it, which is text and must not be swapped.
    uint16_t aliasValue;
    char tetraIssi[24];
};

struct sTetraConstAlias {
    uint8_t onFlag;
    char aliasName[16];
    uint8_t spare1;
    uint8_t isFindFolderOrFindGroup;
    uint8_t spare2;
};

struct sTetraButton {
    uint8_t buttonPlaceId;
    uint8_t buttonType;
    uint8_t sdsTableIndex;
    uint8_t buttonState;
    uint8_t inUse;
    uint8_t tetraButtonType;
    uint8_t spare[2];
};

struct sTETRA_RTYPEConfiguration {
    sTetraSdsAlias sds[10];
    sTetraStatusAlias status[10];
    // Four slots here but six in the additional-language messages, so an index valid there can run
    // past this table.
    sTetraConstAlias constants[4];
    // Comes from the wire and can hold up to 255, so it has to be limited to 20 before it bounds a
    // loop over buttons.
    uint8_t totalBtns;  // room for 20
    sTetraButton buttons[20];
    uint8_t reserved[3];
};

// The envelope shared by the version and its additional-language messages.
struct sVOZOConfEnvelope {
    // Changing the size of any envelope field moves the body of all three messages that embed it.
    WEXLCHeader header;
    uint8_t reserved1[4];
    uint8_t result;
    uint8_t reserved2[100];
    char versionName[20];  // the key a stored version is found by
    uint8_t reserved3;
    char userName[16];
    uint8_t reserved4[4];
    char description[128];
    uint8_t reserved5[17];
};

struct WEXLOmcVozoConfVersionMsgVer2sub0 {
    sVOZOConfEnvelope envelope;
    sVOZOConfigFromCT config;
    // Must stay the last member: a message of the older layout ends right before it, so the
    // received length decides whether these bytes exist.
    sTETRA_RTYPEConfiguration tetra;
};

// Bytes a client of the older layout sends: no TETRA body.
constexpr size_t kVozoConfVersionOldLength = 1351;

// --- additional language ---

struct sUnicodeSoftKey {
    int8_t buttonId;
    // Room for 16 two-byte characters, twice the bytes of the one-byte text. Because either byte
    // of a character can be zero, copy all 32 bytes; a string function would stop early, for
    // instance at the first byte of a big-endian Latin letter.
    char label[32];
};

struct WEXLOmcVozo_UNICODE_ConfVersionMsg {
    sVOZOConfEnvelope envelope;
    int8_t vozoKeysNum;
    sUnicodeSoftKey vozoKeys[20];
    int8_t radioKeysNum;
    // The slots fill the message, 961 + 67 x 33 = 3172 bytes. The console message takes only 20
    // radio keys, so a copy between them is bounded by the smaller table.
    sUnicodeSoftKey radioKeys[67];  // to the end of the message
};

struct sUnicodeSdsAlias {
    uint8_t onFlag;
    char aliasName[32];
    // Twice the 141 bytes of the one-byte message, so both forms hold the same number of
    // characters.
    char message[282];
    uint8_t spare;
};

struct sUnicodeStatusAlias {
    uint8_t onFlag;
    char aliasName[32];
    uint8_t spare;
    uint16_t aliasValue;
    // Stays at 24 bytes as in sTetraStatusAlias; only the alias name is widened, which makes the
    // entry 60 bytes instead of 44.
    char tetraIssi[24];
};

struct sUnicodeConstAlias {
    uint8_t onFlag;
    char aliasName[32];
    uint8_t spare1;
    uint8_t isFindFolderOrFindGroup;
    uint8_t spare2;
};

struct WEXLOmcVozo_TetraUNICODE_ConfVersionMsg {
    sVOZOConfEnvelope envelope;
    sUnicodeSdsAlias sds[10];
    sUnicodeStatusAlias status[10];
    sUnicodeConstAlias constants[6];
    uint8_t totalBtns;  // vozoTETRAButtonsState.totalBtns, room for 20
    // Buttons have no text, so the same 8-byte entry serves the version and both
    // additional-language forms.
    sTetraButton buttons[20];
    uint8_t reserved[3];
};

// Group 32 id 14 to the consoles.
struct sVOZOConfigFromCT_UnicodeMsg {
    WEXLCHeader header;
    uint8_t requestData[4];
    uint8_t vozoKeysNum;
    sUnicodeSoftKey vozoKeys[20];
    uint8_t radioKeysNum;
    sUnicodeSoftKey radioKeys[20];
    uint8_t reserved1[52];
    uint32_t languagePackId;
    uint8_t requestByte;
    uint8_t reserved2[6];
    // Lies at the odd offset 1397. Access through the packed struct lets the compiler handle that;
    // a plain uint32_t pointer to it may fault on hosts that require alignment.
    uint32_t clientSocket;
    uint8_t reserved3[2104];
};

// Group 32 id 15 to the consoles.
struct sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0 {
    WEXLCHeader header;
    uint8_t requestData[4];
    sUnicodeSdsAlias sds[10];
    sUnicodeStatusAlias status[10];
    sUnicodeConstAlias constants[6];
    uint8_t totalBtns;
    sTetraButton buttons[20];
    uint8_t reserved1[4];
    uint8_t requestByte;
    uint8_t reserved2[6];
    uint32_t clientSocket;
    uint8_t reserved3[104];
};

// One entry of the version list.
struct VOZOConfVersionInfo {
    // The entry has the same field widths as the last 186 bytes of sVOZOConfEnvelope, from its
    // versionName at 113 to its end at 299. modifiedAt falls where the envelope has reserved4, so
    // the two are alike in shape but not in content.
    char versionName[20];
    uint8_t zero1;
    char modifiedBy[16];  // "N/A" when the modifier is unknown
    uint32_t modifiedAt;  // Unix seconds
    char description[128];
    uint8_t zero2[17];
};

#pragma pack(pop)

// The checks pin selected fields. Swapping two single-byte neighbours such as effectiveConnFlag
// and debugLevel would still compile, so their order rests on the declaration alone.
static_assert(sizeof(sVOZOConfigFromCT) == 1052, "wire size");
static_assert(offsetof(sVOZOConfigFromCT, radioKeysNum) == 341, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, radioLedsFlag) == 682, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, packetLossAlertMedium) == 716, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, cpuUsageAlertMedium) == 726, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, timeZone) == 738, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, authenticationFlag) == 803, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, defaultUsername) == 808, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, defaultPassword) == 824, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, versionName) == 904, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, turnOffLcdTimeout) == 924, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, showActivityLog) == 928, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, qrvRevertTimeout) == 932, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, emergencyMode) == 963, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, minSpeakerVolume) == 967, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, disableConnectBtn) == 979, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, disableUpdateBtn) == 984, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT, quitBtnPin) == 985, "wire offset");

static_assert(sizeof(sTETRA_RTYPEConfiguration) == 2284, "wire size");
static_assert(offsetof(sTetraSdsAlias, message) == 18 && sizeof(sTetraSdsAlias) == 160, "wire layout");
static_assert(offsetof(sTetraStatusAlias, aliasValue) == 18 && sizeof(sTetraStatusAlias) == 44, "wire layout");
static_assert(offsetof(sTetraConstAlias, isFindFolderOrFindGroup) == 18 && sizeof(sTetraConstAlias) == 20,
              "wire layout");
// Each table starts where the full one before it ends: 10 x 160 = 1600, then 10 x 44 more gives
// 2040, and 4 x 20 more gives 2120.
static_assert(offsetof(sTETRA_RTYPEConfiguration, status) == 1600, "wire offset");
static_assert(offsetof(sTETRA_RTYPEConfiguration, constants) == 2040, "wire offset");
static_assert(offsetof(sTETRA_RTYPEConfiguration, totalBtns) == 2120, "wire offset");
static_assert(offsetof(sTETRA_RTYPEConfiguration, buttons) == 2121, "wire offset");

static_assert(sizeof(sVOZOConfEnvelope) == 299, "wire size");
static_assert(offsetof(sVOZOConfEnvelope, result) == 12, "wire offset");
static_assert(offsetof(sVOZOConfEnvelope, versionName) == 113, "wire offset");
static_assert(offsetof(sVOZOConfEnvelope, userName) == 134, "wire offset");
static_assert(offsetof(sVOZOConfEnvelope, description) == 154, "wire offset");
static_assert(sizeof(WEXLOmcVozoConfVersionMsgVer2sub0) == 3635, "wire size");
static_assert(offsetof(WEXLOmcVozoConfVersionMsgVer2sub0, config) == 299, "wire offset");
// Ties the old length to the struct: 299 envelope bytes plus 1052 settings bytes make 1351.
// Growing the settings body would break this check and the older clients with it.
static_assert(offsetof(WEXLOmcVozoConfVersionMsgVer2sub0, tetra) == kVozoConfVersionOldLength, "wire offset");

static_assert(sizeof(WEXLOmcVozo_UNICODE_ConfVersionMsg) == 3172, "wire size");
static_assert(offsetof(WEXLOmcVozo_UNICODE_ConfVersionMsg, vozoKeys) == 300, "wire offset");
static_assert(offsetof(WEXLOmcVozo_UNICODE_ConfVersionMsg, radioKeysNum) == 960, "wire offset");
static_assert(offsetof(WEXLOmcVozo_UNICODE_ConfVersionMsg, radioKeys) == 961, "wire offset");

static_assert(sizeof(sUnicodeSdsAlias) == 316 && sizeof(sUnicodeStatusAlias) == 60 &&
                  sizeof(sUnicodeConstAlias) == 36,
              "wire layout");
static_assert(sizeof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg) == 4439, "wire size");
// The wider aliases move the tables: 299 + 10 x 316 = 3459, then 10 x 60 gives 4059 and 6 x 36
// gives 4275.
static_assert(offsetof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg, status) == 3459, "wire offset");
static_assert(offsetof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg, constants) == 4059, "wire offset");
static_assert(offsetof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg, totalBtns) == 4275, "wire offset");
static_assert(offsetof(WEXLOmcVozo_TetraUNICODE_ConfVersionMsg, buttons) == 4276, "wire offset");

static_assert(sizeof(sVOZOConfigFromCT_UnicodeMsg) == 3505, "wire size");
static_assert(offsetof(sVOZOConfigFromCT_UnicodeMsg, vozoKeysNum) == 12, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT_UnicodeMsg, radioKeysNum) == 673, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT_UnicodeMsg, radioKeys) == 674, "wire offset");
// The radio keys end at 674 + 20 x 33 = 1334, and the 52 reserved bytes bring the language pack id
// to 1386.
static_assert(offsetof(sVOZOConfigFromCT_UnicodeMsg, languagePackId) == 1386, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT_UnicodeMsg, requestByte) == 1390, "wire offset");
static_assert(offsetof(sVOZOConfigFromCT_UnicodeMsg, clientSocket) == 1397, "wire offset");

static_assert(sizeof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0) == 4268, "wire size");
// Starts at 12 instead of 299 because there is no envelope, so each table lies 287 bytes lower
// than in WEXLOmcVozo_TetraUNICODE_ConfVersionMsg.
static_assert(offsetof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0, status) == 3172, "wire offset");
static_assert(offsetof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0, constants) == 3772, "wire offset");
static_assert(offsetof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0, totalBtns) == 3988, "wire offset");
static_assert(offsetof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0, buttons) == 3989, "wire offset");
static_assert(offsetof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0, requestByte) == 4153, "wire offset");
static_assert(offsetof(sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0, clientSocket) == 4160, "wire offset");

static_assert(sizeof(VOZOConfVersionInfo) == 186, "wire size");
static_assert(offsetof(VOZOConfVersionInfo, modifiedBy) == 21, "wire offset");
static_assert(offsetof(VOZOConfVersionInfo, modifiedAt) == 37, "wire offset");
static_assert(offsetof(VOZOConfVersionInfo, description) == 41, "wire offset");
