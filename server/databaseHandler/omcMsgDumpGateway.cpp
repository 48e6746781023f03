// Dumps of gateway reports and acknowledgements, alarms and SIP messages.
#include "omcMsgDump.h"

#include <arpa/inet.h>

#include <string>

#include "log.h"
#include "omcMsgDumpLine.h"

using namespace dumpline;

namespace {
constexpr int kDump = 58;

// The count line of an acknowledgement list, and its one GU when it names exactly one.
void guAckLines(const char* prefix, uint32_t wireCount, uint16_t wireGuId, int8_t errorType)
{
    // Takes the count and the GU id as they came off the wire and converts them itself, so callers
    // must not convert them first. The count line is printed by the callers. A count of 1 gives a
    // GU line here, while 0 or 5 gives none, since the message names a single GU.
    const uint32_t count = be32(wireCount);
    if (count != 1) return;
    traceLine(kDump, "%s : GuId: %d, errorType: %d", prefix, be16(wireGuId), errorType);
}
}  // namespace

void COMCMsgDump::DumpActivateGUSysParamsAck(const WEXLGuSystemParamsActivateAck& msg, const char* prefix) const
{
    // The count is converted here for display alone. The unconverted field is passed on below,
    // because guAckLines does its own conversion.
    if (!traceLine(kDump, "%s : paramsVersionId: %d, GusNum: %d", prefix, msg.paramsVersionId,
                   static_cast<int>(be32(msg.GusNum))))
        return;
    guAckLines(prefix, msg.GusNum, msg.GuId, msg.errorType);
}

void COMCMsgDump::DumpLoadActivateDAVersionAck(const WEXLDaSwReleaseDownloadAck& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : SwReleaseName: %s, GusNum: %d", prefix, text(msg.SwReleaseName).c_str(),
                   static_cast<int>(be32(msg.GusNum))))
        return;
    guAckLines(prefix, msg.GusNum, msg.GuId, msg.errorType);
}

void COMCMsgDump::DumpSipRegistrationGuVersionAck(const WEXLGuSIPRegistrationMsg& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : GusNum: %d", prefix, static_cast<int>(be32(msg.gusNum)))) return;
    // This message holds a list of GUs instead of one id, so its first entry is passed as the
    // single GU. It is printed just when the converted count is 1.
    guAckLines(prefix, msg.gusNum, msg.gus[0].guId, msg.gus[0].errorType);
}

void COMCMsgDump::DumpLoadActivateGuVersionAck(const WEXLGuReleaseDownloadAck& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s : SwReleaseName: %s, GusNum: %d", prefix, text(msg.SwReleaseName).c_str(),
                   static_cast<int>(be32(msg.GusNum))))
        return;
    guAckLines(prefix, msg.GusNum, msg.GuId, msg.errorType);
}

void COMCMsgDump::DumpLoadEncryptionKeyAck(const WEXLGuEncKeyLoadMsg& msg, const char* prefix) const
{
    // There is no GU count in this line, so the GU id and error are printed directly, without
    // guAckLines.
    traceLine(kDump, "%s : audioKeyId: %d, GuId: %d, errorType: %d", prefix, be16(msg.audioKeyId), be16(msg.GuId),
              msg.errorType);
}

void COMCMsgDump::DumpDownloadDAReleaseComlete(const WEXLDaSwReleaseDownloadAck& msg) const
{
    // Takes the same structure as DumpLoadActivateDAVersionAck, but logs the GU id and error
    // whatever GusNum holds.
    traceLine(kDump, "Release Name:%s GU Id:%d error: %d", text(msg.SwReleaseName).c_str(), be16(msg.GuId),
              msg.errorType);
}

void COMCMsgDump::DumpDownloadGUReleaseComlete(const WEXLGuReleaseDownloadAck& msg) const
{
    // The GU counterpart of the dump above: GusNum is neither logged nor tested here, in contrast
    // to DumpLoadActivateGuVersionAck, which reads the same structure.
    traceLine(kDump, "Release Name:%s GU Id:%d error: %d", text(msg.SwReleaseName).c_str(), be16(msg.GuId),
              msg.errorType);
}

void COMCMsgDump::DumpActiveSysInfoMsg(const ActiveSysInfoMsg& msg, const char* prefix) const
{
    // ctime texts copied apart: the four share one line.
    const std::string releaseDate = timeText(msg.releaseDate);
    const std::string versionDate = timeText(msg.versionCreationTime);
    const std::string keyDate = timeText(msg.audioKeyInstallDate);
    const std::string daReleaseDate = timeText(msg.daReleaseDate);
    // One call, but the two newlines in the format spread it over several log lines. The prefix
    // appears at the start only, so a search for it finds just the first of them.
    traceLine(kDump,
              "%s :releaseName: %s, releaseDate: %s \nVersionId: %d, version_name: %s, version creation date: %s "
              "audioKeyID: %d, audioKeyInstallDate: %s, useEncryptionFlag: %d \nDaSwRelease releaseName: %s, "
              "DaSwRelease releaseDate: %s",
              prefix, text(msg.releaseName).c_str(), releaseDate.c_str(), be16(msg.versionId),
              text(msg.versionName).c_str(), versionDate.c_str(), be16(msg.audioKeyId), keyDate.c_str(),
              msg.useEncryptionFlag, text(msg.daReleaseName).c_str(), daReleaseDate.c_str());
}

void COMCMsgDump::DumpBandwidthUsageReport(const BandwidthUsageReport& msg) const
{
    if (!traceLine(kDump, "BandwidthUsageReport")) return;
    // The netmask is printed as a signed decimal, not in dotted form: a converted value of
    // 0xFFFFFF00 appears as -256. The two rates are cast in the same way, so values above
    // 2147483647 would also show as negative.
    traceLine(kDump, "boardId: %d, sector_netmask: %d, out_max_per_sec %d, out_avg_per_sec %d", be16(msg.boardId),
              static_cast<int>(be32(msg.sector_netmask)), static_cast<int>(be32(msg.out_max_per_sec)),
              static_cast<int>(be32(msg.out_avg_per_sec)));
}

void COMCMsgDump::DumpTCPTargetConfigMsg(const TCP_TARGET_CONFIG_MSG& msg) const
{
    traceLine(kDump, "COMCMsgDump::DumpTCPTargetConfigMsg :cardId = %d psap_name={%s} activeResourceNum=%d",
              be16(msg.cardId), text(msg.psap_name).c_str(), msg.activeResourceNum);
}

void COMCMsgDump::DumpTCPSWOnlyDispConfigMsg(const TCPSWOnlyDispConfigMsg& msg) const
{
    traceLine(kDump, "COMCMsgDump::DumpTCPSWOnlyDispConfigMsg :cardId = %d psap_name={%s}", be16(msg.cardId),
              text(msg.psap_name).c_str());
}

namespace {
// Works on the request part that the report structures have in common, so one format serves all of
// them. It shows the sequence number and the territorial filter, not the report's contents.
void guReportLine(const GUReportRequest& request, const char* prefix)
{
    traceLine(kDump, "%s : msgSecNum: %d, region id: %d, county id: %d, psap id: %d, organizationid: %d", prefix,
              static_cast<int>(be32(request.msgSecNum)), be16(request.filter.regionID), be16(request.filter.countyID),
              be16(request.filter.PSAPID), be16(request.filter.orgID));
}
}  // namespace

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
    // Prints the request held in the short report. DumpGUShortReportMsg2 takes the same structure
    // and prints the cards instead.
    guReportLine(msg.request, prefix);
}

void COMCMsgDump::DumpGUShortReportMsg2(const GUShortReportMsg& msg, const char* prefix) const
{
    // The number of cards to walk through is actualNum. sentNum is logged beside it for comparison
    // and does not affect the loop.
    const unsigned int actual = be16(msg.actualNum);
    if (!traceLine(kDump, "%s : msgSecNum: %d, sentNum: %d, actualNum: %d", prefix,
                   static_cast<int>(be32(msg.request.msgSecNum)), be16(msg.sentNum), actual))
        return;
    // The second condition keeps the index inside cards when actualNum claims more than
    // MAX_GU_SHORT_REPORT_CARDS. The count line above still shows the claimed number.
    for (unsigned int i = 0; i < actual && i < MAX_GU_SHORT_REPORT_CARDS; ++i) {
        const GUShortReportCard& card = msg.cards[i];
        const ReleaseVersAndAudioEncKeyInfo& release = card.release;
        // The address travels least significant byte first.
        const uint32_t address = static_cast<uint32_t>(card.cardIP[0]) | static_cast<uint32_t>(card.cardIP[1]) << 8 |
                                 static_cast<uint32_t>(card.cardIP[2]) << 16 |
                                 static_cast<uint32_t>(card.cardIP[3]) << 24;
        // ipText expects network byte order, as in the calls that give it a wire field directly,
        // so the assembled host value goes through htonl first. For example, cardIP bytes 01 02 00
        // 0A form 0x0A000201, whose leading octet is 10. A false result ends the whole dump, not
        // just this card.
        if (!traceLine(kDump, "%s: cardID:%d,cardIP:%s,psapName:%s,SwName:%s,SwDate:%s,SwErr:%d", prefix,
                       be16(card.cardID), ipText(htonl(address)).c_str(), text(card.psapName).c_str(),
                       text(release.SwName).c_str(), timeText(release.SwDate).c_str(), release.SwErr))
            return;
        // Second line of the same card. It carries neither prefix nor card id, so it can be
        // matched to its card only by following directly after the line above.
        if (!traceLine(kDump, "audioErr:%d,audioKeyID:%d,encrypFlag:%d,SysParamsErr:%d,SysParamsVerId:%d,SysParamsDate:%s",
                       release.audioErr, be16(release.audioKeyID), release.encrypFlag, release.SysParamsErr,
                       be16(release.SysParamsVerId), timeText(release.SysParamsDate).c_str()))
            return;
    }
}

void COMCMsgDump::DumpAlarmMsg(const WEXLAlarmsMsg& msg) const
{
    // The alarm dumps test a log flag once at the top and then write with _log_deb, instead of
    // checking a traceLine result after each line. Once past this test, there is no early stop on
    // a failed line.
    if (!_log_flag[11]) return;
    _log_deb("DumpResourseAlarmsMsg");
    _log_deb("Alarm number:%d, alarm_level: %d, failure_src %d, from card %d, resource %d", be16(msg.alarmNum),
             msg.alarmLevel, msg.failureSrc, be16(msg.cardId), be16(msg.resourceId));
    _log_deb("timestamp: %s", timeText(msg.timeStamp).c_str());
    const unsigned int length = be16(msg.commentLen);
    // An alarm without a comment ends here, so no empty comment line is logged.
    if (length == 0) return;
    // The length comes from the message, so it is capped at the size limit before the buffer is
    // read.
    const unsigned int room = length < MAX_ALARM_COMMENT_LEN ? length : MAX_ALARM_COMMENT_LEN;
    // The comment may lack a terminating zero, so strnlen looks no further than room, and the
    // string copy supplies the terminator that %s needs. With a length of 40 and "Link down"
    // followed by a zero, nine characters are printed.
    _log_deb("comment: %s", std::string(msg.comment, strnlen(msg.comment, room)).c_str());
}

void COMCMsgDump::DumpResourceAlarmsMsg(const ResourceAlarmsMsg& msg) const
{
    if (!_log_flag[11]) return;
    _log_deb("DumpResourseAlarmsMsg");
    // Filter values are logged next to their "on" flags whether or not the filter is active. A
    // value means something only when its flag is set.
    _log_deb("filters: FailureSrcFilter %d on:%d, LevelFilter %d on:%d, territoryFilter terrID: %d type:%d on: %d",
             msg.failureSrcFilter, msg.failureSrcFilterOn, msg.levelFilter, msg.levelFilterOn, msg.territoryId,
             msg.territoryType, msg.territoryFilterOn);
    _log_deb("timeFilter on: %d from =%s", msg.timeFilterOn, timeText(msg.fromTime).c_str());
    _log_deb("to =%s", timeText(msg.toTime).c_str());
}

void COMCMsgDump::DumpSipProxyFailMsg(const ProxyFailReportMsg& msg) const
{
    // The proxy address is a character field and goes through text(), while the port is a 16-bit
    // wire number and needs be16.
    traceLine(kDump,
              "ProxyData -  action: %d,ProxyIp: %s, Proxy port: %d, ProxyType: %d, Error: %d , SourceUser: %s, "
              "DestinationUser: %s",
              msg.action, text(msg.proxyIp).c_str(), be16(msg.proxyPort), msg.proxyType, msg.error,
              text(msg.sourceUser).c_str(), text(msg.destinationUser).c_str());
}
