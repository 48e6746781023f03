// The check every message passes first, on both dispatcher entries. In a file
// of its own, so that its refusal names no message family's file.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

void COMCMsgValidate::ValidateMsgHeader(unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) REFUSE_MSG("Error in messages header length");
}
