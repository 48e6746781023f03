#pragma once
// The message processor of one database-handler thread: the handlers of every
// message family, the sender they reply through and the checks they run
// first. It owns the thread's alarm builder (the configuration reconciler)
// and the clock thread; the database object and the performance monitor
// belong to the thread. Handlers are split by family across
// omcMsgProcess*.cpp files.
#include <ctime>
#include <memory>

#include "CTargetConfigDetector.h"
#include "msgAlarm.h"
#include "msgLogin.h"
#include "msgPerformance.h"
#include "omcMsgSender.h"
#include "omcmsgvalidate.h"

class CCommonData;
class COMCPerformanceMonitor;
class SqlFunctiond;
class CclockThread;

class COMCMsgProcess : public COMCMsgSender, public virtual COMCMsgValidate {
public:
    COMCMsgProcess(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor);
    ~COMCMsgProcess();
    COMCMsgProcess(const COMCMsgProcess&) = delete;
    COMCMsgProcess& operator=(const COMCMsgProcess&) = delete;

    // The alarm builder every handler of this thread raises its alarms through.
    CTargetConfigDetector& targetConfigDetector() { return *m_pTargetConfigDetector; }

    // --- Alarms (omcMsgProcessAlarms.cpp) ---
    // One alarm (11/14) to `socket` when above 0, to every ACP and CSC client,
    // and, on a standby server with the link to the peer open, as 11/28 to the
    // peer (alarm code 0 excepted).
    void sendAlarmMsg(int socket, WEXLAlarmsMsg& alarm);
    // Sends every alarm the builder collected, in order, then empties the list.
    // Socket -1: no single addressee.
    void sendAllAlarmMsgs(int socket);
    int notifyACPOfAlarm(char* message, unsigned short length);                     // 20/2
    int HandleAlarmMsg(ClientData& client, char* message, unsigned short length);  // 11/14
    int HandleGetAlarmHistoryMsg(int socket, char* message, unsigned short length);  // 11/15
    // A radio's connected state as its gateway's alarm 84 (0) / 85 (1) reports
    // it: database, live record and the ACP clients. resourceId in message
    // byte order. 0, or -9 when the resource is not active.
    int handleConDisconResource(unsigned short resourceId, int status);

    // --- Server mode and redundancy (omcMsgProcessMode.cpp) ---
    int HandleChangeOmcMode(ClientData& client, char* message, unsigned short length);  // 18/0
    int HandleGetOmcMode(int socket, char* message, unsigned short length);           // 18/1
    int HandleAnotherFeldrundModeInfo(int socket, char* message, unsigned short length);  // 18/2
    // The 56-byte mode message 18/id/dest to `socket`.
    int prepareAndSendOmcMode(int socket, unsigned char id, unsigned char dest);
    // The 20-byte refusal 18/3 of a standby server.
    int SendOmcModeLimitedOperation(int socket);
    void SendGUsNewOMCMode(const WEXLOMCSiteModeMsg& mode, const std::set<int>& sockets);
    void GetActiveSystemParams();
    int MakeTheServerMaster();
    int MakeTheServerSlave();
    int UpdateOMCSiteMode(WEXLOMCSiteModeMsg& mode);
    int UpdateDBReplicationMode(WEXLOMCSiteModeMsg* mode);
    // 1 when a TCP connection to the peer server completes within 5 s, else 0.
    int checkRemoteOMCStatus();
    int HandleRedundantOMCAlarmMsg(ClientData& client, char* message, unsigned short length);  // 11/28
    int HandleGetActiveSysInfo(int socket, char* message, unsigned short length);             // 11/20

    // --- Frame, version reports, server figures (omcMsgProcessFrame.cpp) ---
    // The clock message 5/0 to every card and software-only GU / to one socket.
    void GUTimeUpdate();
    void UpdateCardTime(int socket);
    int HandleVersionReport(ClientData& client, char* message, unsigned short length);  // 11/24-26
    int HandleGetServerPerformance(int socket, char* message, unsigned short length);  // 7/7
    int HandleBandwidthUsageReport(int socket, char* message, unsigned short length);  // 7/8
    int HandleSystemPerfomanceMsg(ClientData& client, char* message, unsigned short length,
                                  unsigned char id);  // 7/12, 7/13
    void fillFeldrundData(FeldrundData& data);
    void fillConResourcesInfo(ConResourcesInfo& info);
    // The installed package's version (empty when not installed) and the
    // build text; FillOMCVersion writes the protocol version instead.
    void FillOMCRPMVersion(VersionData& data);
    void FillOMCVersion(VersionData& data);
    int HandleReloadLimits();                        // 20/5
    int dumpCardMap();                               // 20/1
    int dumpConferenceIDMap();
    int dumpClientMap();
    int dumpResMap();
    static void removeChar(char* text, char c);

protected:
    COMCPerformanceMonitor& m_performanceMonitor;
    CTargetConfigDetector* m_pTargetConfigDetector;  // owned
    timespec m_operationStart{};                     // stamped by the dispatcher per message
    std::unique_ptr<CclockThread> m_clockThread;     // null when it could not start
};
