#pragma once
// The vault file and the vault value encoding that the server, the
// installation tools and feldrundadm share: a value is the AES ciphertext of
// the password and its NUL; the file holds the application account's value
// followed by one zero byte.
#include <openssl/evp.h>

#include <cstddef>
#include <string>

constexpr const char* kVaultFile = "/opt/Calvorin/tpw2600/feldrund/bin/vault";
// A reader takes at most this many bytes of the file.
constexpr size_t kVaultFileMaxBytes = 256;

// Decrypts one stored value into `text` (up to its first NUL), whatever the
// ciphertext's length. False, with `text` empty, when it does not decrypt.
bool decryptVaultValue(EVP_CIPHER_CTX* decryptContext, const unsigned char* cipher, size_t length,
                       std::string& text);

enum class VaultFileRead { Read, Missing, Undecryptable };

// Reads the vault file (under the FELDRUND_ROOT prefix) into `password`.
// `password` is empty unless the result is Read.
VaultFileRead readVaultFile(EVP_CIPHER_CTX* decryptContext, std::string& password);
