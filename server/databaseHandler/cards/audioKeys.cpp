// Audio encryption keys (group 14): loading a key and fanning it out to the
// gateways, their acknowledgements, key requests and the push of the active
// key to a peer that connects without it. Key bytes never reach a log line.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "msgRelease.h"
#include "msgReleaseList.h"
#include "log.h"
#include "msgKeys.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// The key-load message 14/16 as a gateway receives it.
constexpr size_t kKeyLoadLen = 69;
// The key record starts right after the 8 bytes of message header, and the code writes and reads
// it as a whole CurrentRpdflKey. A change to that struct's layout therefore changes what the
// gateways receive.
constexpr size_t kKeyRecordAt = offsetof(WEXLGuEncKeyLoadMsg, reserved1);  // the key record (CurrentRpdflKey)
constexpr size_t kUseEncryptionAt = 54;
constexpr size_t kResultAt = 56;
constexpr uint8_t kKeyLoadId = 16;
constexpr size_t kKeyIdAt = offsetof(WEXLGuEncKeyLoadMsg, audioKeyId);
static_assert(kKeyRecordAt == 8, "wire offset");
static_assert(kKeyIdAt == 40, "wire offset");

}  // namespace

// Pushes the active key to one peer unless it already holds it. The id from the database is
// converted with ntohs before the comparison, so peerKeyId must be in host order. When the key
// cannot be read, or the ids match, nothing is sent; the local key copy is wiped on every way out.
void COMCMsgProcess::CheckAndSendAudioKey(int peerKeyId, int socket)
{
    TRACE_LOG(55, "COMCMsgProcess::CheckAndSendAudioKey - audioKeyId=%d, socket=%d", peerKeyId, socket);
    char out[kKeyLoadLen] = {};
    CurrentRpdflKey key{};
    char useEncryption = 0;
    if (m_database.getAudioKey(key, useEncryption) != 0) {
        OPENSSL_cleanse(&key, sizeof(key));
        return;
    }
    const int activeId = ntohs(key.keyId);
    if (activeId == peerKeyId) {
        OPENSSL_cleanse(&key, sizeof(key));
        return;
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(out), MSG_GROUP_GU_LOAD_RELEASE, kKeyLoadId, MSG_PEER_DA_OR_GU);
    wire::Writer frame(out, sizeof(out));
    frame.bytes(kKeyRecordAt, &key, sizeof(key));
    frame.u8(kUseEncryptionAt, static_cast<uint8_t>(useEncryption));
    frame.u8(kResultAt, 0);  // the socket at 61 and the count at 65 stay 0
    TRACE_LOG(55, "COMCMsgProcess::CheckAndSendAudioKey sending audioKeyId: %d to socket %d", activeId, socket);
    sendMessage(socket, out, sizeof(out), false);
    // By now the key sits in two buffers, the record read from the database and the frame built
    // from it, so both are wiped.
    OPENSSL_cleanse(&key, sizeof(key));
    OPENSSL_cleanse(out, sizeof(out));
}

namespace {

constexpr size_t kClientSocketAt = 61;
constexpr size_t kCountAt = 65;
constexpr size_t kEntriesAt = offsetof(WEXLGuEncKeyLoadMsg, GuId);
constexpr size_t kEntrySize = 3;
constexpr uint32_t kMaxGateways = 1500;
constexpr uint8_t kLoadAnswerId = 17;
constexpr uint8_t kKeyRequestId = 19;
constexpr size_t kKeyRequestLen = 60;
constexpr size_t kKeyRequestResultAt = 55;
constexpr uint8_t kNotReached = 247;  // -9: unknown or not connected
constexpr uint8_t kNoAudioKey = 0x9E;  // -98
constexpr int kNewKeyAlarm = 56;
// A full answer is 69 + 3 * 1500 = 4569 bytes, so raising kMaxGateways or the entry size has to
// stay within MAX_MSG_LEN.
static_assert(kEntriesAt + kEntrySize * kMaxGateways <= MAX_MSG_LEN, "answer fits a message");
static_assert(kEntriesAt == 69, "wire offset");
// The key id is read straight from the frame at byte 40, without unpacking the record. That works
// only while keyId lies 32 bytes into the record that starts at 8.
static_assert(kKeyIdAt == kKeyRecordAt + offsetof(CurrentRpdflKey, keyId), "wire offset");

}  // namespace

int COMCMsgProcess::HandleLoadEncryptionKeyLast(ClientData& client, char* message, unsigned short length)
{
    // The connection's recorded kind tells a gateway's acknowledgement from
    // an administrator's load.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    // The card test comes first: a connection recorded both as a card and as an administrator is
    // handled as a gateway's acknowledgement.
    if ((kinds & accesstable::Card) != 0) return HandleLoadEncryptionKeyAck(client.socket, message, length);
    if ((kinds & accesstable::Administrators) != 0) return HandleLoadEncryptionKey(client, message, length);
    throw Cerror(0, "Error : Unknown WEXL Message Source", "../server/databaseHandler/omcmsgprocessaudiokey",
                 __LINE__);
}

// Stores the key, tells the administrator which gateways will get it, then turns the request
// buffer itself into the 14/16 message for those gateways. The steps share that buffer, so their
// order matters: the gateway list is read before the count is cleared, and the key id before the
// key is wiped.
int COMCMsgProcess::HandleLoadEncryptionKey(ClientData client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleLoadEncryptionKey 3");
    ValidateLoadEncryptionKey(message, length);
    wire::Writer frame(message, length);
    CurrentRpdflKey key;
    frame.copy(kKeyRecordAt, &key, sizeof(key));
    const int result = m_database.setAudioKey(key, static_cast<unsigned short>(client.connectedUser.getUserID()),
                                              static_cast<char>(frame.u8(kUseEncryptionAt)));
    // The record goes back into the frame after the store, so any change setAudioKey made to it
    // reaches the gateways too.
    frame.bytes(kKeyRecordAt, &key, sizeof(key));
    OPENSSL_cleanse(&key, sizeof(key));
    // A key that could not be stored goes to no gateway; the administrator gets the database
    // result and the handling ends here.
    if (result != 0) {
        answerKeyLoad(client.socket, message, length, static_cast<int8_t>(result));
        return 0;
    }
    frame.u8(kResultAt, 0);

    std::vector<char> answer(kEntriesAt + kEntrySize * kMaxGateways, 0);
    wire::Writer answerOut(answer.data(), answer.size());
    std::set<int> gateways;
    // Must run while the frame still holds the request's count at 65 and its entries, since the
    // count is set to 0 below. The buffer has room for 1500 entries but only the used part is
    // sent: two gateways make 69 + 3 * 2 = 75 bytes.
    const int entries = FillEncKeyLoadMsgSocketSet(frame, answerOut, gateways);
    sendMessage(client.socket, answer.data(), static_cast<uint16_t>(kEntriesAt + kEntrySize * entries), true);

    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_GU_LOAD_RELEASE, kKeyLoadId, MSG_PEER_DA_OR_GU);
    frame.u32(kCountAt, 0);
    // The administrator's socket travels with the order. HandleLoadEncryptionKeyAck reads the same
    // field from the gateway's acknowledgement to find the client to relay it to.
    frame.u32(kClientSocketAt, static_cast<uint32_t>(client.socket));
    // Only the first 69 bytes go out, so the administrator's list of gateway ids that may follow
    // them is not passed on.
    send2AllSockSet(gateways, message, kKeyLoadLen);

    // The id is part of the key record that the next step wipes, so it has to be taken out first.
    const uint16_t keyId = frame.raw16(kKeyIdAt);  // wire order, as the remembered id
    OPENSSL_cleanse(message + kKeyRecordAt, sizeof(CurrentRpdflKey));
    TRACE_LOG(56, "HandleLoadEncryptionKey new key:%d", ntohs(keyId));
    if (keyId != m_commonData.confServerData.audioKeyId) {
        targetConfigDetector().fillWEXLAlarm(kNewKeyAlarm, 0, 0, 2, 5,
                                             "New Audio Encryption Key version <%d> was installed by user %s",
                                             ntohs(keyId), client.getUserName().c_str());
        sendAllAlarmMsgs(-1);
    }
    // Only a key loaded with encryption in use becomes the remembered one. This follows the alarm
    // test, which needs the former id to tell a new key from a repeated load.
    if (frame.u8(kUseEncryptionAt) != 0) m_commonData.confServerData.audioKeyId = keyId;
    return 0;
}

// Sends the load request back with a result in it. A message that ends before the result byte at
// 56, so one under 57 bytes, cannot carry a result: nothing is sent and false is returned.
bool COMCMsgProcess::answerKeyLoad(int socket, char* message, unsigned short length, int8_t result)
{
    if (length <= kResultAt) return false;
    // The key text never goes back; its id, length and expiry do.
    wire::Writer frame(message, length);
    frame.fill(kKeyRecordAt + offsetof(CurrentRpdflKey, key), sizeof(CurrentRpdflKey::key));
    frame.u8(kResultAt, static_cast<uint8_t>(result));
    sendMessage(socket, message, length, true);
    return true;
}

// Fills the administrator's answer and collects in `sockets` the gateways that are to get the key.
// A count of 0 means every online gateway, otherwise just the ids listed. An entry with status 0
// has its socket in the set; an entry with 247 does not. Returns the number of entries, from which
// the caller works out the answer's length.
int COMCMsgProcess::FillEncKeyLoadMsgSocketSet(const wire::Reader& request, wire::Writer& answer,
                                              std::set<int>& sockets)
{
    const uint32_t requested = request.u32(kCountAt);  // checked against 1500 and the length
    uint32_t entries = 0;
    // An entry is the id in wire order followed by one status byte. Entry k starts at 69 + 3 * k,
    // so the third one is at byte 75.
    auto append = [&](uint16_t idAsSent, uint8_t status) {
        wire::Writer entry = answer.record(kEntriesAt, kEntrySize, entries);
        entry.raw16(0, idAsSent);
        entry.u8(2, status);
        ++entries;
    };
    ConfirmedAddresses confirmed = confirmedCardAddresses();
    auto mayTake = [&](const CardData& card) { return gatewayAtConfirmedAddress(card, confirmed, "the audio key"); };
    if (requested == 0) {
        // Keying by host order lists the gateways by ascending id. On a little-endian machine the
        // wire form of id 1 reads as 256 and that of id 256 as 1, so sorting the wire values would
        // swap them.
        std::map<uint16_t, const CardData*> byId;  // the card map is keyed in wire order
        for (const auto& card : m_commonData.cardMap) byId[ntohs(card.first)] = &card.second;
        for (const auto& [id, card] : byId) {
            if (entries == kMaxGateways) break;
            // When all gateways are meant, an offline one is simply left out of the answer. In a
            // list of named ids it is reported with 247 instead, because the administrator asked
            // for it.
            if (card->onlineStatus != 1) continue;
            TRACE_LOG(56, "EncKeyLoad gu id= %d", id);
            if (!mayTake(*card)) {
                append(htons(id), kNotReached);
                continue;
            }
            sockets.insert(card->socket);
            append(htons(id), 0);
        }
    } else {
        for (uint32_t k = 0; k < requested && k < kMaxGateways; ++k) {
            const uint16_t idAsSent = request.record(kEntriesAt, kEntrySize, k).raw16(0);
            TRACE_LOG(55, "EncKeyLoad gu id= %d", ntohs(idAsSent));
            auto card = m_commonData.cardMap.find(idAsSent);
            // mayTake comes last because it needs a card that was found, and it is asked only
            // about cards that are online.
            if (card != m_commonData.cardMap.end() && card->second.onlineStatus == 1 && mayTake(card->second)) {
                sockets.insert(card->second.socket);
                TRACE_LOG(56, "EncKeyLoad insert gu  id= %d to socketSet", ntohs(idAsSent));
                append(idAsSent, 0);
            } else {
                append(idAsSent, kNotReached);
            }
        }
    }
    WEXLCHeader header{};
    answer.copy(0, &header, sizeof(header));
    FillMsgHeader(header, request.u8(offsetof(WEXLCHeader, groupID)), kLoadAnswerId, MSG_PEER_ACP);
    answer.bytes(0, &header, sizeof(header));
    // Of the key record only the id is copied. The answer buffer started as zeros, so the key
    // itself does not go back to the administrator.
    answer.raw16(kKeyIdAt, request.raw16(kKeyIdAt));
    answer.u8(kResultAt, 0);
    answer.u32(kCountAt, entries);
    return static_cast<int>(entries);
}

// Records that a gateway has taken the key and passes its acknowledgement on to the administrator
// who loaded it. The gateway id is compared with the card's id unconverted, as both are in wire
// order.
int COMCMsgProcess::HandleLoadEncryptionKeyAck(int socket, char* message, unsigned short length)
{
    ValidateLoadEncryptionKeyAck(message, length);
    WEXLGuEncKeyLoadMsg ack;
    std::memcpy(&ack, message, sizeof(ack));
    OPENSSL_cleanse(ack.reserved1, sizeof(ack.reserved1));  // key bytes, never dumped
    DumpLoadEncryptionKeyAck(ack, "HandleLoadEncryptionKeyAck");
    const wire::Reader in(message, length);
    WEXLGuReleaseLoadDetails entry;
    in.copy(kEntriesAt, &entry, sizeof(entry));
    // A gateway acknowledges for its own card only.
    auto own = m_commonData.cardsBySocket.find(socket);
    if (own == m_commonData.cardsBySocket.end() || own->second->cardId != entry.guId) {
        _log_critical("../server/databaseHandler/omcmsgprocessaudiokey", __LINE__,
                      "key ack from socket %d for card %d that is not its own: not recorded", socket,
                      ntohs(entry.guId));
    } else {
        m_database.UpdateWexlCardVersionsTableWithAudioKey(&entry, 1, ntohs(ack.audioKeyId));
    }
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, MSG_PEER_ACP);
    // The field at 61 is the socket HandleLoadEncryptionKey put into the order. A key pushed by
    // CheckAndSendAudioKey carries 0 there, as no administrator asked for it. The relay is limited
    // to administrator connections.
    relayToClient(static_cast<int>(in.u32(kClientSocketAt)), accesstable::Administrators, message, length);
    return 0;
}

int COMCMsgProcess::HandleGetAudioKeyMsg(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleGetAudioKeyMsg");
    // A login is its own credential; a connection that is only a card must
    // speak from the address an operator confirmed for it.
    if ((accesstable::senderKinds(client, m_commonData) & accesstable::LoggedInClient) == 0 &&
        !cardAtConfirmedAddress(client, "the audio key"))
        return 0;
    // The record starts as the requester's own bytes, so a field that getAudioKey leaves unset
    // goes back as it came.
    CurrentRpdflKey key;
    wire::Reader(message, length).copy(kKeyRecordAt, &key, sizeof(key));
    char useEncryption = 0;
    const int result = m_database.getAudioKey(key, useEncryption);
    // After a failed read the flag goes out as 0 and the result byte as 0x9E, which is 158 - 256 =
    // -98 when read as signed.
    answerKeyQuery(client.socket, message, length, reinterpret_cast<const char*>(&key),
                   static_cast<uint8_t>(result == 0 ? useEncryption : 0),
                   static_cast<int8_t>(result == 0 ? 0 : kNoAudioKey));
    OPENSSL_cleanse(&key, sizeof(key));
    return 0;
}

// Builds the key reply, which is 60 bytes whatever the request's length: a shorter request is
// padded with zeros and a longer one cut. With a null keyRecord the record is zeroed, so the
// requester's bytes there are not echoed. The result sits at byte 55 here, one before its place in
// the load message.
void COMCMsgProcess::answerKeyQuery(int socket, const char* message, unsigned short length, const char* keyRecord,
                                    uint8_t useEncryption, int8_t result)
{
    char reply[kKeyRequestLen] = {};
    std::memcpy(reply, message, std::min<size_t>(length, sizeof(reply)));
    wire::Writer out(reply, sizeof(reply));
    if (keyRecord != nullptr)
        out.bytes(kKeyRecordAt, keyRecord, sizeof(CurrentRpdflKey));
    else
        out.fill(kKeyRecordAt, sizeof(CurrentRpdflKey));
    out.u8(kUseEncryptionAt, useEncryption);
    out.u8(kKeyRequestResultAt, static_cast<uint8_t>(result));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply), MSG_GROUP_GU_LOAD_RELEASE, kKeyRequestId, MSG_PEER_ACP);
    sendMessage(socket, reply, sizeof(reply), true);
    OPENSSL_cleanse(reply, sizeof(reply));
}
