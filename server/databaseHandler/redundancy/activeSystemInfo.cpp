// 11/20: what is active on this system (releases, audio key, system
// parameters, language pack and the system configuration file).
#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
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
    } catch (const Cerror& e) {
        // Answered as a failure, never as what was read before it. A database
        // error is answered by the thread once the request is given up
        // (answerDatabaseFailure), so that a request that runs again on a new
        // session is answered once.
        if (!dberr::isDatabaseError(static_cast<unsigned int>(e.getCode())))
            answerActiveSysInfoResult(socket, kDatabaseFailure);
        throw;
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

void COMCMsgProcess::answerActiveSysInfoResult(int socket, int8_t result)
{
    // Nothing read goes with a failure: the reply holds its result only.
    ActiveSysInfoMsg reply{};
    FillMsgHeader(reply.header, MSG_GROUP_INDICATIONS, 20, MSG_PEER_ACP);
    reply.result = result;
    sendMessage(socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
}
