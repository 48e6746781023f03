// Login (12/0), the access-list download and its reload (3/21).
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "CTimedLock.h"
#include "CTargetConfigDetector.h"
#include "COMCPerformanceMonitor.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "dbErrors.h"
#include "log.h"
#include "msgCards.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "utilities.h"
#include "wexlCommon.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessLogin";

constexpr int RESULT_DB_FAILURE = -2;
constexpr int RESULT_LOCKED = -17;
constexpr int RESULT_WRONG_PASSWORD = -32;
constexpr int RESULT_TOO_MANY_ACPS = -50;
constexpr int RESULT_NOT_PERMITTED = -84;
constexpr int RESULT_TOO_MANY_TOOLS = -100;
constexpr int RESULT_TOO_MANY_CSCS = -101;
constexpr unsigned kMaxConfigTools = 9;
constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceOmc = 3;
constexpr unsigned char kSourceAcp = 5;

// Reply field offsets of the login message.
constexpr size_t kDetailByte = 40;
constexpr size_t kSignature = 41;
constexpr size_t kVersionText = 69;
constexpr size_t kBuildText = 89;
constexpr size_t kUserType = 121;
constexpr size_t kUserValues = 122;
constexpr size_t kUserValue2 = 128;
constexpr size_t kResult = 130;
constexpr size_t kRemoteDaFlag = 135;
constexpr size_t kDaKind = 147;
constexpr size_t kSwOnlyArgument = 193;
constexpr size_t kLoginRoom = 194;  // the largest offset read, and one
constexpr size_t kBuildTextLen = 32;
constexpr size_t kReloadUserName = 8;
constexpr size_t kReloadSignature = 24;

constexpr size_t kSwLoginReplyLen = 3910;
constexpr size_t kSwResult = 12;
constexpr size_t kSwPositionId = 22;
constexpr size_t kSwPositionId2 = 3727;
constexpr size_t kSwUserName = 3729;
constexpr size_t kSwUserNameLen = 16;
constexpr size_t kSwPositionText = 3749;
constexpr size_t kChatRecordsPerMsg = 30;
constexpr size_t kChatFullLen = 4755;
constexpr size_t kChatRecordLen = sizeof(CHAT_DISPATCHER_DETAILS);
constexpr size_t kChatCount = 28;
constexpr size_t kChatRecords = 29;
constexpr size_t kWsGuListHead = 109;
constexpr size_t kWsGuRecordLen = 56;
constexpr size_t kEndMsgLen = 24;
constexpr size_t kTakenOverLen = 132;  // 12/17 to the older holder of a software-only position

constexpr uint8_t kGroupChat = 30;
constexpr uint8_t kRoutingDataList = 12;  // 3/12: the lists of the access-list download

// Whether the user's stored type grants the login kind the client asks for
// (the access table's rule, asked again when the type changes).
bool kindFitsUser(uint8_t source, int userType) { return accesstable::kindFitsUserType(source, userType); }

// The origin of a connection's logins in the login defence's counts, lines and alarms.
std::string addressOrigin(uint32_t clientIp) { return "address " + dottedAddress(clientIp); }

// The kind's name in the alarm of a refused kind.
const char* loginKindName(uint8_t source)
{
    switch (source) {
    case MSG_PEER_ACP: return "ACP";
    case MSG_PEER_CONFIG_TOOL: return "configuration tool";
    case MSG_PEER_DA_OR_GU: return "dispatcher";
    case MSG_PEER_WS: return "workstation GU";
    case MSG_PEER_SW_ONLY_GU: return "software-only position";
    case MSG_PEER_CSC: return "CSC";
    default: return "unknown kind";
    }
}

// Whether the user may use a workstation gateway: a privilege on one of its
// positions (workstation resources). A gateway without one leaves nothing to
// refuse.
bool mayUseWorkstation(const WexlUserDetails& user, const CardData& gu)
{
    bool positions = false;
    for (const auto& entry : gu.resources) {
        if (entry.second == nullptr || entry.second->deviceType != livemodel::kWorkStation) continue;
        if (user.CalculateResPriv(*entry.second) != -1) return true;
        positions = true;
    }
    return !positions;
}

}  // namespace

int COMCMsgProcess::checkPassword(const ClientData& client, sUserLoginMsg_Ver2Sub0& login, WexlUserDetails& user,
                                  bool checkOnly, uint16_t lockConsoleId, PasswordRefusal* refusal)
{
    if (refusal != nullptr) *refusal = PasswordRefusal::kNone;
    const std::string origin = addressOrigin(client.clientIp);
    // An address held back as a guesser is answered at once: its guesses
    // never reach an account or the database.
    if (m_shared->loginLimiter.heldBack(origin, monotonicMs())) {
        if (refusal != nullptr) *refusal = PasswordRefusal::kAddress;
        return RESULT_LOCKED;
    }
    const std::string shownName = wire::fieldText(login.login.userName);
    bool lockedOut = false;
    unsigned short known = 0;
    bool passwordRight = false;
    // A login is marked at its end (markLogin), after its download's reads.
    const int result = m_database.verifyUserInfo(
        login, user, checkOnly,
        [&](unsigned short userId) { return lockedOut = userLockedAt(userId, shownName, origin); }, &known, false,
        &passwordRight);
    // A right password ends the user's series whatever the answer: a short
    // command of a user without groups answers -32 with it, and is no guess.
    if (passwordRight) {
        m_shared->loginLimiter.noteRight(origin, CloginLimiter::nameKey(known, shownName));
        m_shared->accountLock.noteRight(known, origin);
        return result;
    }
    if (lockedOut && refusal != nullptr) *refusal = PasswordRefusal::kAccount;
    if (result == RESULT_WRONG_PASSWORD && known != 0) noteWrongPassword(known, shownName, origin, lockConsoleId);
    // A wrong password, an unknown name and a try at a user locked here
    // count for the address's guesser rule.
    if (result == RESULT_WRONG_PASSWORD || lockedOut) noteWrongLogin(origin, known, shownName);
    return result;
}

void COMCMsgProcess::raiseLoginDefenseAlarm(const std::string& text)
{
    // Raised once per lock or hold, a bound of its own: outside the sender's
    // alarm allowance, which a stranger could spend first to hide it.
    CTargetConfigDetector& alarms = targetConfigDetector();
    struct Restore {
        CTargetConfigDetector& alarms;
        const ClientData* sender;
        ~Restore() { alarms.setAlarmSender(sender); }
    } restore{alarms, alarms.alarmSender()};
    alarms.setAlarmSender(nullptr);
    alarms.fillWEXLAlarm(159, 0, 0, kLevel, kSourceOmc, "%s", text.c_str());
    sendAllAlarmMsgs(-1);
}

bool COMCMsgProcess::userLockedAt(uint16_t userId, const std::string& shownName, const std::string& origin)
{
    if (m_shared->accountLock.lockedFor(userId, origin, monotonicMs()) == 0) return false;
    if (m_shared->accountLock.firstRefusal(userId, origin))
        raiseLoginDefenseAlarm("User <" + shownName + "> has failed to login - user is locked at " + origin);
    return true;
}

void COMCMsgProcess::noteWrongLogin(const std::string& origin, uint16_t knownUser, const std::string& shownName)
{
    const CloginLimiter::Hold hold =
        m_shared->loginLimiter.noteWrong(origin, CloginLimiter::nameKey(knownUser, shownName), monotonicMs());
    if (hold == CloginLimiter::Hold::kNone) return;
    char reason[96];
    if (hold == CloginLimiter::Hold::kNames)
        std::snprintf(reason, sizeof(reason), "wrong logins for %u user names within %lld s",
                      CloginLimiter::kNamesPerWindow, CloginLimiter::kWindowMs / 1000);
    else
        std::snprintf(reason, sizeof(reason), "%u wrong logins within %lld s", CloginLimiter::kWrongPerWindow,
                      CloginLimiter::kWindowMs / 1000);
    _log_deb("%s: logins held back for %lld s after %s", origin.c_str(), CloginLimiter::kHoldMs / 1000, reason);
    char text[192];
    std::snprintf(text, sizeof(text), "Logins from %s are held back for %lld s - %s", origin.c_str(),
                  CloginLimiter::kHoldMs / 1000, reason);
    raiseLoginDefenseAlarm(text);
}

void COMCMsgProcess::noteWrongPassword(uint16_t userId, const std::string& shownName, const std::string& origin,
                                       uint16_t lockConsoleId)
{
    int attempts = CaccountLock::kDefaultRule.attempts;
    int lockSeconds = static_cast<int>(CaccountLock::kDefaultRule.lockMs / 1000);
    m_database.loginLockRule(lockConsoleId, attempts, lockSeconds);
    if (!m_shared->accountLock.noteWrong(userId, origin, {attempts, lockSeconds * 1000LL}, monotonicMs())) return;
    const CaccountLock::Rule rule = m_shared->accountLock.rule(userId, origin);
    _log_deb("user <%s> at %s: logins refused for %lld s after %u wrong passwords", shownName.c_str(), origin.c_str(),
             rule.lockMs / 1000, m_shared->accountLock.failures(userId, origin));
}

int COMCMsgProcess::CheckUserLoginData(ClientData& client, sUserLoginMsg_Ver2Sub0& login, unsigned short length,
                                       WexlUserDetails& user, uint16_t lockConsoleId, PasswordRefusal* refusal)
{
    char* raw = reinterpret_cast<char*>(&login);
    // The login sits in the handler's zeroed copy, which holds every field read.
    wire::Writer out(raw, kLoginRoom);
    const uint8_t source = login.login.header.msgSrc;
    int result = checkPassword(client, login, user, false, lockConsoleId, refusal);
    // The kind is granted by the user's stored type, never by the source byte
    // alone; refused before the reply, so that the client never sees it accepted.
    if (result == 0 && !kindFitsUser(source, user.getUserType())) result = RESULT_NOT_PERMITTED;
    if (result == 0) {
        switch (source) {
        case MSG_PEER_ACP:
            if (static_cast<uint32_t>(getConnectedOmcClientsNum()) >= m_commonData.maxACPClients)
                result = RESULT_TOO_MANY_ACPS;
            break;
        case MSG_PEER_CONFIG_TOOL:
            if (static_cast<unsigned>(getConnectedConfMakerNum()) > kMaxConfigTools) result = RESULT_TOO_MANY_TOOLS;
            break;
        case MSG_PEER_CSC:
            if (static_cast<uint32_t>(getConnectedCSCsNum()) >= m_commonData.maxCSCClients)
                result = RESULT_TOO_MANY_CSCS;
            break;
        default:
            break;
        }
    }
    if (result == 0) {
        out.u8(kDetailByte, static_cast<uint8_t>(user.pttPriority));
        out.u8(kUserType, static_cast<uint8_t>(user.getUserType()));
        out.fill(kUserValues, 8);
        out.raw16(kUserValues, user.psapId);
        out.raw16(kUserValue2, user.organizationId);
        out.fill(kVersionText, 4);
        out.bytes(kVersionText, "4.8", 3);
        // The build text and its NUL; the rest of its field stays as sent.
        char build[kBuildTextLen] = {};
        const int built = std::snprintf(build, sizeof(build), "%s %s", "Dec 16 2015", "15:53:46");
        out.bytes(kBuildText, build, std::min<size_t>(static_cast<size_t>(built) + 1, sizeof(build)));
    }
    if (source != MSG_PEER_SW_ONLY_GU) {
        if (source == MSG_PEER_DA_OR_GU && result == 0 && login.consoleCardId != 0)
            result = m_database.checkUserGUPriv(login.consoleCardId, wire::fieldText(login.login.userName).c_str());
        out.u8(kResult, static_cast<uint8_t>(result));
        // The reply is the request: its password never goes back.
        std::memset(login.login.password, 0, sizeof(login.login.password));
        FillMsgHeader(login.login.header, MSG_GROUP_USER_LOGON, 0, source);
        sendMessage(client.socket, raw, length, false);
    }
    login.login.header.msgSrc = source;
    TRACE_LOG(50, "COMCMsgProcess::ChkUserNameAndPsswd Completed");
    return result;
}

void COMCMsgProcess::endSession(ClientData& client)
{
    if (client.loginKind == ClientData::kNoLogin && client.isEmpty()) return;
    TRACE_LOG(50, "COMCMsgProcess::endSession socket=%d kind=%d", client.socket, client.loginKind);
    endLoginOf(client, LoginEnd::SecondLogin);
}

void COMCMsgProcess::tellOlderSwOnlyHolder(const ClientData& client, uint16_t positionId, const std::string& userName)
{
    if (positionId == 0) return;
    // The position is held by the connection its card is on. A connection it
    // was taken from lost the card then, and is told no more, whatever its
    // own record still says (that record is its lane's to write).
    const auto card = m_commonData.cardMap.find(htons(positionId));
    if (card == m_commonData.cardMap.end()) return;
    const int older = card->second.socket;
    const uint64_t olderConnection = card->second.connectionId;
    if (older < 0 || olderConnection == 0 || (older == client.socket && olderConnection == client.connectionId))
        return;
    {
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (!guard.owns()) return;
        const auto holder = m_commonData.clientMap.find(older);
        if (holder == m_commonData.clientMap.end()) return;
        const ClientData& other = holder->second;
        if (other.connectionId != olderConnection || other.swOnlyGuMark != 1 || other.swOnlyPositionId != positionId ||
            other.clientIp == client.clientIp)
            return;
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleUserLoginMsg position %u taken over from socket %d",
              static_cast<unsigned>(positionId), older);
    char notice[kTakenOverLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(notice), MSG_GROUP_USER_LOGON, 17, MSG_PEER_DA_OR_GU);
    wire::Writer out(notice, sizeof(notice));
    out.raw32(8, m_commonData.confServerData.serverValue);
    out.raw32(12, client.clientIp);
    out.bytes(16, userName.data(), std::min<size_t>(userName.size(), USER_NAME_LEN));
    sendMessage(older, notice, sizeof(notice), false);
}

bool COMCMsgProcess::holdsSwOnlyPosition(const ClientData& client) const
{
    return swOnlyPositionCard(client) != nullptr;
}

CardData* COMCMsgProcess::swOnlyPositionCard(const ClientData& client) const
{
    if (client.swOnlyPositionId == 0 || client.connectionId == 0) return nullptr;
    const auto card = m_commonData.cardMap.find(htons(client.swOnlyPositionId));
    if (card == m_commonData.cardMap.end() || card->second.socket != client.socket ||
        card->second.connectionId != client.connectionId)
        return nullptr;
    return &card->second;
}

// The request and what the login's steps learn on the way: the request in a
// zeroed copy (fields past a short message read as zero), the user, and the
// 22/1 reply a software-only position gets instead of the 12/0 one.
struct COMCMsgProcess::LoginContext {
    LoginContext(const char* message, unsigned short length)
        : in(buffer, sizeof(buffer)),
          login(*reinterpret_cast<sUserLoginMsg_Ver2Sub0*>(buffer)),
          swReply(kSwLoginReplyLen, 0),
          sw(swReply.data(), swReply.size())
    {
        std::memcpy(buffer, message, length);
        source = login.login.header.msgSrc;
        // The name as the database keeps it: the account is looked up by it,
        // and the session, its alarms and its log lines carry it.
        userName = wire::fieldText(login.login.userName);
        shownName = userName;
    }

    char buffer[MAX_MSG_LEN] = {};
    const wire::Reader in;
    sUserLoginMsg_Ver2Sub0& login;
    uint8_t source = 0;
    std::string userName;
    std::string shownName;
    std::vector<char> swReply;
    wire::Writer sw;
    WexlUserDetails user;
};

int COMCMsgProcess::HandleUserLoginMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateUserLoginMsg(message, length) (the check of its row).
    // The login's rows are written as one transaction; its replies and
    // download leave once they are committed.
    HeldReplies held(m_commonData, ConnectionRef{client.socket, client.connectionId});
    // An address held back as a guesser is answered without any database
    // work, unless the connection holds a session for the login to end.
    const bool refusedAtOnce = client.loginKind == ClientData::kNoLogin && client.isEmpty() &&
                               m_shared->loginLimiter.heldBack(addressOrigin(client.clientIp), monotonicMs());
    if (refusedAtOnce) return loginOnce(client, message, length);
    // One login or logout of a user at a time (of the user named, and of the
    // one the connection is logged in as, whose session it ends): each
    // commits with the model let go, and the next reads the user's sessions
    // once that has landed.
    const UserSessionTurn turn(*m_shared, m_commonData.modelLock, LoginContext(message, length).userName,
                               client.sessionUserName());
    std::optional<SqlWork> work;
    beginWorkAside(work);
    // The login's mark is written just before the commit, with the model let go.
    WritesBeforeCommit lastWrites;
    struct LastWritesHere {
        WritesBeforeCommit*& where;
        LastWritesHere(WritesBeforeCommit*& w, WritesBeforeCommit& writes) : where(w) { where = &writes; }
        ~LastWritesHere() { where = nullptr; }
    } here(m_loginLastWrites, lastWrites);
    const int result = loginAttempts(client, message, length, lastWrites);
    // The login's rows are in the model: what is left, and the commit, run
    // with the model let go; the replies held leave once it is done.
    commitAside(
        [&] {
            lastWrites.run();
            work->commit();
            work.reset();
        },
        AsideCommit::kSession);
    return result;
}

int COMCMsgProcess::loginAttempts(ClientData& client, char* message, unsigned short length,
                                  WritesBeforeCommit& lastWrites)
{
    // First with the download's database reads done with the live model let
    // go (readAside); when another lane wrote meanwhile a table the login had
    // read, once more from the start with the model held throughout. Nothing
    // was written by then, and nothing sent: the replies are held.
    if (!m_commonData.modelLock.heldHere()) return loginOnce(client, message, length);
    const ClientData before = client;
    HeldReplies* replies = HeldReplies::current();
    const size_t mark = replies != nullptr ? replies->size() : 0;
    TableWrites::Mask read;
    try {
        LoginReads reads(*this);
        try {
            return loginOnce(client, message, length);
        } catch (const LoginReadAgain&) {
            read = m_database.tablesRead();
            throw;
        }
    } catch (const LoginReadAgain&) {
        client = before;
        if (replies != nullptr) replies->dropFrom(mark);
        lastWrites.discard();
        m_commonData.downloadRereads.fetch_add(1);
        TRACE_LOG(50, "COMCMsgProcess::HandleUserLoginMsg read again: a table it read was written meanwhile");
        // Read with the model held, after the commits made beside it of the
        // tables it read have landed (they wait for nothing this unit holds).
        if (!m_commonData.tableWrites.waitLanded(read, SqlFunctiond::kCommitsLanding))
            TRACE_LOG(50, "COMCMsgProcess::HandleUserLoginMsg a commit in flight did not land in time");
    }
    return loginOnce(client, message, length);
}

COMCMsgProcess::LoginReads::LoginReads(COMCMsgProcess& process) : m_process(process)
{
    m_process.m_loginReads = m_process.m_commonData.tableWrites.snapshot();
    m_process.m_database.watchReads(true);
}

COMCMsgProcess::LoginReads::~LoginReads()
{
    m_process.m_database.watchReads(false);
    m_process.m_loginReads.reset();
}

int COMCMsgProcess::loginOnce(ClientData& client, char* message, unsigned short length)
{
    LoginContext login(message, length);
    TRACE_LOG(50, "COMCMsgProcess::HandleUserLoginMsg %s", login.shownName.c_str());

    // The console whose lock-out settings count: read before the previous
    // session ends, which forgets a software-only position's card.
    const uint16_t lockConsole = lockOutConsole(client, ntohs(login.login.consoleCardId));
    // A second login on a connection replaces the first session.
    endSession(client);
    readClientVersion(client, login);
    startSwOnlyReply(login);

    PasswordRefusal refusal = PasswordRefusal::kNone;
    const int result = CheckUserLoginData(client, login.login, length, login.user, lockConsole, &refusal);
    if (result != 0) {
        logRefusedLogin(client, login, result, refusal);
        refuseLogin(client, login, result);
        m_performanceMonitor.incLogin(false, m_operationStart);
        return 0;
    }

    switch (login.source) {
    case MSG_PEER_WS:
        return loginWorkstationGateway(client, login);
    case MSG_PEER_CSC:
        return loginCsc(client, login);
    case MSG_PEER_SW_ONLY_GU:
        return loginSwOnlyPosition(client, login);
    case MSG_PEER_DA_OR_GU:
        return loginDispatcher(client, login);
    case MSG_PEER_ACP:
    case MSG_PEER_CONFIG_TOOL:
        return loginAdministrator(client, login);
    default:
        // Never reached: the message check refuses a source it does not
        // know, and the user check grants such a kind to nobody.
        return 0;
    }
}

// --- the paths of the login sources ---

// A workstation gateway only learns the gateways its user reaches; its
// connection records no login.
int COMCMsgProcess::loginWorkstationGateway(ClientData& client, LoginContext& login)
{
    sendWsGatewayLists(client, login);
    // The user's login mark, as every accepted password gives; a list
    // request is no login of the performance figures.
    markLogin(login);
    return 0;
}

// A CSC is registered without an access-list download.
int COMCMsgProcess::loginCsc(ClientData& client, LoginContext& login)
{
    markLogin(login);
    recordLogin(client, login, false);
    insertCSCSock(client.socket);
    registerSession(client, login, MSG_PEER_CSC, -1, 0);
    m_performanceMonitor.incLogin(true, m_operationStart);
    return 0;
}

int COMCMsgProcess::loginSwOnlyPosition(ClientData& client, LoginContext& login)
{
    takeSwOnlyPosition(client, login);
    recordLogin(client, login, false);
    downloadAccessList(client, login);
    registerSession(client, login, MSG_PEER_SW_ONLY_GU, -1, 0);
    return loginCompleted(login);
}

// A dispatch position on a gateway, or a remote DA (whose record keeps no user).
int COMCMsgProcess::loginDispatcher(ClientData& client, LoginContext& login)
{
    const bool remoteDa = login.in.u8(kRemoteDaFlag) == 1;
    recordLogin(client, login, remoteDa);
    // What its end will say: the PC address, and a recorder's arrival (told to no card).
    client.daPcAddress = login.login.dispatcherIp;
    client.daRecorder = remoteDa && client.ReportMsgVer.version >= 2 && login.in.u8(kDaKind) == 2;
    downloadAccessList(client, login);
    // The login's alarms are the server's own about its client: no sender's
    // allowance drops them.
    CTargetConfigDetector::ServerOwnAlarms own(targetConfigDetector());
    checkDuplicateUserDALoginAndSendAlarm(client.socket, login.userName.c_str());
    TRACE_LOG(56, "COMCMsgProcess::HandleUserLoginMsg Remote DA user=%s", login.shownName.c_str());
    const uint8_t daKind = login.in.u8(kDaKind);
    const uint32_t pcAddress = login.login.dispatcherIp;
    registerSession(client, login, remoteDa ? 8 : 2, daKind, remoteDa ? pcAddress : 0);
    announceDispatcher(client, login, remoteDa, daKind, pcAddress);
    return loginCompleted(login);
}

// The ACP or the configuration tool.
int COMCMsgProcess::loginAdministrator(ClientData& client, LoginContext& login)
{
    recordLogin(client, login, false);
    downloadAccessList(client, login);
    if (login.source == MSG_PEER_ACP) {
        // The server's own alarm about its client: no sender's allowance drops it.
        CTargetConfigDetector::ServerOwnAlarms own(targetConfigDetector());
        targetConfigDetector().fillWEXLAlarm(63, 0, 0, kLevel, kSourceAcp, "ACP IP<%s>: User <%s> logged in",
                                             dottedAddress(client.clientIp).c_str(), login.userName.c_str());
        sendAllAlarmMsgs(-1);
        insertOmcClientSock(client.socket, client.ACPMsgVer);
    } else {
        insertConfMakerSock(client.socket);
    }
    registerSession(client, login, login.source, -1, 0);
    return loginCompleted(login);
}

// --- the steps ---

void COMCMsgProcess::readClientVersion(ClientData& client, const LoginContext& login)
{
    char versionText[5] = {};
    login.in.copy(kVersionText, versionText, 4);
    client.clientVersion = static_cast<float>(std::strtod(versionText, nullptr));
}

void COMCMsgProcess::startSwOnlyReply(LoginContext& login)
{
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(login.swReply.data()), MSG_GROUP_SW_ONLY_DISP, 1, login.source);
    login.sw.raw32(8, m_commonData.confServerData.serverValue);
    login.sw.bytes(kSwUserName, login.userName.data(), std::min<size_t>(login.userName.size(), kSwUserNameLen));
}

// The alarm of a refused login; a software-only position also gets its 22/1
// with the refusal (every other source had its 12/0 from the check).
void COMCMsgProcess::refuseLogin(ClientData& client, LoginContext& login, int result)
{
    const std::string& userName = login.userName;
    if (result == RESULT_WRONG_PASSWORD)
        targetConfigDetector().fillWEXLAlarm(158, 0, 0, kLevel, kSourceOmc,
                                             "User <%s> has failed to login - wrong username or password",
                                             userName.c_str());
    else if (result == RESULT_NOT_PERMITTED && !kindFitsUser(login.source, login.user.getUserType()))
        raiseUnauthorizedKind(login);
    sendAllAlarmMsgs(-1);
    if (login.source == MSG_PEER_SW_ONLY_GU) {
        login.sw.u16(kSwResult, static_cast<uint16_t>(static_cast<int16_t>(result)));
        sendMessage(client.socket, login.swReply.data(), kSwLoginReplyLen, false);
        client.swOnlyGuMark = 0;
    }
}

void COMCMsgProcess::logRefusedLogin(const ClientData& client, const LoginContext& login, int result,
                                     PasswordRefusal refusal)
{
    const char* reason = "";
    char limit[64] = {};
    switch (result) {
    case RESULT_DB_FAILURE: reason = "database failure"; break;
    case RESULT_LOCKED:
        reason = refusal == PasswordRefusal::kAddress ? "address held back after wrong logins"
                                                      : "user locked at this address";
        break;
    case RESULT_WRONG_PASSWORD: reason = "wrong user name or password"; break;
    case RESULT_TOO_MANY_ACPS:
        std::snprintf(limit, sizeof(limit), "%u ACPs logged in, the most allowed",
                      static_cast<unsigned>(m_commonData.maxACPClients));
        reason = limit;
        break;
    case RESULT_NOT_PERMITTED: reason = "not permitted"; break;
    case RESULT_TOO_MANY_TOOLS: reason = "too many configuration tools logged in"; break;
    case RESULT_TOO_MANY_CSCS: reason = "too many CSCs logged in"; break;
    default: reason = "refused"; break;
    }
    char text[320];
    std::snprintf(text, sizeof(text), "login of user <%s> as %s from %s socket %d refused: %d (%s)",
                  login.shownName.c_str(), loginKindName(login.source), dottedAddress(client.clientIp).c_str(),
                  client.socket, result, reason);
    logLimited(&m_shared->loginLines, client, "refused logins", kSourceName, __LINE__, text, false);
}

// Alarm 158 for a user whose type the login kind is not granted to.
void COMCMsgProcess::raiseUnauthorizedKind(const LoginContext& login)
{
    targetConfigDetector().fillWEXLAlarm(158, 0, 0, kLevel, kSourceOmc,
                                         "Unauthorized %s user <%s> has tried to login to the OMC Server",
                                         loginKindName(login.source), login.userName.c_str());
}

// The console a login may take its lock-out settings from: the one it names,
// only when this connection is that card (registered on this socket, or the
// software-only position's own card); 0, the user's own rule alone, otherwise.
uint16_t COMCMsgProcess::lockOutConsole(const ClientData& client, uint16_t namedConsole)
{
    if (namedConsole == 0) return 0;
    const CardData* own = senderCard(client);
    return own != nullptr && ntohs(own->cardId) == namedConsole ? namedConsole : 0;
}

void COMCMsgProcess::sendWsGatewayLists(ClientData& client, const LoginContext& login)
{
    std::vector<sWsGUListMsg> lists;
    m_database.getWsGUList(lists, login.userName.c_str());
    for (sWsGUListMsg& list : lists) {
        const size_t count = std::min<size_t>(list.count, WS_GU_LIST_RECORDS);
        list.header.msgDest = login.source;
        sendMessage(client.socket, reinterpret_cast<const char*>(&list),
                    static_cast<uint16_t>(kWsGuListHead + kWsGuRecordLen * count), false);
    }
}

// Gives the user its software-only position (telling an older holder of it)
// and sends the position's configuration, clock and audio key.
void COMCMsgProcess::takeSwOnlyPosition(ClientData& client, LoginContext& login)
{
    const WexlUserDetails& user = login.user;
    const uint16_t positionId = m_database.getRPDFLId(user.getUserID(), client.socket, login.in.u8(kSwOnlyArgument));
    tellOlderSwOnlyHolder(client, positionId, login.userName);
    client.swOnlyGuMark = 1;
    client.swOnlyPositionId = positionId;
    login.sw.u16(kSwPositionId, positionId);
    login.sw.u16(kSwPositionId2, positionId);
    m_database.insertToOMCRegistration(client.socket, dottedAddress(client.clientIp).c_str(), user.getUserID(),
                                       positionId);
    insertSwOnlyGUsSock(client.socket);
    // The position's card is stored under its user: the record takes the
    // user now, as recordLogin does for every kind.
    client.connectedUser.setUserData(login.userName, user.getUserID(), user.getUserType());
    auto& reply = *reinterpret_cast<TCPSWOnlyDispModifyParamsMsg*>(login.swReply.data());
    m_database.checkAndUpdateSWUserProfile(reply.params, user.getUserID(), positionId);
    const std::string positionText = std::to_string(positionId);
    login.sw.bytes(kSwPositionText, positionText.c_str(), positionText.size() + 1);
    const int stored = FillAndSendTCPSWOnlyDispConfigMsg(client, reply);
    if (stored != 0) {
        // No card, no position: the pool id goes back at once (as when the
        // session ends), and the connection no longer holds a position.
        if (stored == ERROR_TERRITORY_DOESNT_EXIST && ntohs(reply.params.orgId) == 0)
            _log_deb("Software-only position of user <%s>: refused (%d), the user has no agency",
                     login.shownName.c_str(), stored);
        else
            _log_deb("Software-only position of user <%s>: its card was refused (%d)", login.shownName.c_str(),
                     stored);
        m_database.updateSWOnlyDB(client.socket, user.getUserID());
        client.swOnlyGuMark = 0;
        client.swOnlyPositionId = 0;
        removeSwOnlyGUsSock(client.socket);
        // Without a position the connection gets none of a position's keys.
        return;
    }
    UpdateCardTime(client.socket);
    CheckAndSendAudioKey(0, client.socket);
    if (m_commonData.confServerData.audioKeyId != 0) {
        targetConfigDetector().fillWEXLAlarm(145, static_cast<int>(login.login.consoleCardId), 0, kLevel, kSourceOmc,
                                             "The System is in encryption mode");
        sendAllAlarmMsgs(client.socket);
    }
}

// The login kind is the connection's own: a remote DA's record keeps no
// user, but it is logged in.
void COMCMsgProcess::recordLogin(ClientData& client, const LoginContext& login, bool remoteDa)
{
    // A login of its own: nothing made for an earlier one reaches it.
    client.beginLogin();
    client.loginKind = login.source;
    client.remoteDaUser = remoteDa ? login.userName : std::string();
    if (!remoteDa)
        client.connectedUser.setUserData(login.userName, login.user.getUserID(), login.user.getUserType());
}

void COMCMsgProcess::downloadAccessList(ClientData& client, LoginContext& login)
{
    sSignature signature{};
    login.in.copy(kSignature, &signature, sizeof(signature));
    GetUserAccList(client, signature, login.user, login.source);
}

// The session's row: its kind, sub-type (-1: none) and a remote DA's PC.
void COMCMsgProcess::registerSession(ClientData& client, const LoginContext& login, int kind, int subType,
                                     uint32_t pcAddress)
{
    m_database.insertOmcRegistrationToDB(client.socket, client.clientIp, kind,
                                         static_cast<uint16_t>(login.user.getUserID()), subType, pcAddress);
}

// The user's login mark (last login, status), written last: until then the
// login's transaction holds no lock on the user's row, so its download's
// reads can be done with the model let go (readAside).
void COMCMsgProcess::markLogin(const LoginContext& login)
{
    // The user's own row, which no other unit's work reads from: written
    // just before the commit when the login leaves writes for then.
    const auto userId = static_cast<unsigned short>(login.user.getUserID());
    if (m_loginLastWrites == nullptr) {
        m_database.userLogIn(userId);
        return;
    }
    m_loginLastWrites->add([this, userId] { m_database.userLogIn(userId); });
}

int COMCMsgProcess::loginCompleted(const LoginContext& login)
{
    markLogin(login);
    m_performanceMonitor.incLogin(true, m_operationStart);
    TRACE_LOG(50, "COMCMsgProcess::HandleUserLoginMsg %s Completed", login.shownName.c_str());
    return 0;
}

// The alarms of a dispatcher's connection: a user on another PSAP's
// gateway, then the connection itself; a remote DA also gets the dispatcher
// list and is announced to every card.
void COMCMsgProcess::announceDispatcher(ClientData& client, const LoginContext& login, bool remoteDa, uint8_t daKind,
                                        uint32_t pcAddress)
{
    const std::string& userName = login.userName;
    std::string guName = "N/A";
    std::string psapName = "Unknown";
    int guId = 0;
    const CardData* gu = nullptr;
    {
        auto found = m_commonData.cardsBySocket.find(client.socket);
        if (found != m_commonData.cardsBySocket.end() && found->second != nullptr) {
            gu = found->second;
            guName = std::string(gu->cardName, strnlen(gu->cardName, 20));
            psapName = std::string(gu->psapName, strnlen(gu->psapName, 20));
            guId = ntohs(gu->cardId);
        }
    }
    const bool guFound = gu != nullptr;
    const std::string pc = dottedAddress(pcAddress);
    // A remote DA on a workstation gateway whose position the user may not
    // use is reported to it; the login goes on.
    if (guFound && remoteDa && client.ReportMsgVer.version >= 2 && !mayUseWorkstation(login.user, *gu)) {
        targetConfigDetector().fillWEXLAlarm(114, 0, 0, kLevel, kSourceOmc,
                                             "Remote DA IP<%s>: unauthorized login of User <%s> to GU Name<%s> GU Id<%d>",
                                             pc.c_str(), userName.c_str(), guName.c_str(), guId);
        sendAllAlarmMsgs(client.socket);
    }
    if (guFound) {
        char userPsap[21] = {};
        if (m_database.getUserPsapByUserName(userName, userPsap, sizeof(userPsap)) == 0 && psapName != userPsap) {
            TRACE_LOG(56, "HandleUserLoginMsg strcmp(userPSAPName, PSAPName) != 0");
            targetConfigDetector().fillWEXLAlarm(
                119, 0, 0, kLevel, kSourceOmc,
                "Attention! User <%s> from PSAP <%s> has connected to  WS GU Name<%s> GU Id<%d> from PSAP <%s>",
                userName.c_str(), userPsap, guName.c_str(), guId, psapName.c_str());
            sendAllAlarmMsgs(-1);
        }
    }
    if (!remoteDa) {
        targetConfigDetector().fillWEXLAlarm(
            116, 0, 0, kLevel, kSourceOmc,
            "TPW 2600 User <%s>, PC ip <%s> connected to  WS GU Name<%s> GU Id<%d> psap <%s>", userName.c_str(),
            pc.c_str(), guName.c_str(), guId, psapName.c_str());
        sendAllAlarmMsgs(-1);
    } else if (client.ReportMsgVer.version >= 2 && daKind == 2) {
        targetConfigDetector().fillWEXLAlarm(
            129, 0, 0, kLevel, kSourceOmc,
            "Instant Recall Recorder (IRR) DA User <%s>, PC ip <%s> connected to  WS GU Name<%s> GU Id<%d> psap "
            "<%s>",
            userName.c_str(), pc.c_str(), guName.c_str(), guId, psapName.c_str());
        sendAllAlarmMsgs(client.socket);
    } else {
        targetConfigDetector().fillWEXLAlarm(
            117, 0, 0, kLevel, kSourceOmc,
            "Remote DA User <%s>, PC ip <%s> connected to  WS GU Name<%s> GU Id<%d> psap <%s>", userName.c_str(),
            pc.c_str(), guName.c_str(), guId, psapName.c_str());
        sendAllAlarmMsgs(client.socket);
        SendRemoteDADispatchersList(client.socket, userName.c_str());
        announceRemoteDispatcher(userName, pcAddress);
    }
}

// 30/1 to every card and client: the remote DA is present at its PC.
void COMCMsgProcess::announceRemoteDispatcher(const std::string& userName, uint32_t pcAddress)
{
    std::vector<char> notice(kChatFullLen - (kChatRecordsPerMsg - 1) * kChatRecordLen, 0);
    wire::Writer out(notice.data(), notice.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(notice.data()), kGroupChat, 1, 0);
    out.raw32(8, m_commonData.confServerData.serverValue);
    out.u8(kChatCount, 1);
    CHAT_DISPATCHER_DETAILS record{};
    record.address = pcAddress;
    record.present = 1;
    std::memcpy(record.userName, userName.c_str(), std::min<size_t>(userName.size(), USER_NAME_LEN - 1));
    out.bytes(kChatRecords, &record, sizeof(record));
    send2AllCardsClients(notice.data(), static_cast<uint16_t>(notice.size()), -1);
}

void COMCMsgProcess::checkDuplicateUserDALoginAndSendAlarm(int socket, const char* userName)
{
    {
        // The user's own sessions: any other of the user's logins or logouts
        // committed before this one had its turn.
        const SqlFunctiond::OwnRowsRead own(m_database);
        if (m_database.isDuplicateUserDALogin(userName) <= 0) return;
    }
    auto found = m_commonData.cardsBySocket.find(socket);
    if (found == m_commonData.cardsBySocket.end() || found->second == nullptr) return;
    const CardData& card = *found->second;
    const std::string guName(card.cardName, strnlen(card.cardName, 20));
    const std::string psap(card.psapName, strnlen(card.psapName, 20));
    TRACE_LOG(56, "checkDuplicateUserDALoginAndSendAlarm user=%s", userName);
    targetConfigDetector().fillWEXLAlarm(
        112, 0, 0, kLevel, kSourceOmc,
        "GU Name<%s> GU Id<%d>, PSAP<%s>: User <%s> logged in, multiple user dispatcher connections", guName.c_str(),
        ntohs(card.cardId), psap.c_str(), userName);
    sendAllAlarmMsgs(-1);
}

void COMCMsgProcess::SendRemoteDADispatchersList(int socket, const char* userName)
{
    std::vector<CHAT_DISPATCHER_DETAILS> dispatchers;
    m_database.GetChatDispatchersList(dispatchers);
    size_t next = 0;
    bool first = true;
    while (next < dispatchers.size()) {
        const size_t count = std::min(kChatRecordsPerMsg, dispatchers.size() - next);
        std::vector<char> list(kChatFullLen - (kChatRecordsPerMsg - count) * kChatRecordLen, 0);
        wire::Writer out(list.data(), list.size());
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(list.data()), kGroupChat, first ? 0 : 1, 0);
        out.raw32(8, m_commonData.confServerData.serverValue);
        out.bytes(12, userName, strnlen(userName, USER_NAME_LEN - 1));
        out.u8(kChatCount, static_cast<uint8_t>(count));
        out.bytes(kChatRecords, &dispatchers[next], count * kChatRecordLen);
        sendMessage(socket, list.data(), static_cast<uint16_t>(list.size()), false);
        next += count;
        first = false;
    }
}

void COMCMsgProcess::SendUpdateEndMsg(int socket, const char* userName, unsigned char dest)
{
    TRACE_LOG(50, "COMCMsgProcess::SendUpdateEndMsg userName=%s", userName);
    char end[kEndMsgLen] = {};
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(end), MSG_GROUP_ROUTING_DATA, 22, dest);
    wire::Writer(end, sizeof(end)).bytes(8, userName, strnlen(userName, USER_NAME_LEN));
    sendMessage(socket, end, sizeof(end), false);
}

int COMCMsgProcess::GetUserAccList(ClientData& client, const sSignature& signature, WexlUserDetails& user,
                                   unsigned char source)
{
    const std::string& userName = user.getUserName();
    TRACE_LOG(50, "COMCMsgProcess::GetUserAccList userName: %s", userName.c_str());
    const bool configClient = source == MSG_PEER_CONFIG_TOOL || source == MSG_PEER_ACP;
    if (configClient) {
        // The state data (15/21) opens a configuration client's download.
        char request[sizeof(WEXLCHeader)] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(request), MSG_GROUP_CONFIG_WEXL_SYS, 21, MSG_PEER_SERVER);
        reinterpret_cast<WEXLCHeader*>(request)->msgSrc = source;
        HandleGetStateData(client, request, sizeof(request));
    }

    const uint32_t clientTime = ntohl(signature.lastResourceDownloadDate);
    const uint32_t updateTime = (user.lastModifyTime <= clientTime && clientTime != 0) ? clientTime : 0;

    struct TerritoryList {
        uint8_t changes;
        uint8_t whole;
        uint32_t since;
    };
    const TerritoryList lists[] = {{13, 12, ntohl(signature.lastRegionDownloadDate)},
                                   {10, 9, ntohl(signature.lastCountyDownloadDate)},
                                   {18, 17, ntohl(signature.lastOrganizationDownloadDate)},
                                   {7, 6, ntohl(signature.lastPSAPDownloadDate)}};
    const uint32_t stamp = static_cast<uint32_t>(time(nullptr));
    // Clients before message version 4 take the BSI lists whole at every download.
    const bool olderBsiClient = client.ACPMsgVer.version < 4 && client.DAMsgVer.version < 4;
    const std::set<int> self{client.socket};
    const uint16_t userId = static_cast<uint16_t>(user.getUserID());
    // A dispatcher sees the BSI systems linked to its user; a configuration client all.
    const bool perUser = !configClient;
    // The lists read from the database alone; a dispatcher's with the model
    // let go when it can be.
    readAside(!configClient, [&] {
        for (const TerritoryList& list : lists)
            UpdateTerritoryList(client.socket, list.since != 0 ? list.changes : list.whole, list.since, source);
        UpdateGroupList(client.socket, user, ntohl(signature.lastGroupDownloadDate), source);
        if (updateTime != 0) {
            SendRemovedResourceMsg(client.socket, user, updateTime, source, stamp);
            if (olderBsiClient) SendRemoveBSIResourceMsg(client.socket, userName.c_str(), updateTime, source);
            if (configClient) sendRemoveVoterResourceMsg(client.socket, userName.c_str(), updateTime, source);
            for (uint8_t kind : {18, 17})
                SendBSISetUpdateRemoveSystemListMsg(self, kind, updateTime, source, userName.c_str(), userId, perUser);
            for (uint8_t kind : {21, 20})
                SendBSISetUpdateRemoveResourceListMsg(self, kind, updateTime, source, userName.c_str(), userId,
                                                      perUser);
        }
        if (olderBsiClient) {
            SendBSISetUpdateRemoveSystemListMsg(self, 16, 0, source, userName.c_str(), userId, perUser);
            SendBSISetUpdateRemoveResourceListMsg(self, 19, 0, source, userName.c_str(), userId, perUser);
        }
    });
    if (!configClient) {
        UpdateResourceListGUI(client.socket, user, updateTime, kRoutingDataList, stamp, client.DAMsgVer.version);
        if (client.DAMsgVer.version >= 2) UpdateExtLgclMsg(client.socket, user, updateTime, stamp, source);
        // The radio-to-proxy table is known from message version 4 on (a
        // software-only position's from its report version 4).
        if (client.DAMsgVer.version > 3 || (source == MSG_PEER_SW_ONLY_GU && client.ReportMsgVer.version >= 4))
            readAside(true, [&] { UpdateRadioToProxyTable(client.socket, ntohl(client.clientIp), userName.c_str()); });
    } else {
        UpdateResourceListOMC(client.socket, user, updateTime, kRoutingDataList, stamp, client.ACPMsgVer.version);
        // A client of message version 0 takes none of the connection lists.
        const uint16_t version = client.ACPMsgVer.version;
        std::vector<CONN_TBL_MSG_Ver2Sub0> tables;
        if (version >= 2) {
            UpdateExtLgclMsg(client.socket, user, updateTime, stamp, source);
            UpdateAllConTblDataVer2(client.socket, tables);
        } else if (version == 1) {
            UpdateAllConTblData(client.socket);
        }
        if (version != 0 && source == MSG_PEER_ACP) HandleUpdateConferenceList(client.socket, source);
        if (version >= 2)
            HandleSendResourceConMessage(tables, client.socket);
        else if (version == 1)
            UpdateConTblAdditionalData(client.socket);
        if (version > 3) {
            HandleUpdateGUNameMsg(client.socket, stamp, source);
            sendCorruptRadiosMsg(client.socket);
        }
        // The file-transfer parameters, answered as a 14/3 request of its own:
        // a configuration client uploads.
        char ftpRequest[sizeof(WEXLCHeader)] = {};
        ftpRequest[0] = MSG_GROUP_GU_LOAD_RELEASE;
        ftpRequest[1] = 3;
        ftpRequest[2] = static_cast<char>(source);
        HandleGetOMCFTPParams(client.socket, ftpRequest, sizeof(ftpRequest), FtpAccount::Upload);
    }
    if (source == MSG_PEER_ACP) {
        HandlePstnReport(client.socket);
        // Older ACPs know neither list.
        if (client.ACPMsgVer.version >= 4) {
            SendAllBSIConnections(client.socket, source);
            HandlePstn2RadioReport(client.socket, MSG_GROUP_SIP, 18, MSG_PEER_ACP);
        }
    }
    (void)updateTime;
    SendUpdateEndMsg(client.socket, userName.c_str(), source);
    return 0;
}

void COMCMsgProcess::beginWorkAside(std::optional<SqlWork>& work)
{
    // The transaction's start touches no part of the live model (and the
    // unit has read nothing of it yet that it relies on): the other lanes'
    // requests are served meanwhile.
    ModelAside aside(m_commonData.modelLock);
    work.emplace(m_database);
}

void COMCMsgProcess::commitAside(const std::function<void()>& lastWrites, AsideCommit kind)
{
    // What the unit wrote is in the model already: its tables are in flight
    // until the commit is done (and those it writes meanwhile from before
    // they are written), so that a login reading them meanwhile reads them
    // again, and a reader with the model held waits for the commit.
    TableWrites::InFlight inFlight(m_commonData.tableWrites, m_database.countedWrites());
    // A login's or logout's: a registration that read its rows meanwhile
    // finds it in flight, or counted once it has landed.
    struct SessionCommit {
        CCommonData& common;
        const bool session;
        SessionCommit(CCommonData& c, bool s) : common(c), session(s)
        {
            if (session) common.sessionCommitsInFlight.fetch_add(1);
        }
        void landed(TableWrites::InFlight& tables)
        {
            tables.end();
            if (!session) return;
            common.modelWrites.fetch_add(1);
            common.sessionCommitsInFlight.fetch_sub(1);
        }
    } commit(m_commonData, kind == AsideCommit::kSession);
    SqlFunctiond::CommitInFlight widening(m_database, inFlight);
    ModelAside aside(m_commonData.modelLock);
    try {
        lastWrites();
    } catch (...) {
        commit.landed(inFlight);
        // Nothing the unit announced holds: its replies and notices are not sent.
        if (HeldReplies* held = HeldReplies::current()) held->dropFrom(0);
        throw;
    }
    // Landed before the model is taken again: a reader holding it may wait for this.
    commit.landed(inFlight);
}

void COMCMsgProcess::readAside(bool allowed, const std::function<void()>& read)
{
    HeldReplies* held = HeldReplies::current();
    // Only in a login's first attempt, and only where nothing another lane
    // could wait for is held: the model is this thread's to let go, the
    // replies wait for the end of the work, and the transaction has written
    // nothing (so holds no row lock).
    if (!allowed || !m_loginReads || held == nullptr || !m_commonData.modelLock.heldHere() ||
        m_database.writesPending()) {
        read();
        return;
    }
    {
        ModelAside aside(m_commonData.modelLock);
        read();
    }
    // Another lane wrote a table this login read, before or during these
    // reads: what was read may mix the rows before and after its change (the
    // user's groups, the lists), and its notice of the change may have gone
    // to this client before these lists, or not to it at all (its session
    // is not recorded yet). The login starts again.
    if (!m_commonData.tableWrites.unchangedSince(*m_loginReads, m_database.tablesRead())) throw LoginReadAgain();
}

int COMCMsgProcess::HandleReloadRoutingData(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleReloadRoutingData");
    ValidateReloadRoutingDataMsg(message, length);
    // Only the user logged in on this connection is served, whatever name the
    // message carries: the download holds that user's whole configuration.
    const wire::Reader in(message, length);
    const std::string requested = in.text(kReloadUserName, USER_NAME_LEN);
    bool allowed = client.loginKind != ClientData::kNoLogin && !client.isEmpty() && client.isEqual(requested);
    if (!allowed && !requested.empty() && m_commonData.cardsBySocket.count(client.socket) != 0) {
        // A workstation card asks for a dispatcher that has a session on it.
        std::set<int> others;
        std::set<int> dispatchers;
        if (m_database.getUserSockets(requested, others, dispatchers) == 0)
            allowed = dispatchers.count(client.socket) != 0 || others.count(client.socket) != 0;
    }
    if (!allowed) {
        m_performanceMonitor.incUpdateData(false, m_operationStart);
        char text[96];
        std::snprintf(text, sizeof(text), "routing data reload for a user not logged in on socket %d", client.socket);
        throw Cerror(0, text, kSourceName, __LINE__);
    }
    WexlUserDetails user;
    user.setUserName(requested);
    int result = m_database.FillUserDataOfOneUser(user);
    if (result == 0) {
        sSignature signature{};
        in.copy(kReloadSignature, &signature, sizeof(signature));
        const uint8_t source =
            client.loginKind != ClientData::kNoLogin ? client.loginKind : static_cast<uint8_t>(MSG_PEER_DA_OR_GU);
        result = GetUserAccList(client, signature, user, source);
    }
    m_performanceMonitor.incUpdateData(result == 0, m_operationStart);
    TRACE_LOG(50, "COMCMsgProcess::HandleReloadRoutingData Completed");
    return result;
}
