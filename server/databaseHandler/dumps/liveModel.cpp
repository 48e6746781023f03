// Dumps of the in-memory records of the shared state: clients, cards,
// resources, conferences and settings.
#include <arpa/inet.h>

#include "CCommonData.h"
#include "omcMsgDump.h"
#include "omcMsgDumpLine.h"
#include "wireAccess.h"

using namespace dumpline;

namespace {
// Index of the trace switch for every line in this file. The unnamed namespace keeps the constant
// local, so other source files can define their own kDump.
constexpr int kDump = 58;
}  // namespace

// Every traceLine call tests the switch anew, so the chain of returns ends the dump at the first
// line that is not written. The simple record dumps below follow the same pattern.
void COMCMsgDump::dumpClientData(const ClientData& client) const
{
    if (!traceLine(kDump, "dumping client data")) return;
    if (!traceLine(kDump, "user name is {%s}", client.getUserName().c_str())) return;
    if (!traceLine(kDump, "user id is {%d}", static_cast<int>(client.connectedUser.getUserID()))) return;
    if (!traceLine(kDump, "user type is {%d}", client.connectedUser.getUserType())) return;
    if (!traceLine(kDump, "the socket is {%d}", client.socket)) return;
    // ipText expects network order, so clientIp is passed on as stored, without a conversion.
    traceLine(kDump, "the IP is {%s}", ipText(client.clientIp).c_str());
}

// The result of the title line is ignored. With the switch off the loop still visits each client,
// and dumpClientData returns at its first test. An empty map gives the title and a total of 0.
void COMCMsgDump::dumpAllClientMap(const std::map<int, ClientData>& clients) const
{
    traceLine(kDump, "dumping clients");
    for (const auto& entry : clients) dumpClientData(entry.second);
    traceLine(kDump, "the total clients number is {%d}", static_cast<int>(clients.size()));
}

// Prints the card's own fields, then its location, territory and default session parameters
// through other dumps or lines, and last its proxy name, modification time and SIP phone name.
void COMCMsgDump::dumpCardData(const CardData& card) const
{
    // The loop runs once and exists to give break a target. A line that is not written ends only
    // this block, and the sub-dumps after it still run and test the switch themselves. A return
    // here would skip them.
    do {
        if (!traceLine(kDump, "dumping card data")) break;
        if (!traceLine(kDump, "card id is {%d}", card.cardId)) break;
        if (!traceLine(kDump, "online stuatus {%d}", card.onlineStatus)) break;
        if (!traceLine(kDump, "socket is {%d}", card.socket)) break;
        if (!traceLine(kDump, "card ip is {%s}", ipText(card.cardIp).c_str())) break;
        if (!traceLine(kDump, "bridge flag is {%d}", card.bridgeFlag)) break;
        traceLine(kDump, "total connection num is {%d}", static_cast<int>(card.totalConNum));
    } while (false);
    dumpLocationData(card.location);
    const TerritorialResData& terr = card.territory;
    // The territory ids are held in wire order and need ntohs, unlike cardId above, which is
    // printed as it is. The PSAP name depends on this line: it is left out when this one is not
    // written.
    if (traceLine(kDump, "TerritorialResData: PSAPID: %d, countyID: %d, regionID: %d, orgID: %d", ntohs(terr.PSAPID),
                  ntohs(terr.countyID), ntohs(terr.regionID), ntohs(terr.orgID)))
        traceLine(kDump, "the psap name is {%s}", wire::fieldText(card.psapName).c_str());
    dumpDefaultSessionParam(card.sessionParams);
    if (!traceLine(kDump, "proxy name is {%s}", wire::fieldText(card.proxyName).c_str())) return;
    // lastModified is kept in host order, but timeText applies ntohl. The htonl here cancels that:
    // 1000000000 reaches ctime_r as 1000000000 again and is shown as a date in September 2001.
    // Without it, a little-endian host would print an unrelated date.
    if (!traceLine(kDump, "last modified time is {%s}", timeText(htonl(card.lastModified)).c_str())) return;
    traceLine(kDump, "the sip phone name is {%s}", wire::fieldText(card.sipPhoneName).c_str());
}

// Cards appear in ascending order of their map key, between the title and the total. As with the
// clients, the walk takes place even when the switch is off.
void COMCMsgDump::dumpAllCardsMap(const std::map<uint16_t, CardData>& cards) const
{
    traceLine(kDump, "dumping cards");
    for (const auto& entry : cards) dumpCardData(entry.second);
    traceLine(kDump, "the total card number is {%d}", static_cast<int>(cards.size()));
}

// Works like dumpCardData: a block for the resource's own fields that can be left early, then the
// sub-dumps for radio, groups and connections, then the modification time.
void COMCMsgDump::dumpResourceData(const ResRecExt& resource) const
{
    do {
        if (!traceLine(kDump, "dumping resource data")) break;
        if (!traceLine(kDump, "resource id is {%d}", resource.resId)) break;
        // A resource may have no card. The pointer is tested before it is followed, and a null one
        // is printed as card 0.
        if (!traceLine(kDump, "resource belongs to card {%d}", resource.card ? resource.card->cardId : 0)) break;
        if (!traceLine(kDump, "active stuatus {%d}", resource.activeStatus)) break;
        if (!traceLine(kDump, "device is (WS-GU - 1 , R-GU - 0) {%d}", resource.deviceType)) break;
        if (!traceLine(kDump, "the resource name is {%s}", wire::fieldText(resource.resName).c_str())) break;
        if (!traceLine(kDump, "the ptt priority is {%d}", resource.pttPriority)) break;
        traceLine(kDump, "the  group privilige is {%d}", resource.groupPrivilege);
    } while (false);
    // Radio details are printed only for device type 0, the R-GU of the label above. This runs
    // even when the block was left early, because DumpRadioDetails tests the switch itself.
    if (resource.deviceType == 0) DumpRadioDetails(resource);
    dumpResourceGroups(resource.groups);
    dumpResourceConnections(resource.connections);
    traceLine(kDump, "last modified time is {%s}", timeText(htonl(resource.lastModified)).c_str());
}

void COMCMsgDump::dumpAllResourcesMap(const std::map<uint16_t, ResRecExt>& resources) const
{
    traceLine(kDump, "dumping resources");
    for (const auto& entry : resources) dumpResourceData(entry.second);
    traceLine(kDump, "the total resources number is {%d}", static_cast<int>(resources.size()));
}

// The outer block and the loop inside it have separate exits, and the same break keyword leaves
// one or the other depending on where it stands.
void COMCMsgDump::dumpResourceConnections(const ResConMap& connections) const
{
    do {
        // This break leaves the outer block, so with the switch off neither the connections nor
        // the total is written.
        if (!traceLine(kDump, "dumping resource connections")) break;
        for (const auto& entry : connections) {
            const ResConData& connection = entry.second;
            // From here to the end of the loop, break leaves only the for loop. Control then
            // reaches the total line, which tests the switch once more. The map key is a pair
            // nested in a pair, and its innermost first part is the resource id printed here.
            if (!traceLine(kDump, "connected to resource {%d}", entry.first.first.first)) break;
            if (!traceLine(kDump, "connected Type {%d}", connection.conType)) break;
            if (!traceLine(kDump, "Connection initiator username {%s}", wire::fieldText(connection.userId).c_str()))
                break;
            // startTime goes to timeText without htonl, so it is treated as wire order, unlike the
            // lastModified time of the same resource.
            if (!traceLine(kDump, "connection begin time is {%s}", timeText(connection.startTime).c_str()))
                break;
        }
        traceLine(kDump, "the total connection number is {%d}", static_cast<int>(connections.size()));
    } while (false);
}

// A std::set is walked in ascending order and position counts from 0. For the groups 7 and 3 the
// lines read "the {0} group is {3}" and "the {1} group is {7}", followed by a total of 2.
void COMCMsgDump::dumpResourceGroups(const std::set<uint32_t>& groups) const
{
    if (!traceLine(kDump, "dumping resource groups")) return;
    int position = 0;
    for (uint32_t group : groups)
        if (!traceLine(kDump, "the {%d} group is {%u}", position++, group)) return;
    traceLine(kDump, "the total group number is {%d}", static_cast<int>(groups.size()));
}

// Takes the whole resource record, because the radio settings are stored in it. The device type is
// not checked here; dumpResourceData does that before the call.
void COMCMsgDump::DumpRadioDetails(const ResRecExt& radio) const
{
    if (!traceLine(kDump, "dumping radio details")) return;
    if (!traceLine(kDump, "radio type is {%d}", radio.radioType)) return;
    if (!traceLine(kDump, "radio interface protocol is {%d}", radio.radioInterface)) return;
    if (!traceLine(kDump, "radio net encrypted is {%d}", radio.radioEncrypted)) return;
    if (!traceLine(kDump, "radio audio recognition mode is {%d}", radio.audioRecognitionMode)) return;
    if (!traceLine(kDump, "radio ptt mode is {%d}", radio.pttMode)) return;
    traceLine(kDump, "radio rf mode is {%d}", radio.rfMode);
}

void COMCMsgDump::dumpDefaultSessionParam(const DefaultSessionParam& params) const
{
    // Pairs a title with a reference into params, so no SessionParam is copied. The table must not
    // outlive this call, since the references depend on the caller's record.
    struct Kind {
        const char* line;
        const SessionParam& param;
    };
    // The order of the rows is the order in the log. A full dump has 10 lines: the title, then
    // three lines for each of the three kinds.
    const Kind kinds[] = {{"dumping intercomCall", params.intercomCall},
                          {"dumping radioCall", params.radioCall},
                          {"dumping conferenceCall", params.conferenceCall}};
    if (!traceLine(kDump, "dumping defualt session params")) return;
    for (const Kind& kind : kinds) {
        // The title is passed through "%s" because traceLine reads its second argument as a format
        // string.
        if (!traceLine(kDump, "%s", kind.line)) return;
        if (!traceLine(kDump, "the session format is {%d}", kind.param.sessionFormat)) return;
        if (!traceLine(kDump, "the frame duration is {%d}", kind.param.frameDuration)) return;
    }
}

void COMCMsgDump::dumpLocationData(const LocationData& location) const
{
    if (!traceLine(kDump, "dumping location data")) return;
    // %f prints six decimals, so a latitude of 32.5 appears as 32.500000.
    if (!traceLine(kDump, "latitude is {%f}", location.latitude)) return;
    traceLine(kDump, "longitude is {%f}", location.longitude);
}

void COMCMsgDump::dumpConferenceMap(const std::map<uint16_t, ConferenceInfoReportVer1Sub0>& conferences) const
{
    traceLine(kDump, "dumping Conference map");
    for (const auto& entry : conferences) dumpConferenceReportVer1Sub0(entry.second);
    traceLine(kDump, "the total conference number is {%d}", static_cast<int>(conferences.size()));
}

// Prints the nested report first, then the fields that this version keeps beside it. The title's
// result can be ignored because dumpConferenceReport and the lines after it test the switch again.
// beginTime is taken as wire order.
void COMCMsgDump::dumpConferenceReportVer1Sub0(const ConferenceInfoReportVer1Sub0& conference) const
{
    traceLine(kDump, "dumping conference info report Ver1 Sub0");
    dumpConferenceReport(conference.report);
    if (!traceLine(kDump, "initiator user Name is {%s}", wire::fieldText(conference.initiatorUserName).c_str())) return;
    if (!traceLine(kDump, "connection begin time is {%s}", timeText(conference.beginTime).c_str())) return;
    if (!traceLine(kDump, "the conference session format is {%d}", conference.sessionFormat)) return;
    traceLine(kDump, "the conference frame duration is {%d}", conference.frameDuration);
}

void COMCMsgDump::dumpConferenceReport(const ConferenceInfoReport& report) const
{
    do {
        if (!traceLine(kDump, "dumping conference report")) break;
        if (!traceLine(kDump, "bridge uniqueId is {%d}", ntohs(report.bridgeUniqueId))) break;
        if (!traceLine(kDump, "conference Name is {%s}", wire::fieldText(report.confName).c_str())) break;
        if (!traceLine(kDump, "active Members Number is {%d}", report.activeMembersNum)) break;
        // The member count is limited to MAX_CONF_MEMBERS so that the walk stays within
        // activeMembers. The line above prints the count uncut, so it can exceed the number of ids
        // listed. A break here leaves just this loop, and the block ends right after it.
        for (unsigned int i = 0; i < report.activeMembersNum && i < MAX_CONF_MEMBERS; ++i)
            if (!traceLine(kDump, "the %d active member id is {%d}", i, ntohs(report.activeMembers[i]))) break;
    } while (false);
    // The neighbour conference and the SIP calls stand outside the block, so they are dumped even
    // if a line above was not written, as long as their own test of the switch succeeds.
    dumpNeighborConfData(report.neighborConf);
    dumpSipCallsDataList(report.sipCalls);
}

void COMCMsgDump::dumpNeighborConfData(const NeighborConfDataForList& neighbor) const
{
    if (!traceLine(kDump, "dumping neighbor conference data")) return;
    if (!traceLine(kDump, "bridge uniqueId is {%d}", ntohs(neighbor.bridgeUniqueId))) return;
    traceLine(kDump, "conference name is {%s}", wire::fieldText(neighbor.confName).c_str());
}

void COMCMsgDump::dumpSipCallsDataList(const SIPCallsDataList& calls) const
{
    if (!traceLine(kDump, "dumping Sip Calls Data List")) return;
    if (!traceLine(kDump, "number of sip users is {%d}", calls.numOfSipUsers)) return;
    // numOfSipUsers has been printed as it is; the walk also stops at MAX_CONF_SIP_USERS, the room
    // of the calls array. With 0 users the dump ends after the count line.
    for (unsigned int i = 0; i < calls.numOfSipUsers && i < MAX_CONF_SIP_USERS; ++i) {
        const CONNECT_SIP_DATA& call = calls.calls[i];
        if (!traceLine(kDump, "line Ix is {%d}", call.lineIx)) return;
        if (!traceLine(kDump, "sip Phone name is {%s}", wire::fieldText(call.sipPhoneNumber).c_str())) return;
        if (!traceLine(kDump, "call id is {%s}", wire::fieldText(call.callId).c_str())) return;
    }
}

// The two resource ids go through ntohs and both timestamps go to timeText unchanged, so these
// fields are read as wire order. state and lineIx are printed as they stand.
void COMCMsgDump::dumpPstnConStat(const PstnConStat& stat) const
{
    if (!traceLine(kDump, "dumpPstnConStat::dumping PSTN connection")) return;
    if (!traceLine(kDump, "dumpPstnConStat::the state is {%d}", stat.state)) return;
    if (!traceLine(kDump, "dumpPstnConStat::the conResUniqueId is {%d}", ntohs(stat.conResUniqueId))) return;
    if (!traceLine(kDump, "dumpPstnConStat::the patchResUniqueId is {%d}", ntohs(stat.patchResUniqueId))) return;
    if (!traceLine(kDump, "dumpPstnConStat::the phoneCallInitiatorUserName is {%s}",
                   wire::fieldText(stat.phoneCallInitiatorUserName).c_str()))
        return;
    if (!traceLine(kDump, "dumpPstnConStat::the phoneCallTimeStamp is {%s}", timeText(stat.phoneCallTimeStamp).c_str()))
        return;
    if (!traceLine(kDump, "dumpPstnConStat::the phoneCallInitiatorUserName is {%s}",
                   wire::fieldText(stat.pstn2RadioInitiatorUserName).c_str()))
        return;
    if (!traceLine(kDump, "dumpPstnConStat::the pstn2RadioCallTimeStamp is {%s}",
                   timeText(stat.pstn2RadioCallTimeStamp).c_str()))
        return;
    if (!traceLine(kDump, "dumpPstnConStat::the lineIx is {%d}", stat.lineIx)) return;
    if (!traceLine(kDump, "dumpPstnConStat::the sipMemberName is {%s}", wire::fieldText(stat.sipMemberName).c_str()))
        return;
    traceLine(kDump, "dumpPstnConStat::the callId is {%s}", wire::fieldText(stat.callId).c_str());
}

// Sockets are listed in ascending order. If a line is not written, the return also skips the
// total.
void COMCMsgDump::dumpSocketSet(const std::set<int>& sockets) const
{
    if (!traceLine(kDump, "dumping sockets")) return;
    for (int sock : sockets)
        if (!traceLine(kDump, "the socket is {%d}", sock)) return;
    traceLine(kDump, "the total sockets number is {%d}", static_cast<int>(sockets.size()));
}

// Prints the server settings first and then the limits that common holds beside them. Byte order
// differs by field: ownIp, switchTime and audioKeyId are taken in network order, while the ports
// are printed as stored.
void COMCMsgDump::dumpConfServerData(const CCommonData& common) const
{
    const CconfServerData& conf = common.confServerData;
    // The settings hold no link socket; -1 stands for "not known here".
    const int secondServerSock = -1;
    if (!traceLine(kDump, "dumping CconfServerData data")) return;
    if (!traceLine(kDump, "number Of Database Handlers is {%d}", static_cast<int>(conf.numberOfDatabaseHandlers))) return;
    if (!traceLine(kDump, "number Of Receive Handlers is {%d}", static_cast<int>(conf.numberOfReceiveHandlers))) return;
    if (!traceLine(kDump, "log level Values is {%d}", static_cast<int>(conf.logLevelVal))) return;
    if (!traceLine(kDump, "OMC server IP is {%s}", ipText(conf.ownIp).c_str())) return;
    if (!traceLine(kDump, "OMC Server Port is {%d}", conf.listeningPort)) return;
    if (!traceLine(kDump, "DB IP addr is {%s}", conf.databaseAddress.c_str())) return;
    if (!traceLine(kDump, "DB Port is {%d}", conf.databasePort)) return;
    if (!traceLine(kDump, "DB name is {%s}", conf.databaseName.c_str())) return;
    if (!traceLine(kDump, "DB sys log level Value is {%d}", static_cast<int>(conf.dbLogLevelVal))) return;
    if (!traceLine(kDump, "DB User Name is {%s}", conf.databaseUser.c_str())) return;
    if (!traceLine(kDump, "DB version is {%s}", conf.DBVersion.c_str())) return;
    if (!traceLine(kDump, "server Version is {%s}", conf.serverVersion.c_str())) return;
    if (!traceLine(kDump, "active SW Version is {%s}", conf.activeSwVersion.c_str())) return;
    // siteMode is read with load() because an atomic object cannot be copied into a variadic call;
    // the plain value it yields can.
    if (!traceLine(kDump, "server Status is {%d}", conf.siteMode.load())) return;
    if (!traceLine(kDump, "last Server Switch Time is {%s}", timeText(conf.switchTime).c_str())) return;
    if (!traceLine(kDump, "last Command Site Mode is {%d}", conf.previousSiteMode)) return;
    if (!traceLine(kDump, "second Server Sock FD is {%d}", secondServerSock)) return;
    if (!traceLine(kDump, "audio Encryption Key Id is {%d}", ntohs(conf.audioKeyId))) return;
    // Label and value of each limit, so one loop can print them all and a new limit needs just one
    // more row. The limits are used as stored, but the two message version numbers are in wire
    // order: the bytes 00 04 become 4 through ntohs before they enter the table.
    const struct {
        const char* label;
        uint32_t value;
    } limits[] = {
        {"max Alarms Num", common.maxAlarms},
        {"max Bands Num", common.maxBands},
        {"max Res In System", common.maxRes},
        {"max Region In State", common.maxRegionInState},
        {"max Active Cons Num", common.maxActiveCons},
        {"max History Num", common.maxHistory},
        {"max User Login", common.maxUserLogIn},
        {"max ACP Clients", common.maxACPClients},
        {"max CSC Clients", common.maxCSCClients},
        {"message version", ntohs(common.msgVersion)},
        {"message revision", ntohs(common.msgSubVersion)},
    };
    for (const auto& limit : limits)
        if (!traceLine(kDump, "%s is {%d}", limit.label, static_cast<int>(limit.value))) return;
}
