// Checks of the drawer-plan messages (group 19), in the older layout and in
// layout 2.0.
#include "omcmsgvalidate.h"
#include "omcmsgvalidateBytes.h"

namespace {

const FixedCheck kGetPlanList{8, "Error ValidateWEXLGetDrawerPlanListMsg Message length", {29}};
const FixedCheck kPlanProp{8, "Error WEXLDrawerPlanPropMsg Message length", {}};
const FixedCheck kPlanPropVer2Sub0{8, "Error WEXLDrawerPlanPropMsgVer2Sub0 Message length", {28}};
const FixedCheck kPlanId{21, "Error ValidateWEXLDrawerPlanMsg Message length", {}};

// A plan with its connection list: fixed part, count, connection size, bound.
struct PlanListLayout {
    unsigned int fixed;
    size_t countAt;
    unsigned int connectionSize;
    unsigned int maxConnections;
    uint16_t nuls[2];
};
const PlanListLayout kPlanList{159, 155, 5, 750, {32, 52}};
const PlanListLayout kPlanListVer2Sub0{275, 271, 20, 200, {148, 168}};

void checkPlanList(wire::Writer& bytes, const PlanListLayout& layout)
{
    if (bytes.size() < layout.fixed) REFUSE_MSG("Error ValidateSetDrawerPlanListMsg Message length");
    const uint32_t connections = bytes.u32(layout.countAt);
    if (connections > layout.maxConnections) REFUSE_MSG("Error ValidateSetDrawerPlanListMsg: too many connections");
    if (bytes.size() != layout.fixed + layout.connectionSize * connections)
        REFUSE_MSG("Error ValidateSetDrawerPlanListMsg Message length");
    for (uint16_t offset : layout.nuls) bytes.u8(offset, 0);
}

}  // namespace

void COMCMsgValidate::ValidateWEXLGetDrawerPlanListMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kGetPlanList);
}

void COMCMsgValidate::ValidateWEXLDrawerPlanPropMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kPlanProp);
}

void COMCMsgValidate::ValidateWEXLDrawerPlanPropMsgVer2Sub0(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kPlanPropVer2Sub0);
}

void COMCMsgValidate::ValidateSetDrawerPlanListMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkPlanList(bytes, kPlanList);
}

void COMCMsgValidate::ValidateSetDrawerPlanListMsgVer2Sub0(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    checkPlanList(bytes, kPlanListVer2Sub0);
}

void COMCMsgValidate::ValidateWEXLDrawerPlanIdMsg(char* msg, unsigned short length)
{
    wire::Writer bytes(msg, length);
    runFixedCheck(bytes, kPlanId);
}
