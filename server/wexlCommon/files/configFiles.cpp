#include "configFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "environment.h"
#include "log.h"
#include "safeFile.h"

namespace {

const char* const kConfigFileNames[kConfigFileKinds] = {
    "Undefined.data",   "acoustic_cross_mute.data", "cross_mute.data",        "cross_busy.data",
    "pagesData.ltc",    "alias_book_.data",         "LanguagePackDataA.data",
};

// Paths of the stored files must fit this buffer size, terminator included.
constexpr size_t kMaxPathSize = 1024;

// Header bytes the record takes.
constexpr size_t kVersionByte = 19;
constexpr size_t kInstallTimeOffset = 20;
// Language-pack block: its language code, then the language name.
constexpr size_t kLanguageNameOffset = 4;

// Reads up to `size` bytes; returns how many were read, or -1 on an error.
ssize_t readUpTo(int fd, unsigned char* buffer, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

std::string configFilePath(unsigned short kind)
{
    if (kind >= kConfigFileKinds) return std::string();
    return feldrundPath(kConfigFileStorageDir) + "/" + kConfigFileNames[kind];
}

int getConfigFileInfo(unsigned short kind, configFileInfo* info)
{
    if (info == nullptr || kind >= kConfigFileKinds) return -1;
    const std::string path = configFilePath(kind);
    // The stored file itself: no link followed, no FIFO waited on.
    UniqueFd file = path.size() < kMaxPathSize ? openRegular(path) : UniqueFd();
    const int fd = file.get();
    if (fd < 0) {
        TRACE_LOG(51, "get_sOneSysConfigFileRuntimeProps_frFile can't open file <%s> for reading\n", path.c_str());
        return -1;
    }

    unsigned char header[kConfigFileHeaderSize] = {};
    const ssize_t rc = readUpTo(fd, header, sizeof(header));
    if (rc != static_cast<ssize_t>(sizeof(header))) {
        TRACE_LOG(51, "Can't read sPFHeaderFileData of file <%s>, rc = %d\n", path.c_str(), static_cast<int>(rc));
        return -1;
    }
    // A short language-pack block leaves the bytes it did not supply zero.
    unsigned char block[kLanguagePackBlockSize] = {};
    if (kind == kLanguagePackFileKind) readUpTo(fd, block, sizeof(block));
    file.reset();

    info->version = header[kVersionByte];
    std::memcpy(&info->installTime, header + kInstallTimeOffset, sizeof(info->installTime));
    // The one who held the update lock installed this version.
    const size_t installerLength = strnlen(info->updater, sizeof(info->installer) - 1);
    std::memmove(info->installer, info->updater, installerLength);
    std::memset(info->installer + installerLength, 0, sizeof(info->installer) - installerLength);
    info->updateInProgress = 0;
    if (kind == kLanguagePackFileKind) {
        std::memcpy(&info->languageCode, block, sizeof(info->languageCode));
        std::memcpy(info->languageName, block + kLanguageNameOffset, sizeof(info->languageName) - 1);
        info->languageName[sizeof(info->languageName) - 1] = '\0';
    }
    return 0;
}

std::string languageIdToString(unsigned int code)
{
    switch (code) {
    case 7: return "German";
    case 9: return "English";
    case 11: return "French";
    case 17: return "Japanese";
    default: return "unknown";
    }
}
