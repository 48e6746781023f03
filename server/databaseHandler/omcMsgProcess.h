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
#include "msgConnectionsReport.h"
#include "msgGatewayReport.h"
#include "msgGuName.h"
#include "WexlUserDetails.h"
#include "msgLogin.h"
#include "msgUser.h"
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

    // --- Login, logout, the access-list download (omcMsgProcessLogin.cpp, omcMsgProcessLogout.cpp) ---
    // 12/0. Every login is answered; returns 0 so that the client record
    // (login kind and user, or their clearing) is stored back.
    int HandleUserLoginMsg(ClientData& client, char* message, unsigned short length);
    // The user check and the connection limits; sends the 12/0 reply (password
    // zeroed) itself and returns its code.
    int CheckUserLoginData(ClientData& client, sUserLoginMsg_Ver2Sub0& login, unsigned short length,
                           WexlUserDetails& user);
    // The access-list download of one client, ending with 3/22.
    int GetUserAccList(ClientData& client, const sSignature& signature, WexlUserDetails& user, unsigned char source);
    // 3/21: the download again, for the user logged in on this connection only.
    int HandleReloadRoutingData(ClientData& client, char* message, unsigned short length);
    void SendUpdateEndMsg(int socket, const char* userName, unsigned char dest);
    void checkDuplicateUserDALoginAndSendAlarm(int socket, const char* userName);
    void SendRemoteDADispatchersList(int socket, const char* userName);
    // Ends the session the connection holds (sets, session row, login kind).
    void endSession(ClientData& client);
    // 12/17 to another connection, from another address, that holds the
    // software-only position `positionId` now given to `client`.
    void tellOlderSwOnlyHolder(const ClientData& client, uint16_t positionId, const std::string& userName);
    int HandleUserLogoutMsg(ClientData& client, char* message, unsigned short length);  // 12/1
    // A 30/1 departure of one chat dispatcher to every card.
    void SendChatDispatcherDisconnected(int socket, const char* userName, uint32_t address);
    // The departures of every chat dispatcher reached through a lost socket.
    void SendChatDispatchersDisconnected(int socket);

    // --- Gateway registration and reports (omcMsgProcessGateway.cpp) ---
    // 5/1 on an active server: 0, or the socket number when the card is
    // refused (5/10 sent, socket not mapped).
    int HandleTargetConfigMsg(ClientData& client, char* message, unsigned short length);
    // 5/1 on a standby server: the card recorded in the live model; 0.
    int HandleTargetConfigStandByMsg(ClientData& client, char* message, unsigned short length);
    // 5/35 from the card itself: 0, or the socket number on a duplicate GU name.
    int HandleTargetConfigLgclReportMsg(ClientData& client, char* message, unsigned short length);
    // 5/36: the cell numbers of the sender's own radios; 0.
    int HandleUpdateCellularGWPhone(ClientData& client, char* message, unsigned short length);
    // A checked report names a workstation resource (byte 55 of a record is 1).
    static bool IsTargetWS(TCP_TARGET_CONFIG_MSG* report);
    // 23/0 with the card's new address (both in wire order) to the ACP,
    // configuration-maker and software-only clients.
    void notifyACPAndCTOfCard(uint16_t cardId, uint32_t ip);
    void UpdateGURadiosAdditionalSettings(CardData& card, const char* message);
    void UpdatePrivatePorts(CardData& card, uint8_t mask);
    void UpdateparallelConsPorts(CardData& card, uint8_t mask);

    // --- Resource lists and address updates (omcMsgProcessResourceLists.cpp) ---
    // The resources `user` sees, changed after `since` (0: all), as 3/msgId:
    // ACP records (destination 6) / dispatch records (destination 0, and for
    // version 4 or more the ids with logical entries as 3/34 or 3/35).
    void UpdateResourceListOMC(int socket, WexlUserDetails& user, uint32_t since, uint8_t msgId, uint32_t stamp,
                               uint16_t version);
    void UpdateResourceListGUI(int socket, WexlUserDetails& user, uint32_t since, uint8_t msgId, uint32_t stamp,
                               uint16_t version);
    // 3/2: the ids of resources removed after `since`, 2400 a message.
    void SendRemovedResourceMsg(int socket, WexlUserDetails& user, uint32_t since, unsigned char dest,
                                uint32_t stamp);
    // 3/33: the names of every card, 116 a message; no cards, no message.
    void HandleUpdateGUNameMsg(int socket, uint32_t stamp, unsigned char dest);
    // 11/13: the radio-to-radio links (11/12, 11/13..., then 11/33) to the asker.
    int HandleUpdateRepeaterList(ClientData& client, unsigned char dest, unsigned short length);
    // 23/0 to a gateway (message version above 3): the addresses of the
    // cards of the peers its connection report names.
    void FindAndSendIPUpdatesToGU(int socket, TargetConnectionsReportVer2Sub0* report, CardData& card);
    static void fillGuNameData(sGUName& entry, CardData& card);

    // --- Routing-update notice (omcMsgProcessRouting.cpp) ---
    // 3/31 to the ACP clients (destination 6) or to the cards and software-only
    // positions (destination 0), skipping `skipSocket`.
    void sendUpdateRoutingMessage(unsigned char dest, int skipSocket);

    // --- Users and groups (omcMsgProcessUsers.cpp) ---
    int HandleAddModifySystemUser(ClientData& client, char* message, unsigned short length, unsigned char id);
    // 0, or -33 with result 223 written into the message.
    static int CheckPasswordStrength(AddModifyUserConfigMsg& msg);
    int HandleRemoveSystemUser(ClientData& client, char* message, unsigned short length);  // 13/2
    int HandleGetSystemUser(ClientData& client, char* message, unsigned short length);     // 13/3
    int HandleGetUserList(ClientData& client, char* message, unsigned short length);       // 13/4
    int HandleConnectedUsersMsg(ClientData& client, char* message, unsigned short length); // 12/5
    int HandleUpdateDispacherList(ClientData& client, char* message, unsigned short length);  // 12/10, 12/11
    int HandleAddRemoveGroup(ClientData& client, char* message, unsigned short length);    // 15/18, 15/19
    void UpdateGroupList(int socket, WexlUserDetails& user, uint32_t updateTime, unsigned char source);

    // --- System parameters (omcMsgProcessSysParams.cpp) ---
    int HandleSetSystemParams();                                                           // 5/20
    int HandleGetSystemParams(ClientData& client, char* message, unsigned short length);   // 5/21
    int HandleInstallSysParams(ClientData& client, char* message, unsigned short length);  // 17/0, 17/9
    int HandleRemoveSysParams(ClientData& client, char* message, unsigned short length);   // 17/1
    int HandleGetOMCSysParamsList(ClientData& client, char* message, unsigned short length);     // 17/2
    int HandleGetOMCSysParamsDetails(ClientData& client, char* message, unsigned short length);  // 17/3, 17/10
    int HandleActivateGUSysParams(ClientData& client, char* message, unsigned short length);     // 17/4
    int HandleSetActiveOMCSysParams(ClientData& client, char* message, unsigned short length);   // 17/6
    // The active record with only `region`'s parameters, at 103 of `message`
    // (room for 2971 bytes): 0, or -64 when the region is not in it.
    int FillSysParamsForRegion(char* message, unsigned short region);

    // --- Territory (omcMsgProcessTerritory.cpp) ---
    int HandleAddModifyRemTerritory(ClientData& client, char* message, unsigned short length);  // 15/3-17
    int HandleAddRegion(ClientData& client, char* message, unsigned short length);              // 15/9
    int HandleMoveCounty(ClientData& client, char* message, unsigned short length);             // 15/22
    void UpdateTerritoryList(int socket, uint8_t listId, uint32_t since, unsigned char dest);

    // --- Audio key push (omcMsgProcessAudioKey.cpp) ---
    // Sends the active audio key (69-byte 14/16) to `socket` unless its id is
    // `peerKeyId`, the one the peer holds; no active key sends nothing.
    void CheckAndSendAudioKey(int peerKeyId, int socket);

protected:
    // 5/10, the refusal of a registering card.
    void sendTargetRefusal(int socket);
    // `socket` speaks for `card`; an older socket of the card is unmapped.
    void mapCardSocket(int socket, CardData& card);
    // The card registered on the sender's socket when it is `cardId` (wire
    // order) and not deleted, else null.
    CardData* reportingCard(const ClientData& client, uint16_t cardId);

    COMCPerformanceMonitor& m_performanceMonitor;
    CTargetConfigDetector* m_pTargetConfigDetector;  // owned
    timespec m_operationStart{};                     // stamped by the dispatcher per message
    std::unique_ptr<CclockThread> m_clockThread;     // null when it could not start
};
