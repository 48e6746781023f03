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
#include "sharedHelpers.h"
#include "wexlMsgHeader.h"
#include "wireAccess.h"

namespace {

// Passes an administrator's order to the listed gateway cards and carries the cards' answers back,
// for reboot, routing and SIP registration alike. The order is copied into a zeroed buffer, each
// listed card is marked there as online or not, and the marked list goes back to the asker. The
// same buffer is then restamped with the asker's socket and its head alone is sent to the online
// cards. A card's answer brings that socket number back, which is how it finds the administrator
// without any state kept here. Proxy reports take a separate path: the database is updated first,
// and its result decides whether an alarm is raised.
constexpr const char* kSourceName = "server/databaseHandler/omcMsgProcessGuOrders";

constexpr int8_t kGuSent = 0;
// As a signed byte this is 247 - 256 = -9, which is what the traces print; the byte on the wire is
// 247.
constexpr int8_t kGuNotOnline = static_cast<int8_t>(247);
// Two bytes of card id in network order, then one status byte.
constexpr size_t kGuEntrySize = 3;

// A list order: where the asker's socket, the count and the entries are, and
// how long the order sent to a card is.
struct GuOrderLayout {
    // Stamped on the order to the cards and again on a card's answer when it is relayed to the
    // asker.
    uint8_t orderId;
    // Stamped on the server's own immediate answer, the list with its online marks.
    uint8_t answerId;
    size_t socketAt;
    size_t countAt;
    size_t entriesAt;
    const char* name;
};
// The socket takes bytes 9 to 12, the count 13 to 16 and the entries start at 17, so the order
// sent to a card is 17 bytes long.
constexpr GuOrderLayout kReboot{5, 6, 9, 13, 17, "HandleGUSystemReboot"};
// Bytes 9 to 25, ahead of the socket field, reach the cards as the administrator sent them. The
// order to a card ends at byte 34, where the entries would start.
constexpr GuOrderLayout kRouting{7, 8, 26, 30, 34, "COMCMsgProcess::forwardRoutingMsg"};

// The asker's socket rides in the reserved bytes of the order.
constexpr size_t kSipSocketAt = offsetof(WEXLGuSIPRegistrationMsg, reserved);
constexpr size_t kSipCountAt = offsetof(WEXLGuSIPRegistrationMsg, gusNum);
constexpr uint8_t kSipRegister = 20;
constexpr uint8_t kSipRegisterAck = 21;
constexpr size_t kSipOrderLen = offsetof(WEXLGuSIPRegistrationMsg, gus);
static_assert(kSipSocketAt == 8 && kSipCountAt == 12 && kSipOrderLen == 16, "wire offset");
// fillGuSipRegisterListforSendingAck bounds its writer by the size of this struct while working in
// a MAX_MSG_LEN buffer; this assertion keeps that bound inside the buffer.
static_assert(sizeof(WEXLGuSIPRegistrationMsg) <= MAX_MSG_LEN, "a whole order fits a message buffer");

constexpr int kAlarmProxyFailed = 31;
constexpr int kAlarmProxySucceeded = 68;
constexpr unsigned char kLevelNotification = 2;
constexpr unsigned char kSourceSip = 2;

const char* proxyRole(uint8_t type)
{
    static const char* const kRoles[] = {"not active", "regional", "main", "redundant"};
    // The type comes from the message, so values of 4 and above must not index the table.
    return type < 4 ? kRoles[type] : "unknown";
}

}  // namespace

namespace {

// Marks each listed card 0 (online: its socket joins `sockets`) or 247.
void markListedGus(CCommonData& common, wire::Writer& out, size_t entriesAt, uint32_t count, std::set<int>& sockets,
                   const char* name)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Entry i starts at entriesAt + 3 * i; the third reboot entry (i = 2) is at 17 + 6 = 23.
        wire::Writer entry = out.record(entriesAt, kGuEntrySize, i);
        const uint16_t idBe = entry.raw16(0);
        TRACE_LOG(55, "%s Gu id= %d", name, ntohs(idBe));
        // cardMap is keyed by the id in network order, so the raw value is looked up unswapped.
        auto card = common.cardMap.find(idBe);
        const bool online = card != common.cardMap.end() && card->second.onlineStatus == 1 && card->second.socket > 0;
        entry.u8(2, static_cast<uint8_t>(online ? kGuSent : kGuNotOnline));
        if (online) {
            // The set makes a card listed twice receive the order once, though both of its entries
            // are marked.
            sockets.insert(card->second.socket);
            TRACE_LOG(56, "%s insert Gu id= %d, error type=%d to socketSet", name, ntohs(idBe), kGuSent);
        }
    }
}

}  // namespace

// --- reboot ---

int COMCMsgProcess::HandleGUSystemReboot(ClientData& client, char* message, unsigned short length)
{
    // The same handler takes the administrator's order and the card's answer. The source named in
    // the header and the kinds found for the connection must agree, so a card cannot give an order
    // by naming itself MSG_PEER_ACP; any other pairing throws.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    if (source == MSG_PEER_ACP && (kinds & accesstable::Administrators) != 0)
        return PerformGUSystemReboot(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && (kinds & accesstable::Card) != 0)
        return HandleGUSystemRebootAck(client, message, length);
    throw Cerror(0, "HandleGUSystemReboot : Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

int COMCMsgProcess::PerformGUSystemReboot(ClientData& client, char* message, unsigned short length)
{
    // The check has to come before the copy, which takes the length as it stands.
    ValidateGUSystemReboot(message, length);
    TRACE_LOG(50, "PerformGUSystemReboot");
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    wire::Writer out(buffer, sizeof(buffer));
    std::set<int> sockets;
    markListedGus(m_commonData, out, kReboot.entriesAt, out.u32(kReboot.countAt), sockets, kReboot.name);

    out.u8(8, 0);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kReboot.answerId, MSG_PEER_ACP);
    // The answer must leave before the lines below reuse the buffer, because they overwrite its
    // header and its socket field. It has the request's full length, so the asker gets the whole
    // list back.
    sendMessage(client.socket, buffer, length, false);

    // The card is expected to return this field in its answer, where HandleGUSystemRebootAck reads
    // it to find the asker.
    out.u32(kReboot.socketAt, static_cast<uint32_t>(client.socket));
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kReboot.orderId,
                  MSG_PEER_DA_OR_GU);
    // Cutting the message at entriesAt keeps the list of other cards out of what each card
    // receives.
    SendGUSystemRebootMsg(sockets, buffer, static_cast<unsigned short>(kReboot.entriesAt));
    return 0;
}

void COMCMsgProcess::SendGUSystemRebootMsg(const std::set<int>& sockets, char* message, unsigned short length)
{
    if (!sockets.empty()) parallelSendAllSockSet(sockets, message, length, nullptr, 0, 0);
}

int COMCMsgProcess::HandleGUSystemRebootAck(ClientData&, char* message, unsigned short length)
{
    ValidateGUSystemReboot(message, length);
    TRACE_LOG(50, "HandleGUSystemRebootAck");
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    const wire::Reader in(buffer, sizeof(buffer));
    // The count is looked at only for the trace, which shows the first entry; the answer is
    // relayed either way.
    if (in.u32(kReboot.countAt) > 0) {
        TRACE_LOG(56, "HandleGUSystemRebootAck errType=%d,devId=%d", static_cast<int8_t>(in.u8(kReboot.entriesAt + 2)),
                  ntohs(in.raw16(kReboot.entriesAt)));
    }
    // Relayed under id 5, not 6, so the asker can tell a card's own result from the server's list
    // of online marks.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kReboot.orderId, MSG_PEER_ACP);
    relayToClient(static_cast<int>(in.u32(kReboot.socketAt)), accesstable::LoggedInAcp, buffer, length);
    return 0;
}

// --- system routing ---

int COMCMsgProcess::HandleSysRoutingMsg(ClientData& client, char* message, unsigned short length)
{
    // As with reboot, the header's source and the connection's kinds must both fit before the
    // message is taken as an order or as an answer.
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    if (source == MSG_PEER_ACP && (kinds & accesstable::Administrators) != 0)
        return forwardRoutingMsg(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && (kinds & accesstable::Card) != 0)
        return forwardRoutingMsgAck(client, message, length);
    throw Cerror(0, "HandleGUSystemReboot : Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

// Takes the same steps as PerformGUSystemReboot at the offsets of kRouting: mark the list, answer
// the asker, then restamp the buffer for the cards.
int COMCMsgProcess::forwardRoutingMsg(ClientData& client, char* message, unsigned short length)
{
    ValidateSysRoutingMsg(message, length);
    TRACE_LOG(50, "COMCMsgProcess::forwardRoutingMsg len %d socket %d", length, client.socket);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    wire::Writer out(buffer, sizeof(buffer));
    std::set<int> sockets;
    markListedGus(m_commonData, out, kRouting.entriesAt, out.u32(kRouting.countAt), sockets, kRouting.name);

    out.u8(8, 0);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kRouting.answerId, MSG_PEER_ACP);
    sendMessage(client.socket, buffer, length, false);

    // Written only after the answer has gone out, so the asker's copy keeps the field as it was
    // sent.
    out.u32(kRouting.socketAt, static_cast<uint32_t>(client.socket));
    // The order stops at byte 34 without any entries, so its count is set to zero to agree. The
    // list was marked and answered above, and no later step needs the count.
    out.u32(kRouting.countAt, 0);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kRouting.orderId,
                  MSG_PEER_DA_OR_GU);
    TRACE_LOG(50, "COMCMsgProcess::forwardRoutingMsg socketSet size %d", static_cast<int>(sockets.size()));
    if (!sockets.empty())
        parallelSendAllSockSet(sockets, buffer, static_cast<uint16_t>(kRouting.entriesAt), nullptr, 0, 0);
    return 0;
}

int COMCMsgProcess::forwardRoutingMsgAck(ClientData&, char* message, unsigned short length)
{
    ValidateSysRoutingMsg(message, length);
    TRACE_LOG(50, "COMCMsgProcess::forwardRoutingMsgAck");
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    const wire::Reader in(buffer, sizeof(buffer));
    if (in.u32(kRouting.countAt) > 0) {
        TRACE_LOG(56, "COMCMsgProcess::forwardRoutingMsgAck errType=%d,devId=%d",
                  static_cast<int8_t>(in.u8(kRouting.entriesAt + 2)), ntohs(in.raw16(kRouting.entriesAt)));
    }
    // Carries the order's id 7, which sets it apart from the immediate answer with id 8. The
    // socket field is left untouched for the relay below.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), MSG_GROUP_SYSTEM_CALLS, kRouting.orderId, MSG_PEER_ACP);
    relayToClient(static_cast<int>(in.u32(kRouting.socketAt)), accesstable::LoggedInAcp, buffer, length);
    return 0;
}

// --- SIP registration ---

int COMCMsgProcess::HandleGUSipRegisterRqstMsg(ClientData& client, char* message, unsigned short length)
{
    const uint16_t kinds = accesstable::senderKinds(client, m_commonData);
    const uint8_t source = reinterpret_cast<const WEXLCHeader*>(message)->msgSrc;
    // An order needs both an administrator's connection and the matching source; a card's answer
    // needs both on its side.
    if (source == MSG_PEER_ACP && (kinds & accesstable::Administrators) != 0)
        return HandleGuSipRegisterRqst(client, message, length);
    if (source == MSG_PEER_DA_OR_GU && (kinds & accesstable::Card) != 0)
        return HandleGuSipRegisterRqstAck(client, message, length);
    throw Cerror(0, "Error : Unknown WEXL Message Source", kSourceName, __LINE__);
}

int COMCMsgProcess::HandleGuSipRegisterRqst(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleGuSipRegisterRqst begin");
    ValidateGUSipRegisterRqstMsg(message, length);
    char buffer[MAX_MSG_LEN] = {};
    // Entries past the received length count as unknown cards.
    std::memcpy(buffer, message, length);
    std::set<int> sockets;
    // Must run before the send below: it marks the list, answers the asker, collects the online
    // sockets and leaves the asker's socket in the buffer for the cards.
    GuSipRegisterAckAndFillSockSet(client, buffer, sockets);
    SendGuRSipRegisterRqstMsg(sockets, buffer);
    TRACE_LOG(50, "HandleGuSipRegisterRqst end");
    return 0;
}

// Rewrites the status bytes in place and gathers the sockets of the online cards. It returns the
// count, from which the caller works out the length of the answer.
unsigned int COMCMsgProcess::fillGuSipRegisterListforSendingAck(char* message, std::set<int>& sockets)
{
    // The order in the caller's MAX_MSG_LEN buffer; its check bounded the count.
    wire::Writer out(message, sizeof(WEXLGuSIPRegistrationMsg));
    const uint32_t count = out.u32(kSipCountAt);
    for (uint32_t i = 0; i < count; ++i) {
        wire::Writer entry = out.record(kSipOrderLen, kGuEntrySize, i);
        const uint16_t idBe = entry.raw16(0);
        auto card = m_commonData.cardMap.find(idBe);
        const bool online =
            card != m_commonData.cardMap.end() && card->second.onlineStatus == 1 && card->second.socket > 0;
        entry.u8(2, static_cast<uint8_t>(online ? kGuSent : kGuNotOnline));
        if (online) {
            sockets.insert(card->second.socket);
            TRACE_LOG(56, "fillGuListforSendingAck insert gu id= %d", ntohs(idBe));
        }
    }
    return count;
}

void COMCMsgProcess::GuSipRegisterAckAndFillSockSet(ClientData& client, char* message, std::set<int>& sockets)
{
    const unsigned int count = fillGuSipRegisterListforSendingAck(message, sockets);
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SIP, kSipRegisterAck, MSG_PEER_ACP);
    // The length follows from the count and not from what was received: four cards give 16 + 3 * 4
    // = 28 bytes.
    sendMessage(client.socket, message, static_cast<uint16_t>(kSipOrderLen + kGuEntrySize * count), false);
    // Comes after the answer, so that only the order to the cards carries the socket number. The
    // writer covers just the 16-byte head, which is all a card gets.
    wire::Writer(message, kSipOrderLen).u32(kSipSocketAt, static_cast<uint32_t>(client.socket));
}

void COMCMsgProcess::SendGuRSipRegisterRqstMsg(const std::set<int>& sockets, char* message)
{
    // Replaces the answer's header in the same buffer, so the answer must already have been sent.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(message), MSG_GROUP_SIP, kSipRegister, MSG_PEER_DA_OR_GU);
    if (!sockets.empty()) parallelSendAllSockSet(sockets, message, static_cast<uint16_t>(kSipOrderLen), nullptr, 0, 0);
}

int COMCMsgProcess::HandleGuSipRegisterRqstAck(ClientData&, char* message, unsigned short length)
{
    TRACE_LOG(50, "HandleGuSipRegisterRqstAck begin");
    ValidateGuSipRegisterRqstAckMsg(message, length);
    char buffer[MAX_MSG_LEN] = {};
    std::memcpy(buffer, message, length);
    const wire::Reader in(buffer, sizeof(buffer));
    // Without an entry in the answer this traces 0, as the rest of the buffer is zeroed.
    TRACE_LOG(56, "HandleGuSipRegisterRqstAck devId=%d", ntohs(in.raw16(kSipOrderLen)));
    const auto* header = reinterpret_cast<const WEXLCHeader*>(buffer);
    // Group and message id are kept as the card sent them; the reboot and routing answers are
    // given fixed ids instead.
    FillMsgHeader(*reinterpret_cast<WEXLCHeader*>(buffer), header->groupID, header->MsgID, MSG_PEER_ACP);
    relayToClient(static_cast<int>(in.u32(kSipSocketAt)), accesstable::LoggedInAcp, buffer, length);
    TRACE_LOG(50, "HandleGuSipRegisterRqstAck Completed");
    return 0;
}

// --- SIP proxy status ---

namespace {

// The report is held in two forms: info goes to the database as received, and address is the
// proxy's name as text for the log and the alarms.
struct ProxyReport {
    std::string address;
    ProxyInfo info;
};

ProxyReport readProxyReport(const char* message)
{
    ProxyReport report;
    // Copies one block starting at proxyIp, so ProxyInfo must keep the same layout as the message
    // from that field on.
    std::memcpy(&report.info, message + offsetof(ProxyFailReportMsg, proxyIp), sizeof(report.info));
    report.address = wire::fieldText(report.info.proxyIp);
    return report;
}

}  // namespace

int COMCMsgProcess::HandleSipCallStatus(ClientData& client, char* message, unsigned short length)
{
    // This message reports a failed registration; HandleSipCallStatusRep handles the successful
    // one.
    return reportProxyRegistration(client, message, length, false);
}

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
    // Must come first, since the dump and the copy below read the message as a complete
    // ProxyFailReportMsg.
    CheckSipStatusMessageValidity(message, length);
    DumpSipProxyFailMsg(*reinterpret_cast<const ProxyFailReportMsg*>(message));
    const ProxyReport report = readProxyReport(message);
    // Rows a report creates count against the sender's card (0 for a
    // connection without one), so that no card fills the table.
    const CardData* own = senderCard(client);
    const int reporter = own != nullptr ? ntohs(own->cardId) : 0;
    bool refused = false;
    // The return value says only whether an alarm is due. Refusal to store a new row comes back
    // separately through the flag, so it is logged whether or not an alarm follows.
    const bool raise = succeeded
                           ? m_database.updateOnProxyConSuccsess(report.info.proxyIp, report.info, reporter, &refused)
                           : m_database.incrementNumFailuresOfProxy(report.info.proxyIp, report.info, reporter, &refused);
    if (refused)
        logRefusal(client, __FILE__, __LINE__,
                   "SIP proxy report from %s socket %d (card %d) names a proxy <%s> beyond the card's %d: not stored",
                   dottedAddress(client.clientIp).c_str(), client.socket, reporter,
                   printableText(report.address.data(), report.address.size()).c_str(),
                   SqlFunctiond::kMaxProxiesPerCard);
    if (!raise) return 0;
    // A connection without a card can still have its report counted, under reporter 0, but raises
    // no alarm because there is no card to name.
    auto card = m_commonData.cardsBySocket.find(client.socket);
    if (card == m_commonData.cardsBySocket.end() || card->second == nullptr) return 0;
    const CardData& gu = *card->second;
    char ip[20] = {};
    char psap[24] = {};
    char region[24] = {};
    // The database takes the id in host order, while fillWEXLAlarm below is given the card's id in
    // network order and the swapped one only for the text.
    m_database.getRegionPSAP(ntohs(gu.cardId), ip, sizeof(ip), psap, sizeof(psap), region, sizeof(region));
    const std::string name = wire::fieldText(gu.cardName);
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
