#pragma once
// Installing an uploaded system configuration file: the file (and its
// companion) moves from the upload folder /home/wexl/DbStorageTmp into the
// storage folder /home/wexl/DbStorage, follows on the peer server, its new
// header goes into the file map and the client gets the done notice (23/9).
// Runs on the shared configuration-file worker, never in a handler thread.
#include <cstdint>
#include <string>

#include "connectionRef.h"
#include "loginRef.h"

class CCommonData;

// Configuration files have ids 0 to kConfigFileIdCount - 1.
constexpr uint16_t kConfigFileIdCount = 7;
constexpr size_t kUpdateSysConfigFileMsgLen = 155;
constexpr int kConfigFileLockSeconds = 600;

// The name of file `id` in the storage folders; nullptr for an id above 6.
const char* configFileName(uint16_t id);

// Installs file `id` (0-5) and answers the login `requester` (only while it
// holds its connection): byte 8 = 2, the new
// version and time, result 0, or -2 when the upload could not be copied.
void installConfigFile(CCommonData& common, LoginRef requester, uint16_t id);

// A done (operation 0) or remove (3) of the language pack, file 6: what the
// worker needs of the 23/9 that released the lock.
struct LanguagePackJob {
    uint8_t operation = 0;
    uint32_t time = 0;    // installation time, big-endian
    char user[16] = {};   // the installing user, NUL-terminated
};

// True when `dir` holds all 30 files of a pack as regular files with one
// link each (a link, or a hard link to another file, is not one); extra
// entries do not count. `temporary`: `dir` must be the upload folder's
// LanguagePackA, else the storage folder's. The install itself does not go
// by this path: it opens the upload folder once and checks and copies the
// same opened files.
bool checkDirectory(const std::string& dir, bool temporary);

// Installs or removes the language pack on the worker, with a database
// connection and alarm collection of its own, and answers the login `requester` (only while it holds its connection) with
// a 155-byte 23/9 (byte 8 = 2 install, 3 remove). Install: the data file is
// stored and mirrored, a complete pack folder (its 30 files) is stored,
// recorded and mirrored (result 0), an incomplete one is left in the upload
// folder (-78);
// alarm 166. Remove: row, folder and data file go; alarm 167. A database
// failure or a data file that cannot be copied answers -2. 0 when it
// answered, -1 when file 6 has no entry.
int HandleCopyConfigFileLanguages(CCommonData& common, LoginRef requester, const LanguagePackJob& job);

// The one copy to the peer server behind COMCMsgProcess::copyFileToRemote and
// copyDirToRemote, also for threads without a message processor: a file, or
// the regular files of a folder after emptying the peer's. Paths under
// "/home/wexl/", with or without the FELDRUND_ROOT prefix; no peer: nothing.
void copyFileToPeer(CCommonData& common, const std::string& localPath);
void copyDirToPeer(CCommonData& common, const std::string& localDir);
