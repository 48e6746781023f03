// BSI systems and connections: clients' connect requests relayed through the
// gateway that carries the resource and answered back, the gateways'
// connection reports and lists, exposure flags set through the gateways, the
// systems kept in the database, and the connection list sent to one socket.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "liveModel.h"
#include "log.h"
#include "msgBSI.h"
#include "msgBSISystems.h"
#include "omcMsgProcess.h"
#include "recordAlarms.h"
#include "recordListCodecs.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessBSI";

// Connect / disconnect request (25/0, 25/1).
constexpr size_t kReqResource = 12;
constexpr size_t kReqStage = 14;
constexpr size_t kReqName = 15;
constexpr size_t kReqAnswer = 96;
constexpr size_t kReqResult = 97;
constexpr size_t kReqRelayed = 99;
constexpr size_t kReqUri = 184;
constexpr size_t kReqUser = 1210;
constexpr size_t kReqRequester = 1231;
constexpr size_t kReqFullLen = kReqRequester + 4;

// Connection report (25/5, 25/6).
constexpr size_t kReportRecord = 112;
constexpr size_t kReportUri = 143;

// Connection lists (25/24, 25/25, 11/29).
constexpr size_t kListCount = 14;
constexpr size_t kListLength = 16;
constexpr size_t kListRecords = 18;
// 18 bytes of head and 4700 bytes of packed records.
constexpr size_t kListMaxLen = 4718;

// Exposure requests (25/22, 25/26).
constexpr size_t kExpRequester = 18;
constexpr size_t kExpNoGateways = 22;
constexpr size_t kExpListsWanted = 23;
constexpr size_t kExpNotify = 27;
constexpr size_t kExpCount = 157;
constexpr size_t kExpEntries = 161;
// An entry holds the resource id at 0, the exposure flag at 2 and a 16-bit result at 3. The two
// bytes after the result are passed along without being read here.
constexpr size_t kExpEntry = 7;
constexpr size_t kExpEntryResult = 3;
constexpr size_t kExpMax = 650;
// The asking client's socket in a list order (25/19-21) a gateway answers with 25/27.
constexpr size_t kListOrderRequester = 80;

constexpr size_t kSystemResult = offsetof(AddModifyRemBSISystemMsg, result);
static_assert(kSystemResult == 54, "system message result");

constexpr uint16_t kClients = accesstable::LoggedInClient;
// The destination kind of the lists sent to gateways (header destination 0).
constexpr uint8_t kGatewayListKind = 2;

// A URI as the alarms show it: at most `limit` characters, then "...".
std::string shownUri(std::string text, size_t limit)
{
    // The dots come on top of the limit: with a limit of 70, a URI of 71 characters is shown as
    // 73.
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

// `records` packed into the list message `out` of `outSize` bytes (from byte
// 18, with count and data length); returns the message's length.
uint16_t packBsiList(char* out, size_t outSize, std::vector<sBSIConData>& records)
{
    // The packing limit is always 4700 bytes and does not depend on outSize, so `out` must have at
    // least kListMaxLen bytes. The record area is cleared first because callers pass a buffer that
    // still holds a longer list, whose remains would otherwise stay behind the new one.
    uint16_t used = 0;
    wire::Writer list(out, outSize);
    list.fill(kListRecords, outSize - kListRecords);
    const short packed = SerializeInfoRoutine(out + kListRecords, static_cast<uint16_t>(kListMaxLen - kListRecords),
                                              reinterpret_cast<char*>(records.data()),
                                              static_cast<uint16_t>(records.size()), sizeof(sBSIConData),
                                              serializeBSIConDataFunc, &used);
    list.u16(kListCount, static_cast<uint16_t>(std::max<short>(packed, 0)));
    list.u16(kListLength, used);
    return static_cast<uint16_t>(kListRecords + used);
}

}  // namespace

// The active resource (id big-endian) and its gateway socket, or -3 / -9.
static int bsiGatewayOf(CCommonData& common, uint16_t resId, ResRecExt** res)
{
    ResourceMap::iterator where;
    if (!findResourceIter(common.resourceMap, resId, where, 1)) return -3;
    // Set before the card is checked: after -9 the caller has a valid resource, after -3 its
    // pointer is untouched. HandleSetBSIExposedResources depends on this difference.
    if (res != nullptr) *res = &where->second;
    const CardData* card = where->second.card;
    if (card == nullptr || card->socket <= 0 || card->onlineStatus != 1) return -9;
    return card->socket;
}

// Handles both directions of a connect or disconnect. The requester field tells them apart: 0 is a
// new request, to be passed to the resource's gateway; any other value is the asking client's
// socket, which marks a gateway's answer on its way back. A request that reaches no gateway is
// answered at once with the reason.
int COMCMsgProcess::HandleBSIConDisconOneFromOne(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIConnectDisconnectOneFromOneMsg(message, length) (the check of its row).
    // Work in a full-size copy: a short request still carries a requester field when relayed.
    char msg[MAX_MSG_LEN] = {};
    std::memcpy(msg, message, length);
    wire::Writer req(msg, sizeof(msg));
    // At least 1231 + 4 = 1235 bytes are relayed. A request of 300 bytes goes out as 1235, with
    // zeros from the cleared buffer between its end and the fields filled in here.
    const uint16_t sendLen = static_cast<uint16_t>(std::max<size_t>(length, kReqFullLen));
    const uint8_t id = req.u8(1);
    const uint8_t source = req.u8(2);
    const uint16_t resId = req.raw16(kReqResource);
    const uint32_t requester = req.u32(kReqRequester);
    const bool fromCard = (accesstable::senderKinds(client, m_commonData) & accesstable::Card) != 0;
    ResRecExt* res = nullptr;
    const int gateway = bsiGatewayOf(m_commonData, resId, &res);

    // The test below also protects the alarm further down: a positive `gateway` means that both
    // res and its card were found, and the alarm uses them without another check.
    if (requester != 0) {
        // A gateway's answer: only from the card that carries the resource, only to a client.
        if (!fromCard || gateway <= 0 || gateway != client.socket)
            throw Cerror(0, "BSI connect answer not from the resource's gateway", kSourceName, __LINE__);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        req.u8(kReqAnswer, 1);
        req.u8(kReqRelayed, 0);
        relayToClient(static_cast<int>(requester), kClients, msg, sendLen);
        // The result travels as an unsigned 16-bit value and is read back as signed, so 65527
        // becomes -9.
        const int16_t result = static_cast<int16_t>(req.u16(kReqResult));
        if (result != 0) {
            const std::string uri = shownUri(req.text(kReqUri, kReqUser - kReqUri), 70);
            const std::string name = req.text(kReqName, kReqAnswer - kReqName);
            m_pTargetConfigDetector->fillWEXLAlarm(151, res->card->cardId, resId, 1, 0,
                                                   "SIP failed to establish BSI connection between resource <%s> and external resource <%s>",
                                                   name.c_str(), uri.c_str());
            sendAllAlarmMsgs(-1);
        }
        return result;
    }

    if (gateway > 0) {
        // The login's name is filled in only when a client left the field empty. At most 15 bytes
        // are written into the 21 bytes between 1210 and the requester field.
        if (source == MSG_PEER_ACP && req.u8(kReqUser) == 0) {
            const std::string& user = client.getUserName();
            req.bytes(kReqUser, user.data(), std::min<size_t>(user.size(), 15));
        }
        req.u8(kReqStage, 2);
        req.u8(kReqRelayed, 1);
        req.u8(kReqAnswer, 0);
        // This is what makes the gateway's answer recognizable: it comes back with a nonzero
        // requester, takes the branch above and is relayed to this socket.
        req.u32(kReqRequester, static_cast<uint32_t>(client.socket));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        sendMessage(gateway, msg, sendLen, false);
        return 0;
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg), MSG_GROUP_BSI, id, source);
    req.u8(kReqAnswer, 1);
    // No gateway can be reached, so `gateway` holds -3 for no active resource or -9 for a card
    // that is missing or offline. It goes back to the sender as the result, in a message of the
    // request's own length.
    req.u16(kReqResult, static_cast<uint16_t>(gateway));
    sendMessage(client.socket, msg, length, false);
    return gateway;
}

// Brings one connection report from a gateway into the database, the alarms and the other parties'
// views. Message 25/5 adds the connection, the other one removes it. Ownership and the admission
// of the report are checked first, so a refused report changes and forwards nothing.
int COMCMsgProcess::HandleBSIConDisconReport(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIConDisconReportMsg(message, length) (the check of its row).
    const wire::Reader in(message, length);
    sBSIConData record{};
    in.copy(kReportRecord, &record, sizeof(record));
    // The URI comes from the wire and may fill its field completely; the last byte is forced to 0
    // so it can be used as a C string.
    record.resourceUri[sizeof(record.resourceUri) - 1] = 0;
    // A card reports the BSI connections of its own resources only.
    CardData* own = senderCard(client);
    if (ownResource(own, record.resId) == nullptr) {
        logForeignRecords(client, own, message, 1);
        return 0;
    }
    if (!admitHistoryReport(client, message)) return 0;
    const uint8_t id = in.u8(1);
    ResourceMap::iterator where;
    const bool known = findResourceIter(m_commonData.resourceMap, record.resId, where, 0);
    // The stored name may fill its 20 bytes without a terminator, hence the bounded length. A
    // resource that is not found is shown by its number instead.
    std::string name = known ? std::string(where->second.resName, strnlen(where->second.resName, 20))
                             : std::to_string(ntohs(record.resId));
    const std::string uri = shownUri(in.text(kReportUri, length - kReportUri), 70);
    if (id == 5) {
        m_database.AddToBSIConnections(record);
        m_pTargetConfigDetector->fillWEXLAlarm(150, 0, 0, 2, 3,
                                               "BSI connection established between resource <%s> and external resource <%s>!",
                                               name.c_str(), uri.c_str());
    } else {
        m_database.RemoveBSIConnectionFromDB(record);
        m_pTargetConfigDetector->fillWEXLAlarm(152, 0, 0, 2, 3,
                                               "BSI connection between resource <%s> and external resource <%s> has been disconnected!",
                                               name.c_str(), uri.c_str());
    }
    sendAllAlarmMsgs(-1);
    // Gateways hear of connections of device types 0 and 9 only. A resource that is not found is
    // not held back, so its report goes to both sides.
    const bool clientsOnly = known && where->second.deviceType != 0 && where->second.deviceType != 9;
    if (!clientsOnly) {
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        send2AllCardsClients(message, length, -1);
    }
    // The same buffer serves both audiences, so the header is written anew once the gateways'
    // sending is done.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, id, MSG_PEER_ACP);
    send2AllACPs(message, length, -1);
    return 0;
}

// Takes a gateway's list of its connections into the database and passes it on twice: to the
// clients with all records that belong to the sender, and to the gateways with those of device
// types 0 and 9 only. The list is packed again only when records were left out; otherwise the
// received bytes go on as they are.
int COMCMsgProcess::HandleBSITargetConList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSITargetConListMsg(message, length) (the check of its row).
    // The count and the list's bytes as the check read them: the check holds
    // the count to the elements those bytes can carry.
    const wire::Reader in(message, length);
    const uint16_t count = in.u16(kListCount);
    // The stated length is cut to the bytes that arrived: a message of 118 bytes that states 300
    // is read as 100, since the records start at 18.
    const uint16_t listLen = std::min<uint16_t>(in.u16(kListLength), length - kListRecords);
    std::vector<sBSIConData> records(count);
    const short decoded = DeserializeInfoRoutine(message + kListRecords, listLen, reinterpret_cast<char*>(records.data()),
                                                 count, sizeof(sBSIConData), deserializeBSIConDataFunc);
    if (decoded < 0) throw Cerror(0, "Error BSI Target Con List records", kSourceName, __LINE__);
    // Fewer records than counted may have been decoded; the empty ones at the end are dropped.
    records.resize(static_cast<size_t>(decoded));
    // The rows replaced are the sender's own card's, and the records kept
    // are those of its own resources.
    auto own = m_commonData.cardsBySocket.find(client.socket);
    if (own == m_commonData.cardsBySocket.end() || own->second == nullptr)
        throw Cerror(0, "BSI Target Con List not from a card", kSourceName, __LINE__);
    if (!admitHistoryReport(client, message)) return 0;
    // Taken before the filter, because both the decision to replace the stored rows and the number
    // of foreign records depend on what was sent, not on what was kept.
    const size_t listed = records.size();
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const sBSIConData& rec) { return ownResource(own->second, rec.resId) == nullptr; }),
                  records.end());
    // A 0 in byte 12 makes the list replace the card's stored connections; with any other value it
    // is added to them. An empty list deletes nothing. The old rows must go before the new ones
    // are inserted, or the new ones would be deleted as well.
    if (in.u8(12) == 0 && listed != 0) m_database.DeleteAllPreviousBSIConnections(own->second->cardId);
    for (sBSIConData& rec : records) m_database.AddToBSIConnections(rec);

    char out[MAX_MSG_LEN] = {};
    std::memcpy(out, message, length);
    uint16_t outLen = length;
    if (records.size() != listed) {
        logForeignRecords(client, own->second, message, static_cast<unsigned>(listed - records.size()));
        if (records.empty()) return 0;
        outLen = packBsiList(out, sizeof(out), records);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, 25, MSG_PEER_ACP);
    wire::Writer(out, sizeof(out)).raw32(8, m_commonData.confServerData.serverValue);
    send2AllACPs(out, outLen, -1);

    std::vector<sBSIConData> kept;
    for (const sBSIConData& rec : records) {
        ResourceMap::iterator where;
        if (findResourceIter(m_commonData.resourceMap, rec.resId, where, 0) &&
            (where->second.deviceType == 0 || where->second.deviceType == 9))
            kept.push_back(rec);
    }
    // `out` holds the clients' list up to here, so it can be packed anew only after that one has
    // been sent. The gateways get a message even when no record is left for them.
    if (kept.size() != records.size()) outLen = packBsiList(out, sizeof(out), kept);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_INDICATIONS, 29, MSG_PEER_DA_OR_GU);
    send2AllCardsClients(out, outLen, -1);
    return 0;
}

// Sends the stored connections to one socket, in as many messages as they need. `kind` chooses
// both the rows read and the message: 11/29 for gateways, 25/25 for others. Without connections
// nothing is sent.
void COMCMsgProcess::SendAllBSIConnections(int socket, uint8_t kind)
{
    const int total = m_database.GetBSIActiveConnectionsNum(kind);
    if (total <= 0) return;
    std::vector<sBSIConData> records(static_cast<size_t>(total));
    const int got = m_database.GetBSIActiveConnections(records.data(), records.size(), kind);
    // The count and the rows come from two separate reads, so fewer rows than counted may arrive.
    records.resize(static_cast<size_t>(std::max(got, 0)));
    size_t next = 0;
    while (next < records.size()) {
        char out[kListMaxLen] = {};
        if (kind == MSG_PEER_DA_OR_GU)
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_INDICATIONS, 29, MSG_PEER_DA_OR_GU);
        else
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, 25, kind);
        wire::Writer list(out, sizeof(out));
        list.raw32(8, m_commonData.confServerData.serverValue);
        uint16_t used = 0;
        const short packed = SerializeInfoRoutine(out + kListRecords, static_cast<uint16_t>(kListMaxLen - kListRecords),
                                                  reinterpret_cast<char*>(records.data() + next),
                                                  static_cast<uint16_t>(records.size() - next), sizeof(sBSIConData),
                                                  serializeBSIConDataFunc, &used);
        if (packed <= 0) break;  // a record that fits no message
        list.u16(kListCount, static_cast<uint16_t>(packed));
        list.u16(kListLength, used);
        sendMessage(socket, out, static_cast<uint16_t>(kListRecords + used), false);
        // The next message continues where this one was full: if 60 of 100 records fit, it starts
        // with record 60, counted from 0. Since packed is above 0 here, the loop always moves
        // forward.
        next += static_cast<size_t>(packed);
    }
}

int COMCMsgProcess::HandleBSIRepeaterList(ClientData& client, char*, unsigned short length)
{
    // The dispatcher has run ValidateBSIRepeaterList(length) (the check of its row).
    SendAllBSIConnections(client.socket, MSG_PEER_DA_OR_GU);
    return 0;
}

// Splits exposure messages into a client's order and a gateway's answer. The source in the header
// and the recorded kind of the connection must agree; a mismatch is refused, so a card cannot give
// orders and a client cannot answer for a gateway.
int COMCMsgProcess::HandleBSIExposedResources(ClientData& client, char* message, unsigned short length)
{
    const uint8_t source = wire::Reader(message, length).u8(2);
    const bool fromCard = (accesstable::senderKinds(client, m_commonData) & accesstable::Card) != 0;
    if (source == MSG_PEER_ACP && !fromCard) return HandleSetBSIExposedResources(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && fromCard) return HandleBSIExposedResourcesGuAck(client, message, length);
    throw Cerror(0, "Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

// Applies a client's exposure order entry by entry. The reply returns each entry with its own
// result, while the accepted entries are sent to their gateways. The flags in the live tables are
// not touched here: they change when the gateway's answer reaches HandleBSIExposedResourcesGuAck.
int COMCMsgProcess::HandleSetBSIExposedResources(ClientData& client, char* message, unsigned short length)
{
    ValidateSetBSIResourceExposedMsg(message, length);
    const wire::Reader in(message, length);
    const uint32_t count = in.u32(kExpCount);
    // Three entries need 161 + 7 * 3 = 182 bytes. The product is worked out in size_t, so with 64
    // bits a huge count cannot wrap around to a small number.
    if (kExpEntries + kExpEntry * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error BSI Exposed Resources past the message", kSourceName, __LINE__);
    const uint8_t id = in.u8(1);
    char reply[MAX_MSG_LEN] = {};
    std::memcpy(reply, message, length);
    wire::Writer replyOut(reply, sizeof(reply));
    // With this flag on a 25/26 order, the entries are still checked and answered but not sent to
    // the gateways. The gateways found are collected and get the external resource list at the
    // end.
    const bool noGateways = id == 26 && in.u8(kExpNoGateways) != 0;

    // Each run of accepted entries for one gateway goes out in its own message.
    std::vector<char> run;
    int runSocket = -1;
    std::set<int> gateways;
    auto flush = [&]() {
        if (runSocket <= 0 || run.empty()) return;
        char out[MAX_MSG_LEN] = {};
        // Each gateway's message keeps the head of the client's order; only the header, requester,
        // count and entries are replaced.
        in.copy(0, out, kExpEntries);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        wire::Writer order(out, sizeof(out));
        // The client's socket goes with the order as its requester, the field in which the answers
        // name the client they are for.
        order.u32(kExpRequester, static_cast<uint32_t>(client.socket));
        const size_t n = run.size() / kExpEntry;
        order.u32(kExpCount, static_cast<uint32_t>(n));
        order.bytes(kExpEntries, run.data(), run.size());
        if (!noGateways) sendMessage(runSocket, out, static_cast<uint16_t>(kExpEntries + run.size()), false);
        run.clear();
    };
    for (uint32_t i = 0; i < count; ++i) {
        wire::Writer entry = replyOut.record(kExpEntries, kExpEntry, i);
        ResRecExt* res = nullptr;
        int result = bsiGatewayOf(m_commonData, entry.raw16(0), &res);
        // For 25/22 an entry that asks for the flag the resource already has gets -16. This also
        // replaces -9, because the resource is known even when its gateway is offline. After -3
        // there is no resource to compare.
        if (result == -3 || (res != nullptr && id == 22 && res->bsiEnabled == entry.u8(2)))
            result = result == -3 ? -3 : -16;
        if (result > 0) {
            // Only neighbouring entries share a message: entries for gateways A, A, B, A make
            // three messages, the first with two entries. The order of the client's entries is
            // thereby kept.
            if (result != runSocket) flush();
            runSocket = result;
            gateways.insert(result);
            // 0 in the reply means that the entry was accepted for its gateway, not that the
            // gateway has carried it out.
            entry.u16(kExpEntryResult, 0);
            char accepted[kExpEntry];
            entry.copy(0, accepted, kExpEntry);
            run.insert(run.end(), accepted, accepted + kExpEntry);
        } else {
            entry.u16(kExpEntryResult, static_cast<uint16_t>(result));
        }
    }
    // The loop sends a run only when the next gateway differs, so the last run is still waiting
    // here.
    flush();
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_BSI, id == 22 ? 23 : 28, MSG_PEER_ACP);
    replyOut.raw32(8, m_commonData.confServerData.serverValue);
    sendMessage(client.socket, reply, static_cast<uint16_t>(kExpEntries + kExpEntry * count), false);
    if (id == 22 && in.u8(kExpNotify) == 1) notifyOnSetResourceExposed(client.socket);
    // The gateways take the whole external-resource list instead of the entries.
    if (noGateways && !gateways.empty())
        SendBSISetUpdateRemoveResourceListMsg(gateways, 19, 0, kGatewayListKind, client.getUserName().c_str(), 0,
                                              false, static_cast<uint32_t>(client.socket));
    return 0;
}

// Takes a gateway's answer to an exposure order. For 25/22 it stores the flags that were both
// ordered and confirmed; for 25/26 it may first send the gateway the lists it asks for. What
// remains is relayed to the client that gave the order.
int COMCMsgProcess::HandleBSIExposedResourcesGuAck(ClientData& client, char* message, unsigned short length)
{
    ValidateSetBSIResourceExposedMsg(message, length);
    const wire::Reader in(message, length);
    const uint32_t count = in.u32(kExpCount);
    if (kExpEntries + kExpEntry * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error BSI Exposed Resources past the message", kSourceName, __LINE__);
    const uint8_t id = in.u8(1);
    // Only the card that carries every answered resource gives the answer.
    for (uint32_t i = 0; i < count; ++i) {
        ResourceMap::iterator where;
        const uint16_t resId = in.record(kExpEntries, kExpEntry, i).raw16(0);
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 0) || where->second.card == nullptr ||
            where->second.card->socket != client.socket)
            throw Cerror(0, "BSI exposure answer not from the resource's gateway", kSourceName, __LINE__);
    }
    if (id == 22 && !cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    if (id == 22) {
        // What the order asked of each resource: an answer changes nothing else.
        std::map<uint16_t, uint8_t> ordered;
        // Without a remembered order the map stays empty, and each entry reported as successful is
        // then counted as not ordered and changes nothing.
        if (m_answeredOrder.has_value() && m_answeredOrder->bytes.size() >= kExpEntries) {
            const wire::Reader sent(m_answeredOrder->bytes.data(), m_answeredOrder->bytes.size());
            const uint32_t sentCount = sent.u32(kExpCount);
            // The order's own count is not enough: an entry is read only if it lies within the
            // remembered bytes. 175 bytes hold two entries, as 161 + 7 * 2 = 175.
            for (uint32_t i = 0; i < sentCount && kExpEntries + kExpEntry * (i + 1) <= m_answeredOrder->bytes.size();
                 ++i) {
                const wire::Reader entry = sent.record(kExpEntries, kExpEntry, i);
                ordered[entry.raw16(0)] = entry.u8(2);
            }
        }
        unsigned unordered = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const wire::Reader entry = in.record(kExpEntries, kExpEntry, i);
            // The gateway did not carry this one out, so the stored flag stays as it was.
            if (entry.u16(kExpEntryResult) != 0) continue;
            const auto asked = ordered.find(entry.raw16(0));
            // The resource must have been in the order and the flag must be the one asked for;
            // otherwise the entry is counted for the log and skipped.
            if (asked == ordered.end() || asked->second != entry.u8(2)) {
                ++unordered;
                continue;
            }
            ResourceMap::iterator where;
            // The result needs no check, since the first loop found every id of this message with
            // the same call.
            findResourceIter(m_commonData.resourceMap, entry.raw16(0), where, 0);
            const uint8_t flag = entry.u8(2);
            // An unchanged flag saves the database write.
            if (where->second.bsiEnabled == flag) continue;
            where->second.bsiEnabled = flag;
            m_database.UpdateBSIExposedResources(entry.raw16(0), flag);
        }
        if (unordered != 0) logForeignRecords(client, senderCard(client), message, unordered);
    }
    // The answer goes to whoever the server sent the order for.
    wire::Writer(message, length).u32(kExpRequester, answeredRequester(kExpRequester));
    // Must be read after the write above: it is the requester of the remembered order that counts,
    // not the value the gateway sent.
    const int requester = static_cast<int>(in.u32(kExpRequester));
    if (id == 26 && in.u8(kExpListsWanted) != 0 && requester > 0) {
        // The gateway asks for the external resources: the whole list, then
        // the removed and the changed ones; it answers 25/27 itself, to the
        // client that gave the order.
        const AwaitedAnswers::OrderingClient ordering(requesterOn(requester));
        const std::set<int> self{client.socket};
        int sent = 0;
        for (uint8_t kind : {19, 21, 20})
            sent += SendBSISetUpdateRemoveResourceListMsg(self, kind, 0, kGatewayListKind, "", 0, false,
                                                          static_cast<uint32_t>(requester));
        // Once a list has gone out, the gateway's own 25/27 is the answer, and relaying this
        // message as well would give the client two. If no list could be sent, the message is
        // relayed below so that the client still gets one.
        if (sent > 0) return 0;
    }
    if (id == 26) FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, 27, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kClients, message, length);
    return 0;
}

int COMCMsgProcess::HandleBSIUpdateGuExtResAck(ClientData&, char* message, unsigned short length)
{
    ValidateSetBSIResourceExposedMsg(message, length);
    // The order answered names the client: an exposure update at 18, a list
    // order after its last-message flag.
    const bool listOrder = m_answeredOrder.has_value() && m_answeredOrder->bytes.size() > 1 &&
                           m_answeredOrder->bytes[1] != 26;
    wire::Writer(message, length)
        .u32(kExpRequester, answeredRequester(listOrder ? kListOrderRequester : kExpRequester));
    const int requester = static_cast<int>(wire::Reader(message, length).u32(kExpRequester));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, 27, MSG_PEER_ACP);
    // A requester of 0 stands for an order no client is waiting for, so nothing is relayed.
    if (requester > 0) relayToClient(requester, kClients, message, length);
    return 0;
}

// Adds, changes or removes a BSI system: message 8 inserts, 9 updates and the remaining one
// deletes. The requester gets its message back with the result in every case, -2 if the database
// threw. Only a success raises an alarm and tells the others that the routing data changed.
int COMCMsgProcess::HandleBSIAddModifyRemSystem(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddModifyRemBSISystemMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    // The struct is laid over a cleared buffer of full message size, so fields beyond a short
    // message read as zeros.
    auto& msg = *reinterpret_cast<AddModifyRemBSISystemMsg*>(buffer);
    const uint8_t id = msg.header.MsgID;
    const uint16_t userId = static_cast<uint16_t>(client.connectedUser.getUserID());
    int result;
    try {
        if (id == 8)
            result = m_database.insertBSISystem(msg, userId);
        else if (id == 9)
            result = m_database.updateBSISystem(msg, userId);
        else
            result = m_database.deleteBSISystem(msg, userId);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    wire::Writer(buffer, sizeof(buffer)).u16(kSystemResult, static_cast<uint16_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_BSI, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result == 0) {
        static const char* const kWords[] = {"was added to the system by user", "was modified by user",
                                             "was removed from the system by user"};
        const std::string name = wire::fieldText(msg.bsiName);
        // Alarm code and wording both follow from the message id: 9 gives alarm 138 and the second
        // text. The table has three texts, so this relies on the id being 8, 9 or 10.
        m_pTargetConfigDetector->fillWEXLAlarm(137 + (id - 8), 0, 0, 2, 5, "BSI system <%s> %s %s", name.c_str(),
                                               kWords[id - 8], client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
        sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    }
    return result;
}

// Queues a routing update for clients and gateways. One background thread, started by the first
// request, sends the notices when they are due; m_exposedLock guards the queue, the stop flag and
// the start of the thread.
void COMCMsgProcess::notifyOnSetResourceExposed(int socket)
{
    // Each request gets its own notice 10 s later. Past kMaxPendingExposed
    // notices waiting (no operator changes exposure that often), a request
    // rides on the last one, which then skips nobody.
    constexpr size_t kMaxPendingExposed = 64;
    // The requester is named as its connection: skipped only while it holds
    // its number, never the next connection on it.
    const ConnectionRef requester = socket >= 0 ? connectionOn(socket) : ConnectionRef{};
    CStdMutexLock guard(m_exposedLock);
    if (m_exposedStop) return;
    if (m_exposedNotices.size() >= kMaxPendingExposed) {
        if (m_exposedNotices.back().skip != requester) m_exposedNotices.back().skip = ConnectionRef{};
        return;
    }
    // Every notice gets the same delay and is appended under the lock, so the queue is in order of
    // time and the thread needs to look at the front only.
    m_exposedNotices.push_back({std::chrono::steady_clock::now() + std::chrono::seconds(10), requester});
    // The thread is already running; it is woken in case it sleeps on an empty queue. Testing this
    // under the lock keeps two requests from each starting a thread.
    if (m_exposedThread.joinable()) {
        m_exposedWake.notify_all();
        return;
    }
    m_exposedThread = std::thread([this] {
        CStdMutexLock lock(m_exposedLock);
        for (;;) {
            if (m_exposedStop) return;
            // After every wait the loop starts over and looks at the stop flag and the queue
            // again, so a wake-up without cause does no harm.
            if (m_exposedNotices.empty()) {
                m_exposedWake.wait(lock.unique());
                continue;
            }
            // A copy, because the entry leaves the queue and the lock is given up before it is
            // used.
            const ExposedNotice notice = m_exposedNotices.front();
            if (std::chrono::steady_clock::now() < notice.due) {
                m_exposedWake.wait_until(lock.unique(), notice.due);
                continue;
            }
            m_exposedNotices.pop_front();
            // Sending happens without the lock, so new requests and stopExposedNotifier are not
            // held up by it.
            lock.unlock();
            // The requester is left out only while its connection still holds that socket;
            // otherwise -1 leaves out nobody.
            sendUpdateRoutingMessage(MSG_PEER_ACP, stillHolds(notice.skip) ? notice.skip.socket : -1);
            sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
            lock.lock();
        }
    });
}

void COMCMsgProcess::stopExposedNotifier()
{
    {
        // The lock is held only to set the flag. The thread needs it to wake up and see the flag,
        // so joining while holding it would block both for good. Notices still waiting are
        // dropped, as the thread tests the flag before the queue.
        CStdMutexLock guard(m_exposedLock);
        m_exposedStop = true;
    }
    m_exposedWake.notify_all();
    if (m_exposedThread.joinable()) m_exposedThread.join();
}

// The resource messages carry their u16 result just after their last URI, as
// the system messages carry theirs just after the system name.
constexpr size_t kAddRemResourceResult = offsetof(AddRemBSIResourceMsg, reserved2);
constexpr size_t kModifyResourceResult = offsetof(ModifyBSIResourceMsg, reserved2);
static_assert(kAddRemResourceResult == 1039 && kModifyResourceResult == 2064, "resource message results");

// Follows the same course as HandleBSIAddModifyRemSystem for a single resource: message 11
// inserts, the other one removes. The database result, or -2 after an exception, goes back in the
// requester's own message, and only a success leads to an alarm and a routing update.
int COMCMsgProcess::HandleBSIAddRemoveResource(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIAddRemMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<AddRemBSIResourceMsg*>(buffer);
    const uint8_t id = msg.header.MsgID;
    int result;
    try {
        result = id == 11 ? m_database.insertBSIResourceIntoDB(msg) : m_database.removeBSIResourceFromDB(msg);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    wire::Writer(buffer, sizeof(buffer)).u16(kAddRemResourceResult, static_cast<uint16_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_BSI, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result == 0) {
        const std::string uri = shownUri(wire::fieldText(msg.uri), 140);
        if (id == 11)
            m_pTargetConfigDetector->fillWEXLAlarm(140, 0, 0, 2, 5, "BSI Resource <%s> was added to the system by user %s",
                                                   uri.c_str(), client.getUserName().c_str());
        else
            m_pTargetConfigDetector->fillWEXLAlarm(141, 0, 0, 2, 5,
                                                   "BSI Resource <%s> was removed from the system by user %s",
                                                   uri.c_str(), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
        sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    }
    return result;
}

// Changes one resource and answers the requester with the result, -2 if the database threw. The
// alarm and the routing update follow only when the change was stored.
int COMCMsgProcess::HandleBSIModifyResource(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIModifyMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    auto& msg = *reinterpret_cast<ModifyBSIResourceMsg*>(buffer);
    int result;
    try {
        result = m_database.modifyBSIResourceInDB(msg);
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        result = -2;
    }
    wire::Writer(buffer, sizeof(buffer)).u16(kModifyResourceResult, static_cast<uint16_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_BSI, 12, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result == 0) {
        // Each URI is cut to 70 characters because this alarm shows two of them, where the alarms
        // for adding and removing give a single URI 140.
        const std::string from = shownUri(wire::fieldText(msg.currentUri), 70);
        const std::string to = shownUri(wire::fieldText(msg.newUri), 70);
        m_pTargetConfigDetector->fillWEXLAlarm(142, 0, 0, 2, 5, "BSI Resource <%s> was modified to <%s> by user %s",
                                               from.c_str(), to.c_str(), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
        sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    }
    return result;
}

namespace {

// Add / replace a system's resource list (25/14, 25/15).
constexpr size_t kResListAlarmOff = 12;
constexpr size_t kResListSystem = 14;
constexpr size_t kResListCount = 116;
constexpr size_t kResListLength = 118;
constexpr size_t kResListRecords = 120;
constexpr size_t kResListMaxList = 4700;
// The smallest packed record: its length prefix, head and the text's NUL.
constexpr size_t kResListMinElement = 2 + offsetof(BSIResourceData, uri) + 1;

// System lists (25/16-18).
constexpr size_t kSysListLen = 4472;
constexpr size_t kSysListTime = 14;
constexpr size_t kSysListKind = 18;
constexpr size_t kSysListUser = 19;
constexpr size_t kSysListCount = 335;
constexpr size_t kSysListRecords = 336;
// The records take the 4472 - 336 = 4136 bytes behind the head.
// SendBSISetUpdateRemoveSystemListMsg computes its message length from this, so both constants
// must follow any change of BSISystemData.
static_assert(kSysListRecords + MAX_BSI_SYSTEMS_PER_MSG * sizeof(BSISystemData) == kSysListLen, "system list size");

// External resource lists (25/19-21).
constexpr size_t kExtListHead = 188;
constexpr size_t kExtListTime = 14;
constexpr size_t kExtListKind = 18;
constexpr size_t kExtListUser = 19;
constexpr size_t kExtListLast = 79;
constexpr size_t kExtListCount = 184;
constexpr size_t kExtListLength = 186;
constexpr size_t kExtListMaxList = 4700;
constexpr int kExtListMaxRecords = 255;
// The requester stands directly behind the last-message flag, 79 + 1 = 80.
// HandleBSIUpdateGuExtResAck looks for it there in the remembered order.
static_assert(kListOrderRequester == kExtListLast + 1, "list order requester");

// Removed BSI resources (3/36).
constexpr size_t kRemovedBsiLen = 4730;
constexpr size_t kRemovedBsiUser = 12;
constexpr size_t kRemovedBsiCount = 128;
constexpr size_t kRemovedBsiIds = 130;
// 4730 - 130 = 4600 bytes of two-byte ids, so one message carries at most 2300.
static_assert(kRemovedBsiIds + 2 * SqlFunctiond::kMaxBsiRemovedResourceIds == kRemovedBsiLen, "removed list size");

// The user name's first 15 bytes at `at`; the rest of the field stays as it is.
void putUser16(wire::Writer& out, size_t at, const char* userName)
{
    // A null name leaves the field alone. At most 15 bytes are written and no terminator is added,
    // so callers pass a cleared buffer.
    if (userName != nullptr) out.bytes(at, userName, strnlen(userName, 15));
}

}  // namespace

// Adds a list of resources to a system (25/14) or replaces the system's list with it (25/15). The
// whole list is decoded before the database is touched. Each record then gets its own result, so
// one that fails does not stop the others, and the reply returns all of them.
int COMCMsgProcess::HandleBSIAddReplaceResourceList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIAddResourceListMsg(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const uint8_t id = in.u8(1);
    const uint16_t count = in.u16(kResListCount);
    // The list is read only within the bytes received.
    const size_t listLen = std::min<size_t>(in.u16(kResListLength), length - kResListRecords);
    // Every record takes at least kResListMinElement bytes, so a larger count cannot be true. The
    // test comes before the records are allocated, which keeps a false count from claiming memory.
    if (static_cast<size_t>(count) * kResListMinElement > listLen)
        throw Cerror(0, "Error BSI Resource List records past the message", kSourceName, __LINE__);
    std::vector<BSIResourceData> records(count);
    const short decoded =
        DeserializeInfoRoutine(message + kResListRecords, static_cast<uint16_t>(listLen),
                               reinterpret_cast<char*>(records.data()), count, sizeof(BSIResourceData),
                               deserializeBSIResourceDataFunc);
    // Unlike the connection list, a partly readable list is refused as a whole. Nothing has been
    // deleted at this point, so the system keeps its old resources.
    if (decoded != static_cast<short>(count))
        throw Cerror(0, "Error BSI Resource List records", kSourceName, __LINE__);
    const uint16_t systemBe = in.raw16(kResListSystem);
    const bool alarms = in.u16(kResListAlarmOff) == 0;

    bool cleared = true;
    if (id == 15) {
        try {
            // Both a nonzero result and an exception leave `cleared` false; the records then all
            // keep the result -2.
            cleared = m_database.DeleteAllBSIResourcesFromDB(systemBe) == 0;
        } catch (const Cerror& e) {
            HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
            cleared = false;
        }
    }
    // One alarm per resource the list added, raised once the list is stored.
    RecordAlarms added;
    for (BSIResourceData& rec : records) {
        int result = -2;
        // A list that could not replace the old one adds nothing to it.
        if (cleared) {
            try {
                result = m_database.InsertBSIResourceToDB(systemBe, rec);
            } catch (const Cerror& e) {
                HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
                result = -2;
            }
        }
        rec.result = static_cast<int16_t>(htons(static_cast<uint16_t>(result)));  // big-endian in the record
        if (result == 0 && alarms) {
            const std::string uri = shownUri(wire::fieldText(rec.uri), 140);
            added.note(140, 0, 0, 2, 5, "BSI Resource <%s> was added by user %s", uri.c_str(),
                       client.getUserName().c_str());
        }
    }
    if (added.raise(*m_pTargetConfigDetector) != 0) sendAllAlarmMsgs(-1);
    sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);

    char reply[MAX_MSG_LEN] = {};
    in.copy(0, reply, kResListRecords);
    wire::Writer replyOut(reply, sizeof(reply));
    uint16_t used = 0;
    const short packed = SerializeInfoRoutine(reply + kResListRecords, static_cast<uint16_t>(kResListMaxList),
                                              reinterpret_cast<char*>(records.data()), count,
                                              sizeof(BSIResourceData), serializeBSIResourceDataFunc, &used);
    replyOut.u16(kResListCount, static_cast<uint16_t>(std::max<short>(packed, 0)));
    replyOut.u16(kResListLength, used);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_BSI, id, MSG_PEER_ACP);
    sendMessage(client.socket, reply, length, false);
    return 0;
}

// Sends the BSI systems page by page to all the given sockets and returns the number of pages, not
// of messages. `msgId` and `since` are passed to the query and select which systems are read; 16
// is the full list.
int COMCMsgProcess::SendBSISetUpdateRemoveSystemListMsg(const std::set<int>& sockets, uint8_t msgId, uint32_t since,
                                                        uint8_t destKind, const char* userName, uint16_t userId,
                                                        bool perUser)
{
    int sent = 0;
    unsigned int offset = 0;
    for (;;) {
        char out[kSysListLen] = {};
        auto* records = reinterpret_cast<BSISystemData*>(out + kSysListRecords);
        const int n = std::min<int>(
            m_database.GetBSISystems(records, since, msgId, userId, perUser ? 1 : 0, offset),
            static_cast<int>(MAX_BSI_SYSTEMS_PER_MSG));
        // An empty change or removal list is not sent; an empty full list is.
        if (n <= 0 && (msgId != 16 || sent > 0)) break;
        // Kind 2 goes into the header as destination 0, while the kind byte at 18 still says 2.
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, msgId, destKind == 2 ? 0 : destKind);
        wire::Writer list(out, sizeof(out));
        list.raw32(8, m_commonData.confServerData.serverValue);
        list.u32(kSysListTime, static_cast<uint32_t>(time(nullptr)));
        list.u8(kSysListKind, destKind);
        putUser16(list, kSysListUser, userName);
        list.u8(kSysListCount, static_cast<uint8_t>(std::max(n, 0)));
        // The unused record places are cut from the end: a full page has 4472 bytes and an empty
        // one just the 336 of the head.
        const size_t len = kSysListLen - (MAX_BSI_SYSTEMS_PER_MSG - std::max(n, 0)) * sizeof(BSISystemData);
        for (int socket : sockets) sendMessage(socket, out, static_cast<uint16_t>(len), false);
        ++sent;
        // A page that is not full is the last. When the last page happens to be full, one more
        // read finds nothing, and the test above ends the loop without sending an empty page.
        if (n < static_cast<int>(MAX_BSI_SYSTEMS_PER_MSG)) break;
        offset += static_cast<unsigned int>(n);
    }
    return sent;
}

// Sends the external resources, read once up front and at most 255 of them, in as many messages as
// they need. Returns the number of messages built, the same for one socket or many; 0 means that
// nothing was sent, also after a database failure, which is logged here.
// HandleBSIExposedResourcesGuAck relies on that 0.
int COMCMsgProcess::SendBSISetUpdateRemoveResourceListMsg(const std::set<int>& sockets, uint8_t msgId,
                                                          uint32_t since, uint8_t destKind, const char* userName,
                                                          uint16_t userId, bool perUser, uint32_t requester)
{
    std::vector<BSIExternalResourceData> records;
    try {
        const int total = std::min(m_database.GetBSIExternalResourcesNum(since, msgId, userId, perUser ? 1 : 0),
                                   kExtListMaxRecords);
        if (total > 0) {
            records.resize(static_cast<size_t>(total));
            const int got = m_database.GetBSIExternalResources(records.data(), records.size(), since, msgId, userId,
                                                               perUser ? 1 : 0);
            records.resize(static_cast<size_t>(std::max(got, 0)));
        }
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        return 0;
    }
    // An empty full list (19) is still worth sending, as it tells the receiver that there are no
    // resources. An empty list of changes or removals says nothing.
    if (records.empty() && msgId != 19) return 0;
    int sent = 0;
    size_t next = 0;
    uint8_t id = msgId;
    // The body runs once before the condition is tested, which is how an empty full list gets its
    // single message with count 0 and the last flag set.
    do {
        char out[kExtListHead + kExtListMaxList] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, id, destKind == 2 ? 0 : destKind);
        wire::Writer list(out, sizeof(out));
        list.raw32(8, m_commonData.confServerData.serverValue);
        list.u32(kExtListTime, static_cast<uint32_t>(time(nullptr)));
        list.u8(kExtListKind, destKind);
        putUser16(list, kExtListUser, userName);
        list.u32(kExtListLast + 1, requester);
        uint16_t used = 0;
        short packed = 0;
        if (next < records.size()) {
            packed = SerializeInfoRoutine(out + kExtListHead, static_cast<uint16_t>(kExtListMaxList),
                                          reinterpret_cast<char*>(records.data() + next),
                                          static_cast<uint16_t>(records.size() - next),
                                          sizeof(BSIExternalResourceData), serializeBSIExternalResourceDataFunc, &used);
            if (packed <= 0) break;  // a record that fits no message
        }
        next += static_cast<size_t>(packed);
        // The flag is 1 only in the message that carries the final record: three messages have 0,
        // 0 and 1.
        list.u8(kExtListLast, next >= records.size() ? 1 : 0);
        list.u16(kExtListCount, static_cast<uint16_t>(packed));
        list.u16(kExtListLength, used);
        for (int socket : sockets) sendMessage(socket, out, static_cast<uint16_t>(kExtListHead + used), false);
        ++sent;
        // Only the first message of a full list is a 19; the rest go out as 20. Lists of changes
        // and removals keep their id throughout.
        if (id == 19) id = 20;
    } while (next < records.size());
    return sent;
}

// Sends the ids of the removed BSI resources to one socket, in messages of up to 2300 ids. `after`
// is both the place to go on reading from and the sign that a first message has gone out.
void COMCMsgProcess::SendRemoveBSIResourceMsg(int socket, const char* userName, uint32_t since, unsigned char dest)
{
    constexpr int kCapacity = SqlFunctiond::kMaxBsiRemovedResourceIds;
    std::vector<uint16_t> ids(kCapacity, 0);
    unsigned short after = 0;
    for (;;) {
        int n = 0;
        try {
            n = std::min(m_database.getBSIResourceRemovedList(ids.data(), since, after), kCapacity);
        } catch (const Cerror& e) {
            HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
            return;
        }
        // Like the removed-resource list, the first message goes out also when empty.
        if (n <= 0 && after != 0) return;
        n = std::max(n, 0);
        char out[kRemovedBsiLen] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_ROUTING_DATA, 36, dest);
        wire::Writer list(out, sizeof(out));
        putUser16(list, kRemovedBsiUser, userName);
        list.u16(kRemovedBsiCount, static_cast<uint16_t>(n));
        list.bytes(kRemovedBsiIds, ids.data(), 2 * static_cast<size_t>(n));
        // The unused id places are cut off: three ids give 4730 - 2297 * 2 = 136 bytes, the 130 of
        // the head and 6 of ids.
        sendMessage(socket, out, static_cast<uint16_t>(kRemovedBsiLen - (kCapacity - n) * 2), false);
        if (n < kCapacity) return;
        // The next read goes on after the last id sent, converted because the ids are in wire
        // order. This relies on the database returning them in ascending order.
        after = ntohs(ids[static_cast<size_t>(n) - 1]);
    }
}
