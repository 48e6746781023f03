#pragma once
// The message dispatcher of one database-handler thread: checks the header of
// a received message and who sent it (the access table), then hands it to the
// handler of its group and message id, through the active server's entry or
// the standby server's. Neither entry catches for the thread: a refused or
// failed message leaves as Cerror (code 0: malformed, refused or unknown; no
// reply is sent). Alarms a failing handler left unsent go to everyone before
// the error leaves.
#include "omcMsgProcess.h"

class ClientData;
struct WEXLCHeader;

class COMCMsgHandler : public COMCMsgProcess {
public:
    COMCMsgHandler(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor);
    ~COMCMsgHandler() = default;

    // 0 when the client record may be stored back. `message` is the received
    // payload (header first), `length` its size.
    int handleClientMessage(ClientData& client, char* message, unsigned short length);
    int handleClientMessageForSecondary(ClientData& client, char* message, unsigned short length);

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
    int dispatchActive(ClientData& client, char* message, unsigned short length);
    int dispatchStandby(ClientData& client, char* message, unsigned short length);
    void flushAlarmsAfterFailure();

    // Conferences (group 1).
    int HandleConferenceMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleBoardStatisticsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleIndicationsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleSwitchMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleWmsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleSWOnlyDispMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleConferenceAppMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // Sessions, users, groups, system parameters and territory.
    int HandleRoutingDataMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleBoardControlMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleUserLogonMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleUserConfigMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleConfigWexlSysMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleSysParamsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // Texts and orders to many gateways (group 10), audio keys and VOZO
    // configuration versions.
    int HandleSystemCallsMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleGULoadReleaseMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleVOZOSystemConfig(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // Connect and disconnect commands and radio patches (group 0).
    int HandleRadioIntercomMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // SIP call reports, status and registration, PSTN calls and links (group 8).
    int HandleSipMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // Release catalogues, loads on gateways and their answers (group 22;
    // group 14 above).
    int HandleDALoadReleaseMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // BSI systems, external resources and their connections (group 25).
    int HandleBSIMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleDrawerPlansMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleSystemUpdatesMsg(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
};
