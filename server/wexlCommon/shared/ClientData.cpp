#include "ClientData.h"

bool ClientData::isEmpty() const
{
    return connectedUser.getUserName().empty() && connectedUser.getUserID() == 0 &&
           static_cast<uint8_t>(connectedUser.getUserType()) == 255;
}
