#pragma once
// The message processor of one database-handler thread: the handlers of every
// message family, the sender they reply through and the checks they run
// first. It owns the thread's alarm builder (the configuration reconciler)
// and the clock thread; the database object and the performance monitor
// belong to the thread. Handlers are split by family across the rooms of
// the handler layer (sessions/, cards/, connections/, configuration/,
// redundancy/, messaging/; the frame services in dispatch/).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <ctime>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CStdMutex.h"
#include "awaitedAnswers.h"
#include "CConferenceHandler.h"
#include "CDrawerPlan.h"
#include "CTargetConfigDetector.h"
#include "WexlUserDetails.h"
#include "tableWrites.h"
#include "writesBeforeCommit.h"
#include "msgAlarm.h"
#include "msgConference.h"
#include "msgConnTable.h"
#include "msgConnection.h"
#include "msgConnectionsReport.h"
#include "msgDevice.h"
#include "msgGatewayReport.h"
#include "msgGuName.h"
#include "msgLogin.h"
#include "msgPerformance.h"
#include "msgReleaseLoad.h"
#include "msgResourceTables.h"
#include "msgUser.h"
#include "msgVoters.h"
#include "msgNetworkTables.h"
#include "liveModelTypes.h"
#include "omcMsgSender.h"
#include "omcmsgvalidate.h"
#include "handlerShared.h"
#include "wireAccess.h"

class CCommonData;
class COMCPerformanceMonitor;
class SqlFunctiond;
class SqlWork;
class CclockThread;
class RecordAlarms;
struct CardConnectionRows;
struct SMSmsgData;
struct TCPSWOnlyDispModifyParamsMsg;

class COMCMsgProcess : public COMCMsgSender, public virtual COMCMsgValidate {
public:
    // --- Cards at their confirmed address (cards/cardTrust.cpp) ---
    // A card is given secrets (the system password, audio keys) and changes
    // stored configuration only while it speaks from the address an operator
    // confirmed for it through the configuration tool (wexl_card.confirmed_ip),
    // read from the database at each decision so a confirmation counts at once
    // on either server. Each refusal is one line within the peer's share,
    // naming the card, the address it speaks from and the confirmed one;
    // `withheld` says what it did not get.
    //
    // The connection's card (`cardId`, host order; 0: the card registered on
    // the connection) speaks from its confirmed address. One statement, none
    // with `confirmedIp` (the card's confirmed address, network order, 0 for
    // none, as read earlier in the caller's transaction).
    bool cardAtConfirmedAddress(const ClientData& client, const char* withheld, uint16_t cardId = 0,
                                std::optional<uint32_t> confirmedIp = std::nullopt);
    // The address an operator confirmed for card `cardId` (host order):
    // from `known` when the registration read it, else one statement;
    // network order, 0 for none.
    uint32_t confirmedAddressOf(uint16_t cardId, const CardRegistrationRows* known);
    // Whether a registration of `card` from `client` would take it from a
    // connection at its confirmed address `confirmedIp` (network order).
    bool displacesRegisteredCard(const ClientData& client, const CardData& card, uint32_t confirmedIp);
    // Whether the connection of `client` speaks for a card other than
    // `cardId` (network order); one line when it does. A connection speaks for
    // one card: a second one would leave the first without its connection.
    bool speaksForAnotherCard(const ClientData& client, uint16_t cardId);
    // Whether the connection of `client` has logged in as a client, other
    // than a dispatcher on card `cardId`'s (network order) own connection; one
    // line when so. A connection speaks for one identity: a login does not
    // become a card.
    bool loggedInAsClient(const ClientData& client, uint16_t cardId);
    // What a registration of `card` away from its confirmed address leaves:
    // alarm 17 with what the server holds of the card and the address it
    // came from, once per card and address an hour and at most ten per card
    // an hour (then one line saying so), nothing else.
    void noteAwayRegistration(const ClientData& client, const CardData& card);
    // An operator gave card `cardId` (network order) the confirmed address
    // `confirmedIp` (network order): a connection of the card elsewhere is
    // no longer the card, until the card registers from the new address.
    void noteAddressConfirmed(uint16_t cardId, uint32_t confirmedIp);
    // One order's view for a fan-out: the confirmed addresses of all cards
    // (card id in host order), read in one statement however many gateways the
    // order names, and the decision per card (one refusal line per card).
    struct ConfirmedAddresses {
        std::map<uint16_t, uint32_t> byCard;
        std::map<const CardData*, bool> decided;
    };
    ConfirmedAddresses confirmedCardAddresses();
    // The online gateway `card` may take a secret of a fan-out: a logged-in
    // software-only position (its login is its credential), or the card
    // registered on its connection speaking from its confirmed address.
    bool gatewayAtConfirmedAddress(const CardData& card, ConfirmedAddresses& confirmed, const char* withheld);
    // The rule the three share: the connection speaks for card `cardId` from
    // `confirmedIp` (network order, 0: none confirmed); otherwise the refusal line.
    bool speaksFromConfirmedAddress(const ClientData& client, uint16_t cardId, uint32_t confirmedIp,
                                    const char* withheld);

    COMCMsgProcess(CCommonData& commonData, SqlFunctiond& database, COMCPerformanceMonitor& monitor);
    ~COMCMsgProcess();
    COMCMsgProcess(const COMCMsgProcess&) = delete;
    COMCMsgProcess& operator=(const COMCMsgProcess&) = delete;

    // The alarm builder every handler of this thread raises its alarms through.
    CTargetConfigDetector& targetConfigDetector() { return *m_pTargetConfigDetector; }

    // The limiters the handler lanes share (not owned): the login and account
    // limits, and the refusal and failure lines per peer, which the handlers'
    // own refusals go through too. Until this is called the processor keeps
    // limiters of its own and logs every refusal.
    void shareState(HandlerShared* shared);
    HandlerShared& shared() { return *m_shared; }
    // Stops this processor's clock (the gateways' daily time update): one
    // processor of the server keeps it.
    void stopClock();

    // --- Alarms (messaging/alarms.cpp) ---
    // One alarm (11/14) to `socket` when above 0, to every ACP and CSC client,
    // and, on a standby server with the link to the peer open, as 11/28 to the
    // peer (alarm code 0 excepted).
    void sendAlarmMsg(int socket, WEXLAlarmsMsg& alarm);
    // Sends every alarm the builder collected, in order, then empties the list.
    // Socket -1: no single addressee.
    void sendAllAlarmMsgs(int socket);
    int notifyACPOfAlarm(char* message, unsigned short length);                     // 20/2
    // 11/14; alarms 84/85 switch the radio only when it is one of the sender's card's.
    int HandleAlarmMsg(ClientData& client, char* message, unsigned short length);
    int HandleGetAlarmHistoryMsg(int socket, char* message, unsigned short length);  // 11/15
    // A radio's connected state as its gateway's alarm 84 (0) / 85 (1) reports
    // it: database, live record and the ACP clients. resourceId in message
    // byte order. 0, or -9 when the resource is not active.
    int handleConDisconResource(unsigned short resourceId, int status);

    // --- Server mode and redundancy (redundancy/mode.cpp) ---
    int HandleChangeOmcMode(ClientData& client, char* message, unsigned short length);  // 18/0
    int HandleGetOmcMode(int socket, char* message, unsigned short length);           // 18/1
    int HandleAnotherFeldrundModeInfo(int socket, char* message, unsigned short length);  // 18/2
    // The link's proof (redundancy/peerProof.cpp): a connection from the peer
    // site's address is the peer only once it answered this server's nonce
    // with the pair's link key.
    int HandlePeerChallenge(ClientData& client, char* message, unsigned short length);  // 18/5
    int HandlePeerProof(ClientData& client, char* message, unsigned short length);      // 18/6
    // Records in the shared client record that `client` is the peer's link.
    void markProven(const ClientData& client);
    // Ends every earlier proven link of the peer beside `client`'s new one.
    void endEarlierLinks(const ClientData& client);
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
    // What a mode switch that fails goes back to (the mode itself is the
    // present one, read before the switch).
    struct ModeBefore {
        uint8_t previousSiteMode;
        uint32_t switchTime;
        MainSecondarySiteParams mainSite;
        MainSecondarySiteParams secondarySite;
        WEXLOMCSiteModeMsg request;
    };
    ModeBefore modeBefore(const WEXLOMCSiteModeMsg& request) const;
    void putBack(const ModeBefore& before, uint8_t present, WEXLOMCSiteModeMsg& request);
    // The local database's read_only flag set as the administration account;
    // throws when the database refuses it.
    int setOwnReadOnly(int flag);
    // 1 when a TCP connection to the peer server completes within 5 s, else 0.
    int checkRemoteOMCStatus();
    int HandleRedundantOMCAlarmMsg(ClientData& client, char* message, unsigned short length);  // 11/28
    int HandleGetActiveSysInfo(int socket, char* message, unsigned short length);             // 11/20

    // --- Frame, version reports, server figures (dispatch/frameServices.cpp) ---
    // The clock message 5/0 to every card and software-only GU / to one socket.
    void GUTimeUpdate();
    void UpdateCardTime(int socket);
    int HandleVersionReport(ClientData& client, char* message, unsigned short length);  // 11/24-26
    int HandleGetServerPerformance(int socket, char* message, unsigned short length);  // 7/7
    int HandleBandwidthUsageReport(ClientData& client, char* message, unsigned short length);  // 7/8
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

    // --- A request the database could not serve (redundancy/databaseFailure.cpp) ---
    // Answers `message` (as received; its check has not necessarily run)
    // with its failure code for a database failure, when it has one: true
    // when a reply was sent, false when the message has none.
    // A logout (12/1), and a login (12/0) that would have ended the
    // connection's earlier login, end that login all the same
    // (endLoginWithoutDatabase): the caller stores the record back.
    bool answerDatabaseFailure(ClientData& client, char* message, unsigned short length);
    // The same by family: connections, conferences, cards' and clients' live
    // requests (redundancy/databaseFailureLive.cpp); users, territory,
    // devices, drawer plans, BSI (redundancy/databaseFailureConfig.cpp);
    // releases, system parameters, updates, VOZO configurations
    // (redundancy/databaseFailureReleases.cpp).
    bool answerDatabaseFailureLive(ClientData& client, char* message, unsigned short length);
    bool answerDatabaseFailureConfig(ClientData& client, char* message, unsigned short length);
    bool answerDatabaseFailureReleases(ClientData& client, char* message, unsigned short length);
    // Live family (redundancy/databaseFailureLive.cpp): the failure forms of
    // replies whose layout their handlers own, each defined beside its
    // handler, with `result` in the reply's result field.
    // The 56-byte mode message 18/id/dest as this server holds it.
    void sendOmcMode(int socket, unsigned char id, unsigned char dest, int8_t result);
    // 5/21: the active parameters as this server holds them.
    void sendSystemParams(ClientData& client, const char* message, unsigned short length, int8_t result);
    // 11/21: the report's head without records; false when the request is too short.
    bool sendGUVersionsResult(int socket, const char* message, unsigned short length, int8_t result);
    // 11/15: the request back without alarms.
    void answerAlarmHistoryEmpty(int socket, char* message, unsigned short length, int8_t result);
    // 11/20 with nothing read.
    void answerActiveSysInfoResult(int socket, int8_t result);
    // 0/23: a failure text for the phone, when the text parses (true).
    bool answerSMSFailure(ClientData& client, char* message, unsigned short length);
private:
    // Config family (users, territory, devices, drawer plans, BSI): replies
    // that a handler and its failure reply both send.
    // 13/3: `reply` to the client, password cleared, sized by its message version.
    void sendSystemUserReply(const ClientData& client, AddModifyUserConfigMsg& reply);
    // 15/23: the 80-byte error report of a county move (`move`: a whole
    // MoveCountyConfigMsg) with `result`.
    void sendMoveCountyError(int socket, const char* move, int result);
public:
    // Releases, system parameters, updates, VOZO configurations: the replies
    // a handler and the failure answer share. Each answers `socket` with
    // `result` (a refusal: nothing is ordered or stored); those returning
    // bool send nothing and give false when `message` is too short for the
    // reply or not the request the reply answers.
    // A load order's bare acknowledgement (14/5, 7, 10, 12, 21, 25, 27; 22/4, 6).
    bool refuseLoadOrder(int socket, const char* message, unsigned short length, int8_t code);
    // 14/16 back to the client with its result, the key text cleared.
    bool answerKeyLoad(int socket, char* message, unsigned short length, int8_t result);
    // 14/19: the reply to a key request with `keyRecord` (40 bytes as on the
    // wire; nullptr: none), the use-encryption flag and the result.
    void answerKeyQuery(int socket, const char* message, unsigned short length, const char* keyRecord,
                        uint8_t useEncryption, int8_t result);
    // 17/id back with the result at 8 (install, removal, details, active set).
    bool answerSysParamsRequest(int socket, const char* message, unsigned short length, int8_t result);
    // 17/4: the activation's acknowledgement, without gateways.
    std::vector<char> sysParamsActivateAck(int socket, uint16_t version, int8_t result);
    bool refuseSysParamsActivation(int socket, const char* message, unsigned short length, int8_t result);
    // 23/3 answered as 23/4, every resource with the result.
    bool refuseAliasDownload(int socket, const char* message, unsigned short length, int16_t result);
    // 23/12: one answer per gateway of the order (`order`: the server's copy
    // of at least 277 bytes), or all of a refused order's gateways.
    void answerDownloadOrder(int socket, const char* order, int16_t result);
    bool refuseDownloadOrder(int socket, const char* message, unsigned short length, int16_t result);
    // 32/4: the activation's acknowledgement (32/5); a refusal sends its
    // short form, then the full one without stations.
    std::vector<char> vozoActivateAck(int socket, const char* message, unsigned short length);
    bool refuseVozoActivation(int socket, const char* message, unsigned short length, int16_t result);

    // --- Login, logout, the access-list download (sessions/login.cpp, sessions/logout.cpp) ---
    // Why a password check answered -17 without comparing the password.
    enum class PasswordRefusal { kNone, kAddress, kAccount };
    // 12/0. Every login is answered; returns 0 so that the client record
    // (login kind and user, or their clearing) is stored back.
    int HandleUserLoginMsg(ClientData& client, char* message, unsigned short length);
    // The user check, the kind the user's type grants and the connection
    // limits; sends the 12/0 reply (password zeroed) itself and returns its
    // code. `lockConsoleId`: the console whose lock-out settings count (0: none).
    int CheckUserLoginData(ClientData& client, sUserLoginMsg_Ver2Sub0& login, unsigned short length,
                           WexlUserDetails& user, uint16_t lockConsoleId, PasswordRefusal* refusal = nullptr);
    // Starts the unit's transaction with the live model let go (when this
    // thread holds it): call before the unit reads anything of the model.
    void beginWorkAside(std::optional<SqlWork>& work);
    // Runs `lastWrites` (the unit's last writes and its commit) with the live
    // model let go, its tables in flight meanwhile (TableWrites::InFlight):
    // call when nothing after it reads or changes the model. A login's or
    // logout's (`session`) also has a registration that read its rows
    // meanwhile read them again.
    enum class AsideCommit { kRegistration, kSession };
    void commitAside(const std::function<void()>& lastWrites, AsideCommit kind);
    // Runs `read`, database reads that send what they read, with the live
    // model let go when `allowed`, in a login's first attempt, and nothing
    // another lane could wait for is held (the model on this thread, its
    // replies held, no write in the open transaction). Throws LoginReadAgain
    // when another lane wrote meanwhile a table the login has read.
    void readAside(bool allowed, const std::function<void()>& read);
    struct LoginReadAgain {};
    // For a login's first attempt: the table counts at its start, and the
    // session collecting the tables it reads.
    class LoginReads {
    public:
        explicit LoginReads(COMCMsgProcess& process);
        ~LoginReads();
        LoginReads(const LoginReads&) = delete;
        LoginReads& operator=(const LoginReads&) = delete;

    private:
        COMCMsgProcess& m_process;
    };
    std::optional<TableWrites::Snapshot> m_loginReads;
    // The writes a login leaves for just before its commit (its mark), while
    // a login runs.
    WritesBeforeCommit* m_loginLastWrites = nullptr;
    int loginOnce(ClientData& client, char* message, unsigned short length);
    // The login's attempts (loginOnce, once more with the model held when a
    // table its first attempt read was written meanwhile).
    int loginAttempts(ClientData& client, char* message, unsigned short length, WritesBeforeCommit& lastWrites);
    // What a logout does before its commit.
    int logOut(ClientData& client, char* message, unsigned short length);
    // The password check on every road to it (the login, 0/20, 0/21): -17
    // without any database work while `client`'s address is held back as a
    // guesser, -17 without comparing the password while the user is locked
    // at the address; otherwise verifyUserInfo's result, a password that does
    // not match counted for the user at the address (a right one ends the
    // user's series there, whatever the result) and, with unknown names and tries
    // at a locked user, for the address's guesser rule (CloginLimiter).
    // `refusal` (may be null) says which refused. Database failures are thrown.
    int checkPassword(const ClientData& client, sUserLoginMsg_Ver2Sub0& login, WexlUserDetails& user,
                      bool checkOnly, uint16_t lockConsoleId, PasswordRefusal* refusal = nullptr);
    // The SMS login of `number` (`sender`: its authorised row's form): the
    // same lock per user and the same guesser rule, with the number as the origin.
    int checkSmsPassword(SMSmsgData& data, const std::string& number, const std::string& sender);
    // A refused login from `origin` for a user (`knownUser`, 0: no user of
    // that name) noted for the guesser rule; the hold it starts is one line
    // and alarm 159 naming the origin and the reason.
    void noteWrongLogin(const std::string& origin, uint16_t knownUser, const std::string& shownName);
    // Alarm 159 of a lock or hold, outside the sender's alarm allowance.
    void raiseLoginDefenseAlarm(const std::string& text);
    // The lock's side of a check for a user found by its name: the question
    // asked before its password is compared (true: locked at `origin`, its
    // alarm raised at the first refusal), and a wrong password noted.
    bool userLockedAt(uint16_t userId, const std::string& shownName, const std::string& origin);
    void noteWrongPassword(uint16_t userId, const std::string& shownName, const std::string& origin,
                           uint16_t lockConsoleId);
    // The access-list download of one client, ending with 3/22.
    int GetUserAccList(ClientData& client, const sSignature& signature, WexlUserDetails& user, unsigned char source);
    // 3/21: the download again, for the user logged in on this connection only.
    int HandleReloadRoutingData(ClientData& client, char* message, unsigned short length);
    void SendUpdateEndMsg(int socket, const char* userName, unsigned char dest);
    void checkDuplicateUserDALoginAndSendAlarm(int socket, const char* userName);
    void SendRemoteDADispatchersList(int socket, const char* userName);
    // Ends the session the connection holds before a second login takes it
    // (endLoginOf, as its second login).
    void endSession(ClientData& client);
    // What endSession ends on the connection, when the database could not
    // record it (a logout's or a second login's unit failed on it): the
    // login kind, user and sets go now; its registration rows name the
    // connection no more and move to the history once the database is back
    // (retryFailedRegistrationDeletes). False when the connection held no
    // login of its own, or `message` is a remote DA's logout (the connection
    // stays logged in).
    bool endLoginWithoutDatabase(ClientData& client, const char* message, unsigned short length);
    // 12/17 to another connection, from another address, that holds the
    // software-only position `positionId` now given to `client`.
    void tellOlderSwOnlyHolder(const ClientData& client, uint16_t positionId, const std::string& userName);
    // Whether `client` holds the software-only position its login took: the
    // position's card is on this connection (a login the position was taken
    // from, or whose card was refused, holds none).
    bool holdsSwOnlyPosition(const ClientData& client) const;
    // That card, found by the position's id (a card registered on the same
    // connection is not it); nullptr when the connection holds none.
    CardData* swOnlyPositionCard(const ClientData& client) const;
    // The steps of a 12/0 login (sessions/login.cpp): one path per login
    // source, each returning the handler's result.
    struct LoginContext;
    int loginWorkstationGateway(ClientData& client, LoginContext& login);
    int loginCsc(ClientData& client, LoginContext& login);
    int loginSwOnlyPosition(ClientData& client, LoginContext& login);
    int loginDispatcher(ClientData& client, LoginContext& login);
    int loginAdministrator(ClientData& client, LoginContext& login);
    void readClientVersion(ClientData& client, const LoginContext& login);
    void startSwOnlyReply(LoginContext& login);
    void refuseLogin(ClientData& client, LoginContext& login, int result);
    void raiseUnauthorizedKind(const LoginContext& login);
    // One plain line naming the user, the peer and the result of a refused
    // login, within the peer's share of m_loginLines.
    void logRefusedLogin(const ClientData& client, const LoginContext& login, int result, PasswordRefusal refusal);
    uint16_t lockOutConsole(const ClientData& client, uint16_t namedConsole);
    void sendWsGatewayLists(ClientData& client, const LoginContext& login);
    void takeSwOnlyPosition(ClientData& client, LoginContext& login);
    void recordLogin(ClientData& client, const LoginContext& login, bool remoteDa);
    void downloadAccessList(ClientData& client, LoginContext& login);
    void registerSession(ClientData& client, const LoginContext& login, int kind, int subType, uint32_t pcAddress);
    void markLogin(const LoginContext& login);
    int loginCompleted(const LoginContext& login);
    void announceDispatcher(ClientData& client, const LoginContext& login, bool remoteDa, uint8_t daKind,
                            uint32_t pcAddress);
    void announceRemoteDispatcher(const std::string& userName, uint32_t pcAddress);
    int HandleUserLogoutMsg(ClientData& client, char* message, unsigned short length);  // 12/1
    // A 30/1 departure of one chat dispatcher to every card.
    void SendChatDispatcherDisconnected(int socket, const char* userName, uint32_t address);
    // The departures of every chat dispatcher reached through a lost socket.
    void SendChatDispatchersDisconnected(int socket);

    // --- Gateway registration and reports (cards/registration.cpp) ---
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
    void UpdateGURadiosAdditionalSettings(CardData& card, const wire::Reader& in);
    void UpdatePrivatePorts(CardData& card, uint8_t mask);
    void UpdateparallelConsPorts(CardData& card, uint8_t mask);

    // --- Resource lists and address updates (configuration/resourceLists.cpp) ---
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

    // --- Routing-update notice (connections/routing.cpp) ---
    // 3/31 to the ACP clients (destination 6) or to the cards and software-only
    // positions (destination 0), skipping `skipSocket`.
    void sendUpdateRoutingMessage(unsigned char dest, int skipSocket);

    // --- Users and groups (sessions/users.cpp) ---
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

    // --- System parameters (configuration/systemParams.cpp) ---
    int HandleSetSystemParams();                                                           // 5/20
    int HandleGetSystemParams(ClientData& client, char* message, unsigned short length);   // 5/21
    int HandleInstallSysParams(ClientData& client, char* message, unsigned short length);  // 17/0, 17/9
    int HandleRemoveSysParams(ClientData& client, char* message, unsigned short length);   // 17/1
    int HandleGetOMCSysParamsList(ClientData& client, char* message, unsigned short length);     // 17/2
    int HandleGetOMCSysParamsDetails(ClientData& client, char* message, unsigned short length);  // 17/3, 17/10
    int HandleActivateGUSysParams(ClientData& client, char* message, unsigned short length);     // 17/4
    int HandleSetActiveOMCSysParams(ClientData& client, char* message, unsigned short length);   // 17/6
    // A new active record and extension for the running server; a changed
    // peer address closes the link to the former peer.
    void replaceSystemParameters(const SystemParameters& record, const SystemParamsExtention_Ver4Sub0& extension);
    // The active record with only `region`'s parameters, at 103 of `message`
    // (room for 2971 bytes): 0, or -64 when the region is not in it.
    int FillSysParamsForRegion(char* message, unsigned short region);

    // --- Territory (sessions/territory.cpp) ---
    int HandleAddModifyRemTerritory(ClientData& client, char* message, unsigned short length);  // 15/3-17
    int HandleAddRegion(ClientData& client, char* message, unsigned short length);              // 15/9
    int HandleMoveCounty(ClientData& client, char* message, unsigned short length);             // 15/22
    void UpdateTerritoryList(int socket, uint8_t listId, uint32_t since, unsigned char dest);
    // The ids of list `listId`'s kind removed since `since` (3/8, 3/11, 3/14,
    // 3/19); nothing when none was removed.
    void sendRemovedTerrData(int socket, uint8_t listId, uint32_t since, unsigned char dest);

    // --- Audio key push (cards/audioKeys.cpp) ---
    // Sends the active audio key (69-byte 14/16) to `socket` unless its id is
    // `peerKeyId`, the one the peer holds; no active key sends nothing.
    void CheckAndSendAudioKey(int peerKeyId, int socket);
    // 14/16 by the connection's recorded kind: a card's acknowledgement or an
    // administrator's load; anything else throws Cerror.
    int HandleLoadEncryptionKeyLast(ClientData& client, char* message, unsigned short length);
    // Stores the key, answers 14/17 with the gateways reached, sends them the
    // key and raises alarm 56 when the key id changed. 0.
    int HandleLoadEncryptionKey(ClientData client, char* message, unsigned short length);
    // The answer's gateway list (id 17) and the sockets of the gateways reached
    // (a gateway away from its confirmed address is listed as not reached);
    // the number of entries.
    int FillEncKeyLoadMsgSocketSet(const wire::Reader& request, wire::Writer& answer, std::set<int>& sockets);
    // A gateway's acknowledgement: recorded for the sender's own card, passed
    // on to the loading client named at 61. 0.
    int HandleLoadEncryptionKeyAck(int socket, char* message, unsigned short length);
    // 14/19: the active key, or result 0x9E when none, to a logged-in client
    // or a card at its confirmed address; others are not answered. 0.
    int HandleGetAudioKeyMsg(ClientData& client, char* message, unsigned short length);

    // --- Free-format messages (messaging/freeFormat.cpp) ---
    // 10/4: routed, broadcast or answered with a server report. 0.
    int HandleFreeFormatMsg(ClientData& client, char* message, unsigned short length);
    int ForwardFreeFormatMsg(ClientData& client, char* message, unsigned short length);
    int BroadcastFreeFormatMsg(ClientData& client, char* message, unsigned short length);
    // The users (type 0) or SIP servers (type 1) report to the requester,
    // kept within the 4076-byte answer.
    int HandleFreeFormatMsg(ClientData& client, const FreeFormatMsg& request, unsigned short length);

    // --- GU version reports (cards/gatewayReports.cpp) ---
    // 11/21 in the layout of the client's release message version; the
    // report reader's result.
    int HandleGetShortGUVersionsReport(ClientData& client, int socket, char* message, unsigned short length);
    int GetShortGUVersionsReport(int socket, char* message, unsigned short length);
    int GetGUVersionsReport(int socket, char* message, unsigned short length);
    int GetGUVer4Sub0Report(int socket, char* message, unsigned short length);
    int GetGUVer4Sub2Report(int socket, char* message, unsigned short length);
    int FillAndSendGUShortReportMsgVector(int socket, std::vector<GUShortReportMsg>& messages, const char* request);
    int FillAndSendGUSReportMsgVector(int socket, std::vector<GUReportMsg>& messages, const char* request);
    int FillAndSendGUSVer4Sub0ReportMsgVector(int socket, std::vector<GUReportMsg_Ver4Sub0>& messages,
                                              const char* request);
    int FillAndSendGUSVer4Sub2ReportMsgVector(int socket, std::vector<GUReportMsg_Ver4Sub2>& messages,
                                              const char* request);

    // --- VOZO configuration versions (configuration/vozo.cpp) ---
    int HandleInstallVOZOSystemParams(ClientData& client, char* message, unsigned short length);     // 32/0, 32/9
    int HandleRemoveVOZOSystemParams(ClientData& client, char* message, unsigned short length);      // 32/1
    int HandleGetVOZOSystemParamsList(ClientData& client, char* message, unsigned short length);     // 32/2
    int HandleGetVOZOSystemParamsDetails(ClientData& client, char* message, unsigned short length);  // 32/3, 32/10
    int HandleInstallVOZOAndTetraAdditionalLanguages(ClientData& client, char* message,
                                                     unsigned short length);  // 32/16-19
    // 32/4 by the connection's recorded kind: a card's acknowledgement or an
    // ACP client's activation; anything else is ignored.
    int HandleActivateVOZOSystemParamsMsg(ClientData& client, char* message, unsigned short length);
    int HandleOMCActivateVOZOSystemParams(int socket, char* message, unsigned short length);
    // The stations of the request (at most 1100 and what `length` carries)
    // into the ack and `stations`; sends the ack. The number of entries.
    int SendActivateVOZOSystemParamsAckMsg(int socket, const char* request, unsigned short length, char* ack,
                                           std::set<int>& stations);
    // A station's acknowledgement: recorded for the sender's own card, passed
    // on to the requesting administrator named at 34. 0.
    int HandleActivateVOZOSystemParams(int socket, char* message, unsigned short length);

    // --- Orders fanned out to gateways, SIP proxy status (cards/gatewayOrders.cpp) ---
    // An administrator's order (source 6) goes to every listed online card,
    // with the asker's socket inside; the list with a state per card (0 sent,
    // 247 unknown or offline) answers the asker. A card's answer (source 0)
    // goes back to the socket it carries, only when that is a logged-in ACP.
    int HandleGUSystemReboot(ClientData& client, char* message, unsigned short length);   // 10/5, 10/6
    int PerformGUSystemReboot(ClientData& client, char* message, unsigned short length);
    int HandleGUSystemRebootAck(ClientData& client, char* message, unsigned short length);
    void SendGUSystemRebootMsg(const std::set<int>& sockets, char* message, unsigned short length);
    int HandleSysRoutingMsg(ClientData& client, char* message, unsigned short length);    // 10/7, 10/8
    int forwardRoutingMsg(ClientData& client, char* message, unsigned short length);
    int forwardRoutingMsgAck(ClientData& client, char* message, unsigned short length);
    int HandleGUSipRegisterRqstMsg(ClientData& client, char* message, unsigned short length);  // 8/20
    int HandleGuSipRegisterRqst(ClientData& client, char* message, unsigned short length);
    int HandleGuSipRegisterRqstAck(ClientData& client, char* message, unsigned short length);
    void SendGuRSipRegisterRqstMsg(const std::set<int>& sockets, char* message);
    // The listed online cards' sockets into `sockets`, each entry's state set
    // (0 or 247); returns the number of entries.
    unsigned int fillGuSipRegisterListforSendingAck(char* message, std::set<int>& sockets);
    void GuSipRegisterAckAndFillSockSet(ClientData& client, char* message, std::set<int>& sockets);
    // 8/7 (registration failed) and 8/10 (succeeded) from a card.
    int HandleSipCallStatus(ClientData& client, char* message, unsigned short length);
    int HandleSipCallStatusRep(ClientData& client, char* message, unsigned short length);
    int reportProxyRegistration(ClientData& client, char* message, unsigned short length, bool succeeded);

    // --- Device configuration (configuration/devices.cpp) ---
    int HandleAddDevice(ClientData& client, char* message, unsigned short length);      // 15/2
    int HandleUpdateDevice(ClientData& client, char* message, unsigned short length);   // 15/1, 15/20, 15/25
    int HandleDeleteDevice(ClientData& client, char* message, unsigned short length);   // 15/0
    int HandleGetStateData(ClientData& client, char* message, unsigned short length);   // 15/21
    int HandleAddModifyDeviceLgclConf(ClientData& client, char* message, unsigned short length);  // 15/26
    int HandleGetFreeBoardId(ClientData& client, char* message, unsigned short length);  // 15/53
    // Deletes the card (id big-endian) from the database and, once that
    // succeeded, marks it deleted in memory: its former socket or -1 when it
    // was not in memory. A database failure throws Cerror and changes nothing.
    int DeleteWexlDevice(ClientData& client, unsigned short cardId);
    // The stored card of a device message and its stored resources (byte 143
    // 0, within the message's count) into the live tables.
    void InsertResourceList(ClientData& client, AddModifyDeviceConfMsg* msg, char* psapName);
    void InsertResource(ClientData& client, AddModifyResourcesConfig& record, CardData* card);
    // Replaces each known resource's logical indexes by the record's entries.
    void updateResRecExtlgclMap(const sOneResourceShortLgclDescr* records, unsigned int count);
    // A software-only position's connection ended: its card goes offline. Card
    // id in host order; 0 looks it up by the user and socket.
    void HandleDisconnectSWGU(unsigned short cardId, uint32_t userId, int socket, const char* userName);

    // --- What a connection holds, let go (sessions/unbind.cpp) ---
    // The registration rows (omc_registration) kept under `socket` go to the history.
    void unbindRegistrations(int socket);
    // What ends a login.
    enum class LoginEnd { Logout, SecondLogin, UserDeleted, UserRetyped, Loss };
    // The one end of a login, whatever ends it. Said as that login while it
    // still stands: its logout alarm (67, 118, 113, 130: the kind, user and
    // PC address of the login, never of a message), raised as the server's
    // own (no sender's allowance drops it), and a remote DA's departure
    // (30/1) to every card, once: its arrival was told. Then what it holds
    // goes: its sets, its software-only position, its rows (`goneUserId`:
    // the id of a user deleted meanwhile, whose rows its name no longer
    // finds), and the record's login (ClientData::endLogin). A loss raises
    // no alarm and leaves the sets, the position and the other rows to the
    // connection's own end (the disconnect handler), the record too; a login on a card's
    // connection leaves the row of the dispatcher the card names.
    void endLoginOf(ClientData& client, LoginEnd how, uint32_t goneUserId = 0);
    // The open logins of user `userName` (`userId` its id) after a change of
    // the user: deleted (`newType` < 0), every login ends; retyped, a login
    // whose kind the new type no longer allows ends and the others carry the
    // new type. `sender` is the record of the connection whose message is
    // handled (its own login is ended there; storing it back records that).
    void endUserLogins(ClientData& sender, const std::string& userName, uint32_t userId, int newType);
    // Of `sockets` (what a user's registration rows name), the connections
    // where user `userName` holds a login given with a password, of kind
    // `kind` (-1: any); with an empty name, a login of that kind whoever
    // holds it. A card's connection that only names the user in its
    // registration holds no login of the user: what is meant for the user's
    // logins does not go there.
    std::set<int> loginsAmong(const std::set<int>& sockets, const std::string& userName, int kind);
    // Every connection mapped to `card` but `keep` leaves it: out of the
    // card sets and the card-by-socket table, no longer identified as a card,
    // its dispatchers' rows gone (and with `departed`, the card being gone,
    // their departures told). Unless the card stays on `keep`, it is then on
    // no connection.
    void unbindCardConnections(CardData& card, bool departed, int keep = -1);
    // A card's relation with a connection that carries a login (`login`, the
    // session's user) ends: of the rows the two share only the one of the
    // dispatcher the card named (`named`) goes, and not when she is the one
    // logged in. Without a login every row of the socket goes.
    void unbindCardRows(int socket, bool loggedIn, const std::string& login, const std::string& named);
    // True when the workstation card on the connection names `user`: the
    // card still holds that user's row when her login there ends.
    bool cardHoldsUserRow(const ClientData& client, const std::string& user) const;
    // The software-only position the connection holds ends: its pool row is
    // released, its card (while this connection's) goes offline and its
    // card rows go, the socket leaves the positions' set and the record its
    // marks. False when the connection held none.
    bool unbindSwOnlyPosition(ClientData& client);
    // The positions whose rows an end could not write
    // (CCommonData::leftEndRows): released as the end would have, unless a
    // newer login holds the position now. False when the database failed
    // again (the rest wait); with the live model held.
    bool releaseLeftSwOnlyPositions();

    // --- Connect commands, PSTN calls and radio patches (connections/connect.cpp, connections/pstn.cpp) ---
    // 0/1: the short form from a logged-in ACP, the full command from anyone
    // else; the session's user is the one who connects.
    int HandleRadioIntercomConnect(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    int HandleShortConnectOneToOne(ClientData& client, char* message, unsigned short length);  // 0/21
    // The internal connect of drawer plans and SMS commands; ids in wire
    // order. 0, a negative result code, or -2 when it failed unexpectedly.
    int HandleConnectionOneToOne(const char* userName, uint16_t initiatorId, uint8_t initiatorIndex,
                                 uint16_t recipientId, uint8_t recipientIndex, uint8_t initiatorSide,
                                 uint8_t recipientSide);
    // Checks both resources and the connection rules, then sends the command
    // to each resource's card (target id set per copy). 0 or a negative code;
    // nothing is sent or changed on a refusal. requestTime in host order.
    int HandleConnect(ConDisconOneToOneVer1Sub0& command, unsigned short length, uint32_t requestTime);
    // Header, server flag, both resource blocks, modes and link parameters.
    void FillConnectMsg(ConDisconOneToOneVer1Sub0& command, const ResRecExt& initiator, const ResRecExt& recipient);
    // One 84-byte resource block; its logical index is left as it stands.
    void FillResDataForConnect(char* block, const ResRecExt& res);
    // A command from ids (wire order): server flag 1, target = initiator.
    void InitOMCConnectMsg(ConDisconOneToOneVer1Sub0& command, uint16_t initiatorId, uint8_t initiatorIndex,
                           uint16_t recipientId, uint8_t recipientIndex, uint8_t mode);
    // The resource's name, with ", <alias>" for a known non-zero logical index.
    static void getResLgclName(const ResRecExt& res, int logicalIndex, std::string& out);
    // 8/13 and 8/14 from a gateway: the records of the sender's own phone
    // resources stored, alarmed and forwarded to the ACPs (the others
    // dropped). -1 for another message id.
    int HandlePstnConnections(ClientData& client, char* message, WEXLCHeader* header, unsigned short length);
    // The SIP calls (at most 4) a gateway's connection table reports on a
    // phone resource (id in wire order): stored, alarmed, listed to the ACPs.
    void UpdatePstnConnection(const SIPCallsDataList& calls, uint16_t resId);
    // The active PSTN calls to one client as 8/13 messages; the read's status.
    int HandlePstnReport(int socket);
    // The phone-to-radio link list as group/id/destination messages to `socket`.
    int HandlePstn2RadioReport(int socket, uint8_t group, uint8_t id, uint8_t dest);
    // 8/17: the links of the sender's own resources stored and forwarded as 8/18.
    int HandleDirectPSTN2RadioConStat(ClientData& client, char* message, unsigned short length);
    // The list as 8/id (destination 6) to every ACP, cut to its count.
    void SendPstnList(PstnConStatMsg& list, uint8_t id);
    // Alarm 79 or 80 of one record, among the alarms of its message.
    void SendPstnAlarm(RecordAlarms& alarms, const PstnConStat& record, int created);   // alarm 79
    void SendPatchAlarm(RecordAlarms& alarms, const PstnConStat& record, int created);  // alarm 80
    int HandleConDisconnRadioPatchInfo(ClientData& client, char* message, unsigned short length);  // 0/19, alarms 82/83

    // --- Releases: catalogue, gateway loads, peer mirror (configuration/releases.cpp, configuration/releaseLoad.cpp, redundancy/mirror.cpp) ---
    int HandleInstallOMCGURelease(ClientData& client, char* message, unsigned short length);  // 14/0
    int HandleInstallOMCDARelease(ClientData& client, char* message, unsigned short length);  // 22/0
    int HandleRemoveOMCRelease(int socket, char* message, unsigned short length, ClientData& client);  // 14/1, 22/1
    int HandleSetActiveOMCRelease(int socket, char* message, unsigned short length);  // 14/2, 22/2
    int HandleGetGUReleaseList(ClientData& client, char* message, unsigned short length);  // 14/4
    int HandleGetDAReleaseList(int socket, char* message, unsigned short length);  // 22/3
    // -81 when the table of `group` has no such release, else the completeness
    // check of its folder (0 complete). A name that cannot be a folder name is -81.
    uint8_t CheckIfReleaseExists(const char* name, uint8_t group);
    // Request or gateway answer, by the recorded kind of the sending connection.
    int HandleDownloadDeviceVersionLast(ClientData& client, char* message, unsigned short length);  // 14/5, 14/7
    int HandleActivateDeviceVersionLast(ClientData& client, char* message, unsigned short length);  // 14/10,12,25,27; 22/4,6
    int HandleUpdateGUAUXFilesLast(ClientData& client, char* message, unsigned short length);  // 14/21
    int HandleCancelGUReleaseLoad(ClientData& client, char* message, unsigned short length);  // 14/15
    int HandleDownloadDeviceVersion(int socket, char* message, unsigned short length);
    int HandleUpdateGUAUXFiles(int socket, char* message, unsigned short length);
    int HandleActivateDeviceVersion(int socket, char* message, unsigned short length);
    int HandleActivateDADeviceVersion(int socket, char* message, unsigned short length);
    int HandleOMCCancelGUReleaseLoad(int socket, char* message, unsigned short length);
    // Gateway answers relayed to the requester the message names (an ACP or
    // configuration-tool connection only).
    int HandleLoadActivateGuVersionAck(char* message, unsigned short length);
    int HandleLoadActivateDAVersionAck(char* message, unsigned short length);
    int HandleDownloadGUReleaseComlete(char* message, unsigned short length);  // 14/9
    int HandleUpdateGUAUXFilesComlete(char* message, unsigned short length);   // 14/23
    int HandleReportDownloadRelProgress(char* message, unsigned short length);  // 14/24
    int HandleOMCCancelGUReleaseLoadAck(char* message, unsigned short length);
    int HandleActivateDAReleaseComlete(ClientData& client, char* message, unsigned short length);  // 22/8
    int HandleDaSwReleaseReport(ClientData& client, char* message, unsigned short length);  // 22/9
    // Sends the per-gateway acknowledgement to `socket` and fills `sockets`
    // with the gateways to command: 0, or the release's error code (then the
    // bare acknowledgement went out and nothing is to be sent).
    int LoadActivateAckAndFillSockSet(int socket, std::set<int>& sockets, char* message, const char* name,
                                      const uint16_t* guIds, uint32_t count, uint8_t ackId);
    int prepareAndSendGUAckMsg(int socket, std::set<int>& sockets, char* message, const char* name,
                               const uint16_t* guIds, uint32_t count, uint8_t ackId);
    int prepareAndSendDAAckMsg(int socket, std::set<int>& sockets, char* message, const char* name,
                               const uint16_t* guIds, uint32_t count, uint8_t ackId);
    // One entry per requested gateway (count 0: one slot per visited card);
    // the number of entries written.
    // With `confirmed` (an order that carries the file-transfer login), a
    // gateway away from its confirmed address is left out as not connected.
    int fillGuListforSendingAck(int count, std::set<int>& sockets, WEXLGuReleaseLoadDetails* entries,
                                const uint16_t* guIds, const char* dir, uint8_t requestId,
                                ConfirmedAddresses* confirmed = nullptr);
    // The file-transfer account a login gets: gateways download (wexl, the
    // system password), administrators' clients upload configuration files
    // (wexlupload, which only writes into the upload folder).
    enum class FtpAccount { Download, Upload };
    // Address of this server as the socket's peer reached it, user and
    // password of `account` (the download account where the upload account
    // has no password). Throws Cerror when the address cannot be read.
    void FillFTPServerParameters(int socket, FTPSeverParameters& params, FtpAccount account = FtpAccount::Download);
    void SendGuReleaseDownloadMsg(int socket, char* message, std::set<int>& sockets);
    void SendGuReleaseActivateMsg(int socket, char* message, std::set<int>& sockets);
    int HandleGetOMCFTPParams(int socket, char* message, unsigned short length, FtpAccount account);  // 14/3
    // A 14/3 request: the upload account goes to a logged-in administrator's
    // client; the download account to a software-only position, and to a
    // card only while it speaks from the address an operator confirmed for
    // it; any other request is logged and not answered.
    int HandleFTPParamsRequest(ClientData& client, char* message, unsigned short length);
    // Mirror jobs for the peer server, run in order by the mirror worker:
    // `dir` a local release folder, `name` an alias phone book; command 1
    // removes, 2 copies. No peer server: nothing.
    void initInstallRemoveVersionFilesRemote(std::string& dir, int command);
    void initInstallRemoveAliasDBRemote(char* name, int command);
    // Copies at once (the caller's thread), bounded waits: the regular files
    // of `dir` after emptying the peer's folder / one file. System paths under
    // "/home/wexl/", with or without the local root prefix.
    void copyDirToRemote(const char* dir);
    void copyFileToRemote(char* path);

    // --- System configuration file updates (configuration/configFiles.cpp) ---
    // 23/9: begin takes the file's update lock (ids 0-6, -79 while another
    // holds it, free again after kConfigFileLockSeconds), done releases it and
    // hands the install to the configuration-file worker, which answers.
    int HandleUpdateSysConfigFile(ClientData& client, char* message, unsigned short length);
    // 23/11: an administrator's 8-byte request gets the server's file list; a
    // card's longer report is compared with it (alarms 165/168) and kept as
    // the card's file rows.
    int HandleSysConfigFilesListOnServer(ClientData& client, char* message, unsigned short length);
    int HandleSysConfigFilesInfo(ClientData& client, char* message, unsigned short length);
    // 23/12: an administrator's order to gateways (one answer per gateway, the
    // password left out) or a card's answer passed on to the ordering client.
    int HandleSysConfigFilesListForDownload(ClientData& client, char* message, unsigned short length);
    // 23/13: a card's download progress, passed on and kept as its file rows.
    int HandleSysConfigFilesListForDLoadProgress(ClientData& client, char* message, unsigned short length);
    // 23/14: each card record the message holds gets the card's language-pack rows.
    int HandleGULanguagePackAcpREquestFromOMC(ClientData& client, char* message, unsigned short length);

    // --- Conferences and their lists (connections/conferences.cpp) ---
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
    int answerBridgeToBridge(int socket, char* message, uint8_t id);
    // 11/5 request (exactly 8 bytes): the conference list to the requester.
    int HandleUpdateConferenceList(int socket, char* message, unsigned short length, ClientData& client);
    // The conference list: 11/4 then 11/5, ten records a message, destination
    // `source`; a DA (source 0) always gets a closing message.
    int HandleUpdateConferenceList(int socket, unsigned char source);
    int HandleSipConnectCallReport(int socket, char* message, unsigned short length, ClientData& client);    // 8/0
    // 8/1: the call leaves the conference of the bridge, a resource of the sender's card.
    int HandleSipDisconnectCallReport(int socket, char* message, unsigned short length, ClientData& client);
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
    // A member leaves; a deleted one (`memberDeleted`) whatever the cards' states.
    int RemoveResFromConference(ADD_REM_CONF_USER& request, ClientData& client, bool memberDeleted = false);
    int RemoveResFromConference(uint16_t memberId, uint16_t bridgeId, ClientData& client, bool memberDeleted = false);
    int AddConfRecipRes2Conf(int socket, BRIDGE2BRIDGE& request, uint16_t resId, ClientData& client);
    // A = the initiator's bridge and members; B = the recipient's not in A.
    void CreateConf2AddSet(uint16_t initiatorBridge, uint16_t recipientBridge, std::set<uint16_t>& initiatorSet,
                           std::set<uint16_t>& addSet);
    int DestroyResConference(ResRecExt& bridge, ClientData& client);
    int SendConf2Destroy(uint16_t bridgeId, const char* name, ClientData& client);
    // A filled list as 11/id, destination 6, to all ACP clients.
    void SendConfRecordList(ConfListForTarget& list, unsigned char id);

    // --- Drawer plans: list, properties, store, delete (configuration/drawerPlans.cpp) ---
    int HandleGetDrawerPlanListMsg(ClientData& client, char* message, unsigned short length);                // 19/0
    int HandleDrawerPlanPropMsg(ClientData& client, char* message, unsigned short length);                   // 19/1
    int HandleDrawerPlanPropMsgVer2Sub0(ClientData& client, char* message, unsigned short length);           // 19/1
    int HandleSetUpdateDrawerPlanListMsg(ClientData& client, char* message, unsigned short length);          // 19/2, 19/8
    int HandleSetUpdateDrawerPlanListMsgVer2Sub0(ClientData& client, char* message, unsigned short length);  // 19/2, 19/8
    int HandleDeleteDrawerPlan(ClientData& client, char* message, unsigned short length);                    // 19/5
    int FillAndSendDrawerListMsgVector(ClientData& client, WEXLGetDrawerPlanListExtMsgVer2Sub0& work,
                                       AlarmTerritoryFilter& filter, uint16_t userId);
    // Send every reply record; 0, or the read's code (nothing sent).
    int FillAndSendWEXLDrawerPlanPropVector(ClientData& client, WEXLDrawerPlanPropExtMsg& work);
    int FillAndSendWEXLDrawerPlanPropVectorVer2Sub0(ClientData& client, WEXLDrawerPlanPropExtMsgVer2Sub0& work);
    // Who a drawer-plan request acts for: the user `named` (16 bytes) when the
    // form names one and the connection is a dispatch position that user is
    // registered on, else the logged-in user. 0, or -84 for a named user the
    // position does not hold.
    int drawerPlanUser(const ClientData& client, bool namesUser, const char* named, uint16_t& userId,
                       std::string& userName);

    // --- Drawer-plan activation (configuration/drawerPlanActivation.cpp) ---
    int HandleActivateDrawerPlans(ClientData& client, char* message, unsigned short length);  // 19/3
    // Loads the plan (host-order id) into the idle tracker: 0, -111 while an
    // activation runs, or the read's code (the tracker then left empty).
    int FillCurrentDrawerPlan(unsigned long planId);
    void ActivateDrawerPlanDisconnections();
    void ActivateDrawerPlanConnections();
    // Adds the link's member to `create` (a new record when `isNew`); false
    // when the record cannot be used (unknown bridge).
    bool FillConferenceMsg(CREATE_CONF& create, const CDrawerPlan::PlanLink& link, bool isNew);
    // Creates the pending conference of the plan; its code.
    int HandleConference(ClientData& activating, CREATE_CONF& create, uint16_t bridgeId);
    void SendDrawerPlanDisconnectionsResult(const DrawerPlanRequester& requester);
    void SendDrawerPlanDisconnectionsResultVer2Sub0(const DrawerPlanRequester& requester);
    void SendDrawerPlanConnectionsResult(const DrawerPlanRequester& requester,
                                         std::vector<std::pair<CDrawerPlan::PlanLink, DrawerPlanConnStatus>>& links);
    void SendDrawerPlanConnectionsResultVer2Sub0(
        const DrawerPlanRequester& requester,
        std::vector<std::pair<CDrawerPlan::PlanLink, DrawerPlanConnStatus>>& links);
    // The database-handler loop's step: moves a finished phase on and sends
    // its results; the tracker is back at 0 after the connection results.
    void DrawerPlanStep();

    // --- Disconnect commands (connections/disconnect.cpp) ---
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
    // The resource is deleted: every relation it takes part in ends now,
    // whatever the state of the other side's card (the conference it bridges,
    // its memberships, its links at both ends and their active rows, a
    // neighbour conference's mention of it). The cards online are told.
    void endDeletedResource(ResRecExt& res, ClientData& client);
    // Lists the card's active resources in both messages and clears their
    // connections; at most the messages' room. The number written.
    int RemoveResConnectionsAndFillMsgs(CardData& card, sResourceStatusMsg& status, CONN_TBL_MSG& table,
                                        uint16_t resId);
    // 5/10 with one zero byte: tells a gateway to close its connection.
    void SendCloseCon(int socket);
    void SendErrConDisconReport(int socket, uint16_t secondId, uint8_t secondIndex, uint16_t firstId,
                                uint8_t firstIndex, int8_t result, unsigned char dest);

    // --- SMS commands (messaging/sms.cpp) ---
    // 0/23 from a gateway's modem: login, connect or disconnect by text; each
    // answer goes back to the gateway in the received message. 0.
    int HandleSMSCmd(ClientData& client, char* message, unsigned short length);
    // The connect or disconnect of a parsed command for the number's user
    // (data.userName); ids in wire order. 0.
    int HandleSMSConnectDisconnect(char* message, unsigned short length, ClientData& client, SMSmsgData& data,
                                   uint16_t firstId, uint16_t secondId, uint8_t secondIndex, uint8_t firstIndex,
                                   uint16_t userId);
    // 20/4: the text out through the modem resource at 114 (when its card is
    // connected), then back to the requester. 0.
    int sendSMSMessage(ClientData& client, char* message, unsigned short length);
    void sendSMSAnswer(int socket, char* message, unsigned short length);
    // The name and id (host order) of the card on `socket`; "N/A" and 0 for none.
    void smsGatewayOf(int socket, std::string& name, int& id);

    // --- Live-model connection queries (connections/queries.cpp) ---
    // Whether the entry of resource `resId` (wire order) links it to an active
    // radio (type 0 or 9) of a higher id, so that each pair counts once; the
    // entry's peer record is looked up and kept when missing.
    bool IsRadioDispatchConnection(uint16_t resId, std::pair<const ConKey, ResConData>& entry);
    // Checks every disconnection of the drawer-plan tracker against the live
    // model (error -3 unknown or inactive resource, -9 card not active,
    // else the pending count grows by the resource's connections on that
    // logical index); the sum of the counts of entries whose card is active.
    int getResourcesConnections();

    // --- Voters and their radios (cards/voters.cpp) ---
    int HandleVotersTargetConfigMsg(ClientData& client, char* message, unsigned short length);       // 5/49
    int HandleUpdateDeviceVoters(ClientData& client, char* message, unsigned short length);          // 15/27
    int HandleConfigVoterRadiosList(ClientData& client, char* message, unsigned short length);       // 15/28
    int HandleConfigVoterRadiosListVoterAck(ClientData& client, char* message, unsigned short length);  // 15/30
    int HandleConfigRadioVoterAck(ClientData& client, char* message, unsigned short length);         // 15/32
    int HandleRemoveRadioFromVoter(ClientData& client, char* message, unsigned short length);        // 15/33
    int HandleVoterToRadioDetailsMsg(ClientData& client, char* message, unsigned short length);      // 15/50
    // Puts a voter (id big-endian) into the resource map and its card. fromGateway:
    // the member set is rebuilt from `radios` (unknown radios note alarm 147
    // among the message's `alarms`); otherwise the members keep their places
    // and take the voter's groups.
    void UpdateVoterInResMap(CardData* card, const ResourceDataParams& resource, const VoterResourceRadioDetails& details,
                             const ResourceGroupList& groups, uint8_t topology, uint8_t bsiEnabled, uint8_t voterMode,
                             bool fromGateway, const sVoterRadioShort* radios, unsigned radiosNum,
                             RecordAlarms& alarms);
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
    // After a card's logical report (checked as the sender's): its radio-to-voter
    // pairs (at 34) against the voters in memory and the links in the database;
    // broken links raise alarm 147 and are recorded as corrupted.
    void AlarmNonExistingRadiosInVoters(const char* report);

    // --- Network tables (configuration/networkTables.cpp) ---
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

    // --- BSI systems, external resources and connections (cards/bsi.cpp) ---
    int HandleBSIConDisconOneFromOne(ClientData& client, char* message, unsigned short length);  // 25/0, 25/1
    int HandleBSIConDisconReport(ClientData& client, char* message, unsigned short length);      // 25/5, 25/6
    int HandleBSIAddModifyRemSystem(ClientData& client, char* message, unsigned short length);   // 25/8-10
    // Result (u16) at 1039 of 25/11, 25/13 and at 2064 of 25/12.
    int HandleBSIAddRemoveResource(ClientData& client, char* message, unsigned short length);    // 25/11, 25/13
    int HandleBSIModifyResource(ClientData& client, char* message, unsigned short length);       // 25/12
    int HandleBSIExposedResources(ClientData& client, char* message, unsigned short length);     // 25/22, 25/26
    int HandleSetBSIExposedResources(ClientData& client, char* message, unsigned short length);
    int HandleBSIExposedResourcesGuAck(ClientData& client, char* message, unsigned short length);
    int HandleBSITargetConList(ClientData& client, char* message, unsigned short length);        // 25/24
    int HandleBSIUpdateGuExtResAck(ClientData& client, char* message, unsigned short length);    // 25/27
    int HandleBSIRepeaterList(ClientData& client, char* message, unsigned short length);         // 11/29
    // Every live BSI connection the kind sees: 25/25, or 11/29 for a gateway (kind 0).
    void SendAllBSIConnections(int socket, uint8_t kind);
    // 25/14 add, 25/15 replace a system's resource list: each record's result in its first u16.
    int HandleBSIAddReplaceResourceList(ClientData& client, char* message, unsigned short length);
    // 25/16 all systems (since 0), 25/17 changed or 25/18 removed since a time, to every
    // socket; destKind goes to byte 18 (header destination 0 for kind 2). perUser: only
    // the user's systems. Empty 25/17 and 25/18 are not sent. Returns the messages sent.
    int SendBSISetUpdateRemoveSystemListMsg(const std::set<int>& sockets, uint8_t msgId, uint32_t since,
                                            uint8_t destKind, const char* userName, uint16_t userId, bool perUser);
    // 25/19 all external resources, 25/20 changed or 25/21 removed since a time, in
    // record lists of at most 4700 bytes, the last message flagged; `requester` at 80.
    // Empty 25/20 and 25/21 are not sent. Returns the messages sent.
    int SendBSISetUpdateRemoveResourceListMsg(const std::set<int>& sockets, uint8_t msgId, uint32_t since,
                                              uint8_t destKind, const char* userName, uint16_t userId, bool perUser,
                                              uint32_t requester = 0);
    // 3/36: the resources not exposed to BSI whose row changed since a time, 2300 per message.
    void SendRemoveBSIResourceMsg(int socket, const char* userName, uint32_t since, unsigned char dest);
    // Routing updates 10 s after an exposure change, to the ACP clients but
    // the requester and to the cards; sent in order by one worker, stopped
    // and joined by the destructor.
    void notifyOnSetResourceExposed(int socket);
    void stopExposedNotifier();

    // --- Connection reports and tables (connections/reports.cpp, connections/tables.cpp) ---
    int HandleConnectReport(ClientData& client, char* message, unsigned short length);             // 0/10
    // One reported connection into the model: 0, 10 (both ends radios) or a negative code.
    int HandleConOMCReport(ClientData& client, char* message, unsigned short length);
    int HandleDisconnectReport(ClientData& client, char* message, unsigned short length);          // 0/11
    // `report` is a 67-byte connection report; the model's removal result.
    int HandleDisconOMCReport(const char* report);
    int HandleConnectionNotExistReport(ClientData& client, char* message, unsigned short length);  // 0/13
    // A connection report (0/10, 0/11, 0/13) naming at least one resource of
    // the sender's card; false (logged) when it names none.
    bool namesOwnEnd(const ClientData& client, const char* message);
    // A 19-byte 0/10 with the ids (wire order) and type to every ACP client.
    void SendConReport2OMCClients(uint16_t firstId, uint16_t secondId, uint8_t conType);
    // The registration reset of a card: the report request, cleared
    // connections and the card's tables to clients and cards. `known`: which
    // of the card's connection rows exist, as the registration read them
    // (null, or not read: asked here).
    void CheckResConTbl(ClientData& client, uint16_t conNum, uint8_t byte444, uint8_t byte445, uint8_t byte453,
                        uint8_t byte431, char* message, CardData& card, const CardConnectionRows* known = nullptr);
    int HandleConnectionReport(ClientData& client, char* message, unsigned short length);          // 11/9, version 1
    int HandleLgclConnectionReport(ClientData& client, char* message, unsigned short length);      // 11/9, version 2
    int HandleVoterConnectionsReport(ClientData& client, char* message, unsigned short length);    // 11/8
    int HandleUpdateConnectionReport(ClientData& client, char* message, unsigned short length);    // 11/23
    void SendConTblMsgOrResStatusMsg(CONN_TBL_MSG& table, sResourceStatusMsg& status);
    // Its two halves: the table to version-1 clients; the status message to
    // version-2 clients and to the cards.
    void SendConTblMsg(CONN_TBL_MSG& table);
    void SendResStatusMsg(sResourceStatusMsg& status);
    void SendConAddDataMsgOrConTblMsgVer2(sConAdditionalDataMsg& additions, CONN_TBL_MSG_Ver2Sub0& table);
    void sendNewConTblMsg(const sConAdditionalDataMsg& additions, CardData& card);
    // The login stream's connection part for one client.
    void UpdateAllConTblData(int socket);
    // Resource and radio status to the socket; the second-variant tables,
    // conference entries included, into `tables` for the caller to send.
    void UpdateAllConTblDataVer2(int socket, std::vector<CONN_TBL_MSG_Ver2Sub0>& tables);
    void FillResConDataVer2(std::vector<CONN_TBL_MSG_Ver2Sub0>& tables, CONN_TBL_MSG_Ver2Sub0& table,
                            const ResRecExt& res, int& index);
    void UpdateConTblAdditionalData(int socket);
    void UpdateExtLgclMsg(int socket, const WexlUserDetails& user, uint32_t since, uint32_t stamp, uint8_t dest);
    void HandleSendRadioDeviceStatusMessage(const std::vector<UpdateRadioDeviceStatusMsg>& messages, int socket);
    void HandleSendResourceConMessage(const std::vector<CONN_TBL_MSG_Ver2Sub0>& tables, int socket);
    // The conference entries continue `table` from `index`; full tables and
    // the last partly filled one go into `tables`.
    void FillConfAdditionalDataVer2(std::vector<CONN_TBL_MSG_Ver2Sub0>& tables, CONN_TBL_MSG_Ver2Sub0& table,
                                    int& index);
protected:
    void raiseTerritoryAlarm(const ResRecExt& source, uint8_t srcIx, const ResRecExt& destination, uint8_t dstIx,
                             const std::string& user);
    // Alarm 126 for a reported peer that is not an active resource, among the message's `alarms`.
    void unknownPeerAlarm(RecordAlarms& alarms, const CardData& card, const std::string& resName, uint16_t peerId);
    // The message's alarms, one per record, raised and sent; a failure is logged.
    void raiseRecordAlarms(RecordAlarms& alarms);
    void UpdateResourceConnections(CardData& card, uint16_t resId, unsigned n, const char* records, unsigned index,
                                   CONN_TBL_MSG& table, RecordAlarms& alarms);
    // --- Software-only position cards and remote users of a card (configuration/devices.cpp) ---
    // The login reply of a software-only position with its profile filled:
    // stores the position's card and resource, answers, and on success puts
    // them into memory, marks the card connected and raises alarm 73. The
    // result (0 or a negative code, also at offset 12 of the reply).
    int FillAndSendTCPSWOnlyDispConfigMsg(ClientData& client, TCPSWOnlyDispModifyParamsMsg& msg);
    // The stored position card and its resource into the live tables, online
    // on the client's socket.
    void InsertSWGUResourceList(ClientData& client, TCPSWOnlyDispModifyParamsMsg& msg,
                                AddModifyResourcesConfig& record);
    // 23/0 to every socket of `sockets`: the card's resources with its address.
    void SendMessagesToAllRemoteUsers(const CardData& card, const std::set<int>& sockets);

    // --- Radio alias databases (configuration/aliasDatabases.cpp) ---
    // Version names are one plain path component ([A-Za-z0-9._-]+, not "." or
    // ".."); another is answered -27 at byte 12 with nothing stored or removed.
    int HandleInstallRadioAliasDBVersion(ClientData& client, char* message, unsigned short length);  // 23/5
    int HandleModifyRadioAliasDBVersion(ClientData& client, char* message, unsigned short length);   // 23/7
    int HandleRemoveRadioAliasDBVersion(ClientData& client, char* message, unsigned short length);   // 23/6
    int HandleGetRadioAliasDBList(ClientData& client, char* message, unsigned short length);         // 23/8
    int HandleGetGlobalAliasDBByRes(ClientData& client, char* message, unsigned short length);       // 23/2
    // 23/3 from a client (one order per reachable radio, 23/4 back) or a gateway's answer.
    int HandleGlobalAliasDBDownload(ClientData& client, char* message, unsigned short length);
    int HandleRadioAliasDBReport(ClientData& client, char* message, unsigned short length);          // 5/58
    // Drops (row and entry) the versions whose file under the alias folder is missing.
    void SyncRadioAliasDBListToDir(std::vector<RadioAliasDBVersionInfo>& list);

protected:
    // 5/10, the refusal of a registering card.
    void sendTargetRefusal(int socket);
    // The resources (big-endian) a registering card may hold by the end of
    // its registration, and the work stations among them: those of the card
    // in the live model and those its report (checked) names.
    void registrationResources(const wire::Reader& in, uint16_t cardId, std::vector<uint16_t>& resources,
                               std::vector<uint16_t>& workStations);
    // The connection of `client` speaks for `card`; an older connection of the card is unmapped.
    void mapCardSocket(const ClientData& client, CardData& card);
    // The card registered on the sender's socket when it is `cardId` (wire
    // order) and not deleted, else null.
    CardData* reportingCard(const ClientData& client, uint16_t cardId);

    // The conference model over this server's shared tables.
    CConferenceHandler conferenceHandler();
    COMCPerformanceMonitor& m_performanceMonitor;
    CTargetConfigDetector* m_pTargetConfigDetector;  // owned
    timespec m_operationStart{};                     // stamped by the dispatcher per message
    std::unique_ptr<CclockThread> m_clockThread;     // null when it could not start
    // The delayed exposure notice (cards/bsi.cpp).
    CStdMutex m_exposedLock;
    std::condition_variable m_exposedWake;
    std::thread m_exposedThread;
    struct ExposedNotice {
        std::chrono::steady_clock::time_point due;
        ConnectionRef skip;  // the requester; none when several share the notice
    };
    std::deque<ExposedNotice> m_exposedNotices GUARDED_BY(m_exposedLock);
    bool m_exposedStop GUARDED_BY(m_exposedLock) = false;

    // --- What a card reports on: its own resources (dispatch/processor.cpp) ---
    // The card this connection speaks for: the card registered on it, else the
    // card a software-only position stored at its login on it; null otherwise.
    CardData* senderCard(const ClientData& client);

    // The resource `resId` (wire order) when it is one of `card`'s, else null.
    static ResRecExt* ownResource(CardData* card, uint16_t resId);
    // Whether the sender may act on the conference of bridge `bridgeId` (wire
    // order) as a conference message's `source` byte asks: 0 when it may; -120
    // for a software-only position, which runs no conference; -3 for a card
    // holding no login when the bridge is not one of its own resources. A
    // login otherwise acts on any bridge, as it may create on any.
    int conferenceRefusal(const ClientData& client, uint8_t source, uint16_t bridgeId);
    // One line for a report of which `skipped` records named no resource of
    // the sender's card `card` (null: it has none): the peer's lines are
    // limited as the thread limits failed messages.
    void logForeignRecords(const ClientData& client, const CardData* card, const char* message, unsigned skipped);
    // True when `namedCard` is the sender's own card; otherwise logs the
    // report as another card's (limited per peer) and returns false.
    bool reportsOwnCard(const ClientData& client, const char* message, uint16_t namedCard);
    // Whether the sender's card may store this report (its message table row
    // bounds it per card per minute): false past the bound, with one line
    // when the card's reports start being dropped and the count of those
    // dropped when its next minute begins.
    bool admitHistoryReport(const ClientData& client, const char* message);
    // Leaves out of a card's voters report (its first `count` voters) what is
    // not the card's own; returns how many voters and radios went.
    unsigned keepOwnVoters(sVotersShort& voters, unsigned count, CardData& card);
    // The order the gateway's answer being handled answers, as the server
    // sent it (set by the dispatcher before an answer's handler).
    std::optional<AwaitedAnswers::Order> m_answeredOrder;
    // Records whether the card registered on `client`'s connection speaks
    // from its confirmed address (HandlerShared::awayCards): away from it,
    // but for a few messages that store nothing, its messages are not handled.
    void noteCardTrust(const ClientData& client, bool trusted);
    // The requester (a socket) the answered order carried at `at`; 0 when none.
    uint32_t answeredRequester(size_t at) const;
    // The limiters (handlerShared.h): the lanes' shared ones, or this
    // processor's own until shareState().
    std::unique_ptr<HandlerShared> m_ownShared;
    HandlerShared* m_shared;

    // One critical line of a refused message, within the sender's share of
    // the thread's refusal lines.
    void logRefusal(const ClientData& client, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    CrefusalLimiter* m_refusals = nullptr;
    // A message the access table does not take from this connection: a
    // routine refusal, one plain (not critical) line within the same share.
    void logAccessRefusal(const ClientData& client, const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // The body of all three: `text` when `limiter` (null: no limit) lets the
    // peer's next line through, with the count of the lines of kind `what` it
    // held back before, and a notice when it holds the next; critical lines
    // when `critical`, else plain ones.
    void logLimited(CrefusalLimiter* limiter, const ClientData& client, const char* what, const char* file,
                    int line, const char* text, bool critical = true);
};

// The debug dump (trace switch 54) of an additional-language TETRA message:
// at most 4468 bytes and never past `length`.
void print_out_vozoConfigTetraUnicodeMsg(const char* message, size_t length);

// --- Alarms from threads without a message processor ---
// What COMCMsgProcess::sendAlarmMsg does, through any sender (the
// configuration-file worker has its own): to `socket` when above 0, every ACP
// and CSC client, and to the peer as 11/28 from a standby server.
void routeAlarm(COMCMsgSender& sender, CCommonData& common, int socket, WEXLAlarmsMsg& alarm);
// A received alarm (checked by ValidateAlarmMsg) as the server passes it on: a
// zeroed record with the bytes the sender sent, its comment in the form the
// server keeps every text (storedText), at most 199 bytes within what its
// length field and the message hold, and its length field counting that.
WEXLAlarmsMsg passedOnAlarm(const char* message, unsigned short length);
