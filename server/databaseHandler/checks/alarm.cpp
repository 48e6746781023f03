// Checks of alarm messages.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

void COMCMsgValidate::ValidateAlarmMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    if (length < ALARM_FIXED_LEN) REFUSE_MSG("Error AlarmMsg length");
    const unsigned int commentLength = bytes.u16(offsetof(WEXLAlarmsMsg, commentLen));
    if (commentLength > MAX_ALARM_COMMENT_LEN) REFUSE_MSG("Error AlarmMsg comment size");
    if (length != ALARM_FIXED_LEN + commentLength) REFUSE_MSG("Error AlarmMsg length1");
    // The length counts the comment's NUL; a full 200-byte comment is left as it is.
    if (commentLength >= 1 && commentLength < MAX_ALARM_COMMENT_LEN) bytes.u8(ALARM_FIXED_LEN - 1 + commentLength, 0);
}

void COMCMsgValidate::ValidateResourceAlarmsMsg(unsigned short length)
{
    if (length < sizeof(ResourceAlarmsMsg)) REFUSE_MSG("Error ResourceAlarmsMsg length");
}
