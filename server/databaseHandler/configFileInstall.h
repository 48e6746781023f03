#pragma once
// Installing an uploaded system configuration file: the file (and its
// companion) moves from the upload folder /home/wexl/DbStorageTmp into the
// storage folder /home/wexl/DbStorage, follows on the peer server, its new
// header goes into the file map and the client gets the done notice (23/9).
// Runs on the shared configuration-file worker, never in a handler thread.
#include <cstdint>
#include <string>

class CCommonData;

// Configuration files have ids 0 to kConfigFileIdCount - 1.
constexpr uint16_t kConfigFileIdCount = 7;
constexpr size_t kUpdateSysConfigFileMsgLen = 155;
constexpr int kConfigFileLockSeconds = 600;

// The name of file `id` in the storage folders; nullptr for an id above 6.
const char* configFileName(uint16_t id);

// Installs file `id` (0-5) and answers on `socket`: byte 8 = 2, the new
// version and time, result 0, or -2 when the upload could not be copied.
void installConfigFile(CCommonData& common, int socket, uint16_t id);

// What COMCMsgProcess::copyFileToRemote and copyDirToRemote do, for threads
// without a message processor: `localPath` is under the FELDRUND_ROOT prefix.
void copyFileToPeer(CCommonData& common, const std::string& localPath);
void copyDirToPeer(CCommonData& common, const std::string& localDir);
