// Network tables: network segments, multicast proxies, workstation neighbours,
// the radio-to-proxy table and the radio speed-dial table; stored on request,
// listed back in chunks and handed to the gateways.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "liveModel.h"
#include "log.h"
#include "msgNetworkTables.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessNetworkTables";

// Speed-dial table messages.
constexpr size_t kDialFullLen = 4482;
// A full message is 122 + 40 * 109 = 4482 bytes, which the assertion below checks. A larger entry
// has to come with fewer entries per message or a new full length.
constexpr size_t kDialHead = 122;
constexpr size_t kDialPerMsg = 40;
constexpr size_t kDialEntry = sizeof(sSpeedDialingRecord);
static_assert(kDialEntry == 109, "speed-dial entry");
static_assert(kDialHead + kDialPerMsg * kDialEntry == kDialFullLen, "speed-dial message");
constexpr size_t kDialStamp = 8;
constexpr size_t kDialVersion = 12;
constexpr size_t kDialFirst = 14;  // in a set request: replace the table
constexpr size_t kDialLast = 15;
// Carries the requester's socket number. A gateway's load answer has it at the same offset, 16,
// which is how that answer finds its way back.
constexpr size_t kDialSocket = 16;
constexpr size_t kDialCount = 120;

// Within one speed-dial entry: the texts and settings the server fills in
// for a resource entry (whose id is the first two bytes of its target).
constexpr size_t kEntryKind = offsetof(sSpeedDialingRecord, kind);
constexpr size_t kEntryResId = offsetof(sSpeedDialingRecord, target);
constexpr size_t kEntryResName = 8;
constexpr size_t kEntryPsap = 28;
constexpr size_t kEntryCardName = 48;
constexpr size_t kEntryTextLen = 20;
constexpr size_t kEntryCardIp = 72;
constexpr size_t kEntryRadioType = 76;
constexpr size_t kEntrySettings = 77;
static_assert(kEntryKind == 4 && kEntryResId == 5, "speed-dial entry offset");

// Loading the speed-dial table into gateways (14/30, answered by 14/31).
constexpr size_t kActivateCount = 121;
constexpr size_t kActivateIds = 125;
constexpr size_t kActivateMaxIds = 1100;
constexpr size_t kActivateAckLen = 3423;
// 3423 - 3 * 1100 = 123, right behind the four-byte count at 119.
constexpr size_t kActivateAckHead = kActivateAckLen - 3 * kActivateMaxIds;
constexpr size_t kActivateAnswerSocket = 16;  // where the table sent put it
constexpr size_t kActivateAnswerCard = 123;
constexpr size_t kActivateStamp = 8;
constexpr size_t kActivateVersion = 12;
constexpr size_t kActivateResult = 14;
constexpr size_t kActivateAckCount = 119;
constexpr size_t kActivateAckEntry = 3;
// As a signed byte 157 becomes -99. The acknowledgement casts it back and sends 157, while the
// handler returns -99.
constexpr int8_t RESULT_EMPTY_TABLE = static_cast<int8_t>(157);

// Workstation neighbours (15/34).
constexpr size_t kWsCount = 122;
constexpr size_t kWsList = 124;
constexpr size_t kWsResult = 22;
constexpr size_t kWsRequester = 18;

constexpr size_t kListServerValue = 8;
constexpr size_t kListUserName = 12;

// Passed along when a gateway's answer is relayed, because the socket to relay to is a number read
// from that answer.
constexpr uint16_t kAnswerTakers = accesstable::LoggedInAcp | accesstable::LoggedInConfigTool;

// The shape of one chunked list reply.
struct ListShape {
    uint8_t group;
    uint8_t id;
    uint8_t dest;
    // Has to equal head + perMsg * entry, since the buffer is made this long and filled up to
    // there. For the segments that is 115 + 64 * 36 = 2419.
    size_t fullLen;
    // Offset of the first entry, and so also the length of a message without entries.
    size_t head;
    size_t entry;
    size_t perMsg;
    // Offsets of the bytes set to 1 in the first and the last message of a list. A list that fits
    // one message gets both.
    int firstFlag;  // -1: none
    int lastFlag;
    size_t countAt;
    size_t countWidth;  // 1, 2 or 4
};

constexpr ListShape kSegments{MSG_GROUP_CONFIG_WEXL_SYS, 48, MSG_PEER_ACP, 2419, 115, 36, 64, 14, 15, 114, 1};
constexpr ListShape kMcastProxies{MSG_GROUP_CONFIG_WEXL_SYS, 46, MSG_PEER_ACP, 4966, 126, 110, 44, 12, 13, 124, 2};
constexpr ListShape kNeighbours{MSG_GROUP_CONFIG_WEXL_SYS, 35, MSG_PEER_ACP, 4244, 124, 103, 40, 12, 13, 122, 2};
// This list has no first or last flag, so nothing in a message marks the end of the table. Its
// four-byte count at 128 ends at the head length, 132.
constexpr ListShape kRadioToProxy{MSG_GROUP_ROUTING_DATA, 53, MSG_PEER_DA_OR_GU, 4892, 132, 17, 280, -1, -1, 128, 4};
static_assert(sizeof(sNetSegmentDefs) == 36 && sizeof(sOneMcastProxyList) == 110, "list entries");
static_assert(sizeof(sOneWSNeghboursList) == 103 && sizeof(sProxyToRadioData) == 17, "list entries");

}  // namespace

// Sends `count` entries in chunks: full messages, the last one shortened by
// its unused entries; an empty list gives one message of the head alone.
// `fillHead` writes the head's own fields into each message.
template <typename Fill>
static void sendChunked(COMCMsgSender& sender, int socket, const ListShape& s, const void* entries, size_t count,
                        Fill fillHead)
{
    size_t next = 0;
    bool first = true;
    // The test stands at the end so that an empty list still sends one message. 100 segments go as
    // 64 and 36, in messages of 2419 and 115 + 36 * 36 = 1411 bytes; 128 make two full ones with
    // no empty message behind them.
    do {
        const size_t n = std::min(s.perMsg, count - next);
        std::vector<char> buffer(s.fullLen, 0);
        wire::Writer out(buffer.data(), buffer.size());
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer.data()), s.group, s.id, s.dest);
        // Runs before the flags and the count are written, so the count below holds even if a head
        // writer touches that field.
        fillHead(out);
        if (s.firstFlag >= 0 && first) out.u8(static_cast<size_t>(s.firstFlag), 1);
        // Also true for an empty list, where 0 + 0 equals 0.
        if (s.lastFlag >= 0 && next + n == count) out.u8(static_cast<size_t>(s.lastFlag), 1);
        if (s.countWidth == 1) out.u8(s.countAt, static_cast<uint8_t>(n));
        if (s.countWidth == 2) out.u16(s.countAt, static_cast<uint16_t>(n));
        if (s.countWidth == 4) out.u32(s.countAt, static_cast<uint32_t>(n));
        // Skipped for an empty list, whose vector may hand over a null pointer.
        if (n > 0) out.bytes(s.head, static_cast<const char*>(entries) + next * s.entry, n * s.entry);
        sender.sendMessage(socket, buffer.data(), static_cast<uint16_t>(s.head + n * s.entry), false);
        next += n;
        first = false;
    } while (next < count);
}

int COMCMsgProcess::HandleSetNetworkSegmentTableMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateNetworkSegmentTblMsg(message, length) (the check of its row).
    const unsigned count = wire::Reader(message, length).u8(offsetof(sNetworkSegmentsTableMsg, segmentsNum));
    // The count is the client's own figure and is held against the bytes received before anything
    // is stored: 3 segments need 108 bytes behind the offset of the first.
    if (length < offsetof(sNetworkSegmentsTableMsg, segments) + count * sizeof(sNetSegmentDefs))
        throw Cerror(0, "Error in Set Network Segment Message: segments past the message", kSourceName, __LINE__);
    sNetworkSegmentsTableMsg msg{};
    std::memcpy(&msg, message, std::min<size_t>(length, sizeof(msg)));
    m_database.SetNetworkSegment(msg);
    // The request goes back unchanged as the confirmation, and only once the table is stored.
    sendMessage(client.socket, message, length, false);
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    return 0;
}

int COMCMsgProcess::HandleGetNetworkSegmentTableMsg(ClientData& client, char*, unsigned short)
{
    std::vector<sNetSegmentDefs> segments;
    m_database.GetNetworkSegments(segments);
    const uint32_t value = m_commonData.confServerData.serverValue;
    // The server value is written as held, without a change of byte order, and is repeated in each
    // message of the list.
    sendChunked(*this, client.socket, kSegments, segments.data(), segments.size(),
                [&](wire::Writer& out) { out.raw32(kListServerValue, value); });
    return 0;
}

int COMCMsgProcess::HandleSetMcastProxyTableMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateMcastProxyTblMsg(message, length) (the check of its row).
    sMcastProxyTableMsg msg{};
    std::memcpy(&msg, message, std::min<size_t>(length, sizeof(msg)));
    m_database.SetMcastProxyTable(m_commonData, msg);
    // The table may arrive in several messages. The proxies' configurations are read and sent only
    // with the last one, since before that the stored table is incomplete.
    const bool sendNow = msg.lastPart == 1;
    std::vector<sMcastStaticProxyConfig> changed;
    if (sendNow) m_database.GetMcastStaticProxyConfig(changed);
    // Copied back so that whatever the store left in msg reaches the client in the confirmation.
    // The header is refilled afterwards, as this copy overwrites it too.
    std::memcpy(message, &msg, std::min<size_t>(length, sizeof(msg)));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 45, MSG_PEER_ACP);
    sendMessage(client.socket, message, length, false);
    for (sMcastStaticProxyConfig& config : changed) {
        ResourceMap::iterator proxy;
        if (!findResourceIter(m_commonData.resourceMap, config.proxyId, proxy, 1)) continue;
        const CardData* card = proxy->second.card;
        // Proxies without a connected, online card are passed over without an error; the table is
        // stored all the same.
        if (card == nullptr || card->socket <= 0 || card->onlineStatus != 1) continue;
        const size_t n = std::min<size_t>(config.entriesNum, MAX_MCAST_STATIC_ENTRIES);
        // Takes the unused entries off the end of the full struct. The cap on n keeps the
        // subtraction from wrapping.
        const size_t len = sizeof(config) - (MAX_MCAST_STATIC_ENTRIES - n) * sizeof(sMcastStaticProxyEntry);
        sendMessage(card->socket, reinterpret_cast<const char*>(&config), static_cast<uint16_t>(len), false);
    }
    sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    return 0;
}

int COMCMsgProcess::HandleGetMcastProxyTableMsg(ClientData& client, char*, unsigned short)
{
    std::vector<sOneMcastProxyList> records;
    m_database.GetMcastProxyList(records);
    const uint32_t value = m_commonData.confServerData.serverValue;
    sendChunked(*this, client.socket, kMcastProxies, records.data(), records.size(),
                [&](wire::Writer& out) { out.raw32(kListServerValue, value); });
    return 0;
}

// Sends one card its configuration on a socket the caller supplies, with no check of the card's
// state here. With no entries the card still gets the head, so an empty configuration reaches it
// too.
void COMCMsgProcess::SendProxyMulticastConfig(int socket, uint16_t cardId)
{
    sMcastStaticProxyConfig config{};
    m_database.GetMcastStaticProxyConfig(cardId, config);
    const size_t n = std::min<size_t>(config.entriesNum, MAX_MCAST_STATIC_ENTRIES);
    const size_t len = sizeof(config) - (MAX_MCAST_STATIC_ENTRIES - n) * sizeof(sMcastStaticProxyEntry);
    sendMessage(socket, reinterpret_cast<const char*>(&config), static_cast<uint16_t>(len), false);
}

int COMCMsgProcess::HandleSetOneWSNeighboursMsg(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateOneWSNeighboursMsg(message, length) (the check of its row).
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    wire::Writer out(message, length);
    if ((kinds & accesstable::Card) == 0) {
        // An order naming no workstation ends here without a reply.
        if (out.u16(kWsCount) == 0) return 0;
        // A request that names workstations holds the first one's id.
        if (!out.has(kWsList, sizeof(uint16_t)))
            throw Cerror(0, "Error sOneWSNeighboursMsg length", kSourceName, __LINE__);
        // The first workstation decides which gateway gets the whole message. The id stays in
        // network order, as the resource lookup is given it.
        const uint16_t wsId = out.raw16(kWsList);
        ResourceMap::iterator ws;
        int16_t result = 0;
        if (!findResourceIter(m_commonData.resourceMap, wsId, ws, 1)) {
            result = -3;
        } else {
            const CardData* card = ws->second.card;
            if (card != nullptr && card->onlineStatus == 1 && card->socket > 0) {
                // The order carries the client's socket number to the gateway, and the answer
                // branch reads it back from here. It has to be in place before the message is
                // sent.
                out.u32(kWsRequester, static_cast<uint32_t>(client.socket));
                FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 34, MSG_PEER_DA_OR_GU);
                sendMessage(card->socket, message, length, false);
                // The buffer just sent to the gateway is readdressed under id 36 to tell the
                // client that the order was passed on; the outcome follows later under id 34.
                FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 36, MSG_PEER_ACP);
                sendMessage(client.socket, message, length, false);
                return 0;
            }
            // Two failures are told apart: -3 for a workstation not found, -9 for one whose card
            // is absent or not online. Either way the client is answered at once and nothing is
            // stored.
            result = -9;
        }
        out.u16(kWsResult, static_cast<uint16_t>(result));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 34, MSG_PEER_ACP);
        sendMessage(client.socket, message, length, false);
        return result;
    }
    // The gateway's answer: only the card of the named workstation gives it.
    const uint16_t wsId = out.raw16(kWsList);
    ResourceMap::iterator ws;
    if (!findResourceIter(m_commonData.resourceMap, wsId, ws, 0) || ws->second.card == nullptr ||
        ws->second.card->socket != client.socket)
        throw Cerror(0, "Workstation neighbours answer not from the workstation's gateway", kSourceName, __LINE__);
    // Ends the handling entirely: the answer is neither stored nor relayed.
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    // The neighbours stored are those the order named, not the answer's own.
    const bool asOrdered = m_answeredOrder.has_value() && m_answeredOrder->bytes.size() == length &&
                           std::memcmp(m_answeredOrder->bytes.data() + kWsCount, message + kWsCount,
                                       length - kWsCount) == 0;
    // The comparison starts at the count, because the result and other head fields before it may
    // differ in an answer. An answer that does not match is logged and not stored, but still
    // relayed below.
    if (!asOrdered) logForeignRecords(client, senderCard(client), message, 1);
    if (out.u16(kWsResult) == 0 && asOrdered) {
        sOneWSNeghboursList list{};
        out.copy(kWsList, &list, sizeof(list));
        // Number of neighbours the received bytes can hold. On a message shorter than the list's
        // fixed part this wraps to a huge number, so the length is tested as well in the condition
        // below.
        const size_t room = (length - kWsList - offsetof(sOneWSNeghboursList, neighbours)) / sizeof(sWSNeighbourEntry);
        if (length < kWsList + offsetof(sOneWSNeghboursList, neighbours) || list.neighboursNum > MAX_WS_NEIGHBOURS ||
            list.neighboursNum > room)
            throw Cerror(0, "Error sOneWSNeighboursMsg neighbours past the message", kSourceName, __LINE__);
        m_database.InsertWSNeigboursToDB(list);
    }
    const int requester = static_cast<int>(out.u32(kWsRequester));
    // Socket number 0 means there is no client to tell.
    if (requester != 0) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_CONFIG_WEXL_SYS, 34, MSG_PEER_ACP);
        relayToClient(requester, kAnswerTakers, message, length);
    }
    return 0;
}

int COMCMsgProcess::HandleGetWSNeighboursTableMsg(ClientData& client, char*, unsigned short)
{
    std::vector<sOneWSNeghboursList> lists;
    m_database.GetWSNeighboursFromDB(lists);
    // This head has no server value; bytes 8 and 9 are set to fixed values instead.
    sendChunked(*this, client.socket, kNeighbours, lists.data(), lists.size(), [](wire::Writer& out) {
        out.u8(8, 0);
        out.u8(9, 4);
    });
    return 0;
}

void COMCMsgProcess::UpdateRadioToProxyTable(int socket, uint32_t clientIp, const char* userName)
{
    std::vector<sProxyToRadioData> records;
    m_database.GetProxyToRadioData(clientIp, records);
    const uint32_t value = m_commonData.confServerData.serverValue;
    sendChunked(*this, socket, kRadioToProxy, records.data(), records.size(), [&](wire::Writer& out) {
        out.raw32(kListServerValue, value);
        // strnlen stops at USER_NAME_LEN, so a name filling its field needs no NUL. The buffer
        // starts zeroed, which pads a shorter one.
        out.bytes(kListUserName, userName, strnlen(userName, USER_NAME_LEN));
    });
}

int COMCMsgProcess::HandleSetRadioSpeedDialingTable(ClientData&, char* message, unsigned short length)
{
    // The dispatcher has run ValidateSetRadioSpeedDialingMsg(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const uint16_t count = in.u16(kDialCount);
    // Widened to size_t before multiplying. 3 entries need 122 + 327 = 449 bytes; a longer message
    // is accepted.
    if (length < kDialHead + static_cast<size_t>(count) * kDialEntry)
        throw Cerror(0, "Error ValidateSetRadioSpeedDialingMsg entries past the message", kSourceName, __LINE__);
    std::vector<sSpeedDialingRecord> records(count);
    if (count > 0) in.copy(kDialHead, records.data(), count * kDialEntry);
    // Only the value 1 replaces the table. Otherwise the entries are added, and the version and
    // stamp in the message are not used.
    if (in.u8(kDialFirst) == 1) {
        // The version is dated as the client dated it, and the new version id
        // goes back into the message's own version field.
        uint16_t version = in.raw16(kDialVersion);
        m_database.ReplaceAndSetSpeedDialingTable(count, records.data(), version, in.raw32(kDialStamp));
        wire::Writer(message, length).raw16(kDialVersion, version);
    } else {
        m_database.AddToSpeedDialingTable(count, records.data());
    }
    return 0;
}

int COMCMsgProcess::HandleGetRadioSpeedDialingTable(ClientData& client, char*, unsigned short)
{
    std::vector<sSpeedDialingRecord> table;
    m_database.GetRadioSpeedDialingTable(table);
    // The asker is both the requester written into the messages and the only receiver.
    SendRadioSpeedDialingTableMsg(client.socket, {client.socket}, table, MSG_GROUP_ROUTING_DATA, 50, MSG_PEER_ACP);
    return 0;
}

// Brings the entries up to date from the live resources and sends them to `sockets` in parts.
// `socket` is not a receiver: it is only written into the messages. The caller's table is changed
// in place.
void COMCMsgProcess::SendRadioSpeedDialingTableMsg(int socket, const std::set<int>& sockets,
                                                   std::vector<sSpeedDialingRecord>& table, uint8_t group,
                                                   uint8_t msgId, uint8_t dest)
{
    uint16_t version = 0;
    uint32_t stamp = 0;
    // Read once before the loop, so that all parts of one table carry the same version and stamp.
    m_database.GetSpeedDialVersion(version, stamp);
    for (sSpeedDialingRecord& rec : table) {
        // Entries of kind 5 go out as stored; for the others the target is read as a resource id.
        if (rec.kind == 5) continue;
        wire::Writer e(&rec, sizeof(rec));
        const uint16_t resId = e.raw16(kEntryResId);
        ResourceMap::iterator where;
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 0)) {
            char name[kEntryTextLen];
            // ntohs is for the display only, as the id is kept in network order. The longest text,
            // "N/A (65535)", has 11 characters and fits the 20 bytes. The entry's other fields
            // stay as stored.
            std::snprintf(name, sizeof(name), "N/A (%d)", ntohs(resId));
            e.text(kEntryResName, kEntryTextLen, name);
            continue;
        }
        const ResRecExt& res = where->second;
        e.u8(kEntryKind, res.deviceType);
        e.u8(kEntryRadioType, res.radioType);
        // The stored fields as they stand, each ending in a NUL.
        e.bytes(kEntryResName, res.resName, kEntryTextLen);
        // The copy may fill the whole field, so its last byte is overwritten: at most 19
        // characters of a name are sent.
        e.u8(kEntryResName + kEntryTextLen - 1, 0);
        // For a resource without a card, the card's address and names stay as the table had them.
        if (res.card != nullptr) {
            e.raw32(kEntryCardIp, res.card->cardIp);
            e.bytes(kEntryPsap, res.card->psapName, kEntryTextLen);
            e.u8(kEntryPsap + kEntryTextLen - 1, 0);
            e.bytes(kEntryCardName, res.card->cardName, kEntryTextLen);
            e.u8(kEntryCardName + kEntryTextLen - 1, 0);
        }
        // The position in this array is the position on the wire, from offset 77 on, so the order
        // must not change. The radio type is sent twice: at 76 and again here at 79.
        const uint8_t settings[12] = {res.pttPriority,  res.groupPrivilege, res.radioType, res.radioInterface,
                                      res.pttMode,      res.audioRecognitionMode, res.radioEncrypted, res.rfMode,
                                      res.radioFlags,   res.silenceMs,      res.crossMuteTableIdx, res.voterMode};
        e.bytes(kEntrySettings, settings, sizeof(settings));
    }
    size_t next = 0;
    bool first = true;
    // 90 entries make parts of 40, 40 and 10, the last one 122 + 10 * 109 = 1212 bytes long. An
    // empty table makes one part of 122 bytes with both flags set.
    do {
        const size_t n = std::min(kDialPerMsg, table.size() - next);
        char buffer[kDialFullLen] = {};
        wire::Writer out(buffer, sizeof(buffer));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), group, msgId, dest);
        out.raw32(kDialStamp, stamp);
        out.raw16(kDialVersion, version);
        out.u8(kDialFirst, first ? 1 : 0);
        out.u8(kDialLast, next + n == table.size() ? 1 : 0);
        out.u32(kDialSocket, static_cast<uint32_t>(socket));
        out.u16(kDialCount, static_cast<uint16_t>(n));
        if (n > 0) out.bytes(kDialHead, table.data() + next, n * kDialEntry);
        parallelSendAllSockSet(sockets, buffer, static_cast<uint16_t>(kDialHead + n * kDialEntry), nullptr, 0, 0);
        next += n;
        first = false;
    } while (next < table.size());
}

int COMCMsgProcess::HandleActivateRadioSpeedDialingTable(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateActivateRadioSpeedDialingTableMsg(message, length) (the check of its row).
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const wire::Reader in(message, length);
    if ((kinds & accesstable::Card) != 0) {
        // The card id takes bytes 123 and 124, so an answer has at least 125 bytes.
        if (length < kActivateAnswerCard + 2)
            throw Cerror(0, "Error ValidateActivateRadioSpeedDialingTableMsg Message length", kSourceName, __LINE__);
        // The answer names the sender's own card.
        const uint16_t cardId = in.raw16(kActivateAnswerCard);
        // The card is looked up by the socket the answer came in on, so a gateway can report a
        // loaded version for itself only. Both ids are compared in network order.
        auto own = m_commonData.cardsBySocket.find(client.socket);
        if (own == m_commonData.cardsBySocket.end() || own->second == nullptr || own->second->cardId != cardId)
            throw Cerror(0, "speed-dial load answer for another card", kSourceName, __LINE__);
        // Recorded before the answer is relayed and even when no client is waiting. The database
        // gets the card id in host order.
        m_database.UpdateSpeedDialVersion(ntohs(cardId), in.u16(kActivateVersion), in.u32(kActivateStamp));
        const int requester = static_cast<int>(in.u32(kActivateAnswerSocket));
        if (requester != 0) {
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_GU_LOAD_RELEASE, 30, MSG_PEER_ACP);
            relayToClient(requester, kAnswerTakers, message, length);
        }
        return 0;
    }
    const uint32_t count = in.u32(kActivateCount);
    // The limit of 1100 keeps the entries inside the acknowledgement buffer, and the second test
    // keeps the ids inside the message: 10 ids need 125 + 20 = 145 bytes.
    if (count > kActivateMaxIds || kActivateIds + 2 * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error ValidateActivateRadioSpeedDialingTableMsg gateways number", kSourceName, __LINE__);
    std::vector<sSpeedDialingRecord> table;
    m_database.GetRadioSpeedDialingTable(table);
    // An empty table is not loaded into the gateways. The overall result says so, and the entries
    // of the acknowledgement stay zero.
    const int8_t overall = table.empty() ? RESULT_EMPTY_TABLE : 0;

    uint16_t version = 0;
    uint32_t stamp = 0;
    m_database.GetSpeedDialVersion(version, stamp);
    char ack[kActivateAckLen] = {};
    wire::Writer out(ack, sizeof(ack));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(ack), MSG_GROUP_GU_LOAD_RELEASE, 31, MSG_PEER_ACP);
    out.raw32(kActivateStamp, stamp);
    out.raw16(kActivateVersion, version);
    out.u8(kActivateResult, static_cast<uint8_t>(overall));
    out.u32(kActivateAckCount, count);
    std::set<int> targets;
    if (overall == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t cardId = in.raw16(kActivateIds + 2 * i);
            // -45 stands unless the card is found with a status other than 2. Such a card gives 0
            // if it is online with a socket, and -9 if not.
            int8_t result = -45;
            auto card = m_commonData.cardMap.find(cardId);
            if (card != m_commonData.cardMap.end() && card->second.onlineStatus != 2) {
                if (card->second.onlineStatus == 1 && card->second.socket > 0) {
                    result = 0;
                    // A set, so a card named twice has two entries in the acknowledgement but gets
                    // the table once.
                    targets.insert(card->second.socket);
                } else {
                    result = -9;
                }
            }
            wire::Writer entry = out.record(kActivateAckHead, kActivateAckEntry, i);
            entry.raw16(0, cardId);
            entry.u8(2, static_cast<uint8_t>(result));
        }
    }
    // Cut behind the last used entry: for 2 cards 3423 - 1098 * 3 = 129 bytes. It goes out before
    // the table, so the client has the list of cards before their load answers are relayed.
    sendMessage(client.socket, ack, static_cast<uint16_t>(kActivateAckLen - (kActivateMaxIds - count) * 3), false);
    // The client's socket goes along in the table messages, for the gateways' answers to name it.
    if (overall == 0 && !targets.empty())
        SendRadioSpeedDialingTableMsg(client.socket, targets, table, MSG_GROUP_GU_LOAD_RELEASE, 30, MSG_PEER_DA_OR_GU);
    // Failures of single cards show only in the acknowledgement; the return value tells of an
    // empty table alone.
    return overall;
}
