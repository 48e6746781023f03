#pragma once
// The message processor of one database-handler thread: the handlers of every
// message family, the sender they reply through and the checks they run
// first. It owns the thread's alarm builder (the configuration reconciler)
// and the clock thread; the database object and the performance monitor
// belong to the thread. Handlers are split by family across
// omcMsgProcess*.cpp files.
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <memory>
#include <set>
#include <vector>

#include "CTargetConfigDetector.h"
#include "msgAlarm.h"
#include "WexlUserDetails.h"
#include "msgLogin.h"
#include "msgUser.h"
#include "msgPerformance.h"
#include "msgVoters.h"
#include "msgNetworkTables.h"
#include "liveModelTypes.h"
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

    // --- Voters and their radios (omcMsgProcessVoters.cpp) ---
    int HandleVotersTargetConfigMsg(ClientData& client, char* message, unsigned short length);       // 5/49
    int HandleUpdateDeviceVoters(ClientData& client, char* message, unsigned short length);          // 15/27
    int HandleConfigVoterRadiosList(ClientData& client, char* message, unsigned short length);       // 15/28
    int HandleConfigVoterRadiosListVoterAck(ClientData& client, char* message, unsigned short length);  // 15/30
    int HandleConfigRadioVoterAck(ClientData& client, char* message, unsigned short length);         // 15/32
    int HandleRemoveRadioFromVoter(ClientData& client, char* message, unsigned short length);        // 15/33
    int HandleVoterToRadioDetailsMsg(ClientData& client, char* message, unsigned short length);      // 15/50
    // Puts a voter (id big-endian) into the resource map and its card. fromGateway:
    // the member set is rebuilt from `radios` (unknown radios raise alarm 147);
    // otherwise the members keep their places and take the voter's groups.
    void UpdateVoterInResMap(CardData* card, const ResourceDataParams& resource, const VoterResourceRadioDetails& details,
                             const ResourceGroupList& groups, uint8_t topology, uint8_t bsiEnabled, uint8_t voterMode,
                             bool fromGateway, const sVoterRadioShort* radios, unsigned radiosNum);
    // Ends the voters (ids big-endian): members told with 15/33, voters deactivated.
    void RemoveVotersFromResMap(const std::vector<uint16_t>& voterIds, ClientData& client);
    // A resource (id big-endian) is being deleted: its voter links are told to the gateways.
    void removeRadioFromVoter(uint16_t resId, ClientData& client);
    // 15/33 to the gateways of radios (ids big-endian) that left voter `voterId`.
    void sendRemoveRadioFromVoter(const std::vector<uint16_t>& radioIds, uint16_t voterId);
    // The 127-byte 15/33 to the gateway of `resId`; -3/-9 (written at 125) when
    // it cannot go, else 0.
    int SendRemoveRadioFromVoterMsg(char* message, uint16_t resId, uint8_t flag);
    // The voters (3/43 full, 3/44 changes) to a client whose message version is above 3.
    void sendVotersList(const std::vector<const ResRecExt*>& voters, unsigned char dest, uint32_t stamp,
                        uint32_t since, const char* userName, uint16_t clientMsgVersion, int socket);
    void sendRemoveVoterResourceMsg(int socket, const char* userName, uint32_t since, unsigned char dest);
    // The corrupted voter radios, 3/47 then 3/48, at most 1000 per message.
    void sendCorruptRadiosMsg(int socket);
    // Every active voter of the resource map, for the list above.
    std::vector<const ResRecExt*> activeVoters(uint32_t since);

    // --- Network tables (omcMsgProcessNetworkTables.cpp) ---
    int HandleSetNetworkSegmentTableMsg(ClientData& client, char* message, unsigned short length);  // 15/47
    int HandleGetNetworkSegmentTableMsg(ClientData& client, char* message, unsigned short length);  // 15/48
    int HandleSetMcastProxyTableMsg(ClientData& client, char* message, unsigned short length);      // 15/45
    int HandleGetMcastProxyTableMsg(ClientData& client, char* message, unsigned short length);      // 15/46
    int HandleSetOneWSNeighboursMsg(ClientData& client, char* message, unsigned short length);      // 15/34
    int HandleGetWSNeighboursTableMsg(ClientData& client, char* message, unsigned short length);    // 15/35
    int HandleSetRadioSpeedDialingTable(ClientData& client, char* message, unsigned short length);  // 3/49
    int HandleGetRadioSpeedDialingTable(ClientData& client, char* message, unsigned short length);  // 3/50
    // 14/30 from a client (load into the named gateways, answered by 14/31) or a gateway's answer.
    int HandleActivateRadioSpeedDialingTable(ClientData& client, char* message, unsigned short length);
    // The table in chunks of 40 to `sockets`, entries completed from the live model.
    void SendRadioSpeedDialingTableMsg(int socket, const std::set<int>& sockets, std::vector<sSpeedDialingRecord>& table,
                                       uint8_t group, uint8_t msgId, uint8_t dest);
    // The radio-to-proxy table (3/53) for a client at `clientIp` (host order).
    void UpdateRadioToProxyTable(int socket, uint32_t clientIp, const char* userName);
    // A card's (id big-endian) static multicast proxy configuration.
    void SendProxyMulticastConfig(int socket, uint16_t cardId);

    // --- BSI systems, external resources and connections (omcMsgProcessBSI.cpp) ---
    int HandleBSIConDisconOneFromOne(ClientData& client, char* message, unsigned short length);  // 25/0, 25/1
    int HandleBSIConDisconReport(ClientData& client, char* message, unsigned short length);      // 25/5, 25/6
    int HandleBSIAddModifyRemSystem(ClientData& client, char* message, unsigned short length);   // 25/8-10
    int HandleBSIExposedResources(ClientData& client, char* message, unsigned short length);     // 25/22, 25/26
    int HandleSetBSIExposedResources(ClientData& client, char* message, unsigned short length);
    int HandleBSIExposedResourcesGuAck(ClientData& client, char* message, unsigned short length);
    int HandleBSITargetConList(ClientData& client, char* message, unsigned short length);        // 25/24
    int HandleBSIUpdateGuExtResAck(ClientData& client, char* message, unsigned short length);    // 25/27
    int HandleBSIRepeaterList(ClientData& client, char* message, unsigned short length);         // 11/29
    // Every live BSI connection the kind sees: 25/25, or 11/29 for a gateway (kind 0).
    void SendAllBSIConnections(int socket, uint8_t kind);
    // Routing updates 10 s after an exposure change; one pending at most,
    // stopped and joined by the destructor.
    void notifyOnSetResourceExposed(int socket);
    void stopExposedNotifier();

protected:
    COMCPerformanceMonitor& m_performanceMonitor;
    CTargetConfigDetector* m_pTargetConfigDetector;  // owned
    timespec m_operationStart{};                     // stamped by the dispatcher per message
    std::unique_ptr<CclockThread> m_clockThread;     // null when it could not start
    // The delayed exposure notice (omcMsgProcessBSI.cpp).
    std::mutex m_exposedLock;
    std::condition_variable m_exposedWake;
    std::thread m_exposedThread;
    bool m_exposedPending = false;
    bool m_exposedStop = false;
};
