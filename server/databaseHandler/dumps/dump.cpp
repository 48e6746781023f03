// Dumps of the header, login, user, territory, device and system-parameter records.
#include "omcMsgDump.h"

#include <arpa/inet.h>

#include "omcMsgDumpLine.h"
#include "wireAccess.h"

using namespace dumpline;

namespace {
constexpr int kDump = 58;
constexpr int kDumpDetail = 57;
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
    traceLine(kDump, "GuiLoginMsg Data Content: Username: %s password: %s", wire::fieldText(msg.userName).c_str(),
              masked());
}

void COMCMsgDump::DumpLoginMsgVer2Sub0(const sUserLoginMsg_Ver2Sub0& msg) const
{
    traceLine(kDump, "DumpLoginMsgVer2Sub0 Data Content: DA username: %s, dispacher IP: {%s}",
              wire::fieldText(msg.login.userName).c_str(), ipText(msg.dispatcherIp).c_str());
}

void COMCMsgDump::DumpAddModifyUserMsg(const WexlConfigUser& user) const
{
    if (!traceLine(kDump, "userName: {%s}, passwd: {%s}, userFullName: {%s},userEmail:{%s},phone1:{%s},phone2:{%s}",
                   wire::fieldText(user.userName).c_str(), masked(), wire::fieldText(user.userFullName).c_str(),
                   wire::fieldText(user.userEmail).c_str(), wire::fieldText(user.phone1).c_str(),
                   wire::fieldText(user.phone2).c_str()))
        return;
    if (!traceLine(kDump, "pttPriority: %d, userType: %d, PSAPID: %d,countyID:%d,regionID:%d,orgID:%d",
                   user.pttPriority, user.userType, ntohs(user.psapId), ntohs(user.countyId), ntohs(user.regionId),
                   ntohs(user.orgId)))
        return;
    const uint32_t groups = ntohl(user.totalGroups);
    if (!traceLine(kDump, "totalGroups:%d", static_cast<int>(groups))) return;
    for (uint32_t i = 0; i < groups && i < MAX_USER_GROUPS; ++i) {
        const WexlConfigUserGroup& group = user.groups[i];
        if (!traceLine(kDump, "groupNum: %d, groupName: %s, priv:%d", static_cast<int>(ntohl(group.groupNum)),
                       wire::fieldText(group.groupName).c_str(), group.priv))
            return;
    }
}

void COMCMsgDump::DumpAddModifyTerrConfMsg(const ExtTerrData& terr) const
{
    traceLine(kDump, "DumpAddModifyTerrConfMsg terrID:%d, terrName:%s, belongs2terrID:%d", ntohs(terr.terrID),
              wire::fieldText(terr.terrName).c_str(), ntohs(terr.belongs2terrID));
}

void COMCMsgDump::DumpAddRegionMsg(const RegionData& region) const
{
    traceLine(kDump, "DumpAddModifyTerrConfMsg regionID:%d, regoinName:%s, belongs2terrID:%d ", ntohs(region.regionID),
              wire::fieldText(region.regionName).c_str(), ntohs(region.belongs2terrID));
    DumpRegionalSiteParams(region.siteParams, "Regional site params");
}

void COMCMsgDump::DumpStateDataMsg(const StateDataMsg& msg, const char* prefix) const
{
    if (!traceLine(kDump, "%s", prefix)) return;
    traceLine(kDump,
              "state id: %lu, state name: %s, leftUpperCorner- longitude:  %lf, latitude:  %lf, rightLowerCorner- "
              "longitude: %lf, latitude: %lf",
              static_cast<unsigned long>(ntohs(msg.stateId)), wire::fieldText(msg.stateName).c_str(), msg.l_longitude,
              msg.l_latitude, msg.r_longitude, msg.r_latitude);
}

void COMCMsgDump::DumpStateData(const StateData& state) const
{
    traceLine(kDump,
              "state id: %lu, state name: %s, leftUpperCorner- longitude:  %lf, latitude:  %lf, rightLowerCorner- "
              "longitude: %lf, latitude: %lf",
              static_cast<unsigned long>(ntohs(state.stateId)), wire::fieldText(state.stateName).c_str(),
              state.l_longitude, state.l_latitude, state.r_longitude, state.r_latitude);
}

namespace {
bool resourceLine(const AddModifyResourcesConfig& resource)
{
    return traceLine(kDump, "Resource Data: type: %d,ID: %d, Name: %s,ptt: %d Groups num:%d", resource.type,
                     ntohs(resource.id), wire::fieldText(resource.name).c_str(), resource.pttPriority,
                     static_cast<int>(ntohl(resource.groupsNum)));
}
}  // namespace

void COMCMsgDump::DumpAddDeviceMsg(const AddModifyDeviceConfMsg& msg) const
{
    const unsigned int amount = msg.resourcesAmount;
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
    traceLine(kDump, "TerritorialResData: PSAPID: %d, countyID: %d, regionID: %d, orgID: %d", ntohs(terr.PSAPID),
              ntohs(terr.countyID), ntohs(terr.regionID), ntohs(terr.orgID));
}

void COMCMsgDump::DumpResourceDetailsForOMCMsg(const ResourceDetailsForOMC& resource) const
{
    traceLine(kDump,
              "DumpResourceDetailsForOMCMsg Data Content: Resource type : %d WS_GU_priority: %d Resource Name: %s "
              "tresourceUniqueId: %d activeConnectionsNum: %d",
              resource.resourceType, resource.WS_GU_priority, wire::fieldText(resource.resourceName).c_str(),
              ntohs(resource.resourceUniqueId), resource.activeConnectionsNum);
}

void COMCMsgDump::DumpGetUserAccList(const sSignature& signature, const char* userName) const
{
    struct Line {
        const char* label;
        uint32_t time;
    };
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
        if (!traceLine(kDumpAccess, "%s=%s ,%d", line.label, timeText(line.time).c_str(),
                       static_cast<int>(ntohl(line.time))))
            return;
    }
}

void COMCMsgDump::DumpRegionalSiteParams(const RegionalSiteParams& site, const char* prefix) const
{
    traceLine(kDump, "%s Site regionId: %d, sipProxy(ip:%s)  location(%g,%g) name:%s", prefix, ntohs(site.regionId),
              wire::fieldText(site.sipProxy).c_str(), static_cast<double>(site.latitude),
              static_cast<double>(site.longitude), wire::fieldText(site.name).c_str());
}

void COMCMsgDump::DumpSystemParameters(const SystemParameters& params) const
{
    const WEXLSitesParameters& sites = params.sitesParameters;
    const unsigned int regions = ntohs(sites.regionsNum);
    if (traceLine(kDump, "regionsNum: {%d}", regions)) {
        for (unsigned int i = 0; i < regions && i < MAX_REGIONAL_SITES; ++i)
            DumpRegionalSiteParams(sites.regionalSites[i], "Regional");
    }
    DumpRegionalSiteParams(sites.mainSite.site, "Main");
    traceLine(kDumpDetail, "omc ip: %s", ipText(sites.mainSite.omcIp).c_str());
    DumpRegionalSiteParams(sites.secondarySite.site, "Secondary");
    traceLine(kDumpDetail, "omc ip: %s", ipText(sites.secondarySite.omcIp).c_str());
}

void COMCMsgDump::DumpMoveCounty(const MoveCountyConfigMsg& msg, const char* prefix) const
{
    traceLine(kDump, "%s : secNum: %d, processId: %d, terrId: %d, belong2terrId: %d, old_belongs2_regionID: %d", prefix,
              static_cast<int>(ntohl(msg.secNum)), static_cast<int>(ntohl(msg.processId)), ntohs(msg.terrData.terrID),
              ntohs(msg.terrData.belongs2terrID), ntohs(msg.old_belongs2_regionID));
}

namespace {
bool cardLine(const char* prefix, const ChangeGULocationCard& card)
{
    return traceLine(kDump, "%s : cardID: %d, cardIP: %s, psapId: %d, errorType: %d", prefix, ntohs(card.cardID),
                     ipText(card.cardIP).c_str(), ntohs(card.psapId), card.errorType);
}
}  // namespace

void COMCMsgDump::DumpSendMoveCountyMsgToCards(const ChangeGULocationMsg& msg, const char* prefix) const
{
    const NewLocationData& location = msg.newLocationData;
    if (!traceLine(kDump, "%s : secNum: %d, processId: %d, changeSysParam: %d", prefix,
                   static_cast<int>(ntohl(msg.secNum)), static_cast<int>(ntohl(msg.processId)), msg.changeSysParam))
        return;
    if (!traceLine(kDump,
                   "%s : psap_name: %s, countyID: %d, regionID: %d, stateID: %d, organizationID: %d, latitude: %d, "
                   "longitude: %d",
                   "newLocationData", wire::fieldText(location.psapName).c_str(), ntohs(location.countyID),
                   ntohs(location.regionID), ntohs(location.stateID), ntohs(location.organizationID),
                   static_cast<int32_t>(ntohl(static_cast<uint32_t>(location.latitude))),
                   static_cast<int32_t>(ntohl(static_cast<uint32_t>(location.longitude)))))
        return;
    if (!cardLine("\t", msg.card)) return;
    traceLine(kDump, "%s : regionsNum: %d, regionId: %d", "SystemParametersRegion", ntohs(msg.regionsNum),
              ntohs(msg.regionId));
}

void COMCMsgDump::DumpMoveCountyConfigReportMsg(const MoveCountyConfigReportMsg& msg, const char* prefix) const
{
    const MoveCountyConfigMsg& request = msg.request;
    const unsigned int sent = ntohs(msg.sentGUNum);
    if (!traceLine(kDump,
                   "%s : secNum: %d, processId: %d, old_belongs2_regionID: %d, errorType: %d, sentGUNum: %d, "
                   "actualGUNum: %d",
                   prefix, static_cast<int>(ntohl(request.secNum)), static_cast<int>(ntohl(request.processId)),
                   ntohs(request.old_belongs2_regionID), request.errorType, sent, ntohs(msg.actualGUNum)))
        return;
    if (!traceLine(kDump, "%s : terrID: %d, terrName: %s, belongs2terrID: %d", "ExtTerrData",
                   ntohs(request.terrData.terrID), wire::fieldText(request.terrData.terrName).c_str(),
                   ntohs(request.terrData.belongs2terrID)))
        return;
    for (unsigned int i = 0; i < sent && i < MAX_MOVE_COUNTY_CARDS; ++i)
        if (!cardLine("ExtTerrData", msg.cards[i])) return;
}

void COMCMsgDump::DumpMoveCountyConfigReportMsg2(const ChangeGULocationReplyMsg& msg, const char* prefix) const
{
    traceLine(kDump, "%s : secNum: %d, processId: %d, cardID: %d, cardIP: %s, psapId: %d, errorType: %d", prefix,
              static_cast<int>(ntohl(msg.secNum)), static_cast<int>(ntohl(msg.processId)), ntohs(msg.card.cardID),
              ipText(msg.card.cardIP).c_str(), ntohs(msg.card.psapId), msg.card.errorType);
}
