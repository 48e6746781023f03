// Orders an administrator gives to many gateway cards at once (reboot,
// system routing, SIP registration) with the cards' answers, and the cards'
// SIP proxy registration reports.
#include <arpa/inet.h>

#include <cstring>
#include <set>
#include <string>

#include "CCommonData.h"
#include "Cerror.h"
#include "SqlFunctiond.h"
#include "accessTable.h"
#include "log.h"
#include "msgNetworkTables.h"
#include "msgSip.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {

// Passed with __LINE__ to the Cerror exceptions thrown below, so that a rejected message can be
// traced to the check that refused it.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessGuOrders";

// Result byte for a card that the order is being sent to. It tells the asker that the card is
// reachable, not that it has obeyed; the card's own result comes later in its ack.
constexpr int8_t kGuSent = 0;
// 247 does not fit a signed byte, so the cast gives -9 (247 - 256), whose byte on the wire is 247
// again.
constexpr int8_t kGuNotOnline = static_cast<int8_t>(247);
// Bytes of one list entry: a card id of two bytes in network order, then one result byte. Entries
// are packed, so entry i starts at entriesAt + 3 * i; the third card of a reboot order is at 17 +
// 3 * 2 = 23.
constexpr size_t kGuEntrySize = 3;

// A list order: where the asker's socket, the count and the entries are, and
// how long the order sent to a card is.
struct GuOrderLayout {
    // Id of the order sent to the cards. The card's ack is relayed to the client under this id
    // too.
    uint8_t orderId;
    // Id of the immediate answer to the asker, sent with the 0 / 247 marks before the order goes
    // out to the cards.
    uint8_t answerId;
    // Four bytes, big-endian. The server writes the asker's socket here in the order and reads it
    // back from the card's ack, so the relay depends on the card returning these bytes unchanged.
    size_t socketAt;
    // A 32-bit big-endian count with the entries directly behind it: 13 + 4 = 17 for a reboot, 30
    // + 4 = 34 for routing.
    size_t countAt;
    // Start of the entries and at the same time the length of the order sent to a card, which is
    // cut here and so carries no card list.
    size_t entriesAt;
    const char* name;
};
constexpr GuOrderLayout kReboot{5, 6, 9, 13, 17, "HandleGUSystemReboot"};
constexpr GuOrderLayout kRouting{7, 8, 26, 30, 34, "COMCMsgProcess::forwardRoutingMsg"};

// The asker's socket takes bytes 8 to 11 in this message. The reboot and routing messages keep it
// further on and have byte 8 zeroed instead.
constexpr size_t kSipSocketAt = 8;
constexpr uint8_t kSipRegister = 20;
constexpr uint8_t kSipRegisterAck = 21;
// Length of everything before the card list. The cards get exactly this much; the asker's answer
// adds 3 bytes for each listed card.
constexpr size_t kSipOrderLen = offsetof(WEXLGuSIPRegistrationMsg, gus);

constexpr int kAlarmProxyFailed = 31;
constexpr int kAlarmProxySucceeded = 68;
constexpr unsigned char kLevelNotification = 2;
constexpr unsigned char kSourceSip = 2;

// Reads through memcpy because offsets such as 9 and 13 are not aligned for a 32-bit load. The
// caller must make sure that the four bytes exist.
uint32_t be32At(const char* message, size_t at)
{
    uint32_t value;
    std::memcpy(&value, message + at, sizeof(value));
    return ntohl(value);
}

// Counterpart of be32At: a socket written here comes back as the same number, whatever the byte
// order of the host.
void putBe32At(char* message, size_t at, uint32_t value)
{
    const uint32_t be = htonl(value);
    std::memcpy(message + at, &be, sizeof(be));
}

// strnlen stops at the first zero or at the end of the field, so a name that fills its field
// without a terminator is still read within bounds.
std::string fieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// The type arrives in a card's message, so values from 4 upwards get a fixed text rather than an
// index past the table.
const char* proxyRole(uint8_t type)
{
    static const char* const kRoles[] = {"not active", "regional", "main", "redundant"};
    return type < 4 ? kRoles[type] : "unknown";
}

}  // namespace

namespace {

// Marks each listed card 0 (online: its socket joins `sockets`) or 247.
void markListedGus(CCommonData& common, char* message, size_t entriesAt, uint32_t count, std::set<int>& sockets,
                   const char* name)
{
    // Results are written into the message itself, which lets the callers send the same buffer
    // back as the answer. The buffer must hold `count` entries from entriesAt on.
    for (uint32_t i = 0; i < count; ++i) {
        char* entry = message + entriesAt + kGuEntrySize * i;
        uint16_t idBe;
        std::memcpy(&idBe, entry, sizeof(idBe));
        TRACE_LOG(55, "%s Gu id= %d", name, ntohs(idBe));
        // cardMap is keyed by the id in network order, so the id is looked up as read; ntohs
        // serves the log alone.
        auto card = common.cardMap.find(idBe);
        // Three conditions must hold together: the card is known, its onlineStatus is exactly 1
        // and it has a socket above 0. An unknown card and an offline one get the same mark.
        const bool online = card != common.cardMap.end() && card->second.onlineStatus == 1 && card->second.socket > 0;
        entry[2] = static_cast<char>(online ? kGuSent : kGuNotOnline);
        if (online) {
            // The set keeps a socket once, so a card listed twice still receives a single order.
            sockets.insert(card->second.socket);
            TRACE_LOG(56, "%s insert Gu id= %d, error type=%d to socketSet", name, ntohs(idBe), kGuSent);
        }
    }
}

}  // namespace

// --- reboot ---

int COMCMsgProcess::HandleGUSystemReboot(ClientData& client, char* message, unsigned short length)
{
    // One entry point serves both directions. The source named in the header picks the direction,
    // and the kind of sender found for the connection must agree with it: a card that claims to be
    // an ACP, or a client that claims to be a card, matches neither branch and ends in the
    // exception.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    if (source == MSG_PEER_ACP && (kinds & accesstable::Administrators) != 0)
        return PerformGUSystemReboot(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && (kinds & accesstable::Card) != 0)
        return HandleGUSystemRebootAck(client, message, length);
    throw Cerror(0, "HandleGUSystemReboot : Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

// Makes two messages from one working copy. The asker first gets the full list back with its
// marks, then the header and socket field are rewritten and the first 17 bytes go to the online
// cards. The return value is 0 even if no card was reachable; the asker learns that from the
// marks.
int COMCMsgProcess::PerformGUSystemReboot(ClientData& client, char* message, unsigned short length)
{
    ValidateGUSystemReboot(message, length);
    TRACE_LOG(50, "PerformGUSystemReboot");
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    std::set<int> sockets;
    markListedGus(m_commonData, buffer, kReboot.entriesAt, be32At(buffer, kReboot.countAt), sockets, kReboot.name);

    // Byte 8 goes out as zero; the outcome for the cards stands in their entries.
    buffer[8] = 0;
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kReboot.answerId, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);

    // Written after the answer has gone out. HandleGUSystemRebootAck takes the socket from the
    // card's ack to find the client that asked, since no record of the pending order is kept here.
    putBe32At(buffer, kReboot.socketAt, static_cast<uint32_t>(client.socket));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kReboot.orderId,
                  MSG_PEER_DA_OR_GU);
    SendGUSystemRebootMsg(sockets, buffer, static_cast<unsigned short>(kReboot.entriesAt));
    return 0;
}

// The set is empty when the list was empty or when no listed card was online; nothing is sent
// then.
void COMCMsgProcess::SendGUSystemRebootMsg(const std::set<int>& sockets, char* message, unsigned short length)
{
    if (!sockets.empty()) parallelSendAllSockSet(sockets, message, length, nullptr, 0, 0);
}

// Second half of the exchange: the ack carries the asker's socket at byte 9, so it can be
// readdressed and passed on without any stored state.
int COMCMsgProcess::HandleGUSystemRebootAck(ClientData&, char* message, unsigned short length)
{
    ValidateGUSystemReboot(message, length);
    TRACE_LOG(50, "HandleGUSystemRebootAck");
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    // Reads the first entry for the log alone. An ack with a count of 0 has no entry to read but
    // is relayed all the same.
    if (be32At(buffer, kReboot.countAt) > 0) {
        uint16_t idBe;
        std::memcpy(&idBe, buffer + kReboot.entriesAt, sizeof(idBe));
        TRACE_LOG(56, "HandleGUSystemRebootAck errType=%d,devId=%d", static_cast<int8_t>(buffer[kReboot.entriesAt + 2]),
                  ntohs(idBe));
    }
    // The client receives the card's result under id 5, while the immediate answer came under id
    // 6, so the two can be told apart.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kReboot.orderId, MSG_PEER_ACP);
    // The socket number has travelled through the card, so the relay also names the kind of client
    // the answer is meant for.
    relayToClient(static_cast<int>(be32At(buffer, kReboot.socketAt)), accesstable::LoggedInAcp, buffer, length);
    return 0;
}

// --- system routing ---

int COMCMsgProcess::HandleSysRoutingMsg(ClientData& client, char* message, unsigned short length)
{
    // Same rule as for the reboot: the header's source and the connection's kind must agree,
    // otherwise the message is refused.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    if (source == MSG_PEER_ACP && (kinds & accesstable::Administrators) != 0)
        return forwardRoutingMsg(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && (kinds & accesstable::Card) != 0)
        return forwardRoutingMsgAck(client, message, length);
    throw Cerror(0, "HandleGUSystemReboot : Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

// Works as PerformGUSystemReboot does, with the routing offsets. The cards receive the first 34
// bytes, so what the client put between byte 9 and byte 25 reaches them unchanged.
int COMCMsgProcess::forwardRoutingMsg(ClientData& client, char* message, unsigned short length)
{
    ValidateSysRoutingMsg(message, length);
    TRACE_LOG(50, "COMCMsgProcess::forwardRoutingMsg len %d socket %d", length, client.socket);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    std::set<int> sockets;
    markListedGus(m_commonData, buffer, kRouting.entriesAt, be32At(buffer, kRouting.countAt), sockets,
                  kRouting.name);

    buffer[8] = 0;
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kRouting.answerId, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);

    putBe32At(buffer, kRouting.socketAt, static_cast<uint32_t>(client.socket));
    // The order is cut off before the entries, so the count is zeroed to match a message without a
    // list.
    putBe32At(buffer, kRouting.countAt, 0);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kRouting.orderId,
                  MSG_PEER_DA_OR_GU);
    TRACE_LOG(50, "COMCMsgProcess::forwardRoutingMsg socketSet size %d", static_cast<int>(sockets.size()));
    if (!sockets.empty())
        parallelSendAllSockSet(sockets, buffer, static_cast<uint16_t>(kRouting.entriesAt), nullptr, 0, 0);
    return 0;
}

// Relays the card's ack to the socket found at byte 26, under the order's id 7. The count decides
// no more than whether an entry is logged.
int COMCMsgProcess::forwardRoutingMsgAck(ClientData&, char* message, unsigned short length)
{
    ValidateSysRoutingMsg(message, length);
    TRACE_LOG(50, "COMCMsgProcess::forwardRoutingMsgAck");
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    if (be32At(buffer, kRouting.countAt) > 0) {
        uint16_t idBe;
        std::memcpy(&idBe, buffer + kRouting.entriesAt, sizeof(idBe));
        TRACE_LOG(56, "COMCMsgProcess::forwardRoutingMsgAck errType=%d,devId=%d",
                  static_cast<int8_t>(buffer[kRouting.entriesAt + 2]), ntohs(idBe));
    }
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kRouting.orderId, MSG_PEER_ACP);
    relayToClient(static_cast<int>(be32At(buffer, kRouting.socketAt)), accesstable::LoggedInAcp, buffer, length);
    return 0;
}

// --- SIP registration ---

int COMCMsgProcess::HandleGUSipRegisterRqstMsg(ClientData& client, char* message, unsigned short length)
{
    // An administrator's message starts the registration and a card's message answers it. Header
    // source and sender kind have to match here too.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    if (source == MSG_PEER_ACP && (kinds & accesstable::Administrators) != 0)
        return HandleGuSipRegisterRqst(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && (kinds & accesstable::Card) != 0)
        return HandleGuSipRegisterRqstAck(client, message, length);
    throw Cerror(0, "Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

// The order of the two calls matters. GuSipRegisterAckAndFillSockSet collects the sockets, answers
// the asker and stores the asker's socket in the buffer; SendGuRSipRegisterRqstMsg then
// readdresses that same buffer to the cards.
int COMCMsgProcess::HandleGuSipRegisterRqst(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleGuSipRegisterRqst begin");
    ValidateGUSipRegisterRqstMsg(message, length);
    char buffer[MAX_MSG_LEN] = {};
    // Entries past the received length count as unknown cards.
    std::memcpy(buffer, message, length);
    std::set<int> sockets;
    GuSipRegisterAckAndFillSockSet(client, buffer, sockets);
    SendGuRSipRegisterRqstMsg(sockets, buffer);
    TRACE_LOG(50, "HandleGuSipRegisterRqst end");
    return 0;
}

// Marks the entries in place by the same online test as markListedGus and collects the sockets.
// The returned count lets the caller work out the length of the answer.
unsigned int COMCMsgProcess::fillGuSipRegisterListforSendingAck(char* message, std::set<int>& sockets)
{
    const uint32_t count = be32At(message, offsetof(WEXLGuSIPRegistrationMsg, gusNum));
    for (uint32_t i = 0; i < count; ++i) {
        char* entry = message + offsetof(WEXLGuSIPRegistrationMsg, gus) + kGuEntrySize * i;
        uint16_t idBe;
        std::memcpy(&idBe, entry, sizeof(idBe));
        auto card = m_commonData.cardMap.find(idBe);
        const bool online =
            card != m_commonData.cardMap.end() && card->second.onlineStatus == 1 && card->second.socket > 0;
        entry[2] = static_cast<char>(online ? kGuSent : kGuNotOnline);
        if (online) {
            sockets.insert(card->second.socket);
            TRACE_LOG(56, "fillGuListforSendingAck insert gu id= %d", ntohs(idBe));
        }
    }
    return count;
}

// The answer's length follows from the count and not from the received length: four listed cards
// give kSipOrderLen + 12 bytes.
void COMCMsgProcess::GuSipRegisterAckAndFillSockSet(ClientData& client, char* message, std::set<int>& sockets)
{
    const unsigned int count = fillGuSipRegisterListforSendingAck(message, sockets);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SIP, kSipRegisterAck, MSG_PEER_ACP);
    sendMessage(client.socket, message, static_cast<uint16_t>(kSipOrderLen + kGuEntrySize * count), false);
    // Stored after the answer has been sent, so the asker gets bytes 8 to 11 as they were and the
    // cards get the socket that their acks must bring back.
    putBe32At(message, kSipSocketAt, static_cast<uint32_t>(client.socket));
}

// Expects the asker's socket to be in the message already. Sends the part before the list, so a
// card does not see which other cards were named.
void COMCMsgProcess::SendGuRSipRegisterRqstMsg(const std::set<int>& sockets, char* message)
{
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SIP, kSipRegister, MSG_PEER_DA_OR_GU);
    if (!sockets.empty()) parallelSendAllSockSet(sockets, message, static_cast<uint16_t>(kSipOrderLen), nullptr, 0, 0);
}

int COMCMsgProcess::HandleGuSipRegisterRqstAck(ClientData&, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleGuSipRegisterRqstAck begin");
    ValidateGuSipRegisterRqstAckMsg(message, length);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    uint16_t idBe;
    std::memcpy(&idBe, buffer + offsetof(WEXLGuSIPRegistrationMsg, gus), sizeof(idBe));
    TRACE_LOG(56, "HandleGuSipRegisterRqstAck devId=%d", ntohs(idBe));
    const auto* header = reinterpret_cast<const WEXLCHeader*>(buffer);
    // Group and id stay as the card sent them and the destination changes; the reboot and routing
    // acks are given a fixed id instead.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), header->groupID, header->MsgID, MSG_PEER_ACP);
    relayToClient(static_cast<int>(be32At(buffer, kSipSocketAt)), accesstable::LoggedInAcp, buffer, length);
    TRACE_LOG(50, "HandleGuSipRegisterRqstAck Completed");
    return 0;
}

// --- SIP proxy status ---

namespace {

// A report copied out of the message. `address` is the proxy's address as a terminated string,
// which the %s in the alarm texts needs.
struct ProxyReport {
    std::string address;
    ProxyInfo info;
};

// One memcpy fills the whole ProxyInfo, so ProxyFailReportMsg must lay out its bytes from proxyIp
// onwards exactly as ProxyInfo does.
ProxyReport readProxyReport(const char* message)
{
    ProxyReport report;
    std::memcpy(&report.info, message + offsetof(ProxyFailReportMsg, proxyIp), sizeof(report.info));
    report.address = fieldText(report.info.proxyIp, sizeof(report.info.proxyIp));
    return report;
}

}  // namespace

// A failed registration: counts against the proxy's row and may lead to alarm 31.
int COMCMsgProcess::HandleSipCallStatus(ClientData& client, char* message, unsigned short length)
{
    return reportProxyRegistration(client, message, length, false);
}

// A successful registration: updates the proxy's row and may lead to alarm 68.
int COMCMsgProcess::HandleSipCallStatusRep(ClientData& client, char* message, unsigned short length)
{
    return reportProxyRegistration(client, message, length, true);
}

// A card's proxy registration result: the proxy's row, then the alarm
// naming the card (68 on success, 31 when the row says the failures reached
// their limit).
int COMCMsgProcess::reportProxyRegistration(ClientData& client, char* message, unsigned short length,
                                            bool succeeded)
{
    CheckSipStatusMessageValidity(message, length);
    DumpSipProxyFailMsg(*reinterpret_cast<const ProxyFailReportMsg*>(message));
    const ProxyReport report = readProxyReport(message);
    // The database call runs for each report, and its result says whether an alarm is due. The row
    // is therefore updated even when the steps below end early.
    const bool raise = succeeded ? m_database.updateOnProxyConSuccsess(report.info.proxyIp, report.info)
                                 : m_database.incrementNumFailuresOfProxy(report.info.proxyIp, report.info);
    if (!raise) return 0;
    // The card is found by the connection the report came in on. Without a card there is nobody to
    // name in the alarm, so the method ends with 0.
    auto card = m_commonData.cardsBySocket.find(client.socket);
    if (card == m_commonData.cardsBySocket.end() || card->second == nullptr) return 0;
    const CardData& gu = *card->second;
    // Zeroed, so that a lookup that writes nothing leaves empty names in the alarm text.
    char ip[20] = {};
    char psap[24] = {};
    char region[24] = {};
    // The lookup takes the card id in host order, while fillWEXLAlarm below is given the id as
    // stored, in network order.
    m_database.getRegionPSAP(ntohs(gu.cardId), ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
    const std::string name = fieldText(gu.cardName, sizeof(gu.cardName));
    if (succeeded)
        targetConfigDetector().fillWEXLAlarm(
            kAlarmProxySucceeded, gu.cardId, 0, kLevelNotification, kSourceSip,
            "GU Name<%s> GU Id<%d>, Region<%s>: <%s> succeded to register at %s proxy <%s>", name.c_str(),
            ntohs(gu.cardId), region, psap, proxyRole(report.info.proxyType), report.address.c_str());
    else
        targetConfigDetector().fillWEXLAlarm(
            kAlarmProxyFailed, gu.cardId, 0, kLevelNotification, kSourceSip,
            "GU Name<%s> GU Id<%d>, Region<%s>:<%s> failed to register at %s proxy <%s>", name.c_str(),
            ntohs(gu.cardId), region, psap, proxyRole(report.info.proxyType), report.address.c_str());
    sendAllAlarmMsgs(-1);
    return 0;
}
