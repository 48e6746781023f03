#pragma once
// Both ends of the proof that opens the link between the servers of a pair,
// played over the protocol client: by the tests' stand-ins for a peer server
// (honest, of an earlier release, or a pretender) and by tests that open a
// link to a real server.
#include <cstdint>
#include <string>

#include "linkSeal.h"
#include "peerProof.h"
#include "protoClient.h"

namespace linkproof {

// The sealed frames of one proven link, as one end sees them: what it sends
// and what it reads, in order.
class Sealed {
public:
    Sealed() = default;
    Sealed(const linkseal::Key& send, const linkseal::Key& receive) : m_send(send), m_receive(receive) {}
    bool armed() const { return m_send.armed(); }
    // The sealed frame of `message` (header and body), as the wire carries it.
    protoclient::Bytes seal(const protoclient::Bytes& message);
    bool send(protoclient::Connection& link, const protoclient::Bytes& message);
    // Opens a sealed frame already read, in place; false when it fails its check.
    bool open(protoclient::Bytes& frame);
    // Reads one frame and opens it; Error when it fails its check.
    protoclient::ReadResult read(protoclient::Connection& link, protoclient::Bytes& message, int timeoutMs);

private:
    linkseal::Direction m_send;
    linkseal::Direction m_receive;
};

// How the accepting end answers the opener's challenge.
enum class Answer {
    Right,     // with the pair's link key, sealing the link from the proof on
    Earlier,   // as a server of the release before the sealed link: the
               // earlier form only (a sealed challenge gets no answer), plain
               // frames after the proof
    Silent,    // not at all: a release before the proof ignores 18/5
    Refused,   // result -84, as a server that does not take the opener for its peer
    WrongKey,  // a MAC of another pair's key
    Replayed,  // a MAC of the right key, recorded for another challenge
    Unsealed,  // the right key, but a plain answer to the proof: seals nothing
};

// Reads the opener's challenge from `link` (an accepted connection) and
// answers it as `how` says, with the key of installedKey(); when it answered,
// reads the opener's proof and answers 0 when it is right, -84 otherwise.
// The addresses in the MACs are the connection's own two. True when the
// opener proved itself to this end; `sealed` (when given) then holds this
// end's seals for the frames that follow (none for Earlier).
bool answer(protoclient::Connection& link, Answer how, Sealed* sealed = nullptr);

// Writes a fresh random link key under the file root `root`, where
// installedKey() and the server read it; the key.
peerproof::Key installKey(const std::string& root);

// The opener's side against a real server: challenge, check its answer,
// prove. `key` is the key this end proves with. 1 when both ends proved
// themselves, 0 when the server's answer was wrong or refused, -1 when the
// server did not answer.
struct Opening {
    int result = 0;              // the server's result in its last answer
    protoclient::Bytes proof;    // the 18/6 this end sent (empty: none)
    bool checkAnswer = true;     // false: prove whatever the server answered (a pretender)
    const protoclient::Bytes* replay = nullptr;  // sent instead of this end's own proof
    peerproof::Form form = peerproof::Form::Sealed;  // Earlier: as the release before the sealed link
    Sealed sealed;               // once proven in the sealed form: this end's seals
};
int open(protoclient::Connection& link, const peerproof::Key& key, uint32_t acceptorIp, uint32_t openerIp,
         Opening* opening = nullptr);

// The pair's link key as this host's file root holds it (all zero when none).
peerproof::Key installedKey();

}  // namespace linkproof
