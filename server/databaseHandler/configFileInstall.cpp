#include "configFileInstall.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "configFiles.h"
#include "environment.h"
#include "fileCopy.h"
#include "log.h"
#include "peerMirror.h"
#include "serverRole.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"

namespace {

const char* const kNames[kConfigFileIdCount] = {
    "Undefined.data", "acoustic_cross_mute.data", "cross_mute.data",       "cross_busy.data",
    "pagesData.ltc",  "alias_book.csv",           "LanguagePackDataA.data",
};
// Companion files copied with the main one; file 4 takes a folder instead.
const char* const kCompanions[kConfigFileIdCount] = {
    nullptr, nullptr, "cross_mute_.data", "cross_busy_.data", nullptr, "alias_book_.data", nullptr,
};
constexpr const char* kWavesFolder = "WAVESPAGE";

std::string uploadPath(const std::string& name) { return feldrundPath("/home/wexl/DbStorageTmp/" + name); }
std::string storedPath(const std::string& name) { return feldrundPath("/home/wexl/DbStorage/" + name); }

std::string systemPassword(const CCommonData& common)
{
    return std::string(common.systemUserPassword, strnlen(common.systemUserPassword, sizeof(common.systemUserPassword)));
}

uint32_t peerOf(CCommonData& common)
{
    return getSecondOmcIP(common.systemParameters, common.confServerData.ownIp);
}

// Moves one upload into the storage folder and on to the peer. Only a
// regular file is taken: a link in the upload folder is not followed.
bool installOne(CCommonData& common, const std::string& name)
{
    const std::string from = uploadPath(name);
    const std::string to = storedPath(name);
    struct stat st;
    if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        TRACE_LOG(51, "installConfigFile: no regular upload {%s}", from.c_str());
        return false;
    }
    if (copyFile(from.c_str(), to.c_str()) != 0) return false;
    unlink(from.c_str());
    copyFileToPeer(common, to);
    return true;
}

}  // namespace

const char* configFileName(uint16_t id) { return id < kConfigFileIdCount ? kNames[id] : nullptr; }

void copyFileToPeer(CCommonData& common, const std::string& localPath)
{
    const uint32_t peer = peerOf(common);
    if (peer == 0) return;
    const std::string system = mirrorSystemPath(localPath);
    if (system.empty()) {
        TRACE_LOG(51, "copyFileToRemote: %s refused", localPath.c_str());
        return;
    }
    std::string password = systemPassword(common);
    mirrorOneFile(peer, password, system);
    OPENSSL_cleanse(&password[0], password.size());
}

void copyDirToPeer(CCommonData& common, const std::string& localDir)
{
    const uint32_t peer = peerOf(common);
    if (peer == 0) return;
    std::string path = localDir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string system = mirrorSystemPath(path);
    if (system.empty()) {
        TRACE_LOG(51, "copyDirToRemote: %s refused", localDir.c_str());
        return;
    }
    std::string password = systemPassword(common);
    mirrorFolderFiles(peer, password, system + "/");
    OPENSSL_cleanse(&password[0], password.size());
}

void installConfigFile(CCommonData& common, int socket, uint16_t id)
{
    if (id >= kConfigFileIdCount || id == kLanguagePackFileKind) return;
    const bool copied = installOne(common, kNames[id]);
    if (copied && kCompanions[id] != nullptr) installOne(common, kCompanions[id]);
    if (copied && id == 4) {
        const std::string stored = storedPath(kWavesFolder) + "/";
        const std::string upload = uploadPath(kWavesFolder) + "/";
        removeDir(stored.c_str(), 0);
        copyDir(upload.c_str(), stored.c_str(), 0);
        removeDir(upload.c_str(), 0);
    }

    char answer[kUpdateSysConfigFileMsgLen] = {};
    {
        std::lock_guard<std::mutex> guard(common.configFileLock);
        auto entry = common.configFileMap.find(htons(id));
        if (entry == common.configFileMap.end()) return;
        if (copied && getConfigFileInfo(id, &entry->second) == 0) entry->second.fileId = htons(id);
        answer[12] = static_cast<char>(entry->second.version);
        std::memcpy(answer + 13, &entry->second.installTime, 4);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
    answer[8] = 2;
    const uint16_t fileId = htons(id);
    std::memcpy(answer + 10, &fileId, 2);
    // The result is little-endian on the wire, unlike the other fields.
    const int16_t result = copied ? 0 : -2;
    answer[33] = static_cast<char>(result & 0xFF);
    answer[34] = static_cast<char>((result >> 8) & 0xFF);
    try {
        sendMessage_old(socket, answer, sizeof(answer), common);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "installConfigFile: answer not sent: %s", e.getText().c_str());
    }
    if (copied && id == 4) copyDirToPeer(common, storedPath(kWavesFolder));
}
