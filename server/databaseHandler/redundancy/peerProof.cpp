// The link's proof on the side that accepted the connection: the peer
// server's link is taken for the peer only once it answered a fresh nonce of
// this server with the pair's link key, and from then on every frame either
// way is sealed (linkSeal.h). Until then it is a stranger, whatever its
// address. An opener of an earlier release, whose challenge does not ask for
// sealed frames, is answered in its own form so that it can follow this
// server's mode; it gets no peer's rights.
#include <sys/socket.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "CCommonData.h"
#include "CTimedLock.h"
#include "CcollisionDetector.h"
#include "linkSeal.h"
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
    // The length tells the form (checked by ValidatePeerChallenge).
    const peerproof::Form form =
        length == sizeof(WEXLPeerSealedChallengeMsg) ? peerproof::Form::Sealed : peerproof::Form::Earlier;
    WEXLPeerChallengeReply reply;
    std::memset(&reply, 0, sizeof(reply));
    FillMsgHeader(reply.header, MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER);
    // One challenge, one proof: a new challenge ends the one before.
    client.peerChallenged = false;
    client.peerChallengeForm = 0;
    std::memset(client.peerAwaitedProof, 0, sizeof(client.peerAwaitedProof));
    m_commonData.acceptedLinks.forgetPrepared(client.connectionId);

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
    else if (form == peerproof::Form::Sealed &&
             reinterpret_cast<const WEXLPeerSealedChallengeMsg*>(message)->form != PEER_PROOF_FORM_SEALED)
        why = "a challenge of an unknown form";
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
    const peerproof::Mac shown =
        peerproof::mac(key, peerproof::Side::Acceptor, opener, own, ownIp, client.clientIp, form);
    // What the opener must show next, kept instead of its nonce.
    const peerproof::Mac expected =
        peerproof::mac(key, peerproof::Side::Opener, opener, own, ownIp, client.clientIp, form);
    if (form == peerproof::Form::Sealed) {
        // The keys of both directions, used once the opener proved itself.
        linkseal::Keys keys;
        const bool derived = linkseal::derive(key, opener, own, ownIp, client.clientIp, keys);
        if (derived) m_commonData.acceptedLinks.prepare(client.connectionId, keys.acceptorToOpener, keys.openerToAcceptor);
        keys.openerToAcceptor.fill(0);
        keys.acceptorToOpener.fill(0);
        if (!derived) {
            key.fill(0);
            _syslog_deb("redundancy: no keys for the link of %s could be derived: its challenge is refused",
                        dottedAddress(client.clientIp).c_str());
            reply.result = kNoNonce;
            sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
            return 0;
        }
    }
    key.fill(0);
    static_assert(sizeof(client.peerAwaitedProof) == PEER_PROOF_MAC_LEN, "the expected proof fits");
    std::memcpy(client.peerAwaitedProof, expected.data(), expected.size());
    client.peerChallenged = true;
    client.peerChallengeForm = static_cast<uint8_t>(form);
    std::memcpy(reply.nonce, own.data(), own.size());
    std::memcpy(reply.mac, shown.data(), shown.size());
    reply.result = 0;
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    return 0;
}

void COMCMsgProcess::markProven(const ClientData& client)
{
    // In the shared record at once, before the sealed answer is queued: the
    // transmit thread seals what goes to a connection that record names the
    // peer's link. The work copy says the same once stored back.
    CTimedLockGuard guard(m_commonData.clientMapLock);
    if (!guard.owns()) return;
    auto found = m_commonData.clientMap.find(client.socket);
    if (found != m_commonData.clientMap.end() && found->second.connectionId == client.connectionId)
        found->second.peerProven = true;
}

void COMCMsgProcess::endEarlierLinks(const ClientData& client)
{
    // One link of the peer at a time: an earlier one (its opener gave it up,
    // or a relay kept it open) ends now, and nothing still on its way on it
    // is acted on, so that no frame of it arrives late beside the new link.
    std::vector<std::pair<int, uint64_t>> ended;
    {
        std::shared_lock<std::shared_mutex> descriptors(m_commonData.descriptorCloseLock);
        CTimedLockGuard guard(m_commonData.clientMapLock);
        if (!guard.owns()) return;
        for (const auto& entry : m_commonData.clientMap) {
            const ClientData& other = entry.second;
            if (!other.peerProven || other.clientIp != client.clientIp || other.connectionId == client.connectionId)
                continue;
            m_commonData.acceptedLinks.end(other.connectionId);
            shutdown(entry.first, SHUT_RDWR);
            ended.emplace_back(entry.first, other.connectionId);
        }
    }
    for (const auto& link : ended)
        _syslog_deb("redundancy: the peer server %s proved a new link (socket %d): its earlier link (socket %d) is "
                    "closed",
                    dottedAddress(client.clientIp).c_str(), client.socket, link.first);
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
    const auto form = static_cast<peerproof::Form>(client.peerChallengeForm);
    client.peerChallenged = false;
    client.peerChallengeForm = 0;
    std::memset(client.peerAwaitedProof, 0, sizeof(client.peerAwaitedProof));
    const char* why = nullptr;
    if (!challenged)
        why = "no challenge of this server to answer";
    else if (peerIp == 0 || client.clientIp != peerIp)
        why = "not the peer server's site address";
    else if (client.peerProven)
        why = "the connection is the peer already";
    else if (client.loginKind != ClientData::kNoLogin || m_commonData.cardsBySocket.count(client.socket) != 0)
        why = "the connection has logged in or registered";
    else if (!peerproof::matches(expected, proof->mac))
        why = "wrong proof (not this pair's link key)";
    if (why != nullptr) {
        m_commonData.acceptedLinks.forgetPrepared(client.connectionId);
        logAccessRefusal(client, kSourceName, __LINE__, "redundancy: link proof from %s socket %d refused: %s",
                         dottedAddress(client.clientIp).c_str(), client.socket, why);
        reply.result = kRefused;
        sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
        return 0;
    }
    // Not counted idle: the peer's link neither logs in nor registers.
    m_commonData.identities.record(client.socket, client.connectionId, ConnectionIdentities::PeerServer, true);
    reply.result = 0;
    if (form != peerproof::Form::Sealed) {
        // An earlier release proves the key but seals nothing: every frame of
        // its link could be anyone's on the path. It may ask this server's
        // mode, as anyone may, so that it follows this server during an
        // update; nothing it sends is taken for the peer's.
        _syslog_deb("redundancy: the peer server %s proved itself in the form of an earlier release, without sealed "
                    "frames (socket %d): it is answered as any connection and nothing it sends is taken for the "
                    "peer's until it runs this release",
                    dottedAddress(client.clientIp).c_str(), client.socket);
        sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
        return 0;
    }
    // Armed before the answer is queued: the answer is the first sealed
    // frame, and every frame the opener sends after it must be sealed.
    if (!m_commonData.acceptedLinks.arm(client.connectionId)) {
        _syslog_deb("redundancy: the link of %s (socket %d) has no keys for its frames: its proof is refused",
                    dottedAddress(client.clientIp).c_str(), client.socket);
        reply.result = kRefused;
        sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
        return 0;
    }
    client.peerProven = true;
    markProven(client);
    _syslog_deb("redundancy: the peer server %s proved itself on its link (socket %d); every frame of it is sealed "
                "from now on",
                dottedAddress(client.clientIp).c_str(), client.socket);
    endEarlierLinks(client);
    // The peer is back: this server's own link to it is proven at once too.
    CcollisionDetector* link = m_commonData.collisionDetector.load(std::memory_order_acquire);
    if (link != nullptr) link->peerCameBack();
    sendMessage(client.socket, reinterpret_cast<const char*>(&reply), sizeof(reply), false);
    return 0;
}
