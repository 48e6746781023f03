// Questions the connection handlers ask of the live model: which links of a
// resource go to a radio, and what a drawer-plan activation has to disconnect.
#include <arpa/inet.h>

#include "CCommonData.h"
#include "liveModel.h"
#include "log.h"
#include "omcMsgProcess.h"

namespace {

// The same two codes that HandleConOMCReport returns for an unknown resource and for one whose
// card is missing or not online.
constexpr int8_t kErrUnknownResource = -3;
constexpr int8_t kErrResourceDisconnected = -9;
constexpr uint8_t kCardConnected = 1;

bool isRadio(const ResRecExt& res) { return res.deviceType == 0 || res.deviceType == 9; }

}  // namespace

// Passes for one end of a radio pair: with 5 and 8 linked both ways, the entry held by 5 passes (8
// > 5) and the one held by 8 does not. Ids are in wire order, so they are converted before being
// compared.
bool COMCMsgProcess::IsRadioDispatchConnection(uint16_t resId, std::pair<const ConKey, ResConData>& entry)
{
    ResConData& link = entry.second;
    // The peer found here is kept in the entry for later calls; it points into the resource map
    // and is good only while that element stays there.
    if (link.peer == nullptr) {
        ResourceMap::iterator peer;
        if (!findResourceIter(m_commonData.resourceMap, entry.first.first.first, peer, 0)) return false;
        link.peer = &peer->second;
    }
    const ResRecExt& peer = *link.peer;
    return ntohs(peer.resId) > ntohs(resId) && peer.activeStatus == 1 && isRadio(peer);
}

int COMCMsgProcess::getResourcesConnections()
{
    int32_t total = 0;
    auto& resources = m_commonData.resourceMap;
    const bool checked = m_commonData.drawerPlan.checkDisconnections(
        [&resources](const CDrawerPlan::ResEnd& end, DisconStatus& status) {
            ResourceMap::iterator res;
            if (!findResourceIter(resources, end.first, res, 1)) {
                status.error = kErrUnknownResource;
                return false;
            }
            if (res->second.card == nullptr || res->second.card->onlineStatus != kCardConnected) {
                status.error = kErrResourceDisconnected;
                return false;
            }
            status.error = 0;
            uint16_t links = 0;
            // Only links on this end's own logical index count. Own indexes 0, 0 and 2 with end
            // index 0 add 2 to the count already in status.
            for (const auto& link : res->second.connections)
                if (link.first.second == end.second) ++links;
            status.count = static_cast<uint16_t>(status.count + links);
            return true;
        },
        total);
    if (!checked) TRACE_LOG(51, "COMCMsgProcess::getResourcesConnections the drawer-plan tracker is busy");
    return total;
}
