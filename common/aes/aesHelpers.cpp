/*
 * Turns key material into an AES-256 key and IV and runs AES-256-CBC on contexts the caller owns.
 * The material comes from a settings file or the built-in text, is hashed to a hexadecimal key
 * text, and that text with a fixed salt feeds OpenSSL's key derivation. aes_init must succeed
 * before the encrypt and decrypt calls, which reuse the key and IV held in the contexts. Salt,
 * round count and digests all shape the key, so changing one makes existing ciphertext unreadable.
 */
#include "aesHelpers.h"

#include <nettle/md2.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "environment.h"
#include "log.h"

namespace {

// The salt of the key derivation: two 32-bit constants laid out least
// significant byte first, the same bytes in every program that shares the key.
constexpr uint32_t kSaltWords[2] = {12345, 54321};
constexpr int kDerivationRounds = 5;
constexpr int kKeyBytes = 32;

// Shifting instead of copying memory keeps the bytes independent of the host's byte order: 12345
// is 0x3039 and becomes 39 30 00 00, 54321 is 0xd431 and becomes 31 d4 00 00.
void buildSalt(unsigned char (&salt)[8])
{
    for (int word = 0; word < 2; ++word)
        for (int byte = 0; byte < 4; ++byte) salt[word * 4 + byte] = static_cast<unsigned char>(kSaltWords[word] >> (8 * byte));
}

// The lower bound 0x21 refuses the space as well as control characters, so a blank inside the
// material makes it unusable. Bytes from 0x80 up pass.
bool usableMaterial(const std::string& text)
{
    if (text.empty() || text.size() > kMaxKeyMaterialLength) return false;
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7f) return false;
    return true;
}

}  // namespace

bool loadKeyMaterial(std::string& material)
{
    material.clear();
    const std::string path = feldrundPath(kKeyMaterialFile);
    // Cleared so that ENOENT below can only come from this open. Just a file that does not exist
    // selects the built-in text; other failures return false instead of quietly switching to
    // another key.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        if (errno == ENOENT) {
            material = kBuiltInKeyMaterial;
            return true;
        }
        return false;
    }
    std::string line;
    // One line more than the longest material tells an over-long line apart.
    char buffer[kMaxKeyMaterialLength + 2] = {};
    // Up to 257 characters are kept, so a longer line arrives as 257 and fails the limit of 256,
    // while 256 characters and a carriage return still pass after trimming.
    file.getline(buffer, sizeof(buffer));
    line.assign(buffer, strnlen(buffer, sizeof(buffer)));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!usableMaterial(line)) return false;
    material = line;
    return true;
}

int GenerateEncKey(char* key, const char* material)
{
    md2_ctx context;
    uint8_t digest[MD2_DIGEST_SIZE];
    md2_init(&context);
    md2_update(&context, std::strlen(material), reinterpret_cast<const uint8_t*>(material));
    md2_digest(&context, sizeof(digest), digest);
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof(digest); ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        key[2 * i] = hex[digest[i] >> 4];
        key[2 * i + 1] = hex[digest[i] & 0x0f];
    }
    key[2 * MD2_DIGEST_SIZE] = '\0';
    return 2 * MD2_DIGEST_SIZE;
}

int GenerateEncKey(char* key)
{
    std::string material;
    if (!loadKeyMaterial(material)) {
        key[0] = '\0';
        _log_critical(__FILE__, __LINE__, "the key material setting %s cannot be used",
                      feldrundPath(kKeyMaterialFile).c_str());
        return -1;
    }
    return GenerateEncKey(key, material.c_str());
}

bool deriveAesKey(const char* material, unsigned char (&key)[32], unsigned char (&iv)[16])
{
    char keyText[kEncKeyTextSize];
    GenerateEncKey(keyText, material);
    unsigned char salt[8];
    buildSalt(salt);
    // Key and IV need 32 + 16 = 48 bytes, which takes three 20-byte SHA-1 blocks. The call returns
    // the key length, hence the comparison with 32.
    const int derived = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, reinterpret_cast<unsigned char*>(keyText),
                                       static_cast<int>(strlen(keyText)), kDerivationRounds, key, iv);
    OPENSSL_cleanse(keyText, sizeof(keyText));
    return derived == kKeyBytes;
}

int aes_init(const unsigned char* keyData, int keyDataLength, EVP_CIPHER_CTX* encryptContext,
             EVP_CIPHER_CTX* decryptContext)
{
    unsigned char salt[8];
    buildSalt(salt);
    unsigned char key[kKeyBytes];
    unsigned char iv[16];
    const int derived = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, keyData, keyDataLength,
                                       kDerivationRounds, key, iv);
    if (derived != kKeyBytes) return -1;
    EVP_CIPHER_CTX_reset(encryptContext);
    EVP_CIPHER_CTX_reset(decryptContext);
    const bool ready = EVP_EncryptInit_ex(encryptContext, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
                       EVP_DecryptInit_ex(decryptContext, EVP_aes_256_cbc(), nullptr, key, iv) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    return ready ? 0 : -1;
}

unsigned char* aes_encrypt(EVP_CIPHER_CTX* context, const unsigned char* input, unsigned char* output, int* length)
{
    int written = 0;
    int last = 0;
    // Passing only nulls keeps cipher and key but goes back to the initial IV, so each call stands
    // alone.
    const bool done = EVP_EncryptInit_ex(context, nullptr, nullptr, nullptr, nullptr) == 1 &&
                      EVP_EncryptUpdate(context, output, &written, input, *length) == 1 &&
                      EVP_EncryptFinal_ex(context, output + written, &last) == 1;
    if (!done) {
        *length = 0;
        return nullptr;
    }
    *length = written + last;
    return output;
}

unsigned char* aes_decrypt(EVP_CIPHER_CTX* context, const unsigned char* input, unsigned char* output, int* length)
{
    int written = 0;
    int last = 0;
    // The update holds back the last block until the final step has checked its padding. Output
    // may therefore already contain bytes when the call fails, and only the null result and zero
    // length tell.
    const bool done = EVP_DecryptInit_ex(context, nullptr, nullptr, nullptr, nullptr) == 1 &&
                      EVP_DecryptUpdate(context, output, &written, input, *length) == 1 &&
                      EVP_DecryptFinal_ex(context, output + written, &last) == 1;
    if (!done) {
        *length = 0;
        return nullptr;
    }
    *length = written + last;
    return output;
}
