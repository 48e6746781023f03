#pragma once
// The message dispatcher of one database-handler thread: checks the header of
// a received message and hands it to the handler of its group and message id,
// through the active server's entry or the standby server's. Neither entry
// catches: a refused or failed message leaves as Cerror for the thread.
#include "omcMsgProcess.h"

class ClientData;

class COMCMsgHandler : public COMCMsgProcess {
public:
    COMCMsgHandler(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor);
    ~COMCMsgHandler() = default;

    // 0 when the client record may be stored back. `message` is the received
    // payload (header first), `length` its size.
    int handleClientMessage(ClientData& client, char* message, unsigned short length);
    int handleClientMessageForSecondary(ClientData& client, char* message, unsigned short length);

private:
    // The groups both entries treat alike; throws for a group without a handler.
    int dispatchCommonGroups(char* message);
};
