#pragma once
// Stored secrets as older installations wrote them: the bare AES-256-CBC text
// of the given bytes under the key and the fixed IV derived from `material`
// (the built-in material when none is given). Header-only: the test links the
// AES helpers through the library it tests.
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "aesHelpers.h"

namespace testsecret {

inline std::string oldStoredForm(const std::string& plain, const char* material = kBuiltInKeyMaterial)
{
    char keyText[kEncKeyTextSize];
    GenerateEncKey(keyText, material);
    EVP_CIPHER_CTX* encrypt = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* decrypt = EVP_CIPHER_CTX_new();
    std::string stored;
    if (aes_init(reinterpret_cast<unsigned char*>(keyText), 32, encrypt, decrypt) == 0) {
        std::vector<unsigned char> out(plain.size() + 16);
        int length = static_cast<int>(plain.size());
        if (aes_encrypt(encrypt, reinterpret_cast<const unsigned char*>(plain.data()), out.data(), &length) != nullptr)
            stored.assign(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(length));
    }
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
    return stored;
}

// The same for a password: its characters and the NUL behind them.
inline std::string oldStoredPassword(const std::string& password, const char* material = kBuiltInKeyMaterial)
{
    return oldStoredForm(password + '\0', material);
}

}  // namespace testsecret
