// The link's proof on the side that accepted the connection: the peer
// server's link is taken for the peer only once it answered a fresh nonce of
// this server with the pair's link key. Until then it is a stranger, whatever
// its address.
#include <cstring>
#include <string>

#include "CCommonData.h"
#include "log.h"
#include "msgPeerProof.h"
#include "omcMsgProcess.h"
#include "peerProof.h"
#include "serverRole.h"
#include "sharedHelpers.h"

namespace {

constexpr const char* kSourceName = "server/databaseHandler/redundancy/peerProof";
constexpr int8_t kRefused = -84;
constexpr int8_t kNoNonce = -1;

}  // namespace

int COMCMsgProcess::HandlePeerChallenge(ClientData& client, char* message, unsigned short length)
{
    ValidatePeerChallenge(length);
    const auto* challenge = reinterpret_cast<const WEXLPeerChallengeMsg*>(message);
    WEXLPeerChallengeReply reply;
    std::memset(&reply, 0, sizeof(reply));
    FillMsgHeader(reply.header, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER);
    // One challenge, one proof: a new challenge ends the one before.
    client.peerChallenged = false;
    std::memset(client.peerAwaitedProof, 0, sizeof(client.peerAwaitedProof));

    const uint32_t ownIp = m_commonData.confServerData.ownIp;
    const uint32_t peerIp = getSecondOmcIP(m_commonData.systemParameters, ownIp);
    std::string why;
    peerproof::Key key{};
    if (peerIp == 0 || client.clientIp != peerIp)
        why = "not the peer server's site address";
    else if (client.peerProven)
        why = "the connection is the peer already";
    else if (client.loginKind != ClientData::kNoLogin || m_commonData.cardsBySocket.count(client.socket) != 0)
        why = "the connection has logged in or registered";
    else if (!peerproof::loadKey(key, why))
        why = "this server cannot prove the pair: " + why;
    if (!why.empty()) {
        logAccessRefusal(client, kSourceName, __LINE__, "redundancy: link challenge from %s socket %d refused: %s",
                         dottedAddress(client.clientIp).c_str(), client.socket, why.c_str());
        reply.result = kRefused;
        sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
        return 0;
    }

    peerproof::Nonce opener{};
    peerproof::Nonce own{};
    std::memcpy(opener.data(), challenge->nonce, opener.size());
    if (!peerproof::freshNonce(own)) {
        _syslog_deb("redundancy: no random nonce for the link challenge of %s: refused",
                    dottedAddress(client.clientIp).c_str());
        reply.result = kNoNonce;
        sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
        return 0;
    }
    const peerproof::Mac shown = peerproof::mac(key, peerproof::Side::Acceptor, opener, own, ownIp, client.clientIp);
    // What the opener must show next, kept instead of its nonce.
    const peerproof::Mac expected = peerproof::mac(key, peerproof::Side::Opener, opener, own, ownIp, client.clientIp);
    key.fill(0);
    static_assert(sizeof(client.peerAwaitedProof) == PEER_PROOF_MAC_LEN, "the expected proof fits");
    std::memcpy(client.peerAwaitedProof, expected.data(), expected.size());
    client.peerChallenged = true;
    std::memcpy(reply.nonce, own.data(), own.size());
    std::memcpy(reply.mac, shown.data(), shown.size());
    reply.result = 0;
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    return 0;
}

int COMCMsgProcess::HandlePeerProof(ClientData& client, char* message, unsigned short length)
{
    ValidatePeerProof(length);
    const auto* proof = reinterpret_cast<const WEXLPeerProofMsg*>(message);
    WEXLPeerProofReply reply;
    std::memset(&reply, 0, sizeof(reply));
    FillMsgHeader(reply.header, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER);

    const uint32_t peerIp = getSecondOmcIP(m_commonData.systemParameters, m_commonData.confServerData.ownIp);
    peerproof::Mac expected{};
    std::memcpy(expected.data(), client.peerAwaitedProof, expected.size());
    const bool challenged = client.peerChallenged;
    client.peerChallenged = false;
    std::memset(client.peerAwaitedProof, 0, sizeof(client.peerAwaitedProof));
    const char* why = nullptr;
    if (!challenged)
        why = "no challenge of this server to answer";
    else if (peerIp == 0 || client.clientIp != peerIp)
        why = "not the peer server's site address";
    else if (!peerproof::matches(expected, proof->mac))
        why = "wrong proof (not this pair's link key)";
    if (why != nullptr) {
        logAccessRefusal(client, kSourceName, __LINE__, "redundancy: link proof from %s socket %d refused: %s",
                         dottedAddress(client.clientIp).c_str(), client.socket, why);
        reply.result = kRefused;
        sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
        return 0;
    }
    client.peerProven = true;
    m_commonData.identities.record(client.socket, client.connectionId, ConnectionIdentities::PeerServer, true);
    _syslog_deb("redundancy: the peer server %s proved itself on its link (socket %d)",
                dottedAddress(client.clientIp).c_str(), client.socket);
    reply.result = 0;
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    return 0;
}
