#pragma once
// Sends the server's alarms as SNMP v2c notifications to the trap receivers
// loaded from the database. One handler lives in the shared state and is used
// by every thread; the agent library is not thread-safe, so sending and
// reloading the receivers take one (recursive) lock. A reload holds it across
// freeAllTrapSinks and the createTrapSession calls that follow.
#include "Cmutex.h"

class CSNMPHandler {
public:
    CSNMPHandler();
    ~CSNMPHandler() = default;
    CSNMPHandler(const CSNMPHandler&) = delete;
    CSNMPHandler& operator=(const CSNMPHandler&) = delete;

    // Adds one v2c trap sink; counts it when the library made it. Returns the library's result.
    int createTrapSession(const char* host, unsigned short port, const char* community);
    void freeAllTrapSinks();
    bool isTrapSinksEmpty();
    unsigned int trapSinkCount();

    void sendNotification(int alarmCode, const char* kind, const char* category, const char* objectName,
                          int cardId, const char* cardIp, unsigned int time, const char* alarmText,
                          const char* areaName);

    // Held by a reload of the receivers across its steps.
    Cmutex& lock() RETURN_CAPABILITY(m_lock) { return m_lock; }

private:
    Cmutex m_lock;
    unsigned int m_count GUARDED_BY(m_lock);
};
