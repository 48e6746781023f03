#pragma once
// A database-handler thread: where all message handling runs. Each handler
// owns its database object (its own MySQL session), its dispatcher and its
// disconnect handling. Per wake-up byte on databaseHandlerSignal it serves at
// most one lost connection and one received message, the message on a copy
// of its client's record that is stored back only when handling succeeded and
// the record still belongs to the same connection.
#include <atomic>
#include <utility>

#include "CThread.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "msg.h"

class CCommonData;
class CMutexedSignal;
class COMCMsgHandler;
class COMCPerformanceMonitor;
class CclientDisconnectHandler;

class CdatabaseHandler : public CThread {
public:
    // Opens the database session (a failure is logged; the first lost-session
    // error reopens it), builds the dispatcher and the disconnect handling,
    // then starts the thread. `switchSignal` (the supervisor's, not owned; may
    // be null) is woken when a message asks for the switch to active.
    CdatabaseHandler(CMutexedSignal* finishedSignal, CMutexedSignal* switchSignal, CCommonData& commonData,
                     COMCPerformanceMonitor& monitor);
    // Ends the loop at its next wake-up (sent here), waits for the thread,
    // then closes the session.
    ~CdatabaseHandler() override;

    void Execute() override;

    // Runs one message through the dispatcher: its result, or -1 when it
    // threw (the client record is then not stored back).
    int handleClientMessage(ClientData& client, char* payload, unsigned short length);

    SqlFunctiond& database() { return m_database; }

private:
    void serveOnePass();
    void serveOneMessage();
    // Reopens the session after an error that shows it is gone.
    void reopenIfSessionLost(unsigned int errorNumber);
    void reopenDatabase();

    CMutexedSignal* m_switchSignal;
    CCommonData& m_commonData;
    COMCPerformanceMonitor& m_monitor;
    SqlFunctiond m_database;
    COMCMsgHandler* m_dispatcher = nullptr;                  // owned
    CclientDisconnectHandler* m_disconnectHandler = nullptr;  // owned
    ClientData m_clientData;
    std::pair<int, msg> m_record;
    std::atomic<bool> m_running{true};
};
