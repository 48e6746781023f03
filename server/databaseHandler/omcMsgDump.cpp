// Dumps of the header, login, user, territory, device and system-parameter records.
#include "omcMsgDump.h"

#include "omcMsgDumpLine.h"

using namespace dumpline;

namespace {
// These numbers are the first argument of traceLine. Most records here go out under kDump. Where
// traceLine returns false in the middle of a multi-line dump, the usual reaction is to leave out
// the lines that would follow.
constexpr int kDump = 58;
// Carries the omc ip lines of the system parameters and the refusal of a device message whose
// resource count is too large.
constexpr int kDumpDetail = 57;
// Used by DumpGetUserAccList alone, for its heading and its six date lines.
constexpr int kDumpAccess = 55;
}  // namespace

void COMCMsgDump::DumpMsgHeader(const WEXLCHeader& header) const
{
    traceLine(kDump, "MsgHeader Content: groupID: %d MsgID: %d msgSrc: %d msgDest: %d", header.groupID,
              header.MsgID, header.msgSrc, header.msgDest);
}

void COMCMsgDump::DumpSwitchModeMsg(const WEXLOMCSiteModeMsg& msg) const
{
    traceLine(kDump, "CHANGE_WEXL_OMC_MODE-  SiteMode: %d, Error Type: %d", msg.siteMode, msg.result);
}

void COMCMsgDump::DumpLoginMsg(const UserLoginMsg& msg) const
{
    // masked() fills the password slot, so the password field of the message is not read here and
    // its text does not reach the log. Keep it that way when the format changes.
    traceLine(kDump, "GuiLoginMsg Data Content: Username: %s password: %s", text(msg.userName).c_str(), masked());
}

void COMCMsgDump::DumpLoginMsgVer2Sub0(const sUserLoginMsg_Ver2Sub0& msg) const
{
    traceLine(kDump, "DumpLoginMsgVer2Sub0 Data Content: DA username: %s, dispacher IP: {%s}",
              text(msg.login.userName).c_str(), ipText(msg.dispatcherIp).c_str());
}

void COMCMsgDump::DumpAddModifyUserMsg(const WexlConfigUser& user) const
{
    // The password slot is filled by masked(), as in DumpLoginMsg. The record is spread over
    // several lines, and a false result from one of them ends the dump, so a partly logged user
    // stops at a line boundary.
    if (!traceLine(kDump, "userName: {%s}, passwd: {%s}, userFullName: {%s},userEmail:{%s},phone1:{%s},phone2:{%s}",
                   text(user.userName).c_str(), masked(), text(user.userFullName).c_str(),
                   text(user.userEmail).c_str(), text(user.phone1).c_str(), text(user.phone2).c_str()))
        return;
    if (!traceLine(kDump, "pttPriority: %d, userType: %d, PSAPID: %d,countyID:%d,regionID:%d,orgID:%d",
                   user.pttPriority, user.userType, be16(user.psapId), be16(user.countyId), be16(user.regionId),
                   be16(user.orgId)))
        return;
    // The count arrives in wire order and is converted once, then serves both the log line and the
    // loop. It stays unsigned for the loop, and the cast to int is there to match %d, so a count
    // of 0xFFFFFFFF would be shown as -1.
    const uint32_t groups = be32(user.totalGroups);
    if (!traceLine(kDump, "totalGroups:%d", static_cast<int>(groups))) return;
    // Two limits apply: the count claimed by the message and the size limit MAX_USER_GROUPS. A
    // larger claim is still logged as received in the line above, but the loop stops at the limit.
    // A count of 0 logs no group lines.
    for (uint32_t i = 0; i < groups && i < MAX_USER_GROUPS; ++i) {
        const WexlConfigUserGroup& group = user.groups[i];
        if (!traceLine(kDump, "groupNum: %d, groupName: %s, priv:%d", static_cast<int>(be32(group.groupNum)),
                       text(group.groupName).c_str(), group.priv))
            return;
    }
}

void COMCMsgDump::DumpAddModifyTerrConfMsg(const ExtTerrData& terr) const
{
    traceLine(kDump, "DumpAddModifyTerrConfMsg terrID:%d, terrName:%s, belongs2terrID:%d", be16(terr.terrID),
              text(terr.terrName).c_str(), be16(terr.belongs2terrID));
}

void COMCMsgDump::DumpAddRegionMsg(const RegionData& region) const
{
    traceLine(kDump, "DumpAddModifyTerrConfMsg regionID:%d, regoinName:%s, belongs2terrID:%d ", be16(region.regionID),
              text(region.regionName).c_str(), be16(region.belongs2terrID));
    // The site block nested in the region is handed to the same routine that DumpSystemParameters
    // uses. The result of the line above is not checked, so this call is made in either case.
    DumpRegionalSiteParams(region.siteParams, "Regional site params");
}

void COMCMsgDump::DumpStateDataMsg(const StateDataMsg& msg, const char* prefix) const
{
    // The prefix goes through "%s" and is not used as the format itself, so a percent sign in it
    // cannot be taken for a conversion.
    if (!traceLine(kDump, "%s", prefix)) return;
    // The cast to unsigned long is needed to match %lu, since a converted 16-bit id would
    // otherwise be passed as an int. The four coordinates are passed as they stand in the message,
    // without byte conversion.
    traceLine(kDump,
              "state id: %lu, state name: %s, leftUpperCorner- longitude:  %lf, latitude:  %lf, rightLowerCorner- "
              "longitude: %lf, latitude: %lf",
              static_cast<unsigned long>(be16(msg.stateId)), text(msg.stateName).c_str(), msg.l_longitude,
              msg.l_latitude, msg.r_longitude, msg.r_latitude);
}

void COMCMsgDump::DumpStateData(const StateData& state) const
{
    // Same wording as DumpStateDataMsg, but for a different record type and without a prefix line.
    // Change both formats together if the two logs are to stay alike.
    traceLine(kDump,
              "state id: %lu, state name: %s, leftUpperCorner- longitude:  %lf, latitude:  %lf, rightLowerCorner- "
              "longitude: %lf, latitude: %lf",
              static_cast<unsigned long>(be16(state.stateId)), text(state.stateName).c_str(), state.l_longitude,
              state.l_latitude, state.r_longitude, state.r_latitude);
}

namespace {
// Shared by the device dump, which uses the result to stop its loop, and by DumpResourcesConfig,
// which ignores it because nothing follows.
bool resourceLine(const AddModifyResourcesConfig& resource)
{
    return traceLine(kDump, "Resource Data: type: %d,ID: %d, Name: %s,ptt: %d Groups num:%d", resource.type,
                     be16(resource.id), text(resource.name).c_str(), resource.pttPriority,
                     static_cast<int>(be32(resource.groupsNum)));
}
}  // namespace

void COMCMsgDump::DumpAddDeviceMsg(const AddModifyDeviceConfMsg& msg) const
{
    const unsigned int amount = msg.resourcesAmount;
    // A count above the limit is refused outright, not cut down as the group count in
    // DumpAddModifyUserMsg is: no resource is logged, just this message. A count equal to
    // MAX_RESOURCE_ON_BOARD still passes, because the last index used is one below it.
    if (amount > MAX_RESOURCE_ON_BOARD) {
        traceLine(kDumpDetail, "DumpAddDeviceMsg:Error device resourcesAmount %d out of rang", amount);
        return;
    }
    if (!traceLine(kDump, "resourcesAmount %d", amount)) return;
    for (unsigned int i = 0; i < amount; ++i)
        if (!resourceLine(msg.resources[i])) return;
}

void COMCMsgDump::DumpResourcesConfig(const AddModifyResourcesConfig& resource) const
{
    resourceLine(resource);
}

void COMCMsgDump::DumpTerritorialResData(const TerritorialResData& terr) const
{
    traceLine(kDump, "TerritorialResData: PSAPID: %d, countyID: %d, regionID: %d, orgID: %d", be16(terr.PSAPID),
              be16(terr.countyID), be16(terr.regionID), be16(terr.orgID));
}

void COMCMsgDump::DumpResourceDetailsForOMCMsg(const ResourceDetailsForOMC& resource) const
{
    traceLine(kDump,
              "DumpResourceDetailsForOMCMsg Data Content: Resource type : %d WS_GU_priority: %d Resource Name: %s "
              "tresourceUniqueId: %d activeConnectionsNum: %d",
              resource.resourceType, resource.WS_GU_priority, text(resource.resourceName).c_str(),
              be16(resource.resourceUniqueId), resource.activeConnectionsNum);
}

void COMCMsgDump::DumpGetUserAccList(const sSignature& signature, const char* userName) const
{
    // Pairs a label with its time so that one loop can print all the dates. The times are copied
    // without conversion and are still in wire order.
    struct Line {
        const char* label;
        uint32_t time;
    };
    // The order of this table is the order of the log lines. A new date needs just one more row
    // here.
    const Line lines[] = {
        {"lastPSAPDownloadDate", signature.lastPSAPDownloadDate},
        {"lastCountyDownloadDate", signature.lastCountyDownloadDate},
        {"lastRegionDownloadDate", signature.lastRegionDownloadDate},
        {"lastOrganizationDownloadDate", signature.lastOrganizationDownloadDate},
        {"lastResourceDownloadDate", signature.lastResourceDownloadDate},
        {"lastGroupDownloadDate", signature.lastGroupDownloadDate},
    };
    if (!traceLine(kDumpAccess, "DumpGetUserAccList name = %s", userName)) return;
    for (const Line& line : lines) {
        // timeText is given the raw wire value, while the number printed beside it is converted
        // with be32 first. Do not convert the value before both uses.
        if (!traceLine(kDumpAccess, "%s=%s ,%d", line.label, timeText(line.time).c_str(), static_cast<int>(be32(line.time))))
            return;
    }
}

void COMCMsgDump::DumpRegionalSiteParams(const RegionalSiteParams& site, const char* prefix) const
{
    // sipProxy is a character field, so it goes through text() and not ipText(), although the
    // label says ip. Location is latitude first, then longitude. %g keeps six significant digits,
    // so 123.456789 is logged as 123.457.
    traceLine(kDump, "%s Site regionId: %d, sipProxy(ip:%s)  location(%g,%g) name:%s", prefix, be16(site.regionId),
              text(site.sipProxy).c_str(), static_cast<double>(site.latitude), static_cast<double>(site.longitude),
              text(site.name).c_str());
}

void COMCMsgDump::DumpSystemParameters(const SystemParameters& params) const
{
    const WEXLSitesParameters& sites = params.sitesParameters;
    const unsigned int regions = be16(sites.regionsNum);
    // A false result skips the regional sites but not the main and secondary ones below, which are
    // attempted regardless.
    if (traceLine(kDump, "regionsNum: {%d}", regions)) {
        // MAX_REGIONAL_SITES keeps the index inside the array when regionsNum claims more sites
        // than the message can hold.
        for (unsigned int i = 0; i < regions && i < MAX_REGIONAL_SITES; ++i)
            DumpRegionalSiteParams(sites.regionalSites[i], "Regional");
    }
    DumpRegionalSiteParams(sites.mainSite.site, "Main");
    // This address is printed separately because it belongs to the enclosing site record and not
    // to the RegionalSiteParams part that the shared routine prints.
    traceLine(kDumpDetail, "omc ip: %s", ipText(sites.mainSite.omcIp).c_str());
    DumpRegionalSiteParams(sites.secondarySite.site, "Secondary");
    traceLine(kDumpDetail, "omc ip: %s", ipText(sites.secondarySite.omcIp).c_str());
}

void COMCMsgDump::DumpMoveCounty(const MoveCountyConfigMsg& msg, const char* prefix) const
{
    // secNum and processId are 32-bit fields and need be32 plus a cast for %d, while the territory
    // and region ids are 16-bit and go through be16. Mixing the two helpers would log wrong
    // numbers.
    traceLine(kDump, "%s : secNum: %d, processId: %d, terrId: %d, belong2terrId: %d, old_belongs2_regionID: %d", prefix,
              static_cast<int>(be32(msg.secNum)), static_cast<int>(be32(msg.processId)), be16(msg.terrData.terrID),
              be16(msg.terrData.belongs2terrID), be16(msg.old_belongs2_regionID));
}

namespace {
// One card on one line, used for the single card of a location change and for the card list of a
// move report. The caller's prefix is the only thing that tells the two apart.
bool cardLine(const char* prefix, const ChangeGULocationCard& card)
{
    return traceLine(kDump, "%s : cardID: %d, cardIP: %s, psapId: %d, errorType: %d", prefix, be16(card.cardID),
                     ipText(card.cardIP).c_str(), be16(card.psapId), card.errorType);
}
}  // namespace

void COMCMsgDump::DumpSendMoveCountyMsgToCards(const ChangeGULocationMsg& msg, const char* prefix) const
{
    const NewLocationData& location = msg.newLocationData;
    if (!traceLine(kDump, "%s : secNum: %d, processId: %d, changeSysParam: %d", prefix,
                   static_cast<int>(be32(msg.secNum)), static_cast<int>(be32(msg.processId)), msg.changeSysParam))
        return;
    // Latitude and longitude are signed but be32 works on unsigned values, hence the cast in and
    // the cast back. The second cast keeps negative coordinates readable: a converted 0xFFFFFFFE
    // is logged as -2, not as 4294967294.
    if (!traceLine(kDump,
                   "%s : psap_name: %s, countyID: %d, regionID: %d, stateID: %d, organizationID: %d, latitude: %d, "
                   "longitude: %d",
                   "newLocationData", text(location.psapName).c_str(), be16(location.countyID),
                   be16(location.regionID), be16(location.stateID), be16(location.organizationID),
                   static_cast<int32_t>(be32(static_cast<uint32_t>(location.latitude))),
                   static_cast<int32_t>(be32(static_cast<uint32_t>(location.longitude)))))
        return;
    if (!cardLine("\t", msg.card)) return;
    traceLine(kDump, "%s : regionsNum: %d, regionId: %d", "SystemParametersRegion", be16(msg.regionsNum),
              be16(msg.regionId));
}

void COMCMsgDump::DumpMoveCountyConfigReportMsg(const MoveCountyConfigReportMsg& msg, const char* prefix) const
{
    const MoveCountyConfigMsg& request = msg.request;
    // Converted once because it is both logged and used as the bound of the card loop at the end.
    const unsigned int sent = be16(msg.sentGUNum);
    if (!traceLine(kDump,
                   "%s : secNum: %d, processId: %d, old_belongs2_regionID: %d, errorType: %d, sentGUNum: %d, "
                   "actualGUNum: %d",
                   prefix, static_cast<int>(be32(request.secNum)), static_cast<int>(be32(request.processId)),
                   be16(request.old_belongs2_regionID), request.errorType, sent, be16(msg.actualGUNum)))
        return;
    if (!traceLine(kDump, "%s : terrID: %d, terrName: %s, belongs2terrID: %d", "ExtTerrData",
                   be16(request.terrData.terrID), text(request.terrData.terrName).c_str(),
                   be16(request.terrData.belongs2terrID)))
        return;
    // The loop follows sentGUNum, not actualGUNum, which is merely logged. With 3 sent and 2
    // actual, three cards are printed, provided MAX_MOVE_COUNTY_CARDS allows it. The cap protects
    // the array from a larger claim.
    for (unsigned int i = 0; i < sent && i < MAX_MOVE_COUNTY_CARDS; ++i)
        if (!cardLine("ExtTerrData", msg.cards[i])) return;
}

void COMCMsgDump::DumpMoveCountyConfigReportMsg2(const ChangeGULocationReplyMsg& msg, const char* prefix) const
{
    // A reply concerns one card, so its fields share a line with the request numbers and cardLine
    // is not used.
    traceLine(kDump, "%s : secNum: %d, processId: %d, cardID: %d, cardIP: %s, psapId: %d, errorType: %d", prefix,
              static_cast<int>(be32(msg.secNum)), static_cast<int>(be32(msg.processId)), be16(msg.card.cardID),
              ipText(msg.card.cardIP).c_str(), be16(msg.card.psapId), msg.card.errorType);
}
