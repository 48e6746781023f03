/*
 * Plays either end of the peer proof on a protoclient connection, the accepting side in answer and
 * the opening side in open. Frames go in a fixed order: challenge, reply with the acceptor's nonce
 * and MAC, the opener's proof, then the result. In the sealed form both ends also derive one key
 * per direction from the two nonces and addresses, and a result that takes the proof normally
 * travels sealed. The Sealed object handed out afterwards carries both directions for further
 * traffic.
 */
#include "linkProof.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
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

// The length is compared first, so the two header bytes are read only from a frame of the expected
// size.
bool isFrame(const Bytes& m, uint8_t id, size_t length)
{
    return m.size() == length && m[0] == MSG_GROUP_SWITCH && m[1] == id;
}

// The address stays in network byte order, and is 0 when the socket call fails.
uint32_t addressOf(int fd, bool local)
{
    sockaddr_in address{};
    socklen_t size = sizeof(address);
    if (local)
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    else
        getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size);
    return address.sin_addr.s_addr;
}

}  // namespace

// An empty result means that sealing failed; send relies on this to put nothing on the link.
Bytes Sealed::seal(const Bytes& message)
{
    Bytes out(message.size() + linkseal::kTagLen);
    if (!m_send.seal(message.data(), message.size(), out.data())) out.clear();
    return out;
}

bool Sealed::send(protoclient::Connection& link, const Bytes& message)
{
    const Bytes sealed = seal(message);
    return !sealed.empty() && link.sendFrame(sealed);
}

// Works in place and cuts the tag off only after the check succeeded; afterwards the frame has its
// plain length again.
bool Sealed::open(Bytes& frame)
{
    if (!m_receive.open(frame.data(), frame.size())) return false;
    frame.resize(frame.size() - linkseal::kTagLen);
    return true;
}

// A frame that arrives but does not open is reported as Error, just like a failure of the link.
protoclient::ReadResult Sealed::read(protoclient::Connection& link, Bytes& message, int timeoutMs)
{
    const protoclient::ReadResult got = link.readFrame(message, timeoutMs);
    if (got != protoclient::ReadResult::Frame) return got;
    return open(message) ? got : protoclient::ReadResult::Error;
}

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
    // Two digits for each byte, with a leading zero where needed: 10 becomes "0a".
    for (uint8_t b : key) {
        char two[3];
        std::snprintf(two, sizeof(two), "%02x", b);
        hex += two;
    }
    // Joined as strings, since the path operator / would drop root if the right-hand side were
    // absolute.
    const std::filesystem::path path = root + peerproof::kLinkKeyFile;
    std::error_code made;
    std::filesystem::create_directories(path.parent_path(), made);
    std::ofstream(path) << hex << "\n";
    return key;
}

// Returns true only when the opener's proof was right and the result went out in the form that was
// asked for. The deliberate deviations in `how` end in false, or make the opener's own check fail.
bool answer(protoclient::Connection& link, Answer how, Sealed* sealed)
{
    // This end accepted the connection, so its local address is the acceptor's. Both ends must
    // feed the addresses to the MAC in the same order.
    const uint32_t acceptorIp = addressOf(link.fd(), true);
    const uint32_t openerIp = addressOf(link.fd(), false);
    Bytes challenge;
    if (link.readFrame(challenge, kWaitMs) != protoclient::ReadResult::Frame) return false;
    peerproof::Form form;
    // The sealed challenge is told from the earlier one by its length and its form byte; the
    // length test guards the read of that byte.
    if (isFrame(challenge, MSG_SWITCH_PEER_CHALLENGE, sizeof(WEXLPeerSealedChallengeMsg)) &&
        challenge[offsetof(WEXLPeerSealedChallengeMsg, form)] == PEER_PROOF_FORM_SEALED)
        form = peerproof::Form::Sealed;
    else if (isFrame(challenge, MSG_SWITCH_PEER_CHALLENGE, sizeof(WEXLPeerChallengeMsg)))
        form = peerproof::Form::Earlier;
    else
        return false;
    if (how == Answer::Silent) return false;
    // The release before the sealed link takes no challenge of another length.
    if (how == Answer::Earlier && form != peerproof::Form::Earlier) return false;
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
    // Under Replayed this MAC covers a nonce the opener did not send, so it does not match what
    // the opener computes from its own challenge.
    const peerproof::Mac shown =
        peerproof::mac(key, peerproof::Side::Acceptor, answered, own, acceptorIp, openerIp, form);
    if (!link.sendFrame(reply(0, own, shown))) return false;

    Bytes proof;
    if (link.readFrame(proof, kWaitMs) != protoclient::ReadResult::Frame ||
        !isFrame(proof, MSG_SWITCH_PEER_PROOF, sizeof(WEXLPeerProofMsg)))
        return false;
    // Loaded anew because `key` may hold the random bytes of WrongKey; the opener's proof is
    // judged by the installed key.
    const peerproof::Key installed = installedKey();
    const peerproof::Mac expected =
        peerproof::mac(installed, peerproof::Side::Opener, theirs, own, acceptorIp, openerIp, form);
    const bool right = peerproof::matches(expected, proof.data() + sizeof(WEXLCHeader));
    // The result travels as one byte with three zeros behind it: -84 is sent as 172, and open
    // casts it back to -84.
    const uint8_t result[4] = {static_cast<uint8_t>(right ? 0 : -84), 0, 0, 0};
    const Bytes answerOfProof = protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER,
                                                     MSG_PEER_SERVER, result, sizeof(result));
    // A refusal and the earlier form are answered plain. Unsealed does so even for a right proof,
    // and then returns false because no sealed link came about.
    if (!right || form == peerproof::Form::Earlier || how == Answer::Unsealed) {
        link.sendFrame(answerOfProof);
        return right && how != Answer::Unsealed;
    }
    linkseal::Keys keys;
    if (!linkseal::derive(installed, theirs, own, acceptorIp, openerIp, keys)) return false;
    // The sending key comes first, then the receiving one; open passes the two the other way
    // round.
    Sealed own_seals(keys.acceptorToOpener, keys.openerToAcceptor);
    if (!own_seals.send(link, answerOfProof)) return false;
    // Handed over after the answer was sealed with it, so the caller goes on with the same object
    // instead of starting a new one from the keys.
    if (sealed != nullptr) *sealed = std::move(own_seals);
    return true;
}

// Returns 1 when the proof was taken, 0 when either side turned the other down, and -1 when the
// link failed or an unexpected frame came. A wrong acceptor MAC also gives 0, while o.result still
// holds the 0 of the reply.
int open(protoclient::Connection& link, const peerproof::Key& key, uint32_t acceptorIp, uint32_t openerIp,
         Opening* opening)
{
    Opening unused;
    Opening& o = opening != nullptr ? *opening : unused;
    peerproof::Nonce own{};
    peerproof::freshNonce(own);
    Bytes challenge;
    if (o.form == peerproof::Form::Sealed) {
        // Nonce, form byte and three zero bytes; the extra four bytes are what make this challenge
        // longer than the earlier one.
        uint8_t body[PEER_PROOF_NONCE_LEN + 4] = {};
        std::memcpy(body, own.data(), own.size());
        body[PEER_PROOF_NONCE_LEN] = PEER_PROOF_FORM_SEALED;
        challenge = protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER,
                                         MSG_PEER_SERVER, body, sizeof(body));
    } else {
        challenge = protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_CHALLENGE, MSG_PEER_SERVER,
                                         MSG_PEER_SERVER, own.data(), own.size());
    }
    if (!link.sendFrame(challenge)) return -1;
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
        !peerproof::matches(peerproof::mac(key, peerproof::Side::Acceptor, own, theirs, acceptorIp, openerIp, o.form),
                            body->mac))
        return 0;
    const peerproof::Mac shown =
        peerproof::mac(key, peerproof::Side::Opener, own, theirs, acceptorIp, openerIp, o.form);
    // Keeps the frame actually sent, so that a later call can be given it as `replay`.
    o.proof = o.replay != nullptr ? *o.replay
                                  : protoclient::message(MSG_GROUP_SWITCH, MSG_SWITCH_PEER_PROOF, MSG_PEER_SERVER,
                                                         MSG_PEER_SERVER, shown.data(), shown.size());
    if (!link.sendFrame(o.proof)) return -1;
    Bytes taken;
    if (o.form == peerproof::Form::Sealed) {
        linkseal::Keys keys;
        // The opener's nonce goes first here as in answer; swapping the two on one side would give
        // the ends different keys.
        if (!linkseal::derive(key, own, theirs, acceptorIp, openerIp, keys)) return -1;
        o.sealed = Sealed(keys.openerToAcceptor, keys.acceptorToOpener);
        // A refusal comes plain; the answer that takes the proof is sealed.
        if (link.readFrame(taken, kWaitMs) != protoclient::ReadResult::Frame) return -1;
        // A sealed answer is longer by its tag and does not match this length. A plain result of 0
        // still returns 1, but leaves o.sealed reset.
        if (isFrame(taken, MSG_SWITCH_PEER_PROOF, sizeof(WEXLPeerProofReply))) {
            o.result = static_cast<int8_t>(taken[sizeof(WEXLCHeader)]);
            o.sealed = Sealed();
            return o.result == 0 ? 1 : 0;
        }
        // Opening has to come before the frame check, because only then does the frame have its
        // plain length.
        if (!o.sealed.open(taken) || !isFrame(taken, MSG_SWITCH_PEER_PROOF, sizeof(WEXLPeerProofReply))) {
            o.sealed = Sealed();
            return -1;
        }
        o.result = static_cast<int8_t>(taken[sizeof(WEXLCHeader)]);
        return o.result == 0 ? 1 : 0;
    }
    // The earlier form has just this plain result, and o.sealed is left as it was.
    if (link.readFrame(taken, kWaitMs) != protoclient::ReadResult::Frame ||
        !isFrame(taken, MSG_SWITCH_PEER_PROOF, sizeof(WEXLPeerProofReply)))
        return -1;
    o.result = static_cast<int8_t>(taken[sizeof(WEXLCHeader)]);
    return o.result == 0 ? 1 : 0;
}

}  // namespace linkproof
