// Users (group 13), groups (15/18, 15/19), connected users (12/5), the
// dispatchers of a workstation gateway (12/10, 12/11) and the group lists of
// the access-list download.
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "handlerShared.h"
#include "log.h"
#include "msgGroup.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessUsers";
constexpr unsigned char kLevel = 2;
constexpr unsigned char kSourceOmc = 3;
constexpr unsigned char kSourceAcp = 5;
// As a signed byte 223 reads 223 - 256 = -33, the same number as ERROR_WEAK_PASSWORD, so the
// client's result byte and the caller's return value agree.
constexpr int8_t RESULT_WEAK_PASSWORD = static_cast<int8_t>(223);
constexpr int ERROR_WEAK_PASSWORD = -33;
constexpr int RESULT_DB_FAILURE = -2;
// Clients from this version on read a result byte in the answer to a user's removal and take the
// user list in several pages; older ones get the removal echoed without a written result, and one
// page.
constexpr float kResultByteVersion = 4.3f;

// Byte offsets below count from the start of the message, header included.
constexpr size_t kRemoveResult = 28;
constexpr size_t kNoticeLen = 57;
// The count is one byte, and the records follow it directly: eight records of 92 bytes end at 113
// + 8 * 92 = 849.
constexpr size_t kWsDispatchersCount = 112;
constexpr size_t kWsDispatchersFirst = 113;
constexpr size_t kWsDispatcherLen = 92;
constexpr size_t kMaxWsDispatchers = 8;
// A full message of removed groups: 14 bytes before the first id, then 1000 ids of 4 bytes, 14 +
// 4000 = 4014. UpdateGroupList cuts it down for fewer ids.
constexpr size_t kRemovedGroupsLen = 4014;
constexpr size_t kRemovedGroupsFirst = 14;
constexpr size_t kRemovedGroupsTime = 8;
constexpr size_t kRemovedGroupsCount = 12;
constexpr size_t kNoticeChanged = 8;
constexpr size_t kNoticeUserName = 9;
constexpr size_t kGetUserName = 8;
// One dispatcher of a workstation's list.
constexpr size_t kWsDispatcherName = 0;
constexpr size_t kWsDispatcherRemote = 16;
constexpr size_t kWsDispatcherKind = 17;
constexpr size_t kWsDispatcherPc = 18;

// The small margin absorbs float rounding: a version that arrives as 4.29995 still counts as 4.3,
// while 4.2 does not.
bool atLeastVersion(float version, float wanted) { return version + 1e-4f >= wanted; }

// The user types whose password has to be digits only in CheckPasswordStrength.
bool isDispatcherType(int type) { return type == 3 || type == 4 || type == 5 || type == 9; }


}  // namespace

int COMCMsgProcess::CheckPasswordStrength(AddModifyUserConfigMsg& msg)
{
    const char* password = msg.user.passwd;
    // The bounded length matters: a password that fills its field has no terminating zero.
    const size_t length = strnlen(password, sizeof(msg.user.passwd));
    // Four characters is the least under either rule, so an empty password fails here before its
    // characters are counted.
    bool ok = length > 3;
    if (ok) {
        size_t digits = 0, lower = 0, upper = 0, other = 0;
        for (size_t i = 0; i < length; ++i) {
            // The character functions are undefined for negative values, which a plain char above
            // 127 can be; the cast keeps it in range, to be sorted like any other character.
            const unsigned char c = static_cast<unsigned char>(password[i]);
            if (std::isdigit(c)) ++digits;
            else if (std::islower(c)) ++lower;
            else if (std::isupper(c)) ++upper;
            else ++other;
        }
        // Digits only for a dispatcher; everyone else needs at least one character from each of
        // the four classes.
        if (isDispatcherType(msg.user.userType))
            ok = digits == length;
        else
            ok = digits > 0 && lower > 0 && upper > 0 && other > 0;
    }
    if (ok) return 0;
    msg.result = RESULT_WEAK_PASSWORD;
    return ERROR_WEAK_PASSWORD;
}

// The message id picks the work: 0 adds a user, 1 and 5 modify one, 6 changes the password alone.
// The request's copy becomes the answer, so the database calls report through msg.result, and the
// function itself returns 0 whatever the outcome.
int COMCMsgProcess::HandleAddModifySystemUser(ClientData& client, char* message, unsigned short length,
                                              unsigned char id)
{
    // The dispatcher has run CheckAddModifyUserConfigMsgValidity(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    // Everything below works on this copy, which is edited and sent back; length may not exceed
    // MAX_MSG_LEN.
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddModifyUserConfigMsg*>(buffer);
    // Zero is read as success after each database call, so a value the client left in this byte
    // must not survive.
    msg.result = 0;
    const std::string userName = wire::fieldText(msg.user.userName);
    const std::string by = client.getUserName();
    // A connection without a login is passed to the database calls as kind -1.
    const int clientKind = client.loginKind == ClientData::kNoLogin ? -1 : client.loginKind;

    // Id 1 modifies without the strength check. For the other three a weak password skips the
    // whole database part, and the answer carries the -33 that CheckPasswordStrength wrote.
    const bool passwordGiven = id == 0 || id == 5 || id == 6;
    if (!passwordGiven || CheckPasswordStrength(msg) == 0) {
        try {
            if (id == 0) {
                m_database.insertUserToDB(client, msg);
                if (msg.result == 0)
                    targetConfigDetector().fillWEXLAlarm(58, 0, 0, kLevel, kSourceAcp,
                                                         "User <%s> was added to the system by user %s",
                                                         userName.c_str(), by.c_str());
            } else if (id == 1 || id == 5) {
                m_database.ModifyUserToDB(client, msg, clientKind);
                // Alarm, notice and the ending of logins follow only a change the database
                // accepted, in that order.
                if (msg.result == 0) {
                    targetConfigDetector().fillWEXLAlarm(60, 0, 0, kLevel, kSourceAcp,
                                                         "User <%s> was modified by user %s", userName.c_str(),
                                                         by.c_str());
                    std::set<int> otherRows;
                    std::set<int> dispatcherRows;
                    // The registration rows give candidate sockets only. loginsAmong keeps those
                    // where the user is logged in now, whatever the kind (-1), and returns an
                    // empty set when the client map's lock runs out, so the notice is then skipped
                    // for logins while the change itself stands.
                    if (m_database.getUserSockets(userName, otherRows, dispatcherRows) == 0) {
                        // The user's own logins; and a dispatcher's workstation
                        // card, whose registration names the dispatcher at it.
                        // A card naming any other user hears nothing of it.
                        const std::set<int> others = loginsAmong(otherRows, userName, -1);
                        std::set<int> dispatchers = loginsAmong(dispatcherRows, userName, -1);
                        // Card connections are added only when the new type still fits a
                        // dispatcher's login. They need their own test because a workstation
                        // card's connection may carry no login for loginsAmong to find.
                        if (accesstable::kindFitsUserType(MSG_PEER_DA_OR_GU, msg.user.userType))
                            for (const int socket : dispatcherRows)
                                if (m_commonData.cardSockets.contains(socket)) dispatchers.insert(socket);
                        char notice[kNoticeLen] = {};
                        wire::Writer out(notice, sizeof(notice));
                        out.u8(kNoticeChanged, 1);
                        out.bytes(kNoticeUserName, userName.data(), userName.size());
                        // Both groups get the same payload; only the header is rewritten between
                        // the two loops, so the peer kind matches the receivers. A socket found in
                        // both sets gets the notice under each header.
                        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(notice), MSG_GROUP_ROUTING_DATA, 31,
                                      MSG_PEER_ACP);
                        for (int socket : others) sendMessage(socket, notice, sizeof(notice), false);
                        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(notice), MSG_GROUP_ROUTING_DATA, 31,
                                      MSG_PEER_DA_OR_GU);
                        for (int socket : dispatchers) sendMessage(socket, notice, sizeof(notice), false);
                    }
                    // The change's alarm goes out first: the alarm of a remote
                    // DA's end below goes to that DA's connection too, and
                    // would take this one along.
                    sendAllAlarmMsgs(-1);
                    // The new type holds for the user's open logins at once: a
                    // login whose kind it no longer allows ends (after the
                    // notice, as a logout would end it).
                    const UserSessionTurn turn(*m_shared, m_commonData.modelLock, userName, std::string());
                    // The id is 0 because the user still exists: endUserLogins uses it only for a
                    // deletion, which a negative type marks. The sender is covered too, so someone
                    // who changes their own type may lose their login here; the answer below still
                    // goes to client.socket.
                    endUserLogins(client, userName, 0, msg.user.userType);
                }
            } else if (id == 6) {
                m_database.UpdateUserPassword(client, msg, clientKind);
                if (msg.result == 0) {
                    targetConfigDetector().fillWEXLAlarm(160, 0, 0, kLevel, kSourceOmc,
                                                         "user <%s> password was updated", userName.c_str());
                    // A new password ends the user's lock-outs everywhere.
                    m_shared->accountLock.forgetUser(static_cast<uint16_t>(m_database.GetUserIdbyName(userName.c_str())));
                }
            }
        } catch (const Cerror&) {
            TRACE_LOG(51, "HandleAddModifySystemUser - UNKNOWN_ERROR");
            // A result the database call had already set is kept. One that is still 0 becomes -2,
            // so a caught failure is not answered as a success.
            if (msg.result == 0) msg.result = RESULT_DB_FAILURE;
        }
        // Sends the alarm of an added user or a new password; a modification has sent its own
        // above, before ending logins.
        sendAllAlarmMsgs(-1);
    }
    // The answer is the request: its password never goes back.
    std::memset(msg.user.passwd, 0, sizeof(msg.user.passwd));
    FillMsgHeader(msg.header, MSG_GROUP_USER_CONFIG, id, MSG_PEER_ACP);
    // The answer has the request's length, so the client gets its own fields back with only
    // result, password and header changed.
    sendMessage(client.socket, buffer, length, false);
    TRACE_LOG(50, "COMCMsgProcess::HandleAddModifySystemUser: %s Completed", userName.c_str());
    return 0;
}

// Deletes the user and then ends every login the user had. A refusal by the database still returns
// 0 here, with the reason in the result byte for clients that read it; only a caught Cerror
// returns -2.
int COMCMsgProcess::HandleRemoveSystemUser(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run CheckRemoveUserConfigMsgValidity(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<RemoveUserConfigMsg*>(buffer);
    const std::string userName = wire::fieldText(msg.userName);
    TRACE_LOG(50, "COMCMsgProcess::HandleRemoveSystemUser %s", userName.c_str());
    const bool resultByte = atLeastVersion(client.clientVersion, kResultByteVersion);
    int result;
    try {
        // None of the user's logins starts or ends meanwhile: each that is
        // open ends once the user is gone.
        const UserSessionTurn turn(*m_shared, m_commonData.modelLock, userName, std::string());
        // Read before the deletion, since the name leads to no id afterwards. endLoginOf needs the
        // id to delete the registration rows of a user who is gone.
        const uint32_t userId = m_database.GetUserIdbyName(userName.c_str());
        result = m_database.deleteUserFromDB(msg);
        if (result == 0)
            targetConfigDetector().fillWEXLAlarm(59, 0, 0, kLevel, kSourceAcp,
                                                 "User <%s> was deleted from the system by user %s",
                                                 userName.c_str(), client.getUserName().c_str());
        // Sent before the logins end, as for a modification: alarms raised while a remote DA's
        // login ends go to that DA's connection as well and would carry this one along.
        sendAllAlarmMsgs(-1);
        // Type -1 marks a deletion, so no login of the user is kept, the sender's own included.
        if (result == 0) endUserLogins(client, userName, userId, -1);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "HandleRemoveSystemUser - UNKNOWN_ERROR");
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        // A failure is answered as one: a client that reads the result byte
        // must not take it for a deletion.
        if (resultByte) {
            wire::Writer(buffer, sizeof(buffer)).u8(kRemoveResult, static_cast<uint8_t>(RESULT_DB_FAILURE));
            FillMsgHeader(msg.header, MSG_GROUP_USER_CONFIG, 2, MSG_PEER_ACP);
            sendMessage(client.socket, buffer, length, false);
        }
        // A client older than 4.3 has been sent nothing on this path.
        return RESULT_DB_FAILURE;
    }
    if (resultByte) {
        TRACE_LOG(55, "new version so filling error");
        // Negative results travel as two's complement: -2 goes out as 254.
        wire::Writer(buffer, sizeof(buffer)).u8(kRemoveResult, static_cast<uint8_t>(result));
    }
    FillMsgHeader(msg.header, MSG_GROUP_USER_CONFIG, 2, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    TRACE_LOG(50, "COMCMsgProcess::HandleRemoveSystemUser %s Completed", userName.c_str());
    return 0;
}

int COMCMsgProcess::HandleGetSystemUser(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run CheckGetSingleUserMsgValidity(message, length) (the check of its row).
    char name[USER_NAME_LEN] = {};
    // One byte less than the zeroed buffer, so the name stays terminated even when the field is
    // full.
    wire::Reader(message, length).copy(kGetUserName, name, USER_NAME_LEN - 1);
    AddModifyUserConfigMsg reply{};
    // A negative result means no usable user data: the reply then carries the requested name, so
    // the client can tell which request failed.
    const int result = m_database.FillSingleUserData(name, reply);
    reply.result = static_cast<int8_t>(result);
    if (result < 0) std::memcpy(reply.user.userName, name, USER_NAME_LEN);
    sendSystemUserReply(client, reply);
    return 0;
}

// Clears the password, then cuts the unused records off the end of the reply. The client's message
// version decides which list is cut.
void COMCMsgProcess::sendSystemUserReply(const ClientData& client, AddModifyUserConfigMsg& reply)
{
    std::memset(reply.user.passwd, 0, sizeof(reply.user.passwd));
    FillMsgHeader(reply.header, MSG_GROUP_USER_CONFIG, 3, MSG_PEER_ACP);
    size_t size;
    // Older layout: 1079 bytes with all group records, less 45 for each unused one. Two groups
    // short of the maximum gives 1079 - 90 = 989. Bounding the count keeps the unsigned
    // subtraction from wrapping.
    if (client.ACPMsgVer.version < 4) {
        const uint32_t groups = std::min<uint32_t>(ntohl(reply.user.totalGroups), MAX_USER_GROUPS);
        size = 1079 - 45 * (MAX_USER_GROUPS - groups);
    } else {
        // From version 4 on the cut falls on the list of systems, 2 bytes each: three short of the
        // maximum sends 6 bytes less than the whole structure.
        const uint16_t systems = std::min<uint16_t>(ntohs(reply.bsiSystemCount), MAX_USER_BSI_SYSTEMS);
        size = sizeof(reply) - 2 * (MAX_USER_BSI_SYSTEMS - systems);
    }
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply), static_cast<uint16_t>(size), false);
}

int COMCMsgProcess::HandleGetUserList(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleGetUserList - begin");
    ValidateFilteredUserShortMsg(message, length);
    FilteredUserShortMsg filter{};
    // A request shorter than the filter leaves the remaining filter fields zero, and a longer one
    // is not read past the structure.
    std::memcpy(&filter, message, std::min<size_t>(length, sizeof(filter)));
    std::vector<WexlUserListConfigShortMsg> pages;
    m_database.FillUsereDataReg(pages, filter);
    // An older client gets the first page only. With no pages at all nothing is sent to either.
    const size_t sent = atLeastVersion(client.clientVersion, kResultByteVersion) ? pages.size()
                                                                                  : std::min<size_t>(pages.size(), 1);
    for (size_t i = 0; i < sent; ++i) {
        WexlUserListConfigShortMsg& page = pages[i];
        FillMsgHeader(page.header, MSG_GROUP_USER_CONFIG, 4, MSG_PEER_ACP);
        // The count is in network order and is bounded by the page's room, as it sets how many
        // bytes are read from the page. Each message ends after its last used record.
        const size_t count = std::min<size_t>(ntohs(page.count), USER_LIST_RECORDS_PER_MSG);
        sendMessage(client.socket, reinterpret_cast<const char*>(&page),
                    static_cast<uint16_t>(offsetof(WexlUserListConfigShortMsg, users) +
                                          sizeof(WexlUserShortRecord) * count),
                    false);
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleGetUserList - Completed");
    return 0;
}

// Message id 5 opens the answer and id 6 continues it, so a list of three pages goes out as 5, 6,
// 6. A success with no records sends nothing.
int COMCMsgProcess::HandleConnectedUsersMsg(ClientData& client, char* message, unsigned short length)
{
    (void)message;
    // The dispatcher has run ValidateConnectedUsers(length) (the check of its row).
    std::vector<ConnectedUsersMsg> records;
    int status;
    try {
        status = m_database.FillConnectedUsersVector(records);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        status = RESULT_DB_FAILURE;
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleConnectedUsersMsg status returned {%d} vector size {%d}", status,
              static_cast<int>(records.size()));
    if (status != 0) {
        // A failure is still answered, with id 5 and zeros behind the header, and the status goes
        // back to the caller.
        char empty[9] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(empty), MSG_GROUP_USER_LOGON, 5, MSG_PEER_ACP);
        sendMessage(client.socket, empty, sizeof(empty), false);
        return status;
    }
    bool first = true;
    for (ConnectedUsersMsg& record : records) {
        FillMsgHeader(record.header, MSG_GROUP_USER_LOGON, first ? 5 : 6, MSG_PEER_ACP);
        // Unlike the user list's count, this one is used without a byte order conversion.
        const size_t count = std::min<size_t>(record.count, CONNECTED_USERS_PER_MSG);
        sendMessage(client.socket, reinterpret_cast<const char*>(&record),
                    static_cast<uint16_t>(offsetof(ConnectedUsersMsg, entries) + sizeof(ConnectedUserEntry) * count),
                    false);
        first = false;
    }
    return 0;
}

// Records one registration row for each dispatcher a workstation card reports. A sender that is no
// workstation, or not at its confirmed address, changes nothing in the database and still gets 0
// returned.
int COMCMsgProcess::HandleUpdateDispacherList(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleUpdateDispacherList start");
    ValidateWsDispatchersList(message, length);
    // The count is the gateway's claim: bounded by the list's room and by
    // the records the message really holds.
    const size_t inMessage = (length - kWsDispatchersFirst) / kWsDispatcherLen;
    const wire::Reader in(message, length);
    // The smallest of the three wins: a message of 297 bytes has room for (297 - 113) / 92 = 2
    // records, so a claimed count of 5 becomes 2. The division before it needs length to be at
    // least 113, or the subtraction wraps.
    const size_t count = std::min({static_cast<size_t>(in.u8(kWsDispatchersCount)), kMaxWsDispatchers, inMessage});
    // Sessions of dispatchers are recorded for a workstation card at the
    // address an operator confirmed for it, never for another connection.
    const CardData* own = senderCard(client);
    // A connection without a card fails the null test first. Otherwise one resource of device type
    // 1 is enough.
    const bool workstation =
        own != nullptr && std::any_of(own->resources.begin(), own->resources.end(), [](const auto& entry) {
            return entry.second != nullptr && entry.second->deviceType == 1;
        });
    if (!workstation) {
        logForeignRecords(client, own, message, static_cast<unsigned>(count));
        return 0;
    }
    if (!cardAtConfirmedAddress(client, "dispatchers' sessions")) return 0;
    for (size_t i = 0; i < count; ++i) {
        const wire::Reader record = in.record(kWsDispatchersFirst, kWsDispatcherLen, i);
        char name[USER_NAME_LEN] = {};
        record.copy(kWsDispatcherName, name, USER_NAME_LEN - 1);
        const uint8_t remote = record.u8(kWsDispatcherRemote);
        const uint8_t kind = record.u8(kWsDispatcherKind);
        const uint32_t pcAddress = record.raw32(kWsDispatcherPc);
        const unsigned int userId = m_database.GetUserIdbyName(name);
        // A remote dispatcher (flag 1) is registered as 8 with the PC's address, any other as 2
        // with address 0, whatever address its record held. The row names this socket, so it must
        // go when the card leaves the connection.
        m_database.insertOmcRegistrationToDB(client.socket, client.clientIp, remote == 1 ? 8 : 2,
                                             static_cast<uint16_t>(userId), kind, remote == 1 ? pcAddress : 0);
    }
    TRACE_LOG(50, "COMCMsgProcess::HandleUpdateDispacherList end");
    return 0;
}

// Id 19 adds the group, any other id removes it. The request's copy is the answer, with the result
// in place of the flag.
int COMCMsgProcess::HandleAddRemoveGroup(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddRemoveGroupMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddRemoveGroupConfigMsg*>(buffer);
    const uint8_t id = msg.header.MsgID;
    // The flag shares its byte with the result: read before the database writes it.
    const bool quiet = msg.result != 0;
    // Taken as a string before the database calls, which are handed the message itself and may
    // write to it.
    const std::string groupName = wire::fieldText(msg.groupName);
    TRACE_LOG(56, "HandleAddRemoveGroup groupNum:%u, groupName:%s", ntohl(msg.groupId), groupName.c_str());
    int result = 0;
    if (id == 19) {
        result = m_database.insertGroupIntoDB(msg);
        if (result == 0)
            targetConfigDetector().fillWEXLAlarm(53, 0, 0, kLevel, kSourceAcp,
                                                 "Group <%s> was added to the system by user %s", groupName.c_str(),
                                                 client.getUserName().c_str());
    } else {
        result = m_database.deleteGroupFromDB(msg);
        if (result == 0)
            targetConfigDetector().fillWEXLAlarm(54, 0, 0, kLevel, kSourceAcp,
                                                 "Group <%s> was removed from the system by user %s",
                                                 groupName.c_str(), client.getUserName().c_str());
    }
    if (result == 0) {
        sendAllAlarmMsgs(-1);
        // The flag holds back only the routing update; the alarm goes out either way.
        if (!quiet) sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    }
    // Overwrites the flag: a quiet request that succeeds comes back with 0 in that byte.
    msg.result = static_cast<int8_t>(result);
    FillMsgHeader(msg.header, MSG_GROUP_CONFIG_WEXL_SYS, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    return 0;
}

// Sends up to three runs of messages: the groups removed since updateTime, all groups for a user
// of type 0, then the user's own groups. DA and software-only logins get the last run alone, and
// an updateTime of 0 leaves out the removed groups.
void COMCMsgProcess::UpdateGroupList(int socket, WexlUserDetails& user, uint32_t updateTime, unsigned char source)
{
    const std::string& userName = user.getUserName();
    if (source != MSG_PEER_DA_OR_GU && source != MSG_PEER_SW_ONLY_GU) {
        if (updateTime != 0) {
            // Removed groups, 1000 to a message.
            std::vector<uint32_t> ids(SqlFunctiond::kMaxRemovedGroupIds);
            // The last id already sent, in host order; each query carries on after it.
            unsigned int after = 0;
            for (;;) {
                const int count =
                    m_database.getGroupRemovedList(ids.data(), static_cast<uint16_t>(user.getUserID()), updateTime, after);
                // Zero ends the list and a negative count is a failure; either way the other runs
                // still follow.
                if (count <= 0) break;
                // Sized for the ids at hand: 10 ids give 4014 - 4 * 990 = 54 bytes, which is 14 +
                // 40.
                std::vector<char> out(kRemovedGroupsLen - 4 * (SqlFunctiond::kMaxRemovedGroupIds - count), 0);
                FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out.data()), MSG_GROUP_ROUTING_DATA, 5, source);
                wire::Writer list(out.data(), out.size());
                list.u32(kRemovedGroupsTime, updateTime);
                list.u16(kRemovedGroupsCount, static_cast<uint16_t>(count));
                list.bytes(kRemovedGroupsFirst, ids.data(), 4 * static_cast<size_t>(count));
                sendMessage(socket, out.data(), static_cast<uint16_t>(out.size()), false);
                // A short page is the last one. Exactly 1000 ids cost one more query, which finds
                // nothing and ends the loop.
                if (count < SqlFunctiond::kMaxRemovedGroupIds) break;
                uint32_t last;
                // The ids are in network order, ready to send, so the last one is converted before
                // it serves as the next starting point.
                std::memcpy(&last, &ids[count - 1], 4);
                after = ntohl(last);
            }
        }
        if (user.getUserType() == 0) {
            GroupsTableMsg first{};
            // Hands the database call the id of the first table message; the loop below keeps
            // whatever id each page came back with.
            first.header.MsgID = GROUPS_TABLE_FIRST_MSG_ID;
            std::vector<GroupsTableMsg> all;
            const int total = m_database.getAllWexlGroups(first, all, updateTime);
            for (GroupsTableMsg& page : all) {
                FillMsgHeader(page.header, MSG_GROUP_ROUTING_DATA, page.header.MsgID, source);
                page.senderValue = htonl(updateTime);
                // Copies no more than the field holds, so a name that fills it goes out without a
                // terminating zero.
                std::memcpy(page.userName, userName.data(), std::min(userName.size(), sizeof(page.userName)));
                const size_t count = std::min<size_t>(ntohl(page.count), GROUPS_PER_TABLE_MSG);
                sendMessage(socket, reinterpret_cast<const char*>(&page),
                            static_cast<uint16_t>(offsetof(GroupsTableMsg, records) + sizeof(GroupRecord) * count),
                            false);
            }
            TRACE_LOG(50, "COMCMsgProcess::UpdateAdminGroupList Completed - total goups=%d", total);
        }
    }
    // The user's own groups.
    const auto& groups = user.getGroups();
    auto next = groups.begin();
    // The body runs at least once, so a user without groups still gets a message with count 0,
    // which a plain while loop would not send.
    do {
        GroupsTableMsg page{};
        FillMsgHeader(page.header, MSG_GROUP_ROUTING_DATA, 3, source);
        page.senderValue = htonl(updateTime);
        std::memcpy(page.userName, userName.data(), std::min(userName.size(), sizeof(page.userName)));
        uint32_t count = 0;
        // The iterator lives outside the page loop, so each page resumes where the last one
        // stopped. One group more than GROUPS_PER_TABLE_MSG makes a second page with a single
        // record; an exact fit adds no empty page.
        for (; next != groups.end() && count < GROUPS_PER_TABLE_MSG; ++next, ++count) {
            GroupRecord& record = page.records[count];
            record.groupId = htonl(next->second.groupId);
            std::memcpy(record.groupName, next->second.groupName, GROUP_NAME_LEN);
            record.privilege = next->second.priv;
        }
        page.count = htonl(count);
        sendMessage(socket, reinterpret_cast<const char*>(&page),
                    static_cast<uint16_t>(offsetof(GroupsTableMsg, records) + sizeof(GroupRecord) * count), false);
    } while (next != groups.end());
    TRACE_LOG(50, "UpdateCommonGroupList total groups=%d", static_cast<int>(groups.size()));
}
