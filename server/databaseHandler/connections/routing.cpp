// The routing-update notice 3/31: tells clients that their routing data changed.
#include <cstring>

#include "log.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {
constexpr uint8_t kRoutingUpdate = 31;
constexpr uint16_t kRoutingUpdateLen = 57;
}  // namespace

void COMCMsgProcess::sendUpdateRoutingMessage(unsigned char dest, int skipSocket)
{
    // The buffer is zeroed first, so what FillMsgHeader leaves unset in the 57 bytes goes out as
    // zeros.
    char notice[kRoutingUpdateLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(notice), MSG_GROUP_ROUTING_DATA, kRoutingUpdate, dest);
    TRACE_LOG(50, "COMCMsgProcess::sendUpdateRoutingMessage dest=%d skip=%d", dest, skipSocket);
    // The same dest goes into the header and picks the receivers. The card branch needs both
    // calls, and any other value sends nothing.
    if (dest == MSG_PEER_ACP) {
        send2AllACPs(notice, sizeof(notice), skipSocket);
    } else if (dest == MSG_PEER_DA_OR_GU) {
        send2AllCardsClients(notice, sizeof(notice), skipSocket);
        send2AllSWOnlyClients(notice, sizeof(notice), skipSocket);
    }
}
