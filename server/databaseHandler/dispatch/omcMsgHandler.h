#pragma once
// The message dispatcher of one database-handler thread: checks the header of
// a received message, finds its row in the message table, admits it by who
// sent it, runs its check and calls its handler, through the active server's
// entry or the standby server's (the row's standby rule). Neither entry catches for the thread: a refused or
// failed message leaves as Cerror (code 0: malformed, refused or unknown; no
// reply is sent). Alarms a failing handler left unsent go to everyone before
// the error leaves.
#include "messageTable.h"
#include "omcMsgProcess.h"

class ClientData;
struct WEXLCHeader;
struct msg;

class COMCMsgHandler : public COMCMsgProcess {
public:
    COMCMsgHandler(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor);
    ~COMCMsgHandler() = default;

    // 0 when the client record may be stored back. `message` is the received
    // payload (header first), `length` its size.
    int handleClientMessage(ClientData& client, char* message, unsigned short length);
    int handleClientMessageForSecondary(ClientData& client, char* message, unsigned short length);
    // Opens a frame of the peer server's sealed link in place (linkSeal.h),
    // before anything reads it; any other connection's frame passes as it
    // is. False when the frame must not be handled: it failed its check (the
    // link is shut down, one line within the peer's share of the log), or an
    // earlier frame of the link did.
    bool openLinkFrame(const ClientData& client, msg& record);

private:
    // Tells the alarm builder whose message is handled for as long as it lives.
    class AlarmSenderScope {
    public:
        AlarmSenderScope(COMCMsgHandler& handler, const ClientData& client);
        ~AlarmSenderScope();
        AlarmSenderScope(const AlarmSenderScope&) = delete;
        AlarmSenderScope& operator=(const AlarmSenderScope&) = delete;

    private:
        COMCMsgHandler& m_handler;
    };

    // Throws Cerror 0 when the connection may not send this message; 18/0 is
    // answered -84 instead. True when the message may go on.
    bool admit(ClientData& client, char* message, unsigned short length);
    // Records that the connection comes from the peer server (the receive
    // thread leaves such a connection open without a login).
    void notePeerServer(ClientData& client);
    int dispatchActive(ClientData& client, char* message, unsigned short length);
    int dispatchStandby(ClientData& client, char* message, unsigned short length);
    void flushAlarmsAfterFailure();

    // Runs the row's check, when the dispatcher runs it, then `handler`.
    // Whether an answer from a gateway answers an order the server sent to
    // its card (or, without a card, to its connection), taken into
    // m_answeredOrder; logs it otherwise. `requesters`: the logins it is for.
    bool answersAnOrder(const ClientData& client, const char* message, unsigned short length,
                        std::set<LoginRef>& requesters);
    // A card registered away from its confirmed address is handled like a
    // stranger: at most a few of its messages per peer in a window.
    bool admitAwayCard(const ClientData& client, uint8_t group, uint8_t id);
    int serve(const messagetable::MessageRow& row, messagetable::Handler handler, ClientData& client, char* message,
              unsigned short length);

    // The message table's rows call what the dispatcher may call.
    friend struct MessageTableRows;
};
