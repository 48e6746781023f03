#pragma once
// The proof that opens the link between the two servers of a pair (group 18,
// messages 5 and 6). The server that opens the link sends a fresh nonce
// (18/5); the other answers with a nonce of its own and a MAC over both; the
// opener checks it and proves itself in turn (18/6), and is answered with a
// result. Both MACs are keyed by the pair's link key (peerProof.h).
// The opener of this release says in its challenge that it seals the link's
// frames from the proof on (linkSeal.h); a challenge without that (a server
// of an earlier release) is answered in the earlier form, which gives no
// peer's rights.
#include <cstddef>
#include <cstdint>

#include "wexlMsgHeader.h"

constexpr uint8_t MSG_SWITCH_PEER_CHALLENGE = 5;
constexpr uint8_t MSG_SWITCH_PEER_PROOF = 6;
constexpr unsigned int PEER_PROOF_NONCE_LEN = 32;
constexpr unsigned int PEER_PROOF_MAC_LEN = 32;

#pragma pack(push, 1)
// 18/5 from the opener: its nonce.
struct WEXLPeerChallengeMsg {
    WEXLCHeader header;
    uint8_t nonce[PEER_PROOF_NONCE_LEN];
};
// 18/5 from an opener that seals the link's frames once both proved.
constexpr uint8_t PEER_PROOF_FORM_SEALED = 2;
struct WEXLPeerSealedChallengeMsg {
    WEXLCHeader header;
    uint8_t nonce[PEER_PROOF_NONCE_LEN];
    uint8_t form;  // PEER_PROOF_FORM_SEALED
    uint8_t reserved[3];
};
// The answer to 18/5: the answerer's nonce and its MAC; result 0, or a
// negative code with nonce and MAC zero.
struct WEXLPeerChallengeReply {
    WEXLCHeader header;
    int8_t result;
    uint8_t reserved[3];
    uint8_t nonce[PEER_PROOF_NONCE_LEN];
    uint8_t mac[PEER_PROOF_MAC_LEN];
};
// 18/6 from the opener: its MAC over both nonces.
struct WEXLPeerProofMsg {
    WEXLCHeader header;
    uint8_t mac[PEER_PROOF_MAC_LEN];
};
// The answer to 18/6: 0 when the opener is now the peer. After a sealed
// challenge it is the first sealed frame of the accepting end.
struct WEXLPeerProofReply {
    WEXLCHeader header;
    int8_t result;
    uint8_t reserved[3];
};
#pragma pack(pop)
static_assert(sizeof(WEXLPeerChallengeMsg) == 40, "wire size");
static_assert(sizeof(WEXLPeerSealedChallengeMsg) == 44, "wire size");
static_assert(offsetof(WEXLPeerChallengeReply, nonce) == 12, "wire offset");
static_assert(offsetof(WEXLPeerChallengeReply, mac) == 44, "wire offset");
static_assert(sizeof(WEXLPeerChallengeReply) == 76, "wire size");
static_assert(sizeof(WEXLPeerProofMsg) == 40, "wire size");
static_assert(sizeof(WEXLPeerProofReply) == 12, "wire size");
