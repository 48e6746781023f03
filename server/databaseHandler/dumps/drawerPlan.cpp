// Dumps of drawer-plan messages.
#include <arpa/inet.h>

#include "omcMsgDump.h"
#include "omcMsgDumpLine.h"
#include "wireAccess.h"

using namespace dumpline;

namespace {
constexpr int kDump = 58;
}  // namespace

void COMCMsgDump::DumpWEXLGetDrawerPlanListMsg(const WEXLGetDrawerPlanListExtMsgVer2Sub0& msg, const char* prefix) const
{
    const uint32_t plans = ntohl(msg.drawerPlanNum);
    if (!traceLine(kDump, "%s : drawerPlanNum: %d", prefix, static_cast<int>(plans))) return;
    for (uint32_t i = 0; i < plans && i < MAX_DRAWER_PLAN_LIST; ++i) {
        const DrawerPlanListEntry& plan = msg.plans[i];
        if (!traceLine(kDump, "drawerPlanId: %d, drawerPlanName: %s, comments: {%s}",
                       static_cast<int>(ntohl(plan.drawerPlanId)), wire::fieldText(plan.drawerPlanName).c_str(),
                       wire::fieldText(plan.comments).c_str()))
            return;
        if (!traceLine(kDump, "activateTime: %d, activator: %s", static_cast<int>(ntohl(plan.activateTime)),
                       wire::fieldText(plan.activator).c_str()))
            return;
        if (!traceLine(kDump, "modifiedTime: %d, modifier: %s", static_cast<int>(ntohl(plan.modifiedTime)),
                       wire::fieldText(plan.modifier).c_str()))
            return;
    }
}

void COMCMsgDump::DumpWEXLDrawerPlanIdMsg(const WEXLDrawerPlanIdMsgVer2Sub0& msg, const char* prefix) const
{
    traceLine(kDump, "%s : planId: %d", prefix, static_cast<int>(ntohl(msg.planId)));
}

namespace {
template <typename PlanMsg>
bool planLine(const PlanMsg& msg, const char* prefix)
{
    return traceLine(kDump, "%s : planId: %d, planName: %s, modifyUser: %s, modifyTime: %s, connectionsNum: %d", prefix,
                     static_cast<int>(ntohl(msg.planId)), wire::fieldText(msg.plan.general.planName).c_str(),
                     wire::fieldText(msg.plan.general.modifyUser).c_str(),
                     timeText(msg.plan.general.modifyTime).c_str(), static_cast<int>(ntohl(msg.plan.connectionsNum)));
}

bool connectionLine(const DrawerPlanConnectionProp& connection)
{
    return traceLine(kDump, "connectionType: %d, srcId: %d, destId: %d", connection.connectionType,
                     ntohs(connection.srcId), ntohs(connection.destId));
}
}  // namespace

void COMCMsgDump::DumpWEXLDrawerPlanPropMsg(const WEXLDrawerPlanPropExtMsg& msg, const char* prefix) const
{
    if (!planLine(msg, prefix)) return;
    const uint32_t count = ntohl(msg.plan.connectionsNum);
    for (uint32_t i = 0; i < count && i < MAX_DRAWER_PLAN_CONNECTIONS; ++i)
        if (!connectionLine(msg.plan.connections[i])) return;
}

void COMCMsgDump::DumpWEXLDrawerPlanPropMsg(const WEXLDrawerPlanPropExtMsgVer2Sub0& msg, const char* prefix) const
{
    planLine(msg, prefix);
    const uint32_t count = ntohl(msg.plan.connectionsNum);
    DumpDrawerPlanConnectionPropVer2Sub0(msg.plan.connections,
                                         count < MAX_DRAWER_PLAN_CONNECTIONS_VER2 ? count : MAX_DRAWER_PLAN_CONNECTIONS_VER2);
}

void COMCMsgDump::DumpSetDrawerPlanListMsg(const WEXLDrawerPlanPropExtMsg& msg, const char* prefix) const
{
    DumpWEXLDrawerPlanPropMsg(msg, prefix);
}

void COMCMsgDump::DumpSetDrawerPlanListMsg(const WEXLDrawerPlanPropExtMsgVer2Sub0& msg, const char* prefix) const
{
    DumpWEXLDrawerPlanPropMsg(msg, prefix);
}

void COMCMsgDump::DumpDrawerPlanConnectionProp(const DrawerPlanConnectionProp* list, uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i)
        if (!connectionLine(list[i])) return;
}

void COMCMsgDump::DumpDrawerPlanConnectionPropVer2Sub0(const DrawerPlanConnectionPropVer2Sub0* list,
                                                       uint32_t count) const
{
    for (uint32_t i = 0; i < count; ++i) {
        const DrawerPlanConnectionPropVer2Sub0& connection = list[i];
        if (!traceLine(kDump, "connectionType: %d, srcId: %d,logical index: %d, destId: %d , logical index: %d ",
                       connection.connectionType, ntohs(connection.srcId), connection.srcLogicalIndex,
                       ntohs(connection.destId), connection.destLogicalIndex))
            return;
    }
}
