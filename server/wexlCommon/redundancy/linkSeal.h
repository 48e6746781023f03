#pragma once
// The sealed frames of the link between the two servers of a pair. Once both
// ends proved the pair's link key on a connection (peerProof.h), every frame
// either end sends on it is sealed: AES-256-GCM under a key of its own per
// direction, derived by HKDF-SHA256 from the link key and both fresh nonces
// of the proof (so no two connections share a key), with the frame's number
// in its direction as the nonce (so a frame left out, repeated or moved
// fails) and the frame's length prefix as associated data. A frame that
// fails its check ends the link: nothing in it or after it is acted on.
//
// On the wire a sealed frame is an ordinary frame: the two-byte length, then
// the ciphertext of the plain message (header and body) and the 16-byte tag.
#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "CStdMutex.h"
#include "peerProof.h"
#include "threadAnnotations.h"
#include "wexlMsgHeader.h"

struct msg;

namespace linkseal {

constexpr size_t kTagLen = 16;
// The longest plain message that still fits a frame once sealed.
constexpr size_t kMaxPlain = MAX_MSG_LEN - kTagLen;

using Key = peerproof::Key;

// The two keys of one proven connection.
struct Keys {
    Key openerToAcceptor{};
    Key acceptorToOpener{};
};
// Both keys from the link key, the nonces of the proof and both site
// addresses (network order); false when the library could not derive them.
bool derive(const peerproof::Key& linkKey, const peerproof::Nonce& openerNonce,
            const peerproof::Nonce& acceptorNonce, uint32_t acceptorIp, uint32_t openerIp, Keys& keys);

// One direction of one connection: seals (or opens) its frames in order.
// Not shared between threads without a lock of the owner's.
class Direction {
public:
    Direction() = default;
    explicit Direction(const Key& key);
    ~Direction();
    Direction(Direction&& other) noexcept;
    Direction& operator=(Direction&& other) noexcept;
    Direction(const Direction&) = delete;
    Direction& operator=(const Direction&) = delete;

    bool armed() const { return m_context != nullptr && !m_dead; }
    // Seals `length` plain bytes into `out` (length + kTagLen bytes). False
    // when the direction is not armed, the message is longer than kMaxPlain
    // or the numbers are used up; nothing is counted then.
    bool seal(const uint8_t* plain, size_t length, uint8_t* out);
    // Opens the `length` bytes of a sealed frame in place: the plain message
    // is the first length - kTagLen bytes. False when it fails its check:
    // the direction is dead from then on and opens nothing more.
    bool open(uint8_t* data, size_t length);

private:
    void nonceOf(uint64_t number, uint8_t iv[12]) const;

    EVP_CIPHER_CTX* m_context = nullptr;
    uint64_t m_next = 0;  // the number of the next frame
    bool m_dead = false;
};

// The sealed connections a server accepted from its peer, by connection
// number: the answer to the link's challenge prepares the keys of one, the
// proof that follows arms it, the database handlers open what comes in on it,
// the transmit thread seals what goes out, the disconnect handling forgets
// it.
class AcceptedLinks {
public:
    enum class Incoming {
        Plain,   // not a sealed connection: handled as it came
        Opened,  // opened: the record now holds the plain message
        Failed,  // failed its check just now: the connection must end
        Dead,    // a frame after a failed one: dropped, nothing more said
    };

    // The keys the connection seals with once armed: `send` for what this
    // server sends on it, `receive` for what it reads. Nothing is sealed yet.
    void prepare(uint64_t connectionId, const Key& send, const Key& receive);
    // From now on everything sent on the connection is sealed and everything
    // read on it must be sealed; false when no keys were prepared for it.
    bool arm(uint64_t connectionId);
    // Opens a frame that came in on `connectionId`, in the order they came.
    Incoming open(uint64_t connectionId, msg& record);
    // Seals a frame for `connectionId` in place when it is a sealed
    // connection: true when it was (sealed, or `dropped` set when it cannot
    // be sealed), false for any other connection.
    bool seal(uint64_t connectionId, msg& record, bool& dropped);
    // The connection has ended: its keys go.
    void forget(uint64_t connectionId);
    // Nothing more of the link is opened or sealed (a newer link of the peer
    // took its place); its end removes it.
    void end(uint64_t connectionId);
    // Keys prepared for a proof that did not follow go; an armed link keeps
    // its keys (only its end removes them).
    void forgetPrepared(uint64_t connectionId);
    // True once the connection's frames are sealed.
    bool sealed(uint64_t connectionId);
    size_t size() const { return m_count.load(std::memory_order_relaxed); }

private:
    struct Link {
        Direction send;
        Direction receive;
        bool armed = false;
        bool dead = false;
    };
    CStdMutex m_lock;
    std::unordered_map<uint64_t, Link> m_links GUARDED_BY(m_lock);
    std::atomic<size_t> m_count{0};
};

}  // namespace linkseal
