// System configuration file updates (23/9): the per-file update lock and the
// hand-over of a finished upload to the configuration-file worker.
#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "configFileInstall.h"
#include "configFiles.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {

constexpr uint8_t kBeginUpdate = 1;
constexpr uint8_t kUpdateDone = 0;
constexpr uint8_t kRemove = 3;
constexpr int16_t kFileLocked = -79;

void putResult(char* message, int16_t result)
{
    message[33] = static_cast<char>(result & 0xFF);
    message[34] = static_cast<char>((result >> 8) & 0xFF);
}

}  // namespace

int COMCMsgProcess::HandleUpdateSysConfigFile(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleUpdateSysConfigFile");
    ValidateSysConfigFilesUpdatedToServerMsg(message, length);
    message[9] = 0;
    const uint8_t operation = static_cast<uint8_t>(message[8]);
    uint16_t key;  // the id as the map keys it (big-endian)
    std::memcpy(&key, message + 10, 2);
    const uint16_t id = ntohs(key);
    // Only the known files get a lock; any other id is echoed.
    if (id >= kConfigFileIdCount) return sendMessage(client.socket, message, length, false);

    bool install = false;
    {
        std::lock_guard<std::mutex> guard(m_commonData.configFileLock);
        auto& map = m_commonData.configFileMap;
        auto entry = map.find(key);
        const int64_t now = m_commonData.configFileClock();
        if (operation == kBeginUpdate) {
            auto deadline = m_commonData.configFileLockDeadline.find(key);
            const bool held = entry != map.end() && entry->second.updateInProgress == 1 &&
                              deadline != m_commonData.configFileLockDeadline.end() && deadline->second > now;
            if (held) {
                std::memcpy(message + 35, entry->second.updater, 16);
                std::memcpy(message + 51, &entry->second.updaterAddress, 4);
                putResult(message, kFileLocked);
                FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
            } else {
                if (entry == map.end()) {
                    configFileInfo fresh{};
                    fresh.fileId = key;
                    std::memcpy(&fresh.languageCode, message + 105, 4);
                    fresh.recordLanguageCode = fresh.languageCode;
                    entry = map.emplace(key, fresh).first;
                }
                // An expired lock is free: the new holder takes it over.
                std::memcpy(entry->second.updater, message + 17, 16);
                entry->second.updater[15] = '\0';
                entry->second.updaterAddress = client.clientIp;
                entry->second.updateInProgress = 1;
                m_commonData.configFileLockDeadline[key] = now + kConfigFileLockSeconds;
            }
        } else if ((operation == kUpdateDone || operation == kRemove) && entry != map.end()) {
            std::memcpy(entry->second.installer, message + 17, 16);
            entry->second.installer[15] = '\0';
            entry->second.updateInProgress = 0;
            m_commonData.configFileLockDeadline.erase(key);
            install = true;
        }
    }
    if (!install) return sendMessage(client.socket, message, length, false);
    if (id == kLanguagePackFileKind) {
        // The language pack is installed by its own handling, not built here:
        // the lock is released and the client told that nothing was installed.
        TRACE_LOG(51, "HandleUpdateSysConfigFile: language pack installation is not available");
        putResult(message, -2);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SYSTEM_UPDATES, 9, MSG_PEER_ACP);
        return sendMessage(client.socket, message, length, false);
    }
    // The copy runs on the one worker, in order with every other install.
    CCommonData& common = m_commonData;
    const int socket = client.socket;
    common.configFileWorker.post([&common, socket, id] { installConfigFile(common, socket, id); });
    return 0;
}
