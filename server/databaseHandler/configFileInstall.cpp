/*
 * Moves uploaded configuration files into the storage folder, passes them on to the peer server
 * and reports the outcome to the client in one notice. installConfigFile serves the ordinary files
 * with their companions and the wave folder, while HandleCopyConfigFileLanguages serves the
 * language pack, which also has a database row and raises alarms. Both use the shared file map
 * under configFileLock and let go of it before they send. The map is keyed by file id in network
 * order, hence the htons at each lookup. Whole folders go to the peer after the answer, so the
 * client does not wait for them.
 */
#include "configFileInstall.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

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

// The position in the table is the file id, so the order must not change: id 3 is cross_busy.data.
// kCompanions is indexed the same way and needs an entry for each one here.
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
// The installer takes bytes 17 to 31, which ends before the result at 33.
constexpr size_t kAnswerInstallerLen = 15;
constexpr size_t kAnswerResult = 33;
constexpr size_t kAnswerLanguageCode = 105;

// The result is little-endian on the wire, unlike the other fields.
void putResult(wire::Writer& out, int16_t result)
{
    // The low byte goes first: -2 is 0xFFFE and is sent as FE FF, and -78 is 0xFFB2 and is sent as
    // B2 FF.
    out.u8(kAnswerResult, static_cast<uint8_t>(result & 0xFF));
    out.u8(kAnswerResult + 1, static_cast<uint8_t>((result >> 8) & 0xFF));
}

constexpr const char* kUploadFolder = "/home/wexl/DbStorageTmp";
constexpr const char* kStoredFolder = "/home/wexl/DbStorage";

// The path strings serve calls that take a whole path and the log, while the folder descriptors
// below serve the calls that look up a name inside an opened folder. Both go through feldrundPath,
// so they point to the same place.
std::string uploadPath(const std::string& name) { return feldrundPath(std::string(kUploadFolder) + "/" + name); }
std::string storedPath(const std::string& name) { return feldrundPath(std::string(kStoredFolder) + "/" + name); }
UniqueFd uploadFolder() { return openFolder(feldrundPath(kUploadFolder)); }
UniqueFd storedFolder() { return openFolder(feldrundPath(kStoredFolder)); }

// The callers take an address of 0 to mean that there is no peer to copy to.
uint32_t peerOf(CCommonData& common)
{
    return getSecondOmcIP(common.systemParameters, common.confServerData.ownIp);
}

// Moves one upload into the storage folder and on to the peer. Only a
// regular file is taken: a link in the upload folder is not followed, and a
// link in the storage folder is replaced, not written through.
bool installOne(CCommonData& common, const std::string& name)
{
    const UniqueFd upload = uploadFolder();
    // A folder that cannot be opened gives an empty descriptor, so it ends in the same refusal as
    // a missing or unsuitable file.
    const UniqueFd from = upload.valid() ? openRegularAt(upload.get(), name.c_str()) : UniqueFd();
    if (!from.valid()) {
        TRACE_LOG(51, "installConfigFile: no regular upload {%s}", uploadPath(name).c_str());
        return false;
    }
    const UniqueFd stored = storedFolder();
    if (!stored.valid() || copyFileAt(from.get(), stored.get(), name.c_str()) != 0) {
        TRACE_LOG(51, "installConfigFile: {%s} not stored: %s", name.c_str(), strerror(errno));
        return false;
    }
    // The upload is removed only after the copy has succeeded, so a failure above leaves it in
    // place. The copy to the peer does not count in the return value: true means stored on this
    // server.
    unlinkat(upload.get(), name.c_str(), 0);
    copyFileToPeer(common, storedPath(name));
    return true;
}

// Lets installConfigFile look for the companion before it moves the main file. For file 5,
// alias_book.csv stays untouched when alias_book_.data was not uploaded.
bool isRegularUpload(const std::string& name)
{
    const UniqueFd upload = uploadFolder();
    struct stat st;
    return upload.valid() && fstatat(upload.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
}

// The page data's wave folder. It is replaced only when one was uploaded, and
// only by a whole copy: the upload is copied beside the stored folder first,
// then the two are swapped, so a failed copy leaves the stored files as they
// were.
enum class WaveFolder { NotUploaded, Staged, Failed };

// Both names stand beside the stored folder, so the swap needs only renames within one directory
// and no second copy.
const std::string kWavesStaging = std::string(kWavesFolder) + ".new";
const std::string kWavesRetired = std::string(kWavesFolder) + ".old";
std::string wavesStaging() { return storedPath(kWavesStaging); }

// Removes the staging folder, or whatever else stands at its name.
void dropWavesStaging()
{
    const UniqueFd stored = storedFolder();
    if (stored.valid()) removeTreeAt(stored.get(), kWavesStaging.c_str());
}

WaveFolder stageWaveFolder()
{
    const std::string upload = uploadPath(kWavesFolder);
    const UniqueFd uploads = uploadFolder();
    struct stat st;
    // A name that cannot be looked up counts as nothing uploaded, and the install goes on without
    // waves. Something other than a folder at that name is a failure instead, and stops the
    // install of the whole file.
    if (!uploads.valid() || fstatat(uploads.get(), kWavesFolder, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return WaveFolder::NotUploaded;
    if (!S_ISDIR(st.st_mode)) {
        TRACE_LOG(51, "installConfigFile: no real upload folder {%s}", upload.c_str());
        return WaveFolder::Failed;
    }
    // A fresh staging folder: nothing that stood at its name (a link) survives.
    dropWavesStaging();
    const std::string staging = wavesStaging() + "/";
    if (copyDir((upload + "/").c_str(), staging.c_str(), 0) != 0) {
        TRACE_LOG(51, "installConfigFile: copy of {%s} failed", upload.c_str());
        // A partial copy must not stay behind, as swapWaveFolder would take whatever stands at the
        // staging name.
        dropWavesStaging();
        return WaveFolder::Failed;
    }
    return WaveFolder::Staged;
}

// Puts the staged folder in place with two renames: the stored one steps aside to the retired
// name, then the staged one takes its name. It needs a complete staging folder from
// stageWaveFolder, and on false that folder has been removed again where the storage folder could
// be opened.
bool swapWaveFolder()
{
    const UniqueFd stored = storedFolder();
    if (!stored.valid()) return false;
    const int dir = stored.get();
    // A retired folder left by an interrupted swap has to go first, because a directory cannot be
    // renamed onto one that is not empty.
    removeTreeAt(dir, kWavesRetired.c_str());
    // ENOENT is accepted because on a first install there is no stored folder to move aside.
    if (renameat(dir, kWavesFolder, dir, kWavesRetired.c_str()) != 0 && errno != ENOENT) {
        removeTreeAt(dir, kWavesStaging.c_str());
        return false;
    }
    if (renameat(dir, kWavesStaging.c_str(), dir, kWavesFolder) != 0) {
        // The former folder gets its name back, so the stored waves stay available. After a first
        // install there is none, and this rename changes nothing.
        renameat(dir, kWavesRetired.c_str(), dir, kWavesFolder);
        removeTreeAt(dir, kWavesStaging.c_str());
        return false;
    }
    // The retired folder is the only way back, so it is deleted only once the new one stands under
    // the stored name.
    removeTreeAt(dir, kWavesRetired.c_str());
    // The upload goes by its name in the upload folder: whatever the
    // uploader left there (a link included) is removed itself, never followed.
    const UniqueFd uploads = uploadFolder();
    if (uploads.valid()) removeTreeAt(uploads.get(), kWavesFolder);
    return true;
}

}  // namespace

const char* configFileName(uint16_t id) { return id < kConfigFileIdCount ? kNames[id] : nullptr; }

void copyFileToPeer(CCommonData& common, const std::string& localPath)
{
    const uint32_t peer = peerOf(common);
    if (peer == 0) return;
    const std::string system = mirrorSystemPath(localPath);
    // mirrorSystemPath gives an empty string for a path it does not accept, and then nothing is
    // sent to the peer.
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
    // Trailing slashes are cut before the path is checked and exactly one is put back for the
    // folder copy, so "/a/b//" and "/a/b" both end as "/a/b/". A lone "/" is kept.
    std::string path = localDir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string system = mirrorSystemPath(path);
    if (system.empty()) {
        TRACE_LOG(51, "copyDirToRemote: %s refused", localDir.c_str());
        return;
    }
    mirrorFolderFiles(peer, system + "/");
}

void installConfigFile(CCommonData& common, int socket, uint16_t id)
{
    // The language pack has its own path through HandleCopyConfigFileLanguages. An id refused here
    // gets no answer.
    if (id >= kConfigFileIdCount || id == kLanguagePackFileKind) return;
    // Only what was uploaded replaces what is stored. A companion belongs to
    // its file (file 5's version is read from it): without its upload nothing
    // is replaced. The wave folder is optional, but a failed copy of it
    // replaces nothing either.
    const char* companion = kCompanions[id];
    // The waves are staged before the main file is moved, because a failed folder copy must be
    // known while the stored file can still be left alone.
    const WaveFolder waves = id == 4 ? stageWaveFolder() : WaveFolder::NotUploaded;
    // `copied` says that the main file was replaced, `complete` that everything belonging to it
    // was too. If the main file is stored but its companion then fails, the map still takes the
    // new header while the client is told -2.
    bool copied = false;
    bool complete = false;
    if (waves == WaveFolder::Failed) {
        TRACE_LOG(51, "installConfigFile: the wave folder of file %d was not copied", id);
    } else if (companion != nullptr && !isRegularUpload(companion)) {
        TRACE_LOG(51, "installConfigFile: no regular upload of the companion {%s}", companion);
    } else {
        copied = installOne(common, kNames[id]);
        complete = copied && (companion == nullptr || installOne(common, companion));
    }
    bool wavesReplaced = false;
    if (waves == WaveFolder::Staged) {
        // The swap is tried only when the page data itself was stored, so new waves never join old
        // page data. Otherwise the staged copy is dropped and the result becomes -2.
        wavesReplaced = copied && swapWaveFolder();
        if (!wavesReplaced) {
            dropWavesStaging();
            complete = false;
        }
    }

    char answer[kUpdateSysConfigFileMsgLen] = {};
    wire::Writer out(answer, sizeof(answer));
    {
        // The block ends the lock before the message is sent, so a slow client does not hold up
        // other users of the map.
        CStdMutexLock guard(common.configFileLock);
        auto entry = common.configFileMap.find(htons(id));
        if (entry == common.configFileMap.end()) return;
        // The header is read again only if the file was replaced; otherwise the notice carries the
        // version and time already in the map.
        if (copied && getConfigFileInfo(id, &entry->second) == 0) entry->second.fileId = htons(id);
        out.u8(kAnswerVersion, entry->second.version);
        out.raw32(kAnswerInstallTime, entry->second.installTime);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(answer), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
    out.u8(kAnswerOperation, 2);
    out.u16(kAnswerFileId, id);
    putResult(out, complete ? 0 : -2);
    // A client that has gone away must not end the work here: the error is logged and the waves
    // still go to the peer.
    try {
        sendMessage_old(socket, answer, sizeof(answer), common);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "installConfigFile: answer not sent: %s", e.getText().c_str());
    }
    if (wavesReplaced) copyDirToPeer(common, storedPath(kWavesFolder));
}

namespace {

constexpr const char* kPackFolder = "LanguagePackA";
constexpr const char* kPackDescription = "OtherLanguage.xml";
constexpr uint8_t kRemovePack = 3;
// Reported when the uploaded folder lacks one of the files in kPackFiles. Later failures give
// kPackFailed, so the client can tell the two apart.
constexpr int16_t kPackIncomplete = -78;
constexpr int16_t kPackFailed = -2;

// checkDirectory asks for each of these names, so a name added here makes packs without that file
// incomplete, and the count asserted below has to change with it.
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

// lstat looks at the name itself, so a link is not a regular file here, even if it points to one.
bool isRegularFile(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The version text as the answer's byte: a decimal number up to 255, else 0.
uint8_t versionByte(const std::string& text)
{
    // Three digits at most keep stoi from throwing or overflowing. "7" gives 7 and "255" gives
    // 255, while "256", "1.2" and "0012" give 0.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    const int value = std::stoi(text);
    return value > 255 ? 0 : static_cast<uint8_t>(value);
}

// The worker opens a connection of its own. A Cerror from opening it passes to the caller, which
// answers the client with kPackFailed.
std::unique_ptr<SqlFunctiond> openWorkerDatabase(CCommonData& common)
{
    const CconfServerData& settings = common.confServerData;
    auto db = std::make_unique<SqlFunctiond>(&common);
    db->OpenDBConnection(settings.databaseName.c_str(), settings.databaseAddress.c_str(),
                         settings.databaseUser.c_str(), settings.databasePassword.c_str());
    return db;
}

// Raises one alarm (card 0, resource 0, notification) through the worker's
// own builder and sends it to the clients. Failures are logged only.
void raisePackAlarm(CCommonData& common, SqlFunctiond& db, int code, const std::string& text)
{
    try {
        CTargetConfigDetector alarms(common, db);
        // The text goes in as an argument of "%s", not as the format, because it can hold a user
        // or language name with a percent sign.
        alarms.fillWEXLAlarm(code, 0, 0, 2, 0, "%s", text.c_str());
        COMCMsgSender sender(common, db);
        std::vector<WEXLAlarmsMsg> raised = alarms.detectedAlarms();
        for (auto& alarm : raised) routeAlarm(sender, common, -1, alarm);
        alarms.initDetectedAlarmsMap();
    } catch (const Cerror& e) {
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: alarm %d not raised: %s", code, e.getText().c_str());
    }
}

// Builds and sends the notice for both pack operations. The version comes from the caller, while
// time, installer and language code come from the map; if the entry is missing these three stay
// zero.
void answerPack(CCommonData& common, int socket, uint8_t operation, int16_t result, uint8_t version)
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
        sendMessage_old(socket, answer, sizeof(answer), common);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "HandleCopyConfigFileLanguages: answer not sent: %s", e.getText().c_str());
    }
}

int16_t removePack(CCommonData& common, SqlFunctiond& db)
{
    try {
        // The database row goes first and the files after it, so a failed deletion leaves a row
        // whose files still exist.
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

// Tells whether a language pack folder is complete: each name in kPackFiles must be a regular file
// in it. Further files do not matter. `temporary` selects whether the upload or the storage folder
// is expected, and another path is refused.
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
    size_t found = 0;
    for (const char* name : kPackFiles) {
        struct stat st;
        // The names are looked up through the opened descriptor, so all of them are judged in one
        // and the same folder, even if its path is renamed meanwhile.
        if (fstatat(listed.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ++found;
    }
    return found == kPackFileCount;
}

// Installs or removes the language pack. It returns -1, without an answer, only when the map has
// no entry for the pack; otherwise it returns 0 and the outcome is in the notice alone.
int HandleCopyConfigFileLanguages(CCommonData& common, int socket, const LanguagePackJob& job)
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
        answerPack(common, socket, job.operation, kPackFailed, 0);
        return 0;
    }
    if (job.operation == kRemovePack) {
        // removePack runs while the arguments are evaluated, so the removal is finished before the
        // notice is built.
        answerPack(common, socket, job.operation, removePack(common, *db), 0);
        return 0;
    }

    const std::string dataName = configFileName(kLanguagePackFileKind);
    const std::string uploadData = uploadPath(dataName);
    const std::string storedData = storedPath(dataName);
    // The data file is taken first, and its upload is deleted whether or not the copy succeeds, so
    // another try needs a new upload of it.
    if (!isRegularFile(uploadData) || copyFile(uploadData.c_str(), storedData.c_str()) != 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleCopyConfigFileLanguages. copy of language pack file failed");
        unlink(uploadData.c_str());
        answerPack(common, socket, job.operation, kPackFailed, 0);
        return 0;
    }
    unlink(uploadData.c_str());
    uint32_t languageCode = 0;
    {
        CStdMutexLock guard(common.configFileLock);
        configFileInfo& entry = common.configFileMap[htons(kLanguagePackFileKind)];
        if (getConfigFileInfo(kLanguagePackFileKind, &entry) == 0) entry.fileId = htons(kLanguagePackFileKind);
        // The map holds the language code in network order, as the notice sends it, but the
        // database call gets it in host order.
        languageCode = ntohl(entry.languageCode);
    }
    copyFileToPeer(common, storedData);

    const std::string uploadFolder = uploadPath(kPackFolder);
    const std::string storedFolder = storedPath(kPackFolder);
    const std::string description = uploadFolder + "/" + kPackDescription;
    // The description is read now because a successful install deletes the upload folder, while
    // its version is still needed for the answer. Without the file both texts are empty and the
    // answered version is 0.
    const LanguagePackText text =
        isRegularFile(description) ? readLanguagePackXml(description) : LanguagePackText();

    // The result moves forward with the steps: -78 until the upload is found complete, -2 until
    // the stored copy is checked and recorded, then 0.
    int16_t result = kPackIncomplete;
    bool folderStored = false;
    if (checkDirectory(uploadFolder, true)) {
        copyDir(uploadFolder.c_str(), storedFolder.c_str(), 1);
        result = kPackFailed;
        // The return value of copyDir is not used; this check of the stored folder decides whether
        // all the files arrived.
        if (checkDirectory(storedFolder, false)) {
            try {
                db->updateOMCLanguaugePack(0, 0, languageCode, text.version.c_str(), text.language.c_str(), job.time,
                                           job.user);
                // The upload is deleted only after the row is written. If the database call
                // throws, this line is skipped, the upload stays and the result remains -2.
                removeDir(uploadFolder.c_str(), 1);
                folderStored = true;
                result = 0;
            } catch (const Cerror& e) {
                TRACE_LOG(51, "HandleCopyConfigFileLanguages: pack not recorded: %s (%d)", e.getText().c_str(),
                          e.getCode());
            }
        }
    }

    // The user field may be filled to its last byte without a terminator, so the length is bounded
    // by the size of the field. The language name below is read the same way.
    std::string user(job.user, strnlen(job.user, sizeof(job.user)));
    s_languagePackInfoStruct pack{};
    // Stays -1 when the read throws, which selects the shorter alarm text without language and
    // version.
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

    answerPack(common, socket, job.operation, result, versionByte(text.version));
    // The peer follows after the answer, as the page data's folder does.
    if (folderStored) copyDirToPeer(common, storedFolder);
    return 0;
}
