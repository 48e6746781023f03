// VOZO configuration versions (group 32): install, list, read back and
// remove versions, and activate one on a set of stations (cards) whose
// acknowledgements go back to the client that asked.
#include <arpa/inet.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "msgVozo.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr size_t kResultAt = offsetof(sVOZOConfEnvelope, result);
constexpr size_t kNameAt = offsetof(sVOZOConfEnvelope, versionName);
constexpr size_t kNameSize = sizeof(sVOZOConfEnvelope::versionName);
constexpr size_t kNewFormLength = sizeof(WEXLOmcVozoConfVersionMsgVer2sub0);
// The secrets of a version (offset in the message, size).
constexpr size_t kConfigAt = offsetof(WEXLOmcVozoConfVersionMsgVer2sub0, config);
constexpr std::pair<size_t, size_t> kDefaultPassword{kConfigAt + offsetof(sVOZOConfigFromCT, defaultPassword),
                                                     sizeof(sVOZOConfigFromCT::defaultPassword)};
constexpr std::pair<size_t, size_t> kQuitPin{kConfigAt + offsetof(sVOZOConfigFromCT, quitBtnPin),
                                             sizeof(sVOZOConfigFromCT::quitBtnPin)};
constexpr uint16_t kFirstNewFormVersion = 7;

// Activation request from a client.
constexpr size_t kReqDataAt = 8;  // 4 bytes copied into the ack and the data messages
constexpr size_t kReqDataLen = 4;
constexpr size_t kReqIdSize = 2;
// The activation request holds four data bytes at 8 to 11, the configuration at 12 to 1063, one
// byte at 1064, a socket number at 1071, the station count at 1175 to 1178 and then the station
// ids, two bytes each. A request for 3 stations is therefore 1179 + 3 * 2 = 1185 bytes long.
constexpr size_t kReqConfigAt = 12;
constexpr size_t kReqNameAt = kReqConfigAt + offsetof(sVOZOConfigFromCT, versionName);
constexpr size_t kReqByteAt = 1064;
constexpr size_t kReqSocketAt = 1071;
constexpr size_t kReqCountAt = 1175;
constexpr size_t kReqFixed = 1179;
static_assert(kReqNameAt == 916 && kReqConfigAt + sizeof(sVOZOConfigFromCT) == kReqByteAt, "wire offset");

// Activation acknowledgement.
constexpr size_t kAckCapacity = 4542;
constexpr size_t kAckNameAt = 12;
constexpr size_t kAckResultAt = 32;
constexpr size_t kAckSocketAt = 34;
constexpr size_t kAckCountAt = 138;
constexpr size_t kAckEntriesAt = 142;
constexpr size_t kAckEntrySize = 4;
constexpr size_t kAckDataAt = 8;
constexpr uint32_t kMaxAckEntries = 1100;
// The length sent grows by 3 bytes a station although an entry takes 4. It still covers the
// entries in use, since 1242 + 3 * n is at least 142 + 4 * n for n up to 1100. With 2 stations
// 1248 bytes go out and the entries end at 150; with 1100 both sums give 4542. A change to one of
// these numbers has to keep that balance, which the two asserts below check.
constexpr size_t kAckBaseLength = 1242;
constexpr size_t kAckEntryWireSize = 3;
static_assert(kAckEntriesAt + kMaxAckEntries * kAckEntrySize == kAckCapacity, "ack capacity");
static_assert(kAckBaseLength + kMaxAckEntries * kAckEntryWireSize == kAckCapacity, "ack capacity");

// The TETRA data message 32/13.
constexpr size_t kTetraMsgLength = 3111;
constexpr size_t kTetraAt = 12;
constexpr size_t kTetraReqByteAt = 2296;
constexpr size_t kTetraSocketAt = 2303;
constexpr size_t kTetraDataAt = 8;
static_assert(kTetraAt + sizeof(sTETRA_RTYPEConfiguration) == kTetraReqByteAt, "wire offset");

// The version list reply.
constexpr size_t kListEntriesAt = 66;
constexpr size_t kListCountAt = 65;
constexpr size_t kListPerMessage = 24;
constexpr size_t kListMsgVersion = 8;
constexpr size_t kListMsgSubVersion = 10;
constexpr size_t kListFirst = 12;
constexpr size_t kListLast = 13;
constexpr size_t kListCapacity = kListEntriesAt + kListPerMessage * sizeof(VOZOConfVersionInfo);
static_assert(kListCapacity == 4530, "wire size");

constexpr int8_t ERROR_RESOURCE_DISCONNECTED = -9;
constexpr int8_t ERROR_UNKNOWN_WEXL_CARD = -45;
constexpr uint8_t kStoreFailed = 0xFE;  // -2: nothing was stored
constexpr uint8_t kReadFailed = 0xFF;

constexpr size_t kTetraDumpLength = 4468;

void reHead(char* message, uint8_t dest)
{
    auto* header = reinterpret_cast<WEXLCHeader*>(message);
    FillMsgHeader(*header, header->groupID, header->MsgID, dest);
}

}  // namespace

// Writes the start of the message as hex, 16 bytes a line, for trace 54. The check of
// printingArray comes first so that the text is not built when that trace is off.
void print_out_vozoConfigTetraUnicodeMsg(const char* message, size_t length)
{
    if (!printingArray[54]) return;
    TRACE_LOG(54, "print_out_vozoConfigTetraUnicodeMsg");
    // Never past what the message holds.
    const size_t dumped = std::min(length, kTetraDumpLength);
    std::string text;
    text.reserve(dumped * 3 + dumped / 16 + 1);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < dumped; ++i) {
        if (i != 0 && i % 16 == 0) text += '\n';
        // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would shift
        // to a negative index into kHex. A byte 0xa7 gives the characters a and 7.
        const auto byte = static_cast<unsigned char>(message[i]);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
        text += ' ';
    }
    TRACE_LOG(54, "\n%s", text.c_str());
    TRACE_LOG(54, "length of string %d", static_cast<int>(dumped));
}

int COMCMsgProcess::HandleInstallVOZOSystemParams(ClientData& client, char* message, unsigned short length)
{
    ValidateVOZOConfVersionMsg(message, length);
    std::vector<char> older;
    char* version = message;
    size_t capacity = length;
    if (client.ACPMsgVer.version < kFirstNewFormVersion) {
        // The older form is the new one without its TETRA body.
        older.assign(kNewFormLength, 0);
        // The copy is limited by both the received length and the older form's length, and the
        // buffer starts as zeros. What the older client did not send, the TETRA part included,
        // therefore reaches the database as zeros.
        std::memcpy(older.data(), message, std::min<size_t>(length, kVozoConfVersionOldLength));
        version = older.data();
        capacity = older.size();
    } else {
        ValidateVOZOConfVersionMsgVer2sub0(message, length);
    }
    // Storing has to come before the cleansing, because both work on the same buffer: wiped first,
    // the version would be stored with an empty password and PIN.
    const int result = m_database.SetVOZOConfigVersion(reinterpret_cast<WEXLOmcVozoConfVersionMsgVer2sub0*>(version));
    // The answer is the request: its password and PIN never go back.
    for (const auto& secret : {kDefaultPassword, kQuitPin})
        if (secret.first + secret.second <= capacity) OPENSSL_cleanse(version + secret.first, secret.second);
    reHead(version, MSG_PEER_SERVER);
    wire::Writer(version, capacity).u8(kResultAt, result == 0 ? 0 : kStoreFailed);
    // The reply has the length of the request, so an older client gets back a message of the form
    // it sent, although the server worked on the longer one. The limit to capacity keeps the send
    // inside the buffer.
    sendMessage(client.socket, version, static_cast<uint16_t>(std::min<size_t>(length, capacity)), true);
    return 0;
}

int COMCMsgProcess::HandleRemoveVOZOSystemParams(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateVOZOConfVersionMsg(message, length) (the check of its row).
    wire::Writer in(message, length);
    const std::string name = in.text(kNameAt, kNameSize);
    const int result = m_database.RemoveVOZOConfigVersion(name.c_str());
    reHead(message, MSG_PEER_SERVER);
    // An unknown name is removed already; a failed removal is not.
    in.u8(kResultAt, result == 0 ? 0 : kStoreFailed);
    sendMessage(client.socket, message, length, true);
    return 0;
}

// Sends the versions in messages of at most 24 entries and marks the first and the last message,
// so the client can tell when the list is complete. For 50 versions it sends 24, 24 and 2 entries;
// an entry takes 186 bytes, so the last message is 4530 - 22 * 186 = 438 bytes long.
int COMCMsgProcess::HandleGetVOZOSystemParamsList(ClientData& client, char* message, unsigned short)
{
    const auto* request = reinterpret_cast<const WEXLCHeader*>(message);
    std::vector<char> reply(kListCapacity, 0);
    wire::Writer out(reply.data(), reply.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(reply.data()), request->groupID, request->MsgID, MSG_PEER_SERVER);
    out.bytes(kListMsgVersion, &m_commonData.msgVersion, sizeof(uint16_t));
    out.bytes(kListMsgSubVersion, &m_commonData.msgSubVersion, sizeof(uint16_t));
    out.u8(kListFirst, 1);

    std::vector<VOZOConfVersionInfo> versions;
    m_database.GetVOZOConfVersionsList(versions);
    // An empty list is still answered: one message of 66 bytes, with both the first and the last
    // mark set and a count of 0, so the client does not wait for more.
    if (versions.empty()) {
        out.u8(kListLast, 1);
        out.u8(kListCountAt, 0);
        sendMessage(client.socket, reply.data(), kListEntriesAt, true);
        return 0;
    }
    size_t inReply = 0;
    for (size_t i = 0; i < versions.size(); ++i) {
        out.record(kListEntriesAt, sizeof(VOZOConfVersionInfo), inReply).bytes(0, &versions[i],
                                                                                 sizeof(VOZOConfVersionInfo));
        ++inReply;
        if (inReply == kListPerMessage) {
            // When the total is a multiple of 24, the last mark has to be set here, since inReply
            // is then 0 after the loop and the closing block sends nothing. With 48 versions, the
            // second message has i + 1 == 48 and carries the mark.
            out.u8(kListLast, i + 1 == versions.size() ? 1 : 0);
            out.u8(kListCountAt, static_cast<uint8_t>(inReply));
            sendMessage(client.socket, reply.data(), static_cast<uint16_t>(kListCapacity), true);
            out.u8(kListFirst, 0);
            out.fill(kListEntriesAt, kListCapacity - kListEntriesAt);
            inReply = 0;
        }
    }
    if (inReply > 0) {
        out.u8(kListLast, 1);
        out.u8(kListCountAt, static_cast<uint8_t>(inReply));
        sendMessage(client.socket, reply.data(),
                    static_cast<uint16_t>(kListCapacity - (kListPerMessage - inReply) * sizeof(VOZOConfVersionInfo)),
                    true);
    }
    return 0;
}

// One request gets three messages: the TETRA Unicode data under id 21, the key data under id 20,
// and last the version itself under the request's own group and id. Each carries its own result,
// so a failed read of one does not stop the others.
int COMCMsgProcess::HandleGetVOZOSystemParamsDetails(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateVOZOConfVersionMsg(message, length) (the check of its row).
    const auto* request = reinterpret_cast<const WEXLCHeader*>(message);
    const std::string name = wire::Reader(message, length).text(kNameAt, kNameSize);
    auto resultByte = [](int result) { return static_cast<uint8_t>(result < 0 ? kReadFailed : 0); };

    WEXLOmcVozo_TetraUNICODE_ConfVersionMsg tetra;
    std::memset(&tetra, 0, sizeof(tetra));
    // string::copy writes no terminator. The structure was cleared just before, so a name shorter
    // than the field ends in a zero; the two later copies of the name rely on the same.
    name.copy(tetra.envelope.versionName, kNameSize);
    const int tetraResult = m_database.fillTetraSoftKeyUnicodeData(tetra);
    FillMsgHeader(tetra.envelope.header, MSG_GROUP_VOZO_SYSTEM_CONFIG, 21, MSG_PEER_ACP);
    tetra.envelope.result = resultByte(tetraResult);
    sendMessage(client.socket, reinterpret_cast<const char*>(&tetra), sizeof(tetra), true);

    WEXLOmcVozo_UNICODE_ConfVersionMsg keys;
    std::memset(&keys, 0, sizeof(keys));
    name.copy(keys.envelope.versionName, kNameSize);
    const int keysResult = m_database.fillVOZOSoftKeyUnicodeData(keys);
    FillMsgHeader(keys.envelope.header, MSG_GROUP_VOZO_SYSTEM_CONFIG, 20, MSG_PEER_ACP);
    keys.envelope.result = resultByte(keysResult);
    sendMessage(client.socket, reinterpret_cast<const char*>(&keys), sizeof(keys), true);

    WEXLOmcVozoConfVersionMsgVer2sub0 version;
    std::memset(&version, 0, sizeof(version));
    name.copy(version.config.versionName, kNameSize);
    const int versionResult = m_database.GetVOZOConfVersion(version.config, version.tetra);
    // The stations' default password and quit-button PIN go to a logged-in
    // administrator only; anyone else reads the version without them.
    if ((accesstable::senderKinds(client, m_commonData) & accesstable::Administrators) == 0) {
        OPENSSL_cleanse(version.config.defaultPassword, sizeof(version.config.defaultPassword));
        OPENSSL_cleanse(version.config.quitBtnPin, sizeof(version.config.quitBtnPin));
    }
    FillMsgHeader(version.envelope.header, request->groupID, request->MsgID, MSG_PEER_ACP);
    version.envelope.result = resultByte(versionResult);
    // The reply is cut to the length of the request, so a client that asks with a shorter message
    // gets a correspondingly shorter answer.
    sendMessage(client.socket, reinterpret_cast<const char*>(&version),
                static_cast<uint16_t>(std::min<size_t>(length, sizeof(version))), true);
    // The structure on the stack may have held the password and PIN, so it is wiped after the
    // send. OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is
    // not read again.
    OPENSSL_cleanse(&version, sizeof(version));
    return 0;
}

// Ids 16 and 17 carry the VOZO soft key structure and the other ids the TETRA one. Each has its
// own check and layout, so the id has to be known before the message is cast. The database call
// works on the message in place, and the same buffer then goes back to the sender with the result.
int COMCMsgProcess::HandleInstallVOZOAndTetraAdditionalLanguages(ClientData& client, char* message,
                                                                 unsigned short length)
{
    const uint8_t id = reinterpret_cast<const WEXLCHeader*>(message)->MsgID;
    int result;
    if (id == 16 || id == 17) {
        ValidateVOZOSoftKeyInAdditionalLangMsg(message, length);
        result = m_database.setVOZOSoftKeyInAdditionalLang(*reinterpret_cast<WEXLOmcVozo_UNICODE_ConfVersionMsg*>(message));
    } else {
        ValidateTetraSoftKeyInAdditionalLangMsg(message, length);
        print_out_vozoConfigTetraUnicodeMsg(message, length);
        result = m_database.setTetraSoftKeyInAdditionalLang(
            *reinterpret_cast<WEXLOmcVozo_TetraUNICODE_ConfVersionMsg*>(message));
    }
    reHead(message, MSG_PEER_SERVER);
    wire::Writer(message, length).u8(kResultAt, static_cast<uint8_t>(result));
    sendMessage(client.socket, message, length, true);
    return 0;
}

// Message 32/4 travels in both directions, so the kind of sender selects the handler. The card
// test comes first and wins when a connection has both kinds. Other senders are logged and get no
// answer.
int COMCMsgProcess::HandleActivateVOZOSystemParamsMsg(ClientData& client, char* message, unsigned short length)
{
    // Who answers and who asks is what the server recorded of the
    // connection: a card acknowledges, a logged-in ACP client asks.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Card) != 0) return HandleActivateVOZOSystemParams(client.socket, message, length);
    if ((kinds & accesstable::LoggedInAcp) != 0)
        return HandleOMCActivateVOZOSystemParams(client.socket, message, length);
    TRACE_LOG(55, "activation 32/4 from socket %d (%s) ignored", client.socket, accesstable::describe(kinds).c_str());
    return 0;
}

// Looks up the named version, acknowledges to the client and then sends the configuration to the
// accepted stations. The acknowledgement step also fills the set of station sockets, so it has to
// run before the sends.
int COMCMsgProcess::HandleOMCActivateVOZOSystemParams(int socket, char* message, unsigned short length)
{
    ValidateOMCActivateVOZOSystemParams(message, length);
    wire::Writer request(message, length);
    request.u8(kReqNameAt + kNameSize - 1, 0);

    std::vector<char> ack = vozoActivateAck(socket, message, length);
    wire::Writer ackOut(ack.data(), ack.size());
    char requestData[kReqDataLen];
    request.copy(kReqDataAt, requestData, sizeof(requestData));
    // The stations receive the client's socket number in the request and in the data messages.
    // HandleActivateVOZOSystemParams later takes a socket number from a station's acknowledgement
    // to find the client it relays to.
    request.u32(kReqSocketAt, static_cast<uint32_t>(socket));

    // The configuration starts as the client's copy, because the version name inside it is what
    // the lookup goes by.
    sVOZOConfigFromCT config;
    request.copy(kReqConfigAt, &config, sizeof(config));
    std::vector<char> tetraMsg(kTetraMsgLength, 0);
    sTETRA_RTYPEConfiguration tetra;
    std::memset(&tetra, 0, sizeof(tetra));
    auto unicodeKeys = std::make_unique<sVOZOConfigFromCT_UnicodeMsg>();
    std::memset(unicodeKeys.get(), 0, sizeof(*unicodeKeys));
    auto unicodeTetra = std::make_unique<sVOZOConfigTETRA_UnicodeFromCTMsgVer2Sub0>();
    std::memset(unicodeTetra.get(), 0, sizeof(*unicodeTetra));
    const uint32_t languagePack = m_database.getLanguagePackID();

    // The three reads run as a chain: after the first failure the others are skipped, and its code
    // is what the client sees in the acknowledgement.
    int result = m_database.GetVOZOConfVersion(config, tetra);
    if (result == 0) result = m_database.fillVOZOTetraUnicodeParams(config, *unicodeTetra);
    if (result == 0) result = m_database.fillVOZOTetraUnicodeLanguageParams(config, *unicodeKeys);
    ackOut.u16(kAckResultAt, static_cast<uint16_t>(static_cast<int16_t>(result)));

    std::set<int> stations;
    if (result != 0) {
        // The error first, then the stations it would have reached.
        sendMessage(socket, ack.data(), kAckEntriesAt, true);
        SendActivateVOZOSystemParamsAckMsg(socket, message, length, ack.data(), stations);
        return 0;
    }
    // Puts the stored configuration over the one in the request, so the stations get what the
    // database holds and not what the client sent. It has to precede the send of the message at
    // the end.
    request.bytes(kReqConfigAt, &config, sizeof(config));

    const uint8_t requestByte = request.u8(kReqByteAt);
    wire::Writer tetraOut(tetraMsg.data(), tetraMsg.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(tetraMsg.data()), MSG_GROUP_VOZO_SYSTEM_CONFIG, 13,
                  MSG_PEER_DA_OR_GU);
    tetraOut.bytes(kTetraDataAt, requestData, sizeof(requestData));
    tetraOut.bytes(kTetraAt, &tetra, sizeof(tetra));
    tetraOut.u8(kTetraReqByteAt, requestByte);
    tetraOut.u32(kTetraSocketAt, static_cast<uint32_t>(socket));

    FillMsgHeader(unicodeKeys->header, MSG_GROUP_VOZO_SYSTEM_CONFIG, 14, MSG_PEER_DA_OR_GU);
    static_assert(sizeof(unicodeKeys->requestData) == kReqDataLen, "request data");
    std::memcpy(unicodeKeys->requestData, requestData, sizeof(requestData));
    unicodeKeys->languagePackId = htonl(languagePack);
    unicodeKeys->requestByte = requestByte;
    unicodeKeys->clientSocket = htonl(static_cast<uint32_t>(socket));

    FillMsgHeader(unicodeTetra->header, MSG_GROUP_VOZO_SYSTEM_CONFIG, 15, MSG_PEER_DA_OR_GU);
    static_assert(sizeof(unicodeTetra->requestData) == kReqDataLen, "request data");
    std::memcpy(unicodeTetra->requestData, requestData, sizeof(requestData));
    unicodeTetra->requestByte = requestByte;
    unicodeTetra->clientSocket = htonl(static_cast<uint32_t>(socket));

    // The client hears which stations were accepted before the data goes out. The set holds
    // sockets, so a station named twice in the request gets each message once.
    SendActivateVOZOSystemParamsAckMsg(socket, message, length, ack.data(), stations);
    parallelSendAllSockSet(stations, reinterpret_cast<char*>(unicodeTetra.get()), sizeof(*unicodeTetra), nullptr, 1, 1);
    parallelSendAllSockSet(stations, reinterpret_cast<char*>(unicodeKeys.get()), sizeof(*unicodeKeys), nullptr, 1, 1);
    parallelSendAllSockSet(stations, tetraMsg.data(), kTetraMsgLength, nullptr, 1, 1);
    reHead(message, MSG_PEER_DA_OR_GU);
    // The request itself goes out after the data messages 15, 14 and 13. It is cut at 1179 bytes,
    // so the stations get the configuration without the list of stations.
    parallelSendAllSockSet(stations, message, kReqFixed, nullptr, 1, 1);
    return 0;
}

std::vector<char> COMCMsgProcess::vozoActivateAck(int socket, const char* message, unsigned short length)
{
    const wire::Reader request(message, length);
    std::vector<char> ack(kAckCapacity, 0);
    wire::Writer out(ack.data(), ack.size());
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(ack.data()), MSG_GROUP_VOZO_SYSTEM_CONFIG, 5, MSG_PEER_ACP);
    char requestData[kReqDataLen];
    request.copy(kReqDataAt, requestData, sizeof(requestData));
    out.bytes(kAckDataAt, requestData, sizeof(requestData));
    out.text(kAckNameAt, kNameSize, request.text(kReqNameAt, kNameSize));
    out.u32(kAckSocketAt, static_cast<uint32_t>(socket));
    return ack;
}

// Returns false, with nothing sent, when the request is too short to hold the version name,
// because the acknowledgement is built from that field. When it returns true, both messages have
// been handed to sendMessage with the given result.
bool COMCMsgProcess::refuseVozoActivation(int socket, const char* message, unsigned short length, int16_t result)
{
    // As after a failed read: the short acknowledgement, then the full one,
    // which lists no station here. Both take the request's data and name.
    if (length < kReqNameAt + kNameSize) return false;
    std::vector<char> ack = vozoActivateAck(socket, message, length);
    wire::Writer(ack.data(), ack.size()).u16(kAckResultAt, static_cast<uint16_t>(result));
    sendMessage(socket, ack.data(), kAckEntriesAt, true);
    sendMessage(socket, ack.data(), static_cast<uint16_t>(kAckBaseLength), true);
    return true;
}

int COMCMsgProcess::SendActivateVOZOSystemParamsAckMsg(int socket, const char* request, unsigned short length,
                                                       char* ack, std::set<int>& stations)
{
    // No more stations than the acknowledgement holds or the request carries.
    const wire::Reader in(request, length);
    wire::Writer out(ack, kAckCapacity);  // the caller's acknowledgement
    // Counts the whole ids behind the fixed part: a length of 1185 gives 3, and an odd last byte
    // is dropped. The subtraction is unsigned, so length must be at least 1179.
    const uint32_t carried = static_cast<uint32_t>((length - kReqFixed) / kReqIdSize);
    const uint32_t requested = in.u32(kReqCountAt);
    uint32_t entries = 0;
    // The configuration carries the stations' default password and quit-button
    // PIN: a station away from its confirmed address is answered as not connected.
    ConfirmedAddresses confirmed = confirmedCardAddresses();
    auto mayTake = [&](const CardData& card) {
        return gatewayAtConfirmedAddress(card, confirmed, "the station configuration");
    };
    // The id goes back in the byte order it arrived in. The result is widened to 16 bits by hand:
    // -9 becomes f7 ff, -45 becomes d3 ff and 0 becomes 00 00.
    auto append = [&](uint16_t idAsSent, int8_t result) {
        wire::Writer entry = out.record(kAckEntriesAt, kAckEntrySize, entries);
        entry.raw16(0, idAsSent);
        entry.u8(2, static_cast<uint8_t>(result));  // 16-bit, least significant byte first
        entry.u8(3, result < 0 ? 0xFF : 0);
        ++entries;
    };
    // A count of 0 asks for the stations that are online. Offline ones are left out here, while a
    // station named in a request gets an entry even when it is offline.
    if (requested == 0) {
        // Sorting by the host value gives the client ascending ids. On a little-endian machine, a
        // sort of the raw keys would put station 256 (bytes 01 00, read as 1) before station 1
        // (bytes 00 01, read as 256).
        std::map<uint16_t, const CardData*> byId;  // the card map is keyed in wire order
        for (const auto& card : m_commonData.cardMap) byId[ntohs(card.first)] = &card.second;
        for (const auto& [id, card] : byId) {
            if (entries == kMaxAckEntries) break;
            TRACE_LOG(55, "SendActivateVOZOSystemParamsAckMsg GuId= %d", id);
            if (card->onlineStatus != 1) continue;
            if (!mayTake(*card)) {
                append(htons(id), ERROR_RESOURCE_DISCONNECTED);
                continue;
            }
            stations.insert(card->socket);
            TRACE_LOG(56, "SendActivateVOZOSystemParamsAckMsg insert GuId= %d", id);
            append(htons(id), 0);
        }
    } else {
        // The smallest of the three limits counts: a request that claims 10 stations but carries 3
        // gets 3 entries. This keeps the reads inside the message and the entries inside the
        // acknowledgement.
        const uint32_t count = std::min({requested, carried, kMaxAckEntries});
        if (count < requested)
            TRACE_LOG(51, "SendActivateVOZOSystemParamsAckMsg %u stations asked, %u taken", requested, count);
        for (uint32_t k = 0; k < count; ++k) {
            const uint16_t idAsSent = in.raw16(kReqFixed + kReqIdSize * k);
            TRACE_LOG(55, "SendActivateVOZOSystemParamsAckMsg GuId= %d", ntohs(idAsSent));
            auto card = m_commonData.cardMap.find(idAsSent);
            if (card == m_commonData.cardMap.end() || card->second.onlineStatus == 2) {
                append(idAsSent, ERROR_UNKNOWN_WEXL_CARD);
            } else if (card->second.onlineStatus == 1 && mayTake(card->second)) {
                stations.insert(card->second.socket);
                TRACE_LOG(56, "SendActivateVOZOSystemParamsAckMsg insert GuId= %d", ntohs(idAsSent));
                append(idAsSent, 0);
            } else {
                TRACE_LOG(51, "SendActivateVOZOSystemParamsAckMsg disconnected GuId= %d", ntohs(idAsSent));
                append(idAsSent, ERROR_RESOURCE_DISCONNECTED);
            }
        }
    }
    out.u32(kAckCountAt, entries);
    sendMessage(socket, ack, static_cast<uint16_t>(kAckBaseLength + kAckEntryWireSize * entries), true);
    return static_cast<int>(entries);
}

// Records which version a station has acknowledged, then passes the acknowledgement on to the
// client whose socket it carries. The relay also runs when nothing was recorded.
int COMCMsgProcess::HandleActivateVOZOSystemParams(int socket, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleActivateVOZOSystemParams. ");
    ValidateActivateVOZOSystemParamsAck(message, length);
    const wire::Reader in(message, length);
    const std::string name = in.text(kAckNameAt, kNameSize);
    // A station's acknowledgement is read with the same offsets as the one built for clients, with
    // the station's id in the first entry. The id is compared in wire order, as cardId holds it,
    // and converted for the log and the database.
    const uint16_t stationId = in.raw16(kAckEntriesAt);  // wire order
    // A station answers for itself only.
    auto own = m_commonData.cardsBySocket.find(socket);
    if (own == m_commonData.cardsBySocket.end() || own->second->cardId != stationId) {
        _log_critical("../server/databaseHandler/omcmsgprocessvozo", __LINE__,
                      "VOZO activation ack from socket %d for card %d that is not its own: not recorded", socket,
                      ntohs(stationId));
    } else {
        const int versionId = m_database.getVOZOConfIDFromVersionName(name.c_str());
        if (versionId != 0) m_database.insertVOZOConfVersions(ntohs(stationId), versionId);
    }
    reHead(message, MSG_PEER_ACP);
    relayToClient(static_cast<int>(in.u32(kAckSocketAt)), accesstable::Administrators, message, length);
    TRACE_LOG(50, "HandleActivateGUIPDSSystemParams Completed");
    return 0;
}
