#pragma once
// The active-system information message (reply 11/20) and the records its
// sections are read into: the active releases, the language-pack file. One
// definition for every user: the release and system-parameter headers include
// it. Integers are big-endian; texts are NUL-terminated.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

#pragma pack(push, 1)
// The active release of one kind (gateway or dispatch application).
struct SwReleaseInfo {
    char name[20];      // at most 19 characters
    uint32_t loadTime;  // Unix seconds
    int8_t result;      // 0, or -87 when no release of the kind is active
};

// One configuration file as the gateway reports and the active-system
// information carry it.
struct sShortOneConfigFileInfo {
    uint16_t fileId;       // 6 is the language pack
    uint8_t version;
    uint32_t installTime;  // Unix seconds
    uint8_t reserved;      // written 0
    uint16_t languageId;   // low 16 bits of the language code
};

// Sections by owner: the releases, the audio-key information and the language
// pack are filled by SqlFunctiond::FillActiveReleaseInfoMsg, the system-
// parameters version by SqlFunctiond::GetActiveSystemParamsVersion; the
// header, the result and the system configuration file by the handler.
struct ActiveSysInfoMsg {
    WEXLCHeader header;
    int8_t result;
    // Active gateway release: the SwReleaseInfo layout.
    char releaseName[20];
    uint32_t releaseDate;
    int8_t releaseResult;
    // Active system-parameters version (its name is at versionName).
    uint16_t versionId;
    uint32_t versionCreationTime;
    int8_t versionResult;  // 0, or -99 without an active version
    // Active audio key: the AudioKeyInfo layout.
    uint16_t audioKeyId;
    int8_t useEncryptionFlag;
    uint32_t audioKeyInstallDate;
    int8_t audioKeyStatus;  // 0, or -98 without an active key
    uint8_t reserved1[8];
    // Active dispatch-application release: the SwReleaseInfo layout.
    char daReleaseName[20];
    uint32_t daReleaseDate;
    int8_t daReleaseResult;
    char versionName[20];
    uint8_t configFileInfo[12];
    sShortOneConfigFileInfo languagePackInfo;
    uint8_t reserved2[189];
};
#pragma pack(pop)

static_assert(sizeof(SwReleaseInfo) == 25, "wire size");
static_assert(offsetof(SwReleaseInfo, loadTime) == 20, "wire offset");
static_assert(offsetof(SwReleaseInfo, result) == 24, "wire offset");
static_assert(sizeof(sShortOneConfigFileInfo) == 10, "wire size");
static_assert(offsetof(sShortOneConfigFileInfo, installTime) == 3, "wire offset");
static_assert(offsetof(sShortOneConfigFileInfo, languageId) == 8, "wire offset");

static_assert(offsetof(ActiveSysInfoMsg, result) == 8, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, releaseName) == 9, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, releaseDate) == 29, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, releaseResult) == 33, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionId) == 34, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionCreationTime) == 36, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionResult) == 40, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, audioKeyId) == 41, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, useEncryptionFlag) == 43, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, audioKeyInstallDate) == 44, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, audioKeyStatus) == 48, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, daReleaseName) == 57, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, daReleaseDate) == 77, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, daReleaseResult) == 81, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, versionName) == 82, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, configFileInfo) == 102, "wire offset");
static_assert(offsetof(ActiveSysInfoMsg, languagePackInfo) == 114, "wire offset");
static_assert(sizeof(ActiveSysInfoMsg) == 313, "wire size");
