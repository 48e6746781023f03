#pragma once
// The message processor of one database-handler thread: the handlers of every
// message family, the sender they reply through and the checks they run
// first. It owns the thread's alarm builder (the configuration reconciler)
// and the clock thread; the database object and the performance monitor
// belong to the thread. Handlers are split by family across
// omcMsgProcess*.cpp files.
#include <ctime>
#include <memory>
#include <set>
#include <vector>

#include "CConferenceHandler.h"
#include "CTargetConfigDetector.h"
#include "msgAlarm.h"
#include "msgConference.h"
#include "msgConnTable.h"
#include "msgConnection.h"
#include "msgResourceTables.h"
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

    // --- Conferences and their lists (omcMsgProcessConference.cpp) ---
    // Entry points of group 1, the 11/5 list request and the 8/0, 8/1 SIP call
    // reports; each validates the message first and answers as it states.
    int HandleCreateConf(int socket, char* message, unsigned short length, ClientData& client);          // 1/1
    int HandleDestroyConf(int socket, char* message, unsigned short length, ClientData& client);         // 1/0
    int HandleAddResourceToConf(int socket, char* message, unsigned short length, ClientData& client);   // 1/6
    int HandleRemResourceFromConf(int socket, char* message, unsigned short length, ClientData& client); // 1/7
    int HandleUnite2Confs(int socket, char* message, unsigned short length, ClientData& client);         // 1/10
    int HandleMoveConf(int socket, char* message, unsigned short length, ClientData& client);            // 1/11
    int HandleAddSip2Conference(int socket, char* message, unsigned short length, ClientData& client);   // 1/15
    int HandleRemoveSip2Conference(int socket, char* message, unsigned short length, ClientData& client);// 1/16
    // Link (1/8) or unlink (1/9) two conferences; no message is routed to them.
    int HandleAddBridgeToBridge(int socket, char* message, unsigned short length, ClientData& client);
    int HandleRemBridgeToBridge(int socket, char* message, unsigned short length, ClientData& client);
    // 11/5 request (exactly 8 bytes): the conference list to the requester.
    int HandleUpdateConferenceList(int socket, char* message, unsigned short length, ClientData& client);
    // The conference list: 11/4 then 11/5, ten records a message, destination
    // `source`; a DA (source 0) always gets a closing message.
    int HandleUpdateConferenceList(int socket, unsigned char source);
    int HandleSipConnectCallReport(int socket, char* message, unsigned short length, ClientData& client);    // 8/0
    int HandleSipDisconnectCallReport(int socket, char* message, unsigned short length, ClientData& client); // 8/1
    // A gateway reported a member joining or leaving a conference on its own:
    // the model follows and the ACP clients are told (1/6, 1/7).
    int addConferenceConnection(uint16_t bridgeId, uint16_t memberId, int logicalIndex, const char* userName,
                                uint32_t time);
    int removeConferenceConnection(uint16_t bridgeId, uint16_t memberId, int logicalIndex, uint16_t endingUser,
                                   uint32_t time);
    // A conference a work-station gateway built itself.
    int UpdateWSConference(const ConferenceInfoReport& report, const SessionParam& params, const char* userName,
                           uint32_t startTime);
    // Appends one 33-byte entry per conference from `index` on to `msg`; each
    // full message, and the last, goes to `socket`. `index` restarts at 0.
    void FillConfAdditionalData(int socket, sConAdditionalDataMsg& msg, int& index);
    // Inner steps, shared with the disconnect commands. `socket` is the one
    // the step acts for; results are 0 or a negative code.
    int CreateConference(int socket, CREATE_CONF& request, unsigned short length, ClientData& client);
    int DestroyConference(char* message, uint16_t bridgeId, const char* name, int socket, unsigned short length,
                          ClientData& client);
    int AddResToConference(int socket, ADD_REM_CONF_USER& request, unsigned short length, ClientData& client);
    int RemoveResFromConference(ADD_REM_CONF_USER& request, ClientData& client);
    int RemoveResFromConference(uint16_t memberId, uint16_t bridgeId, ClientData& client);
    int AddConfRecipRes2Conf(int socket, BRIDGE2BRIDGE& request, uint16_t resId, ClientData& client);
    // A = the initiator's bridge and members; B = the recipient's not in A.
    void CreateConf2AddSet(uint16_t initiatorBridge, uint16_t recipientBridge, std::set<uint16_t>& initiatorSet,
                           std::set<uint16_t>& addSet);
    int DestroyResConference(ResRecExt& bridge, ClientData& client);
    int SendConf2Destroy(uint16_t bridgeId, const char* name, ClientData& client);
    // A filled list as 11/id, destination 6, to all ACP clients.
    void SendConfRecordList(ConfListForTarget& list, unsigned char id);

    // --- Disconnect commands (omcMsgProcessDisconnect.cpp) ---
    int HandleOMCDisconnect(ClientData& client, char* message, unsigned short length);              // 0/0 from an ACP
    int HandleTargetDisconnect(ClientData& client, char* message, unsigned short length);           // 0/0 from a DA
    int HandleShortDisconnectOneFromOne(ClientData& client, char* message, unsigned short length);  // 0/20
    // The command to the resource's card, its target id set: 0, or -9 when the
    // card has no connected socket.
    int HandleOMCResDisconnect(ResRecExt& res, ConDisconOneToOneVer1Sub0& command);
    void FillDisconMsg(ConDisconOneToOneVer1Sub0& command, const ResRecExt& initiator, int initiatorIndex,
                       const ResRecExt& recipient, int recipientIndex);
    // Clears every connection of the resource (its conference first).
    int DisconnetAllResConnections(ResRecExt& res, ClientData& client);
    int DisconnetAllResConnections(uint16_t resId, ClientData& client);
    // Clears the connections of one logical index (0: the resource as a whole).
    int DisconnetResLgclConnections(ResRecExt& res, int logicalIndex, ClientData& client);
    // Lists the card's active resources in both messages and clears their
    // connections; at most the messages' room. The number written.
    int RemoveResConnectionsAndFillMsgs(CardData& card, sResourceStatusMsg& status, CONN_TBL_MSG& table,
                                        uint16_t resId);
    void SendErrConDisconReport(int socket, uint16_t secondId, uint8_t secondIndex, uint16_t firstId,
                                uint8_t firstIndex, int8_t result, unsigned char dest);

protected:
    // The conference model over this server's shared tables.
    CConferenceHandler conferenceHandler();
    COMCPerformanceMonitor& m_performanceMonitor;
    CTargetConfigDetector* m_pTargetConfigDetector;  // owned
    timespec m_operationStart{};                     // stamped by the dispatcher per message
    std::unique_ptr<CclockThread> m_clockThread;     // null when it could not start
};
