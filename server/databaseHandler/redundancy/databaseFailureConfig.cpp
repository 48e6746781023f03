// The replies to requests of users, territory, devices, voters, network
// tables, drawer plans and BSI systems that the database could not serve:
// each request's own reply with the failure code, where that reply has a
// field for it. Handlers that catch the database's errors themselves
// (user add and change, user removal, device add, change and removal,
// a card's voters, BSI systems and resources) answer on their own and have
// no row here: a row would answer again after their reply.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "CCommonData.h"
#include "ClientData.h"
#include "accessTable.h"
#include "msgCards.h"
#include "msgDrawerPlan.h"
#include "msgGroup.h"
#include "msgTerritory.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr int8_t kDatabaseFailure = -2;  // ERROR_UNKNOWN_ERROR

// A reply that is the request itself, turned round, with the failure code in
// its result field.
struct EchoReply {
    uint8_t group;
    uint8_t id;
    uint8_t replyId;
    size_t resultAt;
    size_t resultWidth;  // 1: a signed byte, 2: a signed big-endian word
    bool toSource;       // addressed to the request's source byte, else to an ACP
    bool orderOrAnswer;  // from a card the message is the card's answer: nothing goes back to it
    uint16_t replyLen;   // 0: the request's length; else the request must hold this many bytes
};

constexpr size_t kTerritoryResult = offsetof(AddModifyTerrConfigMsg, result);
constexpr size_t kRegionResult = offsetof(AddRegionDataMsg, result);
constexpr size_t kGroupResult = offsetof(AddRemoveGroupConfigMsg, result);
constexpr size_t kLgclResult = 112;
constexpr size_t kVoterListResult = 16;
constexpr size_t kVoterRemoveLen = 127;
constexpr size_t kVoterRadioResult = 125;
constexpr size_t kWsResult = 22;
constexpr size_t kPlanResult = offsetof(WEXLDrawerPlanPropExtMsg, result);
static_assert(kTerritoryResult == 53 && kRegionResult == 8 && kGroupResult == 57 && kPlanResult == 12,
              "wire offset");

constexpr uint8_t G15 = MSG_GROUP_CONFIG_WEXL_SYS;
constexpr uint8_t G19 = MSG_GROUP_DRAWER_PLANS;

constexpr EchoReply kEchoReplies[] = {
    // Territory: PSAPs, counties, regions, agencies (12 to 14 are no kinds).
    {G15, 3, 3, kTerritoryResult, 1, false, false, 0},
    {G15, 4, 4, kTerritoryResult, 1, false, false, 0},
    {G15, 5, 5, kTerritoryResult, 1, false, false, 0},
    {G15, 6, 6, kTerritoryResult, 1, false, false, 0},
    {G15, 7, 7, kTerritoryResult, 1, false, false, 0},
    {G15, 8, 8, kTerritoryResult, 1, false, false, 0},
    {G15, 9, 9, kRegionResult, 1, false, false, 0},
    {G15, 10, 10, kTerritoryResult, 1, false, false, 0},
    {G15, 11, 11, kTerritoryResult, 1, false, false, 0},
    {G15, 15, 15, kTerritoryResult, 1, false, false, 0},
    {G15, 16, 16, kTerritoryResult, 1, false, false, 0},
    {G15, 17, 17, kTerritoryResult, 1, false, false, 0},
    // Groups.
    {G15, 18, 18, kGroupResult, 1, false, false, 0},
    {G15, 19, 19, kGroupResult, 1, false, false, 0},
    // A card's logical indexes and aliases.
    {G15, 26, 26, kLgclResult, 1, true, false, 0},
    // Voters: a voter's radio list (answered as 29), a radio taken from its
    // voter, a voter's radio details.
    {G15, 28, 29, kVoterListResult, 2, false, false, 0},
    {G15, 33, 33, kVoterRadioResult, 2, false, true, kVoterRemoveLen},
    {G15, 50, 50, kVoterRadioResult, 2, false, false, 0},
    // One workstation's neighbours.
    {G15, 34, 34, kWsResult, 2, false, true, 0},
    // Drawer plans: activation and removal.
    {G19, 3, 3, kPlanResult, 1, true, false, 0},
    {G19, 5, 5, kPlanResult, 1, true, false, 0},
};

const EchoReply* echoReplyOf(uint8_t group, uint8_t id)
{
    for (const EchoReply& row : kEchoReplies)
        if (row.group == group && row.id == id) return &row;
    return nullptr;
}

// The county move (15/22), the free board id (15/53).
constexpr uint8_t kMoveCounty = 22;
constexpr uint8_t kFreeBoardId = 53;
constexpr uint8_t kWsNeighbours = 34;
constexpr size_t kWsCount = 122;
// A user's record (13/3): the name asked for.
constexpr uint8_t kGetUser = 3;
constexpr size_t kGetUserName = 8;
// Drawer-plan properties (19/1) and set (19/2, 19/8): a fixed reply of each
// generation, the connections left out.
constexpr uint8_t kPlanProperties = 1;
constexpr uint8_t kPlanSet = 2;
constexpr uint8_t kPlanUpdate = 8;
constexpr size_t kPlanReplyLen = offsetof(WEXLDrawerPlanPropExtMsg, plan.connections);
constexpr size_t kPlanReplyLenVer2Sub0 = offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan.connections);
static_assert(kPlanReplyLen == 159 && kPlanReplyLenVer2Sub0 == 275, "property replies");
// BSI connect and disconnect (25/0, 25/1): an answer carries its flag and
// result; a request that names a requester socket is a gateway's answer.
constexpr size_t kBsiAnswer = 96;
constexpr size_t kBsiResult = 97;
constexpr size_t kBsiRequester = 1231;

bool fromCard(uint16_t kinds) { return (kinds & accesstable::Card) != 0; }

}  // namespace

bool COMCMsgProcess::answerDatabaseFailureConfig(ClientData& client, char* message, unsigned short length)
{
    if (length < sizeof(WEXLCHeader)) return false;
    const wire::Reader in(message, length);
    const uint8_t group = in.u8(0);
    const uint8_t id = in.u8(1);
    const uint8_t source = in.u8(2);

    if (const EchoReply* row = echoReplyOf(group, id)) {
        if (row->orderOrAnswer && fromCard(accesstable::senderKinds(client, m_commonData))) return false;
        const size_t sent = row->replyLen != 0 ? row->replyLen : length;
        if (sent > length || row->resultAt + row->resultWidth > sent) return false;
        // A client that sent no neighbours gets no answer at all.
        if (group == G15 && id == kWsNeighbours && (length < kWsCount + 2 || in.u16(kWsCount) == 0)) return false;
        wire::Writer out(message, sent);
        if (row->resultWidth == 1)
            out.u8(row->resultAt, static_cast<uint8_t>(kDatabaseFailure));
        else
            out.u16(row->resultAt, static_cast<uint16_t>(static_cast<int16_t>(kDatabaseFailure)));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), group, row->replyId,
                      row->toSource ? source : static_cast<uint8_t>(MSG_PEER_ACP));
        sendMessage(client.socket, message, static_cast<uint16_t>(sent), false);
        return true;
    }

    if (group == MSG_GROUP_USER_CONFIG && id == kGetUser) {
        if (length <= kGetUserName) return false;
        auto reply = std::make_unique<AddModifyUserConfigMsg>();
        std::memset(reply.get(), 0, sizeof(*reply));
        reply->result = kDatabaseFailure;
        in.copy(kGetUserName, reply->user.userName, std::min<size_t>(USER_NAME_LEN - 1, length - kGetUserName));
        sendSystemUserReply(client, *reply);
        return true;
    }

    if (group == G15 && id == kMoveCounty) {
        // A gateway's answer to a move is relayed, not answered.
        if (fromCard(accesstable::senderKinds(client, m_commonData)) || length < sizeof(MoveCountyConfigMsg))
            return false;
        sendMoveCountyError(client.socket, message, kDatabaseFailure);
        return true;
    }

    if (group == G15 && id == kFreeBoardId) {
        if (length < sizeof(sFreeBoardIDMsg)) return false;
        wire::Writer out(message, length);
        out.u8(offsetof(sFreeBoardIDMsg, result), static_cast<uint8_t>(kDatabaseFailure));
        out.u16(offsetof(sFreeBoardIDMsg, boardId), 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), G15, kFreeBoardId, MSG_PEER_ACP);
        sendMessage(client.socket, message, length, false);
        return true;
    }

    if (group == G19 && (id == kPlanProperties || id == kPlanSet || id == kPlanUpdate)) {
        // The generation the message table chose for this client; the first
        // generation's set is always answered as 19/2.
        const bool withIndexes = client.DAMsgVer.version >= 2 || client.ACPMsgVer.version >= 2;
        const size_t replyLen = withIndexes ? kPlanReplyLenVer2Sub0 : kPlanReplyLen;
        const size_t countAt = withIndexes ? offsetof(WEXLDrawerPlanPropExtMsgVer2Sub0, plan.connectionsNum)
                                           : offsetof(WEXLDrawerPlanPropExtMsg, plan.connectionsNum);
        const uint8_t replyId = id == kPlanUpdate && !withIndexes ? kPlanSet : id;
        std::vector<char> reply(replyLen, 0);
        in.copy(0, reply.data(), std::min<size_t>(length, replyLen));
        wire::Writer out(reply.data(), reply.size());
        out.u8(kPlanResult, static_cast<uint8_t>(kDatabaseFailure));
        out.u32(countAt, 0);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), G19, replyId, source);
        sendMessage(client.socket, reply.data(), static_cast<uint16_t>(reply.size()), false);
        return true;
    }

    if (group == MSG_GROUP_BSI && (id == 0 || id == 1)) {
        if (length < kBsiResult + 2) return false;
        // A gateway's answer goes on to its requester; it gets none itself.
        if (length >= kBsiRequester + 4 && in.u32(kBsiRequester) != 0) return false;
        wire::Writer out(message, length);
        out.u8(kBsiAnswer, 1);
        out.u16(kBsiResult, static_cast<uint16_t>(static_cast<int16_t>(kDatabaseFailure)));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, id, source);
        sendMessage(client.socket, message, length, false);
        return true;
    }
    return false;
}
