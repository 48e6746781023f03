#include "accessTable.h"

#include <arpa/inet.h>

#include <iterator>

#include "CCommonData.h"
#include "ClientData.h"
#include "serverRole.h"

namespace accesstable {
namespace {

constexpr uint16_t A = Administrators;

// Rows for a whole group (-1) come after the rows of its single messages:
// the first match holds.
constexpr AccessRule kAccess[] = {
    // Before anyone is known: logging in, telling the message versions,
    // asking the server mode, a gateway's registration, the software-only
    // position's report, the conference application.
    {12, 0, Anyone},
    {11, 24, Anyone},
    {11, 25, Anyone},
    {11, 26, Anyone},
    {18, 1, Anyone},
    {5, 1, Anyone},
    {26, 0, Anyone},
    {27, -1, Anyone},

    // Only the other server of the pair.
    {18, 2, PeerServer},
    {11, 28, PeerServer},
    // A text out through a gateway's modem, from a logged-in client.
    {20, 4, LoggedInClient},
    // Internal maintenance commands, from this machine only.
    {20, -1, ThisHost},
    // Changing the server mode: a logged-in ACP (others are answered -84).
    {18, 0, LoggedInAcp},

    // Orders an administrator gives and a gateway answers; the handler
    // tells the two apart by the recorded kind.
    {10, 5, OrderOrAnswer},
    {10, 6, OrderOrAnswer},
    {10, 7, OrderOrAnswer},
    {10, 8, OrderOrAnswer},
    {8, 20, OrderOrAnswer},
    {17, 4, OrderOrAnswer},
    {15, 22, OrderOrAnswer},
    {15, 33, OrderOrAnswer},
    {15, 34, OrderOrAnswer},
    {14, 30, OrderOrAnswer},
    {14, 16, OrderOrAnswer},
    {32, 4, OrderOrAnswer},
    {23, 3, OrderOrAnswer},
    {23, 11, OrderOrAnswer},
    {23, 12, OrderOrAnswer},
    {25, 22, OrderOrAnswer},
    {25, 26, OrderOrAnswer},
    {14, 5, OrderOrAnswer},
    {14, 7, OrderOrAnswer},
    {14, 10, OrderOrAnswer},
    {14, 12, OrderOrAnswer},
    {14, 15, OrderOrAnswer},
    {14, 21, OrderOrAnswer},
    {14, 25, OrderOrAnswer},
    {14, 27, OrderOrAnswer},
    {22, 4, OrderOrAnswer},
    {22, 6, OrderOrAnswer},

    // Reports only a gateway makes.
    {0, 10, Gateway},
    {0, 11, Gateway},
    {0, 13, Gateway},
    {0, 19, Gateway},
    // A text a card's modem received: the phone number is its only credential.
    {0, 23, Card},
    {5, 35, Card},
    {5, 36, Card},
    {5, 49, Card},
    {5, 58, Card},
    {7, 8, Card},
    {8, 0, Card},
    {23, 13, Card},
    {8, 1, Card},
    {8, 7, Gateway},
    {8, 10, Gateway},
    {8, 13, Gateway},
    {8, 14, Gateway},
    {8, 17, Gateway},
    {11, 8, Card},
    {11, 9, Gateway},
    {11, 14, Card},
    {11, 23, Gateway},
    {11, 29, Card},
    {11, 30, Gateway},
    {14, 9, Card},
    {14, 23, Card},
    {14, 24, Card},
    {15, 30, Card},
    {15, 32, Card},
    {25, 5, Card},
    {25, 6, Card},
    {25, 24, Card},
    {25, 27, Card},
    // A dispatch position's release, recorded on its own card only.
    {22, 8, Card},
    {22, 9, Card},

    // Changes of users, devices, territory, voters, network tables, system
    // parameters, releases, alias databases, BSI systems and VOZO versions.
    {13, 0, A},
    {13, 1, A},
    {13, 2, A},
    {13, 5, A},
    {13, 6, A},
    {15, 0, A},
    {15, 1, A},
    {15, 2, A},
    {15, 3, A},
    {15, 4, A},
    {15, 5, A},
    {15, 6, A},
    {15, 7, A},
    {15, 8, A},
    {15, 9, A},
    {15, 10, A},
    {15, 11, A},
    {15, 12, A},
    {15, 13, A},
    {15, 14, A},
    {15, 15, A},
    {15, 16, A},
    {15, 17, A},
    {15, 18, A},
    {15, 19, A},
    {15, 20, A},
    {15, 25, A},
    {15, 26, A},
    {15, 27, A},
    {15, 28, A},
    {15, 45, A},
    {15, 47, A},
    {15, 50, A},
    {3, 49, A},
    {5, 20, A},
    {17, 0, A},
    {17, 1, A},
    {17, 6, A},
    {17, 9, A},
    {14, 0, A},
    {14, 1, A},
    {14, 2, A},
    {22, 0, A},
    {22, 1, A},
    {22, 2, A},
    {23, 2, A},
    {23, 5, A},
    {23, 6, A},
    {23, 7, A},
    {23, 8, A},
    {23, 9, A},
    {23, 14, A},
    {25, 8, A},
    {25, 9, A},
    {25, 10, A},
    {25, 11, A},
    {25, 12, A},
    {25, 13, A},
    {25, 14, A},
    {25, 15, A},
    {32, 0, A},
    {32, 1, A},
    {32, 9, A},
    {32, 16, A},
    {32, 17, A},
    {32, 18, A},
    {32, 19, A},

    // Sessions: logout, the routing-data reload and the active system
    // parameters for any logged-in client or card; a workstation card's
    // dispatchers from the card only.
    {12, 1, LoggedInClient | Card},
    {3, 21, LoggedInClient | Card},
    {5, 21, LoggedInClient | Card},
    {12, 10, Card},
    {12, 11, Card},

    // The active audio key.
    {14, 19, LoggedInClient | Card},

    // The file-transfer parameters carry the system password: logged-in
    // administrators and positions, and cards (whose address the handler
    // checks against the one an operator confirmed).
    {14, 3, Administrators | SwOnlyPosition | Card},
};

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

uint16_t senderKinds(const ClientData& client, const CCommonData& common)
{
    uint16_t kinds = Anyone;
    if (client.loginKind != ClientData::kNoLogin) kinds |= kindOfLogin(client.loginKind);
    if (common.cardsBySocket.count(client.socket) != 0) kinds |= Card;
    const uint32_t ip = client.clientIp;
    if (ip != 0) {
        const uint32_t own = common.confServerData.ownIp;
        if (isLoopback(ip) || ip == own) kinds |= ThisHost;
        // The peer is the other site of the active parameters, as this
        // server knows it; an address that is neither site has no peer.
        const uint32_t peer = getSecondOmcIP(const_cast<SystemParameters&>(common.systemParameters), own);
        if (peer != 0 && ip == peer) kinds |= PeerServer;
    }
    return kinds;
}

namespace {

// The table above resolved for every group and message once, so that each
// received message costs one lookup: the first matching row holds.
struct ResolvedTable {
    uint16_t senders[256][256];
    ResolvedTable()
    {
        for (auto& group : senders)
            for (uint16_t& cell : group) cell = Default;
        // Last row first, so that an earlier row overwrites a later one.
        for (auto rule = std::rbegin(kAccess); rule != std::rend(kAccess); ++rule) {
            if (rule->message == -1)
                for (uint16_t& cell : senders[rule->group]) cell = rule->senders;
            else
                senders[rule->group][rule->message] = rule->senders;
        }
    }
};

}  // namespace

uint16_t allowedSenders(uint8_t group, uint8_t message)
{
    static const ResolvedTable resolved;
    return resolved.senders[group][message];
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
