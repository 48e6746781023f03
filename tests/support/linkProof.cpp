#include "linkProof.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "msgPeerProof.h"

namespace linkproof {
namespace {

using protoclient::Bytes;

constexpr int kWaitMs = 10000;

Bytes reply(int8_t result, const peerproof::Nonce& nonce, const peerproof::Mac& mac)
{
    WEXLPeerChallengeReply body{};
    body.result = result;
    std::memcpy(body.nonce, nonce.data(), nonce.size());
    std::memcpy(body.mac, mac.data(), mac.size());
    // protoclient::message writes the header; the body follows it.
    return protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER, MSG_PEER_SERVER,
                                reinterpret_cast<const uint8_t*>(&body) + sizeof(WEXLCHeader),
                                sizeof(body) - sizeof(WEXLCHeader));
}

bool isFrame(const Bytes& m, uint8_t id, size_t length)
{
    return m.size() == length && m[0] == MSG_GROUP_SWITCH && m[1] == id;
}

}  // namespace

peerproof::Key installedKey()
{
    peerproof::Key key{};
    std::string why;
    if (!peerproof::loadKey(key, why)) key.fill(0);
    return key;
}

peerproof::Key installKey(const std::string& root)
{
    peerproof::Key key{};
    peerproof::freshNonce(key);
    std::string hex;
    for (uint8_t b : key) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    const std::filesystem::path path = root + peerproof::kLinkKeyFile;
    std::error_code made;
    std::filesystem::create_directories(path.parent_path(), made);
    std::ofstream(path) << hex << "\n";
    return key;
}

bool answer(protoclient::Connection& link, Answer how)
{
    sockaddr_in local{}, remote{};
    socklen_t size = sizeof(local);
    getsockname(link.fd(), reinterpret_cast<sockaddr*>(&local), &size);
    size = sizeof(remote);
    getpeername(link.fd(), reinterpret_cast<sockaddr*>(&remote), &size);
    const uint32_t acceptorIp = local.sin_addr.s_addr;
    const uint32_t openerIp = remote.sin_addr.s_addr;
    Bytes challenge;
    if (link.readFrame(challenge, kWaitMs) != protoclient::ReadResult::Frame ||
        !isFrame(challenge, MSG_SWITCH_PEER_CHALLENGE, sizeof(WEXLPeerChallengeMsg)))
        return false;
    if (how == Answer::Silent) return false;
    peerproof::Nonce theirs{};
    std::memcpy(theirs.data(), challenge.data() + sizeof(WEXLCHeader), theirs.size());
    if (how == Answer::Refused) {
        link.sendFrame(reply(-84, {}, {}));
        return false;
    }

    peerproof::Key key = installedKey();
    if (how == Answer::WrongKey) peerproof::freshNonce(key);  // any other 32 bytes
    peerproof::Nonce own{};
    peerproof::freshNonce(own);
    peerproof::Nonce answered = theirs;
    if (how == Answer::Replayed) peerproof::freshNonce(answered);  // an earlier challenge's nonce
    const peerproof::Mac shown =
        peerproof::mac(key, peerproof::Side::Acceptor, answered, own, acceptorIp, openerIp);
    if (!link.sendFrame(reply(0, own, shown))) return false;

    Bytes proof;
    if (link.readFrame(proof, kWaitMs) != protoclient::ReadResult::Frame ||
        !isFrame(proof, MSG_SWITCH_PEER_PROOF, sizeof(WEXLPeerProofMsg)))
        return false;
    const peerproof::Mac expected =
        peerproof::mac(installedKey(), peerproof::Side::Opener, theirs, own, acceptorIp, openerIp);
    const bool right = peerproof::matches(expected, proof.data() + sizeof(WEXLCHeader));
    const uint8_t result[4] = {static_cast<uint8_t>(right ? 0 : -84), 0, 0, 0};
    link.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER, MSG_PEER_SERVER,
                                        result, sizeof(result)));
    return right;
}

int open(protoclient::Connection& link, const peerproof::Key& key, uint32_t acceptorIp, uint32_t openerIp,
         Opening* opening)
{
    Opening unused;
    Opening& o = opening != nullptr ? *opening : unused;
    peerproof::Nonce own{};
    peerproof::freshNonce(own);
    if (!link.sendFrame(protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER,
                                             MSG_PEER_SERVER, own.data(), own.size())))
        return -1;
    Bytes answered;
    if (link.readFrame(answered, kWaitMs) != protoclient::ReadResult::Frame ||
        !isFrame(answered, MSG_SWITCH_PEER_CHALLENGE, sizeof(WEXLPeerChallengeReply)))
        return -1;
    const auto* body = reinterpret_cast<const WEXLPeerChallengeReply*>(answered.data());
    o.result = body->result;
    if (body->result != 0) return 0;
    peerproof::Nonce theirs{};
    std::memcpy(theirs.data(), body->nonce, theirs.size());
    if (o.checkAnswer &&
        !peerproof::matches(peerproof::mac(key, peerproof::Side::Acceptor, own, theirs, acceptorIp, openerIp),
                            body->mac))
        return 0;
    const peerproof::Mac shown = peerproof::mac(key, peerproof::Side::Opener, own, theirs, acceptorIp, openerIp);
    o.proof = o.replay != nullptr ? *o.replay
                                  : protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER,
                                                         MSG_PEER_SERVER, shown.data(), shown.size());
    if (!link.sendFrame(o.proof)) return -1;
    Bytes taken;
    if (link.readFrame(taken, kWaitMs) != protoclient::ReadResult::Frame ||
        !isFrame(taken, MSG_SWITCH_PEER_PROOF, sizeof(WEXLPeerProofReply)))
        return -1;
    o.result = static_cast<int8_t>(taken[sizeof(WEXLCHeader)]);
    return o.result == 0 ? 1 : 0;
}

}  // namespace linkproof
