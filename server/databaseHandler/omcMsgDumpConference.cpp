// Dumps of conference, connection and free-format messages.
#include "omcMsgDump.h"

#include "omcMsgDumpLine.h"

using namespace dumpline;

namespace {
constexpr int kDump = 58;
// Separate from kDump and used just by DumpConDisconOMCReportMsg. The one-to-one variant below it
// goes out under kDump.
constexpr int kDumpConDiscon = 73;

// The unnamed namespace keeps this helper local to the file, so it does not clash with the
// resourceLine that prints device resources elsewhere. The result lets DumpAddRemConfUserMsg stop
// before its session line.
bool resourceLine(const resourceDataForConf& data)
{
    return traceLine(kDump, "resourceData: unique Id %d, mode: %d, name %s,psap_name %s,name_extension: %s,ip: %s",
                     be16(data.uniqueId), data.mode, text(data.name).c_str(), text(data.psapName).c_str(),
                     text(data.nameExtension).c_str(), ipText(data.ip).c_str());
}

// The line does not say whose address it is. DumpFreeFormatMsg therefore logs a "receiver:" or
// "sender:" line before calling it.
bool addressLine(const sFreeFormatMsgAddress& address)
{
    return traceLine(kDump, "COMCMsgDump::DumpFreeFormatMsgAddress appType %d, Id %d, IP %s, userName %s",
                     address.appType, be16(address.id), ipText(address.ip).c_str(), text(address.userName).c_str());
}
}  // namespace

void COMCMsgDump::DumpHandleMoveConf(const MoveConfMsg& msg) const
{
    // Logs the number of members but does not walk through them.
    traceLine(kDump, "HandleMoveConf : New bridge ID:%d ,Old bridge ID:%d Conf {%s} Req members#: %d",
              be16(msg.newBridgeId), be16(msg.oldBridgeId), text(msg.confName).c_str(), msg.membersNum);
}

void COMCMsgDump::DumpAddRemSipConfUserMsg(const AddRemSipConfUserMsg& msg, uint8_t msgId) const
{
    // The same structure serves adding and removing, so the message id decides the heading: 15
    // adds, 16 removes. Another id gets the "unknown" heading, and the conference and call details
    // are still logged after it.
    const char* typeLine = msgId == 15   ? "DumpAddRemSipConfUserMsg:ADD_SIP_TO_CONFERENCE"
                           : msgId == 16 ? "DumpAddRemSipConfUserMsg:REMOVE_SIP_FROM_CONFERENCE"
                                         : "DumpAddRemSipConfUserMsg: unknown MsgType!!";
    if (!traceLine(kDump, "%s", typeLine)) return;
    traceLine(kDump, "DumpAddRemSipConf:Conf(id %d, {%s}) SIP:(line:%d phone#:{%s} call Id:{%s})", be16(msg.confId),
              text(msg.confName).c_str(), msg.call.lineIx, text(msg.call.sipPhoneNumber).c_str(), text(msg.call.callId).c_str());
}

void COMCMsgDump::DumpBridge2bridgeMsg(const Bridge2BridgeMsg& msg, uint8_t msgId) const
{
    // Ids 8, 9 and 10 select a heading. In contrast to the SIP dump above, another id yields a
    // null pointer and no heading at all.
    const char* typeLine = msgId == 8    ? "DumpBridge2bridgeMsg : AddBridgeToBridge"
                           : msgId == 9  ? "DumpBridge2bridgeMsg : RemBridgeToBridge"
                           : msgId == 10 ? "DumpBridge2bridgeMsg : Unite2Confs"
                                         : nullptr;
    // The null test must come first: it keeps a null pointer away from %s. With an id such as 11
    // this line is skipped and the conference pair below is still printed.
    if (typeLine != nullptr && !traceLine(kDump, "%s", typeLine)) return;
    traceLine(kDump, "Initiator Conf(%d,{%s}),Recipient Conf: (%d,{%s}) ", be16(msg.initiator.uniqueId),
              text(msg.initiatorConfName).c_str(), be16(msg.recipient.uniqueId), text(msg.recipientConfName).c_str());
}

void COMCMsgDump::DumpHandleCreateConf(const CreateConfMsg& msg) const
{
    if (!traceLine(kDump, "DumpHandleCreateConf: Conf(Bridge %d {%s},Conf Name{%s})", be16(msg.bridgeId),
                   text(msg.bridgeName).c_str(), text(msg.confName).c_str()))
        return;
    // Bounded by both the claimed member count and the array limit, so an excessive membersNum
    // cannot lead past the array. Nothing is printed for a count of 0.
    for (unsigned int i = 0; i < msg.membersNum && i < MAX_CONF_MEMBERS; ++i) {
        const CreateConfMember& member = msg.members[i];
        // The index is logged as it is, starting from zero: a conference with two members shows
        // numbers 0 and 1.
        if (!traceLine(kDump,
                       "Conference member number %d data : Uniqe Id : %d , member name : {%s} ,Resource IP : {%s}", i,
                       be16(member.uniqueId), text(member.name).c_str(), ipText(member.resourceIp).c_str()))
            return;
    }
}

void COMCMsgDump::DumpAddRemConfUserMsg(const AddRemConfUserMsgVer1Sub0& msg) const
{
    if (!traceLine(kDump, "DumpAddRemConfUserMsg bridge_uniqueId:%d, confName:%s, initiator_uniqueId:%d",
                   be16(msg.bridgeUniqueId), text(msg.confName).c_str(), msg.initiatorUniqueId))
        return;
    // Resource details come between the conference line and the session line. If this line reports
    // false, the session parameters are left out as well.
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
    // The text opens with " - " and the caller's prefix, which is the place to say whether this
    // was a connect or a disconnect; the record's printed fields do not tell.
    traceLine(kDumpConDiscon, " - %s source Id: %d destination Id: %d by user {%s}", prefix, be16(msg.sourceId),
              be16(msg.destinationId), text(msg.userName).c_str());
}

void COMCMsgDump::DumpConDisconOneToOneMsg(const ConDisconOneToOneVer1Sub0& msg, const char* prefix) const
{
    traceLine(kDump, "%s :initiator resource Id: %d, recipient resource Id: %d by user {%s}", prefix,
              be16(msg.initiatorId), be16(msg.recipientId), text(msg.userName).c_str());
}

void COMCMsgDump::DumpFreeFormatMsg(const FreeFormatMsg& msg) const
{
    // The order matters to the reader: label, address, label, address, then the command. Because
    // the address lines look alike, moving a label would attribute an address to the wrong side.
    if (!traceLine(kDump, "COMCMsgDump::DumpFreeFormatMsg: receiver:")) return;
    if (!addressLine(msg.receiver)) return;
    if (!traceLine(kDump, "sender:")) return;
    if (!addressLine(msg.sender)) return;
    // Both command numbers and the buffer length are logged, but not the buffer contents.
    traceLine(kDump, "command %d,%d buffLength %d", be16(msg.command), be16(msg.command2), be16(msg.buffLength));
}

void COMCMsgDump::DumpFreeFormatMsgAddress(const sFreeFormatMsgAddress& address) const
{
    addressLine(address);
}
