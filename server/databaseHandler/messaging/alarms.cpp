// Alarms to the clients: the one road every raised alarm takes; the alarms a
// gateway reports (with the radio state they carry) or a WMS injects, and the
// alarm history.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CCommonData.h"
#include "Cerror.h"
#include "CcollisionDetector.h"
#include "SqlFunctiond.h"
#include "dbErrors.h"
#include "liveModel.h"
#include "log.h"
#include "msgConnTable.h"
#include "omcMsgProcess.h"
#include "sharedHelpers.h"
#include "serverRole.h"
#include "wexlMsgHeader.h"
#include "wexlCommon.h"
#include "wireAccess.h"

namespace {

constexpr int8_t kDatabaseFailure = -2;

constexpr uint16_t kAlarmFixedLength = offsetof(WEXLAlarmsMsg, comment);
constexpr uint8_t kSourceOmc = 3;
constexpr uint8_t kLevelNotification = 2;
constexpr int kAlarmRadioDisconnected = 84;
constexpr int kAlarmRadioConnected = 85;
constexpr int ERROR_RESOURCE_DISCONNECTED = -9;
constexpr uint8_t kRadioDeviceStatusId = 26;
constexpr uint16_t kOneRadioStatusLength =
    offsetof(UpdateRadioDeviceStatusMsg, entries) + sizeof(RadioDeviceStatusEntry);
static_assert(kOneRadioStatusLength == 150, "wire size");
constexpr const char* kNotAvailable = "N/A";

const char* const alarmSourceNames[] = {"Board", "Resource", "SIP", "OMC", "DA", "ACP", "WMS"};
const char* const alarmLevelNames[] = {"Error", "Warning", "Notification"};

// The comment length as far as the record can hold it.
uint16_t alarmLength(const WEXLAlarmsMsg& alarm)
{
    uint16_t comment = ntohs(alarm.commentLen);
    if (comment > MAX_ALARM_COMMENT_LEN) comment = MAX_ALARM_COMMENT_LEN;
    return static_cast<uint16_t>(kAlarmFixedLength + comment);
}

// A received alarm (checked by ValidateAlarmMsg) in a zeroed record: only the
// bytes the peer sent, the comment as text of at most 199 characters within
// what its length field and the message hold.
WEXLAlarmsMsg receivedAlarm(const char* message, unsigned short length, std::string& comment)
{
    WEXLAlarmsMsg alarm;
    std::memset(&alarm, 0, sizeof(alarm));
    std::memcpy(&alarm, message, std::min<size_t>(length, sizeof(alarm)));
    alarm.header = WEXLCHeader{};  // the sender fills it
    size_t room = std::min<size_t>(ntohs(alarm.commentLen), MAX_ALARM_COMMENT_LEN - 1);
    room = std::min<size_t>(room, length > kAlarmFixedLength ? length - kAlarmFixedLength : 0);
    // Stored, sent and trapped as the server keeps every text (storedText),
    // cut at a character to the same room.
    comment = storedText(alarm.comment, room, MAX_ALARM_COMMENT_LEN - 1);
    std::memset(alarm.comment, 0, sizeof(alarm.comment));
    return alarm;
}

}  // namespace

WEXLAlarmsMsg passedOnAlarm(const char* message, unsigned short length)
{
    std::string comment;
    WEXLAlarmsMsg alarm = receivedAlarm(message, length, comment);
    std::memcpy(alarm.comment, comment.data(), comment.size());
    // An alarm sent without a comment goes on without one.
    if (alarm.commentLen != 0) alarm.commentLen = htons(static_cast<uint16_t>(comment.size() + 1));
    return alarm;
}

void routeAlarm(COMCMsgSender& sender, CCommonData& common, int socket, WEXLAlarmsMsg& alarm)
{
    FillMsgHeader(alarm.header, MSG_GROUP_INDICATIONS, 14, MSG_PEER_DA_OR_GU);
    const uint16_t length = alarmLength(alarm);
    const char* message = reinterpret_cast<const char*>(&alarm);
    if (socket > 0) sender.sendMessage(socket, message, length, false);
    sender.send2AllACPs(message, length, -1);
    sender.send2AllCSCClients(message, length);

    // A standby server keeps no alarms of its own: the active one stores and
    // distributes them.
    if (common.confServerData.siteMode == 1 || alarm.alarmNum == 0) return;
    if (!common.outboundLink.get().valid()) return;
    WEXLAlarmsMsg relayed = alarm;
    FillMsgHeader(relayed.header, MSG_GROUP_INDICATIONS, 28, MSG_PEER_SERVER);
    try {
        sendMessageToLink(reinterpret_cast<const char*>(&relayed), length, common);
    } catch (const Cerror& e) {
        TRACE_LOG(51, "routeAlarm: the alarm for the peer server not queued: %s", e.getText().c_str());
    }
}

void COMCMsgProcess::sendAlarmMsg(int socket, WEXLAlarmsMsg& alarm)
{
    routeAlarm(*this, m_commonData, socket, alarm);
}

void COMCMsgProcess::sendAllAlarmMsgs(int socket)
{
    TRACE_LOG(50, "COMCMsgProcess::sendAllAlarmMsgs: socket:%d", socket);
    // Copied out first: sending never raises alarms, but the list is the
    // builder's and is emptied in one step after.
    std::vector<WEXLAlarmsMsg> alarms = m_pTargetConfigDetector->detectedAlarms();
    for (auto& alarm : alarms) sendAlarmMsg(socket, alarm);
    m_pTargetConfigDetector->initDetectedAlarmsMap();
    TRACE_LOG(50, "COMCMsgProcess::sendAllAlarmMsgs Completed");
}

int COMCMsgProcess::notifyACPOfAlarm(char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::notifyACPOfAlarm");
    ValidateAlarmMsg(message, length);
    WEXLAlarmsMsg alarm = passedOnAlarm(message, length);
    alarm.failureSrc = kSourceOmc;
    alarm.alarmLevel = kLevelNotification;
    alarm.cardId = 0;
    alarm.resourceId = 0;
    // The length is the comment's own, its NUL included, whatever the field said.
    alarm.commentLen = htons(static_cast<uint16_t>(strnlen(alarm.comment, MAX_ALARM_COMMENT_LEN - 1) + 1));
    sendAlarmMsg(-1, alarm);
    return 0;
}

int COMCMsgProcess::HandleAlarmMsg(ClientData& client, char* message, unsigned short length)
{
    TRACE_LOG(50, "COMCMsgProcess::HandleAlarmMsg");
    ValidateAlarmMsg(message, length);
    std::string received;
    WEXLAlarmsMsg alarm = receivedAlarm(message, length, received);
    // A card raises alarms of its own: of itself (card id 0 stands for it) or
    // of one of its resources.
    CardData* own = senderCard(client);
    if (own == nullptr || (alarm.cardId != 0 && alarm.cardId != own->cardId) ||
        (alarm.resourceId != 0 && ownResource(own, alarm.resourceId) == nullptr)) {
        logForeignRecords(client, own, message, 1);
        return 0;
    }
    alarm.cardId = own->cardId;
    const uint16_t cardId = ntohs(alarm.cardId);
    // A card away from its confirmed address is limited as a stranger.
    if (!m_pTargetConfigDetector->admitSenderAlarm(ntohs(alarm.alarmNum))) return 0;
    // The count of the card's alarms past its allowance, when it comes now.
    if (!m_pTargetConfigDetector->detectedAlarms().empty()) sendAllAlarmMsgs(-1);

    char cardIp[64];
    char psapName[65];
    char regionName[65];
    std::snprintf(cardIp, sizeof(cardIp), "%s", kNotAvailable);
    std::snprintf(psapName, sizeof(psapName), "%s", kNotAvailable);
    std::snprintf(regionName, sizeof(regionName), "%s", kNotAvailable);
    m_database.getRegionPSAP(cardId, cardIp, sizeof(cardIp), psapName, sizeof(psapName), regionName,
                             sizeof(regionName));
    std::string cardName = kNotAvailable;
    const auto card = m_commonData.cardMap.find(alarm.cardId);
    if (card != m_commonData.cardMap.end()) cardName = wire::fieldText(card->second.cardName);

    // At most 199 bytes and the NUL (byte 221 stays 0), cut at a whole
    // character: the comment goes on to clients and traps as it is.
    char full[2 * MAX_ALARM_COMMENT_LEN + sizeof(psapName) + sizeof(regionName) + 64];
    std::snprintf(full, sizeof(full), "GU Name<%s> GU Id<%d>, PSAP<%s> in Region<%s>: %s", cardName.c_str(), cardId,
                  psapName, regionName, received.c_str());
    putStoredText(alarm.comment, MAX_ALARM_COMMENT_LEN, full, sizeof(full));
    alarm.commentLen = htons(static_cast<uint16_t>(strlen(alarm.comment) + 1));

    unsigned short psapId = 0;
    unsigned short organizationId = 0;
    if (cardId != 0) m_database.getPsapAndOrganizationOfCard(cardId, psapId, organizationId);
    WEXLAlarmData stored;
    std::memcpy(&stored, &alarm.alarmNum, sizeof(stored));
    m_database.insertAlarmsToDataBase(stored, psapId, organizationId);

    const int code = ntohs(alarm.alarmNum);
    if (!m_commonData.snmpHandler.isTrapSinksEmpty()) {
        SnmpAlarmData names{"0", kNotAvailable};
        m_database.getIPAndName(cardId, ntohs(alarm.resourceId), names);
        const char* sourceName = alarm.failureSrc < sizeof(alarmSourceNames) / sizeof(alarmSourceNames[0])
                                     ? alarmSourceNames[alarm.failureSrc]
                                     : "Unknown";
        const std::string area = wire::fieldText(m_commonData.stateData.stateName);
        m_commonData.snmpHandler.sendNotification(
            code, alarmLevelNames[CTargetConfigDetector::transCSCLevel(code, alarm.alarmLevel)], sourceName,
            names.resourceName.c_str(), cardId, names.cardIp.c_str(), GetTheTime(), alarm.comment, area.c_str());
    }

    sendAlarmMsg(-1, alarm);

    if (code == kAlarmRadioDisconnected || code == kAlarmRadioConnected) {
        // A card switches only its own radios.
        if (ownResource(own, alarm.resourceId) == nullptr) return 0;
        const int result = handleConDisconResource(alarm.resourceId, code == kAlarmRadioConnected ? 1 : 0);
        if (result != 0)
            TRACE_LOG(56, "COMCMsgProcess::HandleAlarmMsg radio %d of alarm %d is not active", ntohs(alarm.resourceId),
                      code);
    }
    return 0;
}

int COMCMsgProcess::HandleGetAlarmHistoryMsg(int socket, char* message, unsigned short length)
{
    ValidateResourceAlarmsMsg(length);
    TRACE_LOG(50, "COMCMsgProcess::HandleGetAlarmHistoryMsg");
    auto* request = reinterpret_cast<ResourceAlarmsMsg*>(message);  // the check has seen 33 bytes
    DumpResourceAlarmsMsg(*request);

    std::vector<ResourceAlarmsReplyMsg> pages;
    try {
        m_database.getAlarmsFromDB(*request, pages);
    } catch (const Cerror& e) {
        // -2 when the history could not be read. A database error is answered
        // by the thread once the request is given up (answerDatabaseFailure),
        // so that a request that runs again on a new session is answered once.
        if (!dberr::isDatabaseError(static_cast<unsigned int>(e.getCode())))
            answerAlarmHistoryEmpty(socket, message, length, kDatabaseFailure);
        throw;
    }
    if (pages.empty()) {
        TRACE_LOG(56, "COMCMsgProcess::HandleGetAlarmHistoryMsg no alarm msg to send");
        answerAlarmHistoryEmpty(socket, message, length, 0);
        return 0;
    }

    const uint32_t pageCount = static_cast<uint32_t>(pages.size());
    for (uint32_t index = 0; index < pageCount; ++index) {
        ResourceAlarmsReplyMsg& page = pages[index];
        const uint16_t packed = page.alarmsNum;
        const uint16_t count = packed < MAX_ALARMS_IN_REPLY ? packed : MAX_ALARMS_IN_REPLY;
        page.header = WEXLCHeader{};
        FillMsgHeader(page.header, request->header.groupID, request->header.MsgID, request->header.msgDest);
        page.reserved1[0] = 0;
        page.pagesNum = htonl(pageCount);
        page.pageIndex = htonl(index);
        page.alarmsNum = htons(count);
        sendMessage(socket, reinterpret_cast<const char*>(&page),
                    static_cast<uint16_t>(ALARM_REPLY_FIXED_LEN + count * sizeof(WEXLAlarmData)), false);
    }
    return 0;
}

void COMCMsgProcess::answerAlarmHistoryEmpty(int socket, char* message, unsigned short length, int8_t result)
{
    // No page: the request goes back with no alarms and `result` in its byte 8.
    auto* request = reinterpret_cast<ResourceAlarmsMsg*>(message);  // the caller has seen its whole length
    request->header.msgSrc = MSG_PEER_SERVER;
    request->header.msgDest = MSG_PEER_DA_OR_GU;
    request->reserved1 = static_cast<uint8_t>(result);
    request->alarmsNum = 0;
    sendMessage(socket, message, length, false);
}

int COMCMsgProcess::handleConDisconResource(unsigned short resourceId, int status)
{
    ResourceMap::iterator where;
    if (!findResourceIter(m_commonData.resourceMap, resourceId, where, 1)) return ERROR_RESOURCE_DISCONNECTED;
    const uint8_t connected = status != 0 ? 1 : 0;
    m_database.updateRadioStatus(ntohs(resourceId), connected);
    where->second.readyFlag = connected;

    UpdateRadioDeviceStatusMsg notice;
    std::memset(&notice, 0, sizeof(notice));
    FillMsgHeader(notice.header, MSG_GROUP_ROUTING_DATA, kRadioDeviceStatusId, MSG_PEER_ACP);
    notice.length = htons(kOneRadioStatusLength);
    notice.msgVersion = m_commonData.msgVersion;  // kept in wire order
    notice.msgSubVersion = m_commonData.msgSubVersion;
    notice.count = 1;
    notice.entries[0].resourceId = resourceId;
    notice.entries[0].status = connected;
    send2AllACPs(reinterpret_cast<const char*>(&notice), kOneRadioStatusLength, -1);
    return 0;
}
