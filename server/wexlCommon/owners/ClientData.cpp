/*
 * Hands out process-wide login numbers and ends a connection's login in its record.
 */
#include "ClientData.h"

#include <atomic>

namespace {
std::atomic<uint64_t> g_lastLoginGeneration{0};
}  // namespace

uint64_t ClientData::newLoginGeneration()
{
    return ++g_lastLoginGeneration;
}

bool ClientData::isEmpty() const
{
    // The cast turns type -1 into 255.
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
    // Taken before the number is renewed, so the listener learns which login ended, not its
    // successor.
    const LoginRef ended = login();
    loginGeneration = newLoginGeneration();
    if (loginEnds != nullptr) loginEnds->loginEnded(ended);
}
