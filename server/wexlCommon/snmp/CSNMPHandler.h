#pragma once
// Sends the server's alarms as SNMP v2c notifications to the trap receivers
// loaded from the database, each through a session of its own, so that a
// receiver that cannot be reached is named: its failures are logged once a
// minute with their count (sendFailureLines.h). One handler lives in the
// shared state and is used by every thread; the library is not thread-safe,
// so sending and reloading the receivers take one (recursive) lock. A reload
// holds it across freeAllTrapSinks and the createTrapSession calls that follow.
#include <string>
#include <vector>

#include "Cmutex.h"
#include "sendFailureLines.h"

class CSNMPHandler {
public:
    CSNMPHandler();
    ~CSNMPHandler();
    CSNMPHandler(const CSNMPHandler&) = delete;
    CSNMPHandler& operator=(const CSNMPHandler&) = delete;

    // Adds one v2c trap receiver (port 0: 162); counts it when the library
    // made its session. Non-zero when it did.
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
    struct Receiver {
        std::string name;        // host:port
        void* session = nullptr;  // the library's single session
    };
    // Sends `vars` to one receiver; a failure is logged within its share.
    void sendTo(Receiver& receiver, void* vars) REQUIRES(m_lock);

    Cmutex m_lock;
    unsigned int m_count GUARDED_BY(m_lock);
    std::vector<Receiver> m_receivers GUARDED_BY(m_lock);
    CsendFailureLines m_failures GUARDED_BY(m_lock);
};
