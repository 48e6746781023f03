// Alarms to the clients: the one road every raised alarm takes.
#include <arpa/inet.h>

#include <cstring>

#include "CCommonData.h"
#include "CcollisionDetector.h"
#include "log.h"
#include "omcMsgProcess.h"
#include "wexlMsgHeader.h"

namespace {

constexpr uint16_t kAlarmFixedLength = offsetof(WEXLAlarmsMsg, comment);

// The comment length as far as the record can hold it.
uint16_t alarmLength(const WEXLAlarmsMsg& alarm)
{
    uint16_t comment = ntohs(alarm.commentLen);
    if (comment > MAX_ALARM_COMMENT_LEN) comment = MAX_ALARM_COMMENT_LEN;
    return static_cast<uint16_t>(kAlarmFixedLength + comment);
}

}  // namespace

void COMCMsgProcess::sendAlarmMsg(int socket, WEXLAlarmsMsg& alarm)
{
    FillMsgHeader(alarm.header, MSG_GROUP_INDICATIONS, 14, MSG_PEER_DA_OR_GU);
    const uint16_t length = alarmLength(alarm);
    const char* message = reinterpret_cast<const char*>(&alarm);
    if (socket > 0) sendMessage(socket, message, length, false);
    send2AllACPs(message, length, -1);
    send2AllCSCClients(message, length);

    // A standby server keeps no alarms of its own: the active one stores and
    // distributes them.
    if (m_commonData.confServerData.siteMode == 1 || alarm.alarmNum == 0) return;
    CcollisionDetector* link = m_commonData.collisionDetector.load(std::memory_order_acquire);
    if (link == nullptr) return;
    const int linkSocket = link->getSyncLinkSockfd();
    if (linkSocket < 0) return;
    WEXLAlarmsMsg relayed = alarm;
    FillMsgHeader(relayed.header, MSG_GROUP_INDICATIONS, 28, MSG_PEER_SERVER);
    sendMessage(linkSocket, reinterpret_cast<const char*>(&relayed), length, false);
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
