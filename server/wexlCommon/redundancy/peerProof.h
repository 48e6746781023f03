#pragma once
// The pair's link key and the MACs with which each server of a pair proves to
// the other that it holds it. The key is derived by scripts/run from the
// pair's certificate authority key, which both hosts hold, into a file only
// root reads. Each MAC covers both fresh nonces, both site addresses and the
// side that computed it, so that no answer fits another connection, another
// pair or the other direction.
#include <array>
#include <cstdint>
#include <string>

#include "msgPeerProof.h"

namespace peerproof {

// Under the file root; one line of 64 hexadecimal digits.
constexpr const char* kLinkKeyFile = "/opt/Calvorin/tpw2600/feldrund/tls/link.key";

using Key = std::array<uint8_t, 32>;
using Nonce = std::array<uint8_t, PEER_PROOF_NONCE_LEN>;
using Mac = std::array<uint8_t, PEER_PROOF_MAC_LEN>;

// Which end of the link computed a MAC: the server that accepted the
// connection or the one that opened it.
enum class Side : uint8_t { Acceptor = 1, Opener = 2 };
// Which proof: the sealed link's, or an earlier release's (no sealed
// frames). The two MACs differ, so neither answers for the other.
enum class Form : uint8_t { Earlier = 1, Sealed = 2 };

// Reads the link key; false with `why` (for the log, never the key) when the
// file is missing, unreadable or malformed.
bool loadKey(Key& key, std::string& why);
// A nonce from the system's random source; false when it gave none.
bool freshNonce(Nonce& nonce);
// The MAC `side` shows. Addresses in network order.
Mac mac(const Key& key, Side side, const Nonce& openerNonce, const Nonce& acceptorNonce, uint32_t acceptorIp,
        uint32_t openerIp, Form form);
// Compares in constant time.
bool matches(const Mac& expected, const uint8_t* shown);

}  // namespace peerproof
