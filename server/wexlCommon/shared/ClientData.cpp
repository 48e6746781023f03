/*
 * Blanks a client's login fields together, and tells a record without a user by empty name, id 0
 * and type 255.
 */
#include "ClientData.h"

bool ClientData::isEmpty() const
{
    return connectedUser.getUserName().empty() && connectedUser.getUserID() == 0 &&
           static_cast<uint8_t>(connectedUser.getUserType()) == 255;
}

void ClientData::endLogin()
{
    connectedUser.clearUserData();
    loginKind = kNoLogin;
    remoteDaUser.clear();
    daPcAddress = 0;
    daRecorder = false;
    swOnlyGuMark = 0;
    swOnlyPositionId = 0;
}
