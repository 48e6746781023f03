#include "accessTable.h"

#include <arpa/inet.h>

#include "CCommonData.h"
#include "ClientData.h"
#include "liveModel.h"
#include "messageTable.h"
#include "serverRole.h"
#include "wexlMsgHeader.h"

namespace accesstable {
namespace {

bool isLoopback(uint32_t address)
{
    return (ntohl(address) >> 24) == 127;
}

}  // namespace

uint16_t kindOfLogin(uint8_t loginSource)
{
    switch (loginSource) {
    case 0: return LoggedInDispatcher;
    case 3: return LoggedInConfigTool;
    case 6: return LoggedInAcp;
    case 7: return LoggedInCsc;
    case 9: return SwOnlyPosition;
    default: return 0;
    }
}

bool kindFitsUserType(uint8_t loginSource, int userType)
{
    const bool dispatcher = userType == 3 || userType == 4 || userType == 5 || userType == 9;
    switch (loginSource) {
    case MSG_PEER_DA_OR_GU:
    case MSG_PEER_WS:
    case MSG_PEER_SW_ONLY_GU:
        return dispatcher;
    case MSG_PEER_ACP:
    case MSG_PEER_CONFIG_TOOL:
        return !dispatcher;
    case MSG_PEER_CSC:
        return true;
    default:
        return false;
    }
}

uint16_t senderKinds(const ClientData& client, const CCommonData& common)
{
    const uint32_t own = common.confServerData.ownIp;
    if (client.peerProven) {
        // A proven link is the peer's and nothing else: it neither logs in
        // nor registers, nor sends what anyone may. The peer is the other
        // site of the active parameters, as this server knows it: a link of
        // a former peer is no one's.
        const uint32_t peer = getSecondOmcIP(const_cast<SystemParameters&>(common.systemParameters), own);
        return peer != 0 && client.clientIp == peer ? PeerServer : 0;
    }
    uint16_t kinds = Anyone;
    if (client.loginKind != ClientData::kNoLogin) kinds |= kindOfLogin(client.loginKind);
    if (cardOfConnection(common.cardsBySocket, client.socket, client.connectionId) != nullptr) kinds |= Card;
    const uint32_t ip = client.clientIp;
    if (ip != 0) {
        // Any local account reaches loopback: only root's connections are
        // this host's (what the kernel said at accept). The peer's address
        // alone is anyone's.
        if ((isLoopback(ip) || ip == own) && client.localRoot) kinds |= ThisHost;
    }
    return kinds;
}

uint16_t allowedSenders(uint8_t group, uint8_t message)
{
    return messagetable::allowedSenders(group, message);
}

std::string describe(uint16_t kinds)
{
    static const struct {
        uint16_t bit;
        const char* name;
    } kNames[] = {{LoggedInAcp, "ACP"},       {LoggedInConfigTool, "configuration tool"},
                  {LoggedInDispatcher, "DA"}, {LoggedInCsc, "CSC"},
                  {SwOnlyPosition, "software-only position"}, {Card, "card"},
                  {PeerServer, "peer server"}, {ThisHost, "this host"}};
    std::string text;
    for (const auto& entry : kNames) {
        if ((kinds & entry.bit) == 0) continue;
        if (!text.empty()) text += '+';
        text += entry.name;
    }
    return text.empty() ? "unidentified" : text;
}

}  // namespace accesstable
