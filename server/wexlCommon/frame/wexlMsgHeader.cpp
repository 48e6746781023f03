/*
 * Fixes the sender kind, so callers choose only group, message and destination.
 */
#include "wexlMsgHeader.h"

void FillMsgHeader(WEXLCHeader& header, uint8_t group, uint8_t msgId, uint8_t dest)
{
    header.groupID = group;
    header.MsgID = msgId;
    header.msgSrc = MSG_PEER_SERVER;
    header.msgDest = dest;
}
