#include "configFileInstall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "accountPasswords.h"
#include "CCommonData.h"
#include "CTargetConfigDetector.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "configFiles.h"
#include "environment.h"
#include "fileCopy.h"
#include "safeFile.h"
#include "languagePackXml.h"
#include "log.h"
#include "msgConfigFileRecords.h"
#include "omcMsgProcess.h"
#include "peerMirror.h"
#include "serverRole.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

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

// The done notice (23/9): operation, file id (big-endian), version, install
// time and installer as the file map holds them, the result (little-endian)
// and the pack's language code.
constexpr size_t kAnswerOperation = 8;
constexpr size_t kAnswerFileId = 10;
constexpr size_t kAnswerVersion = 12;
constexpr size_t kAnswerInstallTime = 13;
constexpr size_t kAnswerInstaller = 17;
constexpr size_t kAnswerInstallerLen = 15;
constexpr size_t kAnswerResult = 33;
constexpr size_t kAnswerLanguageCode = 105;

// The result is little-endian on the wire, unlike the other fields.
void putResult(wire::Writer& out, int16_t result)
{
    out.u8(kAnswerResult, static_cast<uint8_t>(result & 0xFF));
    out.u8(kAnswerResult + 1, static_cast<uint8_t>((result >> 8) & 0xFF));
}

constexpr const char* kUploadFolder = "/home/wexl/DbStorageTmp";
constexpr const char* kStoredFolder = "/home/wexl/DbStorage";

std::string uploadPath(const std::string& name) { return feldrundPath(std::string(kUploadFolder) + "/" + name); }
std::string storedPath(const std::string& name) { return feldrundPath(std::string(kStoredFolder) + "/" + name); }
// The upload account adds, removes, renames and links entries of the upload
// folder at any moment, also during an install. So an install opens the
// folder once and reaches everything in it by name under that descriptor,
// one name at a time: each upload is opened once (a regular file with one
// link, never a link followed, never a wait on a FIFO), and what is checked,
// read and copied is what was opened. Removals after the install go by name
// under the same descriptor.
UniqueFd uploadFolder() { return openFolder(feldrundPath(kUploadFolder)); }
UniqueFd storedFolder() { return openFolder(feldrundPath(kStoredFolder)); }

// The upload `name` opened as it is now; invalid without the folder.
UniqueFd openUpload(int uploads, const char* name)
{
    return uploads >= 0 ? openUploadAt(uploads, name) : UniqueFd();
}

uint32_t peerOf(CCommonData& common)
{
    return getSecondOmcIP(common.systemParameters, common.confServerData.ownIp);
}

// Stores the opened upload `from` as `name` and sends it on to the peer; the
// upload then goes by its name. A link in the storage folder is replaced,
// not written through.
bool installOne(CCommonData& common, int uploads, int stored, int from, const char* name)
{
    if (from < 0) {
        TRACE_LOG(51, "installConfigFile: no regular upload {%s}", uploadPath(name).c_str());
        return false;
    }
    if (stored < 0 || copyFileAt(from, stored, name) != 0) {
        TRACE_LOG(51, "installConfigFile: {%s} not stored: %s", name, strerror(errno));
        return false;
    }
    unlinkat(uploads, name, 0);
    copyFileToPeer(common, storedPath(name));
    return true;
}

// The page data's wave folder. It is replaced only when one was uploaded, and
// only by a whole copy: the upload is copied beside the stored folder first,
// then the two are swapped, so a failed copy leaves the stored files as they
// were.
enum class WaveFolder { NotUploaded, Staged, Failed };

const std::string kWavesStaging = std::string(kWavesFolder) + ".new";
const std::string kWavesRetired = std::string(kWavesFolder) + ".old";

// Removes the staging folder, or whatever else stands at its name.
void dropWavesStaging(int stored)
{
    if (stored >= 0) removeTreeAt(stored, kWavesStaging.c_str());
}

WaveFolder stageWaveFolder(int uploads, int stored)
{
    if (uploads < 0) return WaveFolder::NotUploaded;
    // The uploaded folder is opened once, without following a link at its
    // name; its files are listed and copied from that descriptor.
    const UniqueFd waves = openFolderAt(uploads, kWavesFolder);
    if (!waves.valid()) {
        if (errno == ENOENT) return WaveFolder::NotUploaded;
        TRACE_LOG(51, "installConfigFile: no real upload folder {%s}: %s", uploadPath(kWavesFolder).c_str(),
                  strerror(errno));
        return WaveFolder::Failed;
    }
    if (stored < 0) return WaveFolder::Failed;
    // A fresh staging folder: nothing that stood at its name (a link) survives.
    dropWavesStaging(stored);
    const UniqueFd staging = makeFolderAt(stored, kWavesStaging.c_str(), 0755);
    if (!staging.valid() || copyUploadsAt(waves.get(), staging.get()) != 0) {
        TRACE_LOG(51, "installConfigFile: copy of {%s} failed", uploadPath(kWavesFolder).c_str());
        dropWavesStaging(stored);
        return WaveFolder::Failed;
    }
    return WaveFolder::Staged;
}

bool swapWaveFolder(int uploads, int stored)
{
    if (stored < 0) return false;
    removeTreeAt(stored, kWavesRetired.c_str());
    if (renameat(stored, kWavesFolder, stored, kWavesRetired.c_str()) != 0 && errno != ENOENT) {
        removeTreeAt(stored, kWavesStaging.c_str());
        return false;
    }
    if (renameat(stored, kWavesStaging.c_str(), stored, kWavesFolder) != 0) {
        renameat(stored, kWavesRetired.c_str(), stored, kWavesFolder);
        removeTreeAt(stored, kWavesStaging.c_str());
        return false;
    }
    removeTreeAt(stored, kWavesRetired.c_str());
    // The upload goes by its name in the upload folder: whatever the
    // uploader left there (a link included) is removed itself, never followed.
    removeTreeAt(uploads, kWavesFolder);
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
    mirrorOneFile(peer, system);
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
    mirrorFolderFiles(peer, system + "/");
}

void installConfigFile(CCommonData& common, LoginRef requester, uint16_t id)
{
    if (id >= kConfigFileIdCount || id == kLanguagePackFileKind) return;
    // Only what was uploaded replaces what is stored. A companion belongs to
    // its file (file 5's version is read from it): without its upload nothing
    // is replaced. The wave folder is optional, but a failed copy of it
    // replaces nothing either.
    const UniqueFd uploads = uploadFolder();
    const UniqueFd stored = storedFolder();
    const char* companion = kCompanions[id];
    const WaveFolder waves = id == 4 ? stageWaveFolder(uploads.get(), stored.get()) : WaveFolder::NotUploaded;
    bool copied = false;
    bool complete = false;
    if (waves == WaveFolder::Failed) {
        TRACE_LOG(51, "installConfigFile: the wave folder of file %d was not copied", id);
    } else {
        // Both files are opened before either is stored: the companion
        // taken is the one opened here.
        const UniqueFd main = openUpload(uploads.get(), kNames[id]);
        const UniqueFd second = companion != nullptr ? openUpload(uploads.get(), companion) : UniqueFd();
        if (companion != nullptr && !second.valid()) {
            TRACE_LOG(51, "installConfigFile: no regular upload of the companion {%s}", companion);
        } else {
            copied = installOne(common, uploads.get(), stored.get(), main.get(), kNames[id]);
            complete = copied &&
                       (companion == nullptr || installOne(common, uploads.get(), stored.get(), second.get(), companion));
        }
    }
    bool wavesReplaced = false;
    if (waves == WaveFolder::Staged) {
        wavesReplaced = copied && swapWaveFolder(uploads.get(), stored.get());
        if (!wavesReplaced) {
            dropWavesStaging(stored.get());
            complete = false;
        }
    }

    char answer[kUpdateSysConfigFileMsgLen] = {};
    wire::Writer out(answer, sizeof(answer));
    {
        CStdMutexLock guard(common.configFileLock);
        auto entry = common.configFileMap.find(htons(id));
        if (entry == common.configFileMap.end()) return;
        if (copied && getConfigFileInfo(id, &entry->second) == 0) entry->second.fileId = htons(id);
        out.u8(kAnswerVersion, entry->second.version);
        out.raw32(kAnswerInstallTime, entry->second.installTime);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
    out.u8(kAnswerOperation, 2);
    out.u16(kAnswerFileId, id);
    putResult(out, complete ? 0 : -2);
    try {
        sendToLogin(requester, answer, sizeof(answer), common);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "installConfigFile: answer not sent: %s", e.getText().c_str());
    }
    if (wavesReplaced) copyDirToPeer(common, storedPath(kWavesFolder));
}

namespace {

constexpr const char* kPackFolder = "LanguagePackA";
constexpr const char* kPackDescription = "OtherLanguage.xml";
constexpr uint8_t kRemovePack = 3;
constexpr int16_t kPackIncomplete = -78;
constexpr int16_t kPackFailed = -2;

const char* const kPackFiles[] = {
    "Main3.twl",
    "login.twl",
    "resListW.twl",
    "timeandDateSettings.twl",
    "logoff.twl",
    "changePINNumber.twl",
    "WelcomeWnd.twl",
    "ActivityLogHist.twl",
    "menuWnd.twl",
    "Statistics.twl",
    "emerStackWnd.twl",
    "DisplaySettings.twl",
    "LocalSettings.twl",
    "Versions.twl",
    "RadioCallersList.twl",
    "EmerAlert.twl",
    "TetraSearchWnd.twl",
    "TetraDialWnd.twl",
    "TRCSearchWnd.twl",
    "VIPWnd.twl",
    "TetraPhoneBookWND.twl",
    "UpdatePhoneBookWND.twl",
    "PagingGroupWND.twl",
    "PagingWND.twl",
    "TetraMessagesAndStatusesWnd.twl",
    "ReceivedSDSAndStatusesWnd.twl",
    "SpeedDialWND.twl",
    "TetraScanListWnd.twl",
    "EnterQuitPINWnd.twl",
    kPackDescription,
};
constexpr size_t kPackFileCount = sizeof(kPackFiles) / sizeof(kPackFiles[0]);
static_assert(kPackFileCount == 30, "a pack has 30 files");

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The description's place in kPackFiles.
constexpr size_t kPackDescriptionIndex = kPackFileCount - 1;

// The version text as the answer's byte: a decimal number up to 255, else 0.
uint8_t versionByte(const std::string& text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int value = std::stoi(text);
    return value > 255 ? 0 : static_cast<uint8_t>(value);
}

std::unique_ptr<SqlFunctiond> openWorkerDatabase(CCommonData& common)
{
    CconfServerData& settings = common.confServerData;
    auto db = std::make_unique<SqlFunctiond>(&common);
    accountpw::openApplicationSession(*db, settings);
    return db;
}

// Raises one alarm (card 0, resource 0, notification) through the worker's
// own builder and sends it to the clients. Failures are logged only.
void raisePackAlarm(CCommonData& common, SqlFunctiond& db, int code, const std::string& text)
{
    try {
        CTargetConfigDetector alarms(common, db);
        alarms.fillWEXLAlarm(code, 0, 0, 2, 0, "%s", text.c_str());
        COMCMsgSender sender(common, db);
        std::vector<WEXLAlarmsMsg> raised = alarms.detectedAlarms();
        for (auto& alarm : raised) routeAlarm(sender, common, -1, alarm);
        alarms.initDetectedAlarmsMap();
    } catch (const Cerror& e) {
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: alarm %d not raised: %s", code, e.getText().c_str());
    }
}

void answerPack(CCommonData& common, LoginRef requester, uint8_t operation, int16_t result, uint8_t version)
{
    char answer[kUpdateSysConfigFileMsgLen] = {};
    wire::Writer out(answer, sizeof(answer));
    {
        CStdMutexLock guard(common.configFileLock);
        auto entry = common.configFileMap.find(htons(kLanguagePackFileKind));
        if (entry != common.configFileMap.end()) {
            out.raw32(kAnswerInstallTime, entry->second.installTime);
            out.bytes(kAnswerInstaller, entry->second.installer, kAnswerInstallerLen);
            out.raw32(kAnswerLanguageCode, entry->second.languageCode);
        }
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
    out.u8(kAnswerOperation, operation == kRemovePack ? 3 : 2);
    out.u16(kAnswerFileId, kLanguagePackFileKind);
    out.u8(kAnswerVersion, version);
    putResult(out, result);
    try {
        sendToLogin(requester, answer, sizeof(answer), common);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: answer not sent: %s", e.getText().c_str());
    }
}

int16_t removePack(CCommonData& common, SqlFunctiond& db)
{
    try {
        db.removeLangaugePackFromOMC(0, 0, nullptr);
    } catch (const Cerror& e) {
        // The row stays, so do the files it names.
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: pack not removed: %s (%d)", e.getText().c_str(), e.getCode());
        return kPackFailed;
    }
    const std::string folder = storedPath(kPackFolder);
    removeDir(folder.c_str(), 1);
    unlink(storedPath(configFileName(kLanguagePackFileKind)).c_str());
    raisePackAlarm(common, db, 167, "Language pack was removed from the system");
    return 0;
}

}  // namespace

bool checkDirectory(const std::string& dir, bool temporary)
{
    const std::string folder = withoutTrailingSlash(dir);
    const std::string expected = temporary ? uploadPath(kPackFolder) : storedPath(kPackFolder);
    // The folder itself, not what a link at its name points to.
    const UniqueFd listed = openFolder(folder);
    if (!listed.valid()) {
        TRACE_LOG(51, "checkDirectory - cannot open directory");
        return false;
    }
    if (folder != expected) return false;
    return OpenedUploads(listed.get(), kPackFiles, kPackFileCount).complete();
}

int HandleCopyConfigFileLanguages(CCommonData& common, LoginRef requester, const LanguagePackJob& job)
{
    {
        CStdMutexLock guard(common.configFileLock);
        if (common.configFileMap.count(htons(kLanguagePackFileKind)) == 0) {
            TRACE_LOG(51, "COMCMsgProcess::HandleCopyConfigFileLanguages. error - file id %d was not found in map",
                      kLanguagePackFileKind);
            return -1;
        }
    }
    std::unique_ptr<SqlFunctiond> db;
    try {
        db = openWorkerDatabase(common);
    } catch (const Cerror& e) {
        // Nothing is touched: the upload stays for another try.
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: no database: %s (%d)", e.getText().c_str(), e.getCode());
        answerPack(common, requester, job.operation, kPackFailed, 0);
        return 0;
    }
    if (job.operation == kRemovePack) {
        answerPack(common, requester, job.operation, removePack(common, *db), 0);
        return 0;
    }

    // One descriptor on the upload folder for the whole install.
    const UniqueFd uploads = uploadFolder();
    const UniqueFd stored = storedFolder();
    const char* dataName = configFileName(kLanguagePackFileKind);
    const UniqueFd data = openUpload(uploads.get(), dataName);
    if (!data.valid() || !stored.valid() || copyFileAt(data.get(), stored.get(), dataName) != 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleCopyConfigFileLanguages. copy of language pack file failed");
        if (uploads.valid()) unlinkat(uploads.get(), dataName, 0);
        answerPack(common, requester, job.operation, kPackFailed, 0);
        return 0;
    }
    unlinkat(uploads.get(), dataName, 0);
    uint32_t languageCode = 0;
    {
        CStdMutexLock guard(common.configFileLock);
        configFileInfo& entry = common.configFileMap[htons(kLanguagePackFileKind)];
        if (getConfigFileInfo(kLanguagePackFileKind, &entry) == 0) entry.fileId = htons(kLanguagePackFileKind);
        languageCode = ntohl(entry.languageCode);
    }
    const std::string storedPack = storedPath(kPackFolder);
    copyFileToPeer(common, storedPath(dataName));

    // The pack folder is opened once and its 30 files once each: the check,
    // the description's text and the copy all take those same files.
    const UniqueFd packFolder = uploads.valid() ? openFolderAt(uploads.get(), kPackFolder) : UniqueFd();
    const OpenedUploads packFiles(packFolder.get(), kPackFiles, kPackFileCount);
    const LanguagePackText text = readLanguagePackXml(packFiles.fd(kPackDescriptionIndex));

    int16_t result = kPackIncomplete;
    bool folderStored = false;
    if (packFiles.complete()) {
        result = kPackFailed;
        const UniqueFd target = makeFolderAt(stored.get(), kPackFolder, 0755);
        if (target.valid() && packFiles.copyAllTo(target.get())) {
            try {
                db->updateOMCLanguaugePack(0, 0, languageCode, text.version.c_str(), text.language.c_str(), job.time,
                                           job.user);
                removeTreeAt(uploads.get(), kPackFolder);
                folderStored = true;
                result = 0;
            } catch (const Cerror& e) {
                TRACE_LOG(51, "HandleCopyConfigFileLanguages: pack not recorded: %s (%d)", e.getText().c_str(),
                          e.getCode());
            }
        } else {
            TRACE_LOG(51, "HandleCopyConfigFileLanguages: pack folder not stored: %s", strerror(errno));
        }
    }

    std::string user(job.user, strnlen(job.user, sizeof(job.user)));
    s_languagePackInfoStruct pack{};
    int found = -1;
    try {
        found = db->fillOMCLanguagePacksFileInfo(pack);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: pack not read: %s (%d)", e.getText().c_str(), e.getCode());
    }
    char alarm[MAX_ALARM_COMMENT_LEN] = {};
    if (found == 0)
        std::snprintf(alarm, sizeof(alarm),
                      "A new language pack was installed in the system. User <%s>  Language <%s> Version <%d>",
                      user.c_str(), std::string(pack.language, strnlen(pack.language, sizeof(pack.language))).c_str(),
                      static_cast<int>(pack.version));
    else
        std::snprintf(alarm, sizeof(alarm), "A new language pack was installed in the system by user %s",
                      user.c_str());
    raisePackAlarm(common, *db, 166, alarm);

    answerPack(common, requester, job.operation, result, versionByte(text.version));
    // The peer follows after the answer, as the page data's folder does.
    if (folderStored) copyDirToPeer(common, storedPack);
    return 0;
}
