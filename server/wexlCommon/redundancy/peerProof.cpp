/*
 * Parses the link key, draws nonces, and computes and compares the HMAC-SHA-256 values of the link
 * proof. mac() needs the key from loadKey and both nonces; matches() then compares its result with
 * the bytes the other server sent. No state is kept between calls, so key and nonces belong to the
 * caller.
 */
#include "peerProof.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "environment.h"

namespace peerproof {
namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

bool loadKey(Key& key, std::string& why)
{
    const std::string path = feldrundPath(kLinkKeyFile);
    // Cleared so that the message below cannot show the error of an earlier call.
    errno = 0;
    std::ifstream in(path);
    std::string text;
    if (!in || !std::getline(in, text)) {
        // Why the file could not be read tells a missing key from a host
        // out of descriptors.
        why = "no link key in " + path + (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string());
        return false;
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    if (text.size() != key.size() * 2) {
        why = "the link key in " + path + " is not 64 hexadecimal digits";
        return false;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            why = "the link key in " + path + " is not 64 hexadecimal digits";
            // Bytes before the bad digit are already stored, so the key is wiped rather than left
            // half filled.
            key.fill(0);
            return false;
        }
        // The digits "3f" give 3 * 16 + 15 = 63.
        key[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool freshNonce(Nonce& nonce)
{
    return RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) == 1;
}

Mac mac(const Key& key, Side side, const Nonce& openerNonce, const Nonce& acceptorNonce, uint32_t acceptorIp,
        uint32_t openerIp, Form form)
{
    static const char kEarlierLabel[] = "feldrund pair link";
    static const char kSealedLabel[] = "feldrund pair link, sealed";
    const char* label = form == Form::Sealed ? kSealedLabel : kEarlierLabel;
    // sizeof counts the terminator, so the labels take 19 or 27 bytes and differ at the 19th. The
    // whole input is then 92 or 100 bytes, and 100 fills the buffer exactly.
    const size_t labelSize = form == Form::Sealed ? sizeof(kSealedLabel) : sizeof(kEarlierLabel);
    uint8_t input[sizeof(kSealedLabel) + 1 + 2 * PEER_PROOF_NONCE_LEN + 8];
    size_t at = 0;
    std::memcpy(input + at, label, labelSize);
    at += labelSize;
    input[at++] = static_cast<uint8_t>(side);
    // Nonces go in opener first, addresses acceptor first, whichever side computes; another order
    // at one end changes the MAC.
    std::memcpy(input + at, openerNonce.data(), openerNonce.size());
    at += openerNonce.size();
    std::memcpy(input + at, acceptorNonce.data(), acceptorNonce.size());
    at += acceptorNonce.size();
    std::memcpy(input + at, &acceptorIp, 4);
    at += 4;
    std::memcpy(input + at, &openerIp, 4);
    at += 4;
    Mac out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), input, at, out.data(), &length);
    return out;
}

bool matches(const Mac& expected, const uint8_t* shown)
{
    // Reads 32 bytes at shown, so the caller's buffer must hold that many.
    return CRYPTO_memcmp(expected.data(), shown, expected.size()) == 0;
}

}  // namespace peerproof
