/*
 * Encrypts secrets into a tagged form with a random IV each and reads both that form and the older
 * untagged one. SecretKeys must be loaded first, as both calls refuse keys that are not ready.
 * Encryption uses the current key only; decryption picks the form from length and first byte, and
 * tries the built-in key just for old values. Buffers that held plaintext are wiped before return.
 */
#include "secretCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <vector>

#include "aesHelpers.h"
#include "environment.h"
#include "log.h"

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The pointer frees the context on every return path. It is null when allocation fails, so callers
// test it before use.
CipherContext newContext() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// Decrypts `length` bytes under key and IV into `text` (up to the NUL). Only a
// plaintext that ends in its NUL counts: a wrong key that happens to leave a
// valid padding is not taken.
bool decryptWith(const unsigned char* key, const unsigned char* iv, const unsigned char* cipher, size_t length,
                 std::string& text)
{
    // CBC ciphertext with padding is whole blocks and at least one, so other lengths are refused
    // before any cipher work.
    if (length == 0 || length % 16 != 0) return false;
    CipherContext context = newContext();
    if (!context) return false;
    std::vector<unsigned char> plain(length + 16, 0);
    int written = 0;
    int last = 0;
    const bool done = EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                      EVP_DecryptUpdate(context.get(), plain.data(), &written, cipher, static_cast<int>(length)) == 1 &&
                      EVP_DecryptFinal_ex(context.get(), plain.data() + written, &last) == 1;
    const size_t plainLength = done ? static_cast<size_t>(written + last) : 0;
    const bool terminated = plainLength > 0 && plain[plainLength - 1] == 0;
    // The text stops at the first NUL, which may come before the closing one.
    if (terminated)
        text.assign(reinterpret_cast<const char*>(plain.data()),
                    strnlen(reinterpret_cast<const char*>(plain.data()), plainLength));
    OPENSSL_cleanse(plain.data(), plain.size());
    return terminated;
}

}  // namespace

SecretKeys::~SecretKeys() { clear(); }

void SecretKeys::clear()
{
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not
    // read again.
    OPENSSL_cleanse(&m_current, sizeof(m_current));
    OPENSSL_cleanse(&m_builtIn, sizeof(m_builtIn));
    m_ready = false;
    m_readBuiltIn = false;
}

bool SecretKeys::useMaterial(const std::string& material)
{
    clear();
    if (!deriveAesKey(material.c_str(), m_current.key, m_current.iv)) return false;
    // When the configured material is the built-in text, a second key would equal the first, so
    // none is derived and old values get one attempt.
    m_readBuiltIn = material != kBuiltInKeyMaterial;
    if (m_readBuiltIn && !deriveAesKey(kBuiltInKeyMaterial, m_builtIn.key, m_builtIn.iv)) {
        clear();
        return false;
    }
    // Set last, so a failure above leaves the object not ready.
    m_ready = true;
    return true;
}

bool SecretKeys::load()
{
    std::string material;
    if (!loadKeyMaterial(material)) {
        clear();
        _log_critical(__FILE__, __LINE__, "the key material setting %s cannot be used",
                      feldrundPath(kKeyMaterialFile).c_str());
        return false;
    }
    const bool loaded = useMaterial(material);
    OPENSSL_cleanse(&material[0], material.size());
    return loaded;
}

bool encryptSecret(const SecretKeys& keys, const char* text, size_t length, std::string& stored)
{
    stored.clear();
    if (!keys.m_ready) return false;
    // A null text counts as empty and is stored as a lone NUL, which still fills one cipher block.
    const size_t textLength = text == nullptr ? 0 : strnlen(text, length);
    std::vector<unsigned char> plain(text, text + textLength);
    plain.push_back(0);

    // Sized for the worst padding and cut to length at the end. A text of 20 characters has 21
    // bytes with its NUL, gives 32 bytes of ciphertext and is stored as 1 + 16 + 32 = 49.
    std::vector<unsigned char> out(1 + kSecretIvBytes + plain.size() + 16, 0);
    out[0] = kSecretFormat;
    unsigned char* iv = out.data() + 1;
    unsigned char* cipher = iv + kSecretIvBytes;
    CipherContext context = newContext();
    int written = 0;
    int last = 0;
    // The order matters: the context is tested before use, and the IV is drawn straight into its
    // place in the output before the cipher starts with it.
    const bool done = context && RAND_bytes(iv, static_cast<int>(kSecretIvBytes)) == 1 &&
                      EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, keys.m_current.key, iv) == 1 &&
                      EVP_EncryptUpdate(context.get(), cipher, &written, plain.data(), static_cast<int>(plain.size())) == 1 &&
                      EVP_EncryptFinal_ex(context.get(), cipher + written, &last) == 1;
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!done) return false;
    stored.assign(reinterpret_cast<const char*>(out.data()), 1 + kSecretIvBytes + static_cast<size_t>(written + last));
    return true;
}

bool decryptSecret(const SecretKeys& keys, const void* stored, size_t length, std::string& text, bool* oldForm)
{
    text.clear();
    if (oldForm != nullptr) *oldForm = false;
    if (!keys.m_ready || stored == nullptr) return false;
    const auto* bytes = static_cast<const unsigned char*>(stored);
    // A tagged value has 33 bytes or more and leaves 1 when divided by 16: 49 bytes hold 32 of
    // ciphertext. An old value is a multiple of 16, so its first byte cannot be mistaken for the
    // tag.
    if (length % 16 == 1 && length > 1 + kSecretIvBytes && bytes[0] == kSecretFormat)
        return decryptWith(keys.m_current.key, bytes + 1, bytes + 1 + kSecretIvBytes, length - 1 - kSecretIvBytes,
                           text);
    if (length % 16 != 0) return false;
    // The built-in key is tried only after the current one fails.
    const bool read = decryptWith(keys.m_current.key, keys.m_current.iv, bytes, length, text) ||
                      (keys.m_readBuiltIn && decryptWith(keys.m_builtIn.key, keys.m_builtIn.iv, bytes, length, text));
    if (read && oldForm != nullptr) *oldForm = true;
    return read;
}
