/*
 * Ties the two OpenSSL cipher contexts to the lifetime of the shared state and hands one
 * caller-chosen clock to its locks and queues. The limits are filled by a separate call, not by
 * the constructor.
 */
#include "CCommonData.h"

#include <new>

CCommonData::CCommonData(CTimedLock::Clock lockClock)
    : clientMapLock(3, lockClock),
      switchGateLock(120, lockClock),
      incomingMessageFromClientQueue(lockClock),
      outgoingMessageFromClientQueue(lockClock),
      incomingMessageToClientQueue(lockClock),
      outgoingMessageToClientQueue(lockClock),
      incomingDisconnectedClientQueue(lockClock),
      outgoingDisconnectedClientQueue(lockClock),
      encryptContext(EVP_CIPHER_CTX_new()),
      decryptContext(EVP_CIPHER_CTX_new())
{
    // The destructor does not run when a constructor throws, so a context that was allocated is
    // freed here; freeing the null one does nothing.
    if (!encryptContext || !decryptContext) {
        EVP_CIPHER_CTX_free(encryptContext);
        EVP_CIPHER_CTX_free(decryptContext);
        throw std::bad_alloc();
    }
}

CCommonData::~CCommonData()
{
    EVP_CIPHER_CTX_free(encryptContext);
    EVP_CIPHER_CTX_free(decryptContext);
}

// Overwrites unconditionally, so values loaded from elsewhere must be applied after this call.
void CCommonData::applyDefaultLimits()
{
    dbVersion = "4.2";
    confServerData.DBVersion = dbVersion;
    confServerData.dbLogLevelVal = 8;
    confServerData.logLevelVal = 11;
    maxAlarms = 100000;
    maxRegistrationHistory = 10000;
    maxBands = 10000;
    maxRes = 10000;
    maxGuInPsap = 20;
    maxPsapInCountry = 40;
    maxCountyInRegion = 40;
    maxRegionInState = 20;
    maxActiveCons = 64000;
    maxHistory = 10000;
    maxUserLogIn = 100;
    maxACPClients = 20;
    maxCSCClients = 3;
    sms_actions_quota = 10;
    sms_minutes_quota = 5;
}
