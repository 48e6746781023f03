/*
 * Leaves each request unanswered: it returns false and reads no argument.
 */
#include "ClientData.h"
#include "omcMsgProcess.h"

bool COMCMsgProcess::answerDatabaseFailureReleases(ClientData& client, char* message, unsigned short length)
{
    (void)client;
    (void)message;
    (void)length;
    return false;
}
