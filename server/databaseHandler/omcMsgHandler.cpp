#include "omcMsgHandler.h"

#include <ctime>

#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "ClientData.h"
#include "log.h"
#include "wexlMsgHeader.h"

namespace {

constexpr uint8_t GROUP_SW_ONLY_DISPATCHER = 26;
constexpr uint8_t GROUP_CONFERENCE_APP = 27;

}  // namespace

COMCMsgHandler::COMCMsgHandler(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor)
    : COMCMsgProcess(commonData, database, monitor)
{
}

int COMCMsgHandler::handleClientMessage(ClientData& client, char* message, unsigned short length)
{
    timespec start{};
    m_performanceMonitor.getTime(start);
    ValidateMsgHeader(length);
    const WEXLCHeader* header = reinterpret_cast<const WEXLCHeader*>(message);
    TRACE_LOG(54, "COMCMsgHandler::handleClientMessage socket %d group %d msg %d src %d len %d", client.socket,
              header->groupID, header->MsgID, header->msgSrc, length);
    return dispatchCommonGroups(message);
}

int COMCMsgHandler::handleClientMessageForSecondary(ClientData& client, char* message, unsigned short length)
{
    ValidateMsgHeader(length);
    const WEXLCHeader* header = reinterpret_cast<const WEXLCHeader*>(message);
    TRACE_LOG(54, "COMCMsgHandler::handleClientMessageForSecondary socket %d group %d msg %d src %d len %d",
              client.socket, header->groupID, header->MsgID, header->msgSrc, length);
    return dispatchCommonGroups(message);
}

int COMCMsgHandler::dispatchCommonGroups(char* message)
{
    const WEXLCHeader* header = reinterpret_cast<const WEXLCHeader*>(message);
    switch (header->groupID) {
    case GROUP_SW_ONLY_DISPATCHER:
        // The position's own report is accepted and ignored.
        if (header->MsgID != 0) throw Cerror(0, "Unknown Message Type", __FILE__, __LINE__);
        return 0;
    case GROUP_CONFERENCE_APP:
        return 0;
    default:
        throw Cerror(0, "Unknown Message Group Type", __FILE__, __LINE__);
    }
}
