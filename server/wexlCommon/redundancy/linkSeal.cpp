/*
 * Derives the two direction keys of a pair link and uses them to seal and open its frames with
 * AES-256-GCM. A Direction holds one cipher context and a frame counter that supplies the nonce,
 * so sender and receiver must handle the same frames in the same order. AcceptedLinks keeps a
 * sending and a receiving Direction per connection number under one lock: keys are prepared first,
 * then armed, and only then do open and seal touch the records. Its atomic count lets most calls
 * return without the lock while no link is held.
 */
#include "linkSeal.h"

#include <openssl/crypto.h>
#include <openssl/kdf.h>

#include <cstring>
#include <limits>
#include <utility>

#include "msg.h"

namespace linkseal {
namespace {

// Which way a key seals.
constexpr uint8_t kOpenerToAcceptor = 1;
constexpr uint8_t kAcceptorToOpener = 2;

bool hkdf(const peerproof::Key& linkKey, const uint8_t* salt, size_t saltLength, const uint8_t* info,
          size_t infoLength, Key& out)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    if (context == nullptr) return false;
    size_t length = out.size();
    // The chain stops at the first step that fails. The derived length must come back equal to the
    // key size, and a failed run wipes whatever was written to out.
    const bool done = EVP_PKEY_derive_init(context) > 0 && EVP_PKEY_CTX_set_hkdf_md(context, EVP_sha256()) > 0 &&
                      EVP_PKEY_CTX_set1_hkdf_salt(context, salt, static_cast<int>(saltLength)) > 0 &&
                      EVP_PKEY_CTX_set1_hkdf_key(context, linkKey.data(), static_cast<int>(linkKey.size())) > 0 &&
                      EVP_PKEY_CTX_add1_hkdf_info(context, info, static_cast<int>(infoLength)) > 0 &&
                      EVP_PKEY_derive(context, out.data(), &length) > 0 && length == out.size();
    EVP_PKEY_CTX_free(context);
    if (!done) OPENSSL_cleanse(out.data(), out.size());
    return done;
}

// High byte first: a sealed length of 300 gives the bytes 1 and 44.
void prefixOf(size_t sealedLength, uint8_t prefix[MSG_FRAME_PREFIX_LEN])
{
    prefix[0] = static_cast<uint8_t>((sealedLength >> 8) & 0xff);
    prefix[1] = static_cast<uint8_t>(sealedLength & 0xff);
}

}  // namespace

// Both ends must pass the nonces and addresses in the same roles, or their keys differ. Only the
// direction byte in info changes between the two derivations, which is what makes the keys
// distinct.
bool derive(const peerproof::Key& linkKey, const peerproof::Nonce& openerNonce,
            const peerproof::Nonce& acceptorNonce, uint32_t acceptorIp, uint32_t openerIp, Keys& keys)
{
    uint8_t salt[2 * PEER_PROOF_NONCE_LEN];
    std::memcpy(salt, openerNonce.data(), openerNonce.size());
    std::memcpy(salt + openerNonce.size(), acceptorNonce.data(), acceptorNonce.size());
    static const char kLabel[] = "feldrund pair link frames";
    // The label counts with its closing zero, 26 bytes, so info is 35 bytes: label at 0 to 25,
    // direction at 26, acceptor address at 27 to 30, opener address at 31 to 34.
    uint8_t info[sizeof(kLabel) + 1 + 8];
    std::memcpy(info, kLabel, sizeof(kLabel));
    std::memcpy(info + sizeof(kLabel) + 1, &acceptorIp, 4);
    std::memcpy(info + sizeof(kLabel) + 5, &openerIp, 4);
    info[sizeof(kLabel)] = kOpenerToAcceptor;
    if (!hkdf(linkKey, salt, sizeof(salt), info, sizeof(info), keys.openerToAcceptor)) return false;
    info[sizeof(kLabel)] = kAcceptorToOpener;
    if (!hkdf(linkKey, salt, sizeof(salt), info, sizeof(info), keys.acceptorToOpener)) {
        // The first key is wiped too, so a failure leaves no half pair behind.
        OPENSSL_cleanse(keys.openerToAcceptor.data(), keys.openerToAcceptor.size());
        return false;
    }
    return true;
}

// A failure shows only through armed(), which stays false while m_context is null.
Direction::Direction(const Key& key)
{
    m_context = EVP_CIPHER_CTX_new();
    if (m_context == nullptr) return;
    // The key is set once; each frame sets only its nonce.
    if (EVP_CipherInit_ex(m_context, EVP_aes_256_gcm(), nullptr, key.data(), nullptr, -1) != 1) {
        EVP_CIPHER_CTX_free(m_context);
        m_context = nullptr;
    }
}

Direction::~Direction()
{
    if (m_context != nullptr) EVP_CIPHER_CTX_free(m_context);
}

// The counter moves with the context: starting again at 0 under the same key would repeat nonces.
// The source is left without a context and so unarmed.
Direction::Direction(Direction&& other) noexcept
    : m_context(std::exchange(other.m_context, nullptr)), m_next(other.m_next), m_dead(other.m_dead)
{
}

Direction& Direction::operator=(Direction&& other) noexcept
{
    // Without this test a self-move would free the context and then keep the pointer to it.
    if (this != &other) {
        if (m_context != nullptr) EVP_CIPHER_CTX_free(m_context);
        m_context = std::exchange(other.m_context, nullptr);
        m_next = other.m_next;
        m_dead = other.m_dead;
    }
    return *this;
}

// Four zero bytes, then the number high byte first: frame 258 ends in the bytes 1 and 2, with
// zeros before them.
void Direction::nonceOf(uint64_t number, uint8_t iv[12]) const
{
    std::memset(iv, 0, 4);
    for (int i = 0; i < 8; ++i) iv[4 + i] = static_cast<uint8_t>(number >> (56 - 8 * i));
}

bool Direction::seal(const uint8_t* plain, size_t length, uint8_t* out)
{
    // The highest number is never used, so m_next cannot wrap to 0 and repeat a nonce.
    if (!armed() || length > kMaxPlain || m_next == std::numeric_limits<uint64_t>::max()) return false;
    uint8_t iv[12];
    nonceOf(m_next, iv);
    uint8_t prefix[MSG_FRAME_PREFIX_LEN];
    // The authenticated prefix holds the sealed length, not the plain one: 100 plain bytes are
    // bound to 116, the value the receiver sees.
    prefixOf(length + kTagLen, prefix);
    int written = 0, last = 0;
    // A null output marks the prefix as associated data, checked but not encrypted. The tag can be
    // read only after the final step and goes right behind the ciphertext.
    if (EVP_CipherInit_ex(m_context, nullptr, nullptr, nullptr, iv, 1) != 1 ||
        EVP_CipherUpdate(m_context, nullptr, &written, prefix, sizeof(prefix)) != 1 ||
        (length > 0 && EVP_CipherUpdate(m_context, out, &written, plain, static_cast<int>(length)) != 1) ||
        EVP_CipherFinal_ex(m_context, out + length, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), out + length) != 1)
        return false;
    ++m_next;
    return true;
}

bool Direction::open(uint8_t* data, size_t length)
{
    if (!armed()) return false;
    // A frame of impossible length kills the direction just as a wrong tag does, before the
    // subtraction below could underflow.
    if (length < kTagLen || length > MAX_MSG_LEN || m_next == std::numeric_limits<uint64_t>::max()) {
        m_dead = true;
        return false;
    }
    const size_t plainLength = length - kTagLen;
    uint8_t iv[12];
    nonceOf(m_next, iv);
    uint8_t prefix[MSG_FRAME_PREFIX_LEN];
    prefixOf(length, prefix);
    uint8_t tag[kTagLen];
    std::memcpy(tag, data + plainLength, kTagLen);
    int written = 0, last = 0;
    // Decryption writes into data before the tag is compared; only the final step does that, so
    // its result decides whether the bytes may be used.
    const bool right =
        EVP_CipherInit_ex(m_context, nullptr, nullptr, nullptr, iv, 0) == 1 &&
        EVP_CipherUpdate(m_context, nullptr, &written, prefix, sizeof(prefix)) == 1 &&
        (plainLength == 0 || EVP_CipherUpdate(m_context, data, &written, data, static_cast<int>(plainLength)) == 1) &&
        EVP_CIPHER_CTX_ctrl(m_context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen), tag) == 1 &&
        EVP_CipherFinal_ex(m_context, data + plainLength, &last) == 1;
    if (!right) {
        // Nothing of a frame that failed may be read: what was decrypted goes.
        OPENSSL_cleanse(data, length);
        m_dead = true;
        return false;
    }
    // Counted only for a good frame. If frame 5 is lost, frame 6 is tried with nonce 5 and fails.
    ++m_next;
    return true;
}

// Calling this again before arm replaces the keys and restarts both counters at 0.
void AcceptedLinks::prepare(uint64_t connectionId, const Key& send, const Key& receive)
{
    CStdMutexLock hold(m_lock);
    Link& link = m_links[connectionId];
    if (link.armed) return;  // a sealed link stays as it is
    link.send = Direction(send);
    link.receive = Direction(receive);
    link.armed = false;
    link.dead = false;
    m_count.store(m_links.size(), std::memory_order_relaxed);
}

bool AcceptedLinks::arm(uint64_t connectionId)
{
    CStdMutexLock hold(m_lock);
    auto found = m_links.find(connectionId);
    if (found == m_links.end() || found->second.armed) return false;
    found->second.armed = true;
    return true;
}

// The length is cut by the tag on success, so 116 becomes 100. Failed comes at most once per link,
// because the same step marks it dead and later frames give Dead.
AcceptedLinks::Incoming AcceptedLinks::open(uint64_t connectionId, msg& record)
{
    if (size() == 0) return Incoming::Plain;
    CStdMutexLock hold(m_lock);
    auto found = m_links.find(connectionId);
    if (found == m_links.end() || !found->second.armed) return Incoming::Plain;
    Link& link = found->second;
    if (link.dead) return Incoming::Dead;
    const uint16_t length = record.usableLength();
    if (!link.receive.open(reinterpret_cast<uint8_t*>(record.payload.data()), length)) {
        link.dead = true;
        return Incoming::Failed;
    }
    record.length = static_cast<uint16_t>(length - kTagLen);
    return Incoming::Opened;
}

// The frame number is taken here, so records must go out in the order they were sealed. When
// dropped is set the record is still plain and must not be sent.
bool AcceptedLinks::seal(uint64_t connectionId, msg& record, bool& dropped)
{
    dropped = false;
    if (size() == 0) return false;
    CStdMutexLock hold(m_lock);
    auto found = m_links.find(connectionId);
    if (found == m_links.end() || !found->second.armed) return false;
    Link& link = found->second;
    const uint16_t length = record.usableLength();
    // A separate buffer is needed because the result is 16 bytes longer than the plain message;
    // Direction::seal refuses lengths that would overrun it.
    uint8_t sealed[MAX_MSG_LEN];
    if (link.dead || !link.send.seal(reinterpret_cast<const uint8_t*>(std::as_const(record.payload).data()), length,
                                     sealed)) {
        dropped = true;
        return true;
    }
    record.payload.assign(reinterpret_cast<const char*>(sealed), length + kTagLen);
    record.length = static_cast<uint16_t>(length + kTagLen);
    return true;
}

void AcceptedLinks::forget(uint64_t connectionId)
{
    if (size() == 0) return;
    CStdMutexLock hold(m_lock);
    m_links.erase(connectionId);
    m_count.store(m_links.size(), std::memory_order_relaxed);
}

void AcceptedLinks::end(uint64_t connectionId)
{
    if (size() == 0) return;
    CStdMutexLock hold(m_lock);
    auto found = m_links.find(connectionId);
    // The entry stays, marked dead: if it were erased, open would answer Plain and seal would let
    // frames pass unsealed.
    if (found != m_links.end()) found->second.dead = true;
}

void AcceptedLinks::forgetPrepared(uint64_t connectionId)
{
    if (size() == 0) return;
    CStdMutexLock hold(m_lock);
    auto found = m_links.find(connectionId);
    if (found == m_links.end() || found->second.armed) return;
    m_links.erase(found);
    m_count.store(m_links.size(), std::memory_order_relaxed);
}

// Stays true for a dead link until forget removes it.
bool AcceptedLinks::sealed(uint64_t connectionId)
{
    if (size() == 0) return false;
    CStdMutexLock hold(m_lock);
    auto found = m_links.find(connectionId);
    return found != m_links.end() && found->second.armed;
}

}  // namespace linkseal
