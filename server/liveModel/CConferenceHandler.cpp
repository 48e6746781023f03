/*
 * Keeps the running conferences in m_conferences, keyed by the bridge's resource id in wire order,
 * in step with the live connections and the database. A create or join goes through
 * checkConferenceBridge and the connection rules, then stores a pair of connections per member,
 * then updates the stored report from which replies are built. Leaving and ending walk the same
 * report backwards into removed connections, so the member list must still be there when the
 * connections are ended. Along the way the methods collect the sockets of the cards concerned in a
 * set, so a card holding several of the resources appears once.
 */
#include "CConferenceHandler.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "CDrawerPlan.h"
#include "ClientData.h"
#include "SqlFunctiond.h"
#include "connectionRules.h"
#include "liveConnections.h"
#include "log.h"
#include "sharedHelpers.h"
#include "wireAccess.h"

namespace {

// All codes are negative because insertConferenceMember returns either an error or a socket in the
// same int. They also have to fit an int8_t, since the result fields of requests are filled by a
// cast to that type.
constexpr int ERROR_UNKNOWN_RESOURCE = -3;
constexpr int ERROR_ALREADY_NEIGHBOURS = -7;
constexpr int ERROR_RESOURCE_DISCONNECTED = -9;
constexpr int ERROR_MAX_CONFERENCE_MEMBERS = -12;
constexpr int ERROR_CONFERENCE_WASNT_FOUND = -19;
constexpr int ERROR_RESOURCE_BRIDGE_MODE_ILLEGAL = -26;
constexpr int ERROR_ALREADY_CONFERENCE_BRIDGE = -28;
constexpr int ERROR_SIP_LINE = -35;

// A link between a bridge and a member is kept as two connections, one at each end: the bridge's
// end carries 1 and the member's end carries 2. Adding and removing must use the same pair.
constexpr uint8_t kBridgeToMember = 1;
constexpr uint8_t kMemberToBridge = 2;
constexpr int kBridgeToBridge = 3;
constexpr uint8_t kWorkStation = 1;
constexpr uint16_t kLinkBridges = 8;
constexpr uint16_t kUnlinkBridges = 9;
constexpr uint16_t kRemoveSipCall = 16;

// Seconds since the epoch in network byte order. Start times stay in this form in the records, so
// convert them with ntohl before comparing or subtracting.
uint32_t nowWire()
{
    return htonl(static_cast<uint32_t>(time(nullptr)));
}

// A text field read up to its NUL within the field.
template <size_t N>
size_t fieldLength(const char (&field)[N])
{
    // A field filled to its last byte has no NUL and gives N. Buffers that receive such a text as
    // a C string are therefore declared one byte longer than the field.
    return strnlen(field, N);
}

template <size_t N>
void copyText(char (&to)[N], const char* from, size_t fromSize)
{
    // Clearing the whole field first leaves no old bytes behind a shorter text, and copying at
    // most N - 1 bytes keeps a terminator. Ten characters into a char[8] become the first seven
    // and a NUL; a null source gives an empty text.
    std::memset(to, 0, N);
    if (from != nullptr) std::memcpy(to, from, strnlen(from, std::min(fromSize, N - 1)));
}

// A user name from a request or a gateway's report as the server keeps texts
// (storedText), cut at a character to what `to` holds.
template <size_t N>
void copyStoredText(char (&to)[N], const char* from, size_t fromSize)
{
    putStoredText(to, N, from, fromSize);
}

bool sameName(const char* a, size_t aSize, const char* b, size_t bSize)
{
    // Comparing the lengths first keeps memcmp inside both fields, which may differ in size. A
    // name that fills its field without a NUL still equals the same text stored with one.
    const size_t la = strnlen(a, aSize);
    return la == strnlen(b, bSize) && std::memcmp(a, b, la) == 0;
}

uint8_t memberCount(const ConferenceInfoReport& report)
{
    // The count in a report may come from outside, and the loops use it to index the member array,
    // so it is read through this limit and not directly.
    return std::min<uint8_t>(report.activeMembersNum, MAX_CONF_MEMBERS);
}

// Member i of a report: its resource id in wire order (the live model's key).
// The array may sit at any alignment in the packed record.
uint16_t memberAt(const ConferenceInfoReport& report, unsigned int i)
{
    return wire::Reader(&report, sizeof(report))
        .record(offsetof(ConferenceInfoReport, activeMembers), sizeof(uint16_t), i)
        .raw16(0);
}

// Writes the id as it is, without swapping bytes, and leaves activeMembersNum alone; whoever
// changes the list sets the count as well.
void setMemberAt(ConferenceInfoReport& report, unsigned int i, uint16_t id)
{
    wire::Writer(&report, sizeof(report))
        .record(offsetof(ConferenceInfoReport, activeMembers), sizeof(uint16_t), i)
        .raw16(0, id);
}

// The first character of the number is the only mark of a used slot. Wiping the number is thus
// enough to free a slot, whatever the other fields still hold.
bool slotBusy(const CONNECT_SIP_DATA& call)
{
    return call.sipPhoneNumber[0] != '\0';
}

// Keeps the counts of a stored record within the slots it has.
void clampCounts(ConferenceInfoReport& report)
{
    // The count is limited first because the loop starts from it: with a count of 3, slots 0 to 2
    // stay and those from 3 on are zeroed, so no stale id lies behind the list.
    report.activeMembersNum = memberCount(report);
    for (unsigned int i = report.activeMembersNum; i < MAX_CONF_MEMBERS; ++i) setMemberAt(report, i, 0);
    report.sipCalls.numOfSipUsers = std::min<uint8_t>(report.sipCalls.numOfSipUsers, MAX_CONF_SIP_USERS);
}

}  // namespace

// A resource has no online state of its own; it is online through its card, and only with status
// 1. A true result also tells the caller that the card pointer is not null.
bool CConferenceHandler::cardConnected(const ResRecExt& res)
{
    return res.card != nullptr && res.card->onlineStatus == 1;
}

// Gives -1 for a resource without a card. A card can hold -1 too, so callers test the value before
// putting it in a socket set.
int CConferenceHandler::cardSocket(const ResRecExt& res)
{
    return res.card != nullptr ? res.card->socket : -1;
}

// Returns the session stored with the conference, or the server's default when the bridge runs
// none. Asking for a bridge that is not yet registered therefore quietly yields the default.
SessionParam CConferenceHandler::conferenceSession(uint16_t bridgeId) const
{
    auto conference = m_conferences.find(bridgeId);
    if (conference == m_conferences.end()) return m_params.defaultSessionParam.conferenceCall;
    SessionParam params;
    params.sessionFormat = conference->second.sessionFormat;
    params.frameDuration = conference->second.frameDuration;
    return params;
}

// Mode 0 is for work on a running conference and wants the card's bridgeFlag to be 1; mode 1 is
// for starting one and wants no entry in m_conferences for the id. On success `bridge` points at
// the resource and its card is known to be present, which callers rely on when they dereference
// it.
int CConferenceHandler::checkConferenceBridge(uint8_t mode, uint16_t bridgeId, ResourceMap::iterator& bridge)
{
    if (!findResourceIter(m_resources, bridgeId, bridge, 1)) {
        TRACE_LOG(51, "CheckConferenceBridge : ERROR_UNKNOWN_RESOURCE");
        return ERROR_UNKNOWN_RESOURCE;
    }
    // Has to come before the mode checks, as the bridgeFlag test below reads through the card
    // pointer.
    if (!cardConnected(bridge->second)) {
        TRACE_LOG(51, "CheckConferenceBridge : ERROR_RESOURCE_DISCONNECTED");
        return ERROR_RESOURCE_DISCONNECTED;
    }
    if (mode == 0 && bridge->second.card->bridgeFlag != 1) {
        TRACE_LOG(51, "CheckConferenceBridge : ERROR_RESOURCE_BRIDGE_MODE_ILLEGAL");
        return ERROR_RESOURCE_BRIDGE_MODE_ILLEGAL;
    }
    if (mode == 1 && m_conferences.count(bridgeId) != 0) {
        TRACE_LOG(51, "CheckConferenceBridge : ERROR_ALREADY_CONFERENCE_BRIDGE");
        return ERROR_ALREADY_CONFERENCE_BRIDGE;
    }
    return 0;
}

// On success the return value is the member's socket, not 0. The report's member list is not
// touched here; addRes2Conference updates it afterwards.
int CConferenceHandler::insertConferenceMember(uint16_t memberId, ResRecExt& bridge, const char* userId,
                                               uint32_t startTime)
{
    ResourceMap::iterator member;
    if (!findResourceIter(m_resources, memberId, member, 1)) return ERROR_UNKNOWN_RESOURCE;
    if (!cardConnected(member->second)) return ERROR_RESOURCE_DISCONNECTED;
    const int rule =
        checkIfP2PConnectionIsValid(bridge, 0, member->second, 0, m_resources, kBridgeToMember, kMemberToBridge);
    // Leaving before either insertConnection call means a refused member gets neither end of the
    // link, so there is no half connection to undo.
    if (rule != 0) return rule;
    insertConnection(bridge, member->second, kBridgeToMember, m_db, userId, startTime, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    insertConnection(member->second, bridge, kMemberToBridge, m_db, userId, startTime, 0, 0, 1, 1, 0, 0, 0, 0, 0);
    return cardSocket(member->second);
}

// Ends both halves that insertConferenceMember made, with the roles mirrored in the same way. The
// outcome of either call is not passed on; the result is 0 in any case.
int CConferenceHandler::removeConferenceMember(ResRecExt& bridge, ResRecExt& member, uint16_t endingUser,
                                               uint32_t time)
{
    removeConnection(bridge, member.resId, m_db, kBridgeToMember, endingUser, time, 0, 0, 0);
    removeConnection(member, bridge.resId, m_db, kMemberToBridge, endingUser, time, 0, 0, 0);
    return 0;
}

// An id that is unknown or has no card is skipped without an error, so callers can pass every id
// of a member list.
void CConferenceHandler::addMember2SocketSet(uint16_t resId, std::set<int>& sockets)
{
    auto res = m_resources.find(resId);
    if (res == m_resources.end() || res->second.card == nullptr) return;
    const int socket = res->second.card->socket;
    sockets.insert(socket);
    TRACE_LOG(55, "CConferenceHandler::addMember2SocketSet, added member ID: %d, socket: %d", ntohs(resId), socket);
}

// Creates a conference from a client's request and turns that request into the reply: results,
// addresses, session and the accepted count are written back into it. It returns 0 once the bridge
// and the database accept, even if some members are refused; their codes are in their own entries.
// On failure `record` and `sockets` stay as they were.
int CConferenceHandler::insertNewConference(CREATE_CONF* request, ConferenceInfoReportVer1Sub0& record,
                                            std::set<int>& sockets, const ClientData& client)
{
    (void)client;
    const uint16_t bridgeId = request->bridge.uniqueId;
    // The extra byte ends the name even when it fills the whole request field.
    char userName[sizeof(request->userName) + 1] = {};
    std::memcpy(userName, request->userName, sizeof(request->userName));
    const unsigned int userId = m_db.GetUserIdbyName(userName);
    // Kept apart from membersNum, which is reset further down and then counts the accepted members
    // only. The limit keeps the loops inside the members array.
    const unsigned int requested = std::min<unsigned int>(request->membersNum, MAX_CONF_MEMBERS);

    ResourceMap::iterator bridge;
    int result = checkConferenceBridge(1, bridgeId, bridge);
    request->result = static_cast<int8_t>(result);
    if (result == 0) {
        char name[CONF_NAME_LEN + 1] = {};
        std::memcpy(name, request->confName, fieldLength(request->confName));
        // The database row comes before any change to the live model, so a refusal here leaves the
        // bridge flag, the connections and m_conferences as they were. Ids are in wire order in
        // memory and go to the database in host order.
        result = m_db.insertWexlConferenceIntoDB(ntohs(bridgeId), name, static_cast<unsigned short>(userId),
                                                 nowWire());
        request->result = static_cast<int8_t>(result);
    }
    uint8_t phase = 0;
    // Read once, so that all refusals of this request are treated alike: they are passed to the
    // drawer plan only if it is in its Connecting phase. When the bridge itself is refused, each
    // requested member is reported with the bridge's code.
    const bool trackerConnecting = m_drawerPlan.phase(phase) && phase == CDrawerPlan::Connecting;
    if (result != 0) {
        // The bridge's running conference, if any, stays as it is.
        if (trackerConnecting)
            for (unsigned int i = 0; i < requested; ++i)
                m_drawerPlan.conferenceConError(bridgeId, request->members[i].resData.uniqueId,
                                                static_cast<char>(result));
        return result;
    }

    ResRecExt& bridgeRes = bridge->second;
    // This flag is what checkConferenceBridge looks for in mode 0, so without it later joins and
    // leaves on this bridge would be refused.
    bridgeRes.card->bridgeFlag = 1;
    sockets.insert(bridgeRes.card->socket);
    request->membersNum = 0;
    request->bridge.ip = bridgeRes.card->cardIp;

    record = ConferenceInfoReportVer1Sub0{};
    copyStoredText(record.initiatorUserName, userName, sizeof(userName));
    const SessionParam session = m_params.defaultSessionParam.conferenceCall;
    record.sessionFormat = session.sessionFormat;
    record.frameDuration = session.frameDuration;
    // Taken once and used for the record and for both ends of each link, so that they all carry
    // the same start time.
    const uint32_t startTime = nowWire();
    record.beginTime = startTime;

    for (unsigned int i = 0; i < requested; ++i) {
        ConnectResourceData& entry = request->members[i];
        const uint16_t memberId = entry.resData.uniqueId;
        ResourceMap::iterator member;
        int code = 0;
        // The order matters: `member` can be used only after the lookup succeeded, and the rule
        // check runs only for a member whose card is online. A refused member does not stop the
        // loop.
        if (!findResourceIter(m_resources, memberId, member, 1))
            code = ERROR_UNKNOWN_RESOURCE;
        else if (!cardConnected(member->second))
            code = ERROR_RESOURCE_DISCONNECTED;
        else
            code = checkIfP2PConnectionIsValid(bridgeRes, 0, member->second, 0, m_resources, kBridgeToMember,
                                               kMemberToBridge);
        // Stored for accepted members too, as fillConfInfoData later picks the members by a result
        // of 0.
        entry.result = static_cast<int8_t>(code);
        if (code == 0) {
            entry.sessionParam.sessionFormat = record.sessionFormat;
            entry.sessionParam.frameDuration = record.frameDuration;
            insertConnection(bridgeRes, member->second, kBridgeToMember, m_db, record.initiatorUserName, startTime,
                             0, 0, 1, 1, 0, 0, 0, 0, 0);
            insertConnection(member->second, bridgeRes, kMemberToBridge, m_db, record.initiatorUserName, startTime,
                             0, 0, 1, 1, 0, 0, 0, 0, 0);
            // Counts acceptances while entries keep their places. With four requested and the
            // second refused, membersNum ends at 3 and the accepted entries are 0, 2 and 3.
            ++request->membersNum;
            entry.resData.ip = member->second.card->cardIp;
            sockets.insert(member->second.card->socket);
        } else if (trackerConnecting) {
            m_drawerPlan.conferenceConError(bridgeId, memberId, static_cast<char>(code));
        }
    }

    // The session, start time and initiator are held across the fill and put back, so the stored
    // record agrees with what the members' entries and connections were given above.
    const uint8_t session0 = record.sessionFormat;
    const uint8_t session1 = record.frameDuration;
    const uint32_t begin = record.beginTime;
    char initiator[sizeof(record.initiatorUserName)];
    std::memcpy(initiator, record.initiatorUserName, sizeof(initiator));
    fillConfInfoData(*request, record, static_cast<uint16_t>(userId));
    record.sessionFormat = session0;
    record.frameDuration = session1;
    record.beginTime = begin;
    std::memcpy(record.initiatorUserName, initiator, sizeof(initiator));
    // Stored last, when the record is complete. From here on a mode 1 check for this bridge
    // answers that it already has a conference.
    insertConference(record);
    return 0;
}

// Registers a conference from a finished report instead of a request. The member list is taken
// over as reported, and no connections are made here. As in the other overload, the database row
// must succeed before the bridge flag and the map change.
int CConferenceHandler::insertNewConference(const ConferenceInfoReport& report, const SessionParam& params,
                                            const char* userName, uint32_t startTime)
{
    ConferenceInfoReportVer1Sub0 record{};
    std::memcpy(&record.report, &report, sizeof(report));
    // Done before anything reads the copy, since the report's counts come from outside and are
    // stored for all later loops.
    clampCounts(record.report);
    const uint16_t bridgeId = record.report.bridgeUniqueId;
    ResourceMap::iterator bridge;
    int result = checkConferenceBridge(1, bridgeId, bridge);
    if (result != 0) return result;
    const unsigned int userId = m_db.GetUserIdbyName(userName != nullptr ? userName : "");
    char name[CONF_NAME_LEN + 1] = {};
    std::memcpy(name, record.report.confName, fieldLength(record.report.confName));
    result = m_db.insertWexlConferenceIntoDB(ntohs(bridgeId), name, static_cast<unsigned short>(userId), startTime);
    if (result != 0) return result;
    bridge->second.card->bridgeFlag = 1;
    record.sessionFormat = params.sessionFormat;
    record.frameDuration = params.frameDuration;
    copyStoredText(record.initiatorUserName, userName, sizeof(record.initiatorUserName));
    record.beginTime = startTime;
    insertConference(record);
    return 0;
}

// Replaces an existing entry for the same bridge without ending its connections. Callers that must
// not overwrite a running conference run checkConferenceBridge in mode 1 first.
void CConferenceHandler::insertConference(const ConferenceInfoReportVer1Sub0& record)
{
    m_conferences[record.report.bridgeUniqueId] = record;
}

// Adds one resource to a running conference, then builds `reply` from the updated list, so the new
// member is in it. `memberSocket` is set only when the member was connected; on errors it keeps
// its value.
int CConferenceHandler::addRes2Conference(ADD_REM_CONF_USER& request, CREATE_CONF& reply, int& memberSocket,
                                          std::set<int>& sockets, const char* userId, uint32_t time)
{
    TRACE_LOG(50, "CConferenceHandler::addRes2Conference");
    const uint16_t bridgeId = request.bridgeUniqueId;
    auto conference = m_conferences.find(bridgeId);
    if (conference == m_conferences.end()) {
        TRACE_LOG(51, "CConferenceHandler::addRes2Conference ERROR_CONFERENCE_WASNT_FOUND");
        return ERROR_CONFERENCE_WASNT_FOUND;
    }
    ConferenceInfoReport& report = conference->second.report;
    // The bridge id alone identifies the conference; a name is compared only if the request
    // carries one. Removal is stricter and compares the names even when the request's is empty.
    if (request.confName[0] != '\0' &&
        !sameName(request.confName, sizeof(request.confName), report.confName, sizeof(report.confName))) {
        TRACE_LOG(51, "CConferenceHandler::addRes2Conference ERROR_CONFERENCE_WASNT_FOUND - wrong name");
        return ERROR_CONFERENCE_WASNT_FOUND;
    }
    const uint16_t memberId = request.resourceData.uniqueId;
    unsigned int count = memberCount(report);
    bool listed = false;
    // A resource may already be in the list, for example one taken over from a report. It still
    // gets its connections below, but no second entry.
    for (unsigned int i = 0; i < count; ++i) listed = listed || memberAt(report, i) == memberId;
    if (count >= MAX_CONF_MEMBERS) {
        TRACE_LOG(51, "CConferenceHandler::addRes2Conference ERROR_MAX_CONFERENCES_REACHED");
        return ERROR_MAX_CONFERENCE_MEMBERS;
    }
    ResourceMap::iterator bridge;
    int result = checkConferenceBridge(0, bridgeId, bridge);
    if (result < 0) {
        TRACE_LOG(51, "CConferenceHandler::addRes2Conference ERROR{%d}", result);
        return result;
    }
    result = insertConferenceMember(memberId, bridge->second, userId, time);
    if (result < 0) return result;
    // Negative values have been returned above, so what is left is the new member's socket.
    memberSocket = result;
    if (!listed) {
        // `count` is also the index of the first free slot: with 3 members the id goes to slot 3
        // and the count becomes 4.
        setMemberAt(report, count, memberId);
        report.activeMembersNum = static_cast<uint8_t>(count + 1);
    }
    request.sessionParam.sessionFormat = conference->second.sessionFormat;
    request.sessionParam.frameDuration = conference->second.frameDuration;
    // The -1 means that no socket is left out, so the cards of the bridge, the members and a
    // linked neighbour all enter the set.
    fillCreateConfRec(report, bridge->second, 2, reply, -1, sockets);
    return 0;
}

// Takes one resource out of a conference; the conference stays registered even when its last
// member goes. The leaving member's socket is returned in `memberSocket`, while `sockets` receives
// those of the bridge and the remaining members.
int CConferenceHandler::removeResFromConference(const ADD_REM_CONF_USER& request, int& memberSocket,
                                                std::set<int>& sockets, uint32_t time, bool memberDeleted)
{
    TRACE_LOG(50, "CConferenceHandler::removeResFromConference begin");
    const uint16_t memberId = request.resourceData.uniqueId;
    ResourceMap::iterator member;
    // A deleted member is no longer active, so the lookup must accept inactive resources for it;
    // otherwise its connections could not be ended.
    if (!findResourceIter(m_resources, memberId, member, memberDeleted ? 0 : 1)) {
        TRACE_LOG(51, "removeResFromConference : ERROR_UNKNOWN_RESOURCE");
        return ERROR_UNKNOWN_RESOURCE;
    }
    const bool memberOnline = cardConnected(member->second);
    // An offline member is no error, as it must still be removable. `memberSocket` then keeps the
    // caller's value.
    if (!memberOnline)
        TRACE_LOG(51, "removeResFromConference : ERROR_RESOURCE_DISCONNECTED");
    else
        memberSocket = cardSocket(member->second);

    const uint16_t bridgeId = request.bridgeUniqueId;
    auto conference = m_conferences.find(bridgeId);
    if (conference == m_conferences.end() ||
        !sameName(request.confName, sizeof(request.confName), conference->second.report.confName,
                  sizeof(conference->second.report.confName))) {
        TRACE_LOG(51, "removeResFromConference : ERROR_CONFERENCE_WASNT_FOUND");
        return ERROR_CONFERENCE_WASNT_FOUND;
    }
    const uint16_t endingUser = request.initiatorUniqueId;
    ResourceMap::iterator bridge;
    if (memberDeleted) {
        // Nobody reports for a deleted member, and a bridge's card offline
        // learns the conference as it stands when it registers again.
        if (findResourceIter(m_resources, bridgeId, bridge, 0)) {
            removeConferenceMember(bridge->second, member->second, endingUser, time);
            const int bridgeSocket = cardSocket(bridge->second);
            if (bridgeSocket != -1) sockets.insert(bridgeSocket);
        } else {
            // Without a bridge resource only the member's end can be closed.
            removeConnection(member->second, bridgeId, m_db, kMemberToBridge, endingUser, time, 0, 0, 0);
        }
    } else {
        // For a member that still exists, the bridge must be online and flagged as a bridge,
        // otherwise nothing is changed.
        const int result = checkConferenceBridge(0, bridgeId, bridge);
        if (result < 0) {
            TRACE_LOG(51, "removeResFromConference : ERROR {%d}", result);
            return result;
        }
        // With the member offline only the bridge's end of the link is closed here.
        if (memberOnline)
            removeConferenceMember(bridge->second, member->second, endingUser, time);
        else
            removeConnection(bridge->second, memberId, m_db, kBridgeToMember, endingUser, time, 0, 0, 0);
        const int bridgeSocket = cardSocket(bridge->second);
        if (bridgeSocket != -1) sockets.insert(bridgeSocket);
    }
    ConferenceInfoReport& report = conference->second.report;
    const unsigned int count = memberCount(report);
    // The list is closed up in place, which works because `kept` never passes `i`. Removing B from
    // A, B, C writes A to slot 0 and C to slot 1 and leaves `kept` at 2; repeated entries of the
    // same id go as well. The same pass collects the sockets of those who stay.
    unsigned int kept = 0;
    for (unsigned int i = 0; i < count; ++i) {
        const uint16_t id = memberAt(report, i);
        if (id == memberId) continue;
        setMemberAt(report, kept++, id);
        ResourceMap::iterator other;
        if (findResourceIter(m_resources, id, other, 1) && cardSocket(other->second) != -1)
            sockets.insert(cardSocket(other->second));
    }
    // Runs only if the id was in the list. Zeroing the tail clears the old copy of a shifted id,
    // such as the C still in slot 2 in the example above.
    if (kept < count) {
        report.activeMembersNum = static_cast<uint8_t>(kept);
        for (unsigned int i = kept; i < MAX_CONF_MEMBERS; ++i) setMemberAt(report, i, 0);
    }
    TRACE_LOG(50, "CConferenceHandler::removeResFromConference end");
    return 0;
}

// Ends a conference if the name matches; a null name counts as empty. Up to CONF_NAME_LEN bytes of
// `name` may be read, so it must be that long or end with a NUL.
int CConferenceHandler::removeConference(uint16_t bridgeId, const char* name, std::set<int>& sockets,
                                         uint16_t endingUser, uint32_t time)
{
    auto conference = m_conferences.find(bridgeId);
    if (conference == m_conferences.end() ||
        !sameName(name != nullptr ? name : "", CONF_NAME_LEN, conference->second.report.confName,
                  sizeof(conference->second.report.confName)))
        return ERROR_CONFERENCE_WASNT_FOUND;
    // Must come before the erase, which destroys the member list and invalidates the iterator. Its
    // result is not checked, so the conference and its row go even if the bridge resource is
    // unknown.
    removeAllConfConnections(conference, sockets, endingUser, time);
    m_conferences.erase(conference);
    m_db.deleteWexlConferenceFromDB(ntohs(bridgeId), endingUser);
    return 0;
}

int CConferenceHandler::removeAllConfConnections(ConferenceMap::iterator conference, std::set<int>& sockets,
                                                 uint16_t endingUser, uint32_t time)
{
    // A bridge just deleted (inactive already) still ends its members' ends.
    ResourceMap::iterator bridge;
    if (!findResourceIter(m_resources, conference->first, bridge, 0)) return ERROR_UNKNOWN_RESOURCE;
    // With the flag cleared, mode 0 checks refuse further joins and leaves on this bridge.
    if (bridge->second.card != nullptr) bridge->second.card->bridgeFlag = 0;
    if (cardSocket(bridge->second) != -1) sockets.insert(cardSocket(bridge->second));
    const ConferenceInfoReport& report = conference->second.report;
    const unsigned int count = memberCount(report);
    for (unsigned int i = 0; i < count; ++i) {
        const uint16_t id = memberAt(report, i);
        // Done before the member lookup, so the bridge's end is closed even for a member that can
        // no longer be found.
        removeConnection(bridge->second, id, m_db, kBridgeToMember, endingUser, time, 0, 0, 0);
        ResourceMap::iterator member;
        // The order of the conditions does the work: the member's end is closed as soon as the
        // member is found, and its socket is added only if that did not return -1 and the card has
        // one.
        if (findResourceIter(m_resources, id, member, 1) &&
            removeConnection(member->second, bridge->first, m_db, kMemberToBridge, endingUser, time, 0, 0, 0) != -1 &&
            cardSocket(member->second) != -1)
            sockets.insert(cardSocket(member->second));
    }
    return 0;
}

// Drops the conferences of all matching resources on a card in one go. It ends no connections and
// collects no sockets, so it is not a substitute for removeConference where members have to be
// told.
void CConferenceHandler::removeCardConferenceWithoutCheck(CardData& card, const ClientData& client,
                                                          const std::set<uint16_t>* bridgesWithRows)
{
    TRACE_LOG(50, "CConferenceHandler::removeCardConferenceWithoutCheck");
    const unsigned short userId = static_cast<unsigned short>(client.attributedUserId());
    for (auto& entry : card.resources) {
        if (entry.second == nullptr || entry.second->deviceType != kWorkStation) continue;
        m_conferences.erase(entry.first);
        card.bridgeFlag = 0;
        // A null set means a database delete for each matching resource. With a set, ids that are
        // not in it are skipped, which saves deletes for bridges without rows.
        if (bridgesWithRows == nullptr || bridgesWithRows->count(entry.first) != 0)
            m_db.deleteWexlConferenceFromDB(ntohs(entry.first), userId);
    }
    TRACE_LOG(50, "CConferenceHandler::removeCardConferenceWithoutCheck Completed");
}

// Replaces the initiator, start time and session of a conference already registered; an unknown
// bridge is only logged. The start time is taken over as it comes, with no byte swap.
void CConferenceHandler::updateResourceConfernceTimeAndUser(const sConAdditionalData& data,
                                                            const SessionParam& params)
{
    const uint16_t bridgeId = data.resId;
    auto conference = m_conferences.find(bridgeId);
    if (conference == m_conferences.end()) {
        TRACE_LOG(55, "no such conference bridge {%d}", ntohs(bridgeId));
        return;
    }
    copyStoredText(conference->second.initiatorUserName, data.userName, sizeof(data.userName));
    conference->second.beginTime = data.startTime;
    conference->second.sessionFormat = params.sessionFormat;
    conference->second.frameDuration = params.frameDuration;
}

// Copies from the stored reports in map order and stops at MAX_CONF_IN_LIST, so further
// conferences are left out. Records beyond confNum keep their previous content.
void CConferenceHandler::getConferenceList(ConfListForTarget& list)
{
    unsigned int n = 0;
    for (auto it = m_conferences.begin(); it != m_conferences.end() && n < MAX_CONF_IN_LIST; ++it, ++n)
        std::memcpy(list.records[n], &it->second.report, CONF_REPORT_LEN);
    list.confNum = static_cast<uint8_t>(n);
}

// The caller's lineIx chooses the slot; no free one is searched for. A line out of range or
// already in use is refused before the list or the database changes.
int CConferenceHandler::addSIPCallData(SIPCallsDataList& list, const CONNECT_SIP_DATA& call, uint16_t source,
                                       uint16_t user)
{
    const uint8_t line = call.lineIx;
    if (line >= MAX_CONF_SIP_USERS || slotBusy(list.calls[line])) return ERROR_SIP_LINE;
    std::memcpy(&list.calls[line], &call, sizeof(call));
    if (list.numOfSipUsers < MAX_CONF_SIP_USERS) ++list.numOfSipUsers;
    m_db.insertSoftPhonesConnectiontoDB(source, call, 1, user);
    // The copy has one byte more than the field, so the log's %s finds an end even for a number
    // that fills it.
    char number[sizeof(call.sipPhoneNumber) + 1] = {};
    std::memcpy(number, call.sipPhoneNumber, sizeof(call.sipPhoneNumber));
    TRACE_LOG(55, "AddSIPConfData:line = %d sipPhoneName=%s sipConfMembers=%d", line, number, list.numOfSipUsers);
    return 0;
}

int CConferenceHandler::remSIPCallData(SIPCallsDataList& list, const CONNECT_SIP_DATA& call, uint16_t source,
                                       uint16_t user)
{
    const uint8_t line = call.lineIx;
    if (line >= MAX_CONF_SIP_USERS || !slotBusy(list.calls[line])) return ERROR_SIP_LINE;
    char number[sizeof(call.sipPhoneNumber) + 1] = {};
    // The number is taken from the stored slot, not from the request, and must be saved before the
    // wipe below because the database call needs it.
    std::memcpy(number, list.calls[line].sipPhoneNumber, sizeof(call.sipPhoneNumber));
    std::memset(list.calls[line].sipPhoneNumber, 0, sizeof(list.calls[line].sipPhoneNumber));
    // The guard keeps an unsigned count from wrapping if it was already 0 while a slot was in use.
    if (list.numOfSipUsers > 0) --list.numOfSipUsers;
    m_db.moveSoftPhoneConnectionForSourceAndDestination(source, user, number);
    TRACE_LOG(55, "RemSIPConfData: line = %d, source = {%d}", line, ntohs(source));
    return 0;
}

// Any message other than 16 is treated as an add. The code goes into `result` and is returned as
// well. The sockets of the bridge and members are collected even if the line was refused, but not
// when the conference is missing.
int CConferenceHandler::AddRemSIPConfData(uint16_t bridgeId, std::set<int>& sockets, uint16_t messageId,
                                          CONNECT_SIP_DATA& call, int8_t& result, const ClientData& client)
{
    auto conference = m_conferences.find(bridgeId);
    if (conference == m_conferences.end()) {
        result = ERROR_CONFERENCE_WASNT_FOUND;
        return ERROR_CONFERENCE_WASNT_FOUND;
    }
    const uint16_t user = static_cast<uint16_t>(client.attributedUserId());
    SIPCallsDataList& list = conference->second.report.sipCalls;
    const int code = messageId == kRemoveSipCall ? remSIPCallData(list, call, bridgeId, user)
                                                 : addSIPCallData(list, call, bridgeId, user);
    result = static_cast<int8_t>(code);
    addMember2SocketSet(bridgeId, sockets);
    const ConferenceInfoReport& report = conference->second.report;
    for (unsigned int i = 0; i < memberCount(report); ++i) {
        ResourceMap::iterator member;
        if (findResourceIter(m_resources, memberAt(report, i), member, 1) && member->second.card != nullptr)
            sockets.insert(member->second.card->socket);
    }
    return code;
}

// Links two running conferences or clears their link, and fills the reply with both sides. All
// checks come before the first change to either report.
int CConferenceHandler::fillDataForAddRemBridge2Bridge(uint16_t bridgeA, uint16_t bridgeB, BRIDGE2BRIDGE& reply,
                                                       std::set<int>& sockets, uint16_t messageId)
{
    auto confA = m_conferences.find(bridgeA);
    auto confB = m_conferences.find(bridgeB);
    if (confA == m_conferences.end() || confB == m_conferences.end()) return ERROR_CONFERENCE_WASNT_FOUND;
    // One side naming the other is enough to count as linked.
    const bool neighbours = confA->second.report.neighborConf.bridgeUniqueId == bridgeB ||
                            confB->second.report.neighborConf.bridgeUniqueId == bridgeA;
    // Linking neighbours again is refused; unlinking them is what message 9 is for.
    if (neighbours && messageId != kUnlinkBridges) return ERROR_ALREADY_NEIGHBOURS;
    ResourceMap::iterator resA;
    ResourceMap::iterator resB;
    if (!findResourceIter(m_resources, bridgeA, resA, 0) || !findResourceIter(m_resources, bridgeB, resB, 0))
        return ERROR_UNKNOWN_RESOURCE;
    const int rule = checkIfConnectionIsValid(resA->second, 0, resB->second, 0, m_resources, kBridgeToBridge);
    if (rule != 0) return rule;
    TRACE_LOG(55, "fillDataForAddRemBridge2Bridge: checkIfConnectionIsValid is OK");
    fillResData(reply.initiator, resA->second, 2, -1, sockets);
    reply.initiatorSession = conferenceSession(bridgeA);
    fillResData(reply.recipient, resB->second, 2, -1, sockets);
    reply.recipientSession = conferenceSession(bridgeB);
    std::memcpy(reply.initiatorConfName, confA->second.report.confName, CONF_NAME_LEN);
    std::memcpy(reply.recipientConfName, confB->second.report.confName, CONF_NAME_LEN);

    if (messageId == kLinkBridges) {
        // Each report receives the other's id and name: A stores B and B stores A. A report has
        // room for one neighbour, so a new link replaces the one before.
        fillNeigbourData(confA, bridgeB, bridgeB, confB->second.report.confName, sockets);
        fillNeigbourData(confB, bridgeA, bridgeA, confA->second.report.confName, sockets);
    } else if (messageId == kUnlinkBridges) {
        removeNeigbourData(confA, bridgeB, sockets);
        removeNeigbourData(confB, bridgeA, sockets);
    } else {
        // Any other message leaves both reports unchanged, yet the reply is filled and the result
        // is still 0.
        TRACE_LOG(55, "fillDataForAddRemBridge2Bridge:UNKNOWN MsgType - remove or add Neighbour!?");
    }
    for (auto conference : {confA, confB}) {
        const ConferenceInfoReport& report = conference->second.report;
        for (unsigned int i = 0; i < memberCount(report); ++i) addMember2SocketSet(memberAt(report, i), sockets);
    }
    return 0;
}

// Two ids are taken: `neighbourBridge` finds the card whose socket is added, `neighbourId` is what
// gets stored. The name is stored even if that lookup fails.
void CConferenceHandler::fillNeigbourData(ConferenceMap::iterator conference, uint16_t neighbourBridge,
                                          uint16_t neighbourId, const char* neighbourName, std::set<int>& sockets)
{
    NeighborConfDataForList& neighbour = conference->second.report.neighborConf;
    neighbour.bridgeUniqueId = neighbourId;
    copyText(neighbour.confName, neighbourName, CONF_NAME_LEN);
    ResourceMap::iterator res;
    if (findResourceIter(m_resources, neighbourBridge, res, 1) && res->second.card != nullptr)
        sockets.insert(res->second.card->socket);
}

void CConferenceHandler::removeNeigbourData(ConferenceMap::iterator conference, uint16_t resId,
                                            std::set<int>& sockets)
{
    NeighborConfDataForList& neighbour = conference->second.report.neighborConf;
    // Zero is the value fillCreateConfRec reads as "no neighbour". `resId` serves only to find the
    // socket; the stored link is cleared without being compared with it.
    neighbour.bridgeUniqueId = 0;
    std::memset(neighbour.confName, 0, sizeof(neighbour.confName));
    ResourceMap::iterator res;
    if (findResourceIter(m_resources, resId, res, 1) && res->second.card != nullptr)
        sockets.insert(res->second.card->socket);
}

// Describes a resource and adds its card's socket, except when it equals `socket`: with 7 passed
// in, a card on socket 7 is described but not added. Passing -1 leaves nobody out. Without a card,
// the card's fields in `out` keep what they held.
void CConferenceHandler::fillResData(resourceDataForConf& out, ResRecExt& res, uint8_t role, int socket,
                                     std::set<int>& sockets)
{
    out.uniqueId = res.resId;
    out.mode = role;
    std::memcpy(out.name, res.resName, sizeof(out.name));
    if (res.card != nullptr) {
        std::memcpy(out.psapName, res.card->psapName, sizeof(out.psapName));
        copyText(out.nameExtension, res.card->cardName, sizeof(res.card->cardName));
        out.ip = res.card->cardIp;
        const int cardSock = res.card->socket;
        if (cardSock != -1 && cardSock != socket) sockets.insert(cardSock);
    }
}

void CConferenceHandler::fillConfMemberData(ConnectResourceData& out, ResRecExt& res, uint8_t role, int socket,
                                            std::set<int>& sockets, uint16_t bridgeId)
{
    // The session is looked up by the bridge, so all members of a conference get the same one.
    out.sessionParam = conferenceSession(bridgeId);
    fillResData(out.resData, res, role, socket, sockets);
}

// Builds the full picture of a conference from its stored report: bridge, members, neighbour and
// SIP calls. The same `role` and `socket` apply to each resource described.
void CConferenceHandler::fillCreateConfRec(const ConferenceInfoReport& conference, ResRecExt& bridge, uint8_t role,
                                           CREATE_CONF& out, int socket, std::set<int>& sockets)
{
    fillResData(out.bridge, bridge, role, socket, sockets);
    std::memcpy(out.confName, conference.confName, CONF_NAME_LEN);
    const unsigned int count = memberCount(conference);
    out.membersNum = 0;
    for (unsigned int i = 0; i < count; ++i) {
        ResourceMap::iterator member;
        if (!findResourceIter(m_resources, memberAt(conference, i), member, 1)) continue;
        // The index advances only for members found, so the output has no gaps. If B of A, B, C is
        // not found, A is entry 0, C is entry 1 and membersNum is 2.
        fillConfMemberData(out.members[out.membersNum++], member->second, role, socket, sockets,
                           conference.bridgeUniqueId);
    }
    std::memcpy(out.neighborConfName, conference.neighborConf.confName, CONF_NAME_LEN);
    ResourceMap::iterator neighbour;
    if (conference.neighborConf.bridgeUniqueId != 0 &&
        findResourceIter(m_resources, conference.neighborConf.bridgeUniqueId, neighbour, 1))
        fillResData(out.neighborBridge, neighbour->second, role, socket, sockets);
    fillSIPData(out.sipCalls, conference.sipCalls);
    out.sipCallsNum = std::min<uint8_t>(conference.sipCalls.numOfSipUsers, MAX_CONF_SIP_USERS);
}

// Fills a create record for carrying a conference over to another bridge: name, new bridge and
// members. Nothing in m_conferences or the connections changes here.
int CConferenceHandler::fillMoveConfRec(ConferenceMap::iterator conference, ResourceMap::iterator bridge,
                                        ResourceMap::iterator newBridge, CREATE_CONF& out)
{
    (void)bridge;
    ResourceMap::iterator checked;
    const int result = checkConferenceBridge(1, newBridge->first, checked);
    if (result != 0) return result;
    // fillResData needs a set to write to; the sockets gathered for this record are thrown away.
    std::set<int> unused;
    std::memcpy(out.confName, conference->second.report.confName, CONF_NAME_LEN);
    fillResData(out.bridge, newBridge->second, 2, -1, unused);
    const ConferenceInfoReport& report = conference->second.report;
    out.membersNum = 0;
    for (unsigned int i = 0; i < memberCount(report); ++i) {
        const uint16_t id = memberAt(report, i);
        ResourceMap::iterator member;
        // The new bridge may itself have been a member, and it must not be listed as a member of
        // its own conference.
        if (id == newBridge->first || !findResourceIter(m_resources, id, member, 1)) continue;
        // The old bridge's id is passed for the session. The new one has no conference yet, so
        // asking for it would give the default instead of the running session.
        fillConfMemberData(out.members[out.membersNum++], member->second, 2, -1, unused, conference->first);
    }
    return 0;
}

// Turns an answered request into the stored report. It depends on the results and membersNum
// already set by insertNewConference.
void CConferenceHandler::fillConfInfoData(const CREATE_CONF& request, ConferenceInfoReportVer1Sub0& record,
                                          uint16_t user)
{
    ConferenceInfoReport& report = record.report;
    report.bridgeUniqueId = request.bridge.uniqueId;
    std::memcpy(report.confName, request.confName, CONF_NAME_LEN);
    unsigned int kept = 0;
    // The scan covers all slots because refused entries stay between accepted ones, and it stops
    // once membersNum are taken. With 3 accepted in slots 0, 2 and 3, they land in 0, 1 and 2, and
    // later slots are not read.
    for (unsigned int i = 0; i < MAX_CONF_MEMBERS && kept < request.membersNum; ++i) {
        if (request.members[i].result != 0 || request.members[i].resData.uniqueId == 0) continue;
        setMemberAt(report, kept++, request.members[i].resData.uniqueId);
    }
    report.activeMembersNum = static_cast<uint8_t>(kept);
    for (unsigned int i = kept; i < MAX_CONF_MEMBERS; ++i) setMemberAt(report, i, 0);
    fillSIPData(report.sipCalls, request.sipCalls, report.bridgeUniqueId, user);
}

// Rebuilds the list from a request's slots and, through addSIPCallData, also writes each accepted
// call to the database.
void CConferenceHandler::fillSIPData(SIPCallsDataList& list, const SipCallSlot* calls, uint16_t source,
                                     uint16_t user)
{
    // Must come first: addSIPCallData refuses busy slots, so leftovers would block new calls.
    std::memset(&list, 0, sizeof(list));
    for (unsigned int i = 0; i < MAX_CONF_SIP_USERS; ++i) {
        if (!slotBusy(calls[i].call)) continue;
        CONNECT_SIP_DATA call;
        std::memcpy(&call, &calls[i].call, sizeof(call));
        // The call lands in the slot given by its own lineIx, not by `i`. If two calls name the
        // same line, the first is kept and the second is dropped without an error.
        addSIPCallData(list, call, source, user);
    }
}

// The opposite direction, for replies: slots are copied one to one, empty ones included, so line
// positions are kept and the database is not involved.
void CConferenceHandler::fillSIPData(SipCallSlot* calls, const SIPCallsDataList& list)
{
    for (unsigned int i = 0; i < MAX_CONF_SIP_USERS; ++i) {
        std::memcpy(&calls[i].call, &list.calls[i], sizeof(CONNECT_SIP_DATA));
        calls[i].result = 0;
    }
}
