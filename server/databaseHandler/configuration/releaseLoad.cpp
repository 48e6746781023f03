// Release loads on gateways (group 14) and dispatch applications (group 22):
// the orders fanned out to the gateways with a per-gateway acknowledgement to
// the requester, and the gateways' later answers relayed to that requester.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "msgReleaseLoad.h"
#include "omcMsgProcess.h"
#include "releaseStore.h"
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

constexpr const char* kSourceName = "../server/databaseHandler/omcMsgProcessReleaseLoad";
// Who a gateway's answer may be relayed to.
constexpr uint16_t kRequesters = accesstable::LoggedInAcp | accesstable::LoggedInConfigTool;
constexpr int8_t ERROR_UNKNOWN_WEXL_CARD = -45;
// Given both for a gateway that is not online and for one that is online but not at its confirmed
// address, so the code alone does not tell the requester which.
constexpr int8_t ERROR_RESOURCE_DISCONNECTED = -9;
constexpr int8_t ERROR_RELEASE_NOT_FOUND = -81;
constexpr uint8_t kAuxFilesId = 21;
constexpr int kDelayStep = 30;
constexpr int kBatch = 2;
constexpr size_t kFtpReplyLen = 9 + sizeof(FTPSeverParameters);
constexpr size_t kDaReportGuAt = 14;
constexpr size_t kDaReportNameAt = 16;
constexpr size_t kNameLen = 19;  // of a release name read into a 20-byte text
constexpr size_t kReleaseName = offsetof(WEXLGuReleaseLoadAckMsg, releaseName);
constexpr size_t kReleaseNameSize = sizeof(WEXLGuReleaseLoadAckMsg::releaseName);
constexpr size_t kProgressRequester = 29;
// A cancel answer is the 16-byte fixed part of a cancel message and one 3-byte entry: the gateway
// id in bytes 16 and 17, the error in byte 18.
constexpr size_t kCancelAckGu = 16;
constexpr size_t kCancelAckError = 18;
constexpr size_t kFtpReplyParams = 9;
constexpr size_t kCancelEntry = 3;
// refuseLoadOrder reads the name at byte 8 before it looks at which order it holds, and
// runLoadOrder uses the same constant for downloads and activations. That works only while these
// structs agree.
static_assert(offsetof(WEXLGuReleaseDownloadMsg, releaseName) == kReleaseName &&
                  offsetof(WEXLGuReleaseActivateMsg, releaseName) == kReleaseName &&
                  offsetof(WEXLDaReleaseLoadAckMsg, releaseName) == kReleaseName && kReleaseName == 8,
              "wire offset");
// The order's tail has the requester's socket in bytes 69 to 72, the gateway count in 73 to 76 and
// the ids from byte 77, so three ids fill bytes 77 to 82. A struct change that moves these fields
// stops the build instead of shifting the message.
static_assert(offsetof(WEXLGuReleaseDownloadMsg, requesterSocket) == 69 &&
                  offsetof(WEXLGuReleaseDownloadMsg, guCount) == 73 && sizeof(WEXLGuReleaseDownloadMsg) == 77,
              "wire offset");
static_assert(offsetof(WEXLGuReleaseActivateMsg, requesterSocket) == 34 &&
                  offsetof(WEXLGuReleaseActivateMsg, guCount) == 38 && sizeof(WEXLGuReleaseActivateMsg) == 42,
              "wire offset");
static_assert(offsetof(WEXLGuReleaseCancelMsg, requesterSocket) == 8 &&
                  offsetof(WEXLGuReleaseCancelMsg, count) == 12 && sizeof(WEXLGuReleaseCancelMsg) == 16,
              "wire offset");
// Four-byte fields at 33 and 37 are unaligned, so the struct has to stay packed; padding would
// move them and fail this check.
static_assert(offsetof(WEXLGuReleaseLoadAckMsg, result) == 32 &&
                  offsetof(WEXLGuReleaseLoadAckMsg, requesterSocket) == 33 &&
                  offsetof(WEXLGuReleaseLoadAckMsg, count) == 37,
              "wire offset");
static_assert(offsetof(WEXLDaReleaseLoadAckMsg, result) == 32 && offsetof(WEXLDaReleaseLoadAckMsg, count) == 70,
              "wire offset");

// The `count` gateway ids (wire order) that follow an order's fixed part.
std::vector<uint16_t> guIdsOf(const wire::Reader& in, size_t at, uint32_t count)
{
    // The vector's size comes from the message, so the order's validation has to run first. A
    // count of 0 gives an empty vector without touching the buffer. The ids keep network order,
    // the form in which cardMap is keyed.
    std::vector<uint16_t> ids(count);
    if (count != 0) in.copy(at, ids.data(), count * sizeof(uint16_t));
    return ids;
}

WEXLCHeader& headerOf(char* message)
{
    return *reinterpret_cast<WEXLCHeader*>(message);
}

// The acknowledgement's id is the order's id plus one: 5 gives 6, 21 gives 22. Gateway activations
// use the same mapping, so 10 gives 11 and 12 gives 13.
uint8_t downloadAckId(uint8_t requestId)
{
    switch (requestId) {
    case 5: return 6;
    case 7: return 8;
    case 21: return 22;
    case 10: return 11;
    case 12: return 13;
    case 25: return 26;
    case 27: return 28;
    default: return static_cast<uint8_t>(requestId + 1);
    }
}

// Throws in place of a return, and [[noreturn]] lets the routers end without one. The caller
// passes its own __LINE__, so the error points at the router that met the unknown sender and not
// at this helper.
[[noreturn]] void unknownSource(int line)
{
    throw Cerror(0, "Error : Unknown WEXL Message Source", kSourceName, line);
}

}  // namespace

// --- routers: a request from an administrator, an answer from a gateway ---

int COMCMsgProcess::HandleDownloadDeviceVersionLast(ClientData& client, char* message, unsigned short length)
{
    // The kinds are bits, so more than one may be set. The administrator test comes first, which
    // means such a sender's message is taken as an order and not as an answer.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (kinds & accesstable::Administrators) return HandleDownloadDeviceVersion(client.socket, message, length);
    if (kinds & accesstable::Card) return HandleLoadActivateGuVersionAck(message, length);
    unknownSource(__LINE__);
}

// The sender decides between order and answer, the message's group between gateway and dispatch
// application. A group other than MSG_GROUP_GU_LOAD_RELEASE takes the dispatch path.
int COMCMsgProcess::HandleActivateDeviceVersionLast(ClientData& client, char* message, unsigned short length)
{
    const bool gateway = headerOf(message).groupID == MSG_GROUP_GU_LOAD_RELEASE;
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (kinds & accesstable::Administrators)
        return gateway ? HandleActivateDeviceVersion(client.socket, message, length)
                       : HandleActivateDADeviceVersion(client.socket, message, length);
    if (kinds & accesstable::Card)
        return gateway ? HandleLoadActivateGuVersionAck(message, length) : HandleLoadActivateDAVersionAck(message, length);
    unknownSource(__LINE__);
}

int COMCMsgProcess::HandleUpdateGUAUXFilesLast(ClientData& client, char* message, unsigned short length)
{
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (kinds & accesstable::Administrators) return HandleUpdateGUAUXFiles(client.socket, message, length);
    if (kinds & accesstable::Card) return HandleLoadActivateGuVersionAck(message, length);
    unknownSource(__LINE__);
}

int COMCMsgProcess::HandleCancelGUReleaseLoad(ClientData& client, char* message, unsigned short length)
{
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if (kinds & accesstable::Administrators) return HandleOMCCancelGUReleaseLoad(client.socket, message, length);
    if (kinds & accesstable::Card) return HandleOMCCancelGUReleaseLoadAck(message, length);
    // Unlike the three routers above, an unknown sender is dropped here without an exception.
    return 0;
}

// --- orders ---

namespace {

// What sets the three load orders apart: the check and layout of the order,
// the acknowledgement's id and the member that sends the order on; the
// steps are one body (runLoadOrder).
struct LoadOrder {
    const char* name;  // the handler's, for its log line
    void (COMCMsgValidate::*validate)(char*, unsigned short);
    size_t countAt;    // of the gateway count
    size_t fixedSize;  // of the order before its gateway ids
    uint8_t (*ackId)(uint8_t requestId);
    void (COMCMsgProcess::*send)(int, char*, std::set<int>&);
};

uint8_t daAckId(uint8_t requestId) { return requestId == 4 ? 5 : 7; }

const LoadOrder kGuDownload{"HandleDownloadDeviceVersion", &COMCMsgValidate::ValidateGuReleaseDownloadMsg,
                            offsetof(WEXLGuReleaseDownloadMsg, guCount), sizeof(WEXLGuReleaseDownloadMsg),
                            downloadAckId, &COMCMsgProcess::SendGuReleaseDownloadMsg};
const LoadOrder kGuActivate{"HandleActivateDeviceVersion", &COMCMsgValidate::ValidateGuReleaseActivateMsg,
                            offsetof(WEXLGuReleaseActivateMsg, guCount), sizeof(WEXLGuReleaseActivateMsg),
                            downloadAckId, &COMCMsgProcess::SendGuReleaseActivateMsg};
// A dispatch application's activation is a download order to its gateways.
const LoadOrder kDaActivate{"HandleActivateDADeviceVersion", &COMCMsgValidate::ValidateGuReleaseDownloadMsg,
                            offsetof(WEXLGuReleaseDownloadMsg, guCount), sizeof(WEXLGuReleaseDownloadMsg), daAckId,
                            &COMCMsgProcess::SendGuReleaseDownloadMsg};

// Checks the order, answers the requester with the per-gateway
// acknowledgement and, when the release exists, sends the order to the
// gateways that can take it: 0, or the acknowledgement's refusal.
int runLoadOrder(COMCMsgProcess& process, const LoadOrder& order, int socket, char* message, unsigned short length)
{
    (static_cast<COMCMsgValidate&>(process).*order.validate)(message, length);
    // The id is kept before the send step rewrites the header in place. An activation with id 10
    // is acknowledged with 11 from this copy, while SendGuReleaseActivateMsg passes it on to the
    // gateways as 12.
    const uint8_t id = headerOf(message).MsgID;
    const wire::Reader in(message, length);
    const uint32_t count = in.u32(order.countAt);
    const std::vector<uint16_t> ids = guIdsOf(in, order.fixedSize, count);
    const std::string release = in.text(kReleaseName, kReleaseNameSize);
    TRACE_LOG(50, "%s release {%s} gus %u", order.name, release.c_str(), count);
    std::set<int> sockets;
    // One pass over the gateways fills both the acknowledgement and the socket set, so what the
    // requester is told and who is commanded rest on the same decision. It has to come before the
    // send, because the acknowledgement takes its id and addressee from the request header, which
    // the send step fills anew.
    const int rc = process.LoadActivateAckAndFillSockSet(socket, sockets, message, release.c_str(), ids.data(), count,
                                                         order.ackId(id));
    // The requester already has the refusal at this point, so the order ends without reaching a
    // gateway.
    if (rc != 0) return rc;
    (process.*order.send)(socket, message, sockets);
    return 0;
}

}  // namespace

int COMCMsgProcess::HandleDownloadDeviceVersion(int socket, char* message, unsigned short length)
{
    return runLoadOrder(*this, kGuDownload, socket, message, length);
}

int COMCMsgProcess::HandleUpdateGUAUXFiles(int socket, char* message, unsigned short length)
{
    return HandleDownloadDeviceVersion(socket, message, length);
}

int COMCMsgProcess::HandleActivateDeviceVersion(int socket, char* message, unsigned short length)
{
    return runLoadOrder(*this, kGuActivate, socket, message, length);
}

int COMCMsgProcess::HandleActivateDADeviceVersion(int socket, char* message, unsigned short length)
{
    return runLoadOrder(*this, kDaActivate, socket, message, length);
}

// Passes a cancel on to the listed gateways that are online. Unknown and offline ones are skipped
// without a word to the requester, and no acknowledgement is sent from here: the gateways' own
// answers go through HandleOMCCancelGUReleaseLoadAck. Unlike in a load order, a count of 0 selects
// nobody.
int COMCMsgProcess::HandleOMCCancelGUReleaseLoad(int socket, char* message, unsigned short length)
{
    ValidateGuReleaseCancelMsg(message, length);
    wire::Writer out(message, length);
    const uint32_t count = out.u32(offsetof(WEXLGuReleaseCancelMsg, count));
    std::set<int> sockets;
    for (uint32_t i = 0; i < count && i < kMaxReleaseLoadGus; ++i) {
        // Entry i starts at 16 + 3 * i, so the third id is read at byte 22. It stays in network
        // order for the map lookup and is converted just for the log.
        const uint16_t guId = out.record(sizeof(WEXLGuReleaseCancelMsg), kCancelEntry, i).raw16(0);
        TRACE_LOG(50, "CancelGUReleaseLoad gu id= %d", ntohs(guId));
        auto card = m_commonData.cardMap.find(guId);
        if (card != m_commonData.cardMap.end() && card->second.onlineStatus == 1) {
            TRACE_LOG(50, "CancelGUReleaseLoad insert gu  id= %d to socketSet", ntohs(guId));
            sockets.insert(card->second.socket);
        }
    }
    // This overwrites whatever the client sent in the field, so that the answer can name the
    // requester. Just the 16 fixed bytes go out below, without the entries.
    out.u32(offsetof(WEXLGuReleaseCancelMsg, requesterSocket), static_cast<uint32_t>(socket));
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_DA_OR_GU);
    send2AllSockSet(sockets, message, sizeof(WEXLGuReleaseCancelMsg));
    return 0;
}

// Returns 0 when the acknowledgement lists gateways and `sockets` has gained those to command.
// Another value is the refusal code, and `sockets` is then untouched.
int COMCMsgProcess::LoadActivateAckAndFillSockSet(int socket, std::set<int>& sockets, char* message, const char* name,
                                                  const uint16_t* guIds, uint32_t count, uint8_t ackId)
{
    if (headerOf(message).groupID == MSG_GROUP_DA_LOAD_RELEASE)
        return prepareAndSendDAAckMsg(socket, sockets, message, name, guIds, count, ackId);
    return prepareAndSendGUAckMsg(socket, sockets, message, name, guIds, count, ackId);
}

namespace {

// The two acknowledgements differ in their layout (where the count goes,
// how long the fixed part is), in whether an auxiliary-files order skips the
// release check, and in the release folder the entries are checked against.
struct AckLayout {
    size_t fixedSize;
    size_t countAt;
    bool auxFilesUnchecked;  // 14/21 carries files, not a catalogued release
    bool checksFolder;       // the release name is the folder of the hardware check
};

const AckLayout kGuAck{sizeof(WEXLGuReleaseLoadAckMsg), offsetof(WEXLGuReleaseLoadAckMsg, count), true, true};
const AckLayout kDaAck{sizeof(WEXLDaReleaseLoadAckMsg), offsetof(WEXLDaReleaseLoadAckMsg, count), false, false};
// Thanks to this match the code below writes the name and result of either acknowledgement through
// the gateway struct's offsets. The count has no common place, byte 37 in one and byte 70 in the
// other, and goes through the layout.
static_assert(offsetof(WEXLGuReleaseLoadAckMsg, result) == offsetof(WEXLDaReleaseLoadAckMsg, result) &&
                  offsetof(WEXLGuReleaseLoadAckMsg, releaseName) == offsetof(WEXLDaReleaseLoadAckMsg, releaseName),
              "the two acknowledgements share their head");

// The orders that hand the gateways the file-transfer login: the release
// downloads, the auxiliary files and a position release's activation.
bool carriesFileTransferLogin(const WEXLCHeader& order)
{
    // The ids are judged per group: 4 and 6 for dispatch applications; 5, 7 and 21 for gateways. A
    // new order that hands out the login has to be added here, or its gateways would skip the
    // address check in fillGuListforSendingAck.
    if (order.groupID == MSG_GROUP_DA_LOAD_RELEASE) return order.MsgID == 4 || order.MsgID == 6;
    return order.MsgID == 5 || order.MsgID == 7 || order.MsgID == kAuxFilesId;
}

// The bare acknowledgement: the order's refusal, with no gateway list.
void sendLoadRefusal(COMCMsgSender& sender, const AckLayout& layout, int socket, const WEXLCHeader& request,
                     const std::string& name, uint8_t ackId, int8_t code)
{
    char ack[sizeof(WEXLDaReleaseLoadAckMsg)] = {};
    static_assert(sizeof(WEXLDaReleaseLoadAckMsg) >= sizeof(WEXLGuReleaseLoadAckMsg), "the larger head");
    wire::Writer out(ack, sizeof(ack));
    FillMsgHeader(headerOf(ack), request.groupID, ackId, request.msgSrc);
    out.text(offsetof(WEXLGuReleaseLoadAckMsg, releaseName), kReleaseNameSize, name);
    // A negative code keeps its bit pattern in the unsigned byte: -81 is sent as 175.
    out.u8(offsetof(WEXLGuReleaseLoadAckMsg, result), static_cast<uint8_t>(code));
    sender.sendMessage(socket, ack, static_cast<uint16_t>(layout.fixedSize), false);
}

// Answers the requester with the release check's refusal, or with one entry
// per gateway while `sockets` collects the gateways to command.
int sendLoadAck(COMCMsgProcess& process, const AckLayout& layout, int socket, std::set<int>& sockets, char* message,
                const char* name, const uint16_t* guIds, uint32_t count, uint8_t ackId)
{
    const WEXLCHeader& request = headerOf(message);
    if (!(layout.auxFilesUnchecked && request.MsgID == kAuxFilesId)) {
        const int8_t code = static_cast<int8_t>(process.CheckIfReleaseExists(name, request.groupID));
        if (code != 0) {
            sendLoadRefusal(process, layout, socket, request, name, ackId, code);
            return code;
        }
    }
    char ack[MAX_MSG_LEN] = {};
    wire::Writer out(ack, sizeof(ack));
    FillMsgHeader(headerOf(ack), request.groupID, ackId, request.msgSrc);
    out.text(offsetof(WEXLGuReleaseLoadAckMsg, releaseName), kReleaseNameSize, name);
    auto* entries = reinterpret_cast<WEXLGuReleaseLoadDetails*>(ack + layout.fixedSize);
    COMCMsgProcess::ConfirmedAddresses confirmed;
    const bool secret = carriesFileTransferLogin(request);
    if (secret) confirmed = process.confirmedCardAddresses();
    const int n = process.fillGuListforSendingAck(static_cast<int>(count), sockets, entries, guIds,
                                                  layout.checksFolder ? name : "", request.MsgID,
                                                  secret ? &confirmed : nullptr);
    out.u32(layout.countAt, static_cast<uint32_t>(n));
    // Each entry takes 3 bytes, a two-byte id and a one-byte result, so four gateways add 12
    // bytes. The 3 has to match sizeof(WEXLGuReleaseLoadDetails), the step by which the entries
    // were written.
    process.sendMessage(socket, ack, static_cast<uint16_t>(layout.fixedSize + 3 * n), false);
    return 0;
}

}  // namespace

// Turns the caller's code into the acknowledgement that fits the order, without running the order.
// True means a refusal was sent. False means nothing was sent, because the message is too short to
// hold a release name or is not one of the load orders.
bool COMCMsgProcess::refuseLoadOrder(int socket, const char* message, unsigned short length, int8_t code)
{
    // The release name is the last field the acknowledgement takes.
    if (length < kReleaseName + kReleaseNameSize) return false;
    const WEXLCHeader& request = *reinterpret_cast<const WEXLCHeader*>(message);
    const std::string name = wire::Reader(message, length).text(kReleaseName, kReleaseNameSize);
    if (request.groupID == MSG_GROUP_DA_LOAD_RELEASE) {
        if (request.MsgID != 4 && request.MsgID != 6) return false;
        sendLoadRefusal(*this, kDaAck, socket, request, name, daAckId(request.MsgID), code);
        return true;
    }
    // These are the ids that downloadAckId names one by one. Its default case would give a number
    // for others too, so the list is what keeps unrelated messages from being answered as load
    // orders.
    static constexpr uint8_t kGuOrders[] = {5, 7, 10, 12, kAuxFilesId, 25, 27};
    if (request.groupID != MSG_GROUP_GU_LOAD_RELEASE ||
        std::find(std::begin(kGuOrders), std::end(kGuOrders), request.MsgID) == std::end(kGuOrders))
        return false;
    sendLoadRefusal(*this, kGuAck, socket, request, name, downloadAckId(request.MsgID), code);
    return true;
}

int COMCMsgProcess::prepareAndSendGUAckMsg(int socket, std::set<int>& sockets, char* message, const char* name,
                                           const uint16_t* guIds, uint32_t count, uint8_t ackId)
{
    return sendLoadAck(*this, kGuAck, socket, sockets, message, name, guIds, count, ackId);
}

int COMCMsgProcess::prepareAndSendDAAckMsg(int socket, std::set<int>& sockets, char* message, const char* name,
                                           const uint16_t* guIds, uint32_t count, uint8_t ackId)
{
    return sendLoadAck(*this, kDaAck, socket, sockets, message, name, guIds, count, ackId);
}

// Writes the acknowledgement's entries and collects the sockets of the gateways that may take the
// order. A count of 0 stands for the known cards instead of a list. The result is the number of
// entries, at most kMaxReleaseLoadGus, and the caller's buffer has to have room for that many.
int COMCMsgProcess::fillGuListforSendingAck(int count, std::set<int>& sockets, WEXLGuReleaseLoadDetails* entries,
                                            const uint16_t* guIds, const char* dir, uint8_t requestId,
                                            ConfirmedAddresses* confirmed)
{
    // A null `confirmed` means the order carries no login, so the address does not matter.
    // Otherwise a gateway has to be at its confirmed address before it is sent the credentials.
    auto mayTake = [&](const CardData& card) {
        return confirmed == nullptr || gatewayAtConfirmedAddress(card, *confirmed, "the file-transfer login");
    };
    // Ids 5 and 7 alone depend on a release folder. Both folders are looked up once, ahead of the
    // loop, because the choice between them hangs on the hardware type and not on the single
    // gateway: hwType 2 needs mini_ws, other types the release folder itself.
    const bool hwCheck = requestId == 5 || requestId == 7;
    bool miniWsFound = false;
    bool baseFound = false;
    std::string lastTested;
    if (hwCheck) {
        const std::string release = dir == nullptr ? std::string() : std::string(dir);
        miniWsFound = CheckIfGUReleaseDirExists((release + "/mini_ws/").c_str()) == 0;
        lastTested = release + "/";
        baseFound = CheckIfGUReleaseDirExists(lastTested.c_str()) == 0;
    }
    int written = 0;
    if (count == 0) {
        // The map is keyed by id in network order: walk it by the id's value.
        std::vector<std::pair<uint16_t, const CardData*>> cards;
        for (const auto& [cardId, card] : m_commonData.cardMap) cards.emplace_back(ntohs(cardId), &card);
        // On a little-endian machine the ids 1 and 256 are held as 256 and 1, so a walk by key
        // would put 256 first. Sorting the converted ids lists 1 before 256.
        std::sort(cards.begin(), cards.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [hostId, card] : cards) {
            if (written >= static_cast<int>(kMaxReleaseLoadGus)) break;
            if (card->onlineStatus == 1) {
                const bool taken = mayTake(*card);
                if (taken) sockets.insert(card->socket);
                const WEXLGuReleaseLoadDetails entry{htons(hostId), taken ? int8_t{0} : ERROR_RESOURCE_DISCONNECTED};
                std::memcpy(&entries[written], &entry, sizeof(entry));
            }
            ++written;
        }
        return written;
    }
    // Ids past kMaxReleaseLoadGus get neither an entry nor the order. A repeated id gets an entry
    // each time, but the set holds its socket once, so the gateway is commanded once.
    for (int i = 0; i < count && i < static_cast<int>(kMaxReleaseLoadGus); ++i) {
        const uint16_t guId = guIds[i];
        int8_t result = 0;
        auto found = m_commonData.cardMap.find(guId);
        // The first test that fails sets the result, and the order matters: the later tests read
        // the found card, so the lookup has to be settled first. An onlineStatus of 2 is reported
        // like an id missing from the map. The address check runs just for online cards, the
        // folder check for those that passed it.
        if (found == m_commonData.cardMap.end() || found->second.onlineStatus == 2) {
            result = ERROR_UNKNOWN_WEXL_CARD;
        } else if (found->second.onlineStatus != 1 || !mayTake(found->second)) {
            result = ERROR_RESOURCE_DISCONNECTED;
        } else if (hwCheck && !(found->second.hwType == 2 ? miniWsFound : baseFound)) {
            result = ERROR_RELEASE_NOT_FOUND;
            TRACE_LOG(16, "ERROR_RELEASE_NOT_FOUND path=%s HW_Type=%d", lastTested.c_str(), found->second.hwType);
        } else {
            sockets.insert(found->second.socket);
        }
        const WEXLGuReleaseLoadDetails entry{guId, result};
        std::memcpy(&entries[written], &entry, sizeof(entry));
        ++written;
    }
    return written;
}

// Fills in the account, its password and this server's address as seen on `socket`. An upload
// login falls back to the system account when no upload password is set: the user is then "wexl"
// with the system password. After a normal return the caller holds a plain password and has to
// wipe it.
void COMCMsgProcess::FillFTPServerParameters(int socket, FTPSeverParameters& params, FtpAccount account)
{
    std::memset(&params, 0, sizeof(params));
    const bool upload = account == FtpAccount::Upload && m_commonData.uploadUserPassword[0] != '\0';
    const char* password = upload ? m_commonData.uploadUserPassword : m_commonData.systemUserPassword;
    std::strncpy(params.user, upload ? "wexlupload" : "wexl", sizeof(params.user) - 1);
    // One byte less than the field is the most that is copied, so the zeroed last byte ends the
    // text; a longer password is cut.
    std::memcpy(params.password, password, strnlen(password, sizeof(params.password) - 1));
    sockaddr_in local{};
    socklen_t size = sizeof(local);
    // The struct already holds the password, so it is wiped before the throw; the callers' own
    // wiping comes after a normal return. A connection that is not IPv4 ends here too, since
    // serverIp takes an IPv4 address.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) {
        OPENSSL_cleanse(&params, sizeof(params));
        throw Cerror(0, "Error in getting FTP server IP", kSourceName, __LINE__);
    }
    params.serverIp = local.sin_addr.s_addr;
}

// Turns the client's order into the gateways' order in the same buffer, overwriting login, delay,
// count and requester socket. The count becomes 0 because just the 77 fixed bytes are sent,
// without the ids. The socket is the return address that the answer handlers read. The server
// address in the login comes from the requester's connection, not from the gateways'.
void COMCMsgProcess::SendGuReleaseDownloadMsg(int socket, char* message, std::set<int>& sockets)
{
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_DA_OR_GU);
    FTPSeverParameters ftp{};
    FillFTPServerParameters(socket, ftp);
    // The order's check made sure its whole fixed part was received.
    wire::Writer out(message, sizeof(WEXLGuReleaseDownloadMsg));
    out.bytes(offsetof(WEXLGuReleaseDownloadMsg, ftp), &ftp, sizeof(ftp));
    OPENSSL_cleanse(&ftp, sizeof(ftp));
    out.u32(offsetof(WEXLGuReleaseDownloadMsg, delay), 0);
    out.u32(offsetof(WEXLGuReleaseDownloadMsg, guCount), 0);
    out.u32(offsetof(WEXLGuReleaseDownloadMsg, requesterSocket), static_cast<uint32_t>(socket));
    parallelSendAllSockSet(sockets, message, sizeof(WEXLGuReleaseDownloadMsg),
                           message + offsetof(WEXLGuReleaseDownloadMsg, delay), kBatch, kDelayStep);
    // The password does not stay in the received buffer.
    OPENSSL_cleanse(message + offsetof(WEXLGuReleaseDownloadMsg, ftp), sizeof(FTPSeverParameters));
}

// Sends the activation's 42 fixed bytes with the requester's socket and a count of 0. No login is
// put in, so nothing has to be wiped afterwards. Id 10 goes out as 12, so the two look alike to a
// gateway; other ids pass unchanged.
void COMCMsgProcess::SendGuReleaseActivateMsg(int socket, char* message, std::set<int>& sockets)
{
    WEXLCHeader& header = headerOf(message);
    const uint8_t id = header.MsgID == 10 ? 12 : header.MsgID;
    FillMsgHeader(header, header.groupID, id, MSG_PEER_DA_OR_GU);
    // The order's check made sure its whole fixed part was received.
    wire::Writer out(message, sizeof(WEXLGuReleaseActivateMsg));
    out.u32(offsetof(WEXLGuReleaseActivateMsg, requesterSocket), static_cast<uint32_t>(socket));
    out.u32(offsetof(WEXLGuReleaseActivateMsg, guCount), 0);
    send2AllSockSet(sockets, message, sizeof(WEXLGuReleaseActivateMsg));
}

// Decides who gets which login. Administrators are tested first and ask for the upload account; a
// software-only position that is really held and a card at its confirmed address get the download
// account. A software-only login without its position falls through to the card test. Refusals
// return 0 and send no reply.
int COMCMsgProcess::HandleFTPParamsRequest(ClientData& client, char* message, unsigned short length)
{
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    if ((kinds & accesstable::Administrators) != 0)
        return HandleGetOMCFTPParams(client.socket, message, length, FtpAccount::Upload);
    // A software-only login whose position was refused or taken over holds no position.
    if ((kinds & accesstable::SwOnlyPosition) != 0 && holdsSwOnlyPosition(client))
        return HandleGetOMCFTPParams(client.socket, message, length, FtpAccount::Download);
    if ((kinds & accesstable::Card) == 0) {
        logRefusal(client, kSourceName, __LINE__, "file-transfer login asked by %s (socket %d), not a card: refused",
                   dottedAddress(client.clientIp).c_str(), client.socket);
        return 0;
    }
    if (!cardAtConfirmedAddress(client, "the file-transfer login")) return 0;
    return HandleGetOMCFTPParams(client.socket, message, length, FtpAccount::Download);
}

int COMCMsgProcess::HandleGetOMCFTPParams(int socket, char* message, unsigned short length, FtpAccount account)
{
    ValidateGetOMCFTPParams(length);
    char reply[kFtpReplyLen] = {};
    const WEXLCHeader& request = headerOf(message);
    FillMsgHeader(headerOf(reply), request.groupID, request.MsgID, request.msgSrc);
    FTPSeverParameters ftp{};
    // This runs before anything secret is copied into the reply, so if it throws, the reply holds
    // no password. Afterwards `ftp` and `reply` each hold a copy, and each is wiped once it has
    // been used.
    FillFTPServerParameters(socket, ftp, account);
    wire::Writer(reply, sizeof(reply)).bytes(kFtpReplyParams, &ftp, sizeof(ftp));
    OPENSSL_cleanse(&ftp, sizeof(ftp));
    sendMessage(socket, reply, sizeof(reply), false);
    OPENSSL_cleanse(reply, sizeof(reply));
    return 0;
}

// --- gateway answers, relayed to the requester the message names ---

int COMCMsgProcess::HandleLoadActivateGuVersionAck(char* message, unsigned short length)
{
    ValidateLoadActivateGuVersionAck(message, length);
    const wire::Reader in(message, length);
    // The send step wrote the requester's socket into the order, and the answer is expected to
    // name it here; no record of open orders is consulted. Since it is just a number from a
    // message, relayToClient is also given the kinds of client that may receive it.
    const int requester = static_cast<int>(in.u32(offsetof(WEXLGuReleaseLoadAckMsg, requesterSocket)));
    TRACE_LOG(50, "HandleLoadActivateGuVersionAck release {%s} to socket %d",
              in.text(kReleaseName, kReleaseNameSize).c_str(), requester);
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_ACP);
    return relayToClient(requester, kRequesters, message, length);
}

int COMCMsgProcess::HandleLoadActivateDAVersionAck(char* message, unsigned short length)
{
    ValidateLoadActivateDAVersionAck(message, length);
    const int requester =
        static_cast<int>(wire::Reader(message, length).u32(offsetof(WEXLGuReleaseLoadAckMsg, requesterSocket)));
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_ACP);
    return relayToClient(requester, kRequesters, message, length);
}

int COMCMsgProcess::HandleDownloadGUReleaseComlete(char* message, unsigned short length)
{
    ValidateLoadActivateGuVersionAck(message, length);
    const int requester =
        static_cast<int>(wire::Reader(message, length).u32(offsetof(WEXLGuReleaseLoadAckMsg, requesterSocket)));
    WEXLCHeader& header = headerOf(message);
    FillMsgHeader(header, header.groupID, header.MsgID, header.msgSrc);
    return relayToClient(requester, kRequesters, message, length);
}

int COMCMsgProcess::HandleUpdateGUAUXFilesComlete(char* message, unsigned short length)
{
    return HandleDownloadGUReleaseComlete(message, length);
}

int COMCMsgProcess::HandleReportDownloadRelProgress(char* message, unsigned short length)
{
    // The dispatcher has run ValidateReportDownloadRelProgress(length) (the check of its row).
    const int requester = static_cast<int>(wire::Reader(message, length).u32(kProgressRequester));
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_ACP);
    return relayToClient(requester, kRequesters, message, length);
}

int COMCMsgProcess::HandleOMCCancelGUReleaseLoadAck(char* message, unsigned short length)
{
    ValidateGuReleaseCancelMsgACk(message, length);
    const wire::Reader in(message, length);
    TRACE_LOG(50, "HandleOMCCancelGUReleaseLoadAck errType=%d,devId=%d", static_cast<int8_t>(in.u8(kCancelAckError)),
              ntohs(in.raw16(kCancelAckGu)));
    const int requester = static_cast<int>(in.u32(offsetof(WEXLGuReleaseCancelMsg, requesterSocket)));
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_ACP);
    return relayToClient(requester, kRequesters, message, length);
}

namespace {

// The card the connection registered as, by id in network order; 0 when none.
uint16_t ownCardId(CCommonData& common, int socket)
{
    auto it = common.cardsBySocket.find(socket);
    return it == common.cardsBySocket.end() || it->second == nullptr ? 0 : it->second->cardId;
}

}  // namespace

// Stores the activated release, relays the completion and raises alarm 109. Ownership and address
// are checked before the database is touched. A foreign gateway id returns -1 and an unconfirmed
// address 0; past those checks the result is 0 whatever the update or the relay returned.
int COMCMsgProcess::HandleActivateDAReleaseComlete(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateLoadActivateDAVersionAck(message, length) (the check of its row).
    const wire::Reader in(message, length);
    WEXLGuReleaseLoadDetails details{};
    in.copy(sizeof(WEXLDaReleaseLoadAckMsg), &details, sizeof(details));
    const uint16_t guId = details.guId;
    // A dispatch position reports only its own gateway's release.
    if (guId != ownCardId(m_commonData, client.socket)) {
        logRefusal(client, kSourceName, __LINE__,
                   "DA release completion for GU %d from socket %d refused: not its card", ntohs(guId), client.socket);
        return -1;
    }
    // The position's installed release is the card's word, from its confirmed address.
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    char name[kNameLen + 1] = {};
    in.copy(kReleaseName, name, kNameLen);
    m_database.UpdateWexlCardDAVersionsTableWithSWVersion(details, name);
    const int requester = static_cast<int>(in.u32(offsetof(WEXLGuReleaseLoadAckMsg, requesterSocket)));
    FillMsgHeader(headerOf(message), headerOf(message).groupID, headerOf(message).MsgID, MSG_PEER_ACP);
    relayToClient(requester, kRequesters, message, length);

    char guName[20] = "N/A";
    auto card = m_commonData.cardMap.find(guId);
    if (card != m_commonData.cardMap.end()) {
        // The buffer starts as "N/A" and the copy below adds no terminator, so it is cleared
        // first: a card named "AB" would otherwise read "ABA".
        std::memset(guName, 0, sizeof(guName));
        std::memcpy(guName, card->second.cardName, strnlen(card->second.cardName, sizeof(guName) - 1));
    }
    std::string address = dottedAddress(client.clientIp);
    char ip[20] = {};
    address.copy(ip, sizeof(ip) - 1);
    char psap[64] = {};
    char region[64] = {};
    m_database.getRegionPSAP(ntohs(guId), ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
    m_pTargetConfigDetector->fillWEXLAlarm(
        109, guId, 0, 2, 5,
        "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>: New TPW 2600 Version <%s> was downloaded and activated on the "
        "Client PC",
        guName, ntohs(guId), psap, region, name);
    sendAllAlarmMsgs(-1);
    return 0;
}

// Stores the version that a dispatch position reports, then raises alarm 108 if it is not the
// configured active one. The version is stored whether or not it matches, and the database's
// result is what the caller gets in both cases.
int COMCMsgProcess::HandleDaSwReleaseReport(ClientData& client, char* message, unsigned short length)
{
    // The dispatcher has run ValidateDaSwReleaseReportMsg(message, length) (the check of its row).
    const wire::Reader in(message, length);
    const uint16_t guId = in.raw16(kDaReportGuAt);
    if (guId != ownCardId(m_commonData, client.socket)) {
        logRefusal(client, kSourceName, __LINE__, "DA release report for GU %d from socket %d refused: not its card",
                   ntohs(guId), client.socket);
        return -1;
    }
    if (!cardAtConfirmedAddress(client, "changes of stored configuration")) return 0;
    char name[kNameLen + 1] = {};
    in.copy(kDaReportNameAt, name, kNameLen);
    const WEXLGuReleaseLoadDetails details{guId, 0};
    const int result = m_database.UpdateWexlCardDAVersionsTableWithSWVersion(details, name);
    const std::string active = m_commonData.confServerData.activeDaSwVersion;
    // The texts are compared for equality, not ranked as versions, so a newer version raises the
    // alarm just as an older one does.
    if (active != name) {
        char guName[20] = "N/A";
        auto card = m_commonData.cardMap.find(guId);
        if (card != m_commonData.cardMap.end()) {
            std::memset(guName, 0, sizeof(guName));
            std::memcpy(guName, card->second.cardName, strnlen(card->second.cardName, sizeof(guName) - 1));
        }
        char ip[20] = {};
        dottedAddress(client.clientIp).copy(ip, sizeof(ip) - 1);
        char psap[64] = {};
        char region[64] = {};
        m_database.getRegionPSAP(ntohs(guId), ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
        m_pTargetConfigDetector->fillWEXLAlarm(
            108, guId, 0, 1, 5,
            "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>: DA software version <%s> different from DA active "
            "software version <%s>",
            guName, ntohs(guId), psap, region, name, active.c_str());
        sendAllAlarmMsgs(client.socket);
    }
    return result;
}
