#include "vaultFile.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "aesHelpers.h"
#include "environment.h"

bool decryptVaultValue(EVP_CIPHER_CTX* decryptContext, const unsigned char* cipher, size_t length,
                       std::string& text)
{
    text.clear();
    if (decryptContext == nullptr || cipher == nullptr || length == 0) return false;
    // Room for the whole ciphertext and a block: a 15-character password
    // already takes two blocks.
    std::vector<unsigned char> plain(length + 16, 0);
    int plainLength = static_cast<int>(length);
    if (aes_decrypt(decryptContext, cipher, plain.data(), &plainLength) == nullptr) return false;
    const size_t textLength = strnlen(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(plainLength));
    text.assign(reinterpret_cast<const char*>(plain.data()), textLength);
    OPENSSL_cleanse(plain.data(), plain.size());
    return true;
}

VaultFileRead readVaultFile(EVP_CIPHER_CTX* decryptContext, std::string& password)
{
    password.clear();
    const std::string path = feldrundPath(kVaultFile);
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return VaultFileRead::Missing;
    unsigned char cipher[kVaultFileMaxBytes] = {};
    size_t length = fread(cipher, 1, sizeof(cipher), file);
    fclose(file);
    // The zero byte behind the ciphertext is not part of it (ciphertexts are
    // whole blocks).
    if (length % 16 == 1 && cipher[length - 1] == 0) --length;
    const bool decrypted = decryptVaultValue(decryptContext, cipher, length, password);
    OPENSSL_cleanse(cipher, sizeof(cipher));
    return decrypted ? VaultFileRead::Read : VaultFileRead::Undecryptable;
}
