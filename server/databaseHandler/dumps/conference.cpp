// Dumps of conference, connection and free-format messages.
#include <arpa/inet.h>

#include "omcMsgDump.h"
#include "omcMsgDumpLine.h"
#include "wireAccess.h"

using namespace dumpline;

namespace {
constexpr int kDump = 58;
constexpr int kDumpConDiscon = 73;

bool resourceLine(const resourceDataForConf& data)
{
    return traceLine(kDump, "resourceData: unique Id %d, mode: %d, name %s,psap_name %s,name_extension: %s,ip: %s",
                     ntohs(data.uniqueId), data.mode, wire::fieldText(data.name).c_str(),
                     wire::fieldText(data.psapName).c_str(), wire::fieldText(data.nameExtension).c_str(),
                     ipText(data.ip).c_str());
}

bool addressLine(const sFreeFormatMsgAddress& address)
{
    return traceLine(kDump, "COMCMsgDump::DumpFreeFormatMsgAddress appType %d, Id %d, IP %s, userName %s",
                     address.appType, ntohs(address.id), ipText(address.ip).c_str(),
                     wire::fieldText(address.userName).c_str());
}
}  // namespace

void COMCMsgDump::DumpHandleMoveConf(const MoveConfMsg& msg) const
{
    traceLine(kDump, "HandleMoveConf : New bridge ID:%d ,Old bridge ID:%d Conf {%s} Req members#: %d",
              ntohs(msg.newBridgeId), ntohs(msg.oldBridgeId), wire::fieldText(msg.confName).c_str(), msg.membersNum);
}

void COMCMsgDump::DumpAddRemSipConfUserMsg(const AddRemSipConfUserMsg& msg, uint8_t msgId) const
{
    const char* typeLine = msgId == 15   ? "DumpAddRemSipConfUserMsg:ADD_SIP_TO_CONFERENCE"
                           : msgId == 16 ? "DumpAddRemSipConfUserMsg:REMOVE_SIP_FROM_CONFERENCE"
                                         : "DumpAddRemSipConfUserMsg: unknown MsgType!!";
    if (!traceLine(kDump, "%s", typeLine)) return;
    traceLine(kDump, "DumpAddRemSipConf:Conf(id %d, {%s}) SIP:(line:%d phone#:{%s} call Id:{%s})", ntohs(msg.confId),
              wire::fieldText(msg.confName).c_str(), msg.call.lineIx, wire::fieldText(msg.call.sipPhoneNumber).c_str(),
              wire::fieldText(msg.call.callId).c_str());
}

void COMCMsgDump::DumpBridge2bridgeMsg(const Bridge2BridgeMsg& msg, uint8_t msgId) const
{
    const char* typeLine = msgId == 8    ? "DumpBridge2bridgeMsg : AddBridgeToBridge"
                           : msgId == 9  ? "DumpBridge2bridgeMsg : RemBridgeToBridge"
                           : msgId == 10 ? "DumpBridge2bridgeMsg : Unite2Confs"
                                         : nullptr;
    if (typeLine != nullptr && !traceLine(kDump, "%s", typeLine)) return;
    traceLine(kDump, "Initiator Conf(%d,{%s}),Recipient Conf: (%d,{%s}) ", ntohs(msg.initiator.uniqueId),
              wire::fieldText(msg.initiatorConfName).c_str(), ntohs(msg.recipient.uniqueId),
              wire::fieldText(msg.recipientConfName).c_str());
}

void COMCMsgDump::DumpHandleCreateConf(const CreateConfMsg& msg) const
{
    if (!traceLine(kDump, "DumpHandleCreateConf: Conf(Bridge %d {%s},Conf Name{%s})", ntohs(msg.bridgeId),
                   wire::fieldText(msg.bridgeName).c_str(), wire::fieldText(msg.confName).c_str()))
        return;
    for (unsigned int i = 0; i < msg.membersNum && i < MAX_CONF_MEMBERS; ++i) {
        const CreateConfMember& member = msg.members[i];
        if (!traceLine(kDump,
                       "Conference member number %d data : Uniqe Id : %d , member name : {%s} ,Resource IP : {%s}", i,
                       ntohs(member.uniqueId), wire::fieldText(member.name).c_str(), ipText(member.resourceIp).c_str()))
            return;
    }
}

void COMCMsgDump::DumpAddRemConfUserMsg(const AddRemConfUserMsgVer1Sub0& msg) const
{
    if (!traceLine(kDump, "DumpAddRemConfUserMsg bridge_uniqueId:%d, confName:%s, initiator_uniqueId:%d",
                   ntohs(msg.bridgeUniqueId), wire::fieldText(msg.confName).c_str(), msg.initiatorUniqueId))
        return;
    if (!resourceLine(msg.resourceData)) return;
    traceLine(kDump, "SessionParam: format = %d frameDuration = %d", msg.sessionParam.sessionFormat,
              msg.sessionParam.frameDuration);
}

void COMCMsgDump::DumpResourceData(const resourceDataForConf& data) const
{
    resourceLine(data);
}

void COMCMsgDump::DumpConDisconOMCReportMsg(const DisconTargetOMCReportVer1Sub0& msg, const char* prefix) const
{
    traceLine(kDumpConDiscon, " - %s source Id: %d destination Id: %d by user {%s}", prefix, ntohs(msg.sourceId),
              ntohs(msg.destinationId), wire::fieldText(msg.userName).c_str());
}

void COMCMsgDump::DumpConDisconOneToOneMsg(const ConDisconOneToOneVer1Sub0& msg, const char* prefix) const
{
    traceLine(kDump, "%s :initiator resource Id: %d, recipient resource Id: %d by user {%s}", prefix,
              ntohs(msg.initiatorId), ntohs(msg.recipientId), wire::fieldText(msg.userName).c_str());
}

void COMCMsgDump::DumpFreeFormatMsg(const FreeFormatMsg& msg) const
{
    if (!traceLine(kDump, "COMCMsgDump::DumpFreeFormatMsg: receiver:")) return;
    if (!addressLine(msg.receiver)) return;
    if (!traceLine(kDump, "sender:")) return;
    if (!addressLine(msg.sender)) return;
    traceLine(kDump, "command %d,%d buffLength %d", ntohs(msg.command), ntohs(msg.command2), ntohs(msg.buffLength));
}

void COMCMsgDump::DumpFreeFormatMsgAddress(const sFreeFormatMsgAddress& address) const
{
    addressLine(address);
}
