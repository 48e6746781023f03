// Dumps of gateway reports and acknowledgements, alarms and SIP messages.
#include <arpa/inet.h>

#include <string>

#include "log.h"
#include "omcMsgDump.h"
#include "omcMsgDumpLine.h"
#include "wireAccess.h"

using namespace dumpline;

namespace {
// Index of the trace switch that traceLine tests for the dumps in this file. The two alarm dumps
// are the exception: they test _log_flag[11] themselves.
constexpr int kDump = 58;

// The count line of an acknowledgement list, and its one GU when it names exactly one.
void guAckLines(const char* prefix, uint32_t wireCount, uint16_t wireGuId, int8_t errorType)
{
    // The count is converted before the comparison because the test needs the host value. Wire
    // bytes 00 00 00 01 become 1, and the GU line follows. With 0 or 3 nothing is added here,
    // since the caller has already printed the count in its own line.
    const uint32_t count = ntohl(wireCount);
    if (count != 1) return;
    traceLine(kDump, "%s : GuId: %d, errorType: %d", prefix, ntohs(wireGuId), errorType);
}
}  // namespace

// The acknowledgement dumps that end in guAckLines share this shape: one line with the count, then
// the single GU if the count is 1. The early return spares the second step when the first line was
// not written.
void COMCMsgDump::DumpActivateGUSysParamsAck(const WEXLGuSystemParamsActivateAck& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : paramsVersionId: %d, GusNum: %d", prefix, msg.paramsVersionId,
                   static_cast<int>(ntohl(msg.GusNum))))
        return;
    guAckLines(prefix, msg.GusNum, msg.GuId, msg.errorType);
}

void COMCMsgDump::DumpLoadActivateDAVersionAck(const WEXLDaSwReleaseDownloadAck& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : SwReleaseName: %s, GusNum: %d", prefix, wire::fieldText(msg.SwReleaseName).c_str(),
                   static_cast<int>(ntohl(msg.GusNum))))
        return;
    guAckLines(prefix, msg.GusNum, msg.GuId, msg.errorType);
}

void COMCMsgDump::DumpSipRegistrationGuVersionAck(const WEXLGuSIPRegistrationMsg& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : GusNum: %d", prefix, static_cast<int>(ntohl(msg.gusNum)))) return;
    // The GU id and error sit in the list entries here, not in the message itself, so the first
    // entry is used. It is read before the count is tested, but guAckLines prints it only when
    // gusNum is 1.
    guAckLines(prefix, msg.gusNum, msg.gus[0].guId, msg.gus[0].errorType);
}

void COMCMsgDump::DumpLoadActivateGuVersionAck(const WEXLGuReleaseDownloadAck& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : SwReleaseName: %s, GusNum: %d", prefix, wire::fieldText(msg.SwReleaseName).c_str(),
                   static_cast<int>(ntohl(msg.GusNum))))
        return;
    guAckLines(prefix, msg.GusNum, msg.GuId, msg.errorType);
}

// No count is looked at here, so the GU id and error come out on the same line as the key id.
void COMCMsgDump::DumpLoadEncryptionKeyAck(const WEXLGuEncKeyLoadMsg& msg, const char* prefix) const
{
    traceLine(kDump, "%s : audioKeyId: %d, GuId: %d, errorType: %d", prefix, ntohs(msg.audioKeyId), ntohs(msg.GuId),
              msg.errorType);
}

// Takes the same message type as DumpLoadActivateDAVersionAck but does not look at GusNum, so GuId
// and errorType are printed whatever the count is.
void COMCMsgDump::DumpDownloadDAReleaseComlete(const WEXLDaSwReleaseDownloadAck& msg) const
{
    traceLine(kDump, "Release Name:%s GU Id:%d error: %d", wire::fieldText(msg.SwReleaseName).c_str(), ntohs(msg.GuId),
              msg.errorType);
}

void COMCMsgDump::DumpDownloadGUReleaseComlete(const WEXLGuReleaseDownloadAck& msg) const
{
    traceLine(kDump, "Release Name:%s GU Id:%d error: %d", wire::fieldText(msg.SwReleaseName).c_str(), ntohs(msg.GuId),
              msg.errorType);
}

// The dates and names are turned into text before traceLine tests its switch, so that work is done
// even when nothing is written.
void COMCMsgDump::DumpActiveSysInfoMsg(const ActiveSysInfoMsg& msg, const char* prefix) const
{
    // ctime texts copied apart: the four share one line.
    const std::string releaseDate = timeText(msg.releaseDate);
    // Each of these texts ends with the newline that ctime_r adds, so the logged record breaks
    // after every date as well as at the \n marks in the format.
    const std::string versionDate = timeText(msg.versionCreationTime);
    const std::string keyDate = timeText(msg.audioKeyInstallDate);
    const std::string daReleaseDate = timeText(msg.daReleaseDate);
    // The format has eleven conversions, and the arguments must keep the same order and kind,
    // because a variadic call does not convert them to fit. A new field needs its conversion and
    // its argument at the same position.
    traceLine(kDump,
              "%s :releaseName: %s, releaseDate: %s \nVersionId: %d, version_name: %s, version creation date: %s "
              "audioKeyID: %d, audioKeyInstallDate: %s, useEncryptionFlag: %d \nDaSwRelease releaseName: %s, "
              "DaSwRelease releaseDate: %s",
              prefix, wire::fieldText(msg.releaseName).c_str(), releaseDate.c_str(), ntohs(msg.versionId),
              wire::fieldText(msg.versionName).c_str(), versionDate.c_str(), ntohs(msg.audioKeyId), keyDate.c_str(),
              msg.useEncryptionFlag, wire::fieldText(msg.daReleaseName).c_str(), daReleaseDate.c_str());
}

void COMCMsgDump::DumpBandwidthUsageReport(const BandwidthUsageReport& msg) const
{
    // The title line doubles as the test of the switch: if it is not written, the values below are
    // not converted at all.
    if (!traceLine(kDump, "BandwidthUsageReport")) return;
    // The 32-bit fields are cast to int for %d, so values from 2147483648 up appear as negative
    // numbers. A netmask field holding the bytes FF FF FF 00 is printed as -256.
    traceLine(kDump, "boardId: %d, sector_netmask: %d, out_max_per_sec %d, out_avg_per_sec %d", ntohs(msg.boardId),
              static_cast<int>(ntohl(msg.sector_netmask)), static_cast<int>(ntohl(msg.out_max_per_sec)),
              static_cast<int>(ntohl(msg.out_avg_per_sec)));
}

void COMCMsgDump::DumpTCPTargetConfigMsg(const TCP_TARGET_CONFIG_MSG& msg) const
{
    traceLine(kDump, "COMCMsgDump::DumpTCPTargetConfigMsg :cardId = %d psap_name={%s} activeResourceNum=%d",
              ntohs(msg.cardId), wire::fieldText(msg.psap_name).c_str(), msg.activeResourceNum);
}

void COMCMsgDump::DumpTCPSWOnlyDispConfigMsg(const TCPSWOnlyDispConfigMsg& msg) const
{
    traceLine(kDump, "COMCMsgDump::DumpTCPSWOnlyDispConfigMsg :cardId = %d psap_name={%s}", ntohs(msg.cardId),
              wire::fieldText(msg.psap_name).c_str());
}

namespace {
// Prints the request part that several report messages share. The filter ids go through ntohs and
// the longer msgSecNum through ntohl, so a field added here must use the call that fits its width.
void guReportLine(const GUReportRequest& request, const char* prefix)
{
    traceLine(kDump, "%s : msgSecNum: %d, region id: %d, county id: %d, psap id: %d, organizationid: %d", prefix,
              static_cast<int>(ntohl(request.msgSecNum)), ntohs(request.filter.regionID),
              ntohs(request.filter.countyID), ntohs(request.filter.PSAPID), ntohs(request.filter.orgID));
}
}  // namespace

// The report versions differ in type, but each carries a GUReportRequest called request. This dump
// and the three after it pass on that part alone, so the rest of the message does not reach the
// log.
void COMCMsgDump::DumpGUReportVer4Sub2Msg(const GUReportMsg_Ver4Sub2& msg, const char* prefix) const
{
    guReportLine(msg.request, prefix);
}

void COMCMsgDump::DumpGUReportVer4Sub0Msg(const GUReportMsg_Ver4Sub0& msg, const char* prefix) const
{
    guReportLine(msg.request, prefix);
}

void COMCMsgDump::DumpGUReportMsg(const GUReportMsg& msg, const char* prefix) const
{
    guReportLine(msg.request, prefix);
}

void COMCMsgDump::DumpGUShortReportMsg(const GUShortReportMsg& msg, const char* prefix) const
{
    guReportLine(msg.request, prefix);
}

// Prints the card list of the same message type whose request part DumpGUShortReportMsg prints.
// Each card takes two log lines.
void COMCMsgDump::DumpGUShortReportMsg2(const GUShortReportMsg& msg, const char* prefix) const
{
    const unsigned int actual = ntohs(msg.actualNum);
    if (!traceLine(kDump, "%s : msgSecNum: %d, sentNum: %d, actualNum: %d", prefix,
                   static_cast<int>(ntohl(msg.request.msgSecNum)), ntohs(msg.sentNum), actual))
        return;
    // actualNum comes from the message, so the walk also stops at the room of cards[]. The line
    // above still shows the number as received, which can be larger than the number of cards
    // listed. A count of 0 leaves only that line.
    for (unsigned int i = 0; i < actual && i < MAX_GU_SHORT_REPORT_CARDS; ++i) {
        const GUShortReportCard& card = msg.cards[i];
        const ReleaseVersAndAudioEncKeyInfo& release = card.release;
        // The address travels least significant byte first: its bytes reversed
        // are the address in network order.
        const uint32_t address = __builtin_bswap32(wire::Reader(card.cardIP, sizeof(card.cardIP)).raw32(0));
        // A card address stored as 05 00 00 0A is reversed to 0A 00 00 05 and printed as 10.0.0.5.
        // The strings returned by ipText and timeText are temporaries that live until this call
        // has finished, so their c_str() pointers hold while traceLine formats the line.
        if (!traceLine(kDump, "%s: cardID:%d,cardIP:%s,psapName:%s,SwName:%s,SwDate:%s,SwErr:%d", prefix,
                       ntohs(card.cardID), ipText(address).c_str(), wire::fieldText(card.psapName).c_str(),
                       wire::fieldText(release.SwName).c_str(), timeText(release.SwDate).c_str(), release.SwErr))
            return;
        if (!traceLine(kDump,
                       "audioErr:%d,audioKeyID:%d,encrypFlag:%d,SysParamsErr:%d,SysParamsVerId:%d,SysParamsDate:%s",
                       release.audioErr, ntohs(release.audioKeyID), release.encrypFlag, release.SysParamsErr,
                       ntohs(release.SysParamsVerId), timeText(release.SysParamsDate).c_str()))
            return;
    }
}

void COMCMsgDump::DumpAlarmMsg(const WEXLAlarmsMsg& msg) const
{
    // One test covers the whole dump, because the lines below go to _log_deb and not through
    // traceLine, which would test a switch for each line.
    if (!_log_flag[11]) return;
    _log_deb("DumpResourseAlarmsMsg");
    _log_deb("Alarm number:%d, alarm_level: %d, failure_src %d, from card %d, resource %d", ntohs(msg.alarmNum),
             msg.alarmLevel, msg.failureSrc, ntohs(msg.cardId), ntohs(msg.resourceId));
    _log_deb("timestamp: %s", timeText(msg.timeStamp).c_str());
    const unsigned int length = ntohs(msg.commentLen);
    if (length == 0) return;
    // The length given in the message is cut to the room of the comment field before the text is
    // read. A length of 0 has already returned, so no empty comment line is written.
    const unsigned int room = length < MAX_ALARM_COMMENT_LEN ? length : MAX_ALARM_COMMENT_LEN;
    _log_deb("comment: %s", storedText(msg.comment, room).c_str());
}

void COMCMsgDump::DumpResourceAlarmsMsg(const ResourceAlarmsMsg& msg) const
{
    if (!_log_flag[11]) return;
    _log_deb("DumpResourseAlarmsMsg");
    _log_deb("filters: FailureSrcFilter %d on:%d, LevelFilter %d on:%d, territoryFilter terrID: %d type:%d on: %d",
             msg.failureSrcFilter, msg.failureSrcFilterOn, msg.levelFilter, msg.levelFilterOn, msg.territoryId,
             msg.territoryType, msg.territoryFilterOn);
    // Both ends of the time range are printed whether or not timeFilterOn is set. An end that
    // holds 0 appears as the start of 1970 in UTC, shifted to local time.
    _log_deb("timeFilter on: %d from =%s", msg.timeFilterOn, timeText(msg.fromTime).c_str());
    _log_deb("to =%s", timeText(msg.toTime).c_str());
}

// proxyIp is a text field and goes through fieldText, unlike the binary cardIP of the short
// report, which needs ipText.
void COMCMsgDump::DumpSipProxyFailMsg(const ProxyFailReportMsg& msg) const
{
    traceLine(kDump,
              "ProxyData -  action: %d,ProxyIp: %s, Proxy port: %d, ProxyType: %d, Error: %d , SourceUser: %s, "
              "DestinationUser: %s",
              msg.action, wire::fieldText(msg.proxyIp).c_str(), ntohs(msg.proxyPort), msg.proxyType, msg.error,
              wire::fieldText(msg.sourceUser).c_str(), wire::fieldText(msg.destinationUser).c_str());
}
