// BSI systems and connections: clients' connect requests relayed through the
// gateway that carries the resource and answered back, the gateways'
// connection reports and lists, exposure flags set through the gateways, the
// systems kept in the database, and the connection list sent to one socket.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
#include "msgBSI.h"
#include "msgBSISystems.h"
#include "omcMsgProcess.h"
#include "recordListCodecs.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"

namespace {

// Carries BSI traffic between clients, gateways and the database. A client's request goes to the
// gateway that bsiGatewayOf finds, with the client's socket number written into it, and the
// gateway's answer returns that number so it can be relayed. Connection reports are cut down to
// the sending card's own resources, stored, then passed on. Edits of single systems and resources
// go to the database and, on success, raise an alarm and a routing update. Exposure changes may
// also start one delayed notice, run on a thread whose state m_exposedLock guards.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessBSI";

// Connect / disconnect request (25/0, 25/1).
constexpr size_t kReqResource = 12;
constexpr size_t kReqStage = 14;
constexpr size_t kReqName = 15;
// Tells an answer (1) from a request (0). The result that follows starts at the odd offset 97, so
// it is read and written through the memcpy helpers.
constexpr size_t kReqAnswer = 96;
constexpr size_t kReqResult = 97;
constexpr size_t kReqRelayed = 99;
constexpr size_t kReqUri = 184;
constexpr size_t kReqUser = 1210;
constexpr size_t kReqRequester = 1231;
// Smallest length that still holds the requester field: 1231 + 4 = 1235 bytes.
constexpr size_t kReqFullLen = kReqRequester + 4;

// Connection report (25/5, 25/6).
constexpr size_t kReportRecord = 112;
constexpr size_t kReportUri = 143;

// Connection lists (25/24, 25/25, 11/29).
constexpr size_t kListCount = 14;
constexpr size_t kListLength = 16;
constexpr size_t kListRecords = 18;
// Leaves 4718 - 18 = 4700 bytes for packed records, the limit given to the serializer.
constexpr size_t kListMaxLen = 4718;

// Exposure requests (25/22, 25/26).
constexpr size_t kExpRequester = 18;
constexpr size_t kExpNoGateways = 22;
constexpr size_t kExpListsWanted = 23;
constexpr size_t kExpNotify = 27;
constexpr size_t kExpCount = 157;
constexpr size_t kExpEntries = 161;
// Each entry starts with a two-byte resource id and a one-byte exposure flag, followed at offset 3
// by the two-byte result.
constexpr size_t kExpEntry = 7;
constexpr size_t kExpEntryResult = 3;
constexpr size_t kExpMax = 650;

constexpr size_t kSystemResult = 54;

constexpr uint16_t kClients = accesstable::LoggedInClient;
// The destination kind of the lists sent to gateways (header destination 0).
constexpr uint8_t kGatewayListKind = 2;

// Leaves the bytes as they arrived, for resource ids that are looked up in big-endian form;
// getBe16 is the one for counts, lengths and results.
uint16_t getRaw16(const char* at)
{
    uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
uint16_t getBe16(const char* at) { return ntohs(getRaw16(at)); }
uint32_t getBe32(const char* at)
{
    uint32_t v;
    std::memcpy(&v, at, 4);
    return ntohl(v);
}
void putBe16(char* at, uint16_t value)
{
    const uint16_t be = htons(value);
    std::memcpy(at, &be, 2);
}
void putBe32(char* at, uint32_t value)
{
    const uint32_t be = htonl(value);
    std::memcpy(at, &be, 4);
}

// A URI as the alarms show it: at most `limit` characters, then "...".
std::string shownUri(const char* uri, size_t room, size_t limit)
{
    // strnlen stops at the end of the field, so a URI without a NUL is not read past its room.
    std::string text(uri, strnlen(uri, room));
    // The dots come on top of the limit: with a limit of 70, an 80-character URI is shown as 73
    // characters.
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    return text;
}

// `records` packed into the list message `out` of `outSize` bytes (from byte
// 18, with count and data length); returns the message's length.
uint16_t packBsiList(char* out, size_t outSize, std::vector<sBSIConData>& records)
{
    uint16_t used = 0;
    // The buffer may still hold the records of the received message, and a shorter new list would
    // leave part of them behind.
    std::memset(out + kListRecords, 0, outSize - kListRecords);
    const short packed = SerializeInfoRoutine(out + kListRecords, static_cast<uint16_t>(kListMaxLen - kListRecords),
                                              reinterpret_cast<char*>(records.data()),
                                              static_cast<uint16_t>(records.size()), sizeof(sBSIConData),
                                              serializeBSIConDataFunc, &used);
    // A negative return from the serializer is sent as a count of 0, not as a large unsigned
    // number.
    putBe16(out + kListCount, static_cast<uint16_t>(std::max<short>(packed, 0)));
    putBe16(out + kListLength, used);
    return static_cast<uint16_t>(kListRecords + used);
}

}  // namespace

// The active resource (id big-endian) and its gateway socket, or -3 / -9.
static int bsiGatewayOf(CCommonData& common, uint16_t resId, ResRecExt** res)
{
    // The return value is either a positive socket or a negative reason, so callers need a single
    // test for > 0 and can put the other values straight into a reply.
    ResourceMap::iterator where;
    if (!findResourceIter(common.resourceMap, resId, where, 1)) return -3;
    // Set before the card is examined, so the caller also gets the resource when the answer is -9.
    // On -3 the pointer is left untouched.
    if (res != nullptr) *res = &where->second;
    const CardData* card = where->second.card;
    // A card with a socket is not enough: it must also be marked online.
    if (card == nullptr || card->socket <= 0 || card->onlineStatus != 1) return -9;
    return card->socket;
}

// Carries both directions of a connect or disconnect. A requester field of 0 means a new request;
// any other value means a gateway's answer to the client with that socket.
int COMCMsgProcess::HandleBSIConDisconOneFromOne(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIConnectDisconnectOneFromOneMsg(message, length) (the check of its row).
    // Work in a full-size copy: a short request still carries a requester field when relayed.
    char msg[MAX_MSG_LEN] = {};
    std::memcpy(msg, message, length);
    // The requester field lies at 1231, so a request of 200 bytes, for example, goes to the
    // gateway as 1235 bytes, with zeros in between.
    const uint16_t sendLen = static_cast<uint16_t>(std::max<size_t>(length, kReqFullLen));
    const uint8_t id = static_cast<uint8_t>(msg[1]);
    const uint8_t source = static_cast<uint8_t>(msg[2]);
    const uint16_t resId = getRaw16(msg + kReqResource);
    const uint32_t requester = getBe32(msg + kReqRequester);
    const bool fromCard = (accesstable::senderKinds(client, m_commonData) & accesstable::Card) != 0;
    ResRecExt* res = nullptr;
    // Found before the direction is known, because both branches need it: the answer branch to
    // check the sender, the request branch to forward.
    const int gateway = bsiGatewayOf(m_commonData, resId, &res);

    if (requester != 0) {
        // A gateway's answer: only from the card that carries the resource, only to a client.
        if (!fromCard || gateway <= 0 || gateway != client.socket)
            throw Cerror(0, "BSI connect answer not from the resource's gateway", kSourceName, __LINE__);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        msg[kReqAnswer] = 1;
        msg[kReqRelayed] = 0;
        relayToClient(static_cast<int>(requester), kClients, msg, sendLen);
        const int16_t result = static_cast<int16_t>(getBe16(msg + kReqResult));
        // The client has its answer by now; a failed connection is also announced to everyone as
        // an alarm.
        if (result != 0) {
            const std::string uri = shownUri(msg + kReqUri, kReqUser - kReqUri, 70);
            const std::string name(msg + kReqName, strnlen(msg + kReqName, kReqAnswer - kReqName));
            // res cannot be null here, since a positive gateway means the resource was found.
            m_pTargetConfigDetector->fillWEXLAlarm(151, res->card->cardId, resId, 1, 0,
                                                   "SIP failed to establish BSI connection between resource <%s> and external resource <%s>",
                                                   name.c_str(), uri.c_str());
            sendAllAlarmMsgs(-1);
        }
        return result;
    }

    if (gateway > 0) {
        // The logged-in user's name is filled in only when the client left the field empty, and at
        // most 15 characters of it.
        if (source == MSG_PEER_ACP && msg[kReqUser] == 0) {
            const std::string& user = client.getUserName();
            std::memcpy(msg + kReqUser, user.data(), std::min<size_t>(user.size(), 15));
        }
        msg[kReqStage] = 2;
        msg[kReqRelayed] = 1;
        msg[kReqAnswer] = 0;
        // The gateway sends this number back, and a non-zero value is what makes its message count
        // as an answer above.
        putBe32(msg + kReqRequester, static_cast<uint32_t>(client.socket));
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        sendMessage(gateway, msg, sendLen, false);
        return 0;
    }
    // There is no gateway to ask, so the client gets its own request back at its original length,
    // marked as an answer with -3 or -9 as the result.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(msg), MSG_GROUP_BSI, id, source);
    msg[kReqAnswer] = 1;
    putBe16(msg + kReqResult, static_cast<uint16_t>(gateway));
    sendMessage(client.socket, msg, length, false);
    return gateway;
}

int COMCMsgProcess::HandleBSIConDisconReport(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIConDisconReportMsg(message, length) (the check of its row).
    sBSIConData record{};
    // A shorter report fills only the front of the record and the rest stays zero. The next line
    // ends the URI even when the report filled the field completely.
    std::memcpy(&record, message + kReportRecord, std::min<size_t>(sizeof(record), length - kReportRecord));
    record.resourceUri[sizeof(record.resourceUri) - 1] = 0;
    // A card reports the BSI connections of its own resources only.
    CardData* own = senderCard(client);
    // A record for another card's resource is logged and dropped before it can touch the database,
    // the alarms or the other peers.
    if (ownResource(own, record.resId) == nullptr) {
        logForeignRecords(client, own, message, 1);
        return 0;
    }
    const uint8_t id = static_cast<uint8_t>(message[1]);
    ResourceMap::iterator where;
    // The live resource supplies the name for the alarm text; without one the resource number is
    // shown instead.
    const bool known = findResourceIter(m_commonData.resourceMap, record.resId, where, 0);
    std::string name = known ? std::string(where->second.resName, strnlen(where->second.resName, 20))
                             : std::to_string(ntohs(record.resId));
    const std::string uri = shownUri(message + kReportUri, length - kReportUri, 70);
    // Message 25/5 adds the connection; the other id handled here removes it. Each has its own
    // alarm number, 150 or 152.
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
    // Reports on resources whose device type is neither 0 nor 9 stay with the clients. A resource
    // that is not found counts as one for the gateways too.
    const bool clientsOnly = known && where->second.deviceType != 0 && where->second.deviceType != 9;
    if (!clientsOnly) {
        // The header is rewritten in the received buffer before each of the two sends, so each
        // group gets a destination of its own.
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        send2AllCardsClients(message, length, -1);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, id, MSG_PEER_ACP);
    send2AllACPs(message, length, -1);
    return 0;
}

int COMCMsgProcess::HandleBSITargetConList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSITargetConListMsg(message, length) (the check of its row).
    // The count and the list's bytes as the check read them: the check holds
    // the count to the elements those bytes can carry.
    const uint16_t count = getBe16(message + kListCount);
    // The length stated in the message is cut to the bytes that really follow the 18-byte head.
    const uint16_t listLen = std::min<uint16_t>(getBe16(message + kListLength), length - kListRecords);
    std::vector<sBSIConData> records(count);
    const short decoded = DeserializeInfoRoutine(message + kListRecords, listLen, reinterpret_cast<char*>(records.data()),
                                                 count, sizeof(sBSIConData), deserializeBSIConDataFunc);
    if (decoded < 0) throw Cerror(0, "Error BSI Target Con List records", kSourceName, __LINE__);
    // Fewer records than announced are accepted, and the vector shrinks to those decoded; only a
    // negative return counts as an error.
    records.resize(static_cast<size_t>(decoded));
    // The rows replaced are the sender's own card's, and the records kept
    // are those of its own resources.
    auto own = m_commonData.cardsBySocket.find(client.socket);
    if (own == m_commonData.cardsBySocket.end() || own->second == nullptr)
        throw Cerror(0, "BSI Target Con List not from a card", kSourceName, __LINE__);
    // Taken before foreign records are removed, so that the code below can tell whether some were
    // dropped and how many.
    const size_t listed = records.size();
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const sBSIConData& rec) { return ownResource(own->second, rec.resId) == nullptr; }),
                  records.end());
    // A 0 in byte 12 makes the list replace the card's stored connections, so the deletion must
    // come before the inserts. Another value only adds, and an empty list deletes nothing.
    if (message[12] == 0 && listed != 0) m_database.DeleteAllPreviousBSIConnections(own->second->cardId);
    for (sBSIConData& rec : records) m_database.AddToBSIConnections(rec);

    char out[MAX_MSG_LEN] = {};
    std::memcpy(out, message, length);
    uint16_t outLen = length;
    // The received bytes are passed on unchanged unless a record was dropped; only then is the
    // list packed again.
    if (records.size() != listed) {
        logForeignRecords(client, own->second, message, static_cast<unsigned>(listed - records.size()));
        if (records.empty()) return 0;
        outLen = packBsiList(out, sizeof(out), records);
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, 25, MSG_PEER_ACP);
    std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
    send2AllACPs(out, outLen, -1);

    // Gateways get only the connections of device types 0 and 9. This second filtering comes after
    // the clients' send because it may overwrite the same buffer.
    std::vector<sBSIConData> kept;
    for (const sBSIConData& rec : records) {
        ResourceMap::iterator where;
        if (findResourceIter(m_commonData.resourceMap, rec.resId, where, 0) &&
            (where->second.deviceType == 0 || where->second.deviceType == 9))
            kept.push_back(rec);
    }
    // If no record remains, the gateways still get the message, with a count of 0 and only the
    // 18-byte head.
    if (kept.size() != records.size()) outLen = packBsiList(out, sizeof(out), kept);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_INDICATIONS, 29, MSG_PEER_DA_OR_GU);
    send2AllCardsClients(out, outLen, -1);
    return 0;
}

// Sends the stored connections to one socket, in as many messages as they need. The kind selects
// both the rows read and the message: 11/29 for gateways, 25/25 otherwise.
void COMCMsgProcess::SendAllBSIConnections(int socket, uint8_t kind)
{
    const int total = m_database.GetBSIActiveConnectionsNum(kind);
    if (total <= 0) return;
    std::vector<sBSIConData> records(static_cast<size_t>(total));
    const int got = m_database.GetBSIActiveConnections(records.data(), records.size(), kind);
    // The rows are counted and read in two separate calls, so the list is cut to what the second
    // one returned.
    records.resize(static_cast<size_t>(std::max(got, 0)));
    size_t next = 0;
    while (next < records.size()) {
        char out[kListMaxLen] = {};
        if (kind == MSG_PEER_DA_OR_GU)
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_INDICATIONS, 29, MSG_PEER_DA_OR_GU);
        else
            FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, 25, kind);
        std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
        uint16_t used = 0;
        // Packs as many of the remaining records as fit. If 60 of 100 fit, the first message
        // carries 60 and the next pass starts at record 60.
        const short packed = SerializeInfoRoutine(out + kListRecords, static_cast<uint16_t>(kListMaxLen - kListRecords),
                                                  reinterpret_cast<char*>(records.data() + next),
                                                  static_cast<uint16_t>(records.size() - next), sizeof(sBSIConData),
                                                  serializeBSIConDataFunc, &used);
        // Without this exit next would stay where it is and the loop would never end.
        if (packed <= 0) break;  // a record that fits no message
        putBe16(out + kListCount, static_cast<uint16_t>(packed));
        putBe16(out + kListLength, used);
        sendMessage(socket, out, static_cast<uint16_t>(kListRecords + used), false);
        next += static_cast<size_t>(packed);
    }
}

// The request carries nothing that is used; the sender simply gets the gateway form of the
// connection list.
int COMCMsgProcess::HandleBSIRepeaterList(ClientData& client, char*, unsigned short length)
{
    // The dispatcher has run ValidateBSIRepeaterList(length) (the check of its row).
    SendAllBSIConnections(client.socket, MSG_PEER_DA_OR_GU);
    return 0;
}

// The source byte in the header and the kind of the connection must agree. A client that claims to
// be a gateway, or the reverse, ends in the error below.
int COMCMsgProcess::HandleBSIExposedResources(ClientData& client, char* message, unsigned short length)
{
    const uint8_t source = static_cast<uint8_t>(message[2]);
    const bool fromCard = (accesstable::senderKinds(client, m_commonData) & accesstable::Card) != 0;
    if (source == MSG_PEER_ACP && !fromCard) return HandleSetBSIExposedResources(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && fromCard) return HandleBSIExposedResourcesGuAck(client, message, length);
    throw Cerror(0, "Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

// Sorts the entries by gateway, sends them on, and answers the client with one result per entry.
// The gateways' own results arrive later through HandleBSIExposedResourcesGuAck.
int COMCMsgProcess::HandleSetBSIExposedResources(ClientData& client, char* message, unsigned short length)
{
    ValidateSetBSIResourceExposedMsg(message, length);
    const uint32_t count = getBe32(message + kExpCount);
    // The count is widened before multiplying so that it cannot wrap. Two entries need 161 + 2 * 7
    // = 175 bytes.
    if (kExpEntries + kExpEntry * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error BSI Exposed Resources past the message", kSourceName, __LINE__);
    const uint8_t id = static_cast<uint8_t>(message[1]);
    char reply[MAX_MSG_LEN] = {};
    std::memcpy(reply, message, length);
    // Only message 26 has this option. The entries are still checked and answered, but the
    // gateways get the external resource list at the end instead.
    const bool noGateways = id == 26 && message[kExpNoGateways] != 0;

    // Each run of accepted entries for one gateway goes out in its own message.
    std::vector<char> run;
    // -1 stands for no gateway yet, which makes the first flush do nothing.
    int runSocket = -1;
    std::set<int> gateways;
    auto flush = [&]() {
        if (runSocket <= 0 || run.empty()) return;
        char out[MAX_MSG_LEN] = {};
        // The head up to byte 160 is the client's own; just the header, requester and count are
        // then replaced.
        std::memcpy(out, message, kExpEntries);
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, id, MSG_PEER_DA_OR_GU);
        putBe32(out + kExpRequester, static_cast<uint32_t>(client.socket));
        const size_t n = run.size() / kExpEntry;
        putBe32(out + kExpCount, static_cast<uint32_t>(n));
        std::memcpy(out + kExpEntries, run.data(), run.size());
        if (!noGateways) sendMessage(runSocket, out, static_cast<uint16_t>(kExpEntries + run.size()), false);
        // Cleared even when nothing was sent, so that the entries of one gateway never end up in
        // the message of the next.
        run.clear();
    };
    for (uint32_t i = 0; i < count; ++i) {
        char* entry = reply + kExpEntries + kExpEntry * i;
        ResRecExt* res = nullptr;
        // Gives a socket or a negative reason, and fills res even when the gateway is offline.
        int result = bsiGatewayOf(m_commonData, getRaw16(entry), &res);
        // For message 22 a resource that already has the wanted flag gets -16 and is not sent.
        // This also covers one whose gateway is offline, since res is set in that case.
        if (result == -3 || (res != nullptr && id == 22 && res->bsiEnabled == static_cast<uint8_t>(entry[2])))
            result = result == -3 ? -3 : -16;
        if (result > 0) {
            // Must come before runSocket changes, because flush sends to the old value. Entries
            // for gateways A, A, B, A therefore leave as three messages, in the client's order.
            if (result != runSocket) flush();
            runSocket = result;
            gateways.insert(result);
            // Written before the entry is copied into the run, so the gateway receives a clean 0
            // in the result field.
            putBe16(entry + kExpEntryResult, 0);
            run.insert(run.end(), entry, entry + kExpEntry);
        } else {
            putBe16(entry + kExpEntryResult, static_cast<uint16_t>(result));
        }
    }
    // The last run has no change of gateway after it to trigger its sending.
    flush();
    // Clients get their replies under other ids: 22 is answered with 23 and 26 with 28.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_BSI, id == 22 ? 23 : 28, MSG_PEER_ACP);
    std::memcpy(reply + 8, &m_commonData.confServerData.serverValue, 4);
    sendMessage(client.socket, reply, static_cast<uint16_t>(kExpEntries + kExpEntry * count), false);
    // The routing update is not sent at once; the notifier waits and lets several such requests
    // share one.
    if (id == 22 && message[kExpNotify] == 1) notifyOnSetResourceExposed(client.socket);
    // The gateways take the whole external-resource list instead of the entries.
    if (noGateways && !gateways.empty())
        SendBSISetUpdateRemoveResourceListMsg(gateways, 19, 0, kGatewayListKind, client.getUserName().c_str(), 0,
                                              false, static_cast<uint32_t>(client.socket));
    return 0;
}

// Takes a gateway's results for an exposure request, stores the accepted flags and passes the
// answer to the client that asked.
int COMCMsgProcess::HandleBSIExposedResourcesGuAck(ClientData& client, char* message, unsigned short length)
{
    ValidateSetBSIResourceExposedMsg(message, length);
    const uint32_t count = getBe32(message + kExpCount);
    if (kExpEntries + kExpEntry * static_cast<size_t>(count) > length)
        throw Cerror(0, "Error BSI Exposed Resources past the message", kSourceName, __LINE__);
    const uint8_t id = static_cast<uint8_t>(message[1]);
    // Only the card that carries every answered resource gives the answer.
    for (uint32_t i = 0; i < count; ++i) {
        ResourceMap::iterator where;
        const uint16_t resId = getRaw16(message + kExpEntries + kExpEntry * i);
        if (!findResourceIter(m_commonData.resourceMap, resId, where, 0) || where->second.card == nullptr ||
            where->second.card->socket != client.socket)
            throw Cerror(0, "BSI exposure answer not from the resource's gateway", kSourceName, __LINE__);
    }
    if (id == 22) {
        for (uint32_t i = 0; i < count; ++i) {
            const char* entry = message + kExpEntries + kExpEntry * i;
            // An entry that the gateway refused keeps its old flag, both in memory and in the
            // database.
            if (getBe16(entry + kExpEntryResult) != 0) continue;
            ResourceMap::iterator where;
            // The return value needs no test, because the loop above has already found every one
            // of these ids.
            findResourceIter(m_commonData.resourceMap, getRaw16(entry), where, 0);
            const uint8_t flag = static_cast<uint8_t>(entry[2]);
            // An unchanged flag saves the database write. Otherwise memory and database are both
            // updated, so the -16 test of later requests sees the new value.
            if (where->second.bsiEnabled == flag) continue;
            where->second.bsiEnabled = flag;
            m_database.UpdateBSIExposedResources(getRaw16(entry), flag);
        }
    }
    const int requester = static_cast<int>(getBe32(message + kExpRequester));
    // The requester must be a real socket number, since the gateway needs it for its later answer
    // to the client.
    if (id == 26 && message[kExpListsWanted] != 0 && requester > 0) {
        // The gateway asks for the external resources: the whole list, then
        // the removed and the changed ones; it answers 25/27 itself.
        const std::set<int> self{client.socket};
        // Counts the messages over all three lists; the time 0 passed with each of them sets no
        // starting point for changes.
        int sent = 0;
        for (uint8_t kind : {19, 21, 20})
            sent += SendBSISetUpdateRemoveResourceListMsg(self, kind, 0, kGatewayListKind, "", 0, false,
                                                          static_cast<uint32_t>(requester));
        // Once a list has gone out, the client's answer has to wait for the gateway. If nothing
        // could be sent, the code goes on and relays the answer now.
        if (sent > 0) return 0;
    }
    if (id == 26) FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, 27, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kClients, message, length);
    return 0;
}

// Final answer of a gateway after it took the external resource lists. It is relayed as 25/27 to
// the client whose socket number went out with those lists.
int COMCMsgProcess::HandleBSIUpdateGuExtResAck(ClientData&, char* message, unsigned short length)
{
    // The requester field ends at byte 22, and this handler checks the length itself before
    // reading it.
    if (length < kExpRequester + 4) throw Cerror(0, "Error BSI Update Ext Res Ack length", kSourceName, __LINE__);
    const int requester = static_cast<int>(getBe32(message + kExpRequester));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_BSI, 27, MSG_PEER_ACP);
    if (requester > 0) relayToClient(requester, kClients, message, length);
    return 0;
}

// Adds, modifies or removes one system by message id: 8, 9 or otherwise removal. The reply is the
// request with the result written into it.
int COMCMsgProcess::HandleBSIAddModifyRemSystem(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateAddModifyRemBSISystemMsg(message, length) (the check of its row).
    char buffer[MAX_MSG_LEN] = {};
    // The structure is laid over a zeroed full-size copy, so fields past the end of a short
    // message read as zero.
    std::memcpy(buffer, message, length);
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
        // A database exception becomes the result -2, so the code can still go on to answer the
        // client.
        result = -2;
    }
    putBe16(buffer + kSystemResult, static_cast<uint16_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_BSI, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result == 0) {
        static const char* const kWords[] = {"was added to the system by user", "was modified by user",
                                             "was removed from the system by user"};
        const std::string name(msg.bsiName, strnlen(msg.bsiName, sizeof(msg.bsiName)));
        // Alarm number and wording follow the same index: id 8 gives 137 and the first text, 9
        // gives 138, 10 gives 139.
        m_pTargetConfigDetector->fillWEXLAlarm(137 + (id - 8), 0, 0, 2, 5, "BSI system <%s> %s %s", name.c_str(),
                                               kWords[id - 8], client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
        sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);
    }
    return result;
}

// Starts a thread that sends one routing update to clients and gateways after ten seconds, so that
// a burst of exposure changes causes a single update.
void COMCMsgProcess::notifyOnSetResourceExposed(int socket)
{
    CStdMutexLock guard(m_exposedLock);
    // One pending notice at most: a request meanwhile rides on it.
    if (m_exposedPending) return;
    // With nothing pending, the earlier thread has given up the lock for good, so waiting for it
    // here cannot deadlock. The join is needed because assigning to a std::thread that is still
    // joinable ends the program.
    if (m_exposedThread.joinable()) m_exposedThread.join();
    m_exposedPending = true;
    m_exposedThread = std::thread([this, socket] {
        // The new thread gets no further than this until the starting method returns and releases
        // the lock.
        CStdMutexLock lock(m_exposedLock);
        // The wait gives up the lock for its duration and returns the value of the predicate: true
        // means a stop was asked for, false means the ten seconds have passed.
        const bool stopped =
            m_exposedWake.wait_for(lock.unique(), std::chrono::seconds(10), [this]() REQUIRES(m_exposedLock) { return m_exposedStop; });
        // Reset before the updates are sent, so a change that arrives during the sending starts a
        // new notice and is not lost.
        m_exposedPending = false;
        if (stopped) return;
        // Sending happens without the lock, so a request that finds no notice pending can enter,
        // though it then waits in the join.
        lock.unlock();
        sendUpdateRoutingMessage(MSG_PEER_ACP, -1);
        sendUpdateRoutingMessage(MSG_PEER_DA_OR_GU, -1);
        (void)socket;
    });
}

// Ends the delayed notice early and waits for its thread. The stop flag stays set, so a notice
// started afterwards would end without sending.
void COMCMsgProcess::stopExposedNotifier()
{
    {
        CStdMutexLock guard(m_exposedLock);
        // Changed under the lock, so the thread cannot test the flag and then fall asleep past the
        // wake-up.
        m_exposedStop = true;
    }
    m_exposedWake.notify_all();
    // Joined after the lock is released, because the thread needs that lock to return from its
    // wait.
    if (m_exposedThread.joinable()) m_exposedThread.join();
}

// The resource messages carry their u16 result just after their last URI, as
// the system messages carry theirs just after the system name.
constexpr size_t kAddRemResourceResult = offsetof(AddRemBSIResourceMsg, reserved2);
constexpr size_t kModifyResourceResult = offsetof(ModifyBSIResourceMsg, reserved2);
static_assert(kAddRemResourceResult == 1039 && kModifyResourceResult == 2064, "resource message results");

// Adds a single external resource for id 11 and removes one otherwise, with the same steps as for
// systems: database, reply, then alarm and routing update.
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
        // As with the systems, -2 stands for a database exception and goes to the client as an
        // ordinary result.
        result = -2;
    }
    putBe16(buffer + kAddRemResourceResult, static_cast<uint16_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_BSI, id, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    // A failed change is told to the requesting client alone; other peers hear only of changes
    // that took place.
    if (result == 0) {
        const std::string uri(msg.uri, strnlen(msg.uri, sizeof(msg.uri)));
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

// Changes one external resource. The message has room for the current and the new URI, which puts
// its result at 2064 and not at 1039.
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
    putBe16(buffer + kModifyResourceResult, static_cast<uint16_t>(result));
    FillMsgHeader(msg.header, MSG_GROUP_BSI, 12, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);
    if (result == 0) {
        // Both URIs are taken with a bounded length, so a field filled to its end is still read
        // correctly for the alarm.
        const std::string from(msg.currentUri, strnlen(msg.currentUri, sizeof(msg.currentUri)));
        const std::string to(msg.newUri, strnlen(msg.newUri, sizeof(msg.newUri)));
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
static_assert(kSysListRecords + MAX_BSI_SYSTEMS_PER_MSG * sizeof(BSISystemData) == kSysListLen, "system list size");

// External resource lists (25/19-21).
constexpr size_t kExtListHead = 188;
constexpr size_t kExtListTime = 14;
constexpr size_t kExtListKind = 18;
constexpr size_t kExtListUser = 19;
// One byte that marks the last message of a list; the requester's socket number follows directly
// at byte 80.
constexpr size_t kExtListLast = 79;
constexpr size_t kExtListCount = 184;
constexpr size_t kExtListLength = 186;
constexpr size_t kExtListMaxList = 4700;
// Upper limit for one list over all its messages, not for a single message.
constexpr int kExtListMaxRecords = 255;

// Removed BSI resources (3/36).
constexpr size_t kRemovedBsiLen = 4730;
constexpr size_t kRemovedBsiUser = 12;
constexpr size_t kRemovedBsiCount = 128;
constexpr size_t kRemovedBsiIds = 130;
static_assert(kRemovedBsiIds + 2 * SqlFunctiond::kMaxBsiRemovedResourceIds == kRemovedBsiLen, "removed list size");

void putUser16(char* at, const char* userName)
{
    // Copies at most 15 characters and no NUL, so it relies on a zeroed 16-byte field. A null name
    // leaves the field empty.
    if (userName != nullptr) std::memcpy(at, userName, strnlen(userName, 15));
}

}  // namespace

// Adds a list of resources to a system, or for id 15 replaces the old list. Each record gets its
// own result, and the client receives the list back with these filled in.
int COMCMsgProcess::HandleBSIAddReplaceResourceList(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateBSIAddResourceListMsg(message, length) (the check of its row).
    const uint8_t id = static_cast<uint8_t>(message[1]);
    const uint16_t count = getBe16(message + kResListCount);
    // The list is read only within the bytes received.
    const size_t listLen = std::min<size_t>(getBe16(message + kResListLength), length - kResListRecords);
    // Stops a count that the received bytes could not possibly hold before a vector of that size
    // is created.
    if (static_cast<size_t>(count) * kResListMinElement > listLen)
        throw Cerror(0, "Error BSI Resource List records past the message", kSourceName, __LINE__);
    std::vector<BSIResourceData> records(count);
    const short decoded =
        DeserializeInfoRoutine(message + kResListRecords, static_cast<uint16_t>(listLen),
                               reinterpret_cast<char*>(records.data()), count, sizeof(BSIResourceData),
                               deserializeBSIResourceDataFunc);
    // Here all announced records must decode, so a damaged list is refused before anything is
    // deleted or added.
    if (decoded != static_cast<short>(count))
        throw Cerror(0, "Error BSI Resource List records", kSourceName, __LINE__);
    // Kept big-endian, the form in which it is handed to the database calls below.
    const uint16_t systemBe = getRaw16(message + kResListSystem);
    const bool alarms = getBe16(message + kResListAlarmOff) == 0;

    bool cleared = true;
    if (id == 15) {
        try {
            // Replacing starts with the removal of all old resources; anything but 0 counts as a
            // failure and blocks the inserts.
            cleared = m_database.DeleteAllBSIResourcesFromDB(systemBe) == 0;
        } catch (const Cerror& e) {
            HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
            cleared = false;
        }
    }
    for (BSIResourceData& rec : records) {
        // This value stays in each record when the old list could not be removed, so the client
        // sees every entry as failed.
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
        const uint16_t resultBe = htons(static_cast<uint16_t>(result));
        // The result is stored in network order inside the record, ready for the serializer below.
        std::memcpy(&rec.result, &resultBe, sizeof(resultBe));
        if (result == 0 && alarms) {
            const std::string uri = shownUri(rec.uri, sizeof(rec.uri), 140);
            m_pTargetConfigDetector->fillWEXLAlarm(140, 0, 0, 2, 5, "BSI Resource <%s> was added by user %s",
                                                   uri.c_str(), client.getUserName().c_str());
            sendAllAlarmMsgs(-1);
        }
    }
    sendUpdateRoutingMessage(MSG_PEER_ACP, client.socket);

    char reply[MAX_MSG_LEN] = {};
    // The reply takes over the first 120 bytes of the request; count, length and header are then
    // written anew.
    std::memcpy(reply, message, kResListRecords);
    uint16_t used = 0;
    const short packed = SerializeInfoRoutine(reply + kResListRecords, static_cast<uint16_t>(kResListMaxList),
                                              reinterpret_cast<char*>(records.data()), count,
                                              sizeof(BSIResourceData), serializeBSIResourceDataFunc, &used);
    putBe16(reply + kResListCount, static_cast<uint16_t>(std::max<short>(packed, 0)));
    putBe16(reply + kResListLength, used);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_BSI, id, MSG_PEER_ACP);
    sendMessage(client.socket, reply, length, false);
    return 0;
}

// Reads the systems page by page and sends each page to all the given sockets. Ids 16 to 18 select
// which list the database returns.
int COMCMsgProcess::SendBSISetUpdateRemoveSystemListMsg(const std::set<int>& sockets, uint8_t msgId, uint32_t since,
                                                        uint8_t destKind, const char* userName, uint16_t userId,
                                                        bool perUser)
{
    int sent = 0;
    unsigned int offset = 0;
    for (;;) {
        char out[kSysListLen] = {};
        auto* records = reinterpret_cast<BSISystemData*>(out + kSysListRecords);
        // The rows are written straight into the message behind its head, so the message needs no
        // separate packing.
        const int n = std::min<int>(
            m_database.GetBSISystems(records, since, msgId, userId, perUser ? 1 : 0, offset),
            static_cast<int>(MAX_BSI_SYSTEMS_PER_MSG));
        // An empty change or removal list is not sent; an empty full list is.
        if (n <= 0 && (msgId != 16 || sent > 0)) break;
        // Kind 2 is written as destination 0 in the header, while byte 18 keeps the kind itself.
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, msgId, destKind == 2 ? 0 : destKind);
        std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
        putBe32(out + kSysListTime, static_cast<uint32_t>(time(nullptr)));
        out[kSysListKind] = static_cast<char>(destKind);
        putUser16(out + kSysListUser, userName);
        out[kSysListCount] = static_cast<char>(std::max(n, 0));
        // Cuts off the unused record slots at the end: a full page has 4472 bytes, an empty one
        // just the head of 336.
        const size_t len = kSysListLen - (MAX_BSI_SYSTEMS_PER_MSG - std::max(n, 0)) * sizeof(BSISystemData);
        for (int socket : sockets) sendMessage(socket, out, static_cast<uint16_t>(len), false);
        ++sent;
        // A page that is not full is the last one. After a page that is exactly full another is
        // read, and if that is empty the test above ends the loop without sending it.
        if (n < static_cast<int>(MAX_BSI_SYSTEMS_PER_MSG)) break;
        offset += static_cast<unsigned int>(n);
    }
    // Counts pages, not sends: two pages to three sockets give 2.
    return sent;
}

// Reads all matching external resources first, then packs them into as many messages as needed. It
// returns the number of messages, which tells the caller whether anything went out.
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
            // Fewer rows than counted may come back, and a negative return becomes an empty list.
            records.resize(static_cast<size_t>(std::max(got, 0)));
        }
    } catch (const Cerror& e) {
        HandleCriticalCerror(&m_database, kSourceName, __LINE__, e);
        return 0;
    }
    // Change and removal lists without content are not sent. An empty full list is, since it tells
    // the receiver that there are no resources.
    if (records.empty() && msgId != 19) return 0;
    int sent = 0;
    size_t next = 0;
    uint8_t id = msgId;
    do {
        char out[kExtListHead + kExtListMaxList] = {};
        FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_BSI, id, destKind == 2 ? 0 : destKind);
        std::memcpy(out + 8, &m_commonData.confServerData.serverValue, 4);
        putBe32(out + kExtListTime, static_cast<uint32_t>(time(nullptr)));
        out[kExtListKind] = static_cast<char>(destKind);
        putUser16(out + kExtListUser, userName);
        // Lets a gateway name the waiting client in its later acknowledgement.
        putBe32(out + kExtListLast + 1, requester);
        uint16_t used = 0;
        short packed = 0;
        // Skipped for an empty full list, which then goes out with count 0, length 0 and the last
        // flag set.
        if (next < records.size()) {
            packed = SerializeInfoRoutine(out + kExtListHead, static_cast<uint16_t>(kExtListMaxList),
                                          reinterpret_cast<char*>(records.data() + next),
                                          static_cast<uint16_t>(records.size() - next),
                                          sizeof(BSIExternalResourceData), serializeBSIExternalResourceDataFunc, &used);
            if (packed <= 0) break;  // a record that fits no message
        }
        next += static_cast<size_t>(packed);
        // Known only after packing, because the number of records that fit depends on their packed
        // size.
        out[kExtListLast] = next >= records.size() ? 1 : 0;
        putBe16(out + kExtListCount, static_cast<uint16_t>(packed));
        putBe16(out + kExtListLength, used);
        for (int socket : sockets) sendMessage(socket, out, static_cast<uint16_t>(kExtListHead + used), false);
        ++sent;
        // Only the first message of a full list has id 19; the following ones go out as 20, so
        // that they do not appear as new full lists.
        if (id == 19) id = 20;
    } while (next < records.size());
    return sent;
}

// Sends the ids of removed BSI resources as 3/36 messages to one socket, page by page, each page
// starting after the last id of the one before.
void COMCMsgProcess::SendRemoveBSIResourceMsg(int socket, const char* userName, uint32_t since, unsigned char dest)
{
    constexpr int kCapacity = SqlFunctiond::kMaxBsiRemovedResourceIds;
    std::vector<uint16_t> ids(kCapacity, 0);
    // Doubles as the marker for the first page: while it is 0, an empty result is still sent.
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
        putUser16(out + kRemovedBsiUser, userName);
        putBe16(out + kRemovedBsiCount, static_cast<uint16_t>(n));
        // The ids are copied without conversion, so they leave in the byte order in which the
        // database call delivered them.
        std::memcpy(out + kRemovedBsiIds, ids.data(), 2 * static_cast<size_t>(n));
        // Drops the unused id slots. The capacity is (4730 - 130) / 2 = 2300, so ten ids give 4730
        // - 2290 * 2 = 150 bytes and none gives 130.
        sendMessage(socket, out, static_cast<uint16_t>(kRemovedBsiLen - (kCapacity - n) * 2), false);
        if (n < kCapacity) return;
        // The ids are big-endian and the query expects a host number, hence the conversion. Paging
        // this way depends on the ids coming back in ascending order.
        after = ntohs(ids[static_cast<size_t>(n) - 1]);
    }
}
