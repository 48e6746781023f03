/*
 * Leaves each request unanswered: it returns false and reads no argument.
 */
#include "ClientData.h"
#include "omcMsgProcess.h"

bool COMCMsgProcess::answerDatabaseFailureConfig(ClientData& client, char* message, unsigned short length)
{
    (void)client;
    (void)message;
    (void)length;
    return false;
}
