// 11/20: what is active on this system (releases, audio key, system
// parameters, language pack and the system configuration file).
#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "msgActiveSysInfo.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// The system configuration file's kind in the configuration-file table.
constexpr uint16_t kSystemConfigFile = 4;
constexpr int8_t kDatabaseFailure = -2;

}  // namespace

int COMCMsgProcess::HandleGetActiveSysInfo(int socket, char*, unsigned short)
{
    TRACE_LOG(51, "COMCMsgProcess::HandleGetActiveSysInfo socket=%d", socket);
    ActiveSysInfoMsg reply{};
    FillMsgHeader(reply.header, MSG_GROUP_INDICATIONS, 20, MSG_PEER_ACP);
    try {
        reply.result = static_cast<int8_t>(m_database.FillActiveReleaseInfoMsg(reply));
    } catch (const Cerror&) {
        // Answered as a database failure, never as what was read before it.
        ActiveSysInfoMsg failed{};
        FillMsgHeader(failed.header, MSG_GROUP_INDICATIONS, 20, MSG_PEER_ACP);
        failed.result = kDatabaseFailure;
        sendMessage(socket, reinterpret_cast<const char*>(&failed), sizeof(failed), false);
        throw;  // logged by the thread, which reopens a lost session
    }
    {
        // The configuration-file worker rewrites entries beside this thread.
        CStdMutexLock guard(m_commonData.configFileLock);
        const auto file = m_commonData.configFileMap.find(htons(kSystemConfigFile));
        if (file != m_commonData.configFileMap.end()) {
            reply.configFileInfo[0] = 4;
            reply.configFileInfo[1] = 0;
            reply.configFileInfo[2] = file->second.version;
            static_assert(sizeof(file->second.installTime) == 4, "install time");
            wire::Writer(reply.configFileInfo, sizeof(reply.configFileInfo)).raw32(3, file->second.installTime);
        }
    }
    DumpActiveSysInfoMsg(reply, "COMCMsgProcess::HandleGetActiveSysInfo");
    sendMessage(socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    TRACE_LOG(50, "COMCMsgProcess::HandleGetActiveSysInfo socket=%d Completed", socket);
    return 0;
}
