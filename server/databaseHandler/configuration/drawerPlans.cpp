// Drawer plans over the wire: the plan list, a plan's properties, storing a
// plan or its connections, deleting a plan.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Replies carry the result in a signed byte, so a code has to lie between -128 and 127 to survive
// the cast; -106 still does.
constexpr int ERROR_UNKNOWN_ERROR = -2;
constexpr int ERROR_DRAWER_PLAN_NO_PRIVILEGE = -84;
constexpr int ERROR_NO_DRAWER_PLAN = -106;

// A name may fill all 16 bytes and then has no terminating NUL, so code that takes one has to work
// with this length.
constexpr size_t kUserNameLen = 16;
constexpr size_t kListFilterAt = 8;
constexpr size_t kListUserAt = 14;
constexpr size_t kListReplyUserAt = 12;
constexpr size_t kListOldHeadLen = 12;
// Measured up to the first plan, so a reply with n plans is this length plus n entries, and an
// empty list is this length alone.
constexpr size_t kListNewHeadLen = offsetof(WEXLGetDrawerPlanListExtMsgVer2Sub0, plans);
// The id takes bytes 8 to 11; in the delete reply the result byte at 12 follows right behind it.
constexpr size_t kPlanIdAt = offsetof(WEXLDrawerPlanIdMsgVer2Sub0, planId);
constexpr size_t kPlanIdUserAt = 21;
constexpr size_t kPlanResultAt = 12;
constexpr size_t kSetUserAt = 13;
// Both property lengths stop where the connections begin. Property requests are copied up to here
// only, and replies without connections end here.
constexpr size_t kPropLen = offsetof(WEXLDrawerPlanPropExtMsg, plan.connections);
constexpr size_t kPropLenVer2Sub0 = offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan.connections);

// 12 + 25 * 166 = 4162 pins a list entry at 166 bytes. A changed DrawerPlanListEntry would shift
// the plans behind the first one for clients reading the old form, so the build stops instead.
static_assert(kListOldHeadLen + 25 * sizeof(DrawerPlanListEntry) == 4162, "old list form");
static_assert(kPropLen == 159 && kPropLenVer2Sub0 == 275, "property replies");
static_assert(kPlanIdAt == 8, "wire offset");

// Turns a request's header into that of its answer, addressed to the kind of peer that sent it.
// The source is read first because the header is then refilled; a caller that still needs the
// request's message id or sender must read them before this call.
void turnRound(char* message, uint8_t group, uint8_t id)
{
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    const uint8_t source = header->msgSrc;
    FillMsgHeader(*header, group, id, source);
}

}  // namespace

// Settles whom a request acts for and fills userId and userName. With namesUser false the result
// is 0 whatever id comes out, and `named` is not read, so it may be null. When a name counts, a
// failure gives ERROR_DRAWER_PLAN_NO_PRIVILEGE.
int COMCMsgProcess::drawerPlanUser(const ClientData& client, bool namesUser, const char* named, uint16_t& userId,
                                   std::string& userName)
{
    // A named user counts only on a recorded dispatch position that user is
    // registered on; everyone else acts as the logged-in user.
    if (!namesUser || client.loginKind != MSG_PEER_DA_OR_GU) {
        userId = static_cast<uint16_t>(client.connectedUser.getUserID());
        userName = client.getUserName();
        // The session may hold the name only: the id then comes from the name.
        if (userId == 0 && !userName.empty())
            userId = static_cast<uint16_t>(m_database.GetUserIdbyName(userName.c_str()));
        return 0;
    }
    // Looked up, logged and kept as the database keeps names.
    userName = storedText(named, kUserNameLen);
    std::set<int> others;
    std::set<int> dispatchers;
    // An empty name skips the lookup and counts as not found, so such a request is refused rather
    // than run as the logged-in user.
    const int found = userName.empty() ? -1 : m_database.getUserSockets(userName, others, dispatchers);
    // The user has to be registered as a dispatcher on this very socket. With dispatchers on
    // sockets 7 and 9, a request from socket 12 gets -84 although the user is known.
    if (found != 0 || dispatchers.count(client.socket) == 0) {
        TRACE_LOG(51, "COMCMsgProcess::drawerPlanUser %s is not registered on socket %d", userName.c_str(),
                  client.socket);
        return ERROR_DRAWER_PLAN_NO_PRIVILEGE;
    }
    userId = static_cast<uint16_t>(m_database.GetUserIdbyName(userName.c_str()));
    // Id 0 stands for a name without an id and is refused here, while the logged-in branch above
    // passes it on.
    return userId == 0 ? ERROR_DRAWER_PLAN_NO_PRIVILEGE : 0;
}

// --- 19/0 ---

int COMCMsgProcess::HandleGetDrawerPlanListMsg(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleGetDrawerPlanListMsg socket=%d", client.socket);
    ValidateWEXLGetDrawerPlanListMsg(message, length);
    const uint8_t source = reinterpret_cast<WEXLCHeader*>(message)->msgSrc;
    auto work = std::make_unique<WEXLGetDrawerPlanListExtMsgVer2Sub0>();
    // Zeroed so that the early reply to a refused user already reads as a list of no plans.
    std::memset(work.get(), 0, sizeof(*work));
    FillMsgHeader(work->header, MSG_GROUP_DRAWER_PLANS, 0, source);
    AlarmTerritoryFilter filter{};
    const bool fromDa = source == MSG_PEER_DA_OR_GU;
    const wire::Reader in(message, length);
    // The filter is taken whole or not at all: a message too short for it leaves the filter
    // zeroed.
    if (fromDa && length >= kListFilterAt + sizeof(filter)) in.copy(kListFilterAt, &filter, sizeof(filter));
    char named[kUserNameLen] = {};
    // Takes as much of the name as the message holds. At length 20 that is 6 bytes from offset 14,
    // and the rest of the buffer stays zero.
    if (fromDa && length > kListUserAt)
        in.copy(kListUserAt, named, std::min<size_t>(kUserNameLen, length - kListUserAt));
    uint16_t userId = 0;
    std::string userName;
    if (drawerPlanUser(client, fromDa, named, userId, userName) != 0) {
        // Nothing is listed for a user the position does not hold.
        sendMessage(client.socket, reinterpret_cast<char*>(work.get()), kListNewHeadLen, false);
        return 0;
    }
    // The reply has the name at offset 12, not at 14 as in the request, and as the client wrote it
    // rather than in the stored form kept in userName.
    if (fromDa) wire::Writer(work.get(), sizeof(*work)).bytes(kListReplyUserAt, named, kUserNameLen);
    return FillAndSendDrawerListMsgVector(client, *work, filter, userId);
}

int COMCMsgProcess::FillAndSendDrawerListMsgVector(ClientData& client, WEXLGetDrawerPlanListExtMsgVer2Sub0& work,
                                                   AlarmTerritoryFilter& filter, uint16_t userId)
{
    std::vector<WEXLGetDrawerPlanListExtMsgVer2Sub0> records;
    const int result = m_database.FillWEXLGetDrawerPlanListVector(client, records, work, filter, userId);
    // Having no plans is not an error for the client: it gets an ordinary list with a count of 0.
    if (result == ERROR_NO_DRAWER_PLAN) {
        work.drawerPlanNum = 0;
        sendMessage(client.socket, reinterpret_cast<char*>(&work), kListNewHeadLen, false);
        return 0;
    }
    if (result != 0) {
        TRACE_LOG(51, "COMCMsgProcess::FillAndSendDrawerListMsgVector error %d", result);
        return 0;
    }
    // msgDest tells who asked, because the caller addressed this header to the source of the
    // request.
    const bool oldForm = work.header.msgDest == MSG_PEER_ACP && client.ACPMsgVer.version <= 1;
    std::vector<char> old;
    for (WEXLGetDrawerPlanListExtMsgVer2Sub0& record : records) {
        // The count is in network order and is capped before use, since it decides how many bytes
        // of the record are sent.
        const uint32_t count = std::min<uint32_t>(ntohl(record.drawerPlanNum), MAX_DRAWER_PLAN_LIST);
        const size_t entries = count * sizeof(DrawerPlanListEntry);
        if (!oldForm) {
            sendMessage(client.socket, reinterpret_cast<char*>(&record), kListNewHeadLen + entries, false);
            continue;
        }
        // The old form keeps the first 12 bytes of the head and puts the plans straight behind
        // them, so 2 plans make 12 + 2 * 166 = 344 bytes. The entries themselves are the same in
        // both forms.
        old.assign(kListOldHeadLen + entries, 0);
        wire::Writer out(old.data(), old.size());
        out.bytes(0, &record, kListOldHeadLen);
        out.bytes(kListOldHeadLen, record.plans, entries);
        sendMessage(client.socket, old.data(), static_cast<uint16_t>(old.size()), false);
    }
    return 0;
}

// --- 19/1 ---

int COMCMsgProcess::HandleDrawerPlanPropMsg(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleDrawerPlanPropMsg socket=%d", client.socket);
    ValidateWEXLDrawerPlanPropMsg(message, length);
    auto work = std::make_unique<WEXLDrawerPlanPropExtMsg>();
    std::memset(work.get(), 0, sizeof(*work));
    // Connections sent along with a request are cut off here, and fields missing from a short one
    // stay zero.
    std::memcpy(work.get(), message, std::min<size_t>(length, kPropLen));
    turnRound(reinterpret_cast<char*>(work.get()), MSG_GROUP_DRAWER_PLANS, 1);
    work->result = 0;
    work->plan.connectionsNum = 0;
    uint16_t userId = 0;
    std::string userName;
    // The result can be ignored: without a named user this call returns 0.
    drawerPlanUser(client, false, nullptr, userId, userName);
    int result = m_database.checkUserDrawerPlanPrivilege(ntohl(work->planId), userId);
    // On success the fill has already sent the replies, so only a failure is left to be answered
    // below.
    if (result == 0) result = FillAndSendWEXLDrawerPlanPropVector(client, *work);
    if (result != 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleDrawerPlanPropMsg error %d", result);
        work->result = static_cast<int8_t>(result);
        // The failure reply ends at kPropLen, before the connections, so its count has to be 0.
        work->plan.connectionsNum = 0;
        sendMessage(client.socket, reinterpret_cast<char*>(work.get()), kPropLen, false);
    }
    return 0;
}

int COMCMsgProcess::FillAndSendWEXLDrawerPlanPropVector(ClientData& client, WEXLDrawerPlanPropExtMsg& work)
{
    std::vector<WEXLDrawerPlanPropExtMsg> records;
    const int result = m_database.FillWEXLDrawerPlanPropVector(records, work);
    // Returns before anything is sent, which lets the caller answer with one error message instead
    // of following a half-sent plan with it.
    if (result != 0) return result;
    for (WEXLDrawerPlanPropExtMsg& record : records) {
        const uint32_t count =
            std::min<uint32_t>(ntohl(record.plan.connectionsNum), MAX_DRAWER_PLAN_CONNECTIONS_FILLED);
        DumpWEXLDrawerPlanPropMsg(record, "HandleDrawerPlanPropMsg");
        // Each record is a message of its own, cut behind its last used connection: 159 bytes plus
        // count entries.
        sendMessage(client.socket, reinterpret_cast<char*>(&record),
                    static_cast<uint16_t>(kPropLen + count * sizeof(DrawerPlanConnectionProp)), false);
    }
    return 0;
}

int COMCMsgProcess::HandleDrawerPlanPropMsgVer2Sub0(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleDrawerPlanPropMsgVer2Sub0 socket=%d", client.socket);
    ValidateWEXLDrawerPlanPropMsgVer2Sub0(message, length);
    auto work = std::make_unique<WEXLDrawerPlanPropExtMsgVer2Sub0>();
    std::memset(work.get(), 0, sizeof(*work));
    std::memcpy(work.get(), message, std::min<size_t>(length, kPropLenVer2Sub0));
    // Read before turnRound refills the header. Here a sender other than an ACP has to name its
    // user, whereas the plan list asks this of MSG_PEER_DA_OR_GU alone.
    const bool namesUser = work->header.msgSrc != MSG_PEER_ACP;
    turnRound(reinterpret_cast<char*>(work.get()), MSG_GROUP_DRAWER_PLANS, 1);
    work->result = 0;
    work->plan.connectionsNum = 0;
    uint16_t userId = 0;
    std::string userName;
    int result = drawerPlanUser(client, namesUser, work->userName, userId, userName);
    const unsigned long planId = ntohl(work->planId);
    // Each check runs only if the one before gave 0, so the reply carries the first failure.
    // Existence comes before privilege, so a missing plan is reported as such.
    if (result == 0) result = m_database.checkIsDrawerPlanExists(planId);
    if (result == 0) result = m_database.checkUserDrawerPlanPrivilege(planId, userId);
    if (result == 0) result = FillAndSendWEXLDrawerPlanPropVectorVer2Sub0(client, *work);
    if (result != 0) {
        TRACE_LOG(51, "COMCMsgProcess::HandleDrawerPlanPropMsgVer2Sub0 error %d", result);
        work->result = static_cast<int8_t>(result);
        work->plan.connectionsNum = 0;
        sendMessage(client.socket, reinterpret_cast<char*>(work.get()), kPropLenVer2Sub0, false);
    }
    return 0;
}

int COMCMsgProcess::FillAndSendWEXLDrawerPlanPropVectorVer2Sub0(ClientData& client,
                                                                WEXLDrawerPlanPropExtMsgVer2Sub0& work)
{
    std::vector<WEXLDrawerPlanPropExtMsgVer2Sub0> records;
    const int result = m_database.FillWEXLDrawerPlanPropVectorVer2Sub0(records, work);
    if (result != 0) return result;
    for (WEXLDrawerPlanPropExtMsgVer2Sub0& record : records) {
        const uint32_t count =
            std::min<uint32_t>(ntohl(record.plan.connectionsNum), MAX_DRAWER_PLAN_CONNECTIONS_VER2);
        sendMessage(client.socket, reinterpret_cast<char*>(&record),
                    static_cast<uint16_t>(kPropLenVer2Sub0 + count * sizeof(DrawerPlanConnectionPropVer2Sub0)),
                    false);
    }
    return 0;
}

// --- 19/2, 19/8 ---

int COMCMsgProcess::HandleSetUpdateDrawerPlanListMsg(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleSetUpdateDrawerPlanListMsg socket=%d", client.socket);
    ValidateSetDrawerPlanListMsg(message, length);
    auto work = std::make_unique<WEXLDrawerPlanPropExtMsg>();
    std::memset(work.get(), 0, sizeof(*work));
    // Unlike a property request, this one is copied with its connections, as they are what gets
    // stored.
    std::memcpy(work.get(), message, std::min<size_t>(length, sizeof(*work)));
    DumpSetDrawerPlanListMsg(*work, "HandleSetUpdateDrawerPlanListMsg");
    // Kept now because turnRound sets the id to 2, which is the answer to both 19/2 and 19/8 in
    // this version.
    const uint8_t id = work->header.MsgID;
    uint16_t userId = 0;
    std::string userName;
    drawerPlanUser(client, false, nullptr, userId, userName);
    int result = 0;
    if (id == 8) {
        result = m_database.SetDrawerPlanExtListMsg(userId, ntohl(work->planId), work->plan);
    } else {
        // The id goes in as it came off the wire, without the ntohl used for id 8. It is passed
        // through a local and copied back, so the reply names the plan under the id the store
        // leaves there.
        uint32_t planId = work->planId;
        result = m_database.SetDrawerPlanListMsg(userId, planId, work->plan);
        work->planId = planId;
    }
    turnRound(reinterpret_cast<char*>(work.get()), MSG_GROUP_DRAWER_PLANS, 2);
    work->result = static_cast<int8_t>(result);
    work->plan.connectionsNum = 0;
    sendMessage(client.socket, reinterpret_cast<char*>(work.get()), kPropLen, false);
    return 0;
}

int COMCMsgProcess::HandleSetUpdateDrawerPlanListMsgVer2Sub0(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleSetUpdateDrawerPlanListMsgVer2Sub0 socket=%d", client.socket);
    ValidateSetDrawerPlanListMsgVer2Sub0(message, length);
    auto work = std::make_unique<WEXLDrawerPlanPropExtMsgVer2Sub0>();
    std::memset(work.get(), 0, sizeof(*work));
    std::memcpy(work.get(), message, std::min<size_t>(length, sizeof(*work)));
    DumpSetDrawerPlanListMsg(*work, "HandleSetUpdateDrawerPlanListMsgVer2Sub0");
    const uint8_t id = work->header.MsgID;
    const bool namesUser = work->header.msgSrc == MSG_PEER_DA_OR_GU;
    uint16_t userId = 0;
    std::string userName;
    // The 16 name bytes come straight from the message at offset 13, so with a named user the
    // message has to reach byte 29.
    int result = drawerPlanUser(client, namesUser, message + kSetUserAt, userId, userName);
    const uint32_t now = htonl(static_cast<uint32_t>(time(nullptr)));
    if (result == 0 && id == 8) {
        // The plan named gets the entries: that plan must still have the time
        // the client read, checked with the plan held for the change.
        result = m_database.SetDrawerPlanExtListMsgVer2Sub0(userId, ntohl(work->planId), work->plan);
    } else if (result == 0) {
        // Id 0 asks for a new plan, which has no earlier state to compare. For an existing one the
        // time the client sent is checked, so that a change made since it read the plan is not
        // overwritten.
        if (work->planId != 0) {
            result = m_database.isDrawerPlanChanged(work->planId, work->plan.general.modifyTime);
            // A plan that has gone is stored anew, under a new id.
            if (result == ERROR_NO_DRAWER_PLAN) {
                result = 0;
                work->planId = 0;
            }
        }
        if (result == 0) {
            // Set only after the check above, which needs the client's time in this same field.
            // The value is already in network order.
            work->plan.general.modifyTime = now;
            uint32_t planId = work->planId;
            result = m_database.SetDrawerPlanListMsgVer2Sub0(userId, planId, work->plan);
            work->planId = planId;
        }
    }
    // This version answers under the request's own id, so 19/8 gets 19/8 back.
    turnRound(reinterpret_cast<char*>(work.get()), MSG_GROUP_DRAWER_PLANS, id);
    work->result = static_cast<int8_t>(result);
    work->plan.connectionsNum = 0;
    sendMessage(client.socket, reinterpret_cast<char*>(work.get()), kPropLenVer2Sub0, false);
    return 0;
}

// --- 19/5 ---

int COMCMsgProcess::HandleDeleteDrawerPlan(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleDeleteDrawerPlan socket=%d", client.socket);
    ValidateWEXLDrawerPlanIdMsg(message, length);
    DumpWEXLDrawerPlanIdMsg(*reinterpret_cast<WEXLDrawerPlanIdMsgVer2Sub0*>(message), "HandleDeleteDrawerPlan");
    const bool namesUser = reinterpret_cast<WEXLCHeader*>(message)->msgSrc != MSG_PEER_ACP;
    // Works on the received buffer itself: the request is read through it, then becomes the reply
    // with only header and result byte changed.
    wire::Writer frame(message, length);
    char named[kUserNameLen] = {};
    frame.copy(kPlanIdUserAt, named, std::min<size_t>(kUserNameLen, length - kPlanIdUserAt));
    uint16_t userId = 0;
    std::string userName;
    // Gives the id in host order, as the database calls with ntohl get it elsewhere.
    const unsigned long planId = frame.u32(kPlanIdAt);
    int result = drawerPlanUser(client, namesUser, named, userId, userName);
    if (result == 0) result = m_database.checkUserDrawerPlanPrivilege(planId, userId);
    if (result == 0) {
        // A failed delete arrives as an exception, not as a code. It is caught here because the
        // reply below would otherwise not be sent.
        try {
            m_database.DeleteDrawerPlan(planId);
        } catch (const Cerror& error) {
            // The client learns that the plan is still there.
            TRACE_LOG(51, "COMCMsgProcess::HandleDeleteDrawerPlan plan %lu: %s", planId, error.getText().c_str());
            result = ERROR_UNKNOWN_ERROR;
        }
    }
    turnRound(message, MSG_GROUP_DRAWER_PLANS, 5);
    // The code travels as its two's complement byte: -2 goes out as 254, -84 as 172.
    frame.u8(kPlanResultAt, static_cast<uint8_t>(result));
    sendMessage(client.socket, message, length, false);
    return 0;
}
